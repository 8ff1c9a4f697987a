/*
 * Compiles Python regular expressions with PCRE2 and runs them by Python's rules for scanning,
 * replacing and splitting. A pattern goes through Translator, and the PCRE2 text it writes is
 * compiled twice, once for valid UTF-8 and once for subjects with stray bytes. A match call opens
 * a Session, which borrows match data from a pool of its thread; the offsets have to be copied
 * out, by MatchAccess or by the caller, before the session ends. The calls that visit several
 * matches share scan(), which holds the rule for empty matches. Offsets are in bytes, while
 * positions in pattern and template errors count code points.
 */
#include "pyc/re.hpp"

// Has to stand before the include of pcre2.h: it makes the plain names such as pcre2_match mean
// the 8-bit library, and so makes subject offsets byte offsets.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <utility>
#include <vector>

#include "pyc/errors.hpp"
#include "pyc/text.hpp"

namespace pyc::re {

// Group names of a pattern in the order they were defined, with their numbers.
struct GroupNames {
  // A vector keeps the order of definition. Names are unique because open_group() refuses a second
  // definition, so the first hit in find() is the right one.
  std::vector<std::pair<std::string, int>> entries;
  // Returns -1 for an unknown name; the callers turn that into an IndexError.
  int find(std::string_view name) const {
    for (const auto& [n, g] : entries) {
      if (n == name) return g;
    }
    return -1;
  }
};

namespace {

// Also marks a group that took no part in a match, in both of its span entries.
constexpr std::size_t npos = std::string_view::npos;

// Python's 29 white-space code points as the inside of a PCRE2 class.
constexpr std::string_view kSpaceRanges =
    "\\t-\\r\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}"
    "\\x{202f}\\x{205f}\\x{3000}";

// Bounds the backtracking of one match attempt. Session::run() counts an attempt that reaches it
// as no match instead of throwing.
constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr int kMaxRepeat = 65535;  // PCRE2's largest repeat count

// --- small UTF-8 helpers (offsets only; the text model keeps strings valid) --

// Strict decoding of a pattern; false on any invalid sequence.
bool decode_utf8(std::string_view s, std::u32string& out) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    char32_t c;
    std::size_t len;
    // The lead byte gives the length and the top bits. C0, C1 and F5 to FF cannot begin a valid
    // sequence and end in the last branch.
    if (b < 0x80) {
      c = b;
      len = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      c = b & 0x1F;
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      c = b & 0x0F;
      len = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      c = b & 0x07;
      len = 4;
    } else {
      return false;
    }
    // A sequence cut off by the end is refused before its missing bytes would be read.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 = 0xE9.
      c = (c << 6) | (t & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF: E0 80 80 decodes to 0, below
    // 0x800. Two-byte forms need no such test, since C2 is the lowest lead byte let through.
    if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF)) {
      return false;
    }
    out += c;
    i += len;
  }
  return true;
}

bool is_continuation(char b) { return (static_cast<unsigned char>(b) & 0xC0) == 0x80; }

// Counts the bytes that are not continuation bytes, which is the number of code points in valid
// text. A stray continuation byte adds nothing.
std::size_t count_cps(std::string_view s) {
  std::size_t n = 0;
  for (char b : s) n += is_continuation(b) ? 0 : 1;
  return n;
}

// Byte offset just past the code point at `pos` (one byte for a stray byte).
std::size_t next_cp(std::string_view s, std::size_t pos) {
  // Gives an offset beyond the size, which tells scan() that there is no further place to try.
  if (pos >= s.size()) return pos + 1;
  unsigned char b = static_cast<unsigned char>(s[pos]);
  // Bytes that cannot lead a sequence count as one byte long. Together with the two checks below
  // this moves on by at least one byte whatever the text holds, so a scan cannot stand still.
  std::size_t len = b < 0xC2 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF5 ? 4 : 1;
  if (pos + len > s.size()) return pos + 1;
  for (std::size_t k = 1; k < len; ++k) {
    if (!is_continuation(s[pos + k])) return pos + 1;
  }
  return pos + len;
}

std::string hex(char32_t c) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // The lowest digit comes out first, so each one goes in at the front: 0x1c gives "c", then "1c".
  // The test comes last so that 0 still gives "0".
  do {
    out.insert(out.begin(), digits[c & 0xF]);
    c >>= 4;
  } while (c != 0);
  return out;
}

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_octal(char32_t c) { return c >= '0' && c <= '7'; }
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alnum(char32_t c) { return is_digit(c) || is_ascii_letter(c); }
// The -1 for other characters is what stops hex_escape(), also at the end of the pattern, where
// peek() gives 0.
int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// str.isidentifier(): XID_Start or "_", then XID_Continue.
bool is_identifier(std::u32string_view name) {
  // Callers that take a name or a number try the digits when this returns false.
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<UChar32>(name[i]);
    bool ok = i == 0 ? (c == '_' || u_hasBinaryProperty(c, UCHAR_XID_START))
                     : u_hasBinaryProperty(c, UCHAR_XID_CONTINUE);
    if (!ok) return false;
  }
  return true;
}

// unicodedata.lookup() for \N{...}: names and aliases, any letter case.
bool lookup_char_name(std::u32string_view name, char32_t& out) {
  std::string ascii;
  for (char32_t c : name) {
    // ICU takes a zero-terminated char string: a zero would cut the name short, and a code point
    // outside ASCII does not fit. Both count as an unknown name.
    if (c == 0 || c >= 0x80) return false;
    ascii += static_cast<char>(c);
  }
  for (UCharNameChoice choice : {U_UNICODE_CHAR_NAME, U_CHAR_NAME_ALIAS}) {
    // Reset for each choice, because ICU functions do nothing when they are handed a status that
    // already holds a failure.
    UErrorCode status = U_ZERO_ERROR;
    UChar32 c = u_charFromName(choice, ascii.c_str(), &status);
    if (U_SUCCESS(status) && c >= 0) {
      out = static_cast<char32_t>(c);
      return true;
    }
  }
  return false;
}

// --- the pattern translator ---------------------------------------------------

struct Translation {
  std::string pcre;
  // Held by a shared pointer so that the pattern and the matches made from it can use the same
  // table.
  std::shared_ptr<GroupNames> names = std::make_shared<GroupNames>();
  // Capture groups opened so far, and so also the number of the latest one. Pattern's constructor
  // compares the final count with PCRE2's own.
  int groups = 0;
};

// What the last item emitted was, for Python's repeat rules.
enum class Prev { None, Atom, Anchor, Repeat };

// Inline flag bits as Python spells them.
enum : unsigned { kFlagI = 1, kFlagM = 2, kFlagS = 4, kFlagX = 8, kFlagA = 16, kFlagU = 32, kFlagL = 64, kFlagT = 128 };

// Zero means that the letter is no flag, and callers test for it before they use the bit.
unsigned flag_bit(char32_t c) {
  switch (c) {
    case 'i': return kFlagI;
    case 'm': return kFlagM;
    case 's': return kFlagS;
    case 'x': return kFlagX;
    case 'a': return kFlagA;
    case 'u': return kFlagU;
    case 'L': return kFlagL;
    case 't': return kFlagT;
    default: return 0;
  }
}

