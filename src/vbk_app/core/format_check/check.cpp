// The passes of the older profile check: headings, body size, margins, tables.
// Headings and body text are judged as the document view shows them.
#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format_check/format_check.hpp"
#include "pyc/errors.hpp"
#include "pyc/num.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"
#include "three_line_table/three_line_table.hpp"

namespace format_check {

namespace {

using pyc::json::member;
using pyc::json::text_of;

const Json& empty_object() {
  static const Json kEmpty = Json::object();
  return kEmpty;
}

// The member `key` of `obj` when both are objects; else an empty object.
const Json& member_object(const Json& obj, std::string_view key) {
  const Json& v = member(obj, key);
  return v.is_object() ? v : empty_object();
}

// A size or margin member: a string as it stands, a number as Python prints
// it (24, 24.0), "" for anything else (booleans included).
std::string measure_member(const Json& obj, std::string_view key) {
  const Json& v = member(obj, key);
  return v.is_string() || v.is_number() ? pyc::json::shown(v) : std::string();
}

// Two sizes or margins differ: by value when both read as numbers, else as
// texts.
bool measures_differ(std::string_view actual, std::string_view required) {
  const std::optional<double> a = pyc::parse_float(actual);
  const std::optional<double> r = pyc::parse_float(required);
  if (a && r) return *a != *r;
  return actual != required;
}

std::string json_type_name(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "布尔值";
  if (v.is_number()) return "数字";
  if (v.is_string()) return "文本";
  if (v.is_array()) return "数组";
  return "其他";
}

// A style id of Word's built-in heading styles (by id, or by the name that
// `styles` gives it), or one that holds 标题 and a digit.
bool heading_styled(const std::optional<std::string>& style, const zudovudud::StyleMap& styles) {
  static const pyc::re::Pattern kCnHeading{R"(标题\s*\d)"};
  if (!style) return false;
  if (zudovudud::is_builtin_heading_style(*style, styles)) return true;
  return kCnHeading.search(*style).has_value();
}

// A size in half-points as points, with one decimal where it has one
// (21 is "10.5pt"); a text that is no number as it stands.
std::string points(std::string_view half_points) {
  const std::optional<double> h = pyc::parse_float(half_points);
  if (!h) return std::string(half_points);
  std::string s = pyc::repr(pyc::round_to(*h / 2, 1));
  if (pyc::endswith(s, ".0")) s.resize(s.size() - 2);
  return s + "pt";
}

// What Word shows of one paragraph of the view: the size (half-points) that
// most of its visible characters show and the East-Asian font that most of
// its Chinese characters show, the first met winning a tie; nullopt and ""
// where no run shows one. Text without Chinese characters shows no
// East-Asian font.
struct Shown {
  std::optional<int> sz;
  std::string font;
};

Shown shown_of(const zudovudud::ParaView& v) {
  zudovudud::ShownFormat f = zudovudud::shown_format(v);
  return Shown{f.sz, std::move(f.east_asia)};
}

// What the profile requires of one heading level.
struct LevelRequirement {
  bool given = false;  // the level's entry is a map with members
  std::string size;    // measure_member of "size"
  std::string font;    // the text of "font", "" for none
};

// Headings are the paragraphs the view shows as headings, read with the
// labels Word's numbering gives them, at the view's level.
void heading_pass(const zudovudud::DocumentView& view, const zudovudud::StyleMap& styles, const Json& headings,
                  std::vector<Issue>& out) {
  // Each level's entry is read once: a profile may hold any number of other
  // members, and every look-up in it searches them.
  std::map<int, LevelRequirement> wanted;
  auto requirement_of = [&](int lvl) -> const LevelRequirement& {
    auto [it, fresh] = wanted.try_emplace(lvl);
    if (fresh) {
      const Json& req = member_object(headings, pyc::str(lvl));
      it->second = {!req.empty(), measure_member(req, "size"), text_of(member(req, "font"))};
    }
    return it->second;
  };
  for (const zudovudud::ParaView& v : view.paras()) {
    if (v.role != zudovudud::Role::kHeading || v.heading_level < 1) continue;
    const std::string text = pyc::strip(v.labelled);
    const int lvl = v.heading_level;
    if (!heading_styled(v.style, styles)) {
      std::string msg = "疑似" + _lvl_name(lvl) + "未套标题样式：「" + pyc::cp_prefix(text, 24) + "」";
      // A heading by its outline level or Word's numbering alone, whose
      // text reads as none, is no guess.
      const zudovudud::HeadingResult h = zudovudud::detect_heading(text);
      if (h.level && h.confidence < 0.9)
        msg += "（置信度 " + pyc::str(pyc::trunc_int(h.confidence * 100)) + "%）";
      out.push_back({"高", "标题层级", std::move(msg),
                     "headings-fix 自动套 Heading" + pyc::str(lvl) + " 样式，使 Word 可一键生成目录"});
      continue;
    }
    const LevelRequirement& req = requirement_of(lvl);
    if (!req.given) continue;
    const Shown shown = shown_of(v);
    std::vector<std::string> diffs;
    if (!req.size.empty() && shown.sz) {
      const std::string sz = pyc::str(*shown.sz);
      if (measures_differ(sz, req.size)) diffs.push_back("字号 " + points(sz) + "≠模板 " + points(req.size));
    }
    if (!req.font.empty() && !shown.font.empty() && !zudovudud::same_font(shown.font, req.font))
      diffs.push_back("中文字体 " + shown.font + "≠模板 " + req.font);
    if (diffs.empty()) continue;
    out.push_back({"中", "标题样式",
                   _lvl_name(lvl) + "「" + pyc::cp_prefix(text, 20) + "」与模板不符：" + pyc::join(diffs, "；"),
                   "按模板标题样式修正字体/字号"});
  }
}

// Body text is what the view shows as body text.
void body_pass(const zudovudud::DocumentView& view, const Json& body, std::vector<Issue>& out) {
  const std::string req_size = measure_member(body, "size");
  if (req_size.empty()) return;
  int found = 0;
  for (const zudovudud::ParaView& v : view.paras()) {
    if (v.role != zudovudud::Role::kBodyText) continue;
    const std::optional<int> shown = shown_of(v).sz;
    if (!shown) continue;
    const std::string sz = pyc::str(*shown);
    if (!measures_differ(sz, req_size)) continue;
    out.push_back({"中", "正文", "正文段落字号 " + points(sz) + "≠模板 " + points(req_size), "按模板正文样式批量修正"});
    if (++found >= 3) return;
  }
}

void margin_pass(const xml::Element* root, const Json& page, std::vector<Issue>& out) {
  const zudovudud::PropMap actual = zudovudud::margins(root);
  for (std::string_view edge : {"top", "bottom", "left", "right"}) {
    const std::string req = measure_member(page, edge);
    const std::string got = text_of(member(actual, edge));
    if (req.empty() || got.empty() || !measures_differ(got, req)) continue;
    out.push_back({"中", "页边距", "页边距 " + std::string(edge) + ": 实际 " + got + " ≠ 模板 " + req,
                   "按模板页边距调整"});
  }
}

void table_pass(const xml::Element* root, const xml::Element* styles_root, const Json& tables,
                std::vector<Issue>& out) {
  auto it = tables.find("threeLine");
  if (it == tables.end() || !it->is_boolean() || !it->get<bool>()) return;
  std::vector<three_line_table::TableSample> samples;
  try {
    samples = three_line_table::sample_table_lines(root, styles_root);
  } catch (const std::exception&) {
    samples.clear();
  }
  for (const three_line_table::TableSample& s : samples) {
    if (!s.has_vertical) continue;
    out.push_back({"中", "表格", "表 " + pyc::str(s.index.value_or(0)) + " 含竖线/左右边线，非标准三线表",
                   "按三线表规范（仅顶/底/栏目线，无竖线）重设边框"});
  }
}

}  // namespace

std::string _lvl_name(int lvl) {
  switch (lvl) {
    case 1: return "一级标题";
    case 2: return "二级标题";
    case 3: return "三级标题";
    default: return "标题";
  }
}

std::vector<Issue> check(const std::filesystem::path& client_path, const Json& profile) {
  PYC_FRAME("format_check.check");
  if (!profile.is_object())
    throw pyc::Error("TypeError", "格式画像必须是 JSON 对象，实际是" + json_type_name(profile));
  zudovudud::Package package(client_path);
  const xml::Element* root = package.main();
  // The styles part serves the heading-style names, the formatting the view
  // resolves and the table styles; one that cannot be read leaves all three
  // to the document's own values.
  static const zudovudud::StyleMap kNoStyles;
  const zudovudud::StyleMap* styles = &kNoStyles;
  const xml::Element* styles_root = nullptr;
  try {
    styles = &package.styles();
    styles_root = package.part_root("word/styles.xml");
  } catch (const std::exception&) {
    styles = &kNoStyles;
    styles_root = nullptr;
  }
  const zudovudud::DocumentView& view = package.view();
  const std::vector<zudovudud::ParaRecord>& paras = package.records();

  std::vector<Issue> out;
  heading_pass(view, *styles, member_object(profile, "headings"), out);
  body_pass(view, member_object(profile, "body"), out);
  margin_pass(root, member_object(profile, "page"), out);
  table_pass(root, styles_root, member_object(profile, "tables"), out);
  std::vector<Issue> refs = _check_refs(paras);
  out.insert(out.end(), std::make_move_iterator(refs.begin()), std::make_move_iterator(refs.end()));
  return out;
}

}  // namespace format_check
