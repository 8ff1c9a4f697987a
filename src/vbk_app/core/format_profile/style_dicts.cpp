// Element dicts from style definitions, heading levels and heading styles read
// from style ids and names, and the merge that lays a comment's requirement
// over a style's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "format_profile/format_profile.hpp"
#include "pyc/num.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"

namespace format_profile {

namespace {

using pyc::json::member;
using pyc::json::text_of;

const pyc::re::Pattern& level_re() {
  static const pyc::re::Pattern re(R"((?:标题|Heading)\s*(\d))", pyc::re::I);
  return re;
}
const pyc::re::Pattern& heading_word_re() {
  static const pyc::re::Pattern re("heading|标题", pyc::re::I);
  return re;
}

// The value under `key` when `m` is a map holding it and it is not null.
const Json* given(const Json& m, std::string_view key) {
  const Json& v = member(m, key);
  return v.is_null() ? nullptr : &v;
}

// Given, and not the empty text ("0" counts).
const Json* non_empty(const Json& m, std::string_view key) {
  const Json* v = given(m, key);
  if (v && v->is_string() && v->get_ref<const std::string&>().empty()) return nullptr;
  return v;
}

// A whole decimal number (int() of a text); other values are unreadable.
std::optional<std::int64_t> read_int(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_string()) return pyc::parse_int(v->get_ref<const std::string&>());
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  return std::nullopt;
}

const Json& map_or_empty(const Json& v) {
  static const Json empty = Json::object();
  return v.is_object() && !v.empty() ? v : empty;
}

// The space before (`side` "before") or after in points: Word uses a space
// in lines (beforeLines, afterLines) over the twips beside it, and lines give
// no points, so such a side states no requirement, except none at all: 0
// lines is 0 pt.
void spacing_pt(const Json& ppr, const std::string& side, Json& out) {
  const std::string key = side + "_pt";
  if (const Json* lines = non_empty(ppr, side + "Lines")) {
    if (read_int(lines) == 0) out[key] = 0;
    return;
  }
  if (const auto n = read_int(given(ppr, side))) out[key] = pyc::floor_div(*n, 20);
}

Json spec_of(const Json& rpr_in, const Json& ppr_in) {
  const Json& rpr = map_or_empty(rpr_in);
  const Json& ppr = map_or_empty(ppr_in);
  Json out = Json::object();

  // Fonts. The Latin slot tries hAnsi alone when it is there; a Chinese font
  // found in it rejects the slot instead of falling back to ascii.
  std::string zh = text_of(member(rpr, "eastAsia"));
  if (zh.empty()) zh = text_of(member(rpr, "ascii"));
  if (!zh.empty()) out["zh_font"] = zh;
  std::string latin = text_of(member(rpr, "hAnsi"));
  if (latin.empty()) latin = text_of(member(rpr, "ascii"));
  if (!latin.empty()) {
    const std::optional<std::string> en = zudovudud::normalize_en_font(latin);
    if (en && !en->empty()) out["en_font"] = *en;
  }

  if (const Json* v = non_empty(rpr, "sz")) {
    if (const auto n = read_int(v)) out["sz"] = *n;
  }
  if (const Json* v = given(rpr, "bold")) out["bold"] = pyc::json::truthy(*v);
  if (const Json* v = non_empty(ppr, "jc")) out["align"] = *v;

  // Indent: the first family whose leading value is there decides, and its
  // kind is written even when the amount then proves unreadable.
  if (const Json* v = non_empty(ppr, "hangingChars")) {
    out["indent_type"] = "hanging";
    if (const auto n = read_int(v)) out["hanging_chars"] = static_cast<double>(*n) / 100.0;
  } else if (const Json* v2 = non_empty(ppr, "hanging")) {
    out["indent_type"] = "hanging";
    if (const auto n = read_int(v2)) out["hanging_cm"] = static_cast<double>(*n) / 567.0;  // twips per cm
  } else if (const Json* v3 = non_empty(ppr, "firstLineChars")) {
    out["indent_type"] = "first";
    if (const auto n = read_int(v3)) out["indent_chars"] = pyc::floor_div(*n, 100);
  } else if (const Json* v4 = non_empty(ppr, "firstLine")) {
    out["indent_type"] = "first";
    // 240 twips: one character of 12 points.
    if (const auto n = read_int(v4)) out["indent_chars"] = pyc::floor_div(*n, 240);
  }

  // Line spacing: twips for exact and minimum spacing, 240ths of a line else.
  if (const auto line = read_int(given(ppr, "line"))) {
    const std::string r = text_of(member(ppr, "lineRule"));
    if (r == "exact" || r == "atLeast") {
      out["line_rule"] = r;
      out["line_val"] = pyc::floor_div(*line, 20);
    } else {
      out["line_rule"] = "auto";
      out["line_val"] = *line;
    }
  }

  spacing_pt(ppr, "before", out);
  spacing_pt(ppr, "after", out);
  return out;
}

// The style's w:spacing in `styles_root`: of the last w:style with the id
// `sid`, whose definition the style map keeps; null when there is none.
const xml::Element* style_spacing(const xml::Element* styles_root, std::string_view sid) {
  const xml::Element* found = nullptr;
  for (const xml::Element* st : xml::children(styles_root, zudovudud::WR + "style")) {
    const std::optional<std::string> id = xml::attr(st, zudovudud::WR + "styleId");
    if (id && *id == sid) found = st;
  }
  const xml::Element* ppr = found ? xml::first_child(found, zudovudud::WR + "pPr") : nullptr;
  return ppr ? xml::first_child(ppr, zudovudud::WR + "spacing") : nullptr;
}

}  // namespace

