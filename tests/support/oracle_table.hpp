// Helpers the tests share for committed oracle tables (tests/oracle/*.tsv),
// their generators, Python's printed answers, and small checks on errors,
// folders and XML parts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pyc/errors.hpp"
#include "pyc/json.hpp"
#include "pyc/re.hpp"

namespace qmtest {

using Strings = std::vector<std::string>;

// A line cut at every tab: "a\tb" -> {"a", "b"}, "" -> {""}.
Strings split_tabs(const std::string& line);
// Text cut at every '\n', without a last empty line: "a\n\nb\n" -> {"a", "", "b"}.
Strings split_lines(const std::string& text);

// tests/oracle.
std::filesystem::path oracle_dir();
// Every line of tests/oracle/<name>, the header (if any) first. A missing table
// is a test failure and gives no lines.
Strings read_oracle_lines(const std::string& name);
// The rows of tests/oracle/<name> below its header line, each cut at tabs.
std::vector<Strings> read_oracle_table(const std::string& name);

// Runs tests/oracle/<generator> as __main__ with argv[1] = a fresh temporary
// folder and expects each of `tables` written there to equal the committed one
// byte for byte. Needs Python (QM_REQUIRE_PYTHON() in the test).
void expect_generator_reproduces(const std::string& generator, std::initializer_list<const char*> tables);

// The string a JSON table cell holds ("\"a\\tb\"" -> "a\tb"); throws on a cell
// that is not a JSON string.
std::string json_text(const std::string& cell);
// A match as the pattern tables write it: null, or [start, end, [groups]] with
// code point offsets and null for an unset group.
pyc::json::Json match_cell(const std::optional<pyc::re::Match>& m);

// Lower-case hex of the bytes, and back (an odd last digit is dropped; a
// character that is not a hex digit is a test failure).
std::string to_hex(std::string_view bytes);
std::string from_hex(std::string_view hex);

// Sorted names in `dir`.
Strings dir_names(const std::filesystem::path& dir);

// The kind of the pyc::Error that `f` throws (its message to `message`), or ""
// when it returns.
template <class F>
std::string error_kind(F&& f, std::string* message = nullptr) {
  try {
    f();
  } catch (const pyc::Error& e) {
    if (message) *message = e.message();
    return e.kind();
  }
  return "";
}

// Expects `f` to throw a pyc::Error of `kind` whose what() contains `needle`.
template <class F>
void expect_error(F&& f, const std::string& kind, const std::string& needle) {
  try {
    f();
    ADD_FAILURE() << "no error; expected " << kind << " mentioning '" << needle << "'";
  } catch (const pyc::Error& e) {
    EXPECT_EQ(e.kind(), kind) << e.what();
    EXPECT_NE(std::string(e.what()).find(needle), std::string::npos) << e.what();
  }
}

// ElementTree's view of two XML documents: the first difference of their trees
// (tags, attributes, texts and tails) or "equal", and the repr() of the sorted
// (prefix, namespace) pairs each declares. Needs Python.
struct EtreeView {
  std::string tree, ns_a, ns_b;
};
EtreeView etree_compare(const std::string& a, const std::string& b);

// xmllint's verdict on a part: "" when well-formed, else its status and complaint.
std::string xmllint_errors(const std::string& bytes);

}  // namespace qmtest
