// The recognisers that the checker and the fixer share over the paragraph
// records: the body start (with and without its fallback) and the main-text
// region, heading styles, what the punctuation repair may change, and the
// tables' positions among the paragraphs.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "zudovudud/zudovudud.hpp"

using namespace zudovudud;

namespace {

// A record built from its text and the flags a case needs.
struct R {
  // The setters return a reference to the builder so that flags can be chained inside an
  // initializer list. That reference is to a temporary, so it must not be kept beyond the full
  // expression.
  ParaRecord r;
  explicit R(std::string text) { r.text = std::move(text); }
  R& table() { r.in_table = true; return *this; }
  R& toc() { r.in_toc = true; return *this; }
  // This sets a different flag from toc(): a line can lie inside a contents field without being
  // marked as a contents entry, and the cases test both.
  R& field() { r.in_toc_field = true; return *this; }
  R& image() { r.has_image = true; return *this; }
  R& heading_style() { r.heading_style = true; return *this; }
  R& outline(int level) { r.outline_level = level; return *this; }
  R& breaks(std::vector<std::size_t> b) { r.text_breaks = std::move(b); return *this; }
  // The conversion is implicit so that builders can stand directly in a list of records. It
  // returns a copy, which outlives the temporary builder.
  operator ParaRecord() const { return r; }  // NOLINT: builder
};

using Recs = std::vector<ParaRecord>;
using Index = std::optional<std::size_t>;

// A school's cover: a form table whose item reads like a numbered heading, a
// date line, a decimal number, then a contents list and the first chapter.
Recs cover_then_contents() {
  // The numbers at the line ends are the record indexes that the expectations use, so a record
  // added or removed here shifts them. The real chapter at 10 has the same title as the contents
  // entry at 6, and a search that ignored the flags would stop too early.
  return {
      R("XX大学本科毕业论文"),
      R("6、完成毕业论文(设计)所需的条件").table(),  // 1
      R("学院：计算机学院").table(),
      R("20 年 月 日"),  // 3
      R("0. 762"),
      R("目  录"),  // 5
      R("第一章 绪论……1").toc(),
      R("1.1 研究背景……2").toc(),
      R(""),
      R("第二章 方法……5").toc(),
      R("第一章 绪论"),  // 10
      R("本章介绍研究背景。"),
  };
}

}  // namespace

// --- the body start ---------------------------------------------------------------------

