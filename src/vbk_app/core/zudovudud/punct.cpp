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

// The lists that replacing one text fills, kept from text to text so that a
// paragraph's texts are replaced without new room for each.
struct Scratch {
  CodePoints cps;
  std::vector<std::size_t> cjk_before, open;
  std::vector<Where> pair_end;
  std::vector<bool> changed;
};

// Code points with their byte offsets; unchanged characters are copied as
// bytes, so nothing but a replaced mark can differ from the input.
void decode(std::string_view s, CodePoints& cps) {
  cps.chars.clear();
  cps.offset.clear();
  cps.chars.reserve(s.size());
  cps.offset.reserve(s.size() + 1);
  for (std::size_t i = 0; i < s.size();) {
    cps.offset.push_back(i);
    cps.chars.push_back(pyc::next_cp(s, i));
  }
  cps.offset.push_back(s.size());
}

// For each position, whether it opens or closes a pair of ( ) whose inner
// text holds an ideograph (kOpensPair, kClosesPair), else kNoPair: into
// `sc.pair_end`.
void ideograph_pairs(const std::vector<char32_t>& chars, Scratch& sc) {
  const std::size_t n = chars.size();
  // Ideographs before each position, so that a pair's inner text is tested in
  // constant time however deeply pairs nest.
  std::vector<std::size_t>& cjk_before = sc.cjk_before;
  cjk_before.assign(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) cjk_before[i + 1] = cjk_before[i] + (is_cjk(chars[i]) ? 1 : 0);

  std::vector<Where>& pair_end = sc.pair_end;
  pair_end.assign(n, kNoPair);
  std::vector<std::size_t>& open = sc.open;
  open.clear();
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
}

// Replaces the marks in `chars` by their full-width forms, flagging them in
// `changed` and counting them by kind in `counts`.
void replace_marks(std::vector<char32_t>& chars, const std::vector<Where>& pair_end, std::vector<bool>& changed,
                   PunctTally& counts) {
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
    counts.add(mark->kind, 1);
  }
}

// `s` with the changed code points written anew and all others copied as
// bytes, into `out`; `extra` is the room to reserve beyond the size of `s`.
void reencode(std::string_view s, const CodePoints& cps, const std::vector<bool>& changed, std::size_t extra,
              std::string& out) {
  out.clear();
  out.reserve(s.size() + extra);
  for (std::size_t i = 0; i < cps.chars.size(); ++i) {
    if (changed[i]) {
      pyc::append_utf8(out, cps.chars[i]);
    } else {
      out.append(s.substr(cps.offset[i], cps.offset[i + 1] - cps.offset[i]));
    }
  }
}

// replace_punct_in_text with the counts by kind: true, and the text
// replaced in `out`, when something is replaced.
// The same for a text without "(", where no mark is part of a pair: one pass
// over the code points, the previous one at hand.
bool replace_after_ideographs(std::string_view s, PunctTally& counts, std::string& out) {
  bool started = false;
  std::size_t copied = 0;  // the bytes of `s` before this are in `out`
  char32_t prev = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const char32_t c = pyc::next_cp(s, i);
    const Mark* mark = mark_of(c);
    if (mark && mark->where == kAfterIdeograph && at > 0 && is_cjk(prev)) {
      if (!started) {
        out.clear();
        out.reserve(s.size() + 8);
        started = true;
      }
      out.append(s, copied, at - copied);
      pyc::append_utf8(out, mark->full);
      copied = i;
      counts.add(mark->kind, 1);
      prev = mark->full;
    } else {
      prev = c;
    }
  }
  if (counts.empty()) return false;
  out.append(s, copied);
  return true;
}

bool replace_in_text(std::string_view s, PunctTally& counts, Scratch& sc, std::string& out) {
  if (s.find_first_of(kHalfMarks) == std::string_view::npos) return false;
  if (s.find('(') == std::string_view::npos) return replace_after_ideographs(s, counts, out);
  decode(s, sc.cps);
  ideograph_pairs(sc.cps.chars, sc);
  sc.changed.assign(sc.cps.chars.size(), false);
  replace_marks(sc.cps.chars, sc.pair_end, sc.changed, counts);
  if (counts.empty()) return false;
  reencode(s, sc.cps, sc.changed, 2 * counts.kinds, out);
  return true;
}

}  // namespace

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
