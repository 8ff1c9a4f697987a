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

// A position's part in a pair of ( ) whose inner text holds an ideograph
// (kNoPair, kOpensPair, kClosesPair), and for a mark the place where it is
// replaced: as such a half, or right after an ideograph.
enum Where : unsigned char { kNoPair, kOpensPair, kClosesPair, kAfterIdeograph };

struct Mark {
  char32_t half;
  char32_t full;
  std::size_t kind;  // the count's kind: its entry of PUNCT_LABELS
  Where where;
};

// The marks replaced, each with its full-width form.
constexpr Mark kMarks[] = {
    {U',', U'\uFF0C', 0, kAfterIdeograph},
    {U';', U'\uFF1B', 1, kAfterIdeograph},
    {U':', U'\uFF1A', 2, kAfterIdeograph},
    {U'?', U'\uFF1F', 3, kAfterIdeograph},
    {U'!', U'\uFF01', 4, kAfterIdeograph},
    {U'(', U'\uFF08', 5, kOpensPair},
    {U')', U'\uFF09', 5, kClosesPair},
};
// The half-width marks as bytes: a text without any is left as it is.
constexpr std::string_view kHalfMarks = ",;:?!()";

// Which bytes are marks of kHalfMarks.
constexpr std::array<bool, 256> kIsHalfMark = [] {
  std::array<bool, 256> is{};
  for (const char c : kHalfMarks) is[static_cast<unsigned char>(c)] = true;
  return is;
}();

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

// pyc::next_cp with the common cases decoded in place: ASCII, and the
// three-byte forms of U+1000..U+CFFF and U+E000..U+FFFF (the ideographs
// among them), which are valid whatever their continuation bytes hold.
inline char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  if (b0 >= 0xE1 && b0 <= 0xEF && b0 != 0xED && i + 2 < s.size()) {
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    const auto b2 = static_cast<unsigned char>(s[i + 2]);
    if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80) {
      i += 3;
      return (char32_t{b0 & 0x0Fu} << 12) | (char32_t{b1 & 0x3Fu} << 6) | char32_t{b2 & 0x3Fu};
    }
  }
  return pyc::next_cp(s, i);
}

// What replacing one text fills, kept from text to text so that a
// paragraph's texts are replaced without new room for each.
struct Scratch {
  struct Open {
    std::size_t at;          // byte offset of the (
    std::size_t ideographs;  // ideographs before it
    bool code;               // it opens a call: it follows an ASCII letter, digit or _
  };
  std::vector<unsigned char> paired;  // per byte: a ( or ) of a pair around an ideograph
  std::vector<int> code;              // per byte: > 0 inside a call's ( … ), the brackets included
  std::vector<Open> open;             // unclosed (
};

// The characters after which a ( opens a call, as in f(x) or a_1(…).
constexpr bool opens_call_after(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_';
}

// Flags in `sc.paired` the byte of each ( and ) that form a pair whose
// inner text holds an ideograph; a ) closes the nearest unclosed (. A pair
// whose ( follows an ASCII letter, digit or underscore is code, not such a
// pair: the bytes from its ( to its ) are counted in `sc.code` instead.
// Gives true when some text is code.
bool mark_pairs(std::string_view s, Scratch& sc) {
  sc.paired.assign(s.size(), 0);
  sc.open.clear();
  bool code = false;
  std::size_t ideographs = 0;  // before the current code point
  char32_t prev = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const char32_t c = next_code_point(s, i);
    if (c == U'(') {
      sc.open.push_back({at, ideographs, opens_call_after(prev)});
    } else if (c == U')' && !sc.open.empty()) {
      const Scratch::Open o = sc.open.back();
      sc.open.pop_back();
      if (o.code) {
        if (!code) sc.code.assign(s.size() + 1, 0);
        code = true;
        ++sc.code[o.at];
        --sc.code[i];
      } else if (ideographs > o.ideographs) {
        sc.paired[o.at] = sc.paired[at] = 1;
      }
    } else if (is_cjk(c)) {
      ++ideographs;
    }
    prev = c;
  }
  if (code)
    for (std::size_t b = 1; b < s.size(); ++b) sc.code[b] += sc.code[b - 1];
  return code;
}

