// Heading detection, body-text test, Chinese numerals, keyword tests,
// structural categories and the heading style map; every pattern of the
// module against Python's re (tests/oracle/gen_heading_patterns.py).
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pyc/json.hpp"
#include "pyc/num.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "support/oracle_table.hpp"
#include "support/py_oracle.hpp"
#include "zudovudud/headings_patterns.hpp"
#include "zudovudud/zudovudud.hpp"

namespace {

using pyc::json::Json;
using zudovudud::HeadingResult;

using Opt = std::optional<std::string_view>;
// An absent text, kept apart from the empty one: the functions under test take both, and the
// tables below give each its own row.
constexpr Opt kNull = std::nullopt;

// Failure messages go through repr so that blanks, control characters and look-alike digits in a
// text can be told apart; an absent text prints as None, which no quoted text can be mistaken for.
std::string show(Opt s) { return s ? pyc::repr(*s) : std::string("None"); }

// --- patterns against Python's re ------------------------------------------

TEST(HeadingPatterns, AgreeWithPythonOnSharedTexts) {
  // Row 0 is the header, and each later row holds one pattern applied to one subject together with
  // the results Python gave.
  const std::vector<std::string> lines = qmtest::read_oracle_lines("heading_patterns.tsv");
  ASSERT_FALSE(lines.empty()) << "missing tests/oracle/heading_patterns.tsv";
  std::map<std::string, std::string_view> code;
  // emplace keeps the first entry when a name repeats, so a duplicate leaves the map smaller than
  // ALL and the size check that follows catches it. Without that check a second pattern of the
  // same name would go untested.
  for (const auto& p : zudovudud::heading_patterns::ALL) code.emplace(std::string(p.name), p.text);
  ASSERT_EQ(code.size(), zudovudud::heading_patterns::ALL.size()) << "duplicate pattern names";

  // Filled on demand, so a pattern with many rows is compiled once.
  std::map<std::string, std::unique_ptr<pyc::re::Pattern>> compiled;
  std::set<std::string> seen;
  // Cells are read by position below. Pinning the header makes a reordered or added column fail
  // here rather than be compared with the wrong result.
  ASSERT_EQ(lines[0], "name\tpattern\tsubject\tmatch\tsearch\tcount\tsub");
  std::size_t rows = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const auto f = qmtest::split_tabs(line);
    // Fatal, since f[0] to f[6] are indexed without further checks.
    ASSERT_EQ(f.size(), 7u) << line;
    const std::string& name = f[0];
    const auto it = code.find(name);
    ASSERT_NE(it, code.end()) << "table has a pattern the code lacks: " << name;
    // The table was made from the very pattern text that the code compiles.
    ASSERT_EQ(qmtest::json_text(f[1]), std::string(it->second)) << name;
    if (!compiled.count(name)) compiled[name] = std::make_unique<pyc::re::Pattern>(it->second);
    const pyc::re::Pattern& rx = *compiled[name];
    seen.insert(name);

    // Patterns, subjects and substituted texts are JSON strings in the table, because a raw tab or
    // line break inside one would split the row.
    const std::string subject = qmtest::json_text(f[2]);
    const std::string where = name + " on " + pyc::repr(std::string_view(subject));
    EXPECT_EQ(qmtest::match_cell(rx.match(subject)), Json::parse(f[3])) << "match: " << where;
    EXPECT_EQ(qmtest::match_cell(rx.search(subject)), Json::parse(f[4])) << "search: " << where;
    // The count cell is plain decimal text, so the number of matches is turned into text instead
    // of parsing the cell.
    EXPECT_EQ(std::to_string(rx.finditer(subject).size()), f[5]) << "count: " << where;
    // Replacing with nothing deletes every match, so what remains depends on where all the matches
    // lie, not only on the first one that search reports or on how many there are.
    EXPECT_EQ(rx.sub("", subject), qmtest::json_text(f[6])) << "sub: " << where;
    ++rows;
  }
  // A table with a header and no rows would pass the emptiness check at the top and run no
  // comparison at all.
  EXPECT_GT(rows, 0u);
  // The loop above fails on a table name the code lacks; this is the other direction, so a new
  // pattern in ALL fails until the table has rows for it.
  for (const auto& [name, text] : code) EXPECT_TRUE(seen.count(name)) << "pattern not in the table: " << name;
}

