// Document facts: each member on small literal documents, values that cannot
// be read, the error form, the member list of the archive, the JSON text of a
// record, and the facts of real theses against the same rules applied by
// python-docx.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/facts.hpp"
#include "docxlib/docxlib.hpp"
#include "headings_fix/headings_fix.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "pyc/json.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "support/py_oracle.hpp"
#include "xml/xml.hpp"

namespace fs = std::filesystem;
using pyc::json::Json;

namespace {

// These tests write small Word packages into a temporary folder, run the fact reader on them and
// compare the JSON it returns, either by member or as dumped text. The fixture's facts() supplies
// a fixed style sheet and its relationship, so most tests state only body markup; tests about
// missing or damaged styles build the package themselves. The fixture also installs the template
// readers before each test and clears them afterwards, because that registration lives outside the
// fixture object. The last tests read from a tree already in memory, and compare whole records
// with those of a Python script run over the same real documents.
const fs::path kTemplates = fs::path(QM_SOURCE_DIR) / "data" / "docx" / "templates";
const std::string& kWns = qmtest::kWDecl;

// The ids and names are crossed so that each half of the heading rule can be tested alone: a
// heading id with a Chinese name, a bare number with an English heading name, a bare number with a
// Chinese name, and a heading id with no name at all. The default style has the id "a", so Normal
// is recognisable only by its name.
const std::string kStyles =
    "<w:styles " + kWns + ">" +
    R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="标题 1"/></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="1"><w:name w:val="heading 1"/></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="2"><w:name w:val="标题 1"/></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading2"/>)"
    R"(<w:style w:type="paragraph" w:styleId="Body"><w:name w:val="Body Text"/><w:rPr><w:sz w:val="30"/></w:rPr></w:style>)"
    "</w:styles>";

const std::string& kRels = qmtest::kStylesRels;

class Facts : public ::testing::Test {
 protected:
  // Each reader captures its path by value, because the callback can run long after the loop
  // variable it was built from is gone. The file is read when the reader is called, not here.
  void SetUp() override {
    for (const docxlib::TemplateSlot& slot : docxlib::TEMPLATE_SLOTS) {
      const fs::path file = kTemplates / std::string(slot.file);
      docxlib::set_template_reader(slot.kind, [file] { return pyc::read_file(file); });
    }
  }
  // An empty callable replaces each reader, so one that a test swapped in, such as the one that
  // throws, does not outlive that test.
  void TearDown() override {
    for (const docxlib::TemplateSlot& slot : docxlib::TEMPLATE_SLOTS) docxlib::set_template_reader(slot.kind, {});
  }

