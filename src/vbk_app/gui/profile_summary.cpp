// A profile as readable lines for the confirmation page, and the text each of
// its editable fields shows. Requirements from the template's comments and
// the merged levels come first, the template's own style records last.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "gui.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"

namespace gui {

using pyc::json::Json;

namespace {

// Callers chain lookups, as in get(get(profile, "headings"), lv), and keep the result by
// reference, so a missing outer record has to be tolerated and the profile must outlive every
// value taken from it.
const Json& get(const Json& obj, std::string_view key) { return pyc::json::member(obj, key); }
bool present(const Json& v) { return pyc::json::truthy(v); }

// int(x) printed, for any finite x: beyond 2^53 every double is a whole
// number, which '%.0f' writes digit for digit as Python's int would.
std::string whole(double x) {
  if (std::fabs(x) < 9007199254740992.0) return pyc::str(pyc::trunc_int(x));
  return pyc::fmt_fixed(std::trunc(x), 0);
}

// Half-points to points: cut to a whole number, then halved with the
// remainder dropped (21 gives 10, -5 gives -3).
std::string half_points(double x) {
  if (std::fabs(x) < 9007199254740992.0) return pyc::str(pyc::floor_div(pyc::trunc_int(x), 2));
  return pyc::fmt_fixed(std::trunc(x) / 2, 0);  // even, so exactly halved
}

// Twips become centimetres with two decimals: 1440 twips, one inch, shows as 2.54.
std::string twips_to_cm(double x) { return pyc::fmt_fixed(x / _TWIPS_PER_CM, 2); }

// The first candidate that is a present record; the shared null when none is.
const Json& first_record(std::initializer_list<const Json*> candidates) {
  // The order of the candidates is their priority. The winner is used whole: fields it lacks are
  // not filled in from a later candidate.
  for (const Json* c : candidates)
    if (c->is_object() && present(*c)) return *c;
  return pyc::json::null_value();
}

// "<prefix> font" with the Chinese font (or the style's `font`), when there is one.
void font_part(std::vector<std::string>& parts, const Json& rec, std::string_view prefix) {
  const Json& zh = present(get(rec, "zh_font")) ? get(rec, "zh_font") : get(rec, "font");
  if (present(zh)) parts.push_back(std::string(prefix) + " " + pyc::str(zh));
}

void en_part(std::vector<std::string>& parts, const Json& rec) {
  const Json& en = get(rec, "en_font");
  // A part is added even without an English font, so a line built from a record never ends up with
  // nothing after its label.
  parts.push_back("英文 " + (present(en) ? pyc::str(en) : std::string("Times New Roman(默认)")));
}

void size_part(std::vector<std::string>& parts, const Json& rec) {
  // "size" is shown as it stands and wins over "sz", which counts half-points: an "sz" of 24 shows
  // as 12. An "sz" that is no number adds no part.
  if (present(get(rec, "size"))) {
    parts.push_back("字号 " + pyc::str(get(rec, "size")));
  } else if (present(get(rec, "sz"))) {
    if (auto n = pyc::json::as_number(get(rec, "sz"))) parts.push_back("字号 " + half_points(*n));
  }
}

std::string margin_line(const Json& profile, const Json& spec) {
  const Json empty = Json::object();
  const Json* page = present(get(spec, "page")) ? &get(spec, "page") : &empty;
  // The top margin alone decides which page record is used. A page under "spec" that holds only
  // "left_cm", say, is passed over for the profile's own page.
  if (!present(get(*page, "top_cm")) && !present(get(*page, "top")))
    page = present(get(profile, "page")) ? &get(profile, "page") : &empty;
  std::vector<std::string> sides;
  if (pyc::json::is_given(*page, "top_cm")) {
    // A comment that names only some sides leaves the others unnamed.
    for (const char* k : {"top_cm", "bottom_cm", "left_cm", "right_cm"})
      sides.push_back(pyc::json::shown(get(*page, k), "未注明"));
  } else if (pyc::json::is_given(*page, "top")) {
    for (const char* k : {"top", "bottom", "left", "right"}) {
      auto n = pyc::json::as_number(get(*page, k));
      // One side that cannot be read as a number gives up the figures for all four, and the line
      // then says only that margins were extracted.
      if (!n) return "· 页边距：已提取";
      sides.push_back(twips_to_cm(*n));
    }
  } else {
    return "";
  }
  // Both branches above fill the sides in the order top, bottom, left, right, and the fixed
  // indexes here rely on that order and on all four being there.
  return "· 页边距：上 " + sides[0] + " 下 " + sides[1] + " 左 " + sides[2] + " 右 " + sides[3] + "（厘米）";
}

std::string body_line(const Json& rec) {
  std::vector<std::string> parts;
  font_part(parts, rec, "字体");
  en_part(parts, rec);
  size_part(parts, rec);
  const Json& indent = present(get(rec, "indent_chars")) ? get(rec, "indent_chars") : get(rec, "firstLineChars");
  if (present(indent)) parts.push_back("首行缩进 " + pyc::str(indent) + " 字符");
  // The spacing as given, else the style's twips as whole points.
  const Json& line_val = get(rec, "line_val");
  std::string spacing;
  // Any "line_val" other than null rules out the fallback to "line", even one that counts as
  // absent, such as 0; the spacing is then left out.
  if (!line_val.is_null()) {
    if (present(line_val)) spacing = pyc::str(line_val);
  } else if (present(get(rec, "line"))) {
    auto n = pyc::json::as_number(get(rec, "line"));
    // A point is 20 twips, so 400 gives 20. A value under one point, such as 10, would be cut to 0
    // and is left out instead.
    if (n && std::trunc(*n / 20) != 0) spacing = whole(*n / 20);
  }
  if (!spacing.empty()) parts.push_back("行距 " + spacing + " 磅");
  return "· 正文：" + pyc::join(parts, "，");
}

std::string level_line(std::string_view label, const Json& rec) {
  std::vector<std::string> parts;
  font_part(parts, rec, "字体");
  en_part(parts, rec);
  size_part(parts, rec);
  const Json& al = get(rec, "align");
  if (present(al)) {
    std::optional<std::string_view> shown;
    if (al.is_string()) shown = table_get(ALIGN_DISPLAY, al.get_ref<const std::string&>());
    // An alignment that is missing from the display table is printed as the profile holds it.
    parts.push_back("对齐 " + (shown ? std::string(*shown) : pyc::str(al)));
  }
  if (present(get(rec, "bold"))) parts.push_back("加粗");
  return "· " + std::string(label) + "：" + pyc::join(parts, "，");
}

// A category may be a record, shown by its fonts, or plain text, stripped first and then cut to
// 40. Anything else gives an empty string, which the caller drops.
std::string category_line(std::string_view label, const Json& v) {
  if (v.is_object()) {
    std::vector<std::string> parts;
    font_part(parts, v, "中文字体");
    en_part(parts, v);
    return "· " + std::string(label) + "：" + pyc::join(parts, "，");
  }
  if (v.is_string() && !pyc::is_blank(v.get_ref<const std::string&>()))
    return "· " + std::string(label) + "：" + pyc::cp_prefix(pyc::strip(v.get_ref<const std::string&>()), 40);
  return "";
}

}  // namespace

std::vector<std::string> _profile_summary(const Json& profile) {
  const Json empty = Json::object();
  const Json& spec = present(get(profile, "spec")) ? get(profile, "spec") : empty;
  const Json& levels = present(get(profile, "levels")) ? get(profile, "levels") : empty;
  std::vector<std::string> lines;
  // Empty lines are dropped here, so the check for no lines at the end sees only real content.
  auto add = [&lines](std::string line) {
    if (!line.empty()) lines.push_back(std::move(line));
  };

  add(margin_line(profile, spec));
  const Json& body = first_record({&get(levels, "body"), &get(spec, "body"), &get(profile, "body")});
  if (!body.is_null()) add(body_line(body));

  // Each heading level is stored under two names: "levels" and "headings" use the number, "spec"
  // uses the h-form.
  constexpr std::array<std::array<std::string_view, 3>, 3> heads = {
      {{"1", "h1", "一级标题"}, {"2", "h2", "二级标题"}, {"3", "h3", "三级标题"}}};
  for (const auto& [lv, spec_key, label] : heads) {
    const Json& rec = first_record(
        {&get(levels, lv), &get(spec, spec_key), &get(get(profile, "headings"), lv)});
    if (!rec.is_null()) add(level_line(label, rec));
  }

  constexpr std::array<std::pair<std::string_view, std::string_view>, 8> cats = {{
      {"abstract", "摘要"}, {"keywords", "关键词"}, {"toc", "目录"}, {"reference", "参考文献"},
      {"title", "论文题目"}, {"table", "表格"}, {"figure", "插图"}, {"footnote", "脚注"},
  }};
  for (const auto& [key, label] : cats) {
    // Plain text is allowed here, so first_record, which takes only objects, would lose it.
    const Json& v = present(get(levels, key)) ? get(levels, key) : get(spec, key);
    if (present(v)) add(category_line(label, v));
  }

  if (lines.empty()) lines.emplace_back("（未从模板提取到明确的格式要求，将按通用规范处理。）");
  return lines;
}

// Returns the text of the first candidate path that holds a value, with units converted according
// to the path itself. Zero and false count as values here, unlike in the summary lines, so a
// stored 0 still fills its field.
std::string _field_value(const Json& profile, const std::vector<KeyPath>& candidates) {
  for (const KeyPath& path : candidates) {
    const Json& v = _deep_get(profile, path);
    const bool holds = !v.is_null() && !(v.is_string() && v.get_ref<const std::string&>().empty()) &&
                       !((v.is_object() || v.is_array()) && v.empty());
    if (!holds) continue;
    const auto n = pyc::json::as_number(v);
    if (!path.empty() && path.back() == "sz") return n ? half_points(*n) : pyc::str(v);
    // Only the two-key path under the top-level "page" is converted from twips. A longer path such
    // as spec, page, top falls through and is shown unconverted.
    if (path.size() == 2 && path[0] == "page" &&
        (path[1] == "top" || path[1] == "bottom" || path[1] == "left" || path[1] == "right"))
      return n ? twips_to_cm(*n) : pyc::str(v);
    // Twips are cut to whole points as in body_line, but a value under 20 shows as 0 here instead
    // of being left out.
    if (path == KeyPath{"body", "line"}) return n ? whole(*n / 20) : pyc::str(v);
    return pyc::str(v);
  }
  return "";
}

}  // namespace gui
