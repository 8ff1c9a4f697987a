// The profile summary block: whole blocks for the typical profiles, then one
// table per line (counts, heading levels, body, margins, reference format),
// the warning tails, and the values that must be maps but are not.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "format_profile/format_profile.hpp"
#include "pyc/errors.hpp"
#include "pyc/json.hpp"
#include "support/oracle_table.hpp"

namespace {

using format_profile::profile_summary_block;
using pyc::json::Json;

// Parses a JSON literal through loads_or_throw, so each table can write a profile as text and keep
// JSON's own distinctions, such as 3 against 3.0 or null against an absent key.
Json J(std::string_view text) { return pyc::json::loads_or_throw(text); }

// A profile {"source": "t.docx", <members>}.
Json P(std::string_view members) {
  // The object is left open here and closed in the return, so members must be bare pairs without
  // outer braces. P("\"page\":{}") parses {"source":"t.docx","page":{}}.
  std::string text = R"({"source":"t.docx")";
  // The comma is added only when members follow. With empty members a comma before the closing
  // brace would be invalid JSON, and the bare {"source":"t.docx"} case depends on this.
  if (!members.empty()) text += "," + std::string(members);
  return J(text + "}");
}

using qmtest::split_lines;

// This is the entire block for a missing profile, not a tail, so the tests compare it with the
// full result.
const std::string kNoProfile =
    "⚠️ **未使用学校模板画像**：本次按【通用规范】处理。\n"
    "> 如需按学校模板驱动，请在第①步选择学校模板并重新提取。\n";
// Later constants are built from this one when the program starts. Strings at namespace scope in
// one file are initialised in order of definition, so it must stay above kBareLevel and kBareBody.
const std::string kEnDefault = "英文字体 Times New Roman（默认，模板未指定）";
// Holds what follows the "L1：" label when nothing is known about a level, so one constant serves
// all three headings. It has no alignment part: unlike the other fields, a missing alignment is
// dropped instead of shown as a dash.
const std::string kBareLevel = "样式（未提取） ｜ 中文字体 — ｜ " + kEnDefault + " ｜ 字号 —";
// Unlike kBareLevel this carries its own line label. It has no newline, so it can be compared
// directly with a split line, while the whole blocks append "\n" themselves.
const std::string kBareBody = "- 正文：中文字体 — ｜ " + kEnDefault + " ｜ 字号 — ｜ 首行缩进 — ｜ 行距 —";
// Expected when both headingStyles and levels are empty, whatever the comment count: a profile
// with five comments still gets it. The leading newline forms the blank line after the reference
// line.
const std::string kNothingWarning =
    "\n"
    "⚠️ **该模板未提取到格式要求**（无标准标题样式，且批注未写明要求）。\n"
    "> 本次修正/检查将退化为【通用规范】，可能无法满足学校精确要求。\n"
    "> 建议：① 确认模板是 Word 文档且内含标题样式或批注；② 换用学校官方模板文件重试。\n";
// Expected when the profile has heading styles or levels but its comment count is zero or
// unstated. When there are no styles or levels either, kNothingWarning appears alone, so the two
// tails are not combined.
const std::string kNoCommentsWarning =
    "\n"
    "⚠️ 该模板**未检测到批注**：以下要素来自模板样式定义，可能与学校要求有出入。\n"
    "> 学校批注是最权威的格式要求；如学校有含批注的官方模板，请更换后重新提取。\n";

// One row of the whole-block table. The full output is compared, so a change to any line,
// separator or final newline shows up here.
struct BlockCase {
  const char* name;
  Json profile;
  std::string expected;
};

// In the extracted profile, the level's size name 小三 wins over its sz of 30, while level 2 has
// only sz 28 and prints 14. The five level entries counted include body and reference. Margins of
// 1440 and 1701 print as 2.54cm and 3.00cm. The "headings" size of 32 does not surface, since the
// heading lines draw on headingStyles and levels.
TEST(ProfileSummaryBlock, WholeBlocks) {
  // The second source case shows that entries count even when they are empty maps: four {} levels
  // give "4 组" and select kNoCommentsWarning, where a profile with only a source gets
  // kNothingWarning.
  const std::vector<BlockCase> cases = {
      {"absent profile", Json(nullptr), kNoProfile},
      {"empty profile", J("{}"), kNoProfile},
      {"only a source", J(R"({"source":"某大学模板.docx"})"),
       "### 学校模板画像摘要（来源：`某大学模板.docx`）\n"
       "> 批注 0 条 ｜ 标题样式 0 级 ｜ per-level 要素 0 组\n"
       "- 一级标题 L1：" + kBareLevel + "\n"
       "- 二级标题 L2：" + kBareLevel + "\n"
       "- 三级标题 L3：" + kBareLevel + "\n" +
           kBareBody + "\n"
           "- 参考文献格式：未提取\n" +
           kNothingWarning},
      {"source missing, empty levels of a template without comments",
       J(R"({"source":"","headingStyles":{},"comment_count":0,
             "levels":{"1":{},"2":{},"3":{},"body":{}},"page":{}})"),
       "### 学校模板画像摘要（来源：`（未知）`）\n"
       "> 批注 0 条 ｜ 标题样式 0 级 ｜ per-level 要素 4 组\n"
       "- 一级标题 L1：" + kBareLevel + "\n"
       "- 二级标题 L2：" + kBareLevel + "\n"
       "- 三级标题 L3：" + kBareLevel + "\n" +
           kBareBody + "\n"
           "- 参考文献格式：未提取\n" +
           kNoCommentsWarning},
      {"extracted profile with twelve comments",
       J(R"({"source":"模板.docx",
             "headings":{"1":{"styleId":"Heading1","name":"heading 1","font":"黑体","size":"32",
                              "firstLineChars":"","line":""}},
             "headingStyles":{
               "1":{"level":1,"styleId":"Heading1","name":"heading 1","font":"黑体","size":"小三",
                    "xml":"<w:style/>","from_comment":true,"zh_font":"黑体","sz":30},
               "2":{"level":2,"styleId":"Heading2","name":"heading 2","font":"黑体","size":"28","xml":""}},
             "body":{"styleId":"Normal","name":"Normal","font":"宋体","size":"24","firstLineChars":"200",
                     "line":"360"},
             "levels":{"1":{"zh_font":"黑体","size":"小三","sz":30,"bold":true,"align":"center"},
                       "2":{"zh_font":"黑体","sz":28,"en_font":"Arial"},
                       "3":{},
                       "body":{"zh_font":"宋体","en_font":"Times New Roman","size":"小四","sz":24,
                               "indent_chars":2,"indent_type":"first","line_rule":"auto","line_val":360},
                       "reference":{"zh_font":"宋体"}},
             "page":{"top":"1440","bottom":"1440","left":"1701","right":"1701","header":"851",
                     "footer":"992","gutter":"0"},
             "tables":{"threeLine":true,"note":"模板含三线表样例（判定为三线表规范）"},
             "refExample":["[1] 张三. 论文[J]. 2020.","[2] 李四. 著作[M]. 2019.","[3] Wang. Paper[J]. 2018."],
             "spec":{"reference":{"zh_font":"宋体"}},
             "comment_count":12})"),
       "### 学校模板画像摘要（来源：`模板.docx`）\n"
       "> 批注 12 条 ｜ 标题样式 2 级 ｜ per-level 要素 5 组\n"
       "- 一级标题 L1：样式 `Heading1` ｜ 中文字体 黑体 ｜ " + kEnDefault + " ｜ 字号 小三 ｜ 对齐 center\n"
       "- 二级标题 L2：样式 `Heading2` ｜ 中文字体 黑体 ｜ 英文字体 Arial ｜ 字号 14\n"
       "- 三级标题 L3：" + kBareLevel + "\n"
       "- 正文：中文字体 宋体 ｜ 英文字体 Times New Roman ｜ 字号 小四 ｜ 首行缩进 2 ｜ 行距 360\n"
       "- 页边距：上 2.54cm ｜ 下 2.54cm ｜ 左 3.00cm ｜ 右 3.00cm\n"
       "- 参考文献格式：已提取（3 条例）\n"},
      {"manual form: levels and no comments",
       J(R"({"source":"手工录入","manual":true,"headingStyles":{},"comment_count":0,
             "levels":{"1":{"zh_font":"黑体","size":"三号","sz":32},"2":{},"3":{},
                       "body":{"zh_font":"宋体","size":"小四","sz":24,"indent_type":"first","indent_chars":2,
                               "line_rule":"single","line_val":240}},
             "page":{},"refExample":[],"spec":{}})"),
       "### 学校模板画像摘要（来源：`手工录入`）\n"
       "> 批注 0 条 ｜ 标题样式 0 级 ｜ per-level 要素 4 组\n"
       "- 一级标题 L1：样式（未提取） ｜ 中文字体 黑体 ｜ " + kEnDefault + " ｜ 字号 三号\n"
       "- 二级标题 L2：" + kBareLevel + "\n"
       "- 三级标题 L3：" + kBareLevel + "\n"
       "- 正文：中文字体 宋体 ｜ " + kEnDefault + " ｜ 字号 小四 ｜ 首行缩进 2 ｜ 行距 240\n"
       "- 参考文献格式：未提取\n" +
           kNoCommentsWarning},
  };
  for (const BlockCase& c : cases) {
    // The trace adds the case name to a failure message, since every row fails at the same EXPECT
    // line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(profile_summary_block(c.profile), c.expected);
  }
}