  // The facts of a document with the styles above and `body`.
  Json facts(const std::string& body, qmtest::Parts extra = {}) {
    // The same file name is written on each call, so a test may call this repeatedly, but only the
    // latest document is on disk afterwards.
    const fs::path p = tmp / "d.docx";
    // The relationship goes in together with the styles because a package finds its style sheet
    // through it. `extra` is a copy, so the caller's list is untouched.
    extra.insert(extra.begin(), {{"word/_rels/document.xml.rels", kRels}, {"word/styles.xml", kStyles}});
    qmtest::make_docx(p, body, extra);
    return cli::_doc_facts(p);
  }
  qmtest::TempDir tmp;
};

// Both property elements are written even when empty. The text goes in unescaped, so it must
// already be valid XML content, and xml:space="preserve" marks leading and trailing blanks as
// significant, which the blank and strip cases depend on.
std::string para(const std::string& text, const std::string& ppr = "", const std::string& rpr = "") {
  return "<w:p><w:pPr>" + ppr + "</w:pPr><w:r><w:rPr>" + rpr + "</w:rPr><w:t xml:space=\"preserve\">" + text +
         "</w:t></w:r></w:p>";
}
// Takes the style id, not the style name; the two differ for nearly all the styles above.
std::string styled(const std::string& sid, const std::string& text) {
  return para(text, "<w:pStyle w:val=\"" + sid + "\"/>");
}
const std::string kLong = "这是一段足够长的正文段落，超过二十个字符。";  // 21 characters

TEST_F(Facts, BlankParagraphsCountForNothing) {
  // Six paragraphs hold nothing but blanks, including the ideographic and the no-break space.
  // Because a blank paragraph is passed over entirely, neither the comment reference in the fifth
  // nor the Arial 12 pt run in the sixth may leave a trace in the other members.
  const Json f = facts(para("") + para("   ") + para("\u3000\u3000") + para("\u00a0") +
                       "<w:p><w:r><w:t> </w:t></w:r><w:r><w:commentReference w:id=\"0\"/></w:r></w:p>" +
                       para(" ", "", "<w:rFonts w:ascii=\"Arial\"/><w:sz w:val=\"24\"/>"));
  EXPECT_EQ(f["paragraphs_nonempty"], 0);
  EXPECT_EQ(f["heading_style_count"], 0);
  EXPECT_EQ(f["custom_style_count"], 0);
  EXPECT_TRUE(f["fonts"].empty());
  EXPECT_TRUE(f["sizes_pt"].empty());
  EXPECT_TRUE(f["body_first_line_indents_in"].empty());
  EXPECT_EQ(f["comment_reference_count"], 0);
}

TEST_F(Facts, HeadingAndCustomStyles) {
  struct Case {
    const char* what;
    std::string body;
    int nonempty, heading, custom;
  };
  // A paragraph is a heading if its style id begins with "heading" in any letter case, or its
  // style name begins with "heading ". Only when that fails does a name other than Normal make it
  // custom. So id 2 named 标题 1 is custom, while Heading1 with the same name is a heading and is
  // not counted twice.
  const Case cases[] = {
      {"id Heading1 named 标题 1", styled("Heading1", "x"), 1, 1, 0},
      {"id 1 named heading 1", styled("1", "x"), 1, 1, 0},
      {"id 2 named 标题 1", styled("2", "x"), 1, 0, 1},
      {"id Heading2 without a name", styled("Heading2", "x"), 1, 1, 0},
      {"no style of its own: Normal", para("x"), 1, 0, 0},
      {"an unknown id falls back to Normal", styled("zz", "x"), 1, 0, 0},
      {"another named style", styled("Body", "x"), 1, 0, 1},
      {"blank paragraphs are not counted", styled("Heading1", " ") + styled("Body", "\u3000"), 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Json f = facts(c.body);
    EXPECT_EQ(f["paragraphs_nonempty"], c.nonempty);
    EXPECT_EQ(f["heading_style_count"], c.heading);
    EXPECT_EQ(f["custom_style_count"], c.custom);
  }
}

TEST_F(Facts, FontsAndSizesOfRunsOwnProperties) {
  // Sizes are stored in half-points, so 24 gives 12.0 and 21 gives 10.5, while a value with a
  // unit, 15pt, is taken as it stands. An unreadable size costs only itself: the same run's
  // Calibri is still collected.
  const Json f = facts(para("a", "", R"(<w:rFonts w:ascii="Times New Roman" w:eastAsia="宋体"/><w:sz w:val="24"/>)") +
                       para("b", "", R"(<w:sz w:val="24"/>)") +
                       para("c", "", R"(<w:rFonts w:ascii="Arial"/><w:sz w:val="21"/>)") +
                       para("d", "", R"(<w:rFonts w:eastAsia="黑体"/>)") +   // East Asian fonts are not read
                       para("e", "", R"(<w:rFonts w:ascii=""/><w:sz w:val="0"/>)") +  // empty and zero: nothing
                       styled("Body", "f") +                                 // the style's size is not the run's
                       para("g", "", R"(<w:sz w:val="abc"/><w:rFonts w:ascii="Calibri"/>)") +  // unreadable size
                       para("h", "", R"(<w:sz w:val="15pt"/>)"));
  // Fonts come out sorted and without duplicates, whatever order the runs have.
  EXPECT_EQ(f["fonts"], Json::parse(R"(["Arial", "Calibri", "Times New Roman"])"));
  // Size 24 occurs in two runs but is listed once. Comparing the dumped text also fixes the number
  // format: 12.0 must keep its decimal.
  EXPECT_EQ(pyc::json::dumps(f["sizes_pt"]), "[10.5, 12.0, 15.0]");
}

TEST_F(Facts, FirstLineIndentsOfBodyParagraphs) {
  // A body paragraph needs more than 20 characters, counted as code points after stripping, so the
  // 20-character prefix falls just short and the full 21-character text just qualifies.
  const std::string twenty = pyc::cp_prefix(kLong, 20);
  ASSERT_EQ(pyc::cp_len(twenty), 20u);
  ASSERT_EQ(pyc::cp_len(kLong), 21u);
  const Json f = facts(para(twenty, R"(<w:ind w:firstLine="480"/>)") +                 // too short
                       para(kLong, R"(<w:ind w:firstLine="480"/>)") +                  // 0.33
                       para(kLong, R"(<w:ind w:hanging="420" w:left="420"/>)") +       // -0.29
                       para(kLong) +                                                   // null
                       styled("Body", kLong) +                                         // not Normal
                       para("  " + twenty + "\u3000", R"(<w:ind w:firstLine="1"/>)") +  // 20 after strip
                       para(kLong, R"(<w:ind w:firstLineChars="200"/>)") +             // characters: null
                       para(kLong, R"(<w:ind w:firstLine="x"/>)"));                    // unreadable: null
  // The unit is inches at 1440 twips each: 480 / 1440 rounds to 0.33, and a hanging indent of 420
  // is a negative first line, -0.29. Eight paragraphs give five entries, since two are too short
  // and one is not Normal. A qualifying paragraph without a usable indent still takes its place as
  // null.
  EXPECT_EQ(pyc::json::dumps(f["body_first_line_indents_in"]), "[0.33, -0.29, null, null, null]");

  std::string ten;
  // Each step of 144 twips is a tenth of an inch, so the ten paragraphs run from 0.1 to 1.0. The
  // list keeps the first eight in document order and drops 0.9 and 1.0.
  for (int i = 1; i <= 10; ++i) ten += para(kLong, "<w:ind w:firstLine=\"" + std::to_string(i * 144) + "\"/>");
  EXPECT_EQ(pyc::json::dumps(facts(ten)["body_first_line_indents_in"]), "[0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8]");
}

TEST_F(Facts, TableStyles) {
  const std::string cell = "<w:tr><w:tc><w:p/></w:tc></w:tr>";
  // Four top-level tables give four entries, in order. No properties, no style element and a style
  // element without a value all yield null. The nested table's "inner" is not listed, and "a1" is
  // reported although the style sheet does not define it, so the value is the raw id.
  const Json f = facts("<w:tbl>" + cell + "</w:tbl>" +
                       "<w:tbl><w:tblPr><w:tblStyle w:val=\"a1\"/></w:tblPr>" + cell + "</w:tbl>" +
                       "<w:tbl><w:tblPr><w:tblStyle/></w:tblPr>" + cell + "</w:tbl>" +
                       "<w:tbl><w:tblPr><w:tblW w:w=\"0\"/></w:tblPr>" + cell +
                       "<w:tr><w:tc><w:tbl><w:tblPr><w:tblStyle w:val=\"inner\"/></w:tblPr>" + cell +
                       "</w:tbl></w:tc></w:tr></w:tbl>");
  EXPECT_EQ(f["table_styles"], Json::parse(R"([null, "a1", null, null])"));
}

TEST_F(Facts, Margins) {
  struct Case {
    std::string pg_mar;
    std::string want;
  };
  // Twips become centimetres as value / 1440 * 2.54. 1701 gives 3.0004 and so 3.0; 1800 gives
  // 3.175, which as a double lies just below the half and rounds to 3.17. The result is all or
  // nothing: one missing or unreadable side empties the whole object.
  const Case cases[] = {
      {R"(<w:pgMar w:top="1440" w:bottom="1440" w:left="1800" w:right="1800"/>)",
       R"({"top": 2.54, "bottom": 2.54, "left": 3.17, "right": 3.17})"},
      {R"(<w:pgMar w:top="1701" w:bottom="1701" w:left="1701" w:right="1701"/>)",
       R"({"top": 3.0, "bottom": 3.0, "left": 3.0, "right": 3.0})"},
      {R"(<w:pgMar w:top="1440" w:bottom="1440" w:right="1800"/>)", "{}"},
      {R"(<w:pgMar w:top="1440" w:bottom="x" w:left="1800" w:right="1800"/>)", "{}"},
      {R"(<w:pgMar w:top="2.5cm" w:bottom="1in" w:left="1800" w:right="1800"/>)",
       R"({"top": 2.5, "bottom": 2.54, "left": 3.17, "right": 3.17})"},
      {"", "{}"},
  };
  // The closing section has all four margins at one twip, so it would show up as zeros if it were
  // used. It is not a fallback either: where the first section lacks a side, the answer stays
  // empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pg_mar);
    // The first section is the first w:sectPr in document order.
    const Json f = facts(para("x", "<w:sectPr>" + c.pg_mar + "</w:sectPr>") +
                         "<w:sectPr><w:pgMar w:top=\"1\" w:bottom=\"1\" w:left=\"1\" w:right=\"1\"/></w:sectPr>");
    EXPECT_EQ(pyc::json::dumps(f["margins_cm"]), c.want);
  }
  EXPECT_EQ(pyc::json::dumps(facts(para("x"))["margins_cm"]), "{}");  // no section
}

TEST_F(Facts, CommentReferencesAndCommentsPart) {
  // The same id is used throughout, so the counts below are of reference elements, not of distinct
  // comments.
  const std::string ref = "<w:r><w:commentReference w:id=\"1\"/></w:r>";
  // Of five references three count: the direct run, the one in the hyperlink and the one in the
  // insertion. The table cell's is outside the body's own paragraphs, and the last stands in a
  // paragraph without text.
  const Json f = facts("<w:p><w:r><w:t>a</w:t></w:r>" + ref + "<w:hyperlink>" + ref + "</w:hyperlink><w:ins>" + ref +
                           "</w:ins></w:p>" +
                           "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>in a table</w:t></w:r>" + ref + "</w:p></w:tc></w:tr></w:tbl>" +
                           "<w:p>" + ref + "</w:p>",
                       {{"word/commentsExtended.xml", "<x/>"}});
  EXPECT_EQ(f["comment_reference_count"], 3);
  EXPECT_EQ(f["has_comments_part"], true);
  // Only the member name decides, by the case-sensitive prefix "word/comments"; that is why
  // commentsExtended.xml is enough above and a capital W is not.
  EXPECT_EQ(facts(para("x"), {{"Word/comments.xml", "<x/>"}})["has_comments_part"], false);
  EXPECT_EQ(facts(para("x"), {{"word/comments.xml", "<x/>"}})["has_comments_part"], true);
}

// Without a styles part and without a readable styles template no paragraph
// has a style: nothing counts as heading, custom or body.
TEST_F(Facts, StylesThatCannotBeReadCountAsNone) {
  docxlib::set_template_reader(docxlib::PartKind::Styles,
                               []() -> std::string { throw pyc::os_error(ENOENT, "/x/default-styles.xml"); });
  const fs::path p = tmp / "nostyles.docx";
  // Built without facts(), which would add a style sheet; here the reader has to turn to the
  // template, whose reader throws. The error must stay inside, with both paragraphs still counted.
  qmtest::make_docx(p, styled("Heading1", "标题") + para(kLong, R"(<w:ind w:firstLine="480"/>)"));
  Json f = cli::_doc_facts(p);
  EXPECT_EQ(f["paragraphs_nonempty"], 2);
  EXPECT_EQ(f["heading_style_count"], 0);
  EXPECT_EQ(f["custom_style_count"], 0);
  EXPECT_TRUE(f["body_first_line_indents_in"].empty());
  // With the template readable, the package's missing style sheet is the template's.
  docxlib::set_template_reader(docxlib::PartKind::Styles, [] { return pyc::read_file(kTemplates / "default-styles.xml"); });
  f = cli::_doc_facts(p);
  EXPECT_EQ(f["heading_style_count"], 0);  // Heading1 is not a style of the template
  // The long paragraph now resolves to the template's Normal, so its 480 twips appear. The
  // two-character title is too short to add an entry.
  EXPECT_EQ(pyc::json::dumps(f["body_first_line_indents_in"]), "[0.33]");
  // A damaged styles part is unreadable too.
  const fs::path damaged = tmp / "damaged.docx";
  // The relationship is in order but the styles XML breaks off inside its first tag. The failure
  // is confined to the styles: the main part is still read and its paragraph counted.
  qmtest::make_docx(damaged, styled("Heading1", "标题"), {{"word/_rels/document.xml.rels", kRels}, {"word/styles.xml", "<w:styles"}});
  f = cli::_doc_facts(damaged);
  EXPECT_EQ(f["paragraphs_nonempty"], 1);
  EXPECT_EQ(f["heading_style_count"], 0);
}

TEST_F(Facts, TheWholeRecordAsJson) {
  const Json f = facts(styled("Heading1", "第一章 绪论") +
                       para(kLong, R"(<w:ind w:firstLine="480"/>)", R"(<w:rFonts w:ascii="Times New Roman"/><w:sz w:val="24"/>)") +
                       "<w:sectPr><w:pgMar w:top=\"1440\" w:bottom=\"1440\" w:left=\"1800\" w:right=\"1800\"/></w:sectPr>");
  // Comparing the dumped text fixes the order of the members as well as their values, so adding,
  // renaming or moving a member breaks this test.
  EXPECT_EQ(pyc::json::dumps(f),
            R"({"paragraphs_nonempty": 2, "heading_style_count": 1, "custom_style_count": 0, "fonts": ["Times New Roman"], )"
            R"("sizes_pt": [12.0], "body_first_line_indents_in": [0.33], "table_styles": [], )"
            R"("margins_cm": {"top": 2.54, "bottom": 2.54, "left": 3.17, "right": 3.17}, )"
            R"("comment_reference_count": 0, "has_comments_part": false})");
}

TEST_F(Facts, ErrorFormAndMemberNames) {
  const fs::path text = tmp / "note.txt";
  qmtest::write_bytes(text, "not a package\n");
  // Failures to open come back as an object with the single member "error" rather than as an
  // exception. The message names the error in the style of a Python exception.
  Json f = cli::_doc_facts(text);
  ASSERT_EQ(f.size(), 1u);
  // rfind with start position 0 can match only at the beginning, so a result of 0 means the
  // message has this prefix.
  EXPECT_EQ(f["error"].get<std::string>().rfind("cannot open docx: BadZipFile(", 0), 0u) << f.dump();
  f = cli::_doc_facts(tmp / "missing.docx");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f["error"].get<std::string>().rfind("cannot open docx: FileNotFoundError(", 0), 0u) << f.dump();
  f = cli::_doc_facts(tmp.path());  // a folder
  ASSERT_EQ(f.size(), 1u);
  // Only the common prefix is checked for a folder; which error class follows is left open.
  EXPECT_EQ(f["error"].get<std::string>().rfind("cannot open docx: ", 0), 0u) << f.dump();

