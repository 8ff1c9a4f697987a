// Image layout: the text-area width on a table of page set-ups and profiles
// (the main section's, universal measures, unreadable values), floating
// drawings turned inline, and image-only paragraphs centred without exact
// line spacing or first-line indent, the spacing inherited through the style
// chain included; each primitive changes nothing over its own output.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "headings_fix/headings_fix.hpp"
#include "pyc/json.hpp"
#include "support/fixtures.hpp"
#include "support/schema_order.hpp"
#include "xml/xml.hpp"
#include "zudovudud/zudovudud.hpp"

namespace {

using namespace headings_fix;
using qmtest::kWR;

const std::string kNs =
    R"( xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")"
    R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")"
    R"( xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture")"
    R"( xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006")";

xml::Document doc(const std::string& body) { return xml::Document::parse(qmtest::w_document(body, kNs)); }

// --- text-area width -------------------------------------------------------------------

std::string sect(const std::string& w, const std::string& mar) {
  std::string s = "<w:sectPr>";
  if (!w.empty()) s += "<w:pgSz w:w=\"" + w + "\" w:h=\"16838\"/>";
  if (!mar.empty()) s += "<w:pgMar " + mar + "/>";
  return s + "</w:sectPr>";
}
std::string para_with_break(const std::string& sect_pr) {
  return "<w:p><w:pPr>" + sect_pr + "</w:pPr><w:r><w:t>封面</w:t></w:r></w:p>";
}
const std::string kP = "<w:p><w:r><w:t>正文</w:t></w:r></w:p>";
const std::string kLR = R"(w:left="1800" w:right="1800")";

TEST(FixerImages, TextAreaWidth) {
  struct Row {
    const char* name;
    std::string body, profile;
    std::int64_t emu;
  };
  const std::string m30_25 = R"({"spec": {"page": {"left_cm": 3.0, "right_cm": 2.5}}})";
  const std::vector<Row> rows = {
      {"A4, no profile", kP + sect("11906", kLR), "null", 5274310},
      {"profile margins first", kP + sect("11906", kLR), m30_25, 5580310},
      {"profile margins as text", kP + sect("11906", kLR), R"({"spec": {"page": {"left_cm": " 3 ", "right_cm": "2.5"}}})", 5580310},
      {"no page width", kP + sect("", kLR), m30_25, 5277600},
      {"empty page width", kP + sect("", kLR) , "{}", 5277600},
      {"no section", kP, "null", 5277600},
      {"too narrow", kP + sect("11906", R"(w:left="5000" w:right="5000")"), "null", 2638800},
      {"margins past the page", kP + sect("11906", kLR), R"({"spec": {"page": {"left_cm": 30}}})", 2638800},
      {"numeric 0 is not set", kP + sect("11906", R"(w:left="1000" w:right="1800")"),
       R"({"spec": {"page": {"left_cm": 0}}})", 7560310 - 635000 - 1143000},
      {"text 0 is a value", kP + sect("11906", R"(w:left="1000" w:right="1800")"),
       R"({"spec": {"page": {"left_cm": "0"}}})", 7560310 - 1143000},
      {"only right from the profile", kP + sect("11906", R"(w:left="1000" w:right="1800")"),
       R"({"spec": {"page": {"right_cm": 2}}})", 7560310 - 635000 - 720000},
      {"3.17 cm", kP + sect("11906", kLR), R"({"spec": {"page": {"left_cm": 3.17, "right_cm": 3.17}}})",
       7560310 - 2 * 1141200},
      {"no margins: 1800 twips each", kP + sect("11906", ""), "null", 5274310},
      {"unreadable profile margin: not set", kP + sect("11906", R"(w:left="1000" w:right="1800")"),
       R"({"spec": {"page": {"left_cm": "3厘米", "right_cm": "inf"}}})", 7560310 - 635000 - 1143000},
      {"unreadable attributes: not set", kP + sect("11906", R"(w:left="abc" w:right="")"), "null", 5274310},
      {"unreadable width", kP + sect("A4", kLR), "null", 5277600},
      {"universal measures convert", kP + sect("8.5in", R"(w:left="1in" w:right="2.54cm")"), "null",
       7772400 - 2 * 914400},
      {"spec and page not records", kP + sect("11906", kLR), R"({"spec": {"page": 3}})", 5274310},
      {"the main section, not the first", para_with_break(sect("8000", R"(w:left="100" w:right="100")")) + kP + kP +
                                              sect("11906", kLR),
       "null", 5274310},
      {"the main section without width: the default",
       para_with_break(sect("8000", "")) + kP + kP + sect("", R"(w:left="100" w:right="100")"), "null", 5277600},
      {"a tracked change's former properties are not read",
       kP + "<w:sectPr><w:pgSz w:w=\"11906\"/><w:sectPrChange w:id=\"1\"><w:sectPr><w:pgMar w:left=\"0\" w:right=\"0\"/>"
            "</w:sectPr></w:sectPrChange></w:sectPr>",
       "null", 5274310},
  };
  for (const Row& r : rows) {
    const xml::Document d = doc(r.body);
    const std::string before = zudovudud::to_doc_xml(d.root());
    EXPECT_EQ(_text_area_width_emu(d.root(), Json::parse(r.profile)), r.emu) << r.name;
    EXPECT_EQ(zudovudud::to_doc_xml(d.root()), before) << r.name;
  }
}

