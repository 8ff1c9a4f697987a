// The reference reformatter's write-back: the character-preserving edit of
// one paragraph, continuations merged into their entry, Word's numbering
// taken off, and whole copies read back with Python.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pyc/json.hpp"
#include "pyc/text.hpp"
#include "ref_reformat/ref_reformat.hpp"
#include "support/fixtures.hpp"
#include "support/py_oracle.hpp"
#include "zudovudud/zudovudud.hpp"

namespace {

namespace fs = std::filesystem;
namespace rr = ref_reformat;
using pyc::json::Json;

// The fixed note as a std::string, so that it can stand in the JSON arrays compared below. The
// mixed-list test expects it as the comment on a rewritten entry whose own note is empty.
const std::string kNote(rr::_CLEAN_NOTE);
// Declares the r prefix for the cases that write r:id on a hyperlink. The case paragraphs have
// only the w prefix implied, so without this declaration such a fragment would use an unbound
// prefix and not parse.
const std::string kR = "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// The element names and texts of `el`'s subtree, compactly:
// "r(rPr(rFonts[ascii=Times New Roman]),t~' a',tab)". A text element shows
// its text, "~" marking xml:space="preserve"; attributes other than ids,
// names, authors and dates show between brackets.
std::string shape(const xml::Element* el) {
  // Builds the string depth first, so two trees give the same shape only when the elements shown,
  // their order and their nesting agree. An expected string is therefore a check on structure as
  // well as on text.
  std::string s(xml::local_name(el));
  // Only these two elements show their text. Deleted text (delText) appears as a bare name, so a
  // tracked deletion is checked for being still there, not for its wording.
  if (xml::local_name(el) == "t" || xml::local_name(el) == "instrText") {
    // The mark matters because Word drops blanks at the edges of a text element that lacks
    // xml:space="preserve". An expected t~'[1] ' thus checks that the writer set the attribute
    // when it put a blank at an edge.
    if (xml::attr(el, "{http://www.w3.org/XML/1998/namespace}space")) s += "~";
    s += "'" + xml::text(el) + "'";
  } else if (auto type = xml::attr(el, zudovudud::WR + "fldCharType")) {
    // A field character shows its kind alone, as in fldChar=begin, which is enough to see that
    // begin, separate and end are still there and in order.
    s += "=" + *type;
  } else {
    std::string shown;
    for (const auto& [name, value] : xml::attrs(el)) {
      // Attribute names come as "{namespace}local". For a name without a namespace find gives
      // npos, and npos + 1 wraps to 0, so substr returns the whole name.
      const std::string local = name.substr(name.find('}') + 1);
      // These values are left out to keep the expected strings short: a bookmarkStart with an id
      // and a name reads as plain "bookmarkStart". The filter goes by local name, so r:id on a
      // hyperlink is dropped as well.
      if (local == "id" || local == "name" || local == "author" || local == "date" || local == "initials") continue;
      shown += (shown.empty() ? "" : ",") + local + "=" + value;
    }
    // Attributes appear in the order in which xml::attrs gives them, so the expected strings
    // depend on that order: an attribute the code adds shows after those already present, as in
    // ind[firstLineChars=0,left=420,hanging=420].
    if (!shown.empty()) s += "[" + shown + "]";
  }
  const auto kids = xml::elements(el);
  // An element without children gets no parentheses, so a paragraph whose properties were emptied
  // but not removed reads "p(pPr,...)".
  if (kids.empty()) return s;
  s += "(";
  for (std::size_t i = 0; i < kids.size(); ++i) s += (i ? "," : "") + shape(kids[i]);
  return s + ")";
}

// Every text made here has xml:space="preserve" from the start and so shows "~" even without edge
// blanks; the cases that write w:t by hand are the ones that show whether the attribute gets
// added. The text is pasted into the XML unescaped, so it must not hold "&" or "<".
std::string run(const std::string& text, const std::string& rpr = "") {
  return "<w:r>" + (rpr.empty() ? "" : "<w:rPr>" + rpr + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + text +
         "</w:t></w:r>";
}
// Two clearly different fonts for neighbouring runs, so that the shape shows which run each
// character ended up in.
const std::string kSong = R"(<w:rFonts w:ascii="宋体" w:eastAsia="宋体"/>)";
const std::string kTimes = R"(<w:rFonts w:ascii="Times New Roman" w:hAnsi="Times New Roman"/>)";

// --- the text of one paragraph -------------------------------------------------------------

struct SetTextCase {
  const char* name;
  std::string para;  // a w:p with the w namespace implied
  std::string text;  // the new text
  std::string want;  // the paragraph's shape afterwards
};

// Each case names a rule of the edit: characters common to the old and the new text stay in their
// runs, with the properties and fonts of those runs, and only the difference is inserted or
// removed. Elements that are not text, such as bookmarks, field characters, note references and
// drawings, must come through untouched.
TEST(SetParaText, EachCharacterKeepsItsRun) {
  // An inserted character is expected in the run of the kept character before it: in the first
  // case the blank after "[J]." goes to the 宋体 run although Times text follows. The end of a
  // hyperlink is the exception: the blank goes to the next run, giving t~' 2021.'. With no run
  // after the link, as for the added period, the character stays inside it. A label typed before
  // the first character goes into the first run.
  const std::vector<SetTextCase> cases = {
      {"Latin run keeps its Latin font after a CJK run; the blank after a period goes into the period's run",
       "<w:p>" + run("[1]张三.题名[J].", kSong) + run("Journal of Tests,2020.", kTimes) + "</w:p>",
       "[1] 张三. 题名[J]. Journal of Tests, 2020.",
       "p(r(rPr(rFonts[ascii=宋体,eastAsia=宋体]),t~'[1] 张三. 题名[J]. '),"
       "r(rPr(rFonts[ascii=Times New Roman,hAnsi=Times New Roman]),t~'Journal of Tests, 2020.'))"},
      {"a hyperlink keeps its text",
       "<w:p " + kR + ">" + run("[1] 李四.网页[EB/OL].") +
           R"(<w:hyperlink r:id="rId5"><w:r><w:rPr><w:rStyle w:val="Hyperlink"/></w:rPr><w:t>https://a.b.cn/x.y</w:t></w:r></w:hyperlink>)" +
           run(",2021.") + "</w:p>",
       "[1] 李四. 网页[EB/OL]. https://a.b.cn/x.y, 2021.",
       "p(r(t~'[1] 李四. 网页[EB/OL]. '),hyperlink(r(rPr(rStyle[val=Hyperlink]),t'https://a.b.cn/x.y')),"
       "r(t~', 2021.'))"},
      {"a blank where a hyperlink ends goes outside it",
       "<w:p " + kR + ">" + run("[1] 网页[EB/OL]. ") +
           R"(<w:hyperlink r:id="rId5"><w:r><w:t>https://a.b.cn/x.y</w:t></w:r></w:hyperlink>)" + run("2021.") + "</w:p>",
       "[1] 网页[EB/OL]. https://a.b.cn/x.y 2021.",
       "p(r(t~'[1] 网页[EB/OL]. '),hyperlink(r(t'https://a.b.cn/x.y')),r(t~' 2021.'))"},
      {"a period added at the end of a paragraph that is all hyperlink stays in it",
       "<w:p><w:hyperlink><w:r><w:t>[1] a</w:t></w:r></w:hyperlink></w:p>", "[1] a.", "p(hyperlink(r(t'[1] a.')))"},
      {"a removed blank leaves its run, the inserted one goes after the kept //",
       "<w:p>" + run("[2] 王五. 会议论文题目[C] ") + run("//论文集.", kTimes) + "</w:p>",
       "[2] 王五. 会议论文题目[C]// 论文集.",
       "p(r(t~'[2] 王五. 会议论文题目[C]'),r(rPr(rFonts[ascii=Times New Roman,hAnsi=Times New Roman]),t~'// 论文集.'))"},
      {"a run whose only blank is removed goes",
       "<w:p>" + run("[1] ") + run(" ", "<w:b/>") + run("Zhang San.") + "</w:p>", "[1] Zhang San.",
       "p(r(t~'[1] '),r(t~'Zhang San.'))"},
      {"a tab after the label becomes a blank in the label's text",
       "<w:p><w:r><w:t>[1]</w:t><w:tab/><w:t>Zhang San.</w:t></w:r></w:p>", "[1] Zhang San.",
       "p(r(t~'[1] ',t'Zhang San.'))"},
      {"a removed tab's run goes", "<w:p><w:r><w:tab/></w:r><w:r><w:t>[1] a</w:t></w:r></w:p>", "[1] a",
       "p(r(t'[1] a'))"},
      {"what is inserted after a kept tab goes into the tab's run",
       "<w:p><w:r><w:t>[1]</w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:tab/></w:r><w:r><w:t>a</w:t></w:r></w:p>",
       "[1]\tX a", "p(r(t'[1]'),r(rPr(i),tab,t~'X '),r(t'a'))"},
      {"paragraph and run properties stay",
       "<w:p><w:pPr><w:jc w:val=\"both\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>[1]</w:t></w:r>"
       "<w:r><w:rPr><w:i/></w:rPr><w:t xml:space=\"preserve\"> a</w:t></w:r></w:p>",
       "[1] b", "p(pPr(jc[val=both]),r(rPr(b),t'[1]'),r(rPr(i),t~' b'))"},
      {"nothing kept: the new text takes the first character's place", "<w:p><w:r><w:t>[1] a</w:t></w:r></w:p>",
       "N", "p(r(t'N'))"},
      {"Word's label typed before the body goes into the body's first run",
       "<w:p>" + run("张三.题名[J].", kSong) + "</w:p>", "[1] 张三. 题名[J].",
       "p(r(rPr(rFonts[ascii=宋体,eastAsia=宋体]),t~'[1] 张三. 题名[J].'))"},
      {"a full-width label becomes a typed one", "<w:p>" + run("［3］张三.题名.") + "</w:p>", "[3] 张三. 题名.",
       "p(r(t~'[3] 张三. 题名.'))"},
      {"field runs stay",
       "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>ADDIN ZOTERO_BIBL</w:instrText></w:r>"
       "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:bookmarkStart w:id=\"0\" w:name=\"b\"/>"
       "<w:r><w:t>[1]</w:t></w:r><w:r><w:tab/></w:r><w:r><w:t>a</w:t></w:r><w:bookmarkEnd w:id=\"0\"/></w:p>",
       "[1] a",
       "p(r(fldChar=begin),r(instrText'ADDIN ZOTERO_BIBL'),r(fldChar=separate),bookmarkStart,r(t~'[1] '),r(t'a'),"
       "bookmarkEnd)"},
      {"a run holding a field character and text keeps the character",
       "<w:p><w:r><w:t>[1] a</w:t></w:r><w:r><w:t>b</w:t><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>", "[1] a",
       "p(r(t'[1] a'),r(fldChar=end))"},
      {"text in a field's instruction part is no visible text and stays",
       "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:t>REF x</w:t></w:r>"
       "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>[1] a</w:t></w:r>"
       "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>",
       "[1] b", "p(r(fldChar=begin),r(t'REF x'),r(fldChar=separate),r(t'[1] b'),r(fldChar=end))"},
      {"note and comment references stay",
       "<w:p><w:commentRangeStart w:id=\"3\"/><w:r><w:t>[1] a</w:t></w:r><w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/>"
       "</w:rPr><w:footnoteReference w:id=\"1\"/></w:r><w:r><w:t>b</w:t><w:br/></w:r><w:commentRangeEnd w:id=\"3\"/>"
       "<w:r><w:commentReference w:id=\"3\"/></w:r><w:r><w:endnoteReference w:id=\"2\"/><w:t>c</w:t></w:r></w:p>",
       "[1] a b c",
       "p(commentRangeStart,r(t~'[1] a '),r(rPr(rStyle[val=FootnoteReference]),footnoteReference),r(t~'b '),"
       "commentRangeEnd,r(commentReference),r(endnoteReference,t'c'))"},
      {"tracked deletions stay, insertions are text",
       "<w:p><w:r><w:t>[1] a</w:t></w:r><w:del w:id=\"1\" w:author=\"x\"><w:r><w:delText>old</w:delText></w:r></w:del>"
       "<w:ins w:id=\"2\" w:author=\"x\"><w:r><w:t>new</w:t></w:r></w:ins></w:p>",
       "[1] a new", "p(r(t~'[1] a '),del(r(delText)),ins(r(t'new')))"},
      {"drawings stay, their text boxes untouched; removed symbols, hyphens and breaks go",
       "<w:p><w:r><w:drawing><w:txbxContent><w:p><w:r><w:t>box</w:t></w:r></w:p></w:txbxContent></w:drawing></w:r>"
       "<w:r><w:t>[1] a</w:t></w:r><w:r><w:sym w:char=\"F0B7\"/><w:noBreakHyphen/><w:softHyphen/><w:cr/></w:r></w:p>",
       "[1] a", "p(r(drawing(txbxContent(p(r(t'box'))))),r(t'[1] a'))"},
      {"a kept symbol stays", "<w:p><w:r><w:t>[1] a</w:t></w:r><w:r><w:sym w:font=\"Symbol\" w:char=\"F0B7\"/></w:r></w:p>",
       "[1] a\xef\x82\xb7", "p(r(t'[1] a'),r(sym[font=Symbol,char=F0B7]))"},
      {"content controls and smart tags keep their text",
       "<w:p><w:sdt><w:sdtPr><w:alias w:val=\"x\"/></w:sdtPr><w:sdtContent><w:r><w:t>[1]</w:t></w:r></w:sdtContent></w:sdt>"
       "<w:smartTag><w:r><w:t>a</w:t></w:r></w:smartTag></w:p>",
       "[1] a", "p(sdt(sdtPr(alias[val=x]),sdtContent(r(t~'[1] '))),smartTag(r(t'a')))"},
      {"only the first choice of alternate content is text",
       "<w:p xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><mc:AlternateContent><mc:Choice>"
       "<w:r><w:t>[1]a</w:t></w:r></mc:Choice><mc:Fallback><w:r><w:t>[1]a</w:t></w:r></mc:Fallback></mc:AlternateContent>"
       "</w:p>",
       "[1] a", "p(AlternateContent(Choice(r(t'[1] a')),Fallback(r(t'[1]a'))))"},
      {"an empty paragraph gets a run", "<w:p/>", "N", "p(r(t'N'))"},
      {"an unchanged text leaves everything as it was", "<w:p><w:r><w:t>[1]</w:t><w:tab/><w:t>a</w:t></w:r></w:p>",
       "[1]\ta", "p(r(t'[1]',tab,t'a'))"},
  };
  // Each case has two checks. The shape shows where the characters went, and the read-back shows
  // that _para_text and _set_para_text agree on what counts as text. For the symbol case,
  // w:char="F0B7" must read as the code point U+F0B7, which is EF 82 B7 in UTF-8.
  for (const SetTextCase& c : cases) {
    xml::Document d = qmtest::w_fragment(c.para);
    rr::_set_para_text(d.root(), c.text);
    EXPECT_EQ(shape(d.root()), c.want) << c.name;
    EXPECT_EQ(rr::_para_text(d.root()), c.text) << c.name;
  }
}

// A deterministic stream of numbers for the edits below.
struct Lcg {
  // The whole state of the generator. Every draw changes it, so adding, dropping or reordering a
  // draw in the test changes all the paragraphs generated after it.
  std::uint64_t s;
  std::size_t next(std::size_t n) {
    // Unsigned arithmetic wraps modulo 2^64, which is the modulus the generator relies on.
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of such a generator repeat after short periods, so the top 31 bits are used.
    // The result lies in 0 to n - 1, and n must not be 0, since it is the divisor.
    return static_cast<std::size_t>((s >> 33) % n);
  }
};

// A property check without expected shapes: wherever the characters land, the paragraph must
// afterwards read exactly as the new text.
TEST(SetParaText, AnyEditReadsAsTheNewText) {
  // Runs of mixed scripts and tabs, edited at random: blanks in and out,
  // characters replaced, whole stretches cut and added; and texts long
  // enough to pass the bound on the number of edits.
  const std::vector<std::string> alphabet = {"a", "B", ".", " ", ",", "张", "三", "[", "]", "1", "\t", "—"};
  // The fixed seed makes every run of the test build the same paragraphs, so a failure can be
  // repeated.
  Lcg rng{43};
  for (int round = 0; round < 300; ++round) {
    std::string para = "<w:p>";
    // The old text as code points, built alongside the XML. Edits on it remove or insert whole
    // characters; on UTF-8 bytes an erase could cut "张", which is three bytes long, in the middle.
    std::u32string old;
    const std::size_t runs = 1 + rng.next(5);
    for (std::size_t r = 0; r < runs; ++r) {
      std::string text;
      // A length from 0 to 11, so some runs come out empty and the edit also meets runs without
      // any text.
      const std::size_t len = rng.next(12);
      para += "<w:r>";
      for (std::size_t i = 0; i < len; ++i) {
        const std::string& ch = alphabet[rng.next(alphabet.size())];
        // A tab is an element of its own, so the text gathered so far is closed first. For "a",
        // tab, "B" the run holds a text element, a tab and another text element; the last piece is
        // written after the loop.
        if (ch == "\t") {
          if (!text.empty()) para += "<w:t xml:space=\"preserve\">" + text + "</w:t>";
          text.clear();
          para += "<w:tab/>";
        } else {
          text += ch;
        }
        old += pyc::to_u32(ch);
      }
      if (!text.empty()) para += "<w:t xml:space=\"preserve\">" + text + "</w:t>";
      para += "</w:r>";
    }
    para += "</w:p>";
    std::u32string neu = old;
    // From 0 to 7 edits. With none the old text is set again, which must leave the reading as it
    // was.
    const std::size_t edits = rng.next(8);
    for (std::size_t e = 0; e < edits; ++e) {
      // The position may equal the length, which means appending. An empty text gives 0 without a
      // draw, and then only an insertion is possible.
      const std::size_t at = neu.empty() ? 0 : rng.next(neu.size() + 1);
      // Removes one to three characters. Near the end erase stops at the last character, so asking
      // for three with one left removes that one. The bound on `at` sends a position past the last
      // character to the insertion.
      if (rng.next(2) && at < neu.size()) neu.erase(at, 1 + rng.next(3));
      else neu.insert(at, pyc::to_u32(alphabet[rng.next(alphabet.size())]));
    }
    xml::Document d = qmtest::w_fragment(para);
    // Checks the starting point before the edit: if the generated paragraph did not read as `old`,
    // the result after the edit would say nothing about the edit.
    ASSERT_EQ(rr::_para_text(d.root()), pyc::to_utf8(old)) << para;
    rr::_set_para_text(d.root(), pyc::to_utf8(neu));
    EXPECT_EQ(rr::_para_text(d.root()), pyc::to_utf8(neu)) << para;
  }
  // Between "x" and "y" the two texts share no character, so nothing there can be kept: for 3000
  // characters the edit needs 3000 removals and 3000 insertions.
  for (const std::size_t len : {3000u, 9000u}) {
    std::string a, b;
    for (std::size_t i = 0; i < len; ++i) {
      // The old text draws from "a", "B", "." and the blank, the new one from ",", "张", "三" and
      // "[". The old characters are one byte each, so cutting at len / 2 below never splits a
      // character.
      a += alphabet[rng.next(4)];
      b += alphabet[4 + rng.next(4)];
    }
    const std::string para = "<w:p>" + run("x" + a.substr(0, len / 2)) + run(a.substr(len / 2) + "y") + "</w:p>";
    xml::Document d = qmtest::w_fragment(para);
    rr::_set_para_text(d.root(), "x" + b + "y");
    EXPECT_EQ(rr::_para_text(d.root()), "x" + b + "y") << len;
  }
}

// _empty_paragraph takes the visible text out and then removes the paragraph from its parent, but
// only if nothing of weight is left. Its result tells whether the paragraph went.
TEST(SetParaText, ContinuationsAreEmptiedAndRemovedWhenNothingIsLeft) {
  struct Case {
    const char* name;
    std::string body;  // children of w:body: a paragraph, then a marker paragraph
    bool removed;
    std::string left;  // the first paragraph's shape when it stays
  };
  // An indent alone does not hold a paragraph back. Section properties do, because the section's
  // layout would go with them, and so do one end of a bookmark, comment range or field, whose
  // other end may stand in another paragraph. A drawing is content in itself. In the cases that
  // stay, the run that held only text is gone.
  const std::vector<Case> cases = {
      {"text only", "<w:p><w:pPr><w:ind w:left=\"420\"/></w:pPr><w:r><w:t>b</w:t></w:r></w:p>", true, ""},
      {"section properties", "<w:p><w:pPr><w:sectPr/></w:pPr><w:r><w:t>b</w:t></w:r></w:p>", false,
       "p(pPr(sectPr))"},
      {"bookmark", "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"x\"/><w:r><w:t>b</w:t></w:r></w:p>", false,
       "p(bookmarkStart)"},
      {"field end", "<w:p><w:r><w:t>b</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>", false,
       "p(r(fldChar=end))"},
      {"range mark", "<w:p><w:commentRangeEnd w:id=\"1\"/><w:r><w:t>b</w:t></w:r></w:p>", false,
       "p(commentRangeEnd)"},
      {"drawing", "<w:p><w:r><w:drawing/><w:t>b</w:t></w:r></w:p>", false, "p(r(drawing))"},
  };
  for (const Case& c : cases) {
    // The empty paragraph at the end is a marker that must survive: one paragraph left means the
    // tested one was removed, two mean it stayed and is left[0].
    xml::Document d = qmtest::w_fragment("<w:body>" + c.body + "<w:p/></w:body>");
    xml::Element* p = xml::first_child(d.root(), zudovudud::WR + "p");
    EXPECT_EQ(rr::_empty_paragraph(p), c.removed) << c.name;
    const auto left = xml::children(d.root(), zudovudud::WR + "p");
    // An ASSERT, because left[0] is read next and must be the tested paragraph, not the marker.
    ASSERT_EQ(left.size(), c.removed ? 1u : 2u) << c.name;
    if (!c.removed) {
      EXPECT_EQ(shape(left[0]), c.left) << c.name;
    }
  }
}

// --- continuations -----------------------------------------------------------------------

TEST(MergeContinuation, TheEntryTakesItsContinuationsRuns) {
  // Merging puts the join into a run of its own with the properties of the entry's last run, then
  // moves the continuation's children behind it. An empty join adds no run.
  struct Case {
    const char* name;
    std::vector<std::string> paras;  // the entry's paragraph, then its continuations
    std::vector<std::string> joins;
    std::string text;  // the entry's new text
    std::string want;  // the shape of w:body afterwards (a last empty paragraph follows)
  };
  // In the case with two continuations the merged text reads "[M]. 北京: 出版社", with both joins in
  // runs of their own. The new text has "北京:出版社", so the second join's blank is removed and its
  // run goes with it, while the first join's run stays.
  const std::vector<Case> cases = {
      {"continuation merged with its runs",
       {"<w:p><w:pPr><w:ind w:left=\"420\" w:hanging=\"420\"/></w:pPr>" + run("[3] 张三. 长题名", kSong) + "</w:p>",
        "<w:p><w:pPr><w:ind w:left=\"420\"/></w:pPr>" + run("Second line[J]. 学报,2020.", kTimes) + "</w:p>"},
       {" "},
       "[3] 张三. 长题名 Second line[J]. 学报, 2020.",
       "body(p(pPr(ind[left=420,hanging=420]),r(rPr(rFonts[ascii=宋体,eastAsia=宋体]),t~'[3] 张三. 长题名'),"
       "r(rPr(rFonts[ascii=宋体,eastAsia=宋体]),t~' '),"
       "r(rPr(rFonts[ascii=Times New Roman,hAnsi=Times New Roman]),t~'Second line[J]. 学报, 2020.')),p)"},
      {"a web address broken over two lines is joined without a blank",
       {"<w:p>" + run("[1] 网页[EB/OL]. https://a.b.cn/x") + "</w:p>", "<w:p>" + run("y/z.html, 2021.") + "</w:p>"},
       {""},
       "[1] 网页[EB/OL]. https://a.b.cn/xy/z.html, 2021.",
       "body(p(r(t~'[1] 网页[EB/OL]. https://a.b.cn/x'),r(t~'y/z.html, 2021.')),p)"},
      {"two continuations; a join the new text drops goes with its run",
       {"<w:p>" + run("[4] 王五. 题名[M].") + "</w:p>", "<w:p>" + run("北京:") + "</w:p>",
        "<w:p>" + run("出版社, 2018.") + "</w:p>"},
       {" ", " "},
       "[4] 王五. 题名[M]. 北京:出版社, 2018.",
       "body(p(r(t~'[4] 王五. 题名[M].'),r(t~' '),r(t~'北京:'),r(t~'出版社, 2018.')),p)"},
      {"bookmarks, comment marks and fields move with the text, in order",
       {"<w:p>" + run("[1] 张三. 题名") + "</w:p>",
        "<w:p><w:bookmarkStart w:id=\"7\" w:name=\"_Hlk1\"/><w:commentRangeStart w:id=\"2\"/>" + run("[J]. 学报, 2020.") +
            "<w:commentRangeEnd w:id=\"2\"/><w:r><w:commentReference w:id=\"2\"/></w:r><w:bookmarkEnd w:id=\"7\"/>"
            "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>"},
       {""},
       "[1] 张三. 题名[J]. 学报, 2020.",
       "body(p(r(t~'[1] 张三. 题名'),bookmarkStart,commentRangeStart,r(t~'[J]. 学报, 2020.'),commentRangeEnd,"
       "r(commentReference),bookmarkEnd,r(fldChar=end)),p)"},
      {"a continuation holding section properties stays, emptied",
       {"<w:p>" + run("[1] 张三. 题名") + "</w:p>",
        "<w:p><w:pPr><w:sectPr><w:pgSz w:w=\"11906\"/></w:sectPr></w:pPr>" + run("[J]. 学报, 2020.") + "</w:p>"},
       {" "},
       "[1] 张三. 题名 [J]. 学报, 2020.",
       "body(p(r(t~'[1] 张三. 题名'),r(t~' '),r(t~'[J]. 学报, 2020.')),p(pPr(sectPr(pgSz[w=11906]))),p)"},
  };
  for (const Case& c : cases) {
    std::string body = "<w:body>";
    for (const std::string& p : c.paras) body += p;
    xml::Document d = qmtest::w_fragment(body + "<w:p/></w:body>");
    // The paragraphs are collected before any merge, since a merge may take a continuation out of
    // the body and would shift the positions of the later ones.
    const std::vector<xml::Element*> ps = xml::children(d.root(), zudovudud::WR + "p");
    // Continuations are merged in document order, each going to the end of the entry as it then
    // stands. joins[k - 1] is what comes between paragraph k - 1 and paragraph k, so there is one
    // join fewer than there are paragraphs.
    for (std::size_t k = 1; k < c.paras.size(); ++k) rr::_merge_continuation(ps[0], ps[k], c.joins[k - 1]);
    // The new text covers the entry with its continuations, so it can be set only after the
    // merges. Set earlier, it would be followed by the continuations' old text once more.
    rr::_set_para_text(ps[0], c.text);
    EXPECT_EQ(shape(d.root()), c.want) << c.name;
  }
}

// --- Word's numbering ---------------------------------------------------------------------

// A numbering part: list 1 (abstract 0, level 0 indented 420/420, level 1
// without indent), list 2 (abstract 0 with its level 0 overridden), list 3
// (abstract 3, linked to the numbering style "RefNumbering", which names
// list 4 with abstract 4), list 5 (abstract 5, its level 0 linked to the
// paragraph style "RefEntry").
const std::string kNumbering =
    "<w:numbering " + qmtest::kWDecl + ">" +
    R"(<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/>)"
    R"(<w:lvlText w:val="[%1]"/><w:pPr><w:tabs><w:tab w:val="num" w:pos="420"/></w:tabs><w:ind w:left="420" w:hanging="420"/></w:pPr></w:lvl>)"
    R"(<w:lvl w:ilvl="1"><w:numFmt w:val="decimal"/><w:lvlText w:val="%2."/></w:lvl></w:abstractNum>)"
    R"(<w:abstractNum w:abstractNumId="3"><w:numStyleLink w:val="RefNumbering"/></w:abstractNum>)"
    R"(<w:abstractNum w:abstractNumId="4"><w:styleLink w:val="RefNumbering"/><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/>)"
    R"(<w:lvlText w:val="[%1]"/><w:pPr><w:ind w:left="360" w:hanging="360"/></w:pPr></w:lvl></w:abstractNum>)"
    R"(<w:abstractNum w:abstractNumId="5"><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/><w:pStyle w:val="RefEntry"/>)"
    R"(<w:lvlText w:val="[%1]"/><w:pPr><w:ind w:left="480" w:hanging="480"/></w:pPr></w:lvl></w:abstractNum>)"
    R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)"
    R"(<w:num w:numId="2"><w:abstractNumId w:val="0"/><w:lvlOverride w:ilvl="0"><w:lvl w:ilvl="0"><w:lvlText w:val="[%1]"/>)"
    R"(<w:pPr><w:ind w:left="840" w:hanging="840"/></w:pPr></w:lvl></w:lvlOverride></w:num>)"
    R"(<w:num w:numId="3"><w:abstractNumId w:val="3"/></w:num>)"
    R"(<w:num w:numId="4"><w:abstractNumId w:val="4"/></w:num>)"
    R"(<w:num w:numId="5"><w:abstractNumId w:val="5"/></w:num>)"
    "</w:numbering>";

// "RefEntry" numbers its paragraphs with list 5, "RefChild" is based on it,
// "RefNumbering" is the numbering style of list 4; "a" is the default.
zudovudud::StyleMap numbered_styles() {
  // Built by hand so that _drop_numbering can be tested without a package. The ids and list
  // numbers must match those in kNumbering.
  zudovudud::StyleMap styles;
  zudovudud::StyleRecord normal;
  normal.name = "Normal";
  styles.set(std::string("a"), normal);
  styles.set_default_paragraph_style("a");
  zudovudud::StyleRecord entry;
  entry.name = "Ref Entry";
  // The style names a list but no level; the cases expect level 0 of list 5, with its indent of
  // 480.
  entry.numId = "5";
  styles.set(std::string("RefEntry"), entry);
  zudovudud::StyleRecord child;
  child.name = "Ref Child";
  // The child has no numId of its own, so its numbering is found only by following basedOn to
  // RefEntry.
  child.basedOn = "RefEntry";
  styles.set(std::string("RefChild"), child);
  zudovudud::StyleRecord link;
  link.name = "Ref Numbering";
  // Closes the chain for list 3: its abstract 3 has no levels and names RefNumbering, this style
  // names list 4, and list 4 uses abstract 4, whose level 0 is indented 360.
  link.numId = "4";
  styles.set(std::string("RefNumbering"), link);
  return styles;
}

// Numbering properties as a paragraph carries them, the level before the list number as the schema
// orders them. Level 0 is the default.
std::string num_pr(const std::string& num_id, const std::string& ilvl = "0") {
  return "<w:numPr><w:ilvl w:val=\"" + ilvl + "\"/><w:numId w:val=\"" + num_id + "\"/></w:numPr>";
}

// Once the label is typed, Word's own must not show, yet the entry should sit where it did. So the
// numbering is taken off and the indent it supplied is written into the paragraph itself.
TEST(DropNumbering, TheEntryKeepsItsLook) {
  const xml::Document numbering = xml::Document::parse(kNumbering);
  const zudovudud::StyleMap styles = numbered_styles();
  // Deleting numPr is enough when the numbering is the paragraph's own. With a numbered style
  // beneath, the style's number would come back, so numId 0 is written to switch it off. The
  // indent comes from the list in force: own list 1 over RefEntry gives 420, not the style's 480.
  // Measures the paragraph already has are kept. New elements go where the schema wants them, so
  // ind lands between spacing and jc.
  const std::vector<SetTextCase> cases = {  // `text` unused
      {"own numPr removed, the level's indent copied",
       "<w:p><w:pPr>" + num_pr("1") + "<w:spacing w:line=\"360\"/><w:jc w:val=\"both\"/></w:pPr>" + run("a") + "</w:p>", "",
       "p(pPr(spacing[line=360],ind[left=420,hanging=420],jc[val=both]),r(t~'a'))"},
      {"the level override's indent", "<w:p><w:pPr>" + num_pr("2") + "</w:pPr>" + run("a") + "</w:p>", "",
       "p(pPr(ind[left=840,hanging=840]),r(t~'a'))"},
      {"an indent of its own stays",
       "<w:p><w:pPr>" + num_pr("1") + "<w:ind w:left=\"0\" w:firstLine=\"0\"/></w:pPr>" + run("a") + "</w:p>", "",
       "p(pPr(ind[left=0,firstLine=0]),r(t~'a'))"},
      {"an indent of its own in characters only: the level's measures in twips come in",
       "<w:p><w:pPr>" + num_pr("1") + "<w:ind w:firstLineChars=\"0\"/></w:pPr>" + run("a") + "</w:p>", "",
       "p(pPr(ind[firstLineChars=0,left=420,hanging=420]),r(t~'a'))"},
      {"a level without indent", "<w:p><w:pPr>" + num_pr("1", "1") + "</w:pPr>" + run("a") + "</w:p>", "",
       "p(pPr,r(t~'a'))"},
      {"style-numbered paragraph gets numId 0",
       "<w:p><w:pPr><w:pStyle w:val=\"RefEntry\"/><w:jc w:val=\"both\"/></w:pPr>" + run("a") + "</w:p>", "",
       "p(pPr(pStyle[val=RefEntry],numPr(numId[val=0]),ind[left=480,hanging=480],jc[val=both]),r(t~'a'))"},
      {"numbered through the style's base", "<w:p><w:pPr><w:pStyle w:val=\"RefChild\"/></w:pPr>" + run("a") + "</w:p>",
       "", "p(pPr(pStyle[val=RefChild],numPr(numId[val=0]),ind[left=480,hanging=480]),r(t~'a'))"},
      {"own numPr over a numbered style becomes numId 0",
       "<w:p><w:pPr><w:pStyle w:val=\"RefEntry\"/>" + num_pr("1") + "</w:pPr>" + run("a") + "</w:p>", "",
       "p(pPr(pStyle[val=RefEntry],numPr(numId[val=0]),ind[left=420,hanging=420]),r(t~'a'))"},
      {"a list linked to a numbering style", "<w:p><w:pPr>" + num_pr("3") + "</w:pPr>" + run("a") + "</w:p>", "",
       "p(pPr(ind[left=360,hanging=360]),r(t~'a'))"},
      {"no pPr: nothing to take off", "<w:p>" + run("a") + "</w:p>", "", "p(r(t~'a'))"},
      {"numbering switched off stays as it is",
       "<w:p><w:pPr><w:pStyle w:val=\"RefEntry\"/><w:numPr><w:numId w:val=\"0\"/></w:numPr></w:pPr>" + run("a") + "</w:p>",
       "", "p(pPr(pStyle[val=RefEntry],numPr(numId[val=0])),r(t~'a'))"},
  };
  for (const SetTextCase& c : cases) {
    xml::Document d = qmtest::w_fragment(c.para);
    rr::_drop_numbering(d.root(), numbering.root(), &styles);
    EXPECT_EQ(shape(d.root()), c.want) << c.name;
  }
  // Without a style map only own numbering is read.
  xml::Document d = qmtest::w_fragment("<w:p><w:pPr><w:pStyle w:val=\"RefEntry\"/>" + num_pr("1") + "</w:pPr></w:p>");
  // With no styles to look at, RefEntry's numbering is unknown, so numPr is removed outright and
  // no numId 0 takes its place; the indent still comes from list 1.
  rr::_drop_numbering(d.root(), numbering.root(), nullptr);
  EXPECT_EQ(shape(d.root()), "p(pPr(pStyle[val=RefEntry],ind[left=420,hanging=420]))");
}

// --- whole copies -------------------------------------------------------------------------

// What Python reads in a copy: per body paragraph its text (zipfile and
// ElementTree), whether it has a numPr and its numId, its own indent, and
// the comments; python-docx's paragraph texts and each run's font name.
const char* const kCopyPy = R"(
import json, sys, zipfile
import xml.etree.ElementTree as ET
W = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'
path = sys.stdin.read()
z = zipfile.ZipFile(path)
root = ET.fromstring(z.read('word/document.xml'))
paras = []
for p in root.iter(W + 'p'):
    num = p.find(W + 'pPr/' + W + 'numPr/' + W + 'numId')
    ind = p.find(W + 'pPr/' + W + 'ind')
    paras.append({'text': ''.join(t.text or '' for t in p.iter(W + 't')),
                  'num': None if num is None else num.get(W + 'val'),
                  'ind': None if ind is None else ind.get(W + 'left')})
comments = []
if 'word/comments.xml' in z.namelist():
    c = ET.fromstring(z.read('word/comments.xml'))
    comments = [''.join(t.text or '' for t in e.iter(W + 't')) for e in c.iter(W + 'comment')]
out = {'ok': z.testzip() is None, 'paras': paras, 'comments': comments}
try:
    import docx
    d = docx.Document(path)
    out['docx'] = [[p.text, [[r.text, r.font.name] for r in p.runs]] for p in d.paragraphs]
except ImportError:
    pass
sys.stdout.write(json.dumps(out, ensure_ascii=False))
)";

