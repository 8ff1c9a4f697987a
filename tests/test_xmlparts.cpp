// Reading package parts as trees and writing them back: load, _read_zip_xml,
// to_doc_xml, style_xml and reg_ns, on small fixtures and on the real corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pyc/errors.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "support/oracle_table.hpp"
#include "support/py_oracle.hpp"
#include "xml/xml.hpp"
#include "zudovudud/zudovudud.hpp"

namespace {

using namespace zudovudud;
using qmtest::error_kind;
using qmtest::EtreeView;
using qmtest::etree_compare;
using qmtest::xmllint_errors;

const std::string kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
const std::string W14 = "http://schemas.microsoft.com/office/word/2010/wordml";

std::string styles_part(const std::string& styles) {
  return kDecl + "\r\n" + R"(<w:styles xmlns:w=")" + W + R"(" xmlns:w14=")" + W14 +
         R"(" xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" mc:Ignorable="w14">)" + styles +
         "</w:styles>";
}

const std::string kStyles = styles_part(
    R"(<w:docDefaults><w:style w:styleId="Nested"/></w:docDefaults>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:rPr w14:x="1"><w:b/></w:rPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="second"/></w:style>)"
    R"(<w:style w:type="character" w:styleId="a3"><w:name w:val="x &amp; y"/></w:style>)");

TEST(XmlParts, RegNsRegistersTheFixedPrefixesIdempotently) {
  xml::register_prefix(W, "not_w");  // someone else changed it; reg_ns restores it
  reg_ns();
  EXPECT_EQ(xml::registered_prefix(W), "w");
  EXPECT_EQ(xml::registered_prefix(WP), "wp");
  EXPECT_EQ(xml::registered_prefix(A), "a");
  EXPECT_EQ(xml::registered_prefix(PIC), "pic");
  EXPECT_EQ(WR, "{" + W + "}");
  xml::Document doc = xml::Document::parse(R"(<x:document xmlns:x=")" + W + R"("><x:body/></x:document>)");
  const std::string first = to_doc_xml(doc.root());
  for (int i = 0; i < 5; ++i) reg_ns();
  EXPECT_EQ(to_doc_xml(doc.root()), first);
  EXPECT_EQ(first, kDecl + "\n" + R"(<w:document xmlns:w=")" + W + R"("><w:body/></w:document>)");
}

