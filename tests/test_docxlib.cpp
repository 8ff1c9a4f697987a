// The document library: what it reads from real theses against python-docx,
// style resolution, lengths and texts of small documents, opening failures,
// the template readers, and new headers written into a blank document and
// into documents without one, read back by python-docx and LibreOffice.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "docxlib/docxlib.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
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

// Namespace prefix in front of a local name, so W + "r" is the full name that xml::tag,
// first_child and sub_element work with. Names in raw XML strings use the w: prefix instead and
// need kWns on their root element.
const std::string& W = qmtest::kWR;
const std::string& kWns = qmtest::kWDecl;

// Used both by the readers installed in SetUp and as the reference bytes that a template read is
// compared with, so it points into the source tree and not into a test's own folder.
const fs::path kTemplates = fs::path(QM_SOURCE_DIR) / "data" / "docx" / "templates";

// Paths relative to the corpus root, resolved by qmtest::corpus_path. Python receives them in this
// order and its answers are matched to them by index.
const std::vector<std::string> kCorpus = {
    "templates/dlnu-master-2018-cover.docx",          "templates/dlnu-master-2018-sample.docx",
    "templates/scu-undergrad-software-with-comments.docx", "templates/sjtu-undergrad-2026-with-comments.docx",
    "theses/bupt-master-2017.docx",                   "theses/fudan-undergrad-2023.docx",
    "theses/hust-undergrad-template-demo.docx",       "theses/swjtu-undergrad-2023.docx",
};

// Puts readers of the source tree's templates in place for a test and the
// library's own readers back afterwards.
class LibraryFixture : public ::testing::Test {
 protected:
  // The readers and the library folder are set through free functions and outlive the fixture
  // object, so each test has to start by setting them. The library folder is the one that holds
  // "templates", hence two steps up from the default document's path.
  void SetUp() override {
    docxlib::set_library_dir_for_tests(fs::path(QM_DEFAULT_DOCX).parent_path().parent_path());
    for (const docxlib::TemplateSlot& slot : docxlib::TEMPLATE_SLOTS) {
      const fs::path file = kTemplates / std::string(slot.file);
      // The lambda holds its own copy of the path because the reader is called long after this
      // loop iteration has ended.
      docxlib::set_template_reader(slot.kind, [file] { return pyc::read_file(file); });
    }
  }
  // An empty function and an empty path bring back the library's own choices. GoogleTest runs this
  // even when a fatal assertion ended the test early, so a reader installed by one test, such as
  // one that throws, does not reach the next.
  void TearDown() override {
    for (const docxlib::TemplateSlot& slot : docxlib::TEMPLATE_SLOTS) docxlib::set_template_reader(slot.kind, {});
    docxlib::set_library_dir_for_tests({});
  }
  // GoogleTest builds a new fixture object for each test, so every test has its own folder and can
  // reuse short file names.
  qmtest::TempDir tmp;
};

// An absent value becomes JSON null, the form that Python's None takes, which keeps "not given"
// apart from a length of 0 or an empty string.
Json opt(const std::optional<docxlib::Length>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// What the library reads, in the shape that the Python program below gives.
Json describe(const docxlib::Document& d) {
  Json paras = Json::array();
  for (const docxlib::Paragraph& p : d.paragraphs()) {
    Json runs = Json::array();
    for (const docxlib::Run& r : p.runs()) {
      // Bold has three states: on, off and not stated. A plain bool would merge the last two and
      // hide a difference from python-docx.
      const std::optional<bool> b = r.bold();
      runs.push_back(Json::array({opt(r.font_name()), opt(r.font_size()), b ? Json(*b) : Json(nullptr)}));
    }
    const std::optional<docxlib::Style> st = p.style();
    // The arrays are positional: text, style id, style name, runs, first line indent. The Python
    // program must append the same items in the same order. A paragraph without a style gives null
    // for both id and name.
    paras.push_back(Json::array({p.text(), st ? opt(st->style_id) : Json(nullptr), st ? opt(st->name) : Json(nullptr),
                                 runs, opt(p.first_line_indent())}));
  }
  Json tables = Json::array();
  // Tables are compared by their joined w:t text alone, so cell borders, tabs and line breaks play
  // no part. The Python side joins the same elements.
  for (const docxlib::Table& t : d.tables()) tables.push_back(xml::wt_text(t.element()));
  Json sections = Json::array();
  for (const docxlib::Section& s : d.sections())
    sections.push_back(Json::array({opt(s.top_margin()), opt(s.bottom_margin()), opt(s.left_margin()),
                                    opt(s.right_margin()), opt(s.page_width()), opt(s.page_height())}));
  Json out = Json::object();
  out["paras"] = paras;
  out["tables"] = tables;
  out["sections"] = sections;
  return out;
}

// Takes a JSON list of paths on stdin and writes one description per path, in the same order. The
// text is put together from the paragraph's own runs and those directly inside its hyperlinks,
// which is the set that Paragraph::text covers, so runs inside w:ins are left out on both sides.
// Lengths are reduced to plain integers to compare with the library's numbers.
const char* kDescribePy = R"(
import sys, json, docx
from docx.text.run import Run
from docx.oxml.ns import qn
def L(v):
    return None if v is None else int(v)
out = []
for path in json.loads(sys.stdin.read()):
    d = docx.Document(path)
    paras = []
    for p in d.paragraphs:
        text = ''.join(Run(r, p).text for r in p._p.xpath('./w:r | ./w:hyperlink/w:r'))
        st = p.style
        runs = [[r.font.name, L(r.font.size), r.bold] for r in p.runs]
        paras.append([text, None if st is None else st.style_id, None if st is None else st.name, runs,
                      L(p.paragraph_format.first_line_indent)])
    tables = [''.join(t.text or '' for t in tb._tbl.iter(qn('w:t'))) for tb in d.tables]
    sections = [[L(s.top_margin), L(s.bottom_margin), L(s.left_margin), L(s.right_margin), L(s.page_width),
                 L(s.page_height)] for s in d.sections]
    out.append({'paras': paras, 'tables': tables, 'sections': sections})
sys.stdout.write(json.dumps(out, ensure_ascii=False))
)";

