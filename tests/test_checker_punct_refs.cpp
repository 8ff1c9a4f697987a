// Punctuation and reference-list checks of the format checker.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "format_checker/format_checker.hpp"
#include "support/fixtures.hpp"
#include "zudovudud/zudovudud.hpp"

namespace format_checker {
// Readable failure output for issue records.
void PrintTo(const Issue& issue, std::ostream* os) { *os << issue.sev << " " << issue.msg; }
}  // namespace format_checker

namespace fc = format_checker;
using fc::Issue;
using fc::Issues;
using fc::Paras;
using fc::ParaRecord;

namespace {

ParaRecord para(std::string text, bool in_toc = false, bool in_table = false) {
  ParaRecord p;
  p.text = std::move(text);
  p.in_toc = in_toc;
  p.in_table = in_table;
  return p;
}

Paras paras(const std::vector<std::string>& texts) {
  Paras out;
  for (const std::string& t : texts) out.push_back(para(t));
  return out;
}

// A contents list whose entry names the reference list (typed, or in a
// contents style), then the first chapter heading.
Paras contents_then_chapter(bool styled) {
  Paras ps;
  ps.push_back(para("目录"));
  ps.push_back(para("第1章 绪论……1"));
  ps.push_back(para(styled ? "参考文献 45" : "参考文献……45", styled));
  ps.push_back(para("第1章 绪论"));
  return ps;
}

const std::string kPunctHead = "中文正文检测到 ";
const std::string kPunctMid = " 处半角标点（应为全角 ，。；：！？（））。示例：";

Issues punct_issue(int count, const std::string& examples) {
  return {Issue{"中", kPunctHead + std::to_string(count) + kPunctMid + examples}};
}

Issue gap_issue(const std::string& list) { return {"中", "参考文献编号不连续，缺 [n]：" + list}; }

Issue year_issue(int no_year, int entries) {
  return {"低", "有 " + std::to_string(no_year) + "/" + std::to_string(entries) +
                    " 条参考文献未检测到出版年（GB/T 7714 通常需含年份）"};
}

// A reference heading followed by `entries`.
Paras ref_list(const std::vector<std::string>& entries) {
  Paras out = paras({"第1章 绪论", "正文。", "参考文献"});
  for (const std::string& e : entries) out.push_back(para(e));
  return out;
}

}  // namespace

// --- check_punct -------------------------------------------------------------------

// The first chapter heading, then `texts`: the body zone of the repair holds
// every text.
Paras body(const std::vector<std::string>& texts) {
  Paras out = {para("第1章 绪论")};
  for (const std::string& t : texts) out.push_back(para(t));
  return out;
}

struct PunctCase {
  const char* name;
  std::vector<std::string> texts;
  int count;             // 0: no issue
  std::string examples;  // joined as in the message
};

