// The paragraph listing (text, style, run and paragraph maps, table and
// table-of-contents flags), the table-of-contents tests, the module's patterns
// against Python's re, and effective fonts and sizes of real templates against
// LibreOffice.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "pyc/json.hpp"
#include "pyc/num.hpp"
#include "pyc/proc.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "support/oracle_table.hpp"
#include "support/py_oracle.hpp"
#include "zudovudud/zudovudud.hpp"

using namespace zudovudud;
using pyc::json::Json;
using qmtest::match_cell;

namespace {

// Each piece but the last ends in a space, because adjacent literals join with nothing between
// them, and the places that use the constant put one space before it. A prefix used in a test body
// needs its declaration here for the body to parse.
const std::string kNs =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" )"
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
    R"(xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture" )"
    R"(xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" )"
    R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" )"
    R"(xmlns:v="urn:schemas-microsoft-com:vml" )"
    R"(xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math")";

// The wrapper lets a body hold several top-level elements and still be one well-formed document.
// The body is pasted in unescaped, so it has to be XML already: an ideographic space may be
// written as a character reference, and a bare ampersand would break the parse.
xml::Document doc(const std::string& body) {
  return xml::Document::parse("<w:document " + kNs + "><w:body>" + body + "</w:body></w:document>");
}

// Expectations compare serialised text, so key order counts, and a key holding null is not the
// same as an absent key.
std::string dump(const Json& j) { return pyc::json::dumps(j); }

// The parsed tree is local and gone on return, while callers go on using the map, so the map has
// to stand without the tree.
StyleMap styles_of(const std::string& inner) {
  const xml::Document d = xml::Document::parse("<w:styles " + qmtest::kWDecl + ">" + inner + "</w:styles>");
  return styles_from_root(d.root());
}

// The tree dies on return, so this helper suits tests that look at record values. Tests that also
// need elements, such as those comparing own_text or section pointers, parse with doc() themselves
// and keep the document alive. A null style map means listing without one.
std::vector<ParaRecord> list(const std::string& body, const StyleMap* styles = nullptr) {
  const xml::Document d = doc(body);
  return paragraphs(d.root(), styles);
}

// An inline picture run and a text box anchored in a run, as Word writes them.
const std::string kPicture =
    R"(<w:drawing><wp:inline><a:graphic><a:graphicData><pic:pic/></a:graphicData></a:graphic></wp:inline></w:drawing>)";

// The same paragraphs go in twice, once under mc:Choice and once under mc:Fallback. One paragraph
// in the box therefore adds two records to a listing, and two paragraphs add four.
std::string text_box(const std::string& paragraphs_xml) {
  return R"(<mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wp:anchor><a:graphic><a:graphicData>)"
         R"(<wps:wsp><wps:txbx><w:txbxContent>)" +
         paragraphs_xml +
         R"(</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice>)"
         R"(<mc:Fallback><w:pict><v:shape><v:textbox><w:txbxContent>)" +
         paragraphs_xml + R"(</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent>)";
}

// Every record ends in a bar, so an empty paragraph still leaves a trace: one in a table cell
// prints as "[T]|". The table mark comes before the contents mark.
std::string summary(const std::vector<ParaRecord>& paras) {
  std::string out;
  for (const auto& p : paras) out += p.text + (p.in_table ? "[T]" : "") + (p.in_toc ? "[C]" : "") + "|";
  return out;
}

}  // namespace

// --- the listing ---------------------------------------------------------------------

TEST(Listing, EmptyParagraph) {
  const auto paras = list("<w:p/>");
  ASSERT_EQ(paras.size(), 1u);
  // A missing style is null here, not an empty string. The JSON form has just these six keys, so
  // fields such as has_image, text_breaks or in_toc_field need checks of their own.
  EXPECT_EQ(dump(to_json(paras[0])),
            R"({"text": "", "style": null, "rpr": {}, "pPr": {}, "in_table": false, "in_toc": false})");
  // A body without any w:p gives an empty list, not one empty record.
  EXPECT_TRUE(list("<w:sectPr/>").empty());
}

TEST(Listing, DocumentOrderTablesTextBoxesAndControls) {
  const std::string box = text_box(R"(<w:p><w:r><w:rPr><w:sz w:val="18"/></w:rPr><w:t>框</w:t></w:r></w:p>)");
  // The table flag follows the ancestors: the box in the first paragraph lists 框 unflagged, the
  // same box in a cell lists it flagged. 内 sits two tables deep and still carries one flag, and
  // content controls are passed through without a trace. The two boxes alone give four of the ten
  // records.
  const std::string body =
      R"(<w:p><w:r><w:t>前</w:t></w:r><w:r>)" + box + R"(</w:r><w:r><w:t>后</w:t></w:r></w:p>)" +
      R"(<w:tbl><w:tr><w:tc><w:p><w:r>)" + box + R"(</w:r></w:p>)" +
      R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>内</w:t></w:r></w:p></w:tc></w:tr></w:tbl></w:tc>)" +
      R"(<w:tc><w:sdt><w:sdtContent><w:p><w:r><w:t>控</w:t></w:r></w:p></w:sdtContent></w:sdt></w:tc></w:tr></w:tbl>)" +
      R"(<w:sdt><w:sdtContent><w:p><w:r><w:t>外控</w:t></w:r></w:p></w:sdtContent></w:sdt><w:p><w:r><w:t>末</w:t></w:r></w:p>)";
  const auto paras = list(body);
  // The anchoring paragraph comes first with its own text only; each stored
  // copy of the text box (drawing and fallback) lists its paragraph.
  EXPECT_EQ(summary(paras), "前后|框|框|[T]|框[T]|框[T]|内[T]|控[T]|外控|末|");

  // A paragraph as the root lists itself; a table as the root flags its own.
  const xml::Document p = xml::Document::parse("<w:p " + kNs + "><w:r><w:t>x</w:t></w:r></w:p>");
  EXPECT_EQ(summary(paragraphs(p.root())), "x|");
  const xml::Document t =
      xml::Document::parse("<w:tbl " + kNs + "><w:tr><w:tc><w:p><w:r><w:t>c</w:t></w:r></w:p></w:tc></w:tr></w:tbl>");
  EXPECT_EQ(summary(paragraphs(t.root())), "c[T]|");
}