// Writes a package of `body` (with the numbering part and a style sheet),
// and its copy with `list` and `results`; gives what Python reads in it.
Json write_copy(const qmtest::TempDir& tmp, const std::string& name, const std::string& body, const rr::RefList& list,
                const std::vector<rr::RewrittenEntry>& results) {
  const fs::path src = tmp / (name + ".docx"), dst = tmp / (name + "_refs.docx");
  // The same RefEntry as in numbered_styles, here as XML, because the package takes its styles
  // from its own parts. Its list 5 is defined in kNumbering.
  const std::string styles =
      "<w:styles " + qmtest::kWDecl + ">" +
      R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="RefEntry"><w:name w:val="Ref Entry"/><w:pPr><w:numPr><w:numId w:val="5"/></w:numPr></w:pPr></w:style>)"
      "</w:styles>";
  // Ties the two parts to the main document; the targets are relative to the word folder.
  const std::string rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
      R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering" Target="numbering.xml"/>)"
      "</Relationships>";
  const std::string ct_kind = "application/vnd.openxmlformats-officedocument.wordprocessingml.";
  qmtest::make_package(
      src, {{"[Content_Types].xml",
             qmtest::content_types_xml("", "<Override PartName=\"/word/styles.xml\" ContentType=\"" + ct_kind +
                                               "styles+xml\"/><Override PartName=\"/word/numbering.xml\" ContentType=\"" +
                                               ct_kind + "numbering+xml\"/>")},
            {"_rels/.rels", qmtest::kPackageRels},
            {"word/document.xml", qmtest::w_document(body, " " + qmtest::kRDecl)},
            {"word/_rels/document.xml.rels", rels},
            {"word/styles.xml", styles},
            {"word/numbering.xml", kNumbering}});
  auto doc = std::make_shared<zudovudud::Package>(src, zudovudud::Package::Use::kEdit);
  // The paragraphs in document order. The numbers in list.paras are positions in this vector, so
  // with a heading first the entries begin at 1.
  const std::vector<xml::Element*> elements = xml::iter(doc->main(), zudovudud::WR + "p");
  (void)rr::_replace_in_docx(doc, elements, list, results, dst);
  // The copy is read back by a separate implementation, so a mistake shared by the writing and the
  // reading side of the C++ code cannot hide itself.
  return Json::parse(qmtest::py_run_site(kCopyPy, dst.string()));
}

