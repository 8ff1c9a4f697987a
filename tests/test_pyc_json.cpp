// JSON text (writer and reader), truthiness, numeric leniency and str() of values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "pyc/errors.hpp"
#include "pyc/json.hpp"
#include "pyc/text.hpp"
#include "support/oracle_table.hpp"
#include "support/py_oracle.hpp"

using pyc::json::Dump;
using pyc::json::Json;

namespace {

using qmtest::from_hex;
using qmtest::split_lines;
using qmtest::to_hex;

// Shorthand for inputs a test takes as valid. A refused text throws pyc::Error, which leaves the
// test body and fails the test, so no caller goes on with an empty value.
Json J(std::string_view text) { return pyc::json::loads_or_throw(text); }

// Splits at single spaces and keeps empty pieces: "a  b" gives "a", "", "b", and an empty string
// gives one empty word. The Python comparison counts the pieces of a line, so a dropped piece
// would shift every form after it.
std::vector<std::string> words_of(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The test is <=, not <, so that an empty text or one ending in a space still yields its last,
  // empty piece. After the last piece start becomes size + 1, which ends the loop.
  while (start <= s.size()) {
    std::size_t sp = s.find(' ', start);
    if (sp == std::string::npos) sp = s.size();
    out.push_back(s.substr(start, sp - start));
    start = sp + 1;
  }
  return out;
}

// The object of the worked example.
Json guide_object() {
  // The keys are deliberately not in sorted order, so insertion order and sorted output differ. 12
  // beside 12.0 shows whether the integer and float kinds stay apart, and the string mixes
  // escaped, raw and non-ASCII characters.
  return Json{{"ok", true},
              {"n", 12},
              {"f", 12.0},
              {"s", "中\"\\\n\t\x01/é"},
              {"e", Json::array()},
              {"o", Json::object()},
              {"l", Json::array({1, Json{{"k", nullptr}}})}};
}

// The innermost empty array counts as level one: nested(1) is [] and nested(3) is [[[]]]. A depth
// of zero or less also gives []. The tests at the nesting limit depend on this count.
Json nested(int depth) {
  Json v = Json::array();
  // Json::array is spelled out so that the braces mean a one-element array around v. Moving v in
  // avoids copying the whole tower again at each level.
  for (int i = 1; i < depth; ++i) v = Json::array({std::move(v)});
  return v;
}

// The text counterpart of nested(): brackets(2) is "[[]]". It builds the string directly, so
// depths far past what a Json value may have can be given to the reader. Depth 0 is an empty text,
// not an empty array.
std::string brackets(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Values whose text every form must reproduce exactly as Python writes it.
std::vector<Json> dumps_corpus() {
  // Each value here must be one that dumps accepts: finite numbers and well-formed UTF-8. The
  // tests write every entry without expecting an error, so a value that is refused belongs in the
  // refusal table instead.
  std::vector<Json> c;
  c.push_back(guide_object());
  c.push_back(Json{{"b", 1}, {"a", Json::array({2.5, 1e16, 1e-05})}});
  // The keys tell sort orders apart. By code point U+FF5E comes before U+20000, but in UTF-16
  // units the latter starts with 0xD840 and would come first. The empty key sorts ahead of the
  // rest.
  c.push_back(Json{{"b", 1}, {"a", 2}, {"中", 3}, {"Z", 4}, {"～", 5}, {"𠀀", 6}, {"", 7}, {"é", 8}});
  // The values sit on both sides of the points where the notation changes: 1e15 is written out in
  // full while 1e16 becomes 1e+16, and 1e-4 is 0.0001 while 1e-05 keeps its exponent. The smallest
  // subnormal, the largest double and the signed zero are here too.
  c.push_back(Json::array({1e15, 1e16, 1e-05, 1e-4, 0.1 + 0.2, -0.0, 0.0, 1234567890123456.0,
                           123456789012345680.0, 5e-324, 1e300, 1e22, 1.7976931348623157e308, 2.5e-5,
                           1.0 / 3.0, 3.0, -1.5, 0.95, 100.0, 1e-7, 9999999999999998.0, 0.5, -1e-300}));
  // These must not pass through a double on their way to text: 9007199254740993 is 2^53 + 1 and
  // would come out as 9007199254740992. The 64-bit limits cover both the signed and the unsigned
  // storage.
  c.push_back(Json::array({0, -1, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                           std::numeric_limits<std::uint64_t>::max(), std::uint64_t{0}, 9007199254740993LL}));
  // Holds the 32 characters from 0x00 to 0x1F. They are appended one at a time because a string
  // built from a literal would stop at the leading NUL.
  std::string controls;
  for (int ch = 0; ch < 0x20; ++ch) controls += static_cast<char>(ch);
  // In the last entry the literal is split because a hex escape takes as many hex digits as
  // follow: "\x7fb" would be one escape, not 0x7F and the letter b.
  c.push_back(Json::array({controls, "\x7f", "😀", "\u2028\u2029", "/\\\"'", "é中\u3000\U0010FFFF", "\uFFFF",
                           "", "a\x7f" "b"}));
  // The same characters as keys, since a key needs the same escaping as a value.
  c.push_back(Json{{controls, controls}, {"😀", "\U00020000"}, {"\x7f", nullptr}});
  c.push_back(Json::array({Json::array(), Json::object(), Json::array({Json::array()}),
                           Json{{"a", Json::object()}}, Json{{"a", Json::array({Json::object()})}}}));
  c.push_back(Json::array());
  c.push_back(Json::object());
  c.push_back(Json::array({Json::array()}));
  c.push_back(Json(true));
  c.push_back(Json(false));
  c.push_back(Json(nullptr));
  c.push_back(Json("top \"level\" 中"));
  c.push_back(Json(12));
  c.push_back(Json(12.0));
  c.push_back(Json{{"z", Json{{"b", Json::array({1, Json{{"y", 1}, {"x", 2}}})}, {"a", true}}}, {"m", false}});
  c.push_back(nested(50));
  // Shortest round-trip digits of arbitrary doubles, inside an array.
  std::mt19937_64 rng(20240611);
  // The generator has a fixed seed, so a double that fails in one run is met again in the next.
  Json floats = Json::array();
  // Loops on the size reached, not on the number of draws: a bit pattern whose exponent bits are
  // all ones is an infinity or a NaN, which dumps refuses, and it is drawn again.
  while (floats.size() < 400) {
    std::uint64_t bits = rng();
    double d;
    // Copying the bytes reinterprets the 64 bits as a double; reading them through a cast pointer
    // would break the aliasing rules.
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) floats.push_back(d);
  }
  // Multiples of 1/8 from 0 up to 249999.875 are exact in binary and have at most three decimals,
  // so these cover the short, everyday numbers that random bits hardly ever produce.
  for (int i = 0; i < 100; ++i) floats.push_back(static_cast<double>(rng() % 2000000) / 8.0);
  // Small integers scaled by 2^-60 up to 2^59. The remainder is cast to int before 60 is taken
  // off, because the subtraction would wrap around in the generator's unsigned type.
  for (int i = 0; i < 100; ++i) floats.push_back(std::ldexp(static_cast<double>(rng() % 1000), static_cast<int>(rng() % 120) - 60));
  c.push_back(floats);
  return c;
}

// Each entry is indent, ensure_ascii, sort_keys, and an indent of -1 means one line, Python's
// None. The order is that of the nested loops in the Python program below, with the indent
// outermost and sorting innermost. Answers are matched by position, so the two lists must change
// together.
const Dump kForms[] = {
    {-1, false, false}, {-1, false, true}, {-1, true, false}, {-1, true, true},
    {0, false, false},  {0, false, true},  {0, true, false},  {0, true, true},
    {2, false, false},  {2, false, true},  {2, true, false},  {2, true, true},
    {4, false, false},  {4, false, true},  {4, true, false},  {4, true, true},
};

}  // namespace