// The first place where two descriptions differ, for a readable failure.
std::string first_difference(const Json& got, const Json& want) {
  // Checks the three lists in a fixed order and stops at the first difference, so a later list may
  // differ too without being reported.
  for (const char* key : {"paras", "tables", "sections"}) {
    const Json& g = got[key];
    const Json& w = want[key];
    // Comparing sizes first keeps the index loop below inside both arrays. A paragraph too many is
    // therefore reported as a count, such as "paras: 12 vs 11", and not as the first paragraph
    // that shifted.
    if (g.size() != w.size()) return std::string(key) + ": " + std::to_string(g.size()) + " vs " + std::to_string(w.size());
    for (std::size_t i = 0; i < g.size(); ++i)
      if (g[i] != w[i]) return std::string(key) + "[" + std::to_string(i) + "]: " + g[i].dump() + " vs " + w[i].dump();
  }
  // An empty string means that the descriptions are equal; callers compare the result with "".
  return "";
}

// One Python process describes all the files, so its start-up and the import of docx are paid for
// once. The result has one entry per path, in the order given.
Json python_describe(const std::vector<fs::path>& paths) {
  Json list = Json::array();
  for (const fs::path& p : paths) list.push_back(p.string());
  return Json::parse(qmtest::py_run_site(kDescribePy, list.dump()));
}

// Wraps style definitions in a root that declares the w: prefix; without the declaration the part
// would not be namespace-well-formed.
std::string styles_part(const std::string& inner) {
  return "<w:styles " + kWns + ">" + inner + "</w:styles>";
}

// A .docx whose main part relates to the styles part `styles` (none when empty).
void docx_with_styles(const fs::path& path, const std::string& body, const std::string& styles) {
  qmtest::Parts extra;
  // Relationship and part are added together: the library finds the styles part through the
  // relationship, and a relationship without its part would dangle. With an empty string neither
  // is written, which gives a document without styles.
  if (!styles.empty()) {
    extra.push_back({"word/_rels/document.xml.rels", qmtest::kStylesRels});
    extra.push_back({"word/styles.xml", styles});
  }
  qmtest::make_docx(path, body, extra);
}

// Keeps the reader's order and any repeated name, so comparing two of these lists also catches
// members that were moved or written twice.
std::vector<std::string> member_names(const fs::path& p) {
  zip::Reader z(p);
  std::vector<std::string> names;
  for (const zip::EntryRecord& e : z.entries()) names.push_back(e.name);
  return names;
}

// --- real documents against python-docx -----------------------------------------

TEST_F(LibraryFixture, CorpusReadsAsPythonDocxReadsIt) {
  QM_REQUIRE_CORPUS();
  QM_REQUIRE_PYTHON();
  std::vector<fs::path> paths;
  for (const std::string& name : kCorpus) paths.push_back(qmtest::corpus_path(name));
  const Json want = python_describe(paths);
  // Fatal, because the loop indexes `want` by the position of the path.
  ASSERT_EQ(want.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(kCorpus[i]);
    const Json got = describe(docxlib::Document::open(paths[i]));
    // Guards against an empty success: if both sides read nothing, first_difference would find
    // them equal.
    EXPECT_GT(got["paras"].size(), 10u);
    EXPECT_EQ(first_difference(got, want[i]), "");
  }
}

// --- styles ---------------------------------------------------------------------------

