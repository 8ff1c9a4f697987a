// Part of the zudovudud interface (include zudovudud.hpp, not this file): the
// document as Word shows it. One view of each paragraph of the main part: its
// visible text, where it stands, its effective paragraph and run formatting,
// its numbering label and the role it plays in a thesis. Built once per
// document by its package's owner (Package::view); the checker, the profile
// extraction, the older check and the fixer read it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zudovudud/numbering.hpp"
#include "zudovudud/run_formats.hpp"
#include "zudovudud/styles_paragraphs.hpp"

namespace zudovudud {

// Where a paragraph stands.
enum class Place {
  kBody,       // at the body's level (content controls and fields around it aside)
  kTableCell,  // inside a table cell
  kTextBox,    // inside a text box (w:txbxContent, v:textbox), at any depth
  kFallback,   // inside an mc:Fallback copy of alternate content: Word shows the
               // mc:Choice; the copy counts nowhere
};

// What a paragraph is in a thesis; the first that applies, in this order.
enum class Role {
  kContents,        // a contents line: contents predicate, TOC style, inside a TOC field's result
  kListOfFigures,   // a line of a list of figures or tables (TOC \c field, "table of figures" style)
  kEmpty,           // no visible text and no picture
  kFigure,          // holds a picture and no other visible text, or is an equation line
  kCode,            // set in a monospace font, or in a code style
  kTextBox,         // inside a text box
  kTableCell,       // inside a table cell
  kFrontMatter,     // before the body start: cover, forms, declarations, abstracts, contents
  kHeading,         // a heading (ParaView::heading_level)
  kCaption,         // a table or figure caption, or its source or note line
  kTitle,           // a short structural title in the text that is no heading (结论, 摘要 …)
  kReferenceHeading,  // the reference list's heading
  kReferenceEntry,  // between the reference heading and the list's end
  kBackMatter,      // from the first back-matter title on: 致谢, 附录, 攻读…期间…, 作者简介
  kBodyText,        // after the body start, before the reference heading and the back matter
  kSkipped,         // an mc:Fallback copy
};

// The role's name for reports and tests: "contents", "list_of_figures",
// "empty", "figure", "code", "text_box", "table_cell", "front_matter",
// "heading", "caption", "title", "reference_heading", "reference_entry",
// "back_matter", "body_text", "skipped".
std::string_view role_name(Role role);

// One run of a paragraph that shows text.
struct RunView {
  const xml::Element* run = nullptr;
  // Its visible text: w:t, w:tab as a tab, w:br and w:cr as a line feed,
  // w:noBreakHyphen as a hyphen, w:sym as its character. A view of its
  // paragraph's `text`, valid while the document view lives.
  std::string_view text;
  RunFormat format;  // effective
};

struct ParaView {
  const xml::Element* p = nullptr;
  Place place = Place::kBody;
  // The visible text: its runs' texts (RunView::text), tracked
  // insertions included, tracked deletions (w:del, w:delText, w:moveFrom) left
  // out; text boxes anchored in the paragraph left out. Not trimmed.
  std::string text;
  // The label that Word's numbering shows (null: none) and the text read with
  // it: the label, then a blank unless the numbering puts nothing after it,
  // then `text`; `text` when there is no label or it cannot be worked out.
  // A view of `text` or of `label_text`, valid while the document view lives.
  const NumberLabel* numbering = nullptr;
  std::string_view labelled;
  std::string label_text;  // the labelled text where it differs from `text`
  std::optional<std::string> style;  // the paragraph's own w:pStyle val
  PropMap ppr = PropMap::object();   // effective paragraph properties (ParaFormats)
  std::vector<RunView> runs;         // the runs that show text, in order
  std::optional<int> outline_level;  // 0 to 8, as the listing reads it
  bool has_picture = false;
  Role role = Role::kBodyText;
  int heading_level = 0;  // 1 to 4 for kHeading (4 only from a typed 1.1.1.1), else 0
};

// What most of a paragraph's characters show: the East-Asian font of most of
// its Chinese characters (as the document writes it; "" when none shows one,
// and for text without Chinese characters), the size of most of its visible
// characters (nullopt: none states one) and whether most of them are bold;
// fonts are counted under canonical_font, the first met winning a tie.
struct ShownFormat {
  std::string east_asia;
  std::optional<int> sz;
  bool bold = false;
};
ShownFormat shown_format(const ParaView& v);

// The first-line indent of a paragraph in characters: firstLineChars / 100
// (a value of 0 counts as none, as Word reads it), else firstLine (twips)
// divided by the size in twips (`sz_half_points` × 10);
// nullopt when neither is stated, or firstLine is given without a size; a
// hanging indent counts as a negative first line.
std::optional<double> first_line_chars(const PropMap& ppr, std::optional<int> sz_half_points);

class DocumentView {
 public:
  // Builds the view of the main part `root` with its paragraph records
  // `records` (paragraphs(root, styles), one per w:p in document order, which
  // the view follows index for index), the style map, and the roots of the
  // styles, numbering and theme parts (each null when the package lacks it).
  DocumentView(const xml::Element* root, const std::vector<ParaRecord>& records, const StyleMap& styles,
               const xml::Element* styles_root, const xml::Element* numbering_root, const xml::Element* theme_root);
  // The same with the records asked of `records` only once what the tree
  // shows of each paragraph has been read, so that a caller may make them
  // meanwhile on another thread. The tree and the style map are only read.
  DocumentView(const xml::Element* root, const std::function<const std::vector<ParaRecord>&()>& records,
               const StyleMap& styles, const xml::Element* styles_root, const xml::Element* numbering_root,
               const xml::Element* theme_root);
  // The views of a paragraph's texts point into the paragraph: the view
  // stays where it is made.
  DocumentView(const DocumentView&) = delete;
  DocumentView& operator=(const DocumentView&) = delete;
  DocumentView(DocumentView&&) = delete;
  DocumentView& operator=(DocumentView&&) = delete;