// ---------------------------------------------------------------------------
// dumps

TEST(JsonDumps, WorkedExampleIndented) {
  // Empty containers stay on one line as [] and {} even in the indented form, while a filled
  // container puts each member on its own line. The slash and the non-ASCII characters pass
  // through unescaped.
  EXPECT_EQ(pyc::json::dumps(guide_object(), {2, false, false}),
            "{\n"
            "  \"ok\": true,\n"
            "  \"n\": 12,\n"
            "  \"f\": 12.0,\n"
            "  \"s\": \"中\\\"\\\\\\n\\t\\u0001/é\",\n"
            "  \"e\": [],\n"
            "  \"o\": {},\n"
            "  \"l\": [\n"
            "    1,\n"
            "    {\n"
            "      \"k\": null\n"
            "    }\n"
            "  ]\n"
            "}");
}

// Expected texts written out by hand, so the writer is pinned down even where no Python is
// installed.
TEST(JsonDumps, ExactTexts) {
  struct Case {
    Json value;
    Dump how;
    std::string text;
  };
  const Case cases[] = {
      {guide_object(), {},
       R"({"ok": true, "n": 12, "f": 12.0, "s": "中\"\\\n\t\u0001/é", "e": [], "o": {}, "l": [1, {"k": null}]})"},
      {guide_object(), {-1, true, false},
       R"({"ok": true, "n": 12, "f": 12.0, "s": "\u4e2d\"\\\n\t\u0001/\u00e9", "e": [], "o": {}, "l": [1, {"k": null}]})"},
      {Json{{"b", 1}, {"a", Json::array({2.5, 1e16, 1e-05})}}, {-1, false, true}, R"({"a": [2.5, 1e+16, 1e-05], "b": 1})"},
      {Json{{"b", 1}, {"a", 2}, {"中", 3}, {"Z", 4}, {"～", 5}, {"𠀀", 6}}, {-1, false, true},
       R"({"Z": 4, "a": 2, "b": 1, "中": 3, "～": 5, "𠀀": 6})"},
      {Json(std::string("\x08\x0c\x1f\x00", 4)), {}, R"("\b\f\u001f\u0000")"},
      {Json("\x7f"), {-1, true, false}, R"("\u007f")"},
      {Json("😀"), {-1, true, false}, R"("\ud83d\ude00")"},
      {Json("\x7f"), {}, "\"\x7f\""},
      {Json("\u2028/\U00020000"), {}, "\"\u2028/\U00020000\""},
      {Json::array({Json::array()}), {2, true, false}, "[\n  []\n]"},
      {Json::object(), {2, true, false}, "{}"},
      {Json::array({1, 2}), {0, false, false}, "[\n1,\n2\n]"},
      {Json::array({1e15, 1234567890123456.0, 123456789012345680.0, 1e-4, -0.0, 0.1 + 0.2}), {},
       "[1000000000000000.0, 1234567890123456.0, 1.2345678901234568e+17, 0.0001, -0.0, 0.30000000000000004]"},
      {Json::array({std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max()}), {},
       "[-9223372036854775808, 18446744073709551615]"},
      {Json(nullptr), {2, false, false}, "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pyc::json::dumps(c.value, c.how), c.text)
        << "indent=" << c.how.indent << " ascii=" << c.how.ensure_ascii << " sort=" << c.how.sort_keys;
  }
}

// The corpus goes to Python in the default one-line form. Python parses each line and writes it
// back in all sixteen forms, and each of those must equal what dumps makes of the original value.
TEST(JsonDumps, SameBytesAsPythonInEveryForm) {
  QM_REQUIRE_PYTHON();
  const auto corpus = dumps_corpus();
  std::string input;
  // One line per value works because the one-line form escapes control characters, so no text
  // holds a raw line break. Python splits on '\n' alone; splitlines() would also break at the
  // U+2028 that the corpus contains.
  for (const auto& v : corpus) input += pyc::json::dumps(v) + "\n";
  // The answers are in hex because the indented forms contain line breaks and spaces, which here
  // separate values and forms.
  const std::string program = R"(
import json, sys
forms = [(i, a, s) for i in (None, 0, 2, 4) for a in (False, True) for s in (False, True)]
for line in sys.stdin.read().split('\n'):
    if not line:
        continue
    v = json.loads(line)
    print(' '.join(json.dumps(v, indent=i, ensure_ascii=a, sort_keys=s).encode('utf-8').hex() for i, a, s in forms))
)";
  const auto answers = split_lines(qmtest::py_run(program, input));
  // Both counts are asserted, not just expected, since the loops index the answers by the position
  // of the value and of the form.
  ASSERT_EQ(answers.size(), corpus.size());
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    const auto expected = words_of(answers[i]);
    ASSERT_EQ(expected.size(), std::size(kForms));
    for (std::size_t f = 0; f < std::size(kForms); ++f) {
      const Dump how = kForms[f];
      EXPECT_EQ(pyc::json::dumps(corpus[i], how), from_hex(expected[f]))
          << "value " << i << " indent=" << how.indent << " ascii=" << how.ensure_ascii << " sort=" << how.sort_keys;
    }
  }
}