TEST_F(LibraryFixture, ParagraphStyleResolution) {
  // Id and name differ here ("a" and "Normal"), so a lookup that mixed up the two would fail. The
  // heading is stored as "heading 1" and expected back as "Heading 1".
  const std::string normal =
      R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/></w:style>)";
  const std::string heading = R"(<w:style w:type="paragraph" w:styleId="1"><w:name w:val="heading 1"/></w:style>)";
  const std::string chars = R"(<w:style w:type="character" w:styleId="c1"><w:name w:val="Strong"/></w:style>)";
  // `ppr` is the content of w:pPr and `styles` that of w:styles. A case with an id but no name
  // expects a style that was found and has no w:name.
  struct Case {
    const char* what;
    std::string styles;
    std::string ppr;
    std::optional<std::string> id, name;  // nullopt id: no style at all
  };
  // The rule behind the table: an id is matched exactly among paragraph styles, and whatever fails
  // to match falls back to the default paragraph style. Duplicates go opposite ways. With two
  // defaults, "a" and then "b", a paragraph that names no style gets "b", the last; with two
  // styles of id "d", the first wins and the name is "First".
  const Case cases[] = {
      {"named paragraph style, Word's spelling of its name", normal + heading, R"(<w:pStyle w:val="1"/>)", "1",
       "Heading 1"},
      {"no style named: the default", normal + heading, "", "a", "Normal"},
      {"unknown id: the default", normal, R"(<w:pStyle w:val="zz"/>)", "a", "Normal"},
      {"a character style's id: the default", normal + chars, R"(<w:pStyle w:val="c1"/>)", "a", "Normal"},
      {"pStyle without a value: the default", normal, "<w:pStyle/>", "a", "Normal"},
      {"no default paragraph style", heading, "", std::nullopt, std::nullopt},
      {"a style without w:type is a paragraph style",
       normal + R"(<w:style w:styleId="x"><w:name w:val="Body"/></w:style>)", R"(<w:pStyle w:val="x"/>)", "x",
       "Body"},
      {"a style without w:name has no name", normal + R"(<w:style w:type="paragraph" w:styleId="n"/>)",
       R"(<w:pStyle w:val="n"/>)", "n", std::nullopt},
      {"the last of two defaults",
       normal + R"(<w:style w:type="paragraph" w:default="true" w:styleId="b"><w:name w:val="Second"/></w:style>)",
       "", "b", "Second"},
      {"a default written 0 is none",
       R"(<w:style w:type="paragraph" w:default="0" w:styleId="z"><w:name w:val="Z"/></w:style>)", "",
       std::nullopt, std::nullopt},
      {"the first of two styles with one id",
       normal + R"(<w:style w:type="paragraph" w:styleId="d"><w:name w:val="First"/></w:style>)" +
           R"(<w:style w:type="paragraph" w:styleId="d"><w:name w:val="Later"/></w:style>)",
       R"(<w:pStyle w:val="d"/>)", "d", "First"},
      {"ids are case-sensitive", normal + heading, R"(<w:pStyle w:val="A"/>)", "a", "Normal"},
      {"a style of an unknown type: the default",
       normal + R"(<w:style w:type="other" w:styleId="o"><w:name w:val="O"/></w:style>)", R"(<w:pStyle w:val="o"/>)",
       "a", "Normal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same file is rewritten for every case, so the document must be opened after
    // docx_with_styles has run.
    const fs::path p = tmp / "s.docx";
    docx_with_styles(p, "<w:p><w:pPr>" + c.ppr + "</w:pPr><w:r><w:t>x</w:t></w:r></w:p>", styles_part(c.styles));
    const docxlib::Document d = docxlib::Document::open(p);
    const std::optional<docxlib::Style> st = d.paragraphs().at(0).style();
    // No style is a valid result here, and the checks further down would dereference an empty
    // optional.
    if (!c.id) {
      EXPECT_FALSE(st.has_value());
      continue;
    }
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(st->style_id, c.id);
    EXPECT_EQ(st->name, c.name);
    EXPECT_EQ(st->type, docxlib::StyleType::Paragraph);
  }
}

// A document without a styles part gets one from the styles template when a
// style is first asked for; a failing template fails that call only.
TEST_F(LibraryFixture, MissingStylesPartComesFromTheTemplate) {
  const fs::path p = tmp / "nostyles.docx";
  qmtest::make_docx(p, "<w:p><w:r><w:t>x</w:t></w:r></w:p>");
  const docxlib::Document d = docxlib::Document::open(p);
  // Counts the calls of the reader: the first fails, the second succeeds, and a count that stays
  // at 2 shows that the template was not needed again.
  int calls = 0;
  docxlib::set_template_reader(docxlib::PartKind::Styles, [&calls]() -> std::string {
    // ENOENT is the errno that surfaces as the kind "FileNotFoundError" below.
    if (++calls == 1) throw pyc::os_error(ENOENT, "/nowhere/default-styles.xml");
    return pyc::read_file(kTemplates / "default-styles.xml");
  });
  // The pattern for expected errors in these tests: ADD_FAILURE is reached only when the call did
  // not throw, and the kind is checked in the handler.
  try {
    (void)d.paragraphs().at(0).style();
    ADD_FAILURE() << "no error";
  } catch (const pyc::Error& e) {
    EXPECT_EQ(e.kind(), "FileNotFoundError");
  }
  // Same document object as before. The failure must not be remembered as "no styles", so this
  // call goes back to the reader and gets the template's default style.
  const std::optional<docxlib::Style> st = d.paragraphs().at(0).style();
  EXPECT_EQ(calls, 2);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->style_id, "Normal");
  EXPECT_EQ(st->name, "Normal");
  // Saved, the document carries the new styles part.
  d.save(tmp / "withstyles.docx");
  // The count is still 2 after this document's style is read: its styles came from the saved
  // package and not from the template reader.
  const docxlib::Document again = docxlib::Document::open(tmp / "withstyles.docx");
  ASSERT_TRUE(again.paragraphs().at(0).style().has_value());
  EXPECT_EQ(calls, 2);
}

// --- texts and lengths ------------------------------------------------------------