// Leaves out x, because Translator drops the white space and comments itself, and u, because
// Pattern compiles for Unicode anyway. The result can therefore be empty although flags were
// given.
std::string pcre_flag_letters(unsigned flags) {
  std::string out;
  if (flags & kFlagI) out += 'i';
  if (flags & kFlagM) out += 'm';
  if (flags & kFlagS) out += 's';
  return out;
}

// One class member: a code point range, or a category written in PCRE2 syntax.
struct ClassItem {
  // Both ends are included, and a single character has lo equal to hi. Neither is used when
  // `category` is set.
  char32_t lo = 0, hi = 0;
  // Empty for a range. Otherwise it views a string literal or kSpaceRanges, which last as long as
  // the program, so items can be copied freely.
  std::string_view category;
  bool lo_hex = false, hi_hex = false;  // written as \x{...}, as the pattern escaped them
};

// Reads a Python pattern the way Python's parser does and writes the PCRE2
// equivalent. Every construct is re-emitted in an explicit form, so PCRE2
// never sees a Python spelling it would read differently.
class Translator {
 public:
  // Works on code points, so that error positions count characters and a construct can be read by
  // index. The pattern text is only viewed and has to outlive the translator.
  explicit Translator(std::string_view pattern) : text_(pattern) {
    if (!decode_utf8(pattern, p_)) throw Error("error", "pattern is not valid UTF-8");
  }

