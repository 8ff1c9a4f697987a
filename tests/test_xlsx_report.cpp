// The .xlsx change report: the small measures (letters, widths, escaping), the
// worksheet built for given report data (layout, widths, formats, text-only
// cells), the written package against reviewed reference parts, the ways a
// write fails, and the workbook as openpyxl and LibreOffice read it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "pyc/errors.hpp"
#include "pyc/num.hpp"
#include "pyc/proc.hpp"
#include "pyc/text.hpp"
#include "support/soffice.hpp"
#include "support/fixtures.hpp"
#include "support/py_oracle.hpp"
#include "xlsx_report/internal.hpp"
#include "xlsx_report/xlsx_report.hpp"
#include "xml/xml.hpp"
#include "zip/zip.hpp"

namespace fs = std::filesystem;
namespace xr = xlsx_report;
using report_docx::ReportData;

namespace {

// Elements are matched in {namespace}local form, so one that lost the SpreadsheetML namespace is
// not found by the lookups below.
const std::string kMain = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}";
// The archive's entries are compared with this list in order, and the reference parts are read by
// the same names.
const std::vector<std::string> kMemberOrder = {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                               "xl/_rels/workbook.xml.rels", "xl/styles.xml",
                                               "xl/worksheets/sheet1.xml"};

// Each column gets the same 2000 beside its header, while the widths expected below run from 8 to
// 46, so those come from the texts and not from this number.
ReportData report(std::string title, std::vector<std::string> summary, const std::vector<std::string>& headers,
                  std::vector<std::vector<std::string>> rows) {
  ReportData d;
  d.title = std::move(title);
  d.summary = std::move(summary);
  for (const std::string& h : headers) d.columns.push_back({h, 2000});
  d.rows = std::move(rows);
  return d;
}

// The two report data whose parts are committed under tests/fixtures/xlsx_report.
ReportData basic_report() {
  // With two summary lines the header lands in row 6 and the data in rows 7 to 12. The rows cover
  // quotes and markup, outer blanks, a formula-like text, a row one cell short, an empty row and a
  // row with one cell too many. 低 stands in two columns of the last row, so only the column can
  // decide its format.
  return report("论文格式修改明细 & <报告>", {"文件：thesis.docx", "共 3 处修改，1 处需复核"}, {"序号", "问题", "置信度"},
                {{"1", "标题 \"引号\" 与 'apos' & <b>", "高"},
                 {"2", "  前后空格  ", "低（建议复核）"},
                 {"3", "=SUM(A1)", "中，低"},
                 {"4", "+1"},
                 {},
                 {"6", "低", "低", "多余"}});
}

ReportData single_column_report() {
  // Thirty wide characters measure 60, past the width cap of 46.
  std::string long_text;
  for (int i = 0; i < 30; ++i) long_text += "长";
  // The literal is split before bytes because b is a hex digit and would be read into the escape.
  // With no summary and a single column, this report also has no merged cells.
  return report("批量汇总", {}, {"说明"},
                {{"第一行\n第二行"}, {"bad\xff\xfe" "bytes"}, {"ctl\x01\x0b\tend"}, {long_text}, {"\u2e80"}});
}

// --- reading the worksheet back ----------------------------------------------

struct Cell {
  // s is the style index and t the cell type, both kept as the strings in the file; text joins all
  // the text below the cell element.
  std::string s, t, text;
  bool has_value_or_formula = false;
};

struct Sheet {
  // An empty string stands for a missing pane or attribute, so an absent pane fails a comparison
  // instead of stopping the read.
  std::string y_split, top_left, active_pane, state;
  std::vector<std::int64_t> widths;           // by column, from the col elements
  std::vector<std::string> col_ranges;        // "min:max" per col element
  std::vector<std::uint64_t> row_numbers;     // row elements in order
  std::map<std::string, Cell> cells;          // by reference
  std::vector<std::string> merges;            // refs in order
  std::string merge_count;                    // empty when there is no mergeCells
  std::vector<std::string> children;          // local names of the worksheet's children
};

