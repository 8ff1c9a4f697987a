// The XML element layer: ElementTree traversal rules, strict parsing,
// building trees, and the prefix-keeping writer (checked against
// ElementTree and xmllint).
#include <gtest/gtest.h>
#include <libxml/xmlmemory.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "pyc/errors.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "support/oracle_table.hpp"
#include "support/py_oracle.hpp"
#include "xml/xml.hpp"
#include "zip/zip.hpp"

namespace {

using qmtest::error_kind;
using qmtest::EtreeView;
using qmtest::etree_compare;
using qmtest::xmllint_errors;

const std::string& W = qmtest::kW;
const std::string WR = "{" + W + "}";
const std::string WP = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
const std::string A = "http://schemas.openxmlformats.org/drawingml/2006/main";
const std::string PIC = "http://schemas.openxmlformats.org/drawingml/2006/picture";
const std::string W14 = "http://schemas.microsoft.com/office/word/2010/wordml";
const std::string MC = "http://schemas.openxmlformats.org/markup-compatibility/2006";
const std::string CT = "http://schemas.openxmlformats.org/package/2006/content-types";
const std::string XMLNS = "http://www.w3.org/XML/1998/namespace";
const std::string kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

void register_toolkit_prefixes() {
  xml::register_prefix(W, "w");
  xml::register_prefix(WP, "wp");
  xml::register_prefix(A, "a");
  xml::register_prefix(PIC, "pic");
}

class XmlTest : public ::testing::Test {
 protected:
  void SetUp() override { register_toolkit_prefixes(); }
};

std::string part_text(const xml::Element* root) { return kDecl + "\n" + xml::serialize(root); }

std::string kind_of_parse(std::string_view bytes, std::string* message = nullptr) {
  return error_kind([&] { xml::Document::parse(bytes, "word/x.xml"); }, message);
}

// --- ElementTree traversal ------------------------------------------------------

const std::string kFixture =
    R"(<w:document xmlns:w=")" + W +
    R"("><w:body><w:p><w:r><w:t>Ab</w:t><w:t xml:space="preserve"> </w:t></w:r>)"
    R"(<w:r><w:pict><w:txbxContent><w:p><w:r><w:t>in</w:t></w:r></w:p></w:txbxContent></w:pict></w:r></w:p>)"
    R"(<w:tbl><w:tr><w:tc><w:p w:val="x" val="y"><w:r><w:t>c<!--k-->d</w:t></w:r></w:p></w:tc></w:tr></w:tbl></w:body></w:document>)";

TEST_F(XmlTest, TraversalMatchesElementTree) {
  xml::Document doc = xml::Document::parse(kFixture);
  xml::Element* document = doc.root();
  xml::Element* body = xml::first_child(document, WR + "body");
  ASSERT_NE(body, nullptr);
  xml::Element* p1 = xml::first_child(body, WR + "p");
  ASSERT_NE(p1, nullptr);
  std::vector<xml::Element*> all_p = xml::iter(body, WR + "p");
  ASSERT_EQ(all_p.size(), 3u);
  xml::Element* tc_p = all_p[2];

  struct Count {
    const char* call;
    std::size_t got, want;
  };
  const Count counts[] = {
      {"p1.iter(p)", xml::iter(p1, WR + "p").size(), 2},
      {"p1.findall(.//p)", xml::descendants(p1, WR + "p").size(), 1},
      {"body.iter(p)", xml::iter(body, WR + "p").size(), 3},
      {"body.findall(.//p)", xml::descendants(body, WR + "p").size(), 3},
      {"body.findall(p)", xml::children(body, WR + "p").size(), 1},
      {"list(body)", xml::elements(body).size(), 2},
      {"document.iter()", xml::iter(document).size(), 18},
      {"document.findall(.//*)", xml::descendants(document).size(), 17},
      {"document.iter(t)", xml::iter(document, WR + "t").size(), 4},
      {"body.iter(t) unqualified", xml::iter(body, "t").size(), 0},
  };
  for (const Count& c : counts) EXPECT_EQ(c.got, c.want) << c.call;

  EXPECT_EQ(xml::first_child(document, WR + "p"), nullptr) << "find() looks at direct children only";
  EXPECT_EQ(xml::attr(tc_p, WR + "val"), "x");
  EXPECT_EQ(xml::attr_plain(tc_p, "val"), "y");
  EXPECT_EQ(xml::attr(tc_p, "val"), "y");
  EXPECT_EQ(xml::attr(tc_p, WR + "missing"), std::nullopt);
  EXPECT_EQ(xml::attr_plain(p1, "val"), std::nullopt);
  xml::Element* commented = xml::iter(tc_p, WR + "t").at(0);
  EXPECT_EQ(xml::text(commented), "cd");
  EXPECT_EQ(xml::wt_text(p1), "Ab in");
  EXPECT_EQ(xml::wt_text(commented), "cd") << "wt_text includes the element itself";
  EXPECT_EQ(xml::parent(document), nullptr);
  EXPECT_EQ(xml::parent(p1), body);
  EXPECT_TRUE(xml::is_ancestor(document, tc_p));
  EXPECT_FALSE(xml::is_ancestor(tc_p, tc_p));
  EXPECT_EQ(xml::index_in_parent(xml::elements(body)[1]), 1);
  EXPECT_EQ(xml::next_element(p1), xml::elements(body)[1]);
  EXPECT_EQ(xml::prev_element(p1), nullptr);
  EXPECT_EQ(xml::tag(p1), WR + "p");
  EXPECT_EQ(xml::local_name(p1), "p");
  EXPECT_EQ(xml::ns_uri(p1), W);
  EXPECT_TRUE(xml::is(p1, WR + "p"));
  EXPECT_FALSE(xml::is(p1, "p"));
  // is_named agrees with is() on every element of the fixture, for names
  // that share a prefix and namespaces that differ by their end.
  for (const xml::Element* el : xml::iter(document)) {
    for (const std::string local : {"p", "pPr", "t", "tc", "tbl", "", "body"}) {
      EXPECT_EQ(xml::is_named(el, W, local), xml::is(el, WR + local)) << xml::tag(el) << " " << local;
      EXPECT_FALSE(xml::is_named(el, W + "x", local));
      EXPECT_FALSE(xml::is_named(el, W.substr(0, W.size() - 1), local));
    }
  }
  EXPECT_FALSE(xml::is_named(nullptr, W, "p"));
  xml::Document plain = xml::Document::parse("<a><b/></a>");
  EXPECT_TRUE(xml::is_named(plain.root(), "", "a"));
  EXPECT_FALSE(xml::is_named(plain.root(), W, "a"));
  EXPECT_FALSE(xml::is_named(plain.root(), "", "ab"));
  EXPECT_EQ(xml::attrs(tc_p), (std::vector<std::pair<std::string, std::string>>{{WR + "val", "x"}, {"val", "y"}}));
  EXPECT_EQ(xml::attr(xml::iter(p1, WR + "t").at(1), "{" + XMLNS + "}space"), "preserve");
  EXPECT_EQ(xml::text(xml::create(doc, WR + "t")), "") << "ET gives None; we give the empty string";
}

