// The keywords line and the hanging indents of reference entries: the
// labels and their colons, the width of an entry's number, and the tier an
// entry takes (ruled forms: unusable tiers count as absent).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "headings_fix/headings_fix.hpp"
#include "pyc/json.hpp"

namespace {

using namespace headings_fix;

// A line counts only if it opens with the label, has the colon belonging to the label's language,
// and has something other than white space after it. White space inside the label is accepted,
// U+3000 included. An absent text is not a keywords line.
TEST(FixerReferences, KeywordsLines) {
  struct Case {
    std::optional<std::string> text;
    bool want;
  } cases[] = {
      {"关键词：知识图谱；深度学习", true},
      {"Key words: deep learning", true},
      {"KEYWORDS:AI", true},
      {"关 键 词：知识图谱", true},
      {"\u3000关\u3000键\u3000词：\u3000图谱", true},
      {"key\x1cwords:x", true},  // U+001C is white space for Python's \s
      {"关键词:知识图谱", false},   // ASCII colon after the Chinese label
      {"Keywords：AI", false},      // full-width colon after the English label
      {"关键词：", false},
      {"关键词： \u3000", false},
      {"关键词", false},
      {"关键字：图谱", false},
      {"本文关键词：图谱", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) EXPECT_EQ(_is_keywords_line(c.text), c.want) << c.text.value_or("None");
}

// The width is the number of digits as typed, not the size of the value: "[0012]" gives 4. It
// stops at four, so "[12345]" also gives 4. Full-width and Arabic-Indic digits count one per
// character, whatever their length in bytes. The brackets are optional and need not close, but
// full-width square brackets are not accepted, although full-width round ones are.
TEST(FixerReferences, EntryNumberWidth) {
  struct Case {
    std::optional<std::string> text;
    std::optional<int> want;
  } cases[] = {
      {"[1] 张三. 论文[J].", 1}, {"（12）李四", 2},    {"103. Smith J.", 3}, {"[0012] x", 4},
      {"[12345] x", 4},          {"  [5]", 1},         {"[ 7 ] x", 1},       {"5、王五", 1},
      {"[１２] 全角", 2},        {"[\u0661] x", 1},    {"2019年研究", 4},    {"[1", 1},
      {"A. Smith", std::nullopt}, {"[x]", std::nullopt}, {"［1］ 全角括号", std::nullopt},
      {"", std::nullopt},         {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(_ref_number_digits(c.text), c.want) << c.text.value_or("None");
}

// The tier whose digits equal the entry's width is chosen; a width without a tier takes the last
// one, and an entry without a number the first. The requirement comes back with its former
// hanging_chars and hanging_cm removed and the tier's own value put in, in chars if the tier has
// them and otherwise in cm.
TEST(FixerReferences, EntryRequirementFromItsTier) {
  const Json cm_tiers = Json::parse(R"([{"digits": 1, "cm": 0.6}, {"digits": 2, "cm": 0.74}])");
  // The base carries hanging_chars on purpose: a tier given in cm must remove it, or the entry
  // would have two competing indents.
  const Json base = {{"zh_font", "宋体"}, {"hanging_chars", 2}, {"indent_type", "hanging"}, {"hanging_tiers", cm_tiers}};
  struct Case {
    const char* name;
    Json req;
    std::optional<std::string> text;
    Json want;  // the whole requirement returned
  } cases[] = {
      {"width 1", base, "[5] x",
       Json::parse(R"({"zh_font": "宋体", "indent_type": "hanging", "hanging_tiers": [{"digits": 1, "cm": 0.6},
                   {"digits": 2, "cm": 0.74}], "hanging_cm": 0.6})")},
      {"width 2", base, "[12] x", nullptr},
      {"no three-digit tier: the last", base, "[123] x", nullptr},
      {"no number: the first", base, "Smith J.", nullptr},
      {"manual tiers", Json::parse(R"({"hanging_cm": 0.5, "hanging_tiers": [{"digits": 1, "chars": 1.5},
                                   {"digits": 2, "chars": 0}]})"),
       "[12] x", Json::parse(R"({"hanging_tiers": [{"digits": 1, "chars": 1.5}, {"digits": 2, "chars": 0}],
                              "hanging_chars": 0})")},
      {"tier without chars or cm", Json::parse(R"({"hanging_tiers": [{"digits": 1}]})"), "[1] x",
       Json::parse(R"({"hanging_tiers": [{"digits": 1}], "hanging_cm": null})")},
      {"digits 2.0 match", Json::parse(R"({"hanging_tiers": [{"digits": 2.0, "cm": 1}, {"digits": 1, "cm": 2}]})"),
       "[12]", Json::parse(R"({"hanging_tiers": [{"digits": 2.0, "cm": 1}, {"digits": 1, "cm": 2}], "hanging_cm": 1})")},
      {"digits as text never match",
       Json::parse(R"({"hanging_tiers": [{"digits": "2", "cm": 1}, {"digits": 1, "cm": 2}]})"), "[12]",
       Json::parse(R"({"hanging_tiers": [{"digits": "2", "cm": 1}, {"digits": 1, "cm": 2}], "hanging_cm": 2})")},
      {"chars null takes cm", Json::parse(R"({"hanging_tiers": [{"digits": 1, "chars": null, "cm": 0.6}]})"), "[1]",
       Json::parse(R"({"hanging_tiers": [{"digits": 1, "chars": null, "cm": 0.6}], "hanging_cm": 0.6})")},
      {"records only", Json::parse(R"({"hanging_tiers": [3, {"digits": 2, "cm": 0.74}, "x"]})"), "[1]",
       Json::parse(R"({"hanging_tiers": [3, {"digits": 2, "cm": 0.74}, "x"], "hanging_cm": 0.74})")},
  };
  // Two cases are easy to break. In "manual tiers" the chosen value is 0 chars, which is a real
  // value and must not fall through to cm. In "records only" the 3 and the "x" are passed over,
  // which leaves one tier for two digits; "[1]" has no match, so it takes that tier as the last
  // and gets 0.74.
  for (const Case& c : cases) {
    const Json got = _ref_entry_spec_for_text(c.text, c.req);
    // A null expectation means that only the rule on units is checked in the loop; the values for
    // those entries are asserted after it.
    if (!c.want.is_null()) {
      EXPECT_EQ(pyc::json::dumps(got), pyc::json::dumps(c.want)) << c.name;
    }
    // Holds for every case: the result never states the indent in both units.
    EXPECT_FALSE(got.contains("hanging_cm") && got.contains("hanging_chars")) << c.name;
  }
  // Width 2 matches the second tier. Width 3 matches none and falls to the last, which is the same
  // tier, so both give 0.74, while the entry without a number gets 0.6 from the first.
  EXPECT_EQ(_ref_entry_spec_for_text("[12] x", base)["hanging_cm"], 0.74);
  EXPECT_EQ(_ref_entry_spec_for_text("[123] x", base)["hanging_cm"], 0.74);
  EXPECT_EQ(_ref_entry_spec_for_text("Smith", base)["hanging_cm"], 0.6);
  EXPECT_FALSE(_ref_entry_spec_for_text("[1]", base).contains("hanging_chars"));
  EXPECT_TRUE(base.contains("hanging_chars"));  // the requirement itself stays
}

// When no tier can be used, the requirement is returned as it came, with its own hanging value
// still in force. This covers a missing, null or empty list, a value that is not a list, a list
// without records, and a requirement that is not a record at all.
TEST(FixerReferences, WithoutUsableTiersTheRequirementItself) {
  const Json cases[] = {
      Json::parse(R"({"hanging_cm": 0.74})"),
      Json::parse(R"({"hanging_cm": 0.74, "hanging_tiers": null})"),
      Json::parse(R"({"hanging_cm": 0.74, "hanging_tiers": []})"),
      Json::parse(R"({"hanging_chars": 2, "hanging_tiers": {"digits": 1, "cm": 1}})"),  // not a list
      Json::parse(R"({"hanging_chars": 2, "hanging_tiers": "1:0.6"})"),
      Json::parse(R"({"hanging_chars": 2, "hanging_tiers": [1, "x", null]})"),          // no record in it
      Json(nullptr),
      Json::array({1, 2}),
  };
  // The entry has a readable number of width 2, so the unchanged result is due to the tiers and
  // not to the text.
  for (const Json& req : cases)
    EXPECT_EQ(pyc::json::dumps(_ref_entry_spec_for_text("[12] x", req)), pyc::json::dumps(req)) << req.dump();
}

}  // namespace