// The refusals cover three kinds of error: ValueError for non-finite numbers and malformed UTF-8,
// TypeError for binary data, which JSON cannot express, and RecursionError for nesting that is too
// deep.
TEST(JsonDumps, RefusesWhatIsNotJson) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Json value;
    const char* kind;
  };
  const Case cases[] = {
      {Json(inf), "ValueError"},
      {Json(-inf), "ValueError"},
      {Json(nan), "ValueError"},
      {Json::array({1, Json{{"x", nan}}}), "ValueError"},
      {Json("\xff"), "ValueError"},                 // stray byte
      {Json("a\xC0\x80"), "ValueError"},            // overlong NUL
      {Json("\xED\xA0\x80"), "ValueError"},         // encoded surrogate
      {Json("\xE4\xB8"), "ValueError"},             // truncated
      {Json("\xF4\x90\x80\x80"), "ValueError"},     // beyond U+10FFFF
      {Json{{"k\xff", 1}}, "ValueError"},           // in a key
      {Json::binary({1, 2}), "TypeError"},
      {nested(1001), "RecursionError"},
  };
  for (const auto& c : cases) {
    // Each value is tried in the default form and with ASCII escapes, indentation and sorting on,
    // because a malformed string must be refused whether its characters are copied or escaped.
    for (Dump how : {Dump{}, Dump{2, true, true}}) {
      try {
        (void)pyc::json::dumps(c.value, how);
        // Reached only if dumps returned. ADD_FAILURE records the failure and goes on, so the
        // remaining values are still tried.
        ADD_FAILURE() << "no error for kind " << c.kind;
      } catch (const pyc::Error& e) {
        EXPECT_EQ(e.kind(), c.kind);
      }
    }
  }
  // Only the wording is checked here; that an infinity throws at all is already required by the
  // first row of the table.
  try {
    (void)pyc::json::dumps(Json(inf));
  } catch (const pyc::Error& e) {
    EXPECT_EQ(pyc::describe(e), "ValueError: Out of range float values are not JSON compliant");
  }
  // Together with the nested(1001) row this fixes the limit exactly: 1000 levels are written, one
  // more is an error.
  EXPECT_NO_THROW((void)pyc::json::dumps(nested(1000), {2, false, false}));
}

// ---------------------------------------------------------------------------
// loads

namespace {
// How a row relates to Python. Only the comparison with Python reads it; the acceptance table
// judges our own result by the value field alone.
enum class Verdict {
  Same,         // Python agrees on acceptance and on the value
  WeReject,     // Python accepts; we refuse on purpose
  ValueDiffers  // both accept; nlohmann keeps no integer beyond 64 bits
};
struct LoadsCase {
  std::string text;
  std::optional<std::string> value;  // dumps() of the result; nullopt: rejected
  // Agreement is the default, so a row names a verdict only where the two readers are meant to
  // differ.
  Verdict verdict = Verdict::Same;
};

// Accepted texts come first, then those both readers refuse, then the intended differences. Form
// feed, no-break space and ideographic space are refused because JSON's white space is just space,
// tab, line feed and carriage return.
std::vector<LoadsCase> loads_cases() {
  // Texts holding a NUL are built with an explicit length, which must match the literal:
  // "[1]\0junk" is 3 + 1 + 4 = 8 bytes. Without it the text would end at the NUL and turn into the
  // valid "[1]".
  return {
      {R"({"a":1,"b":2,"a":3})", R"({"a": 3, "b": 2})"},
      {R"({"a":{"x":1},"b":0,"a":{"y":2}})", R"({"a": {"y": 2}, "b": 0})"},
      {R"([{"k":1,"k":null}])", R"([{"k": null}])"},
      {"1.0", "1.0"},
      {"1", "1"},
      {"1e2", "100.0"},
      {"1E+2", "100.0"},
      {"-0", "0"},
      {"-0.0", "-0.0"},
      {"0.1", "0.1"},
      {"1e-7", "1e-07"},
      {"123456789012345680", "123456789012345680"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {" \t\n\r[1 , 2]\r\n ", "[1, 2]"},
      {R"("\ud83d\ude00\u00e9\/\"")", "\"😀é/\\\"\""},
      {R"("\u0000")", R"("\u0000")"},
      {"\"a\x7f" "b\"", "\"a\x7f" "b\""},
      {"\"\u2028中\"", "\"\u2028中\""},
      {"[]", "[]"},
      {"{}", "{}"},
      {"true", "true"},
      {"null", "null"},
      {"\"\"", "\"\""},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"[1,]", std::nullopt},
      {R"({"a":1,})", std::nullopt},
      {"01", std::nullopt},
      {"1.", std::nullopt},
      {".5", std::nullopt},
      {"+1", std::nullopt},
      {"1e", std::nullopt},
      {"-", std::nullopt},
      {"'a'", std::nullopt},
      {"{a:1}", std::nullopt},
      {"[1] x", std::nullopt},
      {"[1][2]", std::nullopt},
      {"\"\x01\"", std::nullopt},
      {"\"a\nb\"", std::nullopt},
      {"\"abc", std::nullopt},
      {R"("\x41")", std::nullopt},
      {R"("\u12")", std::nullopt},
      {"\f1", std::nullopt},
      {"\xC2\xA0" "1", std::nullopt},
      {"\xE3\x80\x80" "1", std::nullopt},
      {"// c\n1", std::nullopt},
      {"tru", std::nullopt},
      {"True", std::nullopt},
      {"None", std::nullopt},
      {"\xEF\xBB\xBF{}", std::nullopt},
      {"\xEF\xBB\xBF", std::nullopt},
      {std::string("1\0", 2), std::nullopt},
      {std::string("[1]\0junk", 8), std::nullopt},
      {std::string("\"a\0b\"", 5), std::nullopt},
      {std::string("\0", 1), std::nullopt},
      {"NaN", std::nullopt, Verdict::WeReject},
      {"Infinity", std::nullopt, Verdict::WeReject},
      {"-Infinity", std::nullopt, Verdict::WeReject},
      {"[1, NaN]", std::nullopt, Verdict::WeReject},
      {"1e400", std::nullopt, Verdict::WeReject},
      {"[-1e400]", std::nullopt, Verdict::WeReject},
      {R"("\ud800")", std::nullopt, Verdict::WeReject},
      {R"("\udc00")", std::nullopt, Verdict::WeReject},
      {R"("\ud800x")", std::nullopt, Verdict::WeReject},
      {R"("\ude00\ud83d")", std::nullopt, Verdict::WeReject},
      {"18446744073709551616", "1.8446744073709552e+19", Verdict::ValueDiffers},
      {"-9223372036854775809", "-9.223372036854776e+18", Verdict::ValueDiffers},
  };
}
}  // namespace

