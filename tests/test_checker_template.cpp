// The template-driven checks: page margins against the template's comments,
// the region of the thesis that is examined, and the per-paragraph heading and
// body requirement rows with their exact messages; the same judged on the
// document view (roles, and the fonts, sizes and indents Word shows), and each
// school template checked against the profile made from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "format_checker/format_checker.hpp"
#include "format_checker/internal.hpp"
#include "format_profile/format_profile.hpp"
#include "pyc/pyc.hpp"
#include "support/fixtures.hpp"
#include "zudovudud/zudovudud.hpp"

namespace fc = format_checker;
namespace fs = std::filesystem;
using fc::Issue;
using fc::Issues;
using Json = pyc::json::Json;
using zudovudud::ParaRecord;

namespace format_checker {
// Googletest finds PrintTo by argument-dependent lookup, so it has to live in the namespace of
// Issue. Defined in the anonymous namespace below, it would not be found, and a failed comparison
// of issue vectors would fall back to the default printing instead of "[severity] message".
void PrintTo(const Issue& i, std::ostream* os) { *os << "[" << i.sev << "] " << i.msg; }
}  // namespace format_checker

namespace {

// A paragraph record built field by field.
struct Para {
  // Starts as a default ParaRecord, and each setter changes one field of it. A test therefore
  // names just what matters to it, and a field it leaves out counts as not known: a record without
  // font() and sz() gives no font or size finding.
  ParaRecord r;
  explicit Para(std::string text) { r.text = std::move(text); }
  // Returns *this, as the other setters do, so calls can be chained. It takes a string and so
  // cannot express a missing style; HeadingStylePerLevel assigns the record's style directly to
  // tell "no style" from an empty one.
  Para& style(std::string s) {
    r.style = std::move(s);
    return *this;
  }
  // Replaces the whole dict of paragraph properties; a second call does not merge with the first.
  // Measures are passed as text, the way the XML attributes hold them ("240", "12pt", "auto"), and
  // a null stands for a property that is not stated.
  Para& ppr(Json j) {
    r.pPr = std::move(j);
    return *this;
  }
  // The run's own properties. Font and size are read from here when the effective ones are empty
  // or unset, as the "from the run" rows of HeadingFontAndSizeRows show.
  Para& rpr(Json j) {
    r.rpr = std::move(j);
    return *this;
  }
  // The effective size as text. A plain integer is a count of half-points, so "24" is 12pt and
  // "21" is 10.5pt.
  Para& sz(std::string s) {
    r.eff_sz = std::move(s);
    return *this;
  }
  // The effective East-Asian font. The region tests put a made-up name such as "b1" here: it
  // differs from what the profile requires, so an examined paragraph gives itself away in a
  // finding that quotes the name.
  Para& font(std::string s) {
    r.eff_font = std::move(s);
    return *this;
  }
  Para& table() {
    r.in_table = true;
    return *this;
  }
  Para& toc() {
    r.in_toc = true;
    return *this;
  }
  Para& heading_style() {
    r.heading_style = true;
    return *this;
  }
  // Outline levels count from 0, as w:outlineLvl does, so outline(1) marks a second-level heading.
  Para& outline(int level) {
    r.outline_level = level;
    return *this;
  }
  // Implicit on purpose: it lets a chain stand directly in a list of ParaRecord or as a function
  // argument. The record is returned by value, so it outlives the temporary builder at the end of
  // the chain.
  operator ParaRecord() const { return r; }  // NOLINT: builder
};

// Parsing literals keeps the difference between 3, 3.0 and "3.0", which matters because messages
// print a requirement as the profile holds it: "3cm" for the integer, "3.0cm" for the other two.
Json J(const std::string& text) { return Json::parse(text); }

// Renders findings one per line for failure messages. An empty list gives "(none)", so a missing
// finding can be told from a blank printout.
std::string show(const Issues& v) {
  std::string s;
  for (const Issue& i : v) s += "  [" + i.sev + "] " + i.msg + "\n";
  return s.empty() ? "  (none)\n" : s;
}

// The findings of one heading paragraph, added without an excerpt so that
// each message is its grouping key.
Issues heading_findings(const ParaRecord& p, int level, const Json& profile) {
  // Calls the per-paragraph check directly. The region and the recognition of headings play no
  // part here: the caller's level is taken as given, even for a text without a number such as
  // "标题".
  fc::_IssueGroup g;
  fc::_template_heading_checks(p, level, "", profile, g);
  return g.issues();
}

// The counterpart for body text, which has no level to pass. The empty excerpt again leaves the
// messages bare, without the text in brackets that template_driven_checks appends.
Issues body_findings(const ParaRecord& p, const Json& profile) {
  fc::_IssueGroup g;
  fc::_template_body_checks(p, "", profile, g);
  return g.issues();
}

// Statistics with nothing but margins set. The dict is keyed by side (top, bottom, left, right)
// and holds the values as text, in twips or with a unit.
fc::Stats stats_with_margins(Json margins) {
  fc::Stats st;
  st.margins = std::move(margins);
  return st;
}

// --- page margins ---------------------------------------------------------------

struct MarginCase {
  const char* name;
  const char* page;     // spec.page of the profile
  const char* margins;  // the thesis's margins in the statistics
  Issues want;
};

// Margins are compared in twips, about 567 to the centimetre. 3.0cm is 1701 twips: 1769 and 1633
// lie 68 away and pass, 1770 and 1632 lie 69 away and are reported. The message converts back to
// two decimals, so 1440 reads 2.54cm and 1770 reads 3.12cm. The pairs at the boundary pin the
// tolerance from both sides; changing it or the rounding breaks them.
TEST(TemplateChecks, MarginsPerSideWithTolerance) {
  const std::vector<MarginCase> cases = {
      {"3.0cm wanted, 1440 twips found",
       R"({"top_cm": 3.0})",
       R"({"top": "1440"})",
       {{"中", "页边距上边应为 3.0cm（批注要求），当前约 2.54cm，不符。"}}},
      {"68 twips above is inside", R"({"top_cm": 3.0})", R"({"top": "1769"})", {}},
      {"69 twips above is off",
       R"({"top_cm": 3.0})",
       R"({"top": "1770"})",
       {{"中", "页边距上边应为 3.0cm（批注要求），当前约 3.12cm，不符。"}}},
      {"68 twips below is inside", R"({"bottom_cm": 3.0})", R"({"bottom": "1633"})", {}},
      {"69 twips below is off",
       R"({"bottom_cm": 3.0})",
       R"({"bottom": "1632"})",
       {{"中", "页边距下边应为 3.0cm（批注要求），当前约 2.88cm，不符。"}}},
      {"only the sides stated are checked",
       R"({"left_cm": 2.5, "right_cm": 2.5})",
       R"({"top": "100", "bottom": "100", "left": "1417", "right": "2000"})",
       {{"中", "页边距右边应为 2.5cm（批注要求），当前约 3.53cm，不符。"}}},
      {"sides in the order top, bottom, left, right",
       R"({"right_cm": 2.5, "left_cm": 2.5, "bottom_cm": 2.5, "top_cm": 2.5})",
       R"({"top": "1000", "bottom": "1000", "left": "1000", "right": "1000"})",
       {{"中", "页边距上边应为 2.5cm（批注要求），当前约 1.76cm，不符。"},
        {"中", "页边距下边应为 2.5cm（批注要求），当前约 1.76cm，不符。"},
        {"中", "页边距左边应为 2.5cm（批注要求），当前约 1.76cm，不符。"},
        {"中", "页边距右边应为 2.5cm（批注要求），当前约 1.76cm，不符。"}}},
      {"a whole requirement prints without a point",
       R"({"top_cm": 3})",
       R"({"top": "1440"})",
       {{"中", "页边距上边应为 3cm（批注要求），当前约 2.54cm，不符。"}}},
      {"a requirement held as text prints as held",
       R"({"top_cm": "3.0"})",
       R"({"top": "1440"})",
       {{"中", "页边距上边应为 3.0cm（批注要求），当前约 2.54cm，不符。"}}},
      {"an unreadable requirement skips its side",
       R"({"top_cm": "三厘米", "left_cm": 3.0})",
       R"({"top": "100", "left": "1440"})",
       {{"中", "页边距左边应为 3.0cm（批注要求），当前约 2.54cm，不符。"}}},
      {"a requirement of the wrong type skips its side",
       R"({"top_cm": true, "bottom_cm": [3], "left_cm": null})",
       R"({"top": "100", "bottom": "100", "left": "100"})",
       {}},
      {"a side the thesis does not state is skipped", R"({"top_cm": 3.0})", R"({"bottom": "100"})", {}},
      {"a universal measure converts to twips",
       R"({"top_cm": 3.0, "bottom_cm": 3.0})",
       R"({"top": "2.54cm", "bottom": "1in"})",
       {{"中", "页边距上边应为 3.0cm（批注要求），当前约 2.54cm，不符。"},
        {"中", "页边距下边应为 3.0cm（批注要求），当前约 2.54cm，不符。"}}},
      {"a universal measure inside the tolerance", R"({"top_cm": 3.0})", R"({"top": "30mm"})", {}},
      {"an unreadable margin is not judged, the rest is",
       R"({"top_cm": 3.0, "bottom_cm": 3.0})",
       R"({"top": "wide", "bottom": "1440"})",
       {{"中", "页边距下边应为 3.0cm（批注要求），当前约 2.54cm，不符。"}}},
      {"an empty page checks nothing", R"({})", R"({"top": "100"})", {}},
      {"a page of the wrong type checks nothing", R"([{"top_cm": 3.0}])", R"({"top": "100"})", {}},
      {"a null page checks nothing", R"(null)", R"({"top": "100"})", {}},
  };
  for (const MarginCase& c : cases) {
    // The page literal is placed at spec.page whatever its type, so the same loop covers an
    // object, an array and null.
    Json profile = {{"spec", {{"page", J(c.page)}}}};
    // With no paragraphs no heading or body row can arise, so the result holds margin findings
    // alone. The vectors are compared whole, which fixes the order of the sides as well as the
    // texts.
    const Issues got = fc::template_driven_checks({}, stats_with_margins(J(c.margins)), profile);
    EXPECT_EQ(got, c.want) << c.name << "\n got:\n" << show(got) << " want:\n" << show(c.want);
  }
}

TEST(TemplateChecks, ProfileTopLevelPageAndOddProfilesCheckNothing) {
  // 100 twips are about 0.18cm, far off any plausible requirement. If one of the profiles below
  // were read as a requirement, a finding would show up.
  const fc::Stats st = stats_with_margins(J(R"({"top": "100", "bottom": "100"})"));
  // The template's own page set-up is no requirement; only spec.page is.
  EXPECT_TRUE(fc::template_driven_checks({}, st, J(R"({"page": {"top": "1701"}})")).empty());
  EXPECT_TRUE(fc::template_driven_checks({}, st, J(R"({"spec": null})")).empty());
  EXPECT_TRUE(fc::template_driven_checks({}, st, J(R"({"spec": "page"})")).empty());
  // The control for the empty results around it: the same statistics do give a finding once
  // spec.page is well formed. It is one finding and not two, because the profile states the top
  // side and leaves out the bottom.
  EXPECT_TRUE(fc::template_driven_checks({}, st, J(R"({"spec": {"page": {"top_cm": 3}}})")).size() == 1);
  // Members of the wrong type anywhere count as empty.
  const std::vector<ParaRecord> paras = {Para("第一章 绪论").style("X").font("宋体").sz("24"),
                                         Para("正文段落。").font("宋体").sz("24")};
  // Three groups of malformed profiles: roots that are no object, members of the wrong type at the
  // first level, and wrong types one level deeper. The two paragraphs carry a style, a font and a
  // size, so a value taken from the wrong place, such as the bare "黑体" under level 1, would
  // produce a finding.
  for (const char* profile : {R"([1, 2])", R"("profile")", R"(null)", R"(3)",
                              R"({"levels": [], "spec": {"cats": "h1"}, "headingStyles": []})",
                              R"({"levels": {"1": "黑体", "body": 5}, "headingStyles": {"1": 7}})",
                              R"({"spec": {"page": [], "cats": {"h1": [1], "body": "宋体"}}})"}) {
    const Issues got = fc::template_driven_checks(paras, fc::Stats{}, J(profile));
    EXPECT_TRUE(got.empty()) << profile << "\n" << show(got);
  }
}

// --- heading rows -------------------------------------------------------------------

struct RowCase {
  const char* name;
  int level;        // 1 to 3 for a heading; 0 for body text
  const char* req;  // the element dict of the level
  ParaRecord para;
  Issues want;
};

// Runs rows against a profile that states requirements through "levels" and nothing else. Level 0
// selects the key "body" and the body checks; 1 to 3 select the key of that digit and the heading
// checks. Headings get no style finding here, since the profile has no headingStyles.
void run_rows(const std::vector<RowCase>& cases) {
  for (const RowCase& c : cases) {
    const std::string key = c.level == 0 ? "body" : std::to_string(c.level);
    Json profile = {{"levels", {{key, J(c.req)}}}};
    // A fresh group is made inside each helper, so findings of one row cannot fold into those of
    // the row before it.
    const Issues got = c.level == 0 ? body_findings(c.para, profile) : heading_findings(c.para, c.level, profile);
    EXPECT_EQ(got, c.want) << c.name << "\n got:\n" << show(got) << " want:\n" << show(c.want);
  }
}

// Sizes are compared in half-points and shown in points: 30 against 24 reads 15pt against 12pt. A
// universal measure is converted first, so "12pt" equals a required 24. The text "10.5" is no
// whole number of half-points; it is reported and printed as it stands, without a unit. A value
// that cannot be read, on either side, gives no finding rather than a wrong one.
TEST(TemplateChecks, HeadingFontAndSizeRows) {
  // Neither font nor size is set, effective or on the run. It shows that what is not known is not
  // judged.
  const ParaRecord plain = Para("第一章 绪论");
  run_rows({
      {"font differs",
       1,
       R"({"zh_font": "黑体"})",
       Para("第一章 绪论").font("宋体"),
       {{"低", "一级标题中文字体应为 黑体（模板），实为 宋体"}}},
      {"font equal", 1, R"({"zh_font": "黑体"})", Para("第一章 绪论").font("黑体"), {}},
      {"font from the run when the effective font is empty",
       1,
       R"({"zh_font": "黑体"})",
       Para("第一章 绪论").font("").rpr({{"eastAsia", "楷体"}}),
       {{"低", "一级标题中文字体应为 黑体（模板），实为 楷体"}}},
      {"no font known: not judged", 1, R"({"zh_font": "黑体"})", plain, {}},
      {"font of the wrong type", 1, R"({"zh_font": 5})", Para("第一章 绪论").font("宋体"), {}},
      {"size 30 against 24",
       2,
       R"({"sz": 30})",
       Para("1.1 研究背景").sz("24"),
       {{"低", "二级标题字号应为 15pt（模板），实为 12pt"}}},
      {"size 24 and text 24 are equal", 1, R"({"sz": 24})", Para("第一章 绪论").sz("24"), {}},
      {"size held as text is a number", 1, R"({"sz": "24"})", Para("第一章 绪论").sz("24"), {}},
      {"size 24.0 equals 24", 1, R"({"sz": 24.0})", Para("第一章 绪论").sz("24"), {}},
      {"size held as text, shown as a size",
       3,
       R"({"sz": "30"})",
       Para("1.1.1 细节").sz("24"),
       {{"低", "三级标题字号应为 15pt（模板），实为 12pt"}}},
      {"size from the run when no effective size",
       1,
       R"({"sz": 24})",
       Para("第一章 绪论").rpr({{"sz", "21"}}),
       {{"低", "一级标题字号应为 12pt（模板），实为 10.5pt"}}},
      {"decimal text is taken as it stands",
       1,
       R"({"sz": 10})",
       Para("第一章 绪论").sz("10.5"),
       {{"低", "一级标题字号应为 5pt（模板），实为 10.5"}}},
      {"decimal text shows as its text",
       1,
       R"({"sz": 24})",
       Para("第一章 绪论").sz("10.5"),
       {{"低", "一级标题字号应为 12pt（模板），实为 10.5"}}},
      {"a universal measure converts to half-points", 1, R"({"sz": 24})", Para("第一章 绪论").sz("12pt"), {}},
      {"a universal measure that differs",
       1,
       R"({"sz": 28})",
       Para("第一章 绪论").sz("12pt"),
       {{"低", "一级标题字号应为 14pt（模板），实为 12pt"}}},
      {"an unreadable size is not judged", 1, R"({"sz": 24})", Para("第一章 绪论").sz("big"), {}},
      {"an unreadable requirement skips the row", 1, R"({"sz": "小四"})", Para("第一章 绪论").sz("21"), {}},
      {"size 0 states nothing", 1, R"({"sz": 0})", Para("第一章 绪论").sz("21"), {}},
      {"size of the wrong type", 1, R"({"sz": true})", Para("第一章 绪论").sz("21"), {}},
      {"bold is not a row", 1, R"({"bold": true})", Para("第一章 绪论").rpr({{"bold", false}}), {}},
      {"no size known", 1, R"({"sz": 24})", plain, {}},
  });
}

// Spacing requirements are in points and the document's values in twips, 20 to the point. 12pt is
// 240 twips: 260 passes, 261 and 219 are reported, so a difference of exactly 20 is still inside.
// The same holds after the paragraph, where 18pt is 360: 380 passes and 381 does not. Alignment is
// compared as plain text, and a property the paragraph does not state gives no finding.
TEST(TemplateChecks, HeadingAlignmentAndSpacingRows) {
  auto h = [](Json ppr) { return Para("第一章 绪论").ppr(std::move(ppr)); };
  run_rows({
      {"alignment differs",
       1,
       R"({"align": "center"})",
       h({{"jc", "both"}}),
       {{"低", "一级标题对齐方式应为 center（模板）"}}},
      {"no synonyms: left against start",
       1,
       R"({"align": "left"})",
       h({{"jc", "start"}}),
       {{"低", "一级标题对齐方式应为 left（模板）"}}},
      {"alignment equal", 1, R"({"align": "center"})", h({{"jc", "center"}}), {}},
      {"alignment not stated", 1, R"({"align": "center"})", h({{"jc", nullptr}}), {}},
      {"0 pt before against 0", 1, R"({"before_pt": 0})", h({{"before", "0"}}), {}},
      {"0 pt before against 240",
       1,
       R"({"before_pt": 0})",
       h({{"before", "240"}}),
       {{"低", "一级标题段前应为 0 磅（模板）"}}},
      {"20 twips off is inside", 1, R"({"before_pt": 12})", h({{"before", "260"}}), {}},
      {"21 twips off is a finding",
       1,
       R"({"before_pt": 12})",
       h({{"before", "261"}}),
       {{"低", "一级标题段前应为 12 磅（模板）"}}},
      {"21 twips short is a finding",
       1,
       R"({"before_pt": 12})",
       h({{"before", "219"}}),
       {{"低", "一级标题段前应为 12 磅（模板）"}}},
      {"before in points converts", 1, R"({"before_pt": 12})", h({{"before", "12pt"}}), {}},
      {"before in points that differ",
       1,
       R"({"before_pt": 12})",
       h({{"before", "14pt"}}),
       {{"低", "一级标题段前应为 12 磅（模板）"}}},
      {"unreadable before is not judged", 1, R"({"before_pt": 12})", h({{"before", "auto"}}), {}},
      {"no before stated", 1, R"({"before_pt": 12})", h(Json::object()), {}},
      {"before_pt held as text",
       1,
       R"({"before_pt": "12"})",
       h({{"before", "300"}}),
       {{"低", "一级标题段前应为 12 磅（模板）"}}},
      {"before_pt 1.5 against 60",
       1,
       R"({"before_pt": 1.5})",
       h({{"before", "60"}}),
       {{"低", "一级标题段前应为 1.5 磅（模板）"}}},
      {"before_pt 1.5 against 40", 1, R"({"before_pt": 1.5})", h({{"before", "40"}}), {}},
      {"before_pt 12.0 prints as held",
       1,
       R"({"before_pt": 12.0})",
       h({{"before", "300"}}),
       {{"低", "一级标题段前应为 12.0 磅（模板）"}}},
      {"unreadable before_pt skips the row", 1, R"({"before_pt": "十二"})", h({{"before", "300"}}), {}},
      {"null before_pt", 1, R"({"before_pt": null})", h({{"before", "300"}}), {}},
      {"after inside", 2, R"({"after_pt": 18})", Para("1.1 背景").ppr({{"after", "380"}}), {}},
      {"after off",
       2,
       R"({"after_pt": 18})",
       Para("1.1 背景").ppr({{"after", "381"}}),
       {{"低", "二级标题段后应为 18 磅（模板）"}}},
      {"after 0 against 18 pt",
       2,
       R"({"after_pt": 18})",
       Para("1.1 背景").ppr({{"after", "0"}}),
       {{"低", "二级标题段后应为 18 磅（模板）"}}},
      {"0 pt after against 0", 2, R"({"after_pt": 0})", Para("1.1 背景").ppr({{"after", "0"}}), {}},
  });
}

// The unit of line_val depends on the rule. Under exact and atLeast it is points, so 20 means 400
// twips and 12 means 240; under auto and single it is compared with the line value directly, where
// 240 is one line. There is no tolerance: 401 against 400 is reported. The rule must match too,
// and a line without lineRule counts as auto.
TEST(TemplateChecks, HeadingLineSpacingPerRule) {
  auto h = [](Json ppr) { return Para("第一章 绪论").ppr(std::move(ppr)); };
  const char* exact20 = R"({"line_rule": "exact", "line_val": 20})";
  // The message names the requirement and leaves out the actual value, so a missing line, a wrong
  // rule and a wrong value all give this same text.
  const Issue exact_msg{"低", "一级标题行距应为 exact 20（模板）"};
  // Unlike alignment and spacing before or after, a line spacing the paragraph does not state
  // counts as a deviation. The exception is a requirement that is itself incomplete: no line_val,
  // 0, null, an unreadable value or an unknown rule skips the row. 20.5 is cut to 20 for the
  // comparison but printed as held.
  run_rows({
      {"no line of its own deviates", 1, exact20, h(Json::object()), {exact_msg}},
      {"400 without a rule is auto", 1, exact20, h({{"line", "400"}}), {exact_msg}},
      {"400 exact", 1, exact20, h({{"line", "400"}, {"lineRule", "exact"}}), {}},
      {"401 exact", 1, exact20, h({{"line", "401"}, {"lineRule", "exact"}}), {exact_msg}},
      {"400 atLeast", 1, exact20, h({{"line", "400"}, {"lineRule", "atLeast"}}), {exact_msg}},
      {"20pt exact converts", 1, exact20, h({{"line", "20pt"}, {"lineRule", "exact"}}), {}},
      {"unreadable line is not judged", 1, exact20, h({{"line", "tall"}, {"lineRule", "exact"}}), {}},
      {"atLeast 12 against 240 atLeast",
       1,
       R"({"line_rule": "atLeast", "line_val": 12})",
       h({{"line", "240"}, {"lineRule", "atLeast"}}),
       {}},
      {"atLeast 12 against 240 exact",
       1,
       R"({"line_rule": "atLeast", "line_val": 12})",
       h({{"line", "240"}, {"lineRule", "exact"}}),
       {{"低", "一级标题行距应为 atLeast 12（模板）"}}},
      {"auto 360 against 360",
       2,
       R"({"line_rule": "auto", "line_val": 360})",
       Para("1.1 背景").ppr({{"line", "360"}}),
       {}},
      {"auto 360 against 480 auto",
       2,
       R"({"line_rule": "auto", "line_val": 360})",
       Para("1.1 背景").ppr({{"line", "480"}, {"lineRule", "auto"}}),
       {{"低", "二级标题行距应为 auto 360（模板）"}}},
      {"single without a value is not compared", 1, R"({"line_rule": "single"})", h(Json::object()), {}},
      {"single 240 against 240", 1, R"({"line_rule": "single", "line_val": 240})", h({{"line", "240"}}), {}},
      {"single 240 without a line",
       1,
       R"({"line_rule": "single", "line_val": 240})",
       h(Json::object()),
       {{"低", "一级标题行距应为 single 240（模板）"}}},
      {"line_val held as text",
       1,
       R"({"line_rule": "exact", "line_val": "20"})",
       h({{"line", "400"}, {"lineRule", "exact"}}),
       {}},
      {"line_val held as text, shown as held",
       1,
       R"({"line_rule": "exact", "line_val": "20"})",
       h(Json::object()),
       {{"低", "一级标题行距应为 exact 20（模板）"}}},
      {"line_val 20.5 compares as 20",
       1,
       R"({"line_rule": "exact", "line_val": 20.5})",
       h({{"line", "400"}, {"lineRule", "exact"}}),
       {}},
      {"line_val 20.5 shown as held",
       1,
       R"({"line_rule": "exact", "line_val": 20.5})",
       h(Json::object()),
       {{"低", "一级标题行距应为 exact 20.5（模板）"}}},
      {"line_val 0 states nothing", 1, R"({"line_rule": "exact", "line_val": 0})", h(Json::object()), {}},
      {"line_val null states nothing", 1, R"({"line_rule": "exact", "line_val": null})", h(Json::object()), {}},
      {"unreadable line_val skips the row", 1, R"({"line_rule": "exact", "line_val": "固定"})", h(Json::object()), {}},
      {"a rule outside the vocabulary skips the row",
       1,
       R"({"line_rule": "double", "line_val": 2})",
       h(Json::object()),
       {}},
      {"a rule of the wrong type", 1, R"({"line_rule": 1, "line_val": 20})", h(Json::object()), {}},
  });
}

TEST(TemplateChecks, HeadingRowOrderAndNoIndentRow) {
  // States every requirement a heading row exists for, plus indent_chars and bold. Those two must
  // leave no trace in the result.
  const char* req =
      R"({"zh_font": "黑体", "sz": 32, "align": "center", "before_pt": 24, "after_pt": 18,
          "line_rule": "exact", "line_val": 20, "indent_chars": 2, "bold": true})";
  // Deviates from each stated requirement at once. Its line of 360 has no lineRule and is
  // therefore auto, which already differs from exact whatever the number is.
  const ParaRecord p = Para("第一章 绪论")
                           .style("Chapter")
                           .font("宋体")
                           .sz("24")
                           .ppr({{"jc", "left"}, {"before", "0"}, {"after", "0"}, {"line", "360"}});
  // headingStyles sits beside levels and not inside it; this is the one row test of headings that
  // needs both.
  Json profile = {{"levels", {{"1", J(req)}}},
                  {"headingStyles", {{"1", {{"styleId", "Heading1"}, {"name", "heading 1"}}}}}};
  // The order is style, font, size, alignment, before, after, line spacing. The style comes first
  // and is the one row of medium severity; the others are low.
  const Issues want = {
      {"中", "一级标题未使用学校指定样式（应为 heading 1 / Heading1）"},
      {"低", "一级标题中文字体应为 黑体（模板），实为 宋体"},
      {"低", "一级标题字号应为 16pt（模板），实为 12pt"},
      {"低", "一级标题对齐方式应为 center（模板）"},
      {"低", "一级标题段前应为 24 磅（模板）"},
      {"低", "一级标题段后应为 18 磅（模板）"},
      {"低", "一级标题行距应为 exact 20（模板）"},
  };
  const Issues got = heading_findings(p, 1, profile);
  EXPECT_EQ(got, want) << show(got);
}

