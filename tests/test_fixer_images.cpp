// Image layout: the text-area width on a table of page set-ups and profiles
// (the main section's, universal measures, unreadable values), floating
// drawings turned inline, and image-only paragraphs centred without exact
// line spacing or first-line indent, the spacing inherited through the style
// chain included; each primitive changes nothing over its own output. Then
// the image pass: oversize drawings fitted to the text width, its records,
// the skipped front paragraphs, unreadable sizes, and a second pass that
// finds nothing to do; which drawings it may move or shrink (a picture alone
// in its paragraph, never a group, canvas or shape) and the paragraphs beside
// an inline drawing that lose exact spacing.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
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

// The fixture bodies use the wp, a, pic and mc prefixes without binding them, so the document
// wrapper has to declare them. Prefixes needed by a few fragments only, such as wps or wpg, are
// declared on those fragments instead.
const std::string kNs =
    R"( xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")"
    R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")"
    R"( xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture")"
    R"( xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006")";

// The element pointers the tests take from a document point into it, so each test keeps the
// returned Document in a local for as long as it uses them.
xml::Document doc(const std::string& body) { return xml::Document::parse(qmtest::w_document(body, kNs)); }

// --- text-area width -------------------------------------------------------------------

std::string sect(const std::string& w, const std::string& mar) {
  // An empty argument leaves the whole element out, which is a different case from an attribute
  // that is present but empty, as in the row with w:right="".
  std::string s = "<w:sectPr>";
  // The width goes in as raw text, so a row can pass something that is no twip count, such as "A4"
  // or "8.5in".
  if (!w.empty()) s += "<w:pgSz w:w=\"" + w + "\" w:h=\"16838\"/>";
  if (!mar.empty()) s += "<w:pgMar " + mar + "/>";
  return s + "</w:sectPr>";
}
// In WordprocessingML a w:sectPr inside a paragraph's properties closes an earlier section, while
// the one at the end of the body belongs to the last section. This helper builds the earlier kind.
std::string para_with_break(const std::string& sect_pr) {
  return "<w:p><w:pPr>" + sect_pr + "</w:pPr><w:r><w:t>封面</w:t></w:r></w:p>";
}
const std::string kP = "<w:p><w:r><w:t>正文</w:t></w:r></w:p>";
// 1800 twips is also what a missing margin counts as, so a row with these margins cannot tell a
// value that was read from the default. Rows that must tell them apart use 1000 on the left.
const std::string kLR = R"(w:left="1800" w:right="1800")";

// All the expected widths can be worked out by hand: a twip is 635 EMU, a centimetre 360000 and an
// inch 914400. A4 is 11906 twips, or 7560310 EMU, and two margins of 1800 twips take off 2286000,
// which leaves 5274310.
TEST(FixerImages, TextAreaWidth) {
  struct Row {
    const char* name;
    // The profile is JSON text, parsed for each row; "null" stands for having no profile at all.
    std::string body, profile;
    std::int64_t emu;
  };
  // 3.0 cm and 2.5 cm are 1080000 and 900000 EMU, so A4 keeps 7560310 - 1980000 = 5580310.
  const std::string m30_25 = R"({"spec": {"page": {"left_cm": 3.0, "right_cm": 2.5}}})";
  // Without a readable page width the result is the fixed 5277600, even when the profile gives
  // margins. When the margins leave too little, it is half of that, 2638800: two margins of 5000
  // twips would leave 1210310, and a left margin of 30 cm would give a negative width. Each side
  // is settled by itself, first from the profile, then from the document, then as 1800 twips. A
  // profile value of numeric 0 falls through to the document, but the text "0" counts as a margin
  // of zero.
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
    // The tree is serialised before the measurement and compared after it, because reading the
    // width must leave the document as it was.
    const std::string before = zudovudud::to_doc_xml(d.root());
    // The row name is added to the message since all rows share this one line, and a failure would
    // otherwise not say which set-up it was.
    EXPECT_EQ(_text_area_width_emu(d.root(), Json::parse(r.profile)), r.emu) << r.name;
    EXPECT_EQ(zudovudud::to_doc_xml(d.root()), before) << r.name;
  }
}

// --- anchors to inline ------------------------------------------------------------------

const std::string kGraphic =
    R"(<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic/></a:graphicData></a:graphic>)";