// Turns the sheet into plain fields that tests compare directly. Missing numbers and references
// become values that no test expects, namely width -1, row 0 and reference ?, so the gap shows up
// at the check it concerns.
Sheet read_sheet(const std::string& xml_text) {
  xml::Document doc = xml::Document::parse(xml_text, "sheet1.xml");
  Sheet sh;
  const xml::Element* root = doc.root();
  for (const xml::Element* c : xml::elements(root)) sh.children.emplace_back(xml::local_name(c));
  if (const xml::Element* pane = xml::find_descendant(root, [](const xml::Element* e) {
        return xml::local_name(e) == "pane";
      })) {
    sh.y_split = xml::attr(pane, "ySplit").value_or("");
    sh.top_left = xml::attr(pane, "topLeftCell").value_or("");
    sh.active_pane = xml::attr(pane, "activePane").value_or("");
    sh.state = xml::attr(pane, "state").value_or("");
  }
  for (const xml::Element* col : xml::descendants(root, kMain + "col")) {
    sh.col_ranges.push_back(xml::attr(col, "min").value_or("") + ":" + xml::attr(col, "max").value_or(""));
    sh.widths.push_back(pyc::parse_int(xml::attr(col, "width").value_or("")).value_or(-1));
  }
  for (const xml::Element* row : xml::descendants(root, kMain + "row")) {
    sh.row_numbers.push_back(static_cast<std::uint64_t>(pyc::parse_int(xml::attr(row, "r").value_or("")).value_or(0)));
    for (const xml::Element* c : xml::children(row, kMain + "c")) {
      Cell cell;
      cell.s = xml::attr(c, "s").value_or("");
      cell.t = xml::attr(c, "t").value_or("");
      cell.text = xml::itertext(c);
      cell.has_value_or_formula = xml::first_child(c, kMain + "v") || xml::first_child(c, kMain + "f");
      // The map keeps one cell per reference, so a repeated reference overwrites the earlier cell
      // and lowers the number of cells counted.
      sh.cells[xml::attr(c, "r").value_or("?")] = cell;
    }
  }
  if (const xml::Element* mc = xml::first_child(root, kMain + "mergeCells")) {
    sh.merge_count = xml::attr(mc, "count").value_or("");
    for (const xml::Element* m : xml::children(mc, kMain + "mergeCell")) sh.merges.push_back(xml::attr(m, "ref").value_or(""));
  }
  return sh;
}

// Builds and reads the sheet XML in memory, without the zip package or the disk.
Sheet sheet_of(const ReportData& d) { return read_sheet(xr::_sheet_xml(d)); }

// Files directly in `dir`, by name.
std::set<std::string> listing(const fs::path& dir) {
  // Subfolders are named too, but not what lies inside them. The set makes comparisons independent
  // of directory order, and a temporary file left behind shows up as an extra name.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}



}  // namespace

// === measures ===================================================================

TEST(Measures, ColumnLetters) {
  // Letters count like base 26 without a zero: one letter covers indexes 0 to 25 and two cover the
  // next 676, up to 701, so 702 is AAA. 16383 is the last column Excel has.
  const std::pair<std::size_t, const char*> cases[] = {
      {0, "A"}, {1, "B"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"},
      {16383, "XFD"}};
  for (const auto& [idx, want] : cases) EXPECT_EQ(xr::_col_letter(idx), want) << idx;
}

// A character up to U+2E80 counts 1 and one above it counts 2. 低（建议复核） is seven wide characters,
// so 14. The row with an invalid byte gives 1 + 2 + 1 = 4, because U+FFFD lies above the boundary.
// The width is thus that of the text as written, after cleaning.
TEST(Measures, DisplayWidth) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"", 0},
      {"abc", 3},
      {"置信度", 6},
      {"低（建议复核）", 14},
      {"\u2e80", 1},               // the boundary itself counts 1
      {"\u2e81", 2},
      {"\u3000", 2},               // ideographic space
      {"—…", 2},                   // em dash and ellipsis are narrow
      {"é", 1},
      {"\U0001F600", 2},           // above the BMP
      {"第一行\n第二行", 13},       // measured whole, the line break counted
      {"a\xff" "b", 4},            // an invalid byte reads as one U+FFFD
      {"\x01\x1f" "a\t\n\r", 4},      // dropped controls count nothing
      {"\xef\xbf\xbe" "a", 1},       // nor does U+FFFE
  };
  for (const auto& [s, want] : cases) EXPECT_EQ(xr::_disp_w(s), want) << s;
}

