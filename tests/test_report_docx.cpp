// The .docx change report: the text fragments, the seven parts of two report
// data against reviewed reference texts (tests/fixtures/report_docx/), the
// argument and file-system failures, and what python-docx and LibreOffice
// read from the written file.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pyc/errors.hpp"
#include "pyc/json.hpp"
#include "pyc/proc.hpp"
#include "pyc/text.hpp"
#include "report_docx/internal.hpp"
#include "report_docx/report_docx.hpp"
#include "support/soffice.hpp"
#include "support/fixtures.hpp"
#include "support/py_oracle.hpp"
#include "xml/xml.hpp"
#include "zip/zip.hpp"

namespace fs = std::filesystem;
namespace rd = report_docx;
using pyc::json::Json;

namespace {

// Expected order of the zip entries, with the content types first. The package test and the
// python-docx test both compare against it, so a new or moved part changes both, and a new part
// also needs a reference file in each case's folder.
const std::vector<std::string> kPartOrder = {
    "[Content_Types].xml", "_rels/.rels",       "word/document.xml", "word/styles.xml",
    "word/_rels/document.xml.rels", "docProps/core.xml", "docProps/app.xml"};

// No summary; rows shorter than, longer than and as long as the columns, and an empty row.
rd::ReportData short_rows_data() {
  rd::ReportData d;
  d.title = "修改明细：demo.docx";
  d.columns = {{"序号", 800}, {"位置", 2000}, {"修改内容", 4200}, {"置信度", 1200}};
  // Against four columns, row "2" is padded with two empty cells, row "3" loses "surplus" and
  // "more", and the empty row still yields four empty cells.
  d.rows = {{"1", "第1段", "标题样式改为 Heading 1", "高"},
            {"2", "第7段"},
            {"3", "表2", "改为三线表", "低（建议复核）", "surplus", "more"},
            {}};
  return d;
}

// Markup characters, quotes, outer blanks, Chinese, invalid UTF-8 and control characters.
rd::ReportData escapes_data() {
  rd::ReportData d;
  d.title = "  论文 & <报告> \"引号\" 'single'  ";
  // Each of the two invalid bytes becomes its own U+FFFD. In the last line \x01 and \x0b vanish
  // while the tab stays, giving "控制字符与\tTab".
  d.summary = {"共修改 12 处；a < b && c > d", "  前后空格  ", "文件：bad\xff" "\xfe" "name.docx",
               "控制\x01字符\x0b与\tTab"};
  d.columns = {{"文件", 3000}, {"说明 \"注\"", 5000}};
  // \xc3 opens a two-byte sequence but "(" cannot continue it, so one U+FFFD appears and the
  // parenthesis survives. Further down, only the escape byte of "\x1b[0m" is dropped; "[0m" is
  // ordinary text and stays.
  d.rows = {{"论文\xc3(.docx", "<w:t>不是标签</w:t> & 'x'"},
            {" 前导", "尾随 "},
            {"中文：参考文献格式不规范", "失败：无法读取\x1b[0m文件"}};
  return d;
}

// One report and the name it goes by: the name is the fixture folder, the file stem in the
// python-docx test and the label in failure messages. The data comes from a function, so every use
// builds a fresh copy.
struct GoldenCase {
  const char* name;
  rd::ReportData (*data)();
};
// The order matters: the python-docx test pairs these entries by index with its own table of
// expected values.
const GoldenCase kGoldenCases[] = {{"short_rows", short_rows_data}, {"escapes", escapes_data}};

// Part names contain slashes, so references lie in nested folders, for instance
// report_docx/short_rows/word/document.xml.
fs::path golden_path(const std::string& case_name, const std::string& part) {
  return qmtest::fixture_path("report_docx") / case_name / part;
}


// Names in `dir`, sorted.
std::vector<std::string> listing(const fs::path& dir) {
  // Directory iteration order is unspecified, so the names are sorted to allow comparison with a
  // fixed list. The tests use this to show that no stray file was left beside the report.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string document_part(const fs::path& docx) {
  zip::Reader z(docx);
  return z.read("word/document.xml");
}

}  // namespace

// === fragments =================================================================