// What the listing gathers on the way is what its other readers find by
// walks of their own: the sections are section_spans's and the formatted
// paragraphs effective_para_props's, for bodies with breaks in paragraphs,
// table cells and text boxes, tracked changes, paragraphs where no paragraph
// belongs, and roots that are no body.
TEST(Listing, WhatTheListingGathersIsWhatOwnWalksFind) {
  // The break carries a page margin so that the margins comparison below has a value to work on.
  const std::string brk = "<w:pPr><w:sectPr><w:pgMar w:top=\"1\"/></w:sectPr></w:pPr>";
  // This w:sectPr belongs to the former properties kept by change tracking. It is in the tree like
  // any other, so the listing and the separate walk have to treat it the same way.
  const std::string tracked =
      "<w:pPr><w:pPrChange><w:pPr><w:sectPr/></w:pPr></w:pPrChange></w:pPr>";
  const std::vector<std::pair<const char*, std::string>> bodies = {
      {"no section", "<w:p/><w:p/>"},
      {"body section only", "<w:p/><w:p/><w:sectPr/>"},
      {"breaks and the body's", "<w:p/><w:p>" + brk + "</w:p><w:p/><w:p/><w:sectPr/>"},
      {"last break, no body section", "<w:p>" + brk + "</w:p><w:p/>"},
      {"break in a table cell", "<w:tbl><w:tr><w:tc><w:p>" + brk + "</w:p></w:tc></w:tr></w:tbl><w:p/><w:sectPr/>"},
      {"break in a text box's paragraph",
       "<w:p><w:r>" + text_box("<w:p>" + brk + "</w:p><w:p/>") + "</w:r>" + brk + "</w:p><w:p/><w:sectPr/>"},
      {"tracked break", "<w:p>" + tracked + "</w:p><w:p/><w:sectPr><w:sectPrChange><w:sectPr/></w:sectPrChange></w:sectPr>"},
      {"paragraphs inside section properties",
       "<w:p/><w:sectPr><w:p>" + brk + "</w:p><w:sectPr><w:p/></w:sectPr></w:sectPr><w:p/><w:sectPr/>"},
      {"a section's properties first", "<w:sectPr/><w:p/><w:p>" + brk + "</w:p>"},
      {"paragraphs in properties and texts",
       "<w:p><w:pPr><w:jc w:val=\"center\"/><w:p/></w:pPr><w:r><w:rPr><w:p/></w:rPr><w:t><w:p/></w:t></w:r></w:p>"
       "<w:tbl><w:tblPr><w:p/></w:tblPr><w:tblGrid><w:p/></w:tblGrid><w:tr><w:trPr><w:p/></w:trPr>"
       "<w:tc><w:tcPr><w:p/></w:tcPr><w:p><w:pPr><w:ind w:firstLine=\"420\"/></w:pPr></w:p></w:tc></w:tr></w:tbl>"},
  };
  // With an empty map no named style can feed the effective properties, so what is compared comes
  // from the paragraphs themselves.
  const StyleMap no_styles;
  // Spans hold element pointers, which would read badly in a failure message, so each is printed
  // as the position of its w:sectPr under this root, then first and count. A span for the first
  // w:sectPr that starts at record 0 and covers two prints as "0:0+2 ". A pointer not found under
  // the root prints as the number of w:sectPr elements, one past the last valid position.
  auto spans_text = [](const std::vector<SectionSpan>& spans, const xml::Element* root) {
    const std::vector<xml::Element*> all = xml::iter(root, WR + "sectPr");
    std::string out;
    for (const SectionSpan& sp : spans)
      out += std::to_string(std::find(all.begin(), all.end(), sp.sect_pr) - all.begin()) + ":" +
             std::to_string(sp.first) + "+" + std::to_string(sp.count) + " ";
    return out;
  };
  for (const auto& [what, body] : bodies) {
    SCOPED_TRACE(what);
    const xml::Document d = doc(body);
    // The document, and each element below it as a root of its own.
    for (const xml::Element* root : xml::iter(d.root())) {
      ListingExtras extras;
      const std::vector<ParaRecord> recs = paragraphs(root, nullptr, extras);
      // Asking for the extras must not change how many records are listed.
      EXPECT_EQ(recs.size(), paragraphs(root).size());
      EXPECT_EQ(spans_text(extras.spans, root), spans_text(section_spans(root), root)) << xml::tag(root);
      EXPECT_EQ(dump(margins_of(extras.spans)), dump(margins(root)));
      // Two separate objects built alike, so that state kept while reading the walked paragraphs
      // cannot help or spoil the reading of the listed ones.
      ParaFormats a(no_styles, nullptr), b(no_styles, nullptr);
      const std::vector<PropMap> walked = effective_para_props(root, a);
      const std::vector<PropMap> listed = effective_para_props(extras.formatted, b);
      // This has to be fatal: the loop below indexes listed by the size of walked.
      ASSERT_EQ(listed.size(), walked.size()) << xml::tag(root);
      for (std::size_t i = 0; i < walked.size(); ++i) EXPECT_EQ(dump(listed[i]), dump(walked[i]));
    }
  }
  // The extras are filled beforehand on purpose. A null root has nothing to list, yet the call
  // must still empty both members, or a caller reusing the object would keep entries of an earlier
  // document.
  ListingExtras none;
  none.spans = {{nullptr, 0, 0}};
  none.formatted = {nullptr};
  paragraphs(nullptr, nullptr, none);
  EXPECT_TRUE(none.spans.empty() && none.formatted.empty());
}

TEST(Listing, Text) {
  struct Case {
    const char* p;
    const char* text;
  };
  // Only w:t adds to the text. A tab, a break, a symbol, a field instruction, deleted text and a
  // formula's m:t add nothing, so a contents line with a tab reads "1.1 研究背景3", its title and page
  // number run together. Blanks are kept as they are: "  a ", an empty node and "b" give "  a b".
  // A comment inside w:t does not cut the text short.
  const Case cases[] = {
      {R"(<w:r><w:t>1.1 研究背景</w:t></w:r><w:r><w:tab/></w:r><w:r><w:t>3</w:t></w:r>)", "1.1 研究背景3"},
      {R"(<w:r><w:t xml:space="preserve">  a </w:t><w:t/><w:br/><w:cr/><w:sym w:char="F020"/><w:t>b</w:t></w:r>)", "  a b"},
      {R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> PAGEREF _Toc1 \h </w:instrText></w:r>)"
       R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>7</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>)",
       "7"},
      {R"(<w:del><w:r><w:delText>旧</w:delText></w:r></w:del><w:ins><w:r><w:t>新</w:t></w:r></w:ins>)", "新"},
      {R"(<w:hyperlink w:anchor="_Toc1"><w:r><w:t>链接</w:t></w:r></w:hyperlink><w:fldSimple w:instr="PAGE"><w:r><w:t>2</w:t></w:r></w:fldSimple>)",
       "链接2"},
      {R"(<w:sdt><w:sdtContent><w:r><w:t>控件</w:t></w:r></w:sdtContent></w:sdt>)", "控件"},
      {R"(<m:oMath><m:r><m:t>x</m:t></m:r></m:oMath><w:r><w:t>=1</w:t></w:r>)", "=1"},
      {R"(<w:r><w:t>中<!-- c -->文</w:t></w:r>)", "中文"},
      {R"(<w:r><w:t>&#x3000;全角&#x3000;</w:t></w:r>)", "\u3000全角\u3000"},
  };
  for (const auto& c : cases) {
    const auto paras = list(std::string("<w:p>") + c.p + "</w:p>");
    ASSERT_EQ(paras.size(), 1u) << c.p;
    EXPECT_EQ(paras[0].text, c.text) << c.p;
  }
}

TEST(Listing, StyleAndParagraphMap) {
  struct Case {
    const char* p;
    std::optional<std::string> style;
    const char* ppr;
  };
  // A w:pStyle without w:val leaves the style unset, while an empty w:val gives an empty string,
  // and the two stay apart. The style id is not repeated in the paragraph map. Former properties
  // under w:pPrChange and a w:pStyle strayed into a run's properties count for neither.
  const Case cases[] = {
      {R"(<w:pPr><w:pStyle w:val="af1"/><w:jc w:val="center"/></w:pPr>)", "af1", R"({"jc": "center"})"},
      {R"(<w:pPr><w:pStyle/></w:pPr>)", std::nullopt, "{}"},
      {R"(<w:pPr><w:pStyle w:val=""/></w:pPr>)", "", "{}"},
      {R"(<w:pPr><w:pPrChange><w:pPr><w:pStyle w:val="old"/><w:jc w:val="left"/></w:pPr></w:pPrChange></w:pPr>)",
       std::nullopt, "{}"},
      {R"(<w:r><w:rPr><w:pStyle w:val="stray"/></w:rPr></w:r>)", std::nullopt, "{}"},
  };
  for (const auto& c : cases) {
    const auto paras = list(std::string("<w:p>") + c.p + "</w:p>");
    ASSERT_EQ(paras.size(), 1u);
    EXPECT_EQ(paras[0].style, c.style) << c.p;
    EXPECT_EQ(dump(paras[0].pPr), c.ppr) << c.p;
  }
  // The enclosing paragraph has no w:pPr of its own; its text box's does not count.
  const auto boxed = list("<w:p><w:r>" + text_box(R"(<w:p><w:pPr><w:pStyle w:val="box"/></w:pPr></w:p>)") +
                          "</w:r></w:p>");
  // One anchoring paragraph plus the two stored copies of the box's paragraph.
  ASSERT_EQ(boxed.size(), 3u);
  EXPECT_EQ(boxed[0].style, std::nullopt);
  EXPECT_EQ(boxed[1].style, std::optional<std::string>("box"));
}