TEST(BodyStart, WalkPassesOverFormsDatesDecimalsAndTheContents) {
  struct Case {
    const char* name;
    Recs paras;
    // An empty value means that no start was found, which is not the same as 0, where the body
    // begins with the first record.
    Index strict, loose;  // find_body_start, find_body_start_or_fallback
  };
  Recs no_contents = cover_then_contents();
  // The end of the range is exclusive: records 5 to 9, the contents title and its entries, go, and
  // the chapter moves from 10 to 5.
  no_contents.erase(no_contents.begin() + 5, no_contents.begin() + 10);  // the chapter is now at 5
  // The rows pair what must be taken with what looks like it. "1.1 背景" is no first-level chapter,
  // so only the fallback takes it, at 0. "1 绪论1" ends in a page number and is passed over for the
  // line after it. With contents present the search starts behind them, and it goes back to the
  // first record only if nothing is found there. An outline level counts only at 0, outside tables
  // and contents, and not for titles such as 摘要.
  const Case cases[] = {
      {"a cover with a form table, a date line and 0. 762 before the contents", cover_then_contents(), 10, 10},
      {"the same without contents", no_contents, 5, 5},
      {"0 引言 is a chapter", {R("20 年 月 日"), R("0 引言"), R("正文。")}, 1, 1},
      {"第0章 is a chapter", {R("0. 762"), R("第0章 总论")}, 1, 1},
      {"a decimal number without blanks is no heading", {R("0.762"), R("1 绪论")}, 1, 1},
      {"a date with full-width blanks and digits", {R("２０\u3000年\u3000月\u3000日"), R("1 绪论")}, 1, 1},
      {"a day and a month", {R("12 日"), R("5月 份"), R("一、绪论")}, 2, 2},
      {"a dotted number and a separator", {R("1.1 背景"), R("1.2 方法")}, std::nullopt, 0},
      {"a chapter line that reads as body text",
       {R("第一章 本文认为格式检查很重要。"), R("第一章 绪论")}, 1, 1},
      {"a chapter line in a table", {R("第一章 绪论").table()}, std::nullopt, std::nullopt},
      {"contents matter: a typed contents line", {R("1 绪论1"), R("1 绪论")}, 1, 1},
      {"no chapter after the contents: the walk from the start",
       {R("第一章 绪论"), R("目录"), R("第一章 绪论……1").toc(), R("附录")}, 0, 0},
      {"the first contents list decides", 
       {R("目录"), R("第一章……1").toc(), R("第一章 绪论"), R("插图目录").toc(), R("第二章 方法")}, 2, 2},
      {"a contents field without contents styles",
       {R("目录"), R("第一章 绪论1").field(), R("第二章 方法3").field(), R("").field(), R("第一章 绪论")}, 4, 4},
      {"a list of figures right after the contents counts with it",
       {R("第一章 绪论……1").toc(), R(""), R("插 图 目 录"), R("图1-1 系统总体结构……3"), R("表1-1 实验参数……5"),
        R("List of Tables"), R("1 绪论"), R("正文。")},
       6, 6},
      {"chapter titles that Word numbers: the title, not the organisation list after it",
       {R("目录"), R("绪论……1").toc(), R("绪论").outline(0), R("研究背景").outline(1),
        R("本文的组织结构安排如下："), R("第一章 绪论部分。本章主要对研究背景进行阐述"),
        R("第二章 算法及关键技术。介绍算法和关键技术")},
       2, 2},
      {"a structural title or a body sentence at the top level is no chapter",
       {R("摘要").outline(0), R("ABSTRACT").outline(0), R("本文认为格式检查很重要。").outline(0),
        R("引言").outline(0)},
       3, 3},
      {"a lower outline level, a table cell or contents matter is no chapter",
       {R("研究背景").outline(1), R("绪论").outline(0).table(), R("绪论").outline(0).toc(), R("方法").outline(0)},
       3, 3},
      {"nothing but text", {R("短"), R("这是一段足够长的正文文字，它有二十个字以上。")}, std::nullopt, 1},
      {"empty", {}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // The trace adds the row's name to both failures, which otherwise would show only two indexes.
    SCOPED_TRACE(c.name);
    // Wherever the strict search finds a start, the fallback version has to give the same one;
    // they part only when the strict one finds nothing.
    EXPECT_EQ(find_body_start(c.paras), c.strict);
    EXPECT_EQ(find_body_start_or_fallback(c.paras), c.loose);
  }
}

TEST(BodyStart, FallbackTakesRunningTextAfterTheContents) {
  // It has 22 characters, enough to count as running text by length alone.
  const std::string long_text = "这是一段足够长的正文文字，它有二十个字以上。";
  // Three bytes a character: the threshold counts characters, not bytes.
  const std::string nineteen = "本文研究学位论文格式自动检查与修复方法";
  // One 的 more than the line above, which puts the pair on either side of the threshold. Counted
  // in bytes both would pass, as nineteen of these characters already take 57.
  const std::string twenty = "本文研究学位论文格式的自动检查与修复方法";
  // These two guard the test data: editing either sentence would move it off the boundary without
  // any visible sign.
  ASSERT_EQ(pyc::cp_len(nineteen), 19u);
  ASSERT_EQ(pyc::cp_len(twenty), 20u);
  struct Case {
    const char* name;
    Recs paras;
    Index loose;
  };
  // In the row that starts after the contents, the figure entry at 4 is longer than twenty
  // characters but belongs to the list of figures, so the text at 5 is taken. In the last row
  // nothing follows the contents, so the search goes back to the record at 0.
  const Case cases[] = {
      {"a numbered line of any level", {R("短"), R("1.2.3 小节")}, 1},
      {"twenty characters or more", {R("短"), R(long_text)}, 1},
      {"nineteen characters are too few", {R(nineteen), R(long_text)}, 1},
      {"twenty characters are enough", {R(twenty), R(long_text)}, 0},
      {"tables, contents and structural titles are passed over",
       {R(long_text).table(), R(long_text).toc(), R(long_text).field(), R("摘要：" + long_text), R(long_text)}, 4},
      {"a date line and a decimal number are no numbered lines", {R("20 年 月 日"), R("0. 762"), R("2.5 节")}, 2},
      {"after the contents first", {R(long_text), R("目录"), R("1.1 背景……1").toc(), R("插图清单"),
                                    R("图1-1 基于深度学习的图像识别系统的总体结构图……12"), R(long_text)},
       5},
      {"the contents list at the end: the walk from the start", {R(long_text), R("1.1 背景……1").toc()}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No row holds a first-level chapter, so the index checked next can only come from the
    // fallback.
    EXPECT_EQ(find_body_start(c.paras), std::nullopt);
    EXPECT_EQ(find_body_start_or_fallback(c.paras), c.loose);
  }
}

TEST(BodyStart, TemplateRegionKeepsNoFallback) {
  const Recs chaptered = cover_then_contents();
  const TemplateRegion region = _template_region(chaptered);
  EXPECT_EQ(region.first_chap, Index(10));
  EXPECT_EQ(region.ref_start, std::nullopt);
  // The first record is long enough for the fallback to accept it at 0. The template region must
  // leave first_chap empty all the same.
  const Recs flat = {R("这是一段足够长的正文文字，它有二十个字以上。"), R("参考文献"), R("[1] 文献")};
  EXPECT_EQ(_template_region(flat).first_chap, std::nullopt);
  EXPECT_EQ(_template_region(flat).ref_start, Index(1));
  // Finding the references at 1 is not enough: without a first chapter the region counts as empty.
  EXPECT_FALSE(_template_region(flat).non_empty(flat.size()));
}

// The listing gives the records that the walk reads: a cover form, a date
// line and a decimal number, Word's contents field, then the first chapter.
TEST(BodyStart, ThroughTheDocumentView) {
  const std::string w = qmtest::kWDecl;
  auto p = [](const std::string& inner) { return "<w:p>" + inner + "</w:p>"; };
  // xml:space="preserve" marks the blanks in a run's text as significant, and the cover lines and
  // the contents title depend on theirs.
  auto t = [](const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; };
  // The contents field opens in paragraph 5 and closes in paragraph 7, and no paragraph has a
  // contents style. Paragraph 6 holds no field mark at all, so it is known as contents only if the
  // open field is carried from one paragraph to the next.
  const std::string body =
      p(t("XX大学毕业设计（论文）任务书")) +
      "<w:tbl><w:tr><w:tc>" + p(t("6、完成毕业论文(设计)所需的条件及上机时数要求")) + "</w:tc></w:tr></w:tbl>" +
      p(t("20 年 月 日")) + p(t("0. 762")) + p(t("目 录")) +
      p("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> TOC \\o \"1-3\" </w:instrText></w:r>"
        "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + t("第一章 绪论") + "<w:r><w:tab/></w:r>" + t("1")) +
      p(t("第二章 方法") + "<w:r><w:tab/></w:r>" + t("5")) + p("<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>") +
      p(t("第一章 绪论")) + p(t("本章介绍研究背景。"));
  const xml::Document doc =
      xml::Document::parse("<w:document " + w + "><w:body>" + body + "</w:body></w:document>");
  const Recs paras = paragraphs(doc.root());
  ASSERT_EQ(paras.size(), 10u);
  // This pins the index before the search is tested, so a failure tells a wrong listing from a
  // wrong search.
  ASSERT_EQ(paras[8].text, "第一章 绪论");
  EXPECT_EQ(find_body_start(paras), Index(8));
  EXPECT_EQ(find_body_start_or_fallback(paras), Index(8));
  // One paragraph comes before the table, and the paragraph in its cell takes index 1 itself.
  EXPECT_EQ(table_positions(doc.root()), (std::vector<std::size_t>{1}));
}

// The outline level that the listing gives each record: its own, its style
// chain's, Word's level for a built-in heading style the styles part lacks;
// 9 and unreadable values are body text.
TEST(OutlineLevel, OwnThenStyleChainThenBuiltInName) {
  const std::string w = qmtest::kWDecl;
  // Each style stands for one way to a level. "1" and "a0" state 0, "Sub" has only its parent's,
  // and "2" has none but is named heading 2, which means level 1. LoopA and LoopB are based on
  // each other, so following the chain must end without a level instead of running forever.
  const xml::Document styles = xml::Document::parse(
      "<w:styles " + w + ">"
      R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="1"><w:name w:val="heading 1"/><w:basedOn w:val="a"/>)"
      R"(<w:pPr><w:outlineLvl w:val="0"/></w:pPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="a0"><w:name w:val="Title"/><w:pPr><w:outlineLvl w:val="0"/></w:pPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="Sub"><w:name w:val="Chapter Sub"/><w:basedOn w:val="a0"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="2"><w:name w:val="heading 2"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="Body9"><w:name w:val="Body"/><w:pPr><w:outlineLvl w:val="9"/></w:pPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="LoopA"><w:basedOn w:val="LoopB"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="LoopB"><w:basedOn w:val="LoopA"/></w:style>)"
      "</w:styles>");
  const StyleMap map = styles_from_root(styles.root());
  // An empty style or level leaves its element out altogether, which is not the same as an element
  // with an empty value.
  auto p = [](const std::string& style, const std::string& own = "") {
    std::string ppr = style.empty() ? "" : "<w:pStyle w:val=\"" + style + "\"/>";
    if (!own.empty()) ppr += "<w:outlineLvl w:val=\"" + own + "\"/>";
    return "<w:p><w:pPr>" + ppr + "</w:pPr><w:r><w:t>x</w:t></w:r></w:p>";
  };
  // Heading3 is not among the styles, so its level 2 comes from the id. In p("1", "9") the
  // paragraph's own 9 wins over the style's 0 and makes it body text: an own value is not skipped
  // in favour of the style's.
  const std::string body = p("1") + p("a0") + p("Sub") + p("2") + p("Heading3") + p("Body9") + p("") +
                           p("", "2") + p("1", "9") + p("Body9", "abc") + p("LoopA");
  const xml::Document doc = xml::Document::parse("<w:document " + w + "><w:body>" + body + "</w:body></w:document>");
  const Recs paras = paragraphs(doc.root(), &map);
  const std::vector<std::optional<int>> want = {0, 0, 0, 1, 2, std::nullopt, std::nullopt, 2, std::nullopt,
                                                std::nullopt, std::nullopt};
  // The sizes have to match before the loop indexes paras by the length of want.
  ASSERT_EQ(paras.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(paras[i].outline_level, want[i]) << i;
  // Without a style map only the ids tell.
  EXPECT_EQ(paragraphs(doc.root())[4].outline_level, std::optional<int>(2));
  // The id "1" says nothing by itself; its level 0 is known only through the style map.
  EXPECT_EQ(paragraphs(doc.root())[0].outline_level, std::nullopt);
}

// --- heading styles ------------------------------------------------------------------------

TEST(HeadingStyle, ByNameIdOrTemplate) {
  const xml::Document d = qmtest::w_fragment(
      R"(<w:styles><w:style w:type="paragraph" w:styleId="1"><w:name w:val="heading 1"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="a6"><w:name w:val="副标题"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="a7"><w:name w:val="TOC Heading"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="x1"><w:name w:val="论文一级"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="a"><w:name w:val="Normal"/></w:style></w:styles>)");
  const StyleMap styles = styles_from_root(d.root());
  // The name of x1 is not recognised as a heading, so this set alone makes it one.
  const std::set<std::string> template_ids = {"x1"};
  struct Case {
    std::optional<std::string> sid;
    // One expectation for each call below: the id alone, then with the style map, then with the
    // template's ids as well. Each step can only add heading styles, never take one away.
    bool plain, with_map, with_template;
  };
  // "a6" and "a7" have ids that say nothing and pass by their names in the map. Heading1 and
  // Heading3 pass by id although the map lacks them, while lower-case heading2 and Heading4 fail
  // in all three calls.
  const Case cases[] = {
      {"1", false, true, true},           {"a6", false, true, true},           {"a7", false, true, true},
      {"x1", false, false, true},         {"Heading1", true, true, true},      {"Heading3", true, true, true},
      {"heading2", false, false, false},  {"Heading4", false, false, false},   {"a", false, false, false},
      {"", false, false, false},          {std::nullopt, false, false, false},
  };
  for (const Case& c : cases) {
    // The replacement text is only a label for failures; the calls get the empty value itself,
    // which stands for a paragraph without a style.
    const std::string where = c.sid.value_or("(none)");
    EXPECT_EQ(is_heading_style_id(c.sid), c.plain) << where;
    EXPECT_EQ(is_heading_style_id(c.sid, &styles), c.with_map) << where;
    EXPECT_EQ(is_heading_style_id(c.sid, &styles, &template_ids), c.with_template) << where;
  }
}

// --- what the punctuation repair may change ---------------------------------------------

TEST(PunctRepair, ParagraphsThatTheRepairChanges) {
  struct Case {
    const char* name;
    ParaRecord rec;
    bool target;
  };
  // Nearly every refused row holds a half-width mark right after an ideograph, the very thing the
  // repair changes elsewhere. The refusal therefore comes from the kind of paragraph and not from
  // a lack of marks.
  const Case cases[] = {
      {"body text", R("本文研究,方法如下"), true},
      {"a table cell", R("单元格,内容").table(), false},
      {"a paragraph holding a picture", R("如图所示,结构").image(), false},
      {"blank", R("\u3000 "), false},
      {"a contents line", R("第一章 绪论,1").toc(), false},
      {"inside a contents field", R("绪论,1").field(), false},
      {"contents residue", R("1 绪论1"), false},
      {"a structural title", R("结论:本文完成了"), false},
      {"a numbered heading", R("1.1 背景,意义"), false},
      {"a heading style", R("背景,意义").heading_style(), false},
      {"a caption", R("表1-1 实验数据(单位:个)"), false},
      {"a note under a table", R("注:数据来自统计年鉴"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(punct_repair_target(c.rec), c.target) << c.name;
}

TEST(PunctRepair, PositionsEachTextNodeByItself) {
  struct Case {
    const char* name;
    // The record's breaks are byte offsets at which a new text node starts, while the expected
    // positions count code points. In "中文,再见" the break at 6 falls after two three-byte
    // characters, so the comma at position 2 opens the second node.
    ParaRecord rec;
    std::vector<std::size_t> positions;
  };
  // A mark changes only if an ideograph stands before it in the same node. In "中,," the second
  // comma follows a comma, so only 1 is listed. A bracket pair changes as a whole or not at all:
  // "(中文)" gives 0 and 3, "(abc)" gives nothing, and a pair with a break inside stays. Positions
  // run on over the whole text, so the comma in the second node of "中文一,二" is 3, not 1.
  const Case cases[] = {
      {"comma, semicolon, colon after ideographs", R("甲,乙;丙:丁"), {1, 3, 5}},
      {"question and exclamation marks", R("好?真!"), {1, 3}},
      {"a pair around an ideograph", R("(中文)与(abc)"), {0, 3}},
      {"full stop and quotation marks stay", R("中文.\"引号\""), {}},
      {"a mark before an ideograph stays", R("English,中文"), {}},
      {"the second of two marks stays", R("中,,"), {1}},
      {"a mark that opens a text node stays", R("中文,再见").breaks({6}), {}},
      {"later nodes keep their positions", R("中文一,二").breaks({6}), {3}},
      {"a pair split over two nodes stays", R("(中文)").breaks({4}), {}},
      {"an empty text", R(""), {}},
      {"breaks beyond the text", R("中,").breaks({3, 99}), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(punct_repair_positions(c.rec), c.positions) << c.name;
}

// --- the tables' positions --------------------------------------------------------------

TEST(TablePositions, ParagraphsBeforeEachTable) {
  auto p = [](const std::string& text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; };
  auto cell = [](const std::string& inner) { return "<w:tr><w:tc>" + inner + "</w:tc></w:tr>"; };
  // In document order the paragraphs are 封面 0, 姓名 1, 内 2, 第一章 3 and 数据 4. The outer table starts
  // at 1 and the one nested in its cell at 2, so paragraphs inside cells count too. The last table
  // is empty and has nothing after it, which gives 5, the number of paragraphs and no valid index.
  const std::string body = p("封面") + "<w:tbl>" + cell(p("姓名") + "<w:tbl>" + cell(p("内")) + "</w:tbl>") +
                           "</w:tbl>" + p("第一章 绪论") + "<w:tbl>" + cell(p("数据")) + "</w:tbl>" +
                           "<w:tbl></w:tbl>";
  const xml::Document doc =
      xml::Document::parse("<w:document " + qmtest::kWDecl + "><w:body>" + body + "</w:body></w:document>");
  // Their order is that of `tables`; a table without paragraphs takes the
  // position of the next paragraph.
  EXPECT_EQ(table_positions(doc.root()), (std::vector<std::size_t>{1, 2, 4, 5}));
  // The two lists are read side by side, so each table, nested and empty ones included, needs
  // exactly one position.
  EXPECT_EQ(table_positions(doc.root()).size(), tables(doc.root()).size());
  // A missing root gives an empty list and no error.
  EXPECT_TRUE(table_positions(nullptr).empty());
}