TEST_F(XmlTest, TextTailAndIterText) {
  xml::Document doc = xml::Document::parse("<a>x<!--c-->y<b>in<i/>side</b>t1<?pi d?>t2<c/><![CDATA[<z>]]></a>");
  xml::Element* a = doc.root();
  xml::Element* b = xml::first_child(a, "b");
  xml::Element* c = xml::first_child(a, "c");
  struct Row {
    const char* what;
    std::string got, want;
  };
  const Row rows[] = {
      {"a.text", xml::text(a), "xy"},
      {"b.text", xml::text(b), "in"},
      {"b.tail", xml::tail(b), "t1t2"},
      {"c.tail (CDATA merged)", xml::tail(c), "<z>"},
      {"a.itertext", xml::itertext(a), "xyinsidet1t2<z>"},
      {"b.itertext", xml::itertext(b), "inside"},
      {"a.tail", xml::tail(a), ""},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.what;
}

TEST_F(XmlTest, SetAttrKeepsOrderAndReplacesInPlace) {
  xml::Document doc = xml::Document::parse(R"(<a x="1" y="2"/>)");
  xml::set_attr(doc.root(), "x", "3");
  xml::set_attr(doc.root(), "z", "4");
  EXPECT_EQ(xml::serialize(doc.root()), R"(<a x="3" y="2" z="4"/>)");
  EXPECT_TRUE(xml::remove_attr(doc.root(), "y"));
  EXPECT_FALSE(xml::remove_attr(doc.root(), "y"));
  EXPECT_EQ(xml::serialize(doc.root()), R"(<a x="3" z="4"/>)");
}

TEST_F(XmlTest, InsertCountsElementsOnly) {
  struct Row {
    std::size_t k;
    const char* want;
  };
  const Row rows[] = {
      {0, "<p><n/><a/>t1<b/>t2</p>"},
      {1, "<p><a/>t1<n/><b/>t2</p>"},
      {2, "<p><a/>t1<b/>t2<n/></p>"},
      {9, "<p><a/>t1<b/>t2<n/></p>"},
  };
  for (const Row& r : rows) {
    xml::Document doc = xml::Document::parse("<p><a/>t1<b/>t2</p>");
    xml::insert_at(doc.root(), r.k, xml::create(doc, "n"));
    EXPECT_EQ(xml::serialize(doc.root()), r.want) << "k=" << r.k;
  }
}

TEST_F(XmlTest, MovingKeepsIdentity) {
  xml::Document doc = xml::Document::parse("<r><a><x/></a><b/><c/></r>");
  xml::Element* r = doc.root();
  xml::Element* x = xml::descendants(r, "x").at(0);
  xml::Element* b = xml::first_child(r, "b");
  xml::Element* c = xml::first_child(r, "c");
  xml::append(b, x);
  EXPECT_EQ(xml::first_child(b, "x"), x);
  EXPECT_EQ(xml::serialize(r), "<r><a/><b><x/></b><c/></r>");
  xml::insert_before(b, c);
  EXPECT_EQ(xml::serialize(r), "<r><a/><c/><b><x/></b></r>");
  xml::insert_after(b, xml::first_child(r, "a"));
  EXPECT_EQ(xml::serialize(r), "<r><c/><b><x/></b><a/></r>");
  xml::remove(c);
  EXPECT_EQ(xml::serialize(r), "<r><b><x/></b><a/></r>");
  EXPECT_EQ(xml::parent(c), nullptr);
  xml::append(c, b);  // into the removed element: b leaves the tree with it
  EXPECT_EQ(xml::serialize(r), "<r><a/></r>");
  EXPECT_EQ(xml::serialize(c), "<c><b><x/></b></c>");
}

TEST_F(XmlTest, RefusesImpossibleMoves) {
  xml::Document one = xml::Document::parse("<r><a><b/></a></r>");
  xml::Document two = xml::Document::parse("<s/>");
  xml::Element* a = xml::first_child(one.root(), "a");
  xml::Element* b = xml::first_child(a, "b");
  EXPECT_EQ(error_kind([&] { xml::append(b, a); }), "ValueError") << "into its own descendant";
  EXPECT_EQ(error_kind([&] { xml::append(a, a); }), "ValueError") << "into itself";
  EXPECT_EQ(error_kind([&] { xml::append(two.root(), a); }), "ValueError") << "across documents";
  EXPECT_EQ(error_kind([&] { xml::insert_before(one.root(), b); }), "ValueError") << "beside the root";
  EXPECT_EQ(xml::serialize(one.root()), "<r><a><b/></a></r>") << "a refused move changes nothing";
}

TEST_F(XmlTest, SetTextAndTailReplaceOnlyText) {
  xml::Document doc = xml::Document::parse("<a>x<!--c-->y<b/>t<!--d-->u<e/></a>");
  xml::Element* a = doc.root();
  xml::Element* b = xml::first_child(a, "b");
  xml::set_text(a, "z");
  EXPECT_EQ(xml::serialize(a), "<a>z<!--c--><b/>t<!--d-->u<e/></a>");
  xml::set_tail(b, "q&");
  EXPECT_EQ(xml::serialize(a), "<a>z<!--c--><b/>q&amp;<!--d--><e/></a>");
  xml::set_text(a, "");
  xml::set_tail(b, "");
  EXPECT_EQ(xml::serialize(a), "<a><!--c--><b/><!--d--><e/></a>");
  xml::set_text(b, "in");
  EXPECT_EQ(xml::text(b), "in");
  xml::Element* n = xml::sub_element(b, "n");
  xml::set_tail(n, "after");
  EXPECT_EQ(xml::serialize(b), "<b>in<n/>after</b>");
}

TEST_F(XmlTest, SetTextOnOneTextNodeWritesWhatReplacingItWould) {
  // One text node (short texts come from the parser's dictionary), text
  // before an element, CDATA, a comment first, nothing, and a new tree.
  xml::Document doc = xml::Document::parse("<a><t>a</t><t>old text</t><u><![CDATA[c]]></u><v>x<e/>y</v>"
                                           "<c><!--k-->z</c><n/></a>");
  const std::vector<xml::Element*> els = xml::elements(doc.root());
  const std::pair<std::string_view, std::string_view> sets[] = {
      {"b&", "<t>b&amp;</t>"}, {"\x01new", "<t>new</t>"}, {"d", "<u>d</u>"},
      {"z", "<v>z<e/>y</v>"},  {"w", "<c>w<!--k--></c>"},     {"m", "<n>m</n>"},
  };
  for (std::size_t i = 0; i < std::size(sets); ++i) {
    xml::set_text(els[i], sets[i].first);
    EXPECT_EQ(xml::serialize(els[i]), sets[i].second) << i;
  }
  xml::set_text(els[0], "");
  EXPECT_EQ(xml::serialize(els[0]), "<t/>");
  xml::Document made = xml::Document::with_root("r");
  xml::Element* t = xml::sub_element(made.root(), "t");
  for (std::string_view v : {"one", "two", "three"}) xml::set_text(t, v);
  EXPECT_EQ(xml::serialize(made.root()), "<r><t>three</t></r>");
}

TEST_F(XmlTest, NextInSubtreeWalksTheDescendantsInOrder) {
  xml::Document doc = xml::Document::parse(kFixture);
  for (const xml::Element* top : xml::iter(doc.root())) {
    std::vector<xml::Element*> walked;
    for (xml::Element* el = xml::next_in_subtree(top, top); el; el = xml::next_in_subtree(el, top))
      walked.push_back(el);
    EXPECT_EQ(walked, xml::descendants(top)) << xml::tag(top);
  }
  EXPECT_EQ(xml::next_in_subtree(nullptr, nullptr), nullptr);
}

// --- parsing ------------------------------------------------------------------

TEST_F(XmlTest, RefusesBadInputWithAClearError) {
  struct Row {
    const char* what;
    std::string bytes;
  };
  const Row rows[] = {
      {"invalid UTF-8 in text", "<a>\xff</a>"},
      {"invalid UTF-8 in an attribute", "<a b='\xc3\x28'/>"},
      {"invalid UTF-8 in a comment", "<a><!-- \xe9 --></a>"},
      {"invalid UTF-8 in a name", "<a\xe9/>"},
      {"overlong encoding", "<a>\xc0\xaf</a>"},
      {"encoded surrogate", "<a>\xed\xa0\x80</a>"},
      {"truncated sequence at the end", "<a>x</a>\xe4\xb8"},
      {"declared ISO-8859-1 with byte E9", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xe9</a>"},
      {"truncated XML", "<a><b>text"},
      {"empty part", ""},
      {"only a declaration", kDecl},
      {"duplicate attribute", R"(<a x="1" x="2"/>)"},
      {"duplicate namespaced attribute", R"(<a xmlns:p="u" xmlns:q="u" p:x="1" q:x="2"/>)"},
      {"unbound element prefix", "<w:a/>"},
      {"unbound attribute prefix", R"(<a w:x="1"/>)"},
      {"undefined entity", "<a>&e;</a>"},
      {"forbidden character reference", "<a>&#1;</a>"},
      {"raw control character", "<a>\x01</a>"},
      {"two roots", "<a/><b/>"},
      {"mismatched end tag", "<a></b>"},
      {"bare DOCTYPE", "<!DOCTYPE a><a/>"},
      {"billion laughs",
       R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">)"
       R"(<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">)"
       R"(<!ENTITY lol4 "&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;">)"
       R"(<!ENTITY lol5 "&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;">)"
       R"(<!ENTITY lol6 "&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;">)"
       R"(<!ENTITY lol7 "&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;">)"
       R"(<!ENTITY lol8 "&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;">)"
       R"(<!ENTITY lol9 "&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;">]><lolz>&lol9;</lolz>)"},
      {"external entity", R"(<!DOCTYPE a [<!ENTITY e SYSTEM "file:///etc/passwd">]><a>&e;</a>)"},
      {"external DTD", R"(<!DOCTYPE a SYSTEM "http://127.0.0.1:9/x.dtd"><a/>)"},
      {"parameter entity", R"(<!DOCTYPE a [<!ENTITY % p SYSTEM "file:///etc/passwd"> %p;]><a/>)"},
  };
  for (const Row& r : rows) {
    std::string message;
    EXPECT_EQ(kind_of_parse(r.bytes, &message), "ParseError") << r.what;
    EXPECT_TRUE(pyc::startswith(message, "word/x.xml: ")) << r.what << ": " << message;
    EXPECT_GT(message.size(), std::string("word/x.xml: ").size()) << r.what;
  }
}

TEST_F(XmlTest, ErrorMessageNamesPartAndLine) {
  std::string message;
  ASSERT_EQ(kind_of_parse("<a>\n\n<b></a>", &message), "ParseError");
  EXPECT_TRUE(pyc::contains(message, "line 3")) << message;
  ASSERT_EQ(kind_of_parse("<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", &message), "ParseError");
  EXPECT_TRUE(pyc::contains(message, "DOCTYPE")) << message;
  ASSERT_EQ(kind_of_parse("<a>\n\xff</a>", &message), "ParseError");
  EXPECT_TRUE(pyc::contains(message, "not valid UTF-8")) << message;
  EXPECT_TRUE(pyc::contains(message, "line 2")) << message;
}

TEST_F(XmlTest, AcceptsWhatWordWrites) {
  struct Row {
    const char* what;
    std::string bytes;
    std::string text;
  };
  const Row rows[] = {
      {"byte order mark", "\xef\xbb\xbf<a>x</a>", "x"},
      {"declaration with CRLF", kDecl + "\r\n<a>x</a>", "x"},
      {"declared ISO-8859-1 but ASCII", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>x</a>", "x"},
      {"UTF-8 text", "<a>中文𠀀é</a>", "中文𠀀é"},
      {"blank text kept", R"(<a xml:space="preserve"> </a>)", " "},
      {"blank text kept without xml:space", "<a>\n  </a>", "\n  "},
      {"CDATA merged", "<a>x<![CDATA[<&>]]>y</a>", "x<&>y"},
      {"character references", "<a>&#20013;&#x6587;&amp;&lt;&gt;&quot;&apos;</a>", "中文&<>\"'"},
      {"CR in text normalised", "<a>x\r\ny</a>", "x\ny"},
      {"escaped CR kept", "<a>x&#13;y</a>", "x\ry"},
  };
  for (const Row& r : rows) {
    std::string message;
    ASSERT_EQ(kind_of_parse(r.bytes, &message), "") << r.what << ": " << message;
    EXPECT_EQ(xml::text(xml::Document::parse(r.bytes).root()), r.text) << r.what;
  }
}

// A tree parsed only to be read keeps short texts inside their nodes; every
// reader sees what it sees in a tree parsed for editing.
TEST_F(XmlTest, ReadOnlyTreesReadAsEditableOnes) {
  const std::string long_text(40, 'x');
  const std::string inputs[] = {
      kFixture,
      R"(<a v="1" w="short" x=")" + long_text + R"(" y="" z="a&amp;b&#20013;">x<!--c-->y<b k="&lt;">in<i/>s</b>t<?p d?>u</a>)",
      "<a>x<![CDATA[<&>]]>y<b>中</b>" + long_text + "<c>&#13;</c><d>\n  </d><e xml:space=\"preserve\"> </e></a>",
  };
  for (const std::string& bytes : inputs) {
    const xml::Document edit = xml::Document::parse(bytes);
    const xml::Document read = xml::Document::parse(bytes, "part", xml::Document::Use::kReadOnly);
    EXPECT_EQ(xml::serialize(read.root()), xml::serialize(edit.root())) << bytes;
    const std::vector<xml::Element*> a = xml::iter(edit.root()), b = xml::iter(read.root());
    ASSERT_EQ(a.size(), b.size()) << bytes;
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(xml::attrs(b[i]), xml::attrs(a[i])) << bytes << " #" << i;
      EXPECT_EQ(xml::text(b[i]), xml::text(a[i])) << bytes << " #" << i;
      EXPECT_EQ(xml::tail(b[i]), xml::tail(a[i])) << bytes << " #" << i;
      EXPECT_EQ(xml::itertext(b[i]), xml::itertext(a[i])) << bytes << " #" << i;
    }
  }
}

TEST_F(XmlTest, RefusesAPartAboveTheSizeLimit) {
  // A mapping that is never touched: the size is checked before any byte is read.
  std::size_t n = xml::kMaxPartBytes + 1;
  void* p = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  std::string message;
  EXPECT_EQ(kind_of_parse(std::string_view(static_cast<const char*>(p), n), &message), "ParseError");
  EXPECT_TRUE(pyc::contains(message, "limit")) << message;
  munmap(p, n);
}

// --- writing -------------------------------------------------------------------

// A Word document part as Word 2019 writes it: 32 declarations on the root,
// most of them used by no name, listed in mc:Ignorable; a and pic declared
// where Word declares them.
std::string word_like_document() {
  return kDecl + "\r\n" +
         R"(<w:document xmlns:wpc="http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas" )"
         R"(xmlns:cx="http://schemas.microsoft.com/office/drawing/2014/chartex" )"
         R"(xmlns:cx1="http://schemas.microsoft.com/office/drawing/2015/9/8/chartex" )"
         R"(xmlns:cx2="http://schemas.microsoft.com/office/drawing/2015/10/21/chartex" )"
         R"(xmlns:cx3="http://schemas.microsoft.com/office/drawing/2016/5/9/chartex" )"
         R"(xmlns:cx4="http://schemas.microsoft.com/office/drawing/2016/5/10/chartex" )"
         R"(xmlns:cx5="http://schemas.microsoft.com/office/drawing/2016/5/11/chartex" )"
         R"(xmlns:cx6="http://schemas.microsoft.com/office/drawing/2016/5/12/chartex" )"
         R"(xmlns:cx7="http://schemas.microsoft.com/office/drawing/2016/5/13/chartex" )"
         R"(xmlns:cx8="http://schemas.microsoft.com/office/drawing/2016/5/14/chartex" )"
         R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" )"
         R"(xmlns:aink="http://schemas.microsoft.com/office/drawing/2016/ink" )"
         R"(xmlns:am3d="http://schemas.microsoft.com/office/drawing/2017/model3d" )"
         R"(xmlns:o="urn:schemas-microsoft-com:office:office" )"
         R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
         R"(xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math" )"
         R"(xmlns:v="urn:schemas-microsoft-com:vml" )"
         R"(xmlns:wp14="http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing" )"
         R"(xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" )"
         R"(xmlns:w10="urn:schemas-microsoft-com:office:word" )"
         R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
         R"(xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml" )"
         R"(xmlns:w15="http://schemas.microsoft.com/office/word/2012/wordml" )"
         R"(xmlns:w16cex="http://schemas.microsoft.com/office/word/2018/wordml/cex" )"
         R"(xmlns:w16cid="http://schemas.microsoft.com/office/word/2016/wordml/cid" )"
         R"(xmlns:w16="http://schemas.microsoft.com/office/word/2018/wordml" )"
         R"(xmlns:w16sdtdh="http://schemas.microsoft.com/office/word/2020/wordml/sdtdatahash" )"
         R"(xmlns:w16se="http://schemas.microsoft.com/office/word/2015/wordml/symex" )"
         R"(xmlns:wpg="http://schemas.microsoft.com/office/word/2010/wordprocessingGroup" )"
         R"(xmlns:wpi="http://schemas.microsoft.com/office/word/2010/wordprocessingInk" )"
         R"(xmlns:wne="http://schemas.microsoft.com/office/word/2006/wordml" )"
         R"(xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" )"
         R"(mc:Ignorable="w14 w15 w16se w16cid w16 w16cex w16sdtdh wp14">)"
         "<w:body>\n"
         R"(<w:p w14:paraId="1A2B3C4D" w14:textId="77777777" w:rsidR="00740F2A" w:rsidRDefault="00740F2A">)"
         R"(<w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:t xml:space="preserve"> </w:t></w:r>)"
         R"(<w:r><w:t>A &amp; B &lt; C &gt; D "q" 'a' 中文&#13;</w:t></w:r></w:p>)"
         "\n"
         R"(<w:p><w:r><w:drawing><wp:inline distT="0"><wp:extent cx="1" cy="2"/><wp:docPr id="1" name="Pic &quot;1&quot;&#9;&#10;&#13;&lt;&amp;"/>)"
         R"(<a:graphic xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">)"
         R"(<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">)"
         R"(<pic:pic xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:blipFill>)"
         R"(<a:blip r:embed="rId5"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>)"
         "\n"
         R"(<w:p><w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wp:anchor>)"
         R"(<wp14:sizeRelH relativeFrom="margin"><wp14:pctWidth>0</wp14:pctWidth></wp14:sizeRelH>)"
         R"(<a:graphic xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">)"
         R"(<a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><wps:wsp><wps:txbx>)"
         R"(<w:txbxContent><w:p><w:r><w:t>box</w:t></w:r></w:p></w:txbxContent></wps:txbx></wps:wsp></a:graphicData>)"
         R"(</a:graphic></wp:anchor></w:drawing></mc:Choice><mc:Fallback><w:pict>)"
         R"(<v:shape id="s1" o:spid="_x0000_s1026" style="a:b;c:d"><v:textbox><w:txbxContent><w:p><w:r><w:t>box</w:t>)"
         R"(</w:r></w:p></w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>)"
         "\n<!-- a comment -->\n<?mso-application progid=\"Word.Document\"?>\n"
         R"(<w:p><m:oMathPara><m:oMath><m:r><m:t>x</m:t></m:r></m:oMath></m:oMathPara></w:p>)"
         R"(<w:tbl><w:tblPr><w:tblBorders><w:top w:val="single" w:sz="12"/></w:tblBorders></w:tblPr>)"
         R"(<w:tr><w:tc><w:p><w:r><w:t>c<!--k-->d</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)"
         R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr>)"
         "\n</w:body></w:document>";
}