TEST(Listing, RunForRunProperties) {
  const std::string sz24 = R"(<w:rPr><w:sz w:val="24"/></w:rPr>)";
  struct Case {
    std::string p;
    const char* rpr;
  };
  // The run is chosen in three steps: the first run without a picture that has a non-empty w:t,
  // else the first run without a picture, else none and an empty map. A run holding both text and
  // a picture is passed over, so size 30 gives way to 24 in the second case. Once chosen, a run
  // stands even when it has no properties: 无格式 yields an empty map, not the next run's 24. A run
  // inside a hyperlink takes its turn in document order.
  const Case cases[] = {
      {"<w:r>" + kPicture + "</w:r><w:r>" + sz24 + "<w:t>文</w:t></w:r>", R"({"sz": "24"})"},
      {R"(<w:r><w:rPr><w:sz w:val="30"/></w:rPr><w:t>图</w:t>)" + kPicture + "</w:r><w:r>" + sz24 + "<w:t>文</w:t></w:r>",
       R"({"sz": "24"})"},
      {R"(<w:r><w:rPr><w:sz w:val="30"/></w:rPr><w:pict><v:shape/></w:pict></w:r><w:r>)" + sz24 + "</w:r>",
       R"({"sz": "24"})"},
      {R"(<w:r><w:rPr><w:sz w:val="30"/></w:rPr>)" + kPicture + "</w:r>", "{}"},
      // A run that shows no text (a field character, a tab, a comment
      // reference, an empty w:t) gives way to the first run with text.
      {R"(<w:r><w:rPr><w:b/></w:rPr><w:fldChar w:fldCharType="begin"/></w:r><w:r>)" + sz24 + "<w:t>x</w:t></w:r>",
       R"({"sz": "24"})"},
      {R"(<w:r><w:rPr><w:sz w:val="28"/></w:rPr><w:tab/></w:r><w:r>)" + sz24 + "<w:t>x</w:t></w:r>",
       R"({"sz": "24"})"},
      {R"(<w:r><w:rPr><w:sz w:val="21"/></w:rPr><w:commentReference w:id="0"/></w:r><w:r>)" + sz24 +
           "<w:t>摘要</w:t></w:r>",
       R"({"sz": "24"})"},
      {R"(<w:r><w:rPr><w:sz w:val="21"/></w:rPr><w:t></w:t></w:r><w:r>)" + sz24 + "<w:t>x</w:t></w:r>",
       R"({"sz": "24"})"},
      // Without any run that shows text, the first run without a picture.
      {R"(<w:r><w:rPr><w:sz w:val="28"/></w:rPr><w:tab/></w:r><w:r>)" + sz24 + "<w:br/></w:r>",
       R"({"sz": "28"})"},
      {"<w:r><w:t>无格式</w:t></w:r><w:r>" + sz24 + "<w:t>x</w:t></w:r>", "{}"},
      {R"(<w:hyperlink><w:r><w:rPr><w:sz w:val="20"/></w:rPr><w:t>l</w:t></w:r></w:hyperlink><w:r>)" + sz24 + "</w:r>",
       R"({"sz": "20"})"},
      // Only the run's own w:rPr: a nested one does not count.
      {R"(<w:r><w:ruby><w:rt><w:r><w:rPr><w:sz w:val="10"/></w:rPr></w:r></w:rt></w:ruby></w:r>)", "{}"},
      // A run anchoring a text box holds a picture, and the text box's runs
      // belong to the text box's own paragraphs: a later run of the
      // paragraph stands for it.
      {R"(<w:r><w:rPr><w:sz w:val="30"/></w:rPr>)" +
           text_box(R"(<w:p><w:r><w:rPr><w:sz w:val="18"/></w:rPr><w:t>框</w:t></w:r></w:p>)") + "</w:r><w:r>" + sz24 +
           "</w:r>",
       R"({"sz": "24"})"},
      {R"(<w:r><w:rPr><w:sz w:val="30"/></w:rPr>)" +
           text_box(R"(<w:p><w:r><w:rPr><w:sz w:val="18"/></w:rPr><w:t>框</w:t></w:r></w:p>)") + "</w:r>",
       "{}"},
      {"", "{}"},
  };
  for (const auto& c : cases) {
    const auto paras = list("<w:p>" + c.p + "</w:p>");
    // At least one rather than exactly one, because the cases with a text box list the box's
    // paragraphs too. The record under test is the first.
    ASSERT_GE(paras.size(), 1u);
    EXPECT_EQ(dump(paras[0].rpr), c.rpr) << c.p;
  }
}

TEST(Listing, TableOfContentsFlag) {
  // The ids "21" and "af1" say nothing by themselves. They are tied to a table of contents through
  // the names given here, which is why their cases differ between the two columns below.
  const StyleMap styles = styles_of(
      R"(<w:style w:type="paragraph" w:styleId="21"><w:name w:val="toc 1"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="af1"><w:name w:val="目录"/></w:style>)");
  // The field is opened and separated but not ended, as in the first paragraph of a real contents
  // list. The case's instruction runs go between the two field characters.
  auto instr = [](const std::string& instr_xml) {
    return R"(<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r>)" + instr_xml +
           R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>绪论</w:t></w:r></w:p>)";
  };
  struct Case {
    std::string p;
    bool without_map;
    bool with_map;
  };
  // The instruction has to name TOC as a word of its own, in either case: "_Toc123456" and "TOCX"
  // do not count. Each instruction piece is looked at singly for this flag, so " TO" followed by
  // "C \o " stays unflagged. The in_toc_field flag, tested further down, does join the pieces. The
  // line with a typed dot leader is recognised by its text alone, and the one with a tab has no
  // leader left in its text.
  const Case cases[] = {
      {R"(<w:p><w:pPr><w:pStyle w:val="TOC2"/></w:pPr></w:p>)", true, true},
      {R"(<w:p><w:pPr><w:pStyle w:val="21"/></w:pPr><w:r><w:t>绪论</w:t></w:r></w:p>)", false, true},
      {R"(<w:p><w:pPr><w:pStyle w:val="af1"/></w:pPr><w:r><w:t>目 录</w:t></w:r></w:p>)", false, true},
      {instr(R"(<w:r><w:instrText xml:space="preserve"> TOC \o "1-3" \h \z \u </w:instrText></w:r>)"), true, true},
      {instr(R"(<w:r><w:instrText> toc \o "1-3" </w:instrText></w:r>)"), true, true},
      {instr(R"(<w:r><w:instrText> TO</w:instrText></w:r><w:r><w:instrText>C \o </w:instrText></w:r>)"), false, false},
      {instr(R"(<w:r><w:instrText> PAGEREF _Toc123456 \h </w:instrText></w:r>)"), false, false},
      {instr(R"(<w:r><w:instrText> HYPERLINK \l "_Toc123456" </w:instrText></w:r>)"), false, false},
      {instr(R"(<w:r><w:instrText> TOCX </w:instrText></w:r>)"), false, false},
      {R"(<w:p><w:r><w:t>1.1 研究背景.........3</w:t></w:r></w:p>)", true, true},
      {R"(<w:p><w:r><w:t>1.1 研究背景</w:t></w:r><w:r><w:tab/></w:r><w:r><w:t>3</w:t></w:r></w:p>)", false, false},
      {R"(<w:p><w:pPr><w:pStyle w:val="a"/></w:pPr><w:r><w:t>正文</w:t></w:r></w:p>)", false, false},
  };
  // The same body is listed without and with the map, so a case shows whether the flag needs the
  // style names.
  for (const auto& c : cases) {
    const auto plain = list(c.p);
    const auto mapped = list(c.p, &styles);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].in_toc, c.without_map) << c.p;
    EXPECT_EQ(mapped[0].in_toc, c.with_map) << c.p;
  }
}

