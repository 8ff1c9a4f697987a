// pyc number helpers against Python 3.11: literal rows, committed oracle tables
// (tests/oracle/gen_num.py) and live differential runs against /usr/bin/python3.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pyc/errors.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"
#include "support/oracle_table.hpp"
#include "support/py_oracle.hpp"

namespace {

using Strings = std::vector<std::string>;
using nlohmann::json;
using qmtest::error_kind;
using qmtest::read_oracle_table;
using qmtest::split_lines;
using qmtest::split_tabs;

constexpr double kInf = std::numeric_limits<double>::infinity();
// Negated in the tables below to make a NaN with its sign bit set, because Python prints "nan" for
// either sign.
const double kNan = std::numeric_limits<double>::quiet_NaN();

// Copies the bytes with memcpy because reading a double through an integer pointer is undefined
// behaviour in C++.
std::uint64_t bits_of(double x) {
  std::uint64_t b = 0;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Python's float.hex() / "inf" / "-inf" / "nan" back to a double.
double from_py_float(const std::string& t) {
  if (t == "inf") return kInf;
  if (t == "-inf") return -kInf;
  if (t == "nan") return kNan;
  std::string_view v(t);
  // The sign comes off first because it stands before the "0x", and from_chars in hex format
  // accepts no "0x" prefix. "-0x1.8p+1" is cut down to "1.8p+1", read as 3.0 and negated at the
  // end.
  bool neg = false;
  if (!v.empty() && v[0] == '-') {
    neg = true;
    v.remove_prefix(1);
  }
  // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and this
  // function must return a double.
  EXPECT_TRUE(pyc::startswith(v, "0x")) << t;
  v.remove_prefix(2);
  double x = 0;
  auto r = std::from_chars(v.data(), v.data() + v.size(), x, std::chars_format::hex);
  // from_chars stops quietly at the first character it can't use, so the end pointer is checked as
  // well as the error code.
  EXPECT_TRUE(r.ec == std::errc() && r.ptr == v.data() + v.size()) << t;
  // Negating after the parse also keeps the sign of zero: "-0x0p+0" comes back as -0.0.
  return neg ? -x : x;
}

// Stricter than == for zeros, where 0.0 and -0.0 must differ, and looser for NaN, where two NaNs
// match whatever their payload or sign.
bool same_double(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return bits_of(a) == bits_of(b);
}

// Gives nullopt for text that isn't wholly a decimal integer and also for one outside int64, so
// "9223372036854775808" is refused. The check helpers rely on this to spot Python integers that
// are too big for us.
std::optional<std::int64_t> int64_of(const std::string& t) {
  std::int64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

// Checks round() / int() of x against Python's answer: an integer or an error
// class. Integers beyond int64 are OverflowError for us.
void check_integral(double x, const std::string& want, bool rounding, const std::string& where) {
  // Wrapped in a lambda so that error_kind can run it and turn a throw into a name to compare.
  auto call = [&] { return rounding ? pyc::round_int(x) : pyc::trunc_int(x); };
  if (want == "ValueError" || want == "OverflowError") {
    EXPECT_EQ(error_kind(call), want) << where;
    return;
  }
  auto v = int64_of(want);
  // Python integers have no upper limit, so round(1e20) answers "100000000000000000000" there.
  // int64_of can't hold that, and the call must then throw instead of returning a wrapped or
  // clamped value.
  if (!v) {
    EXPECT_EQ(error_kind(call), "OverflowError") << where << " python: " << want;
    return;
  }
  std::int64_t got = 0;
  // An empty kind means nothing was thrown. The value is stored from inside the lambda, so an
  // unexpected throw is reported with the row's label and doesn't end the test.
  EXPECT_EQ(error_kind([&] { got = call(); }), "") << where;
  EXPECT_EQ(got, *v) << where;
}

// One row: repr, round, round2, fixed2, fixed1, g, int (as Python wrote them).
void check_format_row(double x, const Strings& f, const std::string& where) {
  // Must come before the indexing below. ASSERT leaves only this helper, so a caller's loop goes
  // on to its next row unless it checks for failure itself.
  ASSERT_EQ(f.size(), 7u) << where;
  EXPECT_EQ(pyc::repr(x), f[0]) << where;
  check_integral(x, f[1], true, where + " round");
  // Compared as repr text, which has enough digits to tell any two finite doubles apart and also
  // shows the sign of zero.
  EXPECT_EQ(pyc::repr(pyc::round_to(x, 2)), f[2]) << where << " round2";
  EXPECT_EQ(pyc::fmt_fixed(x, 2), f[3]) << where;
  EXPECT_EQ(pyc::fmt_fixed(x, 1), f[4]) << where;
  EXPECT_EQ(pyc::fmt_g(x), f[5]) << where;
  check_integral(x, f[6], false, where + " int");
  // Limited to finite values because parse_float without its second argument refuses "inf" and
  // "nan".
  if (std::isfinite(x)) {
    auto back = pyc::parse_float(pyc::repr(x));
    ASSERT_TRUE(back.has_value()) << where;
    EXPECT_TRUE(same_double(*back, x)) << where << " repr round trip";
  }
}

// Checks parse_int / parse_int_digits / parse_float of `text` against
// Python's int(text) and float(text) answers.
void check_parse_row(const std::string& text, const std::string& want_int, const std::string& want_float,
                     const std::string& where) {
  if (want_int == "ValueError") {
    EXPECT_EQ(pyc::parse_int(text), std::nullopt) << where;
    EXPECT_EQ(pyc::parse_int_digits(text), std::nullopt) << where;
  } else {
    // parse_int_digits has no size limit and must match Python digit for digit, while parse_int
    // gives nullopt beyond int64. For "9223372036854775808" the first returns the text and the
    // second returns nothing.
    EXPECT_EQ(pyc::parse_int_digits(text), want_int) << where;
    EXPECT_EQ(pyc::parse_int(text), int64_of(want_int)) << where;
  }
  // The second argument lets infinities and NaN through. Both modes must agree on every finite
  // value and on every malformed text.
  const auto lenient = pyc::parse_float(text, true);
  const auto strict = pyc::parse_float(text);
  if (want_float == "ValueError") {
    EXPECT_EQ(lenient, std::nullopt) << where;
    EXPECT_EQ(strict, std::nullopt) << where;
    return;
  }
  const double want = from_py_float(want_float);
  ASSERT_TRUE(lenient.has_value()) << where;
  EXPECT_TRUE(same_double(*lenient, want)) << where << " got " << pyc::hex(*lenient);
  if (std::isfinite(want)) {
    ASSERT_TRUE(strict.has_value()) << where;
    EXPECT_TRUE(same_double(*strict, want)) << where;
  } else {
    // Covers spelled-out "inf" and "nan" as well as overflow: "1e400" is valid to Python and reads
    // as infinity, so the strict form has to refuse it.
    EXPECT_EQ(strict, std::nullopt) << where;
  }
}

// --- literal rows ----------------------------------------------------------

TEST(PycNum, IntFromText) {
  struct Row {
    const char* text;
    std::optional<std::int64_t> want;
  };
  // An empty want means the text is refused. Digits from other scripts count, but a superscript
  // two doesn't, and an underscore must stand between two digits. U+3000 and U+00A0 are stripped
  // as blanks while \x1c and \x1f are not, although Python's str.strip() removes them. Literals
  // such as "\x1c" "3" are split because a hex escape would otherwise swallow the digit after it.
  // The last two rows are invalid UTF-8.
  const Row rows[] = {
      {" +24 ", 24}, {"\u3000-7\n", -7}, {"\u00a024\u00a0", 24}, {"２４", 24}, {"٣", 3}, {"1_000", 1000},
      {"1__0", {}}, {"_1", {}}, {"1_", {}}, {"00012", 12}, {"1.0", {}}, {"12pt", {}}, {"0x10", {}}, {"", {}},
      {"+-1", {}}, {"1 2", {}}, {"²", {}}, {"\x1c" "3\x1f", {}}, {"\u30002\u3000", 2},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", {}},
      {"-0", 0}, {"\xff" "1", {}}, {"1\xe4", {}},
  };
  for (const auto& r : rows) EXPECT_EQ(pyc::parse_int(r.text), r.want) << pyc::repr(r.text);
  // The result is normalised text: blanks and leading zeros go and the sign stays, even past the
  // int64 range. Zero loses its minus sign, as the next check shows.
  EXPECT_EQ(pyc::parse_int_digits(" -00099999999999999999999 "), "-99999999999999999999");
  EXPECT_EQ(pyc::parse_int_digits("-0_0"), "0");
  EXPECT_EQ(pyc::parse_int_digits("１_２"), "12");
  EXPECT_EQ(pyc::parse_int_digits("1e3"), std::nullopt);
}

TEST(PycNum, FloatFromText) {
  struct Row {
    const char* text;
    std::optional<double> want;  // with non-finite values allowed
  };
  // A fullwidth digit is accepted but a fullwidth full stop is not. Underscores follow the integer
  // rule inside each run of digits, so "1e1_0" is 1e10 while "1_e5" fails. Out-of-range exponents
  // aren't errors: "1e400" becomes infinity and "1e-400" becomes 0.0.
  const Row rows[] = {
      {"1.", 1.0}, {".5", 0.5}, {"１.５", 1.5}, {"１．５", {}}, {" 1e5 ", 100000.0}, {"1E-3", 0.001},
      {"+.5e-2", 0.005}, {"1_0.5", 10.5}, {"1._5", {}}, {".e5", {}}, {"1e", {}}, {"1,5", {}}, {"0x10", {}},
      {"", {}}, {"1.2.3", {}}, {"inf", kInf}, {"-Infinity", -kInf}, {"1e400", kInf}, {"-1e400", -kInf},
      {"٣.٥", 3.5}, {"1e1_0", 1e10}, {"1_e5", {}}, {"1e-400", 0.0}, {"\x1c" "1", {}}, {" 2 ", 2.0},
      {"infinit", {}}, {"in_f", {}}, {"+-1", {}}, {".", {}}, {"1e+", {}},
  };
  for (const auto& r : rows) {
    auto got = pyc::parse_float(r.text, true);
    // Stops the test on a mismatch, so that once got holds a value, reading r.want below is valid
    // too.
    ASSERT_EQ(got.has_value(), r.want.has_value()) << pyc::repr(r.text);
    if (got) {
      EXPECT_TRUE(same_double(*got, *r.want)) << pyc::repr(r.text) << " " << pyc::repr(*got);
    }
  }
  auto nan = pyc::parse_float("NaN", true);
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
  for (const char* t : {"NaN", "inf", "-Infinity", "1e400"}) EXPECT_EQ(pyc::parse_float(t), std::nullopt) << t;
  auto neg_zero = pyc::parse_float("-0.0");
  ASSERT_TRUE(neg_zero.has_value());
  // signbit is needed because -0.0 == 0.0 holds, so an equality check would miss a lost sign.
  EXPECT_TRUE(std::signbit(*neg_zero));
}

TEST(PycNum, FloorDivisionAndTruncation) {
  // C++ division cuts toward zero, so plain -3 / 2 is -1, while Python floors to -2. The remainder
  // follows from that and takes the divisor's sign: -3 - 2 * -2 = 1.
  EXPECT_EQ(pyc::floor_div(-3, 2), -2);
  EXPECT_EQ(pyc::floor_div(-7, 2), -4);
  EXPECT_EQ(pyc::floor_div(7, -2), -4);
  EXPECT_EQ(pyc::floor_div(-21, 2), -11);
  EXPECT_EQ(pyc::floor_mod(-3, 2), 1);
  EXPECT_EQ(pyc::floor_mod(3, -2), -1);
  EXPECT_EQ(pyc::trunc_int(2.7), 2);
  EXPECT_EQ(pyc::trunc_int(-2.7), -2);
  EXPECT_EQ(pyc::trunc_int(-0.5), 0);
  EXPECT_EQ(pyc::trunc_int(5000000 * (5274310 / 7000000.0)), 3767364);
  // The product is 114.99999999999999 in binary, so truncation gives 114 where decimal arithmetic
  // would give 115. The next row falls from 28.999999999999996 to 28 in the same way.
  EXPECT_EQ(pyc::trunc_int(1.15 * 100), 114);
  EXPECT_EQ(pyc::trunc_int(0.29 * 100), 28);
  EXPECT_EQ(pyc::trunc_int(-9223372036854775808.0), INT64_MIN);
  EXPECT_EQ(error_kind([] { pyc::trunc_int(kInf); }), "OverflowError");
  EXPECT_EQ(error_kind([] { pyc::trunc_int(kNan); }), "ValueError");
  EXPECT_EQ(error_kind([] { pyc::trunc_int(1e20); }), "OverflowError");
  // 2^63 is the first double too large. INT64_MAX has no exact double and converts to 2^63, so a
  // range check written as x <= INT64_MAX would let this value in. The lower limit, -2^63, is
  // exact and allowed.
  EXPECT_EQ(error_kind([] { pyc::trunc_int(9223372036854775808.0); }), "OverflowError");
  // The error class was checked above; this adds the wording, which has to match Python's.
  try {
    pyc::trunc_int(kInf);
  } catch (const pyc::Error& e) {
    EXPECT_EQ(e.message(), "cannot convert float infinity to integer");
  }
  try {
    pyc::round_int(kNan);
  } catch (const pyc::Error& e) {
    EXPECT_EQ(e.message(), "cannot convert float NaN to integer");
  }
}

TEST(PycNum, RoundHalfEven) {
  struct Row {
    double x;
    std::int64_t want;
  };
  // Exact halves go to the even neighbour: 1.5 * 567 = 850.5 gives 850, while 0.5 * 567 = 283.5
  // gives 284. std::round would move halves away from zero and turn 0.5 into 1 and 2.5 into 3.
  const Row rows[] = {
      {0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-0.5, 0}, {-1.5, -2}, {-0.4, 0}, {10.5, 10}, {12 * 0.875, 10},
      {20.5, 20}, {24.5, 24}, {25.5, 26}, {1.5 * 567, 850}, {0.5 * 567, 284}, {0.125 * 100, 12},
      {10.25 * 2, 20}, {10.75 * 2, 22}, {3.17 * 1440 / 2.54, 1797}, {2.5 * 1440 / 2.54, 1417},
  };
  for (const auto& r : rows) EXPECT_EQ(pyc::round_int(r.x), r.want) << pyc::repr(r.x);
  EXPECT_EQ(error_kind([] { pyc::round_int(kNan); }), "ValueError");
  EXPECT_EQ(error_kind([] { pyc::round_int(-kInf); }), "OverflowError");
  EXPECT_EQ(error_kind([] { pyc::round_int(1e19); }), "OverflowError");
}

TEST(PycNum, RoundToAndFixed) {
  struct Row {
    double x;
    int n;
    const char* round_repr;
  };
  // Rounding goes by the exact binary value. 2.675 is stored slightly below its decimal form and
  // gives 2.67, 0.025 is stored slightly above and gives 0.03, and 0.125 is an exact tie that goes
  // to the even 0.12. Scaling by 100 first would break this, because 2.675 * 100 comes out as
  // exactly 267.5 and would round to 268.
  const Row rounds[] = {
      {2.675, 2, "2.67"}, {0.025, 2, "0.03"}, {0.125, 2, "0.12"}, {0.375, 2, "0.38"}, {1.005, 2, "1.0"},
      {1800.0 / 1440 * 2.54, 2, "3.17"}, {2.5, 0, "2.0"}, {-0.5, 0, "-0.0"}, {-0.001, 2, "-0.0"},
      {1e300, 2, "1e+300"}, {kInf, 2, "inf"}, {5e-324, 3, "0.0"},
  };
  for (const auto& r : rounds) EXPECT_EQ(pyc::repr(pyc::round_to(r.x, r.n)), r.round_repr) << pyc::repr(r.x);
  EXPECT_TRUE(std::isnan(pyc::round_to(kNan, 2)));
  struct Fixed {
    double x;
    int n;
    const char* want;
  };
  // The same exact-value rule applies to the printed text: 10.25 is a true tie and gives "10.2",
  // while 0.05 is stored just above and gives "0.1". A negative value that rounds to zero keeps
  // its minus sign, and large values never switch to an exponent.
  const Fixed fixed[] = {
      {2.675, 2, "2.67"}, {10.25, 1, "10.2"}, {0.05, 1, "0.1"}, {0.5, 0, "0"}, {1.5, 0, "2"}, {2.5, 0, "2"},
      {-0.4, 0, "-0"}, {1800.0 / 1440 * 2.54, 2, "3.17"}, {kInf, 2, "inf"}, {-kInf, 1, "-inf"},
      {-kNan, 2, "nan"}, {1e22, 1, "10000000000000000000000.0"},
  };
  for (const auto& f : fixed) EXPECT_EQ(pyc::fmt_fixed(f.x, f.n), f.want) << pyc::repr(f.x);
}

TEST(PycNum, PercentG) {
  struct Row {
    double x;
    const char* want;
  };
  // Six significant digits with trailing zeros dropped. The exponent form starts below 1e-4 and at
  // 1e6, judged after rounding: 999999.5 rounds up to seven digits and so prints as "1e+06", while
  // 100000 stays plain.
  const Row rows[] = {
      {10.5, "10.5"}, {12.0, "12"}, {1e6, "1e+06"}, {1e-5, "1e-05"}, {0.0001, "0.0001"}, {100000.0, "100000"},
      {123456789.0, "1.23457e+08"}, {1.0, "1"}, {-0.0, "-0"}, {999999.5, "1e+06"}, {kInf, "inf"},
      {-kNan, "nan"}, {1e300, "1e+300"}, {5e-324, "4.94066e-324"},
  };
  for (const auto& r : rows) EXPECT_EQ(pyc::fmt_g(r.x), r.want) << pyc::repr(r.x);
}

TEST(PycNum, ReprOfFloats) {
  struct Row {
    double x;
    const char* want;
  };
  // The shortest digits that read back to the same double, with ".0" added to whole numbers. The
  // exponent form starts at 1e16 and below 1e-4, so 9999999999999998.0 and 0.0001 are the last
  // plain ones on each side.
  const Row rows[] = {
      {3.0, "3.0"}, {2.0, "2.0"}, {12.0, "12.0"}, {0.1, "0.1"}, {0.95, "0.95"}, {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3, "0.3333333333333333"}, {1e15, "1000000000000000.0"}, {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e+16"}, {1e22, "1e+22"}, {5e-324, "5e-324"}, {1e300, "1e+300"},
      {123456789012345680.0, "1.2345678901234568e+17"}, {1e-4, "0.0001"}, {1e-5, "1e-05"}, {2.5e-5, "2.5e-05"},
      {-0.0, "-0.0"}, {kInf, "inf"}, {-kInf, "-inf"}, {kNan, "nan"}, {-kNan, "nan"}, {1.15 * 100, "114.99999999999999"},
      {1.1 * 100, "110.00000000000001"}, {0.29 * 100, "28.999999999999996"}, {0.85 * 100, "85.0"},
      {3.17 * 1440 / 2.54, "1797.1653543307086"}, {0.1 * 10 - 1, "0.0"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
      {9999999999999998.0, "9999999999999998.0"}, {0.00012345, "0.00012345"},
  };
  for (const auto& r : rows) EXPECT_EQ(pyc::repr(r.x), r.want);
}

TEST(PycNum, ReprOfStrings) {
  struct Row {
    const char* s;
    const char* want;
  };
  const Row rows[] = {
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"both ' \"", "'both \\' \"'"},
      {"\x01é中\u3000\u200b\n\\", "'\\x01é中\\u3000\\u200b\\n\\\\'"},
      {"", "''"},
      {"\t\r\x7f\u0085\u00a0\u00ad", "'\\t\\r\\x7f\\x85\\xa0\\xad'"},
      {"\U000e0001\U0010ffff\U00031350", "'\\U000e0001\\U0010ffff\\U00031350'"},
      {"\xff", "'\ufffd'"},  // invalid bytes read as U+FFFD, which is printable
  };
  for (const auto& r : rows) EXPECT_EQ(pyc::repr(r.s), r.want) << r.s;
  // A null pointer must print like empty text. The cast gives nullptr the character pointer type,
  // so that overload is the one tested.
  EXPECT_EQ(pyc::repr(static_cast<const char*>(nullptr)), "''");
}

TEST(PycNum, IntegersAndHex) {
  EXPECT_EQ(pyc::str(0), "0");
  EXPECT_EQ(pyc::str(-42), "-42");
  // The magnitude of INT64_MIN doesn't fit in int64, so code that negates first and prints
  // afterwards would overflow here.
  EXPECT_EQ(pyc::str(INT64_MIN), "-9223372036854775808");
  struct Row {
    double x;
    const char* want;
  };
  // Trailing zeros are dropped, unlike Python's float.hex(), which writes 3.0 as
  // 0x1.8000000000000p+1; both forms denote the same value. Subnormals have a leading 0 and stay
  // at exponent -1022.
  const Row rows[] = {
      {3.0, "0x1.8p+1"}, {1.0, "0x1p+0"}, {0.0, "0x0p+0"}, {-0.0, "-0x0p+0"}, {0.1, "0x1.999999999999ap-4"},
      {5e-324, "0x0.0000000000001p-1022"}, {2.2250738585072014e-308, "0x1p-1022"},
      {1.7976931348623157e308, "0x1.fffffffffffffp+1023"}, {-kInf, "-inf"}, {kNan, "nan"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(pyc::hex(r.x), r.want);
    if (std::isfinite(r.x)) {
      // The live formatting run sends its doubles to Python as this text, so it must lose no bits.
      EXPECT_TRUE(same_double(from_py_float(pyc::hex(r.x)), r.x)) << r.want;
    }
  }
}

// --- committed tables --------------------------------------------------------

TEST(PycNum, ParseTable) {
  const auto rows = read_oracle_table("num_parse.tsv");
  // A truncated or empty table would otherwise pass, since the loop would have little or nothing
  // to check.
  ASSERT_GT(rows.size(), 500u);
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 3u);
    // The text column is JSON, so tabs, newlines and control characters can sit in a tab-separated
    // row.
    const std::string text = qmtest::json_text(r[0]);
    check_parse_row(text, r[1], r[2], "text " + r[0]);
  }
}

TEST(PycNum, FormatTable) {
  const auto rows = read_oracle_table("num_format.tsv");
  ASSERT_GT(rows.size(), 2000u);
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 8u);
    // Column 0 is the double itself; the other seven go on in the order check_format_row expects.
    check_format_row(from_py_float(r[0]), Strings(r.begin() + 1, r.end()), "x " + r[0]);
  }
}

TEST(PycNum, GeneratorReproducesCommittedTables) {
  QM_REQUIRE_PYTHON();
  qmtest::expect_generator_reproduces("gen_num.py", {"num_parse.tsv", "num_format.tsv"});
}

// --- live differential runs --------------------------------------------------

// Python lines that define outcome() and float_text() of tests/oracle/gen_num.py
// (the generator run as a module, not as __main__), so that the live runs judge
// by the table's rules.
std::string gen_num_helpers() {
  // repr turns the path into a quoted and escaped Python string literal, so quotes or backslashes
  // in it can't break the script. The temporary string lives until the end of this statement, long
  // enough for the view.
  const std::string gen = pyc::repr(std::string_view((qmtest::oracle_dir() / "gen_num.py").string()));
  // Passing the path to compile() makes Python tracebacks name the generator file.
  return "gen_num = {'__name__': 'gen_num'}\nexec(compile(open(" + gen + ", encoding='utf-8').read(), " + gen +
         ", 'exec'), gen_num)\noutcome, float_text = gen_num['outcome'], gen_num['float_text']\n";
}

// Doubles of the kinds that break formatters: any bit pattern, exact binary
// ties, near decimal ties, huge and tiny magnitudes, halves.
std::vector<double> differential_doubles(std::size_t n) {
  // The fixed seed repeats the same values from run to run. Another standard library may give
  // others, because the standard fixes the engine's output but not that of the distributions.
  std::mt19937_64 rng(0x5eed2024);
  std::vector<double> xs;
  xs.reserve(n);
  std::uniform_int_distribution<std::int64_t> eighths(-8'000'000, 8'000'000);
  std::uniform_int_distribution<std::int64_t> hundredths(-20'000'000, 20'000'000);
  // With a mantissa below 1 the result stays under 2^1023, so it can't overflow, while the low end
  // reaches the subnormals.
  std::uniform_int_distribution<int> exponent(-1074, 1023);
  std::uniform_real_distribution<double> mantissa(0.5, 1.0);
  std::uniform_int_distribution<std::int64_t> whole(-1'000'000'000, 1'000'000'000);
  const double divisors[] = {1, 10, 100, 1000};
  for (std::size_t i = 0; i < n; ++i) {
    double x = 0;
    switch (i % 6) {
      // Raw bits can also give infinities and NaNs, which exercise the error answers of round and
      // int.
      case 0: {
        std::uint64_t b = rng();
        std::memcpy(&x, &b, sizeof x);
        break;
      }
      // Multiples of 1/8 are exact in binary, so these are true ties: 0.125 at two decimals, 0.5
      // for round().
      case 1: x = static_cast<double>(eighths(rng)) * 0.125; break;
      // Odd multiples of 0.005 lie next to a tie at two decimals without usually hitting it: 535
      // gives about 2.675.
      case 2: x = static_cast<double>(hundredths(rng)) * 0.005; break;
      case 3: x = std::ldexp(mantissa(rng), exponent(rng)) * ((rng() & 1) ? -1.0 : 1.0); break;
      case 4: x = (static_cast<double>(whole(rng)) + 0.5) / divisors[rng() % 4]; break;
      // Magnitudes run from 2^-71 to just under 2^69, so some values fall on each side of the
      // int64 limit of 2^63.
      default: x = std::ldexp(mantissa(rng), static_cast<int>(rng() % 140) - 70); break;
    }
    xs.push_back(x);
  }
  return xs;
}

TEST(PycNum, DifferentialFormattingAgainstPython) {
  QM_REQUIRE_PYTHON();
  const auto xs = differential_doubles(120'000);
  std::string input;
  for (double x : xs) input += pyc::hex(x) + "\n";
  // The joined fields must keep the order of check_format_row. Only round and int go through
  // outcome(), as they raise on NaN and infinity while the formatting calls don't.
  const std::string out = qmtest::py_run(gen_num_helpers() + R"(import sys
rows = []
for line in sys.stdin:
    x = float.fromhex(line)
    rows.append('\t'.join([repr(x), outcome(lambda v: str(round(v)), x), repr(round(x, 2)), '%.2f' % x,
                           '%.1f' % x, '%g' % x, outcome(lambda v: str(int(v)), x)]))
sys.stdout.write('\n'.join(rows) + '\n')
)",
                                         input);
  const Strings lines = split_lines(out);
  // Rows are paired with inputs by position, so a missing line would shift every later comparison
  // and let the index run past the end.
  ASSERT_EQ(lines.size(), xs.size());
  // Stops at the first double that disagrees, showing every field of it.
  for (std::size_t i = 0; i < xs.size() && !HasFailure(); ++i) {
    check_format_row(xs[i], split_tabs(lines[i]), "x " + pyc::hex(xs[i]));
  }
}

// Random texts over number tokens, valid and invalid alike.
Strings differential_texts(std::size_t n) {
  // Whole pieces such as "e400" and "e-330" are listed so that short random texts still reach
  // overflow and underflow.
  const Strings tokens = {"0", "1", "5", "9", "00", "123456789", "_", ".", "e", "E", "+", "-", " ", "\u3000", "\u00a0",
                          "\x1c", "５", "٣", "१", "inf", "nan", "Infinity", "x", ",", "e-3", "e+30", "e400", "e-330"};
  std::mt19937_64 rng(0x7e47);
  Strings out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string t;
    if (i % 3 == 0) {
      // A well-formed decimal with many digits and a wide exponent.
      const int digits = 1 + static_cast<int>(rng() % 40);
      // The point may fall before the first digit, as in ".5". When it equals the digit count the
      // loop never reaches it, and the number has no point at all.
      const int point = static_cast<int>(rng() % (digits + 1));
      if (rng() & 1) t += "-";
      for (int d = 0; d < digits; ++d) {
        if (d == point) t += ".";
        t += static_cast<char>('0' + rng() % 10);
      }
      // Exponents from -350 to 349 go past both ends of the double range, so results include zero,
      // subnormals and infinity.
      t += "e" + std::to_string(static_cast<int>(rng() % 700) - 350);
    } else {
      const std::size_t len = 1 + rng() % 7;
      for (std::size_t k = 0; k < len; ++k) t += tokens[rng() % tokens.size()];
    }
    out.push_back(t);
  }
  return out;
}

