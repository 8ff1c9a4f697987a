// Font-name recognition, the Chinese size table and drawing units.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "zudovudud/zudovudud.hpp"

using namespace zudovudud;

// A Chinese name is expected to be found inside a longer one: blanks or U+3000 around it and
// suffixes such as Light do not hide it. A blank inside the name, as in "宋 体", does.
TEST(Fonts, ChineseFontNames) {
  struct Case {
    std::optional<std::string> name;
    bool cjk;
  };
  const Case cases[] = {
      {"SimSun", true},          {"Microsoft YaHei", true}, {" 宋体 ", true},
      {"\u3000黑体\u3000", true}, {"Songti TC", true},      {"FZKai-Z03", true},
      {"STKaiti-SC", true},      {"微软雅黑 Light", true},  {"Kailasa", true},
      {"Microsoft JhengHei", true}, {"Times New Roman", false}, {"Arial", false},
      {"Calibri", false},        {"", false},               {"  \u3000", false},
      {std::nullopt, false},     {"宋 体", false},
  };
  for (const auto& c : cases) {
    // An absent name is passed as nullopt, not as empty text, so both inputs are tested.
    EXPECT_EQ(is_cjk_font(c.name ? std::optional<std::string_view>(*c.name) : std::nullopt), c.cjk)
        << (c.name ? *c.name : "<absent>");
  }
}

TEST(Fonts, NormalizeLatinFont) {
  EXPECT_EQ(normalize_en_font("宋体"), std::nullopt);
  EXPECT_EQ(normalize_en_font(""), std::nullopt);
  EXPECT_EQ(normalize_en_font(std::nullopt), std::nullopt);
  // A Latin name comes back unchanged, outer blanks included.
  EXPECT_EQ(normalize_en_font(" Times New Roman "), std::optional<std::string>(" Times New Roman "));
  EXPECT_EQ(normalize_en_font("Arial"), std::optional<std::string>("Arial"));
  EXPECT_EQ(DEFAULT_EN_FONT, "Times New Roman");
}

TEST(Fonts, CjkCharacter) {
  struct Case {
    const char* ch;
    bool cjk;
  };
  // The first character decides: "中a" passes, "a中" fails. U+3400 and U+9FFF lie inside the
  // accepted range, U+A000 just outside it.
  const Case cases[] = {
      {"中", true},  {"\u3400", true}, {"\u9fff", true}, {"中a", true}, {"\ua000", false},
      {"\u3007", false}, {"，", false}, {"a", false}, {"", false}, {"\U00020000", false},
      {"a中", false},
  };
  for (const auto& c : cases) EXPECT_EQ(_is_cjk(c.ch), c.cjk) << c.ch;
}

TEST(Fonts, ChineseSizes) {
  ASSERT_EQ(SIZE_MAP.size(), 16u);
  EXPECT_EQ(SIZE_MAP.front().name, "初号");
  EXPECT_EQ(SIZE_MAP.back().name, "八号");
  const ChineseSize* xiaosi = size_by_name("小四");
  // ASSERT stops the test here, since the next lines dereference the pointer.
  ASSERT_NE(xiaosi, nullptr);
  EXPECT_EQ(xiaosi->half_points, 24);
  EXPECT_EQ(xiaosi->points, 12);
  EXPECT_TRUE(xiaosi->whole);
  const ChineseSize* wuhao = size_by_name("五号");
  ASSERT_NE(wuhao, nullptr);
  EXPECT_EQ(wuhao->half_points, 21);
  EXPECT_EQ(wuhao->points, 10.5);
  EXPECT_FALSE(wuhao->whole);
  EXPECT_EQ(size_by_name("小七"), nullptr);
  EXPECT_EQ(size_by_name("小八"), nullptr);
  for (const auto& s : SIZE_MAP) {
    EXPECT_EQ(s.half_points, s.points * 2) << s.name;
    // The cast drops the fraction: 10.5 becomes 10, so 五号 is not whole, while 12 stays 12.
    EXPECT_EQ(s.whole, s.points == static_cast<int>(s.points)) << s.name;
  }
}

TEST(Fonts, DrawingUnits) {
  // These tie the constants together: 360000 EMU per centimetre and 635 per twip. The default text
  // width of 5277600 EMU is then 14.66 cm.
  EXPECT_EQ(2 * EMU_PER_CM, 720000);
  EXPECT_EQ(1440 * EMU_PER_TWIP, 914400);
  EXPECT_EQ(_DEFAULT_TEXT_WIDTH_EMU, 5277600);
}