TEST_F(LibraryFixture, ParagraphTextRunsAndTables) {
  // The first paragraph mixes what counts as text with what does not. Traced: "a", a tab, " b "
  // with its spaces kept, one newline each for w:br and w:cr, then "link" and "z". Deleted text,
  // the field instruction and the inserted run contribute nothing, so the result is "a\t b
  // \n\nlinkz".
  const fs::path p = tmp / "t.docx";
  qmtest::make_docx(
      p,
      "<w:p><w:r><w:t>a</w:t><w:tab/><w:t xml:space=\"preserve\"> b </w:t><w:br/><w:cr/><w:delText>gone</w:delText>"
      "<w:instrText>PAGE</w:instrText></w:r>"
      "<w:hyperlink><w:r><w:t>link</w:t></w:r></w:hyperlink>"
      "<w:ins><w:r><w:t>inserted</w:t></w:r></w:ins>"
      "<w:r><w:t>z</w:t></w:r></w:p>"
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
      "<w:sdt><w:sdtContent><w:p><w:r><w:t>in sdt</w:t></w:r></w:p></w:sdtContent></w:sdt>"
      "<w:p/>");
  const docxlib::Document d = docxlib::Document::open(p);
  const std::vector<docxlib::Paragraph> paras = d.paragraphs();
  ASSERT_EQ(paras.size(), 2u);  // the table's and the content control's paragraphs are not the body's
  EXPECT_EQ(paras[0].text(), "a\t b \n\nlinkz");
  EXPECT_EQ(paras[0].runs().size(), 2u);  // runs in the hyperlink and the insertion are not its own
  // The w:p without any content still counts as a paragraph and has an empty text, not a missing
  // one.
  EXPECT_EQ(paras[1].text(), "");
  ASSERT_EQ(d.tables().size(), 1u);
  EXPECT_EQ(xml::wt_text(d.tables()[0].element()), "cell");
}

