// The fixer's primitives: element-dict values, the run and paragraph writers,
// the needs-fix tests and the format summaries, each on a table of cases; a
// seeded property test that the tests accept what the writers write, that a
// second write changes nothing and that an annotation-only run changes
// nothing; every written property element checked against the schema's child
// order by a reader of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "headings_fix/headings_fix.hpp"
#include "headings_fix/internal.hpp"
#include "pyc/errors.hpp"
#include "pyc/json.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "support/schema_order.hpp"
#include "xml/xml.hpp"
#include "zudovudud/zudovudud.hpp"

namespace hf = headings_fix;
using pyc::json::Json;

namespace {

// The adjacent literals join into one attribute list, so each but the last ends in a space to keep
// two declarations from running together. A fixture that brings in a new prefix needs its
// declaration added here, because a name with an undeclared prefix is not namespace-well-formed
// XML.
const std::string kNs =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" )"
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
    R"(xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture" )"
    R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" )"
    R"(xmlns:v="urn:schemas-microsoft-com:vml" )"
    R"(xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

// A w:p holding `inner`, with every namespace the fixtures use declared.
xml::Document para(const std::string& inner) { return xml::Document::parse("<w:p " + kNs + ">" + inner + "</w:p>"); }
// Comparisons in these tests go through this text form. Expected fragments are parsed and
// serialized as well, so a difference of spelling that parsing drops does not count, while
// attribute order, child order and whitespace text do.
std::string ser(const xml::Element* el) { return xml::serialize(el); }
std::string ser(const xml::Document& d) { return ser(d.root()); }
Json J(const std::string& text) { return Json::parse(text); }
// Values are compared as JSON text and not as numbers, so that a change of type shows: 12 against
// 12.0, or true against 1, would be equal as numbers but differ here.
std::string dump(const Json& j) { return pyc::json::dumps(j); }

// The context decides whether the writers may touch the document. With kOn they change the tree
// they are given; with kOff the same calls must leave it byte for byte as it was.
const hf::FixContext kOn{true};
const hf::FixContext kOff{false};

// Just the three Latin slots. The expected texts put w:eastAsia in front and w:hint behind this
// fragment, because attribute order counts in the comparison and this is the order the run writer
// gives.
const std::string kTnr = R"(w:ascii="Times New Roman" w:hAnsi="Times New Roman" w:cs="Times New Roman")";
// An inline picture run without a w:t and without a w:rPr. A writer that treated it as text would
// add a w:rPr, and a test that judged it would find no font or size, so it shows both mistakes.
const std::string kImage =
    R"(<w:r><w:drawing><wp:inline><wp:extent cx="10" cy="10"/><wp:docPr id="1" name="p"/>)"
    R"(<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">)"
    R"(<pic:pic/></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>)";
// This run has a w:rPr but no size, fonts or bold. It must be skipped by kind and not by a lack of
// properties: judged like a text run it would fail a size requirement, and written like one it
// would lose its own form.
const std::string kCommentRef =
    R"(<w:r><w:rPr><w:rStyle w:val="CommentReference"/></w:rPr><w:commentReference w:id="3"/></w:r>)";

// --- element-dict values ------------------------------------------------------------

TEST(HeadingsFixValues, NumReadsNumbersAndNumericText) {
  struct Case {
    const char* value;
    const char* def;
    const char* want;  // JSON of the result: 2 and 2.0 differ
  };
  // Four hundred nines are far above the largest double, about 1.8e308, so the text is all digits
  // and still reads as infinity.
  const std::string long_digits = "\"" + std::string(400, '9') + "\"";
  // Text is read from its digits, dots and minus signs, and other characters drop out: "1e3"
  // becomes 13 and "1,5" becomes 15. What is left must be one number, so "2-3" and "1.2.3" give
  // the default. Text that is whole comes back as an integer ("12.0" gives 12), whereas the JSON
  // number 12.0 stays 12.0. A boolean passes through unchanged, null gives the default, and the
  // list [1, 2] is read through its text as 12.
  const std::vector<Case> cases = {
      {R"("2字符")", "0", "2"},       {R"("20磅")", "0", "20"},        {R"("1.5倍")", "0", "1.5"},
      {R"("12.0")", "0", "12"},       {"12.0", "0", "12.0"},           {R"("-0.5")", "0", "-0.5"},
      {R"("２字符")", "0", "2"},      {R"(" 3 ")", "0", "3"},          {R"("1,5")", "0", "15"},
      {R"("1e3")", "0", "13"},        {R"("约2字符")", "0", "2"},      {R"("2-3")", "0", "0"},
      {R"("1.2.3")", "0", "0"},       {R"("小四")", "7", "7"},         {R"("")", "0", "0"},
      {R"("-")", "0", "0"},           {R"(".")", "0", "0"},            {"true", "0", "true"},
      {"false", "5", "false"},        {"null", "5", "5"},              {"null", "null", "null"},
      {R"("abc")", "null", "null"},   {"24", "0", "24"},               {"-3", "0", "-3"},
      {"[1, 2]", "0", "12"},
  };
  // The case's value is the failure message, since the loop gives all cases the same source line.
  for (const Case& c : cases) EXPECT_EQ(dump(hf::_num(J(c.value), J(c.def))), c.want) << c.value;
  // A reading that is not finite gives the default.
  EXPECT_EQ(dump(hf::_num(J(long_digits), 4)), "4");
  // The default may be left out when the text is known to hold a number.
  EXPECT_EQ(dump(hf::_num(J(R"("2字符")"))), "2");
}

