// pyc text helpers against Python 3.11: literal rows, committed oracle tables
// (tests/oracle/gen_text.py) and every code point where a table covers them.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pyc/errors.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"
#include "support/oracle_table.hpp"
#include "support/py_oracle.hpp"

namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;
using qmtest::from_hex;
using qmtest::read_oracle_table;

// The whole field has to parse, so "12x" in base 10 fails although 12 was read, and an empty field
// fails and gives 0. The failure is recorded but the caller goes on with whatever was read.
unsigned long from_text(std::string_view t, int base) {
  unsigned long v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v, base);
  EXPECT_TRUE(r.ec == std::errc() && r.ptr == t.data() + t.size()) << "bad number in table: " << t;
  return v;
}

// Fields hold bare hex digits: from_chars takes no 0x prefix, so "0x41" would stop at the x and
// fail.
char32_t hex_cp(const std::string& h) { return static_cast<char32_t>(from_text(h, 16)); }

// "0069 0307" -> UTF-8 of those code points.
std::string hex_seq(const std::string& h) {
  std::string out;
  std::istringstream in(h);
  // Reading with >> skips runs of blanks, so an empty field gives an empty string and not one
  // stray NUL.
  std::string part;
  while (in >> part) pyc::append_utf8(out, hex_cp(part));
  return out;
}

std::string u8(char32_t c) {
  std::string s;
  pyc::append_utf8(s, c);
  return s;
}

// Surrogates have no UTF-8 form. The loops over all code points leave them out wherever a string
// has to be built from the value.
bool is_surrogate(char32_t c) { return c >= 0xd800 && c <= 0xdfff; }

// --- literal rows ----------------------------------------------------------

TEST(PycText, LengthsAndSlices) {
  struct Row {
    std::string s;
    std::size_t len;
  };
  const Row rows[] = {{"abc", 3}, {"中文", 2}, {"\U00020000", 1}, {"😀", 1}, {"e\u0301", 2}, {"\u00e9", 1}, {"", 0}};
  for (const auto& r : rows) {
    EXPECT_EQ(pyc::cp_len(r.s), r.len) << r.s;
    EXPECT_EQ(pyc::to_u32(r.s).size(), r.len) << r.s;
  }
  const std::string alpha = "abcdefghijklmnopqrst";
  // Negative bounds count from the end before the slice is taken: with 20 letters, -7 becomes 13,
  // which lies past the end bound 9, so the result is empty and not "abcdefghi".
  EXPECT_EQ(pyc::cp_slice(alpha, 1 - 8, 1 + 8), "");
  EXPECT_EQ(pyc::cp_slice(alpha, 0, 1 + 8), "abcdefghi");
  // PTRDIFF_MAX plays the part of Python's omitted end, as a bound past the text is cut back to
  // its length.
  EXPECT_EQ(pyc::cp_slice("abcdef", -2, PTRDIFF_MAX), "ef");
  EXPECT_EQ(pyc::cp_slice("abc", 5, PTRDIFF_MAX), "");
  EXPECT_EQ(pyc::cp_slice("中文字符", 1, -1), "文字");
  EXPECT_EQ(pyc::cp_slice("中文字符", -100, 100), "中文字符");
  EXPECT_EQ(pyc::cp_prefix("中\U00020000文", 2), "中\U00020000");
  EXPECT_EQ(pyc::cp_prefix("ab", 5), "ab");
  // The characters start at bytes 0, 1, 4 and 8 and the text is 9 bytes long. So index 2 gives 4
  // and index 3 gives 8, and an index or offset past the end is held at the end in both
  // directions.
  EXPECT_EQ(pyc::cp_to_byte("a中\U00020000b", 2), 4u);
  EXPECT_EQ(pyc::cp_to_byte("a中\U00020000b", 3), 8u);
  EXPECT_EQ(pyc::cp_to_byte("a中\U00020000b", 9), 9u);
  EXPECT_EQ(pyc::byte_to_cp("a中\U00020000b", 8), 3u);
  EXPECT_EQ(pyc::byte_to_cp("a中\U00020000b", 100), 4u);
}

TEST(PycText, SortingBytesIsCodePointOrder) {
  std::vector<std::string> v = {"b", "a", "Z", "中", "～", "\U00020000", "é"};
  // std::string compares its chars as unsigned bytes, which for UTF-8 is code point order. "～" (EF
  // BD 9E) therefore comes before U+20000 (F0 A0 80 80); comparing UTF-16 units would swap the
  // two.
  std::sort(v.begin(), v.end());
  EXPECT_EQ(v, (Strings{"Z", "a", "b", "é", "中", "～", "\U00020000"}));
}

