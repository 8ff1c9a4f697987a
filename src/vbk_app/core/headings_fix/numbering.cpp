// The numbering removal pass: Word's automatic list numbering of body
// paragraphs becomes plain text. The label Word shows is written as text at
// the start of the paragraph before its w:numPr goes, so no list label is
// lost; where the label cannot be worked out exactly the numbering stays.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "headings_fix/headings_fix.hpp"
#include "pyc/text.hpp"
#include "zudovudud/zudovudud.hpp"

namespace headings_fix {

using zudovudud::WR;

namespace {

const std::string kXmlSpace = "{http://www.w3.org/XML/1998/namespace}space";

// The first run of the paragraph that shows text (text boxes aside).
const xml::Element* first_text_run(const xml::Element* p) {
  for (const xml::Element* r : xml::iter(p, WR + "r")) {
    bool in_box = false;
    for (const xml::Element* a = xml::parent(r); a && a != p; a = xml::parent(a))
      if (xml::is(a, WR + "txbxContent")) in_box = true;
    if (!in_box && xml::first_child(r, WR + "t")) return r;
  }
  return nullptr;
}

// Writes the label, whose text is known, as one run right after the paragraph
// properties.
void write_label(xml::Element* p, xml::Element* ppr, const zudovudud::NumberLabel& label) {
  xml::Element* run = xml::create(p, WR + "r");
  if (const xml::Element* src = first_text_run(p))
    if (const xml::Element* rpr = xml::first_child(src, WR + "rPr")) xml::append(run, xml::copy_into(p, rpr));
  xml::Element* t = xml::sub_element(run, WR + "t");
  xml::set_text(t, *label.text + (label.suff == "space" ? " " : ""));
  xml::set_attr(t, kXmlSpace, "preserve");
  if (label.suff == "tab") xml::sub_element(run, WR + "tab");
  xml::insert_after(ppr, run);
}

bool skipped_matter(const xml::Element* p, const std::string& t, const zudovudud::StyleMap* styles_map,
                    const std::set<std::string>* heading_sids) {
  if (t.empty()) return false;
  return zudovudud::is_toc_residue(t) || _para_has_toc_field(p) ||
         _is_toc_style(_cur_style_id(p), styles_map, heading_sids) || zudovudud::is_structural_title(t);
}

}  // namespace

std::vector<Change> _remove_numbering_pass(xml::Element* root, std::optional<std::size_t> first_chap,
                                           std::optional<std::size_t> ref_start,
                                           const std::unordered_set<const xml::Element*>& tbl_ps,
                                           const CaptionMap& cap_targets, const zudovudud::StyleMap* styles_map,
                                           const std::set<std::string>* heading_sids,
                                           const xml::Element* numbering_root,
                                           const std::vector<xml::Element*>* given,
                                           const zudovudud::DocumentView* view) {
  std::vector<Change> out;
  if (!root || !first_chap) return out;
  // Listed, and the labels counted, before anything changes.
  std::vector<xml::Element*> listed;
  if (!given) listed = xml::iter(root, WR + "p");
  const std::vector<xml::Element*>& paras = given ? *given : listed;
  const zudovudud::NumberingLabels labels(numbering_root, std::vector<const xml::Element*>(paras.begin(), paras.end()),
                                          styles_map, zudovudud::NumberingLabels::Source::kOwn);
  static const std::string ppr_qn = WR + "pPr", numpr_qn = WR + "numPr";
  for (std::size_t idx = 0; idx < paras.size(); ++idx) {
    xml::Element* p = paras[idx];
    // The cheap tests first: most paragraphs have no numbering of their own.
    if (idx <= *first_chap || (ref_start && idx >= *ref_start)) continue;
    xml::Element* ppr = xml::first_child(p, ppr_qn);
    xml::Element* np = ppr ? xml::first_child(ppr, numpr_qn) : nullptr;
    if (!np || tbl_ps.count(p) || _has_image(p)) continue;
    // Only what Word shows as body text: a text box's list stays a list.
    if (view && (idx >= view->size() || (*view)[idx].role != zudovudud::Role::kBodyText)) continue;
    const std::string text = _text_of(p);
    const std::string t = pyc::strip(text);
    if (skipped_matter(p, t, styles_map, heading_sids) || cap_targets.contains(p)) continue;
    if (_is_heading_para(p, styles_map, heading_sids)) continue;
    const zudovudud::NumberLabel* label = labels.of(p);
    if (!label || !label->text) continue;  // switched off, or no exact label
    // A label that makes the paragraph read as a numbered heading, or as a
    // caption (表5-1 numbered by a list), would make the next run and the
    // checker take it for one.
    const std::string labelled = *label->text + (label->suff == "space" ? " " : "") + text;
    if (zudovudud::detect_heading(labelled).level && !zudovudud::_looks_like_body_despite_heading_style(labelled))
      continue;
    if (zudovudud::_is_caption_para(labelled)) continue;
    write_label(p, ppr, *label);
    xml::remove(np);
    Change c;
    c.rec = change_record("numbering", t.empty() ? std::string("（空段）") : pyc::cp_prefix(t, 40), 0,
                          "自动编号(numPr)", "自动编号已转为正文", "自动编号已转为正文", 0.95);
    c.para = p;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace headings_fix