  // Listing members has no error form: a file that is no archive and a missing file both give an
  // empty list.
  EXPECT_TRUE(cli::_zip_names(text).empty());
  EXPECT_TRUE(cli::_zip_names(tmp / "missing.docx").empty());
  const fs::path pkg = tmp / "p.zip";
  // The names are deliberately out of alphabetical order and include a folder entry: the list must
  // follow the archive's order and leave nothing out.
  qmtest::make_package(pkg, {{"b.xml", "<b/>"}, {"a.xml", "<a/>"}, {"word/", ""}});
  EXPECT_EQ(cli::_zip_names(pkg), (std::vector<std::string>{"b.xml", "a.xml", "word/"}));
  // A ZIP archive that is no Word document: the error form, and its members still list.
  f = cli::_doc_facts(pkg);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f["error"].get<std::string>().rfind("cannot open docx: BadZipFile('not a Word document: ", 0), 0u)
      << f.dump();
}

TEST_F(Facts, ReadingChangesNothing) {
  const fs::path p = tmp / "nostyles.docx";
  qmtest::make_docx(p, para(kLong));
  // The package has no styles part, so reading has to supply one. The byte comparison shows that
  // the supplied part does not find its way back into the file.
  const std::string before = qmtest::read_bytes(p);
  const Json f = cli::_doc_facts(p);  // makes a styles part in memory only
  EXPECT_EQ(f["paragraphs_nonempty"], 1);
  EXPECT_EQ(qmtest::read_bytes(p), before);
}