// The shortcut of detect_heading and is_toc_residue: a text that opens with
// an ideograph other than 第 and the numerals matches none of the patterns
// anchored at the start.
TEST(HeadingPatterns, OtherOpeningIdeographsMatchNoAnchoredPattern) {
  namespace hp = zudovudud::heading_patterns;
  // These seven are compiled here from their text, while residue_entry is taken ready-made from
  // the module's own pattern list, which is searched by name.
  std::vector<std::unique_ptr<pyc::re::Pattern>> anchored;
  for (std::string_view p : {hp::CHAPTER_START, hp::CHAPTER_SENTENCE, hp::SECTION_START, hp::SECTION_SENTENCE,
                             hp::ORDINAL_START, hp::DOTTED_START, hp::BARE_NUMBER})
    anchored.push_back(std::make_unique<pyc::re::Pattern>(p));
  // Stays null if no pattern carries that name, and the assertion after the loop stops the test
  // before the pointer is used.
  const pyc::re::Pattern* entry = nullptr;
  for (const auto& [name, rx] : zudovudud::_patterns())
    if (name == "residue_entry") entry = rx;
  ASSERT_NE(entry, nullptr);
  // Openings for which the shortcut may not rule anything out. 零 and 两 are left out on purpose of
  // this list: they are ideographs, yet no anchored pattern may start with them.
  const std::u32string_view kOpenings = U"第一二三四五六七八九十百千";
  // Counts the texts that really reach the no-match checks, since the continue below skips many of
  // them.
  std::size_t ruled_out = 0;
  // The openers sit on both sides of the range limits: U+3400 and U+9FFF are the outermost inside,
  // U+33FF and U+A000 the nearest outside. 〇 is U+3007 and so falls outside although it is a
  // numeral, and U+4E00 is 一 itself, an opening that cannot be ruled out.
  for (std::string_view opener : {"第", "一", "五", "千", "〇", "零", "两", "本", "\u3400", "\u4dbf", "\u4e00", "\u9fff",
                                  "\u33ff", "\ua000", "１", "1", "a", " ", "\u3000"}) {
    // Several of these would complete a marker after a suitable opener, such as 一章 after 第 or 、
    // after 五, so a wrongly ruled out opener has a text on which a pattern matches.
    for (std::string_view rest : {"", "一章", "1章 绪论", "十节", "、", "1.2", " 研究背景3", "1 ", "三、目的"}) {
      const std::string t = std::string(opener) + std::string(rest);
      const std::u32string first = pyc::to_u32(opener);
      // The expected value is worked out from the decoded character, independently of
      // opening_ideograph, which reads the UTF-8 text: the code point itself inside U+3400 to
      // U+9FFF, otherwise 0.
      const char32_t want = first[0] >= 0x3400 && first[0] <= 0x9FFF ? first[0] : 0;
      const char32_t c = hp::opening_ideograph(t);
      EXPECT_EQ(c, want) << pyc::repr(std::string_view(t));
      // Zero means no opening ideograph, and 第 or a numeral may begin a real marker; in both cases
      // the patterns have to be tried, so nothing is claimed about them here.
      if (!c || kOpenings.find(c) != std::u32string_view::npos) continue;
      ++ruled_out;
      for (const auto& rx : anchored) EXPECT_FALSE(rx->match(t)) << pyc::repr(std::string_view(t));
      EXPECT_FALSE(entry->match(t)) << pyc::repr(std::string_view(t));
    }
  }
  // Six openers are ruled out (零, 两, 本, U+3400, U+4DBF and U+9FFF), each with nine endings, which
  // gives 54 texts. The bound fails if the skip above starts to swallow an opener.
  EXPECT_GT(ruled_out, 50u);
  // Malformed UTF-8 gives 0 as well: first a three-byte character cut off after two bytes, then
  // one whose third byte is the letter A instead of a continuation byte.
  EXPECT_EQ(hp::opening_ideograph("\xe4\xb8"), 0u);
  EXPECT_EQ(hp::opening_ideograph("\xe4\xb8\x41"), 0u);
}

// The first test takes the committed cells as they stand; this one ties them to the generator, so
// an edit of either the script or the table alone shows up.
TEST(HeadingPatterns, GeneratorReproducesCommittedTable) {
  QM_REQUIRE_PYTHON();
  qmtest::expect_generator_reproduces("gen_heading_patterns.py", {"heading_patterns.tsv"});
}

// --- detect_heading ------------------------------------------------------------

constexpr HeadingResult kNone{std::nullopt, 0.0};
// The confidence tells which kind of numbering was found: 0.95 for chapters and for digit
// numbering, 0.9 for sections, 0.85 for ordinals such as 一、. A row therefore fails when the right
// level comes from the wrong rule.
constexpr HeadingResult L(int level, double confidence) { return {level, confidence}; }

struct HeadingCase {
  Opt text;
  HeadingResult want;
};

// Uses EXPECT so that one wrong row does not hide the rest. Level and confidence are compared
// together, and an absent level is printed as None because the optional may be empty.
void check_headings(const std::vector<HeadingCase>& cases) {
  for (const auto& c : cases) {
    const HeadingResult got = zudovudud::detect_heading(c.text);
    EXPECT_EQ(got, c.want) << show(c.text) << " gave level " << (got.level ? std::to_string(*got.level) : "None")
                           << " confidence " << pyc::repr(got.confidence);
  }
}

