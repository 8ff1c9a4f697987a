// Half-width punctuation inside Chinese text replaced by its full-width form,
// text node by text node, with counts per kind.
#include <string>
#include <vector>

#include "pyc/num.hpp"
#include "pyc/text.hpp"
#include "zudovudud/zudovudud.hpp"

namespace zudovudud {

namespace {

// The ideograph range of _is_cjk, for one code point.
constexpr bool is_cjk_cp(char32_t c) { return is_cjk(c); }

}  // namespace

PunctResult replace_punct_in_text(std::optional<std::string_view> text) {
  if (!text) return {std::nullopt, {}};
  const std::string_view s = *text;
  if (s.empty()) return {std::string(), {}};

  // Code points with their byte offsets; unchanged characters are copied as
  // bytes, so nothing but a replaced mark can differ from the input.
  std::vector<char32_t> chars;
  std::vector<std::size_t> offset;
  chars.reserve(s.size());
  offset.reserve(s.size() + 1);
  for (std::size_t i = 0; i < s.size();) {
    offset.push_back(i);
    chars.push_back(pyc::next_cp(s, i));
  }
  offset.push_back(s.size());
  const std::size_t n = chars.size();

  // Ideographs before each position, so that a pair's inner text is tested in
  // constant time however deeply pairs nest.
  std::vector<std::size_t> cjk_before(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) cjk_before[i + 1] = cjk_before[i] + (is_cjk_cp(chars[i]) ? 1 : 0);

  enum : unsigned char { kPlain = 0, kOpen = 1, kClose = 2 };
  std::vector<unsigned char> pair_end(n, kPlain);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < n; ++i) {
    if (chars[i] == U'(') {
      open.push_back(i);
    } else if (chars[i] == U')' && !open.empty()) {
      const std::size_t j = open.back();
      open.pop_back();
      if (cjk_before[i] - cjk_before[j + 1] > 0) {
        pair_end[j] = kOpen;
        pair_end[i] = kClose;
      }
    }
  }

  PunctResult result;
  std::vector<bool> changed(n, false);
  auto replace = [&](std::size_t i, char32_t full, const char* key) {
    chars[i] = full;
    changed[i] = true;
    result.counts[key] += 1;
  };
  for (std::size_t i = 0; i < n; ++i) {
    // The previous character as changed so far: a replaced mark is full-width
    // and so no ideograph.
    const bool after_cjk = i > 0 && is_cjk_cp(chars[i - 1]);
    switch (chars[i]) {
      case U',':
        if (after_cjk) replace(i, U'\uFF0C', "comma");
        break;
      case U';':
        if (after_cjk) replace(i, U'\uFF1B', "semicolon");
        break;
      case U':':
        if (after_cjk) replace(i, U'\uFF1A', "colon");
        break;
      case U'?':
        if (after_cjk) replace(i, U'\uFF1F', "question");
        break;
      case U'!':
        if (after_cjk) replace(i, U'\uFF01', "exclaim");
        break;
      case U'(':
        if (pair_end[i] == kOpen) replace(i, U'\uFF08', "parenthesis");
        break;
      case U')':
        if (pair_end[i] == kClose) replace(i, U'\uFF09', "parenthesis");
        break;
      default:
        break;
    }
  }

  if (result.counts.empty()) {
    result.text = std::string(s);
    return result;
  }
  std::string out;
  out.reserve(s.size() + 2 * result.counts.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (changed[i]) {
      pyc::append_utf8(out, chars[i]);
    } else {
      out.append(s.substr(offset[i], offset[i + 1] - offset[i]));
    }
  }
  result.text = std::move(out);
  return result;
}

PunctCounts replace_punct_in_paragraph(xml::Element* p) {
  PunctCounts total;
  if (!p) return total;
  for (xml::Element* t : xml::descendants(p, WR + "t")) {
    PunctResult r = replace_punct_in_text(xml::text(t));
    if (r.counts.empty()) continue;
    xml::set_text(t, *r.text);
    for (const auto& [key, count] : r.counts) total[key] += count;
  }
  return total;
}

std::string punct_counts_summary(const PunctCounts& counts) {
  std::vector<std::string> parts;
  for (const PunctLabel& kind : PUNCT_LABELS) {
    if (const std::int64_t* count = counts.get(std::string(kind.key)))
      parts.push_back(std::string(kind.label) + " \u00D7" + pyc::str(*count));
  }
  return pyc::join(parts, "；");
}

std::int64_t punct_total(const PunctCounts& counts) {
  std::int64_t total = 0;
  for (const auto& [key, count] : counts) total += count;
  return total;
}

}  // namespace zudovudud
