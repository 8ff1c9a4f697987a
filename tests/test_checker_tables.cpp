// The checker's tables as Word draws them: the lines of cells, row
// exceptions, tables and table styles through the three-line module's border
// model; layout tables (a framed box, a code listing, a formula) that are no
// data tables; tables a tracked deletion removes; and the caption count over
// the same tables. Fixtures are document bodies diagnosed from literal parts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "format_checker/format_checker.hpp"
#include "pyc/json.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "three_line_table/three_line_table.hpp"
#include "xml/xml.hpp"
#include "zudovudud/zudovudud.hpp"

using format_checker::Diagnosis;
using pyc::json::Json;

namespace {

const std::string kMathDecl = R"( xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math")";
const std::string kDel = R"(<w:del w:id="9" w:author="审阅人" w:date="2024-01-01T00:00:00Z"/>)";

// Border sides in a short notation: "top=single left=nil" gives
// <w:top w:val="single" w:sz="4"/><w:left w:val="nil"/>.
std::string sides(const std::string& notation) {
  std::string out;
  for (const std::string& tok : pyc::split(notation)) {
    const std::size_t eq = tok.find('=');
    const std::string val = tok.substr(eq + 1);
    out += "<w:" + tok.substr(0, eq) + " w:val=\"" + val + "\"" + (val == "single" ? " w:sz=\"4\"" : "") + "/>";
  }
  return out;
}
const std::string kGrid = "top=single left=single bottom=single right=single insideH=single insideV=single";

std::string run(const std::string& text, const std::string& rpr = "") {
  return "<w:r>" + (rpr.empty() ? "" : "<w:rPr>" + rpr + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + text +
         "</w:t></w:r>";
}
std::string para(const std::string& inner, const std::string& style = "") {
  return "<w:p>" + (style.empty() ? "" : "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>") + inner + "</w:p>";
}
std::string text(const std::string& t) { return para(run(t)); }
const std::string kConsolas = R"(<w:rFonts w:ascii="Consolas" w:hAnsi="Consolas"/>)";
std::string code(const std::string& t) { return para(run(t, kConsolas)); }
std::string formula(const std::string& letter) {
  return "<w:p><m:oMathPara><m:oMath><m:r><m:t>" + letter + "</m:t></m:r></m:oMath></m:oMathPara></w:p>";
}

// A cell holding `content` (paragraphs); `borders` the sides of its w:tcBorders.
std::string cell(const std::string& content, const std::string& borders = "") {
  return "<w:tc>" + (borders.empty() ? "" : "<w:tcPr><w:tcBorders>" + sides(borders) + "</w:tcBorders></w:tcPr>") +
         content + "</w:tc>";
}
// A row of cells; `trpr` the inner XML of its w:trPr, `ex` the sides of its
// row exception borders.
std::string row(const std::vector<std::string>& cells, const std::string& trpr = "", const std::string& ex = "") {
  std::string out = "<w:tr>";
  if (!ex.empty()) out += "<w:tblPrEx><w:tblBorders>" + sides(ex) + "</w:tblBorders></w:tblPrEx>";
  if (!trpr.empty()) out += "<w:trPr>" + trpr + "</w:trPr>";
  for (const std::string& c : cells) out += c;
  return out + "</w:tr>";
}
// A table with the sides `borders` in its w:tblBorders and `style` as its w:tblStyle.
std::string table(const std::vector<std::string>& rows, const std::string& borders = kGrid,
                  const std::string& style = "") {
  std::string out = "<w:tbl><w:tblPr>";
  if (!style.empty()) out += "<w:tblStyle w:val=\"" + style + "\"/>";
  if (!borders.empty()) out += "<w:tblBorders>" + sides(borders) + "</w:tblBorders>";
  out += "</w:tblPr>";
  for (const std::string& r : rows) out += r;
  return out + "</w:tbl>";
}
// A table of 3 rows of 2 cells with short texts, each cell's w:tcBorders `cell_borders`.
std::string data_table(const std::string& borders = kGrid, const std::string& cell_borders = "",
                       const std::string& style = "", const std::string& trpr = "", const std::string& ex = "") {
  std::vector<std::string> rows;
  for (const char* r : {"项目", "甲", "乙"})
    rows.push_back(row({cell(text(r), cell_borders), cell(text("数值"), cell_borders)}, trpr, ex));
  return table(rows, borders, style);
}
const std::string kThreeLine = "top=single bottom=single left=nil right=nil insideH=nil insideV=nil";

// A styles part: a table style "Grid" drawing every line, a paragraph style
// "Code" set in Courier New.
const std::string kStyles =
    "<w:styles " + qmtest::kWDecl + ">" +
    R"(<w:style w:type="table" w:styleId="Grid"><w:name w:val="Table Grid"/><w:tblPr><w:tblBorders>)" +
    sides(kGrid) +
    R"(</w:tblBorders></w:tblPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Code"><w:name w:val="Code"/><w:rPr>)"
    R"(<w:rFonts w:ascii="Courier New" w:hAnsi="Courier New"/></w:rPr></w:style></w:styles>)";

