// The needs-fix tests: does a paragraph already carry what the writers would
// write for an element dict? Each judges exactly the values that the run and
// paragraph writers write, so their output passes and a repaired thesis is
// neither rewritten nor commented again.
#include <cmath>
#include <vector>

#include "headings_fix/headings_fix.hpp"
#include "headings_fix/internal.hpp"
#include "headings_fix/shown_look.hpp"

namespace headings_fix {

using namespace detail;
using pyc::json::is_given;
using pyc::json::is_set;
using pyc::json::member;
using zudovudud::Unit;

namespace {

std::vector<const xml::Element*> text_runs(const xml::Element* p) {
  std::vector<const xml::Element*> out;
  // The paragraph's own runs: a text box anchored in it holds paragraphs of
  // its own, judged apart.
  for (const xml::Element* r : own_runs(const_cast<xml::Element*>(p)))
    if (is_text_run(r)) out.push_back(r);
  return out;
}

// w:b switched on as the tests read it: a bare w:b, or any val but the
// exact words "false", "0" and "off".
bool bold_on(const xml::Element* rpr) {
  const xml::Element* b = rpr ? xml::first_child(rpr, names().b) : nullptr;
  if (!b) return false;
  const std::optional<std::string> v = xml::attr(b, names().val);
  return !v || !(*v == "false" || *v == "0" || *v == "off");
}

// The bold requirement: one text run bold is enough; a paragraph without text
// runs has nothing to make bold.
bool lacks_bold(const std::vector<const xml::Element*>& runs) {
  for (const xml::Element* r : runs)
    if (bold_on(xml::first_child(r, names().rPr))) return false;
  return !runs.empty();
}

// The run's Latin font: w:ascii when it is there and not empty, else w:hAnsi
// (a view valid while `rf` and `scratch` stay).
std::optional<std::string_view> latin_font(const xml::Element* rf, std::string& scratch) {
  std::optional<std::string_view> ascii = xml::attr_view(rf, zudovudud::W, "ascii", scratch);
  if (ascii && !ascii->empty()) return ascii;
  return xml::attr_view(rf, zudovudud::W, "hAnsi", scratch);
}

bool has_w_attr(const xml::Element* el, std::string_view local) {
  std::string scratch;
  return xml::attr_view(el, zudovudud::W, local, scratch).has_value();
}

// Theme fonts override the named ones, so a run carrying one renders otherwise.
bool east_asia_theme(const xml::Element* rf) { return has_w_attr(rf, "eastAsiaTheme"); }
bool latin_theme(const xml::Element* rf) { return has_w_attr(rf, "asciiTheme") || has_w_attr(rf, "hAnsiTheme"); }

bool on(const xml::Element* el, const std::string& qn) {
  const std::optional<std::string> v = xml::attr(el, qn);
  return v && !v->empty() && zudovudud::on_off_value(*v);
}

// Spacing before (or after) of `sp` against the dict's points: lines and
// automatic spacing override the twips and so differ; the twips may lie 20
// apart. `absent_differs`: a missing value differs (else it passes).
bool space_differs(const xml::Element* sp, const Json& points, bool is_before, bool absent_differs) {
  const Names& q = names();
  if (!sp) return absent_differs;
  if (xml::attr(sp, is_before ? q.beforeLines : q.afterLines) || on(sp, is_before ? q.beforeAutospacing : q.afterAutospacing))
    return true;
  const std::string& twips = is_before ? q.before : q.after;
  if (!xml::attr(sp, twips)) return absent_differs;
  const std::optional<double> v = measure_attr(sp, twips, Unit::Twip);
  return !v || std::fabs(*v - static_cast<double>(space_twips(points))) > 20;
}

// Line spacing, judged alike in both tests: the value must be stated on the
// paragraph, with its rule (absent or empty: "auto").
bool line_differs(const xml::Element* ppr, const Json& spec) {
  if (!is_set(spec, "line_rule") && !is_set(spec, "line_val")) return false;
  const LineSpacing want = _line(spec);
  if (!want.rule) return false;
  const Names& q = names();
  const xml::Element* sp = ppr ? xml::first_child(ppr, q.spacing) : nullptr;
  const std::optional<double> v = measure_attr(sp, q.line, Unit::Twip);
  if (!v || *v != static_cast<double>(*want.value)) return true;
  std::optional<std::string> rule = xml::attr(sp, q.lineRule);
  if (!rule || rule->empty()) rule = "auto";
  return *rule != *want.rule;
}

bool within(std::optional<double> v, std::int64_t want, double tolerance) {
  return v && std::fabs(*v - static_cast<double>(want)) <= tolerance;
}

}  // namespace

bool _para_needs_fix(const xml::Element* p, const Json& spec) {
  const Names& q = names();
  const std::optional<std::string> zh = font_of(spec, "zh_font");
  const bool fonts = fonts_requested(spec);
  const bool bold = is_set(spec, "bold");
  const std::optional<std::int64_t> size = required_size(spec);
  std::vector<const xml::Element*> runs;
  if (fonts || bold || is_set(spec, "sz")) {
    runs = text_runs(p);
    const std::string en = _eff_en(spec);
    const std::string_view w = zudovudud::W;
    std::string scratch;
    for (const xml::Element* r : runs) {
      const xml::Element* rpr = xml::first_child(r, w, "rPr");
      if (!rpr) return true;
      const xml::Element* rf = xml::first_child(rpr, w, "rFonts");
      if (zh && (!rf || east_asia_theme(rf) || xml::attr_view(rf, w, "eastAsia", scratch) != *zh)) return true;
      if (fonts && (!rf || latin_theme(rf) || latin_font(rf, scratch) != en)) return true;
      if (size) {
        const xml::Element* sz = xml::first_child(rpr, w, "sz");
        const std::optional<double> v = sz ? measure_view(xml::attr_view(sz, w, "val", scratch), Unit::HalfPoint) : std::nullopt;
        if (!v || *v != static_cast<double>(*size)) return true;
      }
    }
  }

  const xml::Element* ppr = xml::first_child(p, q.pPr);
  auto child = [&](const std::string& qn) { return ppr ? xml::first_child(ppr, qn) : nullptr; };
  const xml::Element* ind = child(q.ind);
  const IndentRequest req = indent_request(spec);
  // A hanging indent replaces the first-line one, and is the indent a "none"
  // request still gets; only the hanging checks judge it.
  if (!req.hanging()) {
    if (req.first_line && !within(number_attr(ind, q.firstLineChars), first_line_hundredths(spec), 0)) return true;
    if (req.force_none && ind) return true;
  }
  if (is_set(spec, "align")) {
    const std::optional<std::string> jc = child(q.jc) ? xml::attr(child(q.jc), q.val) : std::nullopt;
    if (jc != _align(spec["align"])) return true;
  }
  const xml::Element* sp = child(q.spacing);
  if (is_given(spec, "before_pt") && space_differs(sp, spec["before_pt"], true, true)) return true;
  if (is_given(spec, "after_pt") && space_differs(sp, spec["after_pt"], false, true)) return true;
  if (line_differs(ppr, spec)) return true;
  if (req.hanging_cm) {
    const std::int64_t tw = hanging_twips(spec);
    if (!within(measure_attr(ind, q.hanging, Unit::Twip), unsigned_value(tw), 10) ||
        !within(measure_attr(ind, q.left, Unit::Twip), tw, 10))
      return true;
  }
  if (req.hanging_chars) {
    const std::int64_t h = hanging_hundredths(spec);
    if (!within(number_attr(ind, q.hangingChars), h, 10) || !within(number_attr(ind, q.leftChars), h, 10))
      return true;
  }
  return bold && lacks_bold(runs);
}

bool _heading_needs_fix(const xml::Element* p, const Json& hspec, std::optional<std::string_view> target) {
  const Names& q = names();
  const xml::Element* ppr = xml::first_child(p, q.pPr);
  const xml::Element* ps = ppr ? xml::first_child(ppr, q.pStyle) : nullptr;
  const std::optional<std::string> cur = ps ? xml::attr(ps, q.val) : std::nullopt;
  if (cur.has_value() != target.has_value() || (cur && *cur != *target)) return true;

  // Values that the heading inherits from its style pass: only what a run
  // states itself is judged.
  const std::optional<std::string> zh = font_of(hspec, "zh_font");
  const std::optional<std::int64_t> size = required_size(hspec);
  std::vector<const xml::Element*> runs = text_runs(p);
  if (zh || is_set(hspec, "sz") || font_of(hspec, "en_font")) {
    const std::string en = _eff_en(hspec);
    for (const xml::Element* r : runs) {
      const xml::Element* rpr = xml::first_child(r, q.rPr);
      if (!rpr) continue;
      if (const xml::Element* rf = xml::first_child(rpr, q.rFonts)) {
        if (zh) {
          if (east_asia_theme(rf)) return true;
          if (const auto ea = xml::attr(rf, q.eastAsia); ea && *ea != *zh) return true;
        }
        if (latin_theme(rf)) return true;
        std::string scratch;
        if (const auto latin = latin_font(rf, scratch); latin && *latin != en) return true;
      }
      if (const xml::Element* sz = xml::first_child(rpr, q.sz); size && sz && xml::attr(sz, q.val)) {
        const std::optional<double> v = measure_attr(sz, q.val, Unit::HalfPoint);
        if (!v || *v != static_cast<double>(*size)) return true;
      }
    }
  }
  const xml::Element* jc = ppr ? xml::first_child(ppr, q.jc) : nullptr;
  if (is_set(hspec, "align") && jc && xml::attr(jc, q.val) != _align(hspec["align"])) return true;
  if (const xml::Element* sp = ppr ? xml::first_child(ppr, q.spacing) : nullptr) {
    if (is_given(hspec, "before_pt") && space_differs(sp, hspec["before_pt"], true, false)) return true;
    if (is_given(hspec, "after_pt") && space_differs(sp, hspec["after_pt"], false, false)) return true;
  }
  if (line_differs(ppr, hspec)) return true;
  if (!is_set(hspec, "bold")) return false;
  // Bold must be stated on a run: bold from the style alone does not count.
  return lacks_bold(runs);
}

}  // namespace headings_fix