TEST_F(XmlTest, WordDocumentRoundTripsWithEveryDeclaration) {
  const std::string src = word_like_document();
  xml::Document doc = xml::Document::parse(src, "word/document.xml");
  const std::string out = part_text(doc.root());
  EXPECT_TRUE(pyc::startswith(out, kDecl + "\n<w:document ")) << out.substr(0, 120);
  EXPECT_FALSE(pyc::contains(out, "ns0"));
  EXPECT_EQ(xmllint_errors(out), "");
  // Serialising again changes nothing.
  EXPECT_EQ(part_text(xml::Document::parse(out).root()), out);
  QM_REQUIRE_PYTHON();
  EtreeView v = etree_compare(src, out);
  EXPECT_EQ(v.tree, "equal");
  EXPECT_EQ(v.ns_a, v.ns_b);
  EXPECT_TRUE(pyc::contains(v.ns_b, "('w16sdtdh', 'http://schemas.microsoft.com/office/word/2020/wordml/sdtdatahash')"))
      << v.ns_b;
}

TEST_F(XmlTest, ToolkitNamespacesGetTheirFixedPrefixes) {
  struct Row {
    const char* what;
    std::string src, want;
  };
  const Row rows[] = {
      {"another prefix for w", R"(<x:document xmlns:x=")" + W + R"("><x:body><x:p x:val="1"/></x:body></x:document>)",
       R"(<w:document xmlns:w=")" + W + R"("><w:body><w:p w:val="1"/></w:body></w:document>)"},
      {"w as the default namespace", R"(<document xmlns=")" + W + R"("><body><p/></body></document>)",
       R"(<w:document xmlns:w=")" + W + R"("><w:body><w:p/></w:body></w:document>)"},
      {"ns0 from an ElementTree writer",
       R"(<ns0:document xmlns:ns0=")" + W + R"(" xmlns:ns1=")" + A + R"("><ns1:blip ns0:val="v"/></ns0:document>)",
       R"(<w:document xmlns:w=")" + W + R"(" xmlns:a=")" + A + R"("><a:blip w:val="v"/></w:document>)"},
      {"two prefixes for w on one element",
       R"(<w:d xmlns:w=")" + W + R"(" xmlns:q=")" + W + R"("><q:p/></w:d>)",
       R"(<w:d xmlns:w=")" + W + R"("><w:p/></w:d>)"},
      {"w redeclared on a child", R"(<w:d xmlns:w=")" + W + R"("><q:p xmlns:q=")" + W + R"("/></w:d>)",
       R"(<w:d xmlns:w=")" + W + R"("><w:p xmlns:w=")" + W + R"("/></w:d>)"},
      {"an unqualified child under a default namespace",
       R"(<Types xmlns=")" + CT + R"("><x xmlns=""><y/></x></Types>)",
       R"(<Types xmlns=")" + CT + R"("><x xmlns=""><y/></x></Types>)"},
      {"xml:space is never declared", R"(<w:t xmlns:w=")" + W + R"(" xml:space="preserve"> </w:t>)",
       R"(<w:t xmlns:w=")" + W + R"(" xml:space="preserve"> </w:t>)"},
      {"source prefix w for another namespace",
       R"(<q:d xmlns:q=")" + W + R"(" xmlns:w="urn:other"><w:x w:y="1"/></q:d>)",
       R"(<w:d xmlns:w=")" + W + R"("><w:x xmlns:w="urn:other" w:y="1"/></w:d>)"},
      {"escaping", "<a b=\"&quot;&lt;&gt;&amp;&#9;&#10;&#13;'\">&lt;&gt;&amp;\"'&#13;\t\n</a>",
       "<a b=\"&quot;&lt;>&amp;&#9;&#10;&#13;'\">&lt;&gt;&amp;\"'&#13;\t\n</a>"},
  };
  for (const Row& r : rows) {
    xml::Document doc = xml::Document::parse(r.src);
    std::string out = xml::serialize(doc.root());
    EXPECT_EQ(out, r.want) << r.what;
    EXPECT_EQ(xmllint_errors(out), "") << r.what;
    if (qmtest::py_available()) {
      EXPECT_EQ(etree_compare(r.src, out).tree, "equal") << r.what;
    }
  }
}