// A value that cannot be read drops its own row and no other. In the heading "auto" and "x" remove
// the spacing before and the line row, while size (24 against 32) and spacing after (0 against 360
// twips) are still reported. In the body text the size and the indent drop out, and the alignment
// remains.
TEST(TemplateChecks, UnreadableValuesLeaveTheOtherRowsJudged) {
  const Json profile = J(R"({"levels": {"1": {"sz": 32, "before_pt": 24, "after_pt": 18,
                                              "line_rule": "exact", "line_val": 20},
                                        "body": {"indent_chars": 2, "align": "both", "sz": 24}}})");
  const std::vector<ParaRecord> paras = {
      Para("第一章 绪论").sz("24").ppr({{"before", "auto"}, {"after", "0"}, {"line", "x"}, {"lineRule", "exact"}}),
      Para("正文。").sz("big").ppr({{"firstLineChars", "two"}, {"jc", "left"}}),
  };
  const Issues want = {
      {"低", "一级标题字号应为 16pt（模板），实为 12pt（第一章 绪论）"},
      {"低", "一级标题段后应为 18 磅（模板）（第一章 绪论）"},
      {"低", "正文对齐方式应为 both（模板）（正文。）"},
  };
  // This goes through the full entry point, so the messages end with the paragraph's text in
  // brackets, unlike those from heading_findings and body_findings.
  const Issues got = fc::template_driven_checks(paras, fc::Stats{}, profile);
  EXPECT_EQ(got, want) << show(got);
}