TEST(CheckPunct, MarksThatTheRepairReplaces) {
  const std::vector<PunctCase> cases = {
      {"comma after Chinese", {"中文,English"}, 1, "中文,English"},
      {"comma after Latin", {"这是English, text"}, 0, ""},
      {"full stop between digits", {"圆周率约为3.14"}, 0, ""},
      {"a pair around Chinese: both halves", {"(图1)"}, 2, "(图1) │ (图1)"},
      {"full-width marks", {"中文，（全角）。；：！？"}, 0, ""},
      {"English paragraph", {"An English abstract, (with) marks; here."}, 0, ""},
      {"a blank before the comma; the pair holds Chinese", {"中文 , 英文 ( 注 )"}, 2,
       "中文 , 英文 ( 注 ) │  英文 ( 注 )"},
      {"digit neighbours", {"共3,5项"}, 0, ""},
      {"digit left, Chinese right", {"共3,中"}, 0, ""},
      {"kana and hangul are not Chinese", {"カタカナ,テスト 한국어,문장"}, 0, ""},
      {"a full stop is never replaced", {"中文结尾."}, 0, ""},
      {"nothing before the mark", {"?为什么"}, 0, ""},
      {"an unpaired parenthesis", {"表格里的文字(续"}, 0, ""},
      {"line feed becomes a blank", {"第一行\n中文,第二行"}, 1, "第一行 中文,第二行"},
      {"first of CJK range", {"\u3400,x"}, 1, "\u3400,x"},
      {"last of CJK range", {"\u9fff,x"}, 1, "\u9fff,x"},
      {"just below the range", {"中 \u33ff,x"}, 0, ""},
      {"just above the range", {"中 \ua000,x"}, 0, ""},
      {"extension B is outside", {"中 \U00020000,x"}, 0, ""},
      {"extension B left, Chinese right", {"\U00020000,中"}, 0, ""},
      {"seven of the eight marks",
       {"甲,乙.丙;丁:戊!己?庚(辛)壬"},
       7,
       "甲,乙.丙;丁:戊 │ 甲,乙.丙;丁:戊!己?庚 │ 甲,乙.丙;丁:戊!己?庚(辛 │ ,乙.丙;丁:戊!己?庚(辛)壬 │ "
       ".丙;丁:戊!己?庚(辛)壬"},
      {"mark at position 3: 11 characters", {"一二三,四五六七八九十甲乙丙丁"}, 1, "一二三,四五六七八九十"},
      {"8 before, 7 after", {"一二三四五六七八九十,甲乙丙丁戊己庚辛"}, 1, "三四五六七八九十,甲乙丙丁戊己庚"},
      {"count across paragraphs",
       {"第一段,有两处.", "Plain English, skipped.", "第三段;结束"},
       2,
       "第一段,有两处. │ 第三段;结束"},
      // A ( right after an ASCII letter, digit or underscore opens code: the
      // repair leaves it, its ) and the marks between them.
      {"a call with a Chinese argument", {"map.setCurrentCity(\"荆州\");"}, 0, ""},
      {"a format call", {"输出用printf(\"%d\", x_1)"}, 0, ""},
      {"a bare call", {"函数f(x)"}, 0, ""},
      {"a comma inside a call", {"setCity(荆州,武汉)"}, 0, ""},
      {"a comma after the call", {"调用f(中,文)后,结果"}, 1, "用f(中,文)后,结果"},
      {"a Chinese pair typed after an ideograph", {"如下(见图1)所示"}, 2, "如下(见图1)所示 │ 如下(见图1)所示"},
  };
  for (const PunctCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Issues got = fc::check_punct(body(c.texts));
    if (c.count == 0)
      EXPECT_TRUE(got.empty()) << got.front().msg;
    else
      EXPECT_EQ(got, punct_issue(c.count, c.examples));
  }
}

TEST(CheckPunct, SevenMarksKeepFiveExamples) {
  const Issues got = fc::check_punct(body({"一,二,三,四", "五,六,七,八"}));
  EXPECT_EQ(got, punct_issue(6, "一,二,三,四 │ 一,二,三,四 │ 一,二,三,四 │ 五,六,七,八 │ 五,六,七,八"));
  const Issues seven = fc::check_punct(body({"一,二,三,四", "五,六,七,八", "九,十"}));
  EXPECT_EQ(seven, punct_issue(7, "一,二,三,四 │ 一,二,三,四 │ 一,二,三,四 │ 五,六,七,八 │ 五,六,七,八"));
}