// The number goes through the same tolerant reading as _num and is then printed with a suffix. The
// suffix is put on whatever was read, so text that already carries the unit does not show it
// twice: "20磅" with 磅 gives 20磅.
TEST(HeadingsFixValues, NumStrShowsPercentG) {
  struct Case {
    const char* value;
    const char* suffix;
    const char* want;
  };
  // Six significant digits are kept, so 1234567 shows as 1.23457e+06, and trailing zeros go, so
  // "2.50" shows as 2.5. Values that cannot be read show as 0 with the suffix and are not left
  // out; a caller that wants nothing for them has to test first.
  const std::vector<Case> cases = {
      {R"("abc")", "磅", "0磅"}, {R"("2.50")", "字符", "2.5字符"}, {"2", "", "2"},     {"1.5", "", "1.5"},
      {"1234567", "", "1.23457e+06"}, {"true", "", "1"},           {"0.00001", "", "1e-05"}, {"null", "磅", "0磅"},
      {R"("20磅")", "磅", "20磅"},    {"-0.5", "", "-0.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(hf::_num_str(J(c.value), c.suffix), c.want) << c.value;
}

TEST(HeadingsFixValues, AlignMapsWordsToJc) {
  // Words are matched whole, with case and blanks counting: "Center", " center" and "居中对齐" are all
  // unknown. Unknown words, null and booleans fall to "both", so a mistyped alignment turns into
  // justified text and raises no error. start and end become left and right, which matters to the
  // needs-fix tests because they compare the w:jc value as written.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"("center")", "center"}, {R"("居中")", "center"},  {R"("both")", "both"},     {R"("两端")", "both"},
      {R"("justify")", "both"},  {R"("left")", "left"},    {R"("左")", "left"},       {R"("right")", "right"},
      {R"("右")", "right"},      {R"("start")", "left"},   {R"("end")", "right"},     {R"("distribute")", "both"},
      {R"("Center")", "both"},   {R"("居中对齐")", "both"}, {R"(" center")", "both"}, {"null", "both"},
      {"true", "both"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(hf::_align(J(value)), want) << value;
}

// Rule and value come as a pair: in this table either both are set or neither is. A caller can
// take an empty pair to mean that the dict asks for no line spacing.
TEST(HeadingsFixValues, LineGivesRuleAndValue) {
  struct Case {
    const char* spec;
    std::optional<std::string> rule;
    std::optional<std::int64_t> value;
  };
  // For exact and atLeast the value is points, cut to whole points and then taken times 20: 22.5
  // becomes 22 and then 440, 12.9 becomes 240. For auto the number is used as it stands, cut to an
  // integer, so 1.5 gives 1. "single" gives 240 only when a value is present. An absent or null
  // rule counts as exact if the value is not 0, but an empty rule counts as an unknown word and
  // gives nothing.
  const std::vector<Case> cases = {
      {R"({"line_rule": "exact", "line_val": 20})", "exact", 400},
      {R"({"line_rule": "exact", "line_val": 22.5})", "exact", 440},
      {R"({"line_rule": "atLeast", "line_val": 12.9})", "atLeast", 240},
      {R"({"line_rule": "auto", "line_val": "360"})", "auto", 360},
      {R"({"line_rule": "auto", "line_val": 1.5})", "auto", 1},
      {R"({"line_rule": "single"})", std::nullopt, std::nullopt},
      {R"({"line_rule": "single", "line_val": 1})", "auto", 240},
      {R"({"line_val": "20磅"})", "exact", 400},
      {R"({"line_val": 0})", std::nullopt, std::nullopt},
      {R"({"line_rule": null, "line_val": 18})", "exact", 360},
      {R"({"line_rule": "", "line_val": 20})", std::nullopt, std::nullopt},
      {R"({"line_rule": "multiple", "line_val": 20})", std::nullopt, std::nullopt},
      {R"({"line_rule": "exact", "line_val": 0})", "exact", 0},
      {R"({"line_rule": "exact", "line_val": -2})", "exact", -40},
      {R"({"line_rule": "exact", "line_val": "小四"})", std::nullopt, std::nullopt},
      {R"({})", std::nullopt, std::nullopt},
  };
  // Both fields are checked for each spec, because a rule without a value, or the reverse, would
  // pass a test of one field alone.
  for (const Case& c : cases) {
    const hf::LineSpacing got = hf::_line(J(c.spec));
    EXPECT_EQ(got.rule, c.rule) << c.spec;
    EXPECT_EQ(got.value, c.value) << c.spec;
  }
}

TEST(HeadingsFixValues, CmToTwipsRoundsHalfEven) {
  // The factor is 1440 twips to 2.54 cm and not a rounded 567 to the centimetre: 10 cm gives 5669,
  // where 567 would give 5670. Text is read strictly here, unlike in _num: "1e1" is ten, blanks
  // around the number are allowed, and a unit as in "2.5cm" makes it unreadable. Unreadable
  // values, null, lists, infinities and nan give no value, so the caller has to handle an empty
  // result.
  const std::vector<std::pair<const char*, std::optional<std::int64_t>>> cases = {
      {"2.54", 1440},       {R"("2.5")", 1417},  {"2.5", 1417},           {"3.0", 1701},         {"3.17", 1797},
      {"1", 567},           {"1.27", 720},       {"2.0", 1134},           {R"(" 2.5 ")", 1417},  {R"("1e1")", 5669},
      {"true", 567},        {"-1", -567},        {R"("2.5cm")", std::nullopt}, {"null", std::nullopt},
      {R"("inf")", std::nullopt}, {R"("-inf")", std::nullopt}, {R"("nan")", std::nullopt},
      {R"("1e400")", std::nullopt}, {"[]", std::nullopt},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(hf::_cm_to_twips(J(value)), want) << value;
}

TEST(HeadingsFixValues, EffEnNeverGivesAChineseFont) {
  // The name is trimmed, and an empty, blank or non-text name falls back to Times New Roman, as
  // does a dict that is null. A Chinese font is recognised under its Latin name too, so SimSun is
  // refused just like 宋体.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"en_font": "宋体"})", "Times New Roman"}, {R"({"en_font": "Arial"})", "Arial"},
      {"null", "Times New Roman"},                  {R"({"en_font": "SimSun"})", "Times New Roman"},
      {R"({})", "Times New Roman"},                 {R"({"en_font": ""})", "Times New Roman"},
      {R"({"en_font": "  Arial "})", "Arial"},      {R"({"en_font": "   "})", "Times New Roman"},
      {R"({"en_font": 12})", "Times New Roman"},
  };
  for (const auto& [spec, want] : cases) EXPECT_EQ(hf::_eff_en(J(spec)), want) << spec;
}

// --- run properties -------------------------------------------------------------------

TEST(HeadingsFixRuns, RprOrderFollowsTheSchemaSequence) {
  // The result is a sort rank. Only the first two are pinned to numbers; the rest are compared in
  // pairs, so new properties can be put into the sequence without changing this test.
  const std::string w = zudovudud::W;
  EXPECT_EQ(hf::_rpr_order(w, "rStyle"), 0);
  EXPECT_EQ(hf::_rpr_order(w, "rFonts"), 1);
  EXPECT_LT(hf::_rpr_order(w, "szCs"), hf::_rpr_order(w, "highlight"));
  EXPECT_LT(hf::_rpr_order(w, "u"), hf::_rpr_order(w, "effect"));
  EXPECT_LT(hf::_rpr_order(w, "bdr"), hf::_rpr_order(w, "shd"));
  EXPECT_LT(hf::_rpr_order(w, "fitText"), hf::_rpr_order(w, "vertAlign"));
  EXPECT_LT(hf::_rpr_order(w, "rtl"), hf::_rpr_order(w, "cs"));
  EXPECT_LT(hf::_rpr_order(w, "cs"), hf::_rpr_order(w, "em"));
  EXPECT_LT(hf::_rpr_order(w, "em"), hf::_rpr_order(w, "lang"));
  EXPECT_LT(hf::_rpr_order(w, "lang"), hf::_rpr_order(w, "eastAsianLayout"));
  EXPECT_LT(hf::_rpr_order(w, "specVanish"), hf::_rpr_order(w, "oMath"));
  // Names outside the sequence share one rank behind oMath. Since they are equal in rank, only a
  // stable sort keeps them in source order, which the run case with w14:textOutline and w:foo
  // relies on.
  const int other = hf::_rpr_order(w, "noSuchProperty");
  EXPECT_GT(other, hf::_rpr_order(w, "oMath"));
  EXPECT_EQ(hf::_rpr_order("http://schemas.microsoft.com/office/word/2010/wordml", "textOutline"), other);
  EXPECT_EQ(hf::_rpr_order("urn:other", "rFonts"), other);  // the namespace counts, not the local name alone
  // The tracked-change record has to close a w:rPr, so it ranks even behind the unknown and
  // extension elements.
  EXPECT_GT(hf::_rpr_order(w, "rPrChange"), other);
}

// One call of the run writer. Both XML texts are only the paragraph's children, since para() adds
// the w:p and the namespaces, and the name tells the cases apart when one fails.
struct RunCase {
  const char* name;
  std::string before;  // children of the w:p
  const char* spec;
  std::string after;
};

// Each case gets a freshly parsed paragraph, so no case sees what another wrote. The whole
// paragraph is compared and not just its runs, which also catches a writer that touches something
// beside them.
void check_runs(const std::vector<RunCase>& cases) {
  for (const RunCase& c : cases) {
    xml::Document d = para(c.before);
    hf::_format_runs(kOn, d.root(), J(c.spec));
    EXPECT_EQ(ser(d), ser(para(c.after))) << c.name;
  }
}

// The writer acts only if the dict sets a font name that is not blank, a bold or a size; otherwise
// a run does not even get an empty w:rPr. Once it acts, it removes the old fonts and sizes whether
// or not the dict names them, writes what the dict gives, and puts the kept children in schema
// order. Bold is the exception: without a bold requirement the run's own w:b and w:bCs stay, even
// when they switch bold off.
TEST(HeadingsFixRuns, WritesFontsSizeAndBoldKeepingTheRest) {
  // In the worked example w:sz goes from 28 to 32, w:color moves behind w:b, and the hint appears
  // because 标题 is Chinese text. A number 0 leaves the run alone, but an unreadable size such as
  // "小四" still removes the old 24 and writes none, leaving an empty w:rPr. An old hint is carried
  // over on Chinese text, and an empty one suppresses the new. The "written form" cases differ
  // from the finished form in one detail each, so a shortcut that skips runs already in order must
  // compare exactly.
  check_runs({
      {"worked example",
       R"(<w:r><w:rPr><w:rStyle w:val="S"/><w:color w:val="FF0000"/><w:b/><w:sz w:val="28"/><w:szCs w:val="28"/><w:lang w:val="zh-CN"/></w:rPr><w:t>标题</w:t></w:r>)",
       R"({"zh_font": "黑体", "sz": 32})",
       R"(<w:r><w:rPr><w:rStyle w:val="S"/><w:rFonts w:eastAsia="黑体" )" + kTnr +
           R"( w:hint="eastAsia"/><w:b/><w:color w:val="FF0000"/><w:sz w:val="32"/><w:szCs w:val="32"/><w:lang w:val="zh-CN"/></w:rPr><w:t>标题</w:t></w:r>)"},
      {"no managed key: untouched, no w:rPr", R"(<w:r><w:t>正文</w:t></w:r>)",
       R"({"align": "center", "bold": false, "zh_font": "", "sz": 0})", R"(<w:r><w:t>正文</w:t></w:r>)"},
      {"blank font name counts as absent", R"(<w:r><w:t>正文</w:t></w:r>)", R"({"zh_font": "   "})",
       R"(<w:r><w:t>正文</w:t></w:r>)"},
      {"bold only drops fonts and size",
       R"(<w:r><w:rPr><w:rFonts w:eastAsia="宋体" w:hint="eastAsia"/><w:bCs/><w:sz w:val="24"/><w:szCs w:val="24"/></w:rPr><w:t>正文</w:t></w:r>)",
       R"({"bold": true})", R"(<w:r><w:rPr><w:b/></w:rPr><w:t>正文</w:t></w:r>)"},
      {"size only drops fonts and hint, keeps the run's bold",
       R"(<w:r><w:rPr><w:rFonts w:eastAsia="宋体" w:hint="eastAsia"/><w:b/></w:rPr><w:t>正文</w:t></w:r>)",
       R"({"sz": 24})", R"(<w:r><w:rPr><w:b/><w:sz w:val="24"/><w:szCs w:val="24"/></w:rPr><w:t>正文</w:t></w:r>)"},
      {"bold switched off stays without a bold requirement",
       R"(<w:r><w:rPr><w:b w:val="0"/><w:bCs w:val="0"/></w:rPr><w:t>正文</w:t></w:r>)", R"({"sz": 24})",
       R"(<w:r><w:rPr><w:b w:val="0"/><w:bCs w:val="0"/><w:sz w:val="24"/><w:szCs w:val="24"/></w:rPr><w:t>正文</w:t></w:r>)"},
      {"size 21.5 writes 21", R"(<w:r><w:t>a</w:t></w:r>)", R"({"sz": 21.5})",
       R"(<w:r><w:rPr><w:sz w:val="21"/><w:szCs w:val="21"/></w:rPr><w:t>a</w:t></w:r>)"},
      {"size as text with unit", R"(<w:r><w:t>a</w:t></w:r>)", R"({"sz": "24号"})",
       R"(<w:r><w:rPr><w:sz w:val="24"/><w:szCs w:val="24"/></w:rPr><w:t>a</w:t></w:r>)"},
      {"unreadable size leaves an empty w:rPr", R"(<w:r><w:rPr><w:sz w:val="24"/></w:rPr><w:t>a</w:t></w:r>)",
       R"({"sz": "小四"})", R"(<w:r><w:rPr/><w:t>a</w:t></w:r>)"},
      {"negative size writes none", R"(<w:r><w:t>a</w:t></w:r>)", R"({"sz": -4})", R"(<w:r><w:rPr/><w:t>a</w:t></w:r>)"},
      {"old hint default kept on Chinese text",
       R"(<w:r><w:rPr><w:rFonts w:ascii="Arial" w:hint="default"/></w:rPr><w:t>中文</w:t></w:r>)",
       R"({"zh_font": "宋体"})",
       R"(<w:r><w:rPr><w:rFonts w:eastAsia="宋体" )" + kTnr + R"( w:hint="default"/></w:rPr><w:t>中文</w:t></w:r>)"},
      {"empty old hint writes none", R"(<w:r><w:rPr><w:rFonts w:hint=""/></w:rPr><w:t>中文</w:t></w:r>)",
       R"({"zh_font": "宋体"})", R"(<w:r><w:rPr><w:rFonts w:eastAsia="宋体" )" + kTnr + R"(/></w:rPr><w:t>中文</w:t></w:r>)"},
      {"Latin text and curly quotes: no hint", "<w:r><w:t>\u201cabc\u201d\u2026</w:t></w:r>", R"({"en_font": "Arial"})",
       "<w:r><w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/></w:rPr><w:t>\u201cabc\u201d\u2026</w:t></w:r>"},
      {"full-width comma gives the hint", "<w:r><w:t>a\uff0cb</w:t></w:r>", R"({"zh_font": "宋体"})",
       "<w:r><w:rPr><w:rFonts w:eastAsia=\"宋体\" " + kTnr + " w:hint=\"eastAsia\"/></w:rPr><w:t>a\uff0cb</w:t></w:r>"},
      {"ideographic space gives the hint", "<w:r><w:t>a\u3000b</w:t></w:r>", R"({"zh_font": "宋体"})",
       "<w:r><w:rPr><w:rFonts w:eastAsia=\"宋体\" " + kTnr + " w:hint=\"eastAsia\"/></w:rPr><w:t>a\u3000b</w:t></w:r>"},
      {"font names are trimmed", R"(<w:r><w:t>a</w:t></w:r>)", R"({"zh_font": " 黑体 ", "en_font": " Arial"})",
       R"(<w:r><w:rPr><w:rFonts w:eastAsia="黑体" w:ascii="Arial" w:hAnsi="Arial" w:cs="Arial"/></w:rPr><w:t>a</w:t></w:r>)"},
      {"Chinese font in the Latin slot gives Times New Roman", R"(<w:r><w:t>a</w:t></w:r>)", R"({"en_font": "宋体"})",
       R"(<w:r><w:rPr><w:rFonts )" + kTnr + R"(/></w:rPr><w:t>a</w:t></w:r>)"},
      {"theme fonts go with the old w:rFonts",
       R"(<w:r><w:rPr><w:rFonts w:asciiTheme="minorHAnsi" w:eastAsiaTheme="minorEastAsia"/></w:rPr><w:t>a</w:t></w:r>)",
       R"({"zh_font": "宋体"})", R"(<w:r><w:rPr><w:rFonts w:eastAsia="宋体" )" + kTnr + R"(/></w:rPr><w:t>a</w:t></w:r>)"},
      {"kept children in schema order, extensions before rPrChange",
       R"(<w:r><w:rPr><w:rPrChange w:id="1" w:author="x"><w:rPr/></w:rPrChange><w14:textOutline/><w:lang w:val="en-US"/><w:foo/><w:color w:val="00FF00"/><w:em w:val="dot"/><w:cs/><w:rtl/><w:i/><w:b/></w:rPr><w:t>a</w:t></w:r>)",
       R"({"bold": 1})",
       R"(<w:r><w:rPr><w:b/><w:i/><w:color w:val="00FF00"/><w:rtl/><w:cs/><w:em w:val="dot"/><w:lang w:val="en-US"/><w14:textOutline/><w:foo/><w:rPrChange w:id="1" w:author="x"><w:rPr/></w:rPrChange></w:rPr><w:t>a</w:t></w:r>)"},
      {"new w:rPr becomes the first child", R"(<w:r><w:t>a</w:t><w:rPr><w:i/></w:rPr></w:r>)", R"({"bold": true})",
       R"(<w:r><w:rPr><w:b/><w:i/></w:rPr><w:t>a</w:t></w:r>)"},
      {"written form with attributes in another order is rebuilt",
       R"(<w:r><w:rPr><w:rFonts w:ascii="Times New Roman" w:eastAsia="宋体" w:hAnsi="Times New Roman" w:cs="Times New Roman" w:hint="eastAsia"/></w:rPr><w:t>中文</w:t></w:r>)",
       R"({"zh_font": "宋体"})",
       R"(<w:r><w:rPr><w:rFonts w:eastAsia="宋体" )" + kTnr + R"( w:hint="eastAsia"/></w:rPr><w:t>中文</w:t></w:r>)"},
      {"written form with blanks between children is rebuilt",
       "<w:r><w:rPr>\n  <w:b/>\n  <w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/></w:rPr><w:t>a</w:t></w:r>", R"({"bold": true, "sz": 24})",
       R"(<w:r><w:rPr><w:b/><w:sz w:val="24"/><w:szCs w:val="24"/></w:rPr><w:t>a</w:t></w:r>)"},
      {"written form with w:bCs is rebuilt", R"(<w:r><w:rPr><w:b/><w:bCs/></w:rPr><w:t>a</w:t></w:r>)", R"({"bold": true})",
       R"(<w:r><w:rPr><w:b/></w:rPr><w:t>a</w:t></w:r>)"},
      {"written form with kept children out of order is rebuilt",
       R"(<w:r><w:rPr><w:b/><w:lang w:val="x"/><w:color w:val="1"/></w:rPr><w:t>a</w:t></w:r>)", R"({"bold": true})",
       R"(<w:r><w:rPr><w:b/><w:color w:val="1"/><w:lang w:val="x"/></w:rPr><w:t>a</w:t></w:r>)"},
      {"written form without the hint its Chinese text gets is rebuilt",
       R"(<w:r><w:rPr><w:rFonts w:eastAsia="宋体" )" + kTnr + R"(/></w:rPr><w:t>中文</w:t></w:r>)", R"({"zh_font": "宋体"})",
       R"(<w:r><w:rPr><w:rFonts w:eastAsia="宋体" )" + kTnr + R"( w:hint="eastAsia"/></w:rPr><w:t>中文</w:t></w:r>)"},
      {"written form with another size is rebuilt", R"(<w:r><w:rPr><w:sz w:val="21"/><w:szCs w:val="24"/></w:rPr><w:t>a</w:t></w:r>)",
       R"({"sz": 24})", R"(<w:r><w:rPr><w:sz w:val="24"/><w:szCs w:val="24"/></w:rPr><w:t>a</w:t></w:r>)"},
      {"written form with attributes on w:rPr is rebuilt", R"(<w:r><w:rPr w14:x="1"><w:b/></w:rPr><w:t>a</w:t></w:r>)",
       R"({"bold": true})", R"(<w:r><w:rPr><w:b/></w:rPr><w:t>a</w:t></w:r>)"},
      {"image and comment-reference runs untouched", kImage + kCommentRef, R"({"zh_font": "宋体", "sz": 24, "bold": true})",
       kImage + kCommentRef},
      {"runs in hyperlinks; a text box's own paragraphs untouched",
       R"(<w:hyperlink r:id="rId9"><w:r><w:t>链接</w:t></w:r></w:hyperlink><w:r><w:pict><v:shape><v:textbox><w:txbxContent><w:p><w:r><w:t>框</w:t></w:r></w:p></w:txbxContent></v:textbox></v:shape></w:pict></w:r>)",
       R"({"sz": 24})",
       R"(<w:hyperlink r:id="rId9"><w:r><w:rPr><w:sz w:val="24"/><w:szCs w:val="24"/></w:rPr><w:t>链接</w:t></w:r></w:hyperlink><w:r><w:pict><v:shape><v:textbox><w:txbxContent><w:p><w:r><w:t>框</w:t></w:r></w:p></w:txbxContent></v:textbox></v:shape></w:pict></w:r>)"},
  });
}

// A run's own w:rPr is rewritten where it stands when only the root
// declares w:; a second declaration of w: on the root makes the writer
// rebuild it. Both must write the same run, whatever the old w:rPr holds.
TEST(HeadingsFixRuns, RewrittenRunPropertiesReadAsRebuiltOnes) {
  // These old properties are the awkward ones: w:rFonts and w:szCs given twice, a blank or a child
  // inside w:sz, a comment and line breaks between the properties, a w:rPr behind the text, and
  // namespaces declared on inner elements. Rewriting in place has to drop or keep each of them
  // just as a rebuild from the tree does.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(<w:r><w:rPr><w:rFonts w:ascii="Arial" w:eastAsia="仿宋" w:hAnsi="Arial"/><w:b/><w:color w:val="1F3864"/><w:sz w:val="21"/><w:szCs w:val="21"/></w:rPr><w:t>第一段 text</w:t></w:r>)",
       R"({"zh_font": "宋体", "en_font": "Times New Roman", "sz": 24})"},
      {R"(<w:r><w:rPr><w:rFonts w:hint="default" w14:x="1"/><w:rFonts w:ascii="B"/><w:b w:val="0"/><w:bCs/><w:sz w:val="21"> </w:sz><w:szCs w:val="21"/><w:szCs w:val="22"/></w:rPr><w:t>中文</w:t></w:r>)",
       R"({"zh_font": "黑体", "bold": true, "sz": 32})"},
      {"<w:r>\n <w:rPr w14:a=\"1\">\n  <w:lang w:val=\"x\"/><!-- c --><w:i/>\n  <w:b/>\n </w:rPr>\n <w:t>a</w:t></w:r>",
       R"({"bold": true, "sz": 24})"},
      {R"(<w:r><w:t>a</w:t><w:rPr><w:sz w:val="20"/><w:rStyle w:val="S"/></w:rPr></w:r>)", R"({"en_font": "Arial"})"},
      {R"(<w:r><w:rPr xmlns:x="urn:x"><x:y/><w:b/></w:rPr><w:t>a</w:t></w:r>)", R"({"bold": true})"},
      {R"(<w:r><w:rPr><w:rFonts xmlns:x="urn:x" x:y="1"/><w:sz w:val="24"><w:b/></w:sz></w:rPr><w:t>中</w:t></w:r>)",
       R"({"zh_font": "宋体", "sz": 24})"},
  };
  // Binds a second prefix to the namespace that w: already has. It is put on the root of one copy
  // only, so the two documents hold equal runs but take the two different paths.
  const std::string twice = R"(xmlns:w2="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )";
  for (const auto& [run, spec] : cases) {
    // The run stands twice in the paragraph, so the second write, which follows one with the same
    // settings, is compared too.
    xml::Document in_place = para(run + run);
    xml::Document rebuilt = xml::Document::parse("<w:p " + kNs + " " + twice + ">" + run + run + "</w:p>");
    hf::_format_runs(kOn, in_place.root(), J(spec));
    hf::_format_runs(kOn, rebuilt.root(), J(spec));
    // The roots differ by the extra declaration, so their children are compared one by one. The
    // sizes must be asserted first, since the loop indexes b by the length of a.
    const std::vector<xml::Element*> a = xml::elements(in_place.root()), b = xml::elements(rebuilt.root());
    ASSERT_EQ(a.size(), b.size()) << run;
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(ser(a[i]), ser(b[i])) << run;
  }
}