// replace_punct_in_text with the counts by kind: true, and the text
// replaced in `out`, when something is replaced. A mark after an ideograph
// looks at the character before it as it was: a replaced mark is full-width
// and so no ideograph either way. Nothing inside a call's ( … ) is replaced,
// its brackets included. Unchanged characters are copied as bytes, so
// nothing but a replaced mark can differ from the input.
bool replace_in_text(std::string_view s, PunctTally& counts, Scratch& sc, std::string& out) {
  if (!has_half_width_mark(s)) return false;
  const bool parens = s.find('(') != std::string_view::npos;  // without one no mark is part of a pair
  const bool code = parens && mark_pairs(s, sc);
  bool started = false;
  std::size_t copied = 0;  // the bytes of `s` before this are in `out`
  char32_t prev = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const char32_t c = next_code_point(s, i);
    const Mark* mark = mark_of(c);
    const bool replaced = mark && !(code && sc.code[at] > 0) &&
                          (mark->where == kAfterIdeograph ? at > 0 && is_cjk(prev) : parens && sc.paired[at] != 0);
    prev = c;
    if (!replaced) continue;
    if (!started) {
      out.clear();
      out.reserve(s.size() + 8);
      started = true;
    }
    out.append(s, copied, at - copied);
    pyc::append_utf8(out, mark->full);
    copied = i;
    counts.add(mark->kind, 1);
  }
  if (!started) return false;
  out.append(s, copied);
  return true;
}

}  // namespace

bool has_half_width_mark(std::string_view text) noexcept {
  for (const char c : text)
    if (kIsHalfMark[static_cast<unsigned char>(c)]) return true;
  return false;
}

PunctResult replace_punct_in_text(std::optional<std::string_view> text) {
  if (!text) return {std::nullopt, {}};
  const std::string_view s = *text;
  if (s.empty()) return {std::string(), {}};
  PunctTally counts;
  Scratch sc;
  std::string changed;
  if (!replace_in_text(s, counts, sc, changed)) changed = std::string(s);
  return {std::move(changed), counts.counts()};
}

PunctCounts PunctTally::counts() const {
  PunctCounts out;
  for (std::size_t k = 0; k < kinds; ++k) out[std::string(PUNCT_LABELS[order[k]].key)] = n[order[k]];
  return out;
}

std::int64_t PunctTally::total() const {
  std::int64_t sum = 0;
  for (std::size_t k = 0; k < kinds; ++k) sum += n[order[k]];
  return sum;
}

PunctTally replace_punct_in_texts(std::span<xml::Element* const> ts, std::string* text_after) {
  if (text_after) text_after->clear();
  PunctTally total;
  std::string scratch, changed;
  Scratch sc;
  for (xml::Element* t : ts) {
    const std::string_view text = xml::text_view(t, scratch);
    PunctTally counts;
    if (text.empty() || !replace_in_text(text, counts, sc, changed)) {
      if (text_after) *text_after += text;
      continue;
    }
    xml::set_text(t, changed);
    if (text_after) *text_after += changed;
    total.add(counts);
  }
  return total;
}

PunctCounts replace_punct_in_paragraph(xml::Element* p, std::string* text_after) {
  if (text_after) text_after->clear();
  if (!p) return {};
  static const std::string kT = WR + "t";
  return replace_punct_in_texts(xml::descendants(p, kT), text_after).counts();
}

std::string punct_counts_summary(const PunctCounts& counts) {
  std::string out;
  for (const PunctLabel& kind : PUNCT_LABELS) {
    const std::int64_t* count = counts.get(std::string(kind.key));
    if (!count) continue;
    if (!out.empty()) out += "；";
    out += kind.label;
    out += " \u00D7";
    out += pyc::str(*count);
  }
  return out;
}

std::string punct_counts_summary(const PunctTally& counts) {
  std::string out;
  for (std::size_t k = 0; k < PUNCT_LABELS.size(); ++k) {
    if (counts.n[k] == 0) continue;
    if (!out.empty()) out += "；";
    out += PUNCT_LABELS[k].label;
    out += " \u00D7";
    out += pyc::str(counts.n[k]);
  }
  return out;
}

std::int64_t punct_total(const PunctCounts& counts) {
  std::int64_t total = 0;
  for (const auto& [key, count] : counts) total += count;
  return total;
}

}  // namespace zudovudud