// Values that count as a missing profile: the general-norms notice alone.
TEST(ProfileSummaryBlock, FalsyProfilesGiveTheNotice) {
  // These are the empty or zero values of the JSON types. Non-empty values of the wrong type, such
  // as ["source"] or "t.docx", must raise a TypeError instead, as ValuesReadAsMapsMustBeMaps
  // checks.
  for (const char* text : {"null", "{}", "[]", "\"\"", "0", "false"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(profile_summary_block(J(text)), kNoProfile);
  }
}

// One row checks a single line of the block, so a case states only the members that affect that
// line and leaves the rest at their defaults.
struct LineCase {
  const char* members;  // members of a profile beside "source": "t.docx"
  // Position 6 holds the margins only when page is non-empty; otherwise the reference line moves
  // up into it. With margins present, the reference line is at 7.
  std::size_t index;    // 0 title, 1 counts, 2-4 levels, 5 body, 6 margins or reference
  std::string expected;
};

// Must return void, because the ASSERT macros leave the function with a plain return. A failed
// ASSERT therefore skips the remaining rows, while a failed EXPECT lets them run.
void run_line_cases(const std::vector<LineCase>& cases) {
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.members);
    const std::string block = profile_summary_block(P(c.members));
    // Guards the back() call below, which is undefined on an empty string.
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(block.back(), '\n');
    // Together with the check above, this requires exactly one newline at the end, for blocks with
    // a warning tail as well as those without.
    EXPECT_FALSE(block.ends_with("\n\n"));
    const std::vector<std::string> lines = split_lines(block);
    // Stops before an out-of-range index into lines, which can happen if a line that the row
    // counts on is not printed.
    ASSERT_LT(c.index, lines.size());
    EXPECT_EQ(lines[c.index], c.expected);
  }
}