TEST(PycNum, DifferentialParsingAgainstPython) {
  QM_REQUIRE_PYTHON();
  const Strings texts = differential_texts(30'000);
  std::string input;
  // JSON keeps each text on one line and escapes control characters. By default dump() throws on
  // invalid UTF-8, so the tokens above must stay valid.
  for (const auto& t : texts) input += json(t).dump() + "\n";
  const std::string out = qmtest::py_run(gen_num_helpers() + R"(import sys, json
rows = []
for line in sys.stdin:
    t = json.loads(line)
    rows.append(outcome(lambda s: str(int(s)), t) + '\t' + outcome(lambda s: float_text(float(s)), t))
sys.stdout.write('\n'.join(rows) + '\n')
)",
                                         input);
  const Strings lines = split_lines(out);
  ASSERT_EQ(lines.size(), texts.size());
  std::size_t accepted = 0;
  for (std::size_t i = 0; i < texts.size() && !HasFailure(); ++i) {
    const Strings f = split_tabs(lines[i]);
    ASSERT_EQ(f.size(), 2u);
    if (f[1] != "ValueError") ++accepted;
    check_parse_row(texts[i], f[0], f[1], "text " + pyc::repr(std::string_view(texts[i])));
  }
  // The well-formed third alone gives 10,000 accepted texts against a threshold of 7,500. If a
  // mismatch stops the loop early, this check may fail too, merely as a consequence.
  EXPECT_GT(accepted, texts.size() / 4);  // the run exercises real values, not only rejections
}

}  // namespace