TEST_F(LibraryFixture, LengthsOfRunsIndentsAndSections) {
  // Expected lengths are in EMU. A bare w:sz counts half-points of 6350 EMU, so 24 gives 152400,
  // which is 12 pt. A bare indent counts twentieths of a point of 635 EMU, so 480 gives 304800.
  // Values with a unit convert directly: 0.5in is 457200 and 1.5cm is 540000.
  struct Case {
    std::string rpr, ind;
    std::optional<docxlib::Length> size, indent;
    std::optional<std::string> font;
    std::optional<bool> bold;
  };
  // A hanging indent takes precedence over firstLine and comes back negative: 420 gives -266700
  // although firstLine says 480. An unreadable hanging value still takes precedence, so "abc"
  // yields no indent at all. A size of "21.5" is no value, while the blanks around " 28 " are
  // ignored. Only w:ascii supplies the font name here, and firstLineChars supplies no indent.
  const Case cases[] = {
      {R"(<w:sz w:val="24"/>)", R"(<w:ind w:firstLine="480"/>)", 152400, 304800, std::nullopt, std::nullopt},
      {R"(<w:sz w:val="21"/><w:b/>)", R"(<w:ind w:hanging="420" w:firstLine="480"/>)", 133350, -266700,
       std::nullopt, true},
      {R"(<w:sz w:val="12pt"/><w:b w:val="0"/>)", R"(<w:ind w:firstLine="0.5in"/>)", 152400, 457200,
       std::nullopt, false},
      {R"(<w:rFonts w:eastAsia="宋体"/>)", R"(<w:ind w:left="420"/>)", std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
      {R"(<w:rFonts w:ascii="Arial" w:eastAsia="黑体"/><w:sz w:val="x"/>)", R"(<w:ind w:firstLineChars="200"/>)",
       std::nullopt, std::nullopt, "Arial", std::nullopt},
      {R"(<w:sz/>)", R"(<w:ind w:hanging="abc" w:firstLine="480"/>)", std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
      {R"(<w:sz w:val="21.5"/>)", R"(<w:ind w:firstLine="1.5cm"/>)", std::nullopt, 540000, std::nullopt,
       std::nullopt},
      {R"(<w:sz w:val=" 28 "/>)", "", 177800, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rpr + " " + c.ind);
    const fs::path p = tmp / "l.docx";
    qmtest::make_docx(p, "<w:p><w:pPr>" + c.ind + "</w:pPr><w:r><w:rPr>" + c.rpr + "</w:rPr><w:t>x</w:t></w:r></w:p>");
    const docxlib::Document d = docxlib::Document::open(p);
    const docxlib::Paragraph para = d.paragraphs().at(0);
    const docxlib::Run run = para.runs().at(0);
    // Comparing optionals checks presence and value at once, so an unreadable size that came back
    // as 0 would fail.
    EXPECT_EQ(run.font_size(), c.size);
    EXPECT_EQ(para.first_line_indent(), c.indent);
    EXPECT_EQ(run.font_name(), c.font);
    EXPECT_EQ(run.bold(), c.bold);
  }

  // The first section's properties sit in a paragraph, the second's at the end of the body, and
  // they are expected in that order. The margins 1440, 2.54cm and 1in are three spellings of the
  // same 914400 EMU. The nested former properties carry a top margin of 1, which must not replace
  // the 1701 of the section itself.
  const fs::path p = tmp / "sect.docx";
  qmtest::make_docx(p,
                    R"(<w:p><w:pPr><w:sectPr><w:pgSz w:w="11906" w:h="16838"/>)"
                    R"(<w:pgMar w:top="1440" w:bottom="2.54cm" w:left="1in" w:right="-720"/></w:sectPr></w:pPr></w:p>)"
                    R"(<w:sectPr><w:pgMar w:top="1701" w:bottom="x"/>)"
                    R"(<w:sectPrChange><w:sectPr><w:pgMar w:top="1"/></w:sectPr></w:sectPrChange></w:sectPr>)");
  const docxlib::Document d = docxlib::Document::open(p);
  const std::vector<docxlib::Section> s = d.sections();
  ASSERT_EQ(s.size(), 2u);  // the recorded former properties are no section
  EXPECT_EQ(s[0].top_margin(), 914400);
  EXPECT_EQ(s[0].bottom_margin(), 914400);
  EXPECT_EQ(s[0].left_margin(), 914400);
  EXPECT_EQ(s[0].right_margin(), -457200);
  EXPECT_EQ(s[0].page_width(), 11906 * 635);
  EXPECT_EQ(s[0].page_height(), 16838 * 635);
  EXPECT_EQ(s[1].top_margin(), 1701 * 635);
  // An unreadable value ("x") and an absent attribute both give no value; neither borrows from the
  // section before it.
  EXPECT_EQ(s[1].bottom_margin(), std::nullopt);
  EXPECT_EQ(s[1].left_margin(), std::nullopt);
  EXPECT_EQ(s[1].page_width(), std::nullopt);
}

// --- opening ----------------------------------------------------------------------

TEST_F(LibraryFixture, OpeningFailures) {
  // Content types and relationships of a minimal valid package. Each packaged case below drops or
  // alters one piece, so the error it gets belongs to that piece.
  const std::string ct_doc =
      R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="xml" ContentType="application/xml"/>)"
      R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)";
  const std::string rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)";
  const std::string body = "<w:document " + kWns + "><w:body/></w:document>";
  struct Case {
    const char* what;
    qmtest::Parts parts;  // empty: a text file
    const char* kind;
  };
  // The kinds fall into groups: a member that is not there gives KeyError, a readable part of the
  // wrong sort gives ValueError, and XML that breaks off gives ParseError. In the workbook case
  // only the declared content type is changed; the main part itself is still a w:document.
  const Case cases[] = {
      {"a text file", {}, "BadZipFile"},
      {"no content types", {{"_rels/.rels", rels}, {"word/document.xml", body}}, "KeyError"},
      {"no package relationships", {{"[Content_Types].xml", ct_doc}, {"word/document.xml", body}}, "KeyError"},
      {"no main part", {{"[Content_Types].xml", ct_doc}, {"_rels/.rels", rels}}, "KeyError"},
      {"a workbook's content type",
       {{"[Content_Types].xml",
         pyc::replace(ct_doc, "wordprocessingml.document.main+xml", "spreadsheetml.sheet.main+xml")},
        {"_rels/.rels", rels},
        {"word/document.xml", body}},
       "ValueError"},
      {"a damaged main part", {{"[Content_Types].xml", ct_doc}, {"_rels/.rels", rels}, {"word/document.xml", "<w:document"}},
       "ParseError"},
      {"a main part that is no w:document",
       {{"[Content_Types].xml", ct_doc}, {"_rels/.rels", rels}, {"word/document.xml", "<w:hdr " + kWns + "/>"}},
       "ValueError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path p = tmp / "bad.docx";
    // An empty parts list stands for a file that is not a zip archive.
    if (c.parts.empty()) qmtest::write_bytes(p, "plain text\n");
    else qmtest::make_package(p, c.parts);
    try {
      (void)docxlib::Document::open(p);
      ADD_FAILURE() << "opened";
    } catch (const pyc::Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
    }
  }
  // A path without a file has its own kind, apart from BadZipFile for a file that exists but is no
  // archive.
  try {
    (void)docxlib::Document::open(tmp / "missing.docx");
    ADD_FAILURE() << "opened";
  } catch (const pyc::Error& e) {
    EXPECT_EQ(e.kind(), "FileNotFoundError");
  }
  // The smallest valid form opens: content types, relationships, main part.
  const fs::path ok = tmp / "ok.docx";
  // Built from the same strings as the failing cases, which shows that those fail through their
  // one change and not through a mistake in the shared pieces.
  qmtest::make_package(ok, {{"[Content_Types].xml", ct_doc}, {"_rels/.rels", rels}, {"word/document.xml", body}});
  const docxlib::Document d = docxlib::Document::open(ok);
  // An empty body gives empty lists and no error; a section is not made up when w:sectPr is
  // absent.
  EXPECT_TRUE(d.paragraphs().empty());
  EXPECT_TRUE(d.sections().empty());
}

// --- template readers ---------------------------------------------------------------

