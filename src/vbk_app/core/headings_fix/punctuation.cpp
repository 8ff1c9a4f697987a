// The punctuation pass: half-width punctuation in the prose of the main text
// becomes full-width, each w:t judged by itself, with one change per changed
// paragraph.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "headings_fix/content_patterns.hpp"
#include "headings_fix/headings_fix.hpp"
#include "pyc/text.hpp"

namespace headings_fix {

namespace {

// What one walk below a paragraph finds: its w:t elements in document order
// and whether an image or a contents field stands below it.
struct ParaParts {
  std::vector<xml::Element*> texts;
  bool image_or_toc = false;
};

void read_parts(const xml::Element* p, ParaParts& parts) {
  parts.texts.clear();
  parts.image_or_toc = is_toc_instruction(p);
  for (xml::Element* el = xml::next_in_subtree(p, p); el; el = xml::next_in_subtree(el, p)) {
    if (xml::is_named(el, zudovudud::W, "t"))
      parts.texts.push_back(el);
    else if (!parts.image_or_toc && (is_image_container(el) || is_toc_instruction(el)))
      parts.image_or_toc = true;
  }
}

// The paragraph's text into `out`: the texts of its w:t, as _text_of gives it.
void text_of(const ParaParts& parts, std::string& out, std::string& scratch) {
  out.clear();
  for (const xml::Element* t : parts.texts) out += xml::text_view(t, scratch);
}

// The prose that the pass may change, its text stripped: no table or image
// paragraph, no contents matter, structural title, numbered heading or caption.
bool prose(const xml::Element* p, std::string_view text, const ParaParts& parts,
           const std::unordered_set<const xml::Element*>& tbl_ps, const CaptionMap& cap_targets,
           const zudovudud::StyleMap* styles_map, const std::set<std::string>* heading_sids) {
  if (tbl_ps.count(p) || text.empty() || parts.image_or_toc) return false;
  if (zudovudud::is_toc_residue(text)) return false;
  if (_is_toc_style(_cur_style_id(p), styles_map, heading_sids)) return false;
  if (zudovudud::is_structural_title(text) || zudovudud::detect_heading(text).level) return false;
  return !cap_targets.contains(p);
}

// The pass, one paragraph after another; the room for their parts and texts
// is kept from one to the next.
class PunctPass {
 public:
  PunctPass(const std::unordered_set<const xml::Element*>& tbl_ps, const CaptionMap& cap_targets,
            const zudovudud::StyleMap* styles_map, const std::set<std::string>* heading_sids,
            const zudovudud::DocumentView* view, std::vector<Change>& out)
      : tbl_ps_(tbl_ps),
        cap_targets_(cap_targets),
        styles_map_(styles_map),
        heading_sids_(heading_sids),
        view_(view),
        out_(out) {}

  // The paragraph `p`, the i-th of the document.
  void visit(xml::Element* p, std::size_t i) {
    // With a view only body text is prose; a paragraph it does not hold is none.
    if (view_ && (i >= view_->size() || (*view_)[i].role != zudovudud::Role::kBodyText)) return;
    read_parts(p, parts_);
    text_of(parts_, whole_, scratch_);
    const std::string_view text = pyc::strip_view(whole_);
    // A text without a mark to change is left alone before its kind is judged.
    if (!zudovudud::has_half_width_mark(text)) return;
    if (!prose(p, text, parts_, tbl_ps_, cap_targets_, styles_map_, heading_sids_)) return;
    const zudovudud::PunctTally counts = zudovudud::replace_punct_in_texts(parts_.texts, &after_);
    if (counts.empty()) return;
    Json counts_json = Json::object();
    counts_json.get_ref<Json::object_t&>().reserve(counts.kinds);
    for (std::size_t k = 0; k < counts.kinds; ++k)
      counts_json.emplace(std::string(zudovudud::PUNCT_LABELS[counts.order[k]].key), counts.n[counts.order[k]]);
    std::string summary = zudovudud::punct_counts_summary(counts);
    Change c;
    std::string shown = summary;
    c.rec = change_record("punctuation", pyc::cp_prefix(pyc::strip_view(after_), 40), 0, "半角标点",
                          std::move(summary), std::move(shown), 0.9, 4);
    c.rec.emplace("count", counts.total());
    c.rec.emplace("counts", std::move(counts_json));
    c.rec.emplace("para_index", i);
    c.para = p;
    out_.push_back(std::move(c));
  }

 private:
  const std::unordered_set<const xml::Element*>& tbl_ps_;
  const CaptionMap& cap_targets_;
  const zudovudud::StyleMap* styles_map_;
  const std::set<std::string>* heading_sids_;
  const zudovudud::DocumentView* view_;
  std::vector<Change>& out_;
  ParaParts parts_;
  std::string whole_, scratch_;
  std::string after_;  // the paragraph's text once replaced
};

}  // namespace

std::vector<Change> _punctuation_pass(xml::Element* root, std::optional<std::size_t> first_chap,
                                      std::optional<std::size_t> ref_start,
                                      const std::unordered_set<const xml::Element*>& tbl_ps,
                                      const CaptionMap& cap_targets, const zudovudud::StyleMap* styles_map,
                                      const std::set<std::string>* heading_sids,
                                      const std::vector<xml::Element*>* given,
                                      const zudovudud::DocumentView* view) {
  std::vector<Change> out;
  if (!root || !first_chap) return out;
  PunctPass pass(tbl_ps, cap_targets, styles_map, heading_sids, view, out);
  if (given) {
    const std::vector<xml::Element*>& paras = *given;
    const std::size_t end = ref_start ? std::min(*ref_start, paras.size()) : paras.size();
    // Room for a change on every paragraph: no list grown time after time.
    if (end > *first_chap + 1) out.reserve(end - *first_chap - 1);
    for (std::size_t i = *first_chap + 1; i < end; ++i) pass.visit(paras[i], i);
    return out;
  }
  // The paragraphs met in document order, each replaced as soon as it is met:
  // the pass changes texts only, never an element, so the order is that of a
  // list made before anything changes, and each paragraph is read while the
  // walk has just brought it into the cache.
  std::size_t i = 0;
  for (xml::Element* el = root; el; el = xml::next_in_subtree(el, root)) {
    if (!xml::is_named(el, zudovudud::W, "p")) continue;
    if (ref_start && i >= *ref_start) break;
    if (i > *first_chap) pass.visit(el, i);
    ++i;
  }
  return out;
}

}  // namespace headings_fix