// Under the registered w: prefix one writer of a plan serves every paragraph
// of a part, building its properties once: the paragraphs come out as with
// writers of their own. A paragraph of another part gets its own writer.
TEST(HeadingsFixRuns, WritersSharedByTheParagraphsOfAPartWriteAsTheirOwn) {
  zudovudud::reg_ns();
  // A mix of paragraphs with old properties, without any, with an inner namespace declaration,
  // with runs that are to be left alone and with a run inside a hyperlink, so a shared writer
  // meets each of these after having served others.
  const std::vector<std::string> runs = {
      R"(<w:r><w:rPr><w:rFonts w:ascii="Arial" w:eastAsia="仿宋"/><w:b/><w:sz w:val="21"/></w:rPr><w:t>第一段 text</w:t></w:r>)",
      R"(<w:r><w:t>plain</w:t></w:r><w:r><w:t>中文</w:t></w:r>)",
      R"(<w:r><w:rPr><w:rFonts w:hint="eastAsia"/><w:color w:val="1F3864"/></w:rPr><w:t>a</w:t></w:r>)",
      R"(<w:r><w:rPr xmlns:x="urn:x"><x:y/><w:b/></w:rPr><w:t>a</w:t></w:r>)" + kImage + kCommentRef,
      R"(<w:hyperlink><w:r><w:rPr><w:sz w:val="20"/></w:rPr><w:t>链接</w:t></w:r></w:hyperlink>)",
  };
  // Two plans are used in turn so that the writers of both are alive together. One that kept the
  // properties of the plan before would write bold and size 32 into a paragraph meant for size 24.
  const std::vector<Json> specs = {J(R"({"zh_font": "宋体", "en_font": "Times New Roman", "sz": 24})"),
                                   J(R"({"zh_font": "黑体", "bold": true, "sz": 32})")};
  std::string body;
  // Five kinds of runs and two specs have no common factor, so the first ten paragraphs meet every
  // pairing. Runs 0, for example, get spec 0 in paragraph 0 and spec 1 in paragraph 5, and the
  // last two paragraphs repeat the start.
  for (int i = 0; i < 12; ++i) body += "<w:p>" + runs[i % runs.size()] + "</w:p>";
  const std::string text = "<w:body " + kNs + ">" + body + "</w:body>";
  // The same text is parsed three times to get separate trees: one formatted with a writer for
  // each call, one with shared writers, and one that stands for another part.
  xml::Document own = xml::Document::parse(text), shared = xml::Document::parse(text);
  xml::Document other = xml::Document::parse(text);
  // This object is passed to the formatting of `shared` first and thereby belongs to that part.
  // The element lists below are pointers into the trees, so the documents have to outlive them.
  hf::detail::RunWriters writers;
  const std::vector<xml::Element*> a = xml::elements(own.root()), b = xml::elements(shared.root());
  // Both trees get the same spec for the same index. The only difference between the two calls is
  // the writers argument, so any difference in the output comes from the sharing.
  for (std::size_t i = 0; i < a.size(); ++i) {
    hf::_format_runs(kOn, a[i], specs[i % 2]);
    hf::_format_runs(kOn, b[i], specs[i % 2], &writers);
  }
  EXPECT_EQ(ser(shared), ser(own));
  // Built again from the spec, not taken from the loop, so the checks below also show that writers
  // are found by what a plan says and not by which plan object is passed.
  const hf::detail::RunPlan plan = hf::detail::run_plan(specs[0]);
  ASSERT_NE(writers.shared(plan, b[0]), nullptr);
  // Paragraphs 0 and 2 both used spec 0 and must get one and the same writer, while paragraph 1
  // with spec 1 must get another.
  EXPECT_EQ(writers.shared(plan, b[0]), writers.shared(plan, b[2]));
  EXPECT_NE(writers.shared(plan, b[0]), writers.shared(hf::detail::run_plan(specs[1]), b[1]));
  xml::Element* foreign = xml::elements(other.root())[0];
  // A null result is the signal that these writers do not serve this tree, although its text is
  // identical to that of the part they belong to. Callers have to check for it before use.
  EXPECT_EQ(writers.shared(plan, foreign), nullptr);
  // Passing the writers of another part is still allowed: the call falls back to a writer of its
  // own. The result must equal a[0], which had the same text and the same spec.
  hf::_format_runs(kOn, foreign, specs[0], &writers);
  EXPECT_EQ(ser(foreign), ser(a[0]));
}

