#include "pyc/text.hpp"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "pyc/errors.hpp"

namespace pyc {
namespace {

constexpr char32_t kReplacement = 0xfffd;

inline unsigned char byte_at(std::string_view s, std::size_t i) noexcept {
  return static_cast<unsigned char>(s[i]);
}
inline bool is_continuation(unsigned char b) noexcept { return (b & 0xc0) == 0x80; }

// Decodes the sequence at s[i]. On success stores the code point, advances i
// and returns true; otherwise advances i past the maximal invalid subpart
// (at least one byte) and returns false.
bool decode(std::string_view s, std::size_t& i, char32_t& cp) noexcept {
  const unsigned char b0 = byte_at(s, i);
  if (b0 < 0x80) {
    cp = b0;
    ++i;
    return true;
  }
  if (b0 < 0xc2 || b0 > 0xf4) {
    ++i;
    return false;
  }
  const int n = b0 >= 0xf0 ? 4 : b0 >= 0xe0 ? 3 : 2;
  unsigned char lo = 0x80, hi = 0xbf;  // range of the second byte
  if (b0 == 0xe0) lo = 0xa0;
  else if (b0 == 0xed) hi = 0x9f;
  else if (b0 == 0xf0) lo = 0x90;
  else if (b0 == 0xf4) hi = 0x8f;
  char32_t v = b0 & (n == 2 ? 0x1f : n == 3 ? 0x0f : 0x07);
  std::size_t j = i + 1;
  for (int k = 1; k < n; ++k, ++j) {
    if (j >= s.size()) {
      i = j;
      return false;
    }
    const unsigned char b = byte_at(s, j);
    if (b < lo || b > hi) {
      i = j;
      return false;
    }
    v = (v << 6) | (b & 0x3f);
    lo = 0x80;
    hi = 0xbf;
  }
  i = j;
  cp = v;
  return true;
}

// The code point that ends at byte `end` (> 0); stores its first byte in
// `start`. A byte that does not end a valid sequence reads as U+FFFD alone.
char32_t prev_cp(std::string_view s, std::size_t end, std::size_t& start) noexcept {
  std::size_t k = end - 1;
  int steps = 0;
  while (k > 0 && steps < 3 && is_continuation(byte_at(s, k))) {
    --k;
    ++steps;
  }
  std::size_t j = k;
  char32_t c = 0;
  if (decode(s, j, c) && j == end) {
    start = k;
    return c;
  }
  start = end - 1;
  return kReplacement;
}

// Length in bytes of the white space code point starting at s[i], or 0.
inline std::size_t space_at(std::string_view s, std::size_t i) noexcept {
  const unsigned char b = byte_at(s, i);
  if (b < 0x80) return ((b >= 0x09 && b <= 0x0d) || (b >= 0x1c && b <= 0x20)) ? 1 : 0;
  const std::size_t left = s.size() - i;
  if (b == 0xc2) {
    if (left >= 2) {
      const unsigned char b1 = byte_at(s, i + 1);
      if (b1 == 0x85 || b1 == 0xa0) return 2;
    }
    return 0;
  }
  if (b < 0xe1 || b > 0xe3 || left < 3) return 0;
  const unsigned char b1 = byte_at(s, i + 1), b2 = byte_at(s, i + 2);
  if (b == 0xe1) return (b1 == 0x9a && b2 == 0x80) ? 3 : 0;                   // U+1680
  if (b == 0xe3) return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;                   // U+3000
  if (b1 == 0x80) return ((b2 >= 0x80 && b2 <= 0x8a) || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf) ? 3 : 0;
  if (b1 == 0x81) return b2 == 0x9f ? 3 : 0;                                  // U+205F
  return 0;
}

// Length in bytes of the white space code point ending at s[end-1], or 0.
inline std::size_t space_before(std::string_view s, std::size_t end) noexcept {
  const unsigned char b = byte_at(s, end - 1);
  if (b < 0x80) return ((b >= 0x09 && b <= 0x0d) || (b >= 0x1c && b <= 0x20)) ? 1 : 0;
  if (end >= 2 && byte_at(s, end - 2) == 0xc2) return space_at(s, end - 2) == 2 ? 2 : 0;
  if (end >= 3 && space_at(s, end - 3) == 3) return 3;
  return 0;
}

// Length in bytes of the line boundary starting at s[i] (CR LF counts as
// one), or 0.
inline std::size_t line_break_at(std::string_view s, std::size_t i) noexcept {
  const unsigned char b = byte_at(s, i);
  if (b == '\r') return (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
  if (b == '\n' || b == 0x0b || b == 0x0c || b == 0x1c || b == 0x1d || b == 0x1e) return 1;
  const std::size_t left = s.size() - i;
  if (b == 0xc2 && left >= 2 && byte_at(s, i + 1) == 0x85) return 2;
  if (b == 0xe2 && left >= 3 && byte_at(s, i + 1) == 0x80 &&
      (byte_at(s, i + 2) == 0xa8 || byte_at(s, i + 2) == 0xa9)) {
    return 3;
  }
  return 0;
}

std::size_t first_non_space(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t n = space_at(s, i);
    if (n == 0) break;
    i += n;
  }
  return i;
}

std::size_t end_non_space(std::string_view s, std::size_t from) noexcept {
  std::size_t z = s.size();
  while (z > from) {
    const std::size_t n = space_before(s, z);
    if (n == 0) break;
    z -= n;
  }
  return z;
}

// The code points of a strip() argument.
struct CharSet {
  explicit CharSet(std::string_view set) {
    for (std::size_t i = 0; i < set.size();) {
      const char32_t c = next_cp(set, i);
      if (c < 0x80) ascii[c] = true;
      else other.push_back(c);
    }
  }
  bool has(char32_t c) const noexcept {
    if (c < 0x80) return ascii[c];
    return std::find(other.begin(), other.end(), c) != other.end();
  }
  bool ascii[0x80] = {};
  std::u32string other;
};

std::size_t lstrip_pos(std::string_view s, const CharSet& set) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if (!set.has(next_cp(s, j))) break;
    i = j;
  }
  return i;
}