// --- anchors to inline ------------------------------------------------------------------

const std::string kGraphic =
    R"(<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic/></a:graphicData></a:graphic>)";

TEST(FixerImages, AnchorToInline) {
  struct Row {
    const char* name;
    std::string drawing;  // the children of w:drawing
    bool converted;
    std::string after;    // serialised w:drawing children; "" for unchanged
  };
  const std::string full_anchor =
      R"(<wp:anchor distT="0" distB="0" distL="114300" distR="114300" simplePos="0" relativeHeight="2" behindDoc="0" locked="0" layoutInCell="1" allowOverlap="1">)"
      R"(<wp:simplePos x="0" y="0"/><wp:positionH relativeFrom="column"><wp:posOffset>10</wp:posOffset></wp:positionH>)"
      R"(<wp:positionV relativeFrom="paragraph"><wp:posOffset>20</wp:posOffset></wp:positionV>)"
      R"(<wp:extent cx="5000" cy="3000"/><wp:effectExtent l="1" t="2" r="3" b="4"/><wp:wrapSquare wrapText="bothSides"/>)"
      R"(<wp:docPr id="7" name="图片 7" descr="d"/><wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect="1"/></wp:cNvGraphicFramePr>)" +
      kGraphic + "</wp:anchor>";
  const std::vector<Row> rows = {
      {"a full anchor", full_anchor, true,
       R"(<wp:inline distT="0" distB="0" distL="0" distR="0"><wp:extent cx="5000" cy="3000"/><wp:effectExtent l="1" t="2" r="3" b="4"/>)"
       R"(<wp:docPr id="7" name="图片 7" descr="d"/><wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect="1"/></wp:cNvGraphicFramePr>)" +
           kGraphic + "</wp:inline>"},
      {"kept children that are missing stay missing",
       R"(<wp:anchor><wp:simplePos x="0" y="0"/><wp:extent cx="1" cy="1"/><wp:wrapNone/>)" + kGraphic + "</wp:anchor>", true,
       R"(<wp:inline distT="0" distB="0" distL="0" distR="0"><wp:extent cx="1" cy="1"/>)" + kGraphic + "</wp:inline>"},
      {"already inline", R"(<wp:inline><wp:extent cx="1" cy="1"/>)" + kGraphic + "</wp:inline>", false, ""},
      {"an anchor that is no direct child",
       R"(<mc:AlternateContent><mc:Choice Requires="wps"><wp:anchor><wp:extent cx="1" cy="1"/></wp:anchor></mc:Choice></mc:AlternateContent>)",
       false, ""},
  };
  for (const Row& r : rows) {
    xml::Document d = doc("<w:p><w:r><w:drawing>" + r.drawing + "</w:drawing></w:r></w:p>");
    xml::Element* drawing = xml::iter(d.root(), kWR + "drawing").front();
    auto inner = [&] {
      std::string s;
      for (const xml::Element* c : xml::elements(drawing)) s += xml::serialize(c);
      return s;
    };
    const std::string before = inner();
    EXPECT_EQ(_convert_anchor_to_inline(drawing), r.converted) << r.name;
    const std::string after = inner();
    if (r.after.empty()) {
      EXPECT_EQ(after, before) << r.name;
    } else {
      // The expected children, serialised in a tree of the same declarations.
      xml::Document want = doc("<w:p><w:r><w:drawing>" + r.after + "</w:drawing></w:r></w:p>");
      std::string w;
      for (const xml::Element* c : xml::elements(xml::iter(want.root(), kWR + "drawing").front())) w += xml::serialize(c);
      EXPECT_EQ(after, w) << r.name;
    }
    EXPECT_FALSE(_convert_anchor_to_inline(drawing)) << r.name;
    EXPECT_EQ(inner(), after) << r.name;
  }
}