// Markers of the same kind are counted after bracketed runs are taken out. In 第一章（注（第二章）） the
// inner （第二章） goes, 第一章（注） is left with one marker, and the text stays a level 1 heading. In 第一章
// 绪论（见第二章 no closing bracket follows, so two markers are counted and the line is taken for a list.
TEST(DetectHeading, ChapterSectionAndOrdinalMarkers) {
  check_headings({
      {kNull, kNone},
      {"", kNone},
      {" \t\u3000 ", kNone},
      {"第一章 绪论", L(1, 0.95)},
      {"第1章 绪论", L(1, 0.95)},
      {"第１２章 方法", L(1, 0.95)},      // full-width digits are digits
      {"第\u0663章 结果", L(1, 0.95)},    // so are Arabic-Indic ones
      {"第\u00b2章", kNone},              // a superscript two is not
      {"第零章 总则", kNone},             // 零 is no ordinal character
      {"第一篇 总论", L(1, 0.95)},
      {"第二编", L(1, 0.95)},
      {"第十二章\u3000结论", L(1, 0.95)},
      {"\u3000第一章 绪论\u3000", L(1, 0.95)},
      {"第一章 绪论\n", L(1, 0.95)},
      // Sentence guard: a comma-like sign straight after the marker.
      {"第一章，本章介绍研究背景", kNone},
      {"第一章、", kNone},
      {"第一章；", kNone},
      {"第一章,", kNone},
      {"第一章 ，本章", L(1, 0.95)},  // a blank before the comma is no sentence
      // List guard: a second marker outside parentheses.
      {"第一章 绪论 第二章 方法", kNone},
      {"第一章 绪论（见第二章）", L(1, 0.95)},
      {"第一章 绪论(见第二章）", L(1, 0.95)},       // widths of the two sides may differ
      {"第一章（注（第二章））", L(1, 0.95)},      // the innermost run goes
      {"第一章 绪论（见第二章", kNone},             // unclosed: still counted
      {"第一章 第一节 概述", L(1, 0.95)},           // sections do not count for chapters
      {"第二节 方法", L(2, 0.9)},
      {"第２节 方法", L(2, 0.9)},
      {"第二节、方法", kNone},
      {"第三节 与第四节", kNone},
      {"第二节 见第四章", L(2, 0.9)},
      {"一、绪论", L(1, 0.85)},
      {"一、", L(1, 0.85)},
      {"十二、结论", L(1, 0.85)},
      {"一、背景；二、方法", kNone},
      {"一、背景（二、方法）", L(1, 0.85)},
      {"一、绪论，", L(1, 0.85)},  // no sentence guard for ordinals
      {"零、", kNone},
      {"二 、方法", kNone},
  });
}

// The level of a dotted number is its count of parts, capped at 4, with the first part at most 50
// and the later ones at most 99. A number outside these limits is dropped, not retried as a bare
// number: 51.1 gives nothing, although 1.绪论 is level 1. Bare numbers have no limit of 50, so 100
// 个样本 passes, but they take at most three digits and need a separator after them.
TEST(DetectHeading, DottedAndBareNumbers) {
  check_headings({
      {"1.1 研究背景", L(2, 0.95)},
      {"1.1研究背景", L(2, 0.95)},
      {"1.1.1", L(3, 0.95)},
      {"1.1.1.1", L(4, 0.95)},
      {"1.2.3.4.5", L(4, 0.95)},  // parts after the fourth are ignored
      {"1.2.3中", L(3, 0.95)},
      {"50.1", L(2, 0.95)},
      {"51.1", kNone},
      {"1.99", L(2, 0.95)},
      {"1.100", kNone},
      {"1.2.100", kNone},
      {"1.1000", kNone},          // reads 100 as the second part
      {"12.345.6", kNone},
      {"1234.5", kNone},          // four digits are no first part
      {"0.5 mm", L(2, 0.95)},
      {"１.２ 方法", L(2, 0.95)},
      {"\u0663.\u0664 方法", L(2, 0.95)},
      {"１．２", kNone},          // a full-width full stop is no dot
      {"1.1\n", L(2, 0.95)},
      {"1 绪论", L(1, 0.95)},
      {"1、绪论", L(1, 0.95)},
      {"1：", L(1, 0.95)},
      {"1:", L(1, 0.95)},
      {"1（", L(1, 0.95)},
      {"1(", L(1, 0.95)},
      {"1.绪论", L(1, 0.95)},
      {"1.", L(1, 0.95)},
      {"1..2", L(1, 0.95)},
      {"1\u3000绪论", L(1, 0.95)},
      {"1\t绪论", L(1, 0.95)},
      {"1\x1c绪论", L(1, 0.95)},  // U+001C is white space
      {"100 个样本", L(1, 0.95)},
      {"1", kNone},
      {"1\n", kNone},             // stripped to 「1」: nothing follows
      {"1绪论", kNone},
      {"1）", kNone},
      {"1234 个", kNone},
      {"2024年", kNone},
      {"\u00b2 绪论", kNone},
      // Other numbering is no heading.
      {"（一）研究方法", kNone},
      {"第一部分 绪论", kNone},
      {"A. 方法", kNone},
      {"Ⅰ. 引言", kNone},
      {"（1）结果", kNone},
      {"（1）方法", kNone},
  });
}

