// The manual profile: the form's texts converted into a format profile, only
// the filled and readable fields written.
#include <cmath>
#include <string>

#include "gui.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"

namespace gui {

using pyc::json::Json;

namespace {

// A form entry's text; an empty text, or a value that is no text, is no entry.
std::optional<std::string> text(const Json& values, std::string_view key) {
  const Json& v = pyc::json::member(values, key);
  if (!v.is_string() || v.get_ref<const std::string&>().empty()) return std::nullopt;
  return v.get<std::string>();
}

// A ticked check box: exactly true.
bool ticked(const Json& values, std::string_view key) {
  const Json& v = pyc::json::member(values, key);
  return v.is_boolean() && v.get<bool>();
}

// A category's element dict, begun with the keys every category shares:
// fonts (the global English font filling in) and size.
Json fonts_and_size(const Json& values, const std::string& p, const std::optional<std::string>& global_en) {
  // A filled global English font makes this dict non-empty for a category left wholly blank, so
  // enter() then stores that category as well.
  Json d = Json::object();
  if (auto zh = text(values, p + "zh_font")) d["zh_font"] = *zh;
  auto en = text(values, p + "en_font");
  if (!en) en = global_en;
  if (en) d["en_font"] = *en;
  // sz is in half-points and size keeps the text as entered: "12" gives sz 24 and size "12". A
  // size that cuts to 0 half-points, such as "0.4" (0.8 cut to 0), writes neither key.
  if (auto s = _m_sz(text(values, p + "size")); s && s->sz != 0) {
    d["sz"] = s->sz;
    d["size"] = s->size;
  }
  return d;
}

void align(Json& d, const Json& values, const std::string& p) {
  // A label that _m_align does not know leaves the key out, so no raw display text gets into the
  // profile.
  if (auto a = _m_align(text(values, p + "align"))) d["align"] = *a;
}

void line(Json& d, const Json& values, const std::string& p) {
  // Rule and value are written together or not at all, because the value's unit depends on the
  // rule.
  if (auto l = _m_line(text(values, p + "line_type"), text(values, p + "line_val"))) {
    d["line_rule"] = l->rule;
    d["line_val"] = l->val;
  }
}

void enter(Json& levels, const std::string& key, Json d) {
  // An empty dict leaves no key behind, so a reader of levels can tell an unfilled category from a
  // filled one by the key alone.
  if (!d.empty()) levels[key] = std::move(d);
}

Json gb7714() { return Json{{"style", "gb7714"}, {"format", "sequential"}}; }

}  // namespace

std::optional<double> _m_num(const std::optional<std::string>& x) {
  if (!x) return std::nullopt;
  return pyc::parse_float(*x);  // finite only: nan, inf and 1e400 give none
}

std::optional<ManualSize> _m_sz(const std::optional<std::string>& name) {
  // A name in the size table goes before a plain number. Half-points are cut, not rounded: 10.5
  // gives 21, and 12.3 gives 24.6 and so 24.
  if (!name || name->empty()) return std::nullopt;
  std::optional<double> pt;
  for (const SizePt& s : _CN_SIZE_PT)
    if (s.name == *name) pt = s.pt;
  if (!pt) pt = _m_num(name);
  if (!pt) return std::nullopt;
  const double half = *pt * 2;
  // Half-points must fit 64 bits: [-2^63, 2^63).
  if (!(half >= -9223372036854775808.0 && half < 9223372036854775808.0)) return std::nullopt;
  return ManualSize{pyc::trunc_int(half), *name};
}

std::optional<ManualLine> _m_line(const std::optional<std::string>& rule, const std::optional<std::string>& val) {
  // The multiples ignore val and count in 240ths of a line: 1.5 × 240 = 360 and 2 × 240 = 480. The
  // fixed and minimum rules keep the typed number in points, so "固定" with "20" gives exact 20, and
  // without a readable number they give nothing. Only the start of the label is compared, so text
  // after it does no harm.
  if (!rule || rule->empty()) return std::nullopt;
  if (pyc::startswith(*rule, "单倍")) return ManualLine{"single", 240};
  if (pyc::startswith(*rule, "1.5")) return ManualLine{"auto", 360};
  if (pyc::startswith(*rule, "2倍")) return ManualLine{"auto", 480};
  const auto v = _m_num(val);
  if (!v) return std::nullopt;
  if (pyc::startswith(*rule, "固定")) return ManualLine{"exact", *v};
  if (pyc::startswith(*rule, "最小")) return ManualLine{"atLeast", *v};
  return std::nullopt;
}

std::optional<std::string> _m_align(const std::optional<std::string>& disp) {
  if (!disp) return std::nullopt;
  if (auto code = table_get(ALIGN_CODE, *disp)) return std::string(*code);
  return std::nullopt;
}

Json _build_manual_profile(const Json& values) {
  const auto global_en = text(values, "global_en_font");
  Json levels = Json::object();
  for (const std::string lv : {"1", "2", "3"}) {
    const std::string p = lv + "_";
    Json d = fonts_and_size(values, p, global_en);
    align(d, values, p);
    // An unticked box writes no key rather than false.
    if (ticked(values, p + "bold")) d["bold"] = true;
    // The test is for a readable number, not for a non-zero one, so a typed "0" is kept as a
    // spacing of 0.
    if (auto b = _m_num(text(values, p + "before"))) d["before_pt"] = *b;
    if (auto a = _m_num(text(values, p + "after"))) d["after_pt"] = *a;
    line(d, values, p);
    enter(levels, lv, std::move(d));
  }

  Json body = fonts_and_size(values, "body_", global_en);
  align(body, values, "body_");
  line(body, values, "body_");
  // The indent type is written only beside a number; a blank indent leaves both keys out.
  if (auto n = _m_num(text(values, "body_indent"))) {
    body["indent_chars"] = *n;
    body["indent_type"] = "first";
  }
  enter(levels, "body", std::move(body));

  enter(levels, "abstract_title", fonts_and_size(values, "abs_t_", global_en));

  Json abs = fonts_and_size(values, "abs_", global_en);
  line(abs, values, "abs_");
  enter(levels, "abstract", std::move(abs));

  // With the default ticked, texts still present under ref_t_ and ref_i_ are ignored and no
  // reference_heading is written.
  if (ticked(values, "ref_use_default")) {
    levels["reference"] = gb7714();
  } else {
    enter(levels, "reference_heading", fonts_and_size(values, "ref_t_", global_en));

    Json ref = fonts_and_size(values, "ref_i_", global_en);
    line(ref, values, "ref_i_");
    Json tiers = Json::array();
    // Blank tiers are skipped, so the list may have gaps: with only the second filled as "3" it
    // holds one entry, digits 2 and chars 3. Readers must go by digits, not by position.
    for (std::int64_t tier = 1; tier <= 3; ++tier)
      if (auto chars = _m_num(text(values, "ref_i_hanging_" + pyc::str(tier))))
        tiers.push_back(Json{{"digits", tier}, {"chars", *chars}});
    if (!tiers.empty()) {
      ref["hanging_tiers"] = std::move(tiers);
      ref["indent_type"] = "hanging";
    }
    // The style keys make ref non-empty in every case, so it is stored directly and not through
    // enter().
    ref.update(gb7714());
    levels["reference"] = std::move(ref);
  }

  // The heading styles are written whether or not the heading levels were filled.
  Json heading_styles = Json::object();
  for (const std::string lv : {"1", "2", "3"})
    heading_styles[lv] = Json{{"styleId", "Heading" + lv}, {"name", "标题 " + lv}};

  Json page = Json::object();
  for (const std::string side : {"top", "bottom", "left", "right"})
    if (auto cm = _m_num(text(values, "page_" + side))) page[side + "_cm"] = *cm;

  Json profile = Json::object();
  profile["source"] = "手动填写格式";
  profile["manual"] = true;
  profile["comment_count"] = 0;
  profile["headingStyles"] = std::move(heading_styles);
  profile["levels"] = std::move(levels);
  // Without a readable margin the profile has no spec key at all.
  if (!page.empty()) profile["spec"] = Json{{"page", std::move(page)}};
  return profile;
}

}  // namespace gui