Json _style_spec(const Json& info) {
  if (!info.is_object()) return Json::object();
  return spec_of(member(info, "rPr"), member(info, "pPr"));
}

Json _style_spec(const zudovudud::StyleRecord& info) { return spec_of(info.rPr, info.pPr); }

Json _style_spec(const zudovudud::StyleMap& styles, std::string_view sid, const xml::Element* styles_root) {
  const zudovudud::StyleRecord* rec = styles.get(std::string(sid));
  if (!rec) return Json::object();
  Json ppr = rec->pPr.is_object() ? rec->pPr : Json::object();
  if (const xml::Element* spacing = styles_root ? style_spacing(styles_root, sid) : nullptr) {
    for (const char* lines : {"beforeLines", "afterLines"})
      if (auto v = xml::attr(spacing, zudovudud::WR + lines); v && !v->empty()) ppr[lines] = *v;
  }
  return spec_of(rec->rPr, ppr);
}

std::optional<int> _style_level(std::optional<std::string_view> sid, std::optional<std::string_view> name) {
  for (const std::optional<std::string_view>& cand : {sid, name}) {
    const std::string_view s = cand ? *cand : std::string_view();
    if (s.empty()) continue;
    const auto m = level_re().search(s);
    if (!m) continue;
    const std::string_view digit = m->group(1);
    std::size_t i = 0;
    const int value = pyc::digit_value(pyc::next_cp(digit, i));
    if (value >= 0) return value;
  }
  return std::nullopt;
}

bool _is_heading_style_id(std::optional<std::string_view> sid, const zudovudud::StyleRecord* info) {
  const std::string_view name = info && info->name ? std::string_view(*info->name) : std::string_view();
  if (!name.empty() && heading_word_re().search(name)) return true;
  return zudovudud::is_builtin_heading_style(sid, name);
}

Json _merge_specs(const Json& base, const Json& override_) {
  Json out = base.is_object() ? base : Json::object();
  if (!override_.is_object()) return out;
  for (auto it = override_.begin(); it != override_.end(); ++it) {
    if (it->is_null()) continue;
    out[it.key()] = *it;
  }
  return out;
}

}  // namespace format_profile
