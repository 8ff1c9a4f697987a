// Inside zudovudud only: the section spans that a walk over the main part
// gathers as it goes, so that a walk made for other ends (the paragraph
// records) gives them without one of its own.
#pragma once

#include <string_view>
#include <vector>

#include "zudovudud/styles_paragraphs.hpp"

namespace zudovudud {

// Fed every w: element of a pre-order walk from `root` (enter on the way
// down, leave after its subtree, with the element's local name), it gathers
// what section_spans gives for that root. Everything inside a w:sectPr is
// passed over: a section's properties hold no paragraphs.
class SectionTracker {
 public:
  explicit SectionTracker(const xml::Element* root) : root_(root) {}
  void enter(const xml::Element* el, std::string_view local);
  void leave(const xml::Element* el, std::string_view local);
  std::vector<SectionSpan> take() { return std::move(out_); }

 private:
  void close(const xml::Element* sect);

  const xml::Element* root_;
  std::vector<SectionSpan> out_;
  std::size_t first_ = 0, count_ = 0;
  int sect_open_ = 0;  // w:sectPr elements enclosing the current one
};

}  // namespace zudovudud
