// The window's profile tables without a display: the manual form's rows, the
// profile built from form values (against Python's serialisation of the same
// profile), the summary lines and the confirmation page's field values.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gui/gui.hpp"
#include "pyc/fs.hpp"
#include "pyc/json.hpp"
#include "pyc/num.hpp"
#include "pyc/proc.hpp"
#include "pyc/text.hpp"
#include "support/oracle_table.hpp"
#include "support/py_oracle.hpp"

namespace {

using gui::FormRow;
using gui::KeyPath;
using pyc::json::Json;

// Cases below are written as JSON text, so a case can tell 3 from 3.0 and fix the order of keys;
// both show in the texts that the tests compare.
Json J(std::string_view text) { return pyc::json::loads_or_throw(text); }

// --- the form ----------------------------------------------------------------

TEST(ManualForm, RowsSectionsAndKeysInOrder) {
  const auto& rows = gui::_MANUAL_FORM();
  // 70 rows are 11 section headings and 59 fields. The size is asserted before the rows are sorted
  // into the two lists, so a row added to the form stops the test here.
  ASSERT_EQ(rows.size(), 70u);
  std::vector<std::string> sections, keys;
  for (const FormRow& r : rows) {
    if (r.is_section()) {
      // A section has neither kind nor hint, while a field must have both. The hint of a field may
      // be an empty text, as for the alignment rows: an optional that holds "" still counts as
      // present.
      EXPECT_FALSE(r.kind || r.hint) << r.label;
      sections.push_back(r.label);
    } else {
      ASSERT_TRUE(r.kind && r.hint) << r.label;
      keys.push_back(*r.key);
    }
  }
  EXPECT_EQ(sections, (std::vector<std::string>{
                          "全局默认（留空=通用规范）", "① 一级标题", "② 二级标题", "③ 三级标题", "正文",
                          "摘要·标题", "摘要·正文", "参考文献（引用格式默认 GB/T 7714 顺序编码制）",
                          "参考文献·标题", "参考文献·条目", "页面边距（留空用通用规范 2.5 厘米）"}));
  // The contract with the builder and the remembered file.
  std::vector<std::string> expected = {"global_en_font"};
  // Nine fields for each of three heading levels, 27 keys in the form's own order, from 1_zh_font
  // to 3_line_val.
  for (std::string lv : {"1", "2", "3"})
    for (std::string k : {"zh_font", "en_font", "size", "align", "bold", "before", "after", "line_type", "line_val"})
      expected.push_back(lv + "_" + k);
  for (std::string k : {"zh_font", "en_font", "size", "align", "line_type", "line_val", "indent"})
    expected.push_back("body_" + k);
  for (std::string k : {"zh_font", "en_font", "size"}) expected.push_back("abs_t_" + k);
  for (std::string k : {"zh_font", "en_font", "size", "line_type", "line_val"}) expected.push_back("abs_" + k);
  expected.push_back("ref_use_default");
  for (std::string k : {"zh_font", "en_font", "size"}) expected.push_back("ref_t_" + k);
  for (std::string k : {"zh_font", "en_font", "size", "line_type", "line_val", "hanging_1", "hanging_2", "hanging_3"})
    expected.push_back("ref_i_" + k);
  for (std::string k : {"top", "bottom", "left", "right"}) expected.push_back("page_" + k);
  // Checks the list built above before it is used: 1 + 27 + 7 + 3 + 5 + 1 + 3 + 8 + 4 = 59. A slip
  // in one of the loops shows here and not as a puzzling difference in the form.
  ASSERT_EQ(expected.size(), 59u);
  EXPECT_EQ(keys, expected);
  // Duplicates would collapse in the set. A key names one value in the form's map, so two rows
  // with the same key would overwrite each other.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 59u);
  // Built once: every call gives the same table.
  EXPECT_EQ(&gui::_MANUAL_FORM(), &gui::_MANUAL_FORM());
}

// Every row exactly: (label, key, kind, hint); a section as (label).
TEST(ManualForm, EveryRowByteForByte) {
  // A null pointer means that the row has no such part, an empty text that the part is there but
  // blank. The struct owns nothing: its pointers go to literals or to the strings in `keep`.
  struct Row {
    const char *label, *key, *kind, *hint;
  };
  std::vector<Row> want = {
      {"全局默认（留空=通用规范）", nullptr, nullptr, nullptr},
      {"英文字体（默认 Times New Roman）", "global_en_font", "en_font",
       "所有类目的英文/拉丁字体默认取值；某类目单独填了则覆盖此项"},
  };
  const std::vector<std::pair<std::string, std::string>> levels = {
      {"1", "① 一级标题"}, {"2", "② 二级标题"}, {"3", "③ 三级标题"}};
  static std::vector<std::string> keep;  // owns the generated keys
  // The reserve keeps the pointers valid. One pass adds 3 names and 27 keys, 30 strings, so the
  // vector does not grow past 64 and move them. A short string holds its characters inside the
  // object, and a move would leave the c_str() pointers already stored in `want` dangling.
  keep.reserve(64);
  for (const auto& [d, name] : levels) {
    keep.push_back(name);
    want.push_back({keep.back().c_str(), nullptr, nullptr, nullptr});
    // The middle entry serves twice: it is the row's kind, and with the level in front it is the
    // key. This holds for the heading levels, but not for the hanging indents and margins, whose
    // kind is "num".
    const std::vector<std::array<const char*, 3>> head = {
        {"中文字体", "zh_font", "中文如 黑体"}, {"英文字体", "en_font", "英文如 Times New Roman"},
        {"字号", "size", "如 小二"},            {"对齐方式", "align", ""},
        {"加粗", "bold", "是否加粗"},           {"段前间距", "before", "单位：磅"},
        {"段后间距", "after", "单位：磅"},      {"行距类型", "line_type", ""},
        {"行距值", "line_val", "固定/最小值时填磅"}};
    for (const auto& [label, kind, hint] : head) {
      // For level "2" and kind "size" this gives the key "2_size". The string must be in `keep`
      // before its pointer is taken.
      keep.push_back(d + "_" + kind);
      want.push_back({label, keep.back().c_str(), kind, hint});
    }
  }
  // These 38 rows follow the 2 global ones and the 30 of the heading levels, 70 in all. They are
  // compared by position, so a row moved in the form fails here even if its text is unchanged.
  const std::vector<Row> rest = {
      {"正文", nullptr, nullptr, nullptr},
      {"中文字体", "body_zh_font", "zh_font", "中文如 宋体"},
      {"英文字体", "body_en_font", "en_font", "英文如 Times New Roman"},
      {"字号", "body_size", "size", "如 小四"},
      {"对齐方式", "body_align", "align", ""},
      {"行距类型", "body_line_type", "line_type", ""},
      {"行距值", "body_line_val", "line_val", "固定/最小值时填磅"},
      {"首行缩进", "body_indent", "indent", "单位：字符"},
      {"摘要·标题", nullptr, nullptr, nullptr},
      {"中文字体", "abs_t_zh_font", "zh_font", "中文如 黑体"},
      {"英文字体", "abs_t_en_font", "en_font", "英文如 Times New Roman"},
      {"字号", "abs_t_size", "size", "如 小二"},
      {"摘要·正文", nullptr, nullptr, nullptr},
      {"中文字体", "abs_zh_font", "zh_font", "中文如 宋体"},
      {"英文字体", "abs_en_font", "en_font", "英文如 Times New Roman"},
      {"字号", "abs_size", "size", "如 小四"},
      {"行距类型", "abs_line_type", "line_type", ""},
      {"行距值", "abs_line_val", "line_val", "固定/最小值时填磅"},
      {"参考文献（引用格式默认 GB/T 7714 顺序编码制）", nullptr, nullptr, nullptr},
      {"引用默认格式（GB/T 7714）", "ref_use_default", "ref_default", "勾选则下方参考文献项无需填写"},
      {"参考文献·标题", nullptr, nullptr, nullptr},
      {"中文字体", "ref_t_zh_font", "zh_font", "中文如 黑体"},
      {"英文字体", "ref_t_en_font", "en_font", "英文如 Times New Roman"},
      {"字号", "ref_t_size", "size", "如 小四"},
      {"参考文献·条目", nullptr, nullptr, nullptr},
      {"中文字体", "ref_i_zh_font", "zh_font", "中文如 宋体"},
      {"英文字体", "ref_i_en_font", "en_font", "英文如 Times New Roman"},
      {"字号", "ref_i_size", "size", "如 小四"},
      {"行距类型", "ref_i_line_type", "line_type", ""},
      {"行距值", "ref_i_line_val", "line_val", "固定/最小值时填磅"},
      {"1-9 条·悬挂缩进", "ref_i_hanging_1", "num", "单位：字符"},
      {"10-99 条·悬挂缩进", "ref_i_hanging_2", "num", "单位：字符"},
      {"100-999 条·悬挂缩进", "ref_i_hanging_3", "num", "单位：字符"},
      {"页面边距（留空用通用规范 2.5 厘米）", nullptr, nullptr, nullptr},
      {"上", "page_top", "num", "厘米"},
      {"下", "page_bottom", "num", "厘米"},
      {"左", "page_left", "num", "厘米"},
      {"右", "page_right", "num", "厘米"},
  };
  want.insert(want.end(), rest.begin(), rest.end());
  const auto& rows = gui::_MANUAL_FORM();
  // Must stop the test when the counts differ, since the loop indexes both lists with one counter.
  ASSERT_EQ(rows.size(), want.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1));
    EXPECT_EQ(rows[i].label, want[i].label);
    // Keeps null and "" apart: null becomes an empty optional, "" an optional holding an empty
    // text. A field that lost its blank hint would therefore not match.
    auto opt = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
    EXPECT_EQ(rows[i].key, opt(want[i].key));
    EXPECT_EQ(rows[i].kind, opt(want[i].kind));
    EXPECT_EQ(rows[i].hint, opt(want[i].hint));
  }
}