TEST(XmlParts, LoadReadsTheMainDocument) {
  qmtest::TempDir tmp;
  const auto path = tmp / "a.docx";
  qmtest::make_docx(path, "<w:p><w:r><w:t>Hello 世界</w:t></w:r></w:p>", {{"word/styles.xml", kStyles}});
  Loaded loaded = load(path);
  ASSERT_TRUE(loaded.archive);
  EXPECT_EQ(xml::tag(loaded.root()), WR + "document");
  EXPECT_EQ(xml::wt_text(loaded.root()), "Hello 世界");
  // The archive stays open for further parts.
  std::optional<xml::Document> styles = _read_zip_xml(*loaded.archive, "word/styles.xml");
  ASSERT_TRUE(styles.has_value());
  EXPECT_EQ(xml::children(styles->root(), WR + "style").size(), 3u);
  EXPECT_FALSE(_read_zip_xml(*loaded.archive, "word/comments.xml").has_value());
  EXPECT_FALSE(_read_zip_xml(*loaded.archive, "WORD/STYLES.XML").has_value()) << "names are case-sensitive";
  const std::string out = to_doc_xml(loaded.root());
  EXPECT_TRUE(pyc::startswith(out, kDecl + "\n<w:document ")) << out;
  EXPECT_TRUE(pyc::endswith(out, "</w:document>")) << "nothing after the root";
  EXPECT_TRUE(pyc::contains(out, R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")"))
      << "an unused declaration stays";

  // The root is known by its namespace, whatever prefix the part gives it.
  const auto other_prefix = tmp / "x.docx";
  qmtest::make_package(other_prefix, {{"word/document.xml", R"(<x:document xmlns:x=")" + W +
                                                                R"("><x:body><x:p><x:r><x:t>x</x:t></x:r></x:p></x:body></x:document>)"}});
  EXPECT_EQ(xml::wt_text(load(other_prefix).root()), "x");
}

TEST(XmlParts, LoadErrorsReachTheCaller) {
  qmtest::TempDir tmp;
  qmtest::make_package(tmp / "nodoc.docx", {{"[Content_Types].xml", "<Types/>"}});
  qmtest::make_package(tmp / "latin1.docx",
                       {{"word/document.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><w:document xmlns:w=\"" +
                                                  W + "\">caf\xe9</w:document>"}});
  qmtest::make_package(tmp / "broken.docx", {{"word/document.xml", "<w:document xmlns:w=\"" + W + "\"><w:body>"}});
  qmtest::write_bytes(tmp / "text.docx", "this is not a zip archive\n");
  // Well-formed main parts that no Word program opens as a document.
  const std::string strict = "http://purl.oclc.org/ooxml/wordprocessingml/main";
  qmtest::make_package(tmp / "body.docx", {{"word/document.xml", qmtest::w_part("body", "<w:p/>")}});
  qmtest::make_package(tmp / "glossary.docx", {{"word/document.xml", qmtest::w_part("glossaryDocument", "")}});
  qmtest::make_package(tmp / "strict.docx", {{"word/document.xml", qmtest::w_part("document", "<w:body/>", strict)}});
  qmtest::make_package(tmp / "bare.docx", {{"word/document.xml", "<document><body><p/></body></document>"}});
  qmtest::make_package(tmp / "html.docx", {{"word/document.xml", "<html xmlns=\"http://www.w3.org/1999/xhtml\"/>"}});
  struct Row {
    const char* what;
    std::filesystem::path path;
    const char* kind;
    std::string message;  // prefix of the message, when it is ours
  };
  const Row rows[] = {
      {"missing file", tmp / "missing.docx", "FileNotFoundError", ""},
      {"not a zip", tmp / "text.docx", "BadZipFile", ""},
      {"no main part", tmp / "nodoc.docx", "KeyError", "There is no item named 'word/document.xml' in the archive"},
      {"not UTF-8", tmp / "latin1.docx", "ParseError", "word/document.xml: "},
      {"not well-formed", tmp / "broken.docx", "ParseError", "word/document.xml: "},
      {"a body as the root", tmp / "body.docx", "ValueError",
       "word/document.xml: the root element is {" + W + "}body, not w:document of the namespace " + W},
      {"a glossary as the root", tmp / "glossary.docx", "ValueError",
       "word/document.xml: the root element is {" + W + "}glossaryDocument, not w:document"},
      {"the Strict namespace", tmp / "strict.docx", "ValueError",
       "word/document.xml: the root element is {" + strict + "}document, not w:document"},
      {"no namespace", tmp / "bare.docx", "ValueError", "word/document.xml: the root element is document, not"},
      {"another vocabulary", tmp / "html.docx", "ValueError",
       "word/document.xml: the root element is {http://www.w3.org/1999/xhtml}html, not"},
  };
  for (const Row& r : rows) {
    std::string message;
    EXPECT_EQ(error_kind([&] { load(r.path); }, &message), r.kind) << r.what;
    EXPECT_TRUE(pyc::startswith(message, r.message)) << r.what << ": " << message;
  }
  zip::Reader z(tmp / "broken.docx");
  EXPECT_EQ(error_kind([&] { _read_zip_xml(z, "word/document.xml"); }), "ParseError");
}

TEST(XmlParts, StyleXmlFindsDirectChildrenByExactId) {
  qmtest::TempDir tmp;
  const auto with_styles = tmp / "t.docx";
  const auto without = tmp / "n.docx";
  const auto other_prefix = tmp / "o.docx";
  qmtest::make_docx(with_styles, "", {{"word/styles.xml", kStyles}});
  qmtest::make_docx(without, "");
  qmtest::make_docx(other_prefix, "",
                    {{"word/styles.xml", R"(<s:styles xmlns:s=")" + W +
                                             R"("><s:style s:styleId="A"><s:name s:val="n"/></s:style></s:styles>)"}});
  const std::string heading1 = R"(<w:style xmlns:w=")" + W + R"(" w:type="paragraph" w:styleId="Heading1">)"
                               R"(<w:name w:val="heading 1"/><w:rPr xmlns:w14=")" + W14 +
                               R"(" w14:x="1"><w:b/></w:rPr></w:style>)";
  struct Row {
    const char* what;
    std::filesystem::path path;
    std::string sid, want;
  };
  const Row rows[] = {
      {"present, the first of two", with_styles, "Heading1", heading1},
      {"escaped value", with_styles, "a3",
       R"(<w:style xmlns:w=")" + W + R"(" w:type="character" w:styleId="a3"><w:name w:val="x &amp; y"/></w:style>)"},
      {"missing id", with_styles, "Missing", ""},
      {"id differing in case", with_styles, "heading1", ""},
      {"empty id", with_styles, "", ""},
      {"not a direct child", with_styles, "Nested", ""},
      {"no styles part", without, "Heading1", ""},
      {"another prefix for w", other_prefix, "A",
       R"(<w:style xmlns:w=")" + W + R"(" w:styleId="A"><w:name w:val="n"/></w:style>)"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(style_xml(r.path, r.sid), r.want) << r.what;
    if (!r.want.empty()) {
      EXPECT_EQ(xmllint_errors(r.want), "") << r.what;
    }
  }
  qmtest::make_docx(tmp / "bad.docx", "", {{"word/styles.xml", "<w:styles>"}});
  EXPECT_EQ(error_kind([&] { style_xml(tmp / "bad.docx", "A"); }), "ParseError");
  EXPECT_EQ(error_kind([&] { style_xml(tmp / "missing.docx", "A"); }), "FileNotFoundError");
}

std::vector<std::filesystem::path> corpus_docx() {
  std::vector<std::filesystem::path> out;
  for (const char* dir : {"templates", "theses"}) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(qmtest::corpus_path(dir), ec))
      if (e.path().extension() == ".docx") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(XmlParts, CorpusDocumentsRoundTrip) {
  const auto files = corpus_docx();
  if (files.empty()) GTEST_SKIP() << "no corpus at " << qmtest::corpus_path("");
  QM_REQUIRE_PYTHON();
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    Loaded loaded = load(path);
    const std::string src = loaded.archive->read("word/document.xml", zip::kMaxXmlPartBytes);
    const std::string out = to_doc_xml(loaded.root());
    EXPECT_TRUE(pyc::startswith(out, kDecl + "\n<w:document "));
    EXPECT_EQ(pyc::count(out, "ns0"), pyc::count(src, "ns0")) << "no invented prefix (the source may quote one)";
    EXPECT_EQ(xmllint_errors(out), "");
    EtreeView v = etree_compare(src, out);
    EXPECT_EQ(v.tree, "equal");
    EXPECT_EQ(v.ns_a, v.ns_b);
    // Parsing our text again gives the same text.
    EXPECT_EQ(to_doc_xml(xml::Document::parse(out).root()), out);
  }
}

