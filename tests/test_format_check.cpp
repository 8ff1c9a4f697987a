// The older profile check: its findings per pass on theses built from literal
// parts, the Markdown report, the command line, and runs over the corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "format_check/format_check.hpp"
#include "pyc/errors.hpp"
#include "pyc/json.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"

namespace format_check {
// GoogleTest finds PrintTo by argument-dependent lookup, so it must stand in the namespace of
// Issue. Failed comparisons of finding lists then print the four fields as text.
void PrintTo(const Issue& i, std::ostream* os) { *os << "{" << i.sev << ", " << i.cat << ", " << i.msg << ", " << i.fix << "}"; }
}  // namespace format_check

namespace fs = std::filesystem;
using format_check::Issue;
using format_check::Json;

namespace {

// --- building theses ----------------------------------------------------------

std::string esc(std::string_view s) {
  // Working character by character keeps the & of an entity just added from being escaped again.
  // Quotes are left as they are, so the result fits element text, not attribute values. The bytes
  // of Chinese characters in UTF-8 never equal these ASCII marks and pass through.
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// A paragraph with an optional style id and optional direct size and East
// Asian font on its one run.
std::string P(std::string_view text, std::string_view style = "", std::string_view sz = "",
              std::string_view font = "") {
  // An empty argument leaves its element out altogether, so a case can tell "no direct size" from
  // a size that is stated. The style, size and font go into attributes without escaping.
  std::string x = "<w:p>";
  if (!style.empty()) x += "<w:pPr><w:pStyle w:val=\"" + std::string(style) + "\"/></w:pPr>";
  x += "<w:r>";
  if (!sz.empty() || !font.empty()) {
    x += "<w:rPr>";
    // The font comes before the size because the WordprocessingML schema fixes the order of
    // elements inside w:rPr.
    if (!font.empty()) x += "<w:rFonts w:eastAsia=\"" + std::string(font) + "\"/>";
    if (!sz.empty()) x += "<w:sz w:val=\"" + std::string(sz) + "\"/>";
    x += "</w:rPr>";
  }
  // xml:space="preserve" keeps blanks at the ends of the text, which the cases about stripping and
  // blank paragraphs depend on.
  return x + "<w:t xml:space=\"preserve\">" + esc(text) + "</w:t></w:r></w:p>";
}

// A section with the given w:pgMar attributes, e.g. R"(w:top="1440")".
std::string Sect(std::string_view attrs) { return "<w:sectPr><w:pgMar " + std::string(attrs) + "/></w:sectPr>"; }

// A table of `rows` rows and two columns whose own borders are `borders`
// (e.g. "top bottom left").
std::string Tbl(int rows, const std::string& borders) {
  // The borders are stated on the table itself, not on its cells or through a style. "top bottom
  // left" gives three border elements, and a side that is not named gets none.
  std::string x = "<w:tbl><w:tblPr><w:tblBorders>";
  for (const std::string& side : pyc::split(borders)) x += "<w:" + side + " w:val=\"single\" w:sz=\"4\"/>";
  x += "</w:tblBorders></w:tblPr>";
  for (int r = 0; r < rows; ++r) x += "<w:tr><w:tc><w:p/></w:tc><w:tc><w:p/></w:tc></w:tr>";
  return x + "</w:tbl>";
}

// Takes a case through a real .docx and the real JSON loader, so a profile can hold wrongly typed
// values such as "size": true just as a user's file could. A profile literal that is not valid
// JSON throws instead of yielding findings.
std::vector<Issue> run_check(const std::string& body, const std::string& profile_json) {
  qmtest::TempDir dir;
  const fs::path p = dir / "论文.docx";
  qmtest::make_docx(p, body);
  return format_check::check(p, pyc::json::loads_or_throw(profile_json));
}

// --- expected findings, one maker per kind --------------------------------------

Issue no_style(const std::string& msg, int lvl) {
  // The level shows up twice in a finding: as a Chinese level name in msg and as the style number
  // in the fix text. Callers write the first by hand and pass lvl for the second, so the two must
  // agree.
  return {"高", "标题层级", msg, "headings-fix 自动套 Heading" + std::to_string(lvl) + " 样式，使 Word 可一键生成目录"};
}
Issue head_style(const std::string& msg) { return {"中", "标题样式", msg, "按模板标题样式修正字体/字号"}; }
Issue body_size(const std::string& msg) { return {"中", "正文", msg, "按模板正文样式批量修正"}; }
Issue margin(const std::string& msg) { return {"中", "页边距", msg, "按模板页边距调整"}; }
Issue table(const std::string& msg) { return {"中", "表格", msg, "按三线表规范（仅顶/底/栏目线，无竖线）重设边框"}; }
// A numbering gap has severity 中 while the other two reference findings have 低.
// NumberingGapsAtTheirBounds picks out the gap findings by that difference.
Issue gap(const std::string& msg) { return {"中", "参考文献", msg, "ref-reformat 重排并补连续编号"}; }
Issue no_year(const std::string& msg) { return {"低", "参考文献", msg, "ref-reformat 补全并规范"}; }
Issue no_type(const std::string& msg) { return {"低", "参考文献", msg, "ref-reformat 按 GB/T 7714 标注类型"}; }

// Puts one finding on a line with all four fields, so got and want can be compared by eye in a
// failure message.
std::string show(const std::vector<Issue>& v) {
  std::string s;
  for (const Issue& i : v) s += "[" + i.sev + "|" + i.cat + "|" + i.msg + "|" + i.fix + "]\n";
  return s;
}

// One row of a table test: body is the inner XML of the document body, profile is JSON text, and
// want lists the findings in the order in which the check must give them.
struct Case {
  const char* name;
  std::string body;
  std::string profile;
  std::vector<Issue> want;
};

// Uses EXPECT rather than ASSERT, so a failing row does not hide the rows after it; the row's name
// in the message tells which one failed.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::vector<Issue> got = run_check(c.body, c.profile);
    // Whole lists are compared, so a surplus finding or a changed order fails just like a wrong
    // text.
    EXPECT_EQ(got, c.want) << c.name << "\n got:\n" << show(got) << " want:\n" << show(c.want);
  }
}

// No character occurs twice, so an excerpt cut one place too early or too late differs visibly
// from the expected one.
const std::string kLong26 = "一二三四五六七八九十甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳";  // 26 characters

}  // namespace

// --- the heading pass -------------------------------------------------------------

TEST(HeadingPass, HeadingsWithoutHeadingStyle) {
  // The message keeps 24 characters: the four of "第一章 " and the first twenty of kLong26. The row
  // that uses this title also puts U+3000 before it and a blank after it, which must be gone
  // before the cut is counted.
  const std::string title30 = "第一章 " + kLong26;  // 30 characters
  // The profile is empty, so nothing is compared with a template. A confidence of 85% is stated in
  // the message, while 0.9 and 0.95 add no suffix. Any heading style silences the finding whatever
  // its level: "1.1 研究背景" passes in Heading4. Without a styles part, Title and lower-case heading1
  // do not count as heading styles.
  run_cases({
      {"chapter, confidence 0.95", P("第一章 绪论"), "{}", {no_style("疑似一级标题未套标题样式：「第一章 绪论」", 1)}},
      {"section, confidence 0.9: no suffix", P("第一节 方法"), "{}",
       {no_style("疑似二级标题未套标题样式：「第一节 方法」", 2)}},
      {"Chinese numeral, confidence 0.85", P("一、引言"), "{}",
       {no_style("疑似一级标题未套标题样式：「一、引言」（置信度 85%）", 1)}},
      {"level 3", P("1.2.1 研究方法"), "{}", {no_style("疑似三级标题未套标题样式：「1.2.1 研究方法」", 3)}},
      {"level 4: plain level name", P("1.2.3.4 细节设计"), "{}",
       {no_style("疑似标题未套标题样式：「1.2.3.4 细节设计」", 4)}},
      // Every id that begins with Heading is a built-in heading style.
      {"Heading4 is a heading style", P("1.1 研究背景", "Heading4"), "{}", {}},
      {"other style ids", P("1.1 研究背景", "Title") + P("2.1 方法", "heading1"), "{}",
       {no_style("疑似二级标题未套标题样式：「1.1 研究背景」", 2),
        no_style("疑似二级标题未套标题样式：「2.1 方法」", 2)}},
      {"stripped, 24 characters", P("\u3000" + title30 + " "), "{}",
       {no_style("疑似一级标题未套标题样式：「" + pyc::cp_prefix(title30, 24) + "」", 1)}},
      {"heading styles pass", P("第一章 绪论", "Heading1") + P("1.1 背景", "Heading3") + P("第二章 方法", "标题 1") +
           P("第三章 结果", "标题1") + P("2.1 数据", "my标题\u30002"),
       "{}", {}},
      {"not a heading", P("绪论") + P("本章介绍研究背景。"), "{}", {}},
  });
}