// The rules the dialog relies upon: prefixes and kinds, the size hints, and
// the two sections that bound the reference rows it hides.
TEST(ManualForm, PrefixRuleSizeHintsAndReferenceBounds) {
  const auto& rows = gui::_MANUAL_FORM();
  // The section decides the prefix of its keys. Two sections are left out on purpose, the global
  // defaults and the one of the citation format, because each holds one key with no common prefix.
  const std::vector<std::pair<std::string, std::string>> prefixes = {
      {"① 一级标题", "1_"}, {"② 二级标题", "2_"}, {"③ 三级标题", "3_"}, {"正文", "body_"},
      {"摘要·标题", "abs_t_"}, {"摘要·正文", "abs_"}, {"参考文献·标题", "ref_t_"}, {"参考文献·条目", "ref_i_"},
      {"页面边距（留空用通用规范 2.5 厘米）", "page_"}};
  std::string section, prefix;
  std::vector<std::string> size_hints;
  std::size_t ref_from = 0, ref_to = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const FormRow& r = rows[i];
    if (r.is_section()) {
      section = r.label;
      // The prefix must be cleared at each heading. Otherwise a section missing from the table
      // would inherit the one before it, and ref_use_default would be checked against "abs_".
      prefix.clear();
      for (const auto& [s, p] : prefixes)
        if (s == section) prefix = p;
      if (pyc::contains(r.label, "参考文献·标题")) ref_from = i;
      if (pyc::contains(r.label, "页面边距")) ref_to = i;
      continue;
    }
    if (prefix.empty()) continue;  // the two single keys
    SCOPED_TRACE(*r.key);
    ASSERT_TRUE(pyc::startswith(*r.key, prefix));
    const std::string short_key = r.key->substr(prefix.size());
    // Margins and hanging indents have the kind "num", so their key cannot tell it. Elsewhere the
    // rest of the key is the kind: "abs_t_size" without "abs_t_" gives "size".
    const bool numeric = prefix == "page_" || pyc::startswith(short_key, "hanging_");
    EXPECT_EQ(*r.kind, numeric ? "num" : short_key);
    // The section goes into the text because the field's label is the same everywhere; a hint
    // given to the wrong section then shows.
    if (*r.kind == "size") size_hints.push_back(section + "=" + *r.hint);
  }
  // Headings and the abstract's title suggest 小二, while body text, the abstract and both reference
  // sections suggest 小四.
  EXPECT_EQ(size_hints, (std::vector<std::string>{"① 一级标题=如 小二", "② 二级标题=如 小二", "③ 三级标题=如 小二",
                                                  "正文=如 小四", "摘要·标题=如 小二", "摘要·正文=如 小四",
                                                  "参考文献·标题=如 小四", "参考文献·条目=如 小四"}));
  // The hidden rows: the reference heading and entries, nothing else.
  EXPECT_EQ(ref_from, 52u);
  // Positions count from 0, so the loop below covers rows 53 to 64. The tick box ref_use_default
  // is row 51, in front of the first bound, and so stays outside the range it controls.
  EXPECT_EQ(ref_to, 65u);
  for (std::size_t i = ref_from + 1; i < ref_to; ++i)
    if (!rows[i].is_section()) {
      EXPECT_TRUE(pyc::startswith(*rows[i].key, "ref_")) << *rows[i].key;
    }
}