TEST(HeadingsFixRuns, ImageAndCjkTests) {
  // The picture may lie deep in the run, as under mc:AlternateContent, so the direct children are
  // not enough to decide. An embedded w:object does not count as an image.
  const std::vector<std::pair<std::string, bool>> images = {
      {kImage, true},
      {R"(<w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing/></mc:Choice><mc:Fallback><w:pict/></mc:Fallback></mc:AlternateContent></w:r>)", true},
      {R"(<w:r><w:object/></w:r>)", false},
      {R"(<w:r><w:t>a</w:t></w:r>)", false},
  };
  for (const auto& [run, want] : images) {
    const xml::Document d = para(run);
    EXPECT_EQ(hf::_run_has_image(xml::first_element(d.root())), want) << run;
  }
  // Only w:t text counts: field instructions and deleted text are not looked at, and one Chinese
  // character in any w:t of the run is enough. Full-width and ideographic punctuation counts, as
  // U+3001 and U+FF01 show. Curly quotes and the ellipsis do not, since Latin text uses them too.
  // U+4E00 is the first character of the main ideograph block; U+33FF, from a block just below the
  // ideographs, is outside.
  const std::vector<std::pair<std::string, bool>> cjk = {
      {"<w:r><w:t>abc</w:t></w:r>", false},          {"<w:r><w:t>a中</w:t></w:r>", true},
      {"<w:r><w:t>\u201c\u2026\u201d</w:t></w:r>", false}, {"<w:r><w:t>\u3001</w:t></w:r>", true},
      {"<w:r><w:t>\uff01</w:t></w:r>", true},         {"<w:r><w:instrText>中</w:instrText></w:r>", false},
      {"<w:r><w:delText>中</w:delText></w:r>", false}, {"<w:r><w:tab/></w:r>", false},
      {"<w:r><w:t>\u33ff</w:t></w:r>", false},        {"<w:r><w:t>\u4e00</w:t><w:t>x</w:t></w:r>", true},
  };
  for (const auto& [run, want] : cjk) {
    const xml::Document d = para(run);
    EXPECT_EQ(hf::_run_has_cjk_text(xml::first_element(d.root())), want) << run;
  }
}

// --- paragraph properties -----------------------------------------------------------

struct ParaCase {
  const char* name;
  std::string before;  // children of the w:p
  const char* spec;
  // A value makes the call write a heading with that target style; no value makes it a body
  // paragraph, which keeps its own style and the formatting that the dict does not mention.
  std::optional<std::string> style;
  std::string after;
};

// The writer replaces only what the dict names, with one exception: given a target style, it
// removes the paragraph's own w:spacing, w:ind and w:jc first, so that the style decides whatever
// the dict leaves open. New children are put at their schema place, but kept ones are not sorted
// among themselves: w:jc before w:ind stays so in the empty-dict case, where only w:spacing moves.
TEST(HeadingsFixParagraphs, SetParaFormatPlacesChildrenInSchemaOrder) {
  // A run behind the properties shows that a newly made w:pPr goes in front of the text and that
  // the text itself stays.
  const std::string t = "<w:r><w:t>x</w:t></w:r>";
  // Points are cut to whole ones and taken times 20, so 7.8 gives 140. A first line of 2 gives 200
  // hundredths of a character and 480 twips; 1.15 gives 114, because 1.15 times 100 falls just
  // below 115 in binary and is cut. Hanging centimetres follow 567 twips with ties going to the
  // even number: 1.5 gives 850.5 and so 850, 0.5 gives 283.5 and so 284. Negatives become 0 for
  // before, after, hanging and firstLine, but stay in line, left and firstLineChars.
  const std::vector<ParaCase> cases = {
      {"first example", R"(<w:pPr><w:pStyle w:val="B"/><w:numPr/><w:ind w:left="100"/><w:jc w:val="left"/><w:rPr/></w:pPr>)",
       R"({"align": "both", "indent_chars": 2, "indent_type": "first", "line_rule": "auto", "line_val": 360})", std::nullopt,
       R"(<w:pPr><w:pStyle w:val="B"/><w:numPr/><w:spacing w:line="360" w:lineRule="auto"/><w:ind w:firstLineChars="200" w:firstLine="480"/><w:jc w:val="both"/><w:rPr/></w:pPr>)"},
      {"second example: the kept w:ind and spacing after stay",
       R"(<w:pPr><w:pStyle w:val="B"/><w:spacing w:after="60"/><w:ind w:left="100"/><w:jc w:val="left"/></w:pPr>)",
       R"({"align": "居中", "before_pt": 6})", std::nullopt,
       R"(<w:pPr><w:pStyle w:val="B"/><w:spacing w:before="120" w:after="60"/><w:ind w:left="100"/><w:jc w:val="center"/></w:pPr>)"},
      {"empty dict keeps everything", R"(<w:pPr><w:jc w:val="left"/><w:spacing w:line="240"/><w:ind w:firstLine="420"/></w:pPr>)" + t,
       "{}", std::nullopt, R"(<w:pPr><w:spacing w:line="240"/><w:jc w:val="left"/><w:ind w:firstLine="420"/></w:pPr>)" + t},
      {"no w:pPr: an empty one", t, "{}", std::nullopt, "<w:pPr/>" + t},
      {"empty dict with a style", R"(<w:pPr><w:spacing w:line="240"/><w:ind w:firstLine="420"/><w:jc w:val="left"/></w:pPr>)",
       "{}", "Heading1", R"(<w:pPr><w:pStyle w:val="Heading1"/></w:pPr>)"},
      {"line only replaces the line", R"(<w:pPr><w:spacing w:before="10" w:after="20" w:beforeLines="50"/></w:pPr>)",
       R"({"line_rule": "auto", "line_val": 360})", std::nullopt,
       R"(<w:pPr><w:spacing w:line="360" w:lineRule="auto" w:before="10" w:beforeLines="50" w:after="20"/></w:pPr>)"},
      {"before given drops the lines before, keeps after",
       R"(<w:pPr><w:spacing w:before="10" w:after="20" w:beforeLines="50"/></w:pPr>)", R"({"before_pt": 0})", std::nullopt,
       R"(<w:pPr><w:spacing w:before="0" w:after="20"/></w:pPr>)"},
      {"hanging 1.5 cm", R"(<w:pPr><w:ind w:firstLine="480"/></w:pPr>)", R"({"hanging_cm": 1.5})", std::nullopt,
       R"(<w:pPr><w:ind w:left="850" w:hanging="850"/></w:pPr>)"},
      {"hanging 0 cm", R"(<w:pPr><w:ind w:firstLine="480"/></w:pPr>)", R"({"hanging_cm": 0})", std::nullopt,
       R"(<w:pPr><w:ind w:left="0" w:hanging="0"/></w:pPr>)"},
      {"hanging in cm and characters", "", R"({"hanging_cm": 0.74, "hanging_chars": 2})", std::nullopt,
       R"(<w:pPr><w:ind w:left="420" w:hanging="420" w:leftChars="200" w:hangingChars="200"/></w:pPr>)"},
      {"hanging wins over first line", "", R"({"hanging_chars": 2, "indent_chars": 2, "indent_type": "first"})", std::nullopt,
       R"(<w:pPr><w:ind w:leftChars="200" w:hangingChars="200"/></w:pPr>)"},
      {"hanging 0.125 characters", "", R"({"hanging_chars": 0.125})", std::nullopt,
       R"(<w:pPr><w:ind w:leftChars="12" w:hangingChars="12"/></w:pPr>)"},
      {"none removes the indent", R"(<w:pPr><w:ind w:right="100"/></w:pPr>)", R"({"indent_chars": 2, "indent_type": "none"})",
       std::nullopt, "<w:pPr/>"},
      {"indent 0 removes the indent", R"(<w:pPr><w:ind w:firstLine="480"/></w:pPr>)", R"({"indent_chars": 0, "indent_type": "first"})",
       std::nullopt, "<w:pPr/>"},
      {"none with hanging", "", R"({"indent_type": "none", "hanging_cm": 0.5})", std::nullopt,
       R"(<w:pPr><w:ind w:left="284" w:hanging="284"/></w:pPr>)"},
      {"first line without type", R"(<w:pPr><w:ind w:left="100" w:right="50"/></w:pPr>)", R"({"indent_chars": 2})", std::nullopt,
       R"(<w:pPr><w:ind w:firstLineChars="200" w:firstLine="480"/></w:pPr>)"},
      {"first line as text", "", R"({"indent_chars": "2字符"})", std::nullopt,
       R"(<w:pPr><w:ind w:firstLineChars="200" w:firstLine="480"/></w:pPr>)"},
      {"first line 1.15 is cut", "", R"({"indent_chars": 1.15})", std::nullopt,
       R"(<w:pPr><w:ind w:firstLineChars="114" w:firstLine="276"/></w:pPr>)"},
      {"spacing cut to whole points", "", R"({"before_pt": 7.8, "after_pt": 0})", std::nullopt,
       R"(<w:pPr><w:spacing w:before="140" w:after="0"/></w:pPr>)"},
      {"unsigned attributes take no negative", "",
       R"({"before_pt": -3, "after_pt": "-1", "hanging_cm": -1, "line_rule": "exact", "line_val": -2})", std::nullopt,
       R"(<w:pPr><w:spacing w:line="-40" w:lineRule="exact" w:before="0" w:after="0"/><w:ind w:left="-567" w:hanging="0"/></w:pPr>)"},
      {"negative first line keeps its characters", "", R"({"indent_chars": -1})", std::nullopt,
       R"(<w:pPr><w:ind w:firstLineChars="-100" w:firstLine="0"/></w:pPr>)"},
      {"unreadable hanging writes 0", "", R"({"hanging_cm": "abc", "before_pt": "abc"})", std::nullopt,
       R"(<w:pPr><w:spacing w:before="0"/><w:ind w:left="0" w:hanging="0"/></w:pPr>)"},
      {"page break replaced by a bare one",
       R"(<w:pPr><w:pStyle w:val="B"/><w:pageBreakBefore w:val="0"/><w:jc w:val="left"/></w:pPr>)", R"({"page_break_before": true})",
       std::nullopt, R"(<w:pPr><w:pStyle w:val="B"/><w:pageBreakBefore/><w:jc w:val="left"/></w:pPr>)"},
      {"page break not set: untouched", R"(<w:pPr><w:keepNext/><w:pageBreakBefore w:val="0"/></w:pPr>)",
       R"({"page_break_before": false})", std::nullopt, R"(<w:pPr><w:keepNext/><w:pageBreakBefore w:val="0"/></w:pPr>)"},
      {"page break after keepNext and before numPr", R"(<w:pPr><w:keepNext/><w:numPr/><w:rPr/></w:pPr>)",
       R"({"page_break_before": 1, "align": "right"})", std::nullopt,
       R"(<w:pPr><w:keepNext/><w:pageBreakBefore/><w:numPr/><w:jc w:val="right"/><w:rPr/></w:pPr>)"},
      {"unknown align word", "", R"({"align": "Middle"})", std::nullopt, R"(<w:pPr><w:jc w:val="both"/></w:pPr>)"},
      {"align start is left", "", R"({"align": "start"})", std::nullopt, R"(<w:pPr><w:jc w:val="left"/></w:pPr>)"},
      {"style after foreign children and before sectPr",
       R"(<w:pPr><w:jc w:val="left"/><w:sectPr/><w14:x/></w:pPr>)", R"({"line_val": 20})", "H2",
       R"(<w:pPr><w:pStyle w:val="H2"/><w:spacing w:line="400" w:lineRule="exact"/><w:sectPr/><w14:x/></w:pPr>)"},
      {"existing w:pStyle keeps its place", R"(<w:pPr><w:keepNext/><w:pStyle w:val="A"/></w:pPr>)", "{}", "H1",
       R"(<w:pPr><w:keepNext/><w:pStyle w:val="H1"/></w:pPr>)"},
  };
  // The result is compared with the table first and the call is then repeated on the same tree.
  // The second call therefore meets the writer's own output, which a pass over an already treated
  // document would do as well.
  for (const ParaCase& c : cases) {
    xml::Document d = para(c.before);
    hf::_set_para_format(kOn, d.root(), J(c.spec), c.style);
    EXPECT_EQ(ser(d), ser(para(c.after))) << c.name;
    // The same call again changes nothing.
    const std::string once = ser(d);
    hf::_set_para_format(kOn, d.root(), J(c.spec), c.style);
    EXPECT_EQ(ser(d), once) << c.name;
  }
  xml::Document d = para("");
  // A dict that is not an object must be refused before the first change is made. The order
  // matters because even an empty object creates a w:pPr, so a late check would leave one behind
  // on the bare paragraph.
  EXPECT_THROW(hf::_set_para_format(kOn, d.root(), J("[1]")), pyc::Error);
  EXPECT_EQ(ser(d), ser(para(""))) << "a failed call changes nothing";
}