  // Goes through the pattern once, each branch consuming its construct and writing it out at once.
  // An object serves for one run, since the results are moved out at the end.
  Translation run() {
    while (pos_ < p_.size()) {
      char32_t c = p_[pos_];
      if (verbose_) {
        // In verbose mode white space outside a class is dropped here and PCRE2 is not told of the
        // mode. prev_ stays as it is, so "a +" still repeats the "a".
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
          ++pos_;
          continue;
        }
        if (c == '#') {
          while (pos_ < p_.size() && p_[pos_] != '\n') ++pos_;
          // The newline that ends the comment is left for the white-space test of the next round.
          continue;
        }
      }
      // `here` stays at the first character of the construct, for error positions, while pos_
      // moves past it.
      std::size_t here = pos_++;
      switch (c) {
        case '|':
          out_.pcre += '|';
          // A new branch starts empty, so a quantifier right after "|" has nothing to repeat.
          prev_ = Prev::None;
          global_ok_ = false;
          break;
        case '(': open_group(here); break;
        case ')': close_group(here); break;
        case '[': parse_class(here); break;
        case '.':
          out_.pcre += '.';
          atom();
          break;
        case '^':
        case '$':
          out_.pcre += static_cast<char>(c);
          anchor();
          break;
        case '*':
        case '+':
        case '?':
          repeat(here, std::string(1, static_cast<char>(c)));
          break;
        case '{':
          // brace() leaves pos_ alone when it returns false, so for "a{x}" the brace becomes a
          // literal and "x}" is read as usual.
          if (!brace(here)) literal('{');
          break;
        case '\\': escape(here); break;
        default: literal(c); break;
      }
    }
    // Reports the innermost group that is still open.
    if (!stack_.empty()) fail("missing ), unterminated subpattern", stack_.back().pos);
    // A numbered condition may point to a group that is defined further on, so it can be judged
    // only now that all groups are counted.
    if (cond_ref_ > out_.groups) fail("invalid group reference " + std::to_string(cond_ref_), cond_ref_pos_);
    out_.names->entries = std::move(names_);
    return std::move(out_);
  }

 private:
  struct Frame {
    std::size_t pos;
    int group;  // capture number, 0 when not capturing
    // The setting outside the group, put back when it closes, so that (?x:...) ends with its
    // parenthesis.
    bool verbose;
  };

  [[noreturn]] void fail(const std::string& message, std::size_t at) const {
    throw Error("error", message + " at position " + std::to_string(at) + " in pattern '" +
                             std::string(text_) + "'");
  }

  bool at_end() const { return pos_ >= p_.size(); }
  // The 0 at the end equals none of the characters callers compare with, so they need no bounds
  // check of their own.
  char32_t peek() const { return at_end() ? 0 : p_[pos_]; }

  // Whatever may be repeated ends here. Clearing global_ok_ makes a later (?i) an error, since
  // global flags have to come first.
  void atom() {
    prev_ = Prev::Atom;
    global_ok_ = false;
  }
  // Differs from atom() in that repeat() refuses what follows: "^*" fails with "nothing to
  // repeat".
  void anchor() {
    prev_ = Prev::Anchor;
    global_ok_ = false;
  }

  // A literal code point outside a class; `as_hex` keeps an escape's \x{...} form.
  void literal(char32_t c, bool as_hex = false) {
    if (c >= 0xD800 && c <= 0xDFFF) {
      out_.pcre += "(?:(?!))";  // a lone surrogate never occurs in valid text
    } else {
      put_char(out_.pcre, c, as_hex);
    }
    atom();
  }

  // A code point in a form PCRE2 reads as itself, in or out of a class.
  static void put_char(std::string& out, char32_t c, bool as_hex = false) {
    if (as_hex && c >= 0x80) {
      out += "\\x{" + hex(c) + "}";
    } else if (is_ascii_alnum(c) || c == '_' || c >= 0x80) {
      // Letters and digits go out bare because a backslash could give them a meaning, as in \d.
      append_utf8(out, c);
    } else if (c > 0x20 && c < 0x7F) {
      // A backslash before ASCII punctuation makes it literal for PCRE2 in both places: "-"
      // becomes "\-", which cannot form a range inside a class.
      out += '\\';
      out += static_cast<char>(c);
    } else {
      // Space and control characters are written by number: a newline becomes \x{a}.
      out += "\\x{" + hex(c) + "}";
    }
  }

  void repeat(std::size_t here, const std::string& quantifier) {
    if (prev_ == Prev::None || prev_ == Prev::Anchor) fail("nothing to repeat", here);
    if (prev_ == Prev::Repeat) fail("multiple repeat", here);
    out_.pcre += quantifier;
    // A following "?" or "+" makes the repeat lazy or possessive and has to be taken now. Left in
    // place it would come back as a second quantifier and fail as "multiple repeat".
    if (peek() == '?' || peek() == '+') out_.pcre += static_cast<char>(p_[pos_++]);
    prev_ = Prev::Repeat;
    global_ok_ = false;
  }

  // {m}, {m,}, {,n}, {m,n}, {,}: a repeat; anything else leaves "{" a literal.
  bool brace(std::size_t here) {
    // Looks ahead with its own index and moves pos_ only once the closing brace is found, so that
    // a failed try consumes nothing.
    std::size_t i = pos_;
    if (i < p_.size() && p_[i] == '}') return false;
    std::string lo, hi;
    while (i < p_.size() && is_digit(p_[i])) lo += static_cast<char>(p_[i++]);
    bool comma = i < p_.size() && p_[i] == ',';
    if (comma) {
      ++i;
      while (i < p_.size() && is_digit(p_[i])) hi += static_cast<char>(p_[i++]);
    } else {
      // {3} has one number for both bounds.
      hi = lo;
    }
    if (i >= p_.size() || p_[i] != '}') return false;
    pos_ = i + 1;
    auto value = [&](const std::string& digits) {
      std::size_t v = 0;
      for (char d : digits) {
        v = v * 10 + static_cast<std::size_t>(d - '0');
        // Tested after each digit, so v stays below 655,360 and cannot overflow, however long the
        // digit string is.
        if (v > kMaxRepeat) fail("the repetition number is too large", here);
      }
      return v;
    };
    // A missing lower bound counts as 0 and a missing upper one stays open: {,5} goes out as
    // {0,5}, and {2,} as it is.
    std::size_t min = value(lo);
    if (!hi.empty() && value(hi) < min) fail("min repeat greater than max repeat", here);
    std::string q = "{" + std::to_string(min);
    if (comma) q += "," + (hi.empty() ? std::string() : std::to_string(value(hi)));
    q += "}";
    repeat(here, q);
    return true;
  }

  // Reads `name` up to `terminator` (consumed), as Python's getuntil.
  std::u32string until(char32_t terminator, const char* what) {
    // Callers can count on a name that is not empty, since an empty one throws just as a missing
    // terminator does.
    std::u32string name;
    while (true) {
      if (at_end()) {
        if (name.empty()) fail(std::string("missing ") + what, pos_);
        fail(std::string("missing ") + to_utf8(std::u32string(1, terminator)) + ", unterminated name",
             pos_ - name.size());
      }
      char32_t c = p_[pos_++];
      if (c == terminator) {
        if (name.empty()) fail(std::string("missing ") + what, pos_ - 1);
        return name;
      }
      name += c;
    }
  }

  // \x, \u, \U with exactly 2, 4 or 8 hex digits.
  char32_t hex_escape(std::size_t here, char32_t kind) {
    // Reading stops at the first character that is no hex digit, and the count then decides: \x4g
    // has one digit of two and fails.
    std::size_t want = kind == 'x' ? 2 : kind == 'u' ? 4 : 8;
    std::u32string digits;
    char32_t value = 0;
    while (digits.size() < want && !at_end() && hex_value(peek()) >= 0) {
      value = value * 16 + static_cast<char32_t>(hex_value(peek()));
      digits += p_[pos_++];
    }
    std::string text = "\\" + to_utf8(std::u32string(1, kind)) + to_utf8(digits);
    if (digits.size() != want) fail("incomplete escape " + text, here);
    // Only \U can get this far out of range. Its eight digits just fill 32 bits, so `value` has
    // not wrapped around.
    if (value > 0x10FFFF) fail("bad escape " + text, here);
    return value;
  }

  char32_t named_escape(std::size_t here) {
    if (peek() != '{') fail("missing {", pos_);
    ++pos_;
    std::u32string name = until('}', "character name");
    char32_t c = 0;
    if (!lookup_char_name(name, c)) fail("undefined character name '" + to_utf8(name) + "'", here);
    return c;
  }

  // A capture group is open while its frame is on the stack. Frames that do not capture carry 0,
  // which no back reference uses.
  bool group_closed(int g) const {
    for (const Frame& f : stack_) {
      if (f.group == g) return false;
    }
    return true;
  }

  void backref(int g, std::size_t here) {
    if (!group_closed(g)) fail("cannot refer to an open group", here);
    // The braces keep the number apart from a digit after it: (?P=n)5 for group 1 gives \g{1}5,
    // where \15 would mean something else.
    out_.pcre += "\\g{" + std::to_string(g) + "}";
    atom();
  }

  void escape(std::size_t here) {
    if (at_end()) fail("bad escape (end of pattern)", here);
    char32_t c = p_[pos_++];
    switch (c) {
      case 'A': out_.pcre += "\\A"; anchor(); return;
      // PCRE2's \Z also matches before a final newline, while Python's matches at the very end
      // only, which PCRE2 calls \z.
      case 'Z': out_.pcre += "\\z"; anchor(); return;
      case 'b': out_.pcre += "\\b"; anchor(); return;
      // Python's \B never matches in an empty string.
      case 'B': out_.pcre += "(?!\\A\\z)\\B"; anchor(); return;
      case 'd': case 'D': case 'w': case 'W':
        out_.pcre += '\\';
        out_.pcre += static_cast<char>(c);
        atom();
        return;
      case 's':
        // Written out because PCRE2's own \s leaves out \x1c to \x1f, which Python counts as white
        // space.
        out_.pcre += "[" + std::string(kSpaceRanges) + "]";
        atom();
        return;
      case 'S':
        out_.pcre += "[^" + std::string(kSpaceRanges) + "]";
        atom();
        return;
      case 'a': literal(0x07); return;
      case 'f': literal(0x0C); return;
      case 'n': literal(0x0A); return;
      case 'r': literal(0x0D); return;
      case 't': literal(0x09); return;
      case 'v': literal(0x0B); return;
      case 'x': case 'u': case 'U': literal(hex_escape(here, c), true); return;
      case 'N': literal(named_escape(here), true); return;
      case '0': {
        char32_t v = 0;
        // Takes up to two more octal digits: \012 is 1 * 8 + 2 = 10, and \08 is a zero character
        // followed by a literal "8".
        for (int k = 0; k < 2 && is_octal(peek()); ++k) v = v * 8 + (p_[pos_++] - '0');
        literal(v);
        return;
      }
      default: break;
    }
    if (is_digit(c)) {
      // An octal escape of three digits, else a group number of one or two.
      int g = static_cast<int>(c - '0');
      if (is_digit(peek())) {
        char32_t d = p_[pos_++];
        // \101 is 64 + 0 + 1 = 65, the letter "A", and \400 is 256 and fails. Without a third
        // octal digit, \12 means group 12.
        if (is_octal(c) && is_octal(d) && is_octal(peek())) {
          char32_t e = p_[pos_++];
          char32_t v = (c - '0') * 64 + (d - '0') * 8 + (e - '0');
          if (v > 0377) fail("octal escape value outside of range 0-0o377", here);
          literal(v);
          return;
        }
        g = g * 10 + static_cast<int>(d - '0');
      }
      // Groups are counted as they open, so a reference to a later group fails here, and one to a
      // group that is still open fails in backref(). The position given is that of the number,
      // after the backslash.
      if (g > out_.groups) fail("invalid group reference " + std::to_string(g), here + 1);
      backref(g, here);
      return;
    }
    // Letters without a meaning are errors, while an escaped punctuation mark or non-ASCII
    // character stands for itself.
    if (is_ascii_letter(c)) fail("bad escape \\" + std::string(1, static_cast<char>(c)), here);
    literal(c);
  }

  // One escape inside a class; a category sets `item.category`.
  ClassItem class_escape(std::size_t here) {
    if (at_end()) fail("bad escape (end of pattern)", here);
    char32_t c = p_[pos_++];
    ClassItem item;
    auto lit = [&](char32_t v, bool as_hex = false) {
      item.lo = item.hi = v;
      item.lo_hex = item.hi_hex = as_hex;
      return item;
    };
    switch (c) {
      case 'a': return lit(0x07);
      // Inside a class \b is the backspace character, not a word boundary.
      case 'b': return lit(0x08);
      case 'f': return lit(0x0C);
      case 'n': return lit(0x0A);
      case 'r': return lit(0x0D);
      case 't': return lit(0x09);
      case 'v': return lit(0x0B);
      case 'd': item.category = "\\d"; return item;
      case 'D': item.category = "\\D"; return item;
      case 'w': item.category = "\\w"; return item;
      case 'W': item.category = "\\W"; return item;
      case 's': item.category = kSpaceRanges; return item;
      // escape() writes \S as a negated class, and that cannot be placed inside another class.
      case 'S':
        fail("\\S inside a character class is not supported (write the class another way)", here);
      case 'x': case 'u': case 'U': return lit(hex_escape(here, c), true);
      case 'N': return lit(named_escape(here), true);
      default: break;
    }
    // There are no back references in a class, so any octal digit starts a character of up to
    // three digits: [\1] holds code point 1. The digits 8 and 9 fall through to the error below.
    if (is_octal(c)) {
      char32_t v = c - '0';
      for (int k = 0; k < 2 && is_octal(peek()); ++k) v = v * 8 + (p_[pos_++] - '0');
      if (v > 0377) fail("octal escape value outside of range 0-0o377", here);
      return lit(v);
    }
    if (is_ascii_alnum(c)) fail("bad escape \\" + std::string(1, static_cast<char>(c)), here);
    return lit(c);
  }

  void parse_class(std::size_t here) {
    // Members are gathered first and written after the closing bracket, because the text to emit
    // depends on whether any of them is left once surrogates are cut out.
    std::vector<ClassItem> items;
    bool negate = false;
    if (peek() == '^') {
      negate = true;
      ++pos_;
    }
    while (true) {
      if (at_end()) fail("unterminated character set", here);
      std::size_t start = pos_;
      char32_t c = p_[pos_++];
      // A "]" in first place is a member, also after "^": []a] holds "]" and "a".
      if (c == ']' && !items.empty()) break;
      ClassItem first;
      if (c == '\\') {
        first = class_escape(start);
      } else {
        first.lo = first.hi = c;
      }
      if (peek() == '-') {
        ++pos_;
        if (at_end()) fail("unterminated character set", here);
        std::size_t that_pos = pos_;
        char32_t that = p_[pos_++];
        // A hyphen right before the closing bracket is a member of its own: [a-] holds "a" and
        // "-".
        if (that == ']') {
          items.push_back(first);
          items.push_back(ClassItem{'-', '-', {}, false, false});
          break;
        }
        ClassItem second;
        if (that == '\\') {
          second = class_escape(that_pos);
        } else {
          second.lo = second.hi = that;
        }
        std::string range = to_utf8(std::u32string_view(p_).substr(start, pos_ - start));
        // A category cannot be the end of a range, as in [\d-x], and a range may not run
        // backwards, as in [z-a].
        if (!first.category.empty() || !second.category.empty() || second.lo < first.lo) {
          fail("bad character range " + range, start);
        }
        items.push_back(ClassItem{first.lo, second.lo, {}, first.lo_hex, second.lo_hex});
      } else {
        items.push_back(first);
      }
    }
    std::string body;
    auto put_range = [&](char32_t lo, char32_t hi, bool lo_hex, bool hi_hex) {
      put_char(body, lo, lo_hex);
      if (hi != lo) {
        body += '-';
        put_char(body, hi, hi_hex);
      }
    };
    for (const ClassItem& item : items) {
      if (!item.category.empty()) {
        // Goes in unescaped, since it is already PCRE2 syntax; for \s it is a whole list of
        // ranges.
        body += item.category;
        continue;
      }
      // Surrogates never occur in valid text: keep the rest of the range.
      if (item.lo < 0xD800) {
        put_range(item.lo, std::min<char32_t>(item.hi, 0xD7FF), item.lo_hex, item.hi > 0xD7FF || item.hi_hex);
      }
      // A range across the surrogates is written in two parts: U+D000 to U+E010 gives D000-D7FF
      // above and E000-E010 here, with the new ends in hex. A range wholly inside them writes
      // nothing.
      if (item.hi > 0xDFFF) {
        put_range(std::max<char32_t>(item.lo, 0xE000), item.hi, item.lo < 0xE000 || item.lo_hex, item.hi_hex);
      }
    }
    // With no members left the class matches nothing, and its negation matches any character, a
    // newline included. An empty pair of brackets would not mean this to PCRE2.
    if (body.empty()) {
      out_.pcre += negate ? "(?s:.)" : "(?:(?!))";
    } else {
      out_.pcre += negate ? "[^" : "[";
      out_.pcre += body;
      out_.pcre += ']';
    }
    atom();
  }

  // Called after the opening text is written. Clearing prev_ makes "(*" fail with "nothing to
  // repeat", and clearing global_ok_ keeps global flags out of groups.
  void push(std::size_t here, int group, bool inner_verbose) {
    stack_.push_back(Frame{here, group, verbose_});
    verbose_ = inner_verbose;
    prev_ = Prev::None;
    global_ok_ = false;
  }

  void close_group(std::size_t here) {
    if (stack_.empty()) fail("unbalanced parenthesis", here);
    verbose_ = stack_.back().verbose;
    stack_.pop_back();
    out_.pcre += ')';
    // The group as a whole can now be repeated, whatever its last item was.
    atom();
  }

  // Knows the names defined so far, so a name used before its group is opened is an error.
  int lookup_name(const std::u32string& name, std::size_t at) const {
    std::string utf8 = to_utf8(name);
    for (const auto& [n, g] : names_) {
      if (n == utf8) return g;
    }
    fail("unknown group name '" + utf8 + "'", at);
  }

  void open_group(std::size_t here) {
    if (peek() != '?') {
      out_.pcre += '(';
      // Numbers are given at the opening parenthesis, from left to right, as PCRE2 does: in ((a)b)
      // the outer group is 1 and the inner one 2.
      push(here, ++out_.groups, verbose_);
      return;
    }
    ++pos_;
    if (at_end()) fail("unexpected end of pattern", pos_);
    char32_t c = p_[pos_++];
    switch (c) {
      case 'P': {
        if (at_end()) fail("unexpected end of pattern", pos_);
        char32_t k = p_[pos_++];
        std::size_t name_pos = pos_;
        if (k == '<') {
          std::u32string name = until('>', "group name");
          if (!is_identifier(name)) fail("bad character in group name '" + to_utf8(name) + "'", name_pos);
          std::string utf8 = to_utf8(name);
          for (const auto& [n, g] : names_) {
            if (n == utf8) {
              fail("redefinition of group name '" + utf8 + "' as group " + std::to_string(out_.groups + 1) +
                       "; was group " + std::to_string(g),
                   name_pos);
            }
          }
          // The name is not passed on. PCRE2 sees a plain numbered group, and names_ alone links
          // the name to the number.
          out_.pcre += '(';
          push(here, ++out_.groups, verbose_);
          names_.emplace_back(std::move(utf8), out_.groups);
          return;
        }
        if (k == '=') {
          std::u32string name = until(')', "group name");
          if (!is_identifier(name)) fail("bad character in group name '" + to_utf8(name) + "'", name_pos);
          backref(lookup_name(name, name_pos), name_pos);
          return;
        }
        fail("unknown extension ?P" + to_utf8(std::u32string(1, k)), here + 1);
      }
      case ':':
        out_.pcre += "(?:";
        push(here, 0, verbose_);
        return;
      case '#':
        while (true) {
          if (at_end()) fail("missing ), unterminated comment", here);
          // Leaves prev_ and global_ok_ as they were, so "a(?#note)*" repeats the "a", and global
          // flags may follow a comment.
          if (p_[pos_++] == ')') return;
        }
      case '=':
      case '!':
        out_.pcre += c == '=' ? "(?=" : "(?!";
        push(here, 0, verbose_);
        return;
      case '<': {
        if (at_end()) fail("unexpected end of pattern", pos_);
        char32_t k = p_[pos_++];
        if (k != '=' && k != '!') fail("unknown extension ?<" + to_utf8(std::u32string(1, k)), here + 1);
        out_.pcre += k == '=' ? "(?<=" : "(?<!";
        push(here, 0, verbose_);
        return;
      }
      case '>':
        out_.pcre += "(?>";
        push(here, 0, verbose_);
        return;
      case '(': {
        std::size_t name_pos = pos_;
        std::u32string name = until(')', "group name");
        int g;
        if (is_identifier(name)) {
          g = lookup_name(name, name_pos);
        } else {
          g = 0;
          for (char32_t d : name) {
            // The size test comes before the multiplication, so g stays below 655,360 and fits an
            // int for any number of digits.
            if (!is_digit(d) || g > kMaxRepeat) fail("bad character in group name '" + to_utf8(name) + "'", name_pos);
            g = g * 10 + static_cast<int>(d - '0');
          }
          if (g == 0) fail("bad group number", name_pos);
          // Keeping the highest number is enough: if that group exists, so do the lower ones.
          // run() makes the comparison at the end.
          if (g > cond_ref_) {
            cond_ref_ = g;
            cond_ref_pos_ = name_pos;
          }
        }
        out_.pcre += "(?(" + std::to_string(g) + ")";
        push(here, 0, verbose_);
        return;
      }
      default: break;
    }
    if (flag_bit(c) != 0 || c == '-') {
      inline_flags(here, c);
      return;
    }
    fail("unknown extension ?" + to_utf8(std::u32string(1, c)), here + 1);
  }

  // (?imsx) at the start, or (?imsx-imsx:...) anywhere.
  void inline_flags(std::size_t here, char32_t c) {
    // Reads the letters to turn on, then those to turn off after "-". What ends the list decides
    // the meaning: ")" sets flags for the rest of the pattern, ":" opens a group with them.
    unsigned add = 0, del = 0;
    auto next = [&](const char* missing) {
      if (at_end()) fail(missing, pos_);
      return p_[pos_++];
    };
    if (c != '-') {
      while (true) {
        if (c == 'L') fail("bad inline flags: cannot use 'L' flag with a str pattern", pos_ - 1);
        add |= flag_bit(c);
        if ((add & kFlagA) && (add & kFlagU)) {
          fail("bad inline flags: flags 'a', 'u' and 'L' are incompatible", pos_ - 1);
        }
        c = next("missing -, : or )");
        if (c == ')' || c == '-' || c == ':') break;
        if (flag_bit(c) == 0) fail(is_ascii_letter(c) ? "unknown flag" : "missing -, : or )", pos_ - 1);
      }
    }
    if (add & kFlagA) fail("ASCII-only matching (?a) is not supported", here);
    if (add & kFlagT) fail("the template flag (?t) is not supported", here);
    if (c == ')') {
      // global_ok_ stays true after such flags, so (?i)(?m)a is accepted. It also means that no
      // group is open, so verbose mode set here lasts to the end of the pattern.
      if (!global_ok_) fail("global flags not at the start of the expression", here);
      std::string letters = pcre_flag_letters(add);
      if (!letters.empty()) out_.pcre += "(?" + letters + ")";
      if (add & kFlagX) verbose_ = true;
      return;
    }
    if (c == '-') {
      c = next("missing flag");
      if (flag_bit(c) == 0) fail(is_ascii_letter(c) ? "unknown flag" : "missing flag", pos_ - 1);
      while (true) {
        if (flag_bit(c) & (kFlagA | kFlagU | kFlagL)) {
          fail("bad inline flags: cannot turn off flags 'a', 'u' and 'L'", pos_ - 1);
        }
        if (flag_bit(c) & kFlagT) fail("the template flag (?t) is not supported", here);
        del |= flag_bit(c);
        c = next("missing :");
        if (c == ':') break;
        if (flag_bit(c) == 0) fail(is_ascii_letter(c) ? "unknown flag" : "missing :", pos_ - 1);
      }
    }
    if (add & del) fail("bad inline flags: flag turned on and off", pos_ - 1);
    std::string on = pcre_flag_letters(add), off = pcre_flag_letters(del);
    // (?i-s:...) keeps its form, while (?x:...) becomes a plain (?:...), since x is dealt with by
    // verbose_ alone.
    out_.pcre += "(?" + on + (off.empty() ? "" : "-" + off) + ":";
    push(here, 0, (verbose_ || (add & kFlagX)) && !(del & kFlagX));
  }

  // The pattern as given, kept for error messages; parsing uses p_.
  std::string_view text_;
  std::u32string p_;
  std::size_t pos_ = 0;
  Translation out_;
  // Filled as groups open, and searched by lookup_name() and the check for duplicates until run()
  // hands it over.
  std::vector<std::pair<std::string, int>> names_;
  std::vector<Frame> stack_;
  Prev prev_ = Prev::None;
  bool verbose_ = false;
  bool global_ok_ = true;  // nothing but comments and global flags so far
  int cond_ref_ = 0;       // highest group number named by a (?(n)...) condition
  std::size_t cond_ref_pos_ = 0;
};