// Lines as they stand in Chinese theses: the numbering alone decides.
TEST(DetectHeading, ThesisLines) {
  // A contents line gets exactly the result of the heading it points to, and a numbered list item
  // that of a chapter, so callers cannot tell them apart by level or confidence.
  check_headings({
      {"第1章 绪论", L(1, 0.95)},
      {"第2章　相关理论与技术", L(1, 0.95)},
      {"1.1 研究背景", L(2, 0.95)},
      {"1.2 国内外研究现状", L(2, 0.95)},
      {"2.1.1 国内研究现状", L(3, 0.95)},
      {"4.2.3.1 实验环境与参数设置", L(4, 0.95)},
      {"一、引言", L(1, 0.85)},
      {"二、文献综述", L(1, 0.85)},
      {"第一节 研究方法", L(2, 0.9)},
      {"摘  要", kNone},
      {"ABSTRACT", kNone},
      {"Abstract", kNone},
      {"参考文献", kNone},
      {"致  谢", kNone},
      {"附录A 调查问卷", kNone},
      {"结论与展望", kNone},
      // Table-of-contents lines keep their numbering; the table-of-contents
      // tests, not this one, set them apart.
      {"第1章 绪论……………………1", L(1, 0.95)},
      {"1.1 研究背景\t3", L(2, 0.95)},
      {"1.1 研究背景.......................3", L(2, 0.95)},
      // Numbered list items in body text: found here, demoted by the body test.
      {"1.本研究采用问卷调查法收集数据。", L(1, 0.95)},
      {"1）被试选取", kNone},
      {"(1) 被试选取", kNone},
      {"（2）数据分析", kNone},
      // No length limit.
      {"1.1 本节从研究背景、研究意义和研究内容三个方面展开论述，并给出全文的组织结构。", L(2, 0.95)},
      {"本文共分为五章。", kNone},
      {"2024年6月", kNone},
  });
}

// --- _looks_like_body_despite_heading_style -----------------------------------

TEST(LooksLikeBody, Cases) {
  // The length limit is 30 characters. This text carries neither numbering nor a final stop, so
  // length alone decides: 30 is still a heading, 31 is body.
  const std::string cjk30 = [] {
    std::string s;
    for (int i = 0; i < 30; ++i) s += "研";
    return s;
  }();
  const std::string cjk31 = cjk30 + "究";
  // Characters outside the basic plane take four bytes in UTF-8 and two units in UTF-16. Thirty of
  // them must still count as 30, not as 120 or 60.
  const std::string astral30 = [] {
    std::string s;
    for (int i = 0; i < 30; ++i) s += "\U00020000";
    return s;
  }();
  const std::string astral31 = astral30 + "\U00020001";
  // Cut at a multiple of three bytes so that no character is split. At 33 bytes it would pass the
  // limit if bytes were counted; at 11 characters it does not.
  const std::string cjk11 = std::string(cjk30, 0, 33);  // 11 characters, 33 bytes

  struct Case {
    Opt text;
    bool body;
  };
  // Unnumbered text is body once it ends in a sentence sign or exceeds 30 characters. After a
  // chapter or section marker that is not enough: a phrase such as 本文 or 我们发现 must occur too. 第二节
  // 我们的问题。 has the stop but no phrase and stays a heading, while 第三章 本文方法。 has both and is body. A
  // dotted number such as 1.1 keeps its line a heading whatever its length or ending.
  const Case cases[] = {
      {kNull, false},
      {"", false},
      {" \u3000", false},
      {"第一章 绪论", false},
      {"第一章", false},
      {"第三章 本文通过实验分析了模型的性能。", true},
      {"第三章 本文方法", false},
      {"第三章 本文方法。", true},
      {"第三章 通过实验分析模型", false},      // phrase, but short and no final stop
      {"第三章 通过实验分析模型。", true},
      {"第三章 通过\n分析模型。", false},      // the dot does not cross a line break
      {"第三章 通过一二三四五六七八九十一二分析。", true},    // 12 characters between
      {"第三章 通过一二三四五六七八九十一二三分析。", false}, // 13
      {"第二节 我们发现的问题", false},
      {"第二节 我们发现了三个问题。", true},
      {"第二节 我们的问题。", false},
      {"第二节\u3000综上所述，本节给出了模型的设计与实现的全部细节以及相应分析", true},  // over 30
      {"第二编 可见", false},
      {"1.本研究采用问卷调查", true},
      {"1.本研究", true},
      {"１.本研究", true},
      {"1. 本研究", false},
      {"1.\u3000本研究", false},
      {"1.1本研究", false},
      {"1.1 研究背景。", false},
      {"1.1 研究背景，本节从研究背景、研究意义和研究内容三个方面展开论述并给出全文结构", false},
      {"一、研究背景。", false},
      {"研究背景。", true},
      {"研究背景！", true},
      {"研究背景？", true},
      {"研究背景；", true},
      {"Research background.", true},
      {"Why?", true},
      {"Note!", true},
      {"a;", true},
      {"研究背景。\u3000", true},
      {"研究背景", false},
      {"研究背景：", false},
      {cjk30, false},
      {cjk31, true},
      {cjk11, false},
      {astral30, false},
      {astral31, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zudovudud::_looks_like_body_despite_heading_style(c.text), c.body) << show(c.text);
  }
}

// --- cn2int ----------------------------------------------------------------------