TEST(PycText, WhiteSpaceRows) {
  EXPECT_EQ(pyc::strip("\u3000\u3000"), "");
  // A no-break space and the control character 1C both count as white space, as in Python; the
  // zero-width space and U+FEFF in the next rows do not.
  EXPECT_EQ(pyc::strip("\xc2\xa0x\x1c"), "x");
  EXPECT_EQ(pyc::strip("\u200bx\u200b"), "\u200bx\u200b");
  EXPECT_EQ(pyc::strip("\ufeffx"), "\ufeffx");
  // The second argument is a set of code points, not a prefix or a set of bytes. Full-width marks
  // share leading bytes with other characters, so stripping by byte could cut a character in two.
  EXPECT_EQ(pyc::strip_chars("：:abc；;", "：:；;,.，。"), "abc");
  EXPECT_EQ(pyc::strip_chars("abcba", "ab"), "c");
  EXPECT_EQ(pyc::lstrip_chars("vV1", "v"), "V1");
  EXPECT_EQ(pyc::rstrip_chars("题名.。 ", ".。 "), "题名");
  EXPECT_EQ(pyc::remove_space("a\u3000b c\x1c"), "abc");
  // Each run of white space becomes one ASCII space, also at both ends: nothing is trimmed here.
  EXPECT_EQ(pyc::collapse_space(" a \u3000 b\x1c"), " a b ");
  EXPECT_EQ(pyc::split(" a  b \u3000"), (Strings{"a", "b"}));
  EXPECT_EQ(pyc::split(""), Strings{});
  EXPECT_EQ(pyc::split("a b c", 1), (Strings{"a", "b c"}));
  // With a limit, the leading blanks go but the unsplit rest keeps its trailing ones. When that
  // rest is blank, as in the next row, it gives no item.
  EXPECT_EQ(pyc::split("  a b c  ", 1), (Strings{"a", "b c  "}));
  EXPECT_EQ(pyc::split("a   ", 1), (Strings{"a"}));
  // A given separator keeps empty items, unlike the split on white space: the five items come from
  // the blanks at both ends and the doubled one in the middle. For the same reason an empty text
  // gives one empty item with a separator and none without.
  EXPECT_EQ(pyc::split(" a  b ", " "), (Strings{"", "a", "", "b", ""}));
  EXPECT_EQ(pyc::split("a\nb\n", "\n"), (Strings{"a", "b", ""}));
  EXPECT_EQ(pyc::split("a,b,c", ",", 1), (Strings{"a", "b,c"}));
  EXPECT_EQ(pyc::split("", ","), (Strings{""}));
  EXPECT_EQ(pyc::splitlines("a\r\nb"), (Strings{"a", "b"}));
  EXPECT_EQ(pyc::splitlines("a\n"), (Strings{"a"}));
  EXPECT_EQ(pyc::splitlines("a\n\nb"), (Strings{"a", "", "b"}));
  EXPECT_EQ(pyc::splitlines(""), Strings{});
  // 1F is white space for split but no line boundary for splitlines. The literal is broken in two
  // because b is a hex digit and would be read into the escape.
  EXPECT_EQ(pyc::splitlines("a\x1f" "b"), (Strings{"a\x1f" "b"}));
  // The first \r ends a line by itself, then \r\n ends one more as a pair, so there are two empty
  // lines, not three.
  EXPECT_EQ(pyc::splitlines("\r\r\n"), (Strings{"", ""}));
  EXPECT_TRUE(pyc::is_blank(" \u3000\t"));
  // Empty text counts as blank, which differs from Python, where "".isspace() is False.
  EXPECT_TRUE(pyc::is_blank(""));
  EXPECT_FALSE(pyc::is_blank(" \u200b "));
}

TEST(PycText, EmptySeparatorIsValueError) {
  // The exception is caught by hand because its kind and message are checked too, not just its
  // type.
  try {
    pyc::split("abc", "");
    FAIL() << "no error";
  } catch (const pyc::Error& e) {
    EXPECT_EQ(e.kind(), "ValueError");
    EXPECT_EQ(e.message(), "empty separator");
  }
}

