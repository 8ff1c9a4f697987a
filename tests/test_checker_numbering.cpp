// Heading numbering checks (chapter continuity, skipped section numbers, the
// demoted chapter-like lines) with their predicates, and the document
// statistics gathered from small literal packages.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "format_checker/format_checker.hpp"
#include "format_checker/internal.hpp"
#include "pyc/json.hpp"
#include "pyc/num.hpp"
#include "support/fixtures.hpp"
#include "zudovudud/zudovudud.hpp"

namespace format_checker {
void PrintTo(const Issue& i, std::ostream* os) { *os << "{" << i.sev << ", " << i.msg << "}"; }
}  // namespace format_checker

using format_checker::Counter;
using format_checker::Issue;
using format_checker::Issues;
using format_checker::Paras;
using format_checker::ParaRecord;

namespace {

ParaRecord T(std::string text) {
  ParaRecord r;
  r.text = std::move(text);
  return r;
}
ParaRecord Toc(std::string text) {
  ParaRecord r = T(std::move(text));
  r.in_toc = true;
  return r;
}

std::string high_msg(int c, int maxc) {
  return "缺少第" + std::to_string(c) + "章标题（检测到章节跨度 1–" + std::to_string(maxc) + " 但有缺）";
}

// --- chapter continuity ------------------------------------------------------

struct ChapterCase {
  const char* name;
  Paras paras;
  Issues want;
};

TEST(CheckHeadings, ChapterContinuity) {
  const std::vector<ChapterCase> cases = {
      {"one missing", {T("第1章 绪论"), T("第2章 方法"), T("第4章 结论")}, {{"高", high_msg(3, 4)}}},
      {"only the first missing", {T("第2章 方法"), T("第3章 结果")}, {{"高", high_msg(1, 3)}}},
      {"two missing, one issue each", {T("第1章"), T("第4章")}, {{"高", high_msg(2, 4)}, {"高", high_msg(3, 4)}}},
      {"three missing",
       {T("第1章"), T("第2章"), T("第6章")},
       {{"中", "章节编号疑似不连续：1–6 中缺 3 章（3、4、5等），请人工核对目录。"}}},
      {"seven missing, five listed",
       {T("第1章"), T("第2章"), T("第3章"), T("第4章"), T("第12章")},
       {{"中", "章节编号疑似不连续：1–12 中缺 7 章（5、6、7、8、9等），请人工核对目录。"}}},
      {"none missing", {T("第1章 绪论"), T("第2章 方法"), T("第3章 结论")}, {}},
      {"numerals and digits mixed", {T("第一章 绪论"), T("第2章"), T("第三章"), T("第五章")}, {{"高", high_msg(4, 5)}}},
      {"第十二章 is 12",
       {T("第十二章 总结")},
       {{"中", "章节编号疑似不连续：1–12 中缺 11 章（1、2、3、4、5等），请人工核对目录。"}}},
      {"第二十章 is 20",
       {T("第一章"), T("第二章"), T("第二十章")},
       {{"中", "章节编号疑似不连续：1–20 中缺 17 章（3、4、5、6、7等），请人工核对目录。"}}},
      {"a number seen twice counts once", {T("第1章"), T("第1章"), T("第3章")}, {{"高", high_msg(2, 3)}}},
      {"only chapter 0", {T("第0章 前言")}, {}},
      {"chapter 0 lies outside the span", {T("第0章 前言"), T("第2章")}, {{"高", high_msg(1, 2)}}},
      {"contents paragraphs do not count", {T("第1章"), Toc("第2章 方法"), T("第3章")}, {{"高", high_msg(2, 3)}}},
      {"typed contents lines do not count", {T("第1章"), T("第2章 方法 12"), T("第3章")}, {{"高", high_msg(2, 3)}}},
      {"surrounding white space is trimmed", {T("第1章"), T("\u3000 第2章 方法 "), T("第3章")}, {}},
      {"not chapter titles", {T("第1章"), T("第 3 章 空格"), T("第３章 全角"), T("如第5章所述"), T("第4节")}, {}},
      {"no chapters at all", {T(""), T("绪论"), T("   ")}, {}},
      {"a huge chapter number is counted, not enumerated",
       {T("第123456789012章 终章")},
       {{"中", "章节编号疑似不连续：1–123456789012 中缺 123456789011 章（1、2、3、4、5等），请人工核对目录。"}}},
      {"a huge chapter number after real chapters",
       {T("第1章"), T("第2章"), T("第4章"), T("第123456789012章")},
       {{"中", "章节编号疑似不连续：1–123456789012 中缺 123456789008 章（3、5、6、7、8等），请人工核对目录。"}}},
      {"the largest 64-bit chapter number",
       {T("第2章"), T("第9223372036854775807章")},
       {{"中",
         "章节编号疑似不连续：1–9223372036854775807 中缺 9223372036854775805 章（1、3、4、5、6等），请人工核对目录。"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(format_checker::check_headings(c.paras), c.want) << c.name;
}

TEST(CheckHeadings, DigitStringsBeyond64BitsEndQuickly) {
  // Whatever value such a number reads as, the check ends at once and reports
  // at most one chapter finding.
  const Paras paras = {T("第1章"), T("第99999999999999999999999999章 终章")};
  const Issues got = format_checker::check_headings(paras);
  EXPECT_LE(got.size(), 1u);
}

// --- skipped section numbers ---------------------------------------------------

std::string gap_msg(const std::string& parent, const std::string& lo, const std::string& hi, const std::string& g) {
  return "编号疑似跳号：" + parent + " 下从 " + lo + " 到 " + hi + "，未见 " + g + "（若该层本就如此请忽略）。";
}

Paras numbered(int parent, int from, int to, std::set<int> skip) {
  Paras ps;
  for (int i = from; i <= to; ++i)
    if (!skip.count(i)) ps.push_back(T(std::to_string(parent) + "." + std::to_string(i) + " 小节"));
  return ps;
}

TEST(CheckHeadings, SkippedSectionNumbers) {
  const std::vector<ChapterCase> cases = {
      {"one gap", {T("2.1 背景"), T("2.2 方法"), T("2.4 结果")}, {{"低", gap_msg("2", "2.1", "2.4", "2.3")}}},
      {"two siblings only", {T("2.1 背景"), T("2.3 结果")}, {}},
      {"three missing", {T("3.1 a"), T("3.2 b"), T("3.5 c"), T("3.7 d")}, {}},
      {"span 40", {T("1.1 a"), T("1.2 b"), T("1.40 c")}, {}},
      {"numbers before the first sibling are not looked for",
       {T("2.2 a"), T("2.3 b"), T("2.5 c")},
       {{"低", gap_msg("2", "2.2", "2.5", "2.4")}}},
      {"two gaps", {T("4.1 a"), T("4.2 b"), T("4.5 c")}, {{"低", gap_msg("4", "4.1", "4.5", "4.3、4.4")}}},
      {"sub-sections", {T("1.2.1 a"), T("1.2.2 b"), T("1.2.4 c")}, {{"低", gap_msg("1.2", "1.2.1", "1.2.4", "1.2.3")}}},
      {"four levels", {T("1.1.1.1 a"), T("1.1.1.3 b"), T("1.1.1.4 c")},
       {{"低", gap_msg("1.1.1", "1.1.1.1", "1.1.1.4", "1.1.1.2")}}},
      {"every separator", {T("2.1、背景"), T("2.2．方法"), T("2.4.结果"), T("2.5\t讨论")},
       {{"低", gap_msg("2", "2.1", "2.5", "2.3")}}},
      // A Chinese character or a letter right after the number ends it as a
      // blank would; any other sign drops the last number, the full stop
      // before it serving as the separator.
      {"a Chinese character ends the number", {T("1.1.1甲"), T("1.1.2乙"), T("1.1.4丙")},
       {{"低", gap_msg("1.1", "1.1.1", "1.1.4", "1.1.3")}}},
      {"6.2.5乙 is 6.2.5, not 6.2", {T("6.1 甲"), T("6.2.5乙"), T("6.4 丙")}, {}},
      {"a letter ends the number", {T("5.1 a"), T("5.2 b"), T("5.4c")}, {{"低", gap_msg("5", "5.1", "5.4", "5.3")}}},
      {"another sign drops the last number", {T("6.1 甲"), T("6.2.5（乙）"), T("6.4 丙")},
       {{"低", gap_msg("6", "6.1", "6.4", "6.3")}}},
      {"a two-part number before another sign is depth 1", {T("5.1 a"), T("5.2 b"), T("5.4-c")}, {}},
      // Headings typed without a blank, among body lines that begin with a
      // measure: no gap is reported for them.
      {"headings without blanks beside measures",
       {T("3.1 需求分析"), T("3.2 功能设计"), T("3.3 数据流"), T("3.4实体关系"), T("3.5 小结"), T("4.1 总体架构"),
        T("4.2 后台业务"), T("4.2.1 用户管理"), T("4.2.2 订单处理"), T("4.2.3 消息推送"),
        T("4.2.4使用多线程提高并发处理能力"), T("4.2.5 日志记录"), T("4.3数据存储"), T("1.5倍行距，段前段后各 0.5 行。"),
        T("4.4 接口设计"), T("2.5万条记录的导入耗时 3.2 秒。")},
       {}},
      {"a measure after the number is no numbered line", {T("1.1 a"), T("1.2 b"), T("1.5倍行距")}, {}},
      // Not even as 2.1 with its last number dropped.
      {"a unit after a three-part number", {T("2.1.1 a"), T("2.1.2 b"), T("2.1.5倍"), T("2.2 c"), T("2.4 d")}, {}},
      {"a letter after the number counts", {T("2.1 a"), T("2.2 b"), T("2.4Java 环境")},
       {{"低", gap_msg("2", "2.1", "2.4", "2.3")}}},
      {"four-digit numbers do not match", {T("2023.1 年"), T("2023.2 年"), T("2023.4 年")}, {}},
      {"full-width digits", {T("２.１ 甲"), T("２.２ 乙"), T("２.４ 丙")}, {{"低", gap_msg("2", "2.1", "2.4", "2.3")}}},
      {"leading zeros read as numbers", {T("02.01 a"), T("02.02 b"), T("02.04 c")},
       {{"低", gap_msg("2", "2.1", "2.4", "2.3")}}},
      {"duplicates count once", {T("2.1 a"), T("2.1 a"), T("2.2 b"), T("2.4 c")},
       {{"低", gap_msg("2", "2.1", "2.4", "2.3")}}},
      {"duplicates do not make three siblings", {T("2.1 a"), T("2.1 a"), T("2.3 c")}, {}},
      {"number 0 is a sibling", {T("7.0 a"), T("7.1 b"), T("7.3 c")}, {{"低", gap_msg("7", "7.0", "7.3", "7.2")}}},
      {"contents matter is skipped",
       {T("2.1 a"), T("2.2 b"), Toc("2.3 c"), T("2.3 方法 12"), T("2.4 d")},
       {{"低", gap_msg("2", "2.1", "2.4", "2.3")}}},
      {"parents in first-seen order, after the chapter findings",
       {T("第1章"), T("3.1 a"), T("1.1 a"), T("3.2 b"), T("1.2 b"), T("第3章"), T("3.4 c"), T("1.4 c")},
       {{"高", high_msg(2, 3)}, {"低", gap_msg("3", "3.1", "3.4", "3.3")}, {"低", gap_msg("1", "1.1", "1.4", "1.3")}}},
      {"span 30 is examined", numbered(1, 1, 30, {5, 6}), {{"低", gap_msg("1", "1.1", "1.30", "1.5、1.6")}}},
      {"span 31 is not", numbered(1, 1, 31, {5, 6}), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(format_checker::check_headings(c.paras), c.want) << c.name;
}

// Every unit or measure word right after a number keeps the line out, whether
// the number has one, two or three parts; another Chinese character does not.
TEST(CheckHeadings, UnitsAndMeasuresAfterTheNumber) {
  for (const char* unit : {"倍", "个", "种", "次", "年", "月", "日", "万", "亿", "元", "米", "克", "岁", "号", "行",
                           "页", "字", "%", "％"}) {
    const Paras two = {T("2.1 a"), T("2.2 b"), T(std::string("2.4") + unit + "以上")};
    EXPECT_EQ(format_checker::check_headings(two), Issues{}) << unit;
    const Paras three = {T("2.1.1 a"), T("2.1.2 b"), T(std::string("2.1.4") + unit)};
    EXPECT_EQ(format_checker::check_headings(three), Issues{}) << unit;
    EXPECT_EQ(format_checker::_heading_numbers(std::string("12") + unit), std::vector<std::int64_t>{}) << unit;
  }
  const Paras other = {T("2.1 a"), T("2.2 b"), T("2.4系统")};
  EXPECT_EQ(format_checker::check_headings(other), (Issues{{"低", gap_msg("2", "2.1", "2.4", "2.3")}}));
}

// --- predicates ------------------------------------------------------------------

TEST(HeadingPredicates, HeadingNumbers) {
  const std::vector<std::pair<std::string, std::vector<std::int64_t>>> cases = {
      {"1.10 标题", {1, 10}},     {"3、绪论", {3}},          {"2.3.1 x", {2, 3, 1}},
      {"1.2.3.4 x", {1, 2, 3, 4}}, {"1.2.3.4.5 x", {1, 2, 3, 4}}, {"1.2.3中", {1, 2, 3}},
      {"4.2.4使用多线程", {4, 2, 4}}, {"4.3数据存储", {4, 3}}, {"3.4实体关系", {3, 4}},
      {"2.1Java", {2, 1}},         {"２.１甲", {2, 1}},         {"1.2.3（", {1, 2}},
      {"1.5倍行距", {}},           {"1.2.5倍", {}},            {"50%", {}},
      {"12.5％", {}},              {"3种方法", {}},
      {"12 x", {12}},              {"１２．x", {12}},          {"1.2", {1}},
      {"2023 年", {}},             {"绪论", {}},               {"1", {}},
      {"", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(format_checker::_heading_numbers(text), want) << text;
}

TEST(HeadingPredicates, MaxChapterAndSiblingLabels) {
  using Ch = std::vector<std::pair<std::int64_t, std::string>>;
  EXPECT_EQ(format_checker::_max_chapter(Ch{{1, "a"}, {2, "b"}, {4, "c"}}), 4);
  EXPECT_EQ(format_checker::_max_chapter(Ch{{5, "a"}, {3, "b"}}), 5);
  EXPECT_EQ(format_checker::_max_chapter(Ch{{0, "a"}}), 0);
  EXPECT_EQ(format_checker::_max_chapter(Ch{}), 0);

  using V = std::vector<std::int64_t>;
  using S = std::vector<std::string>;
  EXPECT_EQ(format_checker::_missing_sibling_labels(V{2, 1}, V{3, 5}), (S{"2.1.3", "2.1.5"}));
  EXPECT_EQ(format_checker::_missing_sibling_labels(V{4}, V{2}), (S{"4.2"}));
  EXPECT_EQ(format_checker::_missing_sibling_labels(V{4}, V{}), S{});
}

// --- demoted chapter-like lines ----------------------------------------------------

// Twenty body paragraphs with chapter-like lines at `at`.
Paras with_chapters_at(const std::set<std::size_t>& at, const std::set<std::size_t>& toc = {}) {
  Paras ps;
  for (std::size_t i = 0; i < 20; ++i) {
    ParaRecord r = T(at.count(i) ? "第" + std::to_string(i) + "章 标题" : "正文段落");
    r.in_toc = toc.count(i) != 0;
    ps.push_back(r);
  }
  return ps;
}

TEST(DemotedChapters, Distances) {
  using Set = std::set<std::size_t>;
  const std::vector<std::pair<Set, Set>> cases = {
      {{10, 12}, {10, 12}},         {{10, 14}, {}},          {{10, 13}, {10, 13}},
      {{10, 13, 16}, {10, 13, 16}}, {{0, 1}, {0, 1}},        {{5}, {}},
      {{3, 5, 15}, {3, 5}},         {{2, 6, 10, 14}, {}},    {{}, {}},
  };
  for (const auto& [at, want] : cases) {
    EXPECT_EQ(zudovudud::_demoted_chapter_indices(with_chapters_at(at)), want) << ::testing::PrintToString(at);
  }
  // A contents paragraph is no candidate, so its neighbour stands alone.
  EXPECT_EQ(zudovudud::_demoted_chapter_indices(with_chapters_at({10, 11}, {11})), Set{});
}

TEST(DemotedChapters, Candidates) {
  // Each text at position 0 beside "第9章" at position 2: demoted with it
  // exactly when the text is chapter-like. A typed contents line (a title
  // and its page number) is contents matter, never a candidate.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"第一章 绪论", true},   {"第2篇 上", true},      {"第三编 下", true},  {"第一节 概述", true},
      {"第一百章", true},      {"第１章 全角", true},   {"\u3000第3章 x", true}, {"第1章 绪论 1", false},
      {"第 3 章", false},      {"见第3章", false},      {"第三部分", false},  {"", false},
  };
  for (const auto& [text, cand] : cases) {
    const Paras ps = {T(text), T("正文"), T("第9章 其他")};
    const std::set<std::size_t> want = cand ? std::set<std::size_t>{0, 2} : std::set<std::size_t>{};
    EXPECT_EQ(zudovudud::_demoted_chapter_indices(ps), want) << text;
  }
}

// --- document statistics -----------------------------------------------------------

struct LoadedDoc {
  qmtest::TempDir dir;
  zudovudud::Loaded pkg;
  Paras paras;
};

// A package with `body` as its w:body content and `extra` parts; listed with
// the style map, as the diagnosis does.
std::unique_ptr<LoadedDoc> load_doc(const std::string& body, const qmtest::Parts& extra = {}) {
  auto d = std::make_unique<LoadedDoc>();
  const auto path = d->dir / "t.docx";
  qmtest::make_docx(path, body, extra);
  d->pkg = zudovudud::load(path);
  const zudovudud::StyleMap styles = zudovudud::load_styles(path);
  d->paras = zudovudud::paragraphs(d->pkg.root(), &styles);
  return d;
}

// The statistics of the loaded thesis as the diagnosis gathers them: from
// its package's records and view.
format_checker::Stats stats_of(const LoadedDoc& d) {
  zudovudud::Package package(d.dir / "t.docx");
  const zudovudud::DocumentView& view = package.view();
  return format_checker::collect_stats(package.names(), package.main(), package.records(), view,
                                       package.part_root("word/styles.xml"), &package.listing_extras());
}

std::string items(const Counter& c) {
  std::string s;
  for (const auto& [k, n] : c) s += (s.empty() ? "" : " ") + k + "=" + std::to_string(n);
  return s;
}

std::string run(const std::string& rpr, const std::string& text = "字") {
  return "<w:r>" + (rpr.empty() ? std::string() : "<w:rPr>" + rpr + "</w:rPr>") + "<w:t>" + text + "</w:t></w:r>";
}
std::string font(const std::string& ea) { return "<w:rFonts w:eastAsia=\"" + ea + "\"/>"; }
std::string sz(const std::string& v) { return "<w:sz w:val=\"" + v + "\"/>"; }

// The counters show what Word shows in the running text: each run's
// effective East-Asian font (its own, its style's, the document default's;
// the spellings of one font under the first met) on Chinese characters, and
// its effective size. Headings, cells, text boxes, contents and deleted text
// count nothing.
TEST(CollectStats, FontsAndSizesOfTheRunningTextAsWordShowsThem) {
  const std::string styles = qmtest::w_part(
      "styles",
      R"(<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:eastAsia="宋体"/></w:rPr></w:rPrDefault></w:docDefaults>)"
      R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/>)"
      R"(<w:rPr><w:sz w:val="24"/></w:rPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="1"><w:name w:val="heading 1"/><w:basedOn w:val="a"/>)"
      R"(<w:pPr><w:outlineLvl w:val="0"/></w:pPr><w:rPr><w:rFonts w:eastAsia="黑体"/><w:sz w:val="32"/></w:rPr></w:style>)");
  const std::string body =
      "<w:p><w:pPr><w:pStyle w:val=\"1\"/></w:pPr>" + run("", "第一章 绪论") + "</w:p>" +
      // the document default's font and the style's size; an empty or
      // Latin-only font attribute, a size without a value
      "<w:p>" + run(font("宋体") + sz("24"), "正文") + run("<w:rFonts w:ascii=\"Arial\"/>", "文字") +
      run("<w:rFonts w:eastAsia=\"\"/><w:sz/><w:szCs w:val=\"30\"/>", "字") + run("", "") + "</w:p>" +
      // another spelling of 宋体 in a hyperlink; Latin text shows no Chinese font
      "<w:p><w:hyperlink r:id=\"rId9\">" + run(font("SimSun") + sz("21"), "链接") + "</w:hyperlink>" +
      run(font("黑体"), "ABC") + "</w:p>" +
      // a table cell and a text box
      "<w:tbl><w:tr><w:tc><w:p>" + run(font("仿宋") + sz("18"), "表内") + "</w:p></w:tc></w:tr></w:tbl>" +
      "<w:p><w:r><w:pict><v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\"><v:textbox><w:txbxContent><w:p>" +
      run(font("楷体") + sz("28"), "框") + "</w:p></w:txbxContent></v:textbox></v:shape></w:pict></w:r>" +
      run("", "图下文字说明了这幅图的内容。") + "</w:p>" +
      // tracked insertion and deletion
      "<w:p><w:ins w:id=\"1\" w:author=\"a\">" + run(font("黑体"), "插入") + "</w:ins><w:del w:id=\"2\" w:author=\"a\">" +
      "<w:r><w:rPr>" + font("楷体") + sz("36") + "</w:rPr><w:delText>删</w:delText></w:r></w:del></w:p>" +
      // a size with a unit, and one that reads as none
      "<w:p>" + run(sz("12pt"), "单位") + run(sz("abc"), "无效") + "</w:p>";
  auto d = load_doc(body, {{"word/styles.xml", styles}});
  const auto st = stats_of(*d);
  EXPECT_EQ(items(st.font_c), "宋体=7 黑体=1");
  EXPECT_EQ(items(st.sz_c), "24=8 21=1");
  EXPECT_EQ(format_checker::check_fonts(st.font_c), Issues{});
}

TEST(CollectStats, ParagraphCounts) {
  const std::string styles =
      R"(<?xml version="1.0" encoding="UTF-8"?><w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
      R"(<w:style w:type="paragraph" w:styleId="BodyIndent"><w:name w:val="Body Indent"/>)"
      R"(<w:pPr><w:ind w:firstLineChars="200"/></w:pPr></w:style></w:styles>)";
  auto P = [](const std::string& text, const std::string& style = "", const std::string& ind = "") {
    std::string ppr;
    if (!style.empty()) ppr += "<w:pStyle w:val=\"" + style + "\"/>";
    if (!ind.empty()) ppr += "<w:ind " + ind + "/>";
    return "<w:p>" + (ppr.empty() ? std::string() : "<w:pPr>" + ppr + "</w:pPr>") +
           (text.empty() ? std::string() : run("", text)) + "</w:p>";
  };
  const std::string body =
      P("第一章 绪论……1", "TOC1", R"(w:firstLineChars="300")") +     // contents: counted nowhere
      P("第一章 绪论", "Heading1") +                                   // built-in heading, key None
      P("正文一", "", R"(w:firstLineChars="200")") +                   // body, 200
      P("正文二", "", R"(w:firstLineChars="0")") +                     // body, 0 counts as indented
      P("正文三", "", R"(w:firstLineChars="" w:firstLine="420")") +    // body, 420
      P("") +                                                          // empty body, None
      P("正文四", "BodyIndent") +                                      // indent from the style only
      P("1.1 背景", "MyHeading") +                                     // custom heading
      P("1.2 方法") +                                                  // custom heading, no style
      P("1.3 结果", "heading2") +                                      // lower case: custom
      P("绪论", "Heading1") +                                          // styled, no level: neither
      "<w:tbl><w:tr><w:tc>" + P("表内文字") + "</w:tc><w:tc>" + P("2.1 表中标题") + "</w:tc></w:tr></w:tbl>" +
      P("正文五", "", R"(w:firstLine="")") +                           // empty value: no indent
      P("正文六", "", R"(w:firstLineChars="2字符")") +                 // unreadable value kept as written
      P("参考文献") +                                                  // reference start
      P("[1] 张三. 论文[J]. 学报, 2020.") + P("致谢") +
      P("2.1 附录标题", "Heading2");                                   // heading in the reference section
  auto d = load_doc(body, {{"word/styles.xml", styles}});
  ASSERT_EQ(d->paras.size(), 19u);
  ASSERT_TRUE(d->paras[0].in_toc);
  const auto st = stats_of(*d);
  // The keys name the attribute the paragraph holds.
  EXPECT_EQ(items(st.firstline_c),
            "None=13 firstLineChars=200=1 firstLineChars=0=1 firstLine=420=1 firstLine==1 firstLineChars=2字符=1");
  // Headings by their roles: the two in Heading1 (one Word numbers, so its
  // text shows none) and the appendix's in Heading2 have outline levels;
  // the typed ones are custom.
  EXPECT_EQ(st.heading_builtin, 3);
  EXPECT_EQ(st.heading_custom, 3);
  // Body text: 正文一 to 正文六; the empty line and the cells are none. An
  // indent Word reads as none (0 characters, an empty or unreadable value)
  // is none; the style's indent counts.
  EXPECT_EQ(st.body_total, 6);
  EXPECT_EQ(st.body_no_indent, 3);
  EXPECT_EQ(st.para_count, 19);
}

// Word's built-in heading styles are known by their names as well: Chinese
// Word and WPS store them under the ids "1", "2", "3".
TEST(CollectStats, BuiltinHeadingStylesByName) {
  const std::string styles = qmtest::w_part(
      "styles",
      R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="1"><w:name w:val="heading 1"/><w:basedOn w:val="a"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="2"><w:name w:val="heading 2"/><w:basedOn w:val="a"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="3"><w:name w:val="Heading 3"/><w:basedOn w:val="a"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="10"><w:name w:val="heading 10"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="a5"><w:name w:val="一级标题"/></w:style>)");
  auto P = [](const std::string& text, const std::string& style = "") {
    return "<w:p>" + (style.empty() ? std::string() : "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>") +
           run("", text) + "</w:p>";
  };
  struct Case {
    std::string text, style;
    int builtin, custom, body;  // what the one paragraph adds
  };
  const Case cases[] = {
      {"第一章 绪论", "1", 1, 0, 0},
      {"1.1 研究背景", "2", 1, 0, 0},
      {"1.1.1 国内现状", "3", 1, 0, 0},      // the name in another letter case
      {"1.1 研究背景", "Heading2", 1, 0, 0},  // the id
      {"1.1 研究背景", "Heading7", 1, 0, 0},
      {"绪论", "1", 1, 0, 0},                 // heading-styled without a number: Word numbers it
      {"1.1 研究背景", "10", 0, 1, 0},        // "heading 10" is none of Word's nine
      {"1.1 研究背景", "a5", 0, 1, 0},        // a custom heading style
      {"1.1 研究背景", "4", 0, 1, 0},         // an id the styles part lacks
      {"1.1 研究背景", "", 0, 1, 0},
      {"正文段落。", "a", 0, 0, 1},
  };
  for (const Case& c : cases) {
    auto d = load_doc(P(c.text, c.style), {{"word/styles.xml", styles}});
    const auto st = stats_of(*d);
    EXPECT_EQ(st.heading_builtin, c.builtin) << c.style << " " << c.text;
    EXPECT_EQ(st.heading_custom, c.custom) << c.style << " " << c.text;
    EXPECT_EQ(st.body_total, c.body) << c.style << " " << c.text;
  }

  // A thesis whose headings all use those styles passes the heading-style
  // check; without the style map only the ids are known.
  auto d = load_doc(P("第一章 绪论", "1") + P("1.1 研究背景", "2") + P("1.1.1 国内现状", "3") + P("正文。"),
                    {{"word/styles.xml", styles}});
  const auto st = stats_of(*d);
  EXPECT_EQ(st.heading_builtin, 3);
  EXPECT_EQ(st.heading_custom, 0);
  EXPECT_EQ(format_checker::check_heading_styles(st), Issues{});
}

TEST(CollectStats, ReferenceStart) {
  // No reference heading: every body paragraph counts; a structural title
  // is none.
  {
    auto d = load_doc("<w:p>" + run("", "甲") + "</w:p><w:p>" + run("", "乙") + "</w:p><w:p>" + run("", "致谢") +
                      "</w:p>");
    EXPECT_EQ(stats_of(*d).body_total, 2);
  }
  // A contents entry naming the reference list is passed over: the body runs
  // up to the real heading.
  {
    auto d = load_doc("<w:p>" + run("", "目录") + "</w:p><w:p><w:pPr><w:pStyle w:val=\"TOC1\"/></w:pPr>" +
                      run("", "参考文献 12") + "</w:p><w:p>" + run("", "正文") + "</w:p><w:p>" + run("", "参考文献") +
                      "</w:p><w:p>" + run("", "[1] 条目") + "</w:p>");
    ASSERT_TRUE(d->paras[1].in_toc);
    const auto st = stats_of(*d);
    EXPECT_EQ(st.body_total, 1);  // 正文; 目录 is a title
    EXPECT_EQ(st.body_no_indent, 1);
    EXPECT_EQ(st.para_count, 5);
  }
}

TEST(CollectStats, MarginsTablesAndMedia) {
  const std::string body =
      R"(<w:p><w:pPr><w:sectPr><w:pgMar w:top="1440" w:bottom="1440" w:left="1800" w:right="1800" w:gutter="0"/></w:sectPr></w:pPr></w:p>)"
      R"(<w:tbl><w:tblPr><w:tblBorders><w:top w:val="single"/><w:left w:val="none"/><w:insideV w:val="single"/>)"
      R"(</w:tblBorders></w:tblPr><w:tr><w:tc><w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl><w:p/></w:tc></w:tr></w:tbl>)"
      R"(<w:sectPr><w:pgMar w:top="1000" w:bottom="1000" w:left="1000" w:right="1000"/></w:sectPr>)";
  auto d = load_doc(body, {{"word/media/", ""},
                           {"word/media/image1.png", "png"},
                           {"word/media/image2.jpeg", "jpeg"},
                           {"word/media/sub/deep.png", "png"},
                           {"word/embeddings/oleObject1.bin", "ole"},
                           {"media/other.png", "png"}});
  const auto st = stats_of(*d);
  // The margins of the main section: the last one, whose two table
  // paragraphs outnumber the first section's one.
  EXPECT_EQ(pyc::json::dumps(st.margins), R"({"top": "1000", "bottom": "1000", "left": "1000", "right": "1000"})");
  ASSERT_EQ(st.tables.size(), 2u);
  // Both are boxes of one cell: layout tables.
  EXPECT_EQ(pyc::json::dumps(st.tables[0]), R"({"top": "single", "insideV": "single", "layout": true})");
  EXPECT_EQ(pyc::json::dumps(st.tables[1]), R"({"layout": true})");
  EXPECT_EQ(st.media, 3);
  EXPECT_EQ(st.para_count, 3);
}

TEST(CollectStats, EmptyDocument) {
  auto d = load_doc("");
  const auto st = stats_of(*d);
  EXPECT_TRUE(st.font_c.empty());
  EXPECT_TRUE(st.sz_c.empty());
  EXPECT_TRUE(st.firstline_c.empty());
  EXPECT_EQ(st.heading_builtin + st.heading_custom + st.body_total + st.body_no_indent, 0);
  EXPECT_EQ(pyc::json::dumps(st.margins), "{}");
  EXPECT_TRUE(st.tables.empty());
  EXPECT_EQ(st.media, 0);
  EXPECT_EQ(st.para_count, 0);
}

TEST(MediaCount, MemberNames) {
  using N = std::vector<std::string>;
  EXPECT_EQ(format_checker::_media_count(N{"word/media/image1.png", "word/media/image2.jpeg", "word/media/"}), 2);
  EXPECT_EQ(format_checker::_media_count(N{"word/document.xml", "[Content_Types].xml"}), 0);
  EXPECT_EQ(format_checker::_media_count(N{"word/media", "word/mediafile.png", "Word/media/a.png", "media/a.png"}), 0);
  EXPECT_EQ(format_checker::_media_count(N{}), 0);
}

TEST(MostCommon, CountThenFirstCounted) {
  Counter c;
  for (const char* k : {"a", "b", "c", "b", "d", "c", "d", "b", "c"}) ++c[k];  // a1 b3 c3 d2
  using L = std::vector<std::pair<std::string, std::int64_t>>;
  EXPECT_EQ(format_checker::most_common(c, 3), (L{{"b", 3}, {"c", 3}, {"d", 2}}));
  EXPECT_EQ(format_checker::most_common(c, 10), (L{{"b", 3}, {"c", 3}, {"d", 2}, {"a", 1}}));
  EXPECT_EQ(format_checker::most_common(c, 0), L{});
  EXPECT_EQ(format_checker::most_common(Counter{}, 6), L{});
  // The counter itself keeps first-counted order.
  EXPECT_EQ(items(c), "a=1 b=3 c=3 d=2");
}

}  // namespace
