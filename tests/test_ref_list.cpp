// The reference reformatter's list extraction and whole runs of its command
// line over theses built from literal parts and over the corpus, read back
// with Python's zipfile and ElementTree, python-docx and LibreOffice.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pyc/errors.hpp"
#include "pyc/json.hpp"
#include "pyc/num.hpp"
#include "pyc/proc.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"
#include "ref_reformat/ref_reformat.hpp"
#include "support/fixtures.hpp"
#include "support/oracle_table.hpp"
#include "support/py_oracle.hpp"
#include "support/soffice.hpp"
#include "zudovudud/zudovudud.hpp"

namespace {

namespace fs = std::filesystem;
namespace rr = ref_reformat;
using pyc::json::Json;

const std::string kNoList = "未检测到参考文献区。\n";
// The library's warning constants are turned into std::string here, so that they can be compared
// and stored like the other texts. An entry in `theses()` names one of them when its report line
// must carry a hint, and a comment's text is later checked against the same three.
const std::string kUnsure(rr::WARN_UNSURE);
const std::string kKept(rr::WARN_UNSURE_KEPT);
const std::string kNoYear(rr::WARN_NO_YEAR);

// --- the list extraction -------------------------------------------------------------------

std::string P(const std::string& text, const std::string& style = "") { return qmtest::w_para(text, style); }

// A paragraph that Word numbers with list `num_id` (the numbering part below:
// 1 shows 「[n]」, 2 shows 「n.」, 3 is a bullet).
std::string N(const std::string& text, int num_id = 1) {
  // The paragraph's own text holds no label: the number exists only through `w:numPr`. An
  // extraction that reads the text alone would find no entry here. The level is fixed at 0, the
  // one level that `list_numbering` defines for each list.
  return qmtest::w_para(text, "", "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"" + std::to_string(num_id) +
                                      "\"/></w:numPr>");
}

std::string list_styles() {
  // The ids matter to the callers: `P(text, "1")` makes a chapter heading with outline level 0,
  // "TOC1" a contents line. "Refs" carries `w:numPr` in the style, so a paragraph in that style is
  // numbered although it has no numbering of its own.
  return qmtest::w_part(
      "styles",
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"a\"><w:name w:val=\"Normal\"/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"1\"><w:name w:val=\"heading 1\"/><w:basedOn w:val=\"a\"/>"
      "<w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"2\"><w:name w:val=\"heading 2\"/><w:basedOn w:val=\"a\"/>"
      "<w:pPr><w:outlineLvl w:val=\"1\"/></w:pPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"TOC1\"><w:name w:val=\"toc 1\"/><w:basedOn w:val=\"a\"/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Refs\"><w:name w:val=\"Ref List\"/><w:basedOn w:val=\"a\"/>"
      "<w:pPr><w:numPr><w:numId w:val=\"1\"/></w:numPr></w:pPr></w:style>");
}

std::string list_numbering() {
  // Builds level 0 of a list. Word puts the running number where `%1` stands, so "[%1]" shows as
  // [1], [2] and "%1." as 1., 2.; the bullet's text has no placeholder and shows no number.
  auto level = [](const std::string& fmt, const std::string& text) {
    return "<w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"" + fmt + "\"/><w:lvlText w:val=\"" + text +
           "\"/><w:pPr><w:ind w:left=\"420\" w:hanging=\"420\"/></w:pPr></w:lvl>";
  };
  // Paragraphs name a `w:num`, which in turn names the `w:abstractNum` with the format. The two
  // sets of ids are shifted by one here: list 1 uses format 0, list 2 format 1, list 3 format 2.
  // The schema wants the abstract definitions ahead of the `w:num` elements.
  return qmtest::w_part("numbering",
                        "<w:abstractNum w:abstractNumId=\"0\">" + level("decimal", "[%1]") + "</w:abstractNum>"
                        "<w:abstractNum w:abstractNumId=\"1\">" + level("decimal", "%1.") + "</w:abstractNum>"
                        "<w:abstractNum w:abstractNumId=\"2\">" + level("bullet", "•") + "</w:abstractNum>"
                        "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
                        "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num>"
                        "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"2\"/></w:num>");
}

// The thesis around a reference list: a chapter, its text, the list's
// paragraphs, then acknowledgements.
std::string thesis_around(const std::vector<std::string>& list) {
  // The chapter heading and its text take positions 0 and 1, so the first paragraph of `list` is
  // at 2 and, with the heading first, the first entry is at 3. The positions in
  // `ExtractCase::where` count this way. The acknowledgements give the list something that has to
  // end it.
  std::string body = P("绪论", "1") + P("正文第一段。");
  for (const std::string& p : list) body += p;
  return body + P("致谢", "1") + P("感谢导师。");
}

// Goes through a real file, so the package reader is part of what is tested. Each call writes the
// same `list.docx` again, and the result is read after `package` is gone, so it has to stand on
// its own.
rr::RefList list_of(const fs::path& dir, const std::string& body) {
  const fs::path path = dir / "list.docx";
  qmtest::make_docx(path, body, {{"word/styles.xml", list_styles()}, {"word/numbering.xml", list_numbering()}});
  zudovudud::Package package(path);
  return rr::extract_refs(package.view());
}

struct ExtractCase {
  // Added to the failure messages of the loop below; with one loop over the whole table it is what
  // tells which case broke.
  const char* name;
  std::vector<std::string> paras;  // the list's paragraphs, its heading included
  // Label and text of each entry in document order. The label is a string without brackets or
  // leading zeros, the text has its continuations already joined. An empty vector means that no
  // entry may be found.
  std::vector<rr::RefEntry> want;
  // One element per entry: its first paragraph, the paragraphs that continue it, the text put
  // before each of those when joining, and whether Word numbers it. `{3, {4}, {" "}, false}` is an
  // entry typed in paragraph 3 that goes on in paragraph 4 after a blank.
  std::vector<rr::EntryParas> where = {};  // checked when given (positions count the chapter's two paragraphs)
  // Compared in every case, unlike `where`, so a case that leaves it out demands a list that does
  // not count as numbered by Word.
  bool word_numbered = false;
};

// Each case is one rule on where the list starts, which paragraphs are entries and where it ends.
// Several come in pairs that differ in one detail: a line after an entry continues it, but ends
// the list when the entry has closed with a full stop, unless the line is an address or a page
// range.
TEST(ExtractRefs, ListBoundsEntriesAndContinuations) {
  // The usual heading in chapter style. The cases with a plain `P("参考文献")` or a contents line show
  // what other forms of the same words do.
  const std::string H = P("参考文献", "1");
  // Worked positions: in "a line that goes on is no heading" the chapter takes 0 and 1, the
  // example line and its sample entry 2 and 3, the heading 4, so the only entry is at 5. Labels
  // compare by value but stay text: [007] becomes "7", [00] becomes "0", and a number of 24
  // digits, too long for a 64-bit integer, comes through whole. In the mixed list Word's own count
  // starts at 1 whatever was typed before, hence two entries "1".
  const std::vector<ExtractCase> cases = {
      {"no heading", {P("[1] 张三. 题名[J]."), P("[2] 李四.")}, {}},
      {"typed labels in either width",
       {H, P("[1] a"), P("  [12]   Smith J.  "), P("［3］ 张三."), P("[ 4 ]b.")},
       {{"1", "a"}, {"12", "Smith J."}, {"3", "张三."}, {"4", "b."}}},
      {"numbers by value", {H, P("[007] x."), P("[00] y."), P("[１２] z."), P("[123456789012345678901234] v.")},
       {{"7", "x."}, {"0", "y."}, {"12", "z."}, {"123456789012345678901234", "v."}}},
      {"a contents line is never the heading",
       {P("参考文献\t45", "TOC1"), P("第一章 绪论\t1", "TOC1"), H, P("[1] a.")}, {{"1", "a."}}},
      {"a line that goes on is no heading",
       {P("参考文献举例："), P("[1] 例子."), H, P("[1] a.")}, {{"1", "a."}}, {{5, {}, {}, false}}},
      {"a citation in running text is no heading", {P("参考文献[2]提出了一种方法。"), P("[1] 例子.")}, {}},
      {"an English heading under the Chinese one", {H, P("References"), P("[1] a.")}, {{"1", "a."}}},
      {"a second heading inside the list is neither entry nor continuation",
       {H, P("[1] a"), P("参考文献"), P("b"), P("[2] c.")}, {{"1", "a"}, {"2", "c."}}},
      {"back matter in any style ends it: 附录A", {H, P("[1] a"), P("附录A")}, {{"1", "a"}}},
      {"back matter in any style ends it: Acknowledgements", {H, P("[1] a"), P("Acknowledgements")}, {{"1", "a"}}},
      {"back matter in any style ends it: 攻读…期间", {H, P("[1] a"), P("攻读学位期间发表的论文"), P("[1] 论文.")},
       {{"1", "a"}}},
      {"a new chapter ends it", {H, P("[1] a"), P("第五章 结论"), P("[2] b.")}, {{"1", "a"}}},
      {"a table ends it",
       {H, P("[1] a."), "<w:tbl><w:tr><w:tc>" + P("[2] b.") + "</w:tc></w:tr></w:tbl>", P("[3] c.")}, {{"1", "a."}}},
      {"a heading-styled note under the heading does not end it",
       {H, P("（10 ~ 20篇）", "1"), P("[1] a.")}, {{"1", "a."}}},
      {"another heading under the heading does", {H, P("外文资料", "1"), P("A product network analysis.")}, {}},
      {"empty paragraphs between entries are skipped",
       {H, P(""), P("[1] a."), P(" \u3000"), P("[2] b.")}, {{"1", "a."}, {"2", "b."}}},
      {"an empty paragraph ends it when no entry follows",
       {H, P("[1] a"), P("b"), P(""), P("注意有的引文需要核对。")}, {{"1", "a b"}}, {{3, {4}, {" "}, false}}},
      {"guidance after the entries ends it: type letters",
       {H, P("[1] a."), P("M．专著  C．论文集  N．报纸文章  J．期刊文章")}, {{"1", "a."}}},
      {"guidance after the entries ends it: an entry pattern",
       {H, P("[1] a"), P("［序号］主要责任者．文献题名［J］．刊名，年，卷（期）：起止页码．")}, {{"1", "a"}}},
      {"a line after an entry that ends with a full stop ends it",
       {H, P("[1] 张三. 题名[J]. 刊名, 2020."), P("以上文献均已在正文中引用。")}, {{"1", "张三. 题名[J]. 刊名, 2020."}}},
      {"a line after an entry without a final full stop continues it",
       {H, P("[1] Zhang S, Li S, et al"), P("Title[J]. Journal, 2020."), P("[2] b.")},
       {{"1", "Zhang S, Li S, et al Title[J]. Journal, 2020."}, {"2", "b."}}},
      {"an address and a page range continue an entry",
       {H, P("[1] 题名[EB/OL]. 2020."), P("https://example.org/a.html."), P("[2] 题名[J]. 刊, 2020: "),
        P("12-15.")},
       {{"1", "题名[EB/OL]. 2020. https://example.org/a.html."}, {"2", "题名[J]. 刊, 2020: 12-15."}}},
      {"an address broken over two lines joins without a blank",
       {H, P("[1] 题名[EB/OL]. http://example.com/ab"), P("cd/e.html.")},
       {{"1", "题名[EB/OL]. http://example.com/abcd/e.html."}}, {{3, {4}, {""}, false}}},
      {"a note before the first entry is dropped", {H, P("按引用顺序排列"), P("[1] a.")}, {{"1", "a."}}},
      {"an empty entry and its continuation", {H, P("[3]"), P("Zhang San. Title")}, {{"3", " Zhang San. Title"}}},
      {"line breaks inside an entry", {H, P("[1] a\nb")}, {{"1", "a\nb"}}},
      {"numbered by Word", {H, N("张三. 题名[J]. 刊, 2020."), N("李四. 书[M]. 北京: 社, 2019.")},
       {{"1", "张三. 题名[J]. 刊, 2020."}, {"2", "李四. 书[M]. 北京: 社, 2019."}},
       {{3, {}, {}, true}, {4, {}, {}, true}}, true},
      {"numbered by Word across other paragraphs: the count goes on",
       {H, N("a."), N("b."), P(""), P("", "2"), N("c.")}, {{"1", "a."}, {"2", "b."}, {"3", "c."}}, {}, true},
      {"numbered by Word through the style", {H, P("a.", "Refs"), P("b.", "Refs")}, {{"1", "a."}, {"2", "b."}}, {},
       true},
      {"Word's 「n.」 labels", {H, N("a.", 2), N("b.", 2)}, {{"1", "a."}, {"2", "b."}}, {}, true},
      {"a mixed list is not Word-numbered", {H, P("[1] a."), N("b.")}, {{"1", "a."}, {"1", "b."}}, {}, false},
      {"a bullet is no label and continues nothing", {H, P("[1] a"), N("b", 3), P("c")}, {{"1", "a"}}},
  };
  // One directory serves the whole table, because each case replaces the file of the case before
  // it.
  qmtest::TempDir tmp;
  for (const ExtractCase& c : cases) {
    const rr::RefList got = list_of(tmp.path(), thesis_around(c.paras));
    EXPECT_EQ(got.entries, c.want) << c.name;
    // `paras` runs parallel to `entries`, index by index. This is an ASSERT, so a mismatch leaves
    // the test at once and later cases do not run, while the EXPECT checks around it let the loop
    // go on.
    ASSERT_EQ(got.paras.size(), got.entries.size()) << c.name;
    if (!c.where.empty()) EXPECT_EQ(got.paras, c.where) << c.name;
    EXPECT_EQ(got.word_numbered, c.word_numbered) << c.name;
  }
}

// --- whole runs over theses built from literal parts ---------------------------------------

const std::string kBegin = R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r>)";
// In a Word field the runs between "begin" and "separate" hold the instruction, those between
// "separate" and "end" the result that is shown. The three marks may lie in different paragraphs,
// which is how one field spans a whole list of entries.
const std::string kSeparate = R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r>)";
const std::string kEnd = R"(<w:r><w:fldChar w:fldCharType="end"/></w:r>)";
// `xml:space="preserve"` keeps blanks at either end of the text. The text goes in unescaped, so a
// literal given here must not contain an ampersand or a less-than sign.
std::string T(const std::string& text) { return R"(<w:r><w:t xml:space="preserve">)" + text + "</w:t></w:r>"; }
std::string instr(const std::string& text) {
  return R"(<w:r><w:instrText xml:space="preserve">)" + text + "</w:instrText></w:r>";
}
// The ElementTree script collects `w:t` elements only, so a tab adds nothing to the text it
// reports. The contents line made of 参考文献, a tab and 45 is therefore expected as 参考文献45.
const std::string kTab = "<w:r><w:tab/></w:r>";