TEST(HeadingsFixParagraphs, SetStyle) {
  // Only the style is touched: the w:jc stays, whereas _set_para_format with a target style would
  // remove it. A new w:pStyle goes to the front of w:pPr, but an existing one gets its new value
  // where it stands, even behind w:keepNext.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<w:r><w:t>x</w:t></w:r>", R"(<w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>x</w:t></w:r>)"},
      {R"(<w:pPr><w:jc w:val="left"/></w:pPr>)", R"(<w:pPr><w:pStyle w:val="Heading1"/><w:jc w:val="left"/></w:pPr>)"},
      {R"(<w:pPr><w:keepNext/><w:pStyle w:val="X"/></w:pPr>)", R"(<w:pPr><w:keepNext/><w:pStyle w:val="Heading1"/></w:pPr>)"},
  };
  for (const auto& [before, after] : cases) {
    xml::Document d = para(before);
    hf::_set_style(kOn, d.root(), "Heading1");
    EXPECT_EQ(ser(d), ser(para(after))) << before;
  }
}

TEST(HeadingsFixParagraphs, ModifyOffChangesNothing) {
  // The keys are chosen so that each writer below would have work to do with modification on. An
  // empty dict would prove little, since the run writer leaves runs alone for it anyway.
  const Json spec = J(R"({"zh_font": "宋体", "sz": 24, "bold": true, "align": "center", "indent_chars": 2,
                          "before_pt": 6, "line_rule": "exact", "line_val": 20, "page_break_before": true})");
  // The first paragraph has neither w:pPr nor w:rPr and shows a container that appears by itself;
  // the second has both and shows a value that is replaced or removed.
  for (const std::string& inner : {std::string("<w:r><w:t>正文</w:t></w:r>"),
                                   std::string(R"(<w:pPr><w:jc w:val="left"/><w:ind w:left="1"/></w:pPr><w:r><w:rPr><w:i/></w:rPr><w:t>x</w:t></w:r>)")}) {
    xml::Document d = para(inner);
    const std::string before = ser(d);
    hf::_format_runs(kOff, d.root(), spec);
    // The writer of a single run is called directly as well, since it has to heed the switch
    // itself and cannot rely on _format_runs having checked it. Both fixtures have a run as a
    // direct child of the paragraph, which this lookup needs.
    hf::_set_run_rpr(kOff, xml::first_child(d.root(), zudovudud::WR + "r"), spec);
    hf::_set_para_format(kOff, d.root(), spec);
    hf::_set_para_format(kOff, d.root(), spec, "Heading1");
    hf::_set_style(kOff, d.root(), "Heading1");
    EXPECT_EQ(ser(d), before);
  }
}

// --- needs-fix tests ------------------------------------------------------------------

struct JudgeCase {
  const char* name;
  std::string inner;  // children of the w:p
  const char* spec;
  // True means that the paragraph departs from the dict and would be rewritten, false that it is
  // accepted as it stands.
  bool want;
};

// Writes a w:rPr even when it is empty, so cases about runs without any properties spell the run
// out. The default text is Chinese and not blank, which makes the run one that is judged.
std::string run(const std::string& rpr, const std::string& text = "正文") {
  return "<w:r><w:rPr>" + rpr + "</w:rPr><w:t>" + text + "</w:t></w:r>";
}
// Leaves out w:cs and w:hint, which the run writer would add. The tests accept runs made this way,
// so these two attributes are not part of what is judged.
std::string fonts(const std::string& east_asia, const std::string& latin = "Times New Roman") {
  return "<w:rFonts w:eastAsia=\"" + east_asia + "\" w:ascii=\"" + latin + "\" w:hAnsi=\"" + latin + "\"/>";
}
std::string ppr(const std::string& inner) { return "<w:pPr>" + inner + "</w:pPr>"; }

