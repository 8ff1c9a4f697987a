// The Markdown report writer: lines to paragraphs, the package's parts, the
// replacement of an old report, and real reports read back by python-docx and
// LibreOffice.
#include "engine/md_to_docx.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "format_checker/format_checker.hpp"
#include "pyc/errors.hpp"
#include "pyc/json.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "support/py_oracle.hpp"
#include "support/soffice.hpp"
#include "xml/xml.hpp"
#include "zip/zip.hpp"

namespace fs = std::filesystem;
using pyc::json::Json;

namespace {

const std::string& W = qmtest::kWR;
// Compared byte for byte, including the line feed at the end.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

struct Para {
  std::string style;  // empty: no paragraph properties
  std::string text;
  // Lets whole paragraph lists be compared in one expectation; the stream operator below makes a
  // mismatch readable.
  bool operator==(const Para&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Para& p) { return os << "[" << p.style << "] " << p.text; }

// The paragraphs of the package's body, checking on the way that each holds
// at most a style reference and exactly one run with one preserved w:t, and
// that the body ends with the section properties.
std::vector<Para> read_paras(const fs::path& docx) {
  zip::Reader r(docx);
  xml::Document doc = xml::Document::parse(r.read("word/document.xml"), "word/document.xml");
  xml::Element* body = xml::first_child(doc.root(), W + "body");
  // The function returns a value, so the fatal ASSERT macros cannot be used here. Each expectation
  // that guards an access is followed by an explicit return or continue.
  EXPECT_NE(body, nullptr);
  std::vector<Para> out;
  if (!body) return out;
  const std::vector<xml::Element*> kids = xml::elements(body);
  EXPECT_FALSE(kids.empty());
  if (kids.empty()) return out;
  EXPECT_EQ(xml::tag(kids.back()), W + "sectPr");
  // Stops one short of the end, because the last child is the section properties checked above.
  // The early return for an empty body keeps kids.back() valid.
  for (std::size_t i = 0; i + 1 < kids.size(); ++i) {
    xml::Element* p = kids[i];
    EXPECT_EQ(xml::tag(p), W + "p");
    Para para;
    std::vector<xml::Element*> parts = xml::elements(p);
    if (!parts.empty() && xml::tag(parts.front()) == W + "pPr") {
      const std::vector<xml::Element*> props = xml::elements(parts.front());
      EXPECT_EQ(props.size(), 1u);
      if (!props.empty()) {
        EXPECT_EQ(xml::tag(props[0]), W + "pStyle");
        // A pStyle without a value reads as "?", which keeps it apart from a paragraph that has no
        // properties at all.
        para.style = xml::attr(props[0], W + "val").value_or("?");
      }
      // With the properties taken off, what remains should be the single run, so the count below
      // holds for styled and plain paragraphs alike.
      parts.erase(parts.begin());
    }
    EXPECT_EQ(parts.size(), 1u) << "one run per paragraph";
    // A malformed paragraph is left out of the result, so the caller's comparison fails too, in
    // addition to the expectation here.
    if (parts.empty()) continue;
    EXPECT_EQ(xml::tag(parts[0]), W + "r");
    const std::vector<xml::Element*> ts = xml::elements(parts[0]);
    EXPECT_EQ(ts.size(), 1u);
    if (ts.empty()) continue;
    EXPECT_EQ(xml::tag(ts[0]), W + "t");
    EXPECT_EQ(xml::attr(ts[0], "{http://www.w3.org/XML/1998/namespace}space"), "preserve");
    para.text = xml::text(ts[0]);
    out.push_back(para);
  }
  return out;
}

std::string document_xml(const fs::path& docx) { return zip::Reader(docx).read("word/document.xml"); }

// --- lines to paragraphs ---------------------------------------------------------------------

struct LineCase {
  std::string md;
  // An empty list means the input gives no paragraphs, which differs from one paragraph with empty
  // text.
  std::vector<Para> want;
};

TEST(MdToDocx, LinesBecomeParagraphs) {
  // The cases pin the order of the steps. Characters XML cannot hold go first, so "\x01## x\x02"
  // is still a heading. Trimming comes before marker matching, so "### " shrinks to "###" and
  // stays text. Blank lines are dropped before emphasis marks are cut, so "**" still yields an
  // empty paragraph. A heading is not also treated as a list line, so "## - 项" keeps its dash.
  // Some literals are split because a hex escape would swallow a following letter such as b, and
  // the NUL case needs an explicit length.
  const std::vector<LineCase> cases = {
      // Blank input gives a body with the section properties only.
      {"", {}},
      {"\n\n   \n\t\n", {}},
      {"\u3000\u3000", {}},
      {"\u00a0 \u3000\r\n", {}},
      // Headings: the marker and one blank are cut, further blanks stay.
      {"# 标题", {{"Heading1", "标题"}}},
      {"## 二级", {{"Heading2", "二级"}}},
      {"### 三级", {{"Heading3", "三级"}}},
      {"###  两个空格", {{"Heading3", " 两个空格"}}},
      {"   ## **粗体** 与 `代码`   ", {{"Heading2", "粗体 与 代码"}}},
      {"## - 项", {{"Heading2", "- 项"}}},
      // Not headings.
      {"#### 四级", {{"", "#### 四级"}}},
      {"#标题", {{"", "#标题"}}},
      {"### ", {{"", "###"}}},
      {"#", {{"", "#"}}},
      // List lines.
      {"- 🔴 **[高]** 标题层级跳号", {{"", "• 🔴 [高] 标题层级跳号"}}},
      {"* 词", {{"", "• 词"}}},
      {"  -   缩进", {{"", "•   缩进"}}},
      {"-词", {{"", "-词"}}},
      {"- ", {{"", "-"}}},
      {"* **强调**", {{"", "• 强调"}}},
      // Everything else stays text.
      {"---", {{"", "---"}}},
      {"> 引用 **[中]**", {{"", "> 引用 [中]"}}},
      {"1. 编号", {{"", "1. 编号"}}},
      {"| a | b |", {{"", "| a | b |"}}},
      {"*单星* _下划线_ [链接](http://a.example/?x=1&y=2)", {{"", "*单星* _下划线_ [链接](http://a.example/?x=1&y=2)"}}},
      {"**", {{"", ""}}},
      {"a < b & c \"q\" 'x'", {{"", "a < b & c \"q\" 'x'"}}},
      // Every line boundary of the text splits; U+001F does not.
      {"a\nb", {{"", "a"}, {"", "b"}}},
      {"a\rb", {{"", "a"}, {"", "b"}}},
      {"a\r\nb", {{"", "a"}, {"", "b"}}},
      {"a\vb", {{"", "a"}, {"", "b"}}},
      {"a\fb", {{"", "a"}, {"", "b"}}},
      {"a\x1c" "b\x1d" "c\x1e" "d", {{"", "a"}, {"", "b"}, {"", "c"}, {"", "d"}}},
      {"a\u0085b\u2028c\u2029d", {{"", "a"}, {"", "b"}, {"", "c"}, {"", "d"}}},
      {"# a\n\n## b\n- c\n", {{"Heading1", "a"}, {"Heading2", "b"}, {"", "• c"}}},
      // Bytes that are not UTF-8, and characters that XML cannot hold.
      {"a\xff" "b\xe4\xb8", {{"", "a\uFFFDb\uFFFD"}}},
      {"\x01## x\x02", {{"Heading2", "x"}}},
      {"a\x1f" "b", {{"", "ab"}}},
      {"\x01\x02\x7f", {{"", "\x7f"}}},
      {"\x01\x08", {}},
      {"a\uFFFEb\uFFFF", {{"", "ab"}}},
      {"a\tb", {{"", "a\tb"}}},
      {std::string("a\0b", 3), {{"", "ab"}}},
  };
  qmtest::TempDir dir;
  // One path serves all cases, so every case after the first also replaces an existing report.
  const fs::path out = dir / "r.docx";
  for (const LineCase& c : cases) {
    // PrintToString escapes control bytes, so the trace shows which separator or stray byte the
    // failing case holds.
    SCOPED_TRACE(::testing::PrintToString(c.md));
    engine::md_to_docx(c.md, out);
    EXPECT_EQ(read_paras(out), c.want);
  }
}

TEST(MdToDocx, TextIsEscapedOnce) {
  // The apostrophe stays as it is, while the double quote is escaped.
  EXPECT_EQ(engine::esc("a<b>&\"c\"'d'"), "a&lt;b&gt;&amp;&quot;c&quot;'d'");
  // Input that looks like an entity is plain text to the function, so its ampersand is escaped
  // again and a reader gets back the literal "&lt;".
  EXPECT_EQ(engine::esc("&lt;"), "&amp;lt;");
  qmtest::TempDir dir;
  engine::md_to_docx("> x < y & \"z\" 'w'", dir / "r.docx");
  const std::string xml = document_xml(dir / "r.docx");
  // Searches the raw part rather than parsed text, since a parser would undo the escaping.
  // Escaping twice would show as "&amp;gt;" and miss this match. The leading ">" also shows that a
  // quote line keeps its marker.
  EXPECT_NE(xml.find(">&gt; x &lt; y &amp; &quot;z&quot; 'w'</w:t>"), std::string::npos) << xml;
}

// --- the package -------------------------------------------------------------------------------

TEST(MdToDocx, PackageHoldsFivePartsInOrder) {
  qmtest::TempDir dir;
  const fs::path out = dir / "r.docx";
  engine::md_to_docx("# 标题\n正文", out);
  zip::Reader r(out);
  std::vector<std::string> names;
  for (const zip::EntryRecord& e : r.entries()) {
    names.push_back(e.name);
    // Method 8 is deflate; a stored entry would have method 0.
    EXPECT_EQ(e.method, 8) << e.name;
    const std::string part = r.read(e);
    // rfind with position 0 can match only at the start, which makes it a prefix test that does
    // not scan the rest of the part.
    EXPECT_EQ(part.rfind(kDecl, 0), 0u) << e.name;
    // No white space between elements after the declaration.
    const std::string rest = part.substr(kDecl.size());
    // Looks at the byte after each ">" and stops when the ">" found is the last byte of the part.
    // Text content is covered by the same test, so the sample lines must not begin with white
    // space.
    for (std::size_t i = rest.find('>'); i + 1 < rest.size(); i = rest.find('>', i + 1)) {
      EXPECT_FALSE(pyc::is_space(static_cast<unsigned char>(rest[i + 1]))) << e.name;
    }
    // The tree is discarded; the call is there to have each part go through the parser.
    xml::Document::parse(part, e.name);
  }
  // Comparing vectors fixes the order as well as the set of names, so an added, missing or moved
  // part fails.
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                             "word/styles.xml", "word/_rels/document.xml.rels"}));
}