// Leaves the `Relationships` element open; `write_thesis` adds the elements made by `rel` and the
// closing tag.
const std::string kRelsHead =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
const std::string kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// `type` is just the last word of the relationship's type, such as "hyperlink". `more` is placed
// directly after the closing quote of the target, so it has to bring its own leading blank, as the
// `TargetMode` of the hyperlinks does.
std::string rel(const std::string& id, const std::string& type, const std::string& target,
                const std::string& more = "") {
  return "<Relationship Id=\"" + id + "\" Type=\"" + kRelType + type + "\" Target=\"" + target + "\"" + more + "/>";
}
// A part added through `Thesis::parts` needs its content type declared; the theses with styles,
// comments or footnotes pass one of these for each such part.
std::string override_ct(const std::string& part, const std::string& kind) {
  return "<Override PartName=\"/word/" + part + "\" ContentType=\"application/vnd.openxmlformats-officedocument." +
         "wordprocessingml." + kind + "+xml\"/>";
}

// A thesis from literal parts: the main document's body and its
// relationships, further parts with their content-type overrides.
struct Thesis {
  // Also the stem of the files a test writes: "part_list" gives part_list.docx,
  // part_list_refs.docx and part_list_again.docx. Names must differ from one another, or one
  // thesis overwrites another's files before they are read back.
  const char* name;
  std::string body;
  std::string rels = "";  // Relationship elements of word/_rels/document.xml.rels
  qmtest::Parts parts = {};
  std::string overrides = "";
  // The rewritten entries the report shows; the entry paragraphs of the copy
  // hold their new texts.
  std::vector<rr::RewrittenEntry> want;
  // Texts that stay as they are, each shown exactly once.
  std::vector<std::string> kept = {};
  // Entries already in form: their paragraphs stay as they were.
  std::set<std::string> unchanged = {};
};

