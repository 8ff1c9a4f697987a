// Element dicts from style definitions and from real template paragraphs, the
// merge of a comment's requirement over them, heading levels and heading
// styles of style ids and names, the heading style map, body style selection
// and the test for coloured instruction paragraphs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "format_profile/format_profile.hpp"
#include "pyc/json.hpp"
#include "support/fixtures.hpp"
#include "zudovudud/zudovudud.hpp"

using namespace format_profile;
using pyc::json::Json;
using std::nullopt;
using Opt = std::optional<std::string_view>;

namespace {

using qmtest::w_fragment;

xml::Document styles_doc(const std::string& inner) { return w_fragment("<w:styles>" + inner + "</w:styles>"); }
xml::Document body_doc(const std::string& inner) {
  return w_fragment("<w:document><w:body>" + inner + "</w:body></w:document>");
}

std::string dump(const Json& j) { return pyc::json::dumps(j); }
// The canonical text of a JSON literal (so that expectations can be written loosely).
std::string canon(const std::string& json_text) { return dump(pyc::json::loads_or_throw(json_text)); }

// A paragraph of style `sid` ("" for none) holding `text`.
std::string para(const std::string& sid, const std::string& text) {
  // Without a style id the whole w:pPr is left out. That is a different input from a w:pStyle with
  // an empty value, which the tests write by hand where they need it.
  const std::string ppr = sid.empty() ? "" : R"(<w:pPr><w:pStyle w:val=")" + sid + R"("/></w:pPr>)";
  return "<w:p>" + ppr + "<w:r><w:t>" + text + "</w:t></w:r></w:p>";
}
std::string paras(const std::string& sid, const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += para(sid, text);
  return out;
}

std::string style(const std::string& sid, const std::string& name, const std::string& inner = "") {
  return R"(<w:style w:type="paragraph" w:styleId=")" + sid + R"("><w:name w:val=")" + name + R"("/>)" + inner +
         "</w:style>";
}

// Keeps an absent value and an empty string apart in failure messages, since several tables hold
// both and expect them to be handled on their own terms.
std::string opt_str(Opt v) { return v ? "\"" + std::string(*v) + "\"" : "null"; }

}  // namespace

// --- _style_spec ----------------------------------------------------------------