TEST(ManualForm, OptionListsAndTables) {
  // The sizes offered must be the names of the conversion table, in the same order and with none
  // missing, so that a size picked from the list can be converted.
  std::vector<std::string> sizes(std::begin(gui::_MANUAL_SIZES), std::end(gui::_MANUAL_SIZES));
  std::vector<std::string> table;
  for (const auto& s : gui::_CN_SIZE_PT) table.emplace_back(s.name);
  EXPECT_EQ(sizes, table);
  EXPECT_EQ(sizes.size(), 16u);
  EXPECT_EQ(std::vector<std::string_view>(std::begin(gui::_MANUAL_LINE_TYPES), std::end(gui::_MANUAL_LINE_TYPES)),
            (std::vector<std::string_view>{"单倍行距", "1.5倍行距", "2倍行距", "固定值(磅)", "最小值(磅)"}));
  EXPECT_EQ(std::vector<std::string_view>(std::begin(gui::_MANUAL_ALIGNS), std::end(gui::_MANUAL_ALIGNS)),
            (std::vector<std::string_view>{"居中", "左对齐", "右对齐", "两端对齐"}));
  // Every offered alignment has a code, and the two tables are inverses.
  for (const auto& [code, label] : gui::ALIGN_DISPLAY) EXPECT_EQ(gui::table_get(gui::ALIGN_CODE, label), code);
  for (auto a : gui::_MANUAL_ALIGNS) EXPECT_TRUE(gui::table_get(gui::ALIGN_CODE, a)) << a;
  // An alignment outside the table has no label. The summary then shows the bare code, as its case
  // with "distribute" expects.
  EXPECT_FALSE(gui::table_get(gui::ALIGN_DISPLAY, "distribute"));
}

// --- the converters and the builder -------------------------------------------

