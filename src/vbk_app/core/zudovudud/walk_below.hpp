// Inside the toolkit: the walk over the elements below one element.
#pragma once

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

}  // namespace zudovudud