// --- heading style -----------------------------------------------------------------

TEST(TemplateChecks, HeadingStylePerLevel) {
  // para_style is optional because two cases differ in just that: no style at all and an empty
  // style id. Both are left unjudged.
  struct Case {
    const char* name;
    int level;
    const char* styles;  // headingStyles
    std::optional<std::string> para_style;
    Issues want;
  };
  // The id decides and the name is for display: the message shows "name / id" and falls back to
  // the id for both when the name is missing or empty. An id also matches with the suffix "-tpl"
  // and optional digits after it, so "2-tpl3" stands for "2", while "2-tplx" and "3-tpl" do not.
  // Entries without a usable styleId are skipped.
  const std::vector<Case> cases = {
      {"named style",
       1,
       R"({"1": {"styleId": "Heading1", "name": "heading 1"}})",
       "Chapter",
       {{"中", "一级标题未使用学校指定样式（应为 heading 1 / Heading1）"}}},
      {"no name: the id on both sides",
       2,
       R"({"2": {"styleId": "a2"}})",
       "Heading2",
       {{"中", "二级标题未使用学校指定样式（应为 a2 / a2）"}}},
      {"empty name: the id on both sides",
       3,
       R"({"3": {"styleId": "a3", "name": ""}})",
       "Normal",
       {{"中", "三级标题未使用学校指定样式（应为 a3 / a3）"}}},
      {"a bare style id",
       1,
       R"({"1": "Heading1"})",
       "Chapter",
       {{"中", "一级标题未使用学校指定样式（应为 Heading1 / Heading1）"}}},
      {"same style", 1, R"({"1": {"styleId": "Heading1", "name": "heading 1"}})", "Heading1", {}},
      // The repair's fresh ids for a template style whose id the thesis
      // gives to another style.
      {"the repair's fresh id", 1, R"({"1": {"styleId": "2", "name": "heading 1"}})", "2-tpl", {}},
      {"a numbered fresh id", 1, R"({"1": {"styleId": "2", "name": "heading 1"}})", "2-tpl3", {}},
      {"no fresh id", 1, R"({"1": {"styleId": "2", "name": "heading 1"}})", "2-tplx",
       {{"中", "一级标题未使用学校指定样式（应为 heading 1 / 2）"}}},
      {"another id's fresh id", 1, R"({"1": {"styleId": "2", "name": "heading 1"}})", "3-tpl",
       {{"中", "一级标题未使用学校指定样式（应为 heading 1 / 2）"}}},
      {"style ids compare case by case",
       1,
       R"({"1": {"styleId": "Heading1"}})",
       "heading1",
       {{"中", "一级标题未使用学校指定样式（应为 Heading1 / Heading1）"}}},
      {"paragraph without a style", 1, R"({"1": {"styleId": "Heading1"}})", std::nullopt, {}},
      {"paragraph with an empty style", 1, R"({"1": {"styleId": "Heading1"}})", "", {}},
      {"another level's entry only", 2, R"({"1": {"styleId": "Heading1"}})", "Chapter", {}},
      {"entry without styleId", 1, R"({"1": {"name": "heading 1"}})", "Chapter", {}},
      {"empty styleId", 1, R"({"1": {"styleId": ""}})", "Chapter", {}},
      {"styleId of the wrong type", 1, R"({"1": {"styleId": 1}})", "Chapter", {}},
      {"entry of the wrong type", 1, R"({"1": ["Heading1"]})", "Chapter", {}},
      {"headingStyles of the wrong type", 1, R"(["Heading1"])", "Chapter", {}},
  };
  for (const Case& c : cases) {
    ParaRecord p = Para("标题");
    // Set on the record after building, because the builder's style() cannot hold the missing
    // value.
    p.style = c.para_style;
    Json profile = {{"headingStyles", J(c.styles)}};
    const Issues got = heading_findings(p, c.level, profile);
    EXPECT_EQ(got, c.want) << c.name << "\n" << show(got);
  }
}

// --- requirement lookup ----------------------------------------------------------

TEST(TemplateChecks, RequirementFromLevelsElseCategories) {
  // Deviates from both requirements used below, the font and the size. Which findings come back
  // thus tells which part of the profile was read.
  const ParaRecord h2 = Para("1.1 背景").font("宋体").sz("24");
  const Issue size{"低", "二级标题字号应为 15pt（模板），实为 12pt"};
  const Issue font{"低", "二级标题中文字体应为 黑体（模板），实为 宋体"};
  struct Case {
    const char* name;
    const char* profile;
    Issues want;
  };
  // The two sources are not merged. A non-empty levels entry is taken whole, so the first case
  // reports the size and stays silent on the font its category asks for. The category "h2" is
  // consulted when the levels entry is empty, missing or of the wrong type. An entry of another
  // level is no substitute.
  const std::vector<Case> cases = {
      {"levels win whole", R"({"levels": {"2": {"sz": 30}}, "spec": {"cats": {"h2": {"zh_font": "黑体"}}}})", {size}},
      {"empty levels entry: the category",
       R"({"levels": {"2": {}}, "spec": {"cats": {"h2": {"zh_font": "黑体"}}}})",
       {font}},
      {"no levels: the category", R"({"spec": {"cats": {"h2": {"zh_font": "黑体", "sz": 30}}}})", {font, size}},
      {"levels of the wrong type: the category", R"({"levels": [1], "spec": {"cats": {"h2": {"sz": 30}}}})", {size}},
      {"another level's category only", R"({"spec": {"cats": {"h1": {"sz": 30}, "body": {"sz": 30}}}})", {}},
      {"nothing at all", R"({"spec": {}})", {}},
  };
  for (const Case& c : cases) {
    const Issues got = heading_findings(h2, 2, J(c.profile));
    EXPECT_EQ(got, c.want) << c.name << "\n" << show(got);
  }
  // Body text follows the same lookup under the key "body" in both places. With 仿宋 in levels and
  // 宋体 in the category, the message must name 仿宋.
  const ParaRecord body = Para("正文。").font("楷体");
  EXPECT_EQ(body_findings(body, J(R"({"spec": {"cats": {"body": {"zh_font": "宋体"}}}})")),
            (Issues{{"低", "正文中文字体应为 宋体（模板），实为 楷体"}}));
  EXPECT_EQ(body_findings(body, J(R"({"levels": {"body": {"zh_font": "仿宋"}},
                                      "spec": {"cats": {"body": {"zh_font": "宋体"}}}})")),
            (Issues{{"低", "正文中文字体应为 仿宋（模板），实为 楷体"}}));
  // Body text never takes a heading level's requirement, nor the headings' style.
  EXPECT_TRUE(body_findings(Para("正文。").style("Normal").font("楷体"),
                            J(R"({"levels": {"1": {"zh_font": "宋体"}}, "headingStyles": {"1": "Heading1"}})"))
                  .empty());
}

// --- body rows ----------------------------------------------------------------------------

TEST(TemplateChecks, BodyRows) {
  // Paragraph properties for a body text without font or size, so each row tests the property it
  // names and nothing else.
  auto b = [](Json ppr) { return Para("这是正文段落。").ppr(std::move(ppr)); };
  const char* ind2 = R"({"indent_chars": 2})";
  // Two different findings for the indent: this one for an indent that is stated but wrong, the
  // next for one that is not stated at all. An indent of 0 characters belongs to the first.
  const Issue off2{"中", "正文首行缩进应为 2 字符"};
  const Issue unset2{"中", "正文未设置首行缩进（模板要求首行缩进 2 字符）"};
  // The indent is compared in hundredths of a character with a tolerance of 20: for 2 characters,
  // 180 to 220 passes, 179 and 221 do not. An indent given in twips alone is accepted whatever its
  // size, even 0, since these records are judged without a conversion into characters; the tests
  // on the view further down do convert. Empty attributes count as not set, and "2cm" or "two" as
  // not readable.
  run_rows({
      {"font",
       0,
       R"({"zh_font": "宋体"})",
       Para("正文。").font("楷体"),
       {{"低", "正文中文字体应为 宋体（模板），实为 楷体"}}},
      {"size", 0, R"({"sz": 24})", Para("正文。").sz("21"), {{"低", "正文字号应为 12pt（模板），实为 10.5pt"}}},
      {"alignment", 0, R"({"align": "both"})", b({{"jc", "left"}}), {{"低", "正文对齐方式应为 both（模板）"}}},
      {"before", 0, R"({"before_pt": 0})", b({{"before", "120"}}), {{"低", "正文段前应为 0 磅（模板）"}}},
      {"after", 0, R"({"after_pt": 0})", b({{"after", "120"}}), {{"低", "正文段后应为 0 磅（模板）"}}},
      {"auto 360 against 360 without a rule", 0, R"({"line_rule": "auto", "line_val": 360})", b({{"line", "360"}}), {}},
      {"auto 360 without a line",
       0,
       R"({"line_rule": "auto", "line_val": 360})",
       b(Json::object()),
       {{"低", "正文行距应为 auto 360（模板）"}}},
      {"exact 20 against 1.5 lines",
       0,
       R"({"line_rule": "exact", "line_val": 20})",
       b({{"line", "360"}}),
       {{"低", "正文行距应为 exact 20（模板）"}}},
      {"indent 200", 0, ind2, b({{"firstLineChars", "200"}}), {}},
      {"indent 180 is inside", 0, ind2, b({{"firstLineChars", "180"}}), {}},
      {"indent 220 is inside", 0, ind2, b({{"firstLineChars", "220"}}), {}},
      {"indent 179 is off", 0, ind2, b({{"firstLineChars", "179"}}), {off2}},
      {"indent 221 is off", 0, ind2, b({{"firstLineChars", "221"}}), {off2}},
      {"indent 0 is off", 0, ind2, b({{"firstLineChars", "0"}}), {off2}},
      {"indent in twips only", 0, ind2, b({{"firstLineChars", nullptr}, {"firstLine", "420"}}), {}},
      {"indent 0 twips only", 0, ind2, b({{"firstLine", "0"}}), {}},
      {"no indent at all", 0, ind2, b(Json::object()), {unset2}},
      {"empty indent attributes", 0, ind2, b({{"firstLineChars", ""}, {"firstLine", ""}}), {unset2}},
      {"unreadable indent is not judged", 0, ind2, b({{"firstLineChars", "two"}}), {}},
      {"a measure is no character count", 0, ind2, b({{"firstLineChars", "2cm"}}), {}},
      {"indent_chars held as text", 0, R"({"indent_chars": "2"})", b({{"firstLineChars", "100"}}), {off2}},
      {"indent_chars 2.0 shown as held",
       0,
       R"({"indent_chars": 2.0})",
       b(Json::object()),
       {{"中", "正文未设置首行缩进（模板要求首行缩进 2.0 字符）"}}},
      {"indent_chars 1.5 against 150", 0, R"({"indent_chars": 1.5})", b({{"firstLineChars", "150"}}), {}},
      {"indent_chars 0 states nothing", 0, R"({"indent_chars": 0})", b(Json::object()), {}},
      {"indent_chars null states nothing",
       0,
       R"({"indent_chars": null, "indent_type": "first"})",
       b(Json::object()),
       {}},
      {"unreadable indent_chars", 0, R"({"indent_chars": "两"})", b(Json::object()), {}},
      {"bold is not a row", 0, R"({"bold": false})", Para("正文。").rpr({{"bold", true}}), {}},
      {"empty requirement", 0, R"({})", Para("正文。").font("楷体").sz("21"), {}},
  });
}