TEST_F(XmlTest, PrefixNeededForTwoNamespacesOnOneElementIsAnError) {
  xml::Document doc = xml::Document::parse(R"(<q:d xmlns:q=")" + W + R"(" xmlns:w="urn:other" w:y="1"/>)");
  try {
    xml::serialize(doc.root());
    FAIL() << "no error";
  } catch (const pyc::Error& e) {
    EXPECT_EQ(e.kind(), "ValueError");
  }
}

TEST_F(XmlTest, SubtreeDeclaresWhatItUses) {
  xml::Document doc = xml::Document::parse(word_like_document());
  xml::Element* first_p = xml::descendants(doc.root(), WR + "p").at(0);
  std::string out = xml::serialize(first_p);
  EXPECT_TRUE(pyc::startswith(out, R"(<w:p xmlns:w=")" + W + R"(" xmlns:w14=")" + W14 + R"(" w14:paraId=")")) << out;
  EXPECT_EQ(xmllint_errors(out), "");
  xml::Element* blip = xml::descendants(doc.root(), "{" + A + "}blip").at(0);
  EXPECT_EQ(xml::serialize(blip), R"(<a:blip xmlns:a=")" + A +
                                      R"(" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" r:embed="rId5"/>)");
}

// --- building -------------------------------------------------------------------

TEST_F(XmlTest, TreeFromScratchUsesRegisteredDefaultNamespace) {
  const std::string CT = "urn:x-test:types";  // registered here only
  xml::register_prefix(CT, "");
  xml::Document doc = xml::Document::with_root("{" + CT + "}Types");
  xml::Element* def = xml::sub_element(doc.root(), "{" + CT + "}Default");
  xml::set_attr(def, "Extension", "rels");
  xml::set_attr(def, "ContentType", "application/xml");
  xml::Element* plain = xml::sub_element(doc.root(), "Plain");
  EXPECT_EQ(xml::serialize(doc.root()), R"(<Types xmlns=")" + CT +
                                            R"("><Default Extension="rels" ContentType="application/xml"/>)"
                                            R"(<Plain xmlns=""/></Types>)");
  EXPECT_EQ(xml::tag(plain), "Plain");
  xml::register_prefix(CT, "ct");
  EXPECT_EQ(xml::serialize(doc.root()), R"(<ct:Types xmlns:ct=")" + CT +
                                            R"("><ct:Default Extension="rels" ContentType="application/xml"/>)"
                                            R"(<Plain/></ct:Types>)");
}

// Registering a list leaves every namespace under the prefix that one call
// each would leave it under, whether the list was the last registered (then
// nothing is done) or another registration came between.
TEST_F(XmlTest, RegisteringAListIsRegisteringEachInTurn) {
  const std::string X = "urn:x-test:x", Y = "urn:x-test:y", Z = "urn:x-test:z";
  const std::pair<std::string_view, std::string_view> list[] = {{X, "tx"}, {Y, "ty"}};
  const auto prefixes = [&] {
    std::string out;
    for (const std::string& ns : {X, Y, Z}) out += xml::registered_prefix(ns).value_or("-") + ",";
    return out;
  };
  xml::register_prefixes(list);
  EXPECT_EQ(prefixes(), "tx,ty,-,");
  xml::register_prefixes(list);  // the last ones registered: nothing to do
  EXPECT_EQ(prefixes(), "tx,ty,-,");
  xml::register_prefix(Z, "tx");  // takes X's prefix
  EXPECT_EQ(prefixes(), "-,ty,tx,");
  xml::register_prefixes(list);
  EXPECT_EQ(prefixes(), "tx,ty,-,");
  xml::register_prefix(X, "tz");
  xml::register_prefixes(list);
  EXPECT_EQ(prefixes(), "tx,ty,-,");
  xml::Document doc = xml::Document::with_root("{" + X + "}r");
  xml::sub_element(doc.root(), "{" + Y + "}c");
  EXPECT_EQ(xml::serialize(doc.root()), "<tx:r xmlns:tx=\"" + X + "\"><ty:c xmlns:ty=\"" + Y + "\"/></tx:r>");
}

TEST_F(XmlTest, CreatedElementsReuseTheDocumentsPrefixes) {
  xml::Document doc = xml::Document::parse(R"(<w:document xmlns:w=")" + W + R"(" xmlns:w14=")" + W14 +
                                           R"("><w:body/></w:document>)");
  xml::Element* body = xml::first_child(doc.root(), WR + "body");
  xml::Element* p = xml::sub_element(body, WR + "p");
  xml::set_attr(p, "{" + W14 + "}paraId", "01");
  xml::Element* t = xml::sub_element(xml::sub_element(p, WR + "r"), WR + "t");
  xml::set_attr(t, "{" + XMLNS + "}space", "preserve");
  xml::set_text(t, " x ");
  xml::Element* blip = xml::sub_element(p, "{" + A + "}blip");
  EXPECT_EQ(xml::serialize(doc.root()),
            R"(<w:document xmlns:w=")" + W + R"(" xmlns:w14=")" + W14 +
                R"("><w:body><w:p w14:paraId="01"><w:r><w:t xml:space="preserve"> x </w:t></w:r>)"
                R"(<a:blip xmlns:a=")" + A + R"("/></w:p></w:body></w:document>)");
  EXPECT_EQ(xml::tag(blip), "{" + A + "}blip");

  EXPECT_EQ(error_kind([&] { xml::create(doc, "{urn:nowhere}x"); }), "ValueError");
  EXPECT_EQ(error_kind([&] { xml::set_attr(p, "{urn:nowhere}x", "1"); }), "ValueError");
  EXPECT_EQ(error_kind([&] { xml::create(doc, WR + "bad name"); }), "ValueError");
  EXPECT_EQ(error_kind([&] { xml::create(doc, "{unclosed"); }), "ValueError");
  EXPECT_EQ(error_kind([&] { xml::set_attr(p, "a<b", "1"); }), "ValueError");
}