// Runs each text through both entry points, which must agree: loads reports a refusal as an empty
// optional, loads_or_throw as a JSONDecodeError.
TEST(JsonLoads, AcceptanceTable) {
  for (const auto& c : loads_cases()) {
    auto v = pyc::json::loads(c.text);
    // Asserted so that neither optional is dereferenced below unless both hold a value. The text
    // is shown in hex because several rows contain NULs or other unprintable bytes.
    ASSERT_EQ(v.has_value(), c.value.has_value()) << to_hex(c.text);
    if (v) {
      // Results are compared as written text, which keeps 1 apart from 1.0 and 0 from -0.0; the
      // library's own equality would not.
      EXPECT_EQ(pyc::json::dumps(*v), *c.value) << c.text;
    }
    if (c.value) {
      EXPECT_EQ(pyc::json::dumps(pyc::json::loads_or_throw(c.text)), *c.value);
    } else {
      try {
        (void)pyc::json::loads_or_throw(c.text);
        ADD_FAILURE() << "accepted " << to_hex(c.text);
      } catch (const pyc::Error& e) {
        EXPECT_EQ(e.kind(), "JSONDecodeError");
        EXPECT_FALSE(e.message().empty());
        EXPECT_NE(e.message().front(), '[') << e.message();  // library tag removed
      }
    }
  }
}

TEST(JsonLoads, AcceptanceAgreesWithPython) {
  QM_REQUIRE_PYTHON();
  const auto cases = loads_cases();
  std::string input;
  // Hex keeps each text on one line, although some contain line breaks and NULs.
  for (const auto& c : cases) input += to_hex(c.text) + "\n";
  // A refusal is answered with '-', which is not a hex digit and so cannot be mistaken for a
  // value.
  const std::string program = R"(
import json, sys
for line in sys.stdin.read().split('\n'):
    try:
        v = json.loads(bytes.fromhex(line).decode('utf-8'))
    except ValueError:
        print('-')
        continue
    # Lone surrogates are accepted, and need surrogatepass to be shown.
    print(json.dumps(v, ensure_ascii=False).encode('utf-8', 'surrogatepass').hex())
)";
  auto answers = split_lines(qmtest::py_run(program, input));
  // The final empty line of the input is an empty text, which Python refuses.
  ASSERT_EQ(answers.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const bool py_accepts = answers[i] != "-";
    switch (c.verdict) {
      case Verdict::Same:
        // Acceptance is compared first and the value only when both sides accept, since a refusal
        // has no value to decode.
        EXPECT_EQ(py_accepts, c.value.has_value()) << to_hex(c.text);
        if (py_accepts && c.value) {
          EXPECT_EQ(from_hex(answers[i]), *c.value) << c.text;
        }
        break;
      // Our own refusal is checked by the acceptance table. This makes sure that Python still
      // accepts the text, so the row really records a difference.
      case Verdict::WeReject: EXPECT_TRUE(py_accepts) << c.text; break;
      case Verdict::ValueDiffers:
        EXPECT_TRUE(py_accepts) << c.text;
        // The difference must be real: for 18446744073709551616 Python keeps the exact integer,
        // while our reader gives the float 1.8446744073709552e+19.
        EXPECT_NE(from_hex(answers[i]), *c.value) << c.text;
        break;
    }
  }
}