// --- a copy read from the tree it was written from ----------------------------------------

TEST_F(Facts, ALentMainPartIsReadInPlaceOfTheMember) {
  const fs::path p = tmp / "d.docx";
  qmtest::make_docx(p, para(kLong), {{"word/_rels/document.xml.rels", kRels}, {"word/styles.xml", kStyles}});
  // The file holds one paragraph and this tree three, so the count tells which was read. The
  // heading is still recognised through the file's own styles.xml: only the main part is replaced.
  // `lent` owns the nodes and must outlive the call.
  xml::Document lent = xml::Document::parse("<w:document " + kWns + "><w:body>" + styled("Heading1", "第一章 绪论") +
                                            para(kLong) + para("又一段") + "</w:body></w:document>");
  const Json f = cli::_doc_facts(p, lent.root());
  EXPECT_EQ(f["paragraphs_nonempty"], 3);
  EXPECT_EQ(f["heading_style_count"], 1);
  // The lender's tree is still whole once the document that read it is gone.
  EXPECT_EQ(xml::children(xml::first_child(lent.root(), qmtest::kWR + "body"), qmtest::kWR + "p").size(), 3u);
  // Without a lent tree the same file gives its own single paragraph again.
  EXPECT_EQ(cli::_doc_facts(p)["paragraphs_nonempty"], 1);
}