// Only the paragraphs that the repair changes: the body zone after the body
// start and before the reference heading, without tables, pictures,
// contents, structural titles, headings and captions.
TEST(CheckPunct, OnlyParagraphsThatTheRepairChanges) {
  auto flagged = [](std::string text, auto set) {
    ParaRecord p = para(std::move(text));
    set(p);
    return p;
  };
  struct Case {
    const char* name;
    Paras paras;
    int count;
    std::string examples;
  };
  const Case cases[] = {
      {"a cover form and its labels before the body",
       {para("院 (系)：计算机,学院", false, true), para("院(系):____"), para("第1章 绪论"), para("正文,一处")}, 1,
       "正文,一处"},
      {"the body start itself", {para("第1章 绪论,引言")}, 0, ""},
      {"a table in the body", {para("第1章 绪论"), para("单元格,内容", false, true)}, 0, ""},
      {"contents entries", {para("第1章 绪论"), para("第2章 方法,3", true)}, 0, ""},
      {"a picture with its text",
       {para("第1章 绪论"), flagged("如图所示,结构", [](ParaRecord& p) { p.has_image = true; })}, 0, ""},
      {"a heading by its style",
       {para("第1章 绪论"), flagged("研究背景,意义", [](ParaRecord& p) { p.heading_style = true; })}, 0, ""},
      {"a numbered heading, a caption, a note and a structural title",
       {para("第1章 绪论"), para("1.1 背景,意义"), para("表1-1 数据(单位:个)"), para("注:来自年鉴"),
        para("结论:本文完成了")},
       0, ""},
      {"marks that open a text node stay",
       {para("第1章 绪论"), flagged("研究,方法", [](ParaRecord& p) { p.text_breaks = {6}; }),
        flagged("研究方法,如下", [](ParaRecord& p) { p.text_breaks = {6}; })},
       1, "研究方法,如下"},
      {"no body start, no zone", {para("中文,English"), para("第二段,也是")}, 0, ""},
      {"a reference heading before the body start", {para("参考文献"), para("第1章 绪论"), para("正文,一处")}, 0, ""},
      {"without chapter titles the zone follows the first running text",
       {para("这是一段足够长的正文文字,它有二十个字以上。"), para("第二段,也是")}, 1, "第二段,也是"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Issues got = fc::check_punct(c.paras);
    if (c.count == 0)
      EXPECT_TRUE(got.empty()) << got.front().msg;
    else
      EXPECT_EQ(got, punct_issue(c.count, c.examples));
  }
}

TEST(CheckPunct, ReferenceAreaExcluded) {
  // The heading and everything after it are left out; the body before it counts.
  const Paras ps = body({"正文,一处", "参考文献(中文)", "[1] 张三,李四.题名[J].期刊,2020.", "致谢,谢谢"});
  EXPECT_EQ(fc::check_punct(ps), punct_issue(1, "正文,一处"));
  // Without a reference heading the rest of the document is the zone.
  const Paras none = body({"正文,一处", "[1] 张三,李四"});
  EXPECT_EQ(fc::check_punct(none), punct_issue(2, "正文,一处 │ [1] 张三,李四"));
  // A body sentence that begins with the keyword is no reference heading.
  const Paras sentence = body({"参考文献是论文的重要组成部分,本文引用了三十篇文献,均已列于文末。", "正文,二处"});
  EXPECT_EQ(fc::check_punct(sentence), punct_issue(1, "正文,二处"));
}

TEST(CheckPunct, ContentsLineBeforeTheRealHeadingIsPassedOver) {
  // A typed contents line and a contents-styled entry both name the reference
  // list before the body; the body before the real heading is still scanned.
  for (const bool styled : {false, true}) {
    SCOPED_TRACE(styled ? "contents style" : "typed contents line");
    Paras ps = contents_then_chapter(styled);
    ps.push_back(para("本文研究,方法如下."));
    ps.push_back(para("参考文献"));
    ps.push_back(para("[1] 张三,题名."));
    EXPECT_EQ(fc::check_punct(ps), punct_issue(1, "本文研究,方法如下."));
  }
}

TEST(CheckPunct, EmptyInput) {
  EXPECT_TRUE(fc::check_punct({}).empty());
  EXPECT_TRUE(fc::check_punct(body({"", "中文。"})).empty());
}

// Punctuation in a cover form and in the body, the marks split over runs as
// Word stores them: the check counts what the repair of the same paragraphs
// replaces, and after that repair the thesis re-checks clean.
TEST(CheckPunct, ARepairedThesisRechecksClean) {
  auto run = [](const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; };
  auto p = [&](const std::string& runs, const std::string& style = "") {
    return "<w:p>" + (style.empty() ? "" : "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>") + runs + "</w:p>";
  };
  const std::string body_xml =
      p(run("XX大学本科毕业论文")) +
      "<w:tbl><w:tr><w:tc>" + p(run("院(系):计算机,学院")) + "</w:tc></w:tr></w:tbl>" + p(run("院 (系)：____")) +
      p(run("第1章 绪论")) + p(run("本文研究格式,提出方法(见附录);结论如下:")) +
      p(run("研究背景") + run(",意义") + run("重大,影响深远")) + p(run("研究背景,意义"), "Heading2") +
      "<w:tbl><w:tr><w:tc>" + p(run("单元格,内容")) + "</w:tc></w:tr></w:tbl>" +
      p(run("表1-1 数据(单位:个)")) + p(run("参考文献")) + p(run("[1] 张三,题名."));
  const std::string w = std::string(qmtest::kWDecl);
  xml::Document doc = xml::Document::parse("<w:document " + w + "><w:body>" + body_xml + "</w:body></w:document>");
  const Paras before = zudovudud::paragraphs(doc.root());
  // The semicolon after a replaced parenthesis and the comma that opens a
  // run stay, as the repair leaves them.
  EXPECT_EQ(fc::check_punct(before),
            punct_issue(5, "本文研究格式,提出方法(见附 │ 究格式,提出方法(见附录);结论 │ 提出方法(见附录);结论如下: │ "
                           "附录);结论如下: │ 究背景,意义重大,影响深远"));

  // The repair of the same zone: every paragraph that it may change.
  const auto start = zudovudud::find_body_start_or_fallback(before);
  const auto end = zudovudud::find_ref_start(before);
  ASSERT_TRUE(start && end);
  const std::vector<xml::Element*> elements = xml::iter(doc.root(), zudovudud::WR + "p");
  ASSERT_EQ(elements.size(), before.size());
  std::int64_t replaced = 0;
  for (std::size_t i = *start + 1; i < *end; ++i)
    if (zudovudud::punct_repair_target(before[i]))
      replaced += zudovudud::punct_total(zudovudud::replace_punct_in_paragraph(elements[i]));
  EXPECT_EQ(replaced, 5);
  EXPECT_TRUE(fc::check_punct(zudovudud::paragraphs(doc.root())).empty());
}

// --- check_references -----------------------------------------------------------------

struct RefCase {
  const char* name;
  std::vector<std::string> entries;
  Issues want;
};

TEST(CheckReferences, NumberingGaps) {
  const std::vector<RefCase> cases = {
      {"one gap", {"[1] A. 2020", "[2] B. 2020", "[4] C. 2020", "[5] D. 2020"}, {gap_issue("[3]")}},
      {"no gap, not starting at 1", {"[2] A. 2020", "[3] B. 2020", "[4] C. 2020"}, {}},
      {"out of order", {"[3] A. 2020", "[1] B. 2020", "[2] C. 2020"}, {}},
      {"repeated", {"[1] A. 2020", "[1] B. 2020", "[2] C. 2020"}, {}},
      {"several gaps", {"[1] 2020", "[3] 2020", "[5] 2020", "[7] 2020"}, {gap_issue("[2, 4, 6]")}},
      {"thirteen missing: first ten", {"[1] 2020", "[15] 2020"}, {gap_issue("[2, 3, 4, 5, 6, 7, 8, 9, 10, 11]")}},
      {"ten shown across gaps",
       {"[1] 2020", "[5] 2020", "[9] 2020", "[13] 2020", "[17] 2020"},
       {gap_issue("[2, 3, 4, 6, 7, 8, 10, 11, 12, 14]")}},
      {"bracketed date",
       {"[1] 张三. 题名[J]. 2020.", "[2] 李四. 题名[J]. 2021.", "[20230101] 访问日期"},
       {gap_issue("[3, 4, 5, 6, 7, 8, 9, 10, 11, 12]"), year_issue(1, 3)}},
      {"huge number", {"[1] 2020", "[999999999999] 2020"}, {gap_issue("[2, 3, 4, 5, 6, 7, 8, 9, 10, 11]")}},
      {"beyond 64 bits",
       {"[99999999999999999999] 2020", "[100000000000000000001] 2020"},
       {gap_issue("[100000000000000000000]")}},
      {"carry", {"[8] 2020", "[9] 2020", "[11] 2020"}, {gap_issue("[10]")}},
      {"full-width digits", {"[１] 2020", "[３] 2020"}, {gap_issue("[2]")}},
      {"leading zeros", {"[01] 2020", "[003] 2020"}, {gap_issue("[2]")}},
      {"first bracket anywhere", {"见[1]。2020", "张三[3]等 2020", "[J] 无编号"}, {gap_issue("[2]")}},
      {"letters in brackets ignored", {"[1] 2020", "[J] 期刊", "[2] 2020"}, {}},
      {"full-width brackets", {"［1］ 2020", "［3］ 2020"}, {gap_issue("[2]")}},
      {"unnumbered list", {"张三. 题名. 2020", "李四. 题名"}, {}},
  };
  for (const RefCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fc::check_references(ref_list(c.entries)), c.want);
  }
}