// The relationships part is written only when the thesis has some. The bodies with hyperlinks use
// `r:id`, so the `r` prefix has to be declared at the root of the main document along with `w`.
void write_thesis(const fs::path& path, const Thesis& t) {
  qmtest::Parts parts = {
      {"[Content_Types].xml", qmtest::content_types_xml("", t.overrides)},
      {"_rels/.rels", qmtest::kPackageRels},
      {"word/document.xml", qmtest::w_document(t.body, " " + qmtest::kRDecl)},
  };
  if (!t.rels.empty()) parts.push_back({"word/_rels/document.xml.rels", kRelsHead + t.rels + "</Relationships>"});
  for (const auto& part : t.parts) parts.push_back(part);
  qmtest::make_package(path, parts);
}

// The heading 2 style has no outline level, unlike the one in `list_styles`. The chapter that ends
// the list in "links_and_continuations" uses it.
const std::string kChineseStyles =
    "<w:styles " + qmtest::kWDecl + ">" +
    R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="2"><w:name w:val="heading 2"/><w:basedOn w:val="a"/></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="TOC1"><w:name w:val="toc 1"/></w:style>)"
    "</w:styles>";

// Writes `n` comments with the ids 0 to n-1 and one more, so `comments_part(5)` holds six. The
// count of earlier comments and the next free number therefore differ, which the checks on new ids
// rely on.
std::string comments_part(int n) {
  std::string s = "<w:comments " + qmtest::kWDecl + ">";
  for (int i = 0; i < n; ++i)
    s += "<w:comment w:id=\"" + std::to_string(i) + "\" w:author=\"导师\" w:initials=\"DS\"><w:p><w:r><w:t>旧批注" +
         std::to_string(i) + "</w:t></w:r></w:p></w:comment>";
  // An id that is not a number. The search for the largest id has to get past it, and it must not
  // shift the ids of new comments.
  s += "<w:comment w:id=\"x\" w:author=\"导师\"><w:p><w:r><w:t>无号批注</w:t></w:r></w:p></w:comment>";
  return s + "</w:comments>";
}
// The ids -1 and 0 belong to the two separator notes, so the note that an entry refers to has the
// id 1. After a run, each footnote reference in the copy must still find its id among these.
const std::string kFootnotes =
    "<w:footnotes " + qmtest::kWDecl + ">" +
    R"(<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>)"
    R"(<w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>)"
    R"(<w:footnote w:id="1"><w:p><w:r><w:t>脚注一</w:t></w:r></w:p></w:footnote>)"
    "</w:footnotes>";

// Leaving `warn` out means that the entry is rewritten without a hint: the report shows ✅, and a
// second run must not add a comment to it.
rr::RewrittenEntry E(std::string num, std::string old, std::string neu, double conf,
                     std::optional<std::string> warn = std::nullopt) {
  return {std::move(num), std::move(old), std::move(neu), conf, std::move(warn)};
}