// The diagnosis, with general norms, of a document whose body is a chapter
// title followed by `body`.
struct Checked {
  Diagnosis d;
  // One letter per table the statistics count: L for a layout table, D for a data table.
  std::string kinds;
  std::string three_line, captions;  // the message of each check, "" for none
};
Checked check(const std::string& body) {
  const xml::Document doc = xml::Document::parse(qmtest::w_document(text("第一章 绪论") + body, kMathDecl));
  const xml::Document styles = xml::Document::parse(kStyles);
  Checked c{format_checker::_diagnose_parts(doc.root(), &styles, {"word/document.xml", "word/styles.xml"}, Json()),
            "", "", ""};
  for (const Json& t : c.d.st.tables) c.kinds += pyc::json::member(t, three_line_table::kLayoutKey).is_boolean() ? "L" : "D";
  for (const format_checker::Issue& i : c.d.all_issues) {
    if (pyc::contains(i.msg, "三线表")) c.three_line = i.msg;
    if (pyc::contains(i.msg, "题注")) c.captions = i.msg;
  }
  return c;
}

std::string offending(const std::string& count, const std::string& numbers) {
  return "共 " + count + " 个表格含左右边线或竖线（非标准三线表特征，表 " + numbers +
         "）；三线表应仅含顶线/底线/栏目线三条横线，无左右边线、无竖线。";
}

}  // namespace

// Which lines count: whatever level draws a vertical line counts, and a side
// set to nil or none draws nothing whatever level it hides.
TEST(CheckerTables, LinesAsWordDrawsThem) {
  struct Case {
    const char* name;
    std::string body;
    std::string three_line;
  };
  const std::string top_bottom = "top=single bottom=single";
  const Case cases[] = {
      {"vertical lines set on the cells only", data_table(top_bottom, "left=single right=single"),
       offending("1", "1")},
      {"a vertical line on one cell", table({row({cell(text("项目")), cell(text("数值"), "left=single")}),
                                             row({cell(text("甲")), cell(text("1"))})},
                                            top_bottom),
       offending("1", "1")},
      {"insideV nil, side lines none and NIL", data_table("top=single bottom=single left=none right=NIL insideV=nil"),
       ""},
      {"the table's nil sides hide its style's grid", data_table("left=nil right=nil insideV=nil", "", "Grid"), ""},
      {"a grid from the table style alone", data_table("", "", "Grid"), offending("1", "1")},
      {"row exceptions draw a grid over nil table sides", data_table(kThreeLine, "", "", "", kGrid),
       offending("1", "1")},
      {"cells remove the table's side lines",
       data_table("top=single bottom=single left=single right=single insideV=nil", "left=nil right=nil"), ""},
      {"a three-line table", data_table(kThreeLine), ""},
      {"one row of two cells is a data table", table({row({cell(text("甲")), cell(text("乙"))})}),
       offending("1", "1")},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.body).three_line, c.three_line) << c.name;
}

