// Keyword tests for reference headings, structural titles and body style
// names; the structural category of a title; the heading style map's form.
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pyc/json.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"
#include "zudovudud/headings_patterns.hpp"
#include "zudovudud/zudovudud.hpp"

namespace zudovudud {
namespace {

// Lower-cased, with every white-space character removed.
std::string normalized(std::string_view s) { return pyc::remove_space(pyc::lower(pyc::strip(s))); }

// The same for the first `n` characters that are not white space: enough for
// a prefix test against keywords of at most `n` characters, since lower-casing
// never shortens a text. Long paragraphs are not lower-cased whole.
std::string normalized_head(std::string_view s, std::size_t n = 32) {
  std::string head;
  std::size_t i = 0, taken = 0;
  while (i < s.size() && taken < n) {
    const std::size_t start = i;
    const char32_t c = pyc::next_cp(s, i);
    if (pyc::is_space(c)) continue;
    head.append(s.substr(start, i - start));
    ++taken;
  }
  return pyc::lower(head);
}

bool hits(const std::string& t, const std::vector<std::string>& keys) {
  if (t.empty()) return false;
  for (const std::string& k : keys) {
    if (pyc::startswith(t, k)) return true;  // equal or prefix
  }
  return false;
}

std::vector<std::string> normalized_table(std::span<const std::string_view> keywords) {
  std::vector<std::string> keys;
  keys.reserve(keywords.size());
  for (std::string_view k : keywords) keys.push_back(normalized(k));
  return keys;
}

}  // namespace

bool _kw_hit(std::optional<std::string_view> text, std::span<const std::string_view> keywords) {
  return hits(normalized(text.value_or(std::string_view{})), normalized_table(keywords));
}

// Whether some key agrees with the lower-cased first character of `s` that
// is not white space, over the shorter of the two; true when there is none.
// The lower-cased head starts with that character lower-cased alone (only a
// final sigma depends on what precedes it), so a key that disagrees is no
// prefix of it: most paragraphs are passed over without their head.
static bool first_char_may_hit(std::string_view s, const std::vector<std::string>& keys) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    if (pyc::is_space(pyc::next_cp(s, i))) continue;
    const std::string first = pyc::lower(s.substr(start, i - start));
    for (const std::string& k : keys) {
      const std::size_t n = std::min(first.size(), k.size());
      if (k.compare(0, n, first, 0, n) == 0) return true;
    }
    return false;
  }
  return true;
}

static bool hits_head(std::optional<std::string_view> text, const std::vector<std::string>& keys) {
  const std::string_view s = text.value_or(std::string_view{});
  if (!first_char_may_hit(s, keys)) return false;
  return hits(normalized_head(s), keys);
}

bool is_reference_heading(std::optional<std::string_view> text) {
  static const std::vector<std::string> kKeys = normalized_table(REFERENCE_KEYWORDS);
  if (!hits_head(text, kKeys)) return false;
  // The title alone: keywords (「参考文献 References」), brackets and slashes
  // between them, a trailing colon, a page number and a note in brackets
  // (「（10 ~ 20篇）」) aside; a line that goes on (「参考文献举例：」,
  // 「参考文献[2]提出了」) is running text.
  static const pyc::re::Pattern kTitleAlone{
      R"(^(?:参考文献|参考资料|引用文献|bibliographies|bibliography|references|reference|[/／、·\-—()（）\[\]【】])+)"
      R"([:：.．]?(?:[(（][^()（）]{0,30}[)）])?[:：]?\d{0,4}$)"};
  const std::string t = normalized(*text);
  return pyc::cp_len(t) <= 60 && kTitleAlone.match(t).has_value();
}

bool is_structural_title(std::optional<std::string_view> text) {
  static const std::vector<std::string> kKeys = normalized_table(STRUCTURAL_KEYWORDS);
  return hits_head(text, kKeys);
}

bool is_body_style_name(std::optional<std::string_view> name) {
  static const std::vector<std::string> kKeys = normalized_table(BODY_STYLE_NAMES);
  return hits_head(name, kKeys);
}

std::optional<std::string_view> classify_structural_title(std::optional<std::string_view> text,
                                                          bool seen_en_abstract) {
  static const pyc::re::Pattern kAppendixNumbered{heading_patterns::APPENDIX_NUMBERED};
  // Lower-casing changes none of the stripped marks and never shortens a
  // text, so a text longer than every title is passed over unlowered.
  const std::string bare =
      pyc::strip_chars(pyc::remove_space(text.value_or(std::string_view{})), "：:；;,.，。");
  if (pyc::cp_len(bare) > 16) return std::nullopt;
  const std::string t = pyc::lower(bare);
  const auto is_one_of = [&t](std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
      if (t == w) return true;
    }
    return false;
  };

  if (t == "摘要" || (pyc::startswith(t, "摘要") && pyc::cp_len(t) <= 8)) return std::string_view("abstract");
  if (is_one_of({"关键词", "keywords"})) {
    return seen_en_abstract ? std::string_view("en_keywords") : std::string_view("keywords");
  }
  if (is_one_of({"英文摘要", "abstract"})) return std::string_view("en_abstract");
  // Exact forms only: the singular "acknowledgement" is not among them.
  if (is_one_of({"致谢", "acknowledgements", "acknowledgment", "acknowledgments"})) {
    return std::string_view("ack");
  }
  if (is_one_of({"附录", "appendix", "appendices"})) return std::string_view("appendix");
  if (kAppendixNumbered.match(t) && pyc::cp_len(t) <= 10) return std::string_view("appendix");
  return std::nullopt;
}

pyc::json::Json& normalize_heading_styles(pyc::json::Json& profile) {
  if (!profile.is_object()) return profile;
  const auto hs = profile.find("headingStyles");
  if (hs == profile.end() || !hs->is_object()) return profile;
  // Converting the string entries in place keeps every key in its position
  // and leaves every other entry the very same value.
  for (auto entry = hs->begin(); entry != hs->end(); ++entry) {
    if (!entry->is_string()) continue;
    pyc::json::Json wrapped = pyc::json::Json::object();
    wrapped["styleId"] = std::move(*entry);
    *entry = std::move(wrapped);
  }
  return profile;
}

}  // namespace zudovudud