// The library's own readers look in <library>/parts/../templates, which the
// kernel resolves only when "parts" exists.
TEST_F(LibraryFixture, OwnReadersNeedTheCodeFolder) {
  // SetUp has installed readers of the source tree; they have to go first, or the library's own
  // readers would not be exercised.
  for (const docxlib::TemplateSlot& slot : docxlib::TEMPLATE_SLOTS) docxlib::set_template_reader(slot.kind, {});
  const fs::path lib = tmp / "docx";
  fs::create_directories(lib / "templates");
  for (const docxlib::TemplateSlot& slot : docxlib::TEMPLATE_SLOTS)
    fs::copy_file(kTemplates / std::string(slot.file), lib / "templates" / std::string(slot.file));
  docxlib::set_library_dir_for_tests(lib);
  for (const docxlib::TemplateSlot& slot : docxlib::TEMPLATE_SLOTS) {
    SCOPED_TRACE(std::string(slot.file));
    try {
      (void)docxlib::read_template(slot.kind);
      ADD_FAILURE() << "read without the parts folder";
    } catch (const pyc::Error& e) {
      EXPECT_EQ(e.kind(), "FileNotFoundError");
      // The path in the message still contains "parts/..", so it was handed to the system as it
      // stands. Normalising it beforehand would let the read succeed without the folder.
      EXPECT_NE(std::string(e.what()).find("/parts/../templates/" + std::string(slot.file)), std::string::npos);
    }
  }
  // An empty folder is enough: nothing is read from it, it only lets the path resolve.
  fs::create_directory(lib / "parts");
  for (const docxlib::TemplateSlot& slot : docxlib::TEMPLATE_SLOTS)
    EXPECT_EQ(docxlib::read_template(slot.kind), pyc::read_file(kTemplates / std::string(slot.file)));
  // Unlike the part templates, this path is expected without "parts/..", since fs::path compares
  // by its elements and not by the file it leads to.
  EXPECT_EQ(docxlib::default_docx_path(), lib / "templates" / "default.docx");
}

// Class name and attribute name must belong together and match in case. A header class asked for
// the footer's attribute finds nothing, and a failed lookup is a null pointer that callers have to
// test.
TEST(DocxLibrary, TemplateSlotsByName) {
  ASSERT_NE(docxlib::find_template_slot("HeaderPart", "_default_header_xml"), nullptr);
  EXPECT_EQ(docxlib::find_template_slot("CommentsPart", "_default_comments_xml")->kind, docxlib::PartKind::Comments);
  EXPECT_EQ(docxlib::find_template_slot("HeaderPart", "_default_footer_xml"), nullptr);
  EXPECT_EQ(docxlib::find_template_slot("headerpart", "_default_header_xml"), nullptr);
}

// Each template is a well-formed part with the root that its kind needs.
TEST(DocxLibrary, TemplatesAreWellFormedParts) {
  const std::pair<const char*, const char*> roots[] = {
      {"default-header.xml", "hdr"},     {"default-footer.xml", "ftr"},   {"default-settings.xml", "settings"},
      {"default-styles.xml", "styles"},  {"default-comments.xml", "comments"}};
  for (const auto& [file, root] : roots) {
    SCOPED_TRACE(file);
    const xml::Document d = xml::Document::parse(pyc::read_file(kTemplates / file), file);
    // Compares the full name, namespace included, so a root called "hdr" in another namespace
    // would not pass.
    EXPECT_EQ(xml::tag(d.root()), W + root);
  }
}

// --- new headers ----------------------------------------------------------------------

const char* kHeaderPy = R"(
import sys, json, docx
out = []
for path in json.loads(sys.stdin.read()):
    d = docx.Document(path)
    secs = []
    for s in d.sections:
        h = s.header
        linked = h.is_linked_to_previous
        secs.append([linked, None if linked else str(h.part.partname), None if linked else h.part.content_type,
                     None if linked else [p.text for p in h.paragraphs]])
    out.append({'sections': secs, 'body': [p.text for p in d.paragraphs]})
sys.stdout.write(json.dumps(out, ensure_ascii=False))
)";

// Appends a run with `text` to the paragraph.
void add_text(const docxlib::Paragraph& p, const std::string& text) {
  // The run is attached straight to the paragraph's element, which belongs to the open document's
  // tree. Nothing has to be written back; the next save includes it.
  xml::Element* r = xml::sub_element(p.element(), W + "r");
  xml::set_text(xml::sub_element(r, W + "t"), text);
}

// LibreOffice opens `docx` and keeps `text` in a header (headers live in the
// page styles of the converted file).
void expect_header_in_libreoffice(const fs::path& tmp, const fs::path& docx, const std::string& text) {
  SCOPED_TRACE(docx.string());
  // The user profile lies in the test's own folder, so the conversion neither depends on an
  // existing LibreOffice profile nor alters one.
  const pyc::ProcResult r = qmtest::soffice_convert(tmp / "profile", "odt", tmp / "lo", docx);
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path odt = tmp / "lo" / (docx.stem().string() + ".odt");
  // The exit status does not prove that a file was written, so the output is looked for as well.
  // These fatal checks end only this helper; the calling test carries on.
  ASSERT_TRUE(fs::exists(odt)) << "LibreOffice did not load the document: " << r.out << r.err;
  zip::Reader z(odt);
  const std::string styles = z.read("styles.xml");
  EXPECT_NE(styles.find("<style:header>"), std::string::npos);
  EXPECT_NE(styles.find(text), std::string::npos);
}

