// What the template's own headings and body text show, level by level, on the
// document view, and how that takes the place of a style definition's values:
// Word shows the paragraphs, not the style definitions they override.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format_profile/format_profile.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"

namespace format_profile {

namespace {

using pyc::json::member;

struct Group {
  std::string_view name;
  std::vector<std::string_view> keys;
};

const std::vector<Group>& groups() {
  static const std::vector<Group> g = {
      {"zh_font", {"zh_font"}},
      {"sz", {"sz"}},
      {"bold", {"bold"}},
      {"align", {"align"}},
      {"indent", {"indent_type", "hanging_chars", "hanging_cm", "indent_chars"}},
      {"line", {"line_rule", "line_val"}},
      {"before_pt", {"before_pt"}},
      {"after_pt", {"after_pt"}},
  };
  return g;
}

// A first-line indent may be off by a fifth of a character, as the checker
// reads it.
constexpr double kIndentTolerance = 0.2;

// One paragraph's showing of one group: its keys (possibly none), compared by
// `key`; `exact` false when no element-dict value gives it exactly.
struct Vote {
  Json value = Json::object();
  std::string key;
  bool exact = true;
};

Vote vote_of(Json value) {
  Vote v;
  v.key = pyc::json::dumps(value);
  v.value = std::move(value);
  return v;
}

// The value that most characters show (the first met wins a tie).
template <typename T>
struct Tally {
  std::vector<std::pair<T, std::size_t>> counts;
  void add(const T& v, std::size_t n) {
    if (n == 0) return;
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == v; });
    if (it == counts.end()) it = counts.insert(counts.end(), {v, 0});
    it->second += n;
  }
  const T* most() const {
    const std::pair<T, std::size_t>* best = nullptr;
    for (const auto& c : counts)
      if (!best || c.second > best->second) best = &c;
    return best ? &best->first : nullptr;
  }
};

// The votes of the paragraph `v` by group name; a group it does not show is
// absent.
std::vector<std::pair<std::string_view, Vote>> votes_of(const zudovudud::ParaView& v) {
  std::vector<std::pair<std::string_view, Vote>> out;

  // Fonts are tallied by their canonical names and shown as first written.
  Tally<std::string> fonts;
  std::vector<std::pair<std::string, std::string>> written;  // canonical, as written
  Tally<int> sizes;
  Tally<bool> bold;
  for (const zudovudud::RunView& r : v.runs) {
    std::size_t cjk = 0, visible = 0;
    for (std::size_t i = 0; i < r.text.size();) {
      const char32_t c = pyc::next_cp(r.text, i);
      if (pyc::is_space(c)) continue;
      ++visible;
      if (zudovudud::is_cjk(c)) ++cjk;
    }
    if (cjk != 0 && !r.format.east_asia.empty()) {
      const std::string key = zudovudud::canonical_font(r.format.east_asia);
      if (std::none_of(written.begin(), written.end(), [&](const auto& w) { return w.first == key; }))
        written.emplace_back(key, r.format.east_asia);
      fonts.add(key, cjk);
    }
    if (r.format.sz) sizes.add(*r.format.sz, visible);
    bold.add(r.format.bold, visible);
  }
  if (const std::string* f = fonts.most()) {
    const auto w = std::find_if(written.begin(), written.end(), [&](const auto& x) { return x.first == *f; });
    Vote font = vote_of(Json{{"zh_font", w->second}});
    font.key = *f;
    out.emplace_back("zh_font", std::move(font));
  }
  const int* sz = sizes.most();
  if (sz) out.emplace_back("sz", vote_of(Json{{"sz", *sz}}));
  if (const bool* b = bold.most()) out.emplace_back("bold", vote_of(Json{{"bold", *b}}));

  // Paragraph properties pass through the style conversion. Nothing stated
  // of the line spacing shows single spacing.
  Json ppr = v.ppr.is_object() ? v.ppr : Json::object();
  const bool line_stated = ppr.contains("line") && !ppr["line"].is_null();
  if (!line_stated) {
    ppr["line"] = "240";
    ppr["lineRule"] = "auto";
  }
  const Json spec = _style_spec(Json{{"pPr", ppr}});
  for (std::string_view key : {"align", "before_pt", "after_pt"})
    if (spec.contains(key)) out.emplace_back(key, vote_of(Json{{std::string(key), spec[std::string(key)]}}));
  if (spec.contains("line_rule")) {
    Vote line = vote_of(Json{{"line_rule", spec["line_rule"]}, {"line_val", spec["line_val"]}});
    // Points are whole: a height in twips that is no multiple of 20 has no value.
    const std::string rule = spec["line_rule"].get<std::string>();
    if (rule != "auto") line.exact = pyc::parse_int(pyc::json::text_of(ppr["line"])).value_or(1) % 20 == 0;
    out.emplace_back("line", std::move(line));
  }

  // The indent: a hanging one as the style conversion gives it, a first line
  // in characters of the paragraph's size.
  const std::string indent_type = pyc::json::text_of(member(spec, "indent_type"));
  if (indent_type == "hanging") {
    Json value = Json{{"indent_type", "hanging"}};
    for (const char* key : {"hanging_chars", "hanging_cm"})
      if (spec.contains(key)) value[key] = spec[key];
    out.emplace_back("indent", vote_of(std::move(value)));
  } else if (indent_type.empty()) {
    out.emplace_back("indent", vote_of(Json::object()));
  } else if (const auto chars = zudovudud::first_line_chars(ppr, sz ? std::optional<int>(*sz) : std::nullopt)) {
    const double whole = std::round(*chars);
    const bool exact = whole >= 0 && whole < 1e6 && std::fabs(*chars - whole) <= kIndentTolerance;
    Vote indent = vote_of(!exact || whole == 0
                              ? Json::object()
                              : Json{{"indent_type", "first"}, {"indent_chars", static_cast<std::int64_t>(whole)}});
    indent.exact = exact;
    out.emplace_back("indent", std::move(indent));
  }
  return out;
}