// Chinese Word and WPS store the built-in heading styles under ids such as
// "1", "2", "3"; the styles part's names tell them.
TEST(HeadingPass, BuiltinHeadingStylesByTheirNames) {
  // The ids 1 and 2 mean nothing by themselves; the names make them headings, and "Heading 2"
  // shows that case does not matter. "heading 10" guards against matching by prefix, which would
  // take it for heading 1.
  const std::string styles = qmtest::w_part(
      "styles",
      R"(<w:style w:type="paragraph" w:styleId="1"><w:name w:val="heading 1"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="2"><w:name w:val="Heading 2"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="a5"><w:name w:val="heading 10"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="a6"><w:name w:val="Normal"/></w:style>)");
  // with_styles decides whether the styles part is packed. The same paragraph with id "1" passes
  // with the part and is reported without it, so the row shows that the name is what counts.
  struct Row {
    const char* name;
    std::string body;
    bool with_styles;
    std::vector<Issue> want;
  };
  const std::vector<Row> rows = {
      {"ids 1 and 2 named heading 1, Heading 2", P("第一章 绪论", "1") + P("1.1 背景", "2"), true, {}},
      {"without the styles part the ids say nothing", P("第一章 绪论", "1"), false,
       {no_style("疑似一级标题未套标题样式：「第一章 绪论」", 1)}},
      {"heading 10 and Normal are no heading styles", P("第一章 绪论", "a5") + P("1.1 背景", "a6"), true,
       {no_style("疑似一级标题未套标题样式：「第一章 绪论」", 1), no_style("疑似二级标题未套标题样式：「1.1 背景」", 2)}},
      {"an id the styles part lacks", P("第一章 绪论", "3"), true,
       {no_style("疑似一级标题未套标题样式：「第一章 绪论」", 1)}},
  };
  for (const Row& r : rows) {
    qmtest::TempDir dir;
    const fs::path p = dir / "论文.docx";
    if (r.with_styles) {
      qmtest::make_docx(p, r.body, {{"word/styles.xml", styles}});
    } else {
      qmtest::make_docx(p, r.body);
    }
    // An empty object is a valid profile that demands nothing, so the findings here come from the
    // headings' styles alone.
    const std::vector<Issue> got = format_check::check(p, Json::object());
    EXPECT_EQ(got, r.want) << r.name << "\n got:\n" << show(got);
  }
  // A heading in a named built-in style is compared with the template's level.
  qmtest::TempDir dir;
  const fs::path p = dir / "论文.docx";
  // Id "1" is named heading 1, so the entry under key "1" applies. The run's size of 30
  // half-points is 15pt and the profile's 32 is 16pt.
  qmtest::make_docx(p, P("第一章 绪论", "1", "30"), {{"word/styles.xml", styles}});
  EXPECT_EQ(format_check::check(p, pyc::json::loads_or_throw(R"({"headings": {"1": {"size": "32"}}})")),
            std::vector<Issue>{head_style("一级标题「第一章 绪论」与模板不符：字号 15pt≠模板 16pt")});
}

TEST(HeadingPass, HeadingStyleAgainstTemplate) {
  // The keys are heading levels and the sizes are half-points, so "32" is shown as 16pt and "28"
  // as 14pt. Level 2 demands no font, and level 3 has no entry.
  const std::string prof = R"({"headings": {"1": {"size": "32", "font": "黑体"}, "2": {"size": "28"}}})";
  // Four characters of "第一章 " and 21 more make 25. The message quotes the first 20, a shorter
  // excerpt than the 24 in the finding for a missing heading style.
  const std::string title25 = "第一章 " + pyc::cp_prefix(kLong26, 21);
  // A comparison needs a value on both sides: a paragraph without direct size or font, or a level
  // without an entry, gives nothing. Sizes compare as numbers, so 32, "32" and " 32.0" are the
  // same demand. Values of the wrong type, such as true for a size or 5 for a font, act like
  // missing ones and do not stop the check. When size and font both differ, one finding carries
  // both, joined by "；".
  run_cases({
      {"size differs", P("第一章 绪论", "Heading1", "30", "黑体"), prof,
       {head_style("一级标题「第一章 绪论」与模板不符：字号 15pt≠模板 16pt")}},
      {"size and font differ, size first", P("第一章 绪论", "Heading1", "30", "宋体"), prof,
       {head_style("一级标题「第一章 绪论」与模板不符：字号 15pt≠模板 16pt；中文字体 宋体≠模板 黑体")}},
      {"font only", P("第一章 绪论", "标题 1", "32", "宋体"), prof,
       {head_style("一级标题「第一章 绪论」与模板不符：中文字体 宋体≠模板 黑体")}},
      // Word shows a chapter title in Heading2 as a level-2 heading.
      {"the view's level decides: the style's", P("第一章 绪论", "Heading2", "32"), prof,
       {head_style("二级标题「第一章 绪论」与模板不符：字号 16pt≠模板 14pt")}},
      {"20 characters", P(title25, "Heading1", "30"), prof,
       {head_style("一级标题「" + pyc::cp_prefix(title25, 20) + "」与模板不符：字号 15pt≠模板 16pt")}},
      {"no direct size or font", P("第一章 绪论", "Heading1"), prof, {}},
      {"matches", P("第一章 绪论", "Heading1", "32", "黑体"), prof, {}},
      {"level without requirement", P("1.1.1 细节", "Heading3", "20", "楷体"), prof, {}},
      {"requirement without font", P("1.1 背景", "Heading2", "28", "楷体"), prof, {}},
      {"size as a number", P("第一章 绪论", "Heading1", "32") + P("第二章 方法", "Heading1", "30"),
       R"({"headings": {"1": {"size": 32}}})", {head_style("一级标题「第二章 方法」与模板不符：字号 15pt≠模板 16pt")}},
      {"size as numeric text", P("第一章 绪论", "Heading1", "32"), R"({"headings": {"1": {"size": " 32.0"}}})", {}},
      {"wrong types count as empty", P("第一章 绪论", "Heading1", "30", "宋体"),
       R"({"headings": {"1": {"size": true, "font": 5}}})", {}},
      {"entry not an object", P("第一章 绪论", "Heading1", "30"), R"({"headings": {"1": "32"}})", {}},
      {"headings not an object", P("第一章 绪论", "Heading1", "30"), R"({"headings": [1, 2]})", {}},
  });
}

// --- the body pass ------------------------------------------------------------------

TEST(BodyPass, BodySizeAgainstTemplate) {
  const std::string prof = R"({"body": {"size": "24"}})";
  std::string five;
  // The sizes run from 21 to 25 half-points, that is 10.5pt to 12.5pt. Against a template of 24
  // the fourth paragraph matches, and the fifth differs but comes after the three findings the
  // pass reports.
  for (int i = 1; i <= 5; ++i) five += P("正文" + std::to_string(i), "", "2" + std::to_string(i));
  // Heading1 at 30 and the paragraph made of blanks at 23 are not compared, and "正文" without a
  // size gives nothing. The unstyled "1.1 背景" at 30 is read as a heading, so it gets the finding
  // for a missing style and none for its size.
  run_cases({
      {"first three differing paragraphs", P("正文", "", "24") + five, prof,
       {body_size("正文段落字号 10.5pt≠模板 12pt"), body_size("正文段落字号 11pt≠模板 12pt"),
        body_size("正文段落字号 11.5pt≠模板 12pt")}},
      // Body text is what the view shows as body text, whatever its style;
      // a heading is none, though it names no style.
      {"which paragraphs count",
       P("第一章 绪论", "Heading1", "30") + P("正文", "Normal", "21") + P("正文", "BodyText", "22") +
           P(" \u3000 ", "", "23") + P("正文") + P("1.1 背景", "", "30"),
       prof,
       {no_style("疑似二级标题未套标题样式：「1.1 背景」", 2), body_size("正文段落字号 10.5pt≠模板 12pt"),
        body_size("正文段落字号 11pt≠模板 12pt")}},
      {"font only requirement", P("正文", "", "21", "楷体"), R"({"body": {"font": "宋体"}})", {}},
      {"body null", P("正文", "", "21"), R"({"body": null})", {}},
      {"body not an object", P("正文", "", "21"), R"({"body": "24"})", {}},
      {"size of the wrong type", P("正文", "", "21"), R"({"body": {"size": [24]}})", {}},
      {"size as a number", P("正文", "", "24") + P("正文", "", "21"), R"({"body": {"size": 24}})",
       {body_size("正文段落字号 10.5pt≠模板 12pt")}},
      {"non-numeric text compared as text", P("正文", "", "24"), R"({"body": {"size": "小四"}})",
       {body_size("正文段落字号 12pt≠模板 小四")}},
  });
}