// Conversion is checked on the children of w:drawing alone. A direct wp:anchor child becomes a
// wp:inline, and anything else has to come back unchanged with false as the result.
TEST(FixerImages, AnchorToInline) {
  struct Row {
    const char* name;
    std::string drawing;  // the children of w:drawing
    bool converted;
    // The empty string marks a row whose drawing must stay as it is, so a row can't use it to
    // expect a drawing without children.
    std::string after;    // serialised w:drawing children; "" for unchanged
  };
  // This anchor has both the children an inline drawing may keep (extent, effectExtent, docPr,
  // cNvGraphicFramePr and the graphic) and those that only make sense when floating (simplePos,
  // the two positions and the wrapping). Its side distances are 114300, so the row also shows that
  // they are reset to 0.
  const std::string full_anchor =
      R"(<wp:anchor distT="0" distB="0" distL="114300" distR="114300" simplePos="0" relativeHeight="2" behindDoc="0" locked="0" layoutInCell="1" allowOverlap="1">)"
      R"(<wp:simplePos x="0" y="0"/><wp:positionH relativeFrom="column"><wp:posOffset>10</wp:posOffset></wp:positionH>)"
      R"(<wp:positionV relativeFrom="paragraph"><wp:posOffset>20</wp:posOffset></wp:positionV>)"
      R"(<wp:extent cx="5000" cy="3000"/><wp:effectExtent l="1" t="2" r="3" b="4"/><wp:wrapSquare wrapText="bothSides"/>)"
      R"(<wp:docPr id="7" name="图片 7" descr="d"/><wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect="1"/></wp:cNvGraphicFramePr>)" +
      kGraphic + "</wp:anchor>";
  // The kept children stay in their old order, and none is made up when the anchor lacks it: the
  // second row has no docPr before or after. In the last row the anchor sits below
  // mc:AlternateContent, so the drawing has no anchor of its own to convert.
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
    // The children are looked up again on each call, so the same lambda shows the drawing before
    // and after its container is converted.
    auto inner = [&] {
      std::string s;
      for (const xml::Element* c : xml::elements(drawing)) s += xml::serialize(c);
      return s;
    };
    // Taken before the call, since the conversion edits this tree in place.
    const std::string before = inner();
    EXPECT_EQ(_convert_anchor_to_inline(drawing), r.converted) << r.name;
    const std::string after = inner();
    if (r.after.empty()) {
      EXPECT_EQ(after, before) << r.name;
    } else {
      // The expected children, serialised in a tree of the same declarations.
      xml::Document want = doc("<w:p><w:r><w:drawing>" + r.after + "</w:drawing></w:r></w:p>");
      std::string w;
      // Both sides pass through the same parser and serialiser, so the comparison depends on the
      // elements and attributes and not on how the expected string was written.
      for (const xml::Element* c : xml::elements(xml::iter(want.root(), kWR + "drawing").front())) w += xml::serialize(c);
      EXPECT_EQ(after, w) << r.name;
    }
    // After a conversion the child is a wp:inline, so a second call finds no anchor, returns false
    // and leaves the drawing alone.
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
  // Normal has no spacing, and PicChild has no w:pPr of its own. Exact spacing can therefore reach
  // a paragraph in three separate ways: from Pic directly, from Pic through w:basedOn, or from the
  // defaults passed in here.
  return qmtest::w_part(
      "styles", "<w:docDefaults><w:pPrDefault><w:pPr>" + defaults_ppr + "</w:pPr></w:pPrDefault></w:docDefaults>" +
                    R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>)"
                    R"(<w:style w:type="paragraph" w:styleId="Pic"><w:name w:val="pic"/><w:pPr><w:spacing w:line="300" w:lineRule="exact"/></w:pPr></w:style>)"
                    R"(<w:style w:type="paragraph" w:styleId="PicChild"><w:name w:val="pic child"/><w:basedOn w:val="Pic"/></w:style>)");
}

// Every paragraph here holds one inline picture. What varies is its own properties, the text after
// the picture, the document defaults and whether the style information is handed over.
TEST(FixerImages, ImageParagraphFormat) {
  struct Row {
    const char* name;
    std::string ppr;     // the paragraph's w:pPr ("" for none)
    std::string text;    // a text run after the image ("" for none)
    std::string defaults = "";  // the document defaults' w:pPr children
    // When false, a null pointer is passed in place of the formats, and then just the paragraph's
    // own spacing can be judged.
    bool use_formats = true;
    // The expected return value. It has to agree with `after`: a row that expects false leaves
    // `after` empty, so the old w:pPr is the one compared.
    bool changed = true;
    std::string after = "";  // the w:pPr after; "" for unchanged
  };
  // With lineRule "auto" the line value counts 240ths of a line, so 240 is single spacing. Exact
  // spacing of the paragraph's own is overwritten in place. Inherited exact spacing can't be
  // removed from the paragraph, so it is overridden there with new attributes, w:lineRule first
  // and then w:line; the expected strings depend on that order. A w:line of the paragraph's own
  // without a rule counts as not exact, even when the style says exact. A left indent stays, and a
  // w:ind left without attributes is removed.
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
    // The styles part is built anew for each row because the document defaults are part of the
    // row.
    const xml::Document styles = xml::Document::parse(styles_part(r.defaults));
    const zudovudud::StyleMap smap = zudovudud::styles_from_root(styles.root());
    zudovudud::ParaFormats formats(smap, styles.root());
    // An empty text adds no run at all. The row with blanks and an ideographic space does add one,
    // marked to preserve its spaces, and the paragraph must still count as image-only.
    const std::string text_run = r.text.empty() ? "" : "<w:r><w:t xml:space=\"preserve\">" + r.text + "</w:t></w:r>";
    xml::Document d = doc("<w:p>" + r.ppr + kImageRun + text_run + "</w:p>");
    xml::Element* p = xml::iter(d.root(), kWR + "p").front();
    // A missing w:pPr is returned as an empty string, so the row without properties can be
    // compared before and after like any other.
    auto ppr_of = [&] {
      const xml::Element* ppr = xml::first_child(p, kWR + "pPr");
      return ppr ? xml::serialize(ppr) : std::string();
    };
    const std::string before = ppr_of();
    // Null is an accepted argument, and the last row shows its effect: exact spacing that comes
    // from the style Pic goes unnoticed and the paragraph stays as it is.
    zudovudud::ParaFormats* f = r.use_formats ? &formats : nullptr;
    EXPECT_EQ(_normalize_image_para_format(p, f), r.changed);
    // Unless the row names a new w:pPr, the old one is expected, so a row with false also proves
    // that nothing was written.
    std::string want = before;
    if (!r.after.empty()) {
      xml::Document w = doc("<w:p>" + r.after + "</w:p>");
      // The expected properties are parsed inside the same wrapper as the real ones, so both are
      // serialised under the same namespace declarations.
      want = xml::serialize(xml::first_child(xml::iter(w.root(), kWR + "p").front(), kWR + "pPr"));
    }
    EXPECT_EQ(ppr_of(), want);
    // An empty string means no fault in the order of elements. This matters when an element is
    // inserted: w:jc has to come after w:spacing and w:ind but before w:rPr, or the file no longer
    // follows the schema.
    EXPECT_EQ(qmtest::schema_order_fault(d.root()), "");
    // Over its own output: nothing changes, nothing is reported.
    zudovudud::ParaFormats again(smap, styles.root());
    // The second call gets a ParaFormats built after the edit, so it judges the paragraph as it
    // stands now. For inherited exact spacing this shows that the override on the paragraph is
    // enough to end the repair.
    EXPECT_FALSE(_normalize_image_para_format(p, r.use_formats ? &again : nullptr));
    EXPECT_EQ(ppr_of(), want);
  }
}