// --- replacement templates ----------------------------------------------------

// A parsed template: literal text and group references, in order.
struct Piece {
  std::string text;
  int group = -1;  // -1 for literal text
};

// Called once per substitution and before the scan, so a faulty template throws even when nothing
// matches. The template x\1y gives three pieces: the text "x", group 1 and the text "y".
std::vector<Piece> parse_template(std::string_view repl, int groups, const GroupNames& names) {
  std::u32string t;
  if (!decode_utf8(repl, t)) throw Error("error", "replacement is not valid UTF-8");
  std::vector<Piece> pieces;
  std::string literal;
  auto fail = [&](const std::string& message, std::size_t at) {
    throw Error("error", message + " at position " + std::to_string(at) + " in replacement '" +
                             std::string(repl) + "'");
  };
  auto add_group = [&](int g, std::size_t at) {
    // The numbers are checked here, so the code that fills in the pieces can rely on them. Group
    // 0, the whole match, is allowed through \g<0>.
    if (g > groups) fail("invalid group reference " + std::to_string(g), at);
    if (!literal.empty()) pieces.push_back(Piece{std::move(literal), -1});
    // A moved-from string has no definite content, so it is emptied before the next literal is
    // gathered.
    literal.clear();
    pieces.push_back(Piece{{}, g});
  };
  std::size_t i = 0;
  while (i < t.size()) {
    char32_t c = t[i++];
    if (c != '\\') {
      append_utf8(literal, c);
      continue;
    }
    std::size_t here = i - 1;
    if (i >= t.size()) fail("bad escape (end of pattern)", here);
    char32_t e = t[i++];
    if (e == 'g') {
      if (i >= t.size() || t[i] != '<') fail("missing <", i);
      ++i;
      std::size_t name_pos = i;
      std::u32string name;
      while (i < t.size() && t[i] != '>') name += t[i++];
      if (i >= t.size()) fail(name.empty() ? "missing group name" : "missing >, unterminated name", name_pos);
      ++i;
      if (name.empty()) fail("missing group name", name_pos);
      int g = 0;
      if (is_identifier(name)) {
        g = names.find(to_utf8(name));
        // An unknown name is an IndexError, as in Python, unlike the other template errors.
        if (g < 0) throw Error("IndexError", "unknown group name '" + to_utf8(name) + "'");
      } else {
        for (char32_t d : name) {
          if (!is_digit(d) || g > kMaxRepeat) fail("bad character in group name '" + to_utf8(name) + "'", name_pos);
          g = g * 10 + static_cast<int>(d - '0');
        }
      }
      add_group(g, name_pos);
    } else if (e == '0') {
      char32_t v = 0;
      // \0 is a character here, not the whole match, and takes up to two more octal digits.
      for (int k = 0; k < 2 && i < t.size() && is_octal(t[i]); ++k) v = v * 8 + (t[i++] - '0');
      append_utf8(literal, v);
    } else if (is_digit(e)) {
      int g = static_cast<int>(e - '0');
      if (i < t.size() && is_digit(t[i])) {
        char32_t d = t[i++];
        // The same choice as in a pattern: three octal digits are a character, otherwise one or
        // two digits are a group number.
        if (is_octal(e) && is_octal(d) && i < t.size() && is_octal(t[i])) {
          char32_t v = (e - '0') * 64 + (d - '0') * 8 + (t[i++] - '0');
          if (v > 0377) fail("octal escape value outside of range 0-0o377", here);
          append_utf8(literal, v);
          continue;
        }
        g = g * 10 + static_cast<int>(d - '0');
      }
      add_group(g, here + 1);
    } else {
      switch (e) {
        case 'a': literal += '\a'; break;
        case 'b': literal += '\b'; break;
        case 'f': literal += '\f'; break;
        case 'n': literal += '\n'; break;
        case 'r': literal += '\r'; break;
        case 't': literal += '\t'; break;
        case 'v': literal += '\v'; break;
        case '\\': literal += '\\'; break;
        default:
          if (is_ascii_letter(e)) fail("bad escape \\" + std::string(1, static_cast<char>(e)), here);
          // Python keeps an unknown escape of a non-letter as written.
          literal += '\\';
          append_utf8(literal, e);
      }
    }
  }
  if (!literal.empty()) pieces.push_back(Piece{std::move(literal), -1});
  return pieces;
}

}  // namespace