// --- image-only paragraphs ------------------------------------------------------------------

const std::string kImageRun = "<w:r><w:drawing><wp:inline><wp:extent cx=\"1\" cy=\"1\"/>" + kGraphic +
                              "</wp:inline></w:drawing></w:r>";

// A styles part: "Pic" with exact spacing of its own, "PicChild" based on it,
// and document defaults as given.
std::string styles_part(const std::string& defaults_ppr) {
  return qmtest::w_part(
      "styles", "<w:docDefaults><w:pPrDefault><w:pPr>" + defaults_ppr + "</w:pPr></w:pPrDefault></w:docDefaults>" +
                    R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>)"
                    R"(<w:style w:type="paragraph" w:styleId="Pic"><w:name w:val="pic"/><w:pPr><w:spacing w:line="300" w:lineRule="exact"/></w:pPr></w:style>)"
                    R"(<w:style w:type="paragraph" w:styleId="PicChild"><w:name w:val="pic child"/><w:basedOn w:val="Pic"/></w:style>)");
}

TEST(FixerImages, ImageParagraphFormat) {
  struct Row {
    const char* name;
    std::string ppr;     // the paragraph's w:pPr ("" for none)
    std::string text;    // a text run after the image ("" for none)
    std::string defaults = "";  // the document defaults' w:pPr children
    bool use_formats = true;
    bool changed = true;
    std::string after = "";  // the w:pPr after; "" for unchanged
  };
  const std::vector<Row> rows = {
      {"no w:pPr", "", "", "", true, true, R"(<w:pPr><w:jc w:val="center"/></w:pPr>)"},
      {"both becomes center", R"(<w:pPr><w:jc w:val="both"/></w:pPr>)", "", "", true, true,
       R"(<w:pPr><w:jc w:val="center"/></w:pPr>)"},
      {"jc without a value", R"(<w:pPr><w:jc/></w:pPr>)", "", "", true, true, R"(<w:pPr><w:jc w:val="center"/></w:pPr>)"},
      {"nothing to change", R"(<w:pPr><w:spacing w:line="360" w:lineRule="auto"/><w:ind w:left="420"/><w:jc w:val="center"/></w:pPr>)",
       "", "", true, false, ""},
      {"exact becomes single, other attributes kept",
       R"(<w:pPr><w:spacing w:before="120" w:line="300" w:lineRule="exact"/><w:jc w:val="center"/></w:pPr>)", "", "", true,
       true, R"(<w:pPr><w:spacing w:before="120" w:line="240" w:lineRule="auto"/><w:jc w:val="center"/></w:pPr>)"},
      {"atLeast stays", R"(<w:pPr><w:spacing w:line="300" w:lineRule="atLeast"/><w:jc w:val="center"/></w:pPr>)", "", "",
       true, false, ""},
      {"first-line attributes only: w:ind goes",
       R"(<w:pPr><w:ind w:firstLine="480" w:firstLineChars="200"/><w:jc w:val="center"/></w:pPr>)", "", "", true, true,
       R"(<w:pPr><w:jc w:val="center"/></w:pPr>)"},
      {"w:left stays", R"(<w:pPr><w:ind w:left="420" w:firstLine="0"/><w:jc w:val="center"/></w:pPr>)", "", "", true, true,
       R"(<w:pPr><w:ind w:left="420"/><w:jc w:val="center"/></w:pPr>)"},
      {"an empty w:ind goes", R"(<w:pPr><w:ind/><w:jc w:val="center"/></w:pPr>)", "", "", true, true,
       R"(<w:pPr><w:jc w:val="center"/></w:pPr>)"},
      {"new w:jc before w:rPr", R"(<w:pPr><w:ind w:left="1"/><w:rPr><w:b/></w:rPr></w:pPr>)", "", "", true, true,
       R"(<w:pPr><w:ind w:left="1"/><w:jc w:val="center"/><w:rPr><w:b/></w:rPr></w:pPr>)"},
      {"a caption text: left alone", R"(<w:pPr><w:spacing w:line="300" w:lineRule="exact"/></w:pPr>)", "图1", "", true,
       false, ""},
      {"blanks and ideographic spaces: image-only", "", " \u3000 ", "", true, true,
       R"(<w:pPr><w:jc w:val="center"/></w:pPr>)"},
      {"exact through the style", R"(<w:pPr><w:pStyle w:val="Pic"/><w:jc w:val="center"/></w:pPr>)", "", "", true, true,
       R"(<w:pPr><w:pStyle w:val="Pic"/><w:spacing w:lineRule="auto" w:line="240"/><w:jc w:val="center"/></w:pPr>)"},
      {"exact through the basedOn chain, spacing of its own without a line",
       R"(<w:pPr><w:pStyle w:val="PicChild"/><w:spacing w:after="60"/><w:jc w:val="center"/></w:pPr>)", "", "", true, true,
       R"(<w:pPr><w:pStyle w:val="PicChild"/><w:spacing w:after="60" w:lineRule="auto" w:line="240"/><w:jc w:val="center"/></w:pPr>)"},
      {"exact through the document defaults", R"(<w:pPr><w:jc w:val="center"/></w:pPr>)", "",
       R"(<w:spacing w:line="280" w:lineRule="exact"/>)", true, true,
       R"(<w:pPr><w:spacing w:lineRule="auto" w:line="240"/><w:jc w:val="center"/></w:pPr>)"},
      {"a line of its own wins over the style",
       R"(<w:pPr><w:pStyle w:val="Pic"/><w:spacing w:line="240"/><w:jc w:val="center"/></w:pPr>)", "", "", true, false, ""},
      {"without the formats the style is not read", R"(<w:pPr><w:pStyle w:val="Pic"/><w:jc w:val="center"/></w:pPr>)", "",
       "", false, false, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const xml::Document styles = xml::Document::parse(styles_part(r.defaults));
    const zudovudud::StyleMap smap = zudovudud::styles_from_root(styles.root());
    zudovudud::ParaFormats formats(smap, styles.root());
    const std::string text_run = r.text.empty() ? "" : "<w:r><w:t xml:space=\"preserve\">" + r.text + "</w:t></w:r>";
    xml::Document d = doc("<w:p>" + r.ppr + kImageRun + text_run + "</w:p>");
    xml::Element* p = xml::iter(d.root(), kWR + "p").front();
    auto ppr_of = [&] {
      const xml::Element* ppr = xml::first_child(p, kWR + "pPr");
      return ppr ? xml::serialize(ppr) : std::string();
    };
    const std::string before = ppr_of();
    zudovudud::ParaFormats* f = r.use_formats ? &formats : nullptr;
    EXPECT_EQ(_normalize_image_para_format(p, f), r.changed);
    std::string want = before;
    if (!r.after.empty()) {
      xml::Document w = doc("<w:p>" + r.after + "</w:p>");
      want = xml::serialize(xml::first_child(xml::iter(w.root(), kWR + "p").front(), kWR + "pPr"));
    }
    EXPECT_EQ(ppr_of(), want);
    EXPECT_EQ(qmtest::schema_order_fault(d.root()), "");
    // Over its own output: nothing changes, nothing is reported.
    zudovudud::ParaFormats again(smap, styles.root());
    EXPECT_FALSE(_normalize_image_para_format(p, r.use_formats ? &again : nullptr));
    EXPECT_EQ(ppr_of(), want);
  }
}

}  // namespace
