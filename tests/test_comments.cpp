// The Word comments writer: the comments part, its content-type override and
// relationship, the part that an existing relationship names, the largest id,
// the marks on a paragraph, local dates; end to end through write_docx_files,
// checked with python-docx and LibreOffice.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pyc/errors.hpp"
#include "pyc/json.hpp"
#include "pyc/num.hpp"
#include "pyc/proc.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "support/py_oracle.hpp"
#include "zip/zip.hpp"
#include "zudovudud/zudovudud.hpp"

namespace {

using pyc::json::Json;
using zudovudud::WR;

// The bare namespace URI, for use inside xmlns="..." literals. WR is the form that is joined
// directly to a local name, as in WR + "id", to look up tags and attributes. The two are not
// interchangeable: a literal built with WR would declare a different namespace.
const std::string kWNs = zudovudud::W;
// An expanded name, "{uri}local", as xml::attr takes it. The xml prefix is bound to this namespace
// by the XML standard itself, so no part has to declare it.
const std::string kXmlSpace = "{http://www.w3.org/XML/1998/namespace}space";
// The line feed belongs to the constant. Tests compare the start of written parts with it byte for
// byte, and others cut it off a fixture with substr(kDecl.size()), so fixtures and expectations
// change together if it is edited.
const std::string kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)" "\n";
const std::string kRelNs = zudovudud::REL_NS;
const std::string kCtNs = zudovudud::CT_NS;
const std::string kStylesRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
const std::string kDocCt = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
const std::string kStylesCt = "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml";

// --- fixtures --------------------------------------------------------------------

struct Rel {
  // nullopt writes no Id attribute at all, while an empty string writes Id="". The relationship
  // tests need both forms.
  std::optional<std::string> id;
  std::string type;
  std::string target;
  // Appended directly after the closing quote of Target, so a value must start with a space, as in
  // " TargetMode=\"External\"".
  std::string extra = {};  // further attributes, written as given
};

// Builds a relationships part with the entries in the given order, which matters where the first
// match wins. Values go in without escaping, so they must already be legal inside a double-quoted
// attribute.
std::string rels_xml(const std::vector<Rel>& rels) {
  std::string s = kDecl + "<Relationships xmlns=\"" + kRelNs + "\">";
  for (const Rel& r : rels) {
    s += "<Relationship";
    if (r.id) s += " Id=\"" + *r.id + "\"";
    s += " Type=\"" + r.type + "\" Target=\"" + r.target + "\"" + r.extra + "/>";
  }
  return s + "</Relationships>";
}

Rel styles_rel(const std::string& id) { return {id, kStylesRel, "styles.xml"}; }
// The default target has no folder: a relationship target is resolved against the folder of its
// source part, so "comments.xml" next to word/document.xml means word/comments.xml.
Rel comments_rel(std::optional<std::string> id, const std::string& target = "comments.xml") {
  return {std::move(id), zudovudud::COMMENTS_REL, target};
}

// The styles override is always there and the comments override is optional. Together with what
// the shared helper adds, the root has 5 children with the comments override and 4 without it; the
// size checks further down rest on these numbers. comments_part needs its leading slash, since
// override part names are absolute.
std::string content_types_xml(bool with_comments_override, const std::string& comments_part = "/word/comments.xml") {
  std::string overrides = "<Override PartName=\"/word/styles.xml\" ContentType=\"" + kStylesCt + "\"/>";
  if (with_comments_override)
    overrides += "<Override PartName=\"" + comments_part + "\" ContentType=\"" + zudovudud::COMMENTS_CT + "\"/>";
  return qmtest::content_types_xml("", overrides);
}

const std::string kStyles = qmtest::w_part(
    "styles",
    "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>");

// The section properties are put after the given body because w:sectPr has to be the last child of
// w:body. The body is inserted as raw XML, so callers pass whole paragraphs, or an empty string
// for a document without any.
std::string document_xml(const std::string& body) {
  return qmtest::w_document(body + "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr>",
                            " " + qmtest::kRDecl);
}

// With with_ppr the paragraph gets a w:pPr in front of its run, which is the case where a
// comment's start mark may not simply become the first child. The text is not escaped.
std::string para_xml(const std::string& text, bool with_ppr = false) {
  return std::string("<w:p>") + (with_ppr ? "<w:pPr><w:jc w:val=\"center\"/></w:pPr>" : "") + "<w:r><w:t>" + text +
         "</w:t></w:r></w:p>";
}

// A w:comment with the given id attribute (none when absent) and text.
std::string comment_xml(const std::optional<std::string>& id, const std::string& text) {
  std::string s = "<w:comment";
  if (id) s += " w:id=\"" + *id + "\"";
  return s + " w:author=\"旧作者\" w:date=\"2020-01-01T00:00:00Z\" w:initials=\"JZ\"><w:p><w:r><w:t>" + text +
         "</w:t></w:r></w:p></w:comment>";
}

// Each comment's text repeats its id ("旧批注3" for "3", "旧批注-" for a missing one), so a text found
// later can be traced to its source comment. An empty list gives a comments root without children.
std::string comments_xml(const std::vector<std::optional<std::string>>& ids) {
  std::string s;
  for (const auto& id : ids) s += comment_xml(id, "旧批注" + id.value_or("-"));
  return qmtest::w_part("comments", s);
}

// Flattens the direct children into strings such as "pPr" or "commentRangeStart:5", so one vector
// comparison checks kind, order and id together. Deeper elements are not visited.
std::vector<std::string> tags(const xml::Element* el) {
  std::vector<std::string> out;
  for (const xml::Element* c : xml::elements(el)) {
    std::string name(xml::local_name(c));
    // The suffix appears for any child with a w:id attribute, even an empty one, which gives a
    // trailing colon. Children without the attribute show only their local name.
    if (auto id = xml::attr(c, WR + "id")) name += ":" + *id;
    out.push_back(name);
  }
  return out;
}

// Returns the qualified names in the order xml::attrs reports them, so that a test can also pin
// the order in which attributes were added.
std::vector<std::string> attr_names(const xml::Element* el) {
  std::vector<std::string> out;
  for (const auto& [qn, value] : xml::attrs(el)) out.push_back(qn);
  return out;
}

// Keeps the order of the archive's entries instead of sorting, because the tests check that
// replaced parts stay in place and a new part comes last.
std::vector<std::string> member_names(const std::filesystem::path& p) {
  zip::Reader z(p);
  std::vector<std::string> out;
  for (const auto& e : z.entries()) out.push_back(e.name);
  return out;
}

// Sets the process-wide time zone for one scope and puts the former one back. Dates are written in
// local time, so a test with a fixed date must hold one of these while the comment is added, not
// merely while it is checked.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    // The old value is copied before setenv, because the pointer from getenv may no longer be
    // valid once the environment changes.
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // The C library keeps its own copy of the zone rules. tzset makes it read TZ again at once,
    // without relying on a later conversion function to do so.
    tzset();
  }
  ~ScopedTz() {
    // An unset TZ and an empty one mean different things to the C library, so a variable that was
    // missing before is removed again rather than set to an empty string.
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // A copy would restore the zone a second time, at the end of its own lifetime, and could undo a
  // change made in between.
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<std::string> old_;
};

// Returns a clock that gives the same second on each call. The value is captured by copy, so the
// clock may outlive the argument it was made from.
zudovudud::Clock fixed_clock(std::time_t t) {
  return [t] { return t; };
}

// GoogleTest builds a new fixture object for each test, so every test has its own directory and
// its package numbers start again at 1.
class CommentsTest : public ::testing::Test {
 protected:
  qmtest::TempDir dir_;
  int n_ = 0;
  // Each call writes a new file (pkg1.docx, pkg2.docx and so on), so a test can keep several
  // archives open side by side, and a loop over cases never overwrites a package that an earlier
  // archive was opened from.
  std::filesystem::path package(const qmtest::Parts& parts) {
    const std::filesystem::path p = dir_ / ("pkg" + std::to_string(++n_) + ".docx");
    qmtest::make_package(p, parts);
    return p;
  }
};

// --- which part holds the comments ------------------------------------------------