std::size_t rstrip_pos(std::string_view s, std::size_t from, const CharSet& set) noexcept {
  std::size_t z = s.size();
  while (z > from) {
    std::size_t start = z;
    if (!set.has(prev_cp(s, z, start))) break;
    z = start;
  }
  return z < from ? from : z;
}

bool is_ascii(std::string_view s) noexcept {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

template <typename Transform>
std::string icu_case(std::string_view s, Transform transform) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  transform(u);
  std::string out;
  out.reserve(s.size());
  u.toUTF8String(out);
  return out;
}

// Whether `s` is UTF-8 and every character past ASCII satisfies `pred`.
template <class Pred>
bool every_beyond_ascii(std::string_view s, Pred pred) noexcept {
  std::size_t i = 0;
  char32_t c = 0;
  while (i < s.size()) {
    if (byte_at(s, i) < 0x80) {
      ++i;
      continue;
    }
    if (!decode(s, i, c) || !pred(c)) return false;
  }
  return true;
}

}  // namespace

// --- UTF-8 -----------------------------------------------------------------

char32_t next_cp(std::string_view utf8, std::size_t& i) noexcept {
  char32_t c = 0;
  return decode(utf8, i, c) ? c : kReplacement;
}

bool valid_utf8(std::string_view bytes) noexcept {
  return every_beyond_ascii(bytes, [](char32_t) { return true; });
}

std::string sanitize_utf8(std::string_view bytes) {
  if (valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  for (std::size_t i = 0; i < bytes.size();) append_utf8(out, next_cp(bytes, i));
  return out;
}

std::u32string to_u32(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) out.push_back(next_cp(utf8, i));
  return out;
}

std::string to_utf8(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t c : cps) append_utf8(out, c);
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return;
  }
  if ((cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) cp = kReplacement;
  if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
  }
  out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
}

std::size_t cp_len(std::string_view utf8) noexcept {
  std::size_t n = 0;
  for (char c : utf8) n += !is_continuation(static_cast<unsigned char>(c));
  return n;
}

std::size_t cp_to_byte(std::string_view utf8, std::size_t cp) noexcept {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (is_continuation(byte_at(utf8, i))) continue;
    if (seen == cp) return i;
    ++seen;
  }
  return utf8.size();
}

std::size_t byte_to_cp(std::string_view utf8, std::size_t byte) noexcept {
  return cp_len(utf8.substr(0, std::min(byte, utf8.size())));
}

