// Part of the zudovudud interface (include zudovudud.hpp, not this file):
// heading detection, Word's built-in heading styles, structural titles and
// keyword tests. Everything here judges plain text (a paragraph record's
// `text`, a style id or name), the style map or the profile map; nothing
// reads XML.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pyc/json.hpp"
#include "zudovudud/styles_paragraphs.hpp"

namespace zudovudud {

// --- heading detection -------------------------------------------------------

// What the numbering at the start of a text announces: `level` 1 to 4 with its
// confidence, or no level (confidence 0.0) when the text is no numbered heading.
struct HeadingResult {
  std::optional<int> level;
  double confidence = 0.0;
  bool operator==(const HeadingResult&) const = default;
};

// Judges the numbering at the start of `text` (null counts as empty; leading
// and trailing white space is ignored): 第X章/篇/编 (1, 0.95), 第X节 (2, 0.9),
// 一、 (1, 0.85), a dotted number of n parts (n, 0.95), a bare number before a
// separator (1, 0.95). Lists of markers and sentences after the marker give no
// level. There is no length limit; every string is accepted.
HeadingResult detect_heading(std::optional<std::string_view> text);

// For a paragraph that carries a heading style: true when `text` reads as
// body text (the caller demotes it), false when it may stay a heading.
bool _looks_like_body_despite_heading_style(std::optional<std::string_view> text);
// True when `text`, stripped, ends with a sentence's closing mark (。！？； or
// their half-width forms).
bool ends_as_sentence(std::string_view text);

// The value of a string of decimal digits (any script, leading zeros allowed)
// or of a Chinese numeral from 一 to 九十九; 0 when there is no value (null,
// anything else, or a digit string too large for 64 bits).
std::int64_t cn2int(std::optional<std::string_view> s);

// --- built-in heading styles ---------------------------------------------------

// True when a style is one of Word's built-in heading styles: its id begins
// with "Heading" (letter case as written), or its name is "heading 1" to
// "heading 9" in any letter case. Chinese Word and WPS store these styles
// under ids such as "1", "2", "3". Null or "" for both gives false.
bool is_builtin_heading_style(std::optional<std::string_view> style_id,
                              std::optional<std::string_view> style_name);
// The same for a paragraph's style id, its name read from `styles` (an id
// that `styles` lacks is judged by the id alone).
bool is_builtin_heading_style(std::optional<std::string_view> style_id, const StyleMap& styles);

// --- keyword tables and tests ------------------------------------------------

// Keywords are compared lower-cased with their white space removed.
inline constexpr std::array<std::string_view, 7> REFERENCE_KEYWORDS = {
    "参考文献", "参考资料", "引用文献", "references", "reference", "bibliography", "bibliographies",
};
inline constexpr std::array<std::string_view, 18> STRUCTURAL_KEYWORDS = {
    "结论",       "致谢",           "附录",           "参考文献",       "目录",       "摘要",
    "abstract",   "references",     "reference",      "bibliography",   "conclusion", "acknowledgement",
    "acknowledgments", "acknowledgment", "appendix",  "appendices",     "contents",   "summary",
};
inline constexpr std::array<std::string_view, 9> BODY_STYLE_NAMES = {
    "正文", "正文文本", "normal", "body text", "bodytext", "body", "standard", "default paragraph font",
    "text body",
};

// True when `text` (null counts as empty), lower-cased and with all white
// space removed, equals or begins with one of `keywords` normalised alike.
// A prefix test on the whole text: no length limit, nothing before the keyword.
bool _kw_hit(std::optional<std::string_view> text, std::span<const std::string_view> keywords);

// _kw_hit against REFERENCE_KEYWORDS, STRUCTURAL_KEYWORDS and BODY_STYLE_NAMES.
bool is_reference_heading(std::optional<std::string_view> text);
bool is_structural_title(std::optional<std::string_view> text);
bool is_body_style_name(std::optional<std::string_view> name);

// The structural categories, keys of the profile's `levels`.
inline constexpr std::array<std::string_view, 6> STRUCTURAL_CATEGORIES = {
    "abstract", "keywords", "en_abstract", "en_keywords", "ack", "appendix",
};

// The structural category of a title `text` (null counts as empty), compared
// lower-cased, without white space and without surrounding colons, semicolons,
// commas and full stops: one of STRUCTURAL_CATEGORIES (a view of static
// storage), or nullopt. `seen_en_abstract` tells that an earlier title of the
// same document was classified "en_abstract"; it turns a keywords line into
// "en_keywords".
std::optional<std::string_view> classify_structural_title(std::optional<std::string_view> text,
                                                          bool seen_en_abstract = false);

// Brings the profile's `headingStyles` map into its current form in place: an
// entry that is a string (a bare style id) becomes {"styleId": id}; every other
// entry, and a profile that is no map or has no map there, is left as it is.
// Returns `profile`.
pyc::json::Json& normalize_heading_styles(pyc::json::Json& profile);

}  // namespace zudovudud
