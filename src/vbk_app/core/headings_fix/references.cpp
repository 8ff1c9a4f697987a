// The keywords line and the hanging indents of reference entries by the
// width of their numbers.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "headings_fix/content_patterns.hpp"
#include "headings_fix/headings_fix.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"

namespace headings_fix {

using pyc::json::member;

namespace patterns {
// White space anywhere in a keywords line (the ideographic space included).
const pyc::re::Pattern& keywords_space() {
  static const pyc::re::Pattern p{R"(\s+)"};
  return p;
}
// The number that opens a reference entry, bracketed or not, with its
// separator: "[12] ", "（3）", "103. ", "5、".
const pyc::re::Pattern& ref_num() {
  static const pyc::re::Pattern p{R"(^\s*[\[（(]?\s*(\d{1,4})\s*[\]）)]?\s*[\.、,，]?\s*)"};
  return p;
}
}  // namespace patterns

namespace {

constexpr std::string_view kZhLabel = "关键词：";
constexpr std::string_view kEnLabel = "keywords:";

// A tier's `digits` equals `width` as numbers compare (2 and 2.0 alike; a
// text never, a Boolean as 0 or 1).
bool digits_equal(const Json& tier, int width) {
  const Json& d = member(tier, "digits");
  if (d.is_boolean()) return (d.get<bool>() ? 1 : 0) == width;
  if (d.is_number_integer()) return d.get<std::int64_t>() == width;
  if (d.is_number_unsigned()) return d.get<std::uint64_t>() == static_cast<std::uint64_t>(width);
  if (d.is_number_float()) return d.get<double>() == static_cast<double>(width);
  return false;
}

}  // namespace

bool _is_keywords_line(std::optional<std::string_view> text) {
  const std::string t =
      pyc::lower(patterns::keywords_space().sub("", pyc::strip(text.value_or(std::string_view()))));
  for (std::string_view label : {kZhLabel, kEnLabel})
    if (t.size() > label.size() && pyc::startswith(t, label)) return true;
  return false;
}

std::optional<int> _ref_number_digits(std::optional<std::string_view> text) {
  const std::string t = pyc::lstrip(text.value_or(std::string_view()));
  const std::optional<pyc::re::Match> m = patterns::ref_num().match(t);
  if (!m) return std::nullopt;
  return static_cast<int>(m->cp_len(1));
}

Json _ref_entry_spec_for_text(std::optional<std::string_view> text, const Json& req) {
  const Json& tiers_value = member(req, "hanging_tiers");
  if (!tiers_value.is_array()) return req;
  std::vector<const Json*> tiers;
  for (const Json& t : tiers_value)
    if (t.is_object()) tiers.push_back(&t);
  if (tiers.empty()) return req;

  const std::optional<int> width = _ref_number_digits(text);
  const Json* chosen = nullptr;
  if (!width) {
    chosen = tiers.front();
  } else {
    for (const Json* t : tiers)
      if (digits_equal(*t, *width)) {
        chosen = t;
        break;
      }
    if (!chosen) chosen = tiers.back();
  }

  Json out = req;
  out.erase("hanging_cm");
  out.erase("hanging_chars");
  const Json& chars = member(*chosen, "chars");
  if (!chars.is_null())
    out["hanging_chars"] = chars;
  else
    out["hanging_cm"] = member(*chosen, "cm");
  return out;
}

std::vector<std::pair<std::string_view, const pyc::re::Pattern*>> _content_patterns() {
  return {
      {"toc_style_name", &patterns::toc_style_name()}, {"cap_table", &patterns::cap_table()},
      {"cap_figure", &patterns::cap_figure()},         {"en_tbl_start", &patterns::en_tbl_start()},
      {"en_fig_start", &patterns::en_fig_start()},     {"keywords_space", &patterns::keywords_space()},
      {"ref_num", &patterns::ref_num()},
  };
}

}  // namespace headings_fix