// The first element must stay "part_list": the report, usage and same-file tests take it as
// `theses()[0]`, and the exact report is written out for it. The other tests run through the whole
// vector, so a new thesis is picked up by them without further changes.
std::vector<Thesis> theses() {
  const std::string H = P("参考文献");
  std::vector<Thesis> out;
  // The first entry is typed [007] and already in form otherwise. The report shows it as [7], but
  // its paragraph keeps [007], which is why 7 is in `unchanged` and the old text in `kept`. The
  // entry without a year has confidence 1.0 and still gets a warning, so confidence alone does not
  // decide that. The numbered line after 致谢 lies outside the list and must stay as it is.
  out.push_back({"part_list",
                 P("第一章 绪论") + P("正文。") + H +
                     P("[007] 张三, 李四. 深度学习方法研究[J]. 某学报, 2020, 43(1): 1-10.") +
                     P("[2] 王五. 会议论文题目[C] //论文集. 北京: 出版社, 2019.") +
                     P("[3] 张三. 2020年度报告[R]. 北京: 出版社.") + P("[4] 张三. 论文题目. 某学报, 2020.") +
                     P("[5] Smith J. learning methods[J]. Journal of Tests, 2015.") + P("致谢") +
                     P("[6] 致谢里的编号段落."),
                 "",
                 {},
                 "",
                 {E("7", "张三, 李四. 深度学习方法研究[J]. 某学报, 2020, 43(1): 1-10.",
                    "[7] 张三, 李四. 深度学习方法研究[J]. 某学报, 2020, 43(1): 1-10.", 1.0),
                  E("2", "王五. 会议论文题目[C] //论文集. 北京: 出版社, 2019.",
                    "[2] 王五. 会议论文题目[C]//论文集. 北京: 出版社, 2019.", 1.0),
                  E("3", "张三. 2020年度报告[R]. 北京: 出版社.", "[3] 张三. 2020年度报告[R]. 北京: 出版社.", 1.0, kNoYear),
                  E("4", "张三. 论文题目. 某学报, 2020.", "[4] 张三. 论文题目. 某学报, 2020.", 0.8, kKept),
                  E("5", "Smith J. learning methods[J]. Journal of Tests, 2015.",
                    "[5] Smith J. learning methods[J]. Journal of Tests, 2015.", 0.9, kKept)},
                 {"[6] 致谢里的编号段落.", "[007] 张三, 李四. 深度学习方法研究[J]. 某学报, 2020, 43(1): 1-10."},
                 {"7"}});
  // A reference manager's bibliography field over the list, a bookmark per entry.
  auto entry = [](int id, const std::string& runs) {
    // The number serves as the bookmark's id and, after `_Ref`, as its name. The bookmark encloses
    // the entry's runs, so replacing the runs carelessly would drop it or leave an end without a
    // start.
    const std::string n = std::to_string(id);
    return "<w:p><w:bookmarkStart w:id=\"" + n + "\" w:name=\"_Ref" + n + "\"/>" + runs + "<w:bookmarkEnd w:id=\"" + n +
           "\"/></w:p>";
  };
  // The field's first two marks stand in a paragraph before the entries and its end in one after
  // them, so no entry paragraph holds a mark. Two labels are parted from their text by a tab; the
  // new text must have a blank there, as the reading script does not see tabs. The third entry is
  // in form already.
  out.push_back({"bibliography_field",
                 H + "<w:p>" + kBegin + instr(R"( ADDIN ZOTERO_BIBL {"uncited":[],"omitted":[]} CSL_BIBLIOGRAPHY )") +
                     kSeparate + "</w:p>" + entry(10, T("[1]") + kTab + T("张三.题名一[J].学报,2020.")) +
                     entry(11, T("[2]") + kTab + T("李四.题名二[M].北京:出版社,2019.")) +
                     entry(12, T("[3] 王五. 题名三[J]. 学报, 2018.")) + "<w:p>" + kEnd + "</w:p>" + P("致谢"),
                 "",
                 {},
                 "",
                 {E("1", "张三.题名一[J].学报,2020.", "[1] 张三. 题名一[J]. 学报, 2020.", 1.0),
                  E("2", "李四.题名二[M].北京:出版社,2019.", "[2] 李四. 题名二[M]. 北京: 出版社, 2019.", 1.0),
                  E("3", "王五. 题名三[J]. 学报, 2018.", "[3] 王五. 题名三[J]. 学报, 2018.", 1.0)},
                 {},
                 {"3"}});
  // The field begins in the first entry itself.
  out.push_back({"field_in_first_entry",
                 H + entry(20, kBegin + instr(" ADDIN NE.Bib ") + kSeparate + T("[1]张三.题名一[J].学报,2020.")) +
                     entry(21, T("[2]李四.题名二[M].北京:出版社,2019.")) + "<w:p>" + kEnd + "</w:p>",
                 "",
                 {},
                 "",
                 {E("1", "张三.题名一[J].学报,2020.", "[1] 张三. 题名一[J]. 学报, 2020.", 1.0),
                  E("2", "李四.题名二[M].北京:出版社,2019.", "[2] 李四. 题名二[M]. 北京: 出版社, 2019.", 1.0)}});
  // Hyperlinks, entries over two and three paragraphs, a second heading, a
  // heading-styled chapter after the list.
  out.push_back({"links_and_continuations",
                 H + "<w:p>" + T("[1] 李四.网页[EB/OL].") +
                     R"(<w:hyperlink r:id="rIdH1"><w:r><w:rPr><w:rStyle w:val="Hyperlink"/></w:rPr><w:t>https://a.b.cn/x.y</w:t></w:r></w:hyperlink>)" +
                     T(", 2021.") + "</w:p>" +
                     R"(<w:p><w:hyperlink r:id="rIdH2"><w:r><w:t>[2] 赵六.在线[EB/OL].2022.</w:t></w:r></w:hyperlink></w:p>)" +
                     P("[3] 张三. 长题名") + P("第二行[J]. 学报, 2020.") + P("参考文献（续）") + P("[4] 王五. 题名[M]. 北京:") + P("出版社, 2018.") + P("攻读学位期间发表的论文", "2") + P("[1] 本人论文一."),
                 rel("rIdS", "styles", "styles.xml") + rel("rIdH1", "hyperlink", "https://a.b.cn/x.y", " TargetMode=\"External\"") +
                     rel("rIdH2", "hyperlink", "https://c.d.cn/", " TargetMode=\"External\""),
                 {{"word/styles.xml", kChineseStyles}},
                 override_ct("styles.xml", "styles"),
                 {E("1", "李四.网页[EB/OL].https://a.b.cn/x.y, 2021.", "[1] 李四. 网页[EB/OL]. https://a.b.cn/x.y, 2021.", 1.0),
                  E("2", "赵六.在线[EB/OL].2022.", "[2] 赵六. 在线[EB/OL]. 2022.", 1.0),
                  E("3", "张三. 长题名 第二行[J]. 学报, 2020.", "[3] 张三. 长题名 第二行[J]. 学报, 2020.", 1.0),
                  E("4", "王五. 题名[M]. 北京: 出版社, 2018.", "[4] 王五. 题名[M]. 北京: 出版社, 2018.", 1.0)},
                 {"参考文献（续）", "攻读学位期间发表的论文", "[1] 本人论文一."}});
  // Fallback entries with a decimal number, a DOI and a web address; a note
  // after an empty paragraph.
  out.push_back({"fallback_and_note",
                 H + P("[1] 测量值3.14.Test 数据") + P("[2] 数据集 doi:10.1000/xyz.2020.01") +
                     P("[3] 主页 https://a.b.cn/x.y") + P("") + P("注意有的引文需要核对。"),
                 "",
                 {},
                 "",
                 {E("1", "测量值3.14.Test 数据", "[1] 测量值3.14.Test 数据", 0.5, kKept),
                  E("2", "数据集 doi:10.1000/xyz.2020.01", "[2] 数据集 doi:10.1000/xyz.2020.01", 0.65, kKept),
                  E("3", "主页 https://a.b.cn/x.y", "[3] 主页 https://a.b.cn/x.y", 0.5, kKept)},
                 {"注意有的引文需要核对。"}});
  // A Word contents list before the body; a footnote reference and an
  // earlier comment inside entries; a source with the comments 0 to 4.
  auto toc = [](const std::string& runs) { return R"(<w:p><w:pPr><w:pStyle w:val="TOC1"/></w:pPr>)" + runs + "</w:p>"; };
  // The contents field shows 参考文献 before the real heading does, and that line must neither start
  // the list nor change. Inside the list, the first entry's footnote reference and the second
  // entry's marks for comment 3 must outlive the replacement of their text. Six comments exist
  // before the run and two entries are replaced, so the copy has eight, the new ones with the ids
  // 5 and 6.
  out.push_back({"contents_notes_comments",
                 toc(kBegin + instr(R"( TOC \o "1-3" \h \z \u )") + kSeparate + T("第一章 绪论") + kTab + T("1")) +
                     toc(T("参考文献") + kTab + T("45")) + toc(T("致谢") + kTab + T("47") + kEnd) + P("第一章 绪论") +
                     P("正文。") + H + "<w:p>" + T("[1] 张三.题名[J].学报,2020.") +
                     R"(<w:r><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr><w:footnoteReference w:id="1"/></w:r></w:p>)" +
                     R"(<w:p><w:commentRangeStart w:id="3"/>)" + T("[2] 李四.题名[M].北京:出版社,2019.") +
                     R"(<w:commentRangeEnd w:id="3"/><w:r><w:commentReference w:id="3"/></w:r></w:p>)" + P("致谢"),
                 rel("rIdS", "styles", "styles.xml") + rel("rIdC", "comments", "comments.xml") +
                     rel("rIdF", "footnotes", "footnotes.xml"),
                 {{"word/styles.xml", kChineseStyles}, {"word/comments.xml", comments_part(5)},
                  {"word/footnotes.xml", kFootnotes}},
                 override_ct("styles.xml", "styles") + override_ct("comments.xml", "comments") +
                     override_ct("footnotes.xml", "footnotes"),
                 {E("1", "张三.题名[J].学报,2020.", "[1] 张三. 题名[J]. 学报, 2020.", 1.0),
                  E("2", "李四.题名[M].北京:出版社,2019.", "[2] 李四. 题名[M]. 北京: 出版社, 2019.", 1.0)},
                 {"参考文献45", "致谢47"}});
  return out;
}