// --- the image pass ---------------------------------------------------------------------

const std::string kA4 = sect("11906", kLR);  // text width 5274310 EMU
// The default properties of para(). They are already in the form the pass aims at, so a row that
// uses them gets no format label, while a row that passes "" gets one once its picture paragraph
// is centred.
const std::string kCentred = R"(<w:pPr><w:jc w:val="center"/></w:pPr>)";

// A picture states its size twice, in wp:extent on the container and in a:ext inside the graphic.
// This builds the second copy, which must follow the first when the drawing is shrunk. The sizes
// are text, so unreadable ones can be tried too.
std::string pic_graphic(const std::string& cx, const std::string& cy) {
  return R"(<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic>)"
         R"(<pic:nvPicPr><pic:cNvPr id="1" name="p.png"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill/>)"
         R"(<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx=")" + cx + "\" cy=\"" + cy +
         R"("/></a:xfrm><a:prstGeom prst="rect"/></pic:spPr></pic:pic></a:graphicData></a:graphic>)";
}
// The chart carries an a:ext of its own, so the test can see if something inside a graphic that is
// not a picture gets resized.
const std::string kChart =
    R"(<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/chart">)"
    R"(<c:chart xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart"><a:ext cx="7000000" cy="5000000"/></c:chart>)"
    R"(</a:graphicData></a:graphic>)";
// The text box contains a w:p, which a search through the whole tree finds as well. Paragraph
// indexes in the tables therefore count these inner paragraphs too.
const std::string kTextBox =
    R"(<a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape">)"
    R"(<wps:wsp xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><wps:txbx><w:txbxContent>)"
    R"(<w:p><w:r><w:t>框内文字</w:t></w:r></w:p></w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic>)";

// A run holding one drawing; `graphic` empty: a picture of the same size.
std::string drawing_run(const std::string& cx, const std::string& cy, bool floating, std::string graphic = "") {
  // Taken by value because it is replaced here: with no graphic given, the picture gets the same
  // size text as the extent, so both copies agree at the start.
  if (graphic.empty()) graphic = pic_graphic(cx, cy);
  const std::string container = floating ? "wp:anchor" : "wp:inline";
  // These children exist only on wp:anchor. They have to come before wp:extent, as the schema
  // fixes the order.
  const std::string position =
      floating ? R"(<wp:simplePos x="0" y="0"/><wp:positionH relativeFrom="column"><wp:posOffset>0</wp:posOffset></wp:positionH>)"
                 R"(<wp:positionV relativeFrom="paragraph"><wp:posOffset>0</wp:posOffset></wp:positionV>)"
               : "";
  // The effect extent starts at 19050 and 3175 rather than zero. That makes it visible whether a
  // drawing was shrunk, which sets all four sides to 0, or merely turned inline, which keeps them.
  return "<w:r><w:drawing><" + container + (floating ? R"( distT="0" distB="0" distL="114300" distR="114300")" : "") + ">" +
         position + "<wp:extent cx=\"" + cx + "\" cy=\"" + cy + R"("/><wp:effectExtent l="19050" t="0" r="3175" b="0"/>)" +
         (floating ? "<wp:wrapSquare wrapText=\"bothSides\"/>" : "") + R"(<wp:docPr id="1" name="图片 1"/>)" + graphic + "</" +
         container + "></w:drawing></w:r>";
}
// Passing "" for the properties gives a paragraph without any w:pPr.
std::string para(const std::string& content, const std::string& ppr = kCentred) { return "<w:p>" + ppr + content + "</w:p>"; }
// The text goes into the XML unescaped, so it must not contain markup characters. Its leading and
// trailing blanks are marked to be preserved.
std::string text_run(const std::string& t) { return "<w:r><w:t xml:space=\"preserve\">" + t + "</w:t></w:r>"; }

// Attributes of every element named `qn`, in document order, as "a,b,…".
std::vector<std::string> attr_rows(const xml::Element* root, const std::string& qn, std::vector<std::string> names) {
  std::vector<std::string> out;
  // The search covers the whole tree, so drawings nested in text boxes and other containers give
  // rows as well.
  for (const xml::Element* e : xml::iter(root, qn)) {
    std::string row;
    // A missing attribute shows as "-" and an empty one as nothing: an extent without cx gives
    // "-,1", and one with an empty cy gives "6000000,".
    for (const std::string& n : names) row += (row.empty() ? "" : ",") + xml::attr(e, n).value_or("-");
    out.push_back(row);
  }
  return out;
}

