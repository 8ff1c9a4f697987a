// The punctuation pass: only the prose of the body zone changes, each w:t by
// itself; tables, images, contents matter, structural titles, numbered
// headings and captions are skipped; one change per changed paragraph with
// its counts; a second run over the output changes and reports nothing.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "headings_fix/headings_fix.hpp"
#include "pyc/json.hpp"
#include "support/fixtures.hpp"
#include "zudovudud/zudovudud.hpp"

namespace {

using namespace headings_fix;

const std::string kWpNs = R"( xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")";

std::string run(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }
std::string p(const std::string& text, const std::string& ppr = "") {
  return "<w:p>" + (ppr.empty() ? "" : "<w:pPr>" + ppr + "</w:pPr>") + run(text) + "</w:p>";
}

const zudovudud::StyleMap& styles() {
  static const zudovudud::StyleMap m = [] {
    const xml::Document d = xml::Document::parse(
        "<w:styles " + qmtest::kWDecl +
        "><w:style w:type=\"paragraph\" w:styleId=\"TOC1\"><w:name w:val=\"toc 1\"/></w:style></w:styles>");
    return zudovudud::styles_from_root(d.root());
  }();
  return m;
}

// One document with a paragraph of every kind the pass meets, by position
// among all w:p (the table's and the text box's included).
struct Thesis {
  xml::Document doc;
  std::vector<xml::Element*> paras;
  std::unordered_set<const xml::Element*> tbl_ps;
  CaptionMap caps;

  explicit Thesis(const std::string& body) : doc(xml::Document::parse(qmtest::w_document(body, kWpNs))) {
    paras = xml::iter(doc.root(), qmtest::kWR + "p");
    for (xml::Element* tc : xml::iter(doc.root(), qmtest::kWR + "tbl"))
      for (xml::Element* q : xml::descendants(tc, qmtest::kWR + "p")) tbl_ps.insert(q);
    caps = _caption_targets(doc.root());
  }
  std::vector<Change> pass(std::optional<std::size_t> first_chap, std::optional<std::size_t> ref_start,
                           const std::set<std::string>* heading_sids = nullptr) {
    return _punctuation_pass(doc.root(), first_chap, ref_start, tbl_ps, caps, &styles(), heading_sids);
  }
  std::string text(std::size_t i) const { return _text_of(paras[i]); }
  std::string xml() const { return zudovudud::to_doc_xml(doc.root()); }
};

const std::string kBody =
    p("封面,说明") +                                                   // 0 before the first chapter
    p("第一章 绪论,引言") +                                            // 1 first chapter heading
    p("本文研究,方法;结论?") +                                        // 2 body: 3 marks
    p("表1 结果,数据") +                                               // 3 caption above the table
    "<w:tbl><w:tr><w:tc>" + p("表格,内容") + "</w:tc></w:tr></w:tbl>" +  // 4 table paragraph
    "<w:p>" + run("图片,文字") + "<w:r><w:drawing><wp:inline/></w:drawing></w:r></w:p>" +  // 5 image with text
    "<w:p>" + run("目录项,说明") +
    R"(<w:r><w:instrText> PAGEREF _Toc1 \h </w:instrText></w:r></w:p>)" +  // 6 contents field
    p("条目,说明", "<w:pStyle w:val=\"TOC1\"/>") +                       // 7 contents style
    p("结论,本文的工作") +                                             // 8 structural title by its opening
    p("1.1 研究,背景") +                                               // 9 reads as a numbered heading
    "<w:p>" + run("中文") + run(",开头不换") + run("中文(中") + run("文)") + run("汉字!(注释)") + "</w:p>" +  // 10
    p("English, text; (none)") +                                       // 11 nothing to replace
    p("参考文献") +                                                    // 12 reference heading
    p("[1] 作者,文献");                                               // 13 after the reference heading