// Returns what the command line prints and drops its exit code; the usage test calls `rr::main`
// itself to see the code. Exceptions pass through to the caller.
std::string run_main(const std::vector<std::string>& argv) {
  std::ostringstream out;
  rr::main(argv, out);
  return out.str();
}

// What Python's zipfile and ElementTree read in each package: the texts of
// the body's paragraphs, the field characters and instructions, the comment
// and note marks with the ids they name, and the comments.
const char* const kInspectPy = R"(
import json, sys, zipfile
import xml.etree.ElementTree as ET
W = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'
def ids(root, tag):
    return [e.get(W + 'id') for e in root.iter(W + tag)]
out = []
for path in json.loads(sys.stdin.read()):
    z = zipfile.ZipFile(path)
    names = z.namelist()
    root = ET.fromstring(z.read('word/document.xml'))
    paras = [''.join(t.text or '' for t in p.iter(W + 't')) for p in root.iter(W + 'p')]
    starts = [ids(p, 'commentRangeStart') for p in root.iter(W + 'p')]
    comments = []
    if 'word/comments.xml' in names:
        c = ET.fromstring(z.read('word/comments.xml'))
        comments = [[e.get(W + 'id'), e.get(W + 'author'), e.get(W + 'initials'),
                     ''.join(t.text or '' for t in e.iter(W + 't'))] for e in c.iter(W + 'comment')]
    notes = []
    if 'word/footnotes.xml' in names:
        notes = ids(ET.fromstring(z.read('word/footnotes.xml')), 'footnote')
    out.append({'ok': z.testzip() is None, 'paras': paras, 'starts': starts,
                'fld': [e.get(W + 'fldCharType') for e in root.iter(W + 'fldChar')],
                'instr': [e.text or '' for e in root.iter(W + 'instrText')],
                'bookmarks': ids(root, 'bookmarkStart'), 'ends': ids(root, 'commentRangeEnd'),
                'refs': ids(root, 'commentReference'), 'footnote_refs': ids(root, 'footnoteReference'),
                'comments': comments, 'notes': notes,
                'ct': b'/word/comments.xml' in z.read('[Content_Types].xml')})
sys.stdout.write(json.dumps(out, ensure_ascii=False))
)";

// python-docx's texts of the body's paragraphs.
const char* const kDocxPy = R"(
import json, sys, docx
out = [[p.text for p in docx.Document(path).paragraphs] for path in json.loads(sys.stdin.read())]
sys.stdout.write(json.dumps(out, ensure_ascii=False))
)";

// The paths go to the script as one JSON array on its standard input, so a single interpreter
// reads all packages, and the answers come back in the same order. The script is told apart by its
// address, not its content: only the constant `kDocxPy` itself is run through `py_run_site`, as it
// imports docx, while the other script needs the standard library alone.
Json inspect(const std::vector<fs::path>& paths, const char* program = kInspectPy) {
  Json list = Json::array();
  for (const fs::path& p : paths) list.push_back(p.string());
  return Json::parse(program == kDocxPy ? qmtest::py_run_site(program, list.dump()) : qmtest::py_run(program, list.dump()));
}

// Counts the text wherever it occurs, also twice within one paragraph. A result of 1 thus shows
// both that a text is there and that no old field result or link repeats it.
std::size_t occurrences(const Json& paras, const std::string& needle) {
  std::size_t n = 0;
  for (const Json& p : paras) n += pyc::count(p.get<std::string>(), needle);
  return n;
}

// Element 0 of each comment is its id, as the script lists them. A set is enough, because the
// callers only ask whether a mark's id exists.
std::set<std::string> comment_ids(const Json& r) {
  std::set<std::string> s;
  for (const Json& c : r["comments"]) s.insert(c[0].get<std::string>());
  return s;
}

// googletest builds a new fixture for each test, so each starts with an empty directory. The tests
// that compare the complete list of file names depend on that.
class RefRuns : public ::testing::Test {
 protected:
  qmtest::TempDir tmp;
};