// Layout tables are counted as tables but never judged as data tables;
// tables a tracked deletion removes are not counted at all.
TEST(CheckerTables, LayoutAndDeletedTables) {
  struct Case {
    const char* name;
    std::string body;
    std::string kinds, three_line;
  };
  const std::string ins_run = R"(<w:ins w:id="3" w:author="a">)" + run("x") + "</w:ins>";
  const std::string deleted_prose =
      R"(<w:p><w:del w:id="4" w:author="a"><w:r><w:delText>删去的说明</w:delText></w:r></w:del>)" +
      run("int x;", kConsolas) + "</w:p>";
  const Case cases[] = {
      {"a framed box of one cell", table({row({cell(text("摘要") + text("本文研究……"))})}), "L", ""},
      {"a Consolas code listing",
       table({row({cell(code("int main() {"))}), row({cell(code("  return 0;"))}), row({cell(code("}"))})}), "L", ""},
      {"code set through its paragraph style",
       table({row({cell(para(run("def f():"), "Code"))}), row({cell(para(run("    pass"), "Code"))})}), "L", ""},
      {"blank prose runs and deleted prose leave code alone",
       table({row({cell(para(run("  ") + run("x = 1", kConsolas)))}), row({cell(deleted_prose)})}), "L", ""},
      {"code beside prose is data",
       table({row({cell(code("x = 1")), cell(text("赋值"))}), row({cell(code("y = 2")), cell(code("z"))})}), "D",
       offending("1", "1")},
      {"inserted prose in a code listing is data",
       table({row({cell(code("x = 1"))}), row({cell(para(ins_run))})}), "D", offending("1", "1")},
      {"formulas only", table({row({cell(formula("a")), cell(formula("b"))}), row({cell(formula("c")), cell("<w:p/>")})}),
       "L", ""},
      {"a formula beside a word is data",
       table({row({cell(formula("a")), cell(text("变量"))}), row({cell(formula("b")), cell(text("常量"))})}), "D",
       offending("1", "1")},
      {"an empty grid is data", table({row({cell("<w:p/>"), cell("<w:p/>")}), row({cell("<w:p/>"), cell("<w:p/>")})}),
       "D", offending("1", "1")},
      {"every row deleted", data_table(kGrid, "", "", kDel), "", ""},
      {"one row deleted, the table stays",
       table({row({cell(text("项目")), cell(text("数值"))}, kDel), row({cell(text("甲")), cell(text("1"))})}), "D",
       offending("1", "1")},
      {"a table nested in a deleted row",
       table({row({cell(data_table() + "<w:p/>"), cell(text("x"))}, kDel), row({cell(text("y")), cell(text("z"))})},
             kThreeLine),
       "D", ""},
      {"a table inside a tracked deletion", R"(<w:del w:id="5" w:author="a">)" + data_table() + "</w:del>", "", ""},
      {"numbers pass over deleted and count layout tables",
       data_table(kGrid, "", "", kDel) + table({row({cell(text("框"))})}) + data_table(kThreeLine) + data_table(),
       "LDD", offending("1", "3")},
  };
  for (const Case& c : cases) {
    const Checked r = check(c.body);
    EXPECT_EQ(r.kinds, c.kinds) << c.name;
    EXPECT_EQ(r.three_line, c.three_line) << c.name;
  }
}

// Only data tables need a caption: layout tables and deleted tables are left
// out of the count, as are forms before the body.
TEST(CheckerTables, CaptionCountOverDataTables) {
  const std::string layout = table({row({cell(text("框"))})}) + table({row({cell(code("x = 1"))}), row({cell(code("y"))})}) +
                             table({row({cell(formula("a"))}), row({cell(formula("b"))})}) +
                             data_table(kGrid, "", "", kDel);
  const auto missing = [](const std::string& tables, const std::string& captions) {
    return "检测到 " + tables + " 个表格，但仅 " + captions + " 处\"表X-X\"题注，部分表可能缺题注或未按章编号。";
  };
  struct Case {
    const char* name;
    std::string body;
    std::string captions;
    std::size_t counted;
  };
  const Case cases[] = {
      {"one data table with its caption among layout tables",
       text("表1-1 数据") + data_table(kThreeLine) + layout, "", 4},
      {"two data tables, one caption", text("表1-1 数据") + data_table(kThreeLine) + layout + data_table(kThreeLine),
       missing("2", "1"), 5},
      {"layout tables alone need no caption", layout, "", 3},
  };
  for (const Case& c : cases) {
    const Checked r = check(c.body);
    EXPECT_EQ(r.captions, c.captions) << c.name;
    // The report's table count is the tables the checks see, layout tables included.
    EXPECT_EQ(r.d.st.tables.size(), c.counted) << c.name;
  }
}

// The sides recorded for each counted table are those its cells draw.
TEST(CheckerTables, RecordedSides) {
  const Checked r = check(data_table("top=single bottom=single insideV=nil", "left=single") +
                          table({row({cell(code("x"))}), row({cell(code("y"))})}, "top=single"));
  ASSERT_EQ(r.d.st.tables.size(), 2u);
  EXPECT_EQ(r.d.st.tables[0].dump(), R"({"top":"single","left":"single","bottom":"single"})");
  EXPECT_EQ(r.d.st.tables[1].dump(), R"({"top":"single","layout":true})");
}

// A thesis whose test tables draw their vertical lines on the cells alone
// (no table-level borders, no style): the checker names them, and its
// one-cell code boxes of another thesis are not judged.
TEST(CheckerTables, CorpusCellLevelLines) {
  QM_REQUIRE_CORPUS();
  const Diagnosis xupt = format_checker::_diagnose(qmtest::corpus_path("theses/xupt-undergrad-2020.docx"), Json());
  ASSERT_EQ(xupt.st.tables.size(), 7u);
  std::string three_line;
  for (const format_checker::Issue& i : xupt.all_issues)
    if (pyc::contains(i.msg, "三线表")) three_line = i.msg;
  for (const char* n : {"4", "5", "6", "7"}) EXPECT_TRUE(pyc::contains(three_line, n)) << three_line;
}
