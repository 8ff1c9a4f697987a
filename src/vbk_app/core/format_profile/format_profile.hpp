// The format profile: an institution's formatting requirements read from its
// template document (styles, real structural pages and Word comments) into one
// ordered JSON record, the profile command that prints or writes it, and the
// Markdown summary block that heads check and change reports.
//
// Element dicts, style summaries, heading anchors and the profile itself are
// ordered JSON objects (pyc::json::Json): an absent key states no
// requirement, a null `indent_chars` or `line_val` states the kind without its
// amount, and the key order is the order of the JSON text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pyc/json.hpp"
#include "pyc/ordered_map.hpp"
#include "xml/xml.hpp"
#include "zudovudud/zudovudud.hpp"

namespace format_profile {

using Json = pyc::json::Json;

// --- style-derived element dicts and merging --------------------------------

// The element dict of a style definition: `info` is a map with the optional
// keys `rPr` and `pPr` (the style map's property maps, or a paragraph's merged
// properties in the same form). Keys in the order zh_font, en_font, sz, bold,
// align, indent_type, hanging_chars | hanging_cm | indent_chars, line_rule,
// line_val, before_pt, after_pt; an unreadable integer leaves its key out.
Json _style_spec(const Json& info);
Json _style_spec(const zudovudud::StyleRecord& info);
// The element dict of the style `sid` of `styles` ({} when the map lacks
// it), its space before and after read with the beforeLines and afterLines of
// its own w:spacing in the styles part `styles_root` (may be null), which the
// style map does not keep: a space in lines gives no points, 0 lines 0 pt.
Json _style_spec(const zudovudud::StyleMap& styles, std::string_view sid, const xml::Element* styles_root);

// The heading level (0 to 9) that "标题 N" or "Heading N" (any letter case) in
// the style id, else in the name, announces; nullopt when neither does.
std::optional<int> _style_level(std::optional<std::string_view> sid,
                                std::optional<std::string_view> name);

// True when the style's name holds "heading" (any case) or "标题", or the
// style is one of Word's built-in heading styles
// (zudovudud::is_builtin_heading_style). `info` may be null.
bool _is_heading_style_id(std::optional<std::string_view> sid, const zudovudud::StyleRecord* info);

// A copy of `base` (null counts as {}) with every non-null value of
// `override_` put over it; base's keys keep their places, new keys follow.
Json _merge_specs(const Json& base, const Json& override_);

// --- the heading style map ----------------------------------------------------

// Level key "1".."3" to heading anchor {level, styleId, name, font, size, xml}:
// the paragraph style that the template's real numbered headings of that level
// use most, when it is a heading style. `styles_root` is the parsed styles part
// (or null) from which each anchor's `xml` is serialised.
Json _heading_style_map(const zudovudud::StyleMap& styles, const xml::Element* root,
                        const xml::Element* styles_root);

// --- body style selection --------------------------------------------------------

// True when the id or the name, stripped, lower-cased and without white space,
// is exactly one of the body-style names.
bool _is_exact_body_name(std::optional<std::string_view> sid, std::optional<std::string_view> name);

// Style id to the number of w:p below `root` that name it; unstyled paragraphs
// (and an empty w:pStyle) count under `default_sid`, the style sheet's default
// paragraph style.
pyc::OrderedMap<std::string, std::int64_t> _body_style_usage(const xml::Element* root,
                                                             std::string_view default_sid = "Normal");

// The position in `cands` (style summaries) of the chosen body style: exact
// names first, then the most used, then the earliest; nullopt when `cands` is
// empty.
std::optional<std::size_t> _pick_body_style(const std::vector<Json>& cands, const xml::Element* root,
                                            std::string_view default_sid = "Normal");

// --- paragraph-derived element dicts ------------------------------------------------

// The direct formatting of the w:p `p` as (rPr-like map, pPr-like map): the
// paragraph's own w:pPr, and the run properties of its first direct run whose
// w:rPr yields a key. Values are non-empty attribute texts; `bold` a bool.
std::pair<Json, Json> _para_direct_fmt(const xml::Element* p);

// The element dict of a real paragraph: its own style's properties (no
// basedOn chain) overridden key by key by its direct formatting, converted by
// _style_spec. `styles` may be null or empty.
Json _para_xml_spec(const xml::Element* p, const zudovudud::StyleMap* styles);

// True when some run below `p` has a colour other than auto, black or white
// (a w:color without `val` counts as a colour): an instruction paragraph.
bool _is_hint_para(const xml::Element* p);

// --- what the template's own paragraphs show --------------------------------------

// What the paragraphs of one level show, by groups of element-dict keys:
// "zh_font", "sz", "bold", "align", "indent" (indent_type with its amount),
// "line" (line_rule with line_val), "before_pt", "after_pt".
struct ShownLevel {
  Json spec = Json::object();          // the keys of the groups in `shown`
  std::vector<std::string> shown;      // groups every paragraph showing them shows alike
  std::vector<std::string> differing;  // groups the paragraphs show differently
};

// What the template's own paragraphs of levels "1", "2", "3" and "body" show
// (a key for each, in that order): the view's headings of levels 1 to 3 (role
// heading) and its body text (role body_text) from the body start up to the
// reference heading or the first back-matter title, chapter-like lines of a
// typed contents list aside (`records`: the records the view was made from).
// Values are the effective ones, in _style_spec's forms: the East-Asian font
// and the size (RunFormat) that most of a paragraph's Chinese or visible
// characters show and the bold that most of them show; from the effective
// paragraph properties (ParaView::ppr) the alignment and the space before and
// after where stated (a space in lines gives no points, 0 lines 0 pt), the
// line spacing (single where nothing states it), the first-line indent in
// whole characters of the paragraph's size (when within a fifth of one) or the
// hanging indent; no indent is shown as the group without keys. Fonts compare
// by canonical_font. A line spacing or an indent that no element-dict value
// gives exactly counts as shown differently.
pyc::OrderedMap<std::string, ShownLevel> _shown_levels(const zudovudud::DocumentView& view,
                                                       const std::vector<zudovudud::ParaRecord>& records);

// `style_part` (a style-derived element dict) with what the paragraphs show
// in place of it: a group in `shown.shown` replaces the style's keys of that
// group (a replaced key keeps its place, a new one comes last), a group in
// `shown.differing` removes them; every other key stays.
Json _with_shown(const Json& style_part, const ShownLevel& shown);

// --- structural pages -------------------------------------------------------------

// Adds, in place, the title and body requirements of the structural pages
// (abstract, keywords, English abstract and key words, acknowledgements,
// appendix) and of the reference heading and entries, taken from the
// template's real paragraphs, to the category map `cats`; entries holding a
// non-empty dict are never touched. A null `root` changes nothing. `records`,
// when given, are zudovudud::paragraphs(root, &styles), listed by the caller.
void _extract_structural_dual_specs(const xml::Element* root, Json& cats,
                                    const zudovudud::StyleMap& styles,
                                    const std::vector<zudovudud::ParaRecord>* records = nullptr);

// --- the comment-driven requirements section ----------------------------------

// The profile's `spec` section (26 keys) from the comment specs {cats, page,
// count}; missing keys are tolerated.
Json _build_spec(const Json& comment_specs);

// --- extraction and the command ------------------------------------------------------

// The format profile of the template at `path` (ten keys: source, headings,
// headingStyles, body, levels, page, tables, refExample, spec, comment_count).
// The package is opened and each part parsed once. Throws what the package and
// XML layers throw: a missing file, not a ZIP, no main document part, a part
// that is not UTF-8 or not well-formed.
Json extract(const std::filesystem::path& path);

// The profile as its JSON text: UTF-8, non-ASCII kept, indent 2, no final
// line break.
std::string profile_json_text(const Json& profile);

// The profile command ("format-profile 模板.docx [-o profile.json]"): prints
// the JSON text and a line break on `out`, or writes it (temporary file,
// renamed into place) and prints "已写出格式画像 -> <path>". Returns 0; a usage
// error prints the usage line and returns 1. Extraction and writing failures
// are thrown.
int main(std::span<const std::string> argv, std::ostream& out);

// --- the summary block -------------------------------------------------------------------

// The Markdown block that tells what a profile holds (every line ends with a
// line feed). A null or empty `profile` gives the two-line general-norms
// notice. Throws pyc::Error when a value read as a map is present and no map.
std::string profile_summary_block(const Json& profile);

// --- the profile file --------------------------------------------------------

// The largest profile file read, and the deepest nesting of its containers.
inline constexpr std::uintmax_t kMaxProfileBytes = 16u << 20;
inline constexpr int kMaxProfileDepth = 256;

// The longest value a repair writes into a document as an attribute (font
// names, style ids, alignment and line-rule words), and the longest text of
// a profile that a comment or a report shows, both in code points.
inline constexpr std::size_t kMaxAttributeChars = 256;
inline constexpr std::size_t kMaxProfileTextChars = 4000;

// The value of the profile file at `path`: null or an object, every text cut
// to kMaxProfileTextChars code points (heading style definitions, `xml`,
// stay whole). Throws Error("ValueError") for a file over 16 MiB, containers
// nested deeper than 256 levels, a top level that is neither null nor an
// object, and a value over kMaxAttributeChars that a repair would write as
// an attribute: `zh_font`, `en_font`, `align` or `line_rule` of an element
// dict of `levels`, `spec.cats` or `headingStyles`, or a heading style id
// (the message names the key, as "levels.body.zh_font");
// Error("UnicodeDecodeError") for text that is not UTF-8;
// Error("JSONDecodeError") for text that is not JSON; the file errors of
// pyc (FileNotFoundError, OSError).
Json _read_profile_file(const std::filesystem::path& path);

// The profile as the checker and the fixer read it: heading styles
// normalised, and every member the checks or the summary block read as a
// map, a list, a text or a number replaced by its empty value when it has
// another type. Null stays null. Throws Error("ValueError") for a profile
// that is neither null nor an object.
Json _prepare_profile(Json profile);

}  // namespace format_profile