// A paragraph's text is its own: a heading whose first run anchors a diagram
// drawn in a text box reads as the heading, not as the diagram's labels.
TEST(Listing, OwnTextOfAParagraphAnchoringATextBox) {
  // Two paragraphs, so that the labels add two records per stored copy and their texts cannot be
  // mistaken for one joined string.
  const std::string labels =
      R"(<w:p><w:r><w:rPr><w:sz w:val="15"/></w:rPr><w:t>用户</w:t></w:r></w:p>)"
      R"(<w:p><w:r><w:t>订单</w:t></w:r></w:p>)";
  const std::string heading_run = R"(<w:r><w:rPr><w:rFonts w:eastAsia="黑体"/><w:sz w:val="28"/></w:rPr>)"
                                  R"(<w:t>4.2 后台业务功能框图</w:t></w:r>)";
  const std::string vml_box = R"(<w:pict><v:shape><v:textbox><w:txbxContent>)" + labels +
                              R"(</w:txbxContent></v:textbox></v:shape></w:pict>)";
  struct Case {
    const char* name;
    std::string body;
    const char* listed;  // summary() of all records
  };
  // The drawing stores its labels twice, giving 1 + 2 × 2 = 5 records; the VML box stores them
  // once, giving 1 + 2 = 3. The box stands before the heading's text in one case and after it in
  // another, since neither position may leak labels into the heading.
  const Case cases[] = {
      {"drawing with its fallback, before the heading's text",
       "<w:p><w:r>" + text_box(labels) + "</w:r>" + heading_run + "</w:p>",
       "4.2 后台业务功能框图|用户|订单|用户|订单|"},
      {"VML text box after the heading's text", "<w:p>" + heading_run + "<w:r>" + vml_box + "</w:r></w:p>",
       "4.2 后台业务功能框图|用户|订单|"},
      {"in a table cell", "<w:tbl><w:tr><w:tc><w:p><w:r>" + vml_box + "</w:r>" + heading_run +
                              "</w:p></w:tc></w:tr></w:tbl>",
       "4.2 后台业务功能框图[T]|用户[T]|订单[T]|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const xml::Document d = doc(c.body);
    const auto paras = paragraphs(d.root());
    EXPECT_EQ(summary(paras), c.listed);
    ASSERT_FALSE(paras.empty());
    const ParaRecord& h = paras[0];
    // Level 2 comes from the leading "4.2". If the labels were gathered too, the text would start
    // with 用户订单 and the number would no longer lead.
    EXPECT_EQ(detect_heading(h.text), (HeadingResult{2, 0.95}));
    // The run names only an East Asian font, and the map then lists the two other font keys as
    // null. A run without w:rFonts has no font keys at all, as the label's map below shows.
    EXPECT_EQ(dump(h.rpr), R"({"ascii": null, "eastAsia": "黑体", "hAnsi": null, "sz": "28"})");
    EXPECT_TRUE(h.has_image);
    // The heading has one text node of its own. The labels' nodes, before or after it, must not
    // add boundaries.
    EXPECT_TRUE(h.text_breaks.empty());
    // own_text is the record's text; the plain gathering takes the labels too.
    const xml::Element* p = xml::iter(d.root(), WR + "p").front();
    EXPECT_EQ(own_text(p), h.text);
    EXPECT_NE(xml::wt_text(p), h.text);
    // The labels' records are the text box's own.
    EXPECT_EQ(dump(paras[1].rpr), R"({"sz": "15"})");
    EXPECT_FALSE(paras[1].has_image);
  }
  // A null element is allowed and has an empty text.
  EXPECT_EQ(own_text(nullptr), "");
}

// The flags and text nodes that a record carries besides its text: the text
// node boundaries, an image, a heading style, a contents field.
TEST(Listing, TextNodesImagesAndHeadingStyles) {
  struct NodesCase {
    const char* p;
    std::vector<std::size_t> breaks;
  };
  // Boundaries are byte offsets into the UTF-8 text where one non-empty node ends and the next
  // begins. 中文 takes 6 bytes and the comma 1, hence 6 and 7. An empty w:t adds no boundary, and
  // neither the start nor the end of the text is one: an empty node before 前 leaves the list
  // empty.
  const NodesCase nodes[] = {
      {R"(<w:r><w:t>中文</w:t></w:r><w:r><w:t>,</w:t></w:r><w:r><w:t/></w:r><w:r><w:t>文</w:t></w:r>)", {6, 7}},
      {R"(<w:r><w:t>中文,</w:t><w:t>文</w:t></w:r>)", {7}},
      {R"(<w:r><w:t>一个文本节点</w:t></w:r>)", {}},
      {R"(<w:r><w:t/></w:r><w:r><w:t>前</w:t></w:r>)", {}},
      {"", {}},
  };
  for (const NodesCase& c : nodes) {
    const auto paras = list(std::string("<w:p>") + c.p + "</w:p>");
    ASSERT_EQ(paras.size(), 1u);
    EXPECT_EQ(paras[0].text_breaks, c.breaks) << c.p;
  }

  struct ImageCase {
    std::string p;
    bool image;
  };
  // Any drawing, picture or embedded object counts, a text box included, even when it holds
  // nothing but text. What decides is the element, not the wording: a w:t that reads "shape" is no
  // image.
  const ImageCase images[] = {
      {"<w:r>" + kPicture + "</w:r><w:r><w:t>图</w:t></w:r>", true},
      {R"(<w:r><w:pict><v:shape/></w:pict></w:r>)", true},
      {R"(<w:r><w:object><v:shape><v:imagedata/></v:shape></w:object></w:r>)", true},
      {"<w:r>" + text_box(R"(<w:p><w:r><w:t>框</w:t></w:r></w:p>)") + "</w:r>", true},
      {R"(<w:r><w:t>只有文字</w:t></w:r>)", false},
      {R"(<w:r><w:sym w:char="F020"/><w:t>shape</w:t></w:r>)", false},
  };
  for (const ImageCase& c : images) {
    const auto paras = list("<w:p>" + c.p + "</w:p>");
    ASSERT_FALSE(paras.empty());
    EXPECT_EQ(paras[0].has_image, c.image) << c.p;
  }

  // A heading style by its name in the style map (Chinese Word's ids are
  // numbers), or by Word's built-in ids when the map lacks them.
  const StyleMap styles = styles_of(
      R"(<w:style w:type="paragraph" w:styleId="1"><w:name w:val="heading 1"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="a5"><w:name w:val="标题 2"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="a"><w:name w:val="Normal"/></w:style>)");
  struct StyleCase {
    const char* sid;
    bool with_map, without_map;
  };
  // "1" and "a5" are headings only through their names in the map. "Heading2" is not in the map,
  // so its id decides and both columns are true. "Heading4" has the same form but lies too deep to
  // count, and an empty id or the Normal style is no heading.
  const StyleCase style_cases[] = {
      {"1", true, false},          {"a5", true, false},         {"Heading2", true, true},
      {"Heading4", false, false},  {"a", false, false},         {"", false, false},
  };
  for (const StyleCase& c : style_cases) {
    const std::string p = std::string(R"(<w:p><w:pPr><w:pStyle w:val=")") + c.sid + R"("/></w:pPr></w:p>)";
    EXPECT_EQ(list(p, &styles)[0].heading_style, c.with_map) << c.sid;
    EXPECT_EQ(list(p)[0].heading_style, c.without_map) << c.sid;
  }
  // Without a w:pStyle there is nothing to look up, and the map must not supply a heading.
  EXPECT_FALSE(list("<w:p/>", &styles)[0].heading_style);
}

// Paragraphs inside a table-of-contents field, from the paragraph that holds
// its instruction to the one that ends it, or inside Word's contents control.
TEST(Listing, ContentsFieldFlag) {
  auto run = [](const std::string& inner) { return "<w:r>" + inner + "</w:r>"; };
  auto fld = [&](const char* type) { return run(std::string(R"(<w:fldChar w:fldCharType=")") + type + R"("/>)"); };
  auto instr = [&](const std::string& text) {
    return run(R"(<w:instrText xml:space="preserve">)" + text + "</w:instrText>");
  };
  auto t = [&](const std::string& text) { return run("<w:t>" + text + "</w:t>"); };
  auto p = [](const std::string& inner) { return "<w:p>" + inner + "</w:p>"; };
  // Six paragraphs: the outer field begins in the second and ends in the fifth. The third opens
  // and closes a PAGEREF field of its own, so its end character must close that inner field and
  // leave the outer one open. A flag that dropped at the first end found would lose the fourth
  // paragraph.
  auto field_list = [&](const std::string& instruction) {
    return p(t("目录")) + p(fld("begin") + instr(instruction) + fld("separate") + t("第一章 绪论1")) +
           p(fld("begin") + instr(R"( PAGEREF _Toc1 \h )") + fld("separate") + t("1.1 背景1") + fld("end")) +
           p(t("第二章 方法3")) + p(fld("end")) + p(t("正文"));
  };
  struct Case {
    const char* name;
    std::string body;
    std::vector<bool> flags;
  };
  // Both the paragraph with the beginning and the one with the end are flagged, while the heading
  // 目录 before the field is not. A list of figures is a TOC instruction too and counts. A simple
  // field keeps its instruction in an attribute and covers just its own paragraph. For a control,
  // the gallery name decides: "Table of Contents" flags all its paragraphs, "Cover Pages" none. A
  // stray end is ignored and does not upset the paragraphs after it.
  const Case cases[] = {
      {"a contents field over five paragraphs", field_list(R"( TOC \o "1-3" \h \z \u )"),
       {false, true, true, true, true, false}},
      {"a list of figures", field_list(R"( TOC \h \z \c "图" )"), {false, true, true, true, true, false}},
      {"an instruction split over two pieces", field_list(R"( TO)") , {false, false, false, false, false, false}},
      {"a page field", field_list(" PAGE "), {false, false, false, false, false, false}},
      {"a field without a separator", p(fld("begin") + instr(" toc ") + fld("end")) + p(t("x")), {true, false}},
      {"a simple field", p(R"(<w:fldSimple w:instr=" TOC \o "><w:r><w:t>1 绪论</w:t></w:r></w:fldSimple>)") + p(t("x")),
       {true, false}},
      {"Word's contents control",
       R"(<w:sdt><w:sdtPr><w:docPartObj><w:docPartGallery w:val="Table of Contents"/></w:docPartObj></w:sdtPr>)"
       "<w:sdtContent>" + p(t("目录")) + p(t("第一章 绪论1")) + "</w:sdtContent></w:sdt>" + p(t("正文")),
       {true, true, false}},
      {"another control", R"(<w:sdt><w:sdtPr><w:docPartObj><w:docPartGallery w:val="Cover Pages"/></w:docPartObj>)"
                          "</w:sdtPr><w:sdtContent>" + p(t("封面")) + "</w:sdtContent></w:sdt>",
       {false}},
      {"an end without a beginning", p(fld("end")) + p(t("x")), {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto paras = list(c.body);
    // The flags are gathered in one list so that a failure shows the whole pattern of the field
    // and not a single paragraph.
    std::vector<bool> got;
    for (const auto& r : paras) got.push_back(r.in_toc_field);
    EXPECT_EQ(got, c.flags);
  }
  // The instruction's pieces join before the field is named.
  const std::string split = p(fld("begin") + instr(" TO") + instr(R"(C \o "1-3" )") + fld("separate") + t("第一章1")) +
                            p(fld("end")) + p(t("正文"));
  // " TO" and "C \o" join to a TOC instruction here, and the two paragraphs of the field are
  // flagged.
  std::vector<bool> got;
  for (const auto& r : list(split)) got.push_back(r.in_toc_field);
  EXPECT_EQ(got, (std::vector<bool>{true, true, false}));
}

// --- table-of-contents tests -----------------------------------------------------------------

TEST(TocTests, EntryShape) {
  struct Case {
    std::string text;
    bool toc;
  };
  // The leader needs at least three characters: ".…" has two and fails, ".…." and "….." have three
  // and pass, while "..x.." is two leaders of two. The number may have up to four levels, the
  // title may hold no dot, and five digits are too many for a page. Full-width digits count as
  // digits, and blanks or a newline around the line do no harm.
  const Case cases[] = {
      {"1.1 研究背景.........3", true},
      {"1.3.1 xxx....12", true},
      {"第一章 绪论…………1", true},
      {"第一章 绪论……1", false},  // a leader counts characters, not dots
      {"第一章 绪论…1", false},
      {"1.1 研究背景.…3", false},
      {"1.1 研究背景.….5", true},  // dots and ellipses mix in one leader
      {"1.1 研究背景…..5", true},
      {"1.1 研究背景..x..5", false},
      {"第１２章 结论……………１２", true},
      {"\u3000\u30001.1 研究背景......3\u3000", true},
      {"1.1 研究背景......3\n", true},
      {"1.2.3.4 四级......5", true},
      {"1.2.3.4.5 五级......5", false},
      {"1.1 研究.背景......3", false},
      {"1.1 研究背景......12345", false},
      {"研究背景......3", false},
      {"1.1 研究背景3", false},
      {"", false},
  };
  // Without an element and a style the text alone has to decide.
  for (const auto& c : cases) EXPECT_EQ(_para_in_toc(nullptr, c.text, std::nullopt), c.toc) << c.text;
  std::string long_title;
  for (int i = 0; i < 80; ++i) long_title += "研";
  EXPECT_FALSE(_para_in_toc(nullptr, "1.1 " + long_title + "......3", std::nullopt));
  // 研 takes three bytes in UTF-8, so cutting at 3 * 76 bytes leaves 76 whole characters. A title
  // of 76 characters still passes where one of 80 fails, which keeps long body sentences from
  // being taken for entries.
  EXPECT_TRUE(_para_in_toc(nullptr, "1.1 " + long_title.substr(0, 3 * 76) + "......3", std::nullopt));
  EXPECT_FALSE(_para_in_toc(nullptr, std::nullopt, std::nullopt));
}

TEST(TocTests, StyleIds) {
  // T1, T5 and T4 are near misses: "toc1" lacks the space, "toc_1" has an underscore instead, and
  // T4 has a name element without a value.
  const StyleMap styles = styles_of(
      R"(<w:style w:styleId="21"><w:name w:val="toc 1"/></w:style>)"
      R"(<w:style w:styleId="X9"><w:name w:val="Table of Contents"/></w:style>)"
      R"(<w:style w:styleId="T1"><w:name w:val="toc1"/></w:style>)"
      R"(<w:style w:styleId="T2"><w:name w:val="TOC Heading"/></w:style>)"
      R"(<w:style w:styleId="T3"><w:name w:val="目录标题"/></w:style>)"
      R"(<w:style w:styleId="T4"><w:name/></w:style>)"
      R"(<w:style w:styleId="T5"><w:name w:val="toc_1"/></w:style>)"
      R"(<w:style w:styleId="T6"><w:name w:val="Heading 1"/></w:style>)");
  // Ids that the document uses as headings. Membership overrides both ways of recognising a
  // contents style, by id and by name.
  const std::set<std::string> headings = {"TOC1", "21"};
  struct Case {
    std::optional<std::string> sid;
    bool with_map;
    bool with_headings;
    bool want;
  };
  const Case cases[] = {
      {"TOC1", false, false, true},   {"TOC1", false, true, false},  {"toc 2", false, false, true},
      {"Toc\u300012", false, false, true}, {"toc", false, false, true}, {"toc1\n", false, false, true},
      {"toc12a", false, false, false}, {"TOC_1", false, false, false}, {"ｔｏｃ1", false, false, false},
      {"TOC１", false, false, true},  // a full-width digit is a digit
      {"21", false, false, false},    {"21", true, false, true},     {"21", true, true, false},
      {"X9", true, false, true},      {"T1", true, false, false},    {"T2", true, false, true},
      {"T3", true, false, true},      {"T4", true, false, false},    {"T5", true, false, false},
      {"T6", true, false, false},     {"unknown", true, false, false}, {"", true, false, false},
      {std::nullopt, true, false, false},
  };
  for (const auto& c : cases) {
    // The view points into the case's own string, which outlives the call.
    const auto sid = c.sid ? std::optional<std::string_view>(*c.sid) : std::nullopt;
    EXPECT_EQ(is_toc_style_id(sid, c.with_map ? &styles : nullptr, c.with_headings ? &headings : nullptr), c.want)
        << (c.sid ? *c.sid : "<null>");
  }
  // An empty heading set excludes nothing and acts like a null one.
  const std::set<std::string> none;
  EXPECT_TRUE(is_toc_style_id("TOC1", nullptr, &none));
  // An empty map does not switch off the rule for ids, so a document without style names still has
  // its built-in contents styles recognised.
  const StyleMap empty;
  EXPECT_TRUE(is_toc_style_id("TOC1", &empty));
}

TEST(TocTests, Residue) {
  struct Case {
    std::optional<std::string> text;
    bool want;
  };
  // Residue is an entry that lost its leader: a number, a blank, a title and a page number. "1绪论1"
  // lacks the blank, "1 1" lacks the title, and the four digits of "1 绪论2019" read as a year, not
  // a page. A superscript two is not a digit here. The later rows are traces of field codes: "TC"
  // followed by a blank counts even at the end of "ETC", while "TOC \o" does not contain it. These
  // marks are case-sensitive.
  const Case cases[] = {
      {"1 绪论1", true},          {"1.1.1 研究背景1", true},  {"1.2.1 研究思路3", true},
      {"第一章 绪论3", true},     {"第１章 绪论１２", true},  {"1\u3000绪论1", true},
      {"\u3000\u30001.1  研究背景 23 \u3000", true},        {"1 绪论1\n", true},
      {"1 绪论", false},          {"1绪论1", false},          {"第一章绪论3", false},
      {"1 绪论2019", false},      {"1 1", false},             {"1.1 研究背景 ²", false},
      {"", false},                {std::nullopt, false},
      {"See Chapter 3", true},    {"\"Chapter", true},        {"Chapter1", false},
      {"TOC \\o \"1-3\" \\h", false}, {"HYPERLINK \\l \"_Toc1\"", true}, {"x \\l 2", true},
      {"\\lx", false},            {"\\L 2", false},           {"ETC x", true},
      {"TC\u3000x", true},        {"TC", false},              {"tc x", false},
  };
  for (const auto& c : cases) {
    const auto t = c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
    EXPECT_EQ(is_toc_residue(t), c.want) << (c.text ? *c.text : "<null>");
  }
}

TEST(TocTests, TableOfContentsMatter) {
  struct Case {
    const char* text;
    bool want;
  };
  // A bare page number after a structural title may have two digits, as in 参考文献45, but not four,
  // where 参考文献2023 is a year. With a leader between them four digits pass. Roman numerals need the
  // leader: "Abstract......II" is an entry, "Abstract II" may be a real heading. A number right
  // after 附录 or "Appendix" is the appendix's own label and does not count. A sentence that merely
  // ends in dots and a number fails because its beginning is no structural title.
  const Case cases[] = {
      // a structural or reference title, a leader, a page number
      {"参考文献45", true},           {"参考文献 45", true},            {"参 考 文 献\u300045", true},
      {"致谢……52", true},             {"致谢......52", true},           {"致　谢 ……… 52", true},
      {"致谢·····52", true},          {"致谢——52", true},               {"结论与展望……………………60", true},
      {"Abstract......II", true},     {"摘要……Ⅲ", true},               {"References ........ 1234", true},
      {"附录A......30", true},        {"Acknowledgements 61", true},
      // numbered residue
      {"1 绪论1", true},              {"1.1 研究背景.........3", true},
      // real titles and headings
      {"参考文献", false},            {"致谢", false},                  {"摘要I", false},
      {"Abstract II", false},         {"AbstractII", false},            {"附录1", false},
      {"附录 12", false},             {"Appendix 2", false},            {"参考文献2023", false},
      {"参考文献12345", false},       {"致谢-52", true},                {"第五章 结论12", true},
      {"本文的结论是……12", false},   {"1.1 研究背景", false},          {"", false},
  };
  for (const auto& c : cases) {
    ParaRecord rec;
    rec.text = c.text;
    EXPECT_EQ(is_toc_matter(rec), c.want) << c.text;
  }
  // The record's flag is enough: 目 录 has neither a leader nor a page number.
  ParaRecord flagged;
  flagged.text = "目 录";
  flagged.in_toc = true;
  EXPECT_TRUE(is_toc_matter(flagged));
}

// --- patterns against Python's re ----------------------------------------------------------

TEST(Patterns, AgreeWithPython) {
  // Patterns are looked up by the name in the table's first column. The map keeps addresses only,
  // the pattern objects stay where _patterns() has them.
  std::map<std::string, const pyc::re::Pattern*> by_name;
  for (const auto& [name, pattern] : _patterns()) by_name[std::string(name)] = pattern;
  const std::vector<std::string> lines = qmtest::read_oracle_lines("toc_patterns.tsv");
  ASSERT_FALSE(lines.empty()) << "missing tests/oracle/toc_patterns.tsv";
  // The columns are read by position below, so a table with another header must stop the test
  // before anything is compared.
  ASSERT_EQ(lines[0], "name\tpattern\tflags\tsubject\tmatch\tsearch\tfullmatch");
  // Together with the last loop this checks the coverage both ways: a row naming an unknown
  // pattern fails at once, and a pattern without any row fails at the end.
  std::set<std::string> seen;
  int n = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // The line can be split at bare tabs because the subject and the results are JSON, which
    // writes a tab or newline inside a string as an escape.
    const std::vector<std::string> col = pyc::split(line, "\t");
    ASSERT_EQ(col.size(), 7u) << line;
    const auto it = by_name.find(col[0]);
    ASSERT_NE(it, by_name.end()) << "unknown pattern " << col[0];
    const pyc::re::Pattern& p = *it->second;
    // The pattern's source is compared before its results, so a table made from an older pattern
    // fails here and not as a confusing difference in matches.
    ASSERT_EQ(p.pattern(), pyc::json::loads_or_throw(col[1]).get<std::string>()) << col[0];
    const std::string subject = pyc::json::loads_or_throw(col[3]).get<std::string>();
    const std::string where = col[0] + " on " + col[3];
    // The expected cell is parsed and written again, so both sides have the same spacing and
    // escapes and only their values can differ.
    EXPECT_EQ(dump(match_cell(p.match(subject))), dump(pyc::json::loads_or_throw(col[4]))) << "match " << where;
    EXPECT_EQ(dump(match_cell(p.search(subject))), dump(pyc::json::loads_or_throw(col[5]))) << "search " << where;
    EXPECT_EQ(dump(match_cell(p.fullmatch(subject))), dump(pyc::json::loads_or_throw(col[6])))
        << "fullmatch " << where;
    seen.insert(col[0]);
    ++n;
  }
  // A floor on the number of rows, since a table cut short would otherwise pass with few
  // comparisons.
  EXPECT_GT(n, 1000);
  for (const auto& [name, pattern] : by_name) EXPECT_TRUE(seen.count(name)) << name << " is not in the table";
}

TEST(Patterns, TableIsCurrent) {
  QM_REQUIRE_PYTHON();
  // Runs the generator again and holds its output against the stored table, so that a changed
  // pattern or generator cannot leave the table behind.
  qmtest::expect_generator_reproduces("gen_toc_patterns.py", {"toc_patterns.tsv"});
}

// The hand-made split of a line's end gives the groups of the toc_tail pattern,
// which the table above holds to Python's re.
TEST(Patterns, TailSplitEqualsItsPattern) {
  // The loop finds the pattern by name. If it were missing, the fatal check after it stops the
  // test before the pointer is used.
  const pyc::re::Pattern* tail = nullptr;
  for (const auto& [name, pattern] : _patterns())
    if (name == "toc_tail") tail = pattern;
  ASSERT_NE(tail, nullptr);
  // The pieces crowd around the edges of the pattern: digits of three scripts, blanks of three
  // kinds, leader characters, Roman numerals as letters and as single characters, and look-alikes
  // such as the superscript two. Each entry is one whole character, so a random string is valid
  // UTF-8 even though its pieces differ in bytes.
  const std::vector<std::string> alphabet = {"参", "考", "a", "I", "V", "C", "i", "x", "1", "２", "\u0663", " ",
                                             "\u3000", "\u00a0", ".", "…", "⋯", "—", "-", "·", "\n", "\t", "Ⅲ",
                                             "ⅻ", "_", "。", "²"};
  // The seed is fixed and the values are taken with a plain remainder instead of a library
  // distribution, so every platform tests the same strings.
  std::mt19937 rng(20240611);
  int matched = 0;
  // A fatal check inside the lambda leaves only the lambda, so one mismatch does not stop the
  // strings that follow. It also guarantees that split has a value wherever m has one.
  auto check = [&](const std::string& text) {
    const auto m = tail->match(text);
    const auto split = _toc_tail_split(text);
    ASSERT_EQ(m.has_value(), split.has_value()) << pyc::repr(text);
    if (!m) return;
    ++matched;
    EXPECT_EQ(m->group(1), split->title) << pyc::repr(text);
    EXPECT_EQ(m->group(2), split->leader) << pyc::repr(text);
    EXPECT_EQ(m->group(3), split->page) << pyc::repr(text);
  };
  for (int n = 0; n < 30000; ++n) {
    std::string text;
    // Lengths run from 0 to 13, so the empty string is among those tried.
    const int len = static_cast<int>(rng() % 14);
    for (int i = 0; i < len; ++i) text += alphabet[rng() % alphabet.size()];
    check(text);
  }
  // Limits that random strings seldom hit: seven and eight Roman letters, four and five digits,
  // and a newline inside the title or right before the page.
  for (const char* text : {"参考文献45", "致谢……52", "Abstract......II", "XXXVIIII", "XXXVIII", "a\nb 45",
                           "参考文献\n45", "12345", "1234", "", " \n"})
    check(text);
  // Strings that neither side accepts prove little, so enough of them have to match for the
  // comparison of the groups to mean something.
  EXPECT_GT(matched, 3000);
}

// --- real templates against LibreOffice --------------------------------------------------

namespace {

// What LibreOffice shows for a paragraph: the East-Asian size and font at its
// first character, read from the flat ODF text it writes.
class FlatOdf {
 public:
  // The parsed document is kept as a member because the style maps store pointers into its tree.
  // Styles are indexed before the body is read, since reading a paragraph already looks up its
  // size and font.
  explicit FlatOdf(const std::string& bytes) : doc_(xml::Document::parse(bytes, "fodt")) {
    const xml::Element* root = doc_.root();
    if (const xml::Element* decls = xml::first_child(root, kOffice + "font-face-decls")) {
      for (const xml::Element* f : xml::children(decls, kStyle + "font-face")) {
        // A family name with blanks is written inside single quotes, as in 'Times New Roman'. They
        // are stripped here so that the name compares equal to the one in the docx.
        const std::string family = pyc::strip_chars(xml::attr(f, kSvg + "font-family").value_or(""), "'");
        fonts_[xml::attr(f, kStyle + "name").value_or("")] = family;
      }
    }
    // Automatic styles are read first, and emplace keeps the first entry for a key. Should both
    // sections hold a style of the same family and name, the automatic one stays.
    for (const char* section : {"automatic-styles", "styles"}) {
      const xml::Element* el = xml::first_child(root, kOffice + section);
      for (const xml::Element* st : xml::children(el, kStyle + "style")) {
        // A style name is unique only within its family, so a paragraph style and a text style may
        // share one. The family has to be part of the key.
        const auto key = std::make_pair(xml::attr(st, kStyle + "family").value_or(""),
                                        xml::attr(st, kStyle + "name").value_or(""));
        styles_.emplace(key, st);
      }
      for (const xml::Element* st : xml::children(el, kStyle + "default-style"))
        defaults_[xml::attr(st, kStyle + "family").value_or("")] = st;
    }
    const xml::Element* body = xml::first_child(xml::first_child(root, kOffice + "body"), kOffice + "text");
    collect(body);
  }

  struct Para {
    std::string text;
    // In points, and empty when no style gives a size or the value found is not in points.
    std::optional<double> size_pt;
    std::optional<std::string> font;
  };
  // The reference, and any pointer taken to an entry, is valid only while this object lives.
  const std::vector<Para>& paragraphs() const { return paras_; }

  // Qualified names have the form of the namespace in braces followed by the local name, so these
  // constants are used by appending the local name.
  static inline const std::string kOffice = "{urn:oasis:names:tc:opendocument:xmlns:office:1.0}";
  static inline const std::string kStyle = "{urn:oasis:names:tc:opendocument:xmlns:style:1.0}";
  static inline const std::string kText = "{urn:oasis:names:tc:opendocument:xmlns:text:1.0}";
  static inline const std::string kSvg = "{urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0}";
  static inline const std::string kDraw = "{urn:oasis:names:tc:opendocument:xmlns:drawing:1.0}";

 private:
  // Paragraphs in document order; those of comments are not the document's.
  void collect(const xml::Element* el) {
    // The walk goes on below a paragraph after recording it, so paragraphs in frames or notes
    // become entries of their own, after the paragraph that holds them. This mirrors our listing,
    // where a text box's paragraphs follow the anchoring one.
    for (const xml::Element* child : xml::elements(el)) {
      if (xml::is(child, kOffice + "annotation")) continue;
      if (xml::is(child, kText + "p") || xml::is(child, kText + "h")) paras_.push_back(read(child));
      collect(child);
    }
  }

  // These elements sit inside a paragraph without being part of its visible line. They are left
  // out when its text is put together and when its first character is sought.
  static bool skipped(const xml::Element* el) {
    return xml::is(el, kDraw + "frame") || xml::is(el, kOffice + "annotation") ||
           xml::is(el, kOffice + "annotation-end") || xml::is(el, kText + "note");
  }

  static void gather(const xml::Element* el, std::string& out) {
    out += xml::text(el);
    for (const xml::Element* child : xml::elements(el)) {
      if (xml::is(child, kText + "s")) {
        // Runs of blanks are stored as one element with a count, which is 1 when absent or
        // unreadable. "a", a count of 3 and "b" give "a", three blanks and "b".
        out += std::string(static_cast<std::size_t>(pyc::parse_int(xml::attr(child, kText + "c").value_or("1")).value_or(1)), ' ');
      } else if (!skipped(child)) {
        gather(child, out);
      }
      // The tail belongs to the enclosing paragraph, so it is added even when the child itself was
      // skipped. Otherwise the words after a frame would be lost.
      out += xml::tail(child);
    }
  }

  // The text styles of the spans around the first character, outermost first.
  static bool first_char(const xml::Element* el, std::vector<std::string>& spans) {
    // True means the character was found, and spans then holds the styles open at that point. The
    // recursion stops at once so that nothing disturbs that stack.
    if (!xml::text(el).empty()) return true;
    for (const xml::Element* child : xml::elements(el)) {
      if (xml::is(child, kText + "s")) return true;
      if (!skipped(child)) {
        const bool span = xml::is(child, kText + "span");
        // The style is pushed before going down and popped when the span turns out to hold no
        // character. Empty spans ahead of the text thus leave no trace, and in a paragraph without
        // characters the stack ends up empty.
        if (span) spans.push_back(xml::attr(child, kText + "style-name").value_or(""));
        if (first_char(child, spans)) return true;
        if (span) spans.pop_back();
      }
      // By now the child's span has been popped, so text following it is credited to the outer
      // level.
      if (!xml::tail(child).empty()) return true;
    }
    return false;
  }

  std::optional<std::string> prop(const std::string& family, std::optional<std::string> name,
                                  const std::string& attr_qn, bool with_default) const {
    // The set of names already visited ends the walk if parent styles form a circle. The nearest
    // style that has the attribute wins over its ancestors.
    std::set<std::string> seen;
    while (name && !name->empty() && seen.insert(*name).second) {
      const auto it = styles_.find({family, *name});
      if (it == styles_.end()) break;
      if (const xml::Element* tp = xml::first_child(it->second, kStyle + "text-properties"))
        if (auto v = xml::attr(tp, attr_qn)) return v;
      name = xml::attr(it->second, kStyle + "parent-style-name");
    }
    // The family's default comes last and only on request, so the caller can tell "not set by this
    // style" from a default value.
    if (!with_default) return std::nullopt;
    const auto d = defaults_.find(family);
    if (d == defaults_.end()) return std::nullopt;
    return xml::attr(xml::first_child(d->second, kStyle + "text-properties"), attr_qn);
  }

  std::optional<std::string> at_first_char(const xml::Element* p, const std::vector<std::string>& spans,
                                           const std::string& attr_qn) const {
    // Spans are asked from the innermost outwards, each without the default. With it, a default of
    // the text family would answer before the paragraph's own style had been asked.
    for (auto it = spans.rbegin(); it != spans.rend(); ++it)
      if (auto v = prop("text", *it, attr_qn, false)) return v;
    return prop("paragraph", xml::attr(p, kText + "style-name"), attr_qn, true);
  }

  Para read(const xml::Element* p) const {
    Para out;
    gather(p, out.text);
    std::vector<std::string> spans;
    first_char(p, spans);
    // A relative size such as a percentage does not end in "pt" and leaves the size empty, because
    // it would need the parent's size to mean anything.
    if (auto size = at_first_char(p, spans, kStyle + "font-size-asian")) {
      if (pyc::endswith(*size, "pt")) out.size_pt = pyc::parse_float(size->substr(0, size->size() - 2));
    }
    if (auto font = at_first_char(p, spans, kStyle + "font-name-asian")) {
      // Styles refer to a declared font face, and the declaration gives the family. A name without
      // a declaration is taken as it stands.
      const auto it = fonts_.find(*font);
      out.font = it == fonts_.end() ? *font : it->second;
    }
    return out;
  }

  // Owns the elements that the two style maps below point to.
  xml::Document doc_;
  std::map<std::pair<std::string, std::string>, const xml::Element*> styles_;
  std::map<std::string, const xml::Element*> defaults_;
  std::map<std::string, std::string> fonts_;
  std::vector<Para> paras_;
};

struct Agreement {
  // The first two lists hold one line per compared value, so a paragraph can add both a size and a
  // font. The third holds one line per paragraph left out.
  std::vector<std::string> agree, disagree, skipped;
  int from_default_style = 0;  // compared sizes that came from the default paragraph style
};

// True when some run of `p` without a picture shows text; only then do the
// record's run values speak for the paragraph's visible characters.
bool some_run_holds_text(const xml::Element* p) {
  for (const xml::Element* r : xml::descendants(p, WR + "r")) {
    // The picture is sought at any depth below the run, whereas the text has to be a direct child
    // of it.
    if (!xml::descendants(r, WR + "drawing").empty() || !xml::descendants(r, WR + "pict").empty()) continue;
    for (const xml::Element* t : xml::children(r, WR + "t"))
      if (!xml::text(t).empty()) return true;
  }
  return false;
}

// Converts `docx` with LibreOffice and compares our effective size and font
// with LibreOffice's for every paragraph whose text is unique on both sides
// and for which we found a value.
Agreement compare_with_libreoffice(const std::filesystem::path& docx) {
  // The user profile and the output both live in a temporary directory, so the conversion neither
  // reads the user's settings nor collides with an office already running on the usual profile.
  qmtest::TempDir tmp;
  const std::vector<std::string> argv = {
      "/usr/bin/soffice", "-env:UserInstallation=file://" + (tmp / "profile").string(), "--headless", "--norestore",
      "--convert-to", "fodt", "--outdir", (tmp / "out").string(), docx.string()};
  const pyc::ProcResult r = pyc::run_process(argv, std::chrono::seconds(240));
  const auto fodt = tmp / "out" / (docx.stem().string() + ".fodt");
  // Success is judged by the output file being there, not by the exit code. An exception is thrown
  // because the function returns a value, and gtest's fatal assertions need a void function.
  if (r.timed_out || !std::filesystem::exists(fodt))
    throw std::runtime_error("LibreOffice did not convert " + docx.string() + ": " + r.err);
  const FlatOdf odf(qmtest::read_bytes(fodt));

  const Loaded loaded = load(docx);
  const StyleMap styles = load_styles(docx);
  std::vector<ParaRecord> ours = paragraphs(loaded.root());
  // Fills eff_sz and eff_font, which the loop below dereferences, so it has to run first.
  effective_text_props(ours, styles);
  // Records and elements are paired by position further down. That holds only if the listing has
  // one record per w:p, hence the check on the sizes.
  const std::vector<xml::Element*> elements = xml::iter(loaded.root(), WR + "p");
  if (elements.size() != ours.size()) throw std::runtime_error("listing and tree disagree");

  // The text serves as the key between the two sides, so it has to occur exactly once on each. The
  // counts are taken first to find out which texts qualify.
  std::map<std::string, int> our_count, lo_count;
  for (const auto& p : ours) ++our_count[p.text];
  std::map<std::string, const FlatOdf::Para*> lo_by_text;
  for (const auto& p : odf.paragraphs()) {
    ++lo_count[p.text];
    // A repeated text overwrites the earlier pointer, which does no harm since repeated texts are
    // not compared.
    lo_by_text[p.text] = &p;
  }
  Agreement out;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const ParaRecord& p = ours[i];
    // Looking up a text that LibreOffice does not have yields a count of 0, so the paragraph is
    // passed over before its missing pointer could be used.
    if (pyc::is_blank(p.text) || our_count[p.text] != 1 || lo_count[p.text] != 1) continue;
    const std::string what = "「" + p.text + "」 ";
    if (!some_run_holds_text(elements[i])) {
      out.skipped.push_back(what);
      continue;
    }
    const FlatOdf::Para& lo = *lo_by_text[p.text];
    // An empty string means that no size was found, which is neither agreement nor disagreement.
    if (!p.eff_sz->empty()) {
      // The docx gives sizes in half-points: "24" is 12 pt.
      const double ours_pt = *pyc::parse_float(*p.eff_sz) / 2;
      const std::string line = what + "size " + pyc::repr(ours_pt) + " / LibreOffice " +
                               (lo.size_pt ? pyc::repr(*lo.size_pt) : std::string("none"));
      // The tolerance only absorbs rounding in the conversion; sizes that really differ are at
      // least half a point apart. A size missing on the other side counts as a disagreement.
      const bool same = lo.size_pt && std::fabs(*lo.size_pt - ours_pt) < 0.01;
      (same ? out.agree : out.disagree).push_back(line);
      // With neither a paragraph style nor a size in the run map, the paragraph itself names no
      // source for the size. It is counted only when both sides agree, so the floor in the test
      // below stands for correct values.
      if (same && !p.style && !p.rpr.contains("sz")) ++out.from_default_style;
    }
    if (!p.eff_font->empty()) {
      const std::string line = what + "font " + *p.eff_font + " / LibreOffice " + lo.font.value_or("none");
      (lo.font == *p.eff_font ? out.agree : out.disagree).push_back(line);
    }
  }
  return out;
}

bool soffice_available() { return std::filesystem::exists("/usr/bin/soffice"); }

}  // namespace

TEST(RealTemplates, EffectiveFontsAndSizesAgreeWithLibreOffice) {
  QM_REQUIRE_CORPUS();
  if (!soffice_available()) {
    // In CI a missing program is a failure, so the comparison cannot silently drop out there. On
    // other machines the test is skipped.
    if (qmtest::in_ci()) FAIL() << "/usr/bin/soffice is required in CI";
    GTEST_SKIP() << "LibreOffice (/usr/bin/soffice) is not installed";
  }
  for (const char* name : {"dlnu-master-2018-sample.docx", "scu-undergrad-software-with-comments.docx"}) {
    const Agreement a = compare_with_libreoffice(qmtest::corpus_path(std::string("templates/") + name));
    // Each disagreement is reported as a failure of its own, so one run shows them all.
    for (const auto& l : a.disagree) ADD_FAILURE() << name << ": " << l;
    // Without this floor the test would pass if hardly any paragraph were compared.
    EXPECT_GE(a.agree.size(), 100u) << name;
    // Unstyled paragraphs take the size of the default paragraph style, whose
    // id in these Chinese templates is not "Normal".
    EXPECT_GE(a.from_default_style, 5) << name;
    std::fprintf(stderr, "%s: %zu values agree, %zu paragraphs not compared (no run with text)\n", name,
                 a.agree.size(), a.skipped.size());
  }
}

// Python's ElementTree: the own text of every w:p of the main part in
// document order, text boxes left out.
static std::vector<std::string> python_own_texts(const std::filesystem::path& docx) {
  // The path travels on standard input, so it needs no quoting inside the script. The result is
  // written as UTF-8 bytes, independent of Python's output encoding. The helper own() does not
  // enter w:txbxContent, while root.iter still visits the paragraphs inside it, so these appear as
  // entries of their own.
  const std::string out = qmtest::py_run(
      "import json,sys,zipfile\n"
      "import xml.etree.ElementTree as ET\n"
      "W='{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'\n"
      "def own(el):\n"
      "    s=''\n"
      "    for c in el:\n"
      "        if c.tag==W+'txbxContent': continue\n"
      "        if c.tag==W+'t': s+=c.text or ''\n"
      "        s+=own(c)\n"
      "    return s\n"
      "root=ET.fromstring(zipfile.ZipFile(sys.stdin.read()).read('word/document.xml'))\n"
      "sys.stdout.buffer.write(json.dumps([own(p) for p in root.iter(W+'p')],ensure_ascii=False).encode())\n",
      docx.string());
  std::vector<std::string> texts;
  for (const Json& t : pyc::json::loads_or_throw(out)) texts.push_back(t.get<std::string>());
  return texts;
}

// Every real document lists one record per w:p, in the tree's order, with its
// own text as Python gathers it and both effective keys set, and its
// table-of-contents lines are flagged.
TEST(RealDocuments, ListEveryParagraph) {
  QM_REQUIRE_CORPUS();
  QM_REQUIRE_PYTHON();
  struct Case {
    const char* name;
    const char* toc_line;  // a line of its table of contents, as listed
  };
  // A null line means that only the listing is checked for that document, not the recognition of
  // its contents lines.
  const Case cases[] = {
      {"templates/dlnu-master-2018-sample.docx", "参考文献9"},
      {"templates/scu-undergrad-software-with-comments.docx", "1.1 引言5"},
      {"templates/sjtu-undergrad-2026-with-comments.docx", nullptr},
      {"theses/bupt-master-2017.docx", nullptr},
      {"theses/fudan-undergrad-2023.docx", nullptr},
      {"theses/swjtu-undergrad-2023.docx", nullptr},
      {"theses/hust-undergrad-template-demo.docx", nullptr},
      {"theses/hhit-undergrad-2017.docx", nullptr},  // diagrams in text boxes
  };
  for (const auto& c : cases) {
    const auto path = qmtest::corpus_path(c.name);
    const Loaded loaded = load(path);
    const StyleMap styles = load_styles(path);
    std::vector<ParaRecord> paras = paragraphs(loaded.root());
    effective_text_props(paras, styles);
    const std::vector<xml::Element*> elements = xml::iter(loaded.root(), WR + "p");
    // Fatal, like the next size check, because the loop below indexes the three lists with one
    // counter.
    ASSERT_EQ(paras.size(), elements.size()) << c.name;
    const std::vector<std::string> own = python_own_texts(path);
    ASSERT_EQ(own.size(), paras.size()) << c.name;
    for (std::size_t i = 0; i < paras.size(); ++i) {
      ASSERT_EQ(paras[i].text, own[i]) << c.name << " #" << i;
      // Both keys must be set, but they may be empty where no value was found.
      ASSERT_TRUE(paras[i].eff_sz && paras[i].eff_font) << c.name << " #" << i;
    }
    EXPECT_FALSE(dump(to_json(paras.front())).empty());
    EXPECT_FALSE(margins(loaded.root()).empty()) << c.name;
    ListingExtras extras;
    EXPECT_EQ(paragraphs(loaded.root(), &styles, extras).size(), paras.size()) << c.name;
    // Without formats the records are the same but for rpr and pPr, and so
    // are the starts and chapter titles found by them.
    std::vector<ParaRecord> full = paragraphs(loaded.root(), &styles);
    const std::vector<ParaRecord> bare = paragraphs_unformatted(loaded.root(), &styles);
    ASSERT_EQ(bare.size(), full.size()) << c.name;
    // These three look for their places by text and flags, so they must give the same answer
    // without the formats. They run before the loop below, which overwrites the formats of the
    // full records.
    EXPECT_EQ(find_body_start_or_fallback(bare), find_body_start_or_fallback(full)) << c.name;
    EXPECT_EQ(find_ref_start(bare), find_ref_start(full)) << c.name;
    EXPECT_EQ(_demoted_chapter_indices(bare), _demoted_chapter_indices(full)) << c.name;
    for (std::size_t i = 0; i < full.size(); ++i) {
      EXPECT_TRUE(bare[i].rpr.empty() && bare[i].pPr.empty()) << c.name << " #" << i;
      // The two maps are replaced with the empty ones of the bare record, so any difference left
      // in the JSON lies in another field. From here on the full records have lost their formats.
      full[i].rpr = bare[i].rpr;
      full[i].pPr = bare[i].pPr;
      EXPECT_EQ(dump(to_json(bare[i])), dump(to_json(full[i]))) << c.name << " #" << i;
      // The JSON form leaves these fields out, so each is compared directly.
      EXPECT_TRUE(bare[i].has_image == full[i].has_image && bare[i].text_breaks == full[i].text_breaks &&
                  bare[i].heading_style == full[i].heading_style && bare[i].in_toc_field == full[i].in_toc_field &&
                  bare[i].outline_level == full[i].outline_level)
          << c.name << " #" << i;
    }
    const std::vector<SectionSpan> spans = section_spans(loaded.root());
    ASSERT_EQ(extras.spans.size(), spans.size()) << c.name;
    // Both lists come from the same loaded tree, so the section properties can be compared by
    // address.
    for (std::size_t i = 0; i < spans.size(); ++i)
      EXPECT_TRUE(extras.spans[i].sect_pr == spans[i].sect_pr && extras.spans[i].first == spans[i].first &&
                  extras.spans[i].count == spans[i].count)
          << c.name << " section " << i;
    // In these documents every listed paragraph also appears among the formatted ones.
    EXPECT_EQ(extras.formatted.size(), paras.size()) << c.name;
    if (c.toc_line) {
      bool found = false;
      // The same text may occur more than once, for instance in the body. It is enough that one
      // record with it is recognised.
      for (const auto& p : paras)
        if (p.text == c.toc_line) found = found || is_toc_matter(p);
      EXPECT_TRUE(found) << c.name << ": " << c.toc_line;
    }
  }
}