// The facts of a repaired copy read from the package it was written from
// are those of the written file, comment marks and all; read through the
// package's member names, the file is not opened to list them.
TEST_F(Facts, ARepairsCopyReadFromItsPackageGivesTheFilesFacts) {
  const fs::path src = tmp / "in.docx", dst = tmp / "out.docx";
  qmtest::make_docx(src,
                    styled("Heading1", "第一章 绪论") + para(kLong, "", "<w:sz w:val=\"30\"/>") + para(kLong),
                    {{"word/_rels/document.xml.rels", kRels}, {"word/styles.xml", kStyles}});
  headings_fix::FixResult r = headings_fix::fix(headings_fix::FixContext{}, src, dst);
  // Both halves are needed before going on: the package is dereferenced below, and the comparison
  // only means something if it stands for the written copy.
  ASSERT_TRUE(r.written && r.written->from_written());
  // The tree and the names belong to the package held by `r`, which therefore has to stay alive
  // during this call.
  const Json from_package = engine::_doc_facts(dst, r.written->main(), r.written->names());
  const Json afresh = cli::_doc_facts(dst);
  EXPECT_EQ(pyc::json::dumps(from_package), pyc::json::dumps(afresh));
  // Two records without any comments would also be equal, so this makes sure the repair really put
  // marks into the copy.
  EXPECT_GT(afresh["comment_reference_count"].get<int>(), 0);
  EXPECT_EQ(afresh["has_comments_part"], true);
}