TEST_F(CommentsTest, PartNamedByTheCommentsRelationship) {
  struct Case {
    const char* what;
    std::optional<std::vector<Rel>> rels;  // nullopt: no relationships part
    // Each name listed here is stored as a comments part with the single id 0. It is left empty
    // where the target has no member behind it.
    std::vector<std::string> members;      // further members
    // A member name as the archive holds it, without the leading slash that override part names
    // carry.
    std::string want;
  };
  // Targets resolve from word/, so "../c.xml" gives c.xml and "./sub/../c.xml" gives word/c.xml. A
  // member equal apart from letter case lends its own spelling; without one the target's spelling
  // stays. Unusable targets fall back to word/comments.xml: external, empty, a folder, above the
  // root, or a part reserved for something else. The first relationship with a non-empty id wins
  // over earlier ones without; if none has an id, the first is taken.
  const Case cases[] = {
      {"no relationships part", std::nullopt, {}, "word/comments.xml"},
      {"no comments relationship", std::vector<Rel>{styles_rel("rId1")}, {}, "word/comments.xml"},
      {"the usual target", std::vector<Rel>{comments_rel("rId2")}, {"word/comments.xml"}, "word/comments.xml"},
      {"another part", std::vector<Rel>{comments_rel("rId2", "comments2.xml")}, {"word/comments2.xml"},
       "word/comments2.xml"},
      {"absolute target", std::vector<Rel>{comments_rel("rId2", "/word/notes/c.xml")}, {}, "word/notes/c.xml"},
      {"parent folder", std::vector<Rel>{comments_rel("rId2", "../c.xml")}, {}, "c.xml"},
      {"dot segments", std::vector<Rel>{comments_rel("rId2", "./sub/../c.xml")}, {}, "word/c.xml"},
      {"letter case of a member", std::vector<Rel>{comments_rel("rId2", "Comments.xml")}, {"word/comments.xml"},
       "word/comments.xml"},
      {"a part still to be made", std::vector<Rel>{comments_rel("rId2", "NEW.xml")}, {}, "word/NEW.xml"},
      {"above the package root", std::vector<Rel>{comments_rel("rId2", "../../c.xml")}, {}, "word/comments.xml"},
      {"a web address", std::vector<Rel>{comments_rel("rId2", "http://example.com/c.xml")}, {},
       "word/comments.xml"},
      {"external", std::vector<Rel>{{"rId2", zudovudud::COMMENTS_REL, "c2.xml", " TargetMode=\"External\""}}, {},
       "word/comments.xml"},
      {"empty target", std::vector<Rel>{comments_rel("rId2", "")}, {}, "word/comments.xml"},
      {"a folder", std::vector<Rel>{comments_rel("rId2", "notes/")}, {}, "word/comments.xml"},
      // Parts written by the writer or its callers are no place for the comments.
      {"the main document", std::vector<Rel>{comments_rel("rId2", "document.xml")}, {}, "word/comments.xml"},
      {"the relationships", std::vector<Rel>{comments_rel("rId2", "_rels/document.xml.rels")}, {},
       "word/comments.xml"},
      {"the content types", std::vector<Rel>{comments_rel("rId2", "/[Content_Types].xml")}, {}, "word/comments.xml"},
      {"the package relationships", std::vector<Rel>{comments_rel("rId2", "../_rels/.rels")}, {}, "word/comments.xml"},
      {"empty id first", std::vector<Rel>{comments_rel("", "a.xml"), comments_rel("rId3", "b.xml")}, {}, "word/b.xml"},
      {"only an empty id", std::vector<Rel>{comments_rel(std::nullopt, "a.xml")}, {}, "word/a.xml"},
      {"two with ids", std::vector<Rel>{comments_rel("rId3", "a.xml"), comments_rel("rId4", "b.xml")}, {},
       "word/a.xml"},
  };
  for (const Case& c : cases) {
    qmtest::Parts parts = {{"word/document.xml", document_xml(para_xml("正文"))}};
    // A list, even an empty one, creates the relationships part; nullopt leaves it out of the
    // package altogether.
    if (c.rels) parts.push_back({"word/_rels/document.xml.rels", rels_xml(*c.rels)});
    for (const std::string& m : c.members) parts.push_back({m, comments_xml({"0"})});
    zudovudud::Archive z(package(parts));
    EXPECT_EQ(zudovudud::comments_part_name(z), c.want) << c.what;
    // The name lookup and ensure_comments_part are checked on the same archive, because the caller
    // stores the comments under the name the second returns while ids are read by the first rule.
    // If they differed, new comments could land in one part and be numbered from another.
    zudovudud::Replacements rep;
    EXPECT_EQ(zudovudud::ensure_comments_part(z, rep).part_name, c.want) << c.what;
  }
}

// --- max_comment_id -------------------------------------------------------------------

TEST_F(CommentsTest, MaxCommentIdReadsIdsLikeInt) {
  using Ids = std::vector<std::optional<std::string>>;
  // One package per row: the ids become the w:id values of its comments, in this order, and want
  // is the largest one that can be read.
  struct Case {
    Ids ids;
    std::int64_t want;
  };
  // Ids follow the rules of Python's int(): surrounding whitespace, a sign, leading zeros, single
  // underscores between digits and any Unicode decimal digits are accepted. Unreadable ids are
  // skipped, not counted as zero. In the first row 3 and 12 are read and the other three ignored,
  // giving 12. The result never drops below -1, so {"-5"} gives -1 and the next id is 0.
  const Case cases[] = {
      {{"3", "abc", "", std::nullopt, " 12 "}, 12},
      {{"abc", "", std::nullopt, "1.0", "0x10", "12pt"}, -1},
      {{}, -1},
      {{"0", "1", "2", "3", "4"}, 4},
      {{"4", "2", "0"}, 4},
      {{"-5"}, -1},
      {{"-5", "-1"}, -1},
      {{"+7", " -3 "}, 7},
      {{"１２", "3"}, 12},                       // full-width digits are decimal digits
      {{"\xd9\xa3", "2"}, 3},                    // ARABIC-INDIC DIGIT THREE
      {{"²", "1"}, 1},                           // a superscript is no decimal digit
      {{"\xe3\x80\x80" "2\xe3\x80\x80"}, 2},     // ideographic spaces around
      {{"1_0"}, 10},
      {{"1__0", "_1", "1_"}, -1},
      {{"9223372036854775807"}, 9223372036854775807LL},
      {{"9223372036854775808", "5"}, 5},         // beyond 64 bits: skipped
      {{"99999999999999999999999999999", "-99999999999999999999999", "6"}, 6},
      {{"00012"}, 12},
  };
  for (const Case& c : cases) {
    zudovudud::Archive z(package({{"word/document.xml", document_xml(para_xml("正文"))},
                                  {"word/comments.xml", comments_xml(c.ids)}}));
    // The failure message quotes ids that are present and prints None for a missing attribute, so
    // an empty id and an absent one can be told apart.
    std::string shown;
    for (const auto& id : c.ids) shown += (id ? "'" + *id + "'" : std::string("None")) + " ";
    EXPECT_EQ(zudovudud::max_comment_id(z), c.want) << shown;
  }
}

// Both halves are about what must not be counted: a package without a comments part yields -1, the
// same as an empty part, and an element that merely has the right name somewhere deeper is passed
// over.
TEST_F(CommentsTest, MaxCommentIdWithoutPartAndOnlyDirectChildren) {
  zudovudud::Archive none(package({{"word/document.xml", document_xml(para_xml("正文"))}}));
  EXPECT_EQ(zudovudud::max_comment_id(none), -1);
  // A w:comment below another element is no comment of the part.
  const std::string nested = kDecl + "<w:comments xmlns:w=\"" + kWNs + "\">" + comment_xml("2", "a") +
                             "<w:x><w:comment w:id=\"40\"/></w:x></w:comments>";
  zudovudud::Archive z(package({{"word/document.xml", document_xml("")}, {"word/comments.xml", nested}}));
  // The nested comment has the larger id, 40, so a search through all descendants would return 40
  // instead of 2.
  EXPECT_EQ(zudovudud::max_comment_id(z), 2);
}

TEST_F(CommentsTest, MaxCommentIdReadsThePartTheRelationshipNames) {
  zudovudud::Archive z(package({{"word/document.xml", document_xml("")},
                                {"word/_rels/document.xml.rels", rels_xml({comments_rel("rId1", "c2.xml")})},
                                {"word/comments.xml", comments_xml({"90"})},
                                {"word/c2.xml", comments_xml({"0", "7"})}}));
  EXPECT_EQ(zudovudud::max_comment_id(z), 7);
  // An unreadable relationships part is not max_comment_id's error.
  zudovudud::Archive bad(package({{"word/document.xml", document_xml("")},
                                  {"word/_rels/document.xml.rels", "<Relationships"},
                                  {"word/comments.xml", comments_xml({"3"})}}));
  // With relationships that cannot be parsed the lookup falls back to word/comments.xml and finds
  // 3. ensure_comments_part treats the same fault as an error, because it has to rewrite that part
  // and not just look into it.
  EXPECT_EQ(zudovudud::max_comment_id(bad), 3);
}

// A comments part that exists but cannot be parsed must raise. Treating it as missing would start
// again from an empty root, and storing that would drop the comments the document already has. The
// last sample is well-formed XML and is refused for its document type declaration.
TEST_F(CommentsTest, UnreadableCommentsPartIsAnError) {
  for (const std::string& bad : {std::string("<w:comments"), std::string("\xff\xfe<a/>"),
                                std::string("<!DOCTYPE x><x/>")}) {
    zudovudud::Archive z(package({{"word/document.xml", document_xml("")}, {"word/comments.xml", bad}}));
    EXPECT_THROW(zudovudud::max_comment_id(z), pyc::Error);
    zudovudud::Replacements rep;
    EXPECT_THROW(zudovudud::ensure_comments_part(z, rep), pyc::Error);
    EXPECT_THROW(zudovudud::_ensure_comments_xml(z), pyc::Error);
  }
}

// --- the relationship ---------------------------------------------------------------------

