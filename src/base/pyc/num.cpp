/*
 * Reads numbers from text and writes them back as text, with no use of the locale. The readers
 * share one path: numeric_ascii turns the text into plain ASCII, a hand-written grammar check
 * takes out signs and underscores, and only then does std::from_chars compute the value. The
 * writers start from std::to_chars, and repr lays its shortest digits out anew, while hex works on
 * the bits of the double. Unreadable text gives nullopt, whereas trunc_int and round_int throw
 * when a value has no int64 result. The functions keep no state between calls.
 */
#include "pyc/num.hpp"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include <unicode/uchar.h>

#include "pyc/errors.hpp"
#include "pyc/text.hpp"

namespace pyc {
namespace {

// --- reading numbers -----------------------------------------------------------

bool is_ascii_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The text as int() and float() see it: ASCII kept, other white space made a
// blank, other Nd digits made ASCII digits, then ASCII white space stripped.
// Anything else (or invalid UTF-8) makes the text unreadable: false.
bool numeric_ascii(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (b == 0x7f) return false;
      // ASCII passes unchecked here, so letters, signs and control characters such as U+001C are
      // left for the caller's grammar to accept or refuse.
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // next_cp also moves i past the sequence it decoded, which is what advances the loop on this
    // branch.
    char32_t c = next_cp(text, i);
    if (c == 0xfffd) return false;  // also every invalid sequence
    // A blank inside the number survives the stripping below and then fails the grammar: "1",
    // U+00A0, "2" becomes "1 2", which no reader accepts.
    if (is_space(c)) {
      out.push_back(' ');
    } else {
      int d = digit_value(c);
      if (d < 0) return false;
      out.push_back(static_cast<char>('0' + d));
    }
  }
  std::size_t a = 0, z = out.size();
  while (a < z && is_ascii_space(out[a])) ++a;
  while (z > a && is_ascii_space(out[z - 1])) --z;
  // Text of white space only leaves an empty string and still returns true; the callers refuse it
  // because they find no digit.
  out = out.substr(a, z - a);
  return true;
}

// Sign and digits of an int() text (underscores dropped); false if the
// grammar does not hold.
bool int_digits(std::string_view text, bool& negative, std::string& digits) {
  std::string s;
  if (!numeric_ascii(text, s)) return false;
  std::size_t i = 0;
  negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  digits.clear();
  // Requiring a digit here refuses empty text, a lone sign, a second sign and a leading
  // underscore.
  if (i >= s.size() || !is_ascii_digit(s[i])) return false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (is_ascii_digit(c)) {
      digits.push_back(c);
    } else if (c == '_') {
      // Checking only the next character is enough: the first one was a digit and each underscore
      // must be followed by one, so a digit also stands before it. "1_000" gives "1000"; "1__0"
      // and "1_" fail.
      if (i + 1 >= s.size() || !is_ascii_digit(s[i + 1])) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Only `a` is folded to lower case, so lower_b must already be lower case. Folding by hand keeps
// the locale out.
bool iequals(std::string_view a, std::string_view lower_b) noexcept {
  if (a.size() != lower_b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_b[i]) return false;
  }
  return true;
}

// Appends digits to `out`, dropping underscores that stand between two
// digits; stops at the first other character. Returns the end position, or
// npos when an underscore is misplaced.
std::size_t take_digits(const std::string& s, std::size_t i, std::string& out) {
  while (i < s.size()) {
    char c = s[i];
    if (is_ascii_digit(c)) {
      out.push_back(c);
    } else if (c == '_') {
      // `out` is empty at the start of each part of a number, so "1._5" fails here, and "1_.5"
      // fails because no digit follows the underscore.
      if (out.empty() || i == 0 || !is_ascii_digit(s[i - 1]) || i + 1 >= s.size() ||
          !is_ascii_digit(s[i + 1])) {
        return std::string::npos;
      }
    } else {
      break;
    }
    ++i;
  }
  return i;
}

std::string cannot_convert(double x) { return "cannot convert float " + repr(x) + " to integer"; }

// The range test looks at the rounded r while the message shows the original x. It has to run
// before the cast to int64, which is undefined for a value out of range.
void check_integral_range(double x, double r) {
  if (std::isnan(x)) throw Error("ValueError", "cannot convert float NaN to integer");
  if (std::isinf(x)) throw Error("OverflowError", "cannot convert float infinity to integer");
  // -2^63 is representable; 2^63 is not.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) {
    throw Error("OverflowError", cannot_convert(x) + " in 64 bits");
  }
}

// --- writing numbers -----------------------------------------------------------

// Shortest round-trip digits of a finite x: sign, digits without point, and
// the decimal exponent of the first digit.
struct Shortest {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// to_chars without a precision gives the fewest digits that read back as x. For 1234.5 it writes
// "1.2345e+03", which becomes digits "12345" and exponent 3; zero gives "0" and 0.
Shortest shortest(double x) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view t(buf, static_cast<std::size_t>(r.ptr - buf));
  Shortest s;
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') {
    s.negative = true;
    ++i;
  }
  for (; i < t.size() && t[i] != 'e'; ++i) {
    if (t[i] != '.') s.digits.push_back(t[i]);
  }
  ++i;  // 'e'
  bool neg_exp = i < t.size() && t[i] == '-';
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  int e = 0;
  for (; i < t.size(); ++i) e = e * 10 + (t[i] - '0');
  s.exponent = neg_exp ? -e : e;
  return s;
}