// --- real theses -------------------------------------------------------------------------

const char* kFactsPy = R"(
import sys, json, zipfile, docx
from docx.text.run import Run
from docx.oxml.ns import qn
def facts(path):
    d = docx.Document(path)
    nonempty = heading = custom = refs = 0
    fonts, sizes, indents = set(), set(), []
    for p in d.paragraphs:
        t = ''.join(Run(r, p).text for r in p._p.xpath('./w:r | ./w:hyperlink/w:r')).strip()
        if not t:
            continue
        nonempty += 1
        try:
            sid = p.style.style_id or ''
            name = p.style.name or ''
        except Exception:
            sid = name = ''
        if sid.lower().startswith('heading') or name.lower().startswith('heading '):
            heading += 1
        elif name and name != 'Normal':
            custom += 1
        for r in p.runs:
            if r.font.name:
                fonts.add(r.font.name)
            if r.font.size:
                sizes.add(round(r.font.size.pt, 1))
        if name == 'Normal' and len(t) > 20:
            fli = p.paragraph_format.first_line_indent
            indents.append(None if fli is None else round(fli.inches, 2))
        refs += len(p._p.xpath('.//w:commentReference'))
    tables = []
    for t in d.tables:
        st = t._tbl.xpath('./w:tblPr/w:tblStyle')
        tables.append(st[0].get(qn('w:val')) if st else None)
    s = d.sections[0] if len(d.sections) else None
    vals = [s.top_margin, s.bottom_margin, s.left_margin, s.right_margin] if s is not None else [None]
    margins = {} if any(v is None for v in vals) else dict(zip(['top', 'bottom', 'left', 'right'], [round(v.cm, 2) for v in vals]))
    names = zipfile.ZipFile(path).namelist()
    return {'paragraphs_nonempty': nonempty, 'heading_style_count': heading, 'custom_style_count': custom,
            'fonts': sorted(fonts), 'sizes_pt': sorted(sizes), 'body_first_line_indents_in': indents[:8],
            'table_styles': tables, 'margins_cm': margins, 'comment_reference_count': refs,
            'has_comments_part': any(n.startswith('word/comments') for n in names)}
