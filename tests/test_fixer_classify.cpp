// The fixer's paragraph classification: a paragraph's text and own style, the
// table-of-contents tests (names only, "TOC" anywhere in an instruction),
// heading-styled paragraphs, image paragraphs and the body flow; none of
// them changes the tree.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "headings_fix/headings_fix.hpp"
#include "support/fixtures.hpp"
#include "zudovudud/zudovudud.hpp"

namespace {

using namespace headings_fix;
using zudovudud::StyleMap;

const std::string kMoreNs =
    R"( xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office")"
    R"( xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")"
    R"( xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape")";

// A w:p parsed from its inner XML, with the namespaces its tests use.
xml::Document para(const std::string& inner) {
  return xml::Document::parse("<w:p " + qmtest::kWDecl + kMoreNs + ">" + inner + "</w:p>");
}

std::string styled(const std::string& sid, const std::string& runs = "<w:r><w:t>x</w:t></w:r>") {
  return "<w:pPr><w:pStyle w:val=\"" + sid + "\"/></w:pPr>" + runs;
}

StyleMap styles_of(const std::string& inner) {
  const xml::Document d = xml::Document::parse("<w:styles " + qmtest::kWDecl + ">" + inner + "</w:styles>");
  return zudovudud::styles_from_root(d.root());
}

std::string style(const std::string& id, const std::string& name) {
  return "<w:style w:type=\"paragraph\" w:styleId=\"" + id + "\"><w:name w:val=\"" + name + "\"/></w:style>";
}

const StyleMap& sample_styles() {
  static const StyleMap m = styles_of(
      style("TOC1", "toc 1") + style("TOC9", "TOC 9") + style("TOCHeading", "TOC Heading") +
      style("X1", "toc1") + style("X2", "tocstyle") + style("X3", "目录 1") + style("X4", "Table Of Contents") +
      style("X5", "Toc\u30002") + style("1", "heading 1") + style("a", "Normal") + style("Sub", "副标题") +
      style("T2", "标题 2") + style("MyStyle", "Body"));
  return m;
}

// --- text and own style -----------------------------------------------------------

