// The fix driver: one repair or annotation of a thesis. The set-up reads the
// package, settles the heading styles and the definitions the output's
// styles part will carry, and finds the body and reference starts; then the
// passes run over the one tree in memory in a fixed order, and the output
// package is written once, last of all.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "headings_fix/headings_fix.hpp"
#include "headings_fix/internal.hpp"
#include "headings_fix/shown_look.hpp"
#include "pyc/args.hpp"
#include "pyc/beside.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"
#include "three_line_table/three_line_table.hpp"
#include "zip/zip.hpp"

namespace headings_fix {

using namespace detail;
using pyc::json::member;

namespace {

constexpr std::string_view kImageNotice = "[图片归一化跳过] ";
constexpr std::string_view kMarginNotice = "[页边距处理跳过] ";
constexpr std::string_view kTableNotice = "[三线表转换跳过] ";
constexpr std::string_view kStyleNotice = "[样式定义注入跳过] ";
constexpr std::string_view kNoStyle = "（无/自定义样式）";
constexpr std::string_view kDemotedNote = "原套标题样式，文本特征为正文，已降级";
constexpr std::string_view kLeadingBlankNote = "删除段首空白";
constexpr double kAppliedConf = 0.8;
constexpr std::string_view kStyles = "word/styles.xml";

// What the set-up settles for the main pass and the closing steps beyond the
// shared state.
struct Run {
  FixState st;
  LevelStyles style_for;
  bool template_exact = false;
  std::map<std::int64_t, std::pair<std::string, std::string>> disp;
  std::string tmpl_name;
  NeedDefs need_defs;
  InjectedIds injected;
  bool injection_ok = false;                // the styles part below was made
  std::optional<std::string> styles_text;  // the styles part a repair writes
  std::set<std::size_t> demote_chapter;
  Json levels = Json::object(), spec_cats = Json::object();
  Json body_spec;
  std::size_t skipped_residue = 0, already_ok = 0;
  std::set<std::string> minimal_ids;     // targets given a minimal definition
  std::set<std::string> heading_targets;  // the styles the repaired headings take
};

// One text to the run's error stream: the tag, the error's representation,
// a line feed, its trace and a line feed.
void write_notice(const FixContext& ctx, std::string_view tag, const std::exception& e) {
  if (!ctx.err) return;
  std::string text(tag);
  text += pyc::repr_error(e);
  text += "\n";
  text += pyc::format_traceback(e);
  text += "\n";
  ctx.err->write(text.data(), static_cast<std::streamsize>(text.size()));
  ctx.err->flush();
}

// Runs a contained step: an ordinary failure is written as a notice and the
// run goes on (interruptions and exit requests pass).
template <class F>
void contained(const FixContext& ctx, std::string_view tag, const char* frame, F&& step) {
  PYC_FRAME(frame);
  try {
    if (ctx.step_hook) ctx.step_hook(tag);
    step();
  } catch (const std::exception& e) {
    write_notice(ctx, tag, e);
  }
}

Json record(std::string_view kind, const std::string& text, int level, const std::string& old,
            const std::string& new_text, const std::string& new_name, double conf) {
  return change_record(kind, text, level, old, new_text, new_name, conf, 2);
}

const Json& records_only(const Json& v) {
  static const Json empty = Json::object();
  return v.is_object() && !v.empty() ? v : empty;
}

// _lvl_spec: the profile's `levels` entry, else its older spec.cats one,
// else an empty dict. Entries that are no records are passed over.
Json lvl_spec(const Run& run, const std::string& key, const std::string& cat_key) {
  const Json& lv = member(run.levels, key);
  if (lv.is_object() && !lv.empty()) return lv;
  const Json& cat = member(run.spec_cats, cat_key);
  if (cat.is_object() && !cat.empty()) return cat;
  return Json::object();
}

// A number of half-points read as whole points (a size given as text reads
// as _num reads it); nullopt when it does not read.
std::optional<std::int64_t> half_points(const Json& sz) {
  const Json n = _num(sz, nullptr);
  if (!n.is_number() || n.is_boolean()) return std::nullopt;
  const double d = n.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return cut(std::floor(d));
}

std::int64_t floor_half(std::int64_t half) { return half >= 0 ? half / 2 : -((-half + 1) / 2); }

std::string text_of_source(const Json& profile) {
  const Json& src = member(profile, "source");
  if (!src.is_string() || src.get_ref<const std::string&>().empty()) return "学校模板";
  const std::string& s = src.get_ref<const std::string&>();
  const auto slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

// --- set-up --------------------------------------------------------------------

void settle_heading_styles(Run& run, const FixContext& ctx) {
  const Json& profile = run.st.profile;
  const Json& hs = member(profile, "headingStyles");
  if (run.st.has_profile() && hs.is_object()) {
    for (const auto& [key, v] : hs.items()) {
      if (!v.is_object()) continue;
      const Json& sid = member(v, "styleId");
      if (!sid.is_string() || sid.get_ref<const std::string&>().empty()) continue;
      run.st.heading_sids.insert(sid.get<std::string>());
      run.template_exact = true;
      if (auto lvl = pyc::parse_int(key)) {
        const Json& name = member(v, "name");
        std::string shown = name.is_string() && !name.get_ref<const std::string&>().empty()
                                ? name.get<std::string>()
                                : sid.get<std::string>();
        run.disp[*lvl] = {sid.get<std::string>(), std::move(shown)};
      }
    }
  }
  if (run.template_exact) {
    run.style_for = _style_map_from_profile(ctx, profile);
    run.tmpl_name = text_of_source(profile);
    for (std::int64_t lvl = 1; lvl <= 3; ++lvl) {
      if (!run.style_for.count(lvl)) run.style_for[lvl] = STYLE_FOR.at(lvl);
      if (!run.disp.count(lvl)) run.disp[lvl] = {STYLE_FOR.at(lvl), DISP_GENERIC.at(lvl).second};
    }
  } else {
    run.style_for = STYLE_FOR;
    run.disp = DISP_GENERIC;
    run.tmpl_name = "通用 Heading 样式";
  }
}

bool defines(const InjectedIds& injected, const std::string& sid) {
  for (const auto& [from, to] : injected)
    if (to == sid) return true;
  return false;
}

// The template's definitions, the ids they go under, a minimal definition
// for every resolved heading target that nothing defines, and the styles
// part they make, computed once from the source.
void settle_definitions(Run& run, const FixContext& ctx, const xml::Element* styles_root) {
  if (run.st.has_profile()) run.need_defs = _collect_need_defs(ctx, run.st.profile);
  run.injected = _injected_ids(run.st.styles_map, run.need_defs);
  NeedDefs all = run.need_defs;
  if (run.st.z->has("word/styles.xml")) {
    for (std::int64_t lvl = 1; lvl <= 3; ++lvl) {
      const std::string target = _resolve_heading_style(run.style_for.at(lvl), &run.st.styles_map, Json(lvl),
                                                        &run.injected);
      if (target.empty() || run.st.styles_map.contains(std::optional<std::string>(target)) ||
          defines(run.injected, target) || all.contains(target))
        continue;
      all[target] = _minimal_heading_def(target, lvl, run.st.styles_map.default_paragraph_style());
      run.minimal_ids.insert(target);
    }
  }
  if (all.empty()) return;
  bool failed = true;
  contained(ctx, kStyleNotice, "headings_fix._inject_style_defs", [&] {
    run.styles_text = _inject_style_defs(ctx, styles_root, all);
    failed = false;
  });
  if (failed) {
    // Resolution goes by the document's own names; nothing is stored.
    run.injected.clear();
    run.styles_text.reset();
  } else {
    run.injection_ok = true;
  }
}

void find_starts(Run& run) {
  const std::vector<zudovudud::ParaRecord> records = zudovudud::paragraphs_unformatted(run.st.root, &run.st.styles_map);
  // The starts Word's reading finds (numbering labels shown) come first.
  run.st.first_chap = run.st.view && run.st.view->body_start() ? run.st.view->body_start()
                                                                : zudovudud::find_body_start_or_fallback(records);
  run.st.ref_start = run.st.view && run.st.view->ref_start() ? run.st.view->ref_start()
                                                              : zudovudud::find_ref_start(records);
  run.demote_chapter = zudovudud::_demoted_chapter_indices(records);
}

void settle_body_spec(Run& run) {
  if (run.st.has_profile()) {
    run.spec_cats = records_only(member(member(run.st.profile, "spec"), "cats"));
    run.levels = records_only(member(run.st.profile, "levels"));
  }
  run.body_spec = lvl_spec(run, "body", "body");
  if (run.body_spec.empty()) run.body_spec = _GENERIC_BODY;
}

// --- main paragraph pass ----------------------------------------------------------

// What the main pass keeps at hand: the input as Word shows it and the
// reader of what a paragraph shows now.
struct MainPass {
  Run& run;
  const FixContext& ctx;
  const zudovudud::DocumentView& view;
  LookReader& looks;        // the input's styles
  LookReader& after_looks;  // the styles the copy carries
  std::string default_style;
};

// Applies `write` to the paragraph and gives what it shows afterwards; in an
// annotation-only run the writing goes to a copy, so that the record tells
// what a repair would change and the paragraph stays as it is.
template <class Write>
Look look_after(MainPass& m, xml::Element* p, Write&& write) {
  if (m.ctx.modify) {
    write(m.ctx, p);
    return m.after_looks.of(p);
  }
  FixContext repair = m.ctx;
  repair.modify = true;
  xml::Document copy = xml::Document::copy_of(p);
  write(repair, copy.root());
  return m.after_looks.of(copy.root());
}

void set_jc(xml::Element* p, std::string_view val) { xml::set_attr(own_ppr_child(p, names().jc), names().val, val); }

// An explicit first line of zero: the paragraph no longer takes the indent
// its style's bases give body text.
void set_no_first_line(xml::Element* p) {
  const Names& q = names();
  xml::Element* ind = own_ppr_child(p, q.ind);
  for (const std::string* qn : {&q.hanging, &q.hangingChars}) xml::remove_attr(ind, *qn);
  xml::set_attr(ind, q.firstLineChars, "0");
  xml::set_attr(ind, q.firstLine, "0");
}

// Bold switched off on every text run of the paragraph's own content.
void set_not_bold(xml::Element* p) {
  const Names& q = names();
  for (xml::Element* r : own_runs(p)) {
    if (!is_text_run(r)) continue;
    xml::Element* rpr = xml::first_child(r, q.rPr);
    if (!rpr) {
      rpr = xml::create(r, q.rPr);
      xml::insert_at(r, 0, rpr);
    }
    for (const std::string* qn : {&q.b, &q.bCs}) {
      xml::Element* b = xml::first_child(rpr, *qn);
      if (!b) {
        b = xml::create(rpr, *qn);
        _insert_rpr_child(rpr, b);
      }
      xml::set_attr(b, q.val, "0");
    }
  }
}

// The numbering a heading shows through its style, put on the paragraph
// itself, so that a new style or a replaced definition keeps its label.
void keep_style_numbering(xml::Element* p, const zudovudud::ParaView& v) {
  if (!v.numbering) return;
  const Names& q = names();
  xml::Element* ppr = xml::first_child(p, q.pPr);
  if (ppr && xml::first_child(ppr, zudovudud::WR + "numPr")) return;
  if (!ppr) {
    ppr = xml::create(p, q.pPr);
    xml::insert_at(p, 0, ppr);
  }
  xml::Element* num = xml::create(ppr, zudovudud::WR + "numPr");
  xml::set_attr(xml::sub_element(num, zudovudud::WR + "ilvl"), q.val, pyc::str(static_cast<std::int64_t>(v.numbering->ilvl)));
  xml::set_attr(xml::sub_element(num, zudovudud::WR + "numId"), q.val, v.numbering->num_id);
  insert_in_sequence(ppr, num, kPprSeq);
}

// The look a repaired heading must show: what its element dict asks, and for what it
// does not ask the look the heading had, its size never below the body's
// under the general norms. Its first line stays unindented.
Json heading_target(const Run& run, const Json& hspec, const Look& before, bool general) {
  Json t = hspec.is_object() ? hspec : Json::object();
  if (!pyc::json::is_set(t, "sz") && !before.runs.empty()) {
    const int size = common_size(before);
    const std::optional<std::int64_t> body = half_points(member(run.body_spec, "sz"));
    t["sz"] = general && body && *body > size ? *body : size;
  }
  if (!pyc::json::is_set(t, "bold") && shown(before, Prop::kBold) == "加粗") t["bold"] = true;
  return t;
}

// A heading of level `lvl` (Word's reading): its level's style, the look its
// element dict asks and the look it had where the dict asks nothing.
void treat_heading(MainPass& m, xml::Element* p, const zudovudud::ParaView& v, const std::string& txt, int lvl,
                   double conf) {
  Run& run = m.run;
  FixState& st = run.st;
  auto sf = run.style_for.find(lvl);
  const std::string target_raw = sf != run.style_for.end() ? sf->second : run.style_for.at(3);
  const std::string target = _resolve_heading_style(target_raw, &st.styles_map, Json(lvl), &run.injected);
  const std::optional<std::string> cur = _cur_style_id(p);
  const std::string lvl_text = pyc::str(static_cast<std::int64_t>(lvl));
  std::optional<Json> hspec = lvl_spec(run, lvl_text, "h" + lvl_text);
  bool general = false;
  if (hspec->empty()) {
    if (!run.template_exact) {
      hspec = _GENERIC_HEADING;
      general = true;
    } else if (const StyleDef* d = run.need_defs.get(target_raw); d && !d->xml.empty()) {
      hspec = _style_xml_to_hspec(d->xml);
    } else {
      hspec.reset();
    }
  }
  run.heading_targets.insert(target);
  const Look before = m.looks.of(p);
  const Json look_target = heading_target(run, hspec.value_or(Json::object()), before, general);
  const std::string before_align = pyc::json::text_of(member(before.ppr, "jc"));
  const bool style_differs = !cur || *cur != target;
  const bool indented = shown(before, Prop::kIndent) != "无缩进";
  // Judged as the copy will show it: a template definition may replace the
  // style the heading already has.
  if (!style_differs && !look_needs_fix(&m.after_looks == &m.looks ? before : m.after_looks.of(p), look_target)) {
    ++run.already_ok;
    return;
  }
  const Look after = look_after(m, p, [&](const FixContext& c, xml::Element* q) {
    keep_style_numbering(q, v);
    // The runs take the dict's fonts (none: the style's) and the size and
    // bold the target keeps.
    _format_runs(c, q, look_target, q == p ? detail::run_writers(st) : nullptr);
    if (hspec && !hspec->empty()) {
      _set_para_format(c, q, *hspec, target);
    } else {
      _set_style(c, q, target);
      _set_para_format(c, q, Json::object(), target);
    }
    // What the style it now takes does not show as the target asks is
    // written on the paragraph.
    const Look now = m.after_looks.of(q);
    if (!pyc::json::is_set(look_target, "bold") && shown(now, Prop::kBold) != "不加粗" &&
        shown(before, Prop::kBold) == "不加粗")
      set_not_bold(q);
    if (pyc::json::is_set(look_target, "align")) {
      if (!meets(Prop::kAlign, shown(now, Prop::kAlign), *wanted(look_target, Prop::kAlign, now)))
        set_jc(q, _align(look_target["align"]));
    } else if (shown(now, Prop::kAlign) != shown(before, Prop::kAlign)) {
      set_jc(q, before_align.empty() ? "left" : before_align);
    }
    if (!indented && shown(now, Prop::kIndent) != "无缩进") set_no_first_line(q);
  });
  const std::vector<Difference> diffs = differences(before, after);
  if (!style_differs && diffs.empty()) {
    ++run.already_ok;
    return;
  }
  auto dp = run.disp.find(lvl);
  std::string shown_name = dp != run.disp.end() ? dp->second.second : target;
  std::string old = cur && !cur->empty() ? *cur : std::string(kNoStyle);
  if (!diffs.empty()) {
    old += " / " + before_words(diffs);
    shown_name += " / " + after_words(diffs);
  }
  st.changes.push_back({record("heading", pyc::cp_prefix(txt, 60), lvl, old, target, shown_name, conf), p});
}

// Word's label of a paragraph numbered by its own w:numPr, which the
// numbering pass turns into text in the format of the paragraph's first run:
// counted with the look as a run of that format.
void with_own_label(Look& look, const zudovudud::ParaView& v) {
  if (!v.numbering || !v.numbering->text || look.runs.empty()) return;
  const xml::Element* ppr = xml::first_child(v.p, names().pPr);
  if (!ppr || !xml::first_child(ppr, zudovudud::WR + "numPr")) return;
  LookRun label{look.runs.front().format, false, false};
  const std::string& text = *v.numbering->text;
  for (std::size_t i = 0; i < text.size() && !label.latin;) label.latin = latin_alnum(pyc::next_cp(text, i));
  if (label.latin) look.runs.push_back(label);
}

// The confidence of a heading Word shows at `level`: the detector's for its
// text as Word shows it when it reads the same level, else 0.9.
double heading_confidence(const zudovudud::ParaView& v, int level) {
  const zudovudud::HeadingResult h = zudovudud::detect_heading(pyc::strip(std::string(v.labelled)));
  if (h.level && *h.level == level) return h.confidence;
  return 0.9;
}

// The main paragraph pass on the view: headings get heading formatting,
// body text the body's; every other paragraph (contents, lists of figures,
// front matter, table cells, text boxes, code, figures, captions, empty
// lines, back matter) is left to its own pass or alone.
void main_pass(MainPass& m, const std::unordered_set<const xml::Element*>& suspected_small,
               std::optional<std::int64_t> body_sz) {
  PYC_FRAME("headings_fix.fix.main_pass");
  Run& run = m.run;
  const FixContext& ctx = m.ctx;
  FixState& st = run.st;
  const bool structural_pass = st.has_profile() && !records_only(member(st.profile, "levels")).empty();
  using zudovudud::Role;
  for (std::size_t idx = 0; idx < st.paras_list.size(); ++idx) {
    xml::Element* p = st.paras_list[idx];
    const zudovudud::ParaView& v = m.view[idx];
    if (st.tbl_ps.count(p)) continue;
    if (v.role == Role::kContents || v.role == Role::kListOfFigures ||
        _is_toc_para(p, &st.styles_map, &st.heading_sids)) {
      ++run.skipped_residue;
      continue;
    }
    const std::string txt = pyc::strip(_text_of(p));
    // A chapter line of a hand-typed list of chapters reads as body text.
    const bool demoted = run.demote_chapter.count(idx) != 0;
    // The title of a structural page is the structural-page pass's, where
    // it runs.
    const bool structural = structural_pass && (zudovudud::is_structural_title(txt) ||
                                                zudovudud::is_back_matter_title(txt) ||
                                                zudovudud::classify_structural_title(txt));
    if (v.role == Role::kHeading && structural) continue;
    // A fourth-level heading keeps its own style where the run has none for
    // its level: the third level's would make it read as a third-level one.
    if (v.role == Role::kHeading && v.heading_level >= 4 && !run.style_for.count(4)) continue;
    if (v.role == Role::kHeading && !demoted) {
      const int lvl = std::clamp(v.heading_level, 1, 4);
      treat_heading(m, p, v, txt, lvl, heading_confidence(v, lvl));
      continue;
    }
    if ((v.role != Role::kBodyText && !(v.role == Role::kHeading && demoted)) || pyc::strip(v.text).empty()) continue;
    const bool heading_styled = _is_heading_para(p, &st.styles_map, &st.heading_sids);
    const bool misstyled = heading_styled && zudovudud::_looks_like_body_despite_heading_style(txt);
    // A paragraph in a heading style that reads as neither is left as it is.
    if (heading_styled && !misstyled) continue;
    if (zudovudud::is_structural_title(txt) || st.cap_targets.contains(p) || _has_image(p)) continue;
    if (suspected_small.count(p)) {
      const std::optional<std::int64_t> psz = _para_font_size_half_pt(p);
      const std::string body_pt = pyc::str(body_sz ? floor_half(*body_sz) : 0);
      const std::string para_pt = pyc::str(psz ? floor_half(*psz) : 0);
      Json rec = record("suspected_caption", pyc::cp_prefix(txt, 50), 0,
                        psz ? "原格式保留（字号" + para_pt + "pt）" : std::string("原格式保留"),
                        "未修改（疑似题注/来源说明）", "疑似题注/来源说明，已保留原格式", 0.6);
      rec["note"] = "此段字号（" + para_pt + "pt）小于正文（" + body_pt +
                    "pt），且紧邻表格或图片，可能是题注或数据来源说明。已保留原格式，请确认是否需要按题注/来源说明格式调整。";
      st.changes.push_back({std::move(rec), p});
      continue;
    }
    Look before = m.looks.of(p);
    with_own_label(before, v);
    if (!misstyled && !look_needs_fix(before, run.body_spec)) continue;
    const IndentRequest indent = indent_request(run.body_spec);
    const bool first_line = indent.first_line && !indent.hanging();
    bool blank_removed = false;
    std::vector<Difference> diffs;
    // The run writer rebuilds fonts and size from the body's element dict
    // alone: where the dict names both, what it writes is what the dict asks,
    // and an annotation tells it without writing a copy. An indent the dict
    // leaves as it is, given in twips, reads otherwise at another size.
    const bool indent_kept_in_twips =
        !indent.first_line && !indent.force_none && shown(before, Prop::kIndent) != "无缩进" &&
        pyc::json::text_of(member(before.ppr, "firstLineChars")).find_first_not_of('0') == std::string::npos;
    const bool predictable = font_of(run.body_spec, "zh_font") && pyc::json::is_set(run.body_spec, "sz") &&
                             !indent.hanging() && !indent_kept_in_twips;
    if (!ctx.modify && !misstyled && predictable) {
      diffs = predicted_differences(before, run.body_spec);
      blank_removed = first_line && remove_leading_blank(p, false);
    } else {
      Look after = look_after(m, p, [&](const FixContext& c, xml::Element* q) {
        // A heading-styled paragraph that reads as body text takes the
        // document's default paragraph style.
        if (misstyled) _set_style(c, q, m.default_style);
        _format_runs(c, q, run.body_spec, q == p ? detail::run_writers(st) : nullptr);
        _set_para_format(c, q, run.body_spec);
        if (first_line) blank_removed = remove_leading_blank(q, true);
      });
      with_own_label(after, v);
      diffs = differences(before, after);
    }
    if (diffs.empty() && !blank_removed && !misstyled) continue;
    std::string old = diffs.empty() ? shown(before, Prop::kIndent) : before_words(diffs);
    std::string now = diffs.empty() ? old : after_words(diffs);
    Json rec = record("body", pyc::cp_prefix(txt, 50), 0, old, now, now, 1.0);
    std::vector<std::string> notes;
    if (misstyled) notes.emplace_back(kDemotedNote);
    if (blank_removed) notes.emplace_back(kLeadingBlankNote);
    rec["note"] = notes.empty() ? Json(nullptr) : Json(pyc::join(notes, "；"));
    st.changes.push_back({std::move(rec), p});
  }
}

// --- closing passes ---------------------------------------------------------------

bool template_three_line(const Json& profile) {
  if (!_profile_given(profile)) return false;
  const Json& tables = member(profile, "tables");
  if (!tables.is_object()) return false;
  auto it = tables.find("threeLine");
  return it != tables.end() && pyc::json::truthy(*it);
}

// The tables that begin after the body start (all without one), outermost
// only: a nested table converts with the table that holds it. Found from
// the run's paragraph list, in the order of their first paragraphs.
std::vector<xml::Element*> tables_to_convert(const FixState& st) {
  static const std::string tbl_qn = zudovudud::WR + "tbl";
  std::vector<xml::Element*> out;
  std::unordered_set<const xml::Element*> seen;
  for (std::size_t i = 0; i < st.paras_list.size(); ++i) {
    const xml::Element* p = st.paras_list[i];
    if (!st.tbl_ps.count(p)) continue;
    xml::Element* outer = nullptr;
    for (xml::Element* a = xml::parent(p); a; a = xml::parent(a))
      if (xml::is(a, tbl_qn)) outer = a;
    if (!outer || !seen.insert(outer).second) continue;
    if (!st.first_chap || i > *st.first_chap) out.push_back(outer);
  }
  return out;
}

std::size_t three_line_step(Run& run, const FixContext& ctx, zudovudud::Package& pkg) {
  std::size_t tl_count = 0;
  contained(ctx, kTableNotice, "headings_fix.fix.three_line_tables", [&] {
    // A styles part that does not read leaves the tables to their own borders.
    const xml::Element* styles = nullptr;
    try {
      styles = pkg.part_root(kStyles);
    } catch (const std::exception&) {
      styles = nullptr;
    }
    std::vector<Change> tl_changes;
    int index = 0;
    for (xml::Element* tbl : tables_to_convert(run.st)) {
      const three_line_table::Conversion conv = three_line_table::apply_three_line_tables(tbl, styles);
      tl_count += static_cast<std::size_t>(conv.count);
      for (const three_line_table::ConvertedTable& t : conv.records) {
        ++index;
        std::vector<int> rows = t.header_rows.empty() ? std::vector<int>{1} : t.header_rows;
        std::string rows_text;
        Json rows_json = Json::array();
        for (int r : rows) {
          if (!rows_text.empty()) rows_text += "、";
          rows_text += pyc::str(static_cast<std::int64_t>(r));
          rows_json.push_back(r);
        }
        const std::string text = "表" + pyc::str(static_cast<std::int64_t>(index)) + "（" +
                                 pyc::str(static_cast<std::int64_t>(t.rows)) + "行×" +
                                 pyc::str(static_cast<std::int64_t>(t.cols)) + "列），栏目线加在第" + rows_text +
                                 "行下方";
        Json rec = record("table", text, 0, "含框线/竖线（非标准三线表）", "三线表（顶/底线+表头栏目线）",
                          "三线表（顶/底线+表头栏目线）", 1.0);
        rec["header_rows"] = std::move(rows_json);
        tl_changes.push_back({std::move(rec), t.anchor});
      }
    }
    for (Change& c : tl_changes) run.st.changes.push_back(std::move(c));
  });
  return tl_count;
}

void closing_passes(Run& run, const FixContext& ctx, zudovudud::Package& pkg, std::size_t& tl_count) {
  FixState& st = run.st;
  if (st.has_profile() && ctx.modify) {
    contained(ctx, kMarginNotice, "headings_fix.fix.margins", [&] {
      const MarginsResult m = _fix_sect_margins(st.root, st.profile, st.first_chap);
      for (const MarginChange& side : m.changes)
        st.changes.push_back({record("margin", side.label + "边距", 0, side.old_display, side.new_display,
                                     side.new_display, 1.0),
                              nullptr});
    });
  }
  if (ctx.modify) {
    PYC_FRAME("headings_fix.fix.punctuation");
    // No pass before this one adds or removes a paragraph: the run's list still holds.
    for (Change& c : _punctuation_pass(st.root, st.first_chap, st.ref_start, st.tbl_ps, st.cap_targets,
                                       &st.styles_map, &st.heading_sids, &st.paras_list, st.view))
      st.changes.push_back(std::move(c));
  }
  if (ctx.modify) {
    PYC_FRAME("headings_fix.fix.numbering");
    const xml::Element* numbering = pkg.part_root("word/numbering.xml");
    for (Change& c : _remove_numbering_pass(st.root, st.first_chap, st.ref_start, st.tbl_ps, st.cap_targets,
                                            &st.styles_map, &st.heading_sids,
                                            numbering, &st.paras_list, st.view))
      st.changes.push_back(std::move(c));
  }
  const bool convert = ctx.modify && (ctx.three_line ? *ctx.three_line : template_three_line(st.profile));
  if (convert) tl_count = three_line_step(run, ctx, pkg);
}

// True when the styles the copy's headings take each carry an outline level,
// their own or through their bases: a template definition the copy carries,
// a minimal definition, or the document's own. Without headings, as the
// template's definitions say.
bool headings_have_outline(const Run& run) {
  auto template_outline = [&](const std::string& sid) {
    const StyleDef* d = run.need_defs.get(sid);
    return run.injection_ok && d && d->xml.find("outlineLvl") != std::string::npos;
  };
  if (run.heading_targets.empty()) {
    for (const auto& [sid, def] : run.need_defs)
      if (template_outline(sid)) return true;
    return false;
  }
  for (const std::string& target : run.heading_targets) {
    if (run.injection_ok && (run.minimal_ids.count(target) || run.need_defs.get(target))) {
      if (run.minimal_ids.count(target) || template_outline(target)) continue;
      return false;
    }
    bool found = false;
    std::optional<std::string> sid = target;
    for (int depth = 0; sid && depth < 32 && !found; ++depth) {
      const zudovudud::StyleRecord* rec = run.st.styles_map.get(sid);
      if (!rec) break;
      found = rec->outlineLvl.has_value();
      sid = rec->basedOn;
    }
    if (!found) return false;
  }
  return true;
}

double conf_of(const Change& c) {
  const Json& v = member(c.rec, "conf");
  return v.is_number() ? v.get<double>() : 0.0;
}

// Warns when the written copy lacks the comments part that the run's
// comments went into.
void verify_comments(const FixContext& ctx, zudovudud::Package& written, std::size_t comment_count) {
  try {
    written.refresh();
    if (!written.has("word/comments.xml") && ctx.err) {
      const std::string line =
          "[警告] 批注(" + pyc::str(static_cast<std::int64_t>(comment_count)) + "条)未写入输出文件！\n";
      ctx.err->write(line.data(), static_cast<std::streamsize>(line.size()));
      ctx.err->flush();
    }
  } catch (const std::exception&) {
    // The check of the written file never changes the run's result.
  }
}

}  // namespace

Json change_record(std::string_view kind, std::string text, std::int64_t level, std::string old,
                   std::string new_value, std::string new_name, double conf, std::size_t more) {
  // Built in place: the braced form copies every value twice.
  Json j = Json::object();
  Json::object_t& o = j.get_ref<Json::object_t&>();
  o.reserve(7 + more);
  o.emplace_back("kind", kind);
  o.emplace_back("text", std::move(text));
  o.emplace_back("level", level);
  o.emplace_back("old", std::move(old));
  o.emplace_back("new", std::move(new_value));
  o.emplace_back("new_name", std::move(new_name));
  o.emplace_back("conf", conf);
  return j;
}

FixResult fix(const FixContext& ctx, const std::filesystem::path& src, const std::filesystem::path& dst,
              Json profile) {
  pyc::args::refuse_input_as_output(dst.string(), {src.string()}, "输出文件不能与输入文件相同: ");
  return fix(ctx, std::make_shared<zudovudud::Package>(src, zudovudud::Package::Use::kEdit), dst,
             std::move(profile));
}

FixResult fix(const FixContext& ctx, std::shared_ptr<zudovudud::Package> source, const std::filesystem::path& dst,
              Json profile) {
  PYC_FRAME("headings_fix.fix");
  const std::filesystem::path& src = source->path();
  pyc::args::refuse_input_as_output(dst.string(), {src.string()}, "输出文件不能与输入文件相同: ");
  zudovudud::reg_ns();

  // Set-up.
  Run run;
  FixState& st = run.st;
  st.ctx = &ctx;
  zudovudud::normalize_heading_styles(profile);
  st.profile = std::move(profile);
  zudovudud::Package& pkg = *source;
  st.z = &pkg.archive();
  st.root = pkg.main();
  st.styles_map = pkg.styles();
  settle_heading_styles(run, ctx);
  settle_definitions(run, ctx, pkg.part_root(kStyles));
  _list_paragraphs(st);
  // The input as Word shows it, read before any pass writes.
  const zudovudud::DocumentView& view = pkg.view();
  if (view.size() != st.paras_list.size())
    throw pyc::Error("RuntimeError", "the document view does not follow the paragraphs of the main part");
  st.view = &view;
  find_starts(run);
  settle_body_spec(run);
  // Caption targets (the paragraphs Word shows as captions), pictures, small
  // print and the main paragraph pass.
  st.cap_targets = _caption_targets(st.root);
  {
    std::unordered_map<const xml::Element*, std::size_t> index;
    for (std::size_t i = 0; i < st.paras_list.size(); ++i) index.emplace(st.paras_list[i], i);
    CaptionMap shown_captions;
    for (const auto& [para, target] : st.cap_targets) {
      auto it = index.find(para);
      if (it != index.end() && view[it->second].role == zudovudud::Role::kCaption) shown_captions.set(para, target);
    }
    st.cap_targets = std::move(shown_captions);
  }
  if (ctx.modify) {
    std::unordered_set<const xml::Element*> cover;
    if (st.first_chap)
      for (std::size_t i = 0; i < std::min(*st.first_chap + 1, st.paras_list.size()); ++i)
        cover.insert(st.paras_list[i]);
    std::vector<Change> images;
    contained(ctx, kImageNotice, "headings_fix._normalize_images", [&] {
      zudovudud::ParaFormats formats(st.styles_map, pkg.part_root(kStyles));
      for (Change& c : _normalize_images(st.root, st.profile, &cover, &formats)) images.push_back(std::move(c));
    });
    for (Change& c : images) st.changes.push_back(std::move(c));
  }
  const std::optional<std::int64_t> body_sz = half_points(member(run.body_spec, "sz"));
  const std::unordered_set<const xml::Element*> suspected_small =
      _find_small_text_near_objects(st.root, body_sz, st.cap_targets, st.first_chap, st.ref_start, &st.styles_map);
  const xml::Element* theme = pkg.part_root("word/theme/theme1.xml");
  LookReader looks(st.styles_map, pkg.part_root(kStyles), theme);
  // What a repaired paragraph shows is read with the definitions the copy's
  // styles part will carry.
  std::optional<xml::Document> copy_styles;
  std::optional<zudovudud::StyleMap> copy_map;
  std::optional<LookReader> copy_looks;
  if (run.styles_text) {
    copy_styles.emplace(xml::Document::parse(*run.styles_text, std::string(kStyles)));
    copy_map.emplace(zudovudud::styles_from_root(copy_styles->root()));
    copy_looks.emplace(*copy_map, copy_styles->root(), theme);
  }
  MainPass main{run, ctx, view, looks, copy_looks ? *copy_looks : looks, st.styles_map.default_paragraph_style()};
  main_pass(main, suspected_small, body_sz);

  // Captions, footnotes, structural pages and references.
  if (st.has_profile()) {
    _caption_pass(st);
    if (ctx.modify && _level_entry(st.profile, "footnote") && st.z->has("word/footnotes.xml")) _footnote_pass(st);
    if (!records_only(member(st.profile, "levels")).empty()) _structural_pages_pass(st);
    if (st.ref_start) _reference_pass(st);
  }

  // Margins, punctuation, numbering, three-line tables.
  std::size_t tl_count = 0;
  closing_passes(run, ctx, pkg, tl_count);

  std::size_t comment_count = 0;
  if (ctx.add_comments) {
    _strip_our_comments(*st.z, st.root, st.replacements, ctx.author);
    comment_count = _apply_comments(*st.z, st.changes, st.replacements, ctx.author);
  }
  // The changes go to the result, applied or of low confidence.
  FixResult result;
  for (Change& c : st.changes)
    (conf_of(c) >= kAppliedConf ? result.applied : result.low_conf).push_back(std::move(c));
  st.changes.clear();
  if (ctx.modify && run.styles_text) st.replacements["word/styles.xml"] = *run.styles_text;
  const bool has_outline = headings_have_outline(run);

  // The document part is written as it is serialised, never held whole. The
  // copy is known by the trees and texts it is written from; a reader of the
  // copy may read it meanwhile (the trees are only read on both sides).
  const std::string main_name = pkg.main_part();
  zudovudud::Package::Written written;
  written.path = dst;
  written.names = zudovudud::written_member_names(*st.z, st.replacements, main_name);
  const std::vector<std::string> written_names = written.names;
  written.texts = st.replacements;
  written.tree_part = main_name;
  written.trees.emplace(main_name, pkg.take_main());
  written.copied_from = source;
  result.written = std::make_shared<zudovudud::Package>(std::move(written), zudovudud::Package::Use::kEdit);
  std::future<void> beside;
  if (ctx.beside_writing)
    beside = pyc::beside([&ctx, copy = result.written] {
      try {
        ctx.beside_writing(*copy);
      } catch (const std::exception&) {
        // A reader of the copy never changes the run's result.
      }
    });
  zudovudud::TreePart document{main_name, st.root, {}, 0};
  try {
    zudovudud::write_docx_files(*st.z, dst, st.replacements, document);
  } catch (...) {
    if (beside.valid()) beside.wait();
    throw;
  }
  // The run's tree stands for the written main part only when its text
  // parses back as that very tree; else the copy's main part is read from
  // the file (the tree stays alive for the records).
  const bool as_written = xml::parses_back(document.extent) && document.size <= zip::kMaxXmlPartBytes;
  if (ctx.after_writing && as_written) {
    try {
      ctx.after_writing(dst, st.root, written_names, result.written);
    } catch (const std::exception&) {
      // A reader of the copy never changes the run's result.
    }
  }
  if (beside.valid()) beside.get();
  result.copy_as_written = result.written->finish_writing(
      pyc::file_state(dst), as_written ? std::vector<std::string>{} : std::vector<std::string>{main_name});
  result.source = std::move(source);
  if (ctx.add_comments && comment_count > 0) verify_comments(ctx, *result.written, comment_count);

  result.skipped_residue = run.skipped_residue;
  for (const auto& [sid, def] : run.need_defs) result.style_info.used_styles.push_back(sid);
  std::sort(result.style_info.used_styles.begin(), result.style_info.used_styles.end());
  result.style_info.template_exact = run.template_exact;
  result.style_info.has_outline = has_outline;
  result.style_info.tmpl_name = run.tmpl_name;
  result.style_info.already_ok = run.already_ok;
  result.style_info.comment_count = comment_count;
  result.tl_count = tl_count;
  return result;
}

}  // namespace headings_fix