// Each row runs the whole pass over a small document and checks the records it returns, the sizes
// left in the tree, how many anchors remain, and that a second run is idle. No style information
// is passed here, so spacing is judged by the paragraph alone.
TEST(FixerImages, ImagePass) {
  struct Rec {
    // Rows are matched by position in the list of all paragraphs, which shows that the record
    // points at the right element and not just at one with the same text.
    std::size_t para;  // index among all w:p
    // A paragraph without text is recorded under the fixed text for "picture paragraph". The
    // labels name what was done, joined by " / " in the order of the steps.
    std::string text, labels;
  };
  struct Row {
    const char* name;
    std::string body;
    std::string profile = "null";
    // The skipped paragraphs stand for the part before the body begins. They go to the pass as a
    // set of elements, not as a number.
    std::size_t skip_first = 0;  // paragraphs skipped from the start
    std::vector<Rec> recs;
    std::vector<std::string> extents;  // every wp:extent "cx,cy" after the pass
    std::vector<std::string> effects = {};  // every wp:effectExtent "l,t,r,b" after ({} not checked)
    // Left empty, it expects the inner sizes to equal the outer ones, which is the rule for
    // pictures whether they were shrunk or not.
    std::vector<std::string> inner = {};    // every a:ext "cx,cy" after ({}: equal to the extents)
    std::size_t anchors_left = 0;
  };
  // The two states of an effect extent after the pass: cleared on a drawing that was shrunk,
  // untouched on one that was not.
  const std::string z4 = "0,0,0,0", kept = "19050,0,3175,0";
  // 47 characters, so the record must cut it. The row puts blanks around it, and the expected text
  // has the first 40 characters without the leading blanks, which also shows that the limit counts
  // characters and not UTF-8 bytes.
  const std::string chars47 = "图中所示为本文提出的方法在五个公开数据集上的平均准确率与基线方法的对比结果其中误差棒表示标准差";
  // Heights follow the width: 6000000 by 3000000 becomes 5274310 by 2637155, and 7000000 by
  // 5000000 gives 3767364.28, cut to 3767364. The labels mean floating to inline, oversize shrunk,
  // exact to single spacing, and paragraph format normalised; the first two repeat for each
  // drawing in a paragraph. An extent with one unreadable number keeps its drawing as it is,
  // floating included, while other drawings in the same paragraph are still repaired. Full-width
  // digits with blanks around them do count as a number.
  const std::vector<Row> rows = {
      {"A4 oversize pictures", para(drawing_run("6000000", "3000000", false)) + para(drawing_run("7000000", "5000000", false)) + kA4,
       "null", 0, {{0, "（图片段落）", "超宽缩放"}, {1, "（图片段落）", "超宽缩放"}},
       {"5274310,2637155", "5274310,3767364"}, {z4, z4}},
      {"profile margins over the document's", para(drawing_run("6000000", "3000000", false)) + sect("11906", R"(w:left="1000" w:right="1000")"),
       R"({"spec": {"page": {"left_cm": 3.17, "right_cm": 3.17}}})", 0, {{0, "（图片段落）", "超宽缩放"}}, {"5277910,2638955"}},
      {"exact width kept, a floating one converted",
       para(drawing_run("5274310", "3000000", true)) + para(drawing_run("5274310", "1000", false)) + kA4, "null", 0,
       {{0, "（图片段落）", "浮动→内嵌"}}, {"5274310,3000000", "5274310,1000"}, {kept, kept}},
      {"text beside an oversize picture: indent kept, exact spacing single, text cut to 40",
       para(text_run("  " + chars47 + " ") + drawing_run("6000000", "3000000", false),
            R"(<w:pPr><w:spacing w:line="300" w:lineRule="exact"/><w:ind w:firstLineChars="200"/></w:pPr>)") + kA4,
       "null", 0,
       {{0, "图中所示为本文提出的方法在五个公开数据集上的平均准确率与基线方法的对比结果其中误", "超宽缩放 / 固定行距→单倍行距"}},
       {"5274310,2637155"}},
      {"VML only, first-line indent",
       para(R"(<w:r><w:pict><v:shape xmlns:v="urn:schemas-microsoft-com:vml" style="width:600pt;height:300pt"><v:imagedata o:title="" xmlns:o="urn:schemas-microsoft-com:office:office"/></v:shape></w:pict></w:r>)",
            R"(<w:pPr><w:ind w:firstLine="480" w:firstLineChars="200"/><w:jc w:val="center"/></w:pPr>)") + kA4,
       "null", 0, {{0, "（图片段落）", "段落格式归一化"}}, {}},
      {"cover and heading skipped",
       para(drawing_run("9000000", "3000000", true), "") + para(text_run("第1章 绪论") + drawing_run("9000000", "3000000", false)) +
           para(drawing_run("6000000", "3000000", false)) + kA4,
       "null", 2, {{2, "（图片段落）", "超宽缩放"}}, {"9000000,3000000", "9000000,3000000", "5274310,2637155"}, {}, {}, 1},
      {"no body start: the cover too",
       para(drawing_run("9000000", "3000000", true), "") + para(drawing_run("6000000", "3000000", false)) + kA4, "null", 0,
       {{0, "（图片段落）", "浮动→内嵌 / 超宽缩放 / 段落格式归一化"}, {1, "（图片段落）", "超宽缩放"}},
       {"5274310,1758103", "5274310,2637155"}},
      {"a floating text box with text: left floating", para(drawing_run("2000000", "800000", true, kTextBox), "") + kA4,
       "null", 0, {}, {"2000000,800000"}, {kept}, {}, 1},
      {"an oversize chart: untouched", para(drawing_run("7000000", "5000000", false, kChart)) + kA4, "null", 0, {},
       {"7000000,5000000"}, {kept}, {"7000000,5000000"}},
      {"two floating oversize drawings",
       para(drawing_run("6000000", "3000000", true) + drawing_run("7000000", "5000000", true)) + kA4, "null", 0,
       {{0, "（图片段落）", "浮动→内嵌 / 超宽缩放 / 浮动→内嵌 / 超宽缩放"}}, {"5274310,2637155", "5274310,3767364"}},
      {"unreadable sizes: those drawings kept, the rest repaired",
       para(drawing_run("12.5", "3000000", true) + drawing_run("6000000", "3000000", true)) +
           para(drawing_run("9000000", "3e6", false)) + para(drawing_run(" ６００００００ ", "3000000", false)) + kA4,
       "null", 0, {{0, "（图片段落）", "浮动→内嵌 / 超宽缩放"}, {2, "（图片段落）", "超宽缩放"}},
       {"12.5,3000000", "5274310,2637155", "9000000,3e6", "5274310,2637155"}, {kept, z4, kept, z4},
       {"12.5,3000000", "5274310,2637155", "9000000,3e6", "5274310,2637155"}, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    xml::Document d = doc(r.body);
    // Collected before the pass. The same pointers are later compared with the recorded ones, so
    // the pass has to edit paragraphs in place and not replace them.
    const std::vector<xml::Element*> paras = xml::iter(d.root(), kWR + "p");
    std::unordered_set<const xml::Element*> skip(paras.begin(), paras.begin() + static_cast<std::ptrdiff_t>(r.skip_first));
    // Only the last skipped paragraph is watched here; the extents of every drawing are checked
    // further down. The condition also keeps the index from wrapping below zero when nothing is
    // skipped.
    const std::string before_skipped = r.skip_first ? xml::serialize(paras[r.skip_first - 1]) : "";
    const Json profile = Json::parse(r.profile);
    const std::vector<Change> got = _normalize_images(d.root(), profile, &skip);

    // A fatal check, because the loop below uses one index for both lists.
    ASSERT_EQ(got.size(), r.recs.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      // The whole record is compared, so a missing, extra or changed key fails the row. The two
      // keys "new" and "new_name" carry the same labels.
      const Json want = {{"kind", "image"}, {"text", r.recs[i].text}, {"level", 0}, {"old", "原始图片格式"},
                         {"new", r.recs[i].labels}, {"new_name", r.recs[i].labels}, {"conf", 0.9}};
      EXPECT_EQ(got[i].rec, want) << i;
      EXPECT_EQ(got[i].para, paras[r.recs[i].para]) << i;
    }
    EXPECT_EQ(attr_rows(d.root(), "{" + zudovudud::WP + "}extent", {"cx", "cy"}), r.extents);
    if (!r.effects.empty()) {
      EXPECT_EQ(attr_rows(d.root(), "{" + zudovudud::WP + "}effectExtent", {"l", "t", "r", "b"}), r.effects);
    }
    const std::vector<std::string> inner = attr_rows(d.root(), "{" + zudovudud::A + "}ext", {"cx", "cy"});
    // Rows without a picture have no inner size to match the extents: the VML row has no extent at
    // all, and the text box has an extent but no a:ext. The chart row gives its inner size itself,
    // so it is checked too.
    if (r.body.find("<pic:pic>") != std::string::npos || !r.inner.empty()) {
      EXPECT_EQ(inner, r.inner.empty() ? r.extents : r.inner);
    }
    EXPECT_EQ(xml::iter(d.root(), "{" + zudovudud::WP + "}anchor").size(), r.anchors_left);
    if (r.skip_first) {
      EXPECT_EQ(xml::serialize(paras[r.skip_first - 1]), before_skipped);
    }
    EXPECT_EQ(qmtest::schema_order_fault(d.root()), "");

    // A second pass over the output: nothing changes, nothing is recorded.
    const std::string out = zudovudud::to_doc_xml(d.root());
    // The same skip set can be used again since its pointers still name the same paragraphs. An
    // empty result means the pass takes its own output as finished, for example a picture exactly
    // as wide as the text.
    EXPECT_TRUE(_normalize_images(d.root(), profile, &skip).empty());
    EXPECT_EQ(zudovudud::to_doc_xml(d.root()), out);
  }
}

// Which drawings the pass may move or shrink, and which paragraphs lose exact
// spacing: only a plain picture alone in its paragraph goes inline; text or a
// label beside it keeps it floating; groups, canvases and shapes are never
// converted or scaled; an inline drawing beside text is unclipped all the same.
const std::string kDrawingNs =
    R"( xmlns:wpg="http://schemas.microsoft.com/office/word/2010/wordprocessingGroup")"
    R"( xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape")"
    R"( xmlns:wpc="http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas")";