TEST(StyleSpec, Conversions) {
  // Each case feeds one style record, written as JSON with its amounts still the strings of the
  // XML attributes, and gives the element dict expected from it. A key whose source is absent,
  // empty or unreadable is left out of the result rather than set to null.
  struct Case {
    // Fonts: zh_font takes eastAsia, or ascii when that is null or empty. en_font takes hAnsi, or
    // else ascii, but is left out when the font found is a Chinese one. With ascii Times New Roman
    // and hAnsi 宋体 there is no en_font, so ascii is not tried again once hAnsi holds a name.
    const char* info;
    // Indents: a usable hanging amount wins over a first-line one, and within each family the
    // amount in characters wins over the one in twips. An empty string counts as absent and passes
    // the choice on, but "0" or "x" is present and decides, even when the result then holds only
    // the kind of indent.
    const char* want;
  };
  // Twips become centimetres by dividing by 567, so 420 gives 0.7407. They become points by
  // dividing by 20 and rounding down, so 312 gives 15 and -10 gives -1. A first-line indent of 480
  // is 2 characters at 240 each and 420 is 1. firstLineChars is in hundredths and rounds down, so
  // -150 gives -2, while hangingChars keeps its fraction and 150 gives 1.5. An `auto` line value
  // stays as written.
  const Case cases[] = {
      // Nothing set, or nothing readable: the empty dict.
      {"{}", "{}"},
      {R"({"rPr":{},"pPr":{}})", "{}"},
      {R"({"name":"x","basedOn":"y"})", "{}"},
      {R"({"rPr":null,"pPr":[1]})", "{}"},
      {R"({"rPr":{"eastAsia":null,"ascii":null,"hAnsi":null,"sz":null},"pPr":{"jc":null,"line":null}})", "{}"},
      // Fonts.
      {R"({"rPr":{"eastAsia":null,"ascii":"Times New Roman","hAnsi":null}})",
       R"({"zh_font":"Times New Roman","en_font":"Times New Roman"})"},
      {R"({"rPr":{"ascii":"Times New Roman","eastAsia":"黑体","hAnsi":"宋体"}})", R"({"zh_font":"黑体"})"},
      {R"({"rPr":{"ascii":"Arial","eastAsia":"","hAnsi":""}})", R"({"zh_font":"Arial","en_font":"Arial"})"},
      {R"({"rPr":{"ascii":"宋体","hAnsi":"Arial"}})", R"({"zh_font":"宋体","en_font":"Arial"})"},
      {R"({"rPr":{"eastAsia":"宋体"}})", R"({"zh_font":"宋体"})"},
      {R"({"rPr":{"ascii":"SimSun","hAnsi":null}})", R"({"zh_font":"SimSun"})"},
      // Size in half-points, read as int(); fractions and units are unreadable.
      {R"({"rPr":{"sz":"21"}})", R"({"sz":21})"},
      {R"({"rPr":{"sz":" +24 "}})", R"({"sz":24})"},
      {R"({"rPr":{"sz":"10.5","bold":true}})", R"({"bold":true})"},
      {R"({"rPr":{"sz":"12pt"}})", "{}"},
      {R"({"rPr":{"sz":""}})", "{}"},
      {R"({"rPr":{"bold":false}})", R"({"bold":false})"},
      // Alignment as written.
      {R"({"pPr":{"jc":"center"}})", R"({"align":"center"})"},
      {R"({"pPr":{"jc":"distribute"}})", R"({"align":"distribute"})"},
      {R"({"pPr":{"jc":""}})", "{}"},
      // Indents: the first family present decides.
      {R"({"pPr":{"hangingChars":"200","leftChars":"200","hanging":"420"}})",
       R"({"indent_type":"hanging","hanging_chars":2.0})"},
      {R"({"pPr":{"hanging":"420","left":"420"}})", R"({"indent_type":"hanging","hanging_cm":0.7407407407407407})"},
      {R"({"pPr":{"hangingChars":"","hanging":"567"}})", R"({"indent_type":"hanging","hanging_cm":1.0})"},
      {R"({"pPr":{"hangingChars":"150"}})", R"({"indent_type":"hanging","hanging_chars":1.5})"},
      {R"({"pPr":{"firstLineChars":"200","firstLine":"420"}})", R"({"indent_type":"first","indent_chars":2})"},
      {R"({"pPr":{"firstLineChars":"150","firstLine":null}})", R"({"indent_type":"first","indent_chars":1})"},
      {R"({"pPr":{"firstLineChars":null,"firstLine":"480"}})", R"({"indent_type":"first","indent_chars":2})"},
      {R"({"pPr":{"firstLineChars":null,"firstLine":"420"}})", R"({"indent_type":"first","indent_chars":1})"},
      {R"({"pPr":{"firstLineChars":"0","firstLine":"480"}})", R"({"indent_type":"first","indent_chars":0})"},
      {R"({"pPr":{"firstLineChars":"-150"}})", R"({"indent_type":"first","indent_chars":-2})"},
      // An unreadable decisive amount keeps the kind and tries nothing else.
      {R"({"pPr":{"firstLineChars":null,"firstLine":"1.5"}})", R"({"indent_type":"first"})"},
      {R"({"pPr":{"firstLine":"2cm"}})", R"({"indent_type":"first"})"},
      {R"({"pPr":{"firstLineChars":"x","firstLine":"480"}})", R"({"indent_type":"first"})"},
      {R"({"pPr":{"hangingChars":"2.5","hanging":"567"}})", R"({"indent_type":"hanging"})"},
      // Line spacing: both keys or neither; lineRule compared exactly.
      {R"({"pPr":{"line":"360","before":null,"after":null,"lineRule":null}})", R"({"line_rule":"auto","line_val":360})"},
      {R"({"pPr":{"line":"400","lineRule":"exact"}})", R"({"line_rule":"exact","line_val":20})"},
      {R"({"pPr":{"line":"312","lineRule":"exact"}})", R"({"line_rule":"exact","line_val":15})"},
      {R"({"pPr":{"line":"300","lineRule":"atLeast"}})", R"({"line_rule":"atLeast","line_val":15})"},
      {R"({"pPr":{"line":"300","lineRule":"Exact"}})", R"({"line_rule":"auto","line_val":300})"},
      {R"({"pPr":{"line":"480","lineRule":"auto"}})", R"({"line_rule":"auto","line_val":480})"},
      {R"({"pPr":{"line":null,"lineRule":"exact"}})", "{}"},
      {R"({"pPr":{"line":"1.5","lineRule":"auto"}})", "{}"},
      {R"({"pPr":{"line":"","lineRule":"exact"}})", "{}"},
      // Spacing before and after in whole points.
      {R"({"pPr":{"before":"156"}})", R"({"before_pt":7})"},
      {R"({"pPr":{"before":"0","after":"310"}})", R"({"before_pt":0,"after_pt":15})"},
      {R"({"pPr":{"before":"","after":"6pt"}})", "{}"},
      {R"({"pPr":{"before":"-10"}})", R"({"before_pt":-1})"},
      // A space in lines gives no points beside its twips, except 0 lines.
      {R"({"pPr":{"beforeLines":"100","before":"312","afterLines":"50","after":"156"}})", "{}"},
      {R"({"pPr":{"beforeLines":"0","before":"312","afterLines":"50"}})", R"({"before_pt":0})"},
      {R"({"pPr":{"beforeLines":"","before":"312","afterLines":null,"after":"156"}})",
       R"({"before_pt":15,"after_pt":7})"},
      // Keys come in their fixed order whatever the input order.
      {R"({"pPr":{"after":"200","before":"100","lineRule":"exact","line":"400","firstLine":"480","jc":"both"},
          "rPr":{"bold":true,"sz":"24","hAnsi":"Arial","eastAsia":"宋体"}})",
       R"({"zh_font":"宋体","en_font":"Arial","sz":24,"bold":true,"align":"both","indent_type":"first",
           "indent_chars":2,"line_rule":"exact","line_val":20,"before_pt":5,"after_pt":10})"},
  };
  for (const auto& c : cases) {
    const Json info = pyc::json::loads_or_throw(c.info);
    // The record is captured before the call because the conversion must not write into it: a
    // caller's style record has to read the same afterwards.
    const std::string before = dump(info);
    EXPECT_EQ(dump(_style_spec(info)), canon(c.want)) << c.info;
    EXPECT_EQ(dump(info), before) << c.info;
  }
  // A null record, such as a style that was not found would give, yields the empty dict instead of
  // an error.
  EXPECT_EQ(dump(_style_spec(Json(nullptr))), "{}");
}

TEST(StyleSpec, FromStyleMapRecord) {
  // The same conversion, starting from parsed XML. The single ascii font fills both font keys, w:b
  // with val 0 becomes an explicit false rather than an absent key, 420 twips round down to one
  // character, and a w:line without a lineRule is read as auto.
  const xml::Document sd = styles_doc(
      style("S", "s",
            R"(<w:pPr><w:ind w:firstLine="420"/><w:spacing w:line="360"/><w:jc w:val="center"/></w:pPr>)"
            R"(<w:rPr><w:rFonts w:ascii="Times New Roman"/><w:b w:val="0"/><w:sz w:val="28"/></w:rPr>)") +
      R"(<w:style w:styleId="Bare"/>)");
  const zudovudud::StyleMap styles = zudovudud::styles_from_root(sd.root());
  EXPECT_EQ(dump(_style_spec(*styles.get(std::string("S")))),
            canon(R"({"zh_font":"Times New Roman","en_font":"Times New Roman","sz":28,"bold":false,
                      "align":"center","indent_type":"first","indent_chars":1,"line_rule":"auto","line_val":360})"));
  // A style with neither a name nor properties is still in the map, so the lookup succeeds and the
  // conversion finds nothing to report. A default-constructed record behaves the same way.
  EXPECT_EQ(dump(_style_spec(*styles.get(std::string("Bare")))), "{}");
  EXPECT_EQ(dump(_style_spec(zudovudud::StyleRecord{})), "{}");
}

