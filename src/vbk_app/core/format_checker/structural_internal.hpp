// The recognisers of the structural-page check: which texts before the body
// of a thesis read as its cover, abstract, keywords line and declaration, and
// which paragraphs anywhere are acknowledgements or appendix titles. They read
// paragraph texts and the roles the document view gives the paragraphs;
// check_structural_pages turns their results into hints.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format_checker/format_checker.hpp"
#include "zudovudud/zudovudud.hpp"

namespace format_checker::structural {

using Texts = std::vector<std::string>;
using zudovudud::Role;
using Roles = std::vector<Role>;

// The window without a body start: the first records (table cells, contents
// lines and empty paragraphs take their places); the texts after an abstract
// title that are searched for its keywords line; the abstract length under
// which it is short.
inline constexpr std::size_t SCAN_LIMIT = 30;
inline constexpr std::size_t LOOK_AHEAD = 14;
inline constexpr std::int64_t SHORT_ABSTRACT = 100;
// The longest text that names the declaration page by its ending alone.
inline constexpr std::size_t DECLARATION_TITLE_MAX = 20;

inline constexpr std::array<std::string_view, 6> _COVER_KEYWORDS = {"毕业论文", "学位论文", "分类号",
                                                                    "密级",     "UDC",      "学校代码"};
inline constexpr std::array<std::string_view, 9> _DECLARATION_KEYWORDS = {
    "原创性声明", "学位论文版权使用授权书", "版权使用授权", "学术诚信声明", "原创声明",
    "版权声明",   "郑重声明",               "独创性声明",   "声明书"};
// Compared with texts without white space, hence "摘 要" is "摘要".
inline constexpr std::array<std::string_view, 3> _ABSTRACT_KEYWORDS = {"摘要", "ABSTRACT", "Abstract"};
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

// Whether a paragraph of role `role` may be a structural title: text boxes,
// contents lines, lines of a list of figures and fallback copies never are.
bool may_be_title(Role role);
// Whether a paragraph of role `role` may hold text of the cover: anything
// but contents lines, lines of a list of figures and fallback copies (a
// cover's form may sit in a table or in text boxes).
bool may_hold_cover(Role role);

// The roles of the view's paragraphs, in order.
Roles roles_of(const zudovudud::DocumentView& view);

// The paragraphs before the body, where the cover, the abstract and the
// declaration are looked for.
struct Window {
  Texts texts;  // their texts, stripped of white space at both ends
  Roles roles;  // their roles, one for each text
  bool before_body = false;  // it ends at the body start (else: the first SCAN_LIMIT records)
};

// The window of `paras`, whose roles are `roles` (index for index; a record
// without one counts as body text): the records before `body_start`, or the
// first SCAN_LIMIT records when there is none; fallback copies left out.
Window window(const Paras& paras, const Roles& roles, std::optional<std::size_t> body_start);

// The window's texts that may hold the cover (may_hold_cover), with all
// white space removed (a label spaced out as 「专    业」 reads 「专业」).
Texts cover_texts(const Window& w);
// The window's texts that may be structural titles (may_be_title).
Texts title_texts(const Window& w);

// Cover texts holding a cover keyword, in order (the cover is found when any).
Texts cover_hit(const Texts& cover);
// Labels of the cover fields of which no cover text holds a keyword, in
// field order.
std::vector<std::string> missing_fields(const Texts& cover);

// What an abstract title holds: nullopt when `text` is none; else the text
// of the abstract that follows a run-in label (「摘要：本文……」, 「【摘要】本文……」),
// white space removed; empty for a title alone (「摘　要」) and for a text that
// merely begins with the word (「Abstracts of papers」), whose rest does not
// count. The text is read without white space; the word is 摘要, ABSTRACT or
// Abstract, alone, bracketed by [ ] or 【 】, or followed by a colon (： or :).
std::optional<std::string> abstract_title(std::string_view text);
// Position in `w.texts` of the first non-empty text that may be a title and
// is an abstract title; nullopt when there is none.
std::optional<std::size_t> abstract_idx(const Window& w);
// The texts after position `idx`, at most LOOK_AHEAD of them.
Texts look_ahead(const Texts& texts, std::size_t idx);
// True when a look-ahead text holds a keywords label.
bool has_keywords(const Texts& look);
// `run_in` (the abstract's text in its title's paragraph), then the
// look-ahead texts that are neither a keywords line nor an English abstract
// title, joined without separator.
std::string abstract_body(const Texts& look, std::string_view run_in = {});
// Characters of abstract_body that are not white space.
std::int64_t abstract_len(const Texts& look, std::string_view run_in = {});

// True when one text names the declaration page: read without white space,
// it holds a declaration keyword, or it is at most DECLARATION_TITLE_MAX
// characters long and ends with 声明 or 声明书.
bool is_declaration_title(std::string_view text);
// True when one of `titles` names the declaration page.
bool has_declaration(const Texts& titles);

// The text without any white space, lower-cased.
std::string _ack_norm(std::string_view text);
// _ack_norm, then "：:；;" trimmed from both ends.
std::string _title_norm(std::string_view text);
// Whether one paragraph text is an acknowledgements or an appendix title.
bool is_ack_title(std::string_view text);
bool is_appendix_title(std::string_view text);
// Whether any paragraph of `paras` that may be a title (its role in `roles`,
// index for index; body text when it has none) is such a title.
bool ack_hit(const Paras& paras, const Roles& roles);
bool appx_hit(const Paras& paras, const Roles& roles);

}  // namespace format_checker::structural