TEST(ManualConverters, NumbersSizesLinesAlignments) {
  using O = std::optional<std::string>;
  struct NumCase {
    O in;
    std::optional<double> out;
  };
  // Numbers are read as Python's float() reads them: blanks around them, full-width digits and
  // single underscores pass, while a full-width point, a comma or a double underscore does not.
  // Beyond that, the value must be finite, which refuses "nan" and "Infinity", and also "1e400",
  // which is too large for a double.
  const std::vector<NumCase> nums = {
      {"12", 12.0}, {" 1.5 ", 1.5}, {"-2", -2.0}, {"1e1", 10.0}, {"１２", 12.0}, {"5.", 5.0}, {".5", 0.5},
      {"1_000", 1000.0}, {"\u3000" "3\u2003", 3.0}, {"1,5", {}}, {"1,000", {}}, {"12磅", {}}, {"１２．５", {}},
      {"", {}}, {std::nullopt, {}}, {"nan", {}}, {"NaN", {}}, {"-inf", {}}, {"Infinity", {}}, {"INFINITY", {}},
      {"1e400", {}}, {"-1e309", {}}, {"1__0", {}}, {"2.5cm", {}}};
  for (const auto& c : nums) EXPECT_EQ(gui::_m_num(c.in), c.out) << c.in.value_or("<none>");

  // `sz` counts half points, so 小四, 12 points, is 24, and 五号, 10.5 points, is the whole number 21.
  struct SizeCase {
    O in;
    std::optional<std::int64_t> sz;
  };
  // A number is doubled and cut toward zero: "10.3" gives 20.6 and so 20, "-7.9" gives -15.8 and
  // so -15. The result must fit 64 bits: 4e18 doubles to 8e18 and passes, while
  // 4611686018427387903.5 rounds to 2^62 as a double and its double, 2^63, is refused. Names must
  // match exactly, so a blank before 小四 is enough to refuse it.
  const std::vector<SizeCase> sizes = {{"小四", 24}, {"五号", 21}, {"小六", 13}, {"七号", 11}, {"初号", 84},
                                       {"八号", 10}, {"10.3", 20}, {"0", 0}, {"-7.9", -15}, {"小七", {}},
                                       {"", {}}, {std::nullopt, {}}, {"inf", {}}, {"nan", {}},
                                       {"4611686018427387903.5", {}}, {"4e18", 8000000000000000000},
                                       // Every name, and names that are none here.
                                       {"小初", 72}, {"一号", 52}, {"小一", 48}, {"二号", 44}, {"小二", 36},
                                       {"三号", 32}, {"小三", 30}, {"四号", 28}, {"小五", 18}, {"六号", 15},
                                       {"小八", {}}, {"四", {}}, {"小四号", {}}, {" 小四", {}},
                                       // Signed numbers, truncated fractions, units.
                                       {"+12", 24}, {"-0.2", 0}, {"10.74", 21}, {"12磅", {}}, {"12pt", {}},
                                       {"2.5cm", {}}, {"2字符", {}}, {"１２", 24}};
  for (const auto& c : sizes) {
    const auto got = gui::_m_sz(c.in);
    // Asserted, since the values are read below only where there is a result; a case that differs
    // here has nothing more to compare.
    ASSERT_EQ(got.has_value(), c.sz.has_value()) << c.in.value_or("<none>");
    if (got) {
      EXPECT_EQ(got->sz, *c.sz) << *c.in;
      // The text typed is kept next to the half points, so that a named size can still be shown by
      // its name.
      EXPECT_EQ(got->size, *c.in);
    }
  }

  struct LineCase {
    O rule, val;
    std::string want;  // the dumped pair, or "none"
  };
  const std::vector<LineCase> lines = {
      {"1.5倍行距", "x", R"(["auto", 360])"},     {"单倍行距", std::nullopt, R"(["single", 240])"},
      {"2倍行距", "20", R"(["auto", 480])"},      {"固定值(磅)", "20", R"(["exact", 20.0])"},
      {"固定值(磅)", "0", R"(["exact", 0.0])"},   {"最小", "-1", R"(["atLeast", -1.0])"},
      {"固定值(磅)", std::nullopt, "none"},       {"最小值(磅)", "12磅", "none"},
      {"最小值(磅)", "inf", "none"},              {std::nullopt, "20", "none"},
      {"", "20", "none"},                         {"双倍行距", "20", "none"},
      {" 单倍行距", "20", "none"}};
  for (const auto& c : lines) {
    const auto got = gui::_m_line(c.rule, c.val);
    // Comparing the dumped text also fixes the type of the number: multiples are integers, point
    // values are floats such as 20.0.
    EXPECT_EQ(got ? pyc::json::dumps(Json::array({got->rule, got->val})) : "none", c.want)
        << c.rule.value_or("<none>");
  }

  // The converter takes the label shown in the form and returns the code for the profile. A code
  // given as input is no label and yields nothing, and blanks are not stripped.
  EXPECT_EQ(gui::_m_align(O("两端对齐")), "both");
  EXPECT_EQ(gui::_m_align(O("居中")), "center");
  EXPECT_EQ(gui::_m_align(O("center")), std::nullopt);
  EXPECT_EQ(gui::_m_align(O(" 居中")), std::nullopt);
  EXPECT_EQ(gui::_m_align(std::nullopt), std::nullopt);
}