TEST(CheckReferences, NumberOfThousandsOfDigits) {
  const std::string big(5000, '9');
  EXPECT_EQ(fc::check_references(ref_list({"[1] 2020", "[" + big + "] 2020"})),
            (Issues{gap_issue("[2, 3, 4, 5, 6, 7, 8, 9, 10, 11]")}));
  EXPECT_EQ(fc::check_references(ref_list({"[" + big + "] 2020", "[1" + std::string(4999, '0') + "1] 2020"})),
            (Issues{gap_issue("[1" + std::string(5000, '0') + "]")}));
}

TEST(CheckReferences, EntriesWithoutYear) {
  const std::vector<RefCase> cases = {
      {"one of five",
       {"[1] A. 2020", "[2] B. 1999", "[3] C. 无年份", "[4] D. 2018", "[5] E. 2001"},
       {year_issue(1, 5)}},
      {"gap before year",
       {"[1] A. 2020", "[3] 无年份", "[4] 无年份"},
       {gap_issue("[2]"), year_issue(2, 3)}},
      {"a longer number holds no year", {"[1] 页码 12019-12030"}, {year_issue(1, 1)}},
      {"years from 1000 to this year", {"[1] 1899", "[2] 2100", "[3] 1865", "[4] 999"}, {year_issue(2, 4)}},
      {"full-width year is no year", {"[1] ２０２０"}, {year_issue(1, 1)}},
      {"the entry number can be the year", {"[2019] 题名"}, {}},
      {"unnumbered text is not an entry", {"[1] 2020", "续：无编号无年份"}, {}},
      {"empty texts dropped", {"", "   ", "[1] 无年份"}, {year_issue(1, 1)}},
  };
  for (const RefCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fc::check_references(ref_list(c.entries)), c.want);
  }
}