TEST(Fragments, EscapeSanitisesThenEscapesMarkupOnly) {
  struct Case {
    std::string in, want;
  };
  // Some literals are split because a hex escape takes every hex digit after it: "\x01b" would be
  // one escape, not a control byte and a "b". The NUL row gives its length, 5, since a plain C
  // string would end at the NUL. A cut-off but valid start (e4 b8) gives one U+FFFD, while the
  // encoded surrogate (ed a0 80) gives one for each of its three bytes.
  const Case cases[] = {
      {"", ""},
      {"a&b<c>d", "a&amp;b&lt;c&gt;d"},
      {"&amp;", "&amp;amp;"},                              // the ampersand once, first
      {"\"quoted\" 'x'", "\"quoted\" 'x'"},               // quotes stay
      {"  两端空格  ", "  两端空格  "},
      {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},                  // allowed controls kept
      {"a\x01" "b\x0b" "c\x1f" "d", "abcd"},               // forbidden controls dropped
      {std::string("nul\0x", 5), "nulx"},
      {"\xef\xbf\xbe" "u\xef\xbf\xbf", "u"},               // U+FFFE, U+FFFF dropped
      {"bad\xff" "x", "bad\xef\xbf\xbd" "x"},              // invalid byte -> U+FFFD
      {"cut\xe4\xb8", "cut\xef\xbf\xbd"},                  // truncated sequence -> one U+FFFD
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // encoded surrogate
      {"\xff<\x01&", "\xef\xbf\xbd&lt;&amp;"},
  };
  // The input is sanitised before it is dumped, so that rows holding invalid bytes can still be
  // shown as JSON in the failure message.
  for (const Case& c : cases) EXPECT_EQ(rd::_esc(c.in), c.want) << pyc::json::dumps(Json(pyc::sanitize_utf8(c.in)));
}

