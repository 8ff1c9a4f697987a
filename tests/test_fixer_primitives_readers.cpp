// Independent readers of what the heading-style, image and margin
// primitives write: a package with a corpus template's heading definitions
// injected (through the profile extractor), a floating picture made inline
// and a w:pgMar created by the margin step opens in python-docx (the
// injected style with its outline level, the section margins, the inline
// picture) and converts with LibreOffice (the heading style's outline level,
// the picture anchored as a character, the margins).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "format_profile/format_profile.hpp"
#include "headings_fix/headings_fix.hpp"
#include "pyc/json.hpp"
#include "pyc/num.hpp"
#include "pyc/proc.hpp"
#include "support/fixtures.hpp"
#include "support/py_oracle.hpp"
#include "support/schema_order.hpp"
#include "support/soffice.hpp"
#include "zudovudud/zudovudud.hpp"

namespace {

using namespace headings_fix;
using qmtest::kWR;

// A 1×1 PNG.
const std::string kPng = std::string(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9cc\xf8\xff\xff?"
    "\0\x05\xfe\x02\xfe\xa7\x35\x81\x84\0\0\0\0IEND\xae\x42\x60\x82",
    69);

// The package is built once in SetUpTestSuite and both tests only read it, through the static
// members: out_ is the file to open, while heading1_ and outline_ are what the readers must find
// in it. A new test must not modify out_, because the order of the tests would then matter.
class FixerPrimitivesReaders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the corpus nothing is built: dir_ stays null and the strings stay empty. That is why
    // each test starts with QM_REQUIRE_CORPUS before it touches them.
    if (!qmtest::corpus_available()) return;
    dir_ = new qmtest::TempDir;
    const std::filesystem::path src = *dir_ / "in.docx";
    // The prefixes used by the picture markup are declared once on the document root. Without them
    // the anchor below would not be well-formed XML under namespaces.
    const std::string ns = R"( xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")"
                           R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")"
                           R"( xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture")";
    // A floating picture with square wrapping, 914400 EMU or one inch on each side. Its r:embed
    // names rId9, which must agree with the image relationship below.
    const std::string anchor =
        R"(<w:p><w:r><w:drawing><wp:anchor distT="0" distB="0" distL="114300" distR="114300" simplePos="0" relativeHeight="1" behindDoc="0" locked="0" layoutInCell="1" allowOverlap="1">)"
        R"(<wp:simplePos x="0" y="0"/><wp:positionH relativeFrom="column"><wp:posOffset>0</wp:posOffset></wp:positionH>)"
        R"(<wp:positionV relativeFrom="paragraph"><wp:posOffset>0</wp:posOffset></wp:positionV><wp:extent cx="914400" cy="914400"/>)"
        R"(<wp:effectExtent l="0" t="0" r="0" b="0"/><wp:wrapSquare wrapText="bothSides"/><wp:docPr id="1" name="图片 1"/>)"
        R"(<wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect="1"/></wp:cNvGraphicFramePr>)"
        R"(<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic>)"
        R"(<pic:nvPicPr><pic:cNvPr id="1" name="a.png"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed="rId9"/>)"
        R"(<a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="914400" cy="914400"/></a:xfrm>)"
        R"(<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:anchor></w:drawing></w:r></w:p>)";
    // The package starts with the Normal style alone, so a heading style found in the output can
    // only come from the injection.
    const std::string styles = qmtest::w_part(
        "styles", R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>)");
    const std::string rels =
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
        R"(<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/a.png"/>)"
        "</Relationships>";
    // The section properties hold a page size (A4 in twips) but no w:pgMar, so the margin step has
    // to create the element rather than edit one.
    qmtest::make_package(
        src, {{"[Content_Types].xml",
               qmtest::content_types_xml(R"(<Default Extension="png" ContentType="image/png"/>)",
                                         R"(<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)")},
              {"_rels/.rels", qmtest::kPackageRels},
              {"word/document.xml", qmtest::w_document("<w:p><w:r><w:t>第1章 绪论</w:t></w:r></w:p>" + anchor +
                                                           R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr>)",
                                                       " " + qmtest::kRDecl + ns)},
              {"word/_rels/document.xml.rels", rels},
              {"word/styles.xml", styles},
              {"word/media/a.png", kPng}});

    // The heading definitions come from a real template, and the profile's heading styles are
    // normalized before the definitions and the level map are collected from it.
    Json profile = format_profile::extract(qmtest::corpus_path("templates/dlnu-master-2018-sample.docx"));
    zudovudud::normalize_heading_styles(profile);
    // The whole page record is replaced, so the expected margins do not depend on the template.
    // Header, footer and gutter distances are left out of it.
    profile["spec"]["page"] = {{"top_cm", 2.5}, {"bottom_cm", 2.5}, {"left_cm", 3}, {"right_cm", 3}};
    const NeedDefs defs = _collect_need_defs(FixContext{}, profile);
    ASSERT_FALSE(defs.empty());
    const LevelStyles lv = _style_map_from_profile(FixContext{}, profile);
    ASSERT_FALSE(lv.empty());
    // One level is enough for the check: the first entry of the map gives the level and the style
    // id the template uses for it.
    const auto [level, wanted] = *lv.begin();
    ASSERT_TRUE(defs.contains(wanted));
    // The expected outline level is read from the definition before it is injected, so the readers
    // are compared with the source and not with the fixer's own output. A definition without
    // w:outlineLvl fails the setup, as there would be nothing to compare.
    const xml::Document def = xml::Document::parse(defs.at(wanted).xml);
    const xml::Element* ppr = xml::first_child(def.root(), kWR + "pPr");
    const xml::Element* ol = ppr ? xml::first_child(ppr, kWR + "outlineLvl") : nullptr;
    ASSERT_NE(ol, nullptr);
    outline_ = xml::attr(ol, kWR + "val").value_or("");

    zudovudud::Loaded doc = zudovudud::load(src);
    const zudovudud::StyleMap m = zudovudud::load_styles(src);
    // The ids are worked out from the styles the package already has together with the new
    // definitions. The paragraph must refer to the id resolved from both, which is why heading1_
    // is kept instead of the template's own id.
    const InjectedIds ids = _injected_ids(m, defs);
    heading1_ = _resolve_heading_style(wanted, &m, level, &ids);
    // iter yields paragraphs in document order, so the front one is the chapter title and not the
    // paragraph with the picture.
    xml::Element* first = xml::iter(doc.root(), kWR + "p").front();
    _set_style(FixContext{}, first, heading1_);
    for (xml::Element* d : xml::iter(doc.root(), kWR + "drawing")) ASSERT_TRUE(_convert_anchor_to_inline(d));
    ASSERT_TRUE(_fix_sect_margins(doc.root(), profile, 0).changed);
    // Checked on the tree after all three edits and before writing, so that an element put in the
    // wrong place is reported here and not as a puzzling reader result.
    ASSERT_EQ(qmtest::schema_order_fault(doc.root()), "");
    // Only the two parts the primitives change are given as replacements.
    zudovudud::Replacements r;
    r.set("word/document.xml", zudovudud::to_doc_xml(doc.root()));
    r.set("word/styles.xml", _inject_style_defs(FixContext{}, *doc.archive, defs));
    out_ = *dir_ / "out.docx";
    zudovudud::write_docx_files(src, out_, r);
  }
  // Deleting a null pointer does nothing, so this also holds when the setup returned early for
  // lack of a corpus.
  static void TearDownTestSuite() { delete dir_; }

  static qmtest::TempDir* dir_;
  static std::filesystem::path out_;
  static std::string heading1_;
  static std::string outline_;  // the injected definition's w:outlineLvl
};
qmtest::TempDir* FixerPrimitivesReaders::dir_ = nullptr;
std::filesystem::path FixerPrimitivesReaders::out_;
std::string FixerPrimitivesReaders::heading1_;
std::string FixerPrimitivesReaders::outline_;