TEST_F(XmlTest, NamespaceDeclaredOnlyDeepInsideIsFound) {
  xml::Document doc = xml::Document::parse(R"(<r><x:a xmlns:x="urn:deep"/></r>)");
  xml::Element* n = xml::sub_element(doc.root(), "{urn:deep}b");
  EXPECT_EQ(xml::serialize(doc.root()), R"(<r><x:a xmlns:x="urn:deep"/><x:b xmlns:x="urn:deep"/></r>)");
  EXPECT_EQ(xml::tag(n), "{urn:deep}b");
}

TEST_F(XmlTest, CopyBetweenDocumentsKeepsPrefixesRight) {
  const std::string src_xml = R"(<x:document xmlns:x=")" + W + R"(" xmlns:w14=")" + W14 + R"(" xmlns:mc=")" + MC +
                              R"(" xmlns:foo="urn:foo" mc:Ignorable="w14"><x:body>)"
                              R"(<x:p w14:paraId="7" foo:k="v"><x:r><mc:AlternateContent><mc:Choice Requires="w14">)"
                              R"(<x:t xml:space="preserve"> a </x:t></mc:Choice></mc:AlternateContent></x:r>)"
                              R"(<x:r><bar:e xmlns:bar="urn:bar" bar:z="1"><!--c--><?pi x?>t</bar:e>tail</x:r></x:p>)"
                              R"(</x:body></x:document>)";
  xml::Element* copy = nullptr;
  xml::Document dst = xml::Document::parse(R"(<w:document xmlns:w=")" + W + R"("><w:body/></w:document>)");
  {
    xml::Document src = xml::Document::parse(src_xml);
    xml::Element* p = xml::descendants(src.root(), WR + "p").at(0);
    copy = xml::copy_into(dst, p);
    xml::append(xml::first_child(dst.root(), WR + "body"), copy);
    xml::set_attr(p, "{" + W14 + "}paraId", "changed");
  }  // the source is gone; the copy must not depend on it
  EXPECT_EQ(xml::attr(copy, "{" + W14 + "}paraId"), "7");
  EXPECT_EQ(xml::attr(copy, "{urn:foo}k"), "v");
  std::string out = xml::serialize(dst.root());
  EXPECT_EQ(out, R"(<w:document xmlns:w=")" + W + R"("><w:body><w:p xmlns:w14=")" + W14 +
                     R"(" xmlns:foo="urn:foo" w14:paraId="7" foo:k="v"><w:r><mc:AlternateContent xmlns:mc=")" + MC +
                     R"("><mc:Choice Requires="w14"><w:t xml:space="preserve"> a </w:t></mc:Choice></mc:AlternateContent>)"
                     R"(</w:r><w:r><bar:e xmlns:bar="urn:bar" bar:z="1"><!--c--><?pi x?>t</bar:e>tail</w:r></w:p>)"
                     R"(</w:body></w:document>)");
  EXPECT_EQ(xmllint_errors(out), "");
  // Copying within one document, then changing the copy, leaves the original alone.
  xml::Element* twin = xml::copy_into(copy, copy);
  xml::set_attr(twin, "{" + W14 + "}paraId", "8");
  xml::insert_after(copy, twin);
  EXPECT_EQ(xml::attr(copy, "{" + W14 + "}paraId"), "7");
  EXPECT_EQ(xml::attr(twin, "{" + W14 + "}paraId"), "8");
  EXPECT_EQ(xml::wt_text(twin), " a ");
}

TEST_F(XmlTest, XmlSafeDropsForbiddenCharacters) {
  struct Row {
    std::string in, want;
  };
  const Row rows[] = {
      {"plain", "plain"},
      {"a\x01" "b\x1f", "ab"},
      {std::string("x\0y", 3), "xy"},
      {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
      {"\xef\xbf\xbe|\xef\xbf\xbf", "|"},                   // U+FFFE, U+FFFF
      {"\xef\xbf\xbd\xef\xbf\xbc", "\xef\xbf\xbd\xef\xbf\xbc"},  // U+FFFD, U+FFFC stay
      {"\x7f\xc2\x85\xc2\x9f", "\x7f\xc2\x85\xc2\x9f"},     // DEL, NEL and C1 are allowed
      {"中文𠀀", "中文𠀀"},
      {"bad\xff", "bad\xef\xbf\xbd"},  // invalid UTF-8 becomes U+FFFD
  };
  for (const Row& r : rows) EXPECT_EQ(xml::xml_safe(r.in), r.want) << pyc::sanitize_utf8(r.in);
}

TEST_F(XmlTest, SettersWriteReadableParts) {
  xml::Document doc = xml::Document::parse("<a><t/></a>");
  xml::Element* t = xml::first_child(doc.root(), "t");
  xml::set_text(t, "x\x01y\x0b\xef\xbf\xbe<&>\r\n\t\"'");
  xml::set_attr(t, "v", "q\x02\"<&>\t\n\r'");
  xml::set_tail(t, "z\x1f");
  std::string out = xml::serialize(doc.root());
  EXPECT_EQ(xmllint_errors(out), "");
  QM_REQUIRE_PYTHON();
  EXPECT_EQ(etree_compare("<a><t v=\"q&quot;&lt;&amp;>&#9;&#10;&#13;'\">xy&lt;&amp;&gt;&#13;\n\t\"'</t>z</a>", out).tree,
            "equal");
}

// --- ownership -----------------------------------------------------------------

// Run under AddressSanitizer: every node is freed exactly once.
TEST_F(XmlTest, DetachedNodesAreFreedOnce) {
  xml::Document doc = xml::Document::parse("<r><a><b><c/></b></a><d/></r>");
  xml::Element* r = doc.root();
  xml::Element* a = xml::first_child(r, "a");
  xml::Element* b = xml::first_child(a, "b");
  xml::Element* c = xml::first_child(b, "c");
  xml::remove(a);
  xml::remove(a);  // twice
  xml::append(r, c);   // back from the removed subtree
  xml::remove(b);      // a removed node inside a removed subtree
  xml::Element* lone = xml::create(doc, "lone");
  xml::append(lone, xml::create(doc, "inner"));
  xml::Element* kept = xml::create(doc, "kept");
  xml::append(r, kept);
  xml::append(kept, b);  // the removed b comes back under a created element
  xml::copy_into(doc, a);  // a copy never inserted
  xml::remove(xml::first_child(r, "d"));
  EXPECT_EQ(xml::serialize(r), "<r><c/><kept><b/></kept></r>");
  xml::Document moved = std::move(doc);
  xml::Document other = xml::Document::parse("<s/>");
  other = std::move(moved);
  EXPECT_EQ(xml::serialize(other.root()), "<r><c/><kept><b/></kept></r>");
  xml::Document empty;
  EXPECT_FALSE(empty);
  xml::Element* e = xml::create(empty, "free");
  xml::set_attr(e, "k", "v");
}

TEST_F(XmlTest, RegistryFollowsElementTreeRules) {
  xml::register_prefix("urn:reg1", "rg");
  EXPECT_EQ(xml::registered_prefix("urn:reg1"), "rg");
  xml::register_prefix("urn:reg2", "rg");  // a prefix names one namespace
  EXPECT_EQ(xml::registered_prefix("urn:reg1"), std::nullopt);
  EXPECT_EQ(xml::registered_prefix("urn:reg2"), "rg");
  xml::register_prefix("urn:reg2", "rh");  // a namespace has one prefix
  EXPECT_EQ(xml::registered_prefix("urn:reg2"), "rh");
  EXPECT_EQ(xml::registered_prefix("urn:never"), std::nullopt);
  for (const char* bad : {"ns0", "ns12", "xml", "xmlns", "a:b", "1a", "a b"}) {
    try {
      xml::register_prefix("urn:reg3", bad);
      ADD_FAILURE() << bad;
    } catch (const pyc::Error& e) {
      EXPECT_EQ(e.kind(), "ValueError") << bad;
    }
  }
  register_toolkit_prefixes();
  xml::register_prefix(W, "w");  // again: nothing changes
  EXPECT_EQ(xml::registered_prefix(W), "w");
  EXPECT_EQ(xml::registered_prefix(PIC), "pic");
}

}  // namespace

TEST(XmlEscape, EachSetWritesOnlyItsCharacters) {
  const std::string text = "a&b<c>d\"e'f\tg\nh\ri";
  struct Case {
    xml::Entities set;
    const char* want;
  };
  const Case cases[] = {
      {0, "a&b<c>d\"e'f\tg\nh\ri"},
      {xml::kMarkupEntities, "a&amp;b&lt;c&gt;d\"e'f\tg\nh\ri"},
      {xml::kMarkupEntities | xml::kQuot, "a&amp;b&lt;c&gt;d&quot;e'f\tg\nh\ri"},
      {xml::kNamedEntities, "a&amp;b&lt;c&gt;d&quot;e&apos;f\tg\nh\ri"},
      {xml::kTextEntities, "a&amp;b&lt;c&gt;d\"e'f\tg\nh&#13;i"},
      {xml::kAttrEntities, "a&amp;b&lt;c>d&quot;e'f&#9;g&#10;h&#13;i"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xml::escape(text, c.set), c.want) << c.set;
    std::string out = "x";
    xml::append_escaped(out, text, c.set);
    EXPECT_EQ(out, std::string("x") + c.want) << c.set;
  }
  // Bytes outside the set pass unchanged, multi-byte text and forbidden
  // characters included (dropping those is xml_safe's job).
  EXPECT_EQ(xml::escape("论文&\x01", xml::kNamedEntities), "论文&amp;\x01");
}