// A body paragraph is judged strictly: a value that the dict asks for and the paragraph or run
// does not carry itself counts as a departure, even though a style might supply it. Fonts and
// sizes must match on every text run, while one bold run is enough for bold. Blank runs, comment
// references and picture runs are no text runs. If there is no text run at all, fonts, size and
// bold pass, but alignment and other paragraph settings are still judged.
TEST(HeadingsFixJudges, ParaNeedsFix) {
  // Matches 宋体 at 12 points, since w:sz counts half-points. Many cases start from this accepted
  // run and add one thing that may or may not spoil it.
  const std::string song24 = run(fonts("宋体") + R"(<w:sz w:val="24"/>)");
  // Some settings have a tolerance. Before and after may be off by 20 twips from whole points
  // times 20: 7.5 is cut to 140, so 160 passes and 161 does not. Hanging values may be off by 10:
  // 0.74 cm is 420, so 430 passes and 431 does not. The first line has none and is compared with
  // the number the writer would store, so 1.15 asks for 114. Unreadable dict sizes are not judged,
  // whereas an unreadable size on the run is a departure.
  const std::vector<JudgeCase> cases = {
      {"every text run is judged", song24 + run(fonts("黑体") + R"(<w:sz w:val="24"/>)"), R"({"zh_font": "宋体", "sz": 24})", true},
      {"all runs match", song24 + song24, R"({"zh_font": "宋体", "sz": 24})", false},
      {"no w:rPr, runs judged", "<w:r><w:t>x</w:t></w:r>", R"({"sz": 24})", true},
      {"no w:rPr, runs not judged for align alone", ppr(R"(<w:jc w:val="center"/>)") + "<w:r><w:t>x</w:t></w:r>",
       R"({"align": "center"})", false},
      {"comment reference and blank runs ignored", song24 + kCommentRef + "<w:r><w:t>\u3000 </w:t></w:r>",
       R"({"zh_font": "宋体", "sz": 24})", false},
      {"image run is no text run", song24 + R"(<w:r><w:pict><v:shape><v:textbox><w:txbxContent><w:p><w:r><w:rPr>)" + fonts("宋体") +
           R"(<w:sz w:val="24"/></w:rPr><w:t>框</w:t></w:r></w:p></w:txbxContent></v:textbox></v:shape></w:pict></w:r>)",
       R"({"zh_font": "宋体", "sz": 24})", false},
      {"a text box's runs belong to its own paragraphs", R"(<w:r><w:pict><v:shape><v:textbox><w:txbxContent><w:p><w:r><w:t>框</w:t></w:r></w:p></w:txbxContent></v:textbox></v:shape></w:pict></w:r>)",
       R"({"sz": 24})", false},
      {"no text run: align missing", kImage, R"({"align": "center"})", true},
      {"no text run: bold passes", kImage + kCommentRef, R"({"bold": true})", false},
      {"no text run: fonts pass", "", R"({"zh_font": "宋体", "en_font": "Arial", "sz": 24})", false},
      {"Latin default passes", run(fonts("宋体")), R"({"zh_font": "宋体"})", false},
      {"no Latin font", run(R"(<w:rFonts w:eastAsia="宋体"/>)"), R"({"zh_font": "宋体"})", true},
      {"empty ascii beside hAnsi", run(R"(<w:rFonts w:eastAsia="宋体" w:ascii="" w:hAnsi="Times New Roman"/>)"),
       R"({"zh_font": "宋体"})", false},
      {"Chinese en_font requires Times New Roman", run(fonts("宋体", "宋体")), R"({"en_font": "宋体"})", true},
      {"size alone: Latin font not judged", run(R"(<w:sz w:val="24"/>)"), R"({"sz": 24})", false},
      {"bold alone: fonts not judged", run("<w:b/>"), R"({"bold": true})", false},
      {"theme East Asian font differs", run(R"(<w:rFonts w:eastAsia="宋体" w:eastAsiaTheme="minorEastAsia" w:ascii="Times New Roman"/>)"),
       R"({"zh_font": "宋体"})", true},
      {"theme Latin font differs", run(R"(<w:rFonts w:eastAsia="宋体" w:ascii="Times New Roman" w:hAnsiTheme="minorHAnsi"/>)"),
       R"({"zh_font": "宋体"})", true},
      {"padded font name in the dict", run(fonts("黑体")), R"({"zh_font": " 黑体"})", false},
      {"padded font name on the run", run(fonts(" 黑体")), R"({"zh_font": "黑体"})", true},
      {"size text", run(R"(<w:sz w:val="24"/>)"), R"({"sz": "24"})", false},
      {"size missing", run(""), R"({"sz": 24})", true},
      {"size differs", run(R"(<w:sz w:val="21"/>)"), R"({"sz": 24})", true},
      {"size cut toward zero", run(R"(<w:sz w:val="21"/>)"), R"({"sz": 21.9})", false},
      {"size 小四 not judged", run(R"(<w:sz w:val="24"/>)"), R"({"sz": "小四"})", false},
      {"size 0 text not judged", run(""), R"({"sz": "0"})", false},
      {"size in points", run(R"(<w:sz w:val="12pt"/>)"), R"({"sz": 24})", false},
      {"size 24.5 differs", run(R"(<w:sz w:val="24.5"/>)"), R"({"sz": 24})", true},
      {"size unreadable differs", run(R"(<w:sz w:val="abc"/>)"), R"({"sz": 24})", true},
      {"size with blanks", run(R"(<w:sz w:val=" 24 "/>)"), R"({"sz": 24})", false},
      {"first line 200", ppr(R"(<w:ind w:firstLineChars="200"/>)"), R"({"indent_chars": "2字符"})", false},
      {"first line 199", ppr(R"(<w:ind w:firstLineChars="199"/>)"), R"({"indent_chars": 2})", true},
      {"first line missing", "", R"({"indent_chars": 2})", true},
      {"first line 2.5", ppr(R"(<w:ind w:firstLineChars="250"/>)"), R"({"indent_chars": 2.5})", false},
      {"first line 1.1 as written", ppr(R"(<w:ind w:firstLineChars="110"/>)"), R"({"indent_chars": 1.1})", false},
      {"first line 1.15 as written", ppr(R"(<w:ind w:firstLineChars="114"/>)"), R"({"indent_chars": 1.15})", false},
      {"first line 0.29 as written", ppr(R"(<w:ind w:firstLineChars="28"/>)"), R"({"indent_chars": 0.29})", false},
      {"first line unreadable", ppr(R"(<w:ind w:firstLineChars="2ch"/>)"), R"({"indent_chars": 2})", true},
      {"none: no w:ind", "", R"({"indent_type": "none"})", false},
      {"none: right indent differs", ppr(R"(<w:ind w:right="100"/>)"), R"({"indent_type": "none"})", true},
      {"indent 0 number", ppr(R"(<w:ind w:firstLineChars="0"/>)"), R"({"indent_chars": 0})", true},
      {"indent 0 text: first line 0 needed", "", R"({"indent_chars": "0"})", true},
      {"indent 0 text: first line 0 given", ppr(R"(<w:ind w:firstLineChars="0"/>)"), R"({"indent_chars": "0"})", false},
      {"hanging with first line: hanging judged only", ppr(R"(<w:ind w:leftChars="200" w:hangingChars="200"/>)"),
       R"({"hanging_chars": 2, "indent_chars": 2, "indent_type": "first"})", false},
      {"hanging with none", ppr(R"(<w:ind w:left="284" w:hanging="284"/>)"), R"({"hanging_cm": 0.5, "indent_type": "none"})", false},
      {"before 0: no spacing", "", R"({"before_pt": 0})", true},
      {"before 0: 20 within", ppr(R"(<w:spacing w:before="20"/>)"), R"({"before_pt": 0})", false},
      {"before 0: 21 beyond", ppr(R"(<w:spacing w:before="21"/>)"), R"({"before_pt": 0})", true},
      {"before 7.5: 160", ppr(R"(<w:spacing w:before="160"/>)"), R"({"before_pt": 7.5})", false},
      {"before 7.5: 161", ppr(R"(<w:spacing w:before="161"/>)"), R"({"before_pt": 7.5})", true},
      {"before with lines differs", ppr(R"(<w:spacing w:before="120" w:beforeLines="50"/>)"), R"({"before_pt": 6})", true},
      {"before automatic differs", ppr(R"(<w:spacing w:before="120" w:beforeAutospacing="1"/>)"), R"({"before_pt": 6})", true},
      {"before automatic off", ppr(R"(<w:spacing w:before="120" w:beforeAutospacing="0"/>)"), R"({"before_pt": 6})", false},
      {"after automatic on", ppr(R"(<w:spacing w:after="0" w:afterAutospacing="true"/>)"), R"({"after_pt": 0})", true},
      {"before in points", ppr(R"(<w:spacing w:before="6pt"/>)"), R"({"before_pt": 6})", false},
      {"before negative clamped", ppr(R"(<w:spacing w:before="0"/>)"), R"({"before_pt": -5})", false},
      {"before not given", "", R"({"before_pt": null})", false},
      {"line exact 400", ppr(R"(<w:spacing w:line="400" w:lineRule="exact"/>)"), R"({"line_rule": "exact", "line_val": 20})", false},
      {"line 400 without rule", ppr(R"(<w:spacing w:line="400"/>)"), R"({"line_rule": "exact", "line_val": 20})", true},
      {"line without spacing", "", R"({"line_rule": "exact", "line_val": 20})", true},
      {"line auto without rule", ppr(R"(<w:spacing w:line="360"/>)"), R"({"line_rule": "auto", "line_val": 360})", false},
      {"line rule unknown", "", R"({"line_rule": "multiple", "line_val": 2})", false},
      {"hanging cm within 10", ppr(R"(<w:ind w:left="410" w:hanging="430"/>)"), R"({"hanging_cm": 0.74})", false},
      {"hanging cm beyond 10", ppr(R"(<w:ind w:left="420" w:hanging="431"/>)"), R"({"hanging_cm": 0.74})", true},
      {"hanging cm without left", ppr(R"(<w:ind w:hanging="420"/>)"), R"({"hanging_cm": 0.74})", true},
      {"hanging 0 cm", ppr(R"(<w:ind w:left="0" w:hanging="0"/>)"), R"({"hanging_cm": 0})", false},
      {"hanging 0 cm without w:ind", "", R"({"hanging_cm": 0})", true},
      {"hanging negative cm", ppr(R"(<w:ind w:left="-567" w:hanging="0"/>)"), R"({"hanging_cm": -1})", false},
      {"hanging chars within 10", ppr(R"(<w:ind w:leftChars="195" w:hangingChars="200"/>)"), R"({"hanging_chars": 2})", false},
      {"hanging chars without left", ppr(R"(<w:ind w:hangingChars="200"/>)"), R"({"hanging_chars": 2})", true},
      {"bold: one of several", run("<w:b/>") + run(""), R"({"bold": true})", false},
      {"bold: none", run("") + run(""), R"({"bold": true})", true},
      {"bold: val 0", run(R"(<w:b w:val="0"/>)"), R"({"bold": true})", true},
      {"bold: val False counts", run(R"(<w:b w:val="False"/>)"), R"({"bold": true})", false},
      {"bold false: bold runs pass", run("<w:b/>"), R"({"bold": false})", false},
      {"align missing", "", R"({"align": "居中"})", true},
      {"align start on the paragraph", ppr(R"(<w:jc w:val="start"/>)"), R"({"align": "left"})", true},
      {"align left from start", ppr(R"(<w:jc w:val="left"/>)"), R"({"align": "start"})", false},
  };
  // The document is const here, because judging must not alter the paragraph, and the same tests
  // also run in annotation-only mode.
  for (const JudgeCase& c : cases) {
    const xml::Document d = para(c.inner);
    EXPECT_EQ(hf::_para_needs_fix(d.root(), J(c.spec)), c.want) << c.name;
  }
}

// A heading is judged more leniently than a body paragraph, because its style may supply what is
// not written on it: absent fonts, size, before, after and alignment pass. Bold and line spacing
// are the exceptions and must stand on the runs and the paragraph themselves. The style is checked
// as well, and a paragraph without a w:pPr cannot carry the target style, so it fails even for an
// empty dict.
TEST(HeadingsFixJudges, HeadingNeedsFix) {
  // Most cases start with this accepted style, so that the wanted result depends on the dict and
  // not on the style check.
  const std::string h = ppr(R"(<w:pStyle w:val="Heading1"/>)");
  // An accepted heading run at size 32, that is 16 points. Repeating it with a differing run
  // behind shows that the test does not stop at the first run.
  const std::string hei32 = run(fonts("黑体") + R"(<w:sz w:val="32"/>)", "绪论");
  // The Latin font is judged even if the dict gives only a size: a run with w:asciiTheme fails for
  // {"sz": 32}. The Chinese font is judged only when zh_font is given, and a theme font counts as
  // a different one. Values that are present must match or be readable: an empty w:before fails
  // although an absent one passes. An alignment of start fails against 居中, and a w:jc without a
  // value fails too.
  const std::vector<JudgeCase> cases = {
      {"no w:pPr", "<w:r><w:t>绪论</w:t></w:r>", "{}", true},
      {"wrong style", ppr(R"(<w:pStyle w:val="Heading2"/>)") + hei32, "{}", true},
      {"fonts and size match", h + hei32 + hei32, R"({"zh_font": "黑体", "sz": 32})", false},
      {"Latin Arial on one run", h + hei32 + run(fonts("黑体", "Arial") + R"(<w:sz w:val="32"/>)"), R"({"zh_font": "黑体", "sz": 32})", true},
      {"wrong font on the second run", h + hei32 + run(fonts("宋体") + R"(<w:sz w:val="32"/>)"), R"({"zh_font": "黑体"})", true},
      {"comment reference and blank runs ignored", h + hei32 + kCommentRef + run(fonts("宋体"), "\u3000"),
       R"({"zh_font": "黑体"})", false},
      {"inherited values pass", h + "<w:r><w:t>绪论</w:t></w:r>", R"({"zh_font": "黑体", "sz": 32})", false},
      {"Chinese font not judged without zh_font", h + run(fonts("宋体", "Arial")), R"({"en_font": "Arial"})", false},
      {"theme East Asian font", h + run(R"(<w:rFonts w:eastAsiaTheme="majorEastAsia"/>)"), R"({"zh_font": "黑体"})", true},
      {"theme Latin font", h + run(R"(<w:rFonts w:asciiTheme="majorHAnsi"/>)"), R"({"sz": 32})", true},
      {"size from text", h + run(R"(<w:sz w:val="32"/>)"), R"({"sz": "32号"})", false},
      {"size differs", h + run(R"(<w:sz w:val="30"/>)"), R"({"sz": 32})", true},
      {"size unreadable", h + run(R"(<w:sz w:val="big"/>)"), R"({"sz": 32})", true},
      {"size 小四 not judged", h + run(R"(<w:sz w:val="30"/>)"), R"({"sz": "小四"})", false},
      {"size 24.5 read", h + run(R"(<w:sz w:val="24.5"/>)"), R"({"sz": 24})", true},
      {"size 24.5 on a blank run", h + run(R"(<w:sz w:val="24.5"/>)", " "), R"({"sz": 24})", false},
      {"bold: none", h + run(""), R"({"bold": true})", true},
      {"bold: bare", h + run("<w:b/>") + run(""), R"({"bold": true})", false},
      {"bold: val 0", h + run(R"(<w:b w:val="0"/>)"), R"({"bold": true})", true},
      {"bold: False counts", h + run(R"(<w:b w:val="False"/>)"), R"({"bold": true})", false},
      {"bold: from the style only", h + "<w:r><w:t>绪论</w:t></w:r>", R"({"bold": true})", true},
      {"bold: no text run", h + kImage, R"({"bold": true})", false},
      {"bold false", h + run("<w:b/>"), R"({"bold": false})", false},
      {"before 0 and 20", ppr(R"(<w:pStyle w:val="Heading1"/><w:spacing w:before="20"/>)"), R"({"before_pt": 0})", false},
      {"before 0 and 21", ppr(R"(<w:pStyle w:val="Heading1"/><w:spacing w:before="21"/>)"), R"({"before_pt": 0})", true},
      {"before without spacing", h, R"({"before_pt": 0})", false},
      {"before lines override", ppr(R"(<w:pStyle w:val="Heading1"/><w:spacing w:beforeLines="100"/>)"), R"({"before_pt": 0})", true},
      {"after automatic", ppr(R"(<w:pStyle w:val="Heading1"/><w:spacing w:afterAutospacing="on"/>)"), R"({"after_pt": 6})", true},
      {"before unreadable", ppr(R"(<w:pStyle w:val="Heading1"/><w:spacing w:before=""/>)"), R"({"before_pt": 0})", true},
      {"line exact", ppr(R"(<w:pStyle w:val="Heading1"/><w:spacing w:line="400" w:lineRule="exact"/>)"),
       R"({"line_rule": "exact", "line_val": 20})", false},
      {"line without rule", ppr(R"(<w:pStyle w:val="Heading1"/><w:spacing w:line="400"/>)"), R"({"line_rule": "exact", "line_val": 20})", true},
      {"line missing", h, R"({"line_rule": "exact", "line_val": 20})", true},
      {"align match", ppr(R"(<w:pStyle w:val="Heading1"/><w:jc w:val="center"/>)"), R"({"align": "居中"})", false},
      {"align start", ppr(R"(<w:pStyle w:val="Heading1"/><w:jc w:val="start"/>)"), R"({"align": "居中"})", true},
      {"align missing", h, R"({"align": "居中"})", false},
      {"jc without val", ppr(R"(<w:pStyle w:val="Heading1"/><w:jc/>)"), R"({"align": "both"})", true},
  };
  for (const JudgeCase& c : cases) {
    const xml::Document d = para(c.inner);
    EXPECT_EQ(hf::_heading_needs_fix(d.root(), J(c.spec), "Heading1"), c.want) << c.name;
  }
  // With no target, a paragraph without a style is already right. The same paragraph with target
  // Heading1 fails in the first case of the table, so the result hangs on the target alone.
  const xml::Document bare = para("<w:r><w:t>绪论</w:t></w:r>");
  EXPECT_FALSE(hf::_heading_needs_fix(bare.root(), J("{}"), std::nullopt)) << "no style and no target";
  // Having no target is itself a requirement and not a reason to skip the style check: the style
  // on the paragraph then differs from the wanted none.
  const xml::Document styled = para(h);
  EXPECT_TRUE(hf::_heading_needs_fix(styled.root(), J("{}"), std::nullopt)) << "a style where none is wanted";
}