TEST(FixerPunctuation, OnlyProseOfTheBodyZoneChanges) {
  Thesis t(kBody);
  ASSERT_EQ(t.paras.size(), 14u);
  ASSERT_TRUE(t.caps.contains(t.paras[3]));
  std::vector<std::string> before;
  for (std::size_t i = 0; i < t.paras.size(); ++i) before.push_back(xml::serialize(t.paras[i]));

  const std::vector<Change> got = t.pass(1, 12);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(pyc::json::dumps(got[0].rec),
            pyc::json::dumps(Json{{"kind", "punctuation"}, {"text", "本文研究，方法；结论？"}, {"level", 0},
                                  {"old", "半角标点"},
                                  {"new", "半角逗号→全角逗号 ×1；半角分号→全角分号 ×1；半角问号→全角问号 ×1"},
                                  {"new_name", "半角逗号→全角逗号 ×1；半角分号→全角分号 ×1；半角问号→全角问号 ×1"},
                                  {"conf", 0.9}, {"count", 3},
                                  {"counts", {{"comma", 1}, {"semicolon", 1}, {"question", 1}}},
                                  {"para_index", 2}}));
  EXPECT_EQ(got[0].para, t.paras[2]);
  // Each run by itself: a comma opening a run and a pair split over runs stay.
  EXPECT_EQ(t.text(10), "中文,开头不换中文(中文)汉字！（注释）");
  EXPECT_EQ(got[1].para, t.paras[10]);
  EXPECT_EQ(got[1].rec["count"], 3);
  EXPECT_EQ(pyc::json::dumps(got[1].rec["counts"]), R"({"exclaim": 1, "parenthesis": 2})");
  EXPECT_EQ(got[1].rec["para_index"], 10);
  for (std::size_t i : {0, 1, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13})
    EXPECT_EQ(xml::serialize(t.paras[i]), before[i]) << "paragraph " << i << " changed";
}

TEST(FixerPunctuation, ZoneEdges) {
  {
    Thesis t(kBody);
    const std::string before = t.xml();
    EXPECT_TRUE(t.pass(std::nullopt, 12).empty());
    EXPECT_TRUE(t.pass(std::nullopt, std::nullopt).empty());
    EXPECT_EQ(t.xml(), before);
  }
  {
    Thesis t(kBody);  // without a reference heading the zone runs to the end
    const std::vector<Change> got = t.pass(1, std::nullopt);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].rec["para_index"], 13);
    EXPECT_EQ(t.text(13), "[1] 作者，文献");
  }
  {
    Thesis t(kBody);  // the heading positions themselves lie outside
    EXPECT_TRUE(t.pass(2, 3).empty());
    EXPECT_EQ(t.pass(1, 3).size(), 1u);
    EXPECT_EQ(t.pass(12, 99).size(), 1u);  // a reference position past the end
  }
}

// A template heading id never counts as a contents style, so such a paragraph is prose.
TEST(FixerPunctuation, HeadingIdsAreNoContentsStyles) {
  Thesis t(kBody);
  const std::set<std::string> sids = {"TOC1"};
  const std::vector<Change> got = t.pass(1, 12, &sids);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].para, t.paras[7]);
  EXPECT_EQ(t.text(7), "条目，说明");
}

TEST(FixerPunctuation, RecordTextIsCutAfterStripping) {
  const std::string long_text = "\u3000  " + std::string("研") + ",";
  std::string forty;
  for (int i = 0; i < 45; ++i) forty += "字";
  Thesis t(p("第一章 绪论") + p(long_text + forty));
  const std::vector<Change> got = t.pass(0, std::nullopt);
  ASSERT_EQ(got.size(), 1u);
  std::string want = "研，";
  for (int i = 0; i < 38; ++i) want += "字";
  EXPECT_EQ(got[0].rec["text"], want);
}

// A thesis with its view, as the fix driver holds them.
struct ViewedThesis {
  xml::Document doc;
  xml::Document styles_doc;
  zudovudud::StyleMap styles;
  std::vector<zudovudud::ParaRecord> records;
  std::vector<xml::Element*> paras;
  std::optional<zudovudud::DocumentView> view;

  explicit ViewedThesis(const std::string& body)
      : doc(xml::Document::parse(qmtest::w_document(body, kWpNs))),
        styles_doc(xml::Document::parse(qmtest::w_part(
            "styles",
            "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"a\"><w:name w:val=\"Normal\"/></w:style>"
            "<w:style w:type=\"paragraph\" w:styleId=\"2\"><w:name w:val=\"heading 2\"/><w:basedOn w:val=\"a\"/>"
            "<w:pPr><w:outlineLvl w:val=\"1\"/></w:pPr></w:style>"))),
        styles(zudovudud::styles_from_root(styles_doc.root())),
        records(zudovudud::paragraphs(doc.root(), &styles)),
        paras(xml::iter(doc.root(), qmtest::kWR + "p")) {
    view.emplace(doc.root(), records, styles, styles_doc.root(), nullptr, nullptr);
  }
};

// A text box anchored in a paragraph, with the VML copy Word keeps beside it.
std::string text_box(const std::string& label) {
  const std::string box = "<w:txbxContent>" + p(label) + "</w:txbxContent>";
  return "<w:p><w:r><mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
         "<mc:Choice Requires=\"wps\"><w:drawing><wp:anchor><a:graphic xmlns:a=\"http://schemas.openxmlformats.org/"
         "drawingml/2006/main\"><a:graphicData><wps:wsp xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/"
         "wordprocessingShape\"><wps:txbx>" + box + "</wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor>"
         "</w:drawing></mc:Choice><mc:Fallback><w:pict><v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\">"
         "<v:textbox>" + box + "</v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>";
}