sys.stdout.write(json.dumps([facts(p) for p in json.loads(sys.stdin.read())], ensure_ascii=False))
)";

TEST_F(Facts, CorpusAgreesWithTheRulesAppliedByPythonDocx) {
  QM_REQUIRE_CORPUS();
  QM_REQUIRE_PYTHON();
  // The order matters: the checks at the end pick documents by position, index 2 for a template
  // with comments and index 4 for the first thesis. Add new names at the end.
  const std::vector<std::string> names = {
      "templates/dlnu-master-2018-cover.docx",          "templates/dlnu-master-2018-sample.docx",
      "templates/scu-undergrad-software-with-comments.docx", "templates/sjtu-undergrad-2026-with-comments.docx",
      "theses/bupt-master-2017.docx",                   "theses/fudan-undergrad-2023.docx",
      "theses/hust-undergrad-template-demo.docx",       "theses/swjtu-undergrad-2023.docx",
  };
  Json paths = Json::array();
  for (const std::string& n : names) paths.push_back(qmtest::corpus_path(n).string());
  // All paths go to the script in one run as a JSON array on standard input, and it answers with
  // one record per path in the same order.
  const std::string want = qmtest::py_run_site(kFactsPy, paths.dump());
  Json got = Json::array();
  for (const std::string& n : names) got.push_back(cli::_doc_facts(qmtest::corpus_path(n)));
  const Json w = Json::parse(want);
  // The loop indexes both arrays by position, so the lengths must agree before it starts.
  ASSERT_EQ(w.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    // Both sides pass through the same dump, so member order and the difference between 12 and
    // 12.0 count as well as the values.
    EXPECT_EQ(pyc::json::dumps(got[i]), pyc::json::dumps(w[i]));
  }
  // The comments templates carry comments; the theses' facts are not all empty.
  EXPECT_EQ(got[2]["has_comments_part"], true);
  // Agreement alone would also hold if both sides found nothing; these bounds rule that out for
  // one full thesis.
  EXPECT_GT(got[4]["paragraphs_nonempty"].get<int>(), 500);
  EXPECT_FALSE(got[4]["margins_cm"].empty());
}

}  // namespace
