// The format fixer: its primitives (reading the values of a profile's
// element dicts, writing run and paragraph properties from them, the
// needs-fix tests that judge a paragraph against the same dict, the short
// format texts of the change list) and its content recognisers and passes
// (paragraph classification and table-of-contents tests, the body flow and
// the caption map, the Word comments that carry every change, the
// punctuation pass, the keywords line and the hanging indents of reference
// entries). What the writers write is exactly what the tests accept, so a
// second repair over the fixer's own output changes nothing. The recognisers
// only read; the passes change the caller's element trees in place and put
// changed parts into its replacement map, never writing a package themselves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pyc/fs.hpp"
#include "pyc/json.hpp"
#include "pyc/ordered_map.hpp"
#include "report_docx/report_data.hpp"
#include "xml/xml.hpp"
#include "zudovudud/zudovudud.hpp"

namespace pyc::re {
class Pattern;
}

namespace headings_fix {

using Json = pyc::json::Json;

// One fixer run's settings, handed to every writer.
struct FixContext {
  // _MODIFY: false in an annotation-only run, where the writers change
  // nothing and only the tests and recognisers run.
  bool modify = true;
  // The run's error stream: where the notices of skipped steps go (nothing
  // is written when null).
  std::ostream* err = nullptr;
  // The driver's switches: remove the fixer's earlier comments and comment
  // every change; the comments' author (null: "Quillmarr"); convert tables
  // to three-line tables (null: as the profile's tables.threeLine says).
  bool add_comments = true;
  std::optional<std::string> author;
  std::optional<bool> three_line;
  // Told the notice tag of each contained step as the step begins (a
  // progress watcher); what it throws is what the step's guard catches.
  std::function<void(std::string_view)> step_hook;
  // Reads the copy while it is written, beside the writing where a second
  // thread can be had: it is given the copy's package, of which it may read
  // the main part, the styles part and the member names, and only read
  // them. fix() waits for it; what it throws is passed over. Null: none.
  std::function<void(zudovudud::Package& copy)> beside_writing;
  // Told, on the run's thread, as soon as the copy is written, while
  // beside_writing may still read it: the copy's path, its main part as the
  // tree it was written from (only when its text parses back as that tree),
  // its member names, and the owner that keeps the tree alive while it is
  // held. The tree may only be read; the owner's other members must not be
  // used. What it throws is passed over.
  std::function<void(const std::filesystem::path& copy, const xml::Element* main,
                     const std::vector<std::string>& names, std::shared_ptr<const void> keeper)>
      after_writing;
};

// The body requirement when a profile gives none: SimSun, 24 half-points
// (小四), a first-line indent of 2 characters, 1.5 lines.
inline const Json _GENERIC_BODY = {{"zh_font", "宋体"},    {"sz", 24},          {"size", "小四"},
                                   {"indent_chars", 2},   {"indent_type", "first"}, {"line_rule", "auto"},
                                   {"line_val", 360}};

// --- element-dict values ----------------------------------------------------

// Takes a dict value and a default; gives a number (or a Boolean) unchanged,
// the default for null, else the Nd digits, "." and "-" of its text read as a
// number (integral results as integers), or the default when that fails or
// is not finite. Never throws.
Json _num(const Json& value, const Json& def = 0);
// Takes a value, a suffix and a default; gives _num's result in "%g" form
// followed by the suffix ("2字符", "1.5", "0磅" for an unreadable value).
std::string _num_str(const Json& value, std::string_view suffix = {}, const Json& def = 0);
// Takes an alignment word as the profile holds it; gives the w:jc value
// "center", "both", "left" or "right" ("both" for anything unknown).
std::string _align(const Json& value);

// The w:lineRule and w:line of a dict's line spacing; both null, or both set.
struct LineSpacing {
  std::optional<std::string> rule;
  std::optional<std::int64_t> value;  // twips for exact and atLeast, 240ths of a line for auto
  bool operator==(const LineSpacing&) const = default;
};
// Takes an element dict; gives its `line_rule` and `line_val` as ("exact",
// twips), ("atLeast", twips), ("auto", 240ths) or the null pair.
LineSpacing _line(const Json& spec);
// Takes centimetres (a number or numeric text); gives twips at 1440 / 2.54
// per centimetre, rounded half to even, or null for what is not a finite
// number (null, "2.5cm", "inf", "nan").
std::optional<std::int64_t> _cm_to_twips(const Json& cm);
// Takes an element dict (null allowed); gives its Latin font trimmed, or
// "Times New Roman" when it names none or names a Chinese font.
std::string _eff_en(const Json& spec);

// --- run properties -----------------------------------------------------------

// Takes a paragraph (w:p) and an element dict; gives every run below it (at
// any depth) but comment-reference and image runs the dict's fonts, size and
// bold through _set_run_rpr. Changes nothing when ctx.modify is off.
void _format_runs(const FixContext& ctx, xml::Element* p, const Json& spec);
namespace detail {
class RunWriters;
}
// The same for a paragraph of the part whose paragraphs `writers` writes
// (null: as above).
void _format_runs(const FixContext& ctx, xml::Element* p, const Json& spec, detail::RunWriters* writers);
// Takes a run (w:r) and an element dict; rebuilds its w:rFonts, w:b, w:bCs,
// w:sz and w:szCs from the dict's `zh_font`, `en_font`, `bold` and `sz`,
// keeping every other run property, in schema order. Image runs, and dicts
// that set none of those keys, leave the run as it was; so does ctx.modify off.
void _set_run_rpr(const FixContext& ctx, xml::Element* r, const Json& spec);
// Takes run properties (w:rPr) and a child element; inserts the child before
// the first child that the run-properties sequence puts after it.
void _insert_rpr_child(xml::Element* rpr, xml::Element* child);
// Takes a child's namespace and local name; gives its sort key in w:rPr: the
// position in the run-properties sequence, then one key for every other
// name, then w:rPrChange last.
int _rpr_order(std::string_view ns, std::string_view local);
// True when the run holds a w:drawing or w:pict at any depth.
bool _run_has_image(const xml::Element* r);
// True when a w:t of the run holds CJK text (ideographs, CJK punctuation,
// full-width forms).
bool _run_has_cjk_text(const xml::Element* r);

// --- paragraph properties -------------------------------------------------------

// Takes a paragraph and a style id; makes that id the paragraph's w:pStyle,
// creating w:pPr and w:pStyle when missing. Nothing when ctx.modify is off.
void _set_style(const FixContext& ctx, xml::Element* p, std::string_view style_val);
// Takes a paragraph, an element dict (possibly empty) and optionally a style
// id; rewrites the paragraph's alignment, spacing, indent and page break from
// the dict, new children at their schema places, and sets the style when one
// is given. Nothing when ctx.modify is off. Throws pyc::Error("TypeError")
// when `spec` is not a map.
void _set_para_format(const FixContext& ctx, xml::Element* p, const Json& spec,
                      std::optional<std::string_view> style_val = std::nullopt);

// --- needs-fix tests ------------------------------------------------------------

// Takes a paragraph and the element dict about to be applied; true when the
// paragraph's own explicit formatting differs from what the writers would
// write for the dict. Reads only; never throws for a map `spec`.
bool _para_needs_fix(const xml::Element* p, const Json& spec);
// Takes a heading paragraph, its element dict and the target style id (null:
// no style); true when the style differs, or when a value that the dict asks
// for contradicts one that the paragraph or its runs state. Reads only.
bool _heading_needs_fix(const xml::Element* p, const Json& hspec, std::optional<std::string_view> target);

// --- format summaries -----------------------------------------------------------

// Takes an element dict; gives the required format in short words
// ("字体宋体 / 字号小四 / 首行缩进2字符 / 固定值20磅"), "（同模板）" for none.
std::string _fmt_summary(const Json& spec);
// Takes a paragraph and the dict being applied (unused); gives its current
// explicit East Asian font, size and first-line indent in short words
// ("字体宋体 / 字号12pt / 有缩进"), always ending with the indent word.
std::string _current_fmt(const xml::Element* p, const Json& spec);

// ==== heading styles and style definitions =========================================

// Heading level to style id.
using LevelStyles = std::map<std::int64_t, std::string>;

// The style id of each heading level when the profile gives none, or lacks
// one of the levels 1 to 3.
inline const LevelStyles STYLE_FOR = {{1, "Heading1"}, {2, "Heading2"}, {3, "Heading3"}};
// Per level the generic style id and its display name for change records.
inline const std::map<std::int64_t, std::pair<std::string, std::string>> DISP_GENERIC = {
    {1, {"Heading1", "标题1"}}, {2, {"Heading2", "标题2"}}, {3, {"Heading3", "标题3"}}};
// A heading's requirement when neither the profile nor a template style
// gives one.
inline const Json _GENERIC_HEADING = {{"zh_font", "黑体"}};

// A style definition to inject: the text of one w:style element, the
// entry's name (its `name`, else the definition's w:name) and heading level.
struct StyleDef {
  std::string xml;
  std::string name;
  std::optional<std::int64_t> level;
};
// The template's style id to its definition, in the order of the profile's
// headingStyles.
using NeedDefs = pyc::OrderedMap<std::string, StyleDef>;
// The template's style id to the id its definition is injected under.
using InjectedIds = pyc::OrderedMap<std::string, std::string>;

// The most headingStyles entries read, in their order.
inline constexpr std::size_t kMaxHeadingStyles = 64;

// Takes the profile (normalised by zudovudud::normalize_heading_styles; null
// allowed); gives the level of every headingStyles entry with a non-empty
// `styleId` mapped to that id, of the first kMaxHeadingStyles entries. A key
// that is not a level number and an entry that is not a record are passed
// over, each with a "[样式定义注入跳过] " notice on ctx.err; the entries past
// the limit with one such notice.
LevelStyles _style_map_from_profile(const FixContext& ctx, const Json& profile);

// Takes the profile; gives the definitions to inject: for every record of
// the first kMaxHeadingStyles of headingStyles with a non-empty `styleId` and
// `xml`, the definition under that id (its own id and a w:next naming it
// replaced), with the entry's `outline_level` (when given) and, when the
// profile's `levels` entry for its level asks for no indent, without its
// w:ind; a later entry of the same id replaces an earlier one. A definition
// that is not exactly one w:style element of the main namespace is passed
// over with a notice.
NeedDefs _collect_need_defs(const FixContext& ctx, const Json& profile);

// Takes the document's style map and the definitions; gives the id each is
// injected under: its own when the document lacks it or the document's style
// of that id has the entry's name (trimmed, any letter case), a heading name
// of the entry's level or the name the definition itself carries (as an
// earlier run injected it); else the first of id + "-tpl", "-tpl2", ... that
// the document lacks or gives to a style of the entry's name or the
// definition's own.
InjectedIds _injected_ids(const zudovudud::StyleMap& doc_styles, const NeedDefs& need_defs);

// Takes a wanted style id, the document's style map (null allowed), the
// heading level (an integer, a real number or a text) and the injected ids
// (null allowed); gives the id to write and test: "" for "", the injected id
// of a wanted id that has one, the wanted id when the document defines it,
// else the first style of the document whose name, trimmed and lower-cased,
// is "heading N", "标题 N", "headingN", "标题N" or "N级标题" (N the level's
// integer part; contents styles never), else the wanted id unchanged.
std::string _resolve_heading_style(std::string_view target, const zudovudud::StyleMap* styles_map, const Json& lvl,
                                   const InjectedIds* injected = nullptr);

// Takes a definition text (null or "" allowed); gives the requirement it
// states (`zh_font`, `en_font`, `sz`, `bold`, `align`, only those it
// states), or nullopt when it states none or does not read. Never throws.
std::optional<Json> _style_xml_to_hspec(std::optional<std::string_view> xml_str);

// Takes a definition text and an outline level as the profile numbers it
// (1 to 9, 0 body text); gives the definition with exactly one w:outlineLvl
// of that level in Word's numbering (n - 1, body text 9), at its schema place
// (a new w:pPr too). Another level leaves the definition's own. Throws
// pyc::Error when the text is not one w:style element.
std::string inject_outline(std::string_view xml_snippet, const Json& level);

// Takes a definition text; gives it without the first w:ind of its own
// w:pPr. Throws pyc::Error when the text is not one w:style element.
std::string _remove_indent_from_style_xml(std::string_view xml_snippet);

// Takes a style id, a heading level N and the document's default paragraph
// style id; gives the minimal definition of a heading style: paragraph type,
// name "heading N", based on and followed by the default style, priority 9,
// quick style, kept with the next line and together, outline level N - 1.
StyleDef _minimal_heading_def(std::string_view style_id, std::int64_t level, std::string_view default_para_style);

// Takes the source package and the definitions; gives the complete text of
// the new styles part: the source's part read again, with each definition
// (list numbering dropped, children in schema order) given its _injected_ids
// id (whatever id its text carries) in the place of the first style of that
// id, or appended when there is none, so that no id is added twice and a run
// over the output changes nothing. A definition that does not read is passed over
// with a notice. Throws pyc::Error when the package has no styles part or it
// does not read.
std::string _inject_style_defs(const FixContext& ctx, zudovudud::Archive& z, const NeedDefs& need_defs);
// The same from the styles part's root (null: the KeyError above), which stays unchanged.
std::string _inject_style_defs(const FixContext& ctx, const xml::Element* styles_root, const NeedDefs& need_defs);

// ==== page margins ================================================================

// One margin side changed: its label (上, 下, 左 or 右), the former value
// ("2.54cm", "（默认）" when it was not stated) and the new one ("2.50cm").
struct MarginChange {
  std::string label, old_display, new_display;
  bool operator==(const MarginChange&) const = default;
};
struct MarginsResult {
  bool changed = false;  // `changes` is not empty
  std::vector<MarginChange> changes;
};

// Takes the root of the main document part, the profile (null allowed) and
// the body start (its position among all w:p in document order, as
// zudovudud::paragraphs lists them; nullopt: none). Writes the profile's
// spec.page margins (top_cm, bottom_cm, left_cm, right_cm; a side that does
// not read as centimetres is left out) on every section from the one holding
// the body start (without one: the main section) to the last; a section
// without w:pgMar gets a complete one (Word's values for the sides the
// profile leaves out). Negative left and right margins become 0. Gives each
// changed side once, in the order top, bottom, left, right; nothing is
// touched when no side reads. Never throws.
MarginsResult _fix_sect_margins(xml::Element* root, const Json& profile, std::optional<std::size_t> body_start);

// ==== change records =============================================================

// One change or hint of the fixer: its fields as the change list and the
// reports show them (`kind`, `text`, `level`, `old`, `new`, `new_name`,
// `conf` and, per kind, `note`, `count`, `counts`, `para_index`,
// `header_rows`), and the paragraph of the document tree it belongs to
// (null: the change gets no comment).
struct Change {
  Json rec = Json::object();
  xml::Element* para = nullptr;
};

// A record's first fields in the order every kind writes them: kind, text,
// level, old, new, new_name, conf; room is made for `more` members after them.
Json change_record(std::string_view kind, std::string text, std::int64_t level, std::string old,
                   std::string new_value, std::string new_name, double conf, std::size_t more = 0);

// ==== paragraph classification and table-of-contents tests =====================

// Takes any element; gives the texts of every w:t below it (text boxes,
// hyperlinks and inserted runs included) joined without separator, not
// trimmed. Field instructions, deleted text, tabs and breaks add nothing.
std::string _text_of(const xml::Element* el);

// Takes a paragraph; gives its own w:pPr/w:pStyle `val`, or nullopt (no
// inheritance, no default style).
std::optional<std::string> _cur_style_id(const xml::Element* p);

// Takes a style id (null allowed), the style map and the template's heading
// style ids (both null allowed); true when the style's name, as the style map
// gives it, begins with the word "toc" (any letter case), holds 目录 or holds
// "table of contents" (any letter case). The id itself is never judged, and
// an id among `heading_sids` is never a contents style.
bool _is_toc_style(std::optional<std::string_view> sid, const zudovudud::StyleMap* styles_map,
                   const std::set<std::string>* heading_sids = nullptr);

// Takes a paragraph; true when one of its w:instrText holds "TOC" once
// upper-cased: the contents field and the HYPERLINK and PAGEREF fields of its
// entries (bookmarks "_Toc…"). Simple fields are not read.
bool _para_has_toc_field(const xml::Element* p);

// Takes a paragraph, the style map and the heading style ids (nulls
// allowed); true when its stripped text is contents residue
// (zudovudud::is_toc_residue), its own style is a contents style
// (_is_toc_style) or it holds a contents field (_para_has_toc_field).
bool _is_toc_para(const xml::Element* p, const zudovudud::StyleMap* styles_map,
                  const std::set<std::string>* heading_sids);

// Takes a paragraph, the style map and the heading style ids (nulls
// allowed); true when its own style is a heading style: an id among
// `heading_sids`, a name holding "heading" (any letter case) or 标题, or an
// id of Word's built-in heading styles (zudovudud::is_builtin_heading_style),
// which a styles part may lack. The text plays no part.
bool _is_heading_para(const xml::Element* p, const zudovudud::StyleMap* styles_map,
                      const std::set<std::string>* heading_sids);

// What a direct child of w:body is: a paragraph, a table, or anything else
// (section properties, block-level content controls, bookmarks).
enum class FlowKind { p, tbl, other };
struct FlowItem {
  FlowKind kind;
  xml::Element* el;
};
// The direct children of the body in document order; a position in it is a
// flow index. Paragraphs inside tables and content controls are not items.
using BodyFlow = std::vector<FlowItem>;

// Takes the root of the main document part; gives its body flow, empty when
// the root has no direct w:body.
BodyFlow _body_flow(const xml::Element* root);

// Takes a paragraph or null; true when a w:drawing, a w:pict, or an element
// with the local name imagedata or shape in any namespace lies below it:
// pictures, charts, shapes, text boxes and embedded objects alike.
bool _has_image(const xml::Element* p);

// ==== caption recognition ==========================================================

// What a mapped paragraph is: the profile's key of its requirement and the
// kind of its change record; views of static storage.
struct CaptionTarget {
  std::string_view key;
  std::string_view kind;
  bool operator==(const CaptionTarget&) const = default;
};
// Paragraph (by identity) to its caption role, in the order first entered.
using CaptionMap = pyc::OrderedMap<const xml::Element*, CaptionTarget>;

// The source and note openings after a table or a figure caption, compared
// as substrings, letter case included.
inline constexpr std::array<std::string_view, 14> _NOTE_KEYWORDS = {
    "资料来源", "数据来源", "来源：", "来源:",   "注：",   "注:",   "Source：",
    "Source:",  "source：", "source:", "Note：", "Note:", "note：", "note:",
};

// Takes a text or null; true when, stripped and non-empty, it holds a table
// (figure) caption number: 表/Table/Tab. (图/Figure/Fig.) and a digit, at
// the start or after white space or an opening parenthesis; a table caption
// may begin with 续.
bool _is_table_caption_text(std::optional<std::string_view> text);
bool _is_figure_caption_text(std::optional<std::string_view> text);

// Takes the text after a table (`is_table`) or after a figure caption, or
// null; gives its role: an English or continued-table caption after a table,
// an English caption after a figure caption, else a note when a note keyword
// occurs anywhere; nullopt for an empty text and for ordinary prose.
std::optional<CaptionTarget> _classify_after_caption(std::optional<std::string_view> text, bool is_table);

// The nearest paragraph with text found by a scan of the body flow: the
// paragraph, its stripped text and its flow index; all empty when none.
struct FlowHit {
  xml::Element* p = nullptr;
  std::optional<std::string> text;
  std::optional<std::size_t> index;
};
// Take a body flow and a flow index; give the first paragraph with non-empty
// stripped text after (before) it, passing over tables, other items and
// empty paragraphs without limit.
FlowHit _next_nonempty_p(const BodyFlow& flow, std::size_t start);
FlowHit _prev_nonempty_p(const BodyFlow& flow, std::size_t start);

// Takes the root of the main document part; gives its caption map: the
// nearest paragraph with text before each table when it reads as a table
// caption, the nearest after each table when _classify_after_caption gives
// it a role, the nearest after each image paragraph when it reads as a
// figure caption and then the nearest after that caption when it has a
// role. A later table or image paragraph's entry replaces an earlier one.
// Reads the tree only.
CaptionMap _caption_targets(const xml::Element* root);

// Takes a flow index and object positions (flow indices of tables and image
// paragraphs); true when one lies at most two flow items away.
bool _near_object(std::size_t j, const std::vector<std::size_t>& positions);

// ==== image layout ===================================================================

// Takes the root of the main document part and the profile (null allowed);
// gives the width of the text area in EMU: the page width of the main
// section (the one zudovudud::margins reads) less the left and right
// margins, each taken from the profile's spec.page left_cm / right_cm when
// set and readable, else from that section, else 1800 twips; 5277600 when
// the page width does not read, and never less than 2638800. Never throws.
std::int64_t _text_area_width_emu(const xml::Element* root, const Json& profile);

// Takes a w:drawing; turns its first direct wp:anchor into a wp:inline with
// the four distances 0 that keeps the anchor's extent, effect extent, docPr,
// frame properties and graphic (moved, in their order) and drops its
// position, wrapping and attributes. False, with nothing changed, when the
// drawing has no direct wp:anchor.
bool _convert_anchor_to_inline(xml::Element* drawing_el);

// Takes an image-only paragraph (its _text_of blank; any other paragraph
// gives false unchanged) and the document's formats (null: the paragraph's
// own properties alone). Centres it, turns exact line spacing into single
// (also where it is exact only through its style chain or the defaults,
// writing w:line 240 and w:lineRule auto on its own w:spacing), and removes
// its first-line indent (w:ind goes when no w: attribute is left). New
// children at their schema places. True when anything changed.
bool _normalize_image_para_format(xml::Element* p, zudovudud::ParaFormats* formats = nullptr);

// ==== Word comments of changes =======================================================

// The texts of the source package's comments, read from its comments part
// at the first question and kept for the run: the package is read and
// parsed at most once however many paragraphs are asked about.
class ExistingComments {
 public:
  // `z` must stay open while the object is used.
  explicit ExistingComments(zudovudud::Archive& z) : z_(z) {}