TEST(ProfileSummaryBlock, TitleAndCounts) {
  // The comment count is shown as stored: "12" prints 12 and 3.0 keeps its decimal, while null
  // prints 0. The level count takes every key, so the unfamiliar "h1" makes five. A null or empty
  // text in place of a map counts as zero entries.
  run_line_cases({
      {"", 0, "### 学校模板画像摘要（来源：`t.docx`）"},
      {R"("comment_count":12,"headingStyles":{"1":{},"2":{}},"levels":{"1":{},"2":{},"3":{},"body":{},"h1":{}})", 1,
       "> 批注 12 条 ｜ 标题样式 2 级 ｜ per-level 要素 5 组"},
      {R"("comment_count":null)", 1, "> 批注 0 条 ｜ 标题样式 0 级 ｜ per-level 要素 0 组"},
      {R"("comment_count":"12")", 1, "> 批注 12 条 ｜ 标题样式 0 级 ｜ per-level 要素 0 组"},
      {R"("comment_count":3.0)", 1, "> 批注 3.0 条 ｜ 标题样式 0 级 ｜ per-level 要素 0 组"},
      {R"("headingStyles":null,"levels":"")", 1, "> 批注 0 条 ｜ 标题样式 0 级 ｜ per-level 要素 0 组"},
  });
  // Calls J directly because P fixes the source to t.docx. A numeric source is printed as its
  // text.
  EXPECT_EQ(split_lines(profile_summary_block(J(R"({"source":42})")))[0], "### 学校模板画像摘要（来源：`42`）");
  // A null source gives the same placeholder as the empty one in WholeBlocks. The profile itself
  // is not empty, so the title is printed instead of the missing-profile notice.
  EXPECT_EQ(split_lines(profile_summary_block(J(R"({"source":null,"comment_count":1})")))[0],
            "### 学校模板画像摘要（来源：`（未知）`）");
}

