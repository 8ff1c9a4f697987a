// The checker's issue records and issue group, the automatic/manual split,
// the template requirement lookups, the general-norm checks, the caption
// test, the reference start and the checker's cn2int. Python's int(),
// round(), repr(), '%g' and re answer the conversions and the text tests in
// tests/oracle/checker_general.tsv.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format_checker/format_checker.hpp"
#include "format_checker/internal.hpp"
#include "pyc/json.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "support/oracle_table.hpp"
#include "support/py_oracle.hpp"
#include "xml/xml.hpp"
#include "zudovudud/zudovudud.hpp"

using namespace format_checker;
using zudovudud::_is_caption_para;
using zudovudud::cn2int;
using zudovudud::find_ref_start;
using pyc::json::Json;

namespace {

// Inputs are written as JSON text so that a case controls the value's type as well as its content:
// the number 24 and the text "24" take different paths in the size, margin and line-spacing
// lookups.
Json J(const char* text) { return pyc::json::loads_or_throw(text); }

// Sets the record's flags directly instead of deriving them from a document, so a case can pair
// any text with any flag. Fields not named here keep their defaults; in_table is set afterwards by
// the in_cell helper in the reference-start test.
ParaRecord para(std::string text, bool in_toc = false, std::optional<std::string> style = std::nullopt) {
  ParaRecord p;
  p.text = std::move(text);
  p.in_toc = in_toc;
  p.style = std::move(style);
  return p;
}

Paras paras_of(const std::vector<std::string>& texts) {
  Paras out;
  for (const auto& t : texts) out.push_back(para(t));
  return out;
}

// The order of the items matters: the font and size checks list equal counts in the order they
// were entered, so moving an item in a case can change the expected message.
Counter counter(const std::vector<std::pair<std::string, std::int64_t>>& items) {
  Counter c;
  for (const auto& [k, v] : items) c.set(k, v);
  return c;
}

// Comparing this text checks severity, message and order in one go and prints a readable
// difference on failure. An empty list gives an empty string, which is how the cases below write
// "no issue".
std::string rows(const Issues& issues) {
  std::string out;
  for (const auto& i : issues) out += "[" + i.sev + "] " + i.msg + "\n";
  return out;
}

// One border map per table, in document order, because the checks report a table by its position
// in this vector.
std::vector<Json> tables_of(const std::vector<const char*>& maps) {
  std::vector<Json> out;
  for (const char* m : maps) out.push_back(J(m));
  return out;
}

}  // namespace

// --- severities -------------------------------------------------------------------

TEST(Severity, RanksAndIcons) {
  struct Case {
    const char* sev;
    int rank;
    const char* icon;
  };
  // Rank 3 does not identify info: a word outside the scale shares it, and the missing icon is
  // what tells the two apart. The match is case-sensitive, so "INFO" gets rank 3 and no icon.
  const Case cases[] = {
      {"高", 0, "\U0001F534"}, {"中", 1, "\U0001F7E1"}, {"低", 2, "\U0001F7E2"},
      {"info", 3, "\u2139\uFE0F"}, {"严重", 3, ""},     {"", 3, ""},
      {"INFO", 3, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sev_rank(c.sev), c.rank) << c.sev;
    EXPECT_EQ(sev_icon(c.sev), c.icon) << c.sev;
  }
}

// --- the issue group --------------------------------------------------------------

struct Add {
  const char* sev;
  const char* key;
  // An empty sample means the occurrence is counted without offering an example.
  const char* sample;
};

TEST(IssueGroup, MessagesCountsAndExamples) {
  struct Case {
    const char* name;
    std::vector<Add> adds;
    Issues want;
  };
  // A key met once gives the bare key, or the key with its example in brackets. From the second
  // occurrence on, the message gives the count and up to three distinct examples. 等 appears when
  // at least one example is shown and there are fewer examples than occurrences: five occurrences
  // with three examples get it, two with two do not, and four with none do not.
  const std::vector<Case> cases = {
      {"once with an example", {{"中", "K", "1.1 研究背景"}}, {{"中", "K（1.1 研究背景）"}}},
      {"once without an example", {{"中", "K", ""}}, {{"中", "K"}}},
      {"twice, two examples: a single blank, no 等",
       {{"中", "K", "a"}, {"中", "K", "b"}},
       {{"中", "K：共 2 处 （例如 「a」、「b」）"}}},
      {"three times, three examples", {{"低", "K", "a"}, {"低", "K", "b"}, {"低", "K", "c"}},
       {{"低", "K：共 3 处 （例如 「a」、「b」、「c」）"}}},
      {"three times the same example: 等",
       {{"中", "K", "a"}, {"中", "K", "a"}, {"中", "K", "a"}},
       {{"中", "K：共 3 处等 （例如 「a」）"}}},
      {"four times without examples", {{"中", "K", ""}, {"中", "K", ""}, {"中", "K", ""}, {"中", "K", ""}},
       {{"中", "K：共 4 处"}}},
      {"four different examples keep the first three",
       {{"中", "K", "a"}, {"中", "K", "b"}, {"中", "K", "c"}, {"中", "K", "d"}},
       {{"中", "K：共 4 处等 （例如 「a」、「b」、「c」）"}}},
      {"five with a repeat",
       {{"中", "K", "1.1 研究背景"},
        {"中", "K", "1.2 研究意义"},
        {"中", "K", "1.2 研究意义"},
        {"中", "K", "2.1 相关工作"},
        {"中", "K", "2.2 本章小结"}},
       {{"中", "K：共 5 处等 （例如 「1.1 研究背景」、「1.2 研究意义」、「2.1 相关工作」）"}}},
      {"twice, only the second with an example", {{"中", "K", ""}, {"中", "K", "b"}},
       {{"中", "K：共 2 处等 （例如 「b」）"}}},
      {"低 then 高 is 高", {{"低", "K", ""}, {"高", "K", ""}}, {{"高", "K：共 2 处"}}},
      {"高 then 低 stays 高", {{"高", "K", ""}, {"低", "K", ""}}, {{"高", "K：共 2 处"}}},
      {"中 then 低 stays 中", {{"中", "K", ""}, {"低", "K", ""}}, {{"中", "K：共 2 处"}}},
      {"outside the scale then info keeps the first", {{"x", "K", ""}, {"info", "K", ""}}, {{"x", "K：共 2 处"}}},
      {"info then 低 is 低", {{"info", "K", ""}, {"低", "K", ""}}, {{"低", "K：共 2 处"}}},
      {"keys in first-seen order, not by severity",
       {{"低", "B", ""}, {"高", "A", ""}, {"低", "B", "x"}},
       {{"低", "B：共 2 处等 （例如 「x」）"}, {"高", "A"}}},
      {"nothing added", {}, {}},
  };
  for (const auto& c : cases) {
    _IssueGroup g;
    // The kept severity changes when a later one ranks strictly higher. 低 (2) followed by 高 (0)
    // becomes 高, while "x" followed by info stays "x", because both have rank 3.
    for (const auto& a : c.adds) g.add(a.sev, a.key, a.sample);
    EXPECT_EQ(rows(g.issues()), rows(c.want)) << c.name;
    // A second call must give the same rows, so building the list may not consume the counts or
    // the examples.
    EXPECT_EQ(rows(g.issues()), rows(c.want)) << c.name << " (issues leaves the group as it was)";
  }
}