// A bare picture without an a:graphic around it, for use inside a group or canvas that supplies
// its own.
std::string inner_pic(const std::string& cx, const std::string& cy) {
  return R"(<pic:pic><pic:nvPicPr><pic:cNvPr id="2" name="p.png"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill/>)"
         R"(<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx=")" + cx + "\" cy=\"" + cy +
         R"("/></a:xfrm><a:prstGeom prst="rect"/></pic:spPr></pic:pic>)";
}
// A label: a shape with a text box; `decl`, namespace declarations for it.
std::string label_shape(const std::string& text, const std::string& decl = "") {
  // The declarations are needed only where the shape is the outermost element of its graphic;
  // inside a group, the group element already carries them. The paragraph in the text box is
  // centred from the start and must come through the pass as it is.
  return "<wps:wsp" + decl + R"(><wps:spPr><a:xfrm><a:off x="3000000" y="0"/><a:ext cx="4000000" cy="500000"/></a:xfrm></wps:spPr>)"
         R"(<wps:txbx><w:txbxContent><w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:t>)" + text +
         R"(</w:t></w:r></w:p></w:txbxContent></wps:txbx><wps:bodyPr/></wps:wsp>)";
}
// A diagram 7000000 EMU wide (wider than A4's text): a picture and a label
// grouped, the group's own transform as wide as its extent.
const std::string kGroup =
    R"(<a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingGroup"><wpg:wgp)" +
    kDrawingNs +
    R"(><wpg:cNvGrpSpPr/><wpg:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="7000000" cy="3000000"/>)"
    R"(<a:chOff x="0" y="0"/><a:chExt cx="7000000" cy="3000000"/></a:xfrm></wpg:grpSpPr>)" +
    inner_pic("3000000", "3000000") + label_shape("控制模块") + "</wpg:wgp></a:graphicData></a:graphic>";
// The picture inside is as wide as the canvas, 7000000, and so wider than the text. It must not be
// shrunk by itself, since that would separate it from the canvas around it.
const std::string kCanvas =
    R"(<a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas"><wpc:wpc)" +
    kDrawingNs + "><wpc:bg/><wpc:whole/>" + inner_pic("7000000", "3000000") +
    "</wpc:wpc></a:graphicData></a:graphic>";