// --- format summaries -----------------------------------------------------------------

TEST(HeadingsFixSummaries, FmtSummary) {
  // The parts appear in a fixed order, joined by " / ", and only what can be worded is shown: the
  // font, the size as named in the key size and not the number in sz, an indent of type first, and
  // an exact line value that is not 0. An auto line, alignment, bold and spacing are silently left
  // out, so a dict with only those gives the same text as an empty one.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"zh_font": "宋体", "size": "小四", "indent_type": "first", "indent_chars": 2, "line_rule": "exact", "line_val": 20})",
       "字体宋体 / 字号小四 / 首行缩进2字符 / 固定值20磅"},
      {R"({"zh_font": "宋体", "size": "小四", "indent_type": "first", "indent_chars": 2, "line_rule": "auto", "line_val": 360})",
       "字体宋体 / 字号小四 / 首行缩进2字符"},
      {R"({"indent_type": "first"})", "首行缩进0字符"},
      {R"({"line_rule": "exact", "line_val": "20磅"})", "固定值20磅"},
      {"{}", "（同模板）"},
      {R"({"sz": 24, "align": "center", "bold": true, "before_pt": 6, "after_pt": 6})", "（同模板）"},
      {R"({"indent_type": "none", "indent_chars": 2})", "（同模板）"},
      {R"({"indent_type": "hanging", "indent_chars": 2})", "（同模板）"},
      {R"({"line_rule": "exact", "line_val": 0})", "（同模板）"},
      {R"({"indent_type": "first", "indent_chars": 1.5})", "首行缩进1.5字符"},
      {R"({"indent_type": "first", "indent_chars": "2字符"})", "首行缩进2字符"},
      {R"({"zh_font": 12, "size": 12})", "字体12 / 字号12"},
      {R"({"size": 10.5})", "字号10.5"},
      {R"({"zh_font": " 黑体 "})", "字体黑体"},
  };
  for (const auto& [spec, want] : cases) EXPECT_EQ(hf::_fmt_summary(J(spec)), want) << spec;
}

TEST(HeadingsFixSummaries, CurrentFmt) {
  // Font and size are looked up separately, so they may come from different runs. Half-points are
  // halved and cut, so 21 shows as 10pt. An unreadable size is passed over for the next run's, but
  // a readable 0 ends the search and shows nothing, although 24 follows. The indent only looks at
  // whether w:firstLineChars has text: "0" counts as an indent, while an empty value or a
  // w:firstLine alone does not.
  const std::vector<std::pair<std::string, const char*>> cases = {
      {ppr(R"(<w:ind w:firstLineChars="200"/>)") + run(fonts("宋体") + R"(<w:sz w:val="24"/>)"), "字体宋体 / 字号12pt / 有缩进"},
      {run(R"(<w:sz w:val="28"/>)") + run("") + run(R"(<w:rFonts w:eastAsia="黑体"/>)"), "字体黑体 / 字号14pt / 无缩进"},
      {run(R"(<w:sz w:val="21"/>)"), "字号10pt / 无缩进"},
      {ppr(R"(<w:ind w:firstLine="480"/>)") + run(""), "无缩进"},
      {ppr(R"(<w:ind w:firstLineChars="0"/>)"), "有缩进"},
      {ppr(R"(<w:ind w:firstLineChars=""/>)"), "无缩进"},
      {"", "无缩进"},
      {kCommentRef + run(R"(<w:rFonts w:eastAsia=""/><w:sz w:val="0"/>)") + run(R"(<w:sz w:val="24"/>)"), "无缩进"},
      {run(R"(<w:sz w:val="abc"/>)") + run(R"(<w:sz w:val="12pt"/>)"), "字号12pt / 无缩进"},
      {"<w:r><w:t>x</w:t></w:r>" + run(R"(<w:rFonts w:eastAsia="仿宋"/>)"), "字体仿宋 / 无缩进"},
  };
  for (const auto& [inner, want] : cases) {
    const xml::Document d = para(inner);
    // The dict given is empty, so what is shown here comes from the paragraph alone.
    EXPECT_EQ(hf::_current_fmt(d.root(), Json::object()), want) << inner;
  }
}

// --- the property: the tests accept what the writers write ---------------------------

// Element dicts over every key that the writers and tests read, with the
// values people and templates put there.
Json random_spec(std::mt19937_64& rng) {
  // Draws by remainder and not through a standard distribution. The C++ standard fixes the
  // generator's sequence for a seed but leaves the mapping of the distributions to each library.
  // The slight bias of the remainder does not matter for picking test values.
  auto pick = [&](const std::vector<const char*>& values) { return values[rng() % values.size()]; };
  // Each key has usual values beside ones that are unset, blank, of another type, negative or
  // unreadable, because the writers and the tests must read all of them alike. If a writer took
  // "小四" as no size and the test took it as some number, the paragraph would be rejected again
  // right after it was written. Changing the order or length of these lists changes what a seed
  // produces.
  const std::vector<std::pair<const char*, std::vector<const char*>>> keys = {
      {"zh_font", {R"("宋体")", R"("黑体")", R"(" 黑体 ")", R"("  ")", R"("")", "null", "0", "false", R"("SimSun")", "12"}},
      {"en_font", {R"("Arial")", R"(" Times New Roman")", R"("宋体")", R"("")", "null", "7"}},
      {"bold", {"true", "false", "1", "0", "null", R"("")", R"("true")"}},
      {"sz", {"24", R"("24")", "21.5", R"("0")", R"("小四")", "0", "-4", "0.5", "true", "null", R"("12磅")", "32"}},
      {"size", {R"("小四")", R"("12pt")", "12", "null"}},
      {"align", {R"("center")", R"("居中")", R"("both")", R"("left")", R"("start")", R"("end")", R"("distribute")",
                 R"("Center")", R"("")", "null", "true"}},
      {"indent_type", {R"("first")", R"("none")", R"("hanging")", "null", R"("")"}},
      {"indent_chars", {"2", R"("2字符")", "1.1", "1.15", "0.29", "0", "0.0", R"("0")", "-1", "false", "true", "null",
                        R"("")", R"("abc")", R"("二")", "2.5"}},
      {"hanging_cm", {"0.74", "0.5", "0", R"("1.5")", "-0.3", "null", R"("")", R"("abc")", "1.27"}},
      {"hanging_chars", {"2", "0", R"("2")", "null", "-1", "0.125"}},
      {"before_pt", {"0", "6", "7.8", R"("12磅")", "-3", "null", R"("")", "true", "0.5"}},
      {"after_pt", {"0", "6", "7.5", R"("6磅")", "-1", "null", R"("")"}},
      {"line_rule", {R"("exact")", R"("atLeast")", R"("auto")", R"("single")", R"("multiple")", R"("")", "null"}},
      {"line_val", {"20", R"("20磅")", "360", "1.5", "0", "12.9", "-2", "null", R"("")", R"("小四")", "22.5"}},
      {"page_break_before", {"true", "false", "1", "null"}},
  };
  Json spec = Json::object();
  // With 45 in 100 for each key, a dict holds about seven of the fifteen keys, so absent keys and
  // combinations such as hanging with a first line both turn up often. The value is drawn only for
  // a key that is taken, which makes later draws depend on earlier ones.
  for (const auto& [key, values] : keys)
    if (rng() % 100 < 45) spec[key] = J(pick(values));
  return spec;
}

// Paragraph properties in schema order (the writers never move kept children).
std::string random_ppr(std::mt19937_64& rng) {
  // The order of this list is the order in the paragraph, so a new child has to be added at its
  // schema place. Otherwise the order check would blame the writer for disorder that was in the
  // input. The spacing entry carries lines and automatic spacing, which would override a written
  // w:before if they were left behind.
  const std::vector<std::string> children = {
      R"(<w:pStyle w:val="Normal"/>)", "<w:keepNext/>", R"(<w:pageBreakBefore w:val="0"/>)",
      R"(<w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr>)", "<w:snapToGrid w:val=\"0\"/>",
      R"(<w:spacing w:before="100" w:beforeLines="50" w:beforeAutospacing="1" w:after="0" w:line="300" w:lineRule="auto"/>)",
      R"(<w:ind w:left="420" w:right="100" w:firstLine="420"/>)", R"(<w:jc w:val="start"/>)", R"(<w:outlineLvl w:val="9"/>)",
      R"(<w:rPr><w:rFonts w:eastAsia="宋体"/><w:sz w:val="30"/></w:rPr>)", "<w14:paraExt/>"};
  // One draw in six gives no w:pPr and one gives an empty one. Both are treated apart because
  // dropping every child by chance, at one in two for each, would hardly ever happen.
  const unsigned shape = rng() % 6;
  if (shape == 0) return "";
  if (shape == 1) return "<w:pPr/>";
  std::string s = "<w:pPr>";
  for (const std::string& c : children)
    if (rng() % 2) s += c;
  return s + "</w:pPr>";
}