TEST(JsonLoads, DuplicateKeysKeepFirstPlaceAndLastValue) {
  // The repeats come in the order b, a, opposite to the first appearances, so a reader that moved
  // a repeated key to the end would give c, b, a.
  auto v = pyc::json::loads(R"({"a":1,"b":2,"c":3,"b":{"x":[1]},"a":null})");
  ASSERT_TRUE(v);
  std::vector<std::string> keys;
  // An explicit iterator is used because a range-based loop would give the values without their
  // keys.
  for (auto it = v->begin(); it != v->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE((*v)["a"].is_null());
  EXPECT_EQ((*v)["b"], Json({{"x", Json::array({1})}}));
}

TEST(JsonLoads, NumberKinds) {
  // A decimal point or an exponent makes a number a float even when its value is whole: "1e2" is
  // 100.0, not 100.
  EXPECT_TRUE(J("1.0").is_number_float());
  EXPECT_TRUE(J("1e2").is_number_float());
  EXPECT_TRUE(J("1").is_number_integer());
  EXPECT_TRUE(J("-1").is_number_integer());
  EXPECT_FALSE(J("-0.0").is_number_integer());
  // The sign has to be asked for, because -0.0 == 0.0 holds and a plain comparison would miss its
  // loss.
  EXPECT_TRUE(std::signbit(J("-0.0").get<double>()));
}

// The reader and the writer share one limit of 1000 levels, so whatever the reader accepts can be
// written again. Objects and arrays count alike, and a scalar adds no level.
TEST(JsonLoads, NestingDepthIsBounded) {
  EXPECT_TRUE(pyc::json::loads(brackets(1000)));
  EXPECT_FALSE(pyc::json::loads(brackets(1001)));
  std::string objects;
  // Opens 1000 objects, each the value of the one before. The innermost value is a plain 1, so the
  // text is exactly at the limit.
  for (int i = 0; i < 1000; ++i) objects += "{\"a\":";
  objects += "1" + std::string(1000, '}');
  auto deep = pyc::json::loads(objects);
  ASSERT_TRUE(deep);
  EXPECT_NO_THROW((void)pyc::json::dumps(*deep, {2, true, true}));
  EXPECT_NO_THROW((void)pyc::str(*deep));
  // A single array around the accepted text makes 1001 levels, which shows that mixed nesting is
  // counted together.
  EXPECT_FALSE(pyc::json::loads("[" + objects + "]"));
  // Far too deep, unbalanced, and deep inside an otherwise valid text.
  EXPECT_FALSE(pyc::json::loads(std::string(2000000, '[')));
  EXPECT_FALSE(pyc::json::loads(brackets(200000)));
  EXPECT_FALSE(pyc::json::loads("{\"k\": [1, " + brackets(5000) + "]}"));
  try {
    (void)pyc::json::loads_or_throw(brackets(1001));
    ADD_FAILURE();
  } catch (const pyc::Error& e) {
    EXPECT_EQ(e.kind(), "JSONDecodeError");
    // The message must state the limit, so that a user can tell text that is too deep from text
    // that is malformed.
    EXPECT_NE(e.message().find("1000"), std::string::npos) << e.message();
  }
}

// What follows the mark is a valid array, so the mark alone causes the refusal, and the message
// has to say so.
TEST(JsonLoads, ByteOrderMarkIsNamed) {
  try {
    (void)pyc::json::loads_or_throw("\xEF\xBB\xBF[]");
    ADD_FAILURE();
  } catch (const pyc::Error& e) {
    EXPECT_EQ(e.kind(), "JSONDecodeError");
    EXPECT_NE(e.message().find("BOM"), std::string::npos) << e.message();
  }
  // Only a leading mark is refused that way; inside a string it is a character.
  EXPECT_EQ(J("\"\xEF\xBB\xBF\"").get<std::string>(), "\xEF\xBB\xBF");
}

TEST(JsonLoads, RoundTripOfWrittenText) {
  for (const auto& v : dumps_corpus()) {
    for (Dump how : kForms) {
      auto back = pyc::json::loads(pyc::json::dumps(v, how));
      ASSERT_TRUE(back);
      // Indentation and ASCII escapes change only the spelling, so they vanish on reading. Sorting
      // changes the member order, which the reader keeps, so the original must be written with the
      // same sort_keys to compare equal.
      EXPECT_EQ(pyc::json::dumps(*back), pyc::json::dumps(v, {-1, false, how.sort_keys}));
    }
  }
}

// ---------------------------------------------------------------------------
// truthiness and equality

TEST(JsonTruth, TruthyAndEqualsZero) {
  // Two separate questions in Python's terms: bool(value) and value == 0. They are not opposites:
  // false is equal to zero, but null, "" and [] are falsy without being zero.
  struct Case {
    Json value;
    bool truthy;
    bool zero;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN is truthy, since it is not zero. A string counts by its length and not its meaning, so "0"
  // and "false" are truthy, and a container counts by its size, so [0] is truthy too.
  const Case cases[] = {
      {Json(nullptr), false, false},
      {Json(false), false, true},
      {Json(true), true, false},
      {Json(0), false, true},
      {Json(std::uint64_t{0}), false, true},
      {Json(std::int64_t{0}), false, true},
      {J("0"), false, true},
      {Json(0.0), false, true},
      {Json(-0.0), false, true},
      {Json(1), true, false},
      {Json(-1), true, false},
      {Json(0.5), true, false},
      {Json(std::numeric_limits<std::uint64_t>::max()), true, false},
      {Json(nan), true, false},
      {Json(""), false, false},
      {Json("0"), true, false},
      {Json("false"), true, false},
      {Json(" "), true, false},
      {Json::array(), false, false},
      {Json::object(), false, false},
      {Json::array({0}), true, false},
      {J(R"({"a": null})"), true, false},
      {Json::binary({}), false, false},
      {Json::binary({0}), true, false},
  };
  for (const auto& c : cases) {
    // The label uses the library's own dump, which can show NaN and binary values; pyc's dumps
    // would throw on them.
    EXPECT_EQ(pyc::json::truthy(c.value), c.truthy) << c.value.dump();
    EXPECT_EQ(pyc::json::equals_zero(c.value), c.zero) << c.value.dump();
  }
}

// A key is given when it is present and not null, and set when its value is also truthy. An empty
// string, 0, false or [] is therefore given but not set.
TEST(JsonTruth, GivenAndSet) {
  const Json obj = J(R"({"null": null, "empty": "", "zero": 0, "text": "x", "no": false, "list": [], "fzero": 0.0, "one": [0]})");
  struct Case {
    const char* key;
    bool given;
    bool set;
  };
  const Case cases[] = {
      {"null", false, false}, {"empty", true, false}, {"zero", true, false}, {"text", true, true},
      {"no", true, false},    {"list", true, false},  {"fzero", true, false}, {"one", true, true},
      {"absent", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pyc::json::is_given(obj, c.key), c.given) << c.key;
    EXPECT_EQ(pyc::json::is_set(obj, c.key), c.set) << c.key;
  }
  // A value that is not an object has no keys. The array and the string contain "text" on purpose,
  // so a search through elements or characters would wrongly succeed.
  for (const Json& other : {Json(nullptr), Json::array({"text"}), Json("text")}) {
    EXPECT_FALSE(pyc::json::is_given(other, "text"));
    EXPECT_FALSE(pyc::json::is_set(other, "text"));
  }
}

// ---------------------------------------------------------------------------
// numbers from values

TEST(JsonNumbers, AsNumber) {
  using pyc::json::Bools;
  struct Case {
    Json value;
    Bools bools;
    std::optional<double> number;
  };
  // Text is read as Python's float() reads it, with surrounding white space, full-width digits and
  // underscores allowed, but the result must be finite: "inf", "nan" and the overflowing "1e400"
  // give nothing. The whole text has to be a number, so "12pt" fails here although num_lenient
  // takes it.
  const Case cases[] = {
      {Json(24), Bools::NotNumber, 24.0},
      {Json(std::uint64_t{7}), Bools::NotNumber, 7.0},
      {Json(24.5), Bools::NotNumber, 24.5},
      {Json(-0.0), Bools::NotNumber, -0.0},
      {Json("24"), Bools::NotNumber, 24.0},
      {Json(" 2.5\n"), Bools::NotNumber, 2.5},
      {Json("１２"), Bools::NotNumber, 12.0},
      {Json("1_000"), Bools::NotNumber, 1000.0},
      {Json("-1e3"), Bools::NotNumber, -1000.0},
      {Json("1e400"), Bools::NotNumber, std::nullopt},
      {Json("inf"), Bools::NotNumber, std::nullopt},
      {Json("nan"), Bools::NotNumber, std::nullopt},
      {Json("12pt"), Bools::NotNumber, std::nullopt},
      {Json(""), Bools::NotNumber, std::nullopt},
      {Json(true), Bools::AsNumber, 1.0},
      {Json(false), Bools::AsNumber, 0.0},
      {Json(true), Bools::NotNumber, std::nullopt},
      {Json(nullptr), Bools::AsNumber, std::nullopt},
      {Json::array({1}), Bools::AsNumber, std::nullopt},
      {Json::object(), Bools::AsNumber, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pyc::json::as_number(c.value, c.bools), c.number) << c.value.dump();
  EXPECT_EQ(pyc::json::as_number(Json(true)), std::nullopt);  // the default policy
}

namespace {
// The expected result is kept as printed text together with its kind, so 12 and 12.0 cannot be
// confused.
struct LenientCase {
  Json value;
  std::optional<std::string> result;  // pyc::str of the result; nullopt: no value
  bool integer = false;               // the result is an integer
  bool python_agrees = true;
};
// Characters other than decimal digits, '.' and '-' are dropped and the rest is read as one
// number. So "12pt" is 12, " 2 4 " is 24 and "1e5" is 15, because the e disappears. What is left
// must still be a number: "2-3" and "1.2.3" give nothing. A whole result becomes an integer, and
// 400 nines overflow and give nothing.
std::vector<LenientCase> lenient_cases() {
  return {
      {Json("12pt"), "12", true},
      {Json("-3 cm"), "-3", true},
      {Json("１０.５磅"), "10.5"},
      {Json(" 2 4 "), "24", true},
      {Json("1e5"), "15", true},
      {Json("12.0"), "12", true},
      {Json("1."), "1", true},
      {Json(".5"), "0.5"},
      {Json("٣"), "3", true},
      {Json("-0"), "0", true},
      {Json("0.1+0.2"), std::nullopt},
      {Json("约 1.5 倍"), "1.5"},
      {Json("\u0e53\u0e52"), "32", true},
      {Json("1.2.3"), std::nullopt},
      {Json("2-3"), std::nullopt},
      {Json("--1"), std::nullopt},
      {Json(""), std::nullopt},
      {Json("abc"), std::nullopt},
      {Json("五"), std::nullopt},
      {Json("-"), std::nullopt},
      {Json("."), std::nullopt},
      {Json("²"), std::nullopt},  // a digit, but not a decimal one
      {Json(std::string(400, '9')), std::nullopt},
      // Integral but beyond 64 bits: stays a float (Python gives the exact integer).
      {Json("99999999999999999999"), "1e+20", false, false},
  };
}
}  // namespace

TEST(JsonNumbers, NumLenientTexts) {
  for (const auto& c : lenient_cases()) {
    auto r = pyc::json::num_lenient(c.value);
    ASSERT_EQ(r.has_value(), c.result.has_value()) << c.value.dump();
    // The assertion above has shown that both sides are empty here, so there is nothing more to
    // compare.
    if (!r) continue;
    EXPECT_EQ(pyc::str(*r), *c.result) << c.value.dump();
    EXPECT_EQ(r->is_number_integer(), c.integer) << c.value.dump();
    EXPECT_TRUE(r->is_number());
  }
}

TEST(JsonNumbers, NumLenientAgreesWithPython) {
  QM_REQUIRE_PYTHON();
  const auto cases = lenient_cases();
  std::string input;
  // Reads each value as a string and throws for another type, so the rows of this table must hold
  // text. Values that are not text have their own test below.
  for (const auto& c : cases) input += to_hex(c.value.get<std::string>()) + "\n";
  // The last piece after the split is cut off by position, not skipped for being blank, because
  // the empty text is itself a case and arrives as a blank line.
  const std::string program = R"(
import sys
for line in sys.stdin.read().split('\n')[:-1]:
    s = bytes.fromhex(line).decode('utf-8')
    t = ''.join(c for c in s if c.isdecimal() or c in '.-')
    try:
        f = float(t)
    except ValueError:
        print('-')
        continue
    print(str(int(f)) if f.is_integer() else ('-' if f != f or f in (float('inf'), float('-inf')) else repr(f)))
)";
  auto answers = split_lines(qmtest::py_run(program, input));
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (!cases[i].python_agrees) continue;
    // A missing result is compared as "-", the program's mark for a text that is no number or not
    // a finite one.
    EXPECT_EQ(answers[i], cases[i].result.value_or("-")) << cases[i].value.dump();
  }
}

TEST(JsonNumbers, NumLenientOtherValues) {
  // A value that is already a number must come back unchanged, type included: the float 12.0 stays
  // a float, although the text "12.0" becomes the integer 12.
  auto keep = [](const Json& v) {
    auto r = pyc::json::num_lenient(v);
    EXPECT_TRUE(r) << v.dump();
    // A failed EXPECT does not stop the lambda, so it must return before the empty result is
    // dereferenced.
    if (!r) return;
    EXPECT_EQ(r->type(), v.type()) << v.dump();
    EXPECT_EQ(pyc::json::dumps(*r), pyc::json::dumps(v));
  };
  keep(Json(12.0));
  keep(Json(12));
  keep(Json(std::uint64_t{12}));
  keep(Json(-0.5));
  // Booleans are not numeric text.
  for (const Json& v : {Json(true), Json(false), Json(nullptr), Json::array({1}), Json::object()})
    EXPECT_EQ(pyc::json::num_lenient(v), std::nullopt) << v.dump();
}

// ---------------------------------------------------------------------------
// str()

namespace {
struct StrCase {
  Json value;
  std::string text;
};
// A string on its own is printed raw, but inside a container it is quoted and escaped as by
// repr(). Single quotes are used unless the text has a single quote and no double one; with both,
// the single quote is escaped. These rows travel to Python as JSON, so they must be values that
// dumps accepts.
std::vector<StrCase> str_cases() {
  return {
      {Json(24), "24"},
      {Json(24.0), "24.0"},
      {Json("24"), "24"},
      {Json(true), "True"},
      {Json(false), "False"},
      {Json(nullptr), "None"},
      {Json::array({1, "a", nullptr, true, 2.0}), "[1, 'a', None, True, 2.0]"},
      {Json{{"a", 1}, {"b", "x"}}, "{'a': 1, 'b': 'x'}"},
      {Json::array({"it's", "say \"hi\"", "both ' \""}), R"(["it's", 'say "hi"', 'both \' "'])"},
      {Json::array({"\x01é中\u3000\u200b\n\\"}), R"(['\x01é中\u3000\u200b\n\\'])"},
      {Json("it's \"raw\"\n"), "it's \"raw\"\n"},
      {Json::array(), "[]"},
      {Json::object(), "{}"},
      {Json::array({Json::array(), Json::object(), Json::array({Json::array()})}), "[[], {}, [[]]]"},
      {Json{{"k", Json::array({1.5, Json{{"x", nullptr}}})}, {"中", -0.0}}, "{'k': [1.5, {'x': None}], '中': -0.0}"},
      {Json::array({1e16, 1e15, 1e-05, 0.1 + 0.2}), "[1e+16, 1000000000000000.0, 1e-05, 0.30000000000000004]"},
      {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Json(""), ""},
      {Json::array({""}), "['']"},
  };
}
}  // namespace