// Pins the exact markup. The run properties element appears only when bold or a size is asked for,
// with bold before size. Sizes are in half-points, so 21 means 10.5 pt and 28 means 14 pt. The
// preserve attribute keeps readers from trimming outer blanks, and a cell is its width in
// twentieths of a point around one such paragraph.
TEST(Fragments, ParagraphAndCell) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {rd::_para("x"), "<w:p><w:r><w:t xml:space=\"preserve\">x</w:t></w:r></w:p>"},
      {rd::_para("x", true), "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">x</w:t></w:r></w:p>"},
      {rd::_para("x", false, 21),
       "<w:p><w:r><w:rPr><w:sz w:val=\"21\"/></w:rPr><w:t xml:space=\"preserve\">x</w:t></w:r></w:p>"},
      {rd::_para("a<b", true, 28),
       "<w:p><w:r><w:rPr><w:b/><w:sz w:val=\"28\"/></w:rPr><w:t xml:space=\"preserve\">a&lt;b</w:t></w:r></w:p>"},
      {rd::_para(""), "<w:p><w:r><w:t xml:space=\"preserve\"></w:t></w:r></w:p>"},
      {rd::_cell("c", 1200),
       "<w:tc><w:tcPr><w:tcW w:w=\"1200\" w:type=\"dxa\"/></w:tcPr>"
       "<w:p><w:r><w:t xml:space=\"preserve\">c</w:t></w:r></w:p></w:tc>"},
      {rd::_cell("H&", 800, true),
       "<w:tc><w:tcPr><w:tcW w:w=\"800\" w:type=\"dxa\"/></w:tcPr>"
       "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">H&amp;</w:t></w:r></w:p></w:tc>"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// === the written package =========================================================

TEST(Package, PartsMatchReviewedReferenceTexts) {
  // With this variable set, each reference is rewritten from the current output before it is
  // compared, so the text comparison then passes by construction and the changed fixtures have to
  // be read by a person. The checks on order, compression and form still count.
  const bool update = std::getenv("QM_UPDATE_FIXTURES") != nullptr;
  for (const GoldenCase& gc : kGoldenCases) {
    qmtest::TempDir dir;
    const fs::path out = dir / "report.docx";
    EXPECT_EQ(rd::write_change_report(out, gc.data()), out);
    zip::Reader z(out);
    std::vector<std::string> names;
    for (const zip::EntryRecord& e : z.entries()) {
      names.push_back(e.name);
      // Method 8 is deflate; a stored entry would be method 0.
      EXPECT_EQ(e.method, 8) << gc.name << " " << e.name;
    }
    EXPECT_EQ(names, kPartOrder) << gc.name;
    for (const std::string& part : kPartOrder) {
      // A missing part has already failed the name comparison above; skipping it lets the
      // remaining parts still be checked.
      if (!z.has(part)) continue;
      const std::string got = z.read(part);
      const fs::path ref = golden_path(gc.name, part);
      if (update) {
        fs::create_directories(ref.parent_path());
        qmtest::write_bytes(ref, got);
      }
      ASSERT_TRUE(fs::exists(ref)) << ref;
      EXPECT_EQ(got, qmtest::read_bytes(ref)) << gc.name << " " << part;
      // Well-formed, and the root on the second line after the declaration.
      EXPECT_NO_THROW(xml::Document::parse(got, part)) << gc.name << " " << part;
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // The final "<" in the pattern proves that the root follows directly after the line break.
      EXPECT_EQ(got.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<", 0), 0u) << part;
      // The one line break is the one after the declaration. This holds because neither data set
      // has a line feed in its texts; a new case with one could break the count.
      EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 1) << gc.name << " " << part;
    }
  }
}

TEST(Package, TableShapeFollowsTheColumns) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::vector<std::string>> want_body;  // cell texts after the header row
  };
  const Case cases[] = {
      {"no rows", {}, {}},
      {"short, exact, long, empty",
       {{"a"}, {"a", "b", "c"}, {"a", "b", "c", "d", "e"}, {}},
       {{"a", "", ""}, {"a", "b", "c"}, {"a", "b", "c"}, {"", "", ""}}},
  };
  // Element and attribute names are looked up as "{namespace}local", so the prefix is built once
  // here.
  const std::string W = "{" + rd::W + "}";
  for (const Case& c : cases) {
    qmtest::TempDir dir;
    rd::ReportData d;
    d.title = "T";
    // Widths of 100 times the column number and the titles A, B, C let the loop below compute what
    // it expects from the index alone.
    d.columns = {{"A", 100}, {"B", 200}, {"C", 300}};
    d.rows = c.rows;
    rd::write_change_report(dir / "r.docx", d);
    // The element pointers taken below point into this document, so it has to stay alive for the
    // whole loop body.
    const xml::Document doc = xml::Document::parse(document_part(dir / "r.docx"));
    const xml::Element* body = xml::first_child(doc.root(), W + "body");
    ASSERT_NE(body, nullptr);
    // Title, spacer, table; nothing after the table.
    const std::vector<xml::Element*> kids = xml::elements(body);
    ASSERT_EQ(kids.size(), 3u) << c.name;
    EXPECT_EQ(xml::wt_text(kids[1]), " ") << c.name;
    EXPECT_TRUE(xml::is(kids[2], W + "tbl")) << c.name;
    const std::vector<xml::Element*> trs = xml::children(kids[2], W + "tr");
    ASSERT_EQ(trs.size(), c.want_body.size() + 1) << c.name;
    for (std::size_t r = 0; r < trs.size(); ++r) {
      const std::vector<xml::Element*> tcs = xml::children(trs[r], W + "tc");
      ASSERT_EQ(tcs.size(), 3u) << c.name << " row " << r;
      for (std::size_t i = 0; i < 3; ++i) {
        // Row 0 is the header, so data row r is found at r - 1. In the second case r = 2 and i = 1
        // reads want_body[1][1], which is "b".
        const std::string want = r == 0 ? std::string(1, static_cast<char>('A' + i)) : c.want_body[r - 1][i];
        EXPECT_EQ(xml::wt_text(tcs[i]), want) << c.name << " row " << r << " cell " << i;
        const xml::Element* tcw = xml::descendants(tcs[i], W + "tcW").at(0);
        EXPECT_EQ(xml::attr(tcw, W + "w"), std::to_string(100 * (i + 1)));
        // Bold marks the header row only: one bold element in each of its cells, none in the data
        // cells.
        EXPECT_EQ(xml::descendants(tcs[i], W + "b").size(), r == 0 ? 1u : 0u);
      }
    }
  }
}