// Sizes are half-points; the report gives points, with one decimal where
// there is one.
TEST(BodyPass, SizesAreShownInPoints) {
  // profile is spliced into the JSON as it stands: with inner quotes it is text, without them a
  // number. Both forms are read as half-points.
  struct Row {
    const char* sz;
    const char* profile;
    const char* msg;  // "" for no finding
  };
  // Half of 21.5 is 10.75, shown as 10.8, while whole points have no decimal. "24.0" equals 24 and
  // gives no finding. "五号" is not a number, so it is shown unchanged and never equals a numeric
  // size.
  const Row rows[] = {
      {"21", R"("24")", "正文段落字号 10.5pt≠模板 12pt"},
      {"15", "24.0", "正文段落字号 7.5pt≠模板 12pt"},
      {"24", R"("25")", "正文段落字号 12pt≠模板 12.5pt"},
      {"24", R"("21.5")", "正文段落字号 12pt≠模板 10.8pt"},
      {"144", "21", "正文段落字号 72pt≠模板 10.5pt"},
      {"24", R"("24.0")", ""},
      {"21", R"("五号")", "正文段落字号 10.5pt≠模板 五号"},
  };
  for (const Row& r : rows) {
    const std::vector<Issue> got =
        run_check(P("本章介绍研究背景。", "", r.sz), std::string(R"({"body": {"size": )") + r.profile + "}}");
    // *r.msg is the first character of the literal, which is the terminating zero for "", so an
    // empty message stands for an empty list.
    const std::vector<Issue> want = *r.msg ? std::vector<Issue>{body_size(r.msg)} : std::vector<Issue>{};
    EXPECT_EQ(got, want) << r.sz << " against " << r.profile << "\n" << show(got);
  }
}

// --- headings and body text as Word shows them ------------------------------------

namespace {

// Document defaults of 10.5pt 宋体; Normal (id "a") at 12pt; heading 1 (id
// "1") 16pt 黑体 and heading 2 (id "2", based on heading 1) 14pt SimHei,
// the English name of 黑体; a body style "a5" of 10.5pt; heading 3 (id "3")
// stating nothing of its own.
std::string view_styles() {
  // The values must be resolved along basedOn: 2 builds on 1, which builds on a. Style 3 states no
  // size and so shows the 24 half-points of a, which override the 21 of the document defaults; a5
  // sets 21 again for itself.
  return qmtest::w_part(
      "styles",
      R"(<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii="Times New Roman" w:eastAsia="宋体"/>)"
      R"(<w:sz w:val="21"/></w:rPr></w:rPrDefault></w:docDefaults>)"
      R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/>)"
      R"(<w:rPr><w:sz w:val="24"/></w:rPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="1"><w:name w:val="heading 1"/><w:basedOn w:val="a"/>)"
      R"(<w:pPr><w:outlineLvl w:val="0"/></w:pPr><w:rPr><w:rFonts w:eastAsia="黑体"/><w:sz w:val="32"/></w:rPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="2"><w:name w:val="heading 2"/><w:basedOn w:val="1"/>)"
      R"(<w:pPr><w:outlineLvl w:val="1"/></w:pPr><w:rPr><w:rFonts w:eastAsia="SimHei"/><w:sz w:val="28"/></w:rPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="3"><w:name w:val="heading 3"/><w:basedOn w:val="a"/>)"
      R"(<w:pPr><w:outlineLvl w:val="2"/></w:pPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="a5"><w:name w:val="正文缩进"/><w:basedOn w:val="a"/>)"
      R"(<w:rPr><w:sz w:val="21"/></w:rPr></w:style>)");
}

// Chapters numbered 第%1章 and sections %1.%2 followed by a blank.
std::string view_numbering() {
  // The %1 and %2 stand for the counters of the first and second level, so the first section of
  // the first chapter reads 1.1. Level 0 states no w:suff, for which the standard's default is a
  // tab; the expected finding still shows one blank, as "第1章 绪论".
  return qmtest::w_part(
      "numbering",
      R"(<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/>)"
      R"(<w:lvlText w:val="第%1章"/></w:lvl><w:lvl w:ilvl="1"><w:start w:val="1"/><w:numFmt w:val="decimal"/>)"
      R"(<w:lvlText w:val="%1.%2"/><w:suff w:val="space"/></w:lvl></w:abstractNum>)"
      R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)");
}

// One run of `text` with the inner XML `rpr` of its w:rPr.
std::string R(std::string_view text, std::string_view rpr = "") {
  // text is escaped, but rpr goes in as it stands, so it must be well-formed XML such as the
  // results of east_asia and size.
  std::string x = "<w:r>";
  if (!rpr.empty()) x += "<w:rPr>" + std::string(rpr) + "</w:rPr>";
  return x + "<w:t xml:space=\"preserve\">" + esc(text) + "</w:t></w:r>";
}

// A paragraph of `runs` in style `style` ("" for none), with more inner XML
// `ppr` of its w:pPr.
std::string Para(std::string_view style, const std::string& runs, std::string_view ppr = "") {
  // w:pStyle is written first because the schema wants it at the head of w:pPr. runs and ppr are
  // inserted unescaped.
  std::string x = "<w:p>";
  if (!style.empty() || !ppr.empty()) {
    x += "<w:pPr>";
    if (!style.empty()) x += "<w:pStyle w:val=\"" + std::string(style) + "\"/>";
    x += std::string(ppr) + "</w:pPr>";
  }
  return x + runs + "</w:p>";
}

// ilvl counts from zero: 0 numbers a chapter and 1 a section. The numId is fixed at 1, the one
// list that view_numbering defines, so this works with documents built by check_styled.
std::string numbered(int ilvl) {
  return "<w:numPr><w:ilvl w:val=\"" + std::to_string(ilvl) + "\"/><w:numId w:val=\"1\"/></w:numPr>";
}
std::string east_asia(std::string_view font) { return "<w:rFonts w:eastAsia=\"" + std::string(font) + "\"/>"; }
// The value is in half-points, so size("30") means 15pt. When joined with east_asia in one w:rPr,
// the font must come first.
std::string size(std::string_view half_points) { return "<w:sz w:val=\"" + std::string(half_points) + "\"/>"; }

// Differs from run_check by packing the styles and numbering parts, which the ids "1", "2", "3"
// and "a5" and the elements from numbered() need in order to mean anything.
std::vector<Issue> check_styled(const std::string& body, const std::string& profile_json) {
  qmtest::TempDir dir;
  const fs::path p = dir / "论文.docx";
  qmtest::make_docx(p, body, {{"word/styles.xml", view_styles()}, {"word/numbering.xml", view_numbering()}});
  return format_check::check(p, pyc::json::loads_or_throw(profile_json));
}

// Style 1 meets level 1 as it is, and style 2 meets level 2 because SimHei counts as 黑体. Style 3
// does not meet level 3: it shows 24 half-points where 28 are wanted.
const std::string kStyledProfile =
    R"({"headings": {"1": {"size": "32", "font": "黑体"}, "2": {"size": "28", "font": "黑体"},)"
    R"( "3": {"size": "28"}}, "body": {"size": "24"}})";

}  // namespace