// Builds Match objects from PCRE2 results (Match's members are private).
struct MatchAccess {
  static Match make(std::string_view s, pcre2_match_data* md, int rc, int groups,
                    const std::shared_ptr<const void>& names) {
    Match m;
    m.subject_ = s;
    m.names_ = names;
    // One pair of offsets for each group and one for the whole match, all unmatched until filled
    // in below.
    m.spans_.assign(2 * static_cast<std::size_t>(groups + 1), npos);
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    // rc is one more than the highest group that took part, so the groups from rc on keep npos.
    for (int i = 0; i <= groups && i < rc; ++i) {
      // A lower group can be unset too: (a)|(b) on "b" gives rc 3 with group 1 unset.
      if (ov[2 * i] != PCRE2_UNSET && ov[2 * i + 1] != PCRE2_UNSET) {
        m.spans_[2 * i] = ov[2 * i];
        m.spans_[2 * i + 1] = ov[2 * i + 1];
      }
    }
    return m;
  }
  static const GroupNames* names(const Match& m) { return static_cast<const GroupNames*>(m.names_.get()); }
};

namespace {

// The compiled form shared by all threads; match data comes from the thread's pool.
// `lenient` is the same pattern for text with stray bytes, which it treats as
// barriers that no match can touch.
struct Compiled {
  pcre2_code* code = nullptr;
  pcre2_code* lenient = nullptr;
  // Carries the match limit into each attempt.
  pcre2_match_context* mctx = nullptr;
  // Without the whole match, so match data needs one pair more than this.
  int groups = 0;
  std::shared_ptr<const GroupNames> names;
  // The pattern as the caller wrote it, for messages; the translated text would mean little to
  // them.
  std::string python;
  // Mutable and atomic because sessions of several threads share a const Compiled and may reach
  // the limit together.
  mutable std::atomic<bool> limit_noticed{false};