TEST(XmlParts, CorpusStylesMatchElementTree) {
  const auto files = corpus_docx();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  QM_REQUIRE_PYTHON();
  static const char* kProgram = R"PY(
import sys, zipfile, xml.etree.ElementTree as ET
path, sid, ours = sys.stdin.buffer.read().split(b'\n', 2)
W = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'
root = ET.fromstring(zipfile.ZipFile(path.decode()).read('word/styles.xml'))
want = next(s for s in root.findall(W + 'style') if s.get(W + 'styleId') == sid.decode())
def same(x, y):
    return (x.tag == y.tag and x.attrib == y.attrib and (x.text or '') == (y.text or '') and len(x) == len(y)
            and all((a.tail or '') == (b.tail or '') and same(a, b) for a, b in zip(x, y)))
print('equal' if same(want, ET.fromstring(ours)) else 'differ')
)PY";
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    zip::Reader z(path);
    std::optional<xml::Document> styles = _read_zip_xml(z, "word/styles.xml");
    ASSERT_TRUE(styles.has_value());
    std::vector<xml::Element*> all = xml::children(styles->root(), WR + "style");
    ASSERT_FALSE(all.empty());
    // The first, one from the middle and the last style of the template.
    for (const xml::Element* s : {all.front(), all[all.size() / 2], all.back()}) {
      const std::string sid = xml::attr(s, WR + "styleId").value_or("");
      const std::string text = style_xml(path, sid);
      EXPECT_TRUE(pyc::startswith(text, R"(<w:style xmlns:w=")" + W + "\"")) << text.substr(0, 100);
      EXPECT_EQ(xmllint_errors(text), "") << sid;
      EXPECT_EQ(qmtest::py_run(kProgram, path.string() + "\n" + sid + "\n" + text), "equal\n") << sid;
    }
  }
}

}  // namespace