TEST(JsonStr, AsPythonPrints) {
  for (const auto& c : str_cases()) EXPECT_EQ(pyc::str(c.value), c.text) << c.value.dump();
  // Infinities and NaN are tested here and not in the table, because str() prints them while JSON,
  // which carries the table to Python, refuses them.
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(pyc::str(Json(inf)), "inf");
  EXPECT_EQ(pyc::str(Json::array({-inf, std::numeric_limits<double>::quiet_NaN()})), "[-inf, nan]");
  EXPECT_THROW((void)pyc::str(nested(1001)), pyc::Error);
}

TEST(JsonStr, AgreesWithPython) {
  QM_REQUIRE_PYTHON();
  const auto cases = str_cases();
  std::string input;
  // The ASCII form keeps each value on one line of plain ASCII, so the result does not depend on
  // how the input is decoded.
  for (const auto& c : cases) input += pyc::json::dumps(c.value, {-1, true, false}) + "\n";
  const std::string program = R"(
import json, sys
for line in sys.stdin.read().split('\n')[:-1]:
    print(str(json.loads(line)).encode('utf-8').hex())
)";
  auto answers = split_lines(qmtest::py_run(program, input));
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(pyc::str(cases[i].value), from_hex(answers[i])) << i;
}

// ---------------------------------------------------------------------------
// Look-ups: member, text_of, lenient_number, shown