TEST(Measures, Escaping) {
  // The row with a NUL passes an explicit length, since a string built from a plain literal would
  // end at that byte. U+007F is not among the characters XML 1.0 forbids, so it stays.
  const std::pair<std::string, std::string> cases[] = {
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"&amp;", "&amp;amp;"},                        // each ampersand escaped exactly once
      {"  x  ", "  x  "},
      {"tab\tLF\nCR\r", "tab\tLF\nCR\r"},            // allowed controls written as they are
      {std::string("n\0l", 3) + "\x01\x1f\x7f", "nl\x7f"},  // forbidden C0 controls dropped
      {"\xef\xbf\xbe\xef\xbf\xbfz", "z"},            // U+FFFE and U+FFFF dropped
      {"\xc3(", "\xef\xbf\xbd("},                    // invalid UTF-8 becomes U+FFFD
      {"低（建议复核）", "低（建议复核）"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(xr::_esc(in), want) << in;
}

// === the worksheet ===============================================================

TEST(Worksheet, LayoutFollowsSummaryAndColumnCount) {
  // The title is in row 1, summary lines start at row 3 and a blank row follows them, so the
  // header row is 4 plus the number of summary lines. Two lines take rows 3 and 4, row 5 is blank
  // and the header is row 6. Blank rows have no row element, hence the gaps in the lists.
  struct Case {
    std::size_t summary_lines, columns;
    const char* y_split;
    const char* top_left;
    std::vector<std::uint64_t> rows;  // row elements, with two data rows
    std::vector<std::string> merges;
  };
  // 28 columns cross from Z into two letters: the last has index 27, which is AB.
  const Case cases[] = {
      {0, 3, "4", "A5", {1, 4, 5, 6}, {"A1:C1"}},
      {1, 3, "5", "A6", {1, 3, 5, 6, 7}, {"A1:C1", "A3:C3"}},
      {2, 3, "6", "A7", {1, 3, 4, 6, 7, 8}, {"A1:C1", "A3:C3", "A4:C4"}},
      {2, 28, "6", "A7", {1, 3, 4, 6, 7, 8}, {"A1:AB1", "A3:AB3", "A4:AB4"}},
      {2, 2, "6", "A7", {1, 3, 4, 6, 7, 8}, {"A1:B1", "A3:B3", "A4:B4"}},
      // Excel refuses single-cell merges: one column, no mergeCells element.
      {2, 1, "6", "A7", {1, 3, 4, 6, 7, 8}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.summary_lines) + " summary lines, " + std::to_string(c.columns) + " columns");
    std::vector<std::string> summary, headers;
    for (std::size_t j = 0; j < c.summary_lines; ++j) summary.push_back("摘要" + std::to_string(j));
    for (std::size_t i = 0; i < c.columns; ++i) headers.push_back("H" + std::to_string(i));
    const Sheet sh = sheet_of(report("T", summary, headers, {{"a"}, {"b"}}));
    EXPECT_EQ(sh.y_split, c.y_split);
    EXPECT_EQ(sh.top_left, c.top_left);
    EXPECT_EQ(sh.active_pane, "bottomLeft");
    EXPECT_EQ(sh.state, "frozen");
    EXPECT_EQ(sh.row_numbers, c.rows);
    EXPECT_EQ(sh.merges, c.merges);
    EXPECT_EQ(sh.merge_count, c.merges.empty() ? "" : std::to_string(c.merges.size()));
    // The size is asserted first because the loop indexes by column. Each column has its own col
    // element, so min equals max even where neighbours are equally wide.
    ASSERT_EQ(sh.col_ranges.size(), c.columns);
    for (std::size_t i = 0; i < c.columns; ++i)
      EXPECT_EQ(sh.col_ranges[i], std::to_string(i + 1) + ":" + std::to_string(i + 1));
    // The schema fixes the order of a worksheet's children, and mergeCells has to come after
    // sheetData.
    const std::vector<std::string> want_children =
        c.merges.empty() ? std::vector<std::string>{"sheetViews", "sheetFormatPr", "cols", "sheetData"}
                         : std::vector<std::string>{"sheetViews", "sheetFormatPr", "cols", "sheetData", "mergeCells"};
    EXPECT_EQ(sh.children, want_children);
    // ySplit counts the frozen rows and the header is the last of them, so the value doubles as
    // the header's row number.
    const std::string header_row = c.y_split;
    // s picks a cell format: 1 is the title, 2 a header, 3 a plain data cell, 4 a low-confidence
    // cell and 5 a summary line.
    EXPECT_EQ(sh.cells.at("A" + header_row).s, "2");
    EXPECT_EQ(sh.cells.at(xr::_col_letter(c.columns - 1) + header_row).text, "H" + std::to_string(c.columns - 1));
    EXPECT_EQ(sh.cells.at("A1").s, "1");
    for (std::size_t j = 0; j < c.summary_lines; ++j) {
      const Cell& line = sh.cells.at("A" + std::to_string(3 + j));
      EXPECT_EQ(line.s, "5");
      EXPECT_EQ(line.text, "摘要" + std::to_string(j));
    }
  }
}

