// Heading detection from a paragraph's plain text, the body-text test for
// paragraphs with a heading style, and Chinese numerals.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pyc/num.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"
#include "zudovudud/headings_patterns.hpp"
#include "zudovudud/zudovudud.hpp"

namespace zudovudud {
namespace {

namespace hp = heading_patterns;

constexpr HeadingResult kNoHeading{std::nullopt, 0.0};

// Whether a pattern anchored on 第, a Chinese numeral or a digit may match
// `t`: false for a text that opens with any other ideograph.
bool may_open_numbered(std::string_view t) {
  static constexpr std::u32string_view kOpenings = U"第一二三四五六七八九十百千";
  const char32_t c = hp::opening_ideograph(t);
  return !c || kOpenings.find(c) != std::u32string_view::npos;
}

// The text with every parenthesised run removed, so that a marker cited in
// parentheses does not count for the list guards.
std::string without_parenthesised(std::string_view t) {
  static const pyc::re::Pattern kParen{hp::PARENTHESISED};
  return kParen.sub("", t);
}

// One numbering rule of the chapter kind: a sentence guard (may be null) and
// a list guard counted outside parentheses.
HeadingResult marker_rule(std::string_view t, const pyc::re::Pattern* sentence, const pyc::re::Pattern& any,
                          HeadingResult found) {
  if (sentence && sentence->match(t)) return kNoHeading;
  const std::string core = without_parenthesised(t);
  if (any.finditer(core).size() >= 2) return kNoHeading;
  return found;
}

// A captured group of one to three decimal digits as its value.
std::int64_t group_value(const pyc::re::Match& m, int i) {
  return pyc::parse_int(m.group(i)).value_or(0);
}

HeadingResult dotted_rule(std::string_view t) {
  static const pyc::re::Pattern kParts{hp::DOTTED_PARTS};
  const auto m = kParts.match(t);
  if (!m) return kNoHeading;
  std::vector<std::int64_t> parts;
  for (int i = 1; i <= 4; ++i) {
    if (m->matched(i)) parts.push_back(group_value(*m, i));
  }
  if (parts.size() < 2) return kNoHeading;
  if (parts[0] > 50) return kNoHeading;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (parts[i] > 99) return kNoHeading;
  }
  return {static_cast<int>(parts.size()), 0.95};
}

}  // namespace

HeadingResult detect_heading(std::optional<std::string_view> text) {
  static const pyc::re::Pattern kChapterStart{hp::CHAPTER_START};
  static const pyc::re::Pattern kChapterSentence{hp::CHAPTER_SENTENCE};
  static const pyc::re::Pattern kChapterAny{hp::CHAPTER_ANY};
  static const pyc::re::Pattern kSectionStart{hp::SECTION_START};
  static const pyc::re::Pattern kSectionSentence{hp::SECTION_SENTENCE};
  static const pyc::re::Pattern kSectionAny{hp::SECTION_ANY};
  static const pyc::re::Pattern kOrdinalStart{hp::ORDINAL_START};
  static const pyc::re::Pattern kOrdinalAny{hp::ORDINAL_ANY};
  static const pyc::re::Pattern kDottedStart{hp::DOTTED_START};
  static const pyc::re::Pattern kBareNumber{hp::BARE_NUMBER};

  const std::string_view t = pyc::strip_view(text.value_or(std::string_view{}));
  if (t.empty()) return kNoHeading;
  // Every test opens with 第, a Chinese numeral or a digit.
  if (!may_open_numbered(t)) return kNoHeading;
  const pyc::re::Subject subject(t);  // checked once for the five tests
  if (kChapterStart.match(subject)) return marker_rule(t, &kChapterSentence, kChapterAny, {1, 0.95});
  if (kSectionStart.match(subject)) return marker_rule(t, &kSectionSentence, kSectionAny, {2, 0.9});
  if (kOrdinalStart.match(subject)) return marker_rule(t, nullptr, kOrdinalAny, {1, 0.85});
  if (kDottedStart.match(subject)) return dotted_rule(t);
  if (kBareNumber.match(subject)) return {1, 0.95};
  return kNoHeading;
}