TEST(CheckReferences, ChapterHeadingEndsTheList) {
  const std::vector<RefCase> cases = {
      {"第5章 stops", {"[1] 2020", "[2] 2020", "第5章 结论", "[4] 无年份"}, {}},
      {"第十二章 stops", {"[1] 2020", "第十二章", "[3] 2020"}, {}},
      {"leading blank trimmed", {"[1] 2020", "\u3000第5章 结论", "[3] 2020"}, {}},
      {"附录 does not stop", {"[1] 2020", "附录", "[3] 2020"}, {gap_issue("[2]")}},
      {"blanks inside do not stop", {"[1] 2020", "第 5 章", "[3] 2020"}, {gap_issue("[2]")}},
      {"section does not stop", {"[1] 2020", "第5节", "[3] 2020"}, {gap_issue("[2]")}},
      {"not at the start", {"[1] 2020", "见第5章", "[3] 2020"}, {gap_issue("[2]")}},
  };
  for (const RefCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fc::check_references(ref_list(c.entries)), c.want);
  }
}

TEST(CheckReferences, WindowOf199Paragraphs) {
  // Heading at index 0, [1] right after it, empty paragraphs as filler (they
  // still take their place in the window), [3] at `pos`.
  for (const std::size_t pos : {std::size_t{198}, std::size_t{199}, std::size_t{200}, std::size_t{250}}) {
    SCOPED_TRACE(pos);
    Paras ps = paras({"参考文献", "[1] 2020"});
    while (ps.size() < pos) ps.push_back(para(""));
    ps.push_back(para("[3] 无年份"));
    const Issues got = fc::check_references(ps);
    if (pos <= 199)
      EXPECT_EQ(got, (Issues{gap_issue("[2]"), year_issue(1, 2)}));
    else
      EXPECT_TRUE(got.empty());
  }
}