// Three generations of each thesis are compared: the source, its reformatted copy and a copy of
// that copy. The first comparison shows what a run changes and what it must leave alone, the
// second that a further run finds nothing left to rewrite.
TEST_F(RefRuns, ThesesFromLiteralParts) {
  QM_REQUIRE_PYTHON();
  const std::vector<Thesis> all = theses();
  std::vector<fs::path> srcs, outs, again;
  for (const Thesis& t : all) {
    const fs::path src = tmp / (std::string(t.name) + ".docx");
    const fs::path dst = tmp / (std::string(t.name) + "_refs.docx");
    write_thesis(src, t);
    const std::string printed = run_main({"ref-reformat", src.string(), "-o", dst.string()});
    // The whole output is compared, so a stray line or a missing newline fails too. The report is
    // built by `_render` from the expected entries; `PartListReportIsExact` holds the wording
    // itself.
    EXPECT_EQ(printed, rr::_render(t.want) + "\n\n已写出重排后文档 -> " + dst.string() + "\n") << t.name;
    // A second run over the copy.
    const fs::path dst2 = tmp / (std::string(t.name) + "_again.docx");
    (void)run_main({"ref-reformat", dst.string(), "-o", dst2.string()});
    srcs.push_back(src);
    outs.push_back(dst);
    again.push_back(dst2);
  }
  // The order fixes the indexes below: sources first, then the copies, then the second copies.
  // With six theses, the last one (k = 5) is read at 5, 11 and 17.
  std::vector<fs::path> every = srcs;
  every.insert(every.end(), outs.begin(), outs.end());
  every.insert(every.end(), again.begin(), again.end());
  const Json got = inspect(every);
  const std::size_t n = all.size();
  for (std::size_t k = 0; k < n; ++k) {
    const Thesis& t = all[k];
    const Json& src = got[k];
    const Json& out = got[n + k];
    const Json& out2 = got[2 * n + k];
    EXPECT_TRUE(out["ok"].get<bool>()) << t.name;
    // Fields keep their characters in number and order, and their instructions.
    EXPECT_EQ(out["fld"], src["fld"]) << t.name;
    // Checked apart from the marks, since a field can keep its three marks and still lose its
    // instruction, after which Word could no longer update it.
    EXPECT_EQ(out["instr"], src["instr"]) << t.name;
    EXPECT_EQ(out["bookmarks"], src["bookmarks"]) << t.name;
    EXPECT_EQ(out["footnote_refs"], src["footnote_refs"]) << t.name;
    // Each entry paragraph holds its new text, once; kept texts stay once.
    std::size_t replaced = 0, warned = 0;
    for (const rr::RewrittenEntry& e : t.want) {
      // These paragraphs keep their old writing, which may differ from `new_text`: the report says
      // [7] where the document has [007]. They get no comment either, so they must not count as
      // replaced.
      if (t.unchanged.count(e.num)) continue;
      ++replaced;
      // A single occurrence rules out a text shown twice, but it would also be satisfied by a
      // longer paragraph that contains the entry. The loop after it closes that gap by asking for
      // a paragraph that equals the new text.
      EXPECT_EQ(occurrences(out["paras"], e.new_text), 1u) << t.name << ": " << e.new_text;
      bool found = false;
      for (const Json& p : out["paras"]) found = found || p.get<std::string>() == e.new_text;
      EXPECT_TRUE(found) << t.name << ": no paragraph is " << e.new_text;
      // Adds 1 for an entry with a warning. In "part_list" four entries are replaced and three of
      // them warned, so the copy has four comments and the second copy seven.
      warned += e.warn.has_value();
    }
    // For text next to or inside the list that is no entry, such as a second heading, a closing
    // note or numbered lines of a later chapter.
    for (const std::string& kept : t.kept) EXPECT_EQ(occurrences(out["paras"], kept), 1u) << t.name << ": " << kept;
    // Every mark names a comment or a note that exists.
    const std::set<std::string> ids = comment_ids(out);
    // `ends` and `refs` are flat lists for the whole body, whereas `starts` is grouped by
    // paragraph, so it needs a loop of its own.
    for (const char* key : {"refs", "ends"})
      for (const Json& id : out[key]) EXPECT_TRUE(ids.count(id.get<std::string>())) << t.name << " " << key << id;
    for (const Json& starts : out["starts"])
      for (const Json& id : starts) EXPECT_TRUE(ids.count(id.get<std::string>())) << t.name << " start " << id;
    for (const Json& id : out["footnote_refs"])
      EXPECT_NE(std::find(out["notes"].begin(), out["notes"].end(), id), out["notes"].end()) << t.name;
    // One new comment per replaced entry, ids after the largest, by this pass.
    const std::size_t before = src["comments"].size();
    // An ASSERT, because the loop below reads the comments from `before` onward and expects them
    // to be exactly the new ones, appended after the old.
    ASSERT_EQ(out["comments"].size(), before + replaced) << t.name;
    // Only "contents_notes_comments" brings comments. Its numeric ids are 0 to 4, so the new ones
    // start at 5 although six comments exist; elsewhere they start at 0.
    std::int64_t next = before ? 5 : 0;
    for (std::size_t i = before; i < out["comments"].size(); ++i) {
      const Json& c = out["comments"][i];
      EXPECT_EQ(c[0], std::to_string(next++)) << t.name;
      // Elements 1 and 2 are author and initials. They tell the new comments from the earlier
      // ones, which carry another author.
      EXPECT_EQ(c[1], "Quillmarr·提示") << t.name;
      EXPECT_EQ(c[2], "TS") << t.name;
    }
    // The content types must name the comments part once a comment has been written, even when the
    // source had no such part.
    EXPECT_EQ(out["ct"].get<bool>(), replaced > 0 || src["ct"].get<bool>()) << t.name;
    // The second run changes no text and adds one comment to each warned entry.
    EXPECT_EQ(out2["paras"], out["paras"]) << t.name;
    // Entries rewritten without a warning are now in form and get nothing more. Warned ones are
    // warned again, so each gains one comment.
    ASSERT_EQ(out2["comments"].size(), out["comments"].size() + warned) << t.name;
    ASSERT_EQ(out2["starts"].size(), out["starts"].size()) << t.name;
    for (std::size_t i = 0; i < out["starts"].size(); ++i) {
      // Both lists hold the range starts of paragraph i, in the same paragraph order as `paras`.
      // The subtraction is unsigned: if the second run lost a start, the result would wrap to a
      // huge value and fail the comparison with 0 or 1.
      const std::size_t added = out2["starts"][i].size() - out["starts"][i].size();
      const std::string text = out["paras"][i].get<std::string>();
      bool is_warned = false;
      for (const rr::RewrittenEntry& e : t.want) is_warned = is_warned || (e.warn && e.new_text == text);
      EXPECT_EQ(added, is_warned ? 1u : 0u) << t.name << ": " << text;
    }
    for (std::size_t i = out["comments"].size(); i < out2["comments"].size(); ++i) {
      // Element 3 is the comment's text. The two notes on uncertain parsing must match in full;
      // the one on a missing year may go on after the constant.
      const std::string text = out2["comments"][i][3].get<std::string>();
      EXPECT_TRUE(text == kUnsure || text == kKept || pyc::startswith(text, kNoYear)) << t.name << ": " << text;
    }
  }
  // python-docx reads each entry paragraph's text as its new text; it leaves
  // a hyperlink's text out of a paragraph's (0.8), so the two entries whose
  // links keep their text are read by ElementTree above alone.
  if (qmtest::py_has_module("docx")) {
    const Json texts = inspect(outs, kDocxPy);
    for (std::size_t k = 0; k < n; ++k)
      for (const rr::RewrittenEntry& e : all[k].want)
        if (!all[k].unchanged.count(e.num) &&
            !(std::string_view(all[k].name) == "links_and_continuations" && (e.num == "1" || e.num == "2"))) {
          // `texts[k]` is a JSON array of strings, so the sought text is wrapped as `Json` to
          // compare like with like.
          EXPECT_NE(std::find(texts[k].begin(), texts[k].end(), Json(e.new_text)), texts[k].end())
              << all[k].name << ": " << e.new_text;
        }
  }
}

// The report is written out in full here. The test over all theses builds its expectation with
// `_render`, so a change in the report's layout or words would pass there and is caught only by
// this one.
TEST_F(RefRuns, PartListReportIsExact) {
  const fs::path src = tmp / "t.docx";
  write_thesis(src, theses()[0]);
  const std::string printed = run_main({"ref-reformat", src.string()});
  EXPECT_EQ(printed,
            "# 参考文献重排报告（GB/T 7714）\n"
            "\n"
            "✅ [7] (置信度 1.0)\n"
            "   原：张三, 李四. 深度学习方法研究[J]. 某学报, 2020, 43(1): 1-10.\n"
            "   新：[7] 张三, 李四. 深度学习方法研究[J]. 某学报, 2020, 43(1): 1-10.\n"
            "\n"
            "✅ [2] (置信度 1.0)\n"
            "   原：王五. 会议论文题目[C] //论文集. 北京: 出版社, 2019.\n"
            "   新：[2] 王五. 会议论文题目[C]//论文集. 北京: 出版社, 2019.\n"
            "\n"
            "⚠ [3] (置信度 1.0)\n"
            "   原：张三. 2020年度报告[R]. 北京: 出版社.\n"
            "   新：[3] 张三. 2020年度报告[R]. 北京: 出版社.\n"
            "   提示：此条缺出版年份，请人工核对补全（引擎不编造年份）（已挂 Word 批注，正文未写入该文字）\n"
            "\n"
            "⚠ [4] (置信度 0.8)\n"
            "   原：张三. 论文题目. 某学报, 2020.\n"
            "   新：[4] 张三. 论文题目. 某学报, 2020.\n"
            "   提示：此条格式解析不确定，已保留原文未作改动，请人工核对（已挂 Word 批注，正文未写入该文字）\n"
            "\n"
            "⚠ [5] (置信度 0.9)\n"
            "   原：Smith J. learning methods[J]. Journal of Tests, 2015.\n"
            "   新：[5] Smith J. learning methods[J]. Journal of Tests, 2015.\n"
            "   提示：此条格式解析不确定，已保留原文未作改动，请人工核对（已挂 Word 批注，正文未写入该文字）\n"
            "\n");
  // Without -o nothing is written.
  EXPECT_EQ(qmtest::dir_names(tmp.path()), (qmtest::Strings{"t.docx"}));
}

