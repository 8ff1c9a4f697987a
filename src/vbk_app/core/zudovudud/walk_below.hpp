// Inside the toolkit: the walk over the elements below one element.
#pragma once

#include <string_view>

#include "xml/xml.hpp"

namespace zudovudud {

// Visits the elements strictly below `top` in document order; `visit(el)`
// gives whether the walk goes on into el's own children.
template <class Visit>
void walk_below(const xml::Element* top, Visit&& visit) {
  const xml::Element* el = xml::first_element(top);
  while (el) {
    if (visit(el))
      if (const xml::Element* child = xml::first_element(el)) {
        el = child;
        continue;
      }
    while (el != top) {
      if (const xml::Element* next = xml::next_element(el)) {
        el = next;
        break;
      }
      el = xml::parent(el);
    }
    if (el == top) return;
  }
}

// Visits the elements of a paragraph's own content below `p` in document
// order, as walk_below does, passing over what belongs elsewhere: the
// paragraph's and its runs' properties (w:pPr, w:rPr), tracked deletions
// and moves away (w:del, w:moveFrom), a text box anchored in it
// (w:txbxContent), a paragraph nested in it and an alternate content's
// fallback copy (mc:Fallback); none of these is visited or walked into.
template <class Visit>
void walk_own_content(const xml::Element* p, Visit&& visit) {
  static constexpr std::string_view kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  static constexpr std::string_view kMc = "http://schemas.openxmlformats.org/markup-compatibility/2006";
  walk_below(p, [&](const xml::Element* el) {
    const std::string_view n = xml::local_name(el);
    if (xml::in_namespace(el, kW)) {
      if (n == "pPr" || n == "rPr" || n == "del" || n == "moveFrom" || n == "txbxContent" || n == "p") return false;
    } else if (n == "Fallback" && xml::in_namespace(el, kMc)) {
      return false;
    }
    return visit(el);
  });
}

}  // namespace zudovudud