TEST(TemplateChecks, BodyRowOrder) {
  const char* req =
      R"({"zh_font": "宋体", "sz": 24, "align": "both", "before_pt": 0, "after_pt": 0,
          "line_rule": "exact", "line_val": 20, "indent_chars": 2})";
  // States neither an indent nor a line spacing. Both are findings when missing, so the paragraph
  // still fails all of the requirements above.
  const ParaRecord p = Para("正文。").font("楷体").sz("21").ppr({{"jc", "left"}, {"before", "240"}, {"after", "240"}});
  // The body has no style row, and its indent row comes between size and alignment. From alignment
  // on the order is that of the headings.
  const Issues want = {
      {"低", "正文中文字体应为 宋体（模板），实为 楷体"},
      {"低", "正文字号应为 12pt（模板），实为 10.5pt"},
      {"中", "正文未设置首行缩进（模板要求首行缩进 2 字符）"},
      {"低", "正文对齐方式应为 both（模板）"},
      {"低", "正文段前应为 0 磅（模板）"},
      {"低", "正文段后应为 0 磅（模板）"},
      {"低", "正文行距应为 exact 20（模板）"},
  };
  const Issues got = body_findings(p, J(R"({"levels": {"body": )" + std::string(req) + "}}"));
  EXPECT_EQ(got, want) << show(got);
}

// --- the examined region -------------------------------------------------------------------------

// Every heading level requires 黑体 and body text 宋体; each paragraph has a
// font of its own tag, so the findings tell which paragraphs were examined
// and as what: "H1 t", "H2 t", "H3 t" or "B t".
const Json& tag_profile() {
  // A function-local static: the literal is parsed once and the returned reference stays valid for
  // the whole run. Tests that need a page requirement as well copy it first and change the copy.
  static const Json p = J(R"({"levels": {"1": {"zh_font": "黑体"}, "2": {"zh_font": "黑体"},
                                         "3": {"zh_font": "黑体"}, "body": {"zh_font": "宋体"}}})");
  return p;
}

// Reduces each finding to the kind of row and the paragraph's tag. "一级标题中文字体应为 黑体（模板），实为 c1（第一章
// 绪论）" becomes "H1 c1". Tags must be unique within a test: two paragraphs with the same tag and
// kind give the same message, fold into one issue, and the text about their number would stay in
// the tag.
std::vector<std::string> examined(const Issues& issues) {
  std::vector<std::string> out;
  for (const Issue& i : issues) {
    std::string kind = pyc::startswith(i.msg, "正文")       ? "B"
                       : pyc::startswith(i.msg, "一级标题") ? "H1"
                       : pyc::startswith(i.msg, "二级标题") ? "H2"
                       : pyc::startswith(i.msg, "三级标题") ? "H3"
                                                            : "?";
    // Searching for the actual value first skips the "（模板）" that comes before it, so the bracket
    // found next is the one that opens the excerpt. A finding without an actual value keeps its
    // message up to the first bracket, which makes it stand out in a failed comparison.
    const auto at = i.msg.find("实为 ");
    std::string tag = at == std::string::npos ? i.msg : i.msg.substr(at + std::string("实为 ").size());
    const auto paren = tag.find("（");
    if (paren != std::string::npos) tag = tag.substr(0, paren);
    out.push_back(kind + " " + tag);
  }
  return out;
}

using Strings = std::vector<std::string>;

// Default statistics and a profile without a page, so what comes back is about paragraphs alone.
Strings run_region(const std::vector<ParaRecord>& paras) {
  return examined(fc::template_driven_checks(paras, fc::Stats{}, tag_profile()));
}

TEST(TemplateChecks, RegionFromFirstChapterToReferences) {
  const std::vector<ParaRecord> paras = {
      Para("学位论文题目").font("cover"),
      Para("摘要").font("abs"),
      Para("本文研究了格式检查。").font("absbody"),
      Para("第一章 绪论").font("c1"),
      Para("这是第一章的正文。").font("b1"),
      Para("1.1 研究背景").font("s11"),
      Para("研究背景的正文。").font("b2"),
      Para("1.1.1 研究现状").font("s111"),
      Para("1.1.1.1 国内研究").font("s1111"),
      Para("国内研究的正文。").font("b3"),
      Para("参考文献").font("refs"),
      Para("[1] 张三. 论文格式研究[J]. 2020.").font("ref1"),
      Para("第二章 附加").font("after"),
      Para("附加的正文。").font("after2"),
  };
  EXPECT_EQ(run_region(paras), (Strings{"H1 c1", "B b1", "H2 s11", "B b2", "H3 s111", "B b3"}));

  // Without a reference heading the region runs to the end.
  std::vector<ParaRecord> no_refs(paras.begin(), paras.begin() + 10);
  // The copy above stops at index 10, just before 参考文献. What is appended takes the place of the
  // references and must be examined, since nothing closes the region now.
  no_refs.push_back(Para("第二章 方法").font("c2"));
  no_refs.push_back(Para("方法的正文。").font("b4"));
  EXPECT_EQ(run_region(no_refs), (Strings{"H1 c1", "B b1", "H2 s11", "B b2", "H3 s111", "B b3", "H1 c2", "B b4"}));

  // Without a level-1 heading nothing is examined; margins are still checked.
  const std::vector<ParaRecord> flat = {Para("1.1 研究背景").font("s"), Para("正文。").font("b")};
  // A copy, so that adding the page requirement does not change the profile the other tests share.
  Json profile = tag_profile();
  profile["spec"] = {{"page", {{"top_cm", 2.5}}}};
  // 1000 twips are 1.76cm. Neither "s" nor "b" shows up although both fonts are wrong, because a
  // level-2 heading does not open the region.
  EXPECT_EQ(fc::template_driven_checks(flat, stats_with_margins(J(R"({"top": "1000"})")), profile),
            (Issues{{"中", "页边距上边应为 2.5cm（批注要求），当前约 1.76cm，不符。"}}));
  EXPECT_TRUE(fc::template_driven_checks({}, fc::Stats{}, tag_profile()).empty());
}

TEST(TemplateChecks, RegionPassesOverTablesContentsAndEmptyLines) {
  // Contents lines occur in two forms: marked as contents, and unmarked but ending in a page
  // number after a tab or a blank ("1.1 研究背景\t3", "1.2 研究意义 5"). Both must be passed over, the
  // second even inside the region, where it would otherwise count as a level-2 heading. A line of
  // ideographic spaces counts as empty.
  const std::vector<ParaRecord> paras = {
      Para("第一章 绪论").toc().font("toc1"),
      Para("1.1 研究背景\t3").font("residue"),
      Para("第一章 绪论").font("c1"),
      Para("").font("empty"),
      Para("\u3000\u3000 ").font("blank"),
      Para("表格里的正文。").table().font("cell"),
      Para("1.2 表格里的标题").table().font("cellh"),
      Para("目录里的正文。").toc().font("tocbody"),
      Para("1.2 研究意义 5").font("residue2"),
      Para("真正的正文。").font("b1"),
  };
  EXPECT_EQ(run_region(paras), (Strings{"H1 c1", "B b1"}));

  // A chapter line in a table cell (a form's item) neither is examined nor
  // opens the region; nor do a cover's date line and decimal number.
  const std::vector<ParaRecord> cell_first = {
      Para("第一章 概述").table().font("cellc"),
      Para("6、完成毕业论文(设计)所需的条件").table().font("item"),
      Para("20 年 月 日").font("date"),
      Para("0. 762").font("decimal"),
      Para("前言。").font("pre1"),
      Para("第一章 绪论").font("c1"),
      Para("正文。").font("b1"),
  };
  // Nothing before the real chapter title may appear. "pre1" is the telling tag: it would be
  // reported as body text if one of the four lines above it had opened the region.
  EXPECT_EQ(run_region(cell_first), (Strings{"H1 c1", "B b1"}));
}

TEST(TemplateChecks, RegionPassesOverStructuralTitlesAndCaptions) {
  // Begins like a table caption but runs on as a sentence. Length is what sets it apart, so
  // shortening this text would change what the test checks.
  const std::string long_sentence =
      "表1-1 显示了本研究所用样本在各个地区、各个年龄段以及各个职业类别中的分布情况，"
      "可以看出样本覆盖面较广，具有较好的代表性。";
  const std::vector<ParaRecord> paras = {
      Para("第一章 绪论").font("c1"),
      Para("表1-1 样本分布").font("cap1"),
      Para("续表1-1 样本分布").font("cap2"),
      Para("图2 系统结构").font("cap3"),
      Para("Figure 3 Overview").font("cap4"),
      Para("资料来源：国家统计年鉴").font("note"),
      Para("注：数据为估计值").font("note2"),
      Para(long_sentence).font("long"),
      Para("结论").font("concl"),
      Para("致  谢").font("ack"),
      Para("附录A 问卷").font("app"),
      Para("普通正文。").font("b1"),
  };
  // Guards the fixture: the sentence has to be longer than 60 characters, counted as code points
  // and not as bytes.
  ASSERT_GT(pyc::cp_len(long_sentence), 60u);
  // The closing titles 结论, 致谢 and 附录A are passed over but do not end the region here: "b1" comes
  // after the appendix title and is still examined. On the document view back matter does end it,
  // as BackMatterBeforeTheReferencesEndsTheRegion shows.
  EXPECT_EQ(run_region(paras), (Strings{"H1 c1", "B long", "B b1"}));
}