TEST_F(LibraryFixture, HeaderInABlankDocument) {
  const docxlib::Document d = docxlib::Document::new_document();
  const std::vector<docxlib::Section> sections = d.sections();
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_TRUE(sections[0].header().is_linked_to_previous());
  // Asking for the paragraphs is what creates the header: the section counts as linked before this
  // line and as unlinked after it. Code that only wants to know whether a header exists must use
  // is_linked_to_previous.
  const std::vector<docxlib::Paragraph> paras = sections[0].header().paragraphs();
  ASSERT_EQ(paras.size(), 1u);
  EXPECT_FALSE(sections[0].header().is_linked_to_previous());
  EXPECT_EQ(paras[0].style()->style_id, "Header");
  add_text(paras[0], "页眉测试");
  // Asking again gives the same part, not a second one.
  EXPECT_EQ(sections[0].header().paragraphs().at(0).element(), paras[0].element());
  const fs::path out = tmp / "blank.docx";
  d.save(out);
  const std::vector<std::string> names = member_names(out);
  EXPECT_EQ(std::count(names.begin(), names.end(), "word/header1.xml"), 1);
  // The library's own template is untouched.
  EXPECT_EQ(member_names(QM_DEFAULT_DOCX).size(), 6u);

  QM_REQUIRE_PYTHON();
  const Json got = Json::parse(qmtest::py_run_site(kHeaderPy, Json::array({out.string()}).dump()));
  // The serialised forms are compared whole: not linked, the part's name, its content type and its
  // texts. The name starts with a slash here because python-docx gives package part names, while
  // zip members have none.
  EXPECT_EQ(got[0]["sections"].dump(),
            Json::array({Json::array({false, "/word/header1.xml",
                                      "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml",
                                      Json::array({"页眉测试"})})})
                .dump());
  QM_REQUIRE_SOFFICE();
  expect_header_in_libreoffice(tmp.path(), out, "页眉测试");
}

// A real document without a header, and a small one without relationships,
// with a member already named word/header1.xml and two sections.
TEST_F(LibraryFixture, HeaderInDocumentsWithoutOne) {
  QM_REQUIRE_CORPUS();
  const fs::path cover = tmp / "cover.docx";
  fs::copy_file(qmtest::corpus_path("templates/dlnu-master-2018-cover.docx"), cover);
  const fs::path cover_out = tmp / "cover-header.docx";
  {
    const docxlib::Document d = docxlib::Document::open(cover);
    add_text(d.sections().at(0).header().paragraphs().at(0), "封面页眉");
    d.save(cover_out);
  }
  // Every member of the source is there, unchanged but for the three parts that refer to the header.
  {
    zip::Reader src(cover), dst(cover_out);
    // A saved document keeps the source's members in their order and puts the new header last.
    std::vector<std::string> want;
    for (const zip::EntryRecord& e : src.entries()) want.push_back(e.name);
    want.push_back("word/header1.xml");
    EXPECT_EQ(member_names(cover_out), want);
    for (const zip::EntryRecord& e : src.entries()) {
      if (e.name == "word/document.xml" || e.name == "word/_rels/document.xml.rels" || e.name == "[Content_Types].xml")
        continue;
      EXPECT_EQ(dst.read(e.name), src.read(e)) << e.name;
    }
  }

  const fs::path small = tmp / "small.docx";
  // Both obvious choices are taken on purpose. The footer uses rId1, and word/header1.xml exists
  // although no relationship leads to it. The new header must therefore become rId2 and
  // header2.xml; numbering by relationships alone would collide with the existing member.
  qmtest::make_docx(small,
                    "<w:p><w:pPr><w:sectPr><w:footerReference w:type=\"even\" r:id=\"rId1\"/>"
                    "<w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:pPr><w:r><w:t>one</w:t></w:r></w:p>"
                    "<w:p><w:r><w:t>two</w:t></w:r></w:p><w:sectPr/>",
                    {{"word/_rels/document.xml.rels",
                      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer" Target="footer1.xml"/>)"
                      "</Relationships>"},
                     {"word/footer1.xml", "<w:ftr " + kWns + "><w:p/></w:ftr>"},
                     {"word/header1.xml", "<w:hdr " + kWns + "><w:p/></w:hdr>"}});
  const fs::path small_out = tmp / "small-header.docx";
  {
    const docxlib::Document d = docxlib::Document::open(small);
    const std::vector<docxlib::Section> s = d.sections();
    ASSERT_EQ(s.size(), 2u);
    // The second section shows the first one's header, which is made there.
    add_text(s[1].header().paragraphs().at(0), "第二节");
    EXPECT_FALSE(s[0].header().is_linked_to_previous());
    EXPECT_TRUE(s[1].header().is_linked_to_previous());
    EXPECT_EQ(s[0].header().paragraphs().at(0).element(), s[1].header().paragraphs().at(0).element());
    d.save(small_out);
  }
  const docxlib::Document back = docxlib::Document::open(small_out);
  const xml::Element* ref = xml::first_child(back.sections().at(0).element(), W + "headerReference");
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(xml::attr(ref, "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id"), "rId2");
  EXPECT_EQ(back.sections().at(0).header().paragraphs().at(0).text(), "第二节");
  // The new reference stands after the section's other references.
  std::vector<std::string> order;
  // The order of child elements matters in w:sectPr: header and footer references come before the
  // page size, so a reference simply appended at the end would break the schema.
  for (const xml::Element* el : xml::elements(back.sections().at(0).element()))
    order.emplace_back(xml::local_name(el));
  EXPECT_EQ(order, (std::vector<std::string>{"footerReference", "headerReference", "pgSz"}));

  QM_REQUIRE_PYTHON();
  const Json got = Json::parse(qmtest::py_run_site(kHeaderPy, Json::array({cover_out.string(), small_out.string()}).dump()));
  const std::string ct = "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml";
  EXPECT_EQ(got[0]["sections"].dump(),
            Json::array({Json::array({false, "/word/header1.xml", ct, Json::array({"封面页眉"})})}).dump());
  // The untouched source is read by the same program, so the comparison shows that adding a header
  // left the body's texts alone.
  const Json orig = Json::parse(qmtest::py_run_site(kHeaderPy, Json::array({cover.string()}).dump()));
  EXPECT_EQ(got[0]["body"], orig[0]["body"]);
  EXPECT_EQ(got[1]["sections"].dump(),
            Json::array({Json::array({false, "/word/header2.xml", ct, Json::array({"第二节"})}),
                         Json::array({true, nullptr, nullptr, nullptr})})
                .dump());

  QM_REQUIRE_SOFFICE();
  expect_header_in_libreoffice(tmp.path(), cover_out, "封面页眉");
  expect_header_in_libreoffice(tmp.path(), small_out, "第二节");
}