TEST(ProfileSummaryBlock, HeadingLevelLines) {
  // The separators on both sides let a row be written as the Chinese font, en, then the size. Rows
  // that set en_font spell out the whole line instead.
  const std::string en = " ｜ " + kEnDefault + " ｜ ";
  // Size is taken from the level's size, then its sz, then the anchor's size, skipping empty and
  // zero values: size 0 with sz 28 gives 14, and sz 28 beats an anchor size of 32. A number in the
  // level's size is halved only above 20, so 20 stays 20 but 21 gives 10.5. Numbers from sz or the
  // anchor are always halved, so 20 gives 10. Results keep at most one decimal: 20.5 halves to the
  // tie 10.25, expected as 10.2, and 20.75 gives 10.4.
  run_line_cases({
      {R"("headingStyles":{"1":{"styleId":"Heading1"}},"levels":{"1":{"zh_font":"黑体","size":"小三","align":"center"}})",
       2, "- 一级标题 L1：样式 `Heading1` ｜ 中文字体 黑体" + en + "字号 小三 ｜ 对齐 center"},
      {R"("levels":{"2":{"zh_font":"楷体"}})", 3, "- 二级标题 L2：样式（未提取） ｜ 中文字体 楷体" + en + "字号 —"},
      {R"("levels":{"3":{"en_font":"Arial","align":""}})", 4,
       "- 三级标题 L3：样式（未提取） ｜ 中文字体 — ｜ 英文字体 Arial ｜ 字号 —"},
      {R"("headingStyles":{"1":{"styleId":""}})", 2, "- 一级标题 L1：" + kBareLevel},
      // Chinese font: zh_font, else the summary's font, else the anchor's font.
      {R"("headingStyles":{"1":{"font":"仿宋"}},"levels":{"1":{"zh_font":"","font":"隶书"}})", 2,
       "- 一级标题 L1：样式（未提取） ｜ 中文字体 隶书" + en + "字号 —"},
      {R"("headingStyles":{"1":{"font":"仿宋"}},"levels":{"1":{"font":null}})", 2,
       "- 一级标题 L1：样式（未提取） ｜ 中文字体 仿宋" + en + "字号 —"},
      // Size: a level's own size follows the points-or-half-points rule.
      {R"("levels":{"1":{"size":"16pt"}})", 2, "- 一级标题 L1：样式（未提取） ｜ 中文字体 —" + en + "字号 16pt"},
      {R"("levels":{"1":{"size":24}})", 2, "- 一级标题 L1：样式（未提取） ｜ 中文字体 —" + en + "字号 12"},
      {R"("levels":{"1":{"size":" 24 "}})", 2, "- 一级标题 L1：样式（未提取） ｜ 中文字体 —" + en + "字号 12"},
      {R"("levels":{"1":{"size":21}})", 2, "- 一级标题 L1：样式（未提取） ｜ 中文字体 —" + en + "字号 10.5"},
      {R"("levels":{"1":{"size":20.5}})", 2, "- 一级标题 L1：样式（未提取） ｜ 中文字体 —" + en + "字号 10.2"},
      {R"("levels":{"1":{"size":20.75}})", 2, "- 一级标题 L1：样式（未提取） ｜ 中文字体 —" + en + "字号 10.4"},
      {R"("levels":{"1":{"size":200}})", 2, "- 一级标题 L1：样式（未提取） ｜ 中文字体 —" + en + "字号 100"},
      {R"("levels":{"1":{"size":20}})", 2, "- 一级标题 L1：样式（未提取） ｜ 中文字体 —" + en + "字号 20"},
      {R"("levels":{"1":{"size":12.0}})", 2, "- 一级标题 L1：样式（未提取） ｜ 中文字体 —" + en + "字号 12"},
      {R"("levels":{"1":{"size":"10.5"}})", 2, "- 一级标题 L1：样式（未提取） ｜ 中文字体 —" + en + "字号 10.5"},
      {R"("levels":{"1":{"size":"小四","sz":24}})", 2,
       "- 一级标题 L1：样式（未提取） ｜ 中文字体 —" + en + "字号 小四"},
      {R"("levels":{"1":{"size":0,"sz":28}})", 2, "- 一级标题 L1：样式（未提取） ｜ 中文字体 —" + en + "字号 14"},
      // Values from sz are half-points whatever their size.
      {R"("levels":{"1":{"sz":32}})", 2, "- 一级标题 L1：样式（未提取） ｜ 中文字体 —" + en + "字号 16"},
      {R"("levels":{"1":{"sz":20}})", 2, "- 一级标题 L1：样式（未提取） ｜ 中文字体 —" + en + "字号 10"},
      {R"("levels":{"1":{"sz":18}})", 2, "- 一级标题 L1：样式（未提取） ｜ 中文字体 —" + en + "字号 9"},
      {R"("levels":{"1":{"sz":21}})", 2, "- 一级标题 L1：样式（未提取） ｜ 中文字体 —" + en + "字号 10.5"},
      {R"("levels":{"1":{"sz":"24"}})", 2, "- 一级标题 L1：样式（未提取） ｜ 中文字体 —" + en + "字号 12"},
      {R"("levels":{"1":{"sz":" 15 "}})", 2, "- 一级标题 L1：样式（未提取） ｜ 中文字体 —" + en + "字号 7.5"},
      {R"("levels":{"1":{"sz":"abc"}})", 2, "- 一级标题 L1：样式（未提取） ｜ 中文字体 —" + en + "字号 abc"},
      // The anchor's numeric size is its style's half-points; a comment's size name stays.
      {R"("headingStyles":{"1":{"size":"32"}})", 2, "- 一级标题 L1：样式（未提取） ｜ 中文字体 —" + en + "字号 16"},
      {R"("headingStyles":{"1":{"size":"20"}})", 2, "- 一级标题 L1：样式（未提取） ｜ 中文字体 —" + en + "字号 10"},
      {R"("headingStyles":{"1":{"size":36}})", 2, "- 一级标题 L1：样式（未提取） ｜ 中文字体 —" + en + "字号 18"},
      {R"("headingStyles":{"1":{"size":"小三","from_comment":true}})", 2,
       "- 一级标题 L1：样式（未提取） ｜ 中文字体 —" + en + "字号 小三"},
      {R"("headingStyles":{"1":{"size":"16pt"}})", 2, "- 一级标题 L1：样式（未提取） ｜ 中文字体 —" + en + "字号 16pt"},
      {R"("headingStyles":{"1":{"size":"32"}},"levels":{"1":{"sz":28}})", 2,
       "- 一级标题 L1：样式（未提取） ｜ 中文字体 —" + en + "字号 14"},
      {R"("headingStyles":{"1":{"size":""}},"levels":{"1":{"size":"","sz":0}})", 2, "- 一级标题 L1：" + kBareLevel},
      // Entries that are missing count as empty maps.
      {R"("headingStyles":{"1":null,"2":""},"levels":{"1":null,"2":{}})", 3, "- 二级标题 L2：" + kBareLevel},
  });
}