// The style map keeps a style's spacing in twips only; its space in lines is
// read from the style's own w:spacing in the styles part.
TEST(StyleSpec, SpaceInLinesOfTheStylesPart) {
  const xml::Document sd = styles_doc(
      style("H", "heading 2",
            R"(<w:pPr><w:spacing w:before="312" w:beforeLines="100" w:after="156" w:afterLines="0"/></w:pPr>)"
            R"(<w:rPr><w:sz w:val="32"/></w:rPr>)") +
      style("T", "twips", R"(<w:pPr><w:spacing w:before="312" w:beforeLines="" w:after="156"/></w:pPr>)") +
      // Of two styles with one id the style map keeps the last.
      style("D", "first", R"(<w:pPr><w:spacing w:before="240" w:beforeLines="100"/></w:pPr>)") +
      style("D", "last", R"(<w:pPr><w:spacing w:before="240"/></w:pPr>)"));
  const zudovudud::StyleMap styles = zudovudud::styles_from_root(sd.root());
  struct Case {
    const char* sid;
    // The styles part that spacing in lines is read from. It may be null, and then only the twips
    // kept in the style map are used.
    const xml::Element* root;
    const char* want;
  };
  // For H, 100 lines hide the 312 twips, so there is no before_pt, while 0 lines give after_pt 0
  // despite 156 twips. With a null root the same style gives 312 / 20 = 15 and 156 / 20 = 7. For
  // D, the last definition has to be read: 240 / 20 = 12, whereas the first one's beforeLines
  // would have removed the key.
  const Case cases[] = {
      {"H", sd.root(), R"({"sz":32,"after_pt":0})"},
      {"H", nullptr, R"({"sz":32,"before_pt":15,"after_pt":7})"},  // no styles part to read: twips
      {"T", sd.root(), R"({"before_pt":15,"after_pt":7})"},
      {"D", sd.root(), R"({"before_pt":12})"},
      {"None", sd.root(), "{}"},
  };
  // An id that the map does not hold gives the empty dict, so callers need not look the style up
  // before they ask.
  for (const Case& c : cases) EXPECT_EQ(dump(_style_spec(styles, c.sid, c.root)), canon(c.want)) << c.sid;
}

// --- _style_level and _is_heading_style_id --------------------------------------

