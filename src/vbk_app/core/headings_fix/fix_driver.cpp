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

#include "format_checker/format_checker.hpp"
#include "headings_fix/headings_fix.hpp"
#include "headings_fix/internal.hpp"
#include "pyc/args.hpp"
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
constexpr double kAppliedConf = 0.8;

// What the set-up settles for the main pass and the closing steps beyond the
// shared state.
struct Run {
  FixState st;
  std::shared_ptr<zudovudud::Loaded> loaded;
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

// The record's first fields in the order every kind writes them.
Json record(std::string_view kind, const std::string& text, int level, const std::string& old,
            const std::string& new_text, const std::string& new_name, double conf) {
  // Built in place: the braced form copies every value twice.
  Json j = Json::object();
  Json::object_t& o = j.get_ref<Json::object_t&>();
  o.reserve(7);
  o.emplace_back("kind", kind);
  o.emplace_back("text", text);
  o.emplace_back("level", level);
  o.emplace_back("old", old);
  o.emplace_back("new", new_text);
  o.emplace_back("new_name", new_name);
  o.emplace_back("conf", conf);
  return j;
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
void settle_definitions(Run& run, const FixContext& ctx) {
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
    }
  }
  if (all.empty()) return;
  bool failed = true;
  contained(ctx, kStyleNotice, "headings_fix._inject_style_defs", [&] {
    run.styles_text = _inject_style_defs(ctx, *run.st.z, all);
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
  run.st.first_chap = zudovudud::find_body_start_or_fallback(records);
  run.st.ref_start = zudovudud::find_ref_start(records);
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

bool in_heading_zone(const FixState& st, std::size_t idx) {
  return st.first_chap && idx >= *st.first_chap && (!st.ref_start || idx < *st.ref_start);
}
bool in_body_zone(const FixState& st, std::size_t idx) {
  return in_heading_zone(st, idx) && idx > *st.first_chap;
}

// Steps 6 to 10 for a heading candidate of level `lvl`.
void treat_heading(Run& run, const FixContext& ctx, xml::Element* p, const std::string& txt, int lvl,
                   double conf) {
  FixState& st = run.st;
  auto sf = run.style_for.find(lvl);
  const std::string target_raw = sf != run.style_for.end() ? sf->second : run.style_for.at(3);
  const std::string target = _resolve_heading_style(target_raw, &st.styles_map, Json(lvl), &run.injected);
  const std::optional<std::string> cur = _cur_style_id(p);
  const std::string lvl_text = pyc::str(static_cast<std::int64_t>(lvl));
  std::optional<Json> hspec = lvl_spec(run, lvl_text, "h" + lvl_text);
  if (hspec->empty()) {
    if (!run.template_exact) {
      hspec = _GENERIC_HEADING;
    } else if (const StyleDef* d = run.need_defs.get(target_raw); d && !d->xml.empty()) {
      hspec = _style_xml_to_hspec(d->xml);
    } else {
      hspec.reset();
    }
  }
  bool changed = false;
  if (hspec && !hspec->empty()) {
    if (_heading_needs_fix(p, *hspec, target)) {
      _format_runs(ctx, p, *hspec, detail::run_writers(run.st));
      _set_para_format(ctx, p, *hspec, target);
      changed = true;
    }
  } else if (cur.value_or("") != target || !cur) {
    _set_style(ctx, p, target);
    _set_para_format(ctx, p, Json::object(), target);
    changed = true;
  }
  if (!changed) {
    ++run.already_ok;
    return;
  }
  auto dp = run.disp.find(lvl);
  const std::string shown = dp != run.disp.end() ? dp->second.second : target;
  const std::string old = cur && !cur->empty() ? *cur : std::string(kNoStyle);
  st.changes.push_back({record("heading", pyc::cp_prefix(txt, 60), lvl, old, target, shown, conf), p});
}

void main_pass(Run& run, const FixContext& ctx, const std::unordered_set<const xml::Element*>& suspected_small,
               std::optional<std::int64_t> body_sz) {
  PYC_FRAME("headings_fix.fix.main_pass");
  FixState& st = run.st;
  const std::string default_style = st.styles_map.default_paragraph_style();
  for (std::size_t idx = 0; idx < st.paras_list.size(); ++idx) {
    xml::Element* p = st.paras_list[idx];
    if (st.tbl_ps.count(p)) continue;
    const std::string txt = pyc::strip(_text_of(p));
    if (_is_toc_para(p, &st.styles_map, &st.heading_sids)) {
      ++run.skipped_residue;
      continue;
    }
    const zudovudud::HeadingResult h = zudovudud::detect_heading(txt);
    const bool looks_body = zudovudud::_looks_like_body_despite_heading_style(txt);
    if (h.level && *h.level >= 1 && *h.level <= 4 && !run.demote_chapter.count(idx) && in_heading_zone(st, idx) &&
        !looks_body) {
      treat_heading(run, ctx, p, txt, *h.level, h.confidence);
      continue;
    }
    const bool in_body = in_body_zone(st, idx);
    const bool misstyled = looks_body && _is_heading_para(p, &st.styles_map, &st.heading_sids);
    if (!in_body || zudovudud::is_structural_title(txt) || st.cap_targets.contains(p) ||
        _is_toc_style(_cur_style_id(p), &st.styles_map) || _has_image(p))
      continue;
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
    if (!misstyled && !_para_needs_fix(p, run.body_spec)) continue;
    const std::string old = _current_fmt(p, run.body_spec);
    // A heading-styled paragraph that reads as body text takes the
    // document's default paragraph style here, with its record.
    if (misstyled) _set_style(ctx, p, default_style);
    _format_runs(ctx, p, run.body_spec, detail::run_writers(run.st));
    _set_para_format(ctx, p, run.body_spec);
    const std::string summary = _fmt_summary(run.body_spec);
    Json rec = record("body", pyc::cp_prefix(txt, 50), 0, old, summary, summary, 1.0);
    rec["note"] = misstyled ? Json(kDemotedNote) : Json(nullptr);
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

std::size_t three_line_step(Run& run, const FixContext& ctx, const std::filesystem::path& src) {
  std::size_t tl_count = 0;
  contained(ctx, kTableNotice, "headings_fix.fix.three_line_tables", [&] {
    const xml::Document styles = three_line_table::_load_styles_root(src);
    std::vector<Change> tl_changes;
    int index = 0;
    for (xml::Element* tbl : tables_to_convert(run.st)) {
      const three_line_table::Conversion conv = three_line_table::apply_three_line_tables(tbl, styles.root());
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

void closing_passes(Run& run, const FixContext& ctx, const std::filesystem::path& src, std::size_t& tl_count) {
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
                                       &st.styles_map, &st.heading_sids, &st.paras_list))
      st.changes.push_back(std::move(c));
  }
  if (ctx.modify) {
    PYC_FRAME("headings_fix.fix.numbering");
    const std::optional<xml::Document> numbering = zudovudud::_read_zip_xml(*st.z, "word/numbering.xml");
    for (Change& c : _remove_numbering_pass(st.root, st.first_chap, st.ref_start, st.tbl_ps, st.cap_targets,
                                            &st.styles_map, &st.heading_sids,
                                            numbering ? numbering->root() : nullptr, &st.paras_list))
      st.changes.push_back(std::move(c));
  }
  const bool convert = ctx.modify && (ctx.three_line ? *ctx.three_line : template_three_line(st.profile));
  if (convert) tl_count = three_line_step(run, ctx, src);
}

double conf_of(const Change& c) {
  const Json& v = member(c.rec, "conf");
  return v.is_number() ? v.get<double>() : 0.0;
}

void verify_comments(const FixContext& ctx, const std::filesystem::path& dst, std::size_t comment_count) {
  try {
    zip::Reader out(dst);
    const bool has = out.has("word/comments.xml");
    out.close();
    if (!has && ctx.err) {
      const std::string line =
          "[警告] 批注(" + pyc::str(static_cast<std::int64_t>(comment_count)) + "条)未写入输出文件！\n";
      ctx.err->write(line.data(), static_cast<std::streamsize>(line.size()));
      ctx.err->flush();
    }
  } catch (const std::exception&) {
    // The check of the written file never changes the run's result.
  }
}

constexpr std::string_view kStyles = "word/styles.xml";
constexpr std::string_view kDocument = "word/document.xml";

// The diagnosis of the written copy, made from the trees it is written from.
struct CopyDiagnosis {
  format_checker::Diagnosis d;
  std::optional<xml::Document> styles;  // the copy's styles part, parsed
};

// The profile that the check of the written copy receives from the caller
// (format_checker::collect_manual_items's), when a job keeps its diagnoses
// (format_checker::ReuseScope); else, or when it cannot be made, none.
std::optional<Json> checking_profile(const Json& profile) {
  if (!format_checker::ReuseScope::active()) return std::nullopt;
  try {
    return format_checker::_prepare_profile(profile);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// What the diagnosis of a copy reads: the copy's member names, its styles
// part (replaced, else the source's, to be read through a reader of its own)
// and its main part as the tree holds it.
struct CopyParts {
  const xml::Element* root = nullptr;
  std::vector<std::string> names;
  std::optional<std::string> styles_text;
  bool source_styles = false;
  std::filesystem::path src;
  std::optional<pyc::FileState> identity;  // the source's, as the fixer opened it
  Json profile;
};

std::optional<CopyDiagnosis> diagnosed(CopyParts parts) {
  try {
    CopyDiagnosis out;
    if (parts.source_styles) {
      zip::Reader own(parts.src);
      if (!parts.identity || own.identity() != parts.identity) return std::nullopt;
      parts.styles_text = own.read(*own.find(kStyles), zip::kMaxXmlPartBytes);
    }
    if (parts.styles_text)
      out.styles = xml::Document::parse(*parts.styles_text, kStyles, xml::Document::Use::kReadOnly);
    out.d = format_checker::_diagnose_parts(parts.root, out.styles ? &*out.styles : nullptr, parts.names,
                                            parts.profile);
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Starts the diagnosis of the copy that `replacements` and the tree `root`
// make of the package `z` (opened from `src`) on a thread of its own. Any
// failure gives none; the copy is then diagnosed once written.
std::future<std::optional<CopyDiagnosis>> diagnose_copy(const zudovudud::Archive& z, const xml::Element* root,
                                                        const zudovudud::Replacements& replacements,
                                                        const std::filesystem::path& src, const Json& profile) {
  CopyParts parts{root, zudovudud::written_member_names(z, replacements, kDocument), std::nullopt, false, src,
                  z.identity(), profile};
  if (const std::string* replaced = replacements.get(std::string(kStyles))) parts.styles_text = *replaced;
  parts.source_styles = !parts.styles_text && z.has(kStyles);
  try {
    return std::async(std::launch::async, diagnosed, std::move(parts));
  } catch (const std::system_error&) {
    return {};  // no thread to be had: the copy is diagnosed once written
  }
}

// Keeps the copy's diagnosis for the check of the written copy, and its
// styles part for the copy's other readers, when the copy on disk is the one
// written and its main part reads back as the tree it was written from.
void keep_copy_diagnosis(std::optional<CopyDiagnosis> made, const FixResult& result,
                         const std::filesystem::path& dst, const Json& profile) {
  if (!made || !result.written || pyc::file_state(dst) != result.written) return;
  format_checker::ReuseScope::keep(*result.written, profile, std::move(made->d));
  if (made->styles) zip::PartShelf::put_written(*result.written, kStyles, std::move(*made->styles));
}

thread_local CopyReading* t_copy_reading = nullptr;

}  // namespace

CopyReading::CopyReading(Reader read) : read_(std::move(read)), outer_(t_copy_reading) { t_copy_reading = this; }

CopyReading::~CopyReading() { t_copy_reading = outer_; }

void CopyReading::read(const std::filesystem::path& copy, const pyc::FileState& written, xml::Element* root) {
  CopyReading* const scope = t_copy_reading;
  if (!scope || !scope->read_) return;
  try {
    scope->read_(copy, written, root);
  } catch (const std::exception&) {
    // A reader of the copy never changes the run's result.
  }
}

FixResult fix(const FixContext& ctx, const std::filesystem::path& src, const std::filesystem::path& dst,
              Json profile) {
  PYC_FRAME("headings_fix.fix");
  pyc::args::refuse_input_as_output(dst.string(), {src.string()}, "输出文件不能与输入文件相同: ");
  zudovudud::reg_ns();
  // The profile as the caller's check of the written copy will be given it.
  const std::optional<Json> check_profile = checking_profile(profile);

  // Set-up.
  Run run;
  FixState& st = run.st;
  st.ctx = &ctx;
  zudovudud::normalize_heading_styles(profile);
  st.profile = std::move(profile);
  // The style map is read on a second thread while the main part is parsed;
  // when that fails it is read again here, to raise its error where it is
  // expected (after the main part's).
  std::future<std::optional<zudovudud::StyleMap>> styles;
  try {
    styles = std::async(std::launch::async, [&src]() -> std::optional<zudovudud::StyleMap> {
      try {
        return zudovudud::load_styles(src);
      } catch (...) {
        return std::nullopt;
      }
    });
  } catch (const std::system_error&) {
    // No second thread to be had: read below.
  }
  run.loaded = std::make_shared<zudovudud::Loaded>(zudovudud::load(src));
  st.z = run.loaded->archive.get();
  st.root = run.loaded->root();
  std::optional<zudovudud::StyleMap> read_ahead;
  if (styles.valid()) read_ahead = styles.get();
  st.styles_map = read_ahead ? std::move(*read_ahead) : zudovudud::load_styles(src);
  settle_heading_styles(run, ctx);
  settle_definitions(run, ctx);
  _list_paragraphs(st);
  // The body's and the reference list's starts are found on a second thread
  // while the body's format and the caption targets are settled here: all of
  // them only read the tree. Errors come out in the order of doing one after
  // the other.
  std::future<void> starts;
  try {
    starts = std::async(std::launch::async, [&run] { find_starts(run); });
  } catch (const std::system_error&) {
    find_starts(run);  // no second thread to be had
  }
  std::exception_ptr settle_error;
  try {
    settle_body_spec(run);
    // Caption targets, pictures, small print and the main paragraph pass.
    st.cap_targets = _caption_targets(st.root);
  } catch (...) {
    settle_error = std::current_exception();
  }
  if (starts.valid()) starts.get();
  if (settle_error) std::rethrow_exception(settle_error);
  if (ctx.modify) {
    std::unordered_set<const xml::Element*> cover;
    if (st.first_chap)
      for (std::size_t i = 0; i < std::min(*st.first_chap + 1, st.paras_list.size()); ++i)
        cover.insert(st.paras_list[i]);
    std::vector<Change> images;
    contained(ctx, kImageNotice, "headings_fix._normalize_images", [&] {
      const std::optional<xml::Document> styles_doc = zudovudud::_read_zip_xml(*st.z, "word/styles.xml");
      zudovudud::ParaFormats formats(st.styles_map, styles_doc ? styles_doc->root() : nullptr);
      for (Change& c : _normalize_images(st.root, st.profile, &cover, &formats)) images.push_back(std::move(c));
    });
    for (Change& c : images) st.changes.push_back(std::move(c));
  }
  const std::optional<std::int64_t> body_sz = half_points(member(run.body_spec, "sz"));
  const std::unordered_set<const xml::Element*> suspected_small =
      _find_small_text_near_objects(st.root, body_sz, st.cap_targets, st.first_chap, st.ref_start, &st.styles_map);
  main_pass(run, ctx, suspected_small, body_sz);

  // Captions, footnotes, structural pages and references.
  if (st.has_profile()) {
    _caption_pass(st);
    if (ctx.modify && _level_entry(st.profile, "footnote") && st.z->has("word/footnotes.xml")) _footnote_pass(st);
    if (!records_only(member(st.profile, "levels")).empty()) _structural_pages_pass(st);
    if (st.ref_start) _reference_pass(st);
  }

  // Margins, punctuation, numbering, three-line tables.
  std::size_t tl_count = 0;
  closing_passes(run, ctx, src, tl_count);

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
  bool has_outline = false;
  if (run.injection_ok)
    for (const auto& [sid, def] : run.need_defs)
      if (def.xml.find("outlineLvl") != std::string::npos) has_outline = true;

  // The document part is written as it is serialised, never held whole;
  // meanwhile the copy is diagnosed from the trees it is written from.
  std::future<std::optional<CopyDiagnosis>> copy_check;
  if (check_profile) copy_check = diagnose_copy(*st.z, st.root, st.replacements, src, *check_profile);
  zudovudud::TreePart document{std::string(kDocument), st.root, {}, 0};
  zudovudud::write_docx_files(src, dst, st.replacements, document);
  if (xml::parses_back(document.extent) && document.size <= zip::kMaxXmlPartBytes)
    result.written = pyc::file_state(dst);
  if (ctx.add_comments && comment_count > 0) verify_comments(ctx, dst, comment_count);
  // While the copy's diagnosis finishes, the job's own readers of the copy read it.
  if (result.written) CopyReading::read(dst, *result.written, st.root);
  if (copy_check.valid()) keep_copy_diagnosis(copy_check.get(), result, dst, *check_profile);

  result.skipped_residue = run.skipped_residue;
  for (const auto& [sid, def] : run.need_defs) result.style_info.used_styles.push_back(sid);
  std::sort(result.style_info.used_styles.begin(), result.style_info.used_styles.end());
  result.style_info.template_exact = run.template_exact;
  result.style_info.has_outline = has_outline;
  result.style_info.tmpl_name = run.tmpl_name;
  result.style_info.already_ok = run.already_ok;
  result.style_info.comment_count = comment_count;
  result.tl_count = tl_count;
  result.tree = run.loaded;
  return result;
}

void release_tree(FixResult& r, const std::filesystem::path& dst) {
  // Nothing changes the tree after it is written: a check of the copy takes
  // it instead of parsing the text it was written as.
  if (r.tree && r.tree.use_count() == 1 && r.written && pyc::file_state(dst) == r.written)
    zip::PartShelf::put_written(*r.written, "word/document.xml", std::move(r.tree->doc));
  r.tree.reset();
  r.written.reset();
}

}  // namespace headings_fix
