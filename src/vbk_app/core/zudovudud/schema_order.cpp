/*
 * Ranks w: elements by their index in a given sequence, the key that places a new child.
 */
#include "zudovudud/schema_order.hpp"

#include "zudovudud/zudovudud.hpp"

namespace zudovudud {

int seq_position(std::span<const std::string_view> seq, const xml::Element* el) {
  if (!xml::in_namespace(el, W)) return -1;
  const std::string_view local = xml::local_name(el);
  for (std::size_t i = 0; i < seq.size(); ++i)
    if (seq[i] == local) return static_cast<int>(i);
  return -1;
}

void insert_in_sequence(xml::Element* parent, xml::Element* child, std::span<const std::string_view> seq) {
  // A child outside `seq` has key -1, so it goes before the first sibling that `seq` lists.
  insert_by_key(parent, child, [seq](const xml::Element* el) { return seq_position(seq, el); });
}

}  // namespace zudovudud