TEST(MdToDocx, EmptyTextGivesSectionOnly) {
  qmtest::TempDir dir;
  engine::md_to_docx("", dir / "r.docx");
  const std::string xml = document_xml(dir / "r.docx");
  // The whole part is compared as one string, so attribute order and spacing count too. Measures
  // are in twips: 11906 by 16838 is A4, 1440 is one inch and 720 half an inch.
  EXPECT_EQ(xml, kDecl +
                     "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
                     "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" "
                     "w:bottom=\"1440\" w:left=\"1440\" w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/>"
                     "</w:sectPr></w:body></w:document>");
}

TEST(MdToDocx, ReplacesAnOldReport) {
  qmtest::TempDir dir;
  const fs::path out = dir / "r.docx";
  // The old content is deliberately not a zip archive, so replacement cannot depend on being able
  // to read what was there.
  qmtest::write_bytes(out, "old bytes, not a package");
  engine::md_to_docx("# 新报告", out);
  EXPECT_EQ(read_paras(out), (std::vector<Para>{{"Heading1", "新报告"}}));
  // This time the target is a valid report, and the heading from the first write must not survive
  // into the second.
  engine::md_to_docx("第二次", out);
  EXPECT_EQ(read_paras(out), (std::vector<Para>{{"", "第二次"}}));
  // Nothing is left beside it.
  std::vector<std::string> files;
  // Lists the whole folder after both writes, so a temporary or backup file under any name would
  // show up.
  for (const auto& e : fs::directory_iterator(dir.path())) files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"r.docx"});
}