TEST(IssueGroup, DefaultSampleArgumentIsNoExample) {
  _IssueGroup g;
  g.add("中", "K");
  g.add("中", "K");
  EXPECT_EQ(rows(g.issues()), "[中] K：共 2 处\n");
}

TEST(IssueGroup, GroupLimitFortyAndFortyOne) {
  // Adds n different keys once each, all 低 except the last. Giving the last key its own severity
  // shows whether the limit looks at severity when it drops something.
  auto keys = [](int n, const char* last_sev) {
    _IssueGroup g;
    for (int i = 1; i <= n; ++i) g.add(i == n ? last_sev : "低", "问题" + std::to_string(i), "");
    return g.issues();
  };
  const Issues forty = keys(40, "中");
  // Exactly forty keys fill the limit without the closing note, and the last one keeps its
  // severity.
  ASSERT_EQ(forty.size(), 40u);
  EXPECT_EQ(forty.front().msg, "问题1");
  EXPECT_EQ(forty.back(), (Issue{"中", "问题40"}));

  const Issues forty_one = keys(41, "高");
  // Forty listed rows plus one note also make 41, so the size alone would not show that a key was
  // dropped; the checks on the last row and on 问题41 do.
  ASSERT_EQ(forty_one.size(), 41u);
  EXPECT_EQ(forty_one[39], (Issue{"低", "问题40"}));
  // The dropped key was 高, yet the note itself is 低, and the key was not moved up the list: the
  // cut follows first-seen order, not severity.
  EXPECT_EQ(forty_one[40],
            (Issue{"低", "另有 1 类未逐条列出（多为同类重复），修正后复检即可确认是否清零。"}));
  for (const auto& i : forty_one) EXPECT_NE(i.msg, "问题41");

  const Issues many = keys(100, "低");
  ASSERT_EQ(many.size(), 41u);
  // 100 keys less the 40 listed leaves 60 for the note.
  EXPECT_EQ(many.back().msg, "另有 60 类未逐条列出（多为同类重复），修正后复检即可确认是否清零。");
}

TEST(IssueGroup, OverflowCountsKeysNotOccurrences) {
  // The arguments are the number of examples per key and the number of keys listed, in that order.
  _IssueGroup g(3, 2);
  // Twenty additions over four keys. With two keys listed, the note has to say 2, for C and D, and
  // not 10, which would be their occurrences.
  for (int rep = 0; rep < 5; ++rep)
    for (const char* k : {"A", "B", "C", "D"}) g.add("中", k, "");
  EXPECT_EQ(rows(g.issues()),
            "[中] A：共 5 处\n[中] B：共 5 处\n"
            "[低] 另有 2 类未逐条列出（多为同类重复），修正后复检即可确认是否清零。\n");
}

TEST(IssueGroup, MaxExamplesIsHonoured) {
  _IssueGroup one(1, 40);
  one.add("中", "K", "a");
  one.add("中", "K", "b");
  EXPECT_EQ(rows(one.issues()), "[中] K：共 2 处等 （例如 「a」）\n");
  // With no examples allowed, a sample that was passed in leaves no trace: there are no empty
  // brackets for K and no 等 for L.
  _IssueGroup none(0, 40);
  none.add("中", "K", "a");
  none.add("中", "L", "a");
  none.add("中", "L", "b");
  EXPECT_EQ(rows(none.issues()), "[中] K\n[中] L：共 2 处\n");
}

// --- excerpts and number lists ------------------------------------------------------

TEST(Abbrev, Cases) {
  struct Case {
    std::optional<std::string> text;
    std::size_t n;
    std::string want;
  };
  // A text longer than n keeps n - 1 code points and gains the ellipsis, so the result is exactly
  // n long: "abcd" at 3 gives "ab…". Runs of blanks, including the full-width blank, tabs and line
  // ends, become one space, and blanks at the ends go.
  const Case cases[] = {
      {"一二三四五六七八九十一二三四", 14, "一二三四五六七八九十一二三四"},
      {"一二三四五六七八九十一二三四五", 14, "一二三四五六七八九十一二三…"},
      {"abcdefghijklmnopqrst", 14, "abcdefghijklm…"},
      {"  研究\u3000\u3000背景 ", 14, "研究 背景"},
      {"\t第一章\n绪论\r\n", 14, "第一章 绪论"},
      {std::nullopt, 14, ""},
      {"", 14, ""},
      {"\u3000 \t", 14, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "ab…"},
  };
  for (const auto& c : cases) {
    const std::string got = c.text ? _abbrev(*c.text, c.n) : _abbrev(std::nullopt, c.n);
    EXPECT_EQ(got, c.want) << (c.text ? *c.text : "(absent)");
    // Lengths are counted in code points, not bytes; a Chinese character takes three bytes in
    // UTF-8, so a byte count would fail here. The ellipsis is part of the limit.
    EXPECT_LE(pyc::cp_len(got), c.n);
  }
  // Without a second argument the limit is 14: thirteen characters and the ellipsis remain of
  // these twenty.
  EXPECT_EQ(_abbrev("一二三四五六七八九十一二三四五六七八九十"), "一二三四五六七八九十一二三…");
}

TEST(FmtNums, Cases) {
  EXPECT_EQ(_fmt_nums({}), "");
  EXPECT_EQ(_fmt_nums({2, 5, 7}), "2、5、7");
  EXPECT_EQ(_fmt_nums({3}), "3");
  // The numbers are joined as given, without sorting or dropping zero and negatives, and a value
  // beyond 32 bits keeps all its digits.
  EXPECT_EQ(_fmt_nums({7, 2, 0, -1, 123456789012}), "7、2、0、-1、123456789012");
}

// --- the automatic/manual split ------------------------------------------------------

TEST(SplitIssues, ManualWordsAnywhere) {
  // A manual word counts wherever it stands in the message. The first entry concerns a heading
  // size but goes to the manual half, because its quoted example contains 附录; the entry with 附 录
  // stays automatic, since the blank breaks the word.
  const Issues all = {
      {"高", "一级标题字号应为 小三：共 2 处 （例如 「附录A 程序清单」、「第一章 绪论」）"},
      {"中", "正文段落均未设置首行缩进"},
      {"低", "缺少原创性声明"},
      {"info", "封面信息不全"},
      {"中", "结构页缺失"},
      {"低", "学位论文版权使用授权书声明页"},
      {"中", "附 录（空格分开不算）"},
      {"x", "页边距上下不对称"},
  };
  // Against a profile, whose margins the repair sets.
  const Json profile = {{"source", "模板.docx"}};
  const auto [autos, manual] = _split_issues(all, profile);
  // Both halves keep the order of the input, and each entry lands in exactly one of them.
  EXPECT_EQ(rows(autos), rows({all[1], all[6], all[7]}));
  EXPECT_EQ(rows(manual), rows({all[0], all[2], all[3], all[4], all[5]}));
  const auto [a0, m0] = _split_issues({}, profile);
  EXPECT_TRUE(a0.empty());
  EXPECT_TRUE(m0.empty());
}

// --- template requirement lookups -----------------------------------------------------

