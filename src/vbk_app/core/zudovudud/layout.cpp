// Page margins of the first section and the border edges that tables set on
// themselves.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "pyc/text.hpp"
#include "zudovudud/zudovudud.hpp"

namespace zudovudud {
namespace {

// The first element named `qn` strictly below `root` in document order.
const xml::Element* first_below(const xml::Element* root, std::string_view qn) {
  return xml::find_descendant(root, [qn](const xml::Element* el) { return xml::is(el, qn); });
}

bool visible_edge(const std::optional<std::string>& val) {
  if (!val || val->empty()) return false;
  const std::string v = pyc::lower(*val);
  return v != "none" && v != "nil";
}

}  // namespace

PropMap margins(const xml::Element* root) {
  PropMap out = PropMap::object();
  if (!root) return out;
  const xml::Element* sect = first_below(root, WR + "sectPr");
  if (!sect) return out;
  const xml::Element* pg = xml::first_child(sect, WR + "pgMar");
  if (!pg) return out;
  static constexpr std::array<const char*, 7> kKeys = {"top",    "bottom", "left",  "right",
                                                       "header", "footer", "gutter"};
  for (const char* key : kKeys) {
    if (auto v = xml::attr(pg, WR + key)) out[key] = *v;
  }
  return out;
}

std::vector<PropMap> tables(const xml::Element* root) {
  std::vector<PropMap> out;
  if (!root) return out;
  static constexpr std::array<const char*, 6> kEdges = {"top",    "left",    "bottom",
                                                        "right", "insideH", "insideV"};
  for (const xml::Element* tbl : xml::iter(root, WR + "tbl")) {
    PropMap edges = PropMap::object();
    const xml::Element* pr = xml::first_child(tbl, WR + "tblPr");
    const xml::Element* borders = pr ? xml::first_child(pr, WR + "tblBorders") : nullptr;
    if (borders) {
      for (const char* name : kEdges) {
        const xml::Element* edge = xml::first_child(borders, WR + name);
        if (!edge) continue;
        auto val = xml::attr(edge, WR + "val");
        if (visible_edge(val)) edges[name] = *val;
      }
    }
    out.push_back(std::move(edges));
  }
  return out;
}

}  // namespace zudovudud