TEST(CheckReferences, NoReferenceHeading) {
  EXPECT_TRUE(fc::check_references({}).empty());
  EXPECT_TRUE(fc::check_references(paras({"[1] 无年份", "[3] 无年份"})).empty());
  // A heading as the last paragraph leaves an empty list.
  EXPECT_TRUE(fc::check_references(paras({"[1] 无年份", "[3] 无年份", "参考文献"})).empty());
}

TEST(CheckReferences, ContentsLineBeforeTheRealHeadingIsPassedOver) {
  for (const bool styled : {false, true}) {
    SCOPED_TRACE(styled ? "contents style" : "typed contents line");
    Paras ps = contents_then_chapter(styled);
    ps.push_back(para("正文。"));
    ps.push_back(para("REFERENCES"));
    ps.push_back(para("[1] 张三. 题名[J]. 2020."));
    ps.push_back(para("[3] 李四. 题名[J]."));
    EXPECT_EQ(fc::check_references(ps), (Issues{gap_issue("[2]"), year_issue(1, 2)}));
  }
}

// The records as the diagnosis lists them: a contents field entry styled TOC1
// and a typed contents line before the body, the real list at the end.
TEST(CheckPunctRefs, ThroughTheDocumentView) {
  qmtest::TempDir dir;
  const auto path = dir / "thesis.docx";
  auto p = [](const std::string& text, const std::string& style = "") {
    std::string ppr = style.empty() ? "" : "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>";
    return "<w:p>" + ppr + "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
  };
  qmtest::make_docx(path, p("目录") + p("第1章 绪论,1", "TOC1") + p("参考文献 45", "TOC1") +
                              p("参考文献……46") + p("第1章 绪论") + p("本文,研究.") + p("参考文献") +
                              p("[1] 张三,题名. 2020.") + p("[4] 李四,题名."));
  const zudovudud::Loaded doc = zudovudud::load(path);
  const Paras ps = zudovudud::paragraphs(doc.root());
  ASSERT_EQ(ps.size(), 9u);
  EXPECT_EQ(zudovudud::find_ref_start(ps), std::optional<std::size_t>(6));
  EXPECT_EQ(fc::check_punct(ps), punct_issue(1, "本文,研究."));
  EXPECT_EQ(fc::check_references(ps), (Issues{gap_issue("[2, 3]"), year_issue(1, 2)}));
}

// --- check_references over the document view ---------------------------------------

namespace {

// numId 1 labels "[1]", "[2]" … (a tab after them), numId 2 labels "1.", "2." ….
std::string ref_numbering_part() {
  auto abstract = [](const std::string& id, const std::string& text) {
    return "<w:abstractNum w:abstractNumId=\"" + id + "\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/>"
           "<w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"" + text + "\"/></w:lvl></w:abstractNum>";
  };
  return qmtest::w_part("numbering", abstract("0", "[%1]") + abstract("1", "%1.") +
                                         "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
                                         "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num>");
}

std::string typed(const std::string& text) { return qmtest::w_para(text); }

// A paragraph that Word numbers with the list `num_id` of ref_numbering_part.
std::string word_numbered(const std::string& text, const std::string& num_id = "1") {
  return qmtest::w_para(text, "", "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"" + num_id + "\"/></w:numPr>");
}

// A chapter, a body paragraph, the reference heading, then `after` (the
// list and what follows it).
std::string thesis_with_references(const std::string& after) {
  return typed("第1章 绪论") + typed("本文研究格式检查。") + typed("参考文献") + after;
}

// What both forms of the check find in the thesis whose body is `body`.
struct BothForms {
  Issues by_view;
  Issues by_text;
};

BothForms check_both(const std::string& body) {
  qmtest::TempDir dir;
  const auto path = dir / "thesis.docx";
  qmtest::make_docx(path, body, {{"word/numbering.xml", ref_numbering_part()}});
  zudovudud::Package package(path);
  const Paras& ps = package.records();
  return {fc::check_references(ps, package.view()), fc::check_references(ps)};
}

}  // namespace