std::string cp_prefix(std::string_view utf8, std::size_t n) {
  return std::string(utf8.substr(0, cp_to_byte(utf8, n)));
}

std::string cp_slice(std::string_view utf8, std::ptrdiff_t a, std::ptrdiff_t b) {
  const auto n = static_cast<std::ptrdiff_t>(cp_len(utf8));
  auto clamp = [n](std::ptrdiff_t k) {
    if (k < 0) {
      k += n;
      if (k < 0) k = 0;
    } else if (k > n) {
      k = n;
    }
    return k;
  };
  a = clamp(a);
  b = clamp(b);
  if (b <= a) return {};
  const std::size_t from = cp_to_byte(utf8, static_cast<std::size_t>(a));
  const std::size_t to =
      from + cp_to_byte(utf8.substr(from), static_cast<std::size_t>(b - a));
  return std::string(utf8.substr(from, to - from));
}

// --- white space -----------------------------------------------------------

bool is_space(char32_t c) noexcept {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20);
  switch (c) {
    case 0x85: case 0xa0: case 0x1680:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200a:
    case 0x2028: case 0x2029: case 0x202f: case 0x205f: case 0x3000:
      return true;
    default:
      return false;
  }
}

std::string strip(std::string_view s) {
  const std::size_t a = first_non_space(s);
  return std::string(s.substr(a, end_non_space(s, a) - a));
}

std::string_view strip_view(std::string_view s) {
  const std::size_t a = first_non_space(s);
  return s.substr(a, end_non_space(s, a) - a);
}

std::string lstrip(std::string_view s) { return std::string(s.substr(first_non_space(s))); }

std::string rstrip(std::string_view s) { return std::string(s.substr(0, end_non_space(s, 0))); }

std::string strip_chars(std::string_view s, std::string_view set) {
  const CharSet cs(set);
  const std::size_t a = lstrip_pos(s, cs);
  return std::string(s.substr(a, rstrip_pos(s, a, cs) - a));
}

std::string lstrip_chars(std::string_view s, std::string_view set) {
  return std::string(s.substr(lstrip_pos(s, CharSet(set))));
}

std::string rstrip_chars(std::string_view s, std::string_view set) {
  return std::string(s.substr(0, rstrip_pos(s, 0, CharSet(set))));
}

std::vector<std::string> split(std::string_view s, int maxsplit) {
  std::vector<std::string> out;
  std::size_t i = 0;
  long left = maxsplit < 0 ? -1 : maxsplit;
  while (left != 0) {
    while (i < s.size()) {
      const std::size_t n = space_at(s, i);
      if (n == 0) break;
      i += n;
    }
    if (i == s.size()) return out;
    const std::size_t j = i;
    while (i < s.size() && space_at(s, i) == 0) ++i;
    out.emplace_back(s.substr(j, i - j));
    if (left > 0) --left;
  }
  // maxsplit reached: the rest without its leading white space.
  while (i < s.size()) {
    const std::size_t n = space_at(s, i);
    if (n == 0) break;
    i += n;
  }
  if (i < s.size()) out.emplace_back(s.substr(i));
  return out;
}

std::vector<std::string> split(std::string_view s, std::string_view sep, int maxsplit) {
  if (sep.empty()) throw Error("ValueError", "empty separator");
  std::vector<std::string> out;
  std::size_t i = 0;
  long left = maxsplit < 0 ? -1 : maxsplit;
  while (left != 0) {
    const std::size_t k = s.find(sep, i);
    if (k == std::string_view::npos) break;
    out.emplace_back(s.substr(i, k - i));
    i = k + sep.size();
    if (left > 0) --left;
  }
  out.emplace_back(s.substr(i));
  return out;
}

std::vector<std::string> splitlines(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0, i = 0;
  while (i < s.size()) {
    const std::size_t n = line_break_at(s, i);
    if (n == 0) {
      ++i;
      continue;
    }
    out.emplace_back(s.substr(start, i - start));
    i += n;
    start = i;
  }
  if (start < s.size()) out.emplace_back(s.substr(start));
  return out;
}

std::string remove_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = space_at(s, i);
    if (n) {
      i += n;
    } else {
      out.push_back(s[i]);
      ++i;
    }
  }
  return out;
}