rr::RewrittenEntry entry(std::string num, std::string neu, std::optional<std::string> warn = std::nullopt,
                         std::string note = "") {
  // The second field stays empty and the fourth is fixed at 1.0; these tests vary only the number,
  // the new text, the warning and the note.
  return {std::move(num), "", std::move(neu), 1.0, std::move(warn), std::move(note)};
}

// One string for each paragraph, headings included. Python joins the text elements and does not
// compute Word's numbers, so a label shows here only if it is typed text.
std::vector<std::string> texts(const Json& got) {
  std::vector<std::string> out;
  for (const Json& p : got["paras"]) out.push_back(p["text"].get<std::string>());
  return out;
}

// GoogleTest builds a new fixture for each test, so every test writes its source and its copy into
// a TempDir object of its own.
class WriteBack : public ::testing::Test {
 protected:
  qmtest::TempDir tmp;
};

TEST_F(WriteBack, WordNumberedListGetsTypedLabelsThroughout) {
  QM_REQUIRE_PYTHON();
  // Entries 1 and 3 are in form; entry 2 is not, so all three are written
  // with their labels typed, or entry 3 would be shown as 2.
  const std::string body = qmtest::w_para("参考文献") +
                           "<w:p><w:pPr>" + num_pr("1") + "</w:pPr>" + run("张三. 题名一[J]. ", kSong) +
                           run("Journal of Tests, 2020.", kTimes) + "</w:p>" +
                           "<w:p><w:pPr>" + num_pr("1") + "</w:pPr>" + run("李四.题名二[M].", kSong) +
                           run("Beijing:Press,2019.", kTimes) + "</w:p>" +
                           "<w:p><w:pPr><w:pStyle w:val=\"RefEntry\"/></w:pPr>" + run("王五. 题名三[J]. 学报, 2018.", kSong) +
                           "</w:p>" + qmtest::w_para("致谢");
  // The entries hold the old texts without a label, since Word supplies the number, while the
  // results below always start with "[n] ".
  rr::RefList list;
  list.entries = {{"1", "张三. 题名一[J]. Journal of Tests, 2020."}, {"2", "李四.题名二[M].Beijing:Press,2019."},
                  {"3", "王五. 题名三[J]. 学报, 2018."}};
  // Each item gives the entry's paragraph, its continuation paragraphs, the joins before them, and
  // whether Word numbers it. Paragraph 0 is the heading.
  list.paras = {{1, {}, {}, true}, {2, {}, {}, true}, {3, {}, {}, true}};
  // Marks the list as numbered by Word throughout. Together with one changed entry this makes the
  // writer type the labels of all three.
  list.word_numbered = true;
  const std::vector<rr::RewrittenEntry> results = {
      entry("1", "[1] 张三. 题名一[J]. Journal of Tests, 2020."),
      entry("2", "[2] 李四. 题名二[M]. Beijing: Press, 2019.", std::nullopt, "此条已补空格"),
      entry("3", "[3] 王五. 题名三[J]. 学报, 2018.")};
  const Json got = write_copy(tmp, "word", body, list, results);
  ASSERT_TRUE(got["ok"].get<bool>());
  EXPECT_EQ(texts(got), (std::vector<std::string>{"参考文献", "[1] 张三. 题名一[J]. Journal of Tests, 2020.",
                                                  "[2] 李四. 题名二[M]. Beijing: Press, 2019.",
                                                  "[3] 王五. 题名三[J]. 学报, 2018.", "致谢"}));
  // Own numbering gone with the level's indent; the style's switched off.
  EXPECT_EQ(got["paras"][1]["num"], Json());
  // The 420 was on the list's level and is now the paragraph's own, so the entry keeps its place
  // without the list.
  EXPECT_EQ(got["paras"][1]["ind"], "420");
  EXPECT_EQ(got["paras"][2]["num"], Json());
  // The number came from the style RefEntry, so it is switched off with list 0 in the paragraph.
  // The indent of 480 checked next is from that style's list.
  EXPECT_EQ(got["paras"][3]["num"], "0");
  EXPECT_EQ(got["paras"][3]["ind"], "480");
  // Entries 1 and 3 changed only by their label and get the note for that alone. Entry 2 has a
  // note of its own, to which the remark on the numbering is added in parentheses.
  EXPECT_EQ(got["comments"], (Json::array({std::string(rr::NOTE_NUMBER_TYPED), "此条已补空格（Word 自动编号已改为文字编号）",
                                   std::string(rr::NOTE_NUMBER_TYPED)})));
  // python-docx reads the same texts, and the Latin text keeps its font.
  if (got.contains("docx")) {
    // d[2] is the third paragraph, d[2][0] its text and d[2][1] its runs, each a pair of text and
    // font name.
    const Json& d = got["docx"];
    EXPECT_EQ(d[2][0], "[2] 李四. 题名二[M]. Beijing: Press, 2019.");
    ASSERT_EQ(d[2][1].size(), 3u);  // the last holds the comment's reference
    // The blank after "[M]." belongs to the run of the period, so the 宋体 run ends with it and the
    // Times run starts with "B".
    EXPECT_EQ(d[2][1][0], (Json::array({"[2] 李四. 题名二[M]. ", "宋体"})));
    EXPECT_EQ(d[2][1][1], (Json::array({"Beijing: Press, 2019.", "Times New Roman"})));
  }
}