TEST_F(LibraryFixture, FailingHeaderTemplateLeavesTheDocumentAsItWas) {
  const fs::path p = tmp / "h.docx";
  // This package has no relationships part for the main document, so a header needs a new part, a
  // new relationships part and a reference; a failure must leave none of the three behind.
  qmtest::make_docx(p, "<w:p/><w:sectPr/>");
  const docxlib::Document d = docxlib::Document::open(p);
  docxlib::set_template_reader(docxlib::PartKind::Header,
                               []() -> std::string { throw pyc::os_error(ENOENT, "/x/default-header.xml"); });
  try {
    (void)d.sections().at(0).header().paragraphs();
    ADD_FAILURE() << "no error";
  } catch (const pyc::Error& e) {
    EXPECT_EQ(e.kind(), "FileNotFoundError");
  }
  // The second failure comes later than the first: the template can be read but its XML breaks
  // off, so the error arises in parsing.
  docxlib::set_template_reader(docxlib::PartKind::Header, [] { return std::string("<w:hdr"); });
  try {
    (void)d.sections().at(0).header().paragraphs();
    ADD_FAILURE() << "no error";
  } catch (const pyc::Error& e) {
    EXPECT_EQ(e.kind(), "ParseError");
  }
  // Still linked means that no reference was left in the section. The member list and the bytes
  // compared next show that no part was left in the package either.
  EXPECT_TRUE(d.sections().at(0).header().is_linked_to_previous());
  d.save(tmp / "same.docx");
  EXPECT_EQ(member_names(tmp / "same.docx"), member_names(p));
  {
    zip::Reader a(p), b(tmp / "same.docx");
    for (const zip::EntryRecord& e : a.entries()) EXPECT_EQ(b.read(e.name), a.read(e)) << e.name;
  }
  // With a readable template the same document gets its header, and the
  // relationships part that it lacked.
  docxlib::set_template_reader(docxlib::PartKind::Header,
                               [] { return pyc::read_file(kTemplates / "default-header.xml"); });
  // The same document object that failed twice is used again, so a leftover of either attempt
  // would show here, for example as a header2.xml in the list below.
  add_text(d.sections().at(0).header().paragraphs().at(0), "later");
  d.save(tmp / "later.docx");
  EXPECT_EQ(member_names(tmp / "later.docx"),
            (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                      "word/header1.xml", "word/_rels/document.xml.rels"}));
  EXPECT_EQ(docxlib::Document::open(tmp / "later.docx").sections().at(0).header().paragraphs().at(0).text(), "later");

  // A reference to a part that the package lacks is an error, not a new header.
  const fs::path dangling = tmp / "dangling.docx";
  // The package has no relationships at all, so rId7 leads nowhere. The reference exists, which
  // means that the section is not linked to the previous one, and the lookup has to fail with
  // KeyError.
  qmtest::make_docx(dangling, "<w:p/><w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId7\"/></w:sectPr>");
  try {
    (void)docxlib::Document::open(dangling).sections().at(0).header().paragraphs();
    ADD_FAILURE() << "no error";
  } catch (const pyc::Error& e) {
    EXPECT_EQ(e.kind(), "KeyError");
  }
}

// An unchanged document saves to the same members and bytes; so does one
// saved over its own file.
TEST_F(LibraryFixture, SavingUnchangedCopiesEveryMember) {
  QM_REQUIRE_CORPUS();
  const fs::path src = tmp / "thesis.docx";
  // Works on a copy because the test also saves over its source; the corpus file stays as the
  // reference for the comparison.
  fs::copy_file(qmtest::corpus_path("theses/fudan-undergrad-2023.docx"), src);
  const std::string before = qmtest::read_bytes(src);
  const fs::path out = tmp / "copy.docx";
  {
    const docxlib::Document d = docxlib::Document::open(src);
    (void)d.paragraphs().at(0).style();
    d.save(out);
    // The document is still open on this very file, so its members have to be obtained before the
    // old content is replaced. The style lookup above is a mere read here and must not make the
    // save rewrite a part.
    d.save(src);
  }
  for (const fs::path& p : {out, src}) {
    // Compared with the corpus file and not with `src`, which has been overwritten by now.
    // Contents are compared member by member, so the archives themselves may differ in how they
    // are packed.
    zip::Reader a(qmtest::corpus_path("theses/fudan-undergrad-2023.docx")), b(p);
    ASSERT_EQ(member_names(p), member_names(qmtest::corpus_path("theses/fudan-undergrad-2023.docx")));
    for (const zip::EntryRecord& e : a.entries()) EXPECT_EQ(b.read(e.name), a.read(e)) << e.name;
  }
}

}  // namespace