TEST(ProfileSummaryBlock, BodyLine) {
  // The body line up to the indent, for rows that vary only indent and line spacing. Rows that set
  // a font or size write the line in full.
  const std::string head = "- 正文：中文字体 — ｜ " + kEnDefault + " ｜ 字号 — ｜ ";
  // Indent reads indent_chars before firstLineChars, and spacing reads line_val before line. Here
  // a zero is a stated value and ends the search, unlike a zero size: indent_chars 0 with
  // firstLineChars "200" prints 0, but null with "200" prints 200. Nothing is converted, so "200"
  // stays 200, and the spaces in " 360 " survive, which explains the double space in the last
  // expected line.
  run_line_cases({
      {R"("levels":{"body":{}})", 5, kBareBody},
      {R"("levels":{"body":{"zh_font":"宋体","en_font":"Times New Roman","sz":24,"indent_chars":2,"line_val":360}})",
       5, "- 正文：中文字体 宋体 ｜ 英文字体 Times New Roman ｜ 字号 12 ｜ 首行缩进 2 ｜ 行距 360"},
      // The style summary's keys stand in, shown as stored.
      {R"("levels":{"body":{"font":"宋体","size":"24","firstLineChars":"200","line":"360"}})", 5,
       "- 正文：中文字体 宋体 ｜ " + kEnDefault + " ｜ 字号 12 ｜ 首行缩进 200 ｜ 行距 360"},
      {R"("levels":{"body":{"zh_font":"","font":"楷体","en_font":""}})", 5,
       "- 正文：中文字体 楷体 ｜ " + kEnDefault + " ｜ 字号 — ｜ 首行缩进 — ｜ 行距 —"},
      // Sizes.
      {R"("levels":{"body":{"size":"小四","sz":24}})", 5,
       "- 正文：中文字体 — ｜ " + kEnDefault + " ｜ 字号 小四 ｜ 首行缩进 — ｜ 行距 —"},
      {R"("levels":{"body":{"size":10.5}})", 5,
       "- 正文：中文字体 — ｜ " + kEnDefault + " ｜ 字号 10.5 ｜ 首行缩进 — ｜ 行距 —"},
      {R"("levels":{"body":{"sz":18}})", 5,
       "- 正文：中文字体 — ｜ " + kEnDefault + " ｜ 字号 9 ｜ 首行缩进 — ｜ 行距 —"},
      {R"("levels":{"body":{"sz":20}})", 5,
       "- 正文：中文字体 — ｜ " + kEnDefault + " ｜ 字号 10 ｜ 首行缩进 — ｜ 行距 —"},
      {R"("levels":{"body":{"size":"","sz":"21"}})", 5,
       "- 正文：中文字体 — ｜ " + kEnDefault + " ｜ 字号 10.5 ｜ 首行缩进 — ｜ 行距 —"},
      {R"("levels":{"body":{"sz":"小四"}})", 5,
       "- 正文：中文字体 — ｜ " + kEnDefault + " ｜ 字号 小四 ｜ 首行缩进 — ｜ 行距 —"},
      // A stated zero indent or spacing is shown as 0.
      {R"("levels":{"body":{"indent_chars":0}})", 5, head + "首行缩进 0 ｜ 行距 —"},
      {R"("levels":{"body":{"indent_chars":0,"firstLineChars":"200"}})", 5, head + "首行缩进 0 ｜ 行距 —"},
      {R"("levels":{"body":{"indent_chars":"0"}})", 5, head + "首行缩进 0 ｜ 行距 —"},
      {R"("levels":{"body":{"firstLineChars":0}})", 5, head + "首行缩进 0 ｜ 行距 —"},
      {R"("levels":{"body":{"firstLineChars":"0"}})", 5, head + "首行缩进 0 ｜ 行距 —"},
      {R"("levels":{"body":{"line_val":0,"line":"360"}})", 5, head + "首行缩进 — ｜ 行距 0"},
      {R"("levels":{"body":{"line":0}})", 5, head + "首行缩进 — ｜ 行距 0"},
      {R"("levels":{"body":{"line":"0"}})", 5, head + "首行缩进 — ｜ 行距 0"},
      // Null (a rule without its amount), empty text and false state nothing.
      {R"("levels":{"body":{"indent_chars":null,"firstLineChars":"200"}})", 5, head + "首行缩进 200 ｜ 行距 —"},
      {R"("levels":{"body":{"indent_chars":"","firstLineChars":""}})", 5, head + "首行缩进 — ｜ 行距 —"},
      {R"("levels":{"body":{"indent_chars":false,"line_val":null,"line":""}})", 5, head + "首行缩进 — ｜ 行距 —"},
      // Shown as stored: floats keep their shortest form, texts stand unchanged.
      {R"("levels":{"body":{"indent_chars":2.0,"line_val":1.5}})", 5, head + "首行缩进 2.0 ｜ 行距 1.5"},
      {R"("levels":{"body":{"indent_chars":"2字符","line_val":" 360 "}})", 5, head + "首行缩进 2字符 ｜ 行距  360 "},
  });
}