// Runs of every kind a thesis holds.
std::string random_runs(std::mt19937_64& rng) {
  // Several runs have their properties out of schema order on purpose, and one has its w:rPr
  // behind the text. Others sit inside hyperlinks, simple fields, insertions, deletions and
  // content controls, where the writer must find them, or in a text box, whose paragraphs are not
  // the outer paragraph's to change. The entry with the picture also has a w:t, so text alone does
  // not make a text run.
  const std::vector<std::string> runs = {
      "<w:r><w:t>正文内容</w:t></w:r>",
      R"(<w:r><w:rPr><w:lang w:val="en-US"/><w:color w:val="FF0000"/><w:sz w:val="28"/><w:i/><w14:textOutline/><w:b w:val="0"/><w:rtl/><w:em w:val="dot"/><w:cs/></w:rPr><w:t>乱序属性</w:t></w:r>)",
      R"(<w:r><w:rPr><w:rFonts w:asciiTheme="minorHAnsi" w:eastAsiaTheme="minorEastAsia" w:hint="eastAsia"/><w:b/></w:rPr><w:t>主题字体</w:t></w:r>)",
      R"(<w:r><w:rPr><w:rStyle w:val="Strong"/><w:rFonts w:ascii="Arial" w:hint="default"/><w:rPrChange w:id="5" w:author="a"><w:rPr><w:b/></w:rPr></w:rPrChange></w:rPr><w:t>Latin “q”…</w:t></w:r>)",
      R"(<w:hyperlink r:id="rId3"><w:r><w:rPr><w:rStyle w:val="Hyperlink"/></w:rPr><w:t>链接</w:t></w:r></w:hyperlink>)",
      R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> PAGEREF _Toc1 \h </w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>3</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>)",
      R"(<w:fldSimple w:instr=" PAGE "><w:r><w:t>1</w:t></w:r></w:fldSimple>)",
      R"(<w:ins w:id="7" w:author="a"><w:r><w:t>插入</w:t></w:r></w:ins>)",
      R"(<w:del w:id="8" w:author="a"><w:r><w:delText>删除</w:delText></w:r></w:del>)",
      R"(<w:sdt><w:sdtPr/><w:sdtContent><w:r><w:rPr><w:sz w:val="21"/></w:rPr><w:t>控件</w:t></w:r></w:sdtContent></w:sdt>)",
      R"(<w:r><w:pict><v:shape><v:textbox><w:txbxContent><w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:t>文本框</w:t></w:r></w:p></w:txbxContent></v:textbox></v:shape></w:pict></w:r>)",
      R"(<w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wp:anchor/></w:drawing></mc:Choice><mc:Fallback><w:pict/></mc:Fallback></mc:AlternateContent><w:t>图</w:t></w:r>)",
      kImage,
      kCommentRef,
      R"(<w:commentRangeStart w:id="3"/><w:r><w:t xml:space="preserve">　　</w:t></w:r><w:commentRangeEnd w:id="3"/>)",
      "<w:r><w:tab/></w:r>",
      R"(<w:r><w:t>a</w:t><w:rPr><w:sz w:val="24"/></w:rPr></w:r>)",
      R"(<w:r><w:rPr><w:sz w:val="24.5"/><w:rFonts w:eastAsia=" 黑体" w:ascii=""  w:hAnsi="Arial"/></w:rPr><w:t>，全角</w:t></w:r>)",
      "<w:smartTag w:uri=\"u\" w:element=\"e\"><w:r><w:t>智能</w:t></w:r></w:smartTag>",
  };
  std::string s;
  // Between none and four pieces, repeats allowed. About one paragraph in five has no runs at all,
  // which covers the rule that font, size and bold requirements pass without text.
  const unsigned n = rng() % 5;
  for (unsigned i = 0; i < n; ++i) s += runs[rng() % runs.size()];
  return s;
}

// Whether the dict makes the run writer rewrite runs: a font name that is not
// blank, or bold or a size that is set. Runs it leaves alone keep whatever
// order their properties had.
bool rewrites_runs(const Json& spec) {
  // This repeats the run writer's own condition for acting and has to change with it. For
  // {"zh_font": "  ", "sz": 0} it is false, for {"sz": "小四"} it is true, since the writer rebuilds
  // the properties even when the size cannot be read.
  for (const char* key : {"zh_font", "en_font"}) {
    const Json& v = pyc::json::member(spec, key);
    // The type is tested before the text is read, because random_spec also draws the number 12 as
    // a font name. Such a value is set and cannot be blank, so it counts as a font.
    if (pyc::json::truthy(v) && !(v.is_string() && pyc::is_blank(v.get<std::string>()))) return true;
  }
  return pyc::json::truthy(pyc::json::member(spec, "bold")) || pyc::json::truthy(pyc::json::member(spec, "sz"));
}

// The schema-order fault of what the writers wrote: the paragraph's
// properties, and its runs when the dict rewrote them.
std::string written_order_fault(const xml::Element* p, const Json& spec) {
  // The whole paragraph can only be checked if its runs were rewritten. Otherwise the deliberately
  // disordered runs from random_runs are still in place and would be reported as the writer's
  // doing.
  if (rewrites_runs(spec)) return qmtest::schema_order_fault(p);
  const xml::Element* ppr = xml::first_child(p, zudovudud::WR + "pPr");
  // An empty text stands for no fault, also when there is no w:pPr to check.
  return ppr ? qmtest::schema_order_fault(ppr) : "";
}

TEST(HeadingsFixProperty, TestsAcceptWhatTheWritersWrite) {
  // The seed is fixed so that an ordinary run is the same each time and a failure can be repeated.
  std::uint64_t seed = 20261227;
  // The variable is read as a decimal number; text that does not start with one gives seed 0,
  // which is a valid seed like any other.
  if (const char* s = std::getenv("QM_PROPERTY_SEED")) seed = std::strtoull(s, nullptr, 10);
  std::mt19937_64 rng(seed);
  const int kCases = 2000;
  int failures = 0;
  // A case counts as one failure however many of its checks fail, and the loop ends after the
  // fifth such case. One broken rule would otherwise print up to two thousand dicts and
  // paragraphs.
  for (int i = 0; i < kCases && failures < 5; ++i) {
    const Json spec = random_spec(rng);
    const std::string inner = random_ppr(rng) + random_runs(rng);
    // One target is a plain identifier, the other has a blank and a Chinese character, so a style
    // id must be stored and compared exactly as given.
    const char* target = (rng() % 2) ? "Heading1" : "标题 2";
    std::ostringstream where;
    where << "seed " << seed << " (set QM_PROPERTY_SEED to replay), case " << i << "\n  dict " << dump(spec)
          << "\n  paragraph " << inner;
    // The text is put together before anything is written, so a failure shows the dict and the
    // original paragraph even though the tree has changed by then.
    const std::string ctx_text = where.str();
    // One parse gives the three copies that the annotation-only, body and
    // heading writes work on.
    xml::Document d = xml::Document::parse("<w:body " + kNs + "><w:p>" + inner + "</w:p><w:p>" + inner + "</w:p><w:p>" +
                                           inner + "</w:p></w:body>");
    const std::vector<xml::Element*> ps = xml::elements(d.root());
    xml::Element* off = ps[0];
    xml::Element* body = ps[1];
    xml::Element* heading = ps[2];
    // Taken before the first call. All three paragraphs start with the same content, but each is
    // compared only with its own earlier form.
    const std::string original = ser(off);
    bool ok = true;
    // A failed check is recorded and the case goes on, so one run shows whether a paragraph is
    // both rejected and out of order. The lambda prints the paragraph as it is at that moment, so
    // it has to be called before the next write.
    auto expect = [&](bool cond, const char* what, const xml::Element* p) {
      if (!cond) {
        ok = false;
        ADD_FAILURE() << what << "\n  " << ctx_text << "\n  written " << ser(p);
      }
    };

    // Annotation-only: nothing changes, not even a w:pPr appears.
    hf::_format_runs(kOff, off, spec);
    hf::_set_para_format(kOff, off, spec);
    hf::_set_para_format(kOff, off, spec, target);
    hf::_set_style(kOff, off, target);
    expect(ser(off) == original, "modify off changed the paragraph", off);

    // Body paragraph.
    hf::_format_runs(kOn, body, spec);
    // Runs are formatted first and the paragraph second, and the repeat below keeps that order, so
    // the comparison tests a repetition of the same steps and nothing else.
    hf::_set_para_format(kOn, body, spec);
    std::string once = ser(body);
    // This ties the two halves together: a paragraph that was just written must not be found
    // wanting under the same dict. If cutting or rounding differed between writer and test, as for
    // a first line of 1.15, it would be marked again on each pass.
    expect(!hf::_para_needs_fix(body, spec), "body test rejects the written paragraph", body);
    std::string fault = written_order_fault(body, spec);
    // The checker's own text is passed on as the message, so the failure names the misplaced
    // element. The string lives until the next assignment, which comes after this use.
    if (!fault.empty()) expect(false, fault.c_str(), body);
    hf::_format_runs(kOn, body, spec);
    hf::_set_para_format(kOn, body, spec);
    expect(ser(body) == once, "a second body write changed the paragraph", body);

    // Heading with a target style.
    hf::_format_runs(kOn, heading, spec);
    // The target style makes this a different path from the body write: the paragraph's own
    // spacing, indent and alignment go, and only what the dict gives is put back.
    hf::_set_para_format(kOn, heading, spec, target);
    once = ser(heading);
    // Judged with the heading's own test and the same target that was written. The body test would
    // not do here, because it does not take the target style into account.
    expect(!hf::_heading_needs_fix(heading, spec, target), "heading test rejects the written paragraph", heading);
    fault = written_order_fault(heading, spec);
    if (!fault.empty()) expect(false, fault.c_str(), heading);
    hf::_format_runs(kOn, heading, spec);
    hf::_set_para_format(kOn, heading, spec, target);
    expect(ser(heading) == once, "a second heading write changed the paragraph", heading);
    // The summaries never fail on what was written.
    (void)hf::_current_fmt(heading, spec);
    (void)hf::_fmt_summary(spec);
    // Raised once at the end of the case and not inside expect, so that the limit counts cases and
    // not single checks.
    if (!ok) ++failures;
  }
}

// The checker itself catches what it is there for.
TEST(HeadingsFixProperty, SchemaOrderCheckerCatchesDisorder) {
  // True means that no disorder is reported. Repeated properties and unknown w: names are faults
  // as well as a wrong order. Extension elements may stand anywhere in w:pPr, but in w:rPr they
  // must come behind the w: properties and before w:rPrChange. A w:ins is allowed in the paragraph
  // mark's w:rPr and refused in a run's. Both w:rPr and w:pPr must be the first child of their
  // parent.
  const std::vector<std::pair<std::string, bool>> cases = {
      {ppr(R"(<w:pStyle w:val="A"/><w:spacing/><w:ind/><w:jc/><w:rPr><w:ins w:id="1" w:author="a"/><w:b/></w:rPr>)"), true},
      {ppr(R"(<w:jc/><w:ind/>)"), false},
      {ppr(R"(<w:spacing/><w:spacing/>)"), false},
      {ppr(R"(<w:bogus/>)"), false},
      {ppr("<w14:x/><w:jc/>"), true},
      {"<w:r><w:rPr><w:rtl/><w:em/><w:lang/><w14:a/><w14:b/><w:rPrChange/></w:rPr></w:r>", true},
      {"<w:r><w:rPr><w:em/><w:rtl/></w:rPr></w:r>", false},
      {"<w:r><w:rPr><w14:a/><w:b/></w:rPr></w:r>", false},
      {"<w:r><w:rPr><w:rPrChange/><w14:a/></w:rPr></w:r>", false},
      {"<w:r><w:rPr><w:ins/></w:rPr></w:r>", false},
      {"<w:r><w:t>x</w:t><w:rPr/></w:r>", false},
      {"<w:r/>" + ppr(""), false},
  };
  for (const auto& [inner, ok] : cases) {
    const xml::Document d = para(inner);
    // Only whether a fault is reported is compared, not its wording, so the checker's messages can
    // change freely. Without this table a checker that reported nothing would let the property
    // test above pass unnoticed.
    EXPECT_EQ(qmtest::schema_order_fault(d.root()).empty(), ok) << inner;
  }
}

}  // namespace