// A length typed with a unit is kept in the field's own unit: centimetres
// for the margins, points for spacings and line values, characters for the
// indents; anything else is refused.
TEST(ManualAmounts, UnitsConvertToTheFieldsUnitOrAreRefused) {
  using O = std::optional<std::string>;
  // Converted amounts come back as text, so the comparison goes down to the last digit that repr
  // prints. An inch is 2.54 cm and 72 points, which gives both factors.
  const std::string pt_of_3cm = pyc::repr(3 * 72 / 2.54);  // 85.03937007874016
  const std::string cm_of_85pt = pyc::repr(85 * 2.54 / 72);  // 2.9986111111111113
  struct Case {
    std::string key, in;
    O out;
  };
  // A number without a unit comes back just as typed, blanks included. One with the field's own
  // unit loses the unit but keeps its digits, so "3cm" gives "3". A converted one is printed as a
  // float, so "30mm" gives "3.0". An indent in characters has no fixed length, so "2cm" is refused
  // there.
  const std::vector<Case> cases = {
      // margins, in centimetres
      {"page_top", "3", "3"}, {"page_top", " 2.5 ", " 2.5 "}, {"page_left", "3厘米", "3"}, {"page_left", "3cm", "3"},
      {"page_left", "3 cm", "3"}, {"page_left", "3 CM", "3"}, {"page_right", "30mm", "3.0"},
      {"page_right", "30毫米", "3.0"}, {"page_right", "25 mm", "2.5"}, {"page_bottom", "85磅", cm_of_85pt},
      {"page_bottom", "85pt", cm_of_85pt}, {"page_bottom", "72pt", "2.54"},
      // spacings and line values, in points
      {"1_before", "12", "12"}, {"1_before", "12磅", "12"}, {"2_after", "6 pt", "6"},
      {"body_line_val", "3cm", pt_of_3cm}, {"abs_line_val", "30mm", pt_of_3cm}, {"3_after", "2.54厘米", "72.0"},
      // indents, in characters
      {"body_indent", "2", "2"}, {"body_indent", "2字符", "2"}, {"body_indent", "2 字", "2"},
      {"ref_i_hanging_2", "4字符", "4"},
      // refused: no number, a unit the field does not take, a unit alone, words
      {"page_top", "三厘米", {}}, {"page_top", "3米", {}}, {"page_top", "cm", {}}, {"page_top", "3,5cm", {}},
      {"page_top", "2字符", {}}, {"page_top", "inf", {}}, {"page_top", "3 cm cm", {}}, {"1_before", "abc", {}},
      {"1_before", "12磅磅", {}}, {"body_indent", "2cm", {}}, {"body_indent", "两个字", {}},
      {"ref_i_hanging_1", "1e400", {}},
      // fields that hold no amount keep what was typed
      {"1_size", "小二", "小二"}, {"body_zh_font", "3cm", "3cm"}, {"no_such_key", "x", "x"}};
  for (const Case& c : cases) EXPECT_EQ(gui::_manual_amount(c.key, c.in), c.out) << c.key << " " << c.in;

  // The message names the field by its section and label; the rest is read.
  const Json ok = gui::_convert_manual_amounts(
                      J(R"({"1_zh_font": "黑体", "page_top": "30mm", "1_bold": true, "body_line_val": "1cm"})"))
                      .values;
  // Values that are no amounts, such as the font and the boolean, pass through with their type
  // unchanged, and the keys keep their order. For the line value, 1 cm becomes 72 / 2.54, about
  // 28.35 points.
  EXPECT_EQ(pyc::json::dumps(ok), pyc::json::dumps(J(R"({"1_zh_font": "黑体", "page_top": "3.0", "1_bold": true,
                                                          "body_line_val": ")" + pyc::repr(72 / 2.54) + "\"}")));
  struct Refusal {
    std::string key, text, name, unit;
  };
  for (const Refusal& r : std::vector<Refusal>{{"1_before", "abc", "① 一级标题 · 段前间距", "磅"},
                                               {"page_left", "3米", "页面边距 · 左", "厘米"},
                                               {"ref_i_hanging_3", "2cm", "参考文献·条目 · 100-999 条·悬挂缩进", "字符"},
                                               {"body_indent", "x", "正文 · 首行缩进", "字符"}}) {
    // The valid margin beside each bad field shows that a good amount does not hide the refusal,
    // and that the key reported is that of the bad one.
    const gui::ManualAmounts got = gui::_convert_manual_amounts(Json{{"page_top", "3cm"}, {r.key, r.text}});
    ASSERT_TRUE(got.refusal) << r.key;
    EXPECT_EQ(got.key, r.key);
    // The name joins section and label, since a label such as 左 says too little alone. The
    // section's bracketed note is dropped: the margins appear as 页面边距 without the remark on the
    // default.
    EXPECT_TRUE(pyc::startswith(*got.refusal, "「" + r.name + "」填写的「" + r.text + "」无法识别。")) << *got.refusal;
    EXPECT_NE(got.refusal->find("单位：" + r.unit), std::string::npos) << *got.refusal;
  }
  // An empty map is no error: fields left blank ask for nothing, so there is nothing to refuse.
  EXPECT_FALSE(gui::_convert_manual_amounts(Json::object()).refusal);
}

// A path's stem as os.path.splitext gives it: dots in folders and leading
// dots never count.
TEST(BaseNoExt, StemsOfPaths) {
  // The last dot of the last component counts, even with nothing after it: "x." gives "x". In
  // "/h/u/..x" the dots lead the name and stay, while "..x.y" loses ".y". A path that ends in a
  // slash has an empty last component, so it is unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/论文.final.docx", "a/论文.final"}, {"a.b/c", "a.b/c"}, {"a/.profile", "a/.profile"}, {"x.", "x"},
      {"论文.doc", "论文"},                   {"/h/u/..x", "/h/u/..x"}, {"/h/u/..x.y", "/h/u/..x"}, {"", ""},
      {"report", "report"},                  {"a/b.c/", "a/b.c/"},  {".", "."}};
  for (const auto& [in, out] : cases) EXPECT_EQ(gui::_base_no_ext(in), out) << in;
}

// The key naming a manual profile file, against Python's json.dumps with
// sorted keys and hashlib over the same values.
TEST(ManualValuesKey, AsPythonComputesIt) {
  // Each value covers a way for the two serialisers to differ: keys given out of order, quotes and
  // backslashes, control characters (Python leaves \x7f as it is), characters outside the basic
  // plane, and keys that must be sorted by code point, where the full-width Ａ comes after é.
  const std::vector<Json> table = {
      Json::object(),
      Json{{"1_bold", true}, {"ref_use_default", true}},
      Json{{"1_size", "小二"}, {"1_bold", true}},
      Json{{"body_zh_font", "方正小标宋简体"}, {"global_en_font", "Times New Roman"}},
      Json{{"z", "say \"hi\""}, {"a", "C:\\路径\\"}},
      Json{{"ctl", std::string("\b\f\n\r\t\x01\x1f\x7f")}},
      Json{{"ext", "𠀀 and 😀"}, {"Ａ", "full-width key"}, {"a", "ascii key"}, {"é", "Latin"}},
  };
  // One process handles the whole table: it takes the list as its argument and prints the first
  // ten hex digits of each SHA-1 on a line of its own, in the table's order.
  std::string script = "import hashlib,json,sys\nfor v in json.loads(sys.argv[1]):\n"
                       "    print(hashlib.sha1(json.dumps(v,sort_keys=True,ensure_ascii=False).encode()).hexdigest()[:10])";
  // The option -I keeps the user's Python settings and packages out of the result, and the time
  // limit stops a hung interpreter from blocking the tests.
  auto r = pyc::run_process({"/usr/bin/python3", "-I", "-c", script, pyc::json::dumps(Json(table))},
                            std::chrono::seconds(30));
  ASSERT_EQ(r.status, 0) << r.err;
  // The output ends with a newline. Without the strip, the split would give one empty entry too
  // many and the size check below would fail.
  const std::vector<std::string> want = pyc::split(pyc::strip(r.out), "\n");
  ASSERT_EQ(want.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(pyc::json::dumps(table[i]));
    EXPECT_EQ(gui::_manual_values_key(table[i]), want[i]);
    // The file name depends on the values alone: the same form values lead to the same file, and
    // changed ones to another.
    EXPECT_EQ(gui::_manual_profile_file_for(table[i]),
              pyc::temp_dir() / ("vbk_manual_profile_" + want[i] + ".json"));
  }
  // Ties the key to its definition without Python: an empty map is serialised as "{}", and its
  // hash is cut to ten digits.
  EXPECT_EQ(gui::_manual_values_key(Json::object()), gui::_sha1_hex("{}").substr(0, 10));
}