TEST(Cn2Int, DigitsAndNumerals) {
  // The value 0 stands both for a real zero and for text that cannot be read, so a caller cannot
  // tell "0" from "五级" by the result.
  struct Case {
    Opt s;
    std::int64_t value;
  };
  // Text made up of decimal digits alone is read as a number. Otherwise the text is split at 十:
  // the part before counts tens, or 1 when empty or unknown, and the part after counts units, or
  // 0. 二十三 gives 2 * 10 + 3 = 23, 十三 gives 1 * 10 + 3 = 13, and 十一十二 splits into an empty part, 一
  // and 二, of which the first two give 11. Without 十 a single numeral from the map is needed,
  // hence 0 for 一二.
  const Case cases[] = {
      {kNull, 0},
      {"", 0},
      {"7", 7},
      {"07", 7},
      {"0", 0},
      {"１２", 12},
      {"\u0663", 3},
      {"\u00b2", 0},   // not a decimal digit
      {"1\u00b2", 0},
      {"9223372036854775807", 9223372036854775807},
      {"9223372036854775808", 0},  // beyond 64 bits: unreadable
      {"123456789012345678901234567890", 0},
      {" 5", 0},
      {"5 ", 0},
      {"1_0", 0},
      {"-1", 0},
      {"+1", 0},
      {"十", 10},
      {"十三", 13},
      {"二十", 20},
      {"二十三", 23},
      {"九十九", 99},
      {"五", 5},
      {"一", 1},
      {"零", 0},
      {"百", 0},
      {"一百", 0},
      {"一二", 0},
      {"十十", 10},
      {"百十", 10},   // a first part outside the map counts as 1
      {"十百", 10},   // a second part outside the map counts as 0
      {"三十百", 30},
      {"十一十二", 11},  // later parts are ignored
      {"十a", 10},
      {"五级", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(zudovudud::cn2int(c.s), c.value) << show(c.s);
}

// --- built-in heading styles ---------------------------------------------------------

TEST(BuiltinHeadingStyle, IdOrName) {
  struct Case {
    Opt id, name;
    bool builtin;
  };
  // Either side is enough. The id must begin with Heading in exactly this case, and anything may
  // follow, as in Heading1Char. The name must be heading, one blank and a digit from 1 to 9, in
  // any case. An id of "1" without a name therefore proves nothing, while "a5" named "heading 1"
  // is built in.
  const Case cases[] = {
      {"Heading1", kNull, true},     {"Heading9", "heading 9", true}, {"Heading", kNull, true},
      {"Heading1Char", kNull, true}, {"heading1", kNull, false},      {"HEADING1", kNull, false},
      // Chinese Word and WPS: ids "1", "2", "3" named "heading 1" ...
      {"1", "heading 1", true},      {"2", "heading 2", true},        {"30", "heading 3", true},
      {"7", "Heading 7", true},      {"9", "HEADING 9", true},        {"a5", "heading 1", true},
      {kNull, "heading 2", true},
      // Only Word's nine names, as written.
      {"10", "heading 10", false},   {"0", "heading 0", false},       {"x", "heading1", false},
      {"x", " heading 1", false},    {"x", "heading 1 Char", false},  {"x", "heading  1", false},
      {"x", "heading １", false},     {"x", "标题 1", false},           {"1", kNull, false},
      {"a", "Normal", false},        {"", "", false},                 {kNull, kNull, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zudovudud::is_builtin_heading_style(c.id, c.name), c.builtin) << show(c.id) << " " << show(c.name);
}

// This overload gets only the id and finds the name in the style map. An id missing from the map
// is no error: "4" is simply not built in, and Heading2 still is, by its id.
TEST(BuiltinHeadingStyle, NameFromTheStyleMap) {
  // The styles cover the ways id and name can disagree: Heading1 carries a name of the user's own
  // and still counts, a7 has a localised name that does not, and b has no name element at all.
  const std::string part =
      std::string("<w:styles ") + qmtest::kWDecl + ">" +
      R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="1"><w:name w:val="heading 1"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="2"><w:name w:val="heading 2"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="3"><w:name w:val="heading 3"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="My Title"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="a7"><w:name w:val="标题 1"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="b"/>)"
      "</w:styles>";
  const xml::Document doc = xml::Document::parse(part);
  const zudovudud::StyleMap styles = zudovudud::styles_from_root(doc.root());
  const std::pair<Opt, bool> cases[] = {
      {"1", true},  {"2", true}, {"3", true}, {"Heading1", true}, {"Heading2", true},  // an id alone suffices
      {"a", false}, {"a7", false}, {"b", false}, {"4", false},      {"", false}, {kNull, false},
  };
  for (const auto& [id, builtin] : cases)
    EXPECT_EQ(zudovudud::is_builtin_heading_style(id, styles), builtin) << show(id);
}

// --- keyword tests ---------------------------------------------------------------

struct KwCase {
  Opt text;
  bool hit;
};

// Blanks and letter case are ignored, and the keyword must open the text, so 主要参考文献 and [1] 参考文献
// miss. What may follow is narrow: a colon, a number, a bracketed note or the title again in
// English.
TEST(KeywordTests, ReferenceHeading) {
  const KwCase cases[] = {
      {kNull, false},
      {"", false},
      {" \t\u3000", false},
      {"参考文献", true},
      {"参 考 文 献", true},
      {"参\n考\t文\u3000献", true},
      {"\u3000参考资料", true},
      {"引用文献", true},
      {"REFERENCES", true},
      {"Reference", true},
      {"Bibliography", true},
      {"Bibliographies", true},
      {"参考文献：", true},
      {"参考文献综述", false},  // the title alone: a line that goes on is running text
      {"参考文献举例：", false},
      {"参考文献[2]提出了", false},
      {"References and Notes", false},
      {"参考文献 References", true},
      {"参考文献（10 ~ 20篇）", true},  // a note in brackets
      {"参考文献：12", true},
      {"参考文献45", true},    // a contents line: the table-of-contents test sets it apart
      {"[1] 参考文献", false},
      {"主要参考文献", false},
      {"ＲＥＦＥＲＥＮＣＥＳ", false},  // full-width letters stay full-width
      {"Refs", false},
      {"文献", false},
      {"致谢", false},
  };
  for (const auto& c : cases) EXPECT_EQ(zudovudud::is_reference_heading(c.text), c.hit) << show(c.text);
}

// The title must open the text, so a numbered chapter such as 第五章 结论 is not structural even though
// 结论与展望 is. Reference titles count as structural too, and appendix titles may go on with a label
// and a name.
TEST(KeywordTests, StructuralTitle) {
  const KwCase cases[] = {
      {kNull, false},
      {"", false},
      {"摘要", true},
      {"摘　要", true},
      {"ABSTRACT", true},
      {"目 录", true},
      {"Contents", true},
      {"Acknowledgements", true},
      {"Acknowledgment", true},
      {"Appendix B", true},
      {"Appendices", true},
      {"Summary", true},
      {"结论与展望", true},
      {"Conclusions", true},
      {"致谢……52", true},
      {"附录A 调查问卷", true},
      {"参考文献", true},
      {"第五章 结论", false},
      {"本文的结论是……", false},
      {"关键词：格式", false},
      {"第1章 绪论", false},
  };
  for (const auto& c : cases) EXPECT_EQ(zudovudud::is_structural_title(c.text), c.hit) << show(c.text);
}

// A known name may be followed by more, which lets Normal Indent and Body Text 2 through without
// entries of their own. List Paragraph fails because the match has to begin at the start of the
// name.
TEST(KeywordTests, BodyStyleName) {
  const KwCase cases[] = {
      {kNull, false},
      {"", false},
      {"Normal", true},
      {"normal", true},
      {"Normal Indent", true},
      {"Body Text 2", true},
      {"BodyText", true},
      {"body  text", true},
      {"Default Paragraph Font", true},
      {"正文", true},
      {"正文文本缩进", true},
      {"Text Body", true},
      {"Standard", true},
      {"Heading 1", false},
      {"标题 1", false},
      {"List Paragraph", false},
      {"Title", false},
  };
  for (const auto& c : cases) EXPECT_EQ(zudovudud::is_body_style_name(c.text), c.hit) << show(c.text);
}

TEST(KeywordTests, AnyTableIsNormalisedAlike) {
  // The table entries are written with blanks and capitals on purpose: they go through the same
  // normalisation as the text, so Key Words meets KEYWORDS： and the spaced-out 关 键 词 meets 关键词.
  const std::array<std::string_view, 2> table = {"Key Words", " 关 键 词 "};
  EXPECT_TRUE(zudovudud::_kw_hit("KEYWORDS：", table));
  EXPECT_TRUE(zudovudud::_kw_hit("key words", table));
  EXPECT_TRUE(zudovudud::_kw_hit("关键词：格式；检查", table));
  // The comparison runs one way: the text may be longer than the keyword, never shorter.
  EXPECT_FALSE(zudovudud::_kw_hit("Key", table));
  EXPECT_FALSE(zudovudud::_kw_hit(kNull, table));
  // An empty keyword is a prefix of every non-empty text.
  const std::array<std::string_view, 1> empty_key = {""};
  EXPECT_TRUE(zudovudud::_kw_hit("x", empty_key));
  // A text of blanks is empty once normalised and has to miss before any keyword is compared, or
  // the empty keyword would hit it.
  EXPECT_FALSE(zudovudud::_kw_hit(" ", empty_key));
  EXPECT_FALSE(zudovudud::_kw_hit("x", std::span<const std::string_view>{}));
  // The named tests are _kw_hit over the named tables.
  for (Opt text : {Opt("参考文献"), Opt("References"), Opt("Normal"), Opt("摘要"), Opt("x"), kNull}) {
    // The agreement is checked on short titles, a style name, an unrelated letter and an absent
    // text. It does not extend to longer lines: _kw_hit accepts 关键词：格式；检查 for its opening, whereas
    // is_reference_heading turns down 参考文献综述.
    EXPECT_EQ(zudovudud::_kw_hit(text, zudovudud::REFERENCE_KEYWORDS), zudovudud::is_reference_heading(text));
    EXPECT_EQ(zudovudud::_kw_hit(text, zudovudud::STRUCTURAL_KEYWORDS), zudovudud::is_structural_title(text));
    EXPECT_EQ(zudovudud::_kw_hit(text, zudovudud::BODY_STYLE_NAMES), zudovudud::is_body_style_name(text));
  }
}

// --- classify_structural_title ------------------------------------------------------

TEST(ClassifyStructuralTitle, Cases) {
  // An absent result means no category, which is not the same as no structural title: 参考文献 and 目录
  // pass is_structural_title but have no category here.
  struct Case {
    Opt text;
    Opt without_en;  // seen_en_abstract false
    Opt after_en;    // seen_en_abstract true
  };
  // The two columns differ for keyword titles alone, and there the position decides, not the
  // language: 关键词 after the English abstract is en_keywords, and Keywords before it is keywords.
  // The length limits keep running text out: 摘要 with six digits makes 8 characters and passes,
  // with seven makes 9 and fails; for 附录 the limit is 10.
  const Case cases[] = {
      {kNull, kNull, kNull},
      {"", kNull, kNull},
      {"。", kNull, kNull},
      {"摘要", "abstract", "abstract"},
      {"摘　要", "abstract", "abstract"},
      {"：摘要：", "abstract", "abstract"},
      {"摘要（中文）", "abstract", "abstract"},
      {"摘要123456", "abstract", "abstract"},   // 8 characters
      {"摘要1234567", kNull, kNull},            // 9
      {"摘要：本文研究了多种格式规范的自动检查方法", kNull, kNull},
      {"摘要……I", "abstract", "abstract"},     // a contents line: callers set it apart first
      {"关键词：", "keywords", "en_keywords"},
      {"关 键 词", "keywords", "en_keywords"},
      {"Keywords", "keywords", "en_keywords"},
      {"Key Words:", "keywords", "en_keywords"},
      {"KEY WORDS", "keywords", "en_keywords"},
      {"Keywords: A; B", kNull, kNull},
      {"关键字", kNull, kNull},
      {"Abstract", "en_abstract", "en_abstract"},
      {"ABSTRACT", "en_abstract", "en_abstract"},
      {"Abstract:", "en_abstract", "en_abstract"},
      {"英文摘要", "en_abstract", "en_abstract"},
      {"英文摘要：", "en_abstract", "en_abstract"},
      {"ＡＢＳＴＲＡＣＴ", kNull, kNull},
      {"致谢", "ack", "ack"},
      {"致 谢", "ack", "ack"},
      {"致\u3000\u3000谢", "ack", "ack"},
      {"Acknowledgments", "ack", "ack"},
      {"ACKNOWLEDGEMENTS", "ack", "ack"},
      {"Acknowledgment", "ack", "ack"},
      {"Acknowledgement", kNull, kNull},
      {"致谢……52", kNull, kNull},
      {"附录", "appendix", "appendix"},
      {"附录：", "appendix", "appendix"},
      {"Appendix", "appendix", "appendix"},
      {"APPENDICES", "appendix", "appendix"},
      {"附录A", "appendix", "appendix"},
      {"附录a", "appendix", "appendix"},
      {"附录1", "appendix", "appendix"},
      {"附录十一", "appendix", "appendix"},
      {"附录一 调查问卷", "appendix", "appendix"},
      {"附录12345678", "appendix", "appendix"},   // 10 characters
      {"附录123456789", kNull, kNull},            // 11
      {"附录一：问卷设计与数据说明", kNull, kNull},
      {"附录Ａ", kNull, kNull},    // full-width letter
      {"附录百", kNull, kNull},
      {"Appendix A", kNull, kNull},
      {"参考文献", kNull, kNull},
      {"结论", kNull, kNull},
      {"目录", kNull, kNull},
  };
  for (const auto& c : cases) {
    // Leaving the flag out also pins its default: the call must behave as if no English abstract
    // had been seen.
    EXPECT_EQ(zudovudud::classify_structural_title(c.text), c.without_en) << show(c.text);
    EXPECT_EQ(zudovudud::classify_structural_title(c.text, true), c.after_en) << show(c.text) << " after Abstract";
  }
}

// A thesis read front to back the way the callers walk it: the flag turns on
// once a title was classified "en_abstract".
TEST(ClassifyStructuralTitle, ThesisWalk) {
  // Each line carries the expected answer of all four tests, because they overlap: 参考文献 is
  // structural and a reference title without a category, and 关键词： has a category without being
  // structural.
  struct Line {
    std::string_view text;
    Opt category;
    bool structural;
    bool reference;
    HeadingResult heading;
  };
  // The order of the rows is part of the test. 关键词： before ABSTRACT is keywords, and 关键词 after it
  // is en_keywords; moving either row across that line changes its category.
  const Line thesis[] = {
      {"摘  要", "abstract", true, false, kNone},
      {"本文研究了学位论文格式的自动检查与修复方法。", kNull, false, false, kNone},
      {"关键词：格式检查；自动修复", kNull, false, false, kNone},
      {"关键词：", "keywords", false, false, kNone},
      {"ABSTRACT", "en_abstract", true, false, kNone},
      {"This thesis studies the automatic checking of thesis formats.", kNull, false, false, kNone},
      {"Key words:", "en_keywords", false, false, kNone},
      {"关键词", "en_keywords", false, false, kNone},
      {"目    录", kNull, true, false, kNone},
      {"第1章 绪论……………………1", kNull, false, false, L(1, 0.95)},
      {"第1章 绪论", kNull, false, false, L(1, 0.95)},
      {"1.1 研究背景", kNull, false, false, L(2, 0.95)},
      {"1.本研究采用问卷调查法。", kNull, false, false, L(1, 0.95)},
      {"第5章 结论与展望", kNull, false, false, L(1, 0.95)},
      {"参考文献", kNull, true, true, kNone},
      {"[1] 张三. 论文格式研究[J]. 图书情报, 2020, 12(3): 1-10.", kNull, false, false, kNone},
      {"致  谢", "ack", true, false, kNone},
      {"附录A 调查问卷", "appendix", true, false, kNone},
  };
  bool seen_en_abstract = false;
  for (const auto& line : thesis) {
    // The flag still has its value from the lines before, so the ABSTRACT line itself is
    // classified with the flag off.
    const auto category = zudovudud::classify_structural_title(line.text, seen_en_abstract);
    EXPECT_EQ(category, line.category) << line.text;
    EXPECT_EQ(zudovudud::is_structural_title(line.text), line.structural) << line.text;
    EXPECT_EQ(zudovudud::is_reference_heading(line.text), line.reference) << line.text;
    EXPECT_EQ(zudovudud::detect_heading(line.text), line.heading) << line.text;
    // Set after the line has been classified, so it takes effect from the next line on. Nothing
    // clears it, and every later keyword title counts as English.
    if (category == "en_abstract") seen_en_abstract = true;
  }
  EXPECT_TRUE(seen_en_abstract);
}

TEST(StructuralCategories, AreTheProfileKeys) {
  // Compared as a vector, so the order is fixed as well as the set. The names are the same strings
  // that classify_structural_title returns.
  const std::vector<std::string_view> want = {"abstract", "keywords", "en_abstract", "en_keywords", "ack", "appendix"};
  EXPECT_EQ(std::vector<std::string_view>(zudovudud::STRUCTURAL_CATEGORIES.begin(),
                                          zudovudud::STRUCTURAL_CATEGORIES.end()),
            want);
}

// --- normalize_heading_styles ----------------------------------------------------------

TEST(NormalizeHeadingStyles, LeavesOtherShapesAlone) {
  // Covers a profile that is no object, one without headingStyles, a headingStyles that is no
  // object, and a map whose entries are an object, null, a number and a list. Only bare strings
  // inside the map are ever wrapped, so all of these must come back as they were.
  const char* unchanged[] = {
      "null",
      "[1, \"Heading1\"]",
      "\"Heading1\"",
      "12",
      "{}",
      "{\"body\": {\"size\": 12}}",
      "{\"headingStyles\": null}",
      "{\"headingStyles\": [\"Heading1\"]}",
      "{\"headingStyles\": \"Heading1\"}",
      "{\"headingStyles\": {}}",
      "{\"headingStyles\": {\"1\": {\"styleId\": \"Heading1\", \"name\": \"heading 1\"}, \"2\": null, \"3\": 5, "
      "\"4\": [\"x\"]}}",
  };
  for (const char* text : unchanged) {
    Json profile = Json::parse(text);
    const Json before = profile;
    // The address of the map is noted before the call to show that it is neither replaced nor
    // rebuilt. is_object is tested first because the key lookup makes sense on an object only;
    // where there is no map the pointer stays null and the later check is skipped.
    const Json* hs_before = profile.is_object() && profile.contains("headingStyles") ? &profile["headingStyles"] : nullptr;
    Json& back = zudovudud::normalize_heading_styles(profile);
    // The result is a reference to the argument itself, not to a changed copy.
    EXPECT_EQ(&back, &profile) << text;
    EXPECT_EQ(pyc::json::dumps(profile), pyc::json::dumps(before)) << text;
    if (hs_before) {
      EXPECT_EQ(&profile["headingStyles"], hs_before) << text;
    }
  }
}

TEST(NormalizeHeadingStyles, WrapsBareStyleIdsInPlace) {
  // The levels are out of numeric order so that the dump below shows whether the order of keys
  // survives. The map mixes two bare ids, an entry already in the long form, a null and an empty
  // string.
  Json profile = Json::parse(
      R"({"source": "t.docx", "headingStyles": {"3": "Heading3", "1": "标题 1",)"
      R"( "2": {"styleId": "Heading2", "name": "heading 2", "sz": "30"}, "4": null, "5": ""}, "body": {}})");
  // The address shows whether the entry was moved or replaced, and the copy on the next line
  // whether its content changed; the pointer alone would follow a change made in place and hide
  // it.
  const Json* level2 = &profile["headingStyles"]["2"];
  const Json level2_before = *level2;
  Json& back = zudovudud::normalize_heading_styles(profile);
  EXPECT_EQ(&back, &profile);
  // 3, 1, 2 stay in their order and the keys around the map are untouched. An empty string is
  // still a string and becomes an object with an empty styleId, while null stays null.
  EXPECT_EQ(pyc::json::dumps(profile),
            R"({"source": "t.docx", "headingStyles": {"3": {"styleId": "Heading3"}, "1": {"styleId": "标题 1"}, )"
            R"("2": {"styleId": "Heading2", "name": "heading 2", "sz": "30"}, "4": null, "5": {"styleId": ""}}, )"
            R"("body": {}})");
  // The map entry is the very same value as before.
  EXPECT_EQ(&profile["headingStyles"]["2"], level2);
  EXPECT_EQ(*level2, level2_before);
  // A second pass finds nothing to change.
  const std::string once = pyc::json::dumps(profile);
  // The entries are objects by now, no longer strings, so wrapping them again would nest one
  // styleId inside another.
  zudovudud::normalize_heading_styles(profile);
  EXPECT_EQ(pyc::json::dumps(profile), once);
}

}  // namespace