// A shape without any text, so in its row the picture stays floating because of the shape as such
// and not because there are words beside it.
const std::string kArrow =
    R"(<a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><wps:wsp)" +
    kDrawingNs + R"(><wps:spPr><a:prstGeom prst="rightArrow"/></wps:spPr><wps:bodyPr/></wps:wsp></a:graphicData></a:graphic>)";
// Here the label is a drawing of its own and not part of a group, so it has to declare its
// namespaces itself.
const std::string kLabel =
    R"(<a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape">)" +
    label_shape("输入", kDrawingNs) + "</a:graphicData></a:graphic>";
// A text box holding a floating picture of its own.
std::string box_with_picture(const std::string& picture_run) {
  // The argument lands directly after the start of the inner paragraph, so it may begin with a
  // w:pPr, as the last row of the table does.
  return R"(<a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><wps:wsp)" +
         kDrawingNs + R"(><wps:spPr/><wps:txbx><w:txbxContent><w:p>)" + picture_run +
         R"(</w:p></w:txbxContent></wps:txbx><wps:bodyPr/></wps:wsp></a:graphicData></a:graphic>)";
}

// A run's content put in alternate content (Word shows the choice) with a
// VML copy as its fallback.
std::string with_fallback(const std::string& run) {
  // "<w:r>" has 5 characters and "</w:r>" has 6, hence the 11. This holds for a run tag without
  // attributes, which is what drawing_run returns.
  const std::string inner = run.substr(5, run.size() - 11);  // without <w:r> and </w:r>
  // The fallback is a second rendering of the same object. Its VML must not count as a neighbour
  // of the picture, whereas a VML object in a run of its own does.
  return R"(<w:r><mc:AlternateContent><mc:Choice Requires="wp14">)" + inner +
         R"(</mc:Choice><mc:Fallback><w:pict><v:rect xmlns:v="urn:schemas-microsoft-com:vml"/></w:pict></mc:Fallback>)"
         "</mc:AlternateContent></w:r>";
}