// set_attrs leaves exactly the given attributes, in the given order, whatever
// the element had and in whichever order.
TEST(XmlSetAttrs, GivesExactlyTheAttributesInOrder) {
  using Attrs = std::vector<std::pair<std::string_view, std::string_view>>;
  const std::vector<std::tuple<std::string, Attrs, std::string>> cases = {
      {R"(<w:a xmlns:w="urn:w" w:b="1" w:c="2" d="3"/>)", {{"{urn:w}c", "2"}, {"{urn:w}b", "9"}, {"e", "4"}},
       R"(<w:a xmlns:w="urn:w" w:c="2" w:b="9" e="4"/>)"},
      {R"(<w:a xmlns:w="urn:w" w:b="1" b="2"/>)", {{"b", "x"}}, R"(<w:a xmlns:w="urn:w" b="x"/>)"},
      {R"(<w:a xmlns:w="urn:w" w:b="1&amp;2"/>)", {}, R"(<w:a xmlns:w="urn:w"/>)"},
      {R"(<w:a xmlns:w="urn:w"/>)", {{"{urn:w}b", "a\x01<b"}}, R"(<w:a xmlns:w="urn:w" w:b="a&lt;b"/>)"},
  };
  for (const auto& [before, want, after] : cases) {
    xml::Document d = xml::Document::parse(before);
    xml::set_attrs(d.root(), want);
    EXPECT_EQ(xml::serialize(d.root()), after) << before;
  }
  xml::Document d = xml::Document::parse("<a/>");
  const Attrs bad = {{"1x", "v"}};
  EXPECT_EQ(error_kind([&] { xml::set_attrs(d.root(), bad); }), "ValueError");
}

// The one-namespace form of set_attrs writes what the Clark-name form
// writes, in parsed trees and in trees built from scratch, and attr_view
// reads what attr reads.
TEST(XmlSetAttrs, OneNamespaceFormWritesAsClarkNames) {
  using Attrs = std::vector<std::pair<std::string_view, std::string_view>>;
  const std::vector<std::tuple<std::string, Attrs>> cases = {
      {R"(<w:a xmlns:w="urn:w" w:b="1" w:c="2" d="3"/>)", {{"c", "2"}, {"b", "99"}, {"e", ""}, {"f", "宋体"}}},
      {R"(<w:a xmlns:w="urn:w" w:b="x&amp;y" w:c=""/>)", {{"b", "x&y"}, {"c", "a\x01b"}, {"id", "7"}}},
      {R"(<a xmlns:w="urn:w" xmlns:v="urn:w" v:b="1" v:c="n"/>)",
       {{"b", "1"}, {"c", std::string_view("n\0", 2)}, {"d", std::string_view("\0", 1)}}},
  };
  for (const auto& [before, want] : cases) {
    xml::Document one = xml::Document::parse(before), two = xml::Document::parse(before);
    xml::set_attrs(one.root(), "urn:w", want);
    std::vector<std::string> names;
    for (const auto& [local, value] : want) names.push_back(xml::qname("urn:w", local));
    Attrs with_names;
    for (std::size_t i = 0; i < want.size(); ++i) with_names.emplace_back(names[i], want[i].second);
    xml::set_attrs(two.root(), with_names);
    EXPECT_EQ(xml::serialize(one.root()), xml::serialize(two.root())) << before;
    std::string scratch;
    for (const auto& [local, value] : want)
      EXPECT_EQ(xml::attr_view(one.root(), "urn:w", local, scratch), xml::attr(one.root(), "urn:w", local)) << local;
    EXPECT_EQ(xml::attr_view(one.root(), "urn:w", "absent", scratch), std::nullopt);
  }
  xml::register_prefix("urn:test-set-attrs", "sa");
  xml::Document built = xml::Document::with_root("{urn:test-set-attrs}r");
  const Attrs want = {{"x", "1"}, {"y", ""}};
  xml::set_attrs(built.root(), "urn:test-set-attrs", want);
  EXPECT_EQ(xml::serialize(built.root()), R"(<sa:r xmlns:sa="urn:test-set-attrs" sa:x="1" sa:y=""/>)");
  const Attrs bad = {{"1x", "v"}};
  EXPECT_EQ(error_kind([&] { xml::set_attrs(built.root(), "urn:w", bad); }), "ValueError");
}

// keep_only_elements drops text, comments and attributes; the namespace
// helpers report what the tree declares.
TEST(XmlSetAttrs, KeepOnlyElementsAndPrefixes) {
  xml::Document d = xml::Document::parse(
      R"(<w:a xmlns:w="urn:w" w:x="1"> t <w:b/><!--c--><?pi x?><w:c xmlns:y="urn:y">u</w:c> v</w:a>)");
  xml::keep_only_elements(d.root());
  EXPECT_EQ(xml::serialize(d.root()), R"(<w:a xmlns:w="urn:w"><w:b/><w:c xmlns:y="urn:y">u</w:c></w:a>)");
  const xml::Element* b = xml::first_element(d.root());
  const xml::Element* c = xml::next_element(b);
  EXPECT_FALSE(xml::declares_ns(b));
  EXPECT_TRUE(xml::declares_ns(c));
  EXPECT_FALSE(xml::has_child_nodes(b));
  EXPECT_TRUE(xml::has_child_nodes(c));
  EXPECT_EQ(xml::name_prefix(b), "w");
  EXPECT_EQ(xml::sole_prefix(b, "urn:w"), std::optional<std::string>("w"));
  EXPECT_EQ(xml::sole_prefix(c, "urn:w"), std::nullopt);  // c declares a namespace itself
  const xml::Document two = xml::Document::parse(R"(<w:a xmlns:w="urn:w" xmlns:v="urn:w"><w:b/></w:a>)");
  EXPECT_EQ(xml::sole_prefix(xml::first_element(two.root()), "urn:w"), std::nullopt);
  const xml::Document dflt = xml::Document::parse(R"(<a xmlns="urn:w"><b/></a>)");
  EXPECT_EQ(xml::sole_prefix(xml::first_element(dflt.root()), "urn:w"), std::nullopt);
}

// --- parsing in pieces ------------------------------------------------------------

namespace {

// `bytes` handed over in pieces of `size` bytes (all at once for 0).
std::optional<xml::Document> parse_in_pieces(std::string_view bytes, std::size_t size, xml::Document::Use use) {
  return xml::Document::parse_pieces(
      [&](const xml::Document::PieceSink& sink) {
        const std::size_t step = size == 0 ? std::max<std::size_t>(bytes.size(), 1) : size;
        for (std::size_t at = 0; at < bytes.size(); at += step)
          sink(bytes.data() + at, std::min(step, bytes.size() - at));
      },
      use);
}

// Whatever the pieces, a parse in pieces gives the tree that parse() gives of
// the whole text, or nothing; nothing whenever parse() refuses the text. A
// text that `streams` is parsed in pieces of every size.
void expect_pieces_parse_as_whole(const std::string& what, const std::string& bytes, bool streams) {
  for (const xml::Document::Use use : {xml::Document::Use::kEdit, xml::Document::Use::kReadOnly}) {
    std::optional<std::string> whole;
    try {
      whole = part_text(xml::Document::parse(bytes, "word/x.xml", use).root());
    } catch (const pyc::Error&) {
    }
    for (const std::size_t size : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{4096}, std::size_t{0}}) {
      const std::optional<xml::Document> d = parse_in_pieces(bytes, size, use);
      if (!whole || streams) ASSERT_EQ(d.has_value(), whole.has_value()) << what << ", pieces of " << size;
      if (d) EXPECT_EQ(part_text(d->root()), *whole) << what << ", pieces of " << size;
    }
  }
}

}  // namespace

TEST_F(XmlTest, PiecesParseAsTheWholeText) {
  const std::string doc = "<w:document xmlns:w=\"" + W + "\"><w:body><w:p><w:r><w:t xml:space=\"preserve\">";
  const std::string end = "</w:t></w:r></w:p></w:body></w:document>";
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"declared UTF-8 with Chinese", kDecl + doc + "第一章 绪论　（全角）" + end},
      {"declared GBK, written in UTF-8", R"(<?xml version="1.0" encoding="GBK"?>)" + doc + "摘要" + end},
      {"declared ISO-8859-1", R"(<?xml version="1.0" encoding="ISO-8859-1"?>)" + doc + "é" + end},
      {"declared UTF-16", R"(<?xml version="1.0" encoding="UTF-16"?>)" + doc + "x" + end},
      {"declared an encoding nobody knows", R"(<?xml version="1.0" encoding="NOPE"?>)" + doc + "x" + end},
      {"byte-order mark", "\xEF\xBB\xBF" + kDecl + doc + "x" + end},
      {"UTF-16 byte-order mark", std::string("\xFF\xFE<\0a\0/\0>\0", 10)},
      {"no declaration", doc + "a &amp; b &#x4E2D; &lt;c&gt;" + end},
      {"CDATA, comments, processing instructions",
       doc + "<![CDATA[<x> & y]]>" + end + "<!-- after --><?pi data?>"},
      {"whitespace around the root", "\n  " + doc + "  " + end + "\n\n"},
      {"long text", doc + std::string(20000, 'z') + "尾" + end},
      {"not valid UTF-8", doc + "\xff\xfe" + end},
      {"a character cut short at the end", doc + end + "\xe4\xb8"},
      {"truncated", doc + "abc"},
      {"trailing content", doc + end + "<extra/>"},
      {"unbound prefix", "<x:a/>"},
      {"DOCTYPE", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"},
      {"bare text", "just text"},
      {"empty", ""},
  };
  // A byte-order mark may stop a parse in pieces: the whole text is parsed then.
  for (const auto& [what, bytes] : rows) expect_pieces_parse_as_whole(what, bytes, !pyc::contains(what, "byte-order"));
}

