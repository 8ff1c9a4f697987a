// The template-driven checks: the thesis's page margins against the margins
// that the template's comments require, then every heading and body paragraph
// of the main text against the requirement of its level in the format profile,
// judged on the document view (roles, and the formatting Word shows) or on the
// paragraph records alone. Repeated findings fold into one issue each through
// the issue group.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format_checker/format_checker.hpp"
#include "format_checker/internal.hpp"
#include "pyc/pyc.hpp"
#include "zudovudud/zudovudud.hpp"

namespace format_checker {

namespace {

using pyc::json::member;
using pyc::json::shown;
using pyc::json::text_of;
using zudovudud::Unit;

// A number that the profile states: a number, or text holding one. Booleans
// and other kinds are no numbers.
std::optional<double> profile_number(const Json& v) { return pyc::json::as_number(v, pyc::json::Bools::NotNumber); }

// A requirement number that takes part only when it is not zero.
std::optional<double> non_zero_number(const Json& v) {
  const auto n = profile_number(v);
  if (!n || *n == 0.0) return std::nullopt;
  return n;
}

// A paragraph or margin attribute in its native `unit`: a number as written,
// or a universal measure ("12pt", "1.5cm") converted and rounded to the
// nearest whole unit, as Word stores it. nullopt when absent, empty or
// unreadable: the value is then not stated and not judged.
std::optional<double> thesis_measure(const Json& v, Unit unit) {
  if (v.is_number()) return profile_number(v);
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  if (const auto i = pyc::parse_int(s)) return static_cast<double>(*i);
  if (const auto f = pyc::parse_float(s)) return f;
  if (const auto m = zudovudud::read_measure(s, unit)) return std::nearbyint(*m);
  return std::nullopt;
}

// A count in hundredths of a character (firstLineChars): a plain number only,
// since no universal measure converts to characters.
std::optional<double> thesis_chars(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  if (const auto i = pyc::parse_int(s)) return static_cast<double>(*i);
  return pyc::parse_float(s);
}

// A paragraph attribute that the paragraph states: present, not null, not "".
bool stated(const Json& v) { return !v.is_null() && !(v.is_string() && v.get_ref<const std::string&>().empty()); }

struct Side {
  std::string_view stat_key, req_key, label;
};
constexpr std::array<Side, 4> kSides = {{
    {"top", "top_cm", "上"},
    {"bottom", "bottom_cm", "下"},
    {"left", "left_cm", "左"},
    {"right", "right_cm", "右"},
}};

// 0.12 cm in twips, as _cm_to_twips gives it.
constexpr double kMarginTolerance = 68;
// Spacing before and after may be off by one point.
constexpr double kSpacingTolerance = 20;
// First-line indent may be off by a fifth of a character.
constexpr double kIndentTolerance = 20;

void margin_checks(const Json& profile, const Stats& st, _IssueGroup& group) {
  const Json& page = member(member(profile, "spec"), "page");
  if (!page.is_object() || page.empty()) return;
  for (const Side& side : kSides) {
    const Json& req = member(page, side.req_key);
    if (!(req.is_number() || req.is_string())) continue;
    const auto want = _cm_to_twips(req);
    if (!want) continue;
    const auto actual = thesis_measure(member(st.margins, side.stat_key), Unit::Twip);
    if (!actual) continue;
    if (std::fabs(*actual - static_cast<double>(*want)) > kMarginTolerance) {
      const double now_cm = pyc::round_to(*actual / 1440 * 2.54, 2);
      group.add("中", "页边距" + std::string(side.label) + "边应为 " + shown(req) + "cm（批注要求），当前约 " +
                          pyc::repr(now_cm) + "cm，不符。");
    }
  }
}

// What one paragraph shows: its East-Asian font as the document writes it
// ("" when unknown), its size in half-points (a number or text; null when
// unknown), its paragraph properties and its style id.
struct Shown {
  std::string font;
  Json size;
  const Json& ppr;
  std::optional<std::string> style;
  // `ppr` resolves every level of the style chain: what none states is
  // Word's default.
  bool effective = false;
  // The paragraph holds a picture: the repair gives it single spacing, so
  // that the picture is not clipped to one exact line.
  bool picture = false;
};

// What a paragraph record shows: the effective font and size resolved for it
// (else its first run's), and `ppr` when given, else its own properties.
Shown shown_of(const ParaRecord& p, const Json* ppr) {
  Shown s{"", nullptr, ppr ? *ppr : p.pPr, p.style, false, false};
  if (p.eff_font && !p.eff_font->empty()) {
    s.font = *p.eff_font;
  } else {
    s.font = text_of(member(p.rpr, "eastAsia"));
  }
  std::string size = p.eff_sz && !p.eff_sz->empty() ? *p.eff_sz : text_of(member(p.rpr, "sz"));
  if (!size.empty()) s.size = std::move(size);
  return s;
}

// What Word shows of a paragraph of the view: the East-Asian font that most of
// its Chinese characters show and the size that most of its visible
// characters show (the first met wins a tie), with its effective paragraph
// properties. A paragraph without Chinese characters shows no East-Asian font.
Shown shown_of(const zudovudud::ParaView& v) {
  zudovudud::ShownFormat f = zudovudud::shown_format(v);
  Shown s{std::move(f.east_asia), nullptr, v.ppr, v.style, true, v.has_picture};
  if (f.sz) s.size = *f.sz;
  return s;
}

// Everything that one paragraph's element comparisons need.
struct RowContext {
  const Shown& shown;
  const Json& req;
  std::string prefix;  // "一级标题" … "三级标题", or "正文"
  const std::string& excerpt;
  _IssueGroup& group;