TEST(TemplateChecks, HeadingsThatReadAsBodyText) {
  // A numbered line that reads as a sentence or a list item: checked as body
  // text after the first chapter heading.
  const std::string sec_sentence = "第二节 本文通过问卷分析得出结论。";
  const std::string list_item = "1.本文认为格式检查很重要";
  // Checks the premise: both lines are recognised as headings by their numbers and also read as
  // body text. If either stopped being true, the expectation below could hold for the wrong
  // reason.
  for (const std::string& t : {sec_sentence, list_item}) {
    ASSERT_TRUE(zudovudud::detect_heading(t).level.has_value()) << t;
    ASSERT_TRUE(zudovudud::_looks_like_body_despite_heading_style(t)) << t;
  }
  // The three paragraphs without a font leave no finding; they merely stand between the chapter
  // and the lines under test. 1.2 at the end shows that a normal numbered title after these lines
  // is still a level-2 heading.
  EXPECT_EQ(run_region({Para("第一章 绪论").font("c1"), Para("正文一。"), Para("正文二。"), Para("正文三。"),
                        Para(sec_sentence).font("s"), Para(list_item).font("li"), Para("1.2 研究方法").font("s2")}),
            (Strings{"H1 c1", "B s", "B li", "H2 s2"}));
  // A numbered line that ends as a sentence is body text unless its style or
  // outline level makes it a heading.
  const std::string section_ref = "4.1节是基于文本倾向分析系统总体框架设计，主要讲解总体设计框图。";
  // This line is caught by a different rule from the two above: its number gives level 2 and the
  // body-text test says no, so its ending as a sentence has to decide. The next assertion pins
  // that second half.
  ASSERT_EQ(zudovudud::detect_heading(section_ref).level, std::optional<int>(2));
  ASSERT_FALSE(zudovudud::_looks_like_body_despite_heading_style(section_ref));
  // The same text three times. Plain, it is body text; with a heading style or an outline level it
  // is a heading of level 2.
  EXPECT_EQ(run_region({Para("第一章 绪论").font("c1"), Para(section_ref).font("ref"),
                        Para(section_ref).heading_style().font("styled"), Para(section_ref).outline(1).font("outlined"),
                        Para("4.2 系统设计").font("h2")}),
            (Strings{"H1 c1", "B ref", "H2 styled", "H2 outlined", "H2 h2"}));
  // A chapter line that reads as body text never opens the region: the next
  // chapter title does.
  const std::string chap_sentence = "第一章 本文认为格式很重要。";
  ASSERT_EQ(zudovudud::detect_heading(chap_sentence).level, std::optional<int>(1));
  ASSERT_TRUE(zudovudud::_looks_like_body_despite_heading_style(chap_sentence));
  // Expects nothing at all, not even the body paragraph: without a chapter title that opens the
  // region no paragraph is examined, however wrong its font.
  EXPECT_EQ(run_region({Para(chap_sentence).font("c0"), Para("正文。").font("b1")}), (Strings{}));
  // Here a real chapter title follows. The plain paragraphs in between keep the two chapter lines
  // apart, because chapter lines close to each other are treated as a contents list
  // (RegionPassesOverDemotedChapterLines).
  EXPECT_EQ(run_region({Para(chap_sentence).font("c0"), Para("正文。").font("b1"), Para("正文。"), Para("正文。"),
                        Para("第一章 绪论").font("c1"), Para("正文二。").font("b2")}),
            (Strings{"H1 c1", "B b2"}));
}

// Headings whose numbers Word draws (their text holds none) carry a heading
// style: they are no body text, unless they read as body text.
TEST(TemplateChecks, HeadingStyledLinesAreNoBodyText) {
  const std::string sentence = "本节通过大量实验分析了模型的性能表现，结果表明该方法明显优于基线方法。";
  ASSERT_TRUE(zudovudud::_looks_like_body_despite_heading_style(sentence));
  // "styled" is missing on purpose: without a number in its text this title gets no level from the
  // records, so it is judged neither as a heading nor as body text. The sentence carries the same
  // flag, but its wording outweighs it.
  EXPECT_EQ(run_region({Para("第一章 绪论").font("c1"), Para("研究背景").heading_style().font("styled"),
                        Para(sentence).heading_style().font("sentence"), Para("正文。").font("b1")}),
            (Strings{"H1 c1", "B sentence", "B b1"}));
}

// Word numbers these headings itself, so their texts show no number: their
// built-in heading style tells them from body text, as it does for the
// statistics. A numbered line that reads as a sentence stays body text.
TEST(TemplateChecks, HeadingsNumberedByWordAreNoBodyText) {
  // None of these records sets the heading flag; the style id is the sole hint. "Heading2" is
  // recognised by the id itself, while a bare "2" says nothing without the styles part.
  const std::vector<ParaRecord> paras = {
      Para("第一章 绪论").font("c1"),
      Para("研究背景").style("Heading2").font("h2"),
      Para("研究方法").style("2").font("zh2"),
      Para("正文。").style("a5").font("b1"),
      Para("1.本文认为格式检查很重要").style("Heading3").font("li"),
  };
  // "zh2" counts as body text here for want of the styles part; the call below, which passes it,
  // removes exactly that entry. "li" stays in both, since a numbered line that reads as a sentence
  // is body text even in Heading3.
  EXPECT_EQ(run_region(paras), (Strings{"H1 c1", "B zh2", "B b1", "B li"}));
  // With the styles part, the style named heading 2 under the id "2" is one too.
  const zudovudud::StyleMap styles = zudovudud::styles_from_root(
      xml::Document::parse(qmtest::w_part("styles", R"(<w:style w:type="paragraph" w:styleId="2"><w:name w:val="heading 2"/></w:style>)"
                                                    R"(<w:style w:type="paragraph" w:styleId="a5"><w:name w:val="Body"/></w:style>)"))
          .root());
  EXPECT_EQ(examined(fc::template_driven_checks(paras, fc::Stats{}, tag_profile(), nullptr, &styles)),
            (Strings{"H1 c1", "B b1", "B li"}));

  // An outline level of 0 to 8 puts a paragraph into Word's contents as a
  // heading (a chapter title numbered by Word in a style of its own); 9 is
  // the body text's level.
  const std::vector<ParaRecord> titled = {Para("第一章 绪论").font("c1"), Para("研究方法").style("a0").font("t"),
                                         Para("正文。").style("a6").font("b1"), Para("正文二。").font("b2")};
  // One entry per paragraph of titled, in the same order; the properties belong to the paragraph
  // by position. Level "0" takes the second paragraph out of the body text, "9" does not, and the
  // unreadable "x" counts as no level.
  const fc::ParaProps props = {J("{}"), J(R"({"outlineLvl": "0", "jc": "center"})"), J(R"({"outlineLvl": "9"})"),
                               J(R"({"outlineLvl": "x"})")};
  EXPECT_EQ(examined(fc::template_driven_checks(titled, fc::Stats{}, tag_profile(), &props)),
            (Strings{"H1 c1", "B b1", "B b2"}));
}

TEST(TemplateChecks, RegionPassesOverDemotedChapterLines) {
  // A contents list typed by hand: chapter lines close to each other.
  const std::vector<ParaRecord> paras = {
      Para("目录").font("toc"),          Para("第一章 绪论").font("t1"),    Para("第二章 方法").font("t2"),
      Para("第三章 结论").font("t3"),    Para("引言正文。").font("intro"),  Para("前言之二。").font("intro2"),
      Para("前言之三。").font("intro3"), Para("前言之四。").font("intro4"), Para("第一章 绪论").font("c1"),
      Para("正文。").font("b1"),
  };
  // The three chapter lines at indices 1 to 3 follow each other directly and are demoted. The one
  // at index 8 has four paragraphs of text before it and keeps its rank.
  const std::set<std::size_t> demoted = zudovudud::_demoted_chapter_indices(paras);
  ASSERT_EQ(demoted, (std::set<std::size_t>{1, 2, 3}));
  // The region begins at the first typed chapter line, which is passed over.
  EXPECT_EQ(run_region(paras), (Strings{"B intro", "B intro2", "B intro3", "B intro4", "H1 c1", "B b1"}));
}

TEST(TemplateChecks, ContentsLinesDoNotEndTheRegion) {
  // A contents list typed by hand whose reference line carries a page number:
  // the reference list begins at the real heading, not at the contents line.
  const std::vector<ParaRecord> paras = {
      Para("目  录").font("toc"),     Para("参考文献……………45").font("tocref"),
      Para("致谢 46").font("tocack"), Para("第一章 绪论").font("c1"),
      Para("正文。").font("b1"),      Para("参考文献").font("refs"),
      Para("[1] 文献。").font("r1"),
  };
  // Index 5 is the real heading. Had the contents line at index 1 counted, the region would end
  // before the chapter at index 3 even begins, and the result would be empty.
  ASSERT_EQ(zudovudud::find_ref_start(paras), std::optional<std::size_t>(5));
  EXPECT_EQ(run_region(paras), (Strings{"H1 c1", "B b1"}));
}

// --- grouping and excerpts ---------------------------------------------------------------------------

TEST(TemplateChecks, RepeatedFindingsFoldIntoOneIssue) {
  const Json profile = J(R"({"levels": {"2": {"sz": 30}}})");
  // The chapter title is needed to open the region. It gives no finding itself, as the profile
  // states a size for level 2 alone.
  std::vector<ParaRecord> paras = {Para("第一章 绪论")};
  for (int i = 1; i <= 60; ++i)
    paras.push_back(Para("1." + std::to_string(i) + " 小节" + std::to_string(i) + "号").sz("24"));
  // The 60 findings share one message and become one issue with the total and the first three
  // texts. "等" appears when more places were found than texts are quoted, as here with 60 against
  // 3.
  EXPECT_EQ(fc::template_driven_checks(paras, fc::Stats{}, profile),
            (Issues{{"低",
                     "二级标题字号应为 15pt（模板），实为 12pt：共 60 处等 （例如 「1.1 小节1号」、「1.2 "
                     "小节2号」、「1.3 小节3号」）"}}));

  // Different actual sizes are different messages, each its own group; a
  // repeated excerpt is kept once.
  const std::vector<ParaRecord> mixed = {
      Para("第一章 绪论"),       Para("1.1 背景").sz("24"), Para("1.1 背景").sz("24"),
      Para("1.2 意义").sz("21"), Para("1.3 方法").sz("24"),
  };
  // The size 24 occurs three times but with two different texts, so the issue counts 3 and quotes
  // 2. The size 21 shows as 10.5pt, which makes a message of its own; a group of one keeps the
  // plain form with its text in brackets.
  EXPECT_EQ(fc::template_driven_checks(mixed, fc::Stats{}, profile),
            (Issues{{"低", "二级标题字号应为 15pt（模板），实为 12pt：共 3 处等 （例如 「1.1 背景」、「1.3 方法」）"},
                    {"低", "二级标题字号应为 15pt（模板），实为 10.5pt（1.2 意义）"}}));
}

TEST(TemplateChecks, FindingsInMarginThenDocumentOrder) {
  const Json profile = J(R"({"levels": {"1": {"sz": 32}, "body": {"indent_chars": 2}},
                             "headingStyles": {"1": {"styleId": "Heading1", "name": "标题 1"}},
                             "spec": {"page": {"left_cm": 3.0}}})");
  // The second chapter has the right size but the wrong style, so it adds to one group and not to
  // the other. The table and figure lines are captions and must not be reported for their missing
  // indent.
  const std::vector<ParaRecord> paras = {
      Para("第一章 绪论").style("Chapter").sz("24"),
      Para("正文一。"),
      Para("表1 数据"),
      Para("图1 结构"),
      Para("第二章 方法").style("Chapter").sz("32"),
      Para("正文二。").ppr({{"firstLineChars", "100"}}),
  };
  const Issues got = fc::template_driven_checks(paras, stats_with_margins(J(R"({"left": "1440"})")), profile);
  // Margins come first. The groups then follow in the order in which each message first occurred:
  // the style issue stands at the first chapter's place although its second case comes much later.
  // Severity plays no part in this order; low stands between medium ones.
  const Issues want = {
      {"中", "页边距左边应为 3.0cm（批注要求），当前约 2.54cm，不符。"},
      {"中", "一级标题未使用学校指定样式（应为 标题 1 / Heading1）：共 2 处 （例如 「第一章 绪论」、「第二章 方法」）"},
      {"低", "一级标题字号应为 16pt（模板），实为 12pt（第一章 绪论）"},
      {"中", "正文未设置首行缩进（模板要求首行缩进 2 字符）（正文一。）"},
      {"中", "正文首行缩进应为 2 字符（正文二。）"},
  };
  EXPECT_EQ(got, want) << show(got);
}

TEST(TemplateChecks, ExcerptsAreTrimmedAndShortened) {
  const Json profile = J(R"({"levels": {"1": {"zh_font": "黑体"}, "body": {"zh_font": "宋体"}}})");
  // Excerpts lose ideographic and no-break spaces at both ends, and a run of them inside becomes
  // one blank. The second text is cut after 13 characters, so that with the ellipsis it is 14
  // long.
  const std::vector<ParaRecord> paras = {
      Para("\u3000第一章\u3000\u3000绪论 \u00a0").font("宋体"),
      Para("\u3000\u3000这是一个相当长的正文段落，超过了十四个字符。").font("楷体"),
  };
  EXPECT_EQ(fc::template_driven_checks(paras, fc::Stats{}, profile),
            (Issues{{"低", "一级标题中文字体应为 黑体（模板），实为 宋体（第一章 绪论）"},
                    {"低", "正文中文字体应为 宋体（模板），实为 楷体（这是一个相当长的正文段落，…）"}}));
}