  // _existing_comment_texts for `p`.
  std::set<std::string> texts_of(const xml::Element* p);

 private:
  void load();

  zudovudud::Archive& z_;
  bool loaded_ = false;
  // Comment id as written to the joined texts of the comments of that id.
  pyc::OrderedMap<std::string, std::vector<std::string>> by_id_;
};

// Takes the source package and a paragraph; gives the complete texts (every
// w:t of the comment joined, nothing trimmed) of the source's comments whose
// w:commentReference stands below the paragraph. Empty when it has none or
// the comments part is missing or unreadable. Never throws for that.
std::set<std::string> _existing_comment_texts(zudovudud::Archive& z, const xml::Element* p);

// Takes a change record's fields; gives the text of its comment, chosen by
// its `kind` (the texts of `old`, `new`, `new_name`, `count`, `header_rows`
// and `note` filled in); "格式修正：按模板调整" for any other kind.
std::string _comment_text_for_change(const Json& rec);

// Takes an author (null allowed); gives the first two characters of it,
// trimmed of white space, or "WKDL" when nothing is left.
std::string _initials_for(std::optional<std::string_view> author);

// Takes a root and an element; removes the element from its parent when it
// lies below the root, else changes nothing.
void _detach_elem(xml::Element* root, xml::Element* el);

// Takes the source package, the change list, the replacement map, the run's
// author (null or "": "Quillmarr") and the clock of the comments' dates.
// Anchors one comment on the paragraph of every change that has one, in list
// order, ids continuing after the source's largest; hints (kinds ending in
// "_note" and "suspected_caption") carry the author followed by "·提示" and
// are left out when their text is already attached to the paragraph in the
// source. Stores the comments part, the content types and the main
// document's relationships in `replacements`. Gives the number of comments
// written; 0, with nothing stored, when no change has a paragraph. Throws
// what the comments writer throws for an unreadable source part.
std::size_t _apply_comments(zudovudud::Archive& z, const std::vector<Change>& changes,
                            zudovudud::Replacements& replacements,
                            std::optional<std::string_view> author = std::nullopt,
                            const zudovudud::Clock& clock = {});

// ==== punctuation pass ===============================================================

// Takes the root of the main document part, the positions (among all its
// w:p, table and text-box paragraphs included) of the first chapter heading
// and of the reference heading (nulls allowed), the paragraphs inside
// tables, the caption map, the style map and the template's heading style
// ids. Replaces the half-width punctuation of the prose paragraphs strictly
// between the two positions (to the end without a reference heading, none
// without a first chapter heading), each w:t by itself; tables, images,
// empty paragraphs, contents matter, structural titles, numbered headings
// and captions are left alone. Gives one "punctuation" change per changed
// paragraph, in document order. `paras`, when given, is the list of every
// w:p below `root` in document order, as the caller already holds it.
// `view`, when given, is the document's view, index for index with that
// list: only paragraphs in its body-text role are then changed (no contents,
// front matter, table cell, text box, code, figure, heading or caption).
std::vector<Change> _punctuation_pass(xml::Element* root, std::optional<std::size_t> first_chap,
                                      std::optional<std::size_t> ref_start,
                                      const std::unordered_set<const xml::Element*>& tbl_ps,
                                      const CaptionMap& cap_targets, const zudovudud::StyleMap* styles_map,
                                      const std::set<std::string>* heading_sids,
                                      const std::vector<xml::Element*>* paras = nullptr,
                                      const zudovudud::DocumentView* view = nullptr);

// ==== keywords line and reference hanging tiers =========================================

// Takes a paragraph text or null; true when, without any white space and
// lower-cased, it begins with "关键词：" (full-width colon) or "keywords:"
// (ASCII colon) and something follows the label.
bool _is_keywords_line(std::optional<std::string_view> text);

// Takes a reference entry's text or null; gives the number of digits (1 to
// 4, as written, any script) of the number it opens with, bracketed or not,
// or nullopt when it opens with none.
std::optional<int> _ref_number_digits(std::optional<std::string_view> text);

// Takes an entry's text and the reference requirement (an element dict or
// null); gives the requirement for this entry. Without usable
// `hanging_tiers` (absent, null, not a list, no record in it) the
// requirement unchanged; else a copy holding exactly one of `hanging_chars`
// and `hanging_cm`, from the tier whose `digits` equals the entry number's
// width (the first tier for an entry without a number, the last when none
// equals it). Tiers that are not records are passed over.
Json _ref_entry_spec_for_text(std::optional<std::string_view> text, const Json& req);

// ==== content passes: earlier comments, numbering, small print, images ============

// Takes the source package, the root of the main document part, the
// replacement map and the run's author (null or "": "Quillmarr"). Removes the
// comments of that author and of every author it heads with "·" from the
// source's comments part (stored in `replacements` under its part name, kept
// even when empty), and from the tree their range marks and references at
// any depth and the runs that held such a reference and nothing else but
// their w:rPr. Gives the number of distinct ids removed; 0, with nothing
// changed, when none is recognised or the comments part is missing or does
// not read. Never throws for that.
std::size_t _strip_our_comments(zudovudud::Archive& z, xml::Element* root, zudovudud::Replacements& replacements,
                                std::optional<std::string_view> author = std::nullopt);

// Takes the root of the main document part, the positions (among all its
// w:p) of the first chapter heading and of the reference heading (nulls
// allowed), the paragraphs inside tables, the caption map, the style map, the
// template's heading style ids and the root of the numbering part (null: the
// package has none). Removes the own w:numPr of the plain body paragraphs
// strictly between the two positions (none without a first chapter heading;
// tables, images, contents matter, structural titles, captions and heading
// styles aside), first writing the label Word shows (the level text with its
// counters, then its suffix) as one run at the paragraph's start with the
// first text run's properties. A w:numPr that is switched off (numId 0 or
// none), whose label is not exact (dangling ids, bullets and other formats,
// legal numbering, style links, replaced levels, own restart rules), or whose
// labelled text would read as a numbered heading or a caption stays, with no
// record.
// Gives one "numbering" change per changed paragraph, in document order.
// `paras`, when given, is the list of every w:p below `root` in document
// order, as the caller already holds it; `view`, when given, its view (the
// document as Word shows it): only paragraphs it shows as body text change.
std::vector<Change> _remove_numbering_pass(xml::Element* root, std::optional<std::size_t> first_chap,
                                           std::optional<std::size_t> ref_start,
                                           const std::unordered_set<const xml::Element*>& tbl_ps,
                                           const CaptionMap& cap_targets, const zudovudud::StyleMap* styles_map,
                                           const std::set<std::string>* heading_sids,
                                           const xml::Element* numbering_root,
                                           const std::vector<xml::Element*>* paras = nullptr,
                                           const zudovudud::DocumentView* view = nullptr);

// Takes a paragraph; gives the w:sz of the first run below it (at any depth)
// whose size reads as a whole number, in half-points, or nullopt when no run
// states one (the size then comes from the style).
std::optional<std::int64_t> _para_font_size_half_pt(const xml::Element* p);

// Takes the root of the main document part, the body size in half-points
// (nullopt or 0: no search), the caption map, the positions (among all w:p)
// of the first chapter heading and of the reference heading (nulls allowed)
// and the style map. Gives the body paragraphs strictly between the two
// positions that lie at most two body items from a table or a picture
// paragraph and are no caption, picture, contents matter or structural
// title, whose first stated run size is at least 2 half-points below the
// body size and whose stripped text holds at most 80 characters. Reads only.
std::unordered_set<const xml::Element*> _find_small_text_near_objects(
    const xml::Element* root, std::optional<std::int64_t> body_sz_half_pt, const CaptionMap& cap_targets,
    std::optional<std::size_t> first_chap, std::optional<std::size_t> ref_start,
    const zudovudud::StyleMap* styles_map);

// The patterns of these recognisers by name, for tests that hold them to
// Python's re.
std::vector<std::pair<std::string_view, const pyc::re::Pattern*>> _content_patterns();

// ==== the fix driver ===================================================================

// A change's label of its heading level: 正文, 一级, 二级, 三级, else 标题.
std::string _lvl(const Json& n);
// A change's type label, read from its `kind` (and `level` for headings,
// body text and hints).
std::string _type_label(const Json& rec);

// True when the profile counts as given: a non-empty record.
bool _profile_given(const Json& profile);
// The profile's element dict under `key` of its `levels` (null or empty
// when the profile, its `levels` or the entry is missing or no record).
const Json* _level_entry(const Json& profile, std::string_view key);

// What the set-up of one run computes and the passes share. Paragraph
// positions are indexes into paras_list (every w:p of the main part in
// document order, at any depth); sets and maps hold paragraphs by identity.
struct FixState {
  const FixContext* ctx = nullptr;
  zudovudud::Archive* z = nullptr;  // the open input package
  xml::Element* root = nullptr;     // the main document part, changed in place
  Json profile;                     // normalised; null when none was given
  zudovudud::StyleMap styles_map;
  std::set<std::string> heading_sids;
  std::vector<xml::Element*> paras_list;
  std::unordered_set<const xml::Element*> tbl_ps;
  std::optional<std::size_t> first_chap, ref_start;
  CaptionMap cap_targets;
  std::vector<Change> changes;
  zudovudud::Replacements replacements;
  // The run writers of the main part's paragraphs, shared by the passes.
  std::shared_ptr<detail::RunWriters> run_writers;
  // The input's main part as Word shows it, index for index with
  // paras_list (null where a pass runs without one).
  const zudovudud::DocumentView* view = nullptr;