  const Json& ppr(std::string_view key) const { return member(shown.ppr, key); }
  void add(std::string_view sev, const std::string& msg) const { group.add(sev, prefix + msg, excerpt); }
};

// Font names compare as fonts: SimSun is 宋体.
void font_row(const RowContext& c) {
  const std::string want = text_of(member(c.req, "zh_font"));
  const std::string& have = c.shown.font;
  if (want.empty() || have.empty() || zudovudud::same_font(want, have)) return;
  c.add("低", "中文字体应为 " + want + "（模板），实为 " + have);
}

void size_row(const RowContext& c) {
  const Json& want_v = member(c.req, "sz");
  const auto want = non_zero_number(want_v);
  if (!want || c.shown.size.is_null()) return;
  const auto have = thesis_measure(c.shown.size, Unit::HalfPoint);
  if (!have || *have == *want) return;
  c.add("低", "字号应为 " + _sz_disp(want_v) + "（模板），实为 " + _sz_disp(c.shown.size));
}

void align_row(const RowContext& c) {
  const std::string want = text_of(member(c.req, "align"));
  const std::string have = text_of(c.ppr("jc"));
  if (want.empty() || have.empty() || want == have) return;
  c.add("低", "对齐方式应为 " + want + "（模板）");
}

// Space before (`pt_key` "before_pt", attribute "before", word "段前") or
// after: a requirement of 0 pt and a paragraph value of "0" take part. A
// paragraph spaced in lines ("beforeLines") is not judged: Word uses the lines
// over the twips, and lines have no size in points here.
void spacing_row(const RowContext& c, std::string_view pt_key, std::string_view attr, std::string_view word) {
  const Json& want_v = member(c.req, pt_key);
  if (want_v.is_null()) return;
  if (stated(c.ppr(std::string(attr) + "Lines"))) return;
  const auto want_pt = profile_number(want_v);
  if (!want_pt) return;
  const auto have = thesis_measure(c.ppr(attr), Unit::Twip);
  if (!have) return;
  if (std::fabs(*have - *want_pt * 20) > kSpacingTolerance)
    c.add("低", std::string(word) + "应为 " + shown(want_v) + " 磅（模板）");
}

void line_row(const RowContext& c) {
  const std::string rule = text_of(member(c.req, "line_rule"));
  const Json& val_v = member(c.req, "line_val");
  if (rule.empty() || !non_zero_number(val_v)) return;
  const auto [want_line, want_rule] = _want_line(c.req);
  if (!want_line || !want_rule) return;  // a rule outside the vocabulary states nothing comparable
  if (c.shown.picture && *want_rule == "exact") return;
  const Json& line_v = c.ppr("line");
  bool off;
  if (!stated(line_v)) {
    // No level states a line spacing: Word shows single spacing, which the
    // paragraph's own properties alone cannot tell.
    off = !c.shown.effective || *want_line != 240 || *want_rule != "auto";
  } else {
    const auto have = thesis_measure(line_v, Unit::Twip);
    if (!have) return;
    std::string have_rule = text_of(c.ppr("lineRule"));
    if (have_rule.empty()) have_rule = "auto";
    off = *have != static_cast<double>(*want_line) || have_rule != *want_rule;
  }
  if (off) c.add("低", "行距应为 " + rule + " " + shown(val_v) + "（模板）");
}

// The indent in characters: firstLineChars / 100, else the first line in
// twips over the paragraph's size; a hanging indent is a negative first line.
// A count of characters given as a measure ("2cm") is no count: not judged.
void indent_row(const RowContext& c) {
  const Json& chars_v = member(c.req, "indent_chars");
  const auto chars = non_zero_number(chars_v);
  if (!chars) return;
  const bool by_chars = stated(c.ppr("firstLineChars")) || stated(c.ppr("hangingChars"));
  if (!by_chars && !stated(c.ppr("firstLine")) && !stated(c.ppr("hanging"))) {
    c.add("中", "未设置首行缩进（模板要求首行缩进 " + shown(chars_v) + " 字符）");
    return;
  }
  for (const char* key : {"firstLineChars", "hangingChars"})
    if (stated(c.ppr(key)) && !thesis_chars(c.ppr(key))) return;
  std::optional<int> sz;
  if (const auto half = thesis_measure(c.shown.size, Unit::HalfPoint); half && *half > 0 && *half < 1.0e6)
    sz = static_cast<int>(*half);
  const auto have = zudovudud::first_line_chars(c.shown.ppr, sz);
  if (!have) return;
  // Hundredths read back from characters carry the rounding of the division.
  if (std::fabs(*have * 100 - *chars * 100) > kIndentTolerance + 1e-9)
    c.add("中", "首行缩进应为 " + shown(chars_v) + " 字符");
}

// The paragraph is in one of Word's built-in heading styles (by id alone
// without the style map).
bool word_heading(const ParaRecord& p, const zudovudud::StyleMap* styles) {
  return styles ? zudovudud::is_builtin_heading_style(p.style, *styles)
                : zudovudud::is_builtin_heading_style(p.style, std::nullopt);
}

// The paragraph's effective outline level is a heading's, 0 to 8 (9 is the
// body text's level).
bool outline_heading(const Json* ppr) {
  if (!ppr) return false;
  const Json& v = member(*ppr, "outlineLvl");
  if (!v.is_string()) return false;
  const auto n = pyc::parse_int(v.get_ref<const std::string&>());
  return n && *n >= 0 && *n <= 8;
}

// The requirement of a level as a map; anything else counts as none.
Json requirement(const Json& profile, std::string_view key, std::string_view cat_key) {
  Json req = _eff_level_spec(profile, key, cat_key);
  if (!req.is_object()) return Json::object();
  return req;
}

constexpr std::array<std::string_view, 3> kLevelChar = {"一", "二", "三"};

// The members that the checks above read: of an element dict, of the page
// requirement and of a heading-style entry. A member read by a new check
// belongs here too, or checked_profile leaves it out.
constexpr std::array<std::string_view, 8> kRequirementKeys = {
    "zh_font", "sz", "align", "before_pt", "after_pt", "line_rule", "line_val", "indent_chars"};
constexpr std::array<std::string_view, 4> kPageKeys = {"top_cm", "bottom_cm", "left_cm", "right_cm"};
constexpr std::array<std::string_view, 2> kStyleEntryKeys = {"styleId", "name"};

struct LevelKeys {
  std::string_view key, cat_key;
};
constexpr std::array<LevelKeys, 4> kCheckedLevels = {{{"1", "h1"}, {"2", "h2"}, {"3", "h3"}, {"body", "body"}}};

// A map with only those of `keys` that `v` holds; anything else as it is.
template <std::size_t N>
Json only(const Json& v, const std::array<std::string_view, N>& keys) {
  if (!v.is_object()) return v;
  Json out = Json::object();
  for (std::string_view key : keys)
    if (auto it = v.find(key); it != v.end()) out[std::string(key)] = *it;
  return out;
}

// What the checks read of `profile`, in a profile of the same shape that
// holds nothing else, so that the look-ups made for every paragraph cost the
// same however many other members the template's profile carries. Its levels
// hold each level's effective requirement (the level's own dict or its
// category's, as _eff_level_spec chooses), so it needs no categories.
Json checked_profile(const Json& profile) {
  Json out = Json::object();
  Json& spec_out = out["spec"] = Json::object();
  if (const Json& page = member(member(profile, "spec"), "page"); !page.is_null())
    spec_out["page"] = only(page, kPageKeys);
  Json& styles_out = out["headingStyles"] = Json::object();
  if (const Json& styles = member(profile, "headingStyles"); styles.is_object()) {
    for (std::string_view key : {"1", "2", "3"})
      if (auto it = styles.find(key); it != styles.end()) styles_out[std::string(key)] = only(*it, kStyleEntryKeys);
  }
  Json& levels_out = out["levels"] = Json::object();
  for (const LevelKeys& lv : kCheckedLevels)
    levels_out[std::string(lv.key)] = only(_eff_level_spec(profile, lv.key, lv.cat_key), kRequirementKeys);
  return out;
}

// The repair injects a template style whose id the thesis already gives to
// another style under a fresh id: the id, "-tpl", and an optional number.
bool is_fresh_id_of(std::string_view current, std::string_view want_id) {
  if (current.size() < want_id.size() + 4 || current.substr(0, want_id.size()) != want_id) return false;
  std::string_view rest = current.substr(want_id.size());
  if (rest.substr(0, 4) != "-tpl") return false;
  rest.remove_prefix(4);
  for (char c : rest)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

namespace {

// The template comparisons of one heading of `level` 1 to 3: its style, then
// font, size, alignment, spacing and line spacing.
void heading_checks(const Shown& shown, int level, const std::string& excerpt, const Json& profile,
                    _IssueGroup& group) {
  if (level < 1 || level > 3) return;
  const std::string key = std::to_string(level);
  const std::string label = std::string(kLevelChar[static_cast<std::size_t>(level - 1)]) + "级标题";

  // The style that the template's own headings of this level use; a bare id
  // stands for {"styleId": id}.
  const Json& entry = member(member(profile, "headingStyles"), key);
  std::string want_id, want_name;
  if (entry.is_string()) {
    want_id = entry.get<std::string>();
  } else {
    want_id = text_of(member(entry, "styleId"));
    want_name = text_of(member(entry, "name"));
  }
  if (want_name.empty()) want_name = want_id;
  const std::string current = shown.style.value_or("");
  if (!want_id.empty() && !current.empty() && want_id != current && !is_fresh_id_of(current, want_id))
    group.add("中", label + "未使用学校指定样式（应为 " + want_name + " / " + want_id + "）", excerpt);

  const Json req = requirement(profile, key, "h" + key);
  const RowContext c{shown, req, label, excerpt, group};
  font_row(c);
  size_row(c);
  align_row(c);
  spacing_row(c, "before_pt", "before", "段前");
  spacing_row(c, "after_pt", "after", "段后");
  line_row(c);
}

// The comparisons of one body paragraph: font, size, first-line indent,
// alignment, spacing, line spacing.
void body_checks(const Shown& shown, const std::string& excerpt, const Json& profile, _IssueGroup& group) {
  const Json req = requirement(profile, "body", "body");
  const RowContext c{shown, req, "正文", excerpt, group};
  font_row(c);
  size_row(c);
  indent_row(c);
  align_row(c);
  spacing_row(c, "before_pt", "before", "段前");
  spacing_row(c, "after_pt", "after", "段后");
  line_row(c);
}

}  // namespace

void _template_heading_checks(const ParaRecord& p, int level, const std::string& excerpt, const Json& profile,
                              _IssueGroup& group, const Json* ppr) {
  heading_checks(shown_of(p, ppr), level, excerpt, profile, group);
}

void _template_body_checks(const ParaRecord& p, const std::string& excerpt, const Json& profile, _IssueGroup& group,
                           const Json* ppr) {
  body_checks(shown_of(p, ppr), excerpt, profile, group);
}

Issues template_driven_checks(const Paras& paras, const Stats& st, const Json& full_profile,
                              const ParaProps* para_props, const zudovudud::StyleMap* styles) {
  // One map per record, or none at all: the records' own properties.
  if (para_props && para_props->size() != paras.size()) para_props = nullptr;
  const Json profile = checked_profile(full_profile);
  _IssueGroup group;
  margin_checks(profile, st, group);

  // The examined region: from the first chapter heading up to the reference
  // list's heading (the whole rest when there is none).
  const auto [first_chap, ref_start] = zudovudud::_template_region(paras);
  const std::set<std::size_t> demoted = zudovudud::_demoted_chapter_indices(paras);

  for (std::size_t idx = 0; idx < paras.size(); ++idx) {
    const ParaRecord& p = paras[idx];
    const std::string t = pyc::strip(p.text);
    if (t.empty()) continue;
    if (p.in_toc || zudovudud::is_toc_residue(t)) continue;
    std::optional<int> lvl = zudovudud::detect_heading(t).level;
    // A numbered line that ends as a sentence (「4.1节是……。」) is body text
    // unless its style or outline level makes it a heading.
    if (lvl && !p.heading_style && !p.outline_level && zudovudud::ends_as_sentence(t)) lvl.reset();
    if (demoted.count(idx) != 0) continue;
    const bool before_refs = !ref_start || idx < *ref_start;
    const bool in_body = first_chap && idx > *first_chap && before_refs;
    if (p.in_table) continue;
    const bool demoted_to_body = zudovudud::_looks_like_body_despite_heading_style(t);
    if (!(first_chap && idx >= *first_chap && before_refs)) continue;
    const std::string smp = _abbrev(t);
    const Json* ppr = para_props ? &(*para_props)[idx] : nullptr;
    if (lvl && *lvl >= 1 && *lvl <= 3 && !demoted_to_body) {
      heading_checks(shown_of(p, ppr), *lvl, smp, profile, group);
    } else if (in_body) {
      if (lvl && !demoted_to_body) continue;  // level 4 and below: neither heading nor body
      // A heading by its style (its number Word's own): no body text, as the
      // fixer judges it, unless it reads as body text.
      if (p.heading_style && !demoted_to_body) continue;
      if (zudovudud::is_structural_title(t) || zudovudud::_is_caption_para(t)) continue;
      // A heading that Word numbers itself shows no number in its text; its
      // built-in heading style tells it, as it tells the statistics, or the
      // outline level that puts it into Word's contents.
      if (!lvl && (word_heading(p, styles) || outline_heading(ppr))) continue;
      body_checks(shown_of(p, ppr), smp, profile, group);
    }
  }
  return group.issues();
}

Issues template_driven_checks(const Paras& paras, const Stats& st, const Json& full_profile,
                              const zudovudud::DocumentView& view) {
  using zudovudud::Role;
  const Json profile = checked_profile(full_profile);
  _IssueGroup group;
  margin_checks(profile, st, group);

  // The examined region: the headings and body text from the body start up
  // to the reference list's heading or the first back-matter title.
  for (const std::size_t idx : zudovudud::judged_paragraphs(view, paras)) {
    const zudovudud::ParaView& v = view[idx];
    const bool heading = v.role == Role::kHeading;
    const std::string smp = _abbrev(v.labelled);
    if (heading) {
      heading_checks(shown_of(v), v.heading_level, smp, profile, group);
    } else {
      body_checks(shown_of(v), smp, profile, group);
    }
  }
  return group.issues();
}

}  // namespace format_checker
