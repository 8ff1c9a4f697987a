// The driver's passes over captions, notes and references: table and figure
// captions with their notes, the paragraphs of the footnotes part, and the
// reference list (its heading, its entries with the hanging indent of their
// number's width, and the hanging indents left on the paragraphs after the
// list).
#include <array>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "headings_fix/content_patterns.hpp"
#include "headings_fix/driver_passes.hpp"
#include "headings_fix/headings_fix.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"
#include "zudovudud/zudovudud.hpp"

namespace headings_fix {

using namespace detail;
using zudovudud::WR;

namespace {

constexpr std::string_view kFootnotesPart = "word/footnotes.xml";
constexpr std::array<std::string_view, 2> kFootnoteSeparators = {"FootnoteTextSeparator",
                                                                 "FootnoteContinuationSeparator"};
// Longer figure captions and notes are prose that merely mentions a figure.
constexpr std::size_t kFigureCaptionMaxChars = 60;

// Words that, in a heading-styled paragraph, end the reference list.
constexpr std::array<std::string_view, 7> kRefEnd = {"附录",     "致谢",     "攻读", "后记",
                                                     "个人简历", "作者简介", "声明"};
constexpr std::string_view kLeftoverOld = "悬挂缩进（v1.3.4遗留）";
constexpr std::string_view kLeftoverNew = "已清除悬挂缩进";

// An appendix title numbered by a Latin letter or a digit: 附录A, 附录1.
const pyc::re::Pattern& appendix_numbered() {
  static const pyc::re::Pattern p{R"(^附录[A-Za-z0-9])"};
  return p;
}

bool hits_ref_end(std::string_view text) {
  for (std::string_view w : kRefEnd)
    if (pyc::contains(text, w)) return true;
  return false;
}

// Where the entry loop stops: a structural title, a heading-styled
// paragraph holding an end word, or a numbered appendix title.
bool ends_entry_list(const FixState& st, const xml::Element* p, const std::string& text) {
  if (zudovudud::is_structural_title(text)) return true;
  if (_is_heading_para(p, &st.styles_map, &st.heading_sids) && hits_ref_end(text)) return true;
  return appendix_numbered().match(text).has_value();
}

// The end of the reference matter for the leftover clean-up: no heading
// style needed, and blanks inside an end word do not hide it.
bool ends_reference_matter(const std::string& text) {
  if (zudovudud::is_structural_title(text)) return true;
  if (hits_ref_end(patterns::keywords_space().sub("", text))) return true;
  return appendix_numbered().match(text).has_value();
}

// Removes the direct hanging indents (the whole w:ind) from `from` to the
// document's end, tables aside, one leftover change each.
void clear_leftover_hanging(FixState& st, std::size_t from) {
  static const std::string ppr_qn = WR + "pPr", ind_qn = WR + "ind", hanging_qn = WR + "hanging";
  for (std::size_t k = from; k < st.paras_list.size(); ++k) {
    xml::Element* pp = st.paras_list[k];
    if (st.tbl_ps.count(pp)) continue;
    xml::Element* ppr = xml::first_child(pp, ppr_qn);
    xml::Element* ind = ppr ? xml::first_child(ppr, ind_qn) : nullptr;
    if (!ind || !xml::attr(ind, hanging_qn)) continue;
    xml::remove(ind);
    st.changes.push_back(pass_change("reference", trimmed_text(pp), std::string(kLeftoverOld),
                                     std::string(kLeftoverNew), std::string(kLeftoverNew), 0.9, pp));
  }
}

}  // namespace

void _caption_pass(FixState& st) {
  if (!st.has_profile() || !st.first_chap) return;
  const std::size_t end = st.ref_start ? *st.ref_start : st.paras_list.size();
  for (std::size_t i = *st.first_chap + 1; i < end && i < st.paras_list.size(); ++i) {
    xml::Element* p = st.paras_list[i];
    if (st.tbl_ps.count(p)) continue;
    const CaptionTarget* tgt = st.cap_targets.get(p);
    if (!tgt) continue;
    const Json* cap_spec = _level_entry(st.profile, tgt->key);
    if (!cap_spec) continue;
    const std::string text = trimmed_text(p);
    const bool figure = tgt->kind == "figure_caption" || tgt->kind == "figure_note";
    if (figure && pyc::cp_len(text) > kFigureCaptionMaxChars) continue;
    if (_para_needs_fix(p, *cap_spec) && !_has_image(p)) format_and_record(st, p, *cap_spec, tgt->kind, text, 0.9);
  }
}

void _footnote_pass(FixState& st) {
  // An annotation leaves the footnotes part exactly as it was.
  if (!st.has_profile() || !st.modify()) return;
  const Json* fn_spec = _level_entry(st.profile, "footnote");
  if (!fn_spec || !st.z || !st.z->has(kFootnotesPart)) return;
  try {
    std::optional<xml::Document> fn_doc = zudovudud::_read_zip_xml(*st.z, kFootnotesPart);
    if (!fn_doc) return;
    const FixContext& ctx = run_ctx(st);
    std::size_t changed = 0;
    for (xml::Element* p : xml::iter(fn_doc->root(), WR + "p")) {
      const std::optional<std::string> sid = _cur_style_id(p);
      if (sid && (*sid == kFootnoteSeparators[0] || *sid == kFootnoteSeparators[1])) continue;
      if (!_para_needs_fix(p, *fn_spec) || _has_image(p)) continue;
      const std::string before = xml::serialize(p);
      _format_runs(ctx, p, *fn_spec);
      _set_para_format(ctx, p, *fn_spec);
      if (xml::serialize(p) != before) ++changed;
    }
    if (changed > 0) st.replacements.set(std::string(kFootnotesPart), zudovudud::to_doc_xml(fn_doc->root()));
  } catch (const std::exception&) {
    // The footnotes stay as the input has them; the run goes on.
  }
}

void _reference_pass(FixState& st) {
  if (!st.has_profile() || !st.ref_start) return;
  const std::size_t start = *st.ref_start;
  const Json* heading_spec = _level_entry(st.profile, "reference_heading");
  const Json* ref_spec = _level_entry(st.profile, "reference");

  // The entry loop; `stopped_at` is the paragraph that ended the list.
  std::optional<std::size_t> stopped_at;
  for (std::size_t j = start; j < st.paras_list.size(); ++j) {
    xml::Element* p = st.paras_list[j];
    if (st.tbl_ps.count(p)) continue;
    const std::string rt = trimmed_text(p);
    if (rt.empty()) continue;
    // The list ends where Word's reading of it ends (entries broken over two
    // paragraphs included), or where the entry test ends it.
    const bool past_view_end =
        st.view && st.view->ref_start() == start && st.view->ref_end() && j >= *st.view->ref_end();
    if (j > start && (past_view_end || ends_entry_list(st, p, rt))) {
      stopped_at = j;
      break;
    }
    if (_is_toc_style(_cur_style_id(p), &st.styles_map, &st.heading_sids) || _para_has_toc_field(p)) continue;
    if (_has_image(p)) continue;
    // A heading Word shows among the entries is the main pass's.
    if (j > start && st.view && j < st.view->size() && (*st.view)[j].role == zudovudud::Role::kHeading) continue;
    if (j == start) {
      if (heading_spec && _para_needs_fix(p, *heading_spec))
        format_and_record(st, p, *heading_spec, "reference_heading", rt, 0.95);
      continue;
    }
    if (!ref_spec) continue;
    const Json entry_spec = _ref_entry_spec_for_text(rt, *ref_spec);
    if (_para_needs_fix(p, entry_spec)) format_and_record(st, p, entry_spec, "reference", rt, 0.95);
  }

  // Leftover hanging indents after the list, in repair runs. The scan for
  // the end begins at the paragraph that ended the entry loop (which its
  // end test always accepts), so an entry that mentions 附录 or 致谢 is never
  // taken for the list's end and the entries just formatted are never
  // cleared again; a list that runs to the document's end leaves nothing.
  if (!st.modify() || !stopped_at) return;
  for (std::size_t j2 = *stopped_at; j2 < st.paras_list.size(); ++j2) {
    const xml::Element* p = st.paras_list[j2];
    if (st.tbl_ps.count(p)) continue;
    const std::string t2 = trimmed_text(p);
    if (t2.empty()) continue;
    if (ends_reference_matter(t2)) {
      clear_leftover_hanging(st, j2);
      return;
    }
  }
}

}  // namespace headings_fix