namespace {
struct MemberCase {
  Json obj;
  std::string key;
  Json expected;  // what member(obj, key) gives
};
// An absent key, a member that is null and a value that is no object give the same null, so
// callers can look up without checking first. The empty key is an ordinary key.
std::vector<MemberCase> member_cases() {
  return {
      {Json{{"a", 1}, {"b", "x"}}, "a", Json(1)},
      {Json{{"a", 1}, {"b", "x"}}, "b", Json("x")},
      {Json{{"a", 1}}, "c", Json(nullptr)},
      {Json{{"a", nullptr}}, "a", Json(nullptr)},
      {Json{{"a", Json::object()}}, "a", Json::object()},
      {Json{{"中", 2.0}}, "中", Json(2.0)},
      {Json{{"", false}}, "", Json(false)},
      {Json::object(), "a", Json(nullptr)},
      {Json(nullptr), "a", Json(nullptr)},
      {Json::array({"a", 1}), "a", Json(nullptr)},
      {Json("a"), "a", Json(nullptr)},
      {Json(3), "a", Json(nullptr)},
  };
}
}  // namespace

TEST(JsonLookup, MemberOrNull) {
  for (const auto& c : member_cases()) {
    const Json& got = pyc::json::member(c.obj, c.key);
    EXPECT_EQ(got, c.expected) << c.obj.dump() << " [" << c.key << "]";
    // The type is compared as well because the library treats 1 and 1.0 as equal.
    EXPECT_EQ(got.type(), c.expected.type()) << c.obj.dump() << " [" << c.key << "]";
  }
}

// A default must outlive the reference that member gives: a temporary is refused.
template <class Def>
concept TakesDefault = requires(const Json& obj, Def&& def) { pyc::json::member(obj, "a", std::forward<Def>(def)); };
// Checked while compiling. A reference type passes the default as an lvalue, which the caller
// still owns afterwards; plain Json passes it as a temporary, which would be gone before the
// returned reference is used.
static_assert(TakesDefault<const Json&>);
static_assert(TakesDefault<Json&>);
static_assert(!TakesDefault<Json>);

// Addresses are compared, not values, to show that member returns the stored element or the
// caller's default itself and makes no copy.
TEST(JsonLookup, MemberRefersIntoTheMapOrToTheDefault) {
  const Json obj{{"a", Json::array({1, 2})}, {"n", nullptr}};
  const Json def = "default";
  // Indexing a const object demands that the key exists, so obj[...] appears here only with "a"
  // and "n".
  EXPECT_EQ(&pyc::json::member(obj, "a"), &obj["a"]);
  EXPECT_EQ(&pyc::json::member(obj, "a", def), &obj["a"]);
  EXPECT_EQ(&pyc::json::member(obj, "n", def), &obj["n"]);  // a null member is a member
  EXPECT_EQ(&pyc::json::member(obj, "z", def), &def);
  // The temporary object may die at once, since the result refers to def and not to it.
  EXPECT_EQ(&pyc::json::member(Json(5), "a", def), &def);
  // Without a default the fallback is one shared null value, which outlives the call.
  EXPECT_EQ(&pyc::json::member(obj, "z"), &pyc::json::null_value());
  EXPECT_TRUE(pyc::json::null_value().is_null());
  // Nested look-ups through missing maps end at the null value.
  EXPECT_TRUE(pyc::json::member(pyc::json::member(obj, "x"), "y").is_null());
}

namespace {
// A value, the text that stands in for what it lacks (text_of's default,
// shown's text for null), and the text expected.
struct TextCase {
  Json value;
  std::string alt;
  std::string text;
};
// Only a string is a text here. The number 24 is not converted but replaced by the default,
// whereas shown() would give "24".
std::vector<TextCase> text_cases() {
  return {
      {Json("宋体"), "", "宋体"},
      {Json(""), "", ""},
      {Json(""), "auto", ""},  // an empty text is a text
      {Json(" 24 "), "", " 24 "},
      {Json(24), "", ""},
      {Json(24.0), "", ""},
      {Json(true), "", ""},
      {Json(nullptr), "", ""},
      {Json(nullptr), "auto", "auto"},
      {Json::array({"a"}), "", ""},
      {Json{{"a", "b"}}, "-", "-"},
  };
}
}  // namespace

TEST(JsonLookup, TextOrDefault) {
  for (const auto& c : text_cases()) {
    EXPECT_EQ(pyc::json::text_of(c.value, c.alt), c.text) << c.value.dump() << " / " << c.alt;
    // Rows with an empty alternative also run without the argument, which fixes the default at "".
    if (c.alt.empty()) {
      EXPECT_EQ(pyc::json::text_of(c.value), c.text) << c.value.dump();
    }
  }
}