TEST(StyleLevel, IdBeforeName) {
  struct Case {
    // The id is tried first and the name only when the id yields no level. "Heading2" with the
    // name "标题 1" is therefore level 2, while "Heading" has no digit and falls through to the
    // name.
    Opt sid, name;
    // Empty means that neither text gives a level. That differs from 0, which "Heading 0" really
    // yields, so a caller has to test for presence and not for a non-zero value.
    std::optional<int> want;
  };
  // The word may stand anywhere in the text, in any letter case, with optional blanks before the
  // digit. Just one digit is read, so "标题12" and "Heading 10" both give 1. "一级标题" gives nothing
  // because no digit follows the word.
  const Case cases[] = {
      {"Heading1", nullopt, 1},
      {nullopt, "Heading 2", 2},
      {"Heading2", "标题 1", 2},
      {"Heading", "标题 3", 3},
      {"", "标题 3", 3},
      {"custom", "Normal", nullopt},
      {nullopt, "标题12", 1},
      {nullopt, "Heading 10", 1},
      {nullopt, "Heading 0", 0},
      {"Heading 4", nullopt, 4},
      {"heading 3", nullopt, 3},
      {"myHEADING5x", nullopt, 5},
      {nullopt, "标题\u30005", 5},  // ideographic space
      {nullopt, "标题\uff12", 2},   // full-width digit
      {nullopt, "一级标题", nullopt},
      {"h1", "Head 1", nullopt},
      {nullopt, nullopt, nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(_style_level(c.sid, c.name), c.want) << opt_str(c.sid) << " " << opt_str(c.name);
}

TEST(IsHeadingStyleId, NameWordsOrStandardIds) {
  struct Case {
    Opt sid;
    // False passes a null record, as for an id the style map lacks. The id alone then decides, so
    // "Heading1" still counts while an absent id does not.
    bool has_info;
    std::optional<std::string> name;
    bool want;
  };
  // Letter case matters for the id but not for the name: id "heading2" without a name is refused,
  // while the name "HEADING" is accepted. The name needs the whole word, so "head" is not enough,
  // but nothing has to follow it: no level digit is required, as "TOC Heading" shows.
  const Case cases[] = {
      {"Heading2", true, nullopt, true},
      {"Heading3", true, "", true},
      {"Heading1", false, nullopt, true},
      {"heading2", true, nullopt, false},
      // Every id that begins with Heading is one of Word's built-in heading
      // styles, as zudovudud::is_builtin_heading_style says.
      {"Heading1 ", true, nullopt, true},
      {"Heading4", true, "Custom", true},
      {"Heading4", false, nullopt, true},
      {"1", true, "heading 1", true},
      {"1", true, "Custom", false},
      {"custom", true, "Normal", false},
      {"custom", true, "Heading 4", true},
      {"custom", true, "HEADING", true},
      {"custom", true, "一级标题", true},
      {"custom", true, "TOC Heading", true},
      {"custom", true, "head", false},
      {nullopt, true, nullopt, false},
      {nullopt, false, nullopt, false},
  };
  for (const auto& c : cases) {
    zudovudud::StyleRecord rec;
    rec.name = c.name;
    EXPECT_EQ(_is_heading_style_id(c.sid, c.has_info ? &rec : nullptr), c.want)
        << opt_str(c.sid) << " " << (c.name ? *c.name : "null");
  }
}

// --- _merge_specs ------------------------------------------------------------------

TEST(MergeSpecs, OverrideWinsExceptNull) {
  // `base` is the style's dict and `over` the requirement laid on top of it. Either may be null,
  // which acts as an empty dict, so the result is an object in every case.
  struct Case {
    const char* base;
    const char* over;
    const char* want;
  };
  // A null in the override means "not stated": it leaves the base value alone, and where the base
  // lacks the key too, the key stays out of the result. A line_rule of exact with a null line_val
  // therefore keeps the base's 360 unconverted beside the new rule.
  const Case cases[] = {
      {R"({"bold":true,"sz":32})", R"({"bold":false,"sz":null,"zh_font":"黑体"})",
       R"({"bold":false,"sz":32,"zh_font":"黑体"})"},
      {"null", "null", "{}"},
      {"{}", "{}", "{}"},
      {"null", R"({"a":1,"b":null})", R"({"a":1})"},
      {R"({"x":1})", "null", R"({"x":1})"},
      // A comment's first-line indent without a number keeps the style's amount.
      {R"({"indent_type":"first","indent_chars":2})", R"({"indent_chars":null,"indent_type":"first"})",
       R"({"indent_type":"first","indent_chars":2})"},
      // False, 0, 0.0, "" and [] are values and replace.
      {R"({"bold":true,"sz":24,"hanging_cm":1.5,"zh_font":"宋体","hanging_tiers":[{"digits":1,"cm":0.6}]})",
       R"({"hanging_tiers":[],"zh_font":"","hanging_cm":0.0,"sz":0,"bold":false})",
       R"({"bold":false,"sz":0,"hanging_cm":0.0,"zh_font":"","hanging_tiers":[]})"},
      // Base keys first in base order, new keys after in override order.
      {R"({"a":1,"b":2})", R"({"d":5,"c":3,"a":4})", R"({"a":4,"b":2,"d":5,"c":3})"},
      {R"({"line_rule":"auto","line_val":360})", R"({"line_rule":"exact","line_val":null})",
       R"({"line_rule":"exact","line_val":360})"},
  };
  for (const auto& c : cases) {
    const Json base = pyc::json::loads_or_throw(c.base);
    const Json over = pyc::json::loads_or_throw(c.over);
    // Both inputs are recorded because the merge has to build a new dict. Writing into the base
    // would alter the style's own dict for whoever uses it next.
    const std::string b0 = dump(base), o0 = dump(over);
    EXPECT_EQ(dump(_merge_specs(base, over)), canon(c.want)) << c.base << " + " << c.over;
    EXPECT_EQ(dump(base), b0);
    EXPECT_EQ(dump(over), o0);
  }
}

// --- _heading_style_map --------------------------------------------------------------

namespace {

// The sheet mixes real heading styles with lookalikes. "Protocol heading" has the letters toc
// inside its name and is treated as a contents style, whereas myTOC has them only in its id, not
// at the start, and still counts. h2c stands before Heading2 so that a tie decided by sheet order
// would show. Hnull has a w:name without a value.
const std::string kHeadingStyles =
    style("a1", "一级标题", R"(<w:rPr><w:sz w:val="30"/></w:rPr>)") +
    style("h2c", "二级标题", R"(<w:rPr><w:rFonts w:eastAsia="黑体" w:ascii="Arial"/><w:sz w:val="28"/></w:rPr>)") +
    style("Heading1", "heading 1",
          R"(<w:basedOn w:val="Normal"/><w:rPr><w:rFonts w:eastAsia="黑体" w:ascii="Times New Roman"/><w:sz w:val="32"/></w:rPr>)") +
    style("Heading2", "heading 2", R"(<w:rPr><w:rFonts w:ascii="Arial"/></w:rPr>)") +
    style("Heading3", "heading 3") + style("body2", "Body Custom") + style("TOC1", "toc 1") +
    style("mulu", "目录 2") + style("Contents1", "contents 1") + style("proto", "Protocol heading") +
    style("myTOC", "三级标题") + R"(<w:style w:type="paragraph" w:styleId="Hnull"><w:name/></w:style>)";

struct MapCase {
  const char* what;
  std::string body;
  std::string want;  // the anchors without `xml`
  // Stands for a document without a styles part: the style map is empty and the styles root is
  // null.
  bool no_styles = false;
};

void check_map(const MapCase& c) {
  const xml::Document sd = styles_doc(kHeadingStyles);
  const zudovudud::StyleMap styles = c.no_styles ? zudovudud::StyleMap() : zudovudud::styles_from_root(sd.root());
  const xml::Element* sroot = c.no_styles ? nullptr : sd.root();
  const xml::Document doc = body_doc(c.body);
  // The root is passed beside the map because the definition text is taken from the XML itself.
  // The parsed styles and body stay in local variables for the whole check, since the raw element
  // pointers refer into them.
  Json got = _heading_style_map(styles, doc.root(), sroot);
  for (auto it = got.begin(); it != got.end(); ++it) {
    // ASSERT_TRUE leaves only this helper, so the remaining cases of the table still run after a
    // failure here.
    ASSERT_TRUE(it->contains("xml")) << c.what;
    const std::string sid = (*it)["styleId"].get<std::string>();
    const std::string x = (*it)["xml"].get<std::string>();
    EXPECT_EQ(x, zudovudud::style_xml(sroot, sid)) << c.what;
    // Agreeing with style_xml would not be enough if both texts were empty, so a style that exists
    // must also show its own id in the text. A style the map lacks must give an empty string.
    if (!c.no_styles && styles.contains(sid)) {
      EXPECT_NE(x.find("w:styleId=\"" + sid + "\""), std::string::npos) << c.what << ": " << x;
    } else {
      EXPECT_EQ(x, "") << c.what;
    }
    // The definition text has been checked by now and is long, so it is removed to let the table's
    // expectations hold just the short fields.
    it->erase("xml");
  }
  EXPECT_EQ(dump(got), canon(c.want)) << c.what;
}

}  // namespace

TEST(HeadingStyleMap, Cases) {
  // Each numbered heading paragraph gives one vote to its style at the level of its number, and
  // the most used style becomes that level's anchor if it is a heading style. In the first tie,
  // Heading2 has 1 + 2 = 3 votes and h2c has 3; Heading2 was met first and wins. In the case with
  // body2, the 4 votes beat Heading2's 2, and since body2 is no heading style, level 2 stays
  // empty.
  const MapCase cases[] = {
      {"no heading-like text", para("", "这是正文。") + para("Heading1", "致谢"), "{}"},
      {"headings without a style", para("", "第1章 绪论") + para("", "1.1 研究背景"), "{}"},
      {"the custom style used more wins, with its name",
       paras("Heading1", "第1章 绪论", 5) + paras("a1", "第2章 方法", 7),
       R"({"1":{"level":1,"styleId":"a1","name":"一级标题","font":"","size":"30"}})"},
      {"equal counts: the first counted wins, not the style-sheet order",
       para("Heading2", "1.1 研究背景") + paras("h2c", "1.2 研究现状", 3) + paras("Heading2", "2.1 数据", 2),
       R"({"2":{"level":2,"styleId":"Heading2","name":"heading 2","font":"Arial","size":""}})"},
      {"equal counts the other way round",
       para("h2c", "1.1 研究背景") + paras("Heading2", "1.2 研究现状", 3) + paras("h2c", "2.1 数据", 2),
       R"({"2":{"level":2,"styleId":"h2c","name":"二级标题","font":"黑体","size":"28"}})"},
      {"a body style used most gives no anchor; the runner-up is not tried",
       paras("body2", "1.1 研究背景", 4) + paras("Heading2", "1.2 研究现状", 2), "{}"},
      {"contents styles and contents residue never count",
       paras("TOC1", "第1章 绪论", 9) + paras("mulu", "第2章 方法", 9) + paras("Contents1", "第3章 结果", 9) +
           paras("proto", "第4章 讨论", 9) + paras("h2c", "1.1 研究背景 12", 9) + para("Heading1", "第1章 绪论") +
           para("Heading2", "1.1 研究背景"),
       R"({"1":{"level":1,"styleId":"Heading1","name":"heading 1","font":"黑体","size":"32"},
           "2":{"level":2,"styleId":"Heading2","name":"heading 2","font":"Arial","size":""}})"},
      {"an id holding toc further on is not excluded by its id", paras("myTOC", "1.1.1 方法", 2),
       R"({"3":{"level":3,"styleId":"myTOC","name":"三级标题","font":"","size":""}})"},
      {"four-level numbers never count", paras("Heading3", "1.1.1.1 细节", 5) + para("h2c", "1.1.1 方法"),
       R"({"3":{"level":3,"styleId":"h2c","name":"二级标题","font":"黑体","size":"28"}})"},
      {"levels in order 1, 2, 3 whatever the document order",
       para("Heading3", "1.1.1 方法") + para("Heading2", "1.1 背景") + para("Heading1", "第1章 绪论"),
       R"({"1":{"level":1,"styleId":"Heading1","name":"heading 1","font":"黑体","size":"32"},
           "2":{"level":2,"styleId":"Heading2","name":"heading 2","font":"Arial","size":""},
           "3":{"level":3,"styleId":"Heading3","name":"heading 3","font":"","size":""}})"},
      {"a custom id without a name is no heading style", para("Hnull", "第1章 绪论"), "{}"},
      {"an id the styles part lacks", paras("Heading1", "第1章 绪论", 2) + para("a1", "第2章 方法"),
       R"({"1":{"level":1,"styleId":"Heading1","name":"Heading1","font":"","size":""}})", true},
      {"without a style map only the standard ids count",
       paras("a1", "第1章 绪论", 3) + para("Heading2", "1.1 背景") + paras("x2", "1.2 现状", 4),
       R"({})", true},
      {"without a style map a standard id wins when used most",
       paras("a1", "第1章 绪论", 1) + paras("Heading1", "第2章 方法", 2) + paras("Heading3", "1.1.1 方法", 1),
       R"({"1":{"level":1,"styleId":"Heading1","name":"Heading1","font":"","size":""},
           "3":{"level":3,"styleId":"Heading3","name":"Heading3","font":"","size":""}})",
       true},
      {"text in several runs, blanks around it, and paragraphs inside tables",
       R"(<w:tbl><w:tr><w:tc><w:p><w:pPr><w:pStyle w:val="a1"/></w:pPr><w:r><w:t xml:space="preserve">  第1</w:t></w:r><w:r><w:t>章 绪论 </w:t></w:r></w:p></w:tc></w:tr></w:tbl>)",
       R"({"1":{"level":1,"styleId":"a1","name":"一级标题","font":"","size":"30"}})"},
      {"an empty style reference does not count",
       std::string(R"(<w:p><w:pPr><w:pStyle w:val=""/></w:pPr><w:r><w:t>第1章 绪论</w:t></w:r></w:p>)") +
           R"(<w:p><w:pPr><w:pStyle/></w:pPr><w:r><w:t>第1章 绪论</w:t></w:r></w:p>)",
       "{}"},
  };
  for (const auto& c : cases) check_map(c);
}

