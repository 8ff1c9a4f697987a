// Profile extraction: one reading of the template package (styles, document,
// comments), handed to the parts that interpret it, joined into the profile.
// A comment's requirement wins; the template's own formatting fills the rest:
// what its paragraphs show, then what its style definitions say.
#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format_profile/format_profile.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"
#include "three_line_table/three_line_table.hpp"

namespace format_profile {

namespace {

using pyc::json::member;
using pyc::json::text_of;

constexpr std::string_view kNoTables = "模板未检测到数据表样例（无法判定三线表规范）";
constexpr std::string_view kThreeLine = "模板含三线表样例（判定为三线表规范）";
constexpr std::string_view kBoxed = "模板含框线/竖线表格样例（非标准三线表）";
constexpr std::size_t kRefWindow = 60;
constexpr std::size_t kRefExamples = 8;

const pyc::re::Pattern& heading_name_re() {
  static const pyc::re::Pattern re(R"(标题\s*\d)");
  return re;
}
const pyc::re::Pattern& ref_line_re() {
  static const pyc::re::Pattern re(R"(\[\d+\])");
  return re;
}

// A value that is present, not null, and neither "" nor an empty map.
bool non_empty(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_object()) return !v.empty();
  return true;
}

// The six-key summary of a style's own definition.
Json style_summary(const std::optional<std::string>& sid, const std::string& nm,
                   const zudovudud::StyleRecord& info) {
  const Json& rpr = info.rPr;
  const Json& ppr = info.pPr;
  std::string font = text_of(member(rpr, "eastAsia"));
  if (font.empty()) font = text_of(member(rpr, "ascii"));
  Json s = Json::object();
  s["styleId"] = sid ? Json(*sid) : Json(nullptr);
  s["name"] = nm;
  s["font"] = font;
  s["size"] = text_of(member(rpr, "sz"));
  s["firstLineChars"] = text_of(member(ppr, "firstLineChars"));
  s["line"] = text_of(member(ppr, "line"));
  return s;
}

// Copies every non-null key of `ls` that `target` lacks to its end.
void fill_missing(Json& target, const Json& ls) {
  if (!target.is_object() || !ls.is_object()) return;
  for (auto it = ls.begin(); it != ls.end(); ++it) {
    if (it->is_null() || target.contains(it.key())) continue;
    target[it.key()] = *it;
  }
}

struct StyleSummaries {
  Json headings;  // level key "1".."3" to the summary of a heading style
  Json body;      // the chosen body style's summary, or null
};

// Heading styles and body candidates.
StyleSummaries heading_and_body_styles(const zudovudud::StyleMap& styles, const xml::Element* root) {
  StyleSummaries out{Json::object(), nullptr};
  std::vector<Json> body_cands;
  for (const auto& [sid, info] : styles) {
    const std::string nm = info.name ? *info.name : std::string();
    if (zudovudud::is_builtin_heading_style(sid, nm) || heading_name_re().search(nm)) {
      const std::optional<int> lvl = _style_level(sid, nm);
      if (lvl && *lvl != 0 && *lvl <= 3) out.headings[std::to_string(*lvl)] = style_summary(sid, nm, info);
    }
    if (zudovudud::is_body_style_name(sid) || zudovudud::is_body_style_name(nm))
      body_cands.push_back(style_summary(sid, nm, info));
  }
  if (const auto pick = _pick_body_style(body_cands, root, styles.default_paragraph_style()))
    out.body = std::move(body_cands[*pick]);
  return out;
}

// Table samples; whatever fails here leaves no samples. Gives the profile's
// `tables` entry {threeLine, note}.
Json table_samples(const xml::Element* root, const xml::Element* styles_root) {
  std::vector<three_line_table::TableSample> samples;
  try {
    samples = three_line_table::sample_table_lines(root, styles_root);
  } catch (const std::exception&) {
    samples.clear();
  }
  Json three_line = nullptr;
  std::string note(kNoTables);
  bool any_three = false, any_boxed = false;
  for (const auto& s : samples) {
    any_three = any_three || s.three_line;
    any_boxed = any_boxed || s.has_vertical || s.has_inside_h;
  }
  if (any_three) {
    three_line = true;
    note = kThreeLine;
  } else if (any_boxed) {
    three_line = false;
    note = kBoxed;
  }
  Json tables = Json::object();
  tables["threeLine"] = three_line;
  tables["note"] = note;
  return tables;
}

// Reference examples from the window that opens at the reference heading;
// contents lines ("参考文献45") are no heading.
std::vector<std::string> reference_examples(const std::vector<zudovudud::ParaRecord>& recs) {
  std::vector<std::string> ref_example;
  for (std::size_t i = 0; i < recs.size(); ++i) {
    if (!zudovudud::is_reference_heading(recs[i].text) || zudovudud::is_toc_matter(recs[i])) continue;
    std::vector<std::string> window;
    for (std::size_t j = i; j < recs.size() && j < i + kRefWindow; ++j) window.push_back(recs[j].text);
    for (const std::string& line : pyc::splitlines(pyc::join(window, "\n"))) {
      std::string s = pyc::strip(line);
      if (ref_line_re().match(s)) ref_example.push_back(std::move(s));
    }
    break;
  }
  return ref_example;
}

struct CommentRequirements {
  Json spec;   // the profile's `spec` section
  Json count;  // the comment specs' count, or null
};

// Comments, then the structural pages into the same category map. Sizes and
// heading levels written with digits are read as their names, so that
// 「2级标题：4号…」 is a level-2 comment asking for 四号.
CommentRequirements comment_requirements(zip::Reader& archive, const xml::Element* root,
                                         const zudovudud::StyleMap& styles,
                                         const std::vector<zudovudud::ParaRecord>& recs) {
  std::vector<zudovudud::CommentRecord> comments = zudovudud::comments(archive);
  for (zudovudud::CommentRecord& c : comments) c.text = zudovudud::spell_digit_forms(c.text);
  Json comment_specs = zudovudud::extract_comment_specs(comments);
  if (!comment_specs.contains("cats") || !comment_specs["cats"].is_object())
    comment_specs["cats"] = Json::object();
  _extract_structural_dual_specs(root, comment_specs["cats"], styles, &recs);
  Json spec = _build_spec(comment_specs);
  return {std::move(spec), member(comment_specs, "count")};
}

// Comment corrections of the heading anchors.
void correct_heading_anchors(Json& hs, const Json& cats) {
  for (int lvl = 1; lvl <= 3; ++lvl) {
    const std::string key = std::to_string(lvl);
    if (!hs.contains(key)) continue;
    const Json& cspec = member(cats, "h" + key);
    if (!non_empty(cspec) || !cspec.is_object()) continue;
    Json& anchor = hs[key];
    if (non_empty(member(cspec, "size"))) {
      anchor["size"] = cspec["size"];
      anchor["from_comment"] = true;
    }
    if (non_empty(member(cspec, "zh_font"))) {
      anchor["font"] = cspec["zh_font"];
      anchor["from_comment"] = true;
    }
    if (!member(cspec, "outline_level").is_null()) {
      anchor["outline_level"] = cspec["outline_level"];
      anchor["outline_from_comment"] = true;
    }
  }
}

// Levels: the style part of the anchor's style (of the body style) with what
// the level's own paragraphs show in its place, the comment over both. A
// heading level without an anchor has no style part for them to correct.
Json levels_of(const zudovudud::StyleMap& styles, const xml::Element* styles_root,
               const pyc::OrderedMap<std::string, ShownLevel>& shown, const Json& hs, const Json& body,
               const Json& cats) {
  auto base_of = [&](const std::string& key, const Json& style_part) {
    const ShownLevel* level = shown.get(key);
    return level ? _with_shown(style_part, *level) : style_part;
  };
  Json levels = Json::object();
  for (int lvl = 1; lvl <= 3; ++lvl) {
    const std::string key = std::to_string(lvl);
    Json base = Json::object();
    if (hs.contains(key)) {
      const Json& sid = member(hs[key], "styleId");
      base = base_of(key, sid.is_string() ? _style_spec(styles, sid.get_ref<const std::string&>(), styles_root)
                                          : Json::object());
    }
    levels[key] = _merge_specs(base, member(cats, "h" + key));
  }
  std::string body_sid = styles.default_paragraph_style();
  if (body.is_object()) {
    const Json& sid = member(body, "styleId");
    if (sid.is_string() && !sid.get_ref<const std::string&>().empty()) body_sid = sid.get<std::string>();
  }
  levels["body"] = _merge_specs(base_of("body", _style_spec(styles, body_sid, styles_root)), member(cats, "body"));
  if (cats.is_object()) {
    for (auto it = cats.begin(); it != cats.end(); ++it) {
      const std::string& ck = it.key();
      if (ck == "body" || ck == "1" || ck == "2" || ck == "3") continue;
      levels[ck] = *it;
    }
  }
  return levels;
}

// Level keys into the summaries and anchors, never replacing a value.
void fill_level_keys(const Json& levels, Json& headings, Json& body, Json& hs) {
  for (auto it = levels.begin(); it != levels.end(); ++it) {
    const std::string& hk = it.key();
    if (hk == "body") {
      fill_missing(body, *it);
      continue;
    }
    if (headings.contains(hk)) fill_missing(headings[hk], *it);
    if (hs.contains(hk)) fill_missing(hs[hk], *it);
  }
}

}  // namespace

