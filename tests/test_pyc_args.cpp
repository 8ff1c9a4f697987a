// A run's words and files: option values, usage lines, existing inputs, an
// output that names an input, and the check a front end makes before a job.
#include "pyc/args.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pyc/errors.hpp"
#include "support/fixtures.hpp"

namespace fs = std::filesystem;
namespace args = pyc::args;
using W = std::vector<std::string>;

// Every row puts the same words through three functions, so they have to agree on which occurrence
// counts. In the fourth row the first "-o" has "x" after it, so lacks_value is false even though a
// second "-o" ends the list.
TEST(Args, OptionWords) {
  struct Case {
    W words;
    const char* name;
    std::optional<std::string> value;
    bool has, lacks_value;
  };
  // Names match as whole words, so "-o=x" does not count as "-o". The next word is taken as the
  // value whatever it looks like: "--json" after "-o" is a value, and an empty word is a present,
  // empty value, not a lacking one.
  const std::vector<Case> cases = {
      {{"a.docx", "-o", "r.md"}, "-o", "r.md", true, false},
      {{"a.docx", "-o", "x", "-o", "y"}, "-o", "x", true, false},
      {{"a.docx", "-o"}, "-o", std::nullopt, true, true},
      {{"a.docx", "-o", "x", "-o"}, "-o", "x", true, false},  // only the first occurrence counts
      {{"a.docx", "-o", ""}, "-o", "", true, false},
      {{"a.docx", "-o=x"}, "-o", std::nullopt, false, false},
      {{"a.docx"}, "-o", std::nullopt, false, false},
      {{}, "-o", std::nullopt, false, false},
      {{"-o", "--json"}, "-o", "--json", true, false},
  };
  for (const Case& c : cases) {
    // back() on an empty vector is undefined, so the row without words gets its own label.
    const std::string what = c.words.empty() ? "(none)" : c.words.back();
    EXPECT_EQ(args::value(c.words, c.name), c.value) << what;
    EXPECT_EQ(args::has(c.words, c.name), c.has) << what;
    EXPECT_EQ(args::lacks_value(c.words, {c.name}), c.lacks_value) << what;
  }
  // Any one of several options without its value.
  EXPECT_TRUE(args::lacks_value(W{"a", "-o", "r", "--profile"}, {"-o", "--profile"}));
  EXPECT_FALSE(args::lacks_value(W{"a", "--profile", "p", "-o", "r"}, {"-o", "--profile"}));
}

TEST(Args, GivenAndUsage) {
  // given treats null and the empty string alike, whereas value keeps them apart.
  EXPECT_TRUE(args::given(std::string("x")));
  EXPECT_FALSE(args::given(std::string()));
  EXPECT_FALSE(args::given(std::nullopt));
  std::ostringstream to;
  // usage hands its third argument back as the result, so a front end can print the line and
  // return the status in one statement.
  EXPECT_EQ(args::usage(to, "用法: x 文件", 1), 1);
  EXPECT_EQ(to.str(), "用法: x 文件\n");
}

TEST(Args, InputsNamedByAnOutput) {
  qmtest::TempDir tmp;
  const std::string t = tmp.path().string();
  qmtest::write_bytes(tmp / "a.docx", "a");
  fs::create_directory(tmp / "d");
  // A folder, a missing path and an empty path all give false, without an exception.
  EXPECT_TRUE(args::regular_file(t + "/a.docx"));
  EXPECT_FALSE(args::regular_file(t + "/d"));
  EXPECT_FALSE(args::regular_file(t + "/none.docx"));
  EXPECT_FALSE(args::regular_file(""));

  struct Case {
    std::string out;
    args::Paths inputs;
    std::optional<std::string> named;
  };
  // The answer is the input as the caller spelled it, not the output: "/a.docx" against
  // "/./a.docx" returns the dotted form. Null and empty inputs are passed over, and an empty
  // output names nothing.
  const std::vector<Case> cases = {
      {t + "/a.docx", {t + "/b.docx", t + "/./a.docx"}, t + "/./a.docx"},
      {t + "/a.docx", {t + "/d/../a.docx", t + "/a.docx"}, t + "/d/../a.docx"},  // the first that names it
      {t + "/a.docx", {std::nullopt, std::string(), t + "/b.docx"}, std::nullopt},
      {"", {t + "/a.docx"}, std::nullopt},
      {t + "/new.json", {t + "/new.json"}, t + "/new.json"},  // neither exists yet: the same path
      {t + "/a.docx", {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(args::input_named_by(c.out, c.inputs), c.named) << c.out;

  try {
    args::refuse_input_as_output(t + "/a.docx", {t + "/a.docx"}, "不能: ");
    ADD_FAILURE() << "an output that names an input must be refused";
  } catch (const pyc::Error& e) {
    EXPECT_EQ(e.kind(), "ValueError");
    // The message is the caller's prefix followed directly by the path, so the prefix has to bring
    // its own separator.
    EXPECT_EQ(e.message(), "不能: " + t + "/a.docx");
  }
  EXPECT_NO_THROW(args::refuse_input_as_output(t + "/c.docx", {t + "/a.docx", std::nullopt}, "不能: "));
}

TEST(Args, CheckRunGivesTheFirstRefusal) {
  qmtest::TempDir tmp;
  const std::string t = tmp.path().string();
  // Both files must exist, or the rows that expect no refusal or a name clash would report a
  // missing input first.
  qmtest::write_bytes(tmp / "a.docx", "a");
  qmtest::write_bytes(tmp / "p.json", "{}");
  using F = args::Refusal::Fault;
  struct Case {
    args::RunFiles run;
    std::optional<args::Refusal> want;
  };
  // Two rows carry two faults at once to pin the order. A missing output wins over the absent
  // none.docx, and the absent none.json wins over an output that names a.docx. The path in a
  // refusal is empty for a missing output and otherwise the input as given, so "/./p.json" is
  // reported as "/p.json".
  const std::vector<Case> cases = {
      {{{t + "/a.docx", t + "/p.json"}, t + "/r.docx"}, std::nullopt},
      {{{t + "/a.docx", std::nullopt}, t + "/r.docx"}, std::nullopt},
      {{{t + "/a.docx"}, std::nullopt}, args::Refusal{F::out_missing, ""}},
      {{{t + "/none.docx"}, ""}, args::Refusal{F::out_missing, ""}},
      {{{t + "/a.docx", t + "/none.json"}, t + "/a.docx"}, args::Refusal{F::input_missing, t + "/none.json"}},
      {{{t + "/a.docx", t + "/p.json"}, t + "/./p.json"}, args::Refusal{F::out_names_input, t + "/p.json"}},
  };
  for (const Case& c : cases) EXPECT_EQ(args::check_run(c.run), c.want) << c.run.out.value_or("(none)");
}