TEST(HeadingStyleMap, NameOfAStyleWithoutName) {
  // w:name without val is a null name: the id stands in; a heading-named
  // lookalike with a null name is no heading style unless its id is standard.
  const xml::Document sd = styles_doc(R"(<w:style w:styleId="Heading1"><w:name/></w:style>)");
  const zudovudud::StyleMap styles = zudovudud::styles_from_root(sd.root());
  const xml::Document doc = body_doc(para("Heading1", "第1章 绪论"));
  // The name falls back to the id, and the level can still be found because Heading1 is a standard
  // id that needs no name to count as a heading style.
  Json got = _heading_style_map(styles, doc.root(), sd.root());
  EXPECT_EQ(got["1"]["name"], "Heading1");
  EXPECT_EQ(got["1"]["xml"], zudovudud::style_xml(sd.root(), "Heading1"));
  // Without a document there are no paragraphs to count, so the result is an empty object and not
  // null, even though the style map is filled.
  EXPECT_EQ(dump(_heading_style_map(styles, nullptr, nullptr)), "{}");
}

// --- body style selection ---------------------------------------------------------------

TEST(BodyStyle, ExactName) {
  // Either the id or the name is enough. "BodyText" is accepted with the unrelated name "x", and a
  // missing id does not stop "正文" from matching.
  struct Case {
    Opt sid, name;
    bool want;
  };
  // Texts are compared whole after letter case and blanks, the ideographic space among them, are
  // levelled out, so "  Body   Text " and "bodytext" are the same name. Nothing is matched by
  // prefix: "Body Text 2" and "Normal Indent" fail. A name made of blanks alone is empty after
  // this and must not match.
  const Case cases[] = {
      {"Normal", nullopt, true},
      {nullopt, "正文", true},
      {"a", "正文文本", true},
      {"a", "  Body   Text ", true},
      {"a", "BODY TEXT", true},
      {"a", "Body\u3000Text", true},
      {"a", "bodytext", true},
      {"BodyText", "x", true},
      {"a", "Default Paragraph Font", true},
      {"a", "textbody", true},
      {"a", "Standard", true},
      {"a", "   ", false},
      {"", "", false},
      {nullopt, nullopt, false},
      {"a", "Body Text 2", false},
      {"BodyText3Char", "Body Text 3 Char", false},
      {"a", "Normal Indent", false},
      {"a", "正文首行缩进", false},
      {"Normal1", "Normal (Web)", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(_is_exact_body_name(c.sid, c.name), c.want) << opt_str(c.sid) << " " << opt_str(c.name);
}

TEST(BodyStyle, Usage) {
  // BT is counted once in the body and once inside the text box, which makes 2. Normal reaches 4
  // from the unstyled paragraph, the one with an empty style value, the one with only an alignment
  // and the one whose w:pStyle is out of place. Paragraphs in table cells and the paragraph that
  // holds the text box count as well.
  const xml::Document doc = body_doc(
      para("BT", "a") + para("", "b") + R"(<w:p><w:pPr><w:pStyle w:val=""/></w:pPr></w:p>)" +
      R"(<w:p><w:pPr><w:jc w:val="center"/></w:pPr></w:p>)" + R"(<w:p><w:pStyle w:val="Loose"/></w:p>)" +
      R"(<w:tbl><w:tr><w:tc>)" + para("Cell", "c") + R"(</w:tc></w:tr></w:tbl>)" +
      R"(<w:p><w:pPr><w:pStyle w:val="Outer"/></w:pPr><w:r><w:pict><w:txbxContent>)" + para("BT", "d") +
      R"(</w:txbxContent></w:pict></w:r></w:p>)");
  Json got = Json::object();
  // Copied into a JSON object so that the counts can be compared as one text, which also fails on
  // an extra style id.
  for (const auto& [k, v] : _body_style_usage(doc.root())) got[k] = v;
  // A w:pStyle that is no child of w:pPr is no style reference.
  EXPECT_EQ(dump(got), canon(R"({"BT":2,"Normal":4,"Cell":1,"Outer":1})"));
  // A null root means no paragraphs, and then not even Normal gets an entry.
  EXPECT_TRUE(_body_style_usage(nullptr).empty());
}

TEST(BodyStyle, Pick) {
  struct Case {
    const char* what;
    const char* cands;
    std::string body;
    // The position in the candidate list, not a style id; empty only when there is no candidate.
    // Position 0 is a valid answer, so test for presence.
    std::optional<std::size_t> want;
  };
  // One exact name, Normal, beside two that merely begin like a body style. The cases that share
  // this list give BodyText3Char 30 paragraphs to show that usage does not lift it over the exact
  // name.
  const char* word_builtin =
      R"([{"styleId":"Normal","name":"Normal"},{"styleId":"BodyText2","name":"Body Text 2"},
          {"styleId":"BodyText3Char","name":"Body Text 3 Char"}])";
  // Candidates with an exact body name are preferred as a group; the prefix ones are compared only
  // when there are none. Within the group the higher count wins and a tie goes to the earlier
  // candidate: 12 unstyled paragraphs beat 3 of a3, which gives position 1. For MyNormal the 10
  // unstyled paragraphs do not count, because they belong to the id Normal, so one paragraph of zw
  // is enough to win.
  const Case cases[] = {
      {"no candidate", "[]", para("", "x"), nullopt},
      {"a single candidate whatever its counts", R"([{"styleId":"BodyText3","name":"Body Text 3"}])",
       paras("", "x", 5), 0},
      {"exact beats prefix", word_builtin, paras("", "x", 5) + paras("BodyText3Char", "y", 30), 0},
      {"exact beats prefix also without any paragraph", word_builtin, paras("BodyText3Char", "y", 30), 0},
      {"two exact: by count", R"([{"styleId":"a3","name":"正文文本"},{"styleId":"Normal","name":"Normal"}])",
       paras("", "x", 12) + paras("a3", "y", 3), 1},
      {"two exact unused: the earlier", R"([{"styleId":"zw","name":"正文"},{"styleId":"Normal","name":"Normal"}])",
       paras("Other", "x", 3), 0},
      {"prefix only: by count",
       R"([{"styleId":"BodyText2","name":"Body Text 2"},{"styleId":"BodyText3","name":"Body Text 3"}])",
       paras("BodyText2", "x", 3) + paras("BodyText3", "y", 10), 1},
      {"prefix only, equal counts: the earlier",
       R"([{"styleId":"BodyText2","name":"Body Text 2"},{"styleId":"BodyText3","name":"Body Text 3"}])",
       paras("BodyText3", "y", 3) + paras("BodyText2", "x", 3), 0},
      {"unstyled paragraphs count only for the id Normal",
       R"([{"styleId":"MyNormal","name":"Normal"},{"styleId":"zw","name":"正文"}])",
       paras("", "x", 10) + para("zw", "y"), 1},
      {"exact by name beats a used prefix style",
       R"([{"styleId":"BT2","name":"Body Text 2"},{"styleId":"MyNormal","name":"Normal"}])",
       paras("BT2", "x", 5) + paras("MyNormal", "y", 2), 1},
      {"an empty w:pStyle val counts as Normal",
       R"([{"styleId":"zw","name":"正文"},{"styleId":"Normal","name":"Normal"}])",
       para("zw", "y") + R"(<w:p><w:pPr><w:pStyle w:val=""/></w:pPr></w:p><w:p><w:pPr><w:pStyle w:val=""/></w:pPr></w:p>)",
       1},
      {"absent id and name",
       R"([{"styleId":null,"name":null},{"name":"Normal"},{"styleId":"BT2","name":"Body Text 2"}])",
       paras("BT2", "x", 5), 1},
  };
  for (const auto& c : cases) {
    const Json arr = pyc::json::loads_or_throw(c.cands);
    const std::vector<Json> cands(arr.begin(), arr.end());
    const xml::Document doc = body_doc(c.body);
    EXPECT_EQ(_pick_body_style(cands, doc.root()), c.want) << c.what;
  }
}