TEST(EffLevelSpec, LevelsThenSpecCats) {
  struct Case {
    const char* name;
    const char* profile;
    const char* want;
  };
  // The lookup takes the levels entry when it is a non-empty map, otherwise the spec.cats entry,
  // otherwise an empty map. A value of the wrong type counts as absent at any depth, so a damaged
  // profile falls through to the next source instead of raising an error.
  const Case cases[] = {
      {"spec.cats without levels", R"({"spec": {"cats": {"h2": {"sz": 30}}}})", R"({"sz": 30})"},
      {"empty levels entry falls back", R"({"levels": {"2": {}}, "spec": {"cats": {"h2": {"sz": 30}}}})",
       R"({"sz": 30})"},
      {"both absent", R"({"levels": {"1": {"sz": 32}}})", "{}"},
      {"levels entry wins whole, never merged",
       R"({"levels": {"2": {"zh_font": "黑体"}}, "spec": {"cats": {"h2": {"sz": 30}}}})", R"({"zh_font": "黑体"})"},
      {"empty profile", "{}", "{}"},
      {"null profile", "null", "{}"},
      {"profile of the wrong type", "[1, 2]", "{}"},
      {"levels of the wrong type", R"({"levels": "x", "spec": {"cats": {"h2": {"sz": 30}}}})", R"({"sz": 30})"},
      {"levels entry of the wrong type", R"({"levels": {"2": "黑体"}, "spec": {"cats": {"h2": {"sz": 30}}}})",
       R"({"sz": 30})"},
      {"spec of the wrong type", R"({"spec": [1]})", "{}"},
      {"cats of the wrong type", R"({"spec": {"cats": 3}})", "{}"},
      {"cats entry empty", R"({"spec": {"cats": {"h2": {}}}})", "{}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pyc::json::dumps(_eff_level_spec(J(c.profile), "2", "h2")), pyc::json::dumps(J(c.want))) << c.name;
  // The two keys are passed separately because headings differ between the sources ("2" under
  // levels, "h2" under spec.cats), whereas body text is called "body" in both.
  EXPECT_EQ(pyc::json::dumps(_eff_level_spec(J(R"({"levels": {"body": {"sz": 24}}})"), "body", "body")),
            R"({"sz": 24})");
}

TEST(WantLine, RulesAndValues) {
  using Pair = std::pair<std::optional<std::int64_t>, std::optional<std::string>>;
  // Rule and value are present or absent together: a rule whose value cannot be used asks for
  // nothing.
  const Pair none{std::nullopt, std::nullopt};
  struct Case {
    const char* cs;
    Pair want;
  };
  // For exact and atLeast the value is in points and becomes twips, 20 to the point: 20 gives 400.
  // For auto it is already in 240ths of a line and passes through, and single is fixed at 240
  // whatever line_val holds. Fractions are cut before the multiplication, so 20.7 gives 400 and
  // not 414.
  const Case cases[] = {
      {R"({"line_rule": "exact", "line_val": 20})", {400, "exact"}},
      {R"({"line_rule": "atLeast", "line_val": 12})", {240, "atLeast"}},
      {R"({"line_rule": "auto", "line_val": 360})", {360, "auto"}},
      {R"({"line_rule": "single"})", {240, "auto"}},
      {R"({"line_rule": "single", "line_val": "garbage"})", {240, "auto"}},
      {R"({"line_rule": "exact"})", none},
      {R"({"line_rule": "exact", "line_val": null})", none},
      {R"({"line_rule": "exact", "line_val": 0})", none},
      {R"({"line_rule": "auto", "line_val": 0.0})", none},
      {R"({"line_rule": "exact", "line_val": 20.7})", {400, "exact"}},
      {R"({"line_rule": "auto", "line_val": 360.9})", {360, "auto"}},
      {R"({"line_rule": "multiple", "line_val": 2})", none},
      {R"({"line_val": 20})", none},
      {R"({"line_rule": null, "line_val": 20})", none},
      {"{}", none},
      {"null", none},
      // Numbers held as text are read as numbers; unreadable text asks for nothing.
      {R"({"line_rule": "exact", "line_val": "20"})", {400, "exact"}},
      {R"({"line_rule": "atLeast", "line_val": " 12 "})", {240, "atLeast"}},
      {R"({"line_rule": "auto", "line_val": "360"})", {360, "auto"}},
      {R"({"line_rule": "exact", "line_val": "20.5"})", {400, "exact"}},
      {R"({"line_rule": "exact", "line_val": "0"})", none},
      {R"({"line_rule": "exact", "line_val": "二十"})", none},
      {R"({"line_rule": "exact", "line_val": ""})", none},
      {R"({"line_rule": "exact", "line_val": true})", none},
      {R"({"line_rule": "exact", "line_val": 1e300})", none},
  };
  for (const auto& c : cases) {
    const Pair got = _want_line(J(c.cs));
    EXPECT_EQ(got.first, c.want.first) << c.cs;
    EXPECT_EQ(got.second, c.want.second) << c.cs;
  }
}

TEST(SzDisp, Cases) {
  // Sizes are in half-points, so 21 shows as 10.5pt, and a fractional number is cut to whole
  // half-points first: 21.7 gives the same. Text holding a whole number converts too, but other
  // text, such as 小四 or "10.5", is shown unchanged and without a unit. Remaining JSON types appear
  // as Python would print them.
  const std::pair<const char*, const char*> cases[] = {
      {"20", "10pt"},      {"\"24\"", "12pt"}, {"21", "10.5pt"}, {"30", "15pt"},   {"null", "未设置"},
      {"\"\"", "未设置"},  {"\"小四\"", "小四"}, {"\"10.5\"", "10.5"}, {"21.7", "10.5pt"}, {"0", "0pt"},
      {"true", "True"},    {"[24]", "[24]"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(_sz_disp(J(in)), want) << in;
}

TEST(CmToTwips, HalfToEven) {
  // The conversion is cm * 1440 / 2.54, rounded: 2.5 gives 1417.32 and so 1417. Text holding a
  // plain number is accepted; a unit suffix, a boolean, and a number too large for the result give
  // no value.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"2.5", 1417}, {"3", 1701},  {"2.54", 1440}, {"0.12", 68}, {"\"2.5\"", 1417}, {"\"3.0\"", 1701},
      {"null", std::nullopt},     {"\"\"", std::nullopt},      {"\"abc\"", std::nullopt},
      {"\"2.5cm\"", std::nullopt}, {"true", std::nullopt},     {"1e300", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(_cm_to_twips(J(in)), want) << in;
  // Centimetres whose product is exactly n + 0.5 twips go to the even neighbour.
  const std::pair<double, std::int64_t> ties[] = {
      {0.0079375, 4}, {2.498548611111111, 1416}, {2.5003125, 1418}, {4.997979166666667, 2834}};
  for (const auto& [cm, want] : ties) {
    const double twips = cm * 1440 / 2.54;
    // Guards the inputs themselves. If the product were not exactly on the half, plain rounding
    // would give the same answer and the case would no longer test the tie rule.
    ASSERT_EQ(twips - std::floor(twips), 0.5) << cm;
    // 0.0079375 cm is 4.5 twips and goes down to 4, while 2.5003125 cm is 1417.5 and goes up to
    // 1418; rounding halves away from zero would fail the first.
    EXPECT_EQ(_cm_to_twips(Json(cm)), want) << cm;
    // The repr text reads back as the same double, so the text path has to meet the same tie.
    EXPECT_EQ(_cm_to_twips(Json(pyc::repr(cm))), want) << cm << " as text";
  }
  // 3.175 cm is exactly 1800 twips. The way back shows 3.17cm, as the next test expects, so a
  // displayed margin converted again need not return the same twips.
  EXPECT_EQ(_cm_to_twips(Json(3.175)), 1800);
}

TEST(ReportCm, TwipsToText) {
  // Whole twips, as a number or as text, are divided by 1440, multiplied by 2.54 and rounded to
  // two decimals, with at least one decimal kept: 1701 gives 3.0cm. 1800 gives 3.17cm because the
  // double nearest 3.175 lies just below it. Text that is no whole number comes back unchanged,
  // without a unit added.
  const std::pair<const char*, const char*> cases[] = {
      {"\"1440\"", "2.54cm"}, {"\"1701\"", "3.0cm"}, {"\"1417\"", "2.5cm"},   {"\"1800\"", "3.17cm"},
      {"\"1134\"", "2.0cm"},  {"\"992\"", "1.75cm"}, {"1800", "3.17cm"},      {"\"0\"", "0.0cm"},
      {"\"1440.5\"", "1440.5"}, {"\"2.5cm\"", "2.5cm"}, {"\"\"", ""},         {"\"abc\"", "abc"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(_report_cm(J(in)), want) << in;
  EXPECT_EQ(_margin_cm(J("\"1800\"")), 3.17);
  // Where the report text passes an unreadable value through, the numeric form gives none, so a
  // comparison of margins can leave that side out.
  EXPECT_EQ(_margin_cm(J("\"1440.5\"")), std::nullopt);
  EXPECT_EQ(_margin_cm(J("null")), std::nullopt);
}

// Python's answers for the conversions, the caption tests and the excerpt.
TEST(Oracle, CommittedTable) {
  const auto table = qmtest::read_oracle_table("checker_general.tsv");
  // An empty or cut-off table would let the loop pass without testing anything.
  ASSERT_GT(table.size(), 5000u);
  std::size_t n = 0;
  for (const auto& row : table) {
    // A row holds the kind, the input and the expected result, the last two as JSON. The assertion
    // stops the test before a short row is indexed out of range.
    ASSERT_EQ(row.size(), 3u);
    const std::string& kind = row[0];
    const Json in = J(row[1].c_str());
    const Json want = J(row[2].c_str());
    const std::string where = kind + " " + row[1];
    if (kind == "report_cm") {
      EXPECT_EQ(_report_cm(in), want.get<std::string>()) << where;
    } else if (kind == "margin_cm") {
      const auto got = _margin_cm(in);
      // Both sides are compared as repr text, so the doubles must agree to the last bit and not
      // merely within a tolerance.
      EXPECT_EQ(got ? pyc::repr(*got) : "None", want.is_null() ? "None" : pyc::repr(want.get<double>())) << where;
    } else if (kind == "cm_to_twips") {
      const auto got = _cm_to_twips(in);
      EXPECT_EQ(got, want.is_null() ? std::nullopt : std::optional<std::int64_t>(want.get<std::int64_t>())) << where;
    } else if (kind == "sz_disp") {
      EXPECT_EQ(_sz_disp(in), want.get<std::string>()) << where;
    } else if (kind == "caption_para") {
      EXPECT_EQ(_is_caption_para(in.get<std::string>()), want.get<bool>()) << where;
    } else if (kind == "caption_ref") {
      // Asks whether a text counts as a caption by way of the check's outcome: with one table and
      // one paragraph, no issue is raised exactly when the paragraph is counted.
      const auto issues = check_captions({para(in.get<std::string>())}, tables_of({"{}"}));
      EXPECT_EQ(issues.empty(), want.get<bool>()) << where;
    } else if (kind == "abbrev") {
      // This kind needs two arguments, so its input is an array of the text and the limit.
      EXPECT_EQ(_abbrev(in[0].get<std::string>(), in[1].get<std::size_t>()), want.get<std::string>()) << where;
    } else {
      // A kind added to the table without a branch here fails the test instead of being passed
      // over.
      ADD_FAILURE() << "unknown kind " << kind;
    }
    ++n;
  }
  EXPECT_EQ(n, table.size());
}

TEST(Oracle, TableIsCurrent) {
  QM_REQUIRE_PYTHON();
  // Ties the committed table to its generator, so that the expected answers cannot be edited by
  // hand or left behind when the script changes.
  qmtest::expect_generator_reproduces("gen_checker_general.py", {"checker_general.tsv"});
}

// --- general-norm checks ------------------------------------------------------------

TEST(CheckHeadingStyles, Cases) {
  struct Case {
    std::int64_t builtin, custom;
    const char* want;
  };
  // One heading in a custom style is enough to raise the issue, however many use the built-in
  // ones. The first number in the message is the sum of both counts: 12 and 3 give 15.
  const Case cases[] = {
      {0, 0, ""},
      {5, 0, ""},
      {0, 4,
       "[中] 检测到 4 处文本层级标题，其中 4 处使用「自定义样式」、仅 0 处使用 Word 内置 Heading 样式 → "
       "文档大概率无法直接自动生成目录，建议用 headings-fix 套标题样式。\n"},
      {12, 3,
       "[中] 检测到 15 处文本层级标题，其中 3 处使用「自定义样式」、仅 12 处使用 Word 内置 Heading 样式 → "
       "文档大概率无法直接自动生成目录，建议用 headings-fix 套标题样式。\n"},
  };
  for (const auto& c : cases) {
    Stats st;
    st.heading_builtin = c.builtin;
    st.heading_custom = c.custom;
    EXPECT_EQ(rows(check_heading_styles(st)), c.want) << c.builtin << "/" << c.custom;
  }
}

TEST(TableIndexList, FirstEight) {
  using Off = std::vector<std::pair<std::int64_t, std::string>>;
  EXPECT_EQ(_table_index_list(Off{{1, "left"}, {3, "insideV"}, {7, "right"}}), "1、3、7");
  Off ten;
  for (int i = 1; i <= 10; ++i) ten.emplace_back(i, "left");
  // The list stops at eight without saying so; the "等 N 个" that follows a longer one is added by
  // check_three_line.
  EXPECT_EQ(_table_index_list(ten), "1、2、3、4、5、6、7、8");
  EXPECT_EQ(_table_index_list(Off{}), "");
}

TEST(CheckThreeLine, Cases) {
  // Starts with the closing bracket because the table numbers, and sometimes the total, come
  // directly before it.
  const std::string tail = "）；三线表应仅含顶线/底线/栏目线三条横线，无左右边线、无竖线。";
  const char* three = R"({"top": "single", "bottom": "single", "insideH": "single"})";
  const char* boxed = R"({"top": "single", "left": "single", "bottom": "single", "right": "single"})";
  struct Case {
    const char* name;
    std::vector<const char*> tables;
    std::string want;
  };
  // Nine and eight tables stand on either side of the eight-number limit of the list, where the
  // wording changes.
  std::vector<const char*> nine(9, R"({"insideV": "single"})");
  std::vector<const char*> eight(8, R"({"left": "single"})");
  // A left, right or insideV border makes a table an offender, whatever its line style. Numbers
  // count all tables from 1, including those that pass, so offenders at the second and fourth
  // place read 表 2、4. A border given as none or nil in any letter case, or as empty text, is no
  // border.
  const std::vector<Case> cases = {
      {"no tables", {}, ""},
      {"borders only from a table style", {"{}", "{}"}, ""},
      {"top, bottom and insideH only", {three, R"({"top": "single"})", R"({"bottom": "double"})"}, ""},
      {"left and insideV, by position", {three, R"({"left": "single"})", "{}", R"({"insideV": "dotted"})"},
       "[中] 共 2 个表格含左右边线或竖线（非标准三线表特征，表 2、4" + tail + "\n"},
      {"a boxed table", {boxed}, "[中] 共 1 个表格含左右边线或竖线（非标准三线表特征，表 1" + tail + "\n"},
      {"none and nil in any case count as absent",
       {R"({"left": "NONE", "right": "Nil", "insideV": "none", "top": "single"})", R"({"right": ""})"}, ""},
      {"eight: no overflow note", eight,
       "[中] 共 8 个表格含左右边线或竖线（非标准三线表特征，表 1、2、3、4、5、6、7、8" + tail + "\n"},
      {"nine: first eight, then the count", nine,
       "[中] 共 9 个表格含左右边线或竖线（非标准三线表特征，表 1、2、3、4、5、6、7、8 等 9 个" + tail + "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(rows(check_three_line(tables_of(c.tables))), c.want) << c.name;

  // School forms before the body are passed over; the others keep their
  // numbers in the document.
  struct BodyCase {
    const char* name;
    // The number of leading tables to pass over. It shortens what is judged but does not renumber
    // the rest.
    std::size_t before_body;
    std::string want;
  };
  const std::vector<const char*> form_then_data = {boxed, boxed, three, R"({"insideV": "single"})"};
  // Tables 1, 2 and 4 would offend here. Passing over one leaves 2 and 4, passing over two leaves
  // 4, and a count larger than the number of tables has to stop at the end and judge nothing.
  const BodyCase body_cases[] = {
      {"no form", 0, "[中] 共 3 个表格含左右边线或竖线（非标准三线表特征，表 1、2、4" + tail + "\n"},
      {"one form", 1, "[中] 共 2 个表格含左右边线或竖线（非标准三线表特征，表 2、4" + tail + "\n"},
      {"two forms", 2, "[中] 共 1 个表格含左右边线或竖线（非标准三线表特征，表 4" + tail + "\n"},
      {"every table a form", 4, ""},
      {"more than there are", 9, ""},
  };
  for (const auto& c : body_cases)
    EXPECT_EQ(rows(check_three_line(tables_of(form_then_data), c.before_body)), c.want) << c.name;
}

TEST(CheckFonts, ThreeFire) {
  const std::string tail = "）。中文正文通常应统一（如正文宋体、英文 Times New Roman），标题可用黑体。\n";
  struct Case {
    Counter c;
    std::string want;
  };
  // Three different fonts raise the issue, two do not. At most six are listed, the most frequent
  // first and equal counts in order of entry, so b comes before c; the stated total still covers
  // all eight.
  const Case cases[] = {
      {counter({}), ""},
      {counter({{"宋体", 120}}), ""},
      {counter({{"宋体", 120}, {"黑体", 30}}), ""},
      {counter({{"宋体", 120}, {"黑体", 30}, {"楷体", 2}}),
       "[中] 中文字体疑似随意混用：检测到 3 种（宋体(120)、黑体(30)、楷体(2)" + tail},
      {counter({{"a", 1}, {"b", 5}, {"c", 5}, {"d", 2}, {"e", 9}, {"f", 1}, {"g", 3}, {"h", 1}}),
       "[中] 中文字体疑似随意混用：检测到 8 种（e(9)、b(5)、c(5)、g(3)、d(2)、a(1)" + tail},
  };
  for (const auto& c : cases) EXPECT_EQ(rows(check_fonts(c.c)), c.want);
}

TEST(CheckSizes, ThreeDoNotFire) {
  const std::string tail = "），正文与标题应明显分层（如正文小四/12pt、一级标题小二/18pt）。\n";
  struct Case {
    const char* name;
    Counter c;
    std::string want;
  };
  // The issue starts at four sizes. Unreadable sizes are left out before that count: 24, "abc", 32
  // and 44 make three, so nothing is raised although four keys are present. Six sizes at most are
  // listed, by frequency, in points and without their counts.
  const Case cases[] = {
      {"none", counter({}), ""},
      {"three", counter({{"24", 10}, {"21", 5}, {"32", 1}}), ""},
      {"four, 21 is 10.5pt, no counts",
       counter({{"24", 10}, {"21", 5}, {"20", 7}, {"36", 1}}), "[低] 字号种类较多（4 种：12pt、10pt、10.5pt、18pt" + tail},
      {"eight list the six most frequent",
       counter({{"18", 1}, {"20", 2}, {"21", 3}, {"24", 8}, {"28", 3}, {"30", 1}, {"32", 4}, {"44", 1}}),
       "[低] 字号种类较多（8 种：12pt、16pt、10.5pt、14pt、10pt、9pt" + tail},
      {"a universal measure converts", counter({{"24", 3}, {"10.5pt", 2}, {"32", 1}, {"44", 1}}),
       "[低] 字号种类较多（4 种：12pt、10.5pt、16pt、22pt" + tail},
      {"an unreadable size is not stated", counter({{"24", 3}, {"abc", 9}, {"32", 1}, {"44", 1}}), ""},
      {"unreadable ones neither count nor show",
       counter({{"24", 3}, {"abc", 9}, {"", 9}, {"32", 1}, {"44", 1}, {"21", 1}}),
       "[低] 字号种类较多（4 种：12pt、16pt、22pt、10.5pt" + tail},
  };
  for (const auto& c : cases) EXPECT_EQ(rows(check_sizes(c.c)), c.want) << c.name;
}

TEST(CheckIndent, Boundaries) {
  // The wording for a text where not one paragraph is indented; it takes at least five paragraphs.
  const auto a = [](int total) {
    return "[中] 正文段落（共 " + std::to_string(total) +
           " 段）均未设置首行缩进，中文正文通常需首行缩进 2 字符（firstLineChars=200）。\n";
  };
  // The wording for a share strictly above 90%, with the unindented count before the total.
  const auto b = [](int no, int total) {
    return "[中] 绝大多数正文段落（" + std::to_string(no) + "/" + std::to_string(total) +
           "）未设置首行缩进，中文正文通常需首行缩进 2 字符。\n";
  };
  struct Case {
    std::int64_t total, no_indent;
    std::string want;
  };
  // 90 of 100 passes and 91 of 100 is reported. With ten paragraphs or fewer the second wording
  // cannot arise, because one indented paragraph already brings the share down to 90% or less: 9
  // of 10 stays silent, 10 of 11 does not.
  const Case cases[] = {
      {0, 0, ""},          {4, 4, ""},           {5, 5, a(5)},         {5, 4, ""},
      {10, 10, a(10)},     {10, 9, ""},          {9, 8, ""},           {20, 19, b(19, 20)},
      {20, 18, ""},        {11, 10, b(10, 11)},  {100, 90, ""},        {100, 91, b(91, 100)},
      {30, 27, ""},        {1000, 901, b(901, 1000)},
  };
  for (const auto& c : cases) EXPECT_EQ(rows(check_indent(c.total, c.no_indent)), c.want) << c.no_indent << "/" << c.total;
}

TEST(CheckMargins, Cases) {
  // Both endings begin at the unit of the second margin, since the figure before it differs from
  // case to case.
  const std::string tb = "cm），多数学校要求上下一致（常见 2.5–3cm）。\n";
  const std::string lr = "cm），通常要求左右一致。\n";
  struct Case {
    const char* name;
    const char* margins;
    std::string want;
  };
  // The margins are rounded to two decimals before they are compared, and a difference of 0.5
  // counts. 1701 and 1418 twips become 3.0 and 2.5 and are reported, although the 283 twips
  // between them are slightly under 0.5 cm. Each pair is judged by itself, and a side that is
  // missing or unreadable silences that pair alone.
  const Case cases[] = {
      {"empty", "{}", ""},
      {"not a map", "null", ""},
      {"3.0 against 2.5: exactly 0.5 is reported", R"({"top": "1701", "bottom": "1418"})",
       "[中] 页边距上下不对称（上 3.0cm / 下 2.5" + tb},
      {"3.0 against 2.54: 0.46 is not", R"({"top": "1701", "bottom": "1440"})", ""},
      {"no bottom", R"({"top": "1701", "left": "1800", "right": "1800"})", ""},
      {"both pairs, top/bottom first",
       R"({"left": "1134", "right": "1800", "top": "2268", "bottom": "1440", "header": "851"})",
       "[中] 页边距上下不对称（上 4.0cm / 下 2.54" + tb + "[中] 页边距左右不对称（左 2.0cm / 右 3.17" + lr},
      {"an unreadable side leaves only its pair unjudged",
       R"({"top": "abc", "bottom": "1440", "left": "1800", "right": "2520"})",
       "[中] 页边距左右不对称（左 3.17cm / 右 4.45" + lr},
      {"a decimal is not a whole number of twips", R"({"top": "1701.0", "bottom": "1000"})", ""},
      {"numbers as JSON integers", R"({"top": 1701, "bottom": 1000})", "[中] 页边距上下不对称（上 3.0cm / 下 1.76" + tb},
  };
  for (const auto& c : cases) EXPECT_EQ(rows(check_margins(J(c.margins))), c.want) << c.name;
}

TEST(CheckCaptions, Cases) {
  const auto want = [](int n, int tab) {
    return "[低] 检测到 " + std::to_string(n) + " 个表格，但仅 " + std::to_string(tab) +
           " 处\"表X-X\"题注，部分表可能缺题注或未按章编号。\n";
  };
  struct Case {
    const char* name;
    Paras paras;
    int tables;
    std::string want;
  };
  Paras toc = {para("表2-1 样本分布……12", true), para("表2-2 结果")};
  // The check counts paragraphs, not matches, that contain 表 with a chapter and item number joined
  // by a hyphen or a dot, and raises the issue when there are fewer of them than tables. A mention
  // in running text counts as well, so it can stand in for a caption.
  const Case cases[] = {
      {"three tables, three captions", paras_of({"表1-1 样本", "表1-2 结果", "表2.1 对比"}), 3, ""},
      {"one paragraph with two matches counts once", paras_of({"表1-1 与表1-2 对比", "正文"}), 3, want(3, 1)},
      {"a reference in body text counts", paras_of({"见表1-1", "表1-2", "表2.1"}), 3, ""},
      {"contents lines are not counted", toc, 2, want(2, 1)},
      {"an en dash and a lone number do not count", paras_of({"表1–1 样本", "表 1 结果"}), 1, want(1, 0)},
      {"no tables, no issue", paras_of({"正文"}), 0, ""},
      {"more captions than tables", paras_of({"表1-1", "表1-2"}), 1, ""},
      {"Chinese numerals", paras_of({"表一-二 统计"}), 1, ""},
  };
  for (const auto& c : cases) {
    // The maps are empty because the caption check needs the number of tables, not their borders.
    std::vector<Json> tables(static_cast<std::size_t>(c.tables), Json::object());
    EXPECT_EQ(rows(check_captions(c.paras, tables)), c.want) << c.name;
  }

  // Forms before the body need no caption.
  const std::vector<Json> three_tables(3, Json::object());
  const Paras one_caption = paras_of({"表1-1 结果"});
  EXPECT_EQ(rows(check_captions(one_caption, three_tables, 0)), want(3, 1));
  // One of the three tables lies before the body, so the message speaks of two; with two passed
  // over, the single caption is enough.
  EXPECT_EQ(rows(check_captions(one_caption, three_tables, 1)), want(2, 1));
  EXPECT_EQ(rows(check_captions(one_caption, three_tables, 2)), "");
  // More tables passed over than exist has to leave zero. An unsigned subtraction of 5 from 3
  // would wrap to a huge count and raise the issue.
  EXPECT_EQ(rows(check_captions(paras_of({}), three_tables, 5)), "");
}

// A cover with a form table drawn with every border, before the body, and a
// boxed data table in it: the statistics mark the form, and the three-line
// and caption checks judge the data table alone, by its number 2.
TEST(CheckThreeLine, FormBeforeTheBodyThroughTheStatistics) {
  // Completes a tag left open by the strings below, which supply just the element name.
  const std::string edge = R"( w:val="single" w:sz="4"/>)";
  const std::string boxed_pr = "<w:tblPr><w:tblBorders><w:top" + edge + "<w:left" + edge + "<w:bottom" + edge +
                               "<w:right" + edge + "<w:insideH" + edge + "<w:insideV" + edge +
                               "</w:tblBorders></w:tblPr>";
  auto p = [](const std::string& text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; };
  // Borders are written on the table itself, on all six sides, so the result does not depend on
  // any style.
  auto table = [&](const std::string& a, const std::string& b) {
    return "<w:tbl>" + boxed_pr + "<w:tr><w:tc>" + p(a) + "</w:tc><w:tc>" + p(b) + "</w:tc></w:tr></w:tbl>";
  };
  struct Case {
    const char* name;
    std::string body;
    std::size_t before_body;
    std::string three_line, captions;
  };
  const std::string tail = "）；三线表应仅含顶线/底线/栏目线三条横线，无左右边线、无竖线。\n";
  // The two documents differ in whether a chapter heading follows the first table. Without one no
  // body start is found, the count stays 0, and the form is judged and expected to have a caption
  // like any other table.
  const Case cases[] = {
      {"a form, then the body with a data table",
       p("XX大学本科毕业论文") + table("姓名", "学号") + p("20 年 月 日") + p("第一章 绪论") + p("表1-1 数据") +
           table("项目", "数值"),
       1, "[中] 共 1 个表格含左右边线或竖线（非标准三线表特征，表 2" + tail, ""},
      {"no body start: every table is judged", table("姓名", "学号") + p("表1-1 数据") + table("项目", "数值"), 0,
       "[中] 共 2 个表格含左右边线或竖线（非标准三线表特征，表 1、2" + tail,
       "[低] 检测到 2 个表格，但仅 1 处\"表X-X\"题注，部分表可能缺题注或未按章编号。\n"},
  };
  qmtest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "thesis.docx";
    qmtest::make_docx(path, c.body);
    const zudovudud::Loaded doc = zudovudud::load(path);
    const Paras ps = zudovudud::paragraphs(doc.root());
    const zudovudud::DocumentView view(doc.root(), ps, zudovudud::StyleMap{}, nullptr, nullptr, nullptr);
    const Stats st = collect_stats(*doc.archive, doc.root(), ps, view);
    // The form stays in the table list and is merely counted as lying before the body; if it were
    // removed, the data table would become number 1.
    ASSERT_EQ(st.tables.size(), 2u);
    EXPECT_EQ(st.tables_before_body, c.before_body);
    EXPECT_EQ(rows(check_three_line(st.tables, st.tables_before_body)), c.three_line);
    EXPECT_EQ(rows(check_captions(ps, st.tables, st.tables_before_body)), c.captions);
  }
}

namespace {

// Flattens the statistics so that one comparison covers them all and shows where they part. A
// field that is not written here is not compared, so a new statistic has to be added to be
// covered.
std::string stats_text(const Stats& st) {
  std::string out;
  for (const Counter* c : {&st.font_c, &st.sz_c, &st.firstline_c}) {
    for (const auto& [k, n] : *c) out += k + "=" + std::to_string(n) + ",";
    // The separator keeps the counters apart, so that an entry moved from one counter to the next
    // changes the text.
    out += "|";
  }
  for (const std::int64_t n : {st.heading_builtin, st.heading_custom, st.body_total, st.body_no_indent, st.media,
                               st.para_count})
    out += std::to_string(n) + ",";
  out += pyc::json::dumps(st.margins) + "|";
  for (const pyc::json::Json& t : st.tables) out += pyc::json::dumps(t) + ",";
  return out + "|" + std::to_string(st.tables_before_body);
}

}  // namespace

// The statistics read from what the listing gathered are those of their own
// walk: nested tables, runs in text boxes and in fields, sections.
TEST(CollectStats, FromTheListingAsFromTheirOwnWalk) {
  auto run = [](const std::string& text, const std::string& font, const std::string& sz) {
    return "<w:r><w:rPr><w:rFonts w:eastAsia=\"" + font + "\"/><w:sz w:val=\"" + sz + "\"/></w:rPr><w:t>" + text +
           "</w:t></w:r>";
  };
  const std::string cell = "<w:tc><w:p>" + run("格", "黑体", "21") + "</w:p></w:tc>";
  const std::string nested = "<w:tbl><w:tr>" + cell + "</w:tr></w:tbl>";
  // Gathers the places where two ways of walking could differ: a table within a table cell
  // followed by an empty paragraph, a section break inside a paragraph with other margins than the
  // final section, a run with empty font and size values, one without properties, and a paragraph
  // inside a text box.
  const std::string body =
      "<w:p>" + run("封面", "宋体", "44") + "</w:p><w:tbl><w:tr><w:tc>" + nested + "<w:p/></w:tc>" + cell +
      "</w:tr></w:tbl><w:p><w:pPr><w:sectPr><w:pgMar w:top=\"1440\"/></w:sectPr></w:pPr></w:p>"
      "<w:p>" + run("第一章 绪论", "黑体", "32") + "</w:p><w:p>" + run("正文", "宋体", "24") + run("", "", "") +
      "<w:r><w:t>无格式</w:t></w:r></w:p>" + "<w:p><w:r><w:pict><v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\">"
      "<v:textbox><w:txbxContent><w:p>" + run("框", "楷体", "18") + "</w:p></w:txbxContent></v:textbox></v:shape>"
      "</w:pict></w:r></w:p><w:sectPr><w:pgMar w:top=\"1701\" w:left=\"1800\"/></w:sectPr>";
  qmtest::TempDir dir;
  std::vector<std::filesystem::path> paths = {dir / "thesis.docx"};
  qmtest::make_docx(paths[0], body);
  // The real documents are an addition; without the corpus the test still runs on the generated
  // one.
  if (qmtest::corpus_available())
    for (const char* name : {"theses/bupt-master-2017.docx", "theses/hhit-undergrad-2017.docx"})
      paths.push_back(qmtest::corpus_path(name));
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    const zudovudud::Loaded doc = zudovudud::load(path);
    const zudovudud::StyleMap styles = zudovudud::load_styles(path);
    zudovudud::ListingExtras listed;
    const Paras ps = zudovudud::paragraphs(doc.root(), &styles, listed);
    const zudovudud::DocumentView view(doc.root(), ps, styles, nullptr, nullptr, nullptr);
    // Both calls get the same root, paragraphs and view, so the listing extras are the sole
    // difference. The extras were filled by the paragraphs call on this same tree and describe no
    // other document.
    EXPECT_EQ(stats_text(collect_stats(*doc.archive, doc.root(), ps, view, nullptr, &listed)),
              stats_text(collect_stats(*doc.archive, doc.root(), ps, view)));
  }
}

// A data table drawn only by its table style ("Table Grid" under the id a3,
// inheriting its grid from a2) is boxed for the diagnosis; without the styles
// part it draws nothing and is not judged.
TEST(CheckThreeLine, GridDrawnByTheTableStyleChain) {
  const std::string grid = R"(<w:tblBorders><w:top w:val="single" w:sz="4"/><w:left w:val="single" w:sz="4"/>)"
                           R"(<w:bottom w:val="single" w:sz="4"/><w:right w:val="single" w:sz="4"/>)"
                           R"(<w:insideH w:val="single" w:sz="4"/><w:insideV w:val="single" w:sz="4"/></w:tblBorders>)";
  // a3 has no borders of its own, only a reference to a2, so the grid is found only by following
  // basedOn.
  const std::string styles = std::string(R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)") +
                             R"(<w:style w:type="table" w:styleId="a2"><w:name w:val="Grid Base"/><w:tblPr>)" + grid +
                             R"(</w:tblPr></w:style><w:style w:type="table" w:styleId="a3"><w:name w:val="Table Grid"/>)"
                             R"(<w:basedOn w:val="a2"/></w:style></w:styles>)";
  auto p = [](const std::string& text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; };
  // The table names its style and sets no border directly, which leaves the style chain as the one
  // source of its lines.
  const std::string body = p("第一章 绪论") + p("表1-1 数据") +
                           R"(<w:tbl><w:tblPr><w:tblStyle w:val="a3"/></w:tblPr><w:tr><w:tc>)" + p("项目") +
                           "</w:tc><w:tc>" + p("数值") + "</w:tc></w:tr><w:tr><w:tc>" + p("甲") + "</w:tc><w:tc>" +
                           p("1") + "</w:tc></w:tr></w:tbl>";
  const std::string want =
      "[中] 共 1 个表格含左右边线或竖线（非标准三线表特征，表 1）；三线表应仅含顶线/底线/栏目线三条横线，"
      "无左右边线、无竖线。\n";
  qmtest::TempDir dir;
  // The diagnosis reports other issues for so small a document; keeping those that mention 三线表
  // lets the test ignore them.
  auto three_line_rows = [](const Diagnosis& d) {
    Issues mine;
    for (const Issue& i : d.all_issues)
      if (pyc::contains(i.msg, "三线表")) mine.push_back(i);
    return rows(mine);
  };
  qmtest::make_docx(dir / "styled.docx", body, {{"word/styles.xml", styles}});
  EXPECT_EQ(three_line_rows(_diagnose(dir / "styled.docx", Json::object())), want);
  // The same body without the styles part: the reference to a3 leads nowhere, no border is known,
  // and the table raises no three-line issue.
  qmtest::make_docx(dir / "bare.docx", body);
  EXPECT_EQ(three_line_rows(_diagnose(dir / "bare.docx", Json::object())), "");
}

TEST(IsCaptionPara, Cases) {
  // Builds a caption of exactly 61 code points, one over the limit, and then cuts it to 60, so
  // that the two differ by a single character.
  std::string sixty_one = "表1-1 ";
  while (pyc::cp_len(sixty_one) < 61) sixty_one += "研";
  ASSERT_EQ(pyc::cp_len(sixty_one), 61u);
  const std::string sixty = pyc::cp_prefix(sixty_one, 60);
  // The text must begin with the caption mark, so 如表1-1所示 fails, while a sentence beginning with
  // 表1-1 passes. The limit of 60 applies after the blanks at the ends are removed: the padded text
  // has 64 code points and still counts. Notes and data sources count as captions too.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"表 3-1 样本统计", true},  {"续表3-1", true},        {"Fig.2 结构图", true},    {"注：数据来自年鉴", true},
      {"Source: survey", true},   {"Figure1", false},       {sixty_one, false},        {sixty, true},
      {"  " + sixty + "  ", true}, {"", false},            {"\u3000 ", false},        {std::nullopt, false},
      {"图 4 流程", true},        {"TABLE 2 结果", true},    {"tab.3", true},           {"数据来源: x", true},
      {"表１ 全角数字", true},    {"表1-1 显示了样本分布的主要特征", true}, {"如表1-1所示", false},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(text ? _is_caption_para(*text) : _is_caption_para(std::nullopt), want) << (text ? *text : "(absent)");
}

// --- the reference start --------------------------------------------------------------

TEST(FindRefStart, PassesOverContentsMatter) {
  const auto in_cell = [](std::string text) {
    ParaRecord p = para(std::move(text));
    p.in_table = true;
    return p;
  };
  struct Case {
    const char* name;
    Paras paras;
    std::optional<std::size_t> want;
  };
  // The expected value is a zero-based paragraph index. A line is passed over when it ends in a
  // page number, is marked as contents, or goes on after the keyword. Blanks around or between the
  // characters do no harm. A heading inside a table is a second choice: it is used, the first one
  // first, when no heading stands outside a table.
  const Case cases[] = {
      {"contents line with a leader and a page number",
       {para("目录"), para("第一章 绪论……1"), para("参考文献……45"), para("第一章 绪论"), para("参考文献")}, 4},
      {"contents line glued to its page number", {para("参考文献45"), para("正文"), para(" 参考文献 ")}, 2},
      {"a TOC-styled paragraph without a page number",
       {para("参考文献", true, "TOC1"), para("正文"), para("参 考 文 献")}, 2},
      {"English headings", {para("Contents"), para("References……30"), para("REFERENCES")}, 2},
      {"the first real heading wins", {para("参考文献"), para("参考资料")}, 0},
      {"no reference heading", paras_of({"摘要", "第一章 绪论", "致谢"}), std::nullopt},
      {"only contents lines", {para("参考文献……45"), para("参考文献", true)}, std::nullopt},
      {"empty list", {}, std::nullopt},
      {"a line that goes on is no heading", {para("参考文献的格式见附录")}, std::nullopt},
      {"a body sentence that begins with the keyword does not",
       {para("参考文献是论文的重要组成部分，本文共引用了三十篇文献。"), para("参考文献")}, 1},
      {"nor does a long one without a full stop",
       {para("参考文献的著录格式应当遵循国家标准的规定并且保持全文统一的体例风格"), para("REFERENCES")}, 1},
      {"a form's label in a table gives way to the heading outside", {in_cell("参考文献："), para("正文"),
                                                                       in_cell("References"), para("参考文献")}, 3},
      {"a heading in a table counts when there is no other", {para("正文"), in_cell("参考文献"), in_cell("参考文献")}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(find_ref_start(c.paras), c.want) << c.name;
}

// A localised contents style (a Chinese Word names its styles by number) marks
// its paragraphs only when the listing has the style map; the reference start
// then passes over them.
TEST(FindRefStart, LocalisedContentsStyleThroughTheStyleMap) {
  const std::string w = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
  // The id a5 says nothing about contents lines; the link to "toc 1" exists only in this style
  // list.
  const xml::Document styles_doc = xml::Document::parse(
      "<w:styles " + w +
      R"(><w:style w:type="paragraph" w:styleId="a5"><w:name w:val="toc 1"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="1"><w:name w:val="heading 1"/></w:style></w:styles>)");
  const zudovudud::StyleMap styles = zudovudud::styles_from_root(styles_doc.root());
  auto p = [](const std::string& text, const std::string& sid) {
    return R"(<w:p><w:pPr><w:pStyle w:val=")" + sid + R"("/></w:pPr><w:r><w:t>)" + text + "</w:t></w:r></w:p>";
  };
  // The reference keyword stands at index 1 in the contents style and at index 3 as a heading, so
  // the index returned shows which one was accepted.
  const xml::Document doc = xml::Document::parse("<w:document " + w + "><w:body>" + p("目录", "1") +
                                                 p("参考文献", "a5") + p("第一章 绪论", "1") +
                                                 p("参考文献", "1") + "</w:body></w:document>");
  const Paras with_styles = zudovudud::paragraphs(doc.root(), &styles);
  // Makes sure no paragraph was dropped, since the expected indexes rely on all four being listed.
  ASSERT_EQ(with_styles.size(), 4u);
  EXPECT_EQ(find_ref_start(with_styles), 3u);
  // Without the map the entry at index 1 looks like any other paragraph holding just the keyword,
  // and being first it is taken. Callers therefore have to pass the styles when they list the
  // paragraphs.
  EXPECT_EQ(find_ref_start(zudovudud::paragraphs(doc.root())), 1u) << "without the style map the style is unknown";
}

// --- cn2int -------------------------------------------------------------------------------

TEST(Cn2Int, Cases) {
  // Decimal digits, full-width ones included, are read as a number; Chinese numerals work up to
  // 99. Around 十 a missing or unknown left part counts as one ten and a missing or unknown right
  // part as zero, so 甲十 and 十甲 both give 10. Signs, blanks, 百 and values beyond 64 bits give 0,
  // which a caller cannot tell from a real zero.
  const std::pair<std::optional<std::string>, std::int64_t> cases[] = {
      {"12", 12},     {"007", 7},     {"0", 0},       {"十", 10},      {"十二", 12},    {"三十", 30},
      {"二十一", 21}, {"十五", 15},   {"二十", 20},   {"二十三", 23},  {"九十九", 99},  {"一", 1},
      {"九", 9},      {"零", 0},      {"百", 0},      {"一百", 0},     {"", 0},         {std::nullopt, 0},
      {"甲十", 10},   {"十甲", 10},   {"十十", 10},   {"二十三十四", 23}, {"123456789012", 123456789012},
      {"99999999999999999999", 0},   {"1a", 0},      {" 1", 0},       {"-1", 0},       {"１２", 12},
  };
  for (const auto& [s, want] : cases)
    EXPECT_EQ(s ? cn2int(*s) : cn2int(std::nullopt), want) << (s ? *s : "(absent)");
}
