// The manual format form's rows, built once from five field lists, and the
// key-path look-up the profile readers share.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "gui.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"

namespace gui {

namespace {

struct Field {
  std::string_view key, label, hint;
};

// The fields of each heading level.
constexpr Field _HEAD[] = {
    {"zh_font", "中文字体", "中文如 黑体"},   {"en_font", "英文字体", "英文如 Times New Roman"},
    {"size", "字号", "如 小二"},              {"align", "对齐方式", ""},
    {"bold", "加粗", "是否加粗"},             {"before", "段前间距", "单位：磅"},
    {"after", "段后间距", "单位：磅"},        {"line_type", "行距类型", ""},
    {"line_val", "行距值", "固定/最小值时填磅"},
};
constexpr Field _BODY[] = {
    {"zh_font", "中文字体", "中文如 宋体"}, {"en_font", "英文字体", "英文如 Times New Roman"},
    {"size", "字号", "如 小四"},            {"align", "对齐方式", ""},
    {"line_type", "行距类型", ""},          {"line_val", "行距值", "固定/最小值时填磅"},
    {"indent", "首行缩进", "单位：字符"},
};
constexpr Field _ABS_TITLE[] = {
    {"zh_font", "中文字体", "中文如 黑体"},
    {"en_font", "英文字体", "英文如 Times New Roman"},
    {"size", "字号", "如 小二"},
};
// The abstract body's fields; the reference entries use them as well.
constexpr Field _ABS[] = {
    {"zh_font", "中文字体", "中文如 宋体"}, {"en_font", "英文字体", "英文如 Times New Roman"},
    {"size", "字号", "如 小四"},            {"line_type", "行距类型", ""},
    {"line_val", "行距值", "固定/最小值时填磅"},
};
constexpr Field _REF_TITLE[] = {
    {"zh_font", "中文字体", "中文如 黑体"},
    {"en_font", "英文字体", "英文如 Times New Roman"},
    {"size", "字号", "如 小四"},
};

void section(std::vector<FormRow>& rows, std::string_view label) { rows.push_back({std::string(label), {}, {}, {}}); }

void field(std::vector<FormRow>& rows, std::string_view label, std::string key, std::string_view kind,
           std::string_view hint) {
  rows.push_back({std::string(label), std::move(key), std::string(kind), std::string(hint)});
}

// The fields of a list under `prefix`; each field's kind is its short key.
template <std::size_t N>
void fields(std::vector<FormRow>& rows, std::string_view prefix, const Field (&list)[N]) {
  for (const Field& f : list) field(rows, f.label, std::string(prefix) + std::string(f.key), f.key, f.hint);
}

}  // namespace

std::vector<FormRow> _build_manual_form() {
  std::vector<FormRow> rows;
  section(rows, "全局默认（留空=通用规范）");
  field(rows, "英文字体（默认 Times New Roman）", "global_en_font", "en_font",
        "所有类目的英文/拉丁字体默认取值；某类目单独填了则覆盖此项");
  constexpr std::array<std::pair<std::string_view, std::string_view>, 3> levels = {
      {{"1", "① 一级标题"}, {"2", "② 二级标题"}, {"3", "③ 三级标题"}}};
  for (const auto& [digit, name] : levels) {
    section(rows, name);
    fields(rows, std::string(digit) + "_", _HEAD);
  }
  section(rows, "正文");
  fields(rows, "body_", _BODY);
  section(rows, "摘要·标题");
  fields(rows, "abs_t_", _ABS_TITLE);
  section(rows, "摘要·正文");
  fields(rows, "abs_", _ABS);
  section(rows, "参考文献（引用格式默认 GB/T 7714 顺序编码制）");
  field(rows, "引用默认格式（GB/T 7714）", "ref_use_default", "ref_default", "勾选则下方参考文献项无需填写");
  // The dialog hides the rows from this section up to the margins' section
  // while the default box is ticked: their names and order are relied upon.
  section(rows, "参考文献·标题");
  fields(rows, "ref_t_", _REF_TITLE);
  section(rows, "参考文献·条目");
  fields(rows, "ref_i_", _ABS);
  // The key ends in the tier (the digits of the entry numbers), not the count.
  constexpr std::array<std::string_view, 3> tiers = {"1-9 条·悬挂缩进", "10-99 条·悬挂缩进",
                                                     "100-999 条·悬挂缩进"};
  for (std::size_t i = 0; i < tiers.size(); ++i)
    field(rows, tiers[i], "ref_i_hanging_" + pyc::str(static_cast<std::int64_t>(i + 1)), "num", "单位：字符");
  section(rows, "页面边距（留空用通用规范 2.5 厘米）");
  constexpr std::array<std::pair<std::string_view, std::string_view>, 4> sides = {
      {{"top", "上"}, {"bottom", "下"}, {"left", "左"}, {"right", "右"}}};
  for (const auto& [side, label] : sides) field(rows, label, "page_" + std::string(side), "num", "厘米");
  return rows;
}

const std::vector<FormRow>& _MANUAL_FORM() {
  static const std::vector<FormRow> rows = _build_manual_form();
  return rows;
}

// --- amounts with units ------------------------------------------------------------------

namespace {

enum class Unit { cm, mm, pt, chars };

struct UnitName {
  std::string_view name;
  Unit unit;
};
// Longer names first: "字符" before "字".
constexpr UnitName UNIT_NAMES[] = {{"厘米", Unit::cm}, {"cm", Unit::cm}, {"毫米", Unit::mm}, {"mm", Unit::mm},
                                   {"磅", Unit::pt},   {"pt", Unit::pt}, {"字符", Unit::chars}, {"字", Unit::chars}};


// The unit the value of field `kind` (of form key `key`) is kept in; none for
// a field that holds no amount.
std::optional<Unit> field_unit(std::string_view key, std::string_view kind) {
  if (kind == "before" || kind == "after" || kind == "line_val") return Unit::pt;
  if (kind == "indent") return Unit::chars;
  if (kind == "num") return pyc::startswith(key, "page_") ? Unit::cm : Unit::chars;
  return std::nullopt;
}

const FormRow* row_of(std::string_view key) {
  for (const FormRow& r : _MANUAL_FORM())
    if (r.key && *r.key == key) return &r;
  return nullptr;
}

// `x` in `from` as a number of `to`; both lengths, or both characters.
double convert(double x, Unit from, Unit to) {
  if (from == to) return x;
  const double cm = from == Unit::cm ? x : from == Unit::mm ? x / 10 : x * 2.54 / 72;
  return to == Unit::cm ? cm : cm * 72 / 2.54;
}

std::string_view unit_hint(Unit u) {
  switch (u) {
    case Unit::cm: return "请填写数字（单位：厘米），也可带单位：厘米 / cm、毫米 / mm、磅 / pt，如 2.5厘米、25mm。";
    case Unit::pt: return "请填写数字（单位：磅），也可带单位：磅 / pt、厘米 / cm、毫米 / mm，如 12磅、0.5cm。";
    default: return "请填写数字（单位：字符），如 2。";
  }
}

}  // namespace

std::optional<std::string> _manual_amount(std::string_view key, const std::string& text) {
  const FormRow* row = row_of(key);
  const std::optional<Unit> unit = row && row->kind ? field_unit(key, *row->kind) : std::nullopt;
  if (!unit) return text;
  const std::string t = pyc::strip(text);
  const std::string lowered = pyc::ascii_lower(t);
  for (const UnitName& u : UNIT_NAMES) {
    if (!pyc::endswith(lowered, u.name)) continue;
    // Characters and lengths do not convert into each other.
    if ((u.unit == Unit::chars) != (*unit == Unit::chars)) return std::nullopt;
    const std::string number = pyc::strip(t.substr(0, t.size() - u.name.size()));
    const std::optional<double> x = pyc::parse_float(number);
    if (!x || number.empty()) return std::nullopt;
    if (u.unit == *unit) return number;
    const double v = convert(*x, u.unit, *unit);
    if (!std::isfinite(v)) return std::nullopt;
    return pyc::repr(v);
  }
  if (!pyc::parse_float(t)) return std::nullopt;
  return text;  // a bare number, read as now
}

std::string _manual_field_name(std::string_view key) {
  std::string section;
  for (const FormRow& r : _MANUAL_FORM()) {
    if (r.is_section()) {
      section = r.label.substr(0, r.label.find("（"));
      continue;
    }
    if (*r.key == key) return section.empty() ? r.label : section + " · " + r.label;
  }
  return std::string(key);
}

ManualAmounts _convert_manual_amounts(const pyc::json::Json& values) {
  ManualAmounts out{values, std::nullopt, {}};
  if (!values.is_object()) return out;
  for (auto it = out.values.begin(); it != out.values.end(); ++it) {
    if (!it->is_string()) continue;
    const std::string typed = it->get<std::string>();
    if (const std::optional<std::string> v = _manual_amount(it.key(), typed)) {
      *it = *v;
      continue;
    }
    const FormRow* row = row_of(it.key());
    out.key = it.key();
    out.refusal = "「" + _manual_field_name(it.key()) + "」填写的「" + typed + "」无法识别。\n" +
                  std::string(unit_hint(*field_unit(it.key(), *row->kind)));
    return out;
  }
  return out;
}

const pyc::json::Json& _deep_get(const pyc::json::Json& record, const KeyPath& path) {
  const pyc::json::Json* cur = &record;
  // member() gives the shared null for a missing key or a value that is no map.
  for (const std::string& key : path) cur = &pyc::json::member(*cur, key);
  return *cur;
}

}  // namespace gui