// Each paragraph below that is neither a heading nor body text carries a
// size and a number that the check would report were it judged.
TEST(AsWordShows, OnlyHeadingsAndBodyTextAreJudged) {
  // 18 half-points are 9pt against a body size of 12pt, so a paragraph wrongly taken for body text
  // would add a finding to the expected list.
  const std::string small = size("18");
  // Six kinds of paragraph in small type must stay out: the abstract, the contents line, the table
  // cell, the text box, the code line and the caption. The cell and the text box also start with
  // numbers that read like section headings. The unstyled body paragraph shows Normal's 12pt and
  // so passes, while the a5 one shows 10.5pt and is reported.
  const std::string body =
      // Front matter: the cover, the abstract and a contents line.
      Para("", R("毕业设计（论文）", size("44"))) + Para("", R("摘  要")) + Para("", R("本文研究格式检查。", small)) +
      Para("TOC1", R("1.1 研究背景\t1", small)) +
      // Word numbers the chapter 第1章 and the section 1.1.
      Para("1", R("绪论", size("30")), numbered(0)) + Para("2", R("研究背景"), numbered(1)) +
      Para("", R("论文在格式方面的问题很多。")) + Para("a5", R("本节给出研究方法。")) +
      "<w:tbl><w:tr><w:tc>" + Para("", R("1.2 数据", small)) + "</w:tc></w:tr></w:tbl>" +
      R"(<w:p><w:r><w:pict><v:shape xmlns:v="urn:schemas-microsoft-com:vml"><v:textbox><w:txbxContent>)" +
      Para("", R("2.1 输入层", small)) + "</w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>" +
      Para("", R("for (int i = 0; i < 3; ++i) {}", R"(<w:rFonts w:ascii="Consolas" w:hAnsi="Consolas"/>)" + small)) +
      Para("", R("图1.1 系统结构", small)) +
      // A typed number without a heading style; a heading by its outline
      // level alone, whose text reads as no heading: no confidence to state.
      Para("", R("1.2 研究内容")) + Para("", R("结果分析"), R"(<w:outlineLvl w:val="0"/>)") +
      Para("", R("参考文献")) + Para("", R("[1] 张三. 题名[J]. 期刊, 2020."));
  // The heading pass gives its three findings in document order before the body pass gives its
  // one. "第1章" comes from the numbering part, as the paragraph's own text is just "绪论". The second
  // check_styled call, in the streamed message, runs only if the comparison fails.
  EXPECT_EQ(check_styled(body, kStyledProfile),
            (std::vector<Issue>{head_style("一级标题「第1章 绪论」与模板不符：字号 15pt≠模板 16pt"),
                                no_style("疑似二级标题未套标题样式：「1.2 研究内容」", 2),
                                no_style("疑似一级标题未套标题样式：「结果分析」", 1),
                                body_size("正文段落字号 10.5pt≠模板 12pt")}))
      << show(check_styled(body, kStyledProfile));
}

// A heading's size and East-Asian font are those Word shows most of its
// characters in, resolved through its style; fonts compare under their
// other names.
TEST(AsWordShows, HeadingsAreComparedWithWhatWordShows) {
  const std::string songti = east_asia("宋体");
  // para is the whole document body of the row, so the findings can come from that one paragraph
  // alone.
  struct Row {
    const char* name;
    std::string para;
    std::vector<Issue> want;
  };
  // Characters are counted across runs. In "第一章 " plus "绪论与研究背景" three Chinese characters are in
  // 宋体 and seven in the style's 黑体, so 黑体 is compared. The size works alike: three characters at
  // 15pt lose to eight at 16pt. "1 " in 宋体 holds no Chinese character and has no say in the
  // East-Asian font. The level 3 row shows inheritance: 24 half-points from Normal, 12pt against
  // 14pt.
  const std::vector<Row> rows = {
      {"the style's 16pt 黑体", Para("1", R("第一章 绪论")), {}},
      {"SimHei is 黑体", Para("1", R("第一章 绪论", east_asia("SimHei"))), {}},
      {"SimHei through the style", Para("2", R("1.1 背景")), {}},
      {"another East-Asian font", Para("1", R("第一章 绪论", songti)),
       {head_style("一级标题「第一章 绪论」与模板不符：中文字体 宋体≠模板 黑体")}},
      {"the Latin font is no East-Asian font", Para("1", R("第一章 绪论", R"(<w:rFonts w:ascii="宋体" w:hAnsi="宋体"/>)")), {}},
      {"text without Chinese shows no East-Asian font", Para("1", R("1 ", songti) + R("绪论")), {}},
      {"most Chinese characters decide", Para("1", R("第一章 ", songti) + R("绪论与研究背景")), {}},
      {"most characters decide the size", Para("1", R("第一章", size("30")) + R(" 绪论与研究背景")), {}},
      {"a direct size", Para("1", R("第一章 绪论", size("21"))),
       {head_style("一级标题「第一章 绪论」与模板不符：字号 10.5pt≠模板 16pt")}},
      {"a style that states no size shows Normal's", Para("3", R("1.1.1 方法")),
       {head_style("三级标题「1.1.1 方法」与模板不符：字号 12pt≠模板 14pt")}},
  };
  for (const Row& r : rows) {
    const std::vector<Issue> got = check_styled(r.para, kStyledProfile);
    EXPECT_EQ(got, r.want) << r.name << "\n" << show(got);
  }
}

// --- the margin pass --------------------------------------------------------------------

TEST(MarginPass, MainSectionAgainstTemplate) {
  // This w:sectPr stands at the end of the body and so describes the last section. Its values are
  // in twips: 1440 is one inch.
  const std::string sect = Sect(R"(w:top="1440" w:bottom="1440" w:left="1800" w:right="1800" w:header="851")");
  // A cover set up on its own: its last paragraph ends a section of other margins.
  const std::string cover = P("学位论文") + "<w:p><w:pPr>" + Sect(R"(w:top="2000" w:bottom="2000" w:left="1000")") +
                            "</w:pPr></w:p>";
  const std::string body = P("第一章 绪论", "Heading1") + P("正文") + P("正文") + P("正文");
  // Which section counts depends on its content, not its place: with three covers and a single
  // body paragraph the cover's 2000 is what is compared. Findings follow the order top, bottom,
  // left, right however the profile lists its keys, and the values stay in twips. An edge that is
  // missing or empty on one side is skipped, and 1440.0 as text equals 1440.
  run_cases({
      {"the body section, not the cover", cover + body + sect,
       R"({"page": {"top": "1440", "bottom": "1440", "left": "1800", "right": "1800"}})", {}},
      {"the cover's margins differ from the body's", cover + body + sect,
       R"({"page": {"top": "2000", "bottom": "2000", "left": "1000"}})",
       {margin("页边距 top: 实际 1440 ≠ 模板 2000"), margin("页边距 bottom: 实际 1440 ≠ 模板 2000"),
        margin("页边距 left: 实际 1800 ≠ 模板 1000")}},
      {"a cover longer than the body", cover + cover + cover + P("正文") + sect,
       R"({"page": {"top": "2000", "bottom": "2000", "left": "1000"}})", {}},
      {"edges in order, as stored", P("正文") + sect,
       R"({"page": {"right": 1797, "left": "1800", "top": "1701", "bottom": "1440"}})",
       {margin("页边距 top: 实际 1440 ≠ 模板 1701"), margin("页边距 right: 实际 1800 ≠ 模板 1797")}},
      {"absent on either side", P("正文") + Sect(R"(w:top="1440")") + sect,
       R"({"page": {"top": "1701", "bottom": "1000", "left": ""}})", {margin("页边距 top: 实际 1440 ≠ 模板 1701")}},
      {"numeric text read as a number", P("正文") + sect, R"({"page": {"top": "1440.0", "left": 1800}})", {}},
      {"page not an object", P("正文") + sect, R"({"page": 1440})", {}},
      {"values of the wrong type", P("正文") + sect, R"({"page": {"top": true, "bottom": null, "left": {}}})", {}},
  });
}

// --- the table pass ----------------------------------------------------------------------

TEST(TablePass, VerticalLinesWhereTheTemplateIsThreeLine) {
  // Three tables in a row: one with a single row and side borders, a proper three-line table, and
  // one with vertical lines. The third alone is reported, yet as 表 3, because the number counts
  // the tables that pass too.
  const std::string body =
      Tbl(1, "top bottom left right") + Tbl(3, "top bottom") + Tbl(2, "top bottom left right insideV") + P("正文");
  // The pass runs only for the JSON value true. The text "true", the number 1, false and null
  // leave it off, as does a "tables" value that is no object.
  run_cases({
      {"index among all tables", body, R"({"tables": {"threeLine": true}})",
       {table("表 3 含竖线/左右边线，非标准三线表")}},
      {"threeLine false", body, R"({"tables": {"threeLine": false}})", {}},
      {"threeLine null", body, R"({"tables": {"threeLine": null}})", {}},
      {"threeLine as text", body, R"({"tables": {"threeLine": "true"}})", {}},
      {"threeLine as 1", body, R"({"tables": {"threeLine": 1}})", {}},
      {"tables not an object", body, R"({"tables": true})", {}},
  });
}