TEST(Package, CreatesMissingFoldersAndReplacesAnOldFile) {
  qmtest::TempDir dir;
  const fs::path out = dir / "a" / "b" / "report.docx";
  rd::ReportData d = short_rows_data();
  EXPECT_EQ(rd::write_change_report(out, d), out);
  ASSERT_TRUE(fs::is_regular_file(out));
  d.title = "第二次";
  rd::write_change_report(out, d);
  EXPECT_NE(document_part(out).find(">第二次<"), std::string::npos);
  // The single name shows that replacing the file left neither a temporary nor a backup copy.
  EXPECT_EQ(listing(out.parent_path()), std::vector<std::string>{"report.docx"});
  // A folder given with ".." is created as its normal form.
  const fs::path dotted = dir / "c" / ".." / "d" / "r.docx";
  // Folder "c" has to exist for the file system to resolve "c/..". Folder "d" is not made here, so
  // the writer has to create it.
  fs::create_directories(dir / "c");
  rd::write_change_report(dotted, d);
  EXPECT_TRUE(fs::is_regular_file(dir / "d" / "r.docx"));
}

// === failures ====================================================================

TEST(Failures, EmptyColumnsFailBeforeAnythingIsWritten) {
  qmtest::TempDir dir;
  rd::ReportData d = short_rows_data();
  d.columns.clear();
  // Into a missing folder: neither folder nor file appears.
  try {
    rd::write_change_report(dir / "new" / "r.docx", d);
    // This returns from the test at once, which is fine here because nothing has to be restored.
    FAIL() << "no error";
  } catch (const pyc::Error& e) {
    EXPECT_EQ(e.kind(), "ValueError");
  }
  EXPECT_FALSE(fs::exists(dir / "new"));
  // Over an old file: it stays as it was.
  const fs::path old = dir / "old.docx";
  qmtest::write_bytes(old, "old bytes");
  EXPECT_THROW(rd::write_change_report(old, d), pyc::Error);
  EXPECT_EQ(qmtest::read_bytes(old), "old bytes");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"old.docx"});
}

TEST(Failures, UnwritableFolderKeepsTheOldFile) {
  // Root may write into a folder whatever its mode bits say, so the expected error would not
  // occur.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  qmtest::TempDir dir;
  const fs::path folder = dir / "ro";
  fs::create_directories(folder);
  const fs::path out = folder / "r.docx";
  qmtest::write_bytes(out, "old bytes");
  // Without the write bit no entry can be created, renamed or removed in the folder, while the old
  // file can still be reached. The old file's own mode is not touched, so the error must come from
  // the folder.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  try {
    rd::write_change_report(out, short_rows_data());
    // A non-fatal failure is used because the test must go on to restore the permissions;
    // returning here would leave a folder whose contents cannot be deleted.
    ADD_FAILURE() << "no error";
  } catch (const pyc::Error& e) {
    EXPECT_EQ(e.kind(), "OSError");
    EXPECT_NE(e.message().find("Permission denied"), std::string::npos) << e.message();
  }
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(qmtest::read_bytes(out), "old bytes");
  EXPECT_EQ(listing(folder), std::vector<std::string>{"r.docx"});
  // A missing folder under an unwritable one cannot be created.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THROW(rd::write_change_report(folder / "sub" / "r.docx", short_rows_data()), pyc::Error);
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(folder / "sub"));
}

TEST(Failures, FolderBlockedByAFile) {
  qmtest::TempDir dir;
  qmtest::write_bytes(dir / "plain", "x");
  // The first path has the plain file as its direct parent, the second has it one level higher,
  // where a folder would have to be created beneath it.
  for (const fs::path& out : {dir / "plain" / "r.docx", dir / "plain" / "sub" / "r.docx"}) {
    EXPECT_THROW(rd::write_change_report(out, short_rows_data()), pyc::Error) << out;
  }
  EXPECT_EQ(qmtest::read_bytes(dir / "plain"), "x");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"plain"});
}

TEST(Failures, DestinationThatIsAFolderStaysAndNoTemporaryRemains) {
  qmtest::TempDir dir;
  const fs::path out = dir / "r.docx";
  // The destination is a non-empty folder, which a file cannot replace. The folder around it is
  // writable, so a temporary file could be created there and would show up in the listing.
  fs::create_directories(out / "inner");
  EXPECT_THROW(rd::write_change_report(out, short_rows_data()), pyc::Error);
  EXPECT_TRUE(fs::is_directory(out / "inner"));
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"r.docx"});
}

