// The schema order of WordprocessingML children: the place of a w: element
// in a schema sequence of local names, and the insertion of a child at its
// place among its siblings.
#pragma once

#include <span>
#include <string_view>

#include "xml/xml.hpp"

namespace zudovudud {

// The place of a w: element in a schema sequence of local names; -1 for a
// name outside it (another namespace included).
int seq_position(std::span<const std::string_view> seq, const xml::Element* el);

// Inserts `child` into `parent` right before the first other child whose key
// is greater than `child`'s, or appends it when there is none. `key` takes a
// const xml::Element* and gives an int.
template <class Key>
void insert_by_key(xml::Element* parent, xml::Element* child, const Key& key) {
  const int own = key(child);
  for (xml::Element* c = xml::first_element(parent); c; c = xml::next_element(c)) {
    if (c != child && key(c) > own) {
      xml::insert_before(c, child);
      return;
    }
  }
  xml::append(parent, child);
}

// Inserts `child` into `parent` before the first child that `seq` puts after
// it (insert_by_key by seq_position); children outside the sequence are
// passed over.
void insert_in_sequence(xml::Element* parent, xml::Element* child, std::span<const std::string_view> seq);

}  // namespace zudovudud
