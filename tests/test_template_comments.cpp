// The template-comment parser: comment prose read into element dicts and page
// specs (compared as JSON text, so key order counts), comment categories, the
// split of reference comments, the comments part of a package, the comments
// combined per category, and the comments of two real templates.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pyc/errors.hpp"
#include "pyc/json.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "zip/zip.hpp"
#include "zudovudud/zudovudud.hpp"

namespace {

using pyc::json::Json;
using zudovudud::CommentRecord;

using Opt = std::optional<std::string_view>;

std::string show(std::string_view s) { return pyc::repr(s); }

struct TextCase {
  Opt text;
  std::string_view json;  // expected result as JSON text
};

// --- parse_comment_spec --------------------------------------------------------

TEST(ParseCommentSpec, ReadsEveryRequirement) {
  const std::vector<TextCase> cases = {
      {"黑体小三号，加粗，居中无缩进，大纲级别1级，段前24磅，段后18磅，单倍行距。",
       R"({"zh_font": "黑体", "size": "小三", "sz": 30, "bold": true, "outline_level": 1, "align": "center", )"
       R"("indent_chars": 0, "indent_type": "none", "before_pt": 24, "after_pt": 18, "line_rule": "single"})"},
      {"中文字体为宋体，西文字体为Times New Roman，小四号，两端对齐，大纲级别正文文本，段前0行，段后0行，固定值20磅。",
       R"({"zh_font": "宋体", "en_font": "Times New Roman", "size": "小四", "sz": 24, "outline_level": 0, )"
       R"("align": "both", "line_rule": "exact", "line_val": 20})"},
      {"三号黑体，居中", R"({"size": "三号", "sz": 32, "align": "center"})"},
      {"宋体", "{}"},
      {"宋体，加粗", R"({"zh_font": "宋体", "bold": true})"},
      {"宋体小四号，Times New Roman", R"({"zh_font": "宋体", "size": "小四", "sz": 24})"},
      {"西文字体为Times New Roman小四号", R"({"size": "小四", "sz": 24})"},
      {"首行缩进2字符，无缩进", R"({"indent_chars": 2, "indent_type": "first"})"},
      {"居中，两端对齐", R"({"align": "center"})"},
      {"段前段后均6磅", R"({"before_pt": 6, "after_pt": 6})"},
      {"段前段后均6pt，小四号", R"({"size": "小四", "sz": 24, "before_pt": 6, "after_pt": 6})"},
      {"段前段后均6pt", R"({"before_pt": 6, "after_pt": 6})"},
      {"段前段后0.5行", "{}"},
      {"大纲级别 三 级", R"({"outline_level": 3})"},
      {"大纲级别：1级", "{}"},
      {"段前１２磅", R"({"before_pt": 12})"},
      {"10.25pt", R"({"size": "10.25pt", "sz": 20})"},
      {"10.75PT", R"({"size": "10.75pt", "sz": 22})"},
      {"10.5pt", R"({"size": "10.5pt", "sz": 21})"},
      {"12.0 pt", R"({"size": "12pt", "sz": 24})"},
      {"小七号", R"({"size": "小七"})"},
      {"小八，加粗", R"({"size": "小八", "bold": true})"},
      {"章标题另起一页", R"({"page_break_before": true})"},
      {"另起页", R"({"page_break_before": true})"},
      {"每章新起第一页", R"({"page_break_before": true})"},
      {"", "{}"},
      {std::nullopt, "{}"},
      {"首行缩进", R"({"indent_chars": null, "indent_type": "first"})"},
      {"固定值", R"({"line_rule": "exact", "line_val": null})"},
      {"最小值16磅", R"({"line_rule": "atLeast", "line_val": 16})"},
      {"行距最小值", R"({"line_rule": "atLeast", "line_val": null})"},
      {"单倍行距，固定值20磅", R"({"line_rule": "single"})"},
      {"左对齐", R"({"align": "left"})"},
      {"右对齐", R"({"align": "right"})"},
      {"大纲级别正文", R"({"outline_level": 0})"},
      {"大纲级别5级，大纲级别正文文本", R"({"outline_level": 5})"},
      {"大纲级别６级", "{}"},  // the class [0-9] holds ASCII digits only
      {"悬挂缩进2字符", R"({"hanging_chars": 2.0})"},
      {"悬挂缩进0.74厘米，悬挂缩进 1.5 字符", R"({"hanging_cm": 0.74, "hanging_chars": 1.5})"},
      {"段前 空 6 磅，段后12磅", R"({"before_pt": 6, "after_pt": 12})"},
      {"段后0.5磅", "{}"},
      {"西文字体：Arial；", R"({"en_font": "Arial"})"},
      {"西文字体是 Times New Roman ", R"({"en_font": "Times New Roman"})"},
      {"西文字体为 ，", "{}"},
      {"黑体，五号，加粗，中文字体为楷体", R"({"zh_font": "楷体", "size": "五号", "sz": 21, "bold": true})"},
      {"微软雅黑或黑体，小二", R"({"zh_font": "微软雅黑", "size": "小二", "sz": 36})"},
      {"楷体 pt", R"({"zh_font": "楷体"})"},  // "pt" is a format signal without a size
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(pyc::json::dumps(zudovudud::parse_comment_spec(c.text)), c.json)
        << (c.text ? show(*c.text) : std::string("None"));
  }
}

TEST(ParseCommentSpec, HangingTiers) {
  const std::vector<TextCase> cases = {
      {"编号1-9悬挂缩进0.6厘米编号10-99悬挂缩进0.74厘米编号100以上悬挂缩进0.9厘米",
       R"({"hanging_cm": 0.6, "hanging_tiers": [{"digits": 1, "cm": 0.6}, {"digits": 2, "cm": 0.74}, )"
       R"({"digits": 3, "cm": 0.9}]})"},
      {"编号10-99悬挂缩进0.74厘米，编号1-9悬挂缩进0.6厘米",
       R"({"hanging_cm": 0.74, "hanging_tiers": [{"digits": 1, "cm": 0.6}, {"digits": 2, "cm": 0.74}]})"},
      {"编号1-5悬挂缩进0.6厘米编号6-9悬挂缩进0.65厘米",
       R"({"hanging_cm": 0.6, "hanging_tiers": [{"digits": 1, "cm": 0.6}]})"},
      {"编号01-09悬挂缩进0.6厘米", R"({"hanging_cm": 0.6, "hanging_tiers": [{"digits": 1, "cm": 0.6}]})"},
      {"编号1～9悬挂缩进0.6厘米", R"({"hanging_cm": 0.6})"},
      {"序号为1位数时悬挂缩进0.6厘米", R"({"hanging_cm": 0.6})"},
      {"悬挂缩进0.5厘米，编号1-9悬挂缩进0.6厘米",
       R"({"hanging_cm": 0.5, "hanging_tiers": [{"digits": 1, "cm": 0.6}]})"},
      // Range marks: hyphen, tilde, em and en dash; a range may end in 以上.
      {"编号1~9悬挂缩进1厘米编号10—99悬挂缩进2厘米编号100–999悬挂缩进3厘米编号1000-以上悬挂缩进4厘米",
       R"({"hanging_cm": 1.0, "hanging_tiers": [{"digits": 1, "cm": 1.0}, {"digits": 2, "cm": 2.0}, )"
       R"({"digits": 3, "cm": 3.0}, {"digits": 4, "cm": 4.0}]})"},
      // 以上 without a range mark counts only for a width not yet given.
      {"编号10以上悬挂缩进0.8厘米编号10-99悬挂缩进0.74厘米",
       R"({"hanging_cm": 0.8, "hanging_tiers": [{"digits": 2, "cm": 0.74}]})"},
      {"编号 100 以上 悬挂缩进 0.9 厘米", R"({"hanging_cm": 0.9, "hanging_tiers": [{"digits": 3, "cm": 0.9}]})"},
      {"编号０１-９悬挂缩进０.６厘米", R"({"hanging_cm": 0.6, "hanging_tiers": [{"digits": 1, "cm": 0.6}]})"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(pyc::json::dumps(zudovudud::parse_comment_spec(c.text)), c.json) << show(*c.text);
  }
}

// Word's outline level 正文文本, negations, a stated family that never takes a
// size name, spacings in points, the leftmost size name, indents in numerals,
// and numbers that do not read.
TEST(ParseCommentSpec, SoundReadings) {
  const std::vector<TextCase> cases = {
      // The size name that stands first in the text.
      {"宋体小四号，标题黑体三号", R"({"zh_font": "宋体", "size": "小四", "sz": 24})"},
      {"正文五号，注释小五号", R"({"size": "五号", "sz": 21})"},
      {"小四号", R"({"size": "小四", "sz": 24})"},
      {"三号或小三", R"({"size": "三号", "sz": 32})"},
      // A stated family.
      {"中文字体为宋体小四号", R"({"zh_font": "宋体", "size": "小四", "sz": 24})"},
      {"中文字体是方正小标宋简体", R"({"zh_font": "方正小标宋简体"})"},
      {"中文字体：方正小标宋繁体，二号", R"({"zh_font": "方正小标宋繁体", "size": "二号", "sz": 44})"},
      {"中文字体: 方正小标宋，二号", R"({"zh_font": "方正小标宋", "size": "二号", "sz": 44})"},
      {"中文字体为华文楷体小四号", R"({"zh_font": "华文楷体", "size": "小四", "sz": 24})"},
      {"中文字体为思源宋小四号", R"({"zh_font": "思源宋", "size": "小四", "sz": 24})"},
      {"中文字体为标宋加粗", R"({"zh_font": "标宋", "bold": true})"},
      {"中文字体为标宋号", R"({"zh_font": "标宋"})"},
      // Nothing left of the run: the family is found as if unstated.
      {"宋体；中文字体为三号", R"({"zh_font": "宋体", "size": "三号", "sz": 32})"},
      {"中文字体为小四号宋体", R"({"size": "小四", "sz": 24})"},
      // Negated bold.
      {"不加粗", R"({"bold": false})"},
      {"宋体，不需要加粗", R"({"zh_font": "宋体", "bold": false})"},
      {"无需加粗，取消加粗，勿加粗，非加粗，不用加粗，不要加粗，不需加粗", R"({"bold": false})"},
      {"标题加粗，正文不加粗", R"({"bold": true})"},
      {"不加粗，标题加粗", R"({"bold": true})"},
      {"需要加粗", R"({"bold": true})"},
      // Negated page breaks.
      {"不另起一页", "{}"},
      {"无需另起一页", "{}"},
      {"不需要另起页，不新起一页", "{}"},
      {"摘要另起一页，致谢不另起一页", R"({"page_break_before": true})"},
      {"不另起一页，每章另起一页", R"({"page_break_before": true})"},
      // Amounts in points after a spacing word are no size.
      {"宋体，行距固定值20pt", R"({"zh_font": "宋体", "line_rule": "exact", "line_val": 20})"},
      {"固定值 20 PT", R"({"line_rule": "exact", "line_val": 20})"},
      {"最小值18pt", R"({"line_rule": "atLeast", "line_val": 18})"},
      {"段前12pt，段后 6pt", R"({"before_pt": 12, "after_pt": 6})"},
      {"段前空12pt", R"({"before_pt": 12})"},
      {"行间距为20pt，正文12pt", R"({"size": "12pt", "sz": 24})"},
      {"行距： 20pt", "{}"},
      {"行距 是 20pt", "{}"},
      {"固定值为20pt", R"({"line_rule": "exact", "line_val": null})"},
      {"固定值20.5pt", R"({"line_rule": "exact", "line_val": null})"},
      {"段后6pt，10.5pt", R"({"size": "10.5pt", "sz": 21, "after_pt": 6})"},
      {"标题20pt，固定值20pt", R"({"size": "20pt", "sz": 40, "line_rule": "exact", "line_val": 20})"},
      // First-line indents in digits and numerals.
      {"首行缩进2个字符", R"({"indent_chars": 2, "indent_type": "first"})"},
      {"首行缩进两个字符", R"({"indent_chars": 2, "indent_type": "first"})"},
      {"首行缩进二字符", R"({"indent_chars": 2, "indent_type": "first"})"},
      {"首行缩进 2 个 字符", R"({"indent_chars": 2, "indent_type": "first"})"},
      {"首行缩进十字符", R"({"indent_chars": 10, "indent_type": "first"})"},
      {"首行缩进２字符", R"({"indent_chars": 2, "indent_type": "first"})"},
      {"首行缩进两字", R"({"indent_chars": null, "indent_type": "first"})"},
      {"首行缩进个字符", R"({"indent_chars": null, "indent_type": "first"})"},
      // Numbers that do not read leave their key or tier out.
      {"悬挂缩进.厘米，悬挂缩进1.2.3字符，居中", R"({"align": "center"})"},
      {"编号1-9悬挂缩进.厘米编号10-99悬挂缩进0.74厘米",
       R"({"hanging_tiers": [{"digits": 2, "cm": 0.74}]})"},
      {"编号99999999999999999999-以上悬挂缩进0.9厘米编号1-9悬挂缩进0.6厘米",
       R"({"hanging_cm": 0.9, "hanging_tiers": [{"digits": 1, "cm": 0.6}]})"},
      {"段前99999999999999999999磅，段后6磅", R"({"after_pt": 6})"},
      {"段前6磅，段前段后均99999999999999999999磅", R"({"before_pt": 6})"},
      {"首行缩进99999999999999999999字符", R"({"indent_type": "first"})"},
      {"固定值99999999999999999999磅", R"({"line_rule": "exact"})"},
      {"9999999999999999999pt，居中", R"({"align": "center"})"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(pyc::json::dumps(zudovudud::parse_comment_spec(c.text)), c.json) << show(*c.text);
  }
}

// Real templates write sizes and heading levels with a digit (5号字, 小2号字,
// 2级标题): they read as the Chinese names, and so find their place in the
// text for the family that stands before the size.
TEST(ParseCommentSpec, SizesWrittenWithDigits) {
  const std::vector<TextCase> cases = {
      {"小3号", R"({"size": "小三", "sz": 30})"},
      {"4号", R"({"size": "四号", "sz": 28})"},
      {"小4号", R"({"size": "小四", "sz": 24})"},
      {"5号字", R"({"size": "五号", "sz": 21})"},
      {"小2号字", R"({"size": "小二", "sz": 36})"},
      {"1号", R"({"size": "一号", "sz": 52})"},
      {"小7号", R"({"size": "小七"})"},
      {"小３号", R"({"size": "小三", "sz": 30})"},  // a full-width digit
      {"宋体小4号，两端对齐", R"({"zh_font": "宋体", "size": "小四", "sz": 24, "align": "both"})"},
      {"楷体，4号字，居中", R"({"zh_font": "楷体", "size": "四号", "sz": 28, "align": "center"})"},
      // The family after the size is passed over, as for 三号黑体.
      {"3号黑体，居中", R"({"size": "三号", "sz": 32, "align": "center"})"},
      {"2级标题：4号宋体加粗，居中", R"({"size": "四号", "sz": 28, "bold": true, "align": "center"})"},
      // No size: a digit of a longer number, 0 and 9 (号 still signals a format,
      // so the family is read), and a digit not before 号.
      {"12号宋体", R"({"zh_font": "宋体"})"},
      {"10.5号宋体", R"({"zh_font": "宋体"})"},
      {"9号宋体", R"({"zh_font": "宋体"})"},
      {"0号宋体", R"({"zh_font": "宋体"})"},
      {"宋体小4", "{}"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(pyc::json::dumps(zudovudud::parse_comment_spec(c.text)), c.json) << show(*c.text);
  }
}

TEST(SpellDigitForms, SizesAndHeadingLevels) {
  struct Case {
    std::string_view text, want;
  };
  const std::vector<Case> cases = {
      {"1级标题  小3号 标宋黑体", "一级标题  小三号 标宋黑体"},
      {"2级标题：4号宋体加粗", "二级标题：四号宋体加粗"},
      {"3级标题：小4号楷体", "三级标题：小四号楷体"},
      {"2级节标题", "二级节标题"},
      {"１级标题", "一级标题"},
      {"8号，9号，0号", "八号，9号，0号"},
      // Longer numbers, other words after 级, and digits elsewhere stay.
      {"12级标题，12号，10.5号", "12级标题，12号，10.5号"},
      {"大纲级别1级，2级目录，空1行，段前12磅", "大纲级别1级，2级目录，空1行，段前12磅"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(zudovudud::spell_digit_forms(c.text), c.want) << show(c.text);
  // Spelt, the heading levels are category words.
  for (const auto& [text, cat] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"1级标题  小3号 标宋黑体。标题与标题之间不空行。", "h1"},
           {"2级标题：4号宋体加粗标题与上文之间空一行，居中。", "h2"},
           {"3级标题：小4号楷体标题与上文之间空13磅，居左。", "h3"},
           {"2级节标题：小4号", "h3"}}) {
    EXPECT_EQ(zudovudud::categorize_comment(zudovudud::spell_digit_forms(text)), cat) << show(text);
  }
}

// Keys stand in the element dict's order whatever the order of the text.
TEST(ParseCommentSpec, KeysInElementDictOrder) {
  EXPECT_EQ(pyc::json::dumps(zudovudud::parse_comment_spec(
                "另起一页，最小值12磅，段后3磅，段前段后均5磅，编号1-9悬挂缩进0.6厘米，悬挂缩进1字符，首行缩进2字符，"
                "右对齐，大纲级别2级，加粗，10pt，西文字体为Arial，中文字体为黑体")),
            R"({"zh_font": "黑体", "en_font": "Arial", "size": "10pt", "sz": 20, "bold": true, "outline_level": 2, )"
            R"("align": "right", "indent_chars": 2, "indent_type": "first", "hanging_cm": 0.6, "hanging_chars": 1.0, )"
            R"("hanging_tiers": [{"digits": 1, "cm": 0.6}], "before_pt": 5, "after_pt": 5, "line_rule": "atLeast", )"
            R"("line_val": 12, "page_break_before": true})");
}

// --- parse_page_spec -----------------------------------------------------------

TEST(ParsePageSpec, ReadsMargins) {
  const std::vector<TextCase> cases = {
      {"页边距：上—2.8 cm，下—2.5 cm，左—3.0 cm，右—2.5 cm；页眉1.5cm，页脚1.75cm",
       R"({"top_cm": 2.8, "bottom_cm": 2.5, "left_cm": 3.0, "right_cm": 2.5, "header_cm": 1.5, "footer_cm": 1.75})"},
      {"上 2.5CM", "{}"},
      {"上边距2.8cm", "{}"},
      {"页眉边距1.5cm", "{}"},
      {"页眉距1.5 cm", R"({"header_cm": 1.5})"},
      {"页脚边2cm", R"({"footer_cm": 2.0})"},
      {"", "{}"},
      {std::nullopt, "{}"},
      {"页边距：上-2cm，下~ 2.5cm，左3 厘米，右３cm", R"({"top_cm": 2.0, "bottom_cm": 2.5, "right_cm": 3.0})"},
      {"页边距：上—.cm，下—1.2.3cm，左—3.cm，右—.5cm", R"({"left_cm": 3.0, "right_cm": 0.5})"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(pyc::json::dumps(zudovudud::parse_page_spec(c.text)), c.json)
        << (c.text ? show(*c.text) : std::string("None"));
  }
}

// --- categorize_comment --------------------------------------------------------

struct CatCase {
  std::optional<std::string> text;
  std::string_view cat;
};

std::string chars(std::size_t n) {  // n characters that hold no category word
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "甲";
  return s;
}

TEST(CategorizeComment, TableOrderAndWindow) {
  const std::vector<CatCase> cases = {
      {std::nullopt, "misc"},
      {"", "misc"},
      {"   \u3000", "misc"},
      {"正文宋体小四号，一级标题黑体三号", "h1"},
      {"黑体小三号，加粗，居中无缩进，大纲级别1级，参考文献内容：宋体", "reference"},
      {"黑体小三号，加粗，居中无缩进，大纲级别1级，参考文献与目录", "toc"},
      {"目录：黑体三号，居中，段前24磅，段后18磅；目录中的摘要、致谢和附录不加空格", "toc"},
      {"目录：黑体三号；目录中的摘要、致谢和附录不加空格", "ack"},
      {"正文" + chars(16) + "章标题", "body"},  // the word begins at the 19th character
      {"正文" + chars(15) + "章标题", "h1"},  // it ends at the 20th
      {chars(18) + "章标题", "h1"},  // found by the second pass
      {"小节标题", "h3"},
      {"二级节标题", "h3"},
      {"二级节", "h3"},
      {"三级标题", "h3"},
      {"节标题", "h2"},
      {"一级节标题", "h2"},
      {"二级标题", "h2"},
      {"章节标题", "h1"},
      {"章标题", "h1"},
      {"图表标题", "figure"},
      {"图题", "figure"},
      {"图注", "figure_note"},
      {"表注", "table_note"},
      {"表头", "table"},
      {"脚注", "footnote"},
      {"摘要标题", "abstract_title"},
      {"英文摘要", "en_abstract"},
      {"摘要", "abstract"},
      {"关键词", "keywords"},
      {"Key words", "en_keywords"},
      {"key words", "misc"},
      {"KEY WORDS", "misc"},
      {"Keywords", "misc"},
      {"Acknowledgements", "ack"},
      {"acknowledgement", "misc"},
      {"致谢标题", "ack_title"},
      {"致谢", "ack"},
      {"附录标题", "appendix_title"},
      {"Appendices", "appendix"},
      {"结论标题", "conclusion"},
      {"论文题目", "title"},
      {"页边距：上2.5cm", "page"},
      {"页眉1.5cm，页脚1.75cm", "misc"},
      {"References", "reference"},
      {"__REF_HEADING__", "reference_heading"},
      // Word's outline level 正文文本 is not the body word.
      {"大纲级别正文文本", "misc"},
      {"“目  录”：黑体三号，居中，大纲级别正文文本", "misc"},
      {"“致 谢”黑体三号，居中，段前24磅，大纲级别正文文本", "misc"},
      {"“目 录”大纲级别正文文本，黑体三号", "misc"},
      {"正文：宋体小四号，大纲级别正文文本", "body"},
      {"大纲级别正文文本；正文宋体", "body"},
      {chars(18) + "正文文本", "misc"},
      {chars(18) + "正文，宋体", "body"},
      {"正文文本正文", "body"},
  };
  for (const CatCase& c : cases) {
    EXPECT_EQ(zudovudud::categorize_comment(c.text), c.cat) << (c.text ? show(*c.text) : std::string("None"));
  }
}

TEST(CategorizeComment, LongerWordsStandFirst) {
  // A word containing an earlier word of another key could never win.
  const auto& rows = zudovudud::_COMMENT_CATS;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = i + 1; j < rows.size(); ++j) {
      if (rows[i].key != rows[j].key) {
        EXPECT_FALSE(pyc::contains(rows[j].token, rows[i].token)) << rows[j].token << " after " << rows[i].token;
      }
    }
  }
  EXPECT_EQ(rows.front().key, "h1");
  EXPECT_EQ(rows.back().token, "正文");
}

// --- split_reference_comment ---------------------------------------------------

struct SplitCase {
  Opt text;
  std::optional<std::string> heading;
  std::string content;
};

TEST(SplitReferenceComment, SeparatesHeadingAndEntries) {
  const std::vector<SplitCase> cases = {
      {"黑体小三号，加粗，居中无缩进，大纲级别1级，段前24磅，段后18磅，单倍行距。参考文献内容：中文字体为宋体，西文字体为Times "
       "New Roman，小四号",
       "黑体小三号，加粗，居中无缩进，大纲级别1级，段前24磅，段后18磅，单倍行距",
       "中文字体为宋体，西文字体为Times New Roman，小四号"},
      {"参考文献：宋体五号", std::nullopt, "参考文献：宋体五号"},
      {"参考文献内容：宋体五号", "", "宋体五号"},
      {"黑体三号，居中。参考文献内容：", "黑体三号，居中", ""},
      {"黑体三号 内容: 宋体", "黑体三号", "宋体"},
      {"标题黑体 ；正文：\u3000宋体\u3000", "标题黑体", "宋体"},
      {"标题黑体, \t条目 ： 宋体", "标题黑体", "宋体"},
      {"References 条目 ： Times New Roman ", "", "Times New Roman"},
      {"  标题，参考资料内容：宋体", "  标题", "宋体"},
      {"标题。\u3000内容：宋体", "标题", "宋体"},
      {"标题。\u3000，内容：宋体", "标题。\u3000", "宋体"},
      {"references内容：宋体", "references", "宋体"},
      {"", std::nullopt, ""},
      {std::nullopt, std::nullopt, ""},
  };
  for (const SplitCase& c : cases) {
    const auto [heading, content] = zudovudud::split_reference_comment(c.text);
    const std::string where = c.text ? show(*c.text) : std::string("None");
    EXPECT_EQ(heading, c.heading) << where;
    EXPECT_EQ(content, c.content) << where;
  }
}

// --- comments ------------------------------------------------------------------

std::string comments_xml(const std::string& inner, const std::string& ns = qmtest::kW) {
  return qmtest::w_part("comments", inner, ns);
}

std::filesystem::path docx_with(const qmtest::TempDir& dir, const std::string& comments_part) {
  const std::filesystem::path p = dir / "t.docx";
  qmtest::make_docx(p, "<w:p/>", {{"word/comments.xml", comments_part}});
  return p;
}

TEST(Comments, ReadsRecordsInPartOrder) {
  qmtest::TempDir dir;
  const std::string inner =
      R"(<w:comment w:id="3" w:author="张三" w:initials="ZS" w:date="2024-01-01T00:00:00Z">)"
      R"(<w:p><w:r><w:t xml:space="preserve"> 黑体小三号，</w:t><w:tab/><w:t>单倍行距。</w:t></w:r></w:p>)"
      R"(<w:p><w:r><w:br/><w:t>参考文献内容：</w:t><w:delText>删去</w:delText><w:t/><w:t>宋体小四　</w:t></w:r></w:p>)"
      R"(</w:comment>)"
      R"(<w:comment w:author=""><w:p><w:r><w:t>　 </w:t></w:r></w:p></w:comment>)"
      R"(<w:comment w:id="1"><w:p><w:r><w:t>正文</w:t></w:r></w:p></w:comment>)"
      R"(<w:other><w:comment w:id="9"><w:p><w:r><w:t>嵌套</w:t></w:r></w:p></w:comment></w:other>)";
  const std::filesystem::path p = docx_with(dir, comments_xml(inner));
  const std::vector<CommentRecord> got = zudovudud::comments(p);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].id, std::optional<std::string>("3"));
  EXPECT_EQ(got[0].author, "张三");
  EXPECT_EQ(got[0].text, "黑体小三号，单倍行距。参考文献内容：宋体小四");
  EXPECT_EQ(got[1].id, std::nullopt);
  EXPECT_EQ(got[1].author, "");
  EXPECT_EQ(got[1].text, "");
  EXPECT_EQ(zudovudud::categorize_comment(got[1].text), "misc");
  EXPECT_EQ(got[2].id, std::optional<std::string>("1"));
  EXPECT_EQ(got[2].author, "");
  EXPECT_EQ(got[2].text, "正文");

  zip::Reader z(p);
  const std::vector<CommentRecord> again = zudovudud::comments(z);
  ASSERT_EQ(again.size(), got.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(again[i].text, got[i].text);
}

TEST(Comments, NoCommentsGiveAnEmptyList) {
  qmtest::TempDir dir;
  const std::filesystem::path bare = dir / "bare.docx";
  qmtest::make_docx(bare, "<w:p/>");
  EXPECT_TRUE(zudovudud::comments(bare).empty());

  const std::string inner = R"(<w:comment w:id="0"><w:p><w:r><w:t>正文</w:t></w:r></w:p></w:comment>)";
  EXPECT_TRUE(zudovudud::comments(docx_with(dir, comments_xml(inner, "urn:other"))).empty());
  EXPECT_TRUE(zudovudud::comments(docx_with(dir, comments_xml(""))).empty());
}

TEST(Comments, UnreadablePackagesFail) {
  qmtest::TempDir dir;
  const auto kind_of = [](const std::filesystem::path& p) -> std::string {
    try {
      zudovudud::comments(p);
    } catch (const pyc::Error& e) {
      return e.kind();
    }
    return "no error";
  };
  EXPECT_EQ(kind_of(docx_with(dir, comments_xml("<w:comment>"))), "ParseError");
  EXPECT_EQ(kind_of(docx_with(dir, comments_xml("<w:comment><w:p><w:r><w:t>\xff</w:t></w:r></w:p></w:comment>"))),
            "ParseError");
  const std::filesystem::path not_zip = dir / "not.docx";
  qmtest::write_bytes(not_zip, "plain text");
  EXPECT_EQ(kind_of(not_zip), "BadZipFile");
  EXPECT_EQ(kind_of(dir / "missing.docx"), "FileNotFoundError");
}

// --- extract_comment_specs -----------------------------------------------------

std::vector<CommentRecord> records(const std::vector<std::string>& texts) {
  std::vector<CommentRecord> out;
  for (std::size_t i = 0; i < texts.size(); ++i) out.push_back({std::to_string(i), "", texts[i]});
  return out;
}

std::string specs_of(const std::vector<std::string>& texts) {
  return pyc::json::dumps(zudovudud::extract_comment_specs(records(texts)));
}

TEST(ExtractCommentSpecs, CombinesPerCategory) {
  struct Case {
    std::vector<std::string> texts;
    std::string_view json;
  };
  const std::vector<Case> cases = {
      {{}, R"({"cats": {}, "page": null, "count": 0})"},
      // Later comments win key by key; categories in the order they first yield.
      {{"正文：宋体小四号", "一级标题：黑体三号", "一级标题：小三", "正文：首行缩进2字符"},
       R"({"cats": {"body": {"zh_font": "宋体", "size": "小四", "sz": 24, "indent_chars": 2, "indent_type": "first"}, )"
       R"("h1": {"zh_font": "黑体", "size": "小三", "sz": 30}}, "page": null, "count": 4})"},
      // A later null replaces a value.
      {{"正文：首行缩进2字符", "正文：首行缩进"},
       R"({"cats": {"body": {"indent_chars": null, "indent_type": "first"}}, "page": null, "count": 2})"},
      // Comments without requirement or category are counted only.
      {{"摘要：按学校要求书写", "此模板仅供参考", "图注：宋体五号"},
       R"({"cats": {"figure_note": {"zh_font": "宋体", "size": "五号", "sz": 21}}, "page": null, "count": 3})"},
      // The page requirements of the last page comment, replaced whole.
      {{"页边距：上2.5cm，下2.5cm", "页边距：左3cm，右2cm"},
       R"({"cats": {}, "page": {"left_cm": 3.0, "right_cm": 2.0}, "count": 2})"},
      {{"页边距：上2.5cm", "页边距：按默认设置"}, R"({"cats": {}, "page": {}, "count": 2})"},
      {{"页边距：上2.5cm", "页眉1.5cm，页脚1.75cm"}, R"({"cats": {}, "page": {"top_cm": 2.5}, "count": 2})"},
      // Reference comments: heading part and entry part.
      {{"参考文献标题黑体三号，居中。参考文献内容：宋体五号"},
       R"({"cats": {"reference_heading": {"zh_font": "黑体", "size": "三号", "sz": 32, "align": "center"}, )"
       R"("reference": {"zh_font": "宋体", "size": "五号", "sz": 21}}, "page": null, "count": 1})"},
      {{"参考文献：宋体五号"},
       R"({"cats": {"reference": {"zh_font": "宋体", "size": "五号", "sz": 21}}, "page": null, "count": 1})"},
      {{"参考文献内容：宋体五号"},
       R"({"cats": {"reference": {"zh_font": "宋体", "size": "五号", "sz": 21}}, "page": null, "count": 1})"},
      {{"参考文献标题黑体三号。参考文献内容：按国标著录"},
       R"({"cats": {"reference_heading": {"zh_font": "黑体", "size": "三号", "sz": 32}}, "page": null, "count": 1})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(specs_of(c.texts), c.json) << pyc::join(c.texts, " | ");
  }
}


// --- real templates --------------------------------------------------------------

struct CorpusCase {
  std::size_t index;  // position in the comments part
  std::string_view cat;
  std::string_view json;
};

std::vector<CommentRecord> corpus_comments(const std::string& name) {
  const std::filesystem::path p = qmtest::corpus_path("templates/" + name);
  if (!std::filesystem::exists(p)) return {};
  return zudovudud::comments(p);
}

// The comments of a software school's template that state a requirement in the
// words the parser reads, categorised as the profile extraction does, with
// their sizes and heading levels written with digits spelt. What each comment
// asks, as its words say, is in the row; phrasings the parser does not read
// (加黑, 居左, 空一行, 缩进四格) are left out of the results.
TEST(RealTemplates, SoftwareSchoolComments) {
  std::vector<CommentRecord> recs = corpus_comments("scu-undergrad-software-with-comments.docx");
  if (recs.empty()) GTEST_SKIP() << "corpus template not available";
  ASSERT_EQ(recs.size(), 44u);
  const std::vector<CorpusCase> cases = {
      // The running head in 5号字; the words 论文题目 further on make it a title comment.
      {5, "title", R"({"size": "五号", "sz": 21})"},
      // Title: 小2号字, 标宋（或黑体）, 居中排. The families stand after the size.
      {6, "title", R"({"size": "小二", "sz": 36, "align": "center"})"},
      // The line below the title: 楷体 四号 居中. Its words 排在与论文题目正下方 make it
      // a title comment.
      {7, "title", R"({"zh_font": "楷体", "size": "四号", "sz": 28, "align": "center"})"},
      // Student and supervisor line: 楷体, 4号字, 居中; no category of its own.
      {8, "misc", R"({"zh_font": "楷体", "size": "四号", "sz": 28, "align": "center"})"},
      {9, "misc", R"({"line_rule": "exact", "line_val": 20})"},  // 行间距固定值20磅
      {10, "abstract", R"({"zh_font": "楷体", "size": "五号", "sz": 21})"},  // 楷体 5号字, 两字加黑
      // The keywords label bold, the keywords themselves not: not every 加粗 is denied.
      {11, "keywords", R"({"zh_font": "楷体", "size": "五号", "sz": 21, "bold": true})"},
      {12, "misc", R"({"size": "五号", "sz": 21, "align": "center"})"},  // page numbers: 5号字, 页脚居中
      // 「Key Words」 is not the category word; 五号黑体 names the family after the size.
      {15, "misc", R"({"size": "五号", "sz": 21})"},
      // Contents: 一级标题用小3号字, the first size the comment names.
      {16, "toc", R"({"size": "小三", "sz": 30})"},
      // 一级标题 … 居中排; the spacing is given in lines.
      {17, "h1", R"({"align": "center"})"},
      // Four levels in one comment: its first size is that of 在3号字与小4号之间, the
      // 加粗 belongs to 二级标题 (4号宋体加粗), but the comment as a whole is an h1 comment.
      {19, "h1", R"({"size": "三号", "sz": 32, "bold": true})"},
      // 1级标题 小3号 标宋黑体 … 居中 … 每个一级标题需新起一页.
      {20, "h1", R"({"size": "小三", "sz": 30, "align": "center", "page_break_before": true})"},
      // 2级标题: 4号宋体加粗 … 居中.
      {21, "h2", R"({"size": "四号", "sz": 28, "bold": true, "align": "center"})"},
      // 3级标题: 小4号楷体, 空13磅 before, 居左.
      {23, "h3", R"({"size": "小四", "sz": 24})"},
      // Table text 5号字（宋体）; 表头 (the table caption) 5号黑体.
      {24, "table", R"({"size": "五号", "sz": 21})"},
      {26, "misc", R"({"align": "center"})"},  // formulas centred
      // 「附录」 title 四号黑体字, appendix text 5号字: the title's size is read for the text.
      {43, "appendix", R"({"size": "四号", "sz": 28})"},
  };
  for (CommentRecord& rec : recs) rec.text = zudovudud::spell_digit_forms(rec.text);
  for (const CorpusCase& c : cases) {
    ASSERT_LT(c.index, recs.size());
    const std::string& text = recs[c.index].text;
    EXPECT_EQ(zudovudud::categorize_comment(text), c.cat) << c.index << ": " << text;
    EXPECT_EQ(pyc::json::dumps(zudovudud::parse_comment_spec(text)), c.json) << c.index << ": " << text;
  }
  const Json specs = zudovudud::extract_comment_specs(recs);
  EXPECT_EQ(specs["count"], 44);
  EXPECT_TRUE(specs["page"].is_null());
  std::vector<std::string> keys;
  for (const auto& item : specs["cats"].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "abstract", "keywords", "toc", "h1", "h2", "h3", "table",
                                            "appendix"}));
}

// Eight comments on structure and citations: none states a format.
TEST(RealTemplates, StructureCommentsStateNoFormat) {
  const std::vector<CommentRecord> recs = corpus_comments("sjtu-undergrad-2026-with-comments.docx");
  if (recs.empty()) GTEST_SKIP() << "corpus template not available";
  EXPECT_EQ(pyc::json::dumps(zudovudud::extract_comment_specs(recs)), R"({"cats": {}, "page": null, "count": 8})");
  EXPECT_EQ(recs[6].text, "引用文献的作者不超过3位时全部列出，超过时列前3位，后加“等”字或“et al.”");
  EXPECT_EQ(zudovudud::categorize_comment(recs[6].text), "reference");
}

}  // namespace