// The rows put a drawing next to different neighbours and check what is still allowed: turning it
// inline, shrinking it, or just loosening the line spacing. Style information is passed this time,
// so exact spacing that comes from a style counts as well.
TEST(FixerImages, PicturesKeepTheirLayout) {
  struct Row {
    const char* name;
    std::string body;    // the paragraphs; A4 is added
    std::string labels;  // the one record's labels ("" for no record)
    // One entry for each w:drawing in the tree, nested ones included, so a text box with a picture
    // in it gives two.
    std::vector<std::string> drawings;  // each w:drawing after: its container, "=" when exactly as before
    std::string ppr = "";               // the first paragraph's w:pPr after; "" for unchanged
    // Anything but 0 points at a paragraph inside a text box, since each body has a single outer
    // paragraph and that one comes first.
    std::size_t at = 0;                 // the recorded paragraph, among all w:p
  };
  // With an exact rule the line value is in twentieths of a point, so 400 is 20 pt. An inline
  // picture taller than that would be cut off by Word, which is why the spacing has to change once
  // a picture is inline.
  const std::string exact20 = R"(<w:pPr><w:spacing w:line="400" w:lineRule="exact"/></w:pPr>)";
  // The spacing before and the first-line indent are there to be kept: beside text, the repair may
  // change the line value and its rule and nothing else.
  const std::string exact20_ind =
      R"(<w:pPr><w:spacing w:before="60" w:line="400" w:lineRule="exact"/><w:ind w:firstLineChars="200"/></w:pPr>)";
  const std::string single_centred =
      R"(<w:pPr><w:spacing w:line="240" w:lineRule="auto"/><w:jc w:val="center"/></w:pPr>)";
  // At 3000000 EMU these are narrower than the text width of 5274310, so no row that uses them can
  // get the shrinking label.
  const std::string pic = drawing_run("3000000", "2000000", false), floating = drawing_run("3000000", "2000000", true);
  const std::string wide_floating = drawing_run("6000000", "3000000", true);
  // Shrinking and moving are decided apart: the oversize picture beside text is made smaller but
  // stays an anchor, and its paragraph keeps the exact spacing because a floating picture isn't
  // clipped by it. An inline group is never resized, yet its paragraph still gets single spacing.
  // Alone in its paragraph, a drawing leads to the full format repair with centring; beside text
  // just the spacing changes, under a label of its own.
  const std::vector<Row> rows = {
      {"an anchored picture alone in a paragraph of exact 20 pt: inline, single spacing", para(floating, exact20),
       "浮动→内嵌 / 段落格式归一化", {"inline"}, single_centred},
      {"exact 20 pt through the style", para(floating, R"(<w:pPr><w:pStyle w:val="Pic"/></w:pPr>)"),
       "浮动→内嵌 / 段落格式归一化", {"inline"},
       R"(<w:pPr><w:pStyle w:val="Pic"/><w:spacing w:lineRule="auto" w:line="240"/><w:jc w:val="center"/></w:pPr>)"},
      {"an anchored picture whose fallback copy is VML: alone", para(with_fallback(floating), exact20),
       "浮动→内嵌 / 段落格式归一化", {"inline"}, single_centred},
      {"blanks beside an anchored picture: alone", para(text_run(" \u3000") + floating, exact20),
       "浮动→内嵌 / 段落格式归一化", {"inline"}, single_centred},
      {"an anchored picture beside body text: left floating, exact spacing kept",
       para(text_run("如图所示，系统由三部分组成。") + floating, exact20_ind), "", {"anchor ="}},
      {"an anchored picture beside its caption: left floating", para(floating + text_run("图3-1 系统架构"), kCentred), "",
       {"anchor ="}},
      {"an oversize anchored picture beside text: shrunk, still floating",
       para(text_run("如图所示。") + wide_floating, exact20_ind), "超宽缩放", {"anchor"}},
      {"an anchored picture with a text-box label: both left floating",
       para(floating + drawing_run("4000000", "500000", true, kLabel), kCentred), "", {"anchor =", "anchor ="}},
      {"an anchored picture beside an arrow: both left floating",
       para(floating + drawing_run("1000000", "300000", true, kArrow), kCentred), "", {"anchor =", "anchor ="}},
      {"an anchored picture beside a VML object: left floating",
       para(floating + R"(<w:r><w:pict><v:rect xmlns:v="urn:schemas-microsoft-com:vml" style="width:50pt;height:20pt"/></w:pict></w:r>)",
            kCentred),
       "", {"anchor ="}},
      {"a picture in a text box: untouched",
       para(drawing_run("2000000", "800000", true, box_with_picture(wide_floating)), kCentred), "",
       {"anchor =", "anchor ="}},
      {"a floating group wider than the text: untouched", para(drawing_run("7000000", "3000000", true, kGroup), kCentred),
       "", {"anchor ="}},
      {"a floating group beside text: untouched",
       para(text_run("系统结构如下。") + drawing_run("7000000", "3000000", true, kGroup), exact20_ind), "", {"anchor ="}},
      {"an inline group wider than the text in exact spacing: the group untouched, the spacing single",
       para(drawing_run("7000000", "3000000", false, kGroup), exact20), "固定行距→单倍行距", {"inline ="},
       R"(<w:pPr><w:spacing w:line="240" w:lineRule="auto"/></w:pPr>)"},
      {"a floating canvas wider than the text: untouched",
       para(drawing_run("7000000", "3000000", true, kCanvas), kCentred), "", {"anchor ="}},
      {"an inline canvas alone: untouched, the paragraph centred", para(drawing_run("7000000", "3000000", false, kCanvas), ""),
       "段落格式归一化", {"inline ="}, kCentred},
      {"an inline picture beside text in exact 20 pt: single spacing, indent kept", para(text_run("见下图：") + pic, exact20_ind),
       "固定行距→单倍行距", {"inline ="},
       R"(<w:pPr><w:spacing w:before="60" w:line="240" w:lineRule="auto"/><w:ind w:firstLineChars="200"/></w:pPr>)"},
      {"an inline picture beside text, exact through the style",
       para(text_run("见下图：") + pic, R"(<w:pPr><w:pStyle w:val="PicChild"/></w:pPr>)"), "固定行距→单倍行距",
       {"inline ="}, R"(<w:pPr><w:pStyle w:val="PicChild"/><w:spacing w:lineRule="auto" w:line="240"/></w:pPr>)"},
      {"an inline picture beside text at least 20 pt: untouched",
       para(text_run("见下图：") + pic, R"(<w:pPr><w:spacing w:line="400" w:lineRule="atLeast"/></w:pPr>)"), "",
       {"inline ="}},
      {"a text box's inline picture: its own paragraph unclipped, the anchor's kept",
       para(drawing_run("2000000", "800000", true,
                        box_with_picture(R"(<w:pPr><w:spacing w:line="300" w:lineRule="exact"/></w:pPr>)" +
                                         text_run("图") + pic)),
            exact20_ind),
       "固定行距→单倍行距", {"anchor", "inline ="}, "", 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const xml::Document styles = xml::Document::parse(styles_part(""));
    const zudovudud::StyleMap smap = zudovudud::styles_from_root(styles.root());
    zudovudud::ParaFormats formats(smap, styles.root());
    xml::Document d = doc(r.body + kA4);
    const std::vector<xml::Element*> paras = xml::iter(d.root(), kWR + "p");
    // Held from before the pass, like the paragraphs. Turning a drawing inline changes the child
    // of w:drawing, so these pointers still lead to the new container.
    const std::vector<xml::Element*> drawings = xml::iter(d.root(), kWR + "drawing");
    std::vector<std::string> before;
    for (const xml::Element* e : drawings) before.push_back(xml::serialize(e));
    auto ppr_of = [](const xml::Element* p) {
      const xml::Element* ppr = xml::first_child(p, kWR + "pPr");
      return ppr ? xml::serialize(ppr) : std::string();
    };
    std::vector<std::string> pprs;
    // The old properties of every paragraph are kept, those in text boxes too, because the loop
    // further down checks that the inner ones changed only where allowed.
    for (const xml::Element* p : paras) pprs.push_back(ppr_of(p));

    // With a null profile the margins come from the A4 section, and with no skip set every
    // paragraph is looked at.
    const std::vector<Change> got = _normalize_images(d.root(), nullptr, nullptr, &formats);
    if (r.labels.empty()) {
      // On an unexpected record the message shows its labels, which tells at once which step acted
      // when it should not have.
      EXPECT_TRUE(got.empty()) << (got.empty() ? "" : got[0].rec.at("new").get<std::string>());
    } else {
      // Fatal, as the lines after it read the first record.
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].para, paras[r.at]);
      EXPECT_EQ(got[0].rec.at("new"), r.labels);
    }
    std::vector<std::string> states;
    for (std::size_t i = 0; i < drawings.size(); ++i) {
      const xml::Element* c = xml::first_element(drawings[i]);
      // The mark " =" compares the whole w:drawing, its contents included. In the last row the
      // outer anchor is therefore "anchor" without the mark although it was not moved or shrunk:
      // the paragraph inside its text box got new spacing.
      states.push_back(std::string(c ? xml::local_name(c) : "-") + (xml::serialize(drawings[i]) == before[i] ? " =" : ""));
    }
    EXPECT_EQ(states, r.drawings);
    std::string want = pprs[0];
    if (!r.ppr.empty()) {
      xml::Document w = doc("<w:p>" + r.ppr + "</w:p>");
      want = xml::serialize(xml::first_child(xml::iter(w.root(), kWR + "p").front(), kWR + "pPr"));
    }
    // The outer paragraph is checked on its own because the record may belong to an inner one; in
    // the last row it must keep its exact spacing.
    EXPECT_EQ(ppr_of(paras[0]), want);
    // The paragraphs of text boxes keep their format, but for the spacing of
    // one that holds an inline picture.
    for (std::size_t i = 1; i < paras.size(); ++i) {
      const std::string now = ppr_of(paras[i]);
      if (now != pprs[i]) {
        // A changed inner paragraph has to show the single spacing. Had it been centred or lost
        // its indent without that change, the text would be missing and the check would fail.
        EXPECT_NE(now.find(R"(w:line="240" w:lineRule="auto")"), std::string::npos) << i << now;
      }
    }
    EXPECT_EQ(qmtest::schema_order_fault(d.root()), "");

    const std::string out = zudovudud::to_doc_xml(d.root());
    zudovudud::ParaFormats again(smap, styles.root());
    // The style information is built again for the second run, so the paragraphs are judged afresh
    // against the spacing now written on them.
    EXPECT_TRUE(_normalize_images(d.root(), nullptr, nullptr, &again).empty());
    EXPECT_EQ(zudovudud::to_doc_xml(d.root()), out);
  }
}

