// Page margins of the main section and the border edges that tables set on
// themselves.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pyc/text.hpp"
#include "zudovudud/sections.hpp"
#include "zudovudud/zudovudud.hpp"

namespace zudovudud {
namespace {

bool is_w(const xml::Element* el, std::string_view local) {
  return xml::is_named(el, W, local);
}

// The section break a paragraph carries: its w:pPr's own w:sectPr (a tracked
// earlier version under w:pPrChange does not count).
const xml::Element* section_break_of(const xml::Element* p) {
  const xml::Element* ppr = xml::first_child(p, W, "pPr");
  return ppr ? xml::first_child(ppr, W, "sectPr") : nullptr;
}

}  // namespace

// A paragraph whose properties hold a w:sectPr ends a section and belongs to
// it, with every paragraph nested in it (text boxes); the body's own w:sectPr
// ends the last section.
void SectionTracker::close(const xml::Element* sect) {
  // The element API hands out mutable elements of a const tree alike.
  out_.push_back({const_cast<xml::Element*>(sect), first_, count_});
  first_ += count_;
  count_ = 0;
}

void SectionTracker::enter(const xml::Element* el, std::string_view local) {
  if (local == "sectPr") {
    if (sect_open_ == 0 && el != root_ && is_w(xml::parent(el), "body")) close(el);
    ++sect_open_;
  } else if (local == "p" && sect_open_ == 0) {
    ++count_;
  }
}

void SectionTracker::leave(const xml::Element* el, std::string_view local) {
  if (local == "sectPr") {
    --sect_open_;
  } else if (local == "p" && sect_open_ == 0) {
    // Leaving a paragraph ends its section when it carries a break.
    if (const xml::Element* sect = section_break_of(el)) close(sect);
  }
}

std::vector<SectionSpan> section_spans(const xml::Element* root) {
  if (!root) return {};
  SectionTracker spans(root);
  // A pre-order walk that also notes where each element ends; each name
  // looked at once. A section's properties are not entered.
  const auto local_of = [](const xml::Element* el) {
    return xml::in_namespace(el, W) ? xml::local_name(el) : std::string_view();
  };
  const xml::Element* el = root;
  while (el) {
    const std::string_view local = local_of(el);
    spans.enter(el, local);
    const xml::Element* child = local == "sectPr" ? nullptr : xml::first_element(el);
    if (child) {
      el = child;
      continue;
    }
    while (el) {
      spans.leave(el, local_of(el));
      if (el == root) return spans.take();
      if (const xml::Element* next = xml::next_element(el)) {
        el = next;
        break;
      }
      el = xml::parent(el);
    }
  }
  return spans.take();
}

namespace {

bool visible_edge(const std::optional<std::string>& val) {
  if (!val || val->empty()) return false;
  const std::string v = pyc::lower(*val);
  return v != "none" && v != "nil";
}

}  // namespace

namespace {

xml::Element* main_of(const std::vector<SectionSpan>& all) {
  // The main section holds the most paragraphs; of equals, the first. A cover
  // or a title page set up on its own gives way to the body.
  const SectionSpan* best = nullptr;
  for (const SectionSpan& sec : all)
    if (!best || sec.count > best->count) best = &sec;
  return best ? best->sect_pr : nullptr;
}

}  // namespace

xml::Element* main_section(const xml::Element* root) { return main_of(section_spans(root)); }

PropMap margins(const xml::Element* root) { return margins_of(section_spans(root)); }

PropMap margins_of(const std::vector<SectionSpan>& spans) {
  PropMap out = PropMap::object();
  const xml::Element* sect = main_of(spans);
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