  // Pattern's constructor can throw when only some of these are set, so each is tested before it
  // is freed.
  ~Compiled() {
    if (mctx) pcre2_match_context_free(mctx);
    if (lenient) pcre2_code_free(lenient);
    if (code) pcre2_code_free(code);
  }
};

std::string pcre2_message(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  // A negative result means that PCRE2 has no complete text for the code, so the number is shown
  // instead.
  return n < 0 ? "PCRE2 error " + std::to_string(code) : std::string(reinterpret_cast<const char*>(buf));
}

// Matching against one subject in one call: its own match data, and the
// subject's UTF-8 checked on the first attempt only (a scan would otherwise
// check the rest of the text at every match).
// Match data that this thread's finished matches left for the next ones:
// making and freeing it (with the frames a match keeps in it) for every
// match cost more than many a match. Sessions run nested (a replacement that
// matches again), so each takes its own from the list.
class MatchDataPool {
 public:
  MatchDataPool() = default;
  ~MatchDataPool() {
    for (pcre2_match_data* md : free_) pcre2_match_data_free(md);
  }
  // A copy would free the same match data a second time.
  MatchDataPool(const MatchDataPool&) = delete;
  MatchDataPool& operator=(const MatchDataPool&) = delete;

  // Match data for at least `pairs` offset pairs.
  pcre2_match_data* take(std::uint32_t pairs) {
    while (!free_.empty()) {
      pcre2_match_data* md = free_.back();
      free_.pop_back();
      if (pcre2_get_ovector_count(md) >= pairs) return md;
      // One that is too small is freed and not put back, so the list comes to hold data that fits
      // the larger patterns in use.
      pcre2_match_data_free(md);
    }
    pcre2_match_data* md = pcre2_match_data_create(std::max<std::uint32_t>(pairs, kPairs), nullptr);
    if (!md) throw std::bad_alloc();
    return md;
  }
  // Runs in Session's destructor and so must not throw. If the list is full or cannot grow, the
  // data is freed.
  void give_back(pcre2_match_data* md) noexcept {
    if (free_.size() < kKept) {
      try {
        free_.push_back(md);
        return;
      } catch (...) {
      }
    }
    pcre2_match_data_free(md);
  }