// The shrinking step by itself, with the limit given directly as A4's 5274310, so the edge cases
// don't depend on how the width is measured.
TEST(FixerImages, ScaleOversizedDrawing) {
  struct Row {
    const char* name;
    std::string drawing;  // children of w:drawing
    bool scaled;
    // An empty string means there is no wp:extent at all, which differs from "-,1", an extent that
    // lacks cx.
    std::string extent;  // "cx,cy" after
  };
  // The inner picture is always 1 by 1, so it can't be what makes a drawing too wide; the decision
  // has to come from wp:extent.
  auto inl = [](const std::string& ext) { return "<wp:inline>" + ext + pic_graphic("1", "1") + "</wp:inline>"; };
  // The height is rounded down: one EMU too much turns 1000 into 999.9998 and so into 999. A width
  // equal to the limit is left alone. Signs and blanks around a number are accepted, while an
  // exponent, an empty value or a number beyond 64 bits leaves the drawing unchanged. An inline
  // below mc:AlternateContent is not the drawing's own container, so its 9000000 is ignored. The
  // last row shows that a graphic is not needed for the extent to be shrunk.
  const std::vector<Row> rows = {
      {"one EMU too wide", inl(R"(<wp:extent cx="5274311" cy="1000"/>)"), true, "5274310,999"},
      {"Python reads blanks and signs", inl(R"(<wp:extent cx=" +6000000 " cy="3000000"/>)"), true, "5274310,2637155"},
      {"exactly the width", inl(R"(<wp:extent cx="5274310" cy="1000"/>)"), false, "5274310,1000"},
      {"zero and negative", inl(R"(<wp:extent cx="-6000000" cy="1"/>)"), false, "-6000000,1"},
      {"empty cy", inl(R"(<wp:extent cx="6000000" cy=""/>)"), false, "6000000,"},
      {"no cx", inl(R"(<wp:extent cy="1"/>)"), false, "-,1"},
      {"an exponent", inl(R"(<wp:extent cx="6e6" cy="1"/>)"), false, "6e6,1"},
      {"beyond 64 bits", inl(R"(<wp:extent cx="99999999999999999999" cy="1"/>)"), false, "99999999999999999999,1"},
      {"no extent", inl(""), false, ""},
      {"no container", R"(<mc:AlternateContent><mc:Choice Requires="wps"><wp:inline><wp:extent cx="9000000" cy="1"/></wp:inline></mc:Choice></mc:AlternateContent>)",
       false, "9000000,1"},
      {"without a graphic", R"(<wp:anchor><wp:extent cx="7000000" cy="5000000"/></wp:anchor>)", true, "5274310,3767364"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    xml::Document d = doc("<w:p><w:r><w:drawing>" + r.drawing + "</w:drawing></w:r></w:p>");
    xml::Element* drawing = xml::iter(d.root(), kWR + "drawing").front();
    const std::string before = xml::serialize(drawing);
    EXPECT_EQ(_scale_oversized_drawing(drawing, 5274310), r.scaled);
    const std::vector<std::string> ext = attr_rows(d.root(), "{" + zudovudud::WP + "}extent", {"cx", "cy"});
    EXPECT_EQ(ext.empty() ? "" : ext.front(), r.extent);
    // Comparing the whole drawing shows that a refused one was not half edited, for instance with
    // its effect extent already cleared.
    if (!r.scaled) {
      EXPECT_EQ(xml::serialize(drawing), before);
    }
    // Once shrunk, the width equals the limit and no longer exceeds it, so a repeated call has
    // nothing to do and can't lose height to rounding again.
    EXPECT_FALSE(_scale_oversized_drawing(drawing, 5274310));
  }
  // The container handed in is the one shrunk.
  xml::Document d = doc("<w:p><w:r><w:drawing>" + inl(R"(<wp:extent cx="1" cy="1"/>)") +
                        R"(<wp:anchor><wp:extent cx="6000000" cy="3000000"/></wp:anchor></w:drawing></w:r></w:p>)");
  xml::Element* drawing = xml::iter(d.root(), kWR + "drawing").front();
  // The inline that comes first is 1 by 1 and would need no shrinking. The true result and the
  // sizes below show that the step worked on the anchor it was given and left its sibling alone.
  EXPECT_TRUE(_scale_oversized_drawing(drawing, 5274310, xml::first_child(drawing, "{" + zudovudud::WP + "}anchor")));
  EXPECT_EQ(attr_rows(d.root(), "{" + zudovudud::WP + "}extent", {"cx", "cy"}),
            (std::vector<std::string>{"1,1", "5274310,2637155"}));
}

}  // namespace