// Each worked example: our profile's text equals Python's json.dumps(...,
// ensure_ascii=False, indent=2) of the profile the table states.
TEST(ManualProfile, WorkedExamplesAsPythonWritesThem) {
  const auto rows = qmtest::read_oracle_table("manual_profile_cases.tsv");
  // A table that was cut short or read as empty would let the loop pass with little or nothing
  // checked.
  ASSERT_GE(rows.size(), 19u);
  // The columns are the case's name, the form values as JSON, and the expected profile as text.
  // Comparing text and not parsed values also checks the order of keys and the spelling of
  // numbers.
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 3u);
    SCOPED_TRACE(r[0]);
    const Json profile = gui::_build_manual_profile(J(r[1]));
    EXPECT_EQ(pyc::json::dumps(profile, {.indent = 2}), qmtest::json_text(r[2]));
  }
}

TEST(ManualProfile, GeneratorReproducesCommittedTable) {
  // The generator is a Python script, so this test needs the interpreter; the worked examples
  // above read the committed table and do not.
  QM_REQUIRE_PYTHON();
  qmtest::expect_generator_reproduces("gen_manual_profile.py", {"manual_profile_cases.tsv"});
}

TEST(ManualProfile, ValuesThatAreNoMapGiveTheEmptyProfile) {
  const std::string empty = pyc::json::dumps(gui::_build_manual_profile(Json::object()));
  // Each of these is valid JSON but no map of form values. The builder must treat them as an empty
  // form and neither fail nor read into them.
  for (const char* v : {"null", "[]", "\"x\"", "3", "true"})
    EXPECT_EQ(pyc::json::dumps(gui::_build_manual_profile(J(v))), empty) << v;
  // The empty profile is not an empty object: it still names the three heading styles and the
  // default reference format, which later steps can find without any field filled in.
  EXPECT_EQ(empty,
            R"({"source": "手动填写格式", "manual": true, "comment_count": 0, "headingStyles": {"1": {"styleId": )"
            R"("Heading1", "name": "标题 1"}, "2": {"styleId": "Heading2", "name": "标题 2"}, "3": {"styleId": )"
            R"("Heading3", "name": "标题 3"}}, "levels": {"reference": {"style": "gb7714", "format": "sequential"}}})");
}

// --- the summary ------------------------------------------------------------------