TEST(TemplateChecks, GroupLimitSumsUpTheRest) {
  const Json profile = J(R"({"levels": {"2": {"sz": 30}}})");
  std::vector<ParaRecord> paras = {Para("第一章 绪论")};
  // The sizes run from 101 to 142 half-points, so each of the 42 headings has a different message
  // and no two fold together.
  for (int i = 1; i <= 42; ++i) paras.push_back(Para("1." + std::to_string(i) + " 节").sz(std::to_string(100 + i)));
  const Issues got = fc::template_driven_checks(paras, fc::Stats{}, profile);
  // 40 groups are listed and one closing issue stands for the other 2. The last one listed is size
  // 140, shown as 70pt, at index 39.
  ASSERT_EQ(got.size(), 41u);
  EXPECT_EQ(got[0], (Issue{"低", "二级标题字号应为 15pt（模板），实为 50.5pt（1.1 节）"}));
  EXPECT_EQ(got[39], (Issue{"低", "二级标题字号应为 15pt（模板），实为 70pt（1.40 节）"}));
  EXPECT_EQ(got[40], (Issue{"低", "另有 2 类未逐条列出（多为同类重复），修正后复检即可确认是否清零。"}));
}

// --- a profile extracted from a template ------------------------------------------------------

// A small template: Normal (宋体 小四, first-line indent 2 characters, 1.5
// lines, justified), Heading1 (黑体 16pt centred, 24/18 pt around), Heading2
// (黑体 14pt, exact 20 pt), and two comments: the page margins and the
// first-level headings in 黑体 小三, centred.
std::string wpara(const std::string& text, const std::string& style = "", const std::string& ppr = "",
                  const std::string& rpr = "") {
  return qmtest::w_para(text, style, ppr, rpr);
}
// Heading1 states no line spacing of its own and takes 360 auto from Normal through basedOn,
// whereas Heading2 sets its own. Heading1's size of 32 half-points deliberately disagrees with the
// comment on first-level headings, so that the test can tell which of the two ends up in the
// profile.
std::string template_styles() {
  return qmtest::w_part("styles",
         "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
         "<w:pPr><w:spacing w:line=\"360\" w:lineRule=\"auto\"/><w:ind w:firstLineChars=\"200\"/><w:jc "
         "w:val=\"both\"/></w:pPr>"
         "<w:rPr><w:rFonts w:eastAsia=\"宋体\"/><w:sz w:val=\"24\"/></w:rPr></w:style>"
         "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/><w:basedOn "
         "w:val=\"Normal\"/>"
         "<w:pPr><w:spacing w:before=\"480\" w:after=\"360\"/><w:jc w:val=\"center\"/><w:outlineLvl "
         "w:val=\"0\"/></w:pPr>"
         "<w:rPr><w:rFonts w:eastAsia=\"黑体\"/><w:b/><w:sz w:val=\"32\"/></w:rPr></w:style>"
         "<w:style w:type=\"paragraph\" w:styleId=\"Heading2\"><w:name w:val=\"heading 2\"/><w:basedOn "
         "w:val=\"Normal\"/>"
         "<w:pPr><w:spacing w:before=\"240\" w:after=\"240\" w:line=\"400\" w:lineRule=\"exact\"/><w:outlineLvl "
         "w:val=\"1\"/></w:pPr>"
         "<w:rPr><w:rFonts w:eastAsia=\"黑体\"/><w:b/><w:sz w:val=\"28\"/></w:rPr></w:style>");
}
std::string template_comments() {
  // 小三 is 15pt, that is 30 half-points, against the 16pt of the Heading1 style. The margins in the
  // first text agree with the section settings of the body: 2.5 cm is 1417 twips and 3.0 cm is
  // 1701.
  const char* texts[] = {"页边距：上—2.5 cm，下—2.5 cm，左—3.0 cm，右—2.5 cm", "一级标题：黑体小三号，居中"};
  std::string x;
  int id = 0;
  for (const char* t : texts)
    x += "<w:comment w:id=\"" + std::to_string(id++) + "\" w:author=\"A\"><w:p><w:r><w:t>" + std::string(t) +
         "</w:t></w:r></w:p></w:comment>";
  return qmtest::w_part("comments", x);
}
std::string template_body() {
  return wpara("第一章 绪论", "Heading1") + wpara("模板正文。") + wpara("1.1 研究背景", "Heading2") +
         wpara("模板正文。") + wpara("第二章 方法", "Heading1") + wpara("模板正文。") +
         wpara("2.1 方法概述", "Heading2") +
         "<w:sectPr><w:pgMar w:top=\"1417\" w:bottom=\"1417\" w:left=\"1701\" w:right=\"1417\"/></w:sectPr>";
}

// Two styles for chapter titles: "Chapter" has the wrong id and 16pt, "Heading1" the right id and
// 15pt. Neither is based on another style or states a line spacing, so both chapters miss the
// required one.
std::string thesis_styles() {
  auto style = [](const std::string& id, const std::string& name, const std::string& ppr, const std::string& rpr) {
    return "<w:style w:type=\"paragraph\" w:styleId=\"" + id + "\"><w:name w:val=\"" + name + "\"/><w:pPr>" + ppr +
           "</w:pPr><w:rPr>" + rpr + "</w:rPr></w:style>";
  };
  return qmtest::w_part("styles",
         style("Normal", "Normal", "", "<w:rFonts w:eastAsia=\"宋体\"/><w:sz w:val=\"24\"/>") +
         style("Chapter", "论文章标题", "<w:jc w:val=\"center\"/>",
               "<w:rFonts w:eastAsia=\"黑体\"/><w:sz w:val=\"32\"/>") +
         style("Heading1", "heading 1", "<w:jc w:val=\"center\"/>",
               "<w:rFonts w:eastAsia=\"黑体\"/><w:sz w:val=\"30\"/>") +
         style("Heading2", "heading 2", "", "<w:rFonts w:eastAsia=\"黑体\"/><w:sz w:val=\"28\"/>") +
         style("TOC1", "toc 1", "", ""));
}

std::string thesis_body() {
  // Two characters and 1.5 lines, just what the template's Normal asks for. Body paragraphs given
  // this are meant to raise nothing.
  const std::string indented = "<w:ind w:firstLineChars=\"200\"/><w:spacing w:line=\"360\" w:lineRule=\"auto\"/>";
  // The faults are planted: a top margin of 1800 twips, the first chapter in the wrong style, and
  // one paragraph in 楷体 without indent or line spacing. The reference entry is in 楷体 too, but lies
  // behind 参考文献 and must stay unreported, as must the two contents lines in TOC1.
  return wpara("某某大学本科毕业论文") + wpara("目  录") + wpara("第一章 绪论\t1", "TOC1") +
         wpara("参考文献\t9", "TOC1") + wpara("第一章 绪论", "Chapter") +
         wpara("正文第一段，格式正确。", "", indented) +
         wpara("正文第二段没有缩进。", "", "", "<w:rFonts w:eastAsia=\"楷体\"/>") +
         wpara("1.1 研究背景", "Heading2", "<w:spacing w:line=\"360\" w:lineRule=\"auto\"/>") +
         wpara("研究背景的正文。", "", indented) + wpara("第二章 方法", "Heading1") +
         wpara("方法的正文。", "", indented) + wpara("参考文献") +
         wpara("[1] 张三. 论文格式研究[J]. 2020.", "", "", "<w:rFonts w:eastAsia=\"楷体\"/>") +
         "<w:sectPr><w:pgMar w:top=\"1800\" w:bottom=\"1417\" w:left=\"1701\" w:right=\"1417\"/></w:sectPr>";
}

TEST(TemplateChecks, ThesisAgainstAnExtractedProfile) {
  qmtest::TempDir dir;
  qmtest::make_docx(dir / "模板.docx", template_body(),
                    {{"word/styles.xml", template_styles()}, {"word/comments.xml", template_comments()}});
  Json profile = format_profile::extract(dir / "模板.docx");
  // Checks the extraction before the comparison, so that a change there is not mistaken for one in
  // the checks. The next assertion shows that the comment's 15pt (30) has replaced the style's
  // 16pt.
  ASSERT_EQ(profile["spec"]["page"], J(R"({"top_cm": 2.5, "bottom_cm": 2.5, "left_cm": 3.0, "right_cm": 2.5})"));
  ASSERT_EQ(profile["levels"]["1"]["sz"], 30);

  qmtest::make_docx(dir / "论文.docx", thesis_body(), {{"word/styles.xml", thesis_styles()}});
  const zudovudud::Loaded doc = zudovudud::load(dir / "论文.docx");
  const zudovudud::StyleMap styles = zudovudud::load_styles(dir / "论文.docx");
  std::vector<ParaRecord> paras = zudovudud::paragraphs(doc.root(), &styles);
  // Has to follow paragraphs() and precede the checks: it works out the fonts and sizes that come
  // from the styles, and the checks prefer those to the run's own.
  zudovudud::effective_text_props(paras, styles);
  fc::Stats st;
  st.margins = zudovudud::margins(doc.root());

  // 1800 twips are 3.17cm. The line spacing of the two chapters folds into one issue placed at the
  // first chapter, and the three faults of the second paragraph follow in row order. The level-2
  // heading states 360 auto where the template has exactly 20pt, and nothing is said of its
  // spacing before and after, which it does not state.
  const Issues want = {
      {"中", "页边距上边应为 2.5cm（批注要求），当前约 3.17cm，不符。"},
      {"中", "一级标题未使用学校指定样式（应为 heading 1 / Heading1）（第一章 绪论）"},
      {"低", "一级标题字号应为 15pt（模板），实为 16pt（第一章 绪论）"},
      // The template's chapter titles show 1.5-line spacing through its Normal.
      {"低", "一级标题行距应为 auto 360（模板）：共 2 处 （例如 「第一章 绪论」、「第二章 方法」）"},
      {"低", "正文中文字体应为 宋体（模板），实为 楷体（正文第二段没有缩进。）"},
      {"中", "正文未设置首行缩进（模板要求首行缩进 2 字符）（正文第二段没有缩进。）"},
      {"低", "正文行距应为 auto 360（模板）（正文第二段没有缩进。）"},
      {"低", "二级标题行距应为 exact 20（模板）（1.1 研究背景）"},
  };
  const Issues got = fc::template_driven_checks(paras, st, profile);
  EXPECT_EQ(got, want) << show(got);
}

// --- effective paragraph formatting -------------------------------------------------------------

// The template findings of a thesis written from literal parts: a chapter
// heading and three body paragraphs, each with the w:pPr children given,
// under the styles part `styles` (children of w:styles).
Issues effective_findings(const std::string& styles, const std::string& heading_ppr, const std::string& body_ppr,
                          const Json& profile) {
  qmtest::TempDir dir;
  const fs::path p = dir / "论文.docx";
  std::string body = qmtest::w_para("第一章 绪论", "Heading1", heading_ppr);
  for (const char* t : {"正文第一段。", "正文第二段。", "正文第三段。"}) body += qmtest::w_para(t, "", body_ppr);
  qmtest::make_docx(p, body, {{"word/styles.xml", qmtest::w_part("styles", styles)}});
  Issues out;
  // The full diagnosis also holds findings that have nothing to do with the profile, so just those
  // that begin with the body or first-level heading label are kept, in the order reported.
  for (const Issue& i : fc::_diagnose(p, profile).all_issues)
    if (pyc::startswith(i.msg, "正文") || pyc::startswith(i.msg, "一级标题")) out.push_back(i);
  return out;
}