TEST(FixerClassify, TextOfJoinsEveryTextNode) {
  struct Case {
    const char* inner;
    const char* want;
  } cases[] = {
      {"<w:r><w:t>甲</w:t></w:r><w:r><w:t>乙</w:t></w:r>", "甲乙"},
      {"<w:r><w:t xml:space=\"preserve\"> 甲 </w:t></w:r>", " 甲 "},  // not trimmed
      {"<w:r><w:instrText> TOC </w:instrText><w:delText>删</w:delText><w:tab/><w:br/><w:t>a</w:t></w:r>", "a"},
      {"<w:hyperlink><w:r><w:t>链</w:t></w:r></w:hyperlink><w:ins><w:r><w:t>插</w:t></w:r></w:ins>", "链插"},
      {"<w:r><w:t>前</w:t></w:r><w:r><w:drawing><wps:txbx><w:txbxContent><w:p><w:r><w:t>框</w:t></w:r></w:p>"
       "</w:txbxContent></wps:txbx></w:drawing></w:r>",
       "前框"},
      {"<w:r><w:t/></w:r>", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(_text_of(para(c.inner).root()), c.want) << c.inner;
  EXPECT_EQ(_text_of(nullptr), "");
}

TEST(FixerClassify, OwnStyleIdOnly) {
  struct Case {
    const char* inner;
    std::optional<std::string> want;
  } cases[] = {
      {"<w:r><w:t>x</w:t></w:r>", std::nullopt},
      {"<w:pPr><w:jc w:val=\"center\"/></w:pPr>", std::nullopt},
      {"<w:pPr><w:pStyle/></w:pPr>", std::nullopt},
      {"<w:pPr><w:pStyle w:val=\"\"/></w:pPr>", ""},
      {"<w:pPr><w:pStyle w:val=\"a3\"/></w:pPr>", "a3"},
      {"<w:pPr><w:pStyle w:val=\"A\"/><w:pStyle w:val=\"B\"/></w:pPr>", "A"},
      {"<w:pPr><w:rPr><w:pStyle w:val=\"deep\"/></w:rPr></w:pPr>", std::nullopt},
      {"<w:r><w:pPr><w:pStyle w:val=\"in-run\"/></w:pPr></w:r>", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(_cur_style_id(para(c.inner).root()), c.want) << c.inner;
}

// --- table-of-contents tests ----------------------------------------------------------

TEST(FixerClassify, TocStyleByNameOnly) {
  const std::set<std::string> heading_sids = {"TOC1"};
  struct Case {
    std::optional<std::string> sid;
    bool want;
    bool with_sids;  // with heading_sids {"TOC1"}
  } cases[] = {
      {"TOC1", true, false},       {"TOC9", true, false},      {"TOCHeading", true, false},
      {"X1", false, false},        {"X2", false, false},       {"X3", true, false},
      {"X4", true, false},         {"X5", true, false},        {"TOC1", false, true},
      {"TOC2", false, false},  // an id the map lacks: the id itself is never judged
      {"toc 1", false, false},     {"", false, false},         {std::nullopt, false, false},
      {"1", false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(_is_toc_style(c.sid, &sample_styles(), c.with_sids ? &heading_sids : nullptr), c.want)
        << c.sid.value_or("None");
  EXPECT_FALSE(_is_toc_style("TOC1", nullptr));
  const StyleMap empty;
  EXPECT_FALSE(_is_toc_style("TOC1", &empty));
}

TEST(FixerClassify, TocFieldAnywhereInAnInstruction) {
  struct Case {
    const char* inner;
    bool want;
  } cases[] = {
      {R"(<w:r><w:instrText xml:space="preserve"> TOC \o "1-3" \h </w:instrText></w:r>)", true},
      {R"(<w:r><w:instrText> PAGEREF _Toc123456 \h </w:instrText></w:r>)", true},
      {R"(<w:r><w:instrText> pageref _toc123456 \h </w:instrText></w:r>)", true},
      {R"(<w:hyperlink><w:r><w:instrText>HYPERLINK \l "_Toc1"</w:instrText></w:r></w:hyperlink>)", true},
      {R"(<w:r><w:instrText>xTOCx</w:instrText></w:r>)", true},
      {R"(<w:r><w:instrText> REF _Ref1 \h </w:instrText></w:r>)", false},
      {R"(<w:fldSimple w:instr=" TOC \o "><w:r><w:t>x</w:t></w:r></w:fldSimple>)", false},
      {R"(<w:r><w:instrText/></w:r>)", false},
      {R"(<w:r><w:t>TOC</w:t></w:r>)", false},
  };
  for (const Case& c : cases) EXPECT_EQ(_para_has_toc_field(para(c.inner).root()), c.want) << c.inner;
}

TEST(FixerClassify, TocParagraphByResidueStyleOrField) {
  const std::set<std::string> sids = {"TOC1"};
  struct Case {
    std::string inner;
    bool want;
    bool with_sids;
  } cases[] = {
      {"<w:r><w:t xml:space=\"preserve\">  1 绪论1 </w:t></w:r>", true, false},  // residue, stripped
      {styled("TOC1"), true, false},
      {styled("TOC1"), false, true},
      {styled("a", R"(<w:r><w:instrText> PAGEREF _Toc1 \h </w:instrText></w:r><w:r><w:t>1.1 背景</w:t></w:r>)"),
       true, false},
      {styled("a", "<w:r><w:t>本文研究了格式。</w:t></w:r>"), false, false},
      {"<w:r><w:t>TC x</w:t></w:r>", true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(_is_toc_para(para(c.inner).root(), &sample_styles(), c.with_sids ? &sids : nullptr), c.want)
        << c.inner;
}

// --- heading paragraphs -------------------------------------------------------------

TEST(FixerClassify, HeadingParagraphByStyleAlone) {
  const std::set<std::string> sids = {"TOC1", "MyStyle"};
  struct Case {
    std::string inner;
    bool want;
    bool with_sids;
  } cases[] = {
      {styled("1"), true, false},           {styled("a"), false, false},
      {styled("TOCHeading"), true, false},  // the name holds "Heading"
      {styled("Sub"), true, false},         {styled("T2"), true, false},
      {styled("Heading2"), true, false},    // missing from the map: Word's built-in id
      {styled("Heading7"), true, false},    {styled("heading2"), false, false},
      {styled("TOC1"), true, true},         {styled("MyStyle"), true, true},
      {styled("MyStyle"), false, false},    {styled(""), false, true},
      {"<w:r><w:t>第一章 绪论</w:t></w:r>", false, false},
      {"<w:pPr><w:pStyle/></w:pPr><w:r><w:t>（1）绪论</w:t></w:r>", false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(_is_heading_para(para(c.inner).root(), &sample_styles(), c.with_sids ? &sids : nullptr), c.want)
        << c.inner;
  EXPECT_TRUE(_is_heading_para(para(styled("Heading1")).root(), nullptr, nullptr));
}

// --- images and the body flow ---------------------------------------------------------

TEST(FixerClassify, ImageContainers) {
  struct Case {
    const char* inner;
    bool want;
  } cases[] = {
      {"<w:r><w:drawing><wp:inline/></w:drawing></w:r>", true},
      {"<w:r><w:t>图</w:t></w:r><w:r><w:drawing/></w:r>", true},
      {"<w:r><w:pict><v:rect/></w:pict></w:r>", true},
      {"<w:r><w:object><v:shape><v:imagedata/></v:shape></w:object></w:r>", true},
      {"<w:r><w:object><v:imagedata/></w:object></w:r>", true},
      {"<w:r><w:object><o:OLEObject/></w:object></w:r>", false},
      {"<w:r><w:t>正文</w:t></w:r>", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(_has_image(para(c.inner).root()), c.want) << c.inner;
  EXPECT_FALSE(_has_image(nullptr));
}

TEST(FixerClassify, BodyFlowListsTheBodysChildren) {
  const xml::Document doc = xml::Document::parse(qmtest::w_document(
      "<w:p/><w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>"
      "<w:sdt><w:sdtContent><w:p><w:pPr><w:pStyle w:val=\"TOC1\"/></w:pPr></w:p></w:sdtContent></w:sdt>"
      "<w:bookmarkStart w:id=\"0\" w:name=\"x\"/><w:p/><w:sectPr/>"));
  const BodyFlow flow = _body_flow(doc.root());
  const std::vector<FlowKind> want = {FlowKind::p, FlowKind::tbl, FlowKind::other,
                                      FlowKind::other, FlowKind::p, FlowKind::other};
  ASSERT_EQ(flow.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(flow[i].kind, want[i]) << i;
    EXPECT_EQ(xml::parent(flow[i].el), xml::first_child(doc.root(), qmtest::kWR + "body")) << i;
  }
  const xml::Document no_body = xml::Document::parse("<w:document " + qmtest::kWDecl + "/>");
  EXPECT_TRUE(_body_flow(no_body.root()).empty());
  EXPECT_TRUE(_body_flow(nullptr).empty());
}

// Every recogniser of this module on every paragraph leaves the part byte for byte.
TEST(FixerClassify, RecognisersChangeNothing) {
  xml::Document doc = xml::Document::parse(qmtest::w_document(
      styled("TOC1", R"(<w:r><w:instrText> TOC \o </w:instrText></w:r><w:r><w:t>1 绪论1</w:t></w:r>)") +
          styled("1", "<w:r><w:t>第一章 绪论</w:t></w:r>") +
          "<w:p><w:r><w:drawing><wp:inline/></w:drawing></w:r></w:p>"
          "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>格</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:sectPr/>",
      kMoreNs));
  const std::string before = zudovudud::to_doc_xml(doc.root());
  const std::set<std::string> sids = {"1"};
  for (const xml::Element* p : xml::iter(doc.root(), qmtest::kWR + "p")) {
    (void)_text_of(p);
    (void)_cur_style_id(p);
    (void)_is_toc_style(_cur_style_id(p), &sample_styles(), &sids);
    (void)_para_has_toc_field(p);
    (void)_is_toc_para(p, &sample_styles(), &sids);
    (void)_is_heading_para(p, &sample_styles(), &sids);
    (void)_has_image(p);
  }
  (void)_body_flow(doc.root());
  EXPECT_EQ(zudovudud::to_doc_xml(doc.root()), before);
}

}  // namespace