TEST(MdToDocx, UnwritableTargetRaisesAndKeepsTheOldFile) {
  qmtest::TempDir dir;
  // A folder that does not exist.
  EXPECT_THROW(engine::md_to_docx("x", dir / "missing" / "r.docx"), pyc::Error);
  // The failed call must not have created the missing parent folder either.
  EXPECT_FALSE(fs::exists(dir / "missing"));
  // A folder at the path.
  fs::create_directory(dir / "folder.docx");
  // The file makes the folder non-empty, so it cannot simply be removed or replaced, and its
  // content shows afterwards that the folder was left alone.
  qmtest::write_bytes(dir / "folder.docx" / "keep", "k");
  EXPECT_THROW(engine::md_to_docx("x", dir / "folder.docx"), pyc::Error);
  EXPECT_EQ(qmtest::read_bytes(dir / "folder.docx" / "keep"), "k");
  std::size_t n = 0;
  // Adds one for each entry other than the folder itself, so leftovers of either failed call are
  // counted whatever they are called.
  for (const auto& e : fs::directory_iterator(dir.path())) n += e.path().filename() != "folder.docx";
  EXPECT_EQ(n, 0u) << "a temporary file was left behind";
}

// --- independent readers -----------------------------------------------------------------------

// A small thesis with findings of several kinds, checked by the checker.
std::string checker_report(const qmtest::TempDir& dir) {
  // The file name matters: the checker puts it in the report's title, which both reader tests look
  // for.
  const fs::path thesis = dir / "论文.docx";
  // The text is inserted without escaping, so callers must pass strings free of markup characters.
  // An empty style leaves out the paragraph properties altogether.
  auto p = [](const std::string& text, const std::string& style = "") {
    std::string ppr = style.empty() ? "" : "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>";
    return "<w:p>" + ppr + "<w:r><w:rPr><w:rFonts w:eastAsia=\"宋体\"/><w:sz w:val=\"24\"/></w:rPr><w:t>" + text +
           "</w:t></w:r></w:p>";
  };
  // Each oddity is there to give the checker something to report: half-width punctuation in
  // Chinese text, sections going from 1.1 to 1.3, chapters from 1 to 3, and a reference without a
  // year. Without findings the report might hold no bullets, and the list conversion would go
  // untested.
  qmtest::make_docx(thesis, p("第1章 绪论", "Heading1") + p("这是正文,有半角逗号.还有半角句号") +
                                p("1.1 背景", "Heading2") + p("1.3 跳号的小节", "Heading2") +
                                p("第3章 缺少第二章", "Heading1") + p("参考文献") + p("[1] 张三. 无年份的条目[J]. 期刊.") +
                                "<w:sectPr><w:pgMar w:top=\"1440\" w:bottom=\"1800\" w:left=\"1701\" w:right=\"1701\"/>"
                                "</w:sectPr>");
  std::ostringstream out;
  const std::vector<std::string> argv = {"format_checker", thesis.string()};
  // The checker returns 0 here even though the thesis has problems; findings appear in the text it
  // writes, not in the status.
  EXPECT_EQ(format_checker::main(argv, out), 0);
  return out.str();
}

