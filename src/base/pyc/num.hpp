// Numbers as Python 3.11 reads, rounds and prints them. Locale-free.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pyc {

// int(text): surrounding white space (without U+001C-U+001F), one sign, Nd
// digits, single underscores between digits. Out of int64 range: nullopt.
std::optional<std::int64_t> parse_int(std::string_view text);
// float(text); non-finite results (inf, nan, 1e400) are nullopt unless allowed.
std::optional<double> parse_float(std::string_view text, bool allow_nonfinite = false);
// int(text) without bound: normalised ASCII digits with sign, no leading zeros.
std::optional<std::string> parse_int_digits(std::string_view text);

constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  std::int64_t m = a % b;
  if (m != 0 && ((m < 0) != (b < 0))) m += b;
  return m;
}
// int(x) of a float: truncates; throws Error("OverflowError") for inf and
// values outside int64, Error("ValueError") for nan.
std::int64_t trunc_int(double x);
// round(x): half to even, an integer; same throws as trunc_int.
std::int64_t round_int(double x);
// round(x, n), n >= 0: the correctly rounded decimal of the exact binary value.
double round_to(double x, int n);
// '%.nf' % x
std::string fmt_fixed(double x, int n);
// '%g' % x
std::string fmt_g(double x);
// repr(x) == str(x): shortest round trip, Python's layout.
std::string repr(double x);
// repr(str): quotes and escapes as Python chooses.
std::string repr(std::string_view s);
std::string repr(const char* s);
// str(n) of an integer.
std::string str(std::int64_t n);
// A double in C99 hexadecimal form ("0x1.8p+1"), for exchanging exact values with tests.
std::string hex(double x);

// Natural numbers written as ASCII decimal texts without leading zeros, of any
// length: a < b, and n + 1.
bool decimal_text_less(const std::string& a, const std::string& b);
std::string decimal_text_next(std::string n);

}  // namespace pyc