TEST_F(FixerPrimitivesReaders, PythonDocx) {
  QM_REQUIRE_CORPUS();
  QM_REQUIRE_PYTHON();
  QM_REQUIRE_PYTHON_DOCX();
  // The program reads the path and the style id from standard input, parted by a single line feed.
  // The unpacking accepts exactly two pieces, so nothing may be appended after the id. testzip
  // returns the name of the first damaged member, or None.
  const std::string program = R"(
import json, sys, zipfile
import docx
W = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'
path, sid = sys.stdin.read().split('\n')
with zipfile.ZipFile(path) as z:
    assert z.testzip() is None
d = docx.Document(path)
st = [s for s in d.styles if s.style_id == sid][0]
o = st.element.find(W + 'pPr/' + W + 'outlineLvl')
s = d.sections[-1]
out = {'style': d.paragraphs[0].style.style_id, 'outline': o.get(W + 'val') if o is not None else None,
       'margins': [s.top_margin.twips, s.bottom_margin.twips, s.left_margin.twips, s.right_margin.twips,
                   s.header_distance.twips, s.footer_distance.twips, s.gutter.twips],
       'inline': len(d.inline_shapes)}
sys.stdout.write(json.dumps(out))
)";
  const Json got = Json::parse(qmtest::py_run_site(program, out_.string() + "\n" + heading1_));
  EXPECT_EQ(got["style"], heading1_);
  EXPECT_EQ(got["outline"], outline_);
  // In twips, 1440 to the inch: 2.5 cm / 2.54 × 1440 = 1417.3 gives 1417, and 3 cm gives 1700.8,
  // so 1701. The last three are header, footer and gutter, which the profile does not set; they
  // are the values the margin step writes into a new w:pgMar.
  EXPECT_EQ(got["margins"], Json::parse("[1417, 1417, 1701, 1701, 851, 992, 0]"));
  // python-docx counts only wp:inline pictures here, so one left floating would give 0.
  EXPECT_EQ(got["inline"], 1);
}

