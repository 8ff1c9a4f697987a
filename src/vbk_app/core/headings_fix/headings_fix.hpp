// The format fixer's primitives: reading the values of a profile's element
// dicts, writing run and paragraph properties from them, the needs-fix tests
// that judge a paragraph against the same dict, and the short format texts
// of the change list. What the writers write is exactly what the tests
// accept, so a second repair over the fixer's own output changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pyc/json.hpp"
#include "xml/xml.hpp"

namespace headings_fix {

using Json = pyc::json::Json;

// One fixer run's settings, handed to every writer.
struct FixContext {
  // _MODIFY: false in an annotation-only run, where the writers change
  // nothing and only the tests and recognisers run.
  bool modify = true;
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

}  // namespace headings_fix