// Pads the exponent to at least two digits, as Python does: 1e-05, 1e+16, 1e+100.
void append_exponent(std::string& out, int e) {
  out.push_back('e');
  out.push_back(e < 0 ? '-' : '+');
  int a = e < 0 ? -e : e;
  if (a < 10) out.push_back('0');
  out += std::to_string(a);
}

// NaN is tested first because x < 0 is false for it, and it would otherwise print as "inf".
const char* nonfinite_text(double x) {
  if (std::isnan(x)) return "nan";
  return x < 0 ? "-inf" : "inf";
}

// str.isprintable() of one code point under Unicode 14.0: not
// Cc, Cf, Cs, Co, Cn, Zl, Zp, nor Zs other than the ASCII blank. Code points
// assigned after Unicode 14.0 count as unassigned.
bool is_printable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7f;
  if (c > 0x10ffff) return false;
  UChar32 u = static_cast<UChar32>(c);
  switch (u_charType(u)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      break;
  }
  // A newer ICU knows characters that Unicode 14.0 lacks, so the version that introduced the code
  // point decides as well. Unassigned ones have age 0 and would pass this test, hence the switch
  // before it.
  UVersionInfo age;
  u_charAge(u, age);
  return age[0] < 15;
}

// Writes exactly `width` digits, highest first and zero-padded: v = 10 with width 2 uses shifts 4
// and 0 and gives "0a".
void append_hex(std::string& out, std::uint32_t v, int width) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xf]);
}

}  // namespace

std::optional<std::int64_t> parse_int(std::string_view text) {
  bool negative = false;
  std::string digits;
  if (!int_digits(text, negative, digits)) return std::nullopt;
  // from_chars accepts a minus but no plus, and int_digits has removed both. Reading the minus
  // along with the digits lets -9223372036854775808 through, whose positive counterpart does not
  // fit.
  if (negative) digits.insert(digits.begin(), '-');
  std::int64_t v = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, 10);
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

std::optional<std::string> parse_int_digits(std::string_view text) {
  bool negative = false;
  std::string digits;
  if (!int_digits(text, negative, digits)) return std::nullopt;
  std::size_t nz = digits.find_first_not_of('0');
  // Digits that are all zeros return before the sign is added, so "-000" gives "0" and not "-0";
  // "-007" gives "-7".
  if (nz == std::string::npos) return std::string("0");
  digits.erase(0, nz);
  if (negative) digits.insert(digits.begin(), '-');
  return digits;
}

