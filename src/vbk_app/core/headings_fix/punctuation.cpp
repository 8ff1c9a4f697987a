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

// The marks that the replacement may change; a text without any is left
// alone before its kind is judged.
constexpr std::string_view kReplaceable = ",;:?!()";

// The prose that the pass may change, its text stripped: no table or image
// paragraph, no contents matter, structural title, numbered heading or caption.
bool prose(const xml::Element* p, const std::string& text, const std::unordered_set<const xml::Element*>& tbl_ps,
           const CaptionMap& cap_targets, const zudovudud::StyleMap* styles_map,
           const std::set<std::string>* heading_sids) {
  if (tbl_ps.count(p) || text.empty() || _has_image_or_toc_field(p)) return false;
  if (zudovudud::is_toc_residue(text)) return false;
  if (_is_toc_style(_cur_style_id(p), styles_map, heading_sids)) return false;
  if (zudovudud::is_structural_title(text) || zudovudud::detect_heading(text).level) return false;
  return !cap_targets.contains(p);
}

}  // namespace

std::vector<Change> _punctuation_pass(xml::Element* root, std::optional<std::size_t> first_chap,
                                      std::optional<std::size_t> ref_start,
                                      const std::unordered_set<const xml::Element*>& tbl_ps,
                                      const CaptionMap& cap_targets, const zudovudud::StyleMap* styles_map,
                                      const std::set<std::string>* heading_sids,
                                      const std::vector<xml::Element*>* given) {
  std::vector<Change> out;
  if (!root || !first_chap) return out;
  // Listed once, before anything changes.
  std::vector<xml::Element*> listed;
  if (!given) listed = xml::iter(root, zudovudud::WR + "p");
  const std::vector<xml::Element*>& paras = given ? *given : listed;
  const std::size_t end = ref_start ? std::min(*ref_start, paras.size()) : paras.size();
  // Room for a change on every paragraph: no list grown time after time.
  if (end > *first_chap + 1) out.reserve(end - *first_chap - 1);
  for (std::size_t i = *first_chap + 1; i < end; ++i) {
    xml::Element* p = paras[i];
    const std::string text = pyc::strip(_text_of(p));
    if (text.find_first_of(kReplaceable) == std::string::npos) continue;
    if (!prose(p, text, tbl_ps, cap_targets, styles_map, heading_sids)) continue;
    std::string after;  // the paragraph's text once replaced
    const zudovudud::PunctCounts counts = zudovudud::replace_punct_in_paragraph(p, &after);
    if (counts.empty()) continue;
    Json counts_json = Json::object();
    counts_json.get_ref<Json::object_t&>().reserve(counts.size());
    for (const auto& [key, n] : counts) counts_json.emplace(key, n);
    const std::string summary = zudovudud::punct_counts_summary(counts);
    // Built member by member: a braced list would copy every value once more.
    Change c;
    c.rec = Json::object();
    c.rec.get_ref<Json::object_t&>().reserve(11);
    c.rec.emplace("kind", "punctuation");
    c.rec.emplace("text", pyc::cp_prefix(pyc::strip(after), 40));
    c.rec.emplace("level", 0);
    c.rec.emplace("old", "半角标点");
    c.rec.emplace("new", summary);
    c.rec.emplace("new_name", summary);
    c.rec.emplace("conf", 0.9);
    c.rec.emplace("count", zudovudud::punct_total(counts));
    c.rec.emplace("counts", std::move(counts_json));
    c.rec.emplace("para_index", i);
    c.para = p;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace headings_fix