// Python's own reading of the rules (str.splitlines, str.strip) beside
// python-docx's reading of the package.
constexpr const char* kPyCheck = R"PY(
import json, sys, docx
md_path, docx_path = sys.stdin.read().split('\n')[:2]
md = open(md_path, encoding='utf-8', newline='').read()
want = []
for line in md.splitlines():
    s = line.strip()
    if not s:
        continue
    style, text = 'Normal', s
    for marker, sid in (('### ', 'Heading3'), ('## ', 'Heading2'), ('# ', 'Heading1')):
        if s.startswith(marker):
            style, text = sid, s[len(marker):]
            break
    text = text.replace('**', '').replace('`', '')
    if s.startswith('- ') or s.startswith('* '):
        text = '\u2022 ' + text[2:]
    want.append([style, text])
d = docx.Document(docx_path)
got = [[p.style.style_id, p.text] for p in d.paragraphs]
sec = d.sections[0]
st = d.styles['Normal']
print(json.dumps({
    'same': want == got, 'want': want, 'got': got,
    'page': [sec.page_width.twips, sec.page_height.twips, sec.top_margin.twips, sec.left_margin.twips,
             sec.header_distance.twips, sec.gutter.twips],
    'normal': [st.font.name, st.font.size.pt, st.element.rPr.rFonts.get(docx.oxml.ns.qn('w:eastAsia'))],
    'headings': [[d.styles[n].style_id, d.styles[n].base_style.style_id, d.styles[n].font.bold,
                  d.styles[n].font.size.pt] for n in ('Heading 1', 'Heading 2', 'Heading 3')],
}, ensure_ascii=False))
)PY";