TEST(ProfileSummaryBlock, MarginsLine) {
  // Margins are in twips, 1440 to the inch, shown in centimetres with two decimals: 1134 / 1440 ×
  // 2.54 gives 2.00. Numbers, numeric text and padded text read alike. A page holding only gutter
  // is non-empty, so its line still appears with four dashes, whereas {} or null drops the line
  // and the reference line takes index 6.
  run_line_cases({
      {R"("page":{"top":"1440","bottom":"1440","left":"1701","right":"1701"})", 6,
       "- 页边距：上 2.54cm ｜ 下 2.54cm ｜ 左 3.00cm ｜ 右 3.00cm"},
      {R"("page":{"top":1440,"bottom":1134,"left":1701.0,"right":" 1440 "})", 6,
       "- 页边距：上 2.54cm ｜ 下 2.00cm ｜ 左 3.00cm ｜ 右 2.54cm"},
      // 1417.5 twips is 2.5 cm exactly; 0 is a stated margin.
      {R"("page":{"top":1417.5,"bottom":0,"left":"0","right":"2835"})", 6,
       "- 页边距：上 2.50cm ｜ 下 0.00cm ｜ 左 0.00cm ｜ 右 5.00cm"},
      // A side that the map lacks or holds empty.
      {R"("page":{"top":"1440","bottom":"1440"})", 6, "- 页边距：上 2.54cm ｜ 下 2.54cm ｜ 左 — ｜ 右 —"},
      {R"("page":{"top":"","bottom":null,"left":"1701","right":"1701"})", 6,
       "- 页边距：上 — ｜ 下 — ｜ 左 3.00cm ｜ 右 3.00cm"},
      {R"("page":{"top":" ","bottom":[],"left":{},"right":"1701"})", 6, "- 页边距：上 — ｜ 下 — ｜ 左 — ｜ 右 3.00cm"},
      {R"("page":{"gutter":"0"})", 6, "- 页边距：上 — ｜ 下 — ｜ 左 — ｜ 右 —"},
      // Unreadable values as their text.
      {R"("page":{"top":"2.5cm","bottom":"abc","left":"1701","right":"1701"})", 6,
       "- 页边距：上 2.5cm ｜ 下 abc ｜ 左 3.00cm ｜ 右 3.00cm"},
      // No margins line for a missing page.
      {R"("page":{})", 6, "- 参考文献格式：未提取"},
      {R"("page":null)", 6, "- 参考文献格式：未提取"},
  });
}