TEST_F(WriteBack, UnchangedWordNumberedListStaysAsItIs) {
  QM_REQUIRE_PYTHON();
  const std::string body = qmtest::w_para("参考文献") + "<w:p><w:pPr>" + num_pr("1") + "</w:pPr>" +
                           run("张三. 题名一[J]. 学报, 2020.") + "</w:p>" + "<w:p><w:pPr>" + num_pr("1") + "</w:pPr>" +
                           run("李四. 题名二[J]. 学报, 2019.") + "</w:p>";
  rr::RefList list;
  list.entries = {{"1", "张三. 题名一[J]. 学报, 2020."}, {"2", "李四. 题名二[J]. 学报, 2019."}};
  list.paras = {{1, {}, {}, true}, {2, {}, {}, true}};
  list.word_numbered = true;
  // Apart from the labels the new texts equal the old ones, so there is nothing to write and no
  // reason to replace Word's numbers with typed ones.
  const Json got = write_copy(tmp, "same", body, list,
                              {entry("1", "[1] 张三. 题名一[J]. 学报, 2020."), entry("2", "[2] 李四. 题名二[J]. 学报, 2019.")});
  EXPECT_EQ(texts(got), (std::vector<std::string>{"参考文献", "张三. 题名一[J]. 学报, 2020.", "李四. 题名二[J]. 学报, 2019."}));
  EXPECT_EQ(got["paras"][1]["num"], "1");
  EXPECT_EQ(got["paras"][2]["num"], "1");
  // The script gives an empty list when the copy has no comments part, so this holds whether or
  // not an empty part was written.
  EXPECT_EQ(got["comments"], Json::array());
}