TEST(TemplateChecks, FormattingFromTheStyleChainAndTheDocumentDefaults) {
  // In twips the requirements are 480 before the heading and 460 for a line of exactly 23pt; the
  // body's two characters are 200 hundredths.
  const Json profile = J(R"({"levels": {
      "1": {"align": "center", "before_pt": 24, "line_rule": "exact", "line_val": 23},
      "body": {"align": "both", "after_pt": 0, "line_rule": "exact", "line_val": 23, "indent_chars": 2}}})");
  // Heading1 centres and spaces itself; its line spacing comes from the body's style.
  auto styles = [](const std::string& normal_ppr, const std::string& extra = "", const std::string& defaults = "") {
    // The parameters put the same properties at different levels: in Normal, in further styles, or
    // in the document defaults. Heading1 is based on Normal, so a line spacing given in Normal or
    // in the defaults reaches the heading as well.
    return (defaults.empty() ? "" : "<w:docDefaults><w:pPrDefault><w:pPr>" + defaults + "</w:pPr></w:pPrDefault></w:docDefaults>") +
           R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/><w:pPr>)" + normal_ppr +
           R"(</w:pPr></w:style><w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/>)"
           R"(<w:basedOn w:val="a"/><w:pPr><w:spacing w:before="480"/><w:jc w:val="center"/></w:pPr></w:style>)" +
           extra;
  };
  // 460 twips are exactly 23pt. It states the indent in characters and in twips together, as the
  // own-values case below needs: there the paragraph overrides just the characters.
  const std::string meets = R"(<w:spacing w:after="0" w:line="460" w:lineRule="exact"/><w:ind w:firstLineChars="200" w:firstLine="480"/><w:jc w:val="both"/>)";
  // Wrong in each of the four body rows: 240 twips after instead of 0, 400 instead of 460 for the
  // line, one character instead of two, and left instead of both.
  const std::string misses = R"(<w:spacing w:after="240" w:line="400" w:lineRule="exact"/><w:ind w:firstLineChars="100"/><w:jc w:val="left"/>)";
  const Issues body_off = {
      {"中", "正文首行缩进应为 2 字符：共 3 处 （例如 「正文第一段。」、「正文第二段。」、「正文第三段。」）"},
      {"低", "正文对齐方式应为 both（模板）：共 3 处 （例如 「正文第一段。」、「正文第二段。」、「正文第三段。」）"},
      {"低", "正文段后应为 0 磅（模板）：共 3 处 （例如 「正文第一段。」、「正文第二段。」、「正文第三段。」）"},
      {"低", "正文行距应为 exact 23（模板）：共 3 处 （例如 「正文第一段。」、「正文第二段。」、「正文第三段。」）"},
  };
  const Issues heading_line_off = {{"低", "一级标题行距应为 exact 23（模板）（第一章 绪论）"}};
  // Puts b in front of a. The first list is taken by value, so the shared expectation is not
  // changed for the cases after it.
  auto plus = [](Issues a, const Issues& b) {
    a.insert(a.begin(), b.begin(), b.end());
    return a;
  };
  // The body paragraphs in the style c1, based on p1 which states the values.
  auto based_on = [](const std::string& ppr) {
    return R"(<w:style w:type="paragraph" w:styleId="p1"><w:name w:val="Body Base"/><w:pPr>)" + ppr +
           R"(</w:pPr></w:style><w:style w:type="paragraph" w:styleId="c1"><w:name w:val="Body"/><w:basedOn w:val="p1"/></w:style>)";
  };
  // Passed as a child of w:pPr, because effective_findings gives the body paragraphs no style
  // argument.
  const std::string c1 = R"(<w:pStyle w:val="c1"/>)";
  struct Case {
    const char* name;
    std::string styles, heading_ppr, body_ppr;
    Issues want;
  };
  // Where the values come from p1, the heading gains nothing: it is based on the empty Normal, so
  // its line spacing is missing even when the body meets the requirement. In the own-values case
  // attributes are overridden one by one: the heading's w:before of 0 leaves the inherited line
  // intact, and the body keeps its inherited alignment and spacing after.
  const std::vector<Case> cases = {
      {"from Normal, meeting the requirement", styles(meets), "", "", {}},
      {"from Normal, missing it", styles(misses), "", "", plus(body_off, heading_line_off)},
      {"from a basedOn parent, meeting it", styles("", based_on(meets)), "", c1,
       {{"低", "一级标题行距应为 exact 23（模板）（第一章 绪论）"}}},
      {"from a basedOn parent, missing it", styles("", based_on(misses)), "", c1, plus(body_off, heading_line_off)},
      {"from w:pPrDefault, meeting it", styles("", "", meets), "", "", {}},
      {"from w:pPrDefault, missing it", styles("", "", misses), "", "", plus(body_off, heading_line_off)},
      // The paragraph's own values come first.
      {"own values over the style's", styles(meets), R"(<w:spacing w:before="0"/>)",
       R"(<w:spacing w:line="400" w:lineRule="exact"/><w:ind w:firstLineChars="100"/>)",
       {{"低", "一级标题段前应为 24 磅（模板）（第一章 绪论）"},
        {"中", "正文首行缩进应为 2 字符：共 3 处 （例如 「正文第一段。」、「正文第二段。」、「正文第三段。」）"},
        {"低", "正文行距应为 exact 23（模板）：共 3 处 （例如 「正文第一段。」、「正文第二段。」、「正文第三段。」）"}}},
      // No level states alignment or spacing: nothing is judged; a missing
      // line spacing and a missing indent are reported as before.
      {"no level states a value", styles(""), "", "",
       {{"中", "正文未设置首行缩进（模板要求首行缩进 2 字符）：共 3 处 （例如 「正文第一段。」、「正文第二段。」、「正文第三段。」）"},
        {"低", "一级标题行距应为 exact 23（模板）（第一章 绪论）"},
        {"低", "正文行距应为 exact 23（模板）：共 3 处 （例如 「正文第一段。」、「正文第二段。」、「正文第三段。」）"}}},
  };
  for (const Case& c : cases) {
    const Issues got = effective_findings(c.styles, c.heading_ppr, c.body_ppr, profile);
    Issues want = c.want;
    // The diagnosis lists issues by severity, while the expectations are written as is convenient.
    // The sort must be stable, or the order within one severity, which the comparison also checks,
    // would be lost.
    std::stable_sort(want.begin(), want.end(),
                     [](const Issue& a, const Issue& b) { return fc::sev_rank(a.sev) < fc::sev_rank(b.sev); });
    EXPECT_EQ(got, want) << c.name << "\n" << show(got);
  }
}

// The general norms' indent count reads the indent that Word shows; the
// statistics line keeps counting the paragraphs' own indents.
TEST(TemplateChecks, BodyIndentCountReadsTheStyleChain) {
  qmtest::TempDir dir;
  const fs::path p = dir / "论文.docx";
  std::string body = qmtest::w_para("第一章 绪论", "Heading1");
  for (int i = 0; i < 6; ++i) body += qmtest::w_para("正文段落。");
  const std::string normal =
      R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/>)"
      R"(<w:pPr><w:ind w:firstLineChars="200"/></w:pPr></w:style>)";
  qmtest::make_docx(p, body, {{"word/styles.xml", qmtest::w_part("styles", normal)}});
  // A null profile means no template: the general norms apply alone.
  const fc::Diagnosis d = fc::_diagnose(p, nullptr);
  // The chapter title is not body text, hence 6 of the 7 paragraphs. None of them lacks an indent,
  // because Normal supplies it.
  EXPECT_EQ(d.st.body_total, 6);
  EXPECT_EQ(d.st.body_no_indent, 0);
  // This count looks at the paragraphs' own attributes and includes the title, so all 7 stand
  // under "None" even though Word shows an indent. get() returns a pointer that is null when the
  // key is absent, hence the test before it is read.
  EXPECT_EQ(d.st.firstline_c.get("None") ? *d.st.firstline_c.get("None") : 0, 7);
  for (const Issue& i : d.all_issues) EXPECT_EQ(i.msg.find("首行缩进"), std::string::npos) << i.msg;

  // Without the style's indent every body paragraph lacks one.
  qmtest::make_docx(p, body);
  // The same path is written again, this time without the styles given above. The body text is
  // unchanged, so the difference in the counts comes from the styles alone.
  const fc::Diagnosis bare = fc::_diagnose(p, nullptr);
  EXPECT_EQ(bare.st.body_no_indent, 6);
  EXPECT_NE(std::find(bare.all_issues.begin(), bare.all_issues.end(),
                      Issue{"中", "正文段落（共 6 段）均未设置首行缩进，中文正文通常需首行缩进 2 字符（firstLineChars=200）。"}),
            bare.all_issues.end());
}

TEST(TemplateChecks, InputsAreLeftUnchanged) {
  const Json profile = J(R"({"headingStyles": {"1": "Heading1"}, "levels": {"1": {"sz": 32}}})");
  const Json profile_before = profile;
  const std::vector<ParaRecord> paras = {Para("第一章 绪论").style("X").sz("24")};
  // Compared as JSON, which covers the fields that to_json writes in one comparison.
  const Json para_before = zudovudud::to_json(paras[0]);
  const Issues first = fc::template_driven_checks(paras, fc::Stats{}, profile);
  EXPECT_EQ(profile, profile_before);
  EXPECT_EQ(zudovudud::to_json(paras[0]), para_before);
  // The same inputs give the same findings a second time, so no grouping or count carries over
  // from the first call.
  EXPECT_EQ(fc::template_driven_checks(paras, fc::Stats{}, profile), first);
}

// --- judged on the document view -----------------------------------------------------------

// Times New Roman and 宋体 10.5pt by default; Normal ("a") states nothing;
// heading 1 and heading 2 in 黑体 with their outline levels.
std::string styles_part(const std::string& normal_ppr = "") {
  // Both headings are based on "a", so what a test passes as normal_ppr reaches them too. Their
  // ids are the bare digits "1" and "2"; it is the names and the outline levels that make them
  // headings.
  return qmtest::w_part(
      "styles",
      "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Times New Roman\" w:hAnsi=\"Times New Roman\" "
      "w:eastAsia=\"宋体\"/><w:sz w:val=\"21\"/></w:rPr></w:rPrDefault></w:docDefaults>"
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"a\"><w:name w:val=\"Normal\"/><w:pPr>" +
          normal_ppr +
          "</w:pPr></w:style>"
          "<w:style w:type=\"paragraph\" w:styleId=\"1\"><w:name w:val=\"heading 1\"/><w:basedOn w:val=\"a\"/>"
          "<w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr><w:rPr><w:rFonts w:eastAsia=\"黑体\"/><w:sz w:val=\"32\"/>"
          "</w:rPr></w:style>"
          "<w:style w:type=\"paragraph\" w:styleId=\"2\"><w:name w:val=\"heading 2\"/><w:basedOn w:val=\"a\"/>"
          "<w:pPr><w:outlineLvl w:val=\"1\"/></w:pPr><w:rPr><w:rFonts w:eastAsia=\"黑体\"/><w:sz w:val=\"28\"/>"
          "</w:rPr></w:style>");
}

std::string para(const std::string& text, const std::string& style = "", const std::string& ppr = "",
                  const std::string& rpr = "") {
  return qmtest::w_para(text, style, ppr, rpr);
}

// A paragraph whose runs show `text` in the East-Asian font `font`.
std::string tagged(const std::string& text, const std::string& font, const std::string& style = "") {
  // Sets just the East-Asian font. The tag therefore shows for Chinese text and would not for a
  // purely Latin one.
  return para(text, style, "", "<w:rFonts w:eastAsia=\"" + font + "\"/>");
}

std::string cell_table(const std::string& cell_xml) {
  return "<w:tbl><w:tr><w:tc>" + cell_xml + "</w:tc></w:tr></w:tbl>";
}

std::string text_box(const std::string& inner) {
  // The box's paragraphs sit inside a run of an outer paragraph, so a w:p is nested in another
  // w:p. The outer one has no text of its own.
  return "<w:p><w:r><w:drawing><wp:anchor xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/"
         "wordprocessingDrawing\"><a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
         "<a:graphicData><wps:wsp xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\">"
         "<wps:txbx><w:txbxContent>" +
         inner + "</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></w:r></w:p>";
}

// The template-driven findings of a thesis made of `body` under `styles`,
// judged on its view.
Issues view_findings(const std::string& body, const Json& profile, const std::string& styles = styles_part()) {
  qmtest::TempDir dir;
  const fs::path path = dir / "论文.docx";
  qmtest::make_docx(path, body, {{"word/styles.xml", styles}});
  // The package gives the main part, the records and the view of one and the same file, so the
  // records and the view passed to the checks describe the same paragraphs.
  zudovudud::Package package(path);
  fc::Stats st;
  st.margins = zudovudud::margins(package.main());
  // Passing the view is what switches the judgement from the records' own marks to roles and to
  // the formatting Word shows. The profile is prepared first, a step the tests on bare records
  // leave out.
  return fc::template_driven_checks(package.records(), st, fc::_prepare_profile(profile), package.view());
}

// Which paragraphs are judged, and as what (tag_profile, examined).
TEST(TemplateChecksOnView, HeadingsAndBodyTextByRoleFromTheBodyStart) {
  // Each part that must not be judged has its own tag: the cover, the form in a table, the
  // abstract, a table cell, a text box, a code line, a caption, a fourth-level title and what
  // follows the references. A failure thus names the kind of paragraph that slipped in. The code
  // line carries its tag as East-Asian font beside Consolas.
  const std::string body =
      tagged("毕业设计任务书", "cover") +
      cell_table(tagged("第一章 概述", "form1") + tagged("一、设计内容和要求", "form2")) +
      tagged("摘  要", "abs") + tagged("本文研究论文格式的检查。", "absbody") +
      tagged("第一章 绪论", "c1", "1") +            // the body start
      tagged("正文第一段。", "b1") +
      cell_table(tagged("表格里的文字。", "cell")) +
      text_box(tagged("文本框里的文字。", "box")) +
      para("int 主函数();", "", "", "<w:rFonts w:ascii=\"Consolas\" w:hAnsi=\"Consolas\" w:eastAsia=\"code\"/>") +
      tagged("表1-1 测试数据", "cap") +
      tagged("研究背景", "h2", "2") +               // a heading by its style, its number Word's
      tagged("1.1.1.1 更细的小节", "h4") +          // a fourth level: neither heading nor body
      tagged("正文第二段。", "b2") +
      tagged("参考文献", "refs") + tagged("[1] 张三. 论文格式研究[J]. 期刊, 2020.", "ref1") +
      tagged("第二章 附加", "after", "1") +
      tagged("致  谢", "ack") + tagged("感谢导师的指导。", "ackbody");
  const Issues got = view_findings(body, tag_profile());
  // "h2" is judged as a heading here though its text has no number, since the view knows the level
  // from the style. On bare records such a title is merely passed over.
  EXPECT_EQ(examined(got), (Strings{"H1 c1", "B b1", "H2 h2", "B b2"})) << show(got);
}