// Gathers the votes of a level's paragraphs into what the level shows.
struct LevelVotes {
  std::vector<std::pair<std::string_view, std::vector<Vote>>> by_group;

  void add(const zudovudud::ParaView& v) {
    for (auto& [name, vote] : votes_of(v)) {
      auto it = std::find_if(by_group.begin(), by_group.end(), [&](const auto& g) { return g.first == name; });
      if (it == by_group.end()) it = by_group.insert(by_group.end(), {name, {}});
      it->second.push_back(std::move(vote));
    }
  }

  ShownLevel shown() const {
    ShownLevel out;
    for (const Group& g : groups()) {
      auto it = std::find_if(by_group.begin(), by_group.end(), [&](const auto& x) { return x.first == g.name; });
      if (it == by_group.end() || it->second.empty()) continue;
      const std::vector<Vote>& votes = it->second;
      const bool alike = std::all_of(votes.begin(), votes.end(),
                                     [&](const Vote& x) { return x.exact && x.key == votes.front().key; });
      if (!alike) {
        out.differing.emplace_back(g.name);
        continue;
      }
      out.shown.emplace_back(g.name);
      for (auto kv = votes.front().value.begin(); kv != votes.front().value.end(); ++kv) out.spec[kv.key()] = *kv;
    }
    return out;
  }
};

bool holds(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

pyc::OrderedMap<std::string, ShownLevel> _shown_levels(const zudovudud::DocumentView& view,
                                                       const std::vector<zudovudud::ParaRecord>& records) {
  using zudovudud::Role;
  std::vector<LevelVotes> levels(4);  // "1", "2", "3", "body"
  for (const std::size_t i : zudovudud::judged_paragraphs(view, records)) {
    const zudovudud::ParaView& v = view[i];
    if (v.role == Role::kHeading) {
      levels[static_cast<std::size_t>(v.heading_level - 1)].add(v);
    } else {
      levels[3].add(v);
    }
  }
  pyc::OrderedMap<std::string, ShownLevel> out;
  const char* keys[] = {"1", "2", "3", "body"};
  for (std::size_t i = 0; i < levels.size(); ++i) out.set(keys[i], levels[i].shown());
  return out;
}

Json _with_shown(const Json& style_part, const ShownLevel& shown) {
  Json out = style_part.is_object() ? style_part : Json::object();
  for (const Group& g : groups()) {
    const bool in_shown = holds(shown.shown, g.name);
    if (!in_shown && !holds(shown.differing, g.name)) continue;
    for (std::string_view key : g.keys) {
      const std::string k(key);
      if (in_shown && shown.spec.contains(k)) {
        out[k] = shown.spec[k];
      } else {
        out.erase(k);
      }
    }
  }
  return out;
}

}  // namespace format_profile