TEST(PycText, CaseRows) {
  struct Row {
    const char* in;
    const char* lower;
    const char* casefold;
    const char* upper;
  };
  // Case mapping can change the length (ß to SS, U+0130 to two code points) and need not reverse:
  // U+212A lowers to k but stays itself in upper. A Σ that ends a word lowers to ς, while casefold
  // always gives σ; the lone Σ in the last row has no letter before it, so it lowers to σ.
  const Row rows[] = {
      {"\u0130", "i\u0307", "i\u0307", "\u0130"},
      {"ΣΑΣ", "σας", "σασ", "ΣΑΣ"},
      {"\u212a", "k", "k", "\u212a"},
      {"\u212b", "\u00e5", "\u00e5", "\u212b"},
      {"ＲＥＦ", "ｒｅｆ", "ｒｅｆ", "ＲＥＦ"},
      {"\u1e9e", "ß", "ss", "\u1e9e"},
      {"ß", "ß", "ss", "SS"},
      {"ﬁ", "ﬁ", "fi", "FI"},
      {"Report.DOCX", "report.docx", "report.docx", "REPORT.DOCX"},
      // Chinese text with ASCII letters, then with a letter outside ASCII.
      {"参考文献 References：（一）", "参考文献 references：（一）", "参考文献 references：（一）",
       "参考文献 REFERENCES：（一）"},
      {"第1章 Σ ＲＥＦ", "第1章 σ ｒｅｆ", "第1章 σ ｒｅｆ", "第1章 Σ ＲＥＦ"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(pyc::lower(r.in), r.lower) << r.in;
    EXPECT_EQ(pyc::casefold(r.in), r.casefold) << r.in;
    EXPECT_EQ(pyc::upper(r.in), r.upper) << r.in;
  }
  EXPECT_EQ(pyc::ascii_lower("Thesis.DOCX"), "thesis.docx");
  // Bytes outside ASCII pass through untouched, so Ä keeps its case while B is lowered.
  EXPECT_EQ(pyc::ascii_lower("ÄB"), "Äb");
}

TEST(PycText, SmallTransforms) {
  EXPECT_TRUE(pyc::startswith("中文abc", "中"));
  EXPECT_TRUE(pyc::startswith("abc", ""));
  EXPECT_FALSE(pyc::startswith("ab", "abc"));
  EXPECT_TRUE(pyc::endswith("a.docx", ".docx"));
  EXPECT_FALSE(pyc::endswith("x", "xx"));
  EXPECT_TRUE(pyc::contains("abc", ""));
  // An empty pattern matches at each code point boundary, both ends included. Three letters give
  // four insertions, and "中文" gives three, never one inside a character's bytes.
  EXPECT_EQ(pyc::replace("abc", "", "-"), "-a-b-c-");
  EXPECT_EQ(pyc::replace("中文", "", "-"), "-中-文-");
  EXPECT_EQ(pyc::replace("", "", "-"), "-");
  // Matches are taken from the left and do not overlap: the first two letters become b and the
  // third stays. count follows the same rule and finds one.
  EXPECT_EQ(pyc::replace("aaa", "aa", "b"), "ba");
  EXPECT_EQ(pyc::count("aaa", "aa"), 1u);
  EXPECT_EQ(pyc::count("中文", ""), 3u);
  EXPECT_EQ(pyc::join({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(pyc::join({}, ", "), "");
}

TEST(PycText, Utf8RoundTripEveryCodePoint) {
  std::u32string all;
  for (char32_t c = 0; c <= 0x10ffff; ++c) {
    // A surrogate would come back as U+FFFD and break the comparisons below.
    if (!is_surrogate(c)) all.push_back(c);
  }
  const std::string bytes = pyc::to_utf8(all);
  EXPECT_TRUE(pyc::valid_utf8(bytes));
  EXPECT_EQ(pyc::cp_len(bytes), all.size());
  EXPECT_EQ(pyc::to_u32(bytes), all);
  EXPECT_EQ(pyc::sanitize_utf8(bytes), bytes);
  // Code points that cannot be encoded become U+FFFD.
  EXPECT_EQ(pyc::to_utf8(U"a\xd800" "b"), "a\ufffd" "b");
  EXPECT_EQ(pyc::to_utf8(std::u32string(1, char32_t{0x110000})), "\ufffd");
}

// --- committed tables --------------------------------------------------------

json run_op(const std::string& op, const json& a) {
  // Arguments are read by position. A missing or wrongly typed one makes the json library throw,
  // so a malformed row cannot pass unnoticed.
  auto s = [&](std::size_t k) { return a.at(k).get<std::string>(); };
  auto n = [&](std::size_t k) { return a.at(k).get<long long>(); };
  if (op == "len") return pyc::cp_len(s(0));
  if (op == "strip") {
    const std::string in = s(0);
    // strip_view has no operation of its own in the table, so it is held against strip on each row
    // here.
    EXPECT_EQ(pyc::strip_view(in), pyc::strip(in)) << pyc::repr(std::string_view(in));
    return pyc::strip(in);
  }
  if (op == "lstrip") return pyc::lstrip(s(0));
  if (op == "rstrip") return pyc::rstrip(s(0));
  if (op == "split") return pyc::split(s(0));
  if (op == "split_max") return pyc::split(s(0), static_cast<int>(n(1)));
  if (op == "split_sep") return pyc::split(s(0), s(1));
  if (op == "split_sep_max") return pyc::split(s(0), s(1), static_cast<int>(n(2)));
  if (op == "splitlines") return pyc::splitlines(s(0));
  if (op == "remove_space") return pyc::remove_space(s(0));
  if (op == "collapse_space") return pyc::collapse_space(s(0));
  if (op == "is_blank") return pyc::is_blank(s(0));
  if (op == "strip_chars") return pyc::strip_chars(s(0), s(1));
  if (op == "lstrip_chars") return pyc::lstrip_chars(s(0), s(1));
  if (op == "rstrip_chars") return pyc::rstrip_chars(s(0), s(1));
  // Slice bounds stay signed because negative ones count from the end. The prefix length below is
  // cast to an unsigned type, so its rows must not be negative.
  if (op == "slice") return pyc::cp_slice(s(0), n(1), n(2));
  if (op == "prefix") return pyc::cp_prefix(s(0), static_cast<std::size_t>(n(1)));
  if (op == "lower") return pyc::lower(s(0));
  if (op == "upper") return pyc::upper(s(0));
  if (op == "casefold") return pyc::casefold(s(0));
  if (op == "is_decimal") return pyc::is_decimal(s(0));
  if (op == "repr") return pyc::repr(std::string_view(s(0)));
  if (op == "count") return pyc::count(s(0), s(1));
  if (op == "replace") return pyc::replace(s(0), s(1), s(2));
  if (op == "startswith") return pyc::startswith(s(0), s(1));
  if (op == "endswith") return pyc::endswith(s(0), s(1));
  // Input for these two operations may be invalid UTF-8, which JSON text cannot hold, so the table
  // carries it as hex.
  if (op == "sanitize") return pyc::sanitize_utf8(from_hex(s(0)));
  if (op == "valid_utf8") return pyc::valid_utf8(from_hex(s(0)));
  // A fatal assertion cannot be used in a function that returns a value. The null returned here
  // then also fails the caller's comparison unless null was expected.
  ADD_FAILURE() << "unknown op " << op;
  return nullptr;
}

TEST(PycText, StringMethodTable) {
  const auto rows = read_oracle_table("text_cases.tsv");
  ASSERT_GT(rows.size(), 1000u);
  std::set<std::string> ops;
  for (const auto& r : rows) {
    // This has to stop the test before r[1] and r[2] are read from a short row.
    ASSERT_EQ(r.size(), 3u);
    const json args = json::parse(r[1]);
    const json want = json::parse(r[2]);
    EXPECT_EQ(run_op(r[0], args), want) << r[0] << " " << r[1];
    ops.insert(r[0]);
  }
  // One operation for each branch of run_op. It fails when the table loses all rows of one, and it
  // has to grow with each operation added there.
  EXPECT_EQ(ops.size(), 28u);
}

TEST(PycText, IsSpaceEveryCodePoint) {
  std::set<char32_t> want;
  for (const auto& r : read_oracle_table("text_space.tsv")) want.insert(hex_cp(r[0]));
  // An exact size catches a truncated table, which would otherwise only show up as a mismatch at
  // some code point. It also proves that the rows hold no duplicates.
  ASSERT_EQ(want.size(), 29u);
  for (char32_t c = 0; c <= 0x10ffff; ++c) {
    const bool expected = want.count(c) > 0;
    // ASSERT stops at the first mismatch; an EXPECT here could report over a million times.
    ASSERT_EQ(pyc::is_space(c), expected) << std::hex << static_cast<unsigned>(c);
    // The byte-level strip helpers must agree with is_space.
    if (!is_surrogate(c)) {
      ASSERT_EQ(pyc::is_blank(u8(c)), expected) << std::hex << static_cast<unsigned>(c);
    }
  }
  EXPECT_FALSE(pyc::is_space(0x110000));
}

TEST(PycText, DigitValueEveryCodePoint) {
  std::map<char32_t, int> want;
  for (const auto& r : read_oracle_table("text_digits.tsv")) want[hex_cp(r[0])] = static_cast<int>(from_text(r[1], 10));
  ASSERT_EQ(want.size(), 660u);
  for (char32_t c = 0; c <= 0x10ffff; ++c) {
    auto it = want.find(c);
    // The table lists only digits, so a code point that it lacks has to give -1 and not 0, which
    // is a real digit value.
    ASSERT_EQ(pyc::digit_value(c), it == want.end() ? -1 : it->second) << std::hex << static_cast<unsigned>(c);
  }
  EXPECT_EQ(pyc::digit_value(0x110000), -1);
}

TEST(PycText, CaseMappingEveryCodePoint) {
  std::map<char32_t, Strings> want;
  // The columns after the code point are lower, upper and casefold, and the indexes 0 to 2 below
  // rely on that order.
  for (const auto& r : read_oracle_table("text_case.tsv")) want[hex_cp(r[0])] = {hex_seq(r[1]), hex_seq(r[2]), hex_seq(r[3])};
  ASSERT_GT(want.size(), 2000u);
  std::size_t longer = 0;
  for (char32_t c = 0; c <= 0x10ffff; ++c) {
    if (is_surrogate(c)) continue;
    const std::string s = u8(c);
    auto it = want.find(c);
    // A code point without a row has to map to itself in all three ways. Each string is a single
    // character, so the word-final Σ rule cannot show here; the literal rows cover it.
    const Strings exp = it == want.end() ? Strings{s, s, s} : it->second;
    ASSERT_EQ(pyc::lower(s), exp[0]) << "lower " << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(pyc::upper(s), exp[1]) << "upper " << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(pyc::casefold(s), exp[2]) << "casefold " << std::hex << static_cast<unsigned>(c);
    // Only lower and upper are counted, so a character that changes length in casefold alone does
    // not add to the total.
    if (pyc::cp_len(exp[0]) != 1 || pyc::cp_len(exp[1]) != 1) ++longer;
  }
  EXPECT_GT(longer, 100u);  // the length-changing mappings are in the table
}

TEST(PycText, ReprEscapesExactlyTheNonPrintables) {
  std::vector<std::pair<char32_t, char32_t>> ranges;
  for (const auto& r : read_oracle_table("text_printable.tsv")) ranges.emplace_back(hex_cp(r[0]), hex_cp(r[1]));
  ASSERT_FALSE(ranges.empty());
  std::size_t k = 0;
  for (char32_t c = 0; c <= 0x10ffff; ++c) {
    // The quote and the backslash are printable, yet repr escapes the one and changes its outer
    // quotes for the other, so the comparison with a plainly quoted copy would not hold.
    if (is_surrogate(c) || c == '\'' || c == '\\') continue;
    while (k < ranges.size() && ranges[k].second < c) ++k;
    // k only moves forward, so the ranges must be sorted and must not overlap. It now names the
    // first range that ends at or after c, and c is printable if that range has already begun.
    // With ranges 20..7e and a1..ac, 7f moves k to the second, which starts later, so 7f must be
    // escaped.
    const bool printable = k < ranges.size() && ranges[k].first <= c;
    const std::string s = u8(c);
    const std::string got = pyc::repr(std::string_view(s));
    const bool kept = got == "'" + s + "'";
    ASSERT_EQ(kept, printable) << std::hex << static_cast<unsigned>(c) << " " << got;
  }
}

// The list names each table that the tests above read; a table added to them needs an entry here
// as well.
TEST(PycText, GeneratorReproducesCommittedTables) {
  QM_REQUIRE_PYTHON();
  qmtest::expect_generator_reproduces(
      "gen_text.py", {"text_space.tsv", "text_digits.tsv", "text_case.tsv", "text_printable.tsv", "text_cases.tsv"});
}

}  // namespace