TEST_F(WriteBack, MixedListKeepsWordsNumberingAndContinuationsMerge) {
  QM_REQUIRE_PYTHON();
  // A typed entry over two paragraphs, a Word-numbered entry among typed
  // ones, a warned entry already in form, a typed entry in form.
  const std::string body = qmtest::w_para("参考文献") + "<w:p>" + run("［1］张三.长题名", kSong) + "</w:p>" + "<w:p>" +
                           run("Second line[J].Journal,2020.", kTimes) + "</w:p>" + "<w:p><w:pPr>" + num_pr("1") +
                           "</w:pPr>" + run("李四.题名[M].北京:出版社,2019.") + "</w:p>" +
                           qmtest::w_para("[3] 王五. 报告[R]. 北京: 出版社.") + qmtest::w_para("[4] 赵六. 题名[J]. 学报, 2018.");
  rr::RefList list;
  // The first text is already joined: the heading is followed by two paragraphs for this entry,
  // and the blank between them is the join given in list.paras.
  list.entries = {{"1", "张三.长题名 Second line[J].Journal,2020."},
                  {"2", "李四.题名[M].北京:出版社,2019."},
                  {"3", "王五. 报告[R]. 北京: 出版社."},
                  {"4", "赵六. 题名[J]. 学报, 2018."}};
  // Entry 1 starts in paragraph 1 and continues in paragraph 2, so entry 2 is paragraph 3. Only
  // that one is numbered by Word, and word_numbered is not set for the list.
  list.paras = {{1, {2}, {" "}, false}, {3, {}, {}, true}, {4, {}, {}, false}, {5, {}, {}, false}};
  const std::vector<rr::RewrittenEntry> results = {
      entry("1", "[1] 张三. 长题名 Second line[J]. Journal, 2020."),
      entry("2", "[2] 李四. 题名[M]. 北京: 出版社, 2019."),
      entry("3", "[3] 王五. 报告[R]. 北京: 出版社.", std::string(rr::WARN_NO_YEAR)),
      entry("4", "[4] 赵六. 题名[J]. 学报, 2018.")};
  const Json got = write_copy(tmp, "mixed", body, list, results);
  // Six paragraphs became five, since the continuation was merged and removed. Entry 2 is
  // rewritten without "[2]", because its number still comes from Word and would otherwise show
  // twice.
  EXPECT_EQ(texts(got), (std::vector<std::string>{"参考文献", "[1] 张三. 长题名 Second line[J]. Journal, 2020.",
                                                  "李四. 题名[M]. 北京: 出版社, 2019.", "[3] 王五. 报告[R]. 北京: 出版社.",
                                                  "[4] 赵六. 题名[J]. 学报, 2018."}));
  // After the merge entry 2 is at position 2, although list.paras has it at 3. It still belongs to
  // list 1.
  EXPECT_EQ(got["paras"][2]["num"], "1");
  // Entries 1 and 2 were changed and have no note of their own. Entry 3 is unchanged but carries a
  // warning, which is written all the same. Entry 4 gets no comment.
  EXPECT_EQ(got["comments"], (Json::array({kNote, kNote, std::string(rr::WARN_NO_YEAR)})));
  if (got.contains("docx")) {
    const Json& runs = got["docx"][1][1];
    // Stops here if the number of runs is off, because the lines below read them by position.
    ASSERT_EQ(runs.size(), 4u);  // the join's run between, the comment's reference last
    EXPECT_EQ(runs[0], (Json::array({"[1] 张三. 长题名", "宋体"})));
    // The join takes the font of the run before it, the entry's last one, and not that of the
    // continuation.
    EXPECT_EQ(runs[1], (Json::array({" ", "宋体"})));
    EXPECT_EQ(runs[2], (Json::array({"Second line[J]. Journal, 2020.", "Times New Roman"})));
  }
}

}  // namespace