TEST(ProfileSummaryBlock, ReferenceLine) {
  // Any one of refExample, levels.reference or spec.reference marks the format as extracted,
  // provided it is non-empty. The number counts refExample alone, so a format known only from a
  // level or the spec reads "0 条例". The second row uses index 7 because its page adds a margins
  // line.
  run_line_cases({
      {R"("refExample":["[1] a","[2] b","[3] c"])", 6, "- 参考文献格式：已提取（3 条例）"},
      {R"("refExample":["[1] a"],"page":{"top":"1440"})", 7, "- 参考文献格式：已提取（1 条例）"},
      {R"("levels":{"reference":{"zh_font":"宋体"}})", 6, "- 参考文献格式：已提取（0 条例）"},
      {R"("spec":{"reference":{"hanging_cm":0.74}})", 6, "- 参考文献格式：已提取（0 条例）"},
      {R"("refExample":[],"levels":{"reference":{}},"spec":{"reference":null})", 6, "- 参考文献格式：未提取"},
      {R"("refExample":null,"spec":null)", 6, "- 参考文献格式：未提取"},
  });
}

// Compares everything after the body and margins, so a row can show both that the right warning is
// present and that no other text follows it.
struct TailCase {
  const char* members;
  std::string tail;  // the block from the reference line on
};

