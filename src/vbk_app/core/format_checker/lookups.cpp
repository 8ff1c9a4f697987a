// The template requirement lookups: a level's element dict in the profile, the
// wanted line spacing in the document's units, sizes for display, and margins
// between centimetres and twips.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "format_checker/format_checker.hpp"
#include "format_checker/internal.hpp"
#include "pyc/pyc.hpp"

namespace format_checker {

namespace {

using pyc::json::member;

bool non_empty_map(const Json& v) { return v.is_object() && !v.empty(); }

// A profile number: a number, or text holding one; booleans are no numbers.
std::optional<double> number_of(const Json& v) { return pyc::json::as_number(v, pyc::json::Bools::NotNumber); }

// The whole number of v: an integer, a finite float (truncated) or text of an
// integer; nullopt for anything else or outside 64 bits.
std::optional<std::int64_t> int_of(const Json& v) {
  if (v.is_number_integer()) {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > max)
      return std::nullopt;
    return v.get<std::int64_t>();
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!(d > -9.2e18 && d < 9.2e18)) return std::nullopt;
    return pyc::trunc_int(d);
  }
  if (v.is_string()) return pyc::parse_int(v.get_ref<const std::string&>());
  return std::nullopt;
}

// Twips read as a whole number, divided by 1440, times 2.54, to two decimals.
std::optional<double> twips_to_cm2(const Json& twips) {
  const auto v = int_of(twips);
  if (!v) return std::nullopt;
  return pyc::round_to(static_cast<double>(*v) / 1440 * 2.54, 2);
}

}  // namespace

Json _eff_level_spec(const Json& profile, std::string_view key, std::string_view cat_key) {
  const Json& lv = member(member(profile, "levels"), key);
  if (non_empty_map(lv)) return lv;
  const Json& cat = member(member(member(profile, "spec"), "cats"), cat_key);
  if (non_empty_map(cat)) return cat;
  return Json::object();
}

std::pair<std::optional<std::int64_t>, std::optional<std::string>> _want_line(const Json& cs) {
  const Json& rule_v = member(cs, "line_rule");
  if (!rule_v.is_string()) return {std::nullopt, std::nullopt};
  const std::string& rule = rule_v.get_ref<const std::string&>();
  if (rule == "exact" || rule == "atLeast" || rule == "auto") {
    const auto val = number_of(member(cs, "line_val"));
    if (!val || *val == 0.0) return {std::nullopt, std::nullopt};
    // The whole number of the value, fraction dropped, before any scaling.
    constexpr double lim = 4.0e17;
    if (!(*val > -lim && *val < lim)) return {std::nullopt, std::nullopt};
    const std::int64_t whole = pyc::trunc_int(*val);
    if (rule == "auto") return {whole, "auto"};
    return {whole * 20, rule};
  }
  if (rule == "single") return {240, "auto"};
  return {std::nullopt, std::nullopt};
}

std::string _sz_disp(const Json& sz) {
  if (sz.is_number_integer() || sz.is_number_float() || sz.is_string()) {
    std::optional<double> half;
    if (sz.is_number_float()) {
      const double d = sz.get<double>();
      if (std::isfinite(d)) half = std::trunc(d) / 2;
    } else if (sz.is_number_unsigned()) {
      half = static_cast<double>(sz.get<std::uint64_t>()) / 2;
    } else if (sz.is_number_integer()) {
      half = static_cast<double>(sz.get<std::int64_t>()) / 2;
    } else if (const auto v = pyc::parse_int(sz.get_ref<const std::string&>())) {
      half = static_cast<double>(*v) / 2;
    }
    if (half) return pyc::fmt_g(*half) + "pt";
  }
  if (sz.is_null() || (sz.is_string() && sz.get_ref<const std::string&>().empty())) return "未设置";
  return pyc::json::shown(sz);
}

std::optional<std::int64_t> _cm_to_twips(const Json& cm) {
  const auto v = number_of(cm);
  if (!v) return std::nullopt;
  const double twips = *v * 1440 / 2.54;
  if (!(twips > -9.2e18 && twips < 9.2e18)) return std::nullopt;
  return pyc::round_int(twips);
}

std::string _report_cm(const Json& twips) {
  if (const auto c = twips_to_cm2(twips)) return pyc::repr(*c) + "cm";
  return pyc::json::shown(twips);
}

std::optional<double> _margin_cm(const Json& twips) { return twips_to_cm2(twips); }

}  // namespace format_checker