TEST(Worksheet, ColumnWidthsFitTheTexts) {
  std::vector<std::vector<std::string>> numbers;
  for (int i = 1; i <= 99; ++i) numbers.push_back({std::to_string(i)});
  std::string very_long;
  for (int i = 0; i < 200; ++i) very_long += "长文本";
  struct Case {
    const char* what;
    ReportData data;
    std::vector<std::int64_t> widths;
  };
  // A column is as wide as its widest header or data text, held between 8 and 46. 序号 measures 4
  // and gets 8, the ten-character header gets 20, and five letters with three invalid bytes get 5
  // + 3 × 2 = 11.
  const Case cases[] = {
      {"header alone, at least 8", report("T", {}, {"序号", "一个很长的列标题文字"}, {}), {8, 20}},
      {"numbers 1 to 99", report("T", {}, {"序号"}, numbers), {8}},
      {"the widest cell wins", report("T", {}, {"置信度", "x"}, {{"高", "abc"}, {"低（建议复核）", "abcdefghij"}}),
       {14, 10}},
      {"capped at 46", report("T", {}, {"问题"}, {{very_long}}), {46}},
      {"title and summary count toward nothing",
       report("一个非常非常非常非常非常非常非常长的标题", {"一条非常非常非常非常非常非常长的摘要"}, {"a"}, {}), {8}},
      {"a short row leaves the other columns to their headers",
       report("T", {}, {"a", "置信度"}, {{"0123456789abcdef"}}), {16, 8}},
      {"surplus cells are not measured", report("T", {}, {"a"}, {{"b", "0123456789abcdefghij"}}), {8}},
      {"line breaks counted, measured whole", report("T", {}, {"a"}, {{"第一行\n第二行"}}), {13}},
      {"dropped controls count nothing", report("T", {}, {"a"}, {{std::string(20, '\x01') + "abcdefghi"}}), {9}},
      {"invalid bytes count as U+FFFD", report("T", {}, {"a"}, {{"abcde\xff\xff\xff"}}), {11}},
  };
  for (const Case& c : cases) EXPECT_EQ(sheet_of(c.data).widths, c.widths) << c.what;
}

// Format 4 needs a header equal to 置信度 and a text that begins with 低 once dropped characters are
// gone. Data cells that miss either condition get format 3.
TEST(Worksheet, LowConfidenceFormat) {
  struct Case {
    const char* header;
    const char* value;
    const char* format;
  };
  const Case cases[] = {
      {"置信度", "低（建议复核）", "4"},
      {"置信度", "低", "4"},
      {"置信度", "高", "3"},
      {"置信度", "中，低", "3"},         // 低 further on
      {"置信度", " 低", "3"},            // not at the start
      {"置信度", "", "3"},
      {"问题", "低（建议复核）", "3"},   // another column
      {"置信度 ", "低", "3"},            // the header must match exactly
      {"置信度", "\x01低", "4"},         // judged on the text as written
  };
  for (const Case& c : cases) {
    // Without a summary the header is in row 4, so the tested value is at B5. A5 beside it shows
    // that the format marks the one cell and not the row.
    const Sheet sh = sheet_of(report("T", {}, {"序号", c.header}, {{"1", c.value}}));
    EXPECT_EQ(sh.cells.at("B5").s, c.format) << c.header << " / " << c.value;
    EXPECT_EQ(sh.cells.at("A5").s, "3");
  }
}

TEST(Worksheet, EveryCellIsAnInlineString) {
  // These look like formulas, numbers, a boolean and an error value, forms a spreadsheet may
  // convert when the text is typed in. As numbers, 0012 and 1.50 would lose digits.
  const std::vector<std::string> values = {"=SUM(A1)", "+1", "-1", "@A1", "1", "1.50", "0012", "1e5",
                                           "TRUE", "#N/A", "=1+1", "=HYPERLINK(\"http://x\",\"y\")"};
  std::vector<std::vector<std::string>> rows;
  for (const std::string& v : values) rows.push_back({v, v});
  const ReportData d = report("=A1", {"+SUM(1)"}, {"=B1", "-2"}, rows);
  const std::string xml_text = xr::_sheet_xml(d);
  const Sheet sh = read_sheet(xml_text);
  // Title and summary, two headers, and two cells for each of the 12 values make 2 + 2 + 24 = 28.
  // Without this count the loop would also pass on a sheet that lost cells.
  ASSERT_EQ(sh.cells.size(), 2 + 2 + 2 * values.size());
  for (const auto& [ref, cell] : sh.cells) {
    EXPECT_EQ(cell.t, "inlineStr") << ref;
    EXPECT_FALSE(cell.has_value_or_formula) << ref;
  }
  EXPECT_EQ(sh.cells.at("A1").text, "=A1");
  EXPECT_EQ(sh.cells.at("A3").text, "+SUM(1)");
  EXPECT_EQ(sh.cells.at("A5").text, "=B1");
  // One summary line puts the header in row 5, so value i is in row 6 + i.
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(sh.cells.at("B" + std::to_string(6 + i)).text, values[i]);
}

