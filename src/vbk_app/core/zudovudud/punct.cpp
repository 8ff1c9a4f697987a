// Half-width punctuation inside Chinese text replaced by its full-width form,
// text node by text node, with counts per kind.
#include <array>
#include <iterator>
#include <string>
#include <vector>

#include "pyc/num.hpp"
#include "pyc/text.hpp"
#include "zudovudud/zudovudud.hpp"

namespace zudovudud {

namespace {

// The code points of a text with their byte offsets (one more offset than
// code points: the end of the text).
struct CodePoints {
  std::vector<char32_t> chars;
  std::vector<std::size_t> offset;
};

// A position's part in a pair of ( ) whose inner text holds an ideograph
// (kNoPair, kOpensPair, kClosesPair), and for a mark the place where it is
// replaced: as such a half, or right after an ideograph.
enum Where : unsigned char { kNoPair, kOpensPair, kClosesPair, kAfterIdeograph };

struct Mark {
  char32_t half;
  char32_t full;
  const char* key;  // the count's kind
  Where where;
};

// The marks replaced, each with its full-width form.
constexpr Mark kMarks[] = {
    {U',', U'\uFF0C', "comma", kAfterIdeograph},
    {U';', U'\uFF1B', "semicolon", kAfterIdeograph},
    {U':', U'\uFF1A', "colon", kAfterIdeograph},
    {U'?', U'\uFF1F', "question", kAfterIdeograph},
    {U'!', U'\uFF01', "exclaim", kAfterIdeograph},
    {U'(', U'\uFF08', "parenthesis", kOpensPair},
    {U')', U'\uFF09', "parenthesis", kClosesPair},
};

// The entry of kMarks of each ASCII code point, or -1: all marks are ASCII.
constexpr std::array<signed char, 128> kMarkOfAscii = [] {
  std::array<signed char, 128> index{};
  index.fill(-1);
  for (std::size_t m = 0; m < std::size(kMarks); ++m) index[kMarks[m].half] = static_cast<signed char>(m);
  return index;
}();

// The mark a code point is, or nullptr.
const Mark* mark_of(char32_t c) {
  if (c >= kMarkOfAscii.size() || kMarkOfAscii[c] < 0) return nullptr;
  return &kMarks[kMarkOfAscii[c]];
}

// Code points with their byte offsets; unchanged characters are copied as
// bytes, so nothing but a replaced mark can differ from the input.
CodePoints decode(std::string_view s) {
  CodePoints cps;
  cps.chars.reserve(s.size());
  cps.offset.reserve(s.size() + 1);
  for (std::size_t i = 0; i < s.size();) {
    cps.offset.push_back(i);
    cps.chars.push_back(pyc::next_cp(s, i));
  }
  cps.offset.push_back(s.size());
  return cps;
}

// For each position, whether it opens or closes a pair of ( ) whose inner
// text holds an ideograph (kOpensPair, kClosesPair), else kNoPair.
std::vector<Where> ideograph_pairs(const std::vector<char32_t>& chars) {
  const std::size_t n = chars.size();
  // Ideographs before each position, so that a pair's inner text is tested in
  // constant time however deeply pairs nest.
  std::vector<std::size_t> cjk_before(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) cjk_before[i + 1] = cjk_before[i] + (is_cjk(chars[i]) ? 1 : 0);

  std::vector<Where> pair_end(n, kNoPair);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < n; ++i) {
    if (chars[i] == U'(') {
      open.push_back(i);
    } else if (chars[i] == U')' && !open.empty()) {
      const std::size_t j = open.back();
      open.pop_back();
      if (cjk_before[i] - cjk_before[j + 1] > 0) {
        pair_end[j] = kOpensPair;
        pair_end[i] = kClosesPair;
      }
    }
  }
  return pair_end;
}

// Replaces the marks in `chars` by their full-width forms, flagging them in
// `changed` and counting them by kind in `counts`.
void replace_marks(std::vector<char32_t>& chars, const std::vector<Where>& pair_end, std::vector<bool>& changed,
                   PunctCounts& counts) {
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const Mark* mark = mark_of(chars[i]);
    if (!mark) continue;
    // The previous character as changed so far: a replaced mark is full-width
    // and so no ideograph.
    const bool replaced = mark->where == kAfterIdeograph ? i > 0 && is_cjk(chars[i - 1])
                                                         : pair_end[i] == mark->where;
    if (!replaced) continue;
    chars[i] = mark->full;
    changed[i] = true;
    counts[mark->key] += 1;
  }
}

// `s` with the changed code points written anew and all others copied as
// bytes; `extra` is the room to reserve beyond the size of `s`.
std::string reencode(std::string_view s, const CodePoints& cps, const std::vector<bool>& changed, std::size_t extra) {
  std::string out;
  out.reserve(s.size() + extra);
  for (std::size_t i = 0; i < cps.chars.size(); ++i) {
    if (changed[i]) {
      pyc::append_utf8(out, cps.chars[i]);
    } else {
      out.append(s.substr(cps.offset[i], cps.offset[i + 1] - cps.offset[i]));
    }
  }
  return out;
}

}  // namespace

PunctResult replace_punct_in_text(std::optional<std::string_view> text) {
  if (!text) return {std::nullopt, {}};
  const std::string_view s = *text;
  if (s.empty()) return {std::string(), {}};

  CodePoints cps = decode(s);
  const std::vector<Where> pair_end = ideograph_pairs(cps.chars);
  PunctResult result;
  std::vector<bool> changed(cps.chars.size(), false);
  replace_marks(cps.chars, pair_end, changed, result.counts);
  if (result.counts.empty()) {
    result.text = std::string(s);
    return result;
  }
  result.text = reencode(s, cps, changed, 2 * result.counts.size());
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