// --- paragraph-derived element dicts ------------------------------------------------------

TEST(ParaDirectFmt, Maps) {
  // The expected maps hold attribute texts as written, such as "24" for a size; turning them into
  // points or characters is left to the later conversion. Bold is the exception and is already a
  // boolean here.
  struct Case {
    const char* p;
    const char* rpr;
    const char* ppr;
  };
  // A run is passed over when its w:rPr yields none of the wanted keys. Italics, colour, w:szCs,
  // w:bCs, a theme font and an empty ascii yield none, so the next run with size 24 and bold is
  // taken, and the third run's 30 is not read. An explicit bold off does yield a key, so it ends
  // the search even though a later run sets a font.
  const Case cases[] = {
      {"<w:p/>", "{}", "{}"},
      // The first run whose w:rPr yields a key gives all run properties.
      {R"(<w:p><w:r><w:rPr><w:b w:val="0"/></w:rPr></w:r><w:r><w:rPr><w:rFonts w:eastAsia="黑体"/></w:rPr></w:r></w:p>)",
       R"({"bold":false})", "{}"},
      {R"(<w:p><w:r><w:t>a</w:t></w:r><w:r><w:rPr><w:rFonts w:ascii="Times New Roman" w:eastAsia="黑体"/></w:rPr></w:r></w:p>)",
       R"({"eastAsia":"黑体","ascii":"Times New Roman"})", "{}"},
      {R"(<w:p><w:r><w:rPr><w:i/><w:color w:val="FF0000"/><w:szCs w:val="28"/><w:bCs/><w:rFonts w:eastAsiaTheme="minorEastAsia" w:ascii=""/></w:rPr></w:r>)"
       R"(<w:r><w:rPr><w:sz w:val="24"/><w:b/></w:rPr></w:r><w:r><w:rPr><w:sz w:val="30"/></w:rPr></w:r></w:p>)",
       R"({"sz":"24","bold":true})", "{}"},
      // Only the run's first w:rPr, wherever it stands among its children.
      {R"(<w:p><w:r><w:t>x</w:t><w:rPr><w:b/></w:rPr><w:rPr><w:sz w:val="24"/></w:rPr></w:r></w:p>)",
       R"({"bold":true})", "{}"},
      // Runs inside hyperlinks and other wrappers are never read.
      {R"(<w:p><w:hyperlink><w:r><w:rPr><w:b/></w:rPr></w:r></w:hyperlink><w:r><w:rPr><w:sz w:val="21"/></w:rPr></w:r></w:p>)",
       R"({"sz":"21"})", "{}"},
      {R"(<w:p><w:ins><w:r><w:rPr><w:b/></w:rPr></w:r></w:ins></w:p>)", "{}", "{}"},
      // Bold as an on/off value.
      {R"(<w:p><w:r><w:rPr><w:b w:val="1"/></w:rPr></w:r></w:p>)", R"({"bold":true})", "{}"},
      {R"(<w:p><w:r><w:rPr><w:b w:val="true"/></w:rPr></w:r></w:p>)", R"({"bold":true})", "{}"},
      {R"(<w:p><w:r><w:rPr><w:b w:val="on"/></w:rPr></w:r></w:p>)", R"({"bold":true})", "{}"},
      {R"(<w:p><w:r><w:rPr><w:b w:val="false"/></w:rPr></w:r></w:p>)", R"({"bold":false})", "{}"},
      {R"(<w:p><w:r><w:rPr><w:b w:val="off"/></w:rPr></w:r></w:p>)", R"({"bold":false})", "{}"},
      {R"(<w:p><w:r><w:rPr><w:b w:val="False"/></w:rPr></w:r></w:p>)", R"({"bold":false})", "{}"},
      // Indents: one family, the first whose leading attribute is present.
      {R"(<w:p><w:pPr><w:ind w:firstLineChars="200" w:hangingChars="0"/></w:pPr></w:p>)", "{}",
       R"({"hangingChars":"0"})"},
      {R"(<w:p><w:pPr><w:ind w:firstLineChars="0" w:firstLine="420"/></w:pPr></w:p>)", "{}",
       R"({"firstLineChars":"0"})"},
      {R"(<w:p><w:pPr><w:ind w:hangingChars="" w:hanging="420" w:left="420" w:leftChars="100"/></w:pPr></w:p>)", "{}",
       R"({"hanging":"420","left":"420"})"},
      {R"(<w:p><w:pPr><w:ind w:hangingChars="200" w:leftChars="200" w:hanging="420" w:firstLine="420"/></w:pPr></w:p>)",
       "{}", R"({"hangingChars":"200","leftChars":"200"})"},
      {R"(<w:p><w:pPr><w:ind w:firstLine="420" w:right="100"/></w:pPr></w:p>)", "{}", R"({"firstLine":"420"})"},
      {R"(<w:p><w:pPr><w:ind w:right="100" w:firstLineChars=""/></w:pPr></w:p>)", "{}", "{}"},
      // Spacing and alignment; unprefixed attributes are in no namespace.
      {R"(<w:p><w:pPr><w:spacing w:lineRule="exact" w:beforeLines="50" w:after="0" w:before="156" w:line="400"/>)"
       R"(<w:jc w:val="center"/></w:pPr></w:p>)",
       "{}", R"({"line":"400","before":"156","after":"0","lineRule":"exact","jc":"center"})"},
      {R"(<w:p><w:pPr><w:jc val="center"/><w:spacing w:line=""/></w:pPr></w:p>)", "{}", "{}"},
      // The style reference, numbering and the paragraph mark's run properties are ignored.
      {R"(<w:p><w:pPr><w:pStyle w:val="S"/><w:numPr><w:ilvl w:val="0"/></w:numPr><w:outlineLvl w:val="0"/>)"
       R"(<w:rPr><w:sz w:val="28"/><w:b/></w:rPr></w:pPr></w:p>)",
       "{}", "{}"},
  };
  for (const auto& c : cases) {
    const xml::Document d = w_fragment(c.p);
    // The run properties come first and the paragraph properties second. Both are objects, so
    // swapping them would compile without complaint.
    const auto [rpr, ppr] = _para_direct_fmt(d.root());
    EXPECT_EQ(dump(rpr), canon(c.rpr)) << c.p;
    EXPECT_EQ(dump(ppr), canon(c.ppr)) << c.p;
  }
  // A null paragraph gives two empty objects, which can be merged without a check beforehand.
  const auto [r0, p0] = _para_direct_fmt(nullptr);
  EXPECT_EQ(dump(r0) + dump(p0), "{}{}");
}