TEST_F(RefRuns, LibreOfficeOpensEveryCopy) {
  QM_REQUIRE_SOFFICE();
  const std::vector<Thesis> all = theses();
  // A profile of its own in the temporary directory keeps the run independent of the user's
  // settings and of an instance that may already be open. All copies are appended to one command,
  // so the program starts once.
  std::vector<std::string> argv = {"/usr/bin/soffice", "-env:UserInstallation=file://" + (tmp / "profile").string(),
                                   "--headless", "--norestore", "--convert-to", "txt:Text (encoded):UTF8",
                                   "--outdir", (tmp / "lo").string()};
  for (const Thesis& t : all) {
    const fs::path src = tmp / (std::string(t.name) + ".docx");
    write_thesis(src, t);
    (void)run_main({"ref-reformat", src.string(), "-o", (tmp / (std::string(t.name) + "_refs.docx")).string()});
    argv.push_back((tmp / (std::string(t.name) + "_refs.docx")).string());
  }
  // The limit covers the conversion of all copies together. The timeout is checked before the exit
  // status, and the error output is shown when the status is not 0.
  const pyc::ProcResult r = pyc::run_process(argv, std::chrono::seconds(240));
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const Thesis& t : all) {
    const fs::path txt = tmp / "lo" / (std::string(t.name) + "_refs.txt");
    // An exit status of 0 does not prove that each file was converted, so the result is looked for
    // by name: the copy's stem with .txt, in the `lo` directory.
    ASSERT_TRUE(fs::exists(txt)) << t.name;
    const std::string text = qmtest::read_bytes(txt);
    for (const rr::RewrittenEntry& e : t.want)
      if (!t.unchanged.count(e.num)) {
        // Finding the new text in the plain-text export shows that LibreOffice displays it in one
        // piece, label included, without a break inside.
        EXPECT_NE(text.find(e.new_text), std::string::npos) << t.name << ": " << e.new_text;
      }
  }
}

// --- the command line's words and refusals ------------------------------------------------

TEST_F(RefRuns, UsageMissingValueAndNoList) {
  // The first element of the argument vector is the program's name, so this call has no input
  // path. It returns 1 and prints the usage line rather than throwing.
  std::ostringstream out;
  EXPECT_EQ(rr::main(std::vector<std::string>{"ref-reformat"}, out), 1);
  EXPECT_EQ(out.str(), "用法: ref-reformat 输入.docx [-o 输出.docx]\n");

  const fs::path src = tmp / "t.docx";
  write_thesis(src, theses()[0]);
  // Both vectors end in an `-o` without a value. In the second it also stands where the input path
  // belongs, and the missing value is still what gets reported. Nothing may have been printed by
  // then.
  for (const std::vector<std::string>& argv : {std::vector<std::string>{"ref-reformat", src.string(), "-o"},
                                               std::vector<std::string>{"ref-reformat", "-o"}}) {
    std::ostringstream o;
    qmtest::expect_error([&] { rr::main(argv, o); }, "ValueError", "-o");
    EXPECT_EQ(o.str(), "");
  }
  // "-o" first is the input path; "-o" twice takes the first value.
  EXPECT_THROW(run_main({"ref-reformat", "-o", (tmp / "x.docx").string(), src.string()}), std::exception);
  // Names two outputs; the message and the directory listing below must both show a.docx alone.
  // The listing also proves that the refused calls before it left no file behind.
  const std::string printed =
      run_main({"ref-reformat", src.string(), "-o", (tmp / "a.docx").string(), "-o", (tmp / "b.docx").string()});
  EXPECT_TRUE(printed.ends_with("\n\n已写出重排后文档 -> " + (tmp / "a.docx").string() + "\n"));
  EXPECT_EQ(qmtest::dir_names(tmp.path()), (qmtest::Strings{"a.docx", "t.docx"}));

  // No list: only the notice, and no file even with -o.
  const fs::path none = tmp / "none.docx";
  // Has a numbered line, and the heading's words followed by a page number, but no real heading.
  // Neither may be taken for the start of a list.
  write_thesis(none, {"none", P("第一章 绪论") + P("[1] 不在参考文献区。") + P("参考文献45"), "", {}, "", {}});
  EXPECT_EQ(run_main({"ref-reformat", none.string(), "-o", (tmp / "n.docx").string()}), kNoList);
  EXPECT_FALSE(fs::exists(tmp / "n.docx"));
}

// The target is refused when it is the same file, not merely the same path: the source's own path,
// a detour through ".", a symbolic link and a hard link all lead to it. A comparison of the path
// strings would let the last three through.
TEST_F(RefRuns, OutputNamingTheSourceIsRefused) {
  const fs::path src = tmp / "t.docx";
  write_thesis(src, theses()[0]);
  // Read before the first attempt and compared after each one, so even a source that was opened
  // for writing and cut short would be noticed.
  const std::string bytes = qmtest::read_bytes(src);
  fs::create_symlink(src, tmp / "link.docx");
  fs::create_hard_link(src, tmp / "hard.docx");
  for (const fs::path& dst : {src, tmp / "." / "t.docx", tmp / "link.docx", tmp / "hard.docx"}) {
    std::ostringstream out;
    qmtest::expect_error([&] { rr::main(std::vector<std::string>{"ref-reformat", src.string(), "-o", dst.string()}, out); },
                         "ValueError", "输出文件不能与输入文件相同");
    EXPECT_EQ(out.str(), "") << dst;
    EXPECT_EQ(qmtest::read_bytes(src), bytes) << dst;
  }
  // The two links and the source are the only names left, so a refused run has not left a
  // temporary file either.
  EXPECT_EQ(qmtest::dir_names(tmp.path()), (qmtest::Strings{"hard.docx", "link.docx", "t.docx"}));
}

// --- real documents ----------------------------------------------------------------------