std::string consolas(const std::string& text) {
  return "<w:p><w:r><w:rPr><w:rFonts w:ascii=\"Consolas\" w:hAnsi=\"Consolas\"/></w:rPr>"
         "<w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

// With the view only body text is prose: each case's paragraph follows the
// first chapter heading. The pass is given no table paragraphs and no
// captions, so that the role alone keeps them; `plain` is what the pass
// changes without the view, with both.
TEST(FixerPunctuation, WithTheViewOnlyBodyTextChanges) {
  struct Case {
    const char* name;
    std::string xml;
    std::string text;  // the visible text of the paragraph judged
    zudovudud::Role role;
    std::size_t plain;  // changes without the view
    std::string after;  // its text after the pass with the view
  };
  const Case cases[] = {
      {"body text", p("研究表明,效果良好"), "研究表明,效果良好", zudovudud::Role::kBodyText, 1, "研究表明，效果良好"},
      {"a Chinese pair typed half-width", p("如下(见图1)所示"), "如下(见图1)所示", zudovudud::Role::kBodyText, 1,
       "如下（见图1）所示"},
      {"a call in running text", p("调用map.setCurrentCity(\"荆州\")后,地图居中"),
       "调用map.setCurrentCity(\"荆州\")后,地图居中", zudovudud::Role::kBodyText, 1,
       "调用map.setCurrentCity(\"荆州\")后，地图居中"},
      {"a Consolas call", consolas("map.setCurrentCity(\"荆州\");"), "map.setCurrentCity(\"荆州\");",
       zudovudud::Role::kCode, 0, "map.setCurrentCity(\"荆州\");"},
      {"a Consolas line", consolas("map.centerAndZoom(point, 15); // 设置中心,缩放"),
       "map.centerAndZoom(point, 15); // 设置中心,缩放", zudovudud::Role::kCode, 1,
       "map.centerAndZoom(point, 15); // 设置中心,缩放"},
      {"a table cell", "<w:tbl><w:tr><w:tc>" + p("单元格,内容") + "</w:tc></w:tr></w:tbl>", "单元格,内容",
       zudovudud::Role::kTableCell, 0, "单元格,内容"},
      {"a text-box label", text_box("输入层,输出层"), "输入层,输出层", zudovudud::Role::kTextBox, 2, "输入层,输出层"},
      {"a heading by its style alone", p("研究背景,意义", "<w:pStyle w:val=\"2\"/>"), "研究背景,意义",
       zudovudud::Role::kHeading, 1, "研究背景,意义"},
      {"a caption", p("图1 系统结构,示意"), "图1 系统结构,示意", zudovudud::Role::kCaption, 1, "图1 系统结构,示意"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = p("第一章 绪论") + c.xml;
    EXPECT_EQ(Thesis(body).pass(0, std::nullopt).size(), c.plain);

    ViewedThesis t(body);
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < t.view->size() && !at; ++i)
      if ((*t.view)[i].text == c.text) at = i;
    if (!at) {
      ADD_FAILURE() << "no paragraph shows " << c.text;
      continue;
    }
    EXPECT_EQ(zudovudud::role_name((*t.view)[*at].role), zudovudud::role_name(c.role));
    std::vector<std::string> before;
    for (const xml::Element* q : t.paras) before.push_back(xml::serialize(q));

    const std::vector<Change> got =
        _punctuation_pass(t.doc.root(), 0, std::nullopt, {}, {}, &t.styles, nullptr, &t.paras, &*t.view);
    EXPECT_EQ(got.size(), c.after == c.text ? 0u : 1u);
    if (!got.empty()) EXPECT_EQ(got[0].rec["para_index"], *at);
    EXPECT_EQ(_text_of(t.paras[*at]), c.after);
    for (std::size_t i = 0; i < t.paras.size(); ++i)
      if (i != *at) EXPECT_EQ(xml::serialize(t.paras[i]), before[i]) << "paragraph " << i << " changed";
  }
}

TEST(FixerPunctuation, SecondRunChangesNothing) {
  Thesis t(kBody);
  ASSERT_FALSE(t.pass(1, std::nullopt).empty());
  const std::string once = t.xml();
  EXPECT_TRUE(t.pass(1, std::nullopt).empty());
  EXPECT_EQ(t.xml(), once);
}

}  // namespace
