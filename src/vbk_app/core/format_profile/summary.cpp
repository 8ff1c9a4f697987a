// The profile summary block: a short Markdown account of what a format profile
// took from the institution's template, put at the head of check and change
// reports.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format_profile/format_profile.hpp"
#include "pyc/errors.hpp"
#include "pyc/json.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"
#include "zudovudud/zudovudud.hpp"

namespace format_profile {

namespace {

using pyc::json::member;
using pyc::json::shown;

constexpr std::string_view kBar = " ｜ ";
constexpr std::string_view kDash = "—";

constexpr std::string_view kNoProfile =
    "⚠️ **未使用学校模板画像**：本次按【通用规范】处理。\n"
    "> 如需按学校模板驱动，请在第①步选择学校模板并重新提取。\n";

struct LevelName {
  std::string_view key;
  std::string_view name;
};
constexpr std::array<LevelName, 3> kLevelNames = {{
    {"1", "一级标题"},
    {"2", "二级标题"},
    {"3", "三级标题"},
}};

// Missing: absent, null, an empty text, map or list, zero or false.
bool missing(const Json& v) { return !pyc::json::truthy(v); }

// Missing, except that a numeric zero is a stated value (an indent or a line
// spacing of 0 says "none", not "unknown").
bool missing_unless_zero(const Json& v) {
  if (v.is_number()) return false;
  return missing(v);
}

// The first of `candidates` that is not missing, or null.
const Json& first_given(std::initializer_list<const Json*> candidates) {
  for (const Json* v : candidates)
    if (!missing(*v)) return *v;
  return pyc::json::null_value();
}

// The value read as a map: a missing value is the empty map, a map itself;
// anything else throws pyc::Error("TypeError").
const Json& as_map(const Json& v, std::string_view what) {
  static const Json kEmpty = Json::object();
  if (missing(v)) return kEmpty;
  if (!v.is_object())
    throw pyc::Error("TypeError", std::string(what) + " must be a map, not " + v.type_name());
  return v;
}

// Numbers, and numeric text with surrounding white space; booleans are not numbers.
std::optional<double> number_of(const Json& v) { return pyc::json::as_number(v, pyc::json::Bools::NotNumber); }

// Half-points to points: "%.1f" of the half, then one trailing "0" and then a
// trailing "." removed (24 -> "12", 21 -> "10.5", 20.5 -> "10.2").
std::string half_points_text(double half_points) {
  std::string s = pyc::fmt_fixed(half_points / 2.0, 1);
  if (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// Size display of a stated size: numbers above 20 are half-points, others
// points ("%g"); a size name or a text with a unit is shown as it stands.
std::string _pt(const Json& v) {
  std::optional<double> f = number_of(v);
  if (!f) return shown(v);
  if (*f > 20) return half_points_text(*f);
  return pyc::fmt_g(*f);
}

// Size display of a half-point value (`sz`, a style's own run size): always
// halved; an unreadable value is shown as it stands.
std::string half_pt(const Json& v) {
  std::optional<double> f = number_of(v);
  if (!f) return shown(v);
  return half_points_text(*f);
}

// Margin display: twips as centimetres with two decimals and the unit "cm";
// an unreadable value as its text.
std::string _cm(const Json& v) {
  std::optional<double> f = number_of(v);
  if (!f) return shown(v);
  return pyc::fmt_fixed(*f / 567.0, 2) + "cm";
}

std::string latin_font_fragment(const Json& en_font) {
  if (missing(en_font)) return "英文字体 " + zudovudud::DEFAULT_EN_FONT + "（默认，模板未指定）";
  return "英文字体 " + shown(en_font);
}

// The size of a heading level: its own `size`, else its `sz`, else the
// heading anchor's `size` (half-points unless a comment replaced it with a
// size name or point text); nullopt when none is stated.
std::optional<std::string> level_size(const Json& ls, const Json& h) {
  if (const Json& v = member(ls, "size"); !missing(v)) return _pt(v);
  if (const Json& v = member(ls, "sz"); !missing(v)) return half_pt(v);
  if (const Json& v = member(h, "size"); !missing(v)) return half_pt(v);
  return std::nullopt;
}

std::string level_line(const LevelName& lvl, const Json& hs, const Json& levels) {
  const Json& h = as_map(member(hs, lvl.key), "headingStyles entry");
  const Json& ls = as_map(member(levels, lvl.key), "levels entry");

  const Json& sid = member(h, "styleId");
  const Json& zh = first_given({&member(ls, "zh_font"), &member(ls, "font"), &member(h, "font")});
  const Json& align = member(ls, "align");
  const std::optional<std::string> size = level_size(ls, h);

  std::vector<std::string> parts;
  parts.push_back(missing(sid) ? std::string("样式（未提取）") : "样式 `" + shown(sid) + "`");
  parts.push_back("中文字体 " + (missing(zh) ? std::string(kDash) : shown(zh)));
  parts.push_back(latin_font_fragment(member(ls, "en_font")));
  parts.push_back("字号 " + (size ? *size : std::string(kDash)));
  if (!missing(align)) parts.push_back("对齐 " + shown(align));

  return "- " + std::string(lvl.name) + " L" + std::string(lvl.key) + "：" + pyc::join(parts, kBar);
}

// A stated indent or line spacing: the first of the two keys that states one
// (0 included), shown as stored, or "—".
std::string stated_or_dash(const Json& b, std::string_view key, std::string_view fallback) {
  if (const Json& v = member(b, key); !missing_unless_zero(v)) return shown(v);
  if (const Json& v = member(b, fallback); !missing_unless_zero(v)) return shown(v);
  return std::string(kDash);
}

std::string body_line(const Json& levels) {
  const Json& b = as_map(member(levels, "body"), "levels entry");

  const Json& zh = first_given({&member(b, "zh_font"), &member(b, "font")});
  std::string size(kDash);
  if (const Json& v = member(b, "size"); !missing(v))
    size = _pt(v);
  else if (const Json& w = member(b, "sz"); !missing(w))
    size = half_pt(w);

  std::vector<std::string> parts;
  parts.push_back("中文字体 " + (missing(zh) ? std::string(kDash) : shown(zh)));
  parts.push_back(latin_font_fragment(member(b, "en_font")));
  parts.push_back("字号 " + size);
  parts.push_back("首行缩进 " + stated_or_dash(b, "indent_chars", "firstLineChars"));
  parts.push_back("行距 " + stated_or_dash(b, "line_val", "line"));
  return "- 正文：" + pyc::join(parts, kBar);
}

// One side of the margins line; a side that the map lacks or holds empty (null,
// a blank text, an empty list or map) is "—".
std::string margin_side(const Json& page, std::string_view side) {
  const Json& v = member(page, side);
  const bool empty = v.is_null() || (v.is_string() && pyc::is_blank(v.get_ref<const std::string&>())) ||
                     ((v.is_array() || v.is_object()) && v.empty());
  return empty ? std::string(kDash) : _cm(v);
}

bool comment_count_is_zero(const Json& count) {
  if (count.is_null() || pyc::json::equals_zero(count)) return true;
  if (!count.is_string()) return false;
  std::optional<double> f = number_of(count);
  return f && *f == 0.0;
}

}  // namespace

std::string profile_summary_block(const Json& profile) {
  if (missing(profile)) return std::string(kNoProfile);
  if (!profile.is_object())
    throw pyc::Error("TypeError", std::string("profile must be a map, not ") + profile.type_name());

  const Json& source = member(profile, "source");
  const std::string src = missing(source) ? std::string("（未知）") : shown(source);
  const Json& count = member(profile, "comment_count");
  const Json& hs = as_map(member(profile, "headingStyles"), "headingStyles");
  const Json& levels = as_map(member(profile, "levels"), "levels");

  std::vector<std::string> lines;
  lines.push_back("### 学校模板画像摘要（来源：`" + src + "`）");
  lines.push_back("> 批注 " + shown(count, "0") + " 条 ｜ 标题样式 " + pyc::str(static_cast<std::int64_t>(hs.size())) +
                  " 级 ｜ per-level 要素 " + pyc::str(static_cast<std::int64_t>(levels.size())) + " 组");
  for (const LevelName& lvl : kLevelNames) lines.push_back(level_line(lvl, hs, levels));
  lines.push_back(body_line(levels));

  const Json& page = as_map(member(profile, "page"), "page");
  if (!page.empty())
    lines.push_back("- 页边距：上 " + margin_side(page, "top") + " ｜ 下 " + margin_side(page, "bottom") + " ｜ 左 " +
                    margin_side(page, "left") + " ｜ 右 " + margin_side(page, "right"));

  const Json& refs = member(profile, "refExample");
  if (!missing(refs) && !refs.is_array())
    throw pyc::Error("TypeError", std::string("refExample must be a list, not ") + refs.type_name());
  const std::size_t n_refs = missing(refs) ? 0 : refs.size();
  const Json& spec = as_map(member(profile, "spec"), "spec");
  const bool ref_extracted =
      n_refs > 0 || !missing(member(levels, "reference")) || !missing(member(spec, "reference"));
  lines.push_back("- 参考文献格式：" +
                  (ref_extracted ? "已提取（" + pyc::str(static_cast<std::int64_t>(n_refs)) + " 条例）"
                                 : std::string("未提取")));

  if (hs.empty() && levels.empty()) {
    lines.push_back("");
    lines.push_back("⚠️ **该模板未提取到格式要求**（无标准标题样式，且批注未写明要求）。");
    lines.push_back("> 本次修正/检查将退化为【通用规范】，可能无法满足学校精确要求。");
    lines.push_back("> 建议：① 确认模板是 Word 文档且内含标题样式或批注；② 换用学校官方模板文件重试。");
  } else if (comment_count_is_zero(count)) {
    lines.push_back("");
    lines.push_back("⚠️ 该模板**未检测到批注**：以下要素来自模板样式定义，可能与学校要求有出入。");
    lines.push_back("> 学校批注是最权威的格式要求；如学校有含批注的官方模板，请更换后重新提取。");
  }

  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace format_profile