 private:
  static constexpr std::uint32_t kPairs = 16;  // enough for most patterns' groups
  static constexpr std::size_t kKept = 8;
  std::vector<pcre2_match_data*> free_;
};

MatchDataPool& match_data_pool() {
  // One pool for each thread, so taking and giving back need no lock.
  thread_local MatchDataPool pool;
  return pool;
}

// Ties one pattern to one subject for one or more attempts. Each run() overwrites the match data,
// and the destructor gives it back to the pool, so results have to be copied out before either
// happens. The pattern and the text are only referred to and must outlive the session.
class Session {
 public:
  // `checked`: `s` is known to be UTF-8, so no match checks it again.
  Session(const Compiled& c, std::string_view s, bool checked = false)
      : c_(c), s_(s), md_(match_data_pool().take(static_cast<std::uint32_t>(c.groups) + 1)), checked_(checked) {}
  ~Session() { match_data_pool().give_back(md_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  pcre2_match_data* data() const { return md_; }
  const PCRE2_SIZE* ovector() const { return pcre2_get_ovector_pointer(md_); }

  // One attempt at byte offset `pos`; returns the group count on a match, 0 on
  // no match (a resource limit counts as no match, with one notice per pattern).
  int run(std::size_t pos, std::uint32_t options) {
    // An empty view can have a null data pointer, and PCRE2 is given this buffer in its place.
    static const char empty[1] = {0};
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(s_.data() ? s_.data() : empty);
    const pcre2_code* code = lenient_ ? c_.lenient : c_.code;
    // The check is skipped for the strict pattern only; the lenient one has to look for the stray
    // bytes itself.
    std::uint32_t extra = checked_ && !lenient_ ? PCRE2_NO_UTF_CHECK : 0;
    int rc = pcre2_match(code, subject, s_.size(), pos, options | extra, md_, c_.mctx);
    // The error codes are negative with ERR1 the highest, hence the order of the comparisons. The
    // switch lasts for the rest of the session, and since it is made once, the call below recurses
    // one level at most.
    if (!lenient_ && rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) {
      lenient_ = true;
      return run(pos, options);
    }
    // The text from `pos` on has passed by now, and scan() moves only forward, so later attempts
    // can leave out the check.
    checked_ = true;
    if (rc > 0) return rc;
    if (rc == 0) return c_.groups + 1;  // cannot happen: the match data fits the pattern
    if (rc == PCRE2_ERROR_NOMATCH) return 0;
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT) {
      // exchange() returns false to the first caller alone, so the notice appears once even when
      // threads reach the limit together.
      if (!c_.limit_noticed.exchange(true)) {
        std::cerr << "regular expression gave up (" << pcre2_message(rc) << ") on pattern '" << c_.python
                  << "'; counted as no match\n";
      }
      return 0;
    }
    if (rc == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
    throw Error("error", pcre2_message(rc) + " in pattern '" + c_.python + "'");
  }

 private:
  const Compiled& c_;
  std::string_view s_;
  pcre2_match_data* md_;
  bool checked_ = false;
  bool lenient_ = false;
};

std::size_t start_offset(std::string_view s, std::size_t pos) {
  // A position past the end is drawn back to it, where an empty match is still possible.
  if (pos >= s.size()) return s.size();
  // PCRE2 needs to start at a character boundary, and once the check of the text is off it would
  // not notice a wrong one.
  if (is_continuation(s[pos])) throw Error("ValueError", "position " + std::to_string(pos) + " is inside a character");
  return pos;
}

// Python's scan with the empty-match rule: after an empty match, the next
// match may not be empty at the same place. `on(md, rc)` returns false to stop.
template <class F>
void scan(const Compiled& c, std::string_view s, F&& on) {
  Session session(c, s);
  std::size_t pos = 0;
  bool must_advance = false;
  // The end itself is tried as well, because an empty match can lie there.
  while (pos <= s.size()) {
    int rc = 0;
    // First looks for a match with some length at the same place, then moves on one character and
    // searches freely. For x* on "axb" this gives the spans 0-0, 1-2, 2-2 and 3-3: the empty match
    // at 2 is allowed because the one before it was not empty.
    if (must_advance) {
      rc = session.run(pos, PCRE2_ANCHORED | PCRE2_NOTEMPTY_ATSTART);
      if (rc == 0) {
        pos = next_cp(s, pos);
        if (pos > s.size()) break;
      }
    }
    if (rc == 0) rc = session.run(pos, 0);
    if (rc == 0) break;
    const PCRE2_SIZE* ov = session.ovector();
    std::size_t start = ov[0], end = ov[1];
    if (!on(session.data(), rc)) break;
    must_advance = end == start;
    pos = end;
  }
}

}  // namespace

// --- Match ----------------------------------------------------------------------

static void check_group(const std::vector<std::size_t>& spans, int i) {
  // The upper test also covers a Match without spans, for which every index throws.
  if (i < 0 || static_cast<std::size_t>(2 * i + 1) >= spans.size()) throw Error("IndexError", "no such group");
}

// An unmatched group looks the same as one that matched empty text; matched() tells them apart.
// The result is a view, not a copy.
std::string_view Match::group(int i) const {
  check_group(spans_, i);
  std::size_t a = spans_[2 * i];
  if (a == npos) return {};
  return subject_.substr(a, spans_[2 * i + 1] - a);
}

bool Match::matched(int i) const {
  check_group(spans_, i);
  return spans_[2 * i] != npos;
}

// npos for an unmatched group, as in end().
std::size_t Match::start(int i) const {
  check_group(spans_, i);
  return spans_[2 * i];
}

std::size_t Match::end(int i) const {
  check_group(spans_, i);
  return spans_[2 * i + 1];
}

// Counts from the start of the subject on each call, so the cost grows with the offset. In "éa"
// the "a" is at byte 2 and code point 1.
std::size_t Match::cp_start(int i) const {
  std::size_t a = start(i);
  return a == npos ? npos : count_cps(subject_.substr(0, a));
}

std::size_t Match::cp_end(int i) const {
  std::size_t b = end(i);
  return b == npos ? npos : count_cps(subject_.substr(0, b));
}

std::size_t Match::cp_len(int i) const { return count_cps(group(i)); }

int Match::groups() const { return spans_.empty() ? 0 : static_cast<int>(spans_.size() / 2) - 1; }

// An unknown name throws, while a known group that took no part gives nullopt, so the two cases
// cannot be confused.
std::optional<std::string_view> Match::named(std::string_view name) const {
  const GroupNames* names = MatchAccess::names(*this);
  int g = names ? names->find(name) : -1;
  if (g < 0) throw Error("IndexError", "no such group '" + std::string(name) + "'");
  if (!matched(g)) return std::nullopt;
  return group(g);
}

// --- Pattern --------------------------------------------------------------------

struct Pattern::Impl : Compiled {};

Pattern::Pattern(std::string_view python_pattern, std::uint32_t flags)
    : impl_(std::make_unique<Impl>()), python_(python_pattern) {
  // Flags are checked first, then the translator reports pattern errors in Python's terms, so that
  // PCRE2's messages are left for what passes both.
  if (flags & ~static_cast<std::uint32_t>(I | S | M)) throw Error("ValueError", "unknown regular expression flag");
  Translation t = Translator(python_pattern).run();
  // UCP makes \d, \w and \b follow Unicode. ALT_CIRCUMFLEX lets a multiline "^" also match after a
  // newline that ends the text, as Python does.
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_ALT_CIRCUMFLEX | PCRE2_NEVER_BACKSLASH_C;
  if (flags & I) options |= PCRE2_CASELESS;
  if (flags & S) options |= PCRE2_DOTALL;
  if (flags & M) options |= PCRE2_MULTILINE;

  pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
  if (!cctx) throw std::bad_alloc();
  // "." and "$" depend on the newline setting, and PCRE2's default is chosen when the library is
  // built, so it is fixed here.
  pcre2_set_newline(cctx, PCRE2_NEWLINE_LF);
  int err = 0;
  PCRE2_SIZE err_offset = 0;
  const auto* text = reinterpret_cast<PCRE2_SPTR>(t.pcre.data());
  impl_->code = pcre2_compile(text, t.pcre.size(), options, &err, &err_offset, cctx);
  // Compiled only after the first one succeeded, so `err` still holds the first failure for the
  // message below.
  if (impl_->code) {
    impl_->lenient = pcre2_compile(text, t.pcre.size(), options | PCRE2_MATCH_INVALID_UTF, &err, &err_offset, cctx);
  }
  // Freed ahead of the throw, which would otherwise leak it.
  pcre2_compile_context_free(cctx);
  if (!impl_->code || !impl_->lenient) throw Error("error", pcre2_message(err) + " in pattern '" + python_ + "'");

  std::uint32_t captures = 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &captures);
  // References and names were resolved with the translator's own numbers, so PCRE2 has to count
  // the same groups or they would point to the wrong ones.
  if (static_cast<int>(captures) != t.groups) {
    throw Error("error", "group count mismatch after translating pattern '" + python_ + "'");
  }
  impl_->groups = t.groups;
  impl_->names = std::move(t.names);
  impl_->python = python_;
  impl_->mctx = pcre2_match_context_create(nullptr);
  if (!impl_->mctx) throw std::bad_alloc();
  pcre2_set_match_limit(impl_->mctx, kMatchLimit);
}

// Stands here because the unique pointer can delete Impl only where its definition is known.
Pattern::~Pattern() = default;

std::optional<Match> Pattern::match(std::string_view s, std::size_t pos) const {
  Session session(*impl_, s);
  // The whole text goes in with an offset instead of a cut-off tail, so lookbehind and \b see what
  // comes before `pos`, and \A does not match there. The end of the match is left open.
  int rc = session.run(start_offset(s, pos), PCRE2_ANCHORED);
  if (rc == 0) return std::nullopt;
  return MatchAccess::make(s, session.data(), rc, impl_->groups, impl_->names);
}

// Checks the text once, so that many match() calls on the same subject need not check it again.
Subject::Subject(std::string_view s) : s_(s), valid_(pyc::valid_utf8(s)) {}

std::optional<Match> Pattern::match(const Subject& subject, std::size_t pos) const {
  const std::string_view s = subject.text();
  // For invalid text this passes false, and the first attempt then finds the stray bytes and turns
  // to the lenient pattern.
  Session session(*impl_, s, subject.valid_utf8());
  int rc = session.run(start_offset(s, pos), PCRE2_ANCHORED);
  if (rc == 0) return std::nullopt;
  return MatchAccess::make(s, session.data(), rc, impl_->groups, impl_->names);
}

std::optional<Match> Pattern::search(std::string_view s, std::size_t pos) const {
  Session session(*impl_, s);
  int rc = session.run(start_offset(s, pos), 0);
  if (rc == 0) return std::nullopt;
  return MatchAccess::make(s, session.data(), rc, impl_->groups, impl_->names);
}

std::optional<Match> Pattern::fullmatch(std::string_view s) const {
  Session session(*impl_, s);
  // Both ends are part of the match itself, so PCRE2 backtracks to reach the end: a|ab matches all
  // of "ab", although the first branch would stop after "a".
  int rc = session.run(0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
  if (rc == 0) return std::nullopt;
  return MatchAccess::make(s, session.data(), rc, impl_->groups, impl_->names);
}

std::vector<Match> Pattern::finditer(std::string_view s) const {
  std::vector<Match> out;
  scan(*impl_, s, [&](pcre2_match_data* md, int rc) {
    out.push_back(MatchAccess::make(s, md, rc, impl_->groups, impl_->names));
    return true;
  });
  return out;
}

std::vector<std::string> Pattern::findall(std::string_view s) const {
  std::vector<std::string> out;
  // With capture groups the list holds group 1 of each match, otherwise the whole match. A group 1
  // that took no part gives an empty string.
  int g = impl_->groups == 0 ? 0 : 1;
  scan(*impl_, s, [&](pcre2_match_data* md, int rc) {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    if (g < rc && ov[2 * g] != PCRE2_UNSET) {
      out.emplace_back(s.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]));
    } else {
      out.emplace_back();
    }
    return true;
  });
  return out;
}

