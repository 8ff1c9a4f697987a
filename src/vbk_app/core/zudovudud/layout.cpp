// Page margins of the main section and the border edges that tables set on
// themselves.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pyc/text.hpp"
#include "zudovudud/zudovudud.hpp"

namespace zudovudud {
namespace {

// One section: the w:sectPr that ends it and the paragraphs it holds.
struct Section {
  const xml::Element* sect_pr;
  std::int64_t paras;
};

bool is_w(const xml::Element* el, std::string_view local) {
  return xml::is_named(el, W, local);
}

// The section break a paragraph carries: its w:pPr's own w:sectPr (a tracked
// earlier version under w:pPrChange does not count).
const xml::Element* section_break_of(const xml::Element* p) {
  const xml::Element* ppr = xml::first_child(p, WR + "pPr");
  return ppr ? xml::first_child(ppr, WR + "sectPr") : nullptr;
}

// The sections below `root` in document order. A paragraph whose properties
// hold a w:sectPr ends a section and belongs to it, with every paragraph
// nested in it (text boxes); the body's own w:sectPr ends the last section.
// Paragraphs after the last break of a body without its own w:sectPr belong
// to no section that states properties, and are not counted.
std::vector<Section> sections(const xml::Element* root) {
  std::vector<Section> out;
  std::int64_t count = 0;
  // Leaving a paragraph ends its section when it carries a break.
  const auto leave = [&](const xml::Element* el) {
    if (!is_w(el, "p")) return;
    if (const xml::Element* sect = section_break_of(el)) {
      out.push_back({sect, count});
      count = 0;
    }
  };
  // A pre-order walk that also notes where each element ends.
  const xml::Element* el = root;
  while (el) {
    const bool sect_pr = is_w(el, "sectPr");
    if (!sect_pr && is_w(el, "p")) ++count;
    if (sect_pr && el != root && is_w(xml::parent(el), "body")) {
      out.push_back({el, count});
      count = 0;
    }
    // A section's properties hold no paragraphs: not entered.
    const xml::Element* child = sect_pr ? nullptr : xml::first_element(el);
    if (child) {
      el = child;
      continue;
    }
    while (el) {
      leave(el);
      if (el == root) return out;
      if (const xml::Element* next = xml::next_element(el)) {
        el = next;
        break;
      }
      el = xml::parent(el);
    }
  }
  return out;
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
  // The main section holds the most paragraphs; of equals, the first. A cover
  // or a title page set up on its own gives way to the body.
  const Section* best = nullptr;
  const std::vector<Section> all = sections(root);
  for (const Section& sec : all)
    if (!best || sec.paras > best->paras) best = &sec;
  if (!best) return out;
  const xml::Element* pg = xml::first_child(best->sect_pr, WR + "pgMar");
  if (!pg) return out;
  static constexpr std::array<const char*, 7> kKeys = {"top",    "bottom", "left",  "right",
                                                       "header", "footer", "gutter"};
  for (const char* key : kKeys) {
    if (auto v = xml::attr(pg, WR + key)) out[key] = *v;
  }
  return out;
}

PropMap table_own_edges(const xml::Element* tbl) {
  static constexpr std::array<const char*, 6> kEdges = {"top", "left", "bottom", "right", "insideH", "insideV"};
  PropMap edges = PropMap::object();
  const xml::Element* pr = tbl ? xml::first_child(tbl, WR + "tblPr") : nullptr;
  const xml::Element* borders = pr ? xml::first_child(pr, WR + "tblBorders") : nullptr;
  if (!borders) return edges;
  for (const char* name : kEdges) {
    const xml::Element* edge = xml::first_child(borders, WR + name);
    if (!edge) continue;
    auto val = xml::attr(edge, WR + "val");
    if (visible_edge(val)) edges[name] = *val;
  }
  return edges;
}

std::vector<PropMap> tables(const xml::Element* root) {
  std::vector<PropMap> out;
  if (!root) return out;
  for (const xml::Element* tbl : xml::iter(root, WR + "tbl")) out.push_back(table_own_edges(tbl));
  return out;
}

}  // namespace zudovudud
