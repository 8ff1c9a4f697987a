// Part of the zudovudud interface (include zudovudud.hpp, not this file): the
// labels that Word's automatic numbering shows in front of paragraphs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xml/xml.hpp"

namespace zudovudud {

class StyleMap;

// The numbering of one paragraph as Word shows it.
struct NumberLabel {
  std::string num_id;      // the w:num it takes
  int ilvl = 0;            // its level, 0 to 8
  std::string level_text;  // the level's w:lvlText val as written ("第%1章", "%1.%2")
  std::string fmt;         // the level's w:numFmt val ("decimal", "chineseCounting", "bullet" ...)
  // The label with its counters filled in ("第1章", "2.3"), or nullopt where
  // it cannot be worked out for certain (a bullet, an unknown format, legal
  // numbering, a style link, a replaced level, its own restart rule).
  std::optional<std::string> text;
  std::string suff = "tab";  // what follows the label: tab, space or nothing
};

// The labels of the numbered paragraphs of a main part, counted as Word counts
// its lists: per abstract definition, each level restarting after a use of a
// level above it, a list instance's start overrides taking effect at its first
// use. Word shows the first choice of alternate content (mc:Choice); the
// fallback copy (mc:Fallback) gets the count a reader that shows it would
// give, and neither advances the other's.
class NumberingLabels {
 public:
  // Where a paragraph's w:numPr may come from.
  enum class Source {
    kOwn,         // its own w:pPr only
    kStyleChain,  // its own, else its paragraph style's and that style's bases'
  };
  // `numbering_root` is the root of word/numbering.xml (null: no numbering,
  // no labels); `paras` every w:p of the main part in document order;
  // `styles` the style map (needed for kStyleChain; null reads own numPr
  // only). Elements must outlive the object.
  NumberingLabels(const xml::Element* numbering_root, const std::vector<const xml::Element*>& paras,
                  const StyleMap* styles = nullptr, Source source = Source::kOwn);
  ~NumberingLabels();
  NumberingLabels(NumberingLabels&&) noexcept;
  NumberingLabels& operator=(NumberingLabels&&) noexcept;

  // The numbering of `p`, or null when it has none (no w:numPr, numbering
  // switched off with numId 0, a dangling id, a level the list lacks).
  const NumberLabel* of(const xml::Element* p) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Where a paragraph's numbering comes from, read through its style chain as
// Word reads it: the list instance and level it takes, whether its paragraph
// style (or a base) names a list of its own, and that level's definition.
struct ParaNumbering {
  std::string num_id;  // the w:num it takes
  int ilvl = 0;        // its level, 0 to 8
  // Its style chain gives a w:numId other than 0: without its own w:numPr
  // the paragraph would still be numbered.
  bool style_numbered = false;
  // The level's w:lvl: the instance's level override when it holds one,
  // else its abstract definition's (a numStyleLink followed once through the
  // style map); null when the list has no such level.
  const xml::Element* level = nullptr;
};

// Takes a paragraph `p`, the root of word/numbering.xml (null: none) and the
// style map (null: own w:numPr only); gives the numbering it shows, or
// nullopt when it has none (no w:numPr along the chain, numId 0, a list
// instance the part lacks, a level outside 0 to 8). Never throws.
std::optional<ParaNumbering> paragraph_numbering(const xml::Element* p, const xml::Element* numbering_root,
                                                 const StyleMap* styles);

}  // namespace zudovudud
