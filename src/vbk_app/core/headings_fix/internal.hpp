// What the files of headings_fix share: the qualified names they read and
// write, the conversions of dict values to the whole numbers written into
// attributes, and the readings of attributes, so that the writers and the
// tests compute every value one way.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "headings_fix/headings_fix.hpp"
#include "zudovudud/schema_order.hpp"
#include "zudovudud/zudovudud.hpp"

namespace headings_fix::detail {

// Clark names of the w: elements and attributes used here.
struct Names {
  std::string p, pPr, pStyle, jc, ind, spacing, pageBreakBefore;
  std::string r, rPr, rFonts, b, bCs, sz, szCs, t, commentReference, drawing, pict;
  std::string val, eastAsia, ascii, hAnsi, cs, hint, eastAsiaTheme, asciiTheme, hAnsiTheme;
  std::string left, hanging, leftChars, hangingChars, firstLine, firstLineChars;
  std::string line, lineRule, before, after, beforeLines, afterLines, beforeAutospacing, afterAutospacing;
};
const Names& names();

// The labels of _lvl and _type_label as views of their constant texts; the
// record's "kind" and "level" members are given (null when absent).
std::string_view lvl_label(const Json& n);
std::string_view type_label(const Json* kind, const Json* level);

// A number that _num gave (a Boolean counts 0 or 1) as a double.
double as_double(const Json& n);
// int(x) and round(x) of a converted requirement; 0 when x is not finite or
// lies outside the 64-bit range, so that no dict value stops a repair.
std::int64_t cut(double x);
std::int64_t round_even(double x);
// _num(v) read as a double (0 for what it cannot read).
double num_or_zero(const Json& v);

// The dict's font name under `key` trimmed of white space (its str() form
// when it is not text), or null when the key is not set or the name is blank.
std::optional<std::string> font_of(const Json& spec, std::string_view key);
// True when the dict names a Chinese or a Latin font (font_of): then the run
// writer writes w:rFonts and the tests judge the Latin font.
bool fonts_requested(const Json& spec);
// The size that the run writer writes: _num(sz) cut toward zero, or null
// when `sz` is not set or that is below 1.
std::optional<std::int64_t> required_size(const Json& spec);

// What the writers and the tests ask about a run, found in one walk over it.
struct RunFacts {
  bool image = false;        // a w:drawing or w:pict below it (then the rest is not looked for)
  bool comment_ref = false;  // a w:commentReference child
  bool text = false;         // a w:t below it whose text is not blank
  bool cjk = false;          // a w:t below it with CJK text (looked for only when asked)
};
RunFacts run_facts(const xml::Element* r, bool with_cjk);
// The CJK characters that make a run's text CJK text (_run_has_cjk_text).
bool is_cjk_text_char(char32_t c);

// What the run writer writes for a dict, worked out once for all the runs
// of a paragraph.
struct RunPlan {
  std::optional<std::string> zh;  // w:eastAsia
  bool fonts = false;             // w:rFonts with the Latin font `en`
  std::string en;
  bool bold = false;
  std::optional<std::int64_t> size;  // w:sz and w:szCs
  std::string size_text;             // their value, str(size)
  bool touches = false;  // any of zh_font, en_font, bold, sz set: the runs are rewritten
  bool operator==(const RunPlan&) const = default;
};
RunPlan run_plan(const Json& spec);
// Writes one plan into runs. A run's own w:rPr is rewritten where it stands
// when that writes the same text as a rebuilt one; otherwise the managed
// properties are built once, in the document of the first run written, and
// copied into each run.
class RunWriter {
 public:
  explicit RunWriter(RunPlan plan) : plan_(std::move(plan)) {}
  const RunPlan& plan() const { return plan_; }
  // _set_run_rpr's work on one run (image runs and plans that touch nothing
  // leave it as it was).
  void write(xml::Element* r);
  // The same with the run's facts at hand (run_facts, CJK text looked for
  // when the plan writes fonts).
  void write(xml::Element* r, const RunFacts& facts);

 private:
  // The prototype of the managed properties, with or without the hint.
  xml::Element* prototype(const xml::Element* r, bool east_asia_hint);
  // Whether the run's own w:rPr can be rewritten where it stands: it then
  // writes the same text as a rebuilt one. `prefix` receives the prefix
  // that reused children must carry (none: any).
  bool rewritable(const xml::Element* rpr, bool east_asia_hint, std::optional<std::string>& prefix);
  // Rewrites the run's own w:rPr `rpr` as the plan gives it.
  void rewrite(xml::Element* r, xml::Element* rpr, const std::optional<std::string>& old_hint, bool east_asia_hint,
               const std::optional<std::string>& prefix);