TEST(CommentsRels, NewIdOrExistingOne) {
  // want is the id the function returns; nullopt means that a comments relationship exists but
  // carries no usable id. appended tells whether the part must have grown by one element.
  struct Case {
    const char* what;
    std::vector<Rel> rels;
    std::optional<std::string> want;
    bool appended;
  };
  std::vector<Rel> seven;
  for (int i = 1; i <= 7; ++i) seven.push_back(styles_rel("rId" + std::to_string(i)));
  // A new id is the lowest free rIdN, not the highest plus one: with rId1, rId3 and rId10 taken
  // the result is rId2. Ids and types are compared with letter case, so "rid1" leaves rId1 free
  // and a type ending in "/Comments" does not count. Any existing comments relationship stops a
  // second one from being added, even without an id.
  const Case cases[] = {
      {"rId1 to rId7", seven, "rId8", true},
      {"gaps and other forms", {styles_rel("rId1"), styles_rel("rId3"), styles_rel("rId10"), styles_rel("R5c2")},
       "rId2", true},
      {"empty part", {}, "rId1", true},
      {"ids compared with case", {styles_rel("rid1"), styles_rel("RID1")}, "rId1", true},
      {"empty and missing ids are not used", {styles_rel(""), {std::nullopt, kStylesRel, "x.xml"}}, "rId1", true},
      {"existing comments relationship", {styles_rel("rId1"), comments_rel("rId4")}, "rId4", false},
      {"existing one with an empty id", {styles_rel("rId1"), comments_rel("")}, std::nullopt, false},
      {"existing one without id", {comments_rel(std::nullopt)}, std::nullopt, false},
      {"empty id, then one with an id", {comments_rel(""), comments_rel("rId9")}, "rId9", false},
      {"type differs in case",
       {{"rId1", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/Comments", "c.xml"}}, "rId2",
       true},
  };
  zudovudud::reg_ns();
  for (const Case& c : cases) {
    xml::Document doc = xml::Document::parse(rels_xml(c.rels));
    // Only the number is kept, because the call below changes the same tree.
    const std::size_t before = xml::elements(doc.root()).size();
    EXPECT_EQ(zudovudud::_ensure_doc_rels_comments(doc.root()), c.want) << c.what;
    const std::vector<xml::Element*> after = xml::elements(doc.root());
    // An assertion that stops the test, since after.back() below needs at least one element.
    ASSERT_EQ(after.size(), before + (c.appended ? 1 : 0)) << c.what;
    if (!c.appended) continue;
    const xml::Element* added = after.back();
    EXPECT_EQ(xml::tag(added), xml::qname(kRelNs, "Relationship")) << c.what;
    // The order of the attributes is part of the expectation, not just their presence.
    EXPECT_EQ(attr_names(added), (std::vector<std::string>{"Id", "Type", "Target"})) << c.what;
    EXPECT_EQ(xml::attr_plain(added, "Id"), c.want) << c.what;
    EXPECT_EQ(xml::attr_plain(added, "Type"), zudovudud::COMMENTS_REL) << c.what;
    EXPECT_EQ(xml::attr_plain(added, "Target"), "comments.xml") << c.what;
  }
}

// The foreign element has the right local name, the comments type and the id rId1. It must neither
// pass for the comments relationship nor block its id, so rId1 is handed out again and the root
// ends with two children.
TEST(CommentsRels, RelationshipsOfAnotherNamespaceDoNotCount) {
  zudovudud::reg_ns();
  xml::Document doc = xml::Document::parse(
      "<Relationships xmlns=\"" + kRelNs + "\" xmlns:x=\"urn:other\"><x:Relationship Id=\"rId1\" Type=\"" +
      zudovudud::COMMENTS_REL + "\" Target=\"c.xml\"/></Relationships>");
  EXPECT_EQ(zudovudud::_ensure_doc_rels_comments(doc.root()), "rId1");
  EXPECT_EQ(xml::elements(doc.root()).size(), 2u);
}

// --- the content types -----------------------------------------------------------------------

TEST(CommentsContentTypes, OverrideAddedOnlyWhenMissing) {
  // overrides is raw XML placed inside the Types root. It may hold other elements than Override,
  // such as a Default or one from another namespace.
  struct Case {
    const char* what;
    std::string overrides;  // Override elements of the source
    bool appended;
  };
  // An override is matched by its part name alone. One with the wrong content type therefore
  // counts as present and keeps its type, and one in other letter case counts too. A Default, an
  // element of another namespace or a name without the leading slash does not match, so an
  // override is added next to it.
  const Case cases[] = {
      {"none", "", true},
      {"only other parts", "<Override PartName=\"/word/document.xml\" ContentType=\"" + kDocCt + "\"/>", true},
      {"present", "<Override PartName=\"/word/comments.xml\" ContentType=\"" + zudovudud::COMMENTS_CT + "\"/>", false},
      {"present with another type", "<Override PartName=\"/word/comments.xml\" ContentType=\"text/plain\"/>", false},
      // Part names are equal without ASCII case: a second override would make the package invalid.
      {"present in other letter case", "<Override PartName=\"/Word/Comments.XML\" ContentType=\"text/plain\"/>",
       false},
      {"a Default is no override", "<Default Extension=\"xml\" ContentType=\"" + zudovudud::COMMENTS_CT + "\"/>", true},
      {"override of another namespace",
       "<x:Override xmlns:x=\"urn:other\" PartName=\"/word/comments.xml\" ContentType=\"t\"/>", true},
      {"without slash", "<Override PartName=\"word/comments.xml\" ContentType=\"t\"/>", true},
  };
  zudovudud::reg_ns();
  for (const Case& c : cases) {
    xml::Document doc = xml::Document::parse("<Types xmlns=\"" + kCtNs + "\">" + c.overrides + "</Types>");
    const std::vector<xml::Element*> before = xml::elements(doc.root());
    // The attributes are copied out before the call. The pointers in before lead into the live
    // tree, so reading them afterwards would compare the changed element with itself.
    const std::vector<std::pair<std::string, std::string>> first_attrs =
        before.empty() ? std::vector<std::pair<std::string, std::string>>{} : xml::attrs(before.front());
    zudovudud::_ensure_content_types_comments(doc.root());
    const std::vector<xml::Element*> after = xml::elements(doc.root());
    ASSERT_EQ(after.size(), before.size() + (c.appended ? 1 : 0)) << c.what;
    if (!before.empty()) {
      EXPECT_EQ(xml::attrs(after.front()), first_attrs) << c.what;
    }
    if (!c.appended) continue;
    EXPECT_EQ(xml::tag(after.back()), xml::qname(kCtNs, "Override")) << c.what;
    // Compares the full attribute list, so an extra attribute or another order fails as well.
    EXPECT_EQ(xml::attrs(after.back()), (std::vector<std::pair<std::string, std::string>>{
                                            {"PartName", "/word/comments.xml"}, {"ContentType", zudovudud::COMMENTS_CT}}))
        << c.what;
  }
}

// --- ensure_comments_part -------------------------------------------------------------------

TEST_F(CommentsTest, PackageWithoutCommentsGetsOverrideAndRelationship) {
  // Ids rId1 to rId7 are in use, which makes rId8 the expected new one.
  std::vector<Rel> seven;
  for (int i = 1; i <= 7; ++i) seven.push_back(styles_rel("rId" + std::to_string(i)));
  zudovudud::Archive z(package({{"[Content_Types].xml", content_types_xml(false)},
                                {"word/document.xml", document_xml(para_xml("正文"))},
                                {"word/_rels/document.xml.rels", rels_xml(seven)}}));
  zudovudud::Replacements rep;
  zudovudud::CommentsPart part = zudovudud::ensure_comments_part(z, rep);
  EXPECT_EQ(part.part_name, "word/comments.xml");
  // Stops here if no root came back, as the checks that follow read from it.
  ASSERT_NE(part.root(), nullptr);
  EXPECT_EQ(xml::tag(part.root()), WR + "comments");
  EXPECT_TRUE(xml::attrs(part.root()).empty());
  EXPECT_TRUE(xml::elements(part.root()).empty());
  // The largest id is read from the archive, not from the new root or the map. A caller adding
  // several comments must therefore ask once and count on by itself.
  EXPECT_EQ(zudovudud::max_comment_id(z), -1);

  // Just two parts are stored, the content types first and the relationships second. The comments
  // part is not among them: its root is handed to the caller, who stores it after adding the
  // comments.
  ASSERT_EQ(rep.size(), 2u);
  EXPECT_EQ(rep.items()[0].first, "[Content_Types].xml");
  EXPECT_EQ(rep.items()[1].first, "word/_rels/document.xml.rels");
  const std::string& ct_text = rep.items()[0].second;
  const std::string& rels_text = rep.items()[1].second;
  // Written parts: the declaration, a line feed, the root in its own namespace as the default one.
  EXPECT_TRUE(pyc::startswith(ct_text, kDecl + "<Types xmlns=")) << ct_text;
  EXPECT_TRUE(pyc::startswith(rels_text, kDecl + "<Relationships xmlns=")) << rels_text;
  // A colon in front of the element name would mean a prefix was written. The root's namespace has
  // to be the default one.
  EXPECT_FALSE(pyc::contains(ct_text, ":Override")) << ct_text;
  EXPECT_FALSE(pyc::contains(rels_text, ":Relationship")) << rels_text;

  xml::Document ct = xml::Document::parse(ct_text);
  const auto ct_children = xml::elements(ct.root());
  // Four children from the fixture plus the new override, which comes last.
  ASSERT_EQ(ct_children.size(), 5u);
  EXPECT_EQ(xml::attr_plain(ct_children.back(), "PartName"), "/word/comments.xml");
  EXPECT_EQ(xml::attr_plain(ct_children.back(), "ContentType"), zudovudud::COMMENTS_CT);
  xml::Document rels = xml::Document::parse(rels_text);
  const auto rel_children = xml::elements(rels.root());
  // The seven style relationships plus the new one, again at the end.
  ASSERT_EQ(rel_children.size(), 8u);
  EXPECT_EQ(xml::attr_plain(rel_children.back(), "Id"), "rId8");
  EXPECT_EQ(xml::attr_plain(rel_children.back(), "Target"), "comments.xml");

  // The bare root as the caller stores it.
  const std::string comments_text = zudovudud::to_doc_xml(part.root());
  EXPECT_TRUE(pyc::startswith(comments_text, kDecl + "<w:comments")) << comments_text;
}

// Both registering parts are stored even when nothing had to be added, so a caller finds them in
// the map either way. Their entry counts stay at 5 and 2, and the comments part is again left to
// the caller.
TEST_F(CommentsTest, EverythingPresentAddsNothingButStoresBoth) {
  zudovudud::Archive z(package({{"[Content_Types].xml", content_types_xml(true)},
                                {"word/document.xml", document_xml(para_xml("正文"))},
                                {"word/_rels/document.xml.rels", rels_xml({styles_rel("rId1"), comments_rel("rId2")})},
                                {"word/comments.xml", comments_xml({"0", "1"})}}));
  zudovudud::Replacements rep;
  zudovudud::CommentsPart part = zudovudud::ensure_comments_part(z, rep);
  EXPECT_EQ(tags(part.root()), (std::vector<std::string>{"comment:0", "comment:1"}));
  ASSERT_TRUE(rep.contains("[Content_Types].xml"));
  ASSERT_TRUE(rep.contains("word/_rels/document.xml.rels"));
  EXPECT_FALSE(rep.contains("word/comments.xml"));
  EXPECT_EQ(xml::elements(xml::Document::parse(rep.at("[Content_Types].xml")).root()).size(), 5u);
  EXPECT_EQ(xml::elements(xml::Document::parse(rep.at("word/_rels/document.xml.rels")).root()).size(), 2u);
}

// A package that lacks both registering parts gets new ones, each holding a single entry. No
// entries are invented for the other members, so word/document.xml stays undeclared here.
TEST_F(CommentsTest, MissingContentTypesAndRelsAreMadeWithOnlyTheEntry) {
  zudovudud::Archive z(package({{"word/document.xml", document_xml(para_xml("正文"))}}));
  zudovudud::Replacements rep;
  zudovudud::ensure_comments_part(z, rep);
  xml::Document ct = xml::Document::parse(rep.at("[Content_Types].xml"));
  EXPECT_EQ(xml::tag(ct.root()), xml::qname(kCtNs, "Types"));
  ASSERT_EQ(xml::elements(ct.root()).size(), 1u);
  EXPECT_EQ(xml::attr_plain(xml::elements(ct.root())[0], "PartName"), "/word/comments.xml");
  xml::Document rels = xml::Document::parse(rep.at("word/_rels/document.xml.rels"));
  EXPECT_EQ(xml::tag(rels.root()), xml::qname(kRelNs, "Relationships"));
  ASSERT_EQ(xml::elements(rels.root()).size(), 1u);
  EXPECT_EQ(xml::attr_plain(xml::elements(rels.root())[0], "Id"), "rId1");
  EXPECT_TRUE(pyc::startswith(rep.at("[Content_Types].xml"), kDecl + "<Types xmlns=\"" + kCtNs + "\""));
}

// The source binds its namespace to the prefix ct. After the rewrite the same elements sit in the
// default namespace, the old Default still in front of the new Override.
TEST_F(CommentsTest, PrefixedContentTypesAreWrittenWithTheDefaultNamespace) {
  const std::string ct = kDecl + "<ct:Types xmlns:ct=\"" + kCtNs + "\"><ct:Default Extension=\"xml\" " +
                         "ContentType=\"application/xml\"/></ct:Types>";
  zudovudud::Archive z(package({{"[Content_Types].xml", ct}, {"word/document.xml", document_xml("")}}));
  zudovudud::Replacements rep;
  zudovudud::ensure_comments_part(z, rep);
  const std::string& text = rep.at("[Content_Types].xml");
  EXPECT_FALSE(pyc::contains(text, "ct:")) << text;
  xml::Document back = xml::Document::parse(text);
  EXPECT_EQ(tags(back.root()), (std::vector<std::string>{"Default", "Override"}));
}

// The comments root comes from the first source that can be used: the map's entry, then the
// archive's part, then a new empty root. A caller may already have removed comments and stored the
// result, and reading the archive first would bring them back.
TEST_F(CommentsTest, CommentsRootFromTheMapWhenItParses) {
  struct Case {
    const char* what;
    bool source_has_comments;
    std::optional<std::string> stored;  // the map's entry for the comments part
    std::vector<std::string> want;
  };
  // Stands for a caller that has already dropped comments 0 and 2 of the source.
  const std::string reduced = comments_xml({"1"});
  // An entry that parses wins even if it holds no comments, as the row with the empty root shows.
  // An entry that does not parse, including an empty string, is passed over without an error,
  // unlike an unreadable part in the archive.
  const Case cases[] = {
      {"no entry, source part", true, std::nullopt, {"comment:0", "comment:1", "comment:2"}},
      {"no entry, no source part", false, std::nullopt, {}},
      {"reduced entry", true, reduced, {"comment:1"}},
      {"entry of an empty root", true, "<w:comments xmlns:w=\"" + kWNs + "\"/>", {}},
      {"unparsable entry, source part", true, std::string("<w:comments><oops"), {"comment:0", "comment:1", "comment:2"}},
      {"unparsable entry, no source part", false, std::string("\xff"), {}},
      {"empty entry", true, std::string(), {"comment:0", "comment:1", "comment:2"}},
  };
  for (const Case& c : cases) {
    qmtest::Parts parts = {{"word/document.xml", document_xml("")}};
    if (c.source_has_comments) parts.push_back({"word/comments.xml", comments_xml({"0", "1", "2"})});
    zudovudud::Archive z(package(parts));
    zudovudud::Replacements rep;
    if (c.stored) rep.set("word/comments.xml", *c.stored);
    zudovudud::CommentsPart part = zudovudud::ensure_comments_part(z, rep);
    EXPECT_EQ(tags(part.root()), c.want) << c.what;
    EXPECT_EQ(xml::tag(part.root()), WR + "comments") << c.what;
    // The stored entry stays as the caller left it.
    if (c.stored) {
      // Reading the entry must not rewrite it, even when it could not be parsed; replacing it is
      // up to the caller.
      EXPECT_EQ(rep.at("word/comments.xml"), *c.stored) << c.what;
    }
  }
}

TEST_F(CommentsTest, CommentsAtAnotherPartAreReadAndRegistered) {
  zudovudud::Archive z(package(
      {{"[Content_Types].xml", content_types_xml(true, "/word/comments2.xml")},
       {"word/document.xml", document_xml("")},
       {"word/_rels/document.xml.rels", rels_xml({styles_rel("rId1"), comments_rel("rId2", "comments2.xml")})},
       {"word/comments2.xml", comments_xml({"0", "1"})}}));
  zudovudud::Replacements rep;
  // A decoy under the usual name. The map has to be searched under the name the relationship
  // gives, otherwise this empty root would hide the two comments of comments2.xml.
  rep.set("word/comments.xml", comments_xml({}));  // not the comments part of this package
  zudovudud::CommentsPart part = zudovudud::ensure_comments_part(z, rep);
  EXPECT_EQ(part.part_name, "word/comments2.xml");
  EXPECT_EQ(tags(part.root()), (std::vector<std::string>{"comment:0", "comment:1"}));
  // The override for comments2.xml is recognised, so no second one for the usual name appears and
  // the count stays at 5.
  EXPECT_EQ(xml::elements(xml::Document::parse(rep.at("[Content_Types].xml")).root()).size(), 5u);
  EXPECT_EQ(xml::elements(xml::Document::parse(rep.at("word/_rels/document.xml.rels")).root()).size(), 2u);

  // Without its override the part is registered under its own name.
  zudovudud::Archive bare(package(
      {{"[Content_Types].xml", content_types_xml(false)},
       {"word/document.xml", document_xml("")},
       {"word/_rels/document.xml.rels", rels_xml({comments_rel("rId2", "/word/c3.xml")})}}));
  zudovudud::Replacements rep2;
  // The relationship names a part that is not in the package. The name is kept and the part can be
  // created there, so the existing relationship stays valid without being changed.
  EXPECT_EQ(zudovudud::ensure_comments_part(bare, rep2).part_name, "word/c3.xml");
  xml::Document ct = xml::Document::parse(rep2.at("[Content_Types].xml"));
  EXPECT_EQ(xml::attr_plain(xml::elements(ct.root()).back(), "PartName"), "/word/c3.xml");
}

// The two parts are handled in a fixed order, content types before relationships. A throw can
// therefore leave the map partly filled: with bad relationships the content types are already
// stored, with bad content types nothing is.
TEST_F(CommentsTest, BadSourcePartsRaise) {
  // A bad relationships part: the content types are already stored.
  zudovudud::Archive bad_rels(package({{"[Content_Types].xml", content_types_xml(false)},
                                       {"word/document.xml", document_xml("")},
                                       {"word/_rels/document.xml.rels", "<Relationships xmlns=\"x\">"}}));
  zudovudud::Replacements rep;
  EXPECT_THROW(zudovudud::ensure_comments_part(bad_rels, rep), pyc::Error);
  EXPECT_TRUE(rep.contains("[Content_Types].xml"));
  EXPECT_FALSE(rep.contains("word/_rels/document.xml.rels"));

  zudovudud::Archive bad_ct(package({{"[Content_Types].xml", "<Types"}, {"word/document.xml", document_xml("")}}));
  zudovudud::Replacements rep2;
  EXPECT_THROW(zudovudud::ensure_comments_part(bad_ct, rep2), pyc::Error);
  EXPECT_TRUE(rep2.empty());
}

// Covers several rounds of comments on one map. The second call has to continue from what the
// first one stored, not from the archive, which still knows nothing of the comment, the override
// or the relationship.
TEST_F(CommentsTest, SecondCallStartsFromTheStoredPart) {
  zudovudud::Archive z(package({{"[Content_Types].xml", content_types_xml(false)},
                                {"word/document.xml", document_xml("")}}));
  zudovudud::Replacements rep;
  zudovudud::CommentsPart first = zudovudud::ensure_comments_part(z, rep);
  xml::Document doc = xml::Document::parse(document_xml(para_xml("段")));
  xml::Element* p = xml::descendants(doc.root(), WR + "p")[0];
  zudovudud::add_comment_marker(p, 0, "一", first.root(), "甲", "J", fixed_clock(0));
  // The caller's share of the work: without this line the comment exists only in first's tree and
  // the second call would return an empty root.
  rep.set(first.part_name, zudovudud::to_doc_xml(first.root()));
  // Copies, not references, because the second call stores both entries again and the comparison
  // needs the earlier text.
  const std::string ct = rep.at("[Content_Types].xml"), rels = rep.at("word/_rels/document.xml.rels");
  zudovudud::CommentsPart second = zudovudud::ensure_comments_part(z, rep);
  EXPECT_EQ(tags(second.root()), (std::vector<std::string>{"comment:0"}));
  EXPECT_EQ(rep.at("[Content_Types].xml"), ct);
  EXPECT_EQ(rep.at("word/_rels/document.xml.rels"), rels);
  // Content types, relationships and comments: the second call replaced entries and added none.
  EXPECT_EQ(rep.size(), 3u);
}

// --- add_comment_marker ---------------------------------------------------------------------

TEST(CommentMarker, RangeAndReferenceAroundTheContent) {
  // comments lists the id and text of the marks in the order they are added; want is the
  // paragraph's children afterwards, in the notation of tags().
  struct Case {
    const char* what;
    std::string para;
    std::vector<std::pair<std::int64_t, std::string>> comments;
    std::vector<std::string> want;
  };
  // The start mark goes directly after w:pPr wherever that stands, or to the front without one;
  // the end mark and the reference run are appended. A later comment thus wraps an earlier one:
  // after 5, adding 6 puts start 6 before start 5 and end 6 behind the reference run of 5. An
  // empty paragraph still gets all three marks.
  const Case cases[] = {
      {"no pPr", "<w:p><w:r><w:t>a</w:t></w:r></w:p>", {{0, "x"}},
       {"commentRangeStart:0", "r", "commentRangeEnd:0", "r"}},
      {"with pPr", "<w:p><w:pPr/><w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:p>", {{3, "x"}},
       {"pPr", "commentRangeStart:3", "r", "r", "commentRangeEnd:3", "r"}},
      {"two comments", "<w:p><w:pPr/><w:r><w:t>a</w:t></w:r></w:p>", {{5, "x"}, {6, "y"}},
       {"pPr", "commentRangeStart:6", "commentRangeStart:5", "r", "commentRangeEnd:5", "r", "commentRangeEnd:6",
        "r"}},
      {"empty paragraph", "<w:p/>", {{1, "x"}}, {"commentRangeStart:1", "commentRangeEnd:1", "r"}},
      {"pPr not first", "<w:p><w:bookmarkStart w:id=\"9\"/><w:pPr/><w:r/></w:p>", {{2, "x"}},
       {"bookmarkStart:9", "pPr", "commentRangeStart:2", "r", "commentRangeEnd:2", "r"}},
      {"large and negative ids", "<w:p/>", {{9223372036854775807LL, "x"}, {-2, "y"}},
       {"commentRangeStart:-2", "commentRangeStart:9223372036854775807", "commentRangeEnd:9223372036854775807", "r",
        "commentRangeEnd:-2", "r"}},
  };
  zudovudud::reg_ns();
  for (const Case& c : cases) {
    xml::Document doc = xml::Document::parse("<w:document xmlns:w=\"" + kWNs + "\"><w:body>" + c.para +
                                             "</w:body></w:document>");
    xml::Document comments = xml::Document::with_root(WR + "comments");
    xml::Element* p = xml::descendants(doc.root(), WR + "p")[0];
    for (const auto& [id, text] : c.comments)
      zudovudud::add_comment_marker(p, id, text, comments.root(), "甲", "J", fixed_clock(0));
    EXPECT_EQ(tags(p), c.want) << c.what;
    // Every reference run: an rPr holding only the CommentReference style, then the reference.
    std::vector<const xml::Element*> refs;
    // Only runs that are direct children are looked at, and content runs are left out by asking
    // for the reference inside them.
    for (const xml::Element* r : xml::children(p, WR + "r"))
      if (xml::first_child(r, WR + "commentReference")) refs.push_back(r);
    ASSERT_EQ(refs.size(), c.comments.size()) << c.what;
    for (std::size_t i = 0; i < refs.size(); ++i) {
      // Reference runs are appended one after another, so their order is the order of the calls
      // and index i fits both lists.
      EXPECT_EQ(tags(refs[i]), (std::vector<std::string>{"rPr", "commentReference:" + std::to_string(c.comments[i].first)}))
          << c.what;
      const xml::Element* rpr = xml::first_child(refs[i], WR + "rPr");
      EXPECT_EQ(tags(rpr), (std::vector<std::string>{"rStyle"})) << c.what;
      EXPECT_EQ(xml::attr(xml::first_child(rpr, WR + "rStyle"), WR + "val"), "CommentReference") << c.what;
    }
    EXPECT_EQ(xml::elements(comments.root()).size(), c.comments.size()) << c.what;
  }
}

// Follows one comment through writing and parsing again, so both the escaping and the structure of
// the stored part are covered, not just the tree in memory.
TEST(CommentMarker, CommentElementAndText) {
  struct Case {
    std::string text;
    std::string want;  // the text read back from the written part
  };
  // Line feeds and tabs stay inside the single w:t as plain characters and are not turned into
  // break or tab elements. Markup characters must come back unchanged, including "]]>", which may
  // not stand unescaped in XML text.
  const Case cases[] = {
      {"修改了字体", "修改了字体"},
      {"", ""},
      {"两行\n第二行", "两行\n第二行"},
      {"<标记> & \"引号\" 'x' ]]>", "<标记> & \"引号\" 'x' ]]>"},
      {"  前后空格  ", "  前后空格  "},
      {"tab\there", "tab\there"},
  };
  zudovudud::reg_ns();
  // The expected date depends on this zone: second 0 is midnight in UTC and eight hours later in
  // Shanghai, hence 08:00.
  ScopedTz tz("Asia/Shanghai");
  for (const Case& c : cases) {
    xml::Document doc = xml::Document::parse("<w:p xmlns:w=\"" + kWNs + "\"/>");
    xml::Document comments = xml::Document::with_root(WR + "comments");
    // The paragraph itself is the document root here; no body around it is needed for adding the
    // marks.
    zudovudud::add_comment_marker(doc.root(), 4, c.text, comments.root(), "作者 <a&b>", "首字母", fixed_clock(0));
    xml::Document back = xml::Document::parse(zudovudud::to_doc_xml(comments.root()));
    const std::vector<xml::Element*> all = xml::elements(back.root());
    ASSERT_EQ(all.size(), 1u);
    const xml::Element* comment = all[0];
    EXPECT_EQ(xml::tag(comment), WR + "comment");
    EXPECT_EQ(xml::attrs(comment), (std::vector<std::pair<std::string, std::string>>{
                                       {WR + "id", "4"},
                                       {WR + "author", "作者 <a&b>"},
                                       {WR + "date", "1970-01-01T08:00:00Z"},
                                       {WR + "initials", "首字母"}}));
    // Exactly one paragraph with one run with one w:t; no properties, no annotation mark.
    EXPECT_EQ(tags(comment), (std::vector<std::string>{"p"}));
    const xml::Element* cp = xml::first_child(comment, WR + "p");
    EXPECT_EQ(tags(cp), (std::vector<std::string>{"r"}));
    const xml::Element* cr = xml::first_child(cp, WR + "r");
    EXPECT_EQ(tags(cr), (std::vector<std::string>{"t"}));
    const xml::Element* t = xml::first_child(cr, WR + "t");
    EXPECT_EQ(xml::text(t), c.want) << pyc::repr(std::string_view(c.text));
    // The attribute is expected in each case, also where the text has no outer spaces. Without it
    // a reader may trim them.
    EXPECT_EQ(xml::attr(t, kXmlSpace), "preserve");
  }
}

// Leaves out author, initials and clock so that their defaults apply, and checks that the new
// comment goes behind the existing ones.
TEST(CommentMarker, DefaultsAndOrderOfComments) {
  zudovudud::reg_ns();
  xml::Document doc = xml::Document::parse("<w:p xmlns:w=\"" + kWNs + "\"/>");
  xml::Document comments =
      xml::Document::parse(comments_xml({"0", "1", "2", "3", "4"}).substr(kDecl.size()));
  std::vector<std::string> old;
  // Serialized before the call, so that a change to any old comment shows up and not just a change
  // in their number or order.
  for (const xml::Element* c : xml::elements(comments.root())) old.push_back(xml::serialize(c));
  zudovudud::add_comment_marker(doc.root(), 5, "新", comments.root());
  const std::vector<xml::Element*> all = xml::elements(comments.root());
  ASSERT_EQ(all.size(), 6u);
  for (std::size_t i = 0; i < old.size(); ++i) EXPECT_EQ(xml::serialize(all[i]), old[i]);
  EXPECT_EQ(xml::attr(all[5], WR + "author"), "Quillmarr");
  EXPECT_EQ(xml::attr(all[5], WR + "initials"), "WKDL");
  EXPECT_EQ(xml::attr(all[5], WR + "id"), "5");
  // The default clock is the machine's: a date of the right form.
  const std::string date = xml::attr(all[5], WR + "date").value_or("");
  // "YYYY-MM-DDTHH:MM:SSZ" has 20 characters. The length is asserted first because the checks
  // below index up to position 19; the digits depend on the machine's clock and are not compared.
  ASSERT_EQ(date.size(), 20u) << date;
  EXPECT_EQ(date[4], '-');
  EXPECT_EQ(date[10], 'T');
  EXPECT_EQ(date[19], 'Z');
}

// The date is local time with a literal Z behind it, although Z normally marks UTC. The rows pin
// this form down, so converting to UTC or writing an offset would fail in the zones that differ
// from UTC.
TEST(CommentMarker, LocalDateWithTrailingZ) {
  struct Case {
    const char* tz;
    std::time_t t;
    const char* want;
  };
  // The same second, 1700000000, is 22:13:20 in UTC, 06:13:20 on the next day in Shanghai and
  // 03:43:20 in Kolkata, whose offset has a half hour. The New York pair is one second apart, yet
  // the clock jumps from 01:59:59 to 03:00:00 as summer time begins.
  const Case cases[] = {
      {"Asia/Shanghai", 0, "1970-01-01T08:00:00Z"},
      {"Asia/Shanghai", 1700000000, "2023-11-15T06:13:20Z"},
      {"UTC", 1700000000, "2023-11-14T22:13:20Z"},
      {"America/New_York", 1552201199, "2019-03-10T01:59:59Z"},  // the second before the spring gap
      {"America/New_York", 1552201200, "2019-03-10T03:00:00Z"},  // and the one after it
      {"Asia/Kolkata", 1700000000, "2023-11-15T03:43:20Z"},
  };
  zudovudud::reg_ns();
  for (const Case& c : cases) {
    // Lives for one pass of the loop, so each case starts from the original zone.
    ScopedTz tz(c.tz);
    xml::Document doc = xml::Document::parse("<w:p xmlns:w=\"" + kWNs + "\"/>");
    xml::Document comments = xml::Document::with_root(WR + "comments");
    zudovudud::add_comment_marker(doc.root(), 0, "x", comments.root(), "a", "b", fixed_clock(c.t));
    EXPECT_EQ(xml::attr(xml::elements(comments.root())[0], WR + "date"), c.want) << c.tz << " " << c.t;
  }
}

// Uses Python's time.strftime as a second opinion, so the expected dates do not come from the code
// under test. The comparison holds only while the Python process sees the same TZ as this one.
TEST(CommentMarker, DatesAgreeWithPythonTime) {
  QM_REQUIRE_PYTHON();
  // Includes the last second of the first day, midnight UTC on 29 February 2000, half an hour
  // before the New York change of 2019, and the last second of 2099 in UTC, which no longer fits a
  // signed 32-bit integer.
  const std::time_t times[] = {0, 86399, 951782400, 1552199400, 1700000000, 1893456000, 4102444799};
  for (const char* zone : {"Asia/Shanghai", "UTC", "America/New_York", "Europe/London"}) {
    ScopedTz tz(zone);
    // Builds a Python list literal; the trailing comma that the loop leaves behind is legal there.
    std::string program = "import time\nfor t in [";
    for (std::time_t t : times) program += std::to_string(t) + ",";
    program += "]:\n    print(time.strftime('%Y-%m-%dT%H:%M:%SZ', time.localtime(t)))\n";
    const std::vector<std::string> want = pyc::splitlines(qmtest::py_run(program));
    // One printed line per time, checked before want[i] is read below.
    ASSERT_EQ(want.size(), std::size(times));
    zudovudud::reg_ns();
    for (std::size_t i = 0; i < std::size(times); ++i) {
      xml::Document doc = xml::Document::parse("<w:p xmlns:w=\"" + kWNs + "\"/>");
      xml::Document comments = xml::Document::with_root(WR + "comments");
      zudovudud::add_comment_marker(doc.root(), 0, "x", comments.root(), "a", "b", fixed_clock(times[i]));
      EXPECT_EQ(xml::attr(xml::elements(comments.root())[0], WR + "date"), want[i]) << zone << " " << times[i];
    }
  }
}

// The comments written as text give the bytes of the tree written with
// to_doc_xml, and the same paragraph marks; any root but a bare one is left
// to the tree.
TEST(CommentMarker, TextFormWritesWhatTheTreeWould) {
  zudovudud::reg_ns();
  struct One {
    std::int64_t id;
    std::string text, author, initials;
  };
  // No comment at all, ordinary text, an empty text, control characters, extreme ids, line ends
  // and tabs in attributes, and bytes that are not valid UTF-8. The expected value is always the
  // tree's output, so the table does not say what becomes of such characters, only that both ways
  // treat them alike.
  const std::vector<std::vector<One>> cases = {
      {},
      {{0, "修改了字体", "导师", "导师"}},
      {{7, "", "a", "b"}, {8, "\x01\x02", "a", "b"}},
      {{-2, "<标记> & \"引号\" 'x' ]]>\r\n\ttab", "作者 <a&b> \"q\"\t\n\r", "首字\x01母"},
       {9223372036854775807LL, "\xef\xbf\xbe bad \xff utf-8", "\xc3", ""}},
  };
  ScopedTz tz("Asia/Shanghai");
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const std::string para = "<w:document xmlns:w=\"" + kWNs + "\"><w:body><w:p><w:pPr/><w:r/></w:p></w:body></w:document>";
    // Two separate copies of the same document, because each way of writing puts its own marks
    // into the paragraph.
    xml::Document by_tree = xml::Document::parse(para), by_text = xml::Document::parse(para);
    xml::Document comments = xml::Document::with_root(WR + "comments");
    std::optional<zudovudud::CommentsText> text = zudovudud::CommentsText::for_root(comments.root());
    ASSERT_TRUE(text.has_value());
    for (const One& c : cases[k]) {
      // The two calls differ only in where the comment goes: the overload is chosen by passing the
      // root element or the CommentsText object.
      zudovudud::add_comment_marker(xml::descendants(by_tree.root(), WR + "p")[0], c.id, c.text, comments.root(),
                                    c.author, c.initials, fixed_clock(1700000000));
      zudovudud::add_comment_marker(xml::descendants(by_text.root(), WR + "p")[0], c.id, c.text, *text, c.author,
                                    c.initials, fixed_clock(1700000000));
    }
    // Byte equality, not equal trees: a caller may then pick either way without any difference in
    // the stored part.
    EXPECT_EQ(text->part(), zudovudud::to_doc_xml(comments.root())) << k;
    EXPECT_EQ(xml::serialize(by_text.root()), xml::serialize(by_tree.root())) << k;
  }
  // A root with a comment, or declaring more, is written from its tree.
  xml::Document held = xml::Document::parse(comments_xml({"0"}).substr(kDecl.size()));
  EXPECT_FALSE(zudovudud::CommentsText::for_root(held.root()).has_value());
  // One further namespace declaration is enough to rule out the text form. The root right below,
  // which declares just w, still qualifies.
  xml::Document more = xml::Document::parse("<w:comments xmlns:w=\"" + kWNs + "\" xmlns:x=\"urn:x\"/>");
  EXPECT_FALSE(zudovudud::CommentsText::for_root(more.root()).has_value());
  xml::Document same = xml::Document::parse("<w:comments xmlns:w=\"" + kWNs + "\"/>");
  EXPECT_TRUE(zudovudud::CommentsText::for_root(same.root()).has_value());
  // A missing root gives an empty result, not an error.
  EXPECT_FALSE(zudovudud::CommentsText::for_root(nullptr).has_value());
}

// Adding a comment changes two trees. The date has to be worked out before either is touched, so
// that a failure leaves no marks in the paragraph pointing to a comment that was never written.
TEST(CommentMarker, ClockOutOfRangeLeavesParagraphUnchanged) {
  zudovudud::reg_ns();
  xml::Document doc = xml::Document::parse("<w:p xmlns:w=\"" + kWNs + "\"><w:r/></w:p>");
  xml::Document comments = xml::Document::with_root(WR + "comments");
  const std::string before = xml::serialize(doc.root());
  // 2 to the power of 62 seconds is more than a hundred thousand million years, and a year of that
  // size does not fit the int in struct tm, so the conversion to local time has to fail.
  const std::time_t huge = static_cast<std::time_t>(1) << 62;
  EXPECT_THROW(zudovudud::add_comment_marker(doc.root(), 0, "x", comments.root(), "a", "b", fixed_clock(huge)),
               pyc::Error);
  EXPECT_EQ(xml::serialize(doc.root()), before);
  EXPECT_TRUE(xml::elements(comments.root()).empty());
}

// --- end to end -----------------------------------------------------------------------------

const char* const kParaTexts[] = {"第一段：绪论", "第二段居中", "第三段没有批注", "第四段：结论"};

// Builds the body shared by the end-to-end packages. The second paragraph is centred, so it has a
// w:pPr for the start mark to follow. With anchored_old_comments the third one carries the marks
// of comments 0 to 4.
std::string four_paragraphs(bool anchored_old_comments) {
  std::string body;
  for (int i = 0; i < 4; ++i) {
    std::string p = para_xml(kParaTexts[i], i == 1);
    if (anchored_old_comments && i == 2) {
      // The old comments 0 to 4 sit on the third paragraph.
      std::string marks_start, marks_end;
      // The five start marks come first, then the text run, then each end mark with its reference
      // run, so all old comments cover the same text.
      for (int id = 0; id < 5; ++id) {
        marks_start += "<w:commentRangeStart w:id=\"" + std::to_string(id) + "\"/>";
        marks_end += "<w:commentRangeEnd w:id=\"" + std::to_string(id) + "\"/><w:r><w:commentReference w:id=\"" +
                     std::to_string(id) + "\"/></w:r>";
      }
      p = "<w:p>" + marks_start + "<w:r><w:t>" + kParaTexts[i] + "</w:t></w:r>" + marks_end + "</w:p>";
    }
    body += p;
  }
  return body;
}

// paragraph is a zero-based index into the document's paragraphs. The Python check uses the same
// numbering, and kParaTexts is indexed with it as well.
struct NewComment {
  int paragraph;
  std::string text, author, initials;
};
// The third paragraph, index 2, gets no new comment, so the marks there remain those of the
// source. The second text contains markup characters, and the last entry spells out the writer's
// default author and initials.
const std::vector<NewComment> kNewComments = {
    {0, "标题字体应为黑体", "格式检查", "GS"},
    {1, "段落应两端对齐 <&>", "审阅人乙", "YI"},
    {3, "结论后缺少致谢", "Quillmarr", "WKDL"},
};

// Writes `dst` from `src` with the three new comments, following the callers' order.
std::vector<std::int64_t> add_three_comments(const std::filesystem::path& src, const std::filesystem::path& dst,
                                             std::string* part_name) {
  zudovudud::Loaded loaded = zudovudud::load(src);
  zudovudud::Replacements rep;
  // Comes first because it settles which part holds the comments and registers it in the map. The
  // ids in the next line are read from the part that the same archive lookup names.
  zudovudud::CommentsPart part = zudovudud::ensure_comments_part(*loaded.archive, rep);
  // One above the largest id in use: -1 for a package without comments gives 0, and 4 gives 5. It
  // is counted up locally from here, since the archive does not see the comments being added.
  std::int64_t next = zudovudud::max_comment_id(*loaded.archive) + 1;
  // Collected once before any marks are added. The marks go inside the paragraphs and add none to
  // the body, so the indexes remain right throughout the loop.
  const std::vector<xml::Element*> paras = xml::descendants(loaded.root(), WR + "p");
  std::vector<std::int64_t> ids;
  for (const NewComment& c : kNewComments) {
    ids.push_back(next);
    zudovudud::add_comment_marker(paras.at(c.paragraph), next++, c.text, part.root(), c.author, c.initials,
                                  fixed_clock(1700000000));
  }
  // Both changed trees are stored only after the last comment is in, because the map holds text
  // and would not follow later changes. Without the second entry the comments would exist but have
  // no anchor.
  rep.set(part.part_name, zudovudud::to_doc_xml(part.root()));
  rep.set("word/document.xml", zudovudud::to_doc_xml(loaded.root()));
  loaded.archive->close();
  zudovudud::write_docx_files(src, dst, rep);
  // A null pointer is allowed for callers that do not need the name.
  if (part_name) *part_name = part.part_name;
  return ids;
}

// Three packages: without comments, with comments 0 to 4 and odd ids, and
// with its comments at a part of another name. Built once for the suite.
class CommentsEndToEnd : public ::testing::Test {
 protected:
  // What one package leaves behind for the tests: its files, the member order before writing, the
  // ids given to the new comments and the part they went to.
  struct Case {
    std::string name;
    std::filesystem::path src, dst;
    std::vector<std::string> src_members;
    std::vector<std::int64_t> ids;
    std::string part_name;
  };
  // Static because GoogleTest makes a new fixture object for each test, while the packages are
  // built once. The pointer lets the directory be removed at the end of the suite and not at
  // program exit.
  static std::unique_ptr<qmtest::TempDir> dir_;
  static std::map<std::string, Case> cases_;

  static void SetUpTestSuite() {
    // Needed here and not in the tests, since the dates are fixed at the moment the comments are
    // written.
    ScopedTz tz("Asia/Shanghai");
    dir_ = std::make_unique<qmtest::TempDir>();
    // Ten comments, of which five have a usable id from 0 to 4. The others have letters, no id, an
    // empty id, one beyond 64 bits and a superscript digit. The largest readable id is 4, so the
    // new comments must get 5, 6 and 7, and the odd ones must survive the rewrite.
    const std::string odd_comments =
        kDecl + "<w:comments xmlns:w=\"" + kWNs + "\">" + comment_xml("0", "旧批注0") + comment_xml("1", "旧批注1") +
        comment_xml("abc", "坏") + comment_xml("2", "旧批注2") + comment_xml(std::nullopt, "无") +
        comment_xml("3", "旧批注3") + comment_xml("", "空") + comment_xml("4", "旧批注4") +
        comment_xml("99999999999999999999999", "大") + comment_xml("²", "上标") + "</w:comments>";
    // In "renamed" the comments sit in word/comments2.xml with a single old comment, id 0, that no
    // paragraph refers to. "plain" has neither a comments part nor a relationship or override for
    // one.
    const std::vector<std::pair<std::string, qmtest::Parts>> packages = {
        {"plain",
         {{"[Content_Types].xml", content_types_xml(false)},
          {"_rels/.rels", qmtest::kPackageRels},
          {"word/document.xml", document_xml(four_paragraphs(false))},
          {"word/_rels/document.xml.rels", rels_xml({styles_rel("rId1")})},
          {"word/styles.xml", kStyles}}},
        {"existing",
         {{"[Content_Types].xml", content_types_xml(true)},
          {"_rels/.rels", qmtest::kPackageRels},
          {"word/document.xml", document_xml(four_paragraphs(true))},
          {"word/_rels/document.xml.rels", rels_xml({styles_rel("rId1"), comments_rel("rId2")})},
          {"word/comments.xml", odd_comments},
          {"word/styles.xml", kStyles}}},
        {"renamed",
         {{"[Content_Types].xml", content_types_xml(true, "/word/comments2.xml")},
          {"_rels/.rels", qmtest::kPackageRels},
          {"word/document.xml", document_xml(four_paragraphs(false))},
          {"word/_rels/document.xml.rels", rels_xml({styles_rel("rId1"), comments_rel("rId2", "comments2.xml")})},
          {"word/comments2.xml", comments_xml({"0"})},
          {"word/styles.xml", kStyles}}},
    };
    for (const auto& [name, parts] : packages) {
      Case c;
      c.name = name;
      c.src = dir_->path() / (name + "-src.docx");
      c.dst = dir_->path() / (name + ".docx");
      qmtest::make_package(c.src, parts);
      // Recorded in the order the parts were given, which is the order the written archive is
      // expected to keep.
      for (const auto& p : parts) c.src_members.push_back(p.first);
      c.ids = add_three_comments(c.src, c.dst, &c.part_name);
      cases_[name] = c;
    }
  }
  static void TearDownTestSuite() {
    // The records go first, then the directory their paths point into.
    cases_.clear();
    dir_.reset();
  }
};
std::unique_ptr<qmtest::TempDir> CommentsEndToEnd::dir_;
std::map<std::string, CommentsEndToEnd::Case> CommentsEndToEnd::cases_;

TEST_F(CommentsEndToEnd, MembersAndIds) {
  const Case& plain = cases_.at("plain");
  EXPECT_EQ(plain.ids, (std::vector<std::int64_t>{0, 1, 2}));
  std::vector<std::string> want = plain.src_members;
  want.push_back("word/comments.xml");  // new part last; the others replaced in place
  EXPECT_EQ(member_names(plain.dst), want);

  const Case& existing = cases_.at("existing");
  // The source's readable ids end at 4; the five odd ids neither raise the number nor stop the
  // run.
  EXPECT_EQ(existing.ids, (std::vector<std::int64_t>{5, 6, 7}));
  EXPECT_EQ(member_names(existing.dst), existing.src_members);

  const Case& renamed = cases_.at("renamed");
  EXPECT_EQ(renamed.part_name, "word/comments2.xml");
  EXPECT_EQ(renamed.ids, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(member_names(renamed.dst), renamed.src_members);
}

// Opens the written packages again and checks that the comments, the content types and the
// relationships agree on one part name.
TEST_F(CommentsEndToEnd, WrittenPartsReadBack) {
  for (const auto& [name, c] : cases_) {
    zip::Reader z(c.dst);
    xml::Document comments = xml::Document::parse(z.read(c.part_name));
    const std::vector<xml::Element*> all = xml::elements(comments.root());
    // Guards the index below: size() is unsigned, so all.size() - 3 would wrap around to a huge
    // number with fewer than three comments.
    ASSERT_GE(all.size(), 3u) << name;
    for (std::size_t i = 0; i < 3; ++i) {
      // New comments are appended, so they are the last three, in the order of kNewComments.
      const xml::Element* added = all[all.size() - 3 + i];
      EXPECT_EQ(xml::attr(added, WR + "id"), std::to_string(c.ids[i])) << name;
      EXPECT_EQ(xml::attr(added, WR + "author"), kNewComments[i].author) << name;
      // Second 1700000000 in the zone that was set while the packages were built, eight hours
      // ahead of UTC.
      EXPECT_EQ(xml::attr(added, WR + "date"), "2023-11-15T06:13:20Z") << name;
      EXPECT_EQ(xml::wt_text(added), kNewComments[i].text) << name;
    }
    xml::Document ct = xml::Document::parse(z.read("[Content_Types].xml"));
    int overrides = 0;
    for (const xml::Element* o : xml::children(ct.root(), xml::qname(kCtNs, "Override")))
      if (xml::attr_plain(o, "ContentType") == zudovudud::COMMENTS_CT) {
        ++overrides;
        EXPECT_EQ(xml::attr_plain(o, "PartName"), "/" + c.part_name) << name;
      }
    // Exactly one override of this type in each package: added where it was missing, and not
    // doubled where the source had it.
    EXPECT_EQ(overrides, 1) << name;
    xml::Document rels = xml::Document::parse(z.read("word/_rels/document.xml.rels"));
    int comment_rels = 0;
    for (const xml::Element* r : xml::children(rels.root(), xml::qname(kRelNs, "Relationship")))
      comment_rels += xml::attr_plain(r, "Type") == zudovudud::COMMENTS_REL;
    // Counted by type and not by id, so a second comments relationship under a new id would be
    // noticed.
    EXPECT_EQ(comment_rels, 1) << name;
  }
  // The old comments of the second package stay as they were, odd ids included.
  const Case& existing = cases_.at("existing");
  zip::Reader src(existing.src), dst(existing.dst);
  xml::Document before = xml::Document::parse(src.read("word/comments.xml"));
  xml::Document after = xml::Document::parse(dst.read("word/comments.xml"));
  const auto old_children = xml::elements(before.root());
  const auto new_children = xml::elements(after.root());
  ASSERT_EQ(new_children.size(), old_children.size() + 3);
  // Compares the serialized form of each old comment, so attributes, text and the unreadable ids
  // all have to be the same as before.
  for (std::size_t i = 0; i < old_children.size(); ++i)
    EXPECT_EQ(xml::serialize(new_children[i]), xml::serialize(old_children[i]));
}

// Checks with an independent reader that the package opens and that the comments can be reached
// from the main document through its relationship, with the right part name and content type.
TEST_F(CommentsEndToEnd, PythonDocxOpensThem) {
  QM_REQUIRE_PYTHON();
  QM_REQUIRE_PYTHON_DOCX();
  Json paths = Json::array();
  // The order has to match the names array further down, because the results come back as a list
  // and are matched by position.
  for (const char* name : {"plain", "existing", "renamed"}) paths.push_back(cases_.at(name).dst.string());
  // For each path the program first checks the stored checksums with testzip, then lists the
  // paragraph texts, the comments parts found through the relationship type, and each reference
  // mark with the index of its paragraph. The paths arrive as JSON on standard input and the
  // result leaves the same way.
  const std::string program = R"(
import json, sys, zipfile
import xml.etree.ElementTree as ET
import docx
W = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'
out = []
for path in json.loads(sys.stdin.read()):
    with zipfile.ZipFile(path) as z:
        assert z.testzip() is None
    d = docx.Document(path)
    parts = []
    for rel in d.part.rels.values():
        if rel.reltype == 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments':
            part = rel.target_part
            root = ET.fromstring(part.blob)
            comments = [[c.get(W + 'id'), c.get(W + 'author'), ''.join(t.text or '' for t in c.iter(W + 't'))]
                        for c in root.findall(W + 'comment')]
            parts.append([str(part.partname), part.content_type, comments])
    body = d.element.body
    marks = []
    for i, p in enumerate(d.paragraphs):
        for r in p._p.iter(W + 'commentReference'):
            marks.append([i, r.get(W + 'id')])
    out.append({'paras': [p.text for p in d.paragraphs], 'parts': parts, 'marks': marks})
sys.stdout.write(json.dumps(out, ensure_ascii=False))
)";
  const Json got = Json::parse(qmtest::py_run_site(program, pyc::json::dumps(paths)));
  ASSERT_EQ(got.size(), 3u);
  const char* names[] = {"plain", "existing", "renamed"};
  for (std::size_t k = 0; k < 3; ++k) {
    const Case& c = cases_.at(names[k]);
    const Json& r = got[k];
    // The marks must not disturb the visible text: the four paragraphs read as before.
    EXPECT_EQ(r["paras"], Json(std::vector<std::string>(std::begin(kParaTexts), std::end(kParaTexts)))) << c.name;
    ASSERT_EQ(r["parts"].size(), 1u) << c.name;
    EXPECT_EQ(r["parts"][0][0], "/" + c.part_name) << c.name;
    EXPECT_EQ(r["parts"][0][1], zudovudud::COMMENTS_CT) << c.name;
    const Json& comments = r["parts"][0][2];
    ASSERT_GE(comments.size(), 3u) << c.name;
    // The last three again, since the "existing" package lists its old comments first.
    for (std::size_t i = 0; i < 3; ++i) {
      const Json& added = comments[comments.size() - 3 + i];
      EXPECT_EQ(added, Json::array({std::to_string(c.ids[i]), kNewComments[i].author, kNewComments[i].text}))
          << c.name;
    }
    // Each new reference on its paragraph.
    for (std::size_t i = 0; i < 3; ++i) {
      // Looks for the pair among all marks instead of comparing the whole list, because "existing"
      // also holds the marks of its old comments. In "plain" the last new comment is the pair [3,
      // "2"].
      EXPECT_TRUE(std::find(r["marks"].begin(), r["marks"].end(),
                            Json::array({kNewComments[i].paragraph, std::to_string(c.ids[i])})) != r["marks"].end())
          << c.name << " comment " << c.ids[i];
    }
  }
}

// --- LibreOffice -----------------------------------------------------------------------

const std::string kOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
// OpenDocument uses text:p for paragraphs and text:h for headings; an annotation in the converted
// file may sit in either.
const std::string kText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
const std::string kDc = "http://purl.org/dc/elements/1.1/";

// The text of a paragraph of the flat document, without its annotations.
std::string text_without_annotations(const xml::Element* el) {
  std::string out = xml::text(el);
  for (const xml::Element* c : xml::elements(el)) {
    // An annotation stands inside the paragraph it belongs to, so plain text extraction would mix
    // its author, date and text into the paragraph. For "A", an annotation and then "B" the result
    // is "AB".
    if (!xml::is(c, xml::qname(kOffice, "annotation"))) out += text_without_annotations(c);
    // Outside the condition on purpose: the text behind an annotation belongs to the paragraph and
    // has to be kept.
    out += xml::tail(c);
  }
  return out;
}

// paragraph is the text of the paragraph the annotation is anchored in, not an index, and stays
// empty when there is none around it.
struct Annotation {
  std::string creator, text, paragraph;
};

// Reads each annotation of a flat OpenDocument file with its author, its text and the paragraph
// around it. A missing creator leaves that field empty.
std::vector<Annotation> annotations_of(const std::filesystem::path& fodt) {
  xml::Document doc = xml::Document::parse(qmtest::read_bytes(fodt), fodt.string());
  std::vector<Annotation> out;
  for (const xml::Element* a : xml::descendants(doc.root(), xml::qname(kOffice, "annotation"))) {
    Annotation an;
    if (const xml::Element* cr = xml::first_child(a, xml::qname(kDc, "creator"))) an.creator = xml::itertext(cr);
    std::vector<std::string> lines;
    // Each text:p inside the annotation becomes one line; the caller later uses just the first
    // line for its comparison.
    for (const xml::Element* p : xml::children(a, xml::qname(kText, "p"))) lines.push_back(xml::itertext(p));
    an.text = pyc::join(lines, "\n");
    // Starts at the annotation's parent and climbs to the nearest paragraph or heading. The
    // annotation's own text:p elements lie below it and so cannot be taken for the anchor.
    const xml::Element* p = xml::parent(a);
    while (p && !xml::is(p, xml::qname(kText, "p")) && !xml::is(p, xml::qname(kText, "h"))) p = xml::parent(p);
    if (p) an.paragraph = text_without_annotations(p);
    out.push_back(an);
  }
  return out;
}

TEST_F(CommentsEndToEnd, LibreOfficeShowsTheAnnotations) {
  const std::filesystem::path soffice = "/usr/bin/soffice";
  if (!std::filesystem::exists(soffice)) {
    // A missing LibreOffice is a failure in CI, where a skip could go unnoticed for long, and only
    // a skip on other machines.
    if (qmtest::in_ci()) FAIL() << "LibreOffice (/usr/bin/soffice) is required in CI";
    GTEST_SKIP() << "LibreOffice is not installed";
  }
  // A fresh profile keeps the run apart from a LibreOffice that may already be open under the
  // user's own profile, and from that user's settings.
  qmtest::TempDir profile, out;
  std::vector<std::string> argv = {soffice.string(), "-env:UserInstallation=file://" + profile.path().string(),
                                   "--headless", "--norestore", "--nolockcheck", "--convert-to", "fodt",
                                   "--outdir", out.path().string()};
  for (const char* name : {"plain", "existing", "renamed"}) argv.push_back(cases_.at(name).dst.string());
  // One run converts all three packages, so the office program starts once and the time limit
  // covers the three together.
  const pyc::ProcResult r = pyc::run_process(argv, std::chrono::minutes(4));
  // Checked before the status, so a run that was cut off is reported as a timeout and not as an
  // odd exit code.
  ASSERT_FALSE(r.timed_out) << "LibreOffice timed out";
  ASSERT_EQ(r.status, 0) << r.err;

  for (const char* name : {"plain", "existing", "renamed"}) {
    const std::filesystem::path fodt = out.path() / (std::string(name) + ".fodt");
    // The program's output is added to the message, since a conversion can end with status 0 and
    // still write no file.
    ASSERT_TRUE(std::filesystem::exists(fodt)) << name << ": " << r.out << r.err;
    const std::vector<Annotation> got = annotations_of(fodt);
    std::vector<Annotation> want;
    if (std::string(name) == "existing")
      for (int id = 0; id < 5; ++id) want.push_back({"旧作者", "旧批注" + std::to_string(id), kParaTexts[2]});
    // The one old comment of the renamed package has no anchor; only the new ones show there.
    for (const NewComment& c : kNewComments) want.push_back({c.author, c.text, kParaTexts[c.paragraph]});
    // Order in the flat document follows the text; compare as sorted lists. Of the
    // old comments only the first line counts: LibreOffice files the text of
    // the unanchored comments with odd ids under comment 0.
    for (const NewComment& c : kNewComments) {
      // The full text and author are checked here, because the comparison below looks at first
      // lines only.
      bool found = false;
      for (const Annotation& a : got) found = found || (a.text == c.text && a.creator == c.author);
      EXPECT_TRUE(found) << name << ": " << c.text;
    }
    // Joins paragraph, author and first line of the text into one sortable string. Without a line
    // feed find returns npos, and substr then takes the whole text.
    auto key = [](const Annotation& a) {
      return a.paragraph + "\t" + a.creator + "\t" + a.text.substr(0, a.text.find('\n'));
    };
    std::vector<std::string> got_keys, want_keys;
    for (const Annotation& a : got) got_keys.push_back(key(a));
    for (const Annotation& a : want) want_keys.push_back(key(a));
    // Both lists are sorted so that the order of anchors does not matter. Comparing them whole
    // also catches an annotation that is doubled, missing or attached to the wrong paragraph.
    std::sort(got_keys.begin(), got_keys.end());
    std::sort(want_keys.begin(), want_keys.end());
    EXPECT_EQ(got_keys, want_keys) << name;
  }
}

}  // namespace