TEST_F(XmlTest, PiecesParseTheCorpusAsTheWholeText) {
  QM_REQUIRE_CORPUS();
  for (const std::string name : {"theses/bupt-master-2017.docx", "theses/swjtu-undergrad-2023.docx"}) {
    zip::Reader z(qmtest::corpus_path(name));
    const std::string bytes = z.read("word/document.xml");
    const std::string whole = part_text(xml::Document::parse(bytes, "word/document.xml").root());
    for (const std::size_t size : {std::size_t{1000}, std::size_t{65536}}) {
      const std::optional<xml::Document> d = parse_in_pieces(bytes, size, xml::Document::Use::kReadOnly);
      ASSERT_TRUE(d) << name;
      EXPECT_EQ(part_text(d->root()), whole) << name;
    }
  }
}

// Handed over in pieces, the text is serialize_to's, with its extent: the
// pieces fall between nodes, inside namespace declarations' scopes too.
TEST_F(XmlTest, SerializedInPiecesAsWhole) {
  std::string src = "<w:document xmlns:w=\"" + W + "\"><w:body>";
  for (int i = 0; i < 3000; ++i) {
    src += "<w:p><w:r><w:t>para &amp; " + std::to_string(i) + "</w:t></w:r>";
    if (i % 97 == 0) src += "<x:ext xmlns:x=\"urn:x\" x:a=\"1\"><x:in>deep</x:in><!--c--></x:ext>";
    src += "</w:p>";
  }
  src += "</w:body></w:document>";
  const xml::Document doc = xml::Document::parse(src, "word/document.xml");
  std::string whole;
  xml::Extent whole_extent;
  xml::serialize_to(whole, doc.root(), whole_extent);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{1000}, std::size_t{65536}, std::size_t{1} << 30}) {
    SCOPED_TRACE(piece);
    std::vector<std::string> pieces;
    std::string out = "head|";
    xml::Extent extent;
    xml::serialize_pieces(out, doc.root(), extent, piece, [&pieces](std::string& p) {
      pieces.push_back(p);
      p.clear();
    });
    EXPECT_EQ(out, "");
    std::string joined;
    for (const std::string& p : pieces) joined += p;
    EXPECT_EQ(joined, "head|" + whole);
    for (std::size_t k = 0; k + 1 < pieces.size(); ++k) EXPECT_GE(pieces[k].size(), piece);
    EXPECT_EQ(pieces.size() > 1, piece < whole.size());
    EXPECT_EQ(extent.depth, whole_extent.depth);
    EXPECT_EQ(extent.longest_text, whole_extent.longest_text);
    EXPECT_EQ(extent.longest_tag, whole_extent.longest_tag);
  }
}

// A written tree that parses_back() lets a reader take in place of a parse
// of its text does parse back, to a tree that writes the same text; one that
// the parser would refuse (too deep, a text or a start tag too long) is never
// let through. The extent counts what was written.
TEST_F(XmlTest, ParsesBackOnlyWhatTheParserGivesBack) {
  struct Row {
    const char* what;
    std::size_t depth, text, values, value_bytes;
  };
  const std::vector<Row> rows = {
      {"a thesis's shape", 12, 300, 2, 40},
      {"deep within the limit", 200, 1, 1, 1},
      {"too deep for the parser", 300, 1, 1, 1},
      {"a long text", 1, 1'000'000, 1, 1},
      {"a text too long", 1, 10'000'001, 1, 1},
      {"a value too long", 1, 1, 1, 10'000'001},
      {"a start tag too long of short values", 1, 1, 5000, 2'100},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    xml::Document doc = xml::Document::with_root("{" + W + "}document");
    xml::Element* el = doc.root();
    for (std::size_t d = 1; d < r.depth; ++d) el = xml::sub_element(el, "{" + W + "}p");
    xml::set_text(el, std::string(r.text, 'z'));
    for (std::size_t v = 0; v < r.values; ++v)
      xml::set_attr(el, "{" + W + "}v" + std::to_string(v), std::string(r.value_bytes, 'v'));
    std::string text;
    xml::Extent extent;
    xml::serialize_to(text, doc.root(), extent);
    EXPECT_EQ(extent.depth, r.depth);
    EXPECT_EQ(extent.longest_text, r.text);
    std::size_t longest_tag = 0;  // no '<' or '>' in these texts and values
    for (std::size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1))
      if (text[at + 1] != '/') longest_tag = std::max(longest_tag, text.find('>', at) + 1 - at);
    EXPECT_EQ(extent.longest_tag, longest_tag);
    std::string again;
    try {
      again = xml::serialize(xml::Document::parse(text, "word/document.xml").root());
    } catch (const std::exception&) {
      again = "refused";
    }
    const bool too_much = r.depth > 256 || r.text > 10'000'000 || extent.longest_tag > 10'000'000;
    EXPECT_EQ(again == "refused", too_much);
    if (xml::parses_back(extent)) EXPECT_EQ(again, text);
    EXPECT_EQ(xml::parses_back(extent), r.depth <= 200 && r.text <= 1'000'000 && extent.longest_tag <= 1'000'000);
  }
}

// --- bounded work ------------------------------------------------------------------

namespace {

// `n` attributes a0, a1, ... whose values hold '>', '=' and the other
// quote, in double and single quotes by turns.
std::string attributes(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i)
    s += " a" + std::to_string(i) + (i % 2 ? "='v>=\"w'" : "=\"v>='w\"");
  return s;
}

// `n` namespace declarations xmlns:<prefix>0, ... (each its own name).
std::string declarations(std::size_t n, const std::string& prefix = "p") {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string name = prefix + std::to_string(i);
    s += " xmlns:" + name + "=\"urn:" + name + "\"";
  }
  return s;
}

