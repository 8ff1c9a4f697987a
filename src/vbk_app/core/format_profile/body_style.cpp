// Body style selection: among the styles that pass for body text, the one the
// template's body really uses. Exact body-style names rank above names that
// merely begin with one, then usage counts, then style-sheet order.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "format_profile/format_profile.hpp"
#include "pyc/text.hpp"

namespace format_profile {

namespace {

std::string fold(std::string_view s) { return pyc::remove_space(pyc::lower(pyc::strip(s))); }

// The body-style names folded alike: "body text" and "bodytext" are one.
const std::set<std::string>& body_exact() {
  static const std::set<std::string> names = [] {
    std::set<std::string> out;
    for (std::string_view n : zudovudud::BODY_STYLE_NAMES) out.insert(fold(n));
    return out;
  }();
  return names;
}

std::optional<std::string_view> text_member(const Json& m, const char* key) {
  if (!m.is_object()) return std::nullopt;
  auto it = m.find(key);
  if (it == m.end() || !it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

}  // namespace

bool _is_exact_body_name(std::optional<std::string_view> sid, std::optional<std::string_view> name) {
  for (const std::optional<std::string_view>& cand : {sid, name}) {
    const std::string f = fold(cand ? *cand : std::string_view());
    if (!f.empty() && body_exact().count(f)) return true;
  }
  return false;
}

pyc::OrderedMap<std::string, std::int64_t> _body_style_usage(const xml::Element* root,
                                                             std::string_view default_sid) {
  pyc::OrderedMap<std::string, std::int64_t> usage;
  if (!root) return usage;
  for (const xml::Element* p : xml::iter(root, zudovudud::WR + "p")) {
    std::string sid;
    if (const xml::Element* ppr = xml::first_child(p, zudovudud::WR + "pPr"))
      if (const xml::Element* ps = xml::first_child(ppr, zudovudud::WR + "pStyle"))
        sid = xml::attr(ps, zudovudud::WR + "val").value_or(std::string());
    // Unstyled paragraphs use the style sheet's default paragraph style,
    // which Chinese editions of Word store under ids such as "a".
    if (sid.empty()) sid = std::string(default_sid);
    ++usage[sid];
  }
  return usage;
}

std::optional<std::size_t> _pick_body_style(const std::vector<Json>& cands, const xml::Element* root,
                                            std::string_view default_sid) {
  if (cands.empty()) return std::nullopt;
  const auto usage = _body_style_usage(root, default_sid);
  std::optional<std::size_t> best;
  std::pair<int, std::int64_t> best_key{0, 0};
  for (std::size_t i = 0; i < cands.size(); ++i) {
    const auto sid = text_member(cands[i], "styleId");
    const auto name = text_member(cands[i], "name");
    std::int64_t n = 0;
    if (sid) {
      if (const std::int64_t* c = usage.get(std::string(*sid))) n = *c;
    }
    const std::pair<int, std::int64_t> key{_is_exact_body_name(sid, name) ? 1 : 0, n};
    if (!best || key > best_key) {
      best = i;
      best_key = key;
    }
  }
  return best;
}

}  // namespace format_profile