  const std::vector<ParaView>& paras() const { return paras_; }
  std::size_t size() const { return paras_.size(); }
  const ParaView& operator[](std::size_t i) const { return paras_[i]; }

  // The body start (the first chapter heading, as find_body_start reads it
  // with Word's numbering labels), the reference heading, the list's end (the
  // first paragraph after the reference heading that is no entry) and the
  // first back-matter title after the body start; nullopt where there is none.
  std::optional<std::size_t> body_start() const { return body_start_; }
  std::optional<std::size_t> ref_start() const { return ref_start_; }
  std::optional<std::size_t> ref_end() const { return ref_end_; }
  std::optional<std::size_t> back_start() const { return back_start_; }
  // The document holds a TOC field that builds its entries from outline
  // levels or heading styles (\o or \u).
  bool has_outline_toc() const { return has_outline_toc_; }

 private:
  std::vector<ParaView> paras_;
  std::unique_ptr<NumberingLabels> labels_;  // what ParaView::numbering points into
  std::optional<std::size_t> body_start_, ref_start_, ref_end_, back_start_;
  bool has_outline_toc_ = false;
};

// The paragraphs a template's requirements are judged on, ascending: the
// headings of level 1 to 3 and the body text from the body start up to the
// reference heading or the first back-matter title (whichever comes first),
// chapter lines of a typed contents list (_demoted_chapter_indices of
// `records`, the view's records) aside. Empty without a body start.
std::vector<std::size_t> judged_paragraphs(const DocumentView& view, const std::vector<ParaRecord>& records);

// --- recognisers the view's roles rest on ------------------------------------------

// True when `text`, stripped, is the title of back matter: 致谢 (or
// acknowledgements), 附录 (or appendix, 附录A …), 攻读…期间…, 作者简介 (or
// 个人简介, 作者简历); white space inside does not count.
bool is_back_matter_title(std::string_view text);

// True when a paragraph without a label continues the reference entry before
// it: that entry (`previous`, its text) does not end with a full stop (. 。 ．)
// or `text` begins with a URL, a DOI or a page range.
bool continues_reference_entry(std::string_view previous, std::string_view text);

}  // namespace zudovudud