TEST(Worksheet, RowsShorterLongerAndEmpty) {
  const Sheet sh = sheet_of(report("T", {}, {"a", "b", "c"}, {{"1", "2", "3", "4", "5"}, {"x"}, {}}));
  // The empty data row still gets its row element, number 7, though it holds no cells.
  EXPECT_EQ(sh.row_numbers, (std::vector<std::uint64_t>{1, 4, 5, 6, 7}));
  EXPECT_EQ(sh.cells.at("C5").text, "3");
  EXPECT_EQ(sh.cells.count("D5"), 0u);  // surplus dropped
  EXPECT_EQ(sh.cells.count("E5"), 0u);
  EXPECT_EQ(sh.cells.at("A6").text, "x");
  EXPECT_EQ(sh.cells.count("B6"), 0u);  // a short row has no cells at its end
  for (const char* ref : {"A7", "B7", "C7"}) EXPECT_EQ(sh.cells.count(ref), 0u);
}

TEST(Worksheet, TextsSurviveEscapingAndSanitising) {
  // Of the terminal sequence only the ESC byte is dropped and [0m stays. The two bytes of the
  // cut-off character become a single U+FFFD.
  const std::pair<std::string, std::string> cases[] = {
      {"&<>\"'", "&<>\"'"},
      {"&amp;", "&amp;"},
      {"   ", "   "},
      {"  lead and trail  ", "  lead and trail  "},
      {"line\nbreak\ttab", "line\nbreak\ttab"},
      {std::string("nul\0x", 5) + "\x1b[0m", "nulx[0m"},
      {"\xe4\xbd", "\xef\xbf\xbd"},  // a truncated sequence
      {"ok\xef\xbf\xbe", "ok"},
  };
  for (const auto& [in, want] : cases) {
    // The same text goes through title, summary, header and data cell, which land in A1, A3, A5
    // and A6. The parser undoes the entities, so where nothing is dropped the text read back
    // equals the input.
    const Sheet sh = sheet_of(report(in, {in}, {in}, {{in}}));  // parses: the XML stays well-formed
    for (const char* ref : {"A1", "A3", "A5", "A6"}) EXPECT_EQ(sh.cells.at(ref).text, want) << ref << " " << in;
  }
}

// === the package ===================================================================

TEST(Package, PartsMatchTheReviewedReferences) {
  const std::pair<const char*, ReportData> cases[] = {{"basic", basic_report()}, {"single", single_column_report()}};
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    qmtest::TempDir dir;
    const fs::path out = dir / "report.xlsx";
    EXPECT_EQ(xr::write_change_report_xlsx(out, data), out);
    zip::Reader z(out);
    std::vector<std::string> names;
    for (const zip::EntryRecord& e : z.entries()) {
      names.push_back(e.name);
      // Method 8 is deflate; a stored entry would have 0.
      EXPECT_EQ(e.method, 8) << e.name;
    }
    EXPECT_EQ(names, kMemberOrder);
    const fs::path ref = qmtest::fixture_path("xlsx_report") / name;
    for (const std::string& member : kMemberOrder) {
      // Parts are compared after decompression, so another deflate level changes nothing here,
      // while one changed byte of XML fails the test.
      EXPECT_EQ(z.read(member), qmtest::read_bytes(ref / member)) << member;
    }
  }
}

TEST(Package, ReportDataIsOnlyRead) {
  const ReportData before = basic_report();
  // The report written is a second, separately built copy, so a change made through the argument
  // cannot reach the values it is compared with.
  ReportData d = basic_report();
  qmtest::TempDir dir;
  xr::write_change_report_xlsx(dir / "r.xlsx", d);
  EXPECT_EQ(d.rows, before.rows);
  EXPECT_EQ(d.summary, before.summary);
  EXPECT_EQ(d.title, before.title);
}