std::string repeated(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

// A part whose markup makes the parser's work grow faster than its text is
// refused, with the part's name, before a tree is built; one just within
// each bound parses, whole or in pieces. Quoted values, comments, CDATA and
// processing instructions hide nothing and add nothing.
TEST_F(XmlTest, RefusesMarkupBeyondItsBounds) {
  struct Row {
    const char* what;
    std::string bytes;
    const char* refused;  // what the message says, or null when it parses
  };
  const std::string large_tag = "<t" + attributes(1'001) + "/>";
  const std::string hidden = "<b" + attributes(10'001) + ">";
  const std::vector<Row> rows = {
      {"10,000 attributes", kDecl + "\n<r" + attributes(10'000) + "/>", nullptr},
      {"10,001 attributes", kDecl + "\n\n<r" + attributes(10'001) + "/>", "more than 10000 attributes: line 3"},
      {"10,001 attributes on an open tag", "<r><c" + attributes(10'001) + "></c></r>", "more than 10000 attributes"},
      {"declarations count as attributes", "<r" + declarations(1'000) + attributes(9'001) + "/>",
       "more than 10000 attributes"},
      {"a tag in a comment, CDATA or a processing instruction",
       "<r><!--" + hidden + "--><![CDATA[" + hidden + "]]><?pi " + hidden + "?></r>", nullptr},
      {"1,000 declarations", "<r" + declarations(1'000) + "/>", nullptr},
      {"1,001 declarations", "<r" + declarations(1'001) + "/>", "more than 1000 namespace declarations"},
      {"a default declaration counts", "<r xmlns=\"urn:d\"" + declarations(1'000) + "/>",
       "more than 1000 namespace declarations"},
      {"600 on an element and 600 on its child", "<r" + declarations(600) + "><c" + declarations(600, "q") + "/></r>",
       "more than 1000 namespace declarations"},
      {"600 each on two siblings",
       "<r><c" + declarations(600) + "></c><c" + declarations(600, "q") + "/><c" + declarations(600) + "/></r>",
       nullptr},
      {"19 tags of 1,001 attributes", "<r>" + repeated(large_tag, 19) + "</r>", nullptr},
      {"20 tags of 1,001 attributes", "<r>" + repeated(large_tag, 20) + "</r>",
       "over 1000 attributes hold more than 20000 attributes in all"},
      {"tags of 1,000 attributes are not counted", "<r>" + repeated("<t" + attributes(1'000) + "/>", 50) + "</r>",
       nullptr},
      {"a text longer than the parser takes",
       "<r><b>" + repeated(std::string(1000, 'x') + "&amp;", 11'000) + "</b><c/></r>",
       "a text is longer than the parser's limit"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::string message;
    std::optional<std::string> whole;
    const std::string kind =
        error_kind([&] { whole = part_text(xml::Document::parse(r.bytes, "word/x.xml").root()); }, &message);
    if (r.refused) {
      EXPECT_EQ(kind, "ParseError");
      EXPECT_TRUE(pyc::startswith(message, "word/x.xml: ")) << message;
      EXPECT_TRUE(pyc::contains(message, r.refused)) << message;
    } else {
      ASSERT_EQ(kind, "") << message;
    }
    const std::optional<xml::Document> pieces = parse_in_pieces(r.bytes, 65536, xml::Document::Use::kEdit);
    ASSERT_EQ(pieces.has_value(), !r.refused);
    if (pieces) EXPECT_EQ(part_text(pieces->root()), whole);
  }
}

// Pieces split anywhere near the start of a tag, in a value, a comment, a
// CDATA section or a processing instruction count as the whole text does.
TEST_F(XmlTest, PiecesCountMarkupAsTheWholeText) {
  const std::string head =
      kDecl + "\n<?pi a>b=\"?><!-- <x a=\"1\"> - ->--><r><![CDATA[ <y b='>'> ]]]><e a='x>\"' b=\"=>'\"/>";
  const std::vector<std::pair<std::string, bool>> texts = {
      {head + "<s" + declarations(1'000) + "/></r>", true},
      {head + "<s" + declarations(1'001) + "/></r>", false},
      {head + "<s" + declarations(500) + "><t" + declarations(500, "q") + "/></s></r>", true},
      {head + "<s" + declarations(500) + "><t" + declarations(501, "q") + "/></s></r>", false},
      {head + "<s" + attributes(10'001) + "/></r>", false},
  };
  for (const auto& [bytes, parses] : texts) {
    const std::optional<std::string> whole =
        parses ? std::optional(part_text(xml::Document::parse(bytes).root())) : std::nullopt;
    if (!parses) EXPECT_EQ(kind_of_parse(bytes), "ParseError");
    for (std::size_t at = 0; at < head.size() + 40; ++at) {
      for (const std::size_t second : {std::size_t{1}, std::size_t{7}}) {
        const std::optional<xml::Document> d = xml::Document::parse_pieces([&](const xml::Document::PieceSink& sink) {
          sink(bytes.data(), at);
          sink(bytes.data() + at, second);
          sink(bytes.data() + at + second, bytes.size() - at - second);
        });
        ASSERT_EQ(d.has_value(), parses) << "split at " << at << ", " << second;
        if (d) EXPECT_EQ(part_text(d->root()), *whole) << "split at " << at << ", " << second;
      }
    }
  }
}

// The extent of a written tree counts its attributes and the declarations
// in scope as written, so that a tree beyond a bound is never taken for its
// text: that text is refused.
TEST_F(XmlTest, ExtentCountsAttributesAndDeclarationsInScope) {
  xml::Document outer = xml::Document::parse("<r" + declarations(600) + "/>");
  const xml::Document inner = xml::Document::parse("<c" + declarations(600, "q") + attributes(3) + "/>");
  xml::append(outer.root(), xml::copy_into(outer, inner.root()));
  std::string text;
  xml::Extent extent;
  xml::serialize_to(text, outer.root(), extent);
  EXPECT_EQ(extent.most_attributes, 603u);
  EXPECT_EQ(extent.most_in_scope, 1'200u);
  EXPECT_FALSE(xml::parses_back(extent));
  EXPECT_EQ(kind_of_parse(text), "ParseError");

  // One attribute more on a tag of 10,000, or on a tag of 1,000 beside 19 of 1,001.
  xml::Document wide = xml::Document::parse("<r" + attributes(10'000) + "/>");
  xml::Document large = xml::Document::parse("<r><t" + attributes(1'000) + "/>" +
                                             repeated("<t" + attributes(1'001) + "/>", 19) + "</r>");
  for (const auto& [doc, grows] :
       {std::pair{&wide, wide.root()}, std::pair{&large, xml::first_element(large.root())}}) {
    text.clear();
    xml::serialize_to(text, doc->root(), extent);
    EXPECT_TRUE(xml::parses_back(extent));
    xml::set_attr(grows, "extra", "1");
    text.clear();
    xml::serialize_to(text, doc->root(), extent);
    EXPECT_FALSE(xml::parses_back(extent));
    EXPECT_EQ(kind_of_parse(text), "ParseError");
  }
  EXPECT_EQ(extent.most_attributes, 1'001u);
  EXPECT_EQ(extent.on_large_tags, 20'020u);
}

// --- out of memory -----------------------------------------------------------------

namespace {

// libxml2's allocator for the length of a test: the system's, failing every
// request from the `fail_from`-th on, or every one of `fail_size` bytes or
// more, while `armed`. Counts the requests.
struct FailingAllocator {
  static inline bool armed = false;
  static inline std::size_t calls = 0, fail_from = SIZE_MAX, fail_size = SIZE_MAX;

  static bool fails(std::size_t n) { return armed && (++calls >= fail_from || n >= fail_size); }
  static void* alloc(std::size_t n) { return fails(n) ? nullptr : std::malloc(n); }
  static void* grow(void* p, std::size_t n) { return fails(n) ? nullptr : std::realloc(p, n); }
  static char* dup(const char* s) {
    const std::size_t n = std::strlen(s) + 1;
    if (fails(n)) return nullptr;
    auto* c = static_cast<char*>(std::malloc(n));
    if (c) std::memcpy(c, s, n);
    return c;
  }
  static void release(void* p) { std::free(p); }

  xmlFreeFunc old_free = nullptr;
  xmlMallocFunc old_malloc = nullptr, old_atomic = nullptr;
  xmlReallocFunc old_realloc = nullptr;
  xmlStrdupFunc old_strdup = nullptr;

  FailingAllocator() {
    xml::Document::parse("<warm-up/>");  // the parser's own set-up is done
    xmlGcMemGet(&old_free, &old_malloc, &old_atomic, &old_realloc, &old_strdup);
    xmlGcMemSetup(release, alloc, alloc, grow, dup);
  }
  ~FailingAllocator() {
    armed = false;
    xmlGcMemSetup(old_free, old_malloc, old_atomic, old_realloc, old_strdup);
  }
  // Runs `f` with the failures chosen; gives the requests counted.
  template <class F>
  static std::size_t run(std::size_t from, std::size_t size, F&& f) {
    calls = 0;
    fail_from = from;
    fail_size = size;
    armed = true;
    struct Disarm {
      ~Disarm() { armed = false; }
    } disarm;
    f();
    return calls;
  }
};

// What parsing `bytes` gives: the part's text, or the kind of error raised.
// In pieces of `piece` bytes unless 0.
std::string parse_outcome(const std::string& bytes, std::size_t piece) {
  try {
    if (piece == 0) return part_text(xml::Document::parse(bytes, "word/x.xml").root());
    const std::optional<xml::Document> d = parse_in_pieces(bytes, piece, xml::Document::Use::kEdit);
    return d ? part_text(d->root()) : "(refused)";
  } catch (const std::exception& e) {
    return pyc::kind_of(e);
  }
}

}  // namespace

// Memory that runs out while a part is parsed is reported as MemoryError,
// never as a part that is not well-formed, nor as a shorter tree: libxml2's
// allocator fails from each of its requests on in turn.
TEST(XmlMemory, OutOfMemoryIsAMemoryError) {
  FailingAllocator allocator;
  const std::string small = kDecl + "\n<w:document xmlns:w=\"" + W + "\" xmlns:x=\"urn:x\"><w:body>" +
                            "<w:p w:rsidR=\"00AB\"><w:r><w:t xml:space=\"preserve\">第一章 &amp; <![CDATA[<x>]]></w:t>" +
                            "</w:r><!-- c --><?p d?>" +
                            "</w:p><x:e x:a=\"1\" b=\"&#20013;\"/></w:body></w:document>";
  for (const std::size_t piece : {std::size_t{0}, std::size_t{5}}) {
    SCOPED_TRACE(piece ? "in pieces" : "whole");
    const std::string whole = parse_outcome(small, piece);
    ASSERT_TRUE(pyc::startswith(whole, kDecl)) << whole;
    const std::size_t requests = FailingAllocator::run(SIZE_MAX, SIZE_MAX, [&] { parse_outcome(small, piece); });
    ASSERT_GT(requests, 10u);
    for (std::size_t from = 1; from <= requests + 1; ++from) {
      std::string got;
      FailingAllocator::run(from, SIZE_MAX, [&] { got = parse_outcome(small, piece); });
      if (got != whole) EXPECT_EQ(got, "MemoryError") << "failing from request " << from;
    }
  }
}

// The same where the request that fails grows a large text or value.
TEST(XmlMemory, OutOfMemoryOnALargeTextIsAMemoryError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "libxml2 2.9 leaks its input buffer when the copy of a large input fails";
#endif
  FailingAllocator allocator;
  const std::string large_text = "<a><b>" + std::string(std::size_t{4} << 20, 'x') + "</b></a>";
  const std::string large_value = "<a b=\"" + std::string(std::size_t{4} << 20, 'x') + "\"/>";
  for (const std::string* bytes : {&large_text, &large_value})
    for (const std::size_t piece : {std::size_t{0}, std::size_t{65536}}) {
      std::string got;
      FailingAllocator::run(SIZE_MAX, std::size_t{1} << 20, [&] { got = parse_outcome(*bytes, piece); });
      EXPECT_EQ(got, "MemoryError") << (piece ? "in pieces" : "whole");
    }
}