TEST(ParaXmlSpec, StyleUnderDirectFormatting) {
  // The styles are built to catch inheritance that must not happen: Heading1 is based on Base,
  // whose font and bold should not appear, and Normal has a size that an unstyled paragraph should
  // not receive.
  const xml::Document sd = styles_doc(
      style("HS", "hanging", R"(<w:pPr><w:ind w:hangingChars="200"/></w:pPr>)") +
      style("FL", "first",
            R"(<w:pPr><w:ind w:firstLineChars="200"/><w:spacing w:line="360"/></w:pPr>)"
            R"(<w:rPr><w:rFonts w:ascii="Times New Roman" w:eastAsia="宋体" w:hAnsi="Times New Roman"/><w:b/><w:sz w:val="24"/></w:rPr>)") +
      style("Base", "base", R"(<w:rPr><w:rFonts w:eastAsia="黑体"/><w:b/></w:rPr>)") +
      style("Heading1", "heading 1", R"(<w:basedOn w:val="Base"/><w:rPr><w:sz w:val="32"/></w:rPr>)") +
      style("Normal", "Normal", R"(<w:rPr><w:sz w:val="21"/></w:rPr>)"));
  const zudovudud::StyleMap styles = zudovudud::styles_from_root(sd.root());
  // An empty map and a null pointer are separate inputs. With either one, the style reference is
  // ignored and only direct formatting remains.
  const zudovudud::StyleMap none;
  struct Case {
    const char* what;
    const char* p;
    const zudovudud::StyleMap* styles;
    const char* want;
  };
  const Case cases[] = {
      {"style hanging beside direct first line: the hanging indent shows",
       R"(<w:p><w:pPr><w:pStyle w:val="HS"/><w:ind w:firstLineChars="200"/></w:pPr></w:p>)", &styles,
       R"({"indent_type":"hanging","hanging_chars":2.0})"},
      {"style first line beside direct hanging: the direct hanging shows",
       R"(<w:p><w:pPr><w:pStyle w:val="FL"/><w:ind w:hanging="420"/></w:pPr></w:p>)", &styles,
       R"({"zh_font":"宋体","en_font":"Times New Roman","sz":24,"bold":true,"indent_type":"hanging",
           "hanging_cm":0.7407407407407407,"line_rule":"auto","line_val":360})"},
      {"direct bold off over the style's bold",
       R"(<w:p><w:pPr><w:pStyle w:val="FL"/></w:pPr><w:r><w:rPr><w:b w:val="0"/></w:rPr><w:t>x</w:t></w:r>)"
       R"(<w:r><w:rPr><w:sz w:val="44"/></w:rPr></w:r></w:p>)",
       &styles,
       R"({"zh_font":"宋体","en_font":"Times New Roman","sz":24,"bold":false,"indent_type":"first",
           "indent_chars":2,"line_rule":"auto","line_val":360})"},
      {"a direct East Asian font replaces only that slot",
       R"(<w:p><w:pPr><w:pStyle w:val="FL"/><w:spacing w:lineRule="exact"/></w:pPr><w:r><w:rPr><w:rFonts w:eastAsia="黑体"/></w:rPr></w:r></w:p>)",
       &styles,
       R"({"zh_font":"黑体","en_font":"Times New Roman","sz":24,"bold":true,"indent_type":"first",
           "indent_chars":2,"line_rule":"exact","line_val":18})"},
      {"no basedOn chain", R"(<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr></w:p>)", &styles, R"({"sz":32})"},
      {"no default style for an unstyled paragraph",
       R"(<w:p><w:r><w:rPr><w:b w:val="0"/></w:rPr></w:r></w:p>)", &styles, R"({"bold":false})"},
      {"an unknown style id", R"(<w:p><w:pPr><w:pStyle w:val="Nope"/><w:jc w:val="center"/></w:pPr></w:p>)",
       &styles, R"({"align":"center"})"},
      {"nothing at all", "<w:p/>", &styles, "{}"},
      {"an empty style map", R"(<w:p><w:pPr><w:pStyle w:val="FL"/></w:pPr><w:r><w:rPr><w:sz w:val="28"/></w:rPr></w:r></w:p>)",
       &none, R"({"sz":28})"},
      {"no style map", R"(<w:p><w:pPr><w:pStyle w:val="FL"/></w:pPr></w:p>)", nullptr, "{}"},
  };
  for (const auto& c : cases) {
    const xml::Document d = w_fragment(c.p);
    EXPECT_EQ(dump(_para_xml_spec(d.root(), c.styles)), canon(c.want)) << c.what;
  }
}