TEST(Package, FoldersAreCreatedAndAnOldFileReplaced) {
  qmtest::TempDir dir;
  // None of the three folders exists before the first write; the second write finds both the
  // folders and the old file in place.
  const fs::path out = dir / "a" / "b" / "c" / "report.xlsx";
  xr::write_change_report_xlsx(out, report("first", {}, {"x"}, {}));
  xr::write_change_report_xlsx(out, report("second", {}, {"x"}, {}));
  zip::Reader z(out);
  EXPECT_TRUE(pyc::contains(z.read("xl/worksheets/sheet1.xml"), ">second<"));
  EXPECT_EQ(listing(out.parent_path()), (std::set<std::string>{"report.xlsx"}));
}

TEST(Package, EmptyColumnsFailBeforeAnythingIsWritten) {
  qmtest::TempDir dir;
  const fs::path out = dir / "new" / "report.xlsx";
  ReportData d = basic_report();
  d.columns.clear();
  try {
    xr::write_change_report_xlsx(out, d);
    // FAIL returns from the test, and it is reached only when the call did not throw.
    FAIL() << "no error";
  } catch (const pyc::Error& e) {
    EXPECT_EQ(e.kind(), "ValueError");
  }
  // The missing folder shows that the columns are checked before any folder is created.
  EXPECT_FALSE(fs::exists(dir / "new"));

  // With an old file in place, it stays as it was.
  const fs::path old = dir / "old.xlsx";
  qmtest::write_bytes(old, "old bytes");
  EXPECT_THROW(xr::write_change_report_xlsx(old, d), pyc::Error);
  EXPECT_EQ(qmtest::read_bytes(old), "old bytes");
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"old.xlsx"}));
}

TEST(Package, FailuresLeaveNoPartialFile) {
  qmtest::TempDir dir;
  // The folder's place is taken by a file.
  qmtest::write_bytes(dir / "blocker", "x");
  EXPECT_THROW(xr::write_change_report_xlsx(dir / "blocker" / "r.xlsx", basic_report()), pyc::Error);
  EXPECT_EQ(qmtest::read_bytes(dir / "blocker"), "x");

  // The destination is a folder with content: the rename fails.
  fs::create_directories(dir / "taken" / "inner");
  EXPECT_THROW(xr::write_change_report_xlsx(dir / "taken", basic_report()), pyc::Error);
  EXPECT_TRUE(fs::is_directory(dir / "taken" / "inner"));
  // Neither failed write has left a temporary file beside its destination.
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"blocker", "taken"}));
}

// Caps the size of files this process may write, so that the write breaks off partway. The order
// matters: the data is built first, the signal is ignored before the limit is set, and both are
// restored before the results are checked.
TEST(Package, AWriteFailingMidwayKeepsTheOldFile) {
  qmtest::TempDir dir;
  const fs::path out = dir / "report.xlsx";
  xr::write_change_report_xlsx(out, basic_report());
  const std::string old = qmtest::read_bytes(out);

  // Text that deflate cannot shrink much, far larger than the file size limit set below.
  std::vector<std::vector<std::string>> rows;
  // The fixed seed gives the same text on each run, and unsigned arithmetic wraps at 2^32 by
  // definition.
  std::uint32_t x = 12345;
  for (int r = 0; r < 2000; ++r) {
    std::string cell;
    for (int i = 0; i < 150; ++i) {
      x = x * 1103515245u + 12345u;
      // The shift drops the low 8 bits, which repeat soonest in this kind of generator. The
      // characters range from U+4E00 to U+9DFF at three bytes each, so 2000 × 150 of them make
      // 900,000 bytes. With about 14 varying bits per character, roughly 500 KB should remain
      // after deflate.
      pyc::append_utf8(cell, static_cast<char32_t>(0x4E00 + (x >> 8) % 0x5000));
    }
    rows.push_back({cell});
  }
  const ReportData big = report("big", {}, {"x"}, rows);

  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past the limit raises SIGXFSZ, whose default action ends the process. When it is
  // ignored, the write call fails with EFBIG instead and the error can be reported.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  // Copying the saved limits keeps the hard limit as it was. Only the soft one is lowered, to 64
  // KiB, so it can be raised again without privileges.
  struct rlimit small = saved;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The kind is kept for later, because a fatal assertion here would return with the limit still
  // in force. It stays empty if nothing is thrown.
  std::string kind;
  try {
    xr::write_change_report_xlsx(out, big);
  } catch (const pyc::Error& e) {
    kind = e.kind();
  }
  // The limit goes back up before the old signal handling returns, so no write can meet the low
  // limit with the default action active.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_EQ(kind, "OSError");
  EXPECT_EQ(qmtest::read_bytes(out), old);
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"report.xlsx"}));
}

// === real readers ====================================================================