// Each case also shows what the paragraph-by-paragraph reading of the text
// finds, where it went wrong.
TEST(CheckReferencesOnView, EntriesAsWordShowsThem) {
  struct Case {
    const char* name;
    std::string after_heading;
    Issues by_view;
    Issues by_text;
  };
  std::string five;
  for (const char* e : {"张三. 题名[J]. 学报, 2020.", "李四. 题名[M]. 北京: 出版社, 2019.", "王五. 题名[D]. 大学, 2018.",
                        "赵六. 题名[C]. 会议, 2017.", "钱七. 题名[J]. 期刊, 2016."})
    five += word_numbered(e);
  std::string long_list;
  for (int n = 1; n <= 250; ++n)
    long_list += typed("[" + std::to_string(n) + "] 作者. 题名[J]. 期刊" + (n == 240 ? "." : ", 2020."));
  const std::vector<Case> cases = {
      {"Word-numbered list of five, [1] to [5]: no gap", five, {}, {}},
      {"Word-numbered entry without a year", five + word_numbered("孙八. 无年份的题名[J]. 期刊."), {year_issue(1, 6)}, {}},
      {"Word-numbered entry continued on an unnumbered line",
       word_numbered("张三. 题名[J]. 学报, 2020.") + word_numbered("李四. 题名[J]. 计算机学报") +
           typed("2019, 42(1): 1-10."),
       {},
       {}},
      {"Word labels without brackets carry no entry number",
       word_numbered("张三. 无年份[J].", "2") + word_numbered("李四. 无年份[J].", "2"),
       {},
       {}},
      {"typed entry broken before its DOI, the year in the DOI",
       typed("[1] 张三. 题名[J]. 学报, 2020.") + typed("[2] 李四. 题名[J]. 期刊, 3(1): 5-9.") +
           typed("doi: 10.1000/jx.2019.0105") + typed("[3] 王五. 题名[M]. 北京: 出版社, 2018."),
       {},
       {year_issue(1, 3)}},
      {"year on the line that continues an entry without a full stop",
       typed("[1] 张三. 题名[J]. 学报, 2020.") + typed("[2] 李四. 题名[J]. 计算机学报") + typed("2019, 42(1): 1-10."),
       {},
       {year_issue(1, 2)}},
      {"the list runs on past a page range that continues an entry",
       typed("[1] 张三. 题名[J]. 学报, 2020.") + typed("[2] 李四. 题名[J]. 学报, 2019, 4(2).") + typed("15-20.") +
           typed("[3] 王五. 无年份的题名[M]."),
       {year_issue(1, 3)},
       {year_issue(1, 3)}},
      {"a continuation line adds no entry",
       typed("[1] 张三. 无年份的题名[J]. 学报") + typed("https://example.org/paper") +
           typed("[2] 李四. 题名[J]. 期刊, 2019."),
       {year_issue(1, 2)},
       {year_issue(1, 2)}},
      {"gaps among typed numbers",
       typed("[1] 2020.") + typed("[2] 2020.") + typed("[4] 2020."),
       {gap_issue("[3]")},
       {gap_issue("[3]")}},
      {"appendix citing [1] after 致谢 is no entry",
       typed("[1] 张三. 题名[J]. 学报, 2020.") + typed("[2] 李四. 题名[J]. 期刊, 2021.") + typed("致谢") +
           typed("感谢导师。") + typed("附录A 程序代码") + typed("如文献[1]所述，本附录给出代码。") +
           typed("[5] 这一行不是条目"),
       {},
       {gap_issue("[3, 4]"), year_issue(2, 4)}},
      {"a list longer than 199 paragraphs is read whole", long_list, {year_issue(1, 250)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BothForms got = check_both(thesis_with_references(c.after_heading));
    EXPECT_EQ(got.by_view, c.by_view);
    EXPECT_EQ(got.by_text, c.by_text);
  }
}

TEST(CheckReferencesOnView, NoReferenceHeadingNoFindings) {
  EXPECT_TRUE(check_both(typed("第1章 绪论") + typed("[1] 无年份") + typed("[3] 无年份")).by_view.empty());
  EXPECT_TRUE(check_both(thesis_with_references("")).by_view.empty());
}