// A data table drawn only by its table style, which inherits the grid along
// basedOn ("Table Grid" under the id a3), has vertical lines; a cover form
// before it with cell underlines has none.
TEST(TablePass, GridInheritedThroughTheTableStyle) {
  // a3 states no borders itself and gets them from a2. A check that looked at the table's own
  // borders, or at a3 alone, would see no vertical line.
  const std::string styles = qmtest::w_part(
      "styles",
      R"(<w:style w:type="table" w:styleId="a2"><w:name w:val="Grid Base"/><w:tblPr><w:tblBorders>)"
      R"(<w:top w:val="single" w:sz="4"/><w:left w:val="single" w:sz="4"/><w:bottom w:val="single" w:sz="4"/>)"
      R"(<w:right w:val="single" w:sz="4"/><w:insideH w:val="single" w:sz="4"/><w:insideV w:val="single" w:sz="4"/>)"
      R"(</w:tblBorders></w:tblPr></w:style><w:style w:type="table" w:styleId="a3"><w:name w:val="Table Grid"/>)"
      R"(<w:basedOn w:val="a2"/></w:style>)");
  const std::string underline = R"(<w:tcPr><w:tcBorders><w:bottom w:val="single" w:sz="4"/></w:tcBorders></w:tcPr>)";
  // The form has bottom borders on single cells and none on the table, so it gives no finding, but
  // it still counts as table 1.
  const std::string form = "<w:tbl><w:tblPr/><w:tr><w:tc><w:p/></w:tc><w:tc>" + underline +
                           "<w:p/></w:tc></w:tr><w:tr><w:tc><w:p/></w:tc><w:tc>" + underline + "<w:p/></w:tc></w:tr></w:tbl>";
  const std::string data = R"(<w:tbl><w:tblPr><w:tblStyle w:val="a3"/></w:tblPr>)"
                           "<w:tr><w:tc><w:p/></w:tc><w:tc><w:p/></w:tc></w:tr>"
                           "<w:tr><w:tc><w:p/></w:tc><w:tc><w:p/></w:tc></w:tr></w:tbl>";
  qmtest::TempDir dir;
  const fs::path p = dir / "论文.docx";
  // The styles part does not define Heading1; the id itself marks the paragraph as a heading, so
  // no heading finding joins the expected one. The data table is the second in the document, hence
  // 表 2.
  qmtest::make_docx(p, form + P("第一章 绪论", "Heading1") + data, {{"word/styles.xml", styles}});
  EXPECT_EQ(format_check::check(p, pyc::json::loads_or_throw(R"({"tables": {"threeLine": true}})")),
            std::vector<Issue>{table("表 2 含竖线/左右边线，非标准三线表")});
}

// --- the reference pass -------------------------------------------------------------------

TEST(ReferencePass, GapsYearsAndTypeMarks) {
  // A complete entry with a mark, a type letter and a year, which gives no finding of its own.
  const std::string ok = "[1] 张三. 题名[J]. 期刊, 2020.";
  // The gap finding comes first, then the entries in order, with the year before the type. Marks
  // 1, 2, 4 and 7 lack 3, 5 and 6. A year needs exactly four ASCII digits in a row, so "120201"
  // and "20１９" do not count, but the mark [1999] does. An entry stops at the next mark or
  // paragraph: the 2021 in the paragraph after [3] does not belong to it. Neither [R] nor a
  // lower-case [j] is taken as a type mark.
  run_cases({
      {"gap, then entries in order",
       P("参考文献") + P(ok) + P("[2] 李四. 书名. 北京: 出版社.") + P("[4] 王五. 书名[M]. 2019.") +
           P("[7] 赵六. 报告[R]. 1998."),
       "{}",
       {gap("参考文献编号不连续，缺 [3, 5, 6]"), no_year("条目缺出版年：「[2] 李四. 书名. 北京: 出版社.」"),
        no_type("条目缺文献类型标记 [J]/[M] 等：「[2] 李四. 书名. 北京: 出版社.」"),
        no_type("条目缺文献类型标记 [J]/[M] 等：「[7] 赵六. 报告[R]. 1998.」")}},
      {"single mark: no gap", P("参考文献") + P("[5] 张三. 题名[J]. 2020."), "{}", {}},
      {"type letters", P("参考文献") + P("[1] a[M] 2020 [2] b[D] 2020 [3] c[C] 2020 [4] d[N] 2020 [5] e[j] 2020"),
       "{}", {no_type("条目缺文献类型标记 [J]/[M] 等：「[5] e[j] 2020」")}},
      {"a year is four digits of their own, also in the mark",
       P("参考文献") + P("[1] a[J] 120201") + P("[2] b[J] 20１９x") + P("[1999] c[J]"), "{}",
       {gap("参考文献编号不连续，缺 [3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, …]"),
        no_year("条目缺出版年：「[1] a[J] 120201」"), no_year("条目缺出版年：「[2] b[J] 20１９x」")}},
      {"years from 1000 to this year",
       P("参考文献") + P("[1] a[J] 1899") + P("[2] b[J] 20x1") + P("[3] c[J] 1865") + P("[4] d[J] 9999"), "{}",
       {no_year("条目缺出版年：「[2] b[J] 20x1」"), no_year("条目缺出版年：「[4] d[J] 9999」")}},
      {"entry ends at the next mark or line feed", P("参考文献[1] 张三[J][2] 李四 2019") + P("[3] 王五[M]") + P("2021 续行"),
       "{}",
       {no_year("条目缺出版年：「[1] 张三[J]」"), no_type("条目缺文献类型标记 [J]/[M] 等：「[2] 李四 2019」"),
        no_year("条目缺出版年：「[3] 王五[M]」")}},
  });
}

// Order, repeats, leading zeros and full-width digits do not matter. The range starts at the
// smallest mark, so [0][2] lacks 1. Twenty missing numbers are listed in full; from the
// twenty-first on an ellipsis follows, so [1][22] has none and [1][23] has one. [1][20230101]
// leaves out millions of numbers yet gives the same short list. Marks such as 99999999999999999998
// exceed 64 bits and must still be compared exactly.
TEST(ReferencePass, NumberingGapsAtTheirBounds) {
  struct GapCase {
    std::string marks;
    std::string want;  // "" for no gap finding
  } cases[] = {
      {"[1][2][3]", ""},
      {"[3][1][1][2]", ""},
      {"[1][3]", "[2]"},
      {"[01][003]", "[2]"},
      {"[１][３]", "[2]"},
      {"[1][22]", "[2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21]"},
      {"[1][23]", "[2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, …]"},
      {"[1][3][5][7][9][11][13][15][17][19][21][23][25][27][29][31][33][35][37][39][41][43]",
       "[2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40, …]"},
      {"[1][20230101]", "[2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, …]"},
      {"[99999999999999999998][100000000000000000001]", "[99999999999999999999, 100000000000000000000]"},
      {"[0][2]", "[1]"},
  };
  for (const GapCase& c : cases) {
    // _check_refs is called directly on records that carry nothing but text, so no document is
    // needed; the other fields keep their defaults.
    std::vector<zudovudud::ParaRecord> paras(2);
    paras[0].text = "参考文献";
    paras[1].text = c.marks;
    std::vector<Issue> got = format_check::_check_refs(paras);
    // Bare marks have neither year nor type, so each row also gives 低 findings. Filtering on 中
    // leaves the gap findings.
    std::vector<Issue> gaps;
    for (const Issue& i : got)
      if (i.sev == "中") gaps.push_back(i);
    if (c.want.empty()) {
      EXPECT_TRUE(gaps.empty()) << c.marks << "\n" << show(gaps);
    } else {
      EXPECT_EQ(gaps, std::vector<Issue>{gap("参考文献编号不连续，缺 " + c.want)}) << c.marks << "\n" << show(gaps);
    }
  }
}

TEST(ReferencePass, SegmentStartsAtTheFirstMentionAndHolds4000Characters) {
  // Turns a list of texts into paragraphs in the same order and hands them to _check_refs, which
  // joins them with line feeds for its search.
  auto refs = [](std::vector<std::string> texts) {
    std::vector<zudovudud::ParaRecord> paras(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) paras[i].text = texts[i];
    return format_check::_check_refs(paras);
  };
  // Marks before the first 参考文献 and texts without it give nothing.
  EXPECT_TRUE(refs({"[1] 甲", "[5] 乙"}).empty());
  // [1] stands before the mention and is ignored. Were it counted, the range would start at 1 and
  // the gap would be [2, 4] instead of [4].
  EXPECT_EQ(refs({"[1] 甲[J] 2020", "参考文献", "[3] 乙[J] 2020", "[5] 丙[J] 2020"}),
            std::vector<Issue>{gap("参考文献编号不连续，缺 [4]")});
  // The first mention may be a contents line: the segment starts there.
  EXPECT_EQ(refs({"目录", "参考文献 30", "正文 [8] 甲[J] 2020", "参考文献", "[1] 乙[J] 2020"}),
            std::vector<Issue>{gap("参考文献编号不连续，缺 [2, 3, 4, 5, 6, 7]")});

  // "参考文献" + line feed + 2 + filler: a mark whose closing bracket is the
  // 4000th character counts; one character later it is cut off.
  const std::string head = "[1] 甲[J] 2020 ";
  // Shift 0 places the last bracket exactly on the limit, shift 1 one character past it.
  for (int shift : {0, 1}) {
    const std::size_t before = 4 + 1 + pyc::cp_len(head);
    std::string filler;
    // Lengths are in characters, not bytes: 字 takes three bytes in UTF-8 but counts once. head has
    // 14 characters, so before is 19, and 3978 filler characters put "[3]" on places 3998 to 4000.
    // One more pushes the closing bracket out, and the remaining "[3" is no mark.
    for (std::size_t i = 0; i < 4000 - before - 3 + shift; ++i) filler += "字";
    const std::vector<Issue> got = refs({"参考文献", head + filler + "[3]"});
    if (shift == 0) {
      EXPECT_EQ(got, (std::vector<Issue>{gap("参考文献编号不连续，缺 [2]"), no_year("条目缺出版年：「[3]」"),
                                         no_type("条目缺文献类型标记 [J]/[M] 等：「[3]」")}));
    } else {
      // With [3] cut off, [1] is the single entry left, and it has both year and type.
      EXPECT_TRUE(got.empty()) << show(got);
    }
  }
}