TEST(TemplateChecksOnView, BackMatterBeforeTheReferencesEndsTheRegion) {
  // The back matter's titles in the chapters' style are headings to Word.
  const std::string body = tagged("第一章 绪论", "c1", "1") + tagged("正文。", "b1") + tagged("致  谢", "ack", "1") +
                           tagged("感谢导师的指导。", "ackbody") + tagged("附录A 问卷", "app", "1") +
                           tagged("问卷的正文。", "appbody");
  // 致谢 carries the chapters' style and outline level, yet must neither be judged as H1 nor keep
  // the region open: the paragraphs after it are missing from the result.
  const Issues got = view_findings(body, tag_profile());
  EXPECT_EQ(examined(got), (Strings{"H1 c1", "B b1"})) << show(got);
}

TEST(TemplateChecksOnView, WithoutABodyStartOnlyTheMarginsAreChecked) {
  Json profile = tag_profile();
  profile["spec"] = {{"page", {{"left_cm", 3.0}}}};
  // 前言 is no chapter title and has no heading style, so no body start is found and the two wrong
  // fonts stay unreported. Of the margins, all at 2.54cm, the left one is the sole side the
  // profile states.
  const std::string body = tagged("前言", "pre") + tagged("正文。", "b1") +
                           "<w:sectPr><w:pgMar w:top=\"1440\" w:bottom=\"1440\" w:left=\"1440\" w:right=\"1440\"/>"
                           "</w:sectPr>";
  EXPECT_EQ(view_findings(body, profile), (Issues{{"中", "页边距左边应为 3.0cm（批注要求），当前约 2.54cm，不符。"}}));
}

// --- what Word shows -------------------------------------------------------------------------

TEST(TemplateChecksOnView, FontsAndSizesAsWordShowsThem) {
  const Json profile = J(R"({"levels": {"body": {"zh_font": "宋体", "sz": 24}, "2": {"zh_font": "黑体", "sz": 28}}})");
  struct Case {
    const char* name;
    std::string para;
    Issues want;
  };
  // Gives the thesis a body start; without it the paragraph under test would not be examined.
  // Level 1 has no requirement in the profile, so the title adds no finding of its own.
  const std::string heading = para("第一章 绪论", "1");
  // A font is matched under its English name too, but printed as the document writes it. With
  // mixed runs the larger share of characters wins: 2 in 黑体 14pt against 13 in 宋体 12pt gives 宋体
  // and 12pt, so nothing is found. The heading has its font from the style and its size of 30 from
  // the run, which overrides the style's 28.
  const std::vector<Case> cases = {
      // The document default gives the Chinese characters 宋体, the Latin ones
      // Times New Roman: the East-Asian font is 宋体.
      {"the default East-Asian font, 10.5pt", para("正文段落。"),
       {{"低", "正文字号应为 12pt（模板），实为 10.5pt（正文段落。）"}}},
      {"SimSun is 宋体", para("正文段落。", "", "", R"(<w:rFonts w:eastAsia="SimSun"/><w:sz w:val="24"/>)"), {}},
      {"another font, named as written",
       para("正文段落。", "", "", R"(<w:rFonts w:eastAsia="KaiTi"/><w:sz w:val="24"/>)"),
       {{"低", "正文中文字体应为 宋体（模板），实为 KaiTi（正文段落。）"}}},
      {"most characters decide",
       "<w:p><w:r><w:rPr><w:rFonts w:eastAsia=\"黑体\"/><w:sz w:val=\"28\"/></w:rPr><w:t>注意</w:t></w:r>"
       "<w:r><w:rPr><w:sz w:val=\"24\"/></w:rPr><w:t>这一段的其余文字都是宋体。</w:t></w:r></w:p>",
       {}},
      {"Latin text shows no East-Asian font",
       para("Plain English text.", "", "", R"(<w:rFonts w:eastAsia="KaiTi"/><w:sz w:val="24"/>)"), {}},
      {"a heading's size through its style",
       para("研究背景", "2", "", R"(<w:sz w:val="30"/>)"),
       {{"低", "二级标题字号应为 14pt（模板），实为 15pt（研究背景）"}}},
  };
  for (const Case& c : cases) {
    const Issues got = view_findings(heading + c.para, profile);
    EXPECT_EQ(got, c.want) << c.name << "\n" << show(got);
  }
}

TEST(TemplateChecksOnView, FirstLineIndentInCharacters) {
  const Json profile = J(R"({"levels": {"body": {"indent_chars": 2}}})");
  const Issue off{"中", "正文首行缩进应为 2 字符（正文段落。）"};
  const Issue unset{"中", "正文未设置首行缩进（模板要求首行缩进 2 字符）（正文段落。）"};
  struct Case {
    const char* name;
    std::string normal_ppr, ppr, rpr;
    Issues want;
  };
  // Twips are turned into characters by the size of the text: two characters of 12pt are 24pt or
  // 480 twips, two of 10.5pt are 420, and 240 at 12pt is one character. Where both attributes are
  // stated the characters win, so 100 beside 480 is off. A hanging indent counts as a wrong indent
  // and not as a missing one.
  const std::vector<Case> cases = {
      {"two characters of 12pt in twips", "", R"(<w:ind w:firstLine="480"/>)", R"(<w:sz w:val="24"/>)", {}},
      {"two characters of 10.5pt in twips", "", R"(<w:ind w:firstLine="420"/>)", "", {}},
      {"one character in twips", "", R"(<w:ind w:firstLine="240"/>)", R"(<w:sz w:val="24"/>)", {off}},
      {"characters from the style", R"(<w:ind w:firstLineChars="200"/>)", "", "", {}},
      {"characters over twips", "", R"(<w:ind w:firstLineChars="100" w:firstLine="480"/>)",
       R"(<w:sz w:val="24"/>)", {off}},
      {"a hanging indent", "", R"(<w:ind w:left="420" w:hanging="420"/>)", "", {off}},
      {"no indent at any level", "", "", "", {unset}},
  };
  for (const Case& c : cases) {
    const std::string body = para("第一章 绪论", "1") + para("正文段落。", "", c.ppr, c.rpr);
    // The indent of the style case comes in through Normal, so the same loop covers values set on
    // the paragraph and values inherited.
    const Issues got = view_findings(body, profile, styles_part(c.normal_ppr));
    EXPECT_EQ(got, c.want) << c.name << "\n" << show(got);
  }
}

// A paragraph whose style chain states no line spacing shows single spacing.
TEST(TemplateChecksOnView, LineSpacingNoLevelStatesIsSingle) {
  struct Case {
    const char* req;
    std::string normal_ppr;
    Issues want;
  };
  // Single spacing is 240 under auto, so an unstated line meets both "single 240" and "auto 240"
  // and misses exactly 20pt. On bare records the same absence is a deviation even from single 240.
  // The last two cases state a spacing in Normal and show that it replaces the default.
  const std::vector<Case> cases = {
      {R"({"line_rule": "single", "line_val": 240})", "", {}},
      {R"({"line_rule": "auto", "line_val": 240})", "", {}},
      {R"({"line_rule": "exact", "line_val": 20})", "",
       {{"低", "正文行距应为 exact 20（模板）（正文段落。）"}}},
      {R"({"line_rule": "exact", "line_val": 20})", R"(<w:spacing w:line="400" w:lineRule="exact"/>)", {}},
      {R"({"line_rule": "single", "line_val": 240})", R"(<w:spacing w:line="360" w:lineRule="auto"/>)",
       {{"低", "正文行距应为 single 240（模板）（正文段落。）"}}},
  };
  for (const Case& c : cases) {
    const Json profile = {{"levels", {{"body", J(c.req)}}}};
    const std::string body = para("第一章 绪论", "1") + para("正文段落。");
    const Issues got = view_findings(body, profile, styles_part(c.normal_ppr));
    EXPECT_EQ(got, c.want) << c.req << " " << c.normal_ppr << "\n" << show(got);
  }
}

// --- a school template against its own profile ----------------------------------------------------

// The template-driven findings of the template at `name` (under the corpus's
// templates) checked against the profile made from it.
Issues self_findings(const std::string& name) {
  const fs::path path = qmtest::corpus_path("templates/" + name);
  // The profile is extracted from the very file that is checked next. A finding therefore means
  // that the template contradicts itself or that the extraction and the checks read it
  // differently.
  const Json profile = fc::_prepare_profile(format_profile::extract(path));
  zudovudud::Package package(path);
  // The part can be absent, in which case the pointer is null and the statistics are collected
  // without styles.
  const xml::Document* styles = package.part("word/styles.xml");
  // Collects the full statistics the way a thesis's would be, but the template checks take just
  // the margins and such figures from them; the paragraphs come from the same package through its
  // records and view.
  const fc::Stats st = fc::collect_stats(package.names(), package.main(), package.records(), package.view(),
                                         styles ? styles->root() : nullptr, &package.listing_extras());
  return fc::template_driven_checks(package.records(), st, profile, package.view());
}

// Each template passes its own profile but where the template breaks its own
// rule: scu's 「2.3 本章小结」 is the one level-2 heading of its twenty-one
// without the centring all the others carry.
TEST(TemplateSelfCheck, EachSchoolTemplatePassesItsOwnProfile) {
  QM_REQUIRE_CORPUS();
  struct Case {
    const char* name;
    Issues want;
  };
  const Case cases[] = {
      {"scu-undergrad-software-with-comments.docx", {{"低", "二级标题对齐方式应为 center（模板）（2.3 本章小结）"}}},
      {"sjtu-undergrad-2026-with-comments.docx", {}},
      {"dlnu-master-2018-sample.docx", {}},
  };
  for (const Case& c : cases) {
    // The lists are compared whole, so an additional finding in a template fails the test just as
    // a lost one does.
    const Issues got = self_findings(c.name);
    EXPECT_EQ(got, c.want) << c.name << "\n" << show(got);
  }
}

}  // namespace

// A body paragraph that holds a picture beside its text gets single spacing
// from the repair (an exact line would clip the picture): the template's
// exact line spacing is asked of the other body paragraphs only.
TEST(TemplateChecks, ExactLineSpacingIsNotAskedOfPictureParagraphs) {
  qmtest::TempDir dir;
  const fs::path p = dir / "论文.docx";
  const std::string picture =
      R"(<w:r><w:drawing><wp:inline xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing">)"
      R"(<wp:extent cx="914400" cy="914400"/><a:graphic xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">)"
      R"(<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"/></a:graphic></wp:inline>)"
      R"(</w:drawing></w:r>)";
  std::string body = qmtest::w_para("第一章 绪论", "Heading1");
  body += qmtest::w_para("正文第一段。") + qmtest::w_para("正文第二段。");
  // The text before the picture matters: it makes this a body paragraph that the line spacing row
  // could apply to, not one that holds a picture alone.
  body += R"(<w:p><w:r><w:t>如下图所示：</w:t></w:r>)" + picture + "</w:p>";
  // No style states a line spacing, so all three body paragraphs differ from exactly 23pt. If the
  // picture made no difference, the count would be 3.
  const std::string styles =
      R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="a"/>)"
      R"(<w:pPr><w:outlineLvl w:val="0"/></w:pPr></w:style>)";
  qmtest::make_docx(p, body, {{"word/styles.xml", qmtest::w_part("styles", styles)}});
  const Json profile = J(R"({"levels": {"body": {"line_rule": "exact", "line_val": 23}}})");
  std::vector<std::string> line_items;
  // Keeps the line spacing row alone; the general findings of the same diagnosis are of no
  // interest here.
  for (const Issue& i : fc::_diagnose(p, profile).all_issues)
    if (pyc::startswith(i.msg, "正文行距")) line_items.push_back(i.msg);
  // The two plain paragraphs fold into one issue that counts 2 places and quotes both, and the
  // text of the picture paragraph is not among them.
  EXPECT_EQ(line_items,
            std::vector<std::string>{"正文行距应为 exact 23（模板）：共 2 处 （例如 「正文第一段。」、「正文第二段。」）"});
}