TEST(Readers, CheckReportOpensInPythonDocx) {
  QM_REQUIRE_PYTHON();
  if (!qmtest::py_has_module("docx")) GTEST_SKIP() << "python3-docx is not installed";
  qmtest::TempDir dir;
  const std::string report = checker_report(dir);
  ASSERT_NE(report.find("# 论文格式校验报告：论文.docx"), std::string::npos) << report;
  // Makes sure the report has at least one list line before it is converted, so that the agreement
  // with Python below covers bullets as well.
  ASSERT_NE(report.find("\n- "), std::string::npos) << "no issue bullet in\n" << report;
  const fs::path md = dir / "report.md", out = dir / "report.docx";
  // The script reads the Markdown from disk, so the very string given to the writer is saved first
  // and both sides start from the same bytes.
  qmtest::write_bytes(md, report);
  engine::md_to_docx(report, out);

  // Standard input carries the two paths, one per line, Markdown first; the script splits on line
  // feeds, so neither path may contain one.
  const Json g = Json::parse(qmtest::py_run_site(kPyCheck, md.string() + "\n" + out.string() + "\n"));
  // The script works out the expected paragraphs with Python's own splitlines and strip, so this
  // compares two separate implementations of the line rules and not the writer with itself.
  EXPECT_TRUE(g["same"].get<bool>()) << "want " << g["want"].dump() << "\ngot  " << g["got"].dump();
  EXPECT_EQ(g["page"], Json::parse("[11906, 16838, 1440, 1440, 720, 0]"));
  EXPECT_EQ(g["normal"], Json::parse(R"(["Calibri", 10.5, "宋体"])"));
  EXPECT_EQ(g["headings"], Json::parse(R"([["Heading1", "Normal", true, 16.0], ["Heading2", "Normal", true, 13.0],
                                           ["Heading3", "Normal", true, 11.0]])"));
  // The report's own landmarks, as read by python-docx.
  const std::string got = g["got"].dump();
  for (const char* want : {R"(["Heading1","论文格式校验报告：论文.docx"])", R"(["Heading2","一、问题清单（按严重度）"])",
                           R"(["Normal","---"])", R"(["Normal","> 报告由 Quillmarr · 格式校验脚本生成（仅诊断不修改文档）。"])"}) {
    EXPECT_NE(got.find(want), std::string::npos) << want << "\n" << got;
  }
  // No emphasis mark or backtick may remain in any paragraph, whichever kind of line it came from.
  EXPECT_EQ(got.find("**"), std::string::npos);
  EXPECT_EQ(got.find('`'), std::string::npos);
}

TEST(Readers, CheckReportConvertsInLibreOffice) {
  QM_REQUIRE_SOFFICE();
  qmtest::TempDir dir;
  const std::string report = checker_report(dir);
  const fs::path src = dir / "report.docx";
  engine::md_to_docx(report, src);
  // The second target names an extension, an export filter and its encoding option; asking for
  // UTF-8 lets the output be compared with the literals below. Both runs share one profile and one
  // output folder, and a failed first run does not prevent the second.
  for (const char* target : {"pdf", "txt:Text (encoded):UTF8"}) {
    const pyc::ProcResult r = qmtest::soffice_convert(dir / "profile", target, dir / "lo", src);
    EXPECT_FALSE(r.timed_out) << target;
    EXPECT_EQ(r.status, 0) << target << ": " << r.err;
  }
  ASSERT_TRUE(fs::exists(dir / "lo" / "report.pdf"));
  // Only the signature at the start of the PDF is checked; the wording is verified through the
  // text export instead.
  EXPECT_EQ(qmtest::read_bytes(dir / "lo" / "report.pdf").rfind("%PDF-", 0), 0u);
  ASSERT_TRUE(fs::exists(dir / "lo" / "report.txt"));
  const std::string text = qmtest::read_bytes(dir / "lo" / "report.txt");
  // The bullet and the "---" line are searched as plain characters, because the writer puts both
  // into the text itself and uses no list or rule formatting that the export might render
  // differently.
  for (const char* want : {"论文格式校验报告：论文.docx", "一、问题清单（按严重度）", "• ", "---",
                           "> 报告由 Quillmarr · 格式校验脚本生成（仅诊断不修改文档）。"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n--- text ---\n" << text;
  }
  EXPECT_EQ(text.find("**"), std::string::npos) << text;
}

}  // namespace