namespace {
struct LenientNumberCase {
  Json value;
  Json def;
  Json number;
};
// A text that num_lenient can read gives its number; anything it refuses gives def exactly as
// passed. With a null def, the caller sees null for "abc".
std::vector<LenientNumberCase> lenient_number_cases() {
  return {
      {Json("12pt"), nullptr, Json(12)},
      {Json("１０.５磅"), nullptr, Json(10.5)},
      {Json("12.0"), nullptr, Json(12)},
      {Json(12.0), nullptr, Json(12.0)},  // a number keeps its kind
      {Json(7), nullptr, Json(7)},
      {Json("abc"), nullptr, Json(nullptr)},
      {Json("abc"), Json(0), Json(0)},
      {Json("1.2.3"), Json(-1), Json(-1)},
      {Json(""), Json(2.5), Json(2.5)},
      {Json(true), Json(0), Json(0)},  // booleans are not numeric text
      {Json(nullptr), Json(0), Json(0)},
      {Json::array({1}), nullptr, Json(nullptr)},
  };
}
}  // namespace

TEST(JsonLookup, LenientNumberOrDefault) {
  for (const auto& c : lenient_number_cases()) {
    const Json got = pyc::json::lenient_number(c.value, c.def);
    EXPECT_EQ(got, c.number) << c.value.dump() << " / " << c.def.dump();
    // Equality alone would let 12 pass for 12.0, and the kind decides how the number is printed
    // later.
    EXPECT_EQ(got.type(), c.number.type()) << c.value.dump() << " / " << c.def.dump();
  }
  EXPECT_TRUE(pyc::json::lenient_number(Json("x")).is_null());
}

namespace {
// The alternative replaces a null only at the top level: [1, null] still prints as "[1, None]"
// when the alternative is empty.
std::vector<TextCase> shown_cases() {
  return {
      {Json(24), "None", "24"},
      {Json(24.0), "None", "24.0"},
      {Json("24"), "None", "24"},
      {Json(""), "None", ""},
      {Json(true), "None", "True"},
      {Json(nullptr), "None", "None"},
      {Json(nullptr), "", ""},
      {Json(nullptr), "0", "0"},
      {Json(0), "0", "0"},
      {Json(false), "", "False"},  // only null takes the null text
      {Json::array({1, nullptr}), "", "[1, None]"},
      {Json{{"a", "x"}}, "", "{'a': 'x'}"},
  };
}
}  // namespace

TEST(JsonLookup, ShownAsPrinted) {
  for (const auto& c : shown_cases()) {
    EXPECT_EQ(pyc::json::shown(c.value, c.alt), c.text) << c.value.dump() << " / " << c.alt;
    // Rows whose null text is "None" also run without the argument, which fixes that as the
    // default.
    if (c.alt == "None") {
      EXPECT_EQ(pyc::json::shown(c.value), c.text) << c.value.dump();
    }
    // Apart from null, the printed form is str().
    if (!c.value.is_null()) {
      EXPECT_EQ(pyc::json::shown(c.value, c.alt), pyc::str(c.value)) << c.value.dump();
    }
  }
  EXPECT_THROW((void)pyc::json::shown(nested(1001)), pyc::Error);
}

// ---------------------------------------------------------------------------
// repeated keys, in small and in large objects

namespace {

// An object of `n` members "k0".."k<n-1>" in which, after every seventh
// member, an earlier key comes again with a new value; the repeats reach
// back to the first member, and some spell their key with escapes.
std::string object_with_repeats(int n) {
  // The repeats add no members, so the parsed object has exactly n. For n = 7 the text ends with
  // "k6":6,"k5":[-6], and k5 keeps its sixth place but takes the new value.
  std::string s = "{";
  for (int i = 0; i < n; ++i) {
    if (i) s += ",";
    s += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
    if (i % 7 == 6) {
      // The remainder lies between 0 and i, so the repeated key has already been written. For i =
      // 6 it is 47514 % 7 = 5. The product must fit an int, which holds for n up to about 271000.
      const int back = (i * 7919) % (i + 1);
      const std::string key = back % 3 == 0 ? "\\u006b" + std::to_string(back) : "k" + std::to_string(back);
      // The new value is an array while the first was a number, so a repeat that was ignored or
      // merged would show in the output.
      s += ",\"" + key + "\":[" + std::to_string(-i) + "]";
    }
  }
  return s + "}";
}

}  // namespace

TEST(JsonLoads, RepeatedKeysTakeFirstPlaceAndLastValueAsPython) {
  QM_REQUIRE_PYTHON();
  // Objects below and above the size at which the reader indexes its keys.
  const std::vector<std::string> texts = {
      R"({"a":1,"b":2,"a":3})",
      R"({"a":{"x":1},"b":0,"a":[2],"\u0061":5,"c":{"k":1,"k":{"z":1}}})",
      R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"a":10,"j":11,"i":12})",
      R"({"中":1,"\u4e2d":2,"𠀀":3,"\ud840\udc00":4,"":5,"":6})",
      R"([{"k":1,"k":2},{"k":3},{"l":{"k":1,"k":{"k":4,"k":5}}}])",
      object_with_repeats(40),
      "{\"levels\": " + object_with_repeats(50000) + ", \"spec\": 1, \"levels\": " + object_with_repeats(3000) + "}",
  };
  std::string input;
  for (const std::string& t : texts) input += to_hex(t) + "\n";
  const std::string program = R"(
import json, sys
for line in sys.stdin.read().split('\n')[:-1]:
    v = json.loads(bytes.fromhex(line).decode('utf-8'))
    print(json.dumps(v, ensure_ascii=False).encode('utf-8').hex())
)";
  const auto answers = split_lines(qmtest::py_run(program, input));
  ASSERT_EQ(answers.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Only the start of the text is shown, since the largest one has more than 50000 members.
    SCOPED_TRACE(texts[i].substr(0, 80));
    const std::optional<Json> v = pyc::json::loads(texts[i]);
    ASSERT_TRUE(v);
    // A plain truth test, because EXPECT_EQ would print both huge texts on a failure.
    EXPECT_TRUE(pyc::json::dumps(*v) == from_hex(answers[i]));
  }
  // Look-ups find the surviving member of a large object.
  const Json big = J(object_with_repeats(50000));
  // The size equals n, so the thousands of repeats in the text were folded into members that
  // already existed.
  EXPECT_EQ(big.size(), 50000u);
  // No repeat follows the last member, as 49999 % 7 is 5, so it still has its first value. at()
  // throws if the key cannot be found.
  EXPECT_EQ(big.at("k49999"), Json(49999));
  EXPECT_EQ(big.begin().key(), "k0");
}