TEST(RealReaders, OpenpyxlReadsCellsWidthsMergesPaneAndFormats) {
  QM_REQUIRE_PYTHON();
  // A machine without openpyxl skips the test, but CI fails, so the check cannot drop out there
  // unnoticed.
  if (!qmtest::py_has_module("openpyxl")) {
    if (qmtest::in_ci()) FAIL() << "openpyxl is required in CI";
    GTEST_SKIP() << "openpyxl is not importable";
  }
  qmtest::TempDir dir;
  const fs::path out = dir / "report.xlsx";
  xr::write_change_report_xlsx(out, basic_report());
  // The path goes in as a Python literal, so quotes or backslashes in it do not break the program.
  // Empty cells are passed over, and a colour not given as RGB comes back as null.
  const std::string program =
      "import json, openpyxl\n"
      "wb = openpyxl.load_workbook(" + pyc::repr(std::string_view(out.string())) + ")\n"
      "ws = wb.active\n"
      "def rgb(c):\n"
      "    return c.rgb if c is not None and c.type == 'rgb' else None\n"
      "def side(s):\n"
      "    return [s.style, rgb(s.color)]\n"
      "cells = {}\n"
      "for row in ws.iter_rows():\n"
      "    for c in row:\n"
      "        if c.value is None: continue\n"
      "        f = c.font\n"
      "        cells[c.coordinate] = {'value': c.value, 'type': c.data_type,\n"
      "            'font': [bool(f.b), f.sz, rgb(f.color), f.name],\n"
      "            'fill': [c.fill.fill_type, rgb(c.fill.fgColor)],\n"
      "            'border': [side(c.border.left), side(c.border.right), side(c.border.top), side(c.border.bottom)],\n"
      "            'align': [c.alignment.horizontal, c.alignment.vertical, bool(c.alignment.wrap_text)]}\n"
      "print(json.dumps({'sheets': wb.sheetnames, 'freeze': ws.freeze_panes,\n"
      "    'merged': sorted(str(r) for r in ws.merged_cells.ranges),\n"
      "    'widths': {k: v.width for k, v in ws.column_dimensions.items()},\n"
      "    'cells': cells}))\n";
  const nlohmann::json got = nlohmann::json::parse(qmtest::py_run_site(program));

  EXPECT_EQ(got["sheets"], nlohmann::json::array({"修改明细"}));
  // Freezing at A7 keeps rows 1 to 6 in view, down to the header.
  EXPECT_EQ(got["freeze"], "A7");
  EXPECT_EQ(got["merged"], nlohmann::json::array({"A1:C1", "A3:C3", "A4:C4"}));
  // 序号 measures 4 and gets the minimum of 8. The text with quotes and markup in B7 measures 27,
  // and 低（建议复核） gives column C its 14.
  EXPECT_EQ(got["widths"]["A"], 8.0);
  EXPECT_EQ(got["widths"]["B"], 27.0);
  EXPECT_EQ(got["widths"]["C"], 14.0);

  const nlohmann::json& cells = got["cells"];
  const nlohmann::json light = nlohmann::json::array({"thin", "FFD8CDB8"});
  const nlohmann::json none_side = nlohmann::json::array({nullptr, nullptr});
  const nlohmann::json framed = nlohmann::json::array({light, light, light, light});
  const nlohmann::json unframed = nlohmann::json::array({none_side, none_side, none_side, none_side});
  struct Want {
    const char* ref;
    const char* value;
    nlohmann::json font, fill, border, align;
  };
  // A fill of null with 00000000 is what openpyxl reports when none is set. B12 and C12 hold the
  // same 低, yet only C12, in the 置信度 column, is red; C9 begins with 中 and keeps the plain font.
  const Want wants[] = {
      {"A1", "论文格式修改明细 & <报告>", {true, 14.0, nullptr, "宋体"}, {nullptr, "00000000"}, unframed,
       {nullptr, nullptr, false}},
      {"A3", "文件：thesis.docx", {true, 11.0, nullptr, "宋体"}, {nullptr, "00000000"}, unframed,
       {"left", "top", true}},
      {"C6", "置信度", {true, 11.0, "FFFFFFFF", "宋体"}, {"solid", "FF9A3B34"}, framed, {"center", "center", true}},
      {"B7", "标题 \"引号\" 与 'apos' & <b>", {false, 11.0, nullptr, "宋体"}, {nullptr, "00000000"}, framed,
       {"left", "top", true}},
      {"B8", "  前后空格  ", {false, 11.0, nullptr, "宋体"}, {nullptr, "00000000"}, framed, {"left", "top", true}},
      {"C8", "低（建议复核）", {false, 11.0, "FFFF0000", "宋体"}, {nullptr, "00000000"}, framed,
       {"left", "top", true}},
      {"C9", "中，低", {false, 11.0, nullptr, "宋体"}, {nullptr, "00000000"}, framed, {"left", "top", true}},
      {"B9", "=SUM(A1)", {false, 11.0, nullptr, "宋体"}, {nullptr, "00000000"}, framed, {"left", "top", true}},
      {"B10", "+1", {false, 11.0, nullptr, "宋体"}, {nullptr, "00000000"}, framed, {"left", "top", true}},
      {"A7", "1", {false, 11.0, nullptr, "宋体"}, {nullptr, "00000000"}, framed, {"left", "top", true}},
      {"B12", "低", {false, 11.0, nullptr, "宋体"}, {nullptr, "00000000"}, framed, {"left", "top", true}},
      {"C12", "低", {false, 11.0, "FFFF0000", "宋体"}, {nullptr, "00000000"}, framed, {"left", "top", true}},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.ref);
    // The key is asserted first because reading a missing key from a const json object is
    // undefined.
    ASSERT_TRUE(cells.contains(w.ref));
    const nlohmann::json& c = cells[w.ref];
    EXPECT_EQ(c["value"], w.value);
    EXPECT_EQ(c["type"], "s");  // text, never a formula ("f") or a number ("n")
    EXPECT_EQ(c["font"], w.font);
    EXPECT_EQ(c["fill"], w.fill);
    EXPECT_EQ(c["border"], w.border);
    EXPECT_EQ(c["align"], w.align);
  }
  EXPECT_FALSE(cells.contains("D12"));  // the surplus value
  // Title, two summary lines, three headers, three full rows, the two-cell row and the last row
  // make 20 cells. The empty row, number 11 in the sheet, adds none.
  EXPECT_EQ(cells.size(), 1u + 2u + 3u + 3u * 3u + 2u + 3u);
}