  RunPlan plan_;
  // Detached w:rPr of the first run's document, without and with the hint
  // "eastAsia".
  xml::Element* managed_[2] = {nullptr, nullptr};
  // Where each prototype not built yet is to be built (the first run that
  // needs it), and the prefix it is known to take there (the root's).
  const xml::Element* scope_[2] = {nullptr, nullptr};
  std::optional<std::string> scope_prefix_[2];
  // Whether w: names are written under a registered prefix (asked once).
  std::optional<bool> registered_;
  // The document root and the prefix it alone declares w: under (else none).
  const xml::Element* root_ = nullptr;
  std::optional<std::string> root_prefix_;
  // An element that, like everything from it up to root_ (the root
  // excluded), declares no namespace; null before the first look.
  const xml::Element* clean_ = nullptr;
};

// The writers of the paragraphs of one document part. Under a registered w:
// prefix the managed properties are written alike wherever they are built,
// so one writer of a plan serves every paragraph of the part and builds its
// prototypes once; without one, each paragraph gets a writer of its own (a
// prototype then takes the names of the run it is built in).
class RunWriters {
 public:
  // The part's writer of `plan` for the paragraph `p`, or null when `p` is to
  // get its own.
  RunWriter* shared(const RunPlan& plan, const xml::Element* p);

 private:
  std::optional<bool> registered_;
  const void* doc_ = nullptr;  // the part's document: the first paragraph's
  std::vector<std::unique_ptr<RunWriter>> writers_;  // a few plans
};
// The run writers of the main part's paragraphs, made when first asked for.
inline RunWriters* run_writers(FixState& st) {
  if (!st.run_writers) st.run_writers = std::make_shared<RunWriters>();
  return st.run_writers.get();
}

// The children of w:pPr in the order of the schema's paragraph-properties
// sequence (CT_PPr).
inline constexpr std::array<std::string_view, 36> kPprSeq = {
    "pStyle",          "keepNext",     "keepLines",      "pageBreakBefore", "framePr",      "widowControl",
    "numPr",           "suppressLineNumbers", "pBdr",     "shd",             "tabs",         "suppressAutoHyphens",
    "kinsoku",         "wordWrap",     "overflowPunct",  "topLinePunct",    "autoSpaceDE",  "autoSpaceDN",
    "bidi",            "adjustRightInd", "snapToGrid",   "spacing",         "ind",          "contextualSpacing",
    "mirrorIndents",   "suppressOverlap", "jc",          "textDirection",   "textAlignment", "textboxTightWrap",
    "outlineLvl",      "divId",        "cnfStyle",       "rPr",             "sectPr",       "pPrChange"};
// The toolkit's schema order: a w: element's place in a sequence, and the
// insertion of a child before the first that the sequence puts after it.
using zudovudud::insert_in_sequence;
using zudovudud::seq_position;

// The paragraph's own w:pPr child named `qn`; w:pPr (as the first child)
// and the child (at its schema place) are made where missing.
xml::Element* own_ppr_child(xml::Element* p, const std::string& qn);

// True when `el` is the w: element `local` (the names compared directly).
bool is_w(const xml::Element* el, std::string_view local);

// The indent that _set_para_format writes for a dict.
struct IndentRequest {
  bool hanging_cm = false, hanging_chars = false;  // given
  bool first_line = false;  // requested: no hanging indent, indent_chars set, indent_type not "none"
  bool force_none = false;  // indent_type "none", or indent_chars the number 0
  bool hanging() const { return hanging_cm || hanging_chars; }
};
IndentRequest indent_request(const Json& spec);
// Twips of `hanging_cm` (567 per centimetre, rounded), hundredths of a
// character of `hanging_chars` (rounded) and of `indent_chars` (cut).
std::int64_t hanging_twips(const Json& spec);
std::int64_t hanging_hundredths(const Json& spec);
std::int64_t first_line_hundredths(const Json& spec);
std::int64_t first_line_twips(const Json& spec);
// Twips of whole points: the points cut toward zero, × 20.
std::int64_t points_twips(double points);
// Twips of a spacing value in points: whole points, cut toward zero, × 20,
// never below 0 (w:before and w:after are unsigned).
std::int64_t space_twips(const Json& points);
// Unsigned attributes take no negative value.
inline std::int64_t unsigned_value(std::int64_t v) { return v < 0 ? 0 : v; }

// An attribute read as a measure in `unit` (toolkit's read_measure): null
// when absent or unreadable.
std::optional<double> measure_attr(const xml::Element* el, const std::string& qn, zudovudud::Unit unit);
// The same of an attribute's value already read.
std::optional<double> measure_value(const std::optional<std::string>& v, zudovudud::Unit unit);
std::optional<double> measure_view(std::optional<std::string_view> v, zudovudud::Unit unit);
// An attribute of a plain decimal number (hundredths of a character): null
// when absent or not a plain number.
std::optional<double> number_attr(const xml::Element* el, const std::string& qn);

// A run that the tests judge: no direct w:commentReference, no image, and a
// w:t text that is not blank.
bool is_text_run(const xml::Element* r);

}  // namespace headings_fix::detail
