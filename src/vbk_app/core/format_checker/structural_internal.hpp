// The recognisers of the structural-page check: which texts near the start of
// a thesis read as its cover, abstract, keywords line and declaration, and
// which paragraphs anywhere are acknowledgements or appendix titles. They read
// paragraph texts only; check_structural_pages turns their results into hints.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format_checker/format_checker.hpp"

namespace format_checker::structural {

using Texts = std::vector<std::string>;

// The window: the first paragraph records (table cells, contents lines and
// empty paragraphs take their places); the texts after an abstract title that
// are searched for its keywords line; the abstract length under which it is short.
inline constexpr std::size_t SCAN_LIMIT = 30;
inline constexpr std::size_t LOOK_AHEAD = 14;
inline constexpr std::int64_t SHORT_ABSTRACT = 100;
// The longest text that names the declaration page by its ending alone.
inline constexpr std::size_t DECLARATION_TITLE_MAX = 20;

inline constexpr std::array<std::string_view, 6> _COVER_KEYWORDS = {"毕业论文", "学位论文", "分类号",
                                                                    "密级",     "UDC",      "学校代码"};
inline constexpr std::array<std::string_view, 5> _DECLARATION_KEYWORDS = {
    "原创性声明", "学位论文版权使用授权书", "版权使用授权", "学术诚信声明", "原创声明"};
inline constexpr std::array<std::string_view, 4> _ABSTRACT_KEYWORDS = {"摘要", "摘 要", "ABSTRACT", "Abstract"};
inline constexpr std::array<std::string_view, 5> _KEYWORDS_LABELS = {"关键词", "Key Words", "Keywords",
                                                                     "KEY WORDS", "关键字"};
// Compared with normalised titles (_title_norm), hence in lower case.
inline constexpr std::array<std::string_view, 4> ACK_TITLES = {"致谢", "acknowledgements", "acknowledgment",
                                                               "acknowledgments"};
inline constexpr std::array<std::string_view, 3> APPENDIX_TITLES = {"附录", "appendix", "appendices"};

// One cover field: its keywords and the label that names it when missing.
struct CoverField {
  std::vector<std::string_view> words;
  std::string_view label;
};
const std::vector<CoverField>& _COVER_FIELDS();

// The window texts: the first SCAN_LIMIT records' texts, stripped of white space.
Texts scan_texts(const Paras& paras);

// Window texts holding a cover keyword, in order (the cover is found when any).
Texts cover_hit(const Texts& scan);
// Labels of the cover fields of which no window text holds a keyword, in
// field order.
std::vector<std::string> missing_fields(const Texts& scan);

// Position of the first non-empty window text equal to or beginning with an
// abstract keyword; nullopt when there is none.
std::optional<std::size_t> abstract_idx(const Texts& scan);
// The window texts after position `idx`, at most LOOK_AHEAD of them.
Texts look_ahead(const Texts& scan, std::size_t idx);
// True when a look-ahead text holds a keywords label.
bool has_keywords(const Texts& look);
// The look-ahead texts that are neither a keywords line nor an English
// abstract title, joined without separator.
std::string abstract_body(const Texts& look);
// Characters of abstract_body that are not white space.
std::int64_t abstract_len(const Texts& look);

// True when one window text names the declaration page: it holds a
// declaration keyword, or it is at most DECLARATION_TITLE_MAX characters long
// and ends with 声明 or 声明书.
bool is_declaration_title(std::string_view text);
// True when a window text names the declaration page.
bool has_declaration(const Texts& scan);

// The text without any white space, lower-cased.
std::string _ack_norm(std::string_view text);
// _ack_norm, then "：:；;" trimmed from both ends.
std::string _title_norm(std::string_view text);
// Whether one paragraph text is an acknowledgements or an appendix title.
bool is_ack_title(std::string_view text);
bool is_appendix_title(std::string_view text);
// Whether any paragraph of the document is such a title.
bool ack_hit(const Paras& paras);
bool appx_hit(const Paras& paras);

}  // namespace format_checker::structural