  bool modify() const { return ctx == nullptr || ctx->modify; }
  bool add_comments() const { return ctx == nullptr || ctx->add_comments; }
  bool has_profile() const { return _profile_given(profile); }
};

// Fills paras_list and tbl_ps from st.root.
void _list_paragraphs(FixState& st);

// The caption pass: each caption or note of cap_targets strictly inside the
// body zone, outside tables and without a picture (figure captions and notes
// of at most 60 characters), that its `levels` entry does not fit is
// formatted with it and recorded. Nothing without a profile.
void _caption_pass(FixState& st);
// The footnote pass: with a `footnote` entry in `levels` and a footnotes
// part, its paragraphs (separators aside) are formatted; the part goes into
// st.replacements only when a paragraph changed (repair runs only). No
// records; any failure ends the pass silently.
void _footnote_pass(FixState& st);
// The structural pages pass: keywords notes (comment runs only), then the
// titles and bodies of the abstracts, acknowledgements and appendix.
void _structural_pages_pass(FixState& st);
// The reference pass: the heading at ref_start and the entries up to the
// list's end; in repair runs, then, the clean-up of leftover hanging indents.
void _reference_pass(FixState& st);

// The image pass of repair runs, over the paragraphs outside `skip_paras`
// (null: none): each plain picture (pic:pic) fitted to the text width and,
// where its paragraph holds no text (a text box's included) and no other
// object, converted to inline; groups, canvases, shapes, charts, VML and
// pictures inside text boxes are neither converted nor shrunk.
// Picture-only paragraphs are centred without exact spacing or first-line
// indent, and any other paragraph holding an inline drawing loses exact
// spacing for single (exact spacing from the style chain too, when
// `formats` gives the document's formats). One "image" change per changed
// paragraph, in document order. A drawing whose cx or cy is not a whole
// number is left as it is.
std::vector<Change> _normalize_images(xml::Element* root, const Json& profile = nullptr,
                                      const std::unordered_set<const xml::Element*>* skip_paras = nullptr,
                                      zudovudud::ParaFormats* formats = nullptr);
// Shrinks one drawing wider than `max_width_emu` to that width, in
// proportion (the height cut toward zero), effect extents 0 and the
// picture's own a:ext kept equal; `container` is its wp:inline or wp:anchor
// (null: the first direct one). False, unchanged, when it fits or its size
// does not read.
bool _scale_oversized_drawing(xml::Element* drawing_el, std::int64_t max_width_emu,
                              xml::Element* container = nullptr);

// The heading facts of a run and its comment count.
struct StyleInfo {
  std::vector<std::string> used_styles;  // the carried definitions' ids, sorted
  bool template_exact = false;
  bool has_outline = false;
  std::string tmpl_name;
  std::size_t already_ok = 0;
  std::size_t comment_count = 0;
};
// What a run gives back. The changes' paragraphs live in the run's tree,
// which the two packages keep alive.
struct FixResult {
  std::vector<Change> applied;   // conf >= 0.8, in order
  std::vector<Change> low_conf;  // conf < 0.8, in order
  std::size_t skipped_residue = 0;
  StyleInfo style_info;
  std::size_t tl_count = 0;
  // The package the run read (its main part changed in place, unless it went
  // to the written copy), and the written copy, known by the trees and texts
  // it was written from (zudovudud::Package::Written).
  std::shared_ptr<zudovudud::Package> source;
  std::shared_ptr<zudovudud::Package> written;
  // Whether what the copy's package was handed (and what beside_writing
  // read) is the copy as written and still on disk.
  bool copy_as_written = false;
};

// Repairs (ctx.modify) or annotates the thesis `src` into `dst` with the
// profile (null: general norms). Refuses a `dst` naming `src` before
// reading anything. Writes nothing before its last step: a failure outside
// the contained steps leaves no `dst`. Notices go to ctx.err.
FixResult fix(const FixContext& ctx, const std::filesystem::path& src, const std::filesystem::path& dst,
              Json profile = nullptr);
// The same on the package `source`, opened for editing; its main part is
// changed in place.
FixResult fix(const FixContext& ctx, std::shared_ptr<zudovudud::Package> source, const std::filesystem::path& dst,
              Json profile = nullptr);


// ==== the command line, the change list and the change report data =====================

// A problem the fixer leaves to the user: severity ("高", "中", "低", "info")
// and message, as the checker's manual items give them.
using ManualItem = std::pair<std::string, std::string>;
using ManualItems = std::vector<ManualItem>;

// The title of both change reports.
inline constexpr std::string_view kChangeReportTitle = "论文格式修改明细（标题与正文）";

// Takes the fix result's records (applied, then doubtful), its residue count
// and style facts, the written document (only its file name is shown) and
// the manual items; gives the Markdown change list, lines joined by "\n"
// with no final line feed. Throws pyc::Error (KeyError, TypeError) for a
// record without `conf`, `old`, `new`, `new_name` or `text`, or whose `conf`
// is no number.
std::string _render(const std::vector<Change>& applied, const std::vector<Change>& low_conf,
                    std::size_t skipped_residue, const StyleInfo& style_info, const std::filesystem::path& dst,
                    const ManualItems& manual_items = {});

// Takes what _render takes but the document; gives the report data of both
// change reports: kChangeReportTitle, five to eight summary lines, the six
// columns (a new list each call) and one row of six texts per record, then
// per manual item. Writes nothing; throws what _render throws.
report_docx::ReportData _build_report_data(const std::vector<Change>& applied, const std::vector<Change>& low_conf,
                                           std::size_t skipped_residue, const StyleInfo& style_info,
                                           const ManualItems& manual_items = {});

// Builds the report data and writes the .docx change report to `dst_docx`
// (temporary file renamed into place); gives `dst_docx`. Throws what
// _build_report_data and the writer throw.
std::filesystem::path _build_change_docx(const std::vector<Change>& applied, const std::vector<Change>& low_conf,
                                         std::size_t skipped_residue, const StyleInfo& style_info,
                                         const std::filesystem::path& dst_docx, const ManualItems& manual_items = {});

// The usage line (without its line feed).
std::string_view _usage_text();

// What the fixer's entry is given by the one who runs it: the manual items
// of the written copy (the checker's; none when empty), a stand-in for the
// profile summary block (empty: the format profile's own), and a taker of
// the run's result once the change list and the reports are out (empty: the
// result goes at once), and a reader of the copy once it is written. What
// manual_items or summary_block throws leaves their part out of the change
// list.
struct MainLinks {
  std::function<ManualItems(zudovudud::Package& written, const Json& profile)> manual_items;
  std::function<std::string(const Json& profile)> summary_block;
  std::function<void(FixResult&& result)> keep;
  // Given to the run as FixContext::after_writing.
  decltype(FixContext::after_writing) after_writing;
};

// The fixer's entry: "headings-fix 输入.docx 输出.docx [options]" (see the
// usage line). Repairs or annotates src into dst, prints the profile summary
// block (a non-empty profile only), the change list, the three-line table
// section and a line feed on `out`, then writes the reports asked for and
// prints their notices. Returns 0. Fewer than two paths or a valued option
// without its value: the usage line on `out` and pyc::ExitRequest{1}.
// Refuses with pyc::Error (ValueError) before anything is read or written a
// report naming src, dst, the profile or the other report, and a dst naming
// the profile. Notices of skipped steps go to `err`; other failures pass.
int main(std::span<const std::string> argv, std::ostream& out, std::ostream& err, const MainLinks& links = {});

}  // namespace headings_fix
