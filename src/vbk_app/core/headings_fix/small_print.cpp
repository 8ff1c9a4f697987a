// Small print beside tables and pictures: short lines set well below the
// body size next to an object, which the main pass leaves as they are and
// hints at, since they are likely captions or source lines typed by hand.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "headings_fix/headings_fix.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"

namespace headings_fix {

using zudovudud::WR;

namespace {

// Longest text, in characters, that still counts as a line of small print.
constexpr std::size_t kMaxSmallPrintChars = 80;

}  // namespace

std::optional<std::int64_t> _para_font_size_half_pt(const xml::Element* p) {
  for (const xml::Element* r : xml::iter(p, WR + "r")) {
    const xml::Element* rpr = xml::first_child(r, WR + "rPr");
    const xml::Element* sz = rpr ? xml::first_child(rpr, WR + "sz") : nullptr;
    const std::optional<std::string> val = sz ? xml::attr(sz, WR + "val") : std::nullopt;
    if (!val || val->empty()) continue;
    if (std::optional<std::int64_t> v = pyc::parse_int(*val)) return v;
  }
  return std::nullopt;
}

std::unordered_set<const xml::Element*> _find_small_text_near_objects(
    const xml::Element* root, std::optional<std::int64_t> body_sz_half_pt, const CaptionMap& cap_targets,
    std::optional<std::size_t> first_chap, std::optional<std::size_t> ref_start,
    const zudovudud::StyleMap* styles_map) {
  std::unordered_set<const xml::Element*> out;
  if (!root || !body_sz_half_pt || *body_sz_half_pt == 0) return out;
  const BodyFlow flow = _body_flow(root);
  std::unordered_map<const xml::Element*, std::size_t> index;
  for (const xml::Element* p : xml::iter(root, WR + "p")) index.emplace(p, index.size());
  std::vector<bool> image(flow.size(), false);
  // What _near_object tells of each position, marked around every object at once.
  std::vector<bool> near(flow.size(), false);
  for (std::size_t j = 0; j < flow.size(); ++j) {
    image[j] = flow[j].kind == FlowKind::p && _has_image(flow[j].el);
    if (flow[j].kind == FlowKind::tbl || image[j])
      for (std::size_t k = j >= 2 ? j - 2 : 0; k <= j + 2 && k < flow.size(); ++k) near[k] = true;
  }

  // The cheap tests first: the zone, an object near, a small first size.
  for (std::size_t j = 0; j < flow.size(); ++j) {
    const xml::Element* p = flow[j].el;
    if (flow[j].kind != FlowKind::p || image[j] || cap_targets.contains(p)) continue;
    const std::size_t idx = index.at(p);
    if ((first_chap && idx <= *first_chap) || (ref_start && idx >= *ref_start)) continue;
    if (!near[j]) continue;
    const std::optional<std::int64_t> sz = _para_font_size_half_pt(p);
    if (!sz || *sz >= *body_sz_half_pt - 1) continue;
    if (_is_toc_style(_cur_style_id(p), styles_map) || _para_has_toc_field(p)) continue;
    const std::string t = pyc::strip(_text_of(p));
    if (zudovudud::is_structural_title(t)) continue;
    if (pyc::cp_len(t) <= kMaxSmallPrintChars) out.insert(p);
  }
  return out;
}

}  // namespace headings_fix