// A write that fails part-way (the file size limit stops it) leaves the old
// file and no temporary file.
TEST(Failures, FailureWhileStoringKeepsTheOldFile) {
  qmtest::TempDir dir;
  const fs::path out = dir / "r.docx";
  const std::string old(4096, 'o');
  qmtest::write_bytes(out, old);
  rd::ReportData d = escapes_data();
  // The varying numbers keep the rows from compressing to almost nothing, so the package is well
  // over the 512 bytes allowed below.
  for (int i = 0; i < 200; ++i) d.rows.push_back({"行" + std::to_string(i), "内容 " + std::to_string(i * 7919)});

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, which by default ends the process. Once it is ignored,
  // the write call fails with an error that the writer can report.
  void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays, because an unprivileged process could
  // not raise it again afterwards. The old file's 4096 bytes exceed 512 but are unaffected, as the
  // limit applies to writing.
  small.rlim_cur = 512;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit covers the whole process, including any log the test runner writes, so the outcome
  // is only recorded here and checked after the limit is back.
  bool threw = false;
  std::string kind;
  try {
    rd::write_change_report(out, d);
  } catch (const pyc::Error& e) {
    threw = true;
    kind = e.kind();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // The handler returns after the limit does; the other way round, a write in between could still
  // kill the process.
  std::signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(threw);
  EXPECT_EQ(kind, "OSError");
  EXPECT_EQ(qmtest::read_bytes(out), old);
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"r.docx"});
}

// === independent readers ===========================================================

TEST(Readers, PythonDocxReadsTitleSummaryAndTable) {
  QM_REQUIRE_PYTHON();
  QM_REQUIRE_PYTHON_DOCX();
  qmtest::TempDir dir;
  std::vector<std::string> paths;
  for (const GoldenCase& gc : kGoldenCases) {
    paths.push_back((dir / (std::string(gc.name) + ".docx")).string());
    rd::write_change_report(paths.back(), gc.data());
  }
  // Reads a JSON list of paths from standard input and returns one object per path, in the same
  // order. Bold and size are null when the run does not set them, and widths are in EMU.
  const char* program = R"(
import sys, json, zipfile, docx
from xml.etree import ElementTree as ET
out = []
for path in json.loads(sys.stdin.read()):
    d = docx.Document(path)
    paras = [[p.text, [[r.bold, r.font.size.pt if r.font.size is not None else None] for r in p.runs]]
             for p in d.paragraphs]
    t = d.tables[0]
    rows = [[[c.text, [r.bold for q in c.paragraphs for r in q.runs], c.width] for c in row.cells] for row in t.rows]
    with zipfile.ZipFile(path) as z:
        members = [[i.filename, i.compress_type] for i in z.infolist()]
        app = {el.tag.split('}')[1]: el.text for el in ET.fromstring(z.read('docProps/app.xml'))}
    out.append({'paras': paras, 'rows': rows, 'grid': [c.width for c in t.columns], 'style': t.style.name,
                'tables': len(d.tables), 'title': d.core_properties.title, 'creator': d.core_properties.author,
                'members': members, 'app': app})
sys.stdout.write(json.dumps(out, ensure_ascii=False))
)";
  const Json got = Json::parse(qmtest::py_run_site(program, pyc::json::dumps(Json(paths))));
  ASSERT_EQ(got.size(), 2u);
  const std::string fffd = "\xef\xbf\xbd";
  struct Want {
    std::string title;
    std::vector<std::string> summary;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> body;
    std::vector<long> widths;
  };
  // In the order of kGoldenCases. These are the texts after sanitising, and the rows are already
  // padded or cut to the column count.
  const Want wants[] = {
      {"修改明细：demo.docx",
       {},
       {"序号", "位置", "修改内容", "置信度"},
       {{"1", "第1段", "标题样式改为 Heading 1", "高"},
        {"2", "第7段", "", ""},
        {"3", "表2", "改为三线表", "低（建议复核）"},
        {"", "", "", ""}},
       {800, 2000, 4200, 1200}},
      {"  论文 & <报告> \"引号\" 'single'  ",
       {"共修改 12 处；a < b && c > d", "  前后空格  ", "文件：bad" + fffd + fffd + "name.docx", "控制字符与\tTab"},
       {"文件", "说明 \"注\""},
       {{"论文" + fffd + "(.docx", "<w:t>不是标签</w:t> & 'x'"},
        {" 前导", "尾随 "},
        {"中文：参考文献格式不规范", "失败：无法读取[0m文件"}},
       {3000, 5000}},
  };
  for (std::size_t k = 0; k < 2; ++k) {
    const Json& g = got[k];
    const Want& w = wants[k];
    SCOPED_TRACE(kGoldenCases[k].name);
    // Title bold at 14 pt; summary lines plain; then the spacer.
    ASSERT_EQ(g["paras"].size(), w.summary.size() + 2);
    EXPECT_EQ(g["paras"][0], Json::array({w.title, Json::array({Json::array({true, 14.0})})}));
    for (std::size_t i = 0; i < w.summary.size(); ++i)
      EXPECT_EQ(g["paras"][i + 1], Json::array({w.summary[i], Json::array({Json::array({nullptr, nullptr})})}));
    EXPECT_EQ(g["paras"].back()[0], " ");
    EXPECT_EQ(g["tables"], 1);
    EXPECT_EQ(g["style"], "Table Grid");
    ASSERT_EQ(g["rows"].size(), w.body.size() + 1);
    for (std::size_t r = 0; r < g["rows"].size(); ++r) {
      const Json& row = g["rows"][r];
      ASSERT_EQ(row.size(), w.header.size()) << "row " << r;
      for (std::size_t i = 0; i < row.size(); ++i) {
        const std::string want = r == 0 ? w.header[i] : w.body[r - 1][i];
        EXPECT_EQ(row[i][0], want) << "row " << r << " cell " << i;
        EXPECT_EQ(row[i][1], Json::array({r == 0 ? Json(true) : Json(nullptr)})) << "row " << r << " cell " << i;
        // A twentieth of a point is 635 EMU (914400 per inch divided by 1440), so a width of 800
        // is read as 508000.
        EXPECT_EQ(row[i][2], w.widths[i] * 635) << "row " << r << " cell " << i;  // EMU
      }
    }
    // The table grid stores its widths apart from the cells, so both are checked and have to
    // agree.
    for (std::size_t i = 0; i < w.widths.size(); ++i) EXPECT_EQ(g["grid"][i], w.widths[i] * 635);
    // The title in the document properties is a fixed text, the same for both cases, and not the
    // report's own title.
    EXPECT_EQ(g["title"], "论文格式修改明细");
    EXPECT_EQ(g["creator"], "Quillmarr");
    Json members = Json::array();
    for (const std::string& n : kPartOrder) members.push_back(Json::array({n, 8}));
    EXPECT_EQ(g["members"], members);
    // The build stamp is spliced in from the constant, so this expectation follows it. Parsing
    // both sides makes the order of the keys irrelevant.
    EXPECT_EQ(g["app"], Json::parse(R"({"Application": "Quillmarr v1.3.5", "Company": "Quillmarr",
        "Author": "Quillmarr", "Comments": "Quillmarr change report; build )" + std::string(rd::_BUILD_STAMP) + "\"}"));
  }
}