TEST(RealReaders, LibreOfficeConvertsAndKeepsFormulasAsText) {
  QM_REQUIRE_SOFFICE();
  qmtest::TempDir dir;
  const fs::path out = dir / "report.xlsx";
  xr::write_change_report_xlsx(out, basic_report());
  xr::write_change_report_xlsx(dir / "single.xlsx", single_column_report());

  for (const char* name : {"report", "single"}) {
    const pyc::ProcResult pdf =
        qmtest::soffice_convert(dir / "profile", "pdf", dir / "pdf", dir / (std::string(name) + ".xlsx"));
    ASSERT_FALSE(pdf.timed_out);
    EXPECT_EQ(pdf.status, 0) << pdf.err;
    const fs::path made = dir / "pdf" / (std::string(name) + ".pdf");
    // A converter may exit with 0 and still write nothing, so the file and its PDF signature are
    // checked besides the status.
    ASSERT_TRUE(fs::exists(made)) << name << ": " << pdf.err;
    EXPECT_TRUE(pyc::startswith(qmtest::read_bytes(made), "%PDF-")) << name;
  }

  // Comma-separated, quoted text, UTF-8: what LibreOffice holds in each cell.
  const pyc::ProcResult csv =
      qmtest::soffice_convert(dir / "profile", "csv:Text - txt - csv (StarCalc):44,34,76", dir / "csv", out);
  ASSERT_FALSE(csv.timed_out);
  ASSERT_TRUE(fs::exists(dir / "csv" / "report.csv")) << csv.err;
  // The cells of this report hold no line breaks, so each CSV line is one sheet row and lines[i]
  // is row i + 1, blank rows included.
  const std::vector<std::string> lines = pyc::splitlines(qmtest::read_bytes(dir / "csv" / "report.csv"));
  ASSERT_GE(lines.size(), 12u);
  // The merge leaves B1 and C1 without text, hence the two commas at the end.
  EXPECT_EQ(lines[0], "论文格式修改明细 & <报告>,,");
  EXPECT_EQ(lines[5], "序号,问题,置信度");
  // CSV writes a quote inside a quoted field as two, so the field reads back with single ones.
  EXPECT_EQ(lines[6], "1,\"标题 \"\"引号\"\" 与 'apos' & <b>\",高");
  EXPECT_EQ(lines[8], "3,=SUM(A1),中，低");  // not evaluated: a formula would export its result
  // The last comma stands for the third cell, which this short row does not have.
  EXPECT_EQ(lines[9], "4,+1,");
  // Three fields and no fourth: the surplus 多余 was never written to the sheet.
  EXPECT_EQ(lines[11], "6,低,低");
}