TEST(ReferencePass, ExcerptIsTheStrippedEntryCutTo30Characters) {
  // The cut at 30 falls right after kLong26, so the excerpt is "[3] " with its 26 characters and
  // without 甲乙丙.
  const std::string entry = "[3] " + kLong26 + "甲乙丙";  // 33 characters
  std::vector<zudovudud::ParaRecord> paras(3);
  paras[0].text = "参考文献";
  // Blanks at either end must not reach the excerpt or use up any of its 30 characters. Marks 3
  // and 4 are neighbours, so no gap finding appears.
  paras[1].text = "\u3000" + entry + "  ";
  paras[2].text = "[4] 短 ";
  EXPECT_EQ(format_check::_check_refs(paras),
            (std::vector<Issue>{no_year("条目缺出版年：「" + pyc::cp_prefix(entry, 30) + "」"),
                                no_type("条目缺文献类型标记 [J]/[M] 等：「" + pyc::cp_prefix(entry, 30) + "」"),
                                no_year("条目缺出版年：「[4] 短」"), no_type("条目缺文献类型标记 [J]/[M] 等：「[4] 短」")}));
}

// --- the whole check ----------------------------------------------------------------------

TEST(Check, PassesInOrderAndProfileShapes) {
  // The table comes first in the document and the reference list last: the
  // findings come in the order of the passes.
  const std::string body = Tbl(2, "top bottom insideV left right") + P("第一章 绪论", "", "21") +
                           P("1.1 背景", "Heading2", "28") + P("正文", "", "21") + P("参考文献") +
                           P("[1] 甲[J] 2020") + P("[3] 乙[J]") + Sect(R"(w:top="1440")");
  // With this profile each pass has something to report, so the expected list shows the order of
  // the passes: headings, body, margins, tables, references.
  const std::string full =
      R"({"headings": {"2": {"size": "30"}}, "body": {"size": "24"}, "page": {"top": "1701"},)"
      R"( "tables": {"threeLine": true}})";
  // The second profile has keys the check does not use. Missing heading styles and reference
  // findings still come, since they need no template; the comparisons with a template fall away.
  run_cases({
      {"all passes", body, full,
       {no_style("疑似一级标题未套标题样式：「第一章 绪论」", 1), head_style("二级标题「1.1 背景」与模板不符：字号 14pt≠模板 15pt"),
        body_size("正文段落字号 10.5pt≠模板 12pt"), margin("页边距 top: 实际 1440 ≠ 模板 1701"),
        table("表 1 含竖线/左右边线，非标准三线表"), gap("参考文献编号不连续，缺 [2]"), no_year("条目缺出版年：「[3] 乙[J]」")}},
      {"a profile without the four keys", body, R"({"source": "模板.docx", "levels": {}})",
       {no_style("疑似一级标题未套标题样式：「第一章 绪论」", 1), gap("参考文献编号不连续，缺 [2]"),
        no_year("条目缺出版年：「[3] 乙[J]」")}},
  });
}

// The path does not exist, so a check that opened the thesis first would fail with another kind of
// error. The TypeError shows that the profile is tested before the file is touched.
TEST(Check, RefusesAProfileThatIsNoObjectBeforeOpeningTheThesis) {
  for (const char* text : {"[]", "null", "\"x\"", "3", "true"}) {
    try {
      format_check::check("/no/such/thesis.docx", pyc::json::loads_or_throw(text));
      // Reached when check returns normally; without it a profile wrongly accepted would pass the
      // test.
      ADD_FAILURE() << text;
    } catch (const pyc::Error& e) {
      EXPECT_EQ(e.kind(), "TypeError") << text;
      EXPECT_TRUE(pyc::startswith(e.message(), "格式画像必须是 JSON 对象")) << e.message();
    }
  }
}

// A styles part that is not well-formed costs the style names and what the
// styles state, nothing else.
TEST(Check, StylesPartThatCannotBeReadLeavesTheDocumentsOwnValues) {
  // The unfinished "<w:styles" makes the part unreadable. Heading1 is still known by its id, and
  // the sizes and borders stand in the document itself, so all three comparisons can still be
  // made.
  qmtest::TempDir dir;
  const fs::path p = dir / "论文.docx";
  qmtest::make_docx(p, P("第一章 绪论", "Heading1", "30") + P("正文", "", "21") + Tbl(2, "top bottom insideV"),
                    {{"word/styles.xml", "<w:styles"}});
  EXPECT_EQ(format_check::check(p, pyc::json::loads_or_throw(
                                       R"({"headings": {"1": {"size": "32"}}, "body": {"size": "24"},)"
                                       R"( "tables": {"threeLine": true}})")),
            (std::vector<Issue>{head_style("一级标题「第一章 绪论」与模板不符：字号 15pt≠模板 16pt"),
                                body_size("正文段落字号 10.5pt≠模板 12pt"), table("表 1 含竖线/左右边线，非标准三线表")}));
}

TEST(Check, ThesisThatCannotBeOpenedReachesTheCaller) {
  qmtest::TempDir dir;
  qmtest::write_bytes(dir / "a.docx", "not a zip");
  qmtest::make_package(dir / "b.docx", {{"word/other.xml", "<a/>"}});
  qmtest::make_package(dir / "c.docx", {{"word/document.xml", "<w:document"}});
  // The four files fail at different stages: no file, no zip archive, no word/document.xml in the
  // package, and a main part that is not well-formed. Each must reach the caller as pyc::Error,
  // not as an empty list of findings.
  for (const fs::path& p : {dir / "none.docx", dir / "a.docx", dir / "b.docx", dir / "c.docx"})
    EXPECT_THROW(format_check::check(p, Json::object()), pyc::Error) << p;
}

// --- the report ---------------------------------------------------------------------------

TEST(Render, ReportByteForByte) {
  qmtest::TempDir dir;
  const fs::path p = dir / "张三-论文.docx";
  qmtest::make_docx(p, P("第一章 绪论") + P("1.1 背景", "Heading2", "28") + P("参考文献") + P("[1] 甲. 书名. 2020") +
                           P("[2] 乙[J] 2021") + Sect(R"(w:left="1800")"));
  // The four findings come out as 高, 中, 中, 低: the chapter without a style, the 1.1 heading, the
  // left margin, and entry [1] without a type mark.
  std::vector<Issue> issues = format_check::check(
      p, pyc::json::loads_or_throw(R"({"headings": {"2": {"size": "30"}}, "page": {"left": "1701"}})"));
  // Put the 低 finding first and add one of an unknown severity: the sort is
  // stable and ranks any other severity after 低.
  ASSERT_EQ(issues.size(), 4u);
  // Moves the last element to the front, which gives 低, 高, 中, 中. A report that kept the order it
  // was given would now fail.
  std::rotate(issues.begin(), issues.end() - 1, issues.end());
  issues.push_back({"严重", "其他", "x", "y"});
  // The numbers are assigned after sorting. The heading shows the file name without its folder,
  // and the text ends with a line feed after the last fix line.
  EXPECT_EQ(format_check::_render(issues, p.string()),
            "# 格式诊断报告（对照学校模板）\n"
            "\n"
            "论文：张三-论文.docx\n"
            "\n"
            "共 5 项问题：\n"
            "\n"
            "**1. [高] 标题层级** — 疑似一级标题未套标题样式：「第一章 绪论」\n"
            "   → 修正：headings-fix 自动套 Heading1 样式，使 Word 可一键生成目录\n"
            "\n"
            "**2. [中] 标题样式** — 二级标题「1.1 背景」与模板不符：字号 14pt≠模板 15pt\n"
            "   → 修正：按模板标题样式修正字体/字号\n"
            "\n"
            "**3. [中] 页边距** — 页边距 left: 实际 1800 ≠ 模板 1701\n"
            "   → 修正：按模板页边距调整\n"
            "\n"
            "**4. [低] 参考文献** — 条目缺文献类型标记 [J]/[M] 等：「[1] 甲. 书名. 2020」\n"
            "   → 修正：ref-reformat 按 GB/T 7714 标注类型\n"
            "\n"
            "**5. [严重] 其他** — x\n"
            "   → 修正：y\n");
  // The sorted order stays in the caller's list.
  std::vector<std::string> sevs;
  for (const Issue& i : issues) sevs.push_back(i.sev);
  // The two 中 findings keep their order: the heading style came before the margin in the input and
  // still does.
  EXPECT_EQ(sevs, (std::vector<std::string>{"高", "中", "中", "低", "严重"}));
  EXPECT_EQ(issues[1].cat, "标题样式");
}