std::optional<double> parse_float(std::string_view text, bool allow_nonfinite) {
  std::string s;
  if (!numeric_ascii(text, s)) return std::nullopt;
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  // The special words are compared after the sign and must fill the whole rest, so "-Infinity" is
  // read and "info" is not.
  std::string_view rest = std::string_view(s).substr(i);
  if (iequals(rest, "inf") || iequals(rest, "infinity")) {
    if (!allow_nonfinite) return std::nullopt;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (iequals(rest, "nan")) {
    if (!allow_nonfinite) return std::nullopt;
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1.0 : 1.0);
  }
  // digits [. digits] | . digits, then [e [sign] digits]
  std::string int_part, frac_part, exp_part;
  i = take_digits(s, i, int_part);
  if (i == std::string::npos) return std::nullopt;
  if (i < s.size() && s[i] == '.') {
    ++i;
    i = take_digits(s, i, frac_part);
    if (i == std::string::npos) return std::nullopt;
  }
  // One side of the point may be missing, so "5." and ".5" are read, but "." and "e5" are not.
  if (int_part.empty() && frac_part.empty()) return std::nullopt;
  bool exp_negative = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      exp_negative = s[i] == '-';
      ++i;
    }
    // take_digits accepts an empty run, so without this test "1e" and "1e+" would be read as 1.
    if (i >= s.size() || !is_ascii_digit(s[i])) return std::nullopt;
    i = take_digits(s, i, exp_part);
    if (i == std::string::npos) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;

  // Exponent, saturated far beyond any digit count a text can hold.
  constexpr std::int64_t kSat = 100'000'000'000'000'000;
  std::int64_t exp = 0;
  for (char c : exp_part) {
    // Testing before each step keeps exp below 10^18, so it cannot overflow int64 however many
    // exponent digits follow.
    if (exp < kSat) exp = exp * 10 + (c - '0');
  }
  if (exp_negative) exp = -exp;

  // Significant digits and the decimal exponent of the value 0.ddd x 10^mag.
  std::string mant = int_part + frac_part;
  std::size_t first = mant.find_first_not_of('0');
  const double zero = negative ? -0.0 : 0.0;
  // Zero returns before the exponent is looked at, so "0e999" is 0 and not an overflow; "-0" keeps
  // its sign.
  if (first == std::string::npos) return zero;
  // Moves the point in front of the first nonzero digit. "12.5e3" has digits "125", so mag = 3 + 2
  // - 0 = 5 and the value is 0.125e5. "0.0012" has "00012", so mag = 0 + 1 - 3 = -2 and the value
  // is 0.12e-2.
  std::int64_t mag = exp + static_cast<std::int64_t>(int_part.size()) - static_cast<std::int64_t>(first);
  const double inf = negative ? -std::numeric_limits<double>::infinity()
                              : std::numeric_limits<double>::infinity();
  // Doubles end near 1.8e308 and 4.9e-324, so beyond 400 either way the result is certain and
  // from_chars is not needed.
  if (mag > 400) return allow_nonfinite ? std::optional<double>(inf) : std::nullopt;
  if (mag < -400) return zero;
  std::size_t last = mant.find_last_not_of('0');
  std::string norm = "0.";
  // Every significant digit is passed on, so from_chars rounds once from the full decimal; only
  // zeros at both ends are dropped.
  norm.append(mant, first, last - first + 1);
  norm.push_back('e');
  norm += std::to_string(mag);
  double v = 0;
  auto r = std::from_chars(norm.data(), norm.data() + norm.size(), v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports overflow and underflow with the same error code, so the sign of mag tells
    // them apart: 1e309 has mag 310 and is too large, 1e-350 has mag -349 and becomes zero.
    if (mag <= 0) return zero;
    return allow_nonfinite ? std::optional<double>(inf) : std::nullopt;
  }
  if (r.ec != std::errc() || r.ptr != norm.data() + norm.size()) return std::nullopt;
  if (std::isinf(v)) return allow_nonfinite ? std::optional<double>(inf) : std::nullopt;
  return negative ? -v : v;
}

std::int64_t trunc_int(double x) {
  double t = std::trunc(x);
  check_integral_range(x, t);
  return static_cast<std::int64_t>(t);
}

std::int64_t round_int(double x) {
  // nearbyint follows the current rounding mode, by default half to even: 2.5 gives 2 and 3.5
  // gives 4. The range is checked on the rounded value.
  double r = std::nearbyint(x);
  check_integral_range(x, r);
  return static_cast<std::int64_t>(r);  // -0.0 becomes 0
}

double round_to(double x, int n) {
  assert(n >= 0);
  if (n < 0) n = 0;
  if (!std::isfinite(x)) return x;
  // The longest finite double needs a sign, 309 integer digits and a point before its n decimals,
  // so 330 + n characters suffice and to_chars cannot run out of room.
  std::string buf(static_cast<std::size_t>(330 + n), '\0');
  // Rounding happens in decimal text, from the exact binary value. 2.675 is stored slightly below
  // that number, so two places give 2.67. Scaling by a power of ten would add a rounding error of
  // its own.
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, n);
  double v = x;
  std::from_chars(buf.data(), r.ptr, v, std::chars_format::fixed);
  return v;
}

// Needs the same buffer size as round_to. A negative value that rounds to zero keeps its sign:
// -0.001 with n = 2 gives "-0.00".
std::string fmt_fixed(double x, int n) {
  if (n < 0) n = 0;
  if (!std::isfinite(x)) return nonfinite_text(x);
  std::string buf(static_cast<std::size_t>(330 + n), '\0');
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, n);
  buf.resize(static_cast<std::size_t>(r.ptr - buf.data()));
  return buf;
}

std::string fmt_g(double x) {
  if (!std::isfinite(x)) return nonfinite_text(x);
  char buf[64];
  // Six significant digits with trailing zeros dropped: 0.0001 stays as it is, and 1234567 becomes
  // "1.23457e+06".
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 6);
  return std::string(buf, r.ptr);
}

