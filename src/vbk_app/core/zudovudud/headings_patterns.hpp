// Internal to zudovudud and its tests: the regular expressions of the heading
// and structural-title recognisers, written as for pyc::re::Pattern, exactly
// as compiled. The tests check each of them on a shared table of texts.
#pragma once

#include <array>
#include <string_view>

namespace zudovudud::heading_patterns {

// Chapter, part or volume marker at the start; the same marker followed at
// once by a comma-like sign; any such marker (counted for the list guard).
inline constexpr std::string_view CHAPTER_START = R"(^第[一二三四五六七八九十百千\d]+[章篇编])";
inline constexpr std::string_view CHAPTER_SENTENCE = R"(^第[一二三四五六七八九十百千\d]+[章篇编][、，；,])";
inline constexpr std::string_view CHAPTER_ANY = R"(第[一二三四五六七八九十百千\d]+[章篇编])";
// Section marker, likewise.
inline constexpr std::string_view SECTION_START = R"(^第[一二三四五六七八九十百千\d]+节)";
inline constexpr std::string_view SECTION_SENTENCE = R"(^第[一二三四五六七八九十百千\d]+节[、，；,])";
inline constexpr std::string_view SECTION_ANY = R"(第[一二三四五六七八九十百千\d]+节)";
// Chinese ordinal with an enumeration comma.
inline constexpr std::string_view ORDINAL_START = R"(^[一二三四五六七八九十百千]+、)";
inline constexpr std::string_view ORDINAL_ANY = R"([一二三四五六七八九十百千]+、)";
// A parenthesised run, removed before the list guards count markers.
inline constexpr std::string_view PARENTHESISED = R"([（(][^（）()]*[）)])";
// Dotted numbers: the opening test, then up to four parts read.
inline constexpr std::string_view DOTTED_START = R"(^\d{1,3}(?:\.\d{1,3})+)";
inline constexpr std::string_view DOTTED_PARTS = R"(^(\d{1,3})(?:\.(\d{1,3}))?(?:\.(\d{1,3}))?(?:\.(\d{1,3}))?)";
// One to three digits before a separator.
inline constexpr std::string_view BARE_NUMBER = R"(^(\d{1,3})(?=[\s、：:（(\t]|\.(?!\d)))";
// Body-text tests for paragraphs that carry a heading style.
inline constexpr std::string_view BODY_MARKER = R"(^第[一二三四五六七八九十百千\d]+[章篇编节]\s*)";
inline constexpr std::string_view BODY_PHRASE =
    R"((通过.{0,12}分析|得出|因此|从而|综上所述|本文认为|本文|笔者|可见|研究发现|我们(认为|发现)))";
inline constexpr std::string_view LIST_ITEM = R"(^\d+\.[^\d\s])";
inline constexpr std::string_view MULTI_LEVEL = R"(^\d+\.\d+)";
// 附录 followed by a letter, digit or numeral (on lower-cased text).
inline constexpr std::string_view APPENDIX_NUMBERED = R"(^附录[a-z0-9一二三四五六七八九十])";

// The CJK ideograph (U+3400..U+9FFF) that `t` opens with, or 0. A pattern
// anchored at the start whose first item is 第, a Chinese numeral or \d
// (no ideograph is a decimal digit) cannot match a text that opens with any
// other ideograph, which spares most prose the patterns.
inline char32_t opening_ideograph(std::string_view t) {
  if (t.size() < 3) return 0;
  const auto b0 = static_cast<unsigned char>(t[0]);
  const auto b1 = static_cast<unsigned char>(t[1]);
  const auto b2 = static_cast<unsigned char>(t[2]);
  if (b0 < 0xE3 || b0 > 0xE9 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
  const char32_t c = (char32_t{b0 & 0x0Fu} << 12) | (char32_t{b1 & 0x3Fu} << 6) | char32_t{b2 & 0x3Fu};
  return c >= 0x3400 ? c : 0;
}

struct Named {
  std::string_view name;
  std::string_view text;
};

inline constexpr std::array<Named, 17> ALL = {{
    {"CHAPTER_START", CHAPTER_START},
    {"CHAPTER_SENTENCE", CHAPTER_SENTENCE},
    {"CHAPTER_ANY", CHAPTER_ANY},
    {"SECTION_START", SECTION_START},
    {"SECTION_SENTENCE", SECTION_SENTENCE},
    {"SECTION_ANY", SECTION_ANY},
    {"ORDINAL_START", ORDINAL_START},
    {"ORDINAL_ANY", ORDINAL_ANY},
    {"PARENTHESISED", PARENTHESISED},
    {"DOTTED_START", DOTTED_START},
    {"DOTTED_PARTS", DOTTED_PARTS},
    {"BARE_NUMBER", BARE_NUMBER},
    {"BODY_MARKER", BODY_MARKER},
    {"BODY_PHRASE", BODY_PHRASE},
    {"LIST_ITEM", LIST_ITEM},
    {"MULTI_LEVEL", MULTI_LEVEL},
    {"APPENDIX_NUMBERED", APPENDIX_NUMBERED},
}};

}  // namespace zudovudud::heading_patterns