TEST(ProfileSummary, LinesForProfileContents) {
  // A section that gets a line but states no Latin font shows this default. The default alone does
  // not make a line: an abstract title given as plain text yields none.
  const std::string tnr = "英文 Times New Roman(默认)";
  const std::string fallback = "（未从模板提取到明确的格式要求，将按通用规范处理。）";
  // 60 characters once stripped: 13 Chinese ones and 47 times k. The summary must strip first and
  // then cut to 40, leaving the 13 and 27 k; cutting first would spend ten places on the blanks.
  // The cut counts code points, as one in bytes could split a character.
  const std::string sixty = std::string(10, ' ') + "关键词一二三四五六七八九十" + std::string(47, 'k') + " \u3000";
  struct Case {
    std::string profile, lines;
  };
  // Template margins are twips, 1440 to 2.54 cm; one unreadable side turns the line into 已提取. Half
  // points are halved and rounded down: 21 gives 10, "-5" gives -3. `body.line` counts twentieths
  // of a point, so "370" gives 18, and "19" gives 0 and is left out. A `line_val` of 0 still
  // blocks `line`, while null lets it through. The first source with a section supplies it whole:
  // with a body in `levels`, the 黑体 in `spec` is not used.
  const std::vector<Case> cases = {
      {R"({})", fallback},
      {R"({"spec":{"page":{"top_cm":2.8,"bottom_cm":2.5,"left_cm":3.0,"right_cm":2.5}}})",
       "· 页边距：上 2.8 下 2.5 左 3.0 右 2.5（厘米）"},
      {R"({"spec":{"page":{"top_cm":"2.8","bottom_cm":"2.5","left_cm":"3","right_cm":"2.5"}}})",
       "· 页边距：上 2.8 下 2.5 左 3 右 2.5（厘米）"},
      {R"({"page":{"top":"1440","bottom":"1440","left":"1800","right":"1800"}})",
       "· 页边距：上 2.54 下 2.54 左 3.17 右 3.17（厘米）"},
      {R"({"page":{"top":"1440","bottom":null,"left":"1800","right":"1800"}})", "· 页边距：已提取"},
      {R"({"page":{"top":"1440","bottom":"x","left":"1800","right":"1800"}})", "· 页边距：已提取"},
      {R"({"page":{"top":1701,"bottom":" 1134 ","left":0,"right":-567}})",
       "· 页边距：上 3.00 下 2.00 左 0.00 右 -1.00（厘米）"},
      // A `spec` page whose top_cm is 0 or "", or missing, gives way to the template's twips.
      {R"({"spec":{"page":{"top_cm":0,"bottom_cm":2}},"page":{"top":"1440","bottom":"1440","left":"1800","right":"1800"}})",
       "· 页边距：上 2.54 下 2.54 左 3.17 右 3.17（厘米）"},
      {R"({"spec":{"page":{"top_cm":"","bottom_cm":2}},"page":{"top":"567","bottom":"567","left":"567","right":"567"}})",
       "· 页边距：上 1.00 下 1.00 左 1.00 右 1.00（厘米）"},
      {R"({"spec":{"page":{"bottom_cm":2.5}}})", fallback},
      {R"({"spec":{"page":{"top_cm":2.5,"left_cm":3}}})", "· 页边距：上 2.5 下 未注明 左 3 右 未注明（厘米）"},
      {R"({"levels":{"body":{"zh_font":"宋体","sz":24,"indent_chars":2,"line_val":20}}})",
       "· 正文：字体 宋体，" + tnr + "，字号 12，首行缩进 2 字符，行距 20 磅"},
      {R"({"levels":{"body":{"zh_font":"宋体","sz":24,"size":"小四","indent_chars":2,"line_val":20}}})",
       "· 正文：字体 宋体，" + tnr + "，字号 小四，首行缩进 2 字符，行距 20 磅"},
      {R"({"levels":{"body":{"sz":21}}})", "· 正文：" + tnr + "，字号 10"},
      {R"({"levels":{"body":{"sz":"-5"}}})", "· 正文：" + tnr + "，字号 -3"},
      {R"({"levels":{"body":{"sz":"abc","en_font":"Arial"}}})", "· 正文：英文 Arial"},
      {R"({"levels":{"body":{"sz":true,"zh_font":true}}})", "· 正文：字体 True，" + tnr},
      {R"({"body":{"font":"宋体","size":"24","firstLineChars":"200","line":"360"}})",
       "· 正文：字体 宋体，" + tnr + "，字号 24，首行缩进 200 字符，行距 18 磅"},
      {R"({"body":{"line":"370","indent_chars":0,"firstLineChars":"200"}})",
       "· 正文：" + tnr + "，首行缩进 200 字符，行距 18 磅"},
      {R"({"body":{"line":"19"}})", "· 正文：" + tnr},
      {R"({"body":{"line":"abc"}})", "· 正文：" + tnr},
      {R"({"body":{"line_val":0,"line":"400"}})", "· 正文：" + tnr},
      {R"({"body":{"line_val":null,"line":400}})", "· 正文：" + tnr + "，行距 20 磅"},
      {R"({"levels":{"body":{"line_val":360.0}},"spec":{"body":{"zh_font":"黑体"}}})", "· 正文：" + tnr + "，行距 360.0 磅"},
      {R"({"levels":{"1":{"zh_font":"黑体","sz":32,"align":"center","bold":true}}})",
       "· 一级标题：字体 黑体，" + tnr + "，字号 16，对齐 居中，加粗"},
      {R"({"spec":{"h2":{"font":"黑体","align":"distribute","bold":false}}})",
       "· 二级标题：字体 黑体，" + tnr + "，对齐 distribute"},
      {R"({"headings":{"3":{"font":"楷体","size":"28","line":"400"}},"levels":{"1":{"align":"both"}}})",
       "· 一级标题：" + tnr + "，对齐 两端对齐\n· 三级标题：字体 楷体，" + tnr + "，字号 28"},
      {R"({"levels":{"reference":{"style":"gb7714","format":"sequential"}}})", "· 参考文献：" + tnr},
      {R"({"levels":{"abstract":{"zh_font":"宋体","en_font":"Arial","sz":24},"table":""},"spec":{"table":"三线表","toc":5}})",
       "· 摘要：中文字体 宋体，英文 Arial\n· 表格：三线表"},
      {R"({"spec":{"keywords":)" + pyc::json::dumps(sixty) + "}}",
       "· 关键词：" + pyc::cp_prefix(pyc::strip(sixty), 40)},
      {R"({"spec":{"footnote":" \u3000 ","ack":{"zh_font":"宋体"},"abstract_title":"小二"},"levels":{"reference_heading":{"zh_font":"黑体"}}})",
       fallback},
      // All of it, in the summary's order.
      {R"({"spec":{"page":{"top_cm":2.5,"bottom_cm":2.5,"left_cm":3,"right_cm":2.5},"figure":"图题居中"},
           "levels":{"footnote":{"font":"宋体"},"3":{"zh_font":"黑体"},"1":{"zh_font":"黑体"},
                     "body":{"zh_font":"宋体"},"title":{"en_font":"Arial"}}})",
       "· 页边距：上 2.5 下 2.5 左 3 右 2.5（厘米）\n· 正文：字体 宋体，" + tnr + "\n· 一级标题：字体 黑体，" + tnr +
           "\n· 三级标题：字体 黑体，" + tnr + "\n· 论文题目：英文 Arial\n· 插图：图题居中\n· 脚注：中文字体 宋体，" + tnr},
  };
  // The lines are joined so that one comparison checks their number, order and wording. The order
  // is the summary's own: the last case gives its levels shuffled and still expects body,
  // headings, title, figure, footnote.
  for (const auto& c : cases) EXPECT_EQ(pyc::join(gui::_profile_summary(J(c.profile)), "\n"), c.lines) << c.profile;
}

// --- the field values ----------------------------------------------------------------