Json extract(const std::filesystem::path& path) {
  PYC_FRAME("format_profile.extract");
  zudovudud::reg_ns();
  // The package refuses what is no Word document, as for the checker; a
  // styles part that does not read fails the extraction.
  zudovudud::Package package(path);
  const xml::Element* root = package.main();
  const zudovudud::StyleMap& styles = package.styles();
  const xml::Element* styles_root = package.part_root("word/styles.xml");

  auto [headings, body] = heading_and_body_styles(styles, root);
  const Json pg = zudovudud::margins(root);
  Json tables = table_samples(root, styles_root);
  const std::vector<zudovudud::ParaRecord>& recs = package.records();
  const std::vector<std::string> ref_example = reference_examples(recs);
  auto [spec, count] = comment_requirements(package.archive(), root, styles, recs);
  const Json& cats = spec["cats"];
  Json hs = _heading_style_map(styles, root, styles_root);
  correct_heading_anchors(hs, cats);
  Json levels = levels_of(styles, styles_root, _shown_levels(package.view(), recs), hs, body, cats);
  fill_level_keys(levels, headings, body, hs);

  Json profile = Json::object();
  profile["source"] = pyc::basename(path.string());
  profile["headings"] = std::move(headings);
  profile["headingStyles"] = std::move(hs);
  profile["body"] = std::move(body);
  profile["levels"] = std::move(levels);
  profile["page"] = pg;
  profile["tables"] = std::move(tables);
  Json refs = Json::array();
  for (std::size_t i = 0; i < ref_example.size() && i < kRefExamples; ++i) refs.push_back(ref_example[i]);
  profile["refExample"] = std::move(refs);
  profile["spec"] = std::move(spec);
  profile["comment_count"] = count.is_null() ? Json(0) : count;
  return profile;
}

std::string profile_json_text(const Json& profile) {
  pyc::json::Dump how;
  how.indent = 2;
  how.ensure_ascii = false;
  return pyc::json::dumps(profile, how);
}

}  // namespace format_profile