std::pair<std::string, std::size_t> Pattern::subn(std::string_view repl, std::string_view s, int count) const {
  // Parsed ahead of the test of `count`, so template errors show up even when nothing is to be
  // replaced.
  std::vector<Piece> pieces = parse_template(repl, impl_->groups, *impl_->names);
  std::string out;
  std::size_t n = 0, last = 0;
  // A negative count replaces nothing, while 0 replaces every match.
  if (count < 0) return {std::string(s), 0};
  scan(*impl_, s, [&](pcre2_match_data* md, int rc) {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    // Copies the text between the last match and this one, then the pieces. With b replaced by
    // [\g<0>], "abcb" grows as "a", "[b]", "c", "[b]".
    out.append(s.substr(last, ov[0] - last));
    for (const Piece& p : pieces) {
      if (p.group < 0) {
        out += p.text;
      } else if (p.group < rc && ov[2 * p.group] != PCRE2_UNSET) {
        out.append(s.substr(ov[2 * p.group], ov[2 * p.group + 1] - ov[2 * p.group]));
      }
    }
    last = ov[1];
    ++n;
    return count == 0 || n < static_cast<std::size_t>(count);
  });
  // The tail after the last match, or the whole text when there was none.
  out.append(s.substr(last));
  return {std::move(out), n};
}

std::string Pattern::sub(std::string_view repl, std::string_view s, int count) const {
  return subn(repl, s, count).first;
}

std::string Pattern::sub(const std::function<std::string(const Match&)>& fn, std::string_view s,
                         int count) const {
  std::string out;
  std::size_t n = 0, last = 0;
  if (count < 0) return std::string(s);
  scan(*impl_, s, [&](pcre2_match_data* md, int rc) {
    Match m = MatchAccess::make(s, md, rc, impl_->groups, impl_->names);
    out.append(s.substr(last, m.start() - last));
    // The returned text goes in as it is, without any reading of backslashes. `fn` may match
    // again, since a nested session takes match data of its own.
    out += fn(m);
    last = m.end();
    ++n;
    return count == 0 || n < static_cast<std::size_t>(count);
  });
  out.append(s.substr(last));
  return out;
}

std::vector<std::optional<std::string>> Pattern::split(std::string_view s, int maxsplit) const {
  std::vector<std::optional<std::string>> out;
  std::size_t last = 0;
  int n = 0;
  // A negative maxsplit skips the scan, so the text comes back as a single part; 0 sets no limit.
  if (maxsplit >= 0) {
    scan(*impl_, s, [&](pcre2_match_data* md, int rc) {
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
      out.emplace_back(std::string(s.substr(last, ov[0] - last)));
      // Every group adds an entry after each part, with nullopt if it took no part: (-)|, on
      // "a-b,c" gives "a", "-", "b", nullopt, "c".
      for (int g = 1; g <= impl_->groups; ++g) {
        if (g < rc && ov[2 * g] != PCRE2_UNSET) {
          out.emplace_back(std::string(s.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g])));
        } else {
          out.emplace_back(std::nullopt);
        }
      }
      last = ov[1];
      ++n;
      return maxsplit == 0 || n < maxsplit;
    });
  }
  // Added in every case, so the result holds at least one entry, which is empty when the text is
  // empty or ends with a separator.
  out.emplace_back(std::string(s.substr(last)));
  return out;
}

std::string translate(std::string_view python_pattern) { return Translator(python_pattern).run().pcre; }

std::string escape(std::string_view text) {
  // All of these are ASCII, and such bytes do not occur inside a longer UTF-8 sequence, so going
  // byte by byte leaves other characters whole. "a.b" becomes "a\.b".
  static constexpr std::string_view special = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  std::string out;
  out.reserve(text.size());
  for (char b : text) {
    if (special.find(b) != std::string_view::npos) out += '\\';
    out += b;
  }
  return out;
}

}  // namespace pyc::re
