// Profile extraction: one reading of the template package (styles, document,
// comments), handed to the parts that interpret it, joined into the profile.
// A comment's requirement wins; the template's own formatting fills the rest.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "format_profile/format_profile.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"
#include "three_line_table/three_line_table.hpp"

namespace format_profile {

namespace {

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
const Json& member(const Json& m, const std::string& key) {
  static const Json null_value = nullptr;
  if (!m.is_object()) return null_value;
  auto it = m.find(key);
  return it == m.end() ? null_value : *it;
}
std::string text_or_empty(const Json& v) {
  return v.is_string() && !v.get_ref<const std::string&>().empty() ? v.get<std::string>() : std::string();
}

// The six-key summary of a style's own definition.
Json style_summary(const std::optional<std::string>& sid, const std::string& nm,
                   const zudovudud::StyleRecord& info) {
  const Json& rpr = info.rPr;
  const Json& ppr = info.pPr;
  std::string font = text_or_empty(member(rpr, "eastAsia"));
  if (font.empty()) font = text_or_empty(member(rpr, "ascii"));
  Json s = Json::object();
  s["styleId"] = sid ? Json(*sid) : Json(nullptr);
  s["name"] = nm;
  s["font"] = font;
  s["size"] = text_or_empty(member(rpr, "sz"));
  s["firstLineChars"] = text_or_empty(member(ppr, "firstLineChars"));
  s["line"] = text_or_empty(member(ppr, "line"));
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

}  // namespace

Json extract(const std::filesystem::path& path) {
  PYC_FRAME("format_profile.extract");
  zudovudud::reg_ns();
  // The toolkit's load refuses what is no Word document, as for the checker.
  zudovudud::Loaded loaded = zudovudud::load(path);
  zip::Reader& archive = *loaded.archive;
  const xml::Element* root = loaded.root();
  std::optional<xml::Document> styles_doc = zudovudud::_read_zip_xml(archive, "word/styles.xml");
  const xml::Element* styles_root = styles_doc ? styles_doc->root() : nullptr;
  const zudovudud::StyleMap styles =
      styles_root ? zudovudud::styles_from_root(styles_root) : zudovudud::StyleMap();

  // Heading styles and body candidates.
  Json headings = Json::object();
  std::vector<Json> body_cands;
  for (const auto& [sid, info] : styles) {
    const std::string nm = info.name ? *info.name : std::string();
    const bool builtin = sid && (*sid == "Heading1" || *sid == "Heading2" || *sid == "Heading3");
    if (builtin || heading_name_re().search(nm)) {
      const std::optional<int> lvl = _style_level(sid, nm);
      if (lvl && *lvl != 0 && *lvl <= 3) headings[std::to_string(*lvl)] = style_summary(sid, nm, info);
    }
    if (zudovudud::is_body_style_name(sid) || zudovudud::is_body_style_name(nm))
      body_cands.push_back(style_summary(sid, nm, info));
  }
  Json body = nullptr;
  if (const auto pick = _pick_body_style(body_cands, root, styles.default_paragraph_style())) body = body_cands[*pick];

  const Json pg = zudovudud::margins(root);

  // Table samples; whatever fails here leaves no samples.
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

  // Reference examples from the window that opens at the reference heading;
  // contents lines ("参考文献45") are no heading.
  const std::vector<zudovudud::ParaRecord> recs = zudovudud::paragraphs(root, &styles);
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

  // Comments, then the structural pages into the same category map.
  Json comment_specs = zudovudud::extract_comment_specs(zudovudud::comments(archive));
  if (!comment_specs.contains("cats") || !comment_specs["cats"].is_object())
    comment_specs["cats"] = Json::object();
  _extract_structural_dual_specs(root, comment_specs["cats"], styles, &recs);
  Json spec = _build_spec(comment_specs);
  const Json& cats = spec["cats"];

  Json hs = _heading_style_map(styles, root, styles_root);

  // Comment corrections of the heading anchors.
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

  // Levels: style part of the anchor's style with the comment over it.
  auto style_spec_of = [&](const std::string& sid) {
    const zudovudud::StyleRecord* rec = styles.get(sid);
    return rec ? _style_spec(*rec) : _style_spec(Json::object());
  };
  Json levels = Json::object();
  for (int lvl = 1; lvl <= 3; ++lvl) {
    const std::string key = std::to_string(lvl);
    Json base = Json::object();
    if (hs.contains(key)) {
      const Json& sid = member(hs[key], "styleId");
      base = sid.is_string() ? style_spec_of(sid.get<std::string>()) : _style_spec(Json::object());
    }
    levels[key] = _merge_specs(base, member(cats, "h" + key));
  }
  std::string body_sid = styles.default_paragraph_style();
  if (body.is_object()) {
    const Json& sid = member(body, "styleId");
    if (sid.is_string() && !sid.get_ref<const std::string&>().empty()) body_sid = sid.get<std::string>();
  }
  levels["body"] = _merge_specs(style_spec_of(body_sid), member(cats, "body"));
  if (cats.is_object()) {
    for (auto it = cats.begin(); it != cats.end(); ++it) {
      const std::string& ck = it.key();
      if (ck == "body" || ck == "1" || ck == "2" || ck == "3") continue;
      levels[ck] = *it;
    }
  }

  // Level keys into the summaries and anchors, never replacing a value.
  for (auto it = levels.begin(); it != levels.end(); ++it) {
    const std::string& hk = it.key();
    if (hk == "body") {
      fill_missing(body, *it);
      continue;
    }
    if (headings.contains(hk)) fill_missing(headings[hk], *it);
    if (hs.contains(hk)) fill_missing(hs[hk], *it);
  }

  Json profile = Json::object();
  profile["source"] = pyc::basename(path.string());
  profile["headings"] = std::move(headings);
  profile["headingStyles"] = std::move(hs);
  profile["body"] = std::move(body);
  profile["levels"] = std::move(levels);
  profile["page"] = pg;
  Json tables = Json::object();
  tables["threeLine"] = three_line;
  tables["note"] = note;
  profile["tables"] = std::move(tables);
  Json refs = Json::array();
  for (std::size_t i = 0; i < ref_example.size() && i < kRefExamples; ++i) refs.push_back(ref_example[i]);
  profile["refExample"] = std::move(refs);
  const Json count = member(comment_specs, "count");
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