bool _looks_like_body_despite_heading_style(std::optional<std::string_view> text) {
  static const pyc::re::Pattern kMarker{hp::BODY_MARKER};
  static const pyc::re::Pattern kPhrase{hp::BODY_PHRASE};
  static const pyc::re::Pattern kListItem{hp::LIST_ITEM};
  static const pyc::re::Pattern kMultiLevel{hp::MULTI_LEVEL};
  static const pyc::re::Pattern kOrdinal{hp::ORDINAL_START};

  const std::string_view t = pyc::strip_view(text.value_or(std::string_view{}));
  if (t.empty()) return false;
  // The four patterns open with 第, a digit or a Chinese numeral.
  if (may_open_numbered(t)) {
    if (const auto m = kMarker.match(t)) {
      const std::string_view tail = t.substr(m->end());
      if (!kPhrase.search(tail)) return false;
    }
    if (kListItem.match(t)) return true;
    if (kMultiLevel.match(t)) return false;
    if (kOrdinal.match(t)) return false;
  }

  if (ends_as_sentence(t)) return true;
  return pyc::cp_len(t) > 30;
}

bool ends_as_sentence(std::string_view text) {
  static constexpr std::array<std::string_view, 8> kSentenceEnds = {"。", "！", "？", "；", ".", "!", "?", ";"};
  const std::string_view t = pyc::strip_view(text);
  for (std::string_view end : kSentenceEnds) {
    if (pyc::endswith(t, end)) return true;  // each end is one code point
  }
  return false;
}

bool is_builtin_heading_style(std::optional<std::string_view> style_id,
                              std::optional<std::string_view> style_name) {
  if (style_id && pyc::startswith(*style_id, "Heading")) return true;
  if (!style_name) return false;
  // "heading 1" .. "heading 9": the names Word gives its nine heading styles
  // in every language edition.
  const std::string name = pyc::lower(*style_name);
  static constexpr std::string_view kPrefix = "heading ";
  return name.size() == kPrefix.size() + 1 && pyc::startswith(name, kPrefix) && name.back() >= '1' &&
         name.back() <= '9';
}

bool is_builtin_heading_style(std::optional<std::string_view> style_id, const StyleMap& styles) {
  if (!style_id || style_id->empty()) return false;
  const StyleRecord* rec = styles.get(std::string(*style_id));
  if (!rec || !rec->name) return is_builtin_heading_style(style_id, std::nullopt);
  return is_builtin_heading_style(style_id, std::string_view(*rec->name));
}

std::int64_t cn2int(std::optional<std::string_view> s) {
  static constexpr std::array<std::pair<std::string_view, std::int64_t>, 10> kNumerals = {{
      {"一", 1}, {"二", 2}, {"三", 3}, {"四", 4}, {"五", 5},
      {"六", 6}, {"七", 7}, {"八", 8}, {"九", 9}, {"十", 10},
  }};
  const auto numeral = [](std::string_view part) -> std::optional<std::int64_t> {
    for (const auto& [name, value] : kNumerals) {
      if (part == name) return value;
    }
    return std::nullopt;
  };

  if (!s) return 0;
  // Only decimal digits (category Nd) count: 「²」 is no digit. A value too
  // large for 64 bits is unreadable.
  if (pyc::is_decimal(*s)) return pyc::parse_int(*s).value_or(0);
  if (*s == "十") return 10;
  if (pyc::contains(*s, "十")) {
    const std::vector<std::string> parts = pyc::split(*s, "十");
    const std::int64_t tens = parts[0].empty() ? 1 : numeral(parts[0]).value_or(1);
    const std::int64_t units = parts[1].empty() ? 0 : numeral(parts[1]).value_or(0);
    return tens * 10 + units;
  }
  return numeral(*s).value_or(0);
}

}  // namespace zudovudud