TEST(Render, NoFindingsAndFileNames) {
  // _render sorts the caller's list in place, so it is given named variables here.
  std::vector<Issue> none;
  // Without findings the report ends right after its last sentence, with no line feed.
  EXPECT_EQ(format_check::_render(none, "a/b/论文.docx"),
            "# 格式诊断报告（对照学校模板）\n\n论文：论文.docx\n\n✅ 未发现明显格式规范问题。");
  EXPECT_EQ(format_check::_render(none, "论文.docx"),
            "# 格式诊断报告（对照学校模板）\n\n论文：论文.docx\n\n✅ 未发现明显格式规范问题。");
  std::vector<Issue> one = {{"中", "表格", "m", "f"}};
  // A path that ends in a slash has an empty file name, so nothing follows "论文：". The path is used
  // as text here; no file needs to exist.
  EXPECT_EQ(format_check::_render(one, "dir/"),
            "# 格式诊断报告（对照学校模板）\n\n论文：\n\n共 1 项问题：\n\n**1. [中] 表格** — m\n   → 修正：f\n");
}

// --- the command line ------------------------------------------------------------------------

namespace {

// A status of -1 means that main has not returned one, and it differs from the 0 and 1 the tests
// expect.
struct CmdRun {
  int status = -1;
  std::string out;
};

// Runs the command with its output going to a string stream. The process's real standard output is
// captured at the same time to show that main writes through the stream it was given and not
// around it.
CmdRun run_cmd(const std::vector<std::string>& argv) {
  std::ostringstream out;
  CmdRun r;
  testing::internal::CaptureStdout();
  try {
    r.status = format_check::main(argv, out);
  } catch (...) {
    // GoogleTest allows one capture of standard output at a time, so it must be ended before the
    // exception goes on; otherwise the next CaptureStdout would abort the test program.
    testing::internal::GetCapturedStdout();
    throw;
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  r.out = out.str();
  return r;
}

// Returns the error's kind, or "" when main returns normally. out_text is filled only when a
// pyc::Error is caught, so callers preset it to "unset" and can tell "nothing printed" from "did
// not throw". Exceptions of other types pass through.
std::string kind_thrown(const std::vector<std::string>& argv, std::string* out_text = nullptr) {
  std::ostringstream out;
  try {
    format_check::main(argv, out);
  } catch (const pyc::Error& e) {
    if (out_text) *out_text = out.str();
    return e.kind();
  }
  return "";
}

// dir must stay the first member: members are initialized in order of declaration, and the three
// paths are built from it.
struct CmdFixture {
  qmtest::TempDir dir;
  fs::path thesis = dir / "论文.docx";
  fs::path profile = dir / "profile.json";
  fs::path clean = dir / "clean.docx";
  CmdFixture() {
    // This thesis gives two findings with the profile: a heading without a style, and a top margin
    // of 1440 against 1701. The second document has no w:sectPr, so there is no margin to compare
    // and it stays without findings.
    qmtest::make_docx(thesis, P("一、引言") + Sect(R"(w:top="1440")"));
    qmtest::make_docx(clean, P("正文"));
    qmtest::write_bytes(profile, R"({"page": {"top": "1701"}})");
  }
};

}  // namespace

TEST(Command, UsageStatusAndOutput) {
  CmdFixture f;
  const std::string usage = "用法: format-check 客户论文.docx profile.json [-o 报告.md]\n";
  std::vector<Issue> issues = format_check::check(f.thesis, pyc::json::loads_or_throw(R"({"page": {"top": "1701"}})"));
  const std::string report = format_check::_render(issues, f.thesis.string());
  // Makes sure the report used as expected output below really holds both findings, so that the
  // comparisons are not made with an empty report.
  ASSERT_TRUE(pyc::contains(report, "共 2 项问题"));
  std::vector<Issue> none;
  const std::string clean = format_check::_render(none, f.clean.string());
  const std::string t = f.thesis.string(), pr = f.profile.string();

  // An -o without a value after it gives the usage text and status 1, even behind an unknown
  // argument. An -o with an empty value acts as if it were absent, and unknown arguments such as
  // --verbose are ignored. Findings do not change the status: a thesis with problems still returns
  // 0.
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string out;
  } cases[] = {
      {{"format-check"}, 1, usage},
      {{"format-check", t}, 1, usage},
      {{"format-check", t, pr}, 0, report + "\n"},
      {{"format-check", f.clean.string(), pr}, 0, clean + "\n"},
      {{"format-check", t, pr, "--verbose", "x"}, 0, report + "\n"},
      {{"format-check", t, pr, "-o", ""}, 0, report + "\n"},
      {{"format-check", t, pr, "-o"}, 1, usage},
      {{"format-check", t, "-o"}, 1, usage},
      {{"format-check", t, pr, "x", "-o"}, 1, usage},
  };
  for (const Case& c : cases) {
    const CmdRun r = run_cmd(c.argv);
    EXPECT_EQ(r.status, c.status) << pyc::join(c.argv, " ");
    EXPECT_EQ(r.out, c.out) << pyc::join(c.argv, " ");
  }
  // Nothing but the inputs is left in the folder.
  std::size_t n = 0;
  // is_regular_file() adds 0 or 1. The fixture wrote three files, so a fourth would be something
  // the command left behind.
  for (const auto& e : fs::directory_iterator(f.dir.path())) n += e.is_regular_file();
  EXPECT_EQ(n, 3u);
}

TEST(Command, WritesTheReportFile) {
  CmdFixture f;
  std::vector<Issue> issues = format_check::check(f.thesis, pyc::json::loads_or_throw(R"({"page": {"top": "1701"}})"));
  const std::string report = format_check::_render(issues, f.thesis.string());
  const fs::path md = f.dir / "报告.md";
  // A target that already exists must be replaced completely; the comparison of its bytes below
  // would show old text left in it.
  qmtest::write_bytes(md, "old content that is longer than nothing");
  // The second command line has two -o options. The first one is used, so both runs must print and
  // write the same thing, and other.md must not appear.
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"format-check", f.thesis.string(), f.profile.string(), "-o", md.string()},
        std::vector<std::string>{"format-check", f.thesis.string(), f.profile.string(), "-o", md.string(), "-o",
                                 "other.md"}}) {
    const CmdRun r = run_cmd(argv);
    EXPECT_EQ(r.status, 0);
    // The screen gets the report, a blank line and a note with the path; the file gets the bare
    // report.
    EXPECT_EQ(r.out, report + "\n\n已写出报告 -> " + md.string() + "\n");
    EXPECT_EQ(qmtest::read_bytes(md), report);
  }
  EXPECT_FALSE(fs::exists("other.md"));
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(f.dir.path())) n += e.is_regular_file();
  EXPECT_EQ(n, 4u);  // no temporary file left beside the report
}