TEST_F(RefRuns, CorpusDocuments) {
  QM_REQUIRE_CORPUS();
  QM_REQUIRE_PYTHON();
  // A Zotero bibliography field over six entries keeps its field and shows no
  // text twice.
  const fs::path hust = qmtest::corpus_path("theses/hust-undergrad-template-demo.docx");
  const fs::path hust_out = tmp / "hust.docx";
  const std::string printed = run_main({"ref-reformat", hust.string(), "-o", hust_out.string()});
  ASSERT_NE(printed, kNoList);
  // Index 0 is the source, index 1 the copy.
  const Json h = inspect({hust, hust_out});
  EXPECT_EQ(h[1]["fld"], h[0]["fld"]);
  EXPECT_EQ(h[1]["instr"], h[0]["instr"]);
  bool zotero = false;
  // Makes sure that the document really contains the kind of field in question; without it, the
  // two comparisons above could pass on a document without fields.
  for (const Json& i : h[0]["instr"]) zotero = zotero || pyc::contains(i.get<std::string>(), "ZOTERO_BIBL");
  EXPECT_TRUE(zotero);
  zudovudud::Package doc(hust);
  const auto results = rr::reformat(rr::extract_refs(doc.view()).entries);
  EXPECT_EQ(results.size(), 6u);
  for (const rr::RewrittenEntry& r : results) {
    // Cuts off the label: in "[7] Title" the first "] " is at 2, so the text begins at 4. Only the
    // text is searched for, as a paragraph already in form may keep its label written differently.
    const std::string body = r.new_text.substr(r.new_text.find("] ") + 2);
    EXPECT_EQ(occurrences(h[1]["paras"], body), 1u) << r.new_text;
  }

  // The list under the body's heading is found, not the contents line.
  const std::string scu =
      run_main({"ref-reformat", qmtest::corpus_path("templates/scu-undergrad-software-with-comments.docx").string()});
  EXPECT_TRUE(scu.starts_with("# 参考文献重排报告")) << scu;
  // A list numbered by Word's list numbering: its fifteen entries are found
  // by their labels.
  const std::string dlnu = run_main({"ref-reformat", qmtest::corpus_path("templates/dlnu-master-2018-sample.docx").string(),
                                     "-o", (tmp / "dlnu.docx").string()});
  // The label [15] can be in the report only if the count over Word's numbering reached the last
  // entry, since the paragraphs hold no typed number.
  EXPECT_TRUE(dlnu.find(" [15] (置信度") != std::string::npos) << dlnu;
  EXPECT_TRUE(fs::exists(tmp / "dlnu.docx"));

  // Every document runs, and every copy opens in python-docx.
  std::vector<fs::path> copies;
  for (const auto& e : fs::recursive_directory_iterator(qmtest::corpus_path(""))) {
    if (e.path().extension() != ".docx") continue;
    // The copies share one flat directory; the prefix keeps them apart from the two outputs
    // written above.
    const fs::path dst = tmp / ("c_" + e.path().filename().string());
    EXPECT_NO_THROW((void)run_main({"ref-reformat", e.path().string(), "-o", dst.string()})) << e.path();
    // A document without a list produces no file, which is no failure, so only copies that exist
    // go on to python-docx.
    if (fs::exists(dst)) copies.push_back(dst);
  }
  // Guards the last check, which would hold trivially for an empty list.
  EXPECT_FALSE(copies.empty());
  if (qmtest::py_has_module("docx")) {
    EXPECT_EQ(inspect(copies, kDocxPy).size(), copies.size());
  }
}

// Every corpus document: its list is found (typed or Word-numbered), and no
// paragraph outside it changes. Prints, per document, the entries improved
// (rewritten without a warning), warned and left as they were.
TEST_F(RefRuns, CorpusListsFoundAndNothingOutsideThemChanges) {
  QM_REQUIRE_CORPUS();
  // `entries` is the exact number of entries to be found, with 0 for a document where no list is
  // recognised. In that case no copy may be written either.
  struct Doc {
    const char* name;
    std::size_t entries;
    bool word_numbered;
  };
  const Doc docs[] = {
      {"theses/bupt-master-2017.docx", 53, true},        {"theses/fudan-undergrad-2023.docx", 35, true},
      {"theses/hhit-undergrad-2017.docx", 5, false},     {"theses/hust-undergrad-template-demo.docx", 6, false},
      {"theses/jxust-undergrad-2016.docx", 0, false},    {"theses/swjtu-undergrad-2023.docx", 35, true},
      {"theses/sxu-undergrad-2017.docx", 5, false},      {"theses/szu-undergrad-2018.docx", 31, true},
      {"theses/tongji-master-2017.docx", 46, false},     {"theses/xupt-undergrad-2020.docx", 10, true},
      {"templates/dlnu-master-2018-sample.docx", 15, true},
      {"templates/scu-undergrad-software-with-comments.docx", 26, false},
      {"templates/sjtu-undergrad-2026-with-comments.docx", 9, true},
  };
  // Serialises each paragraph as XML, so a change in formatting, bookmarks or fields counts as a
  // difference just as a change in the text does.
  auto serialised = [](const zudovudud::DocumentView& view) {
    std::vector<std::string> out;
    for (const zudovudud::ParaView& v : view.paras()) out.push_back(xml::serialize(v.p));
    return out;
  };
  for (const Doc& d : docs) {
    SCOPED_TRACE(d.name);
    const fs::path src = qmtest::corpus_path(d.name);
    const fs::path dst = tmp / (fs::path(d.name).stem().string() + "_refs.docx");
    zudovudud::Package before(src);
    // A reference into `before`, which therefore has to stay alive until the last use of `view`
    // further down.
    const zudovudud::DocumentView& view = before.view();
    const rr::RefList list = rr::extract_refs(view);
    EXPECT_EQ(list.entries.size(), d.entries);
    EXPECT_EQ(list.word_numbered, d.word_numbered);
    (void)run_main({"ref-reformat", src.string(), "-o", dst.string()});
    if (list.entries.empty()) {
      EXPECT_FALSE(fs::exists(dst));
      continue;
    }
    const std::vector<rr::RewrittenEntry> results = rr::reformat(list.entries);
    std::size_t improved = 0, kept = 0;
    std::map<std::string, std::size_t> warned;  // by warning, its first words
    for (std::size_t k = 0; k < results.size(); ++k) {
      const rr::RewrittenEntry& r = results[k];
      if (r.warn) {
        // Groups the warnings by their first 12 characters. The prefix is cut by code point, as a
        // cut by bytes could split a Chinese character.
        ++warned[pyc::cp_prefix(*r.warn, 12)];
      } else if (r.new_text.substr(r.new_text.find("] ") + 2) != list.entries[k].raw) {
        // The new text without its label differs from the text that was extracted, so the entry
        // was really rewritten. These counts are only printed; no check depends on them.
        ++improved;
      } else {
        ++kept;
      }
    }
    std::cout << "[ refs ] " << d.name << ": " << results.size() << " entries, " << improved << " improved, " << kept
              << " already in form";
    for (const auto& [w, count] : warned) std::cout << ", " << count << " " << w << "…";
    std::cout << "\n";

    const std::vector<std::string> in = serialised(view);
    zudovudud::Package after(dst);
    const std::vector<std::string> out = serialised(after.view());
    // One past the heading, so the heading itself belongs to the part that must not change.
    // `ref_start` has a value here because documents without entries have already left the loop.
    const std::size_t first = *view.ref_start() + 1;
    // Without an end position the list runs to the end of the document; the count of paragraphs
    // after it, `in.size() - end`, is then 0 and the second loop does nothing.
    const std::size_t end = view.ref_end().value_or(in.size());
    // Ensures that the copy still has room for the paragraphs before and after the list. Otherwise
    // the loops below could index past its end or compare overlapping stretches.
    ASSERT_GE(out.size(), first + (in.size() - end));
    for (std::size_t i = 0; i < first; ++i) ASSERT_EQ(out[i], in[i]) << "paragraph " << i << " before the list";
    // Counts from the end, because the list in the copy may have a different number of paragraphs
    // and positions after it would then be shifted. With 100 paragraphs and `end` at 90, k runs
    // from 1 to 10 and compares the last ten of each document.
    for (std::size_t k = 1; k <= in.size() - end; ++k)
      ASSERT_EQ(out[out.size() - k], in[in.size() - k]) << "paragraph " << in.size() - k << " after the list";
  }
}

}  // namespace