std::string repr(double x) {
  if (!std::isfinite(x)) return nonfinite_text(x);
  Shortest s = shortest(x);
  std::string out;
  if (s.negative) out.push_back('-');
  const int e = s.exponent;
  const int nd = static_cast<int>(s.digits.size());
  // Python writes a float positionally for exponents from -4 to 15 and in exponent form otherwise:
  // 1e15 prints as "1000000000000000.0", 1e16 as "1e+16".
  if (e >= -4 && e < 16) {
    if (e >= 0) {
      // With no digits left for the fraction, zeros fill up to the point and ".0" marks a float:
      // digits "12" with e = 3 give "1200.0". Otherwise the digits are split, so "125" with e = 1
      // gives "12.5".
      if (nd <= e + 1) {
        out += s.digits;
        out.append(static_cast<std::size_t>(e + 1 - nd), '0');
        out += ".0";
      } else {
        out.append(s.digits, 0, static_cast<std::size_t>(e + 1));
        out.push_back('.');
        out.append(s.digits, static_cast<std::size_t>(e + 1));
      }
    } else {
      out += "0.";
      // The first digit stands at decimal place -e, so -e - 1 zeros precede it: digits "12" with e
      // = -4 give "0.00012".
      out.append(static_cast<std::size_t>(-e - 1), '0');
      out += s.digits;
    }
  } else {
    out.push_back(s.digits[0]);
    if (nd > 1) {
      out.push_back('.');
      out.append(s.digits, 1);
    }
    append_exponent(out, e);
  }
  return out;
}

std::string repr(std::string_view s) {
  const bool squote = s.find('\'') != std::string_view::npos;
  const bool dquote = s.find('"') != std::string_view::npos;
  // Double quotes are chosen only when they spare an escape: the text holds a single quote and no
  // double one. With both present, single quotes enclose it and only those are escaped.
  const char quote = (squote && !dquote) ? '"' : '\'';
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back(quote);
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = next_cp(s, i);
    if (c == static_cast<char32_t>(quote) || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      append_hex(out, c, 2);
    } else if (c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else if (is_printable(c)) {
      append_utf8(out, c);
    } else if (c <= 0xff) {
      out += "\\x";
      append_hex(out, c, 2);
    } else if (c <= 0xffff) {
      out += "\\u";
      append_hex(out, c, 4);
    } else {
      out += "\\U";
      append_hex(out, c, 8);
    }
  }
  out.push_back(quote);
  return out;
}

std::string repr(const char* s) { return repr(std::string_view(s ? s : "")); }

std::string str(std::int64_t n) {
  // The longest value, -9223372036854775808, has 20 characters, and to_chars writes no terminating
  // null.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, r.ptr);
}

std::string hex(double x) {
  if (!std::isfinite(x)) return nonfinite_text(x);
  std::uint64_t bits = 0;
  static_assert(sizeof bits == sizeof x);
  std::memcpy(&bits, &x, sizeof bits);
  std::string out;
  // The sign comes from the bit, not from a comparison, so -0.0 prints as "-0x0p+0".
  if (bits >> 63) out.push_back('-');
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t frac = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased == 0 && frac == 0) {
    out += "0x0p+0";
    return out;
  }
  // A biased exponent of 0 marks a subnormal, which has no implicit leading 1 and the fixed
  // exponent -1022.
  out += biased == 0 ? "0x0" : "0x1";
  int exp = biased == 0 ? -1022 : biased - 1023;
  if (frac != 0) {
    int width = 13;
    // The 52 fraction bits make 13 hex digits; trailing zero digits are shifted out, and this ends
    // only because frac is not 0. For 1.5 one digit remains, giving "0x1.8p+0". width still counts
    // leading zeros, so those are written.
    while ((frac & 0xf) == 0) {
      frac >>= 4;
      --width;
    }
    out.push_back('.');
    static constexpr char kHex[] = "0123456789abcdef";
    for (int k = width - 1; k >= 0; --k) out.push_back(kHex[(frac >> (4 * k)) & 0xf]);
  }
  out.push_back('p');
  out.push_back(exp < 0 ? '-' : '+');
  out += std::to_string(exp < 0 ? -exp : exp);
  return out;
}

bool decimal_text_less(const std::string& a, const std::string& b) {
  // Without leading zeros the longer text is the larger number, so "9" is less than "10"; at equal
  // length character order is numeric order.
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

std::string decimal_text_next(std::string n) {
  std::size_t i = n.size();
  while (i > 0) {
    --i;
    if (n[i] != '9') {
      ++n[i];
      return n;
    }
    n[i] = '0';
  }
  // Reached when each digit was a 9 and is now 0, so the number grows by one place: "999" becomes
  // "1000", while "199" stopped earlier at "200".
  n.insert(n.begin(), '1');
  return n;
}

}  // namespace pyc