TEST(Command, RefusesToWriteOverItsInputs) {
  CmdFixture f;
  // The bytes are kept so that the end of the test can show the inputs are unchanged after all the
  // refused runs.
  const std::string thesis_bytes = qmtest::read_bytes(f.thesis);
  const std::string profile_bytes = qmtest::read_bytes(f.profile);
  const fs::path rel_dir = f.dir / "sub";
  // The folder must exist on disk so that the path "sub/../论文.docx" can be resolved to the thesis.
  fs::create_directories(rel_dir);
  fs::create_symlink(f.thesis, f.dir / "link.docx");
  const std::string t = f.thesis.string(), pr = f.profile.string();
  // Five ways to name an input: the plain path, one with ".", one with "..", the profile, and a
  // symbolic link. Comparing the path texts would catch just the plain ones, so the command must
  // compare the files that the paths lead to.
  for (const std::string& target :
       {t, (f.dir / "." / "论文.docx").string(), (rel_dir / ".." / "论文.docx").string(), pr,
        (f.dir / "link.docx").string()}) {
    std::string out = "unset";
    EXPECT_EQ(kind_thrown({"format-check", t, pr, "-o", target}, &out), "ValueError") << target;
    // Empty output shows that the refusal comes before the report is printed.
    EXPECT_EQ(out, "") << target;
  }
  // A relative -o naming the thesis from the working folder.
  const fs::path cwd = fs::current_path();
  // The working folder belongs to the whole process, so it is put back below for the tests that
  // follow. The checks in between are EXPECTs, which do not leave the function early on failure.
  fs::current_path(f.dir.path());
  EXPECT_EQ(kind_thrown({"format-check", t, pr, "-o", "论文.docx"}), "ValueError");
  // The reverse of the line before: now the thesis is given relative and the target absolute.
  EXPECT_EQ(kind_thrown({"format-check", "论文.docx", pr, "-o", t}), "ValueError");
  fs::current_path(cwd);
  EXPECT_EQ(qmtest::read_bytes(f.thesis), thesis_bytes);
  EXPECT_EQ(qmtest::read_bytes(f.profile), profile_bytes);
}

TEST(Command, FailuresReachTheCaller) {
  CmdFixture f;
  const std::string t = f.thesis.string();
  // kind is the name that pyc::Error carries. The last two rows are valid JSON and fail later,
  // because their top level is no object.
  struct Case {
    const char* name;
    std::string profile_bytes;
    std::string kind;
  } cases[] = {
      {"not JSON", "{page", "JSONDecodeError"},
      {"not UTF-8", "{\"a\": \"\xff\"}", "UnicodeDecodeError"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "JSONDecodeError"},
      {"a list", "[{\"page\": {}}]", "TypeError"},
      {"null", "null", "TypeError"},
  };
  // Each round overwrites bad.json. The command also names a report file, so the round can show
  // that a bad profile leaves neither output nor a file.
  for (const Case& c : cases) {
    const fs::path p = f.dir / "bad.json";
    qmtest::write_bytes(p, c.profile_bytes);
    std::string out = "unset";
    EXPECT_EQ(kind_thrown({"format-check", t, p.string(), "-o", (f.dir / "r.md").string()}, &out), c.kind)
        << c.name;
    EXPECT_EQ(out, "") << c.name;
    EXPECT_FALSE(fs::exists(f.dir / "r.md")) << c.name;
  }
  std::string out = "unset";
  // Here and in the next call one of the inputs does not exist. Either way the error must come
  // before anything is printed.
  EXPECT_EQ(kind_thrown({"format-check", t, (f.dir / "none.json").string()}, &out), "FileNotFoundError");
  EXPECT_EQ(out, "");
  EXPECT_EQ(kind_thrown({"format-check", (f.dir / "none.docx").string(), f.profile.string()}, &out),
            "FileNotFoundError");
  EXPECT_EQ(out, "");
  // A report that cannot be written fails after the report was printed.
  out = "unset";
  // The parent folders do not exist, and the command is expected to fail rather than create them.
  const fs::path bad = f.dir / "no" / "such" / "r.md";
  EXPECT_EQ(kind_thrown({"format-check", t, f.profile.string(), "-o", bad.string()}, &out), "OSError");
  EXPECT_TRUE(pyc::startswith(out, "# 格式诊断报告（对照学校模板）")) << out;
  // The note comes after the write, so a failed write must not announce a file.
  EXPECT_FALSE(pyc::contains(out, "已写出报告"));
}

// --- the corpus ------------------------------------------------------------------------------

TEST(Corpus, EveryDocumentChecksAndRenders) {
  const fs::path root = qmtest::corpus_path("");
  // A checkout without the corpus skips the test instead of failing it.
  if (!fs::is_directory(root)) GTEST_SKIP() << "no corpus at " << root;
  const Json profile = pyc::json::loads_or_throw(
      R"({"headings": {"1": {"size": "32", "font": "黑体"}, "2": {"size": "28", "font": "黑体"},)"
      R"( "3": {"size": "24", "font": "黑体"}}, "body": {"size": "24", "font": "宋体"},)"
      R"( "page": {"top": "1701", "bottom": "1417", "left": "1701", "right": "1417"},)"
      R"( "tables": {"threeLine": true}})");
  int seen = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file() || e.path().extension() != ".docx") continue;
    ++seen;
    std::vector<Issue> issues;
    // ASSERT ends the test at the first document that throws, and the message names it.
    ASSERT_NO_THROW(issues = format_check::check(e.path(), profile)) << e.path();
    for (const Issue& i : issues) {
      EXPECT_TRUE(i.sev == "高" || i.sev == "中" || i.sev == "低") << e.path();
      // Messages quote excerpts cut by length. A cut inside a character of several bytes would
      // leave invalid UTF-8, which this would notice.
      EXPECT_TRUE(pyc::valid_utf8(i.msg)) << e.path();
    }
    const std::size_t n = issues.size();
    const std::string report = format_check::_render(issues, e.path().string());
    EXPECT_TRUE(pyc::startswith(report, "# 格式诊断报告（对照学校模板）\n\n论文：" + e.path().filename().string()));
    if (n > 0) {
      EXPECT_TRUE(pyc::contains(report, "共 " + std::to_string(n) + " 项问题：")) << e.path();
    }
  }
  // Without this, a corpus folder holding no .docx file would pass with nothing checked.
  EXPECT_GT(seen, 0);
}

// --- profiles with many members ------------------------------------------------------------

// A profile that holds 50,000 members the check does not read, at its top
// level and thousands inside the maps it reads, gives the report of the
// profile without them.
TEST(Command, ProfileWithManyUnknownMembersGivesTheSameReport) {
  // Each member ends in a comma and a blank, so the text is valid JSON only if a known member
  // follows it. That is why it goes in front of the known ones.
  auto junk = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\"x" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    return s;
  };
  // The profile is cut after every opening brace, so a piece ending in "{" marks a place where
  // junk can be inserted. The pieces joined with a leading "{" make up the whole object.
  const std::string known[] = {R"("headings": {)", R"("1": {)", R"("size": "32", "font": "黑体"}, "2": {)",
                               R"("size": "28"}, "4": {)", R"("size": "20"}}, "body": {)", R"("size": "24"}, "page": {)",
                               R"("top": "1701"}, "tables": {)", R"("threeLine": true}})"};
  // The same text with the junk in front of each map's known members.
  std::string small = "{", big = "{" + junk(50000);
  for (const std::string& piece : known) {
    small += piece;
    // Seven of the eight pieces end in "{", which adds 35,000 members inside the nested maps to
    // the 50,000 at the top. The last piece closes the object and gets none.
    big += piece + (piece.back() == '{' ? junk(5000) : "");
  }
  qmtest::TempDir dir;
  const fs::path thesis = dir / "论文.docx", small_p = dir / "small.json", big_p = dir / "big.json";
  qmtest::make_docx(thesis, P("第一章 绪论", "Heading1", "30", "宋体") + P("1.1 背景", "Heading2", "30") +
                                P("1.1.1 细节", "Heading3", "20") + P("第二章 方法", "Heading1", "32", "黑体") +
                                P("正文", "", "21") + P("正文", "Normal", "21") + Tbl(2, "top bottom insideV") +
                                Sect(R"(w:top="1440")"));
  qmtest::write_bytes(small_p, small);
  qmtest::write_bytes(big_p, big);
  // 50,000 unknown members and the four known ones: headings, body, page and tables. This confirms
  // that the large text was parsed in full.
  ASSERT_EQ(pyc::json::loads_or_throw(big).size(), 50004u);
  const CmdRun want = run_cmd({"format-check", thesis.string(), small_p.string()});
  // First the small profile's report must hold these findings; otherwise two reports that both
  // lack them would count as equal below.
  for (const char* finding : {"字号 15pt≠模板 16pt；中文字体 宋体≠模板 黑体", "二级标题「1.1 背景」与模板不符：字号 15pt≠模板 14pt",
                              "正文段落字号 10.5pt≠模板 12pt", "页边距 top", "含竖线"})
    EXPECT_TRUE(pyc::contains(want.out, finding)) << finding << "\n" << want.out;
  EXPECT_EQ(run_cmd({"format-check", thesis.string(), big_p.string()}).out, want.out);
}