TEST(Readers, LibreOfficeConvertsToPdfAndText) {
  QM_REQUIRE_SOFFICE();
  qmtest::TempDir dir;
  const fs::path src = dir / "report.docx";
  rd::write_change_report(src, escapes_data());
  // Both conversions use the same profile and output folder inside the temporary directory. The
  // second target names the text filter with UTF-8, so that the Chinese text can be compared byte
  // by byte.
  for (const char* target : {"pdf", "txt:Text (encoded):UTF8"}) {
    const pyc::ProcResult r = qmtest::soffice_convert(dir / "profile", target, dir / "lo", src);
    EXPECT_FALSE(r.timed_out) << target;
    EXPECT_EQ(r.status, 0) << target << ": " << r.err;
  }
  const fs::path pdf = dir / "lo" / "report.pdf";
  ASSERT_TRUE(fs::exists(pdf)) << "LibreOffice did not convert to PDF";
  EXPECT_EQ(qmtest::read_bytes(pdf).rfind("%PDF-", 0), 0u);
  const fs::path txt = dir / "lo" / "report.txt";
  ASSERT_TRUE(fs::exists(txt)) << "LibreOffice did not convert to text";
  const std::string text = qmtest::read_bytes(txt);
  // The title is searched without its outer blanks, and the samples avoid replaced or dropped
  // characters, so the check rests on markup characters, quotes and Chinese coming through as
  // plain text.
  for (const std::string& want : {std::string("论文 & <报告> \"引号\" 'single'"), std::string("共修改 12 处；a < b && c > d"),
                                  std::string("<w:t>不是标签</w:t> & 'x'"), std::string("说明 \"注\""),
                                  std::string("中文：参考文献格式不规范")}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n--- text ---\n" << text;
  }
}