std::string collapse_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_space = false;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = space_at(s, i);
    if (n) {
      if (!in_space) out.push_back(' ');
      in_space = true;
      i += n;
    } else {
      in_space = false;
      out.push_back(s[i]);
      ++i;
    }
  }
  return out;
}

bool is_blank(std::string_view s) { return first_non_space(s) == s.size(); }

// --- tests and small transforms --------------------------------------------

bool startswith(std::string_view s, std::string_view prefix) noexcept {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool endswith(std::string_view s, std::string_view suffix) noexcept {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool contains(std::string_view s, std::string_view needle) noexcept {
  return s.find(needle) != std::string_view::npos;
}

std::string replace(std::string_view s, std::string_view old, std::string_view repl) {
  std::string out;
  if (old.empty()) {
    // An empty pattern matches before every code point and at the end.
    out.reserve(s.size() + (cp_len(s) + 1) * repl.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (!is_continuation(byte_at(s, i))) out += repl;
      out.push_back(s[i]);
    }
    out += repl;
    return out;
  }
  out.reserve(s.size());
  std::size_t i = 0;
  for (;;) {
    const std::size_t k = s.find(old, i);
    if (k == std::string_view::npos) break;
    out.append(s.substr(i, k - i));
    out.append(repl);
    i = k + old.size();
  }
  out.append(s.substr(i));
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::size_t total = 0;
  for (const auto& p : parts) total += p.size() + sep.size();
  std::string out;
  out.reserve(total);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out.append(sep);
    out.append(parts[k]);
  }
  return out;
}

std::size_t count(std::string_view s, std::string_view needle) {
  if (needle.empty()) return cp_len(s) + 1;
  std::size_t n = 0;
  for (std::size_t k = s.find(needle); k != std::string_view::npos; k = s.find(needle, k + needle.size())) ++n;
  return n;
}

// --- case ------------------------------------------------------------------

namespace {

// Whether every character of `s` is ASCII or one that no case mapping or
// folding changes (CJK ideographs, kana, CJK and general punctuation, full-
// width punctuation and digits); false for bytes that are not UTF-8. Such a
// text lower-cases and folds as its ASCII letters do, without ICU.
bool caseless_beyond_ascii(std::string_view s) noexcept {
  return every_beyond_ascii(s, [](char32_t c) {
    return (c >= 0x2000 && c <= 0x206f) || (c >= 0x3000 && c <= 0x30ff) || (c >= 0x3400 && c <= 0x4dbf) ||
           (c >= 0x4e00 && c <= 0x9fff) || (c >= 0xff01 && c <= 0xff20) || (c >= 0xff3b && c <= 0xff40) ||
           (c >= 0xff5b && c <= 0xff65);
  });
}

}  // namespace

std::string lower(std::string_view s) {
  if (caseless_beyond_ascii(s)) return ascii_lower(s);
  return icu_case(s, [](icu::UnicodeString& u) { u.toLower(icu::Locale::getRoot()); });
}

std::string upper(std::string_view s) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  return icu_case(s, [](icu::UnicodeString& u) { u.toUpper(icu::Locale::getRoot()); });
}

std::string casefold(std::string_view s) {
  if (caseless_beyond_ascii(s)) return ascii_lower(s);
  return icu_case(s, [](icu::UnicodeString& u) { u.foldCase(U_FOLD_CASE_DEFAULT); });
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// --- digits ----------------------------------------------------------------

int digit_value(char32_t c) noexcept {
  if (c < 0x80) return (c >= '0' && c <= '9') ? static_cast<int>(c - '0') : -1;
  if (c > 0x10ffff) return -1;
  // Nd digits added in Unicode 15.0 (Kawi, Nag Mundari); we follow Unicode 14.0.
  if ((c >= 0x11f50 && c <= 0x11f59) || (c >= 0x1e4f0 && c <= 0x1e4f9)) return -1;
  const auto u = static_cast<UChar32>(c);
  if (u_charType(u) != U_DECIMAL_DIGIT_NUMBER) return -1;
  return u_charDigitValue(u);
}

bool is_decimal(std::string_view s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size();) {
    if (digit_value(next_cp(s, i)) < 0) return false;
  }
  return true;
}

}  // namespace pyc