TEST(ProfileSummaryBlock, Warnings) {
  const std::string ref = "- 参考文献格式：未提取\n";
  // Zero comments may be stated as 0, "0", " 0 " or 0.0, or left null or absent; each must lead to
  // the same warning, while "3" suppresses it. The empty map under "1" is enough to make levels
  // non-empty. The last row shows that reference examples and margins do not prevent
  // kNothingWarning.
  const std::vector<TailCase> cases = {
      {R"("comment_count":12,"levels":{"1":{}})", ref},
      {R"("comment_count":0,"levels":{"1":{}})", ref + kNoCommentsWarning},
      {R"("levels":{"1":{}})", ref + kNoCommentsWarning},
      {R"("comment_count":null,"levels":{"1":{}})", ref + kNoCommentsWarning},
      {R"("comment_count":"0","levels":{"1":{}})", ref + kNoCommentsWarning},
      {R"("comment_count":" 0 ","levels":{"1":{}})", ref + kNoCommentsWarning},
      {R"("comment_count":0.0,"levels":{"1":{}})", ref + kNoCommentsWarning},
      {R"("comment_count":"3","levels":{"1":{}})", ref},
      {R"("comment_count":0,"headingStyles":{"1":{"styleId":"Heading1"}})", ref + kNoCommentsWarning},
      {R"("comment_count":5,"headingStyles":{},"levels":{})", ref + kNothingWarning},
      {R"("comment_count":0)", ref + kNothingWarning},
      {R"("comment_count":3,"refExample":["[1] a"],"page":{"top":"1440"})",
       "- 参考文献格式：已提取（1 条例）\n" + kNothingWarning},
  };
  for (const TailCase& c : cases) {
    SCOPED_TRACE(c.members);
    const std::string block = profile_summary_block(P(c.members));
    // Searches for the label alone, so the same lookup finds the line for both extracted and
    // missing formats, wherever a margins line has pushed it.
    const std::size_t at = block.find("- 参考文献格式：");
    // Without this stop, a missing label would pass npos to substr, which throws std::out_of_range
    // and hides the real cause.
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(block.substr(at), c.tail);
  }
}

TEST(ProfileSummaryBlock, ValuesReadAsMapsMustBeMaps) {
  // Each value is non-empty, which is what makes it an error: TitleAndCounts accepts "" for
  // levels, but "x" inside levels must raise. The rows cover wrong types for a container, for an
  // entry within it and for the profile as a whole. A plain string for refExample is rejected as
  // well.
  for (const char* text : {
           R"({"source":"t","headingStyles":{"1":"Heading1"}})",
           R"({"source":"t","headingStyles":"Heading1"})",
           R"({"source":"t","headingStyles":[{"styleId":"Heading1"}]})",
           R"({"source":"t","levels":[1]})",
           R"({"source":"t","levels":{"2":"x"}})",
           R"({"source":"t","levels":{"body":5}})",
           R"({"source":"t","page":"1440"})",
           R"({"source":"t","page":[1440]})",
           R"({"source":"t","spec":"x"})",
           R"({"source":"t","refExample":"[1] a"})",
           R"(["source"])",
           R"("t.docx")",
       }) {
    SCOPED_TRACE(text);
    try {
      profile_summary_block(J(text));
      // Reached only when the call returns normally. The failure is non-fatal, so the remaining
      // texts are still tried.
      ADD_FAILURE() << "no error";
    } catch (const pyc::Error& e) {
      // Checks the kind because parsing also happens inside the try: a pyc::Error of another kind
      // must not pass as the expected rejection. Exceptions of other types are not caught here and
      // fail the test.
      EXPECT_EQ(e.kind(), "TypeError");
    }
  }
  // Entries that are not read as maps may hold anything.
  EXPECT_NO_THROW(profile_summary_block(J(R"({"source":"t","levels":{"reference":"x","h1":5}})")));
}

}  // namespace