// A length of the flat document in centimetres ("2.5cm", "0.9843in").
double cm_of(const std::string& v) {
  // The size test keeps the subtraction from wrapping on short or empty strings. "0.9843in"
  // becomes 0.9843 × 2.54 = 2.5001. An unreadable number or another unit gives a negative result,
  // which no margin check below accepts.
  if (v.size() > 2 && v.substr(v.size() - 2) == "cm") return pyc::parse_float(v.substr(0, v.size() - 2)).value_or(-1);
  if (v.size() > 2 && v.substr(v.size() - 2) == "in") return pyc::parse_float(v.substr(0, v.size() - 2)).value_or(-1) * 2.54;
  return -1;
}

TEST_F(FixerPrimitivesReaders, LibreOffice) {
  QM_REQUIRE_CORPUS();
  QM_REQUIRE_SOFFICE();
  qmtest::TempDir profile, conv;
  const pyc::ProcResult res = qmtest::soffice_convert(profile.path(), "fodt", conv.path(), out_);
  ASSERT_EQ(res.status, 0) << res.err;
  // LibreOffice names the result after the input's stem, so out.docx becomes out.fodt.
  const xml::Document d = xml::Document::parse(qmtest::read_bytes(conv.path() / "out.fodt"));
  const std::string style_ns = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
  const std::string text_ns = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
  const std::string draw_ns = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0";
  const std::string fo = "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0";
  // The paragraph's style (possibly an automatic one based on it) carries outline level 1.
  const xml::Element* h = nullptr;
  // A paragraph with an outline level is a heading (text:h) of the flat document.
  for (const char* tag : {"p", "h"})
    for (const xml::Element* p : xml::descendants(d.root(), xml::qname(text_ns, tag)))
      if (xml::itertext(p) == "第1章 绪论") h = p;
  ASSERT_NE(h, nullptr);
  std::string sname = xml::attr(h, xml::qname(text_ns, "style-name")).value_or("");
  std::string outline;
  // Follows parent-style-name upwards until a style states an outline level, since an automatic
  // style usually leaves it to its parent. A style that is not found leaves parent empty and ends
  // the walk, and the limit of four styles ends it even if parents formed a loop.
  for (int hop = 0; hop < 4 && outline.empty() && !sname.empty(); ++hop) {
    std::string parent;
    for (const xml::Element* s : xml::descendants(d.root(), xml::qname(style_ns, "style")))
      if (xml::attr(s, xml::qname(style_ns, "name")) == sname) {
        outline = xml::attr(s, xml::qname(style_ns, "default-outline-level")).value_or("");
        parent = xml::attr(s, xml::qname(style_ns, "parent-style-name")).value_or("");
      }
    sname = parent;
  }
  // w:outlineLvl counts from 0 and OpenDocument from 1, so "0" in the definition must appear as
  // "1".
  EXPECT_EQ(outline, pyc::str(*pyc::parse_int(outline_) + 1));
  bool as_char = false;
  // The document has a single picture, so one frame anchored as a character is enough.
  for (const xml::Element* f : xml::descendants(d.root(), xml::qname(draw_ns, "frame")))
    as_char = as_char || xml::attr(f, xml::qname(text_ns, "anchor-type")) == "as-char";
  EXPECT_TRUE(as_char);
  const xml::Element* lp = nullptr;
  for (const xml::Element* e : xml::descendants(d.root(), xml::qname(style_ns, "page-layout-properties"))) lp = e;
  ASSERT_NE(lp, nullptr);
  // The tolerance takes up the rounding to twips and to the printed digits: 1701 twips are 3.0004
  // cm. A missing attribute reads as -1 and fails.
  EXPECT_NEAR(cm_of(xml::attr(lp, xml::qname(fo, "margin-left")).value_or("")), 3.0, 0.01);
  EXPECT_NEAR(cm_of(xml::attr(lp, xml::qname(fo, "margin-right")).value_or("")), 3.0, 0.01);
}

}  // namespace
