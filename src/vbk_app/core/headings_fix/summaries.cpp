// The short format texts of the change list: what a dict asks for, and what
// a paragraph states at the moment.
#include <cmath>
#include <vector>

#include "headings_fix/headings_fix.hpp"
#include "headings_fix/internal.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"

namespace headings_fix {

using namespace detail;
using pyc::json::is_set;
using pyc::json::member;

namespace {

// Builds the Chinese texts that describe a format, as parts joined by " / ". _fmt_summary takes
// the wanted format from an element dict and names just the parts the dict asks for. _current_fmt
// takes the present one from the paragraph's own runs and indent element, and looks up no style.
bool text_is(const Json& v, std::string_view word) {
  return v.is_string() && v.get_ref<const std::string&>() == word;
}

}  // namespace

std::string _fmt_summary(const Json& spec) {
  std::vector<std::string> parts;
  if (const auto zh = font_of(spec, "zh_font")) parts.push_back("字体" + *zh);
  if (is_set(spec, "size")) parts.push_back("字号" + pyc::json::shown(spec["size"]));
  if (text_is(member(spec, "indent_type"), "first"))
    parts.push_back("首行缩进" + _num_str(member(spec, "indent_chars"), "字符"));
  // Both conditions must hold: "exact" without a line_val gives no part, since there would be no
  // number to show.
  if (text_is(member(spec, "line_rule"), "exact") && is_set(spec, "line_val"))
    parts.push_back("固定值" + _num_str(spec["line_val"], "磅"));
  return parts.empty() ? "（同模板）" : pyc::join(parts, " / ");
}

std::string _current_fmt(const xml::Element* p, const Json&) {
  const Names& q = names();
  std::optional<std::string> font;
  std::optional<double> half_points;
  // Font and size are each taken from the first run that states a usable one, so the two may come
  // from different runs.
  for (const xml::Element* r : xml::descendants(p, q.r)) {
    const xml::Element* rpr = xml::first_child(r, q.rPr);
    if (!rpr) continue;
    if (!font)
      if (const xml::Element* rf = xml::first_child(rpr, q.rFonts))
        if (auto ea = xml::attr(rf, q.eastAsia); ea && !ea->empty()) font = std::move(*ea);
    // A size that cannot be read is no size.
    if (!half_points)
      if (const xml::Element* sz = xml::first_child(rpr, q.sz))
        if (auto v = xml::attr(sz, q.val); v && !v->empty()) half_points = zudovudud::read_measure(*v, zudovudud::Unit::HalfPoint);
    // With both found, later runs cannot change the text.
    if (font && half_points && *half_points != 0) break;
  }
  std::vector<std::string> parts;
  if (font) parts.push_back("字体" + *font);
  // w:sz counts half points and the text shows whole points, rounded down: 24 gives 12pt, 21 gives
  // 10pt.
  if (half_points && *half_points != 0) parts.push_back("字号" + pyc::str(cut(std::floor(*half_points / 2))) + "pt");
  const xml::Element* ppr = xml::first_child(p, q.pPr);
  const xml::Element* ind = ppr ? xml::first_child(ppr, q.ind) : nullptr;
  const std::optional<std::string> flc = ind ? xml::attr(ind, q.firstLineChars) : std::nullopt;
  // The presence of a firstLineChars value decides this part; its number is not read.
  parts.push_back(flc && !flc->empty() ? "有缩进" : "无缩进");
  return pyc::join(parts, " / ");
}

}  // namespace headings_fix