TEST(IsHintPara, ColouredRuns) {
  // Each paragraph is judged by the colours of its runs alone. The text plays no part, so a
  // coloured run counts even when it is empty.
  struct Case {
    const char* p;
    bool want;
  };
  // Black, white and automatic are ordinary colours; "Auto" shows that letter case is ignored and
  // "00000000" that eight zeros also pass for black. One other colour in a single run is enough,
  // even after a black run. A theme colour without a w:val counts too, while highlighting and
  // shading do not.
  const Case cases[] = {
      {R"(<w:p><w:r><w:rPr><w:color w:val="0000FF"/></w:rPr><w:t>请在此处填写</w:t></w:r></w:p>)", true},
      {R"(<w:p><w:r><w:rPr><w:color w:val="FFFFFF"/></w:rPr></w:r></w:p>)", false},
      {R"(<w:p><w:r><w:rPr><w:color w:val="Auto"/></w:rPr></w:r></w:p>)", false},
      {R"(<w:p><w:r><w:rPr><w:color w:val="000000"/></w:rPr></w:r></w:p>)", false},
      {R"(<w:p><w:r><w:rPr><w:color w:val="00000000"/></w:rPr></w:r></w:p>)", false},
      {R"(<w:p><w:r><w:rPr><w:color w:themeColor="accent1"/></w:rPr></w:r></w:p>)", true},
      {R"(<w:p><w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:p>)", false},
      {"<w:p/>", false},
      {R"(<w:p><w:r><w:rPr><w:color w:val="000000"/></w:rPr></w:r><w:r><w:rPr><w:color w:val="ff0000"/></w:rPr></w:r></w:p>)",
       true},
      // Runs at any depth count; the paragraph mark and tracked changes do not.
      {R"(<w:p><w:hyperlink><w:r><w:rPr><w:color w:val="C00000"/></w:rPr></w:r></w:hyperlink></w:p>)", true},
      {R"(<w:p><w:pPr><w:rPr><w:color w:val="0000FF"/></w:rPr></w:pPr><w:r><w:t>x</w:t></w:r></w:p>)", false},
      {R"(<w:p><w:r><w:rPr><w:rPrChange><w:rPr><w:color w:val="0000FF"/></w:rPr></w:rPrChange></w:rPr></w:r></w:p>)",
       false},
      {R"(<w:p><w:r><w:rPr><w:highlight w:val="yellow"/><w:shd w:fill="FF0000"/></w:rPr></w:r></w:p>)", false},
  };
  for (const auto& c : cases) {
    const xml::Document d = w_fragment(c.p);
    EXPECT_EQ(_is_hint_para(d.root()), c.want) << c.p;
  }
  // No paragraph means no hint, so a null pointer gives false instead of being dereferenced.
  EXPECT_FALSE(_is_hint_para(nullptr));
}