TEST(FieldValue, TextsForCandidatesAndContents) {
  // The order of the paths is their precedence. Here the half points come before the size's name,
  // so a body with 24 and 小四 shows "12", where the summary shows 小四.
  const std::vector<KeyPath> size = {{"levels", "body", "sz"}, {"levels", "body", "size"}};
  // The two paths hold different units, centimetres and twips, and the path decides about
  // conversion: "1440" under `page` becomes "2.54", while the same text under `spec` and `page` is
  // shown as it stands.
  const std::vector<KeyPath> margin = {{"spec", "page", "top_cm"}, {"page", "top"}};
  // Of these, `line` under `body` is in twentieths of a point and is divided by 20, so "400" gives
  // "20"; a `line_val` is already in points and is shown unchanged.
  const std::vector<KeyPath> line = {
      {"levels", "body", "line_val"}, {"spec", "body", "line_val"}, {"body", "line_val"}, {"body", "line"}};
  const std::vector<KeyPath> indent = {{"levels", "body", "indent_chars"}, {"body", "firstLineChars"}};
  const std::vector<KeyPath> ref = {{"levels", "reference"}, {"spec", "reference"}, {"refExample"}, {"reference"}};
  struct Case {
    std::vector<KeyPath> candidates;
    std::string profile, text;
  };
  // Null, "", an empty list and an empty object give way to the next path, but 0 and false are
  // values and stop the search: a `top_cm` of 0 shows "0" here, where the summary moves on to the
  // twips. Text that is no number is shown as it is. The case of 1e300 expects the halved value in
  // full digits, as Python prints an integer, so it must not pass through a 64-bit type.
  const std::vector<Case> cases = {
      {size, R"({"levels":{"body":{"sz":24,"size":"小四"}}})", "12"},
      {size, R"({"levels":{"body":{"sz":21}}})", "10"},
      {size, R"({"levels":{"body":{"sz":"小四"}}})", "小四"},
      {size, R"({"levels":{"body":{"sz":"","size":"小四"}}})", "小四"},
      {size, R"({"levels":{"body":{"sz":0}}})", "0"},
      {size, R"({"levels":{"body":{"sz":"-5"}}})", "-3"},
      {size, R"({"levels":{"body":{"sz":" 32.9 "}}})", "16"},
      {size, R"({"levels":{"body":{"sz":true}}})", "True"},
      {size, R"({"levels":{"body":{"sz":"inf"}}})", "inf"},
      {size, R"({"levels":{"body":{"sz":1e300}}})",
       "50000000000000002625238012760221012435223429055407957745792705775590122899445409789318568754022393202185222191"
       "64419390884712616176802152878223960923933534914241936004632879018689151168973940450296844766174853999725405595"
       "19483820440037326371390071247289629394410028421419057834736098193432729700270080"},
      {size, R"({"levels":{"body":[]}})", ""},
      {margin, R"({"spec":{"page":{"top_cm":2.8}}})", "2.8"},
      {margin, R"({"spec":{"page":{"top_cm":3.0}}})", "3.0"},
      {margin, R"({"spec":{"page":{"top_cm":0}},"page":{"top":"1440"}})", "0"},
      {margin, R"({"spec":{"page":{"top_cm":false}}})", "False"},
      {margin, R"({"page":{"top":"1440"}})", "2.54"},
      {margin, R"({"page":{"top":1701}})", "3.00"},
      {margin, R"({"page":{"top":"abc"}})", "abc"},
      {margin, R"({"page":{"top":null}})", ""},
      {{{"spec", "page", "top"}}, R"({"spec":{"page":{"top":"1440"}}})", "1440"},
      {line, R"({"body":{"line":"400"}})", "20"},
      {line, R"({"body":{"line":"370"}})", "18"},
      {line, R"({"body":{"line":"double"}})", "double"},
      {line, R"({"levels":{"body":{"line_val":20}},"body":{"line":"400"}})", "20"},
      {line, R"({"levels":{"body":{"line_val":360.0}}})", "360.0"},
      {indent, R"({"levels":{"body":{"indent_chars":0}},"body":{"firstLineChars":"200"}})", "0"},
      {indent, R"({"body":{"firstLineChars":"200"}})", "200"},
      {{{"levels", "1", "align"}, {"spec", "h1", "align"}}, R"({"spec":{"h1":{"align":"center"}}})", "center"},
      {ref, R"({"levels":{"reference":{}},"refExample":[],"spec":{"reference":""}})", ""},
      {{{"levels", "body", "zh_font"}}, R"({"levels":{"body":{"zh_font":" 宋体 "}}})", " 宋体 "},
      {size, R"({"levels":"x"})", ""},
      {{}, R"({"levels":{"body":{"sz":24}}})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::_field_value(J(c.profile), c.candidates), c.text) << c.profile;
  // A list or a record only needs to show something.
  EXPECT_NE(gui::_field_value(J(R"({"refExample":["[1] 甲","[2] 乙"]})"), ref), "");
  // The exact text is left open for lists and records, so their layout may change without breaking
  // this test.
  EXPECT_NE(gui::_field_value(J(R"({"levels":{"reference":{"style":"gb7714"}}})"), ref), "");
}

TEST(DeepGet, ValuesOfAnyTypeAndMissingSteps) {
  const Json p = J(R"({"a":{"b":{"c":0,"d":"","e":false,"f":[1]},"s":"text"}})");
  // Zero, empty text and false come back as they are and not as null, so a caller can tell a
  // stored value from a missing one.
  EXPECT_EQ(gui::_deep_get(p, {"a", "b", "c"}), Json(0));
  EXPECT_EQ(gui::_deep_get(p, {"a", "b", "d"}), Json(""));
  EXPECT_EQ(gui::_deep_get(p, {"a", "b", "e"}), Json(false));
  EXPECT_EQ(gui::_deep_get(p, {"a", "b", "f"}), J("[1]"));
  // A step into something that is no object gives null and no error. That holds for a text, and
  // also for a list: "0" is not taken as an index.
  EXPECT_TRUE(gui::_deep_get(p, {"a", "s", "x"}).is_null());
  EXPECT_TRUE(gui::_deep_get(p, {"a", "b", "f", "0"}).is_null());
  EXPECT_TRUE(gui::_deep_get(p, {"z"}).is_null());
  // With no steps to take, the result is the whole value that was passed in.
  EXPECT_EQ(gui::_deep_get(p, {}), p);
}

}  // namespace
