// The general-norm checks: heading styles, three-line tables, fonts, sizes,
// indents, margins and table captions.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "format_checker/format_checker.hpp"
#include "format_checker/internal.hpp"
#include "pyc/pyc.hpp"
#include "three_line_table/three_line_table.hpp"

namespace format_checker {

namespace {

// The half-point value of a run size as the size check lists it, or nullopt
// when the text is no size: a whole number as it stands, else a universal
// measure ("12pt") converted to half-points with its fraction dropped.
std::optional<std::int64_t> size_half_points(const std::string& text) {
  // A plain integer is taken as half-points: "24" stays 24, while "12pt" goes through the measure
  // reading and also gives 24.
  if (auto v = pyc::parse_int(text)) return v;
  const auto m = zudovudud::read_measure(text, zudovudud::Unit::HalfPoint);
  if (!m) return std::nullopt;
  constexpr double lim = 9.2e18;
  // The limit lies just under the largest std::int64_t, so the conversion below cannot overflow.
  // Written as a negated range test, it turns NaN away too, since NaN fails both comparisons.
  if (!(*m > -lim && *m < lim)) return std::nullopt;
  return pyc::trunc_int(*m);
}

// A border edge counts when its value is set to something other than none or nil.
bool edge_visible(const Json& v) {
  // A missing value draws nothing, while a value that is not text counts as a drawn edge. Text is
  // compared in lower case, so "None" and "NIL" are no borders either.
  if (v.is_null()) return false;
  if (!v.is_string()) return true;
  const std::string s = pyc::lower(v.get_ref<const std::string&>());
  return !s.empty() && s != "none" && s != "nil";
}

// A table the statistics mark as laying out the page (a framed box, a code
// listing, a formula): no data table.
bool layout_table(const Json& t) {
  // The mark must be a boolean true; a record without it is treated as a data table.
  const Json& v = pyc::json::member(t, three_line_table::kLayoutKey);
  return v.is_boolean() && v.get<bool>();
}

}  // namespace

std::string _points_text(std::int64_t half_points) {
  // Works in integers, so no floating-point digits can slip into the text: 24 gives "12", and 21
  // gives 10 with ".5" added.
  const std::int64_t whole = pyc::floor_div(half_points, 2);
  return half_points % 2 == 0 ? pyc::str(whole) : pyc::str(whole) + ".5";
}

std::string _table_index_list(const std::vector<std::pair<std::int64_t, std::string>>& offending) {
  std::string out;
  // Stops after eight numbers; check_three_line adds the full count behind the list when there are
  // more.
  for (std::size_t i = 0; i < offending.size() && i < 8; ++i) {
    if (i) out += "、";
    out += pyc::str(offending[i].first);
  }
  return out;
}

Issues check_heading_styles(const Stats& st) {
  if (st.toc_from_outline) return {};
  const std::int64_t tot = st.heading_builtin + st.heading_custom;
  // One custom heading is enough to report. With three built-in and two custom headings the
  // message names 5, 2 and 3.
  if (tot > 0 && st.heading_custom > 0)
    return {Issue{"中", "检测到 " + pyc::str(tot) + " 处文本层级标题，其中 " + pyc::str(st.heading_custom) +
                           " 处使用「自定义样式」、仅 " + pyc::str(st.heading_builtin) +
                           " 处使用 Word 内置 Heading 样式 → 文档大概率无法直接自动生成目录，建议用 headings-fix "
                           "套标题样式。"}};
  return {};
}

Issues check_three_line(const std::vector<Json>& tables, std::size_t before_body) {
  static constexpr std::array<std::string_view, 3> forbidden = {"left", "right", "insideV"};
  std::vector<std::pair<std::int64_t, std::string>> bad;
  // Numbers stay document positions, forms before the body counted.
  for (std::size_t i = before_body; i < tables.size(); ++i) {
    const Json& t = tables[i];
    // Layout tables are passed over but still use up their number, so the numbers in the message
    // match what a reader counts in the document.
    if (!t.is_object() || layout_table(t)) continue;
    std::vector<std::string> edges;
    // This walks all keys of the record, not only edges, so other entries may pass. That does no
    // harm, as the comparison with the forbidden names decides.
    for (const auto& [edge, val] : t.items())
      if (edge_visible(val)) edges.push_back(edge);
    if (edges.empty()) continue;
    std::vector<std::string> hit;
    for (const auto& e : edges)
      for (auto f : forbidden)
        if (e == f) hit.push_back(e);
    // The index starts at zero, hence the one added: with two forms before the body, the first
    // table judged is number 3.
    if (!hit.empty()) bad.emplace_back(static_cast<std::int64_t>(i + 1), pyc::join(hit, "/"));
  }
  if (bad.empty()) return {};
  const auto n = static_cast<std::int64_t>(bad.size());
  std::string msg = "共 " + pyc::str(n) + " 个表格含左右边线或竖线（非标准三线表特征，表 " + _table_index_list(bad);
  if (n > 8) msg += " 等 " + pyc::str(n) + " 个";
  msg += "）；三线表应仅含顶线/底线/栏目线三条横线，无左右边线、无竖线。";
  return {Issue{"中", std::move(msg)}};
}

Issues check_fonts(const Counter& font_c) {
  // Two fonts are accepted, as a body font beside a heading font is ordinary. The message lists
  // six at most but states the full number.
  if (font_c.size() < 3) return {};
  std::vector<std::string> top;
  for (const auto& [name, count] : most_common(font_c, 6)) top.push_back(name + "(" + pyc::str(count) + ")");
  return {Issue{"中", "中文字体疑似随意混用：检测到 " + pyc::str(static_cast<std::int64_t>(font_c.size())) + " 种（" +
                           pyc::join(top, "、") +
                           "）。中文正文通常应统一（如正文宋体、英文 Times New Roman），标题可用黑体。"}};
}

Issues check_sizes(const Counter& sz_c) {
  // A size that reads as no measure is not stated: it neither counts nor shows.
  Counter readable;
  for (const auto& [text, count] : sz_c)
    if (size_half_points(text)) readable.set(text, count);
  // Three sizes pass and the fourth is reported. The count is taken after the filter, so
  // unreadable text cannot push a document over the limit.
  if (readable.size() <= 3) return {};
  std::vector<std::string> top;
  for (const auto& [text, count] : most_common(readable, 6))
    top.push_back(_points_text(*size_half_points(text)) + "pt");
  return {Issue{"低", "字号种类较多（" + pyc::str(static_cast<std::int64_t>(readable.size())) + " 种：" +
                           pyc::join(top, "、") + "），正文与标题应明显分层（如正文小四/12pt、一级标题小二/18pt）。"}};
}

Issues check_indent(std::int64_t body_total, std::int64_t body_no_indent) {
  // Needs five paragraphs, so that a very short text is not judged on one or two of them.
  if (body_total >= 5 && body_no_indent == body_total)
    return {Issue{"中", "正文段落（共 " + pyc::str(body_total) +
                           " 段）均未设置首行缩进，中文正文通常需首行缩进 2 字符（firstLineChars=200）。"}};
  // Reached when some paragraph is indented, or the text is too short for the first test. The
  // share must be above nine tenths: of 20 paragraphs, 18 without indent pass and 19 are reported.
  if (body_total >= 10 && static_cast<double>(body_no_indent) > static_cast<double>(body_total) * 0.9)
    return {Issue{"中", "绝大多数正文段落（" + pyc::str(body_no_indent) + "/" + pyc::str(body_total) +
                           "）未设置首行缩进，中文正文通常需首行缩进 2 字符。"}};
  return {};
}

Issues check_margins(const Json& margins) {
  if (!margins.is_object() || margins.empty()) return {};
  // A side that gives no value makes its pair incomparable, and that pair is skipped without a
  // finding.
  auto side = [&](const char* key) { return _margin_cm(pyc::json::member(margins, key)); };
  const auto top = side("top"), bottom = side("bottom"), left = side("left"), right = side("right");
  Issues out;
  // The limit itself counts: 2.5 cm against 3.0 cm is reported. The two pairs are judged apart, so
  // there can be two findings.
  if (top && bottom && std::fabs(*top - *bottom) >= 0.5)
    out.push_back(Issue{"中", "页边距上下不对称（上 " + pyc::repr(*top) + "cm / 下 " + pyc::repr(*bottom) +
                                  "cm），多数学校要求上下一致（常见 2.5–3cm）。"});
  if (left && right && std::fabs(*left - *right) >= 0.5)
    out.push_back(Issue{"中", "页边距左右不对称（左 " + pyc::repr(*left) + "cm / 右 " + pyc::repr(*right) +
                                  "cm），通常要求左右一致。"});
  return out;
}

Issues check_captions(const Paras& paras, const std::vector<Json>& tables, std::size_t before_body) {
  // Both parts of the number are required: "表3-1", "表 3.2" and "表二-1" match, a plain "表3" does
  // not. Being static, the pattern is built once.
  static const pyc::re::Pattern caption(
      R"(表\s*[0-9一二三四五六七八九十]+\s*[-\.]\s*[0-9一二三四五六七八九十]+)");
  std::int64_t tab = 0;
  // Contents lines are left out because a list of tables repeats the captions. A paragraph counts
  // once, however many numbers it holds.
  for (const auto& p : paras)
    if (!p.in_toc && caption.search(p.text)) ++tab;
  std::int64_t n = 0;
  // Passes over the same forms and layout tables as check_three_line, since neither is expected to
  // have a caption.
  for (std::size_t i = before_body; i < tables.size(); ++i)
    if (!layout_table(tables[i])) ++n;
  // Only the totals are compared; no caption is matched to its table. Five tables with two leading
  // forms leave three, so two captions give a finding and three or more give none.
  if (tab < n)
    return {Issue{"低", "检测到 " + pyc::str(n) + " 个表格，但仅 " + pyc::str(tab) +
                           " 处\"表X-X\"题注，部分表可能缺题注或未按章编号。"}};
  return {};
}

}  // namespace format_checker
