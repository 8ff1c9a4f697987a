// The patterns of the fixer's content recognisers against Python's re: every
// pattern on one shared table of texts (caption forms, notes, keywords lines,
// reference entries, full-width and other digits, U+3000, U+001C, final line
// feeds), for match, search, fullmatch and sub.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "headings_fix/headings_fix.hpp"
#include "pyc/json.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"
#include "support/oracle_table.hpp"
#include "support/py_oracle.hpp"

namespace {

using pyc::json::Json;

// Expected cells and actual results are compared as serialized JSON, so a failure prints both
// sides in the same form.
std::string dump(const Json& j) { return pyc::json::dumps(j); }
Json cell(const std::string& s) { return pyc::json::loads_or_throw(s); }

TEST(FixerPatterns, AgreeWithPython) {
  std::map<std::string, const pyc::re::Pattern*> by_name;
  // The map keeps pointers to the patterns the fixer itself uses, so no copies are tested.
  for (const auto& [name, pattern] : headings_fix::_content_patterns()) by_name[std::string(name)] = pattern;
  const std::vector<std::string> lines = qmtest::read_oracle_lines("fixer_patterns.tsv");
  ASSERT_FALSE(lines.empty()) << "missing tests/oracle/fixer_patterns.tsv";
  ASSERT_EQ(lines[0], "name\tpattern\tflags\tsubject\tmatch\tsearch\tfullmatch\tsub");
  std::set<std::string> seen;
  int n = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> col = qmtest::split_tabs(lines[i]);
    ASSERT_EQ(col.size(), 8u) << lines[i];
    const auto it = by_name.find(col[0]);
    ASSERT_NE(it, by_name.end()) << "unknown pattern " << col[0];
    const pyc::re::Pattern& p = *it->second;
    // The pattern text is checked before any result. A table generated from another wording stops
    // the test here instead of giving a long run of mismatches.
    ASSERT_EQ(p.pattern(), cell(col[1]).get<std::string>()) << col[0];
    const std::string subject = cell(col[3]).get<std::string>();
    const std::string where = col[0] + " on " + col[3];
    EXPECT_EQ(dump(qmtest::match_cell(p.match(subject))), dump(cell(col[4]))) << "match " << where;
    EXPECT_EQ(dump(qmtest::match_cell(p.search(subject))), dump(cell(col[5]))) << "search " << where;
    EXPECT_EQ(dump(qmtest::match_cell(p.fullmatch(subject))), dump(cell(col[6]))) << "fullmatch " << where;
    // An empty replacement deletes what the pattern matches, so this column shows the text that is
    // left.
    EXPECT_EQ(p.sub("", subject), cell(col[7]).get<std::string>()) << "sub " << where;
    seen.insert(col[0]);
    ++n;
  }
  // A floor on the row count keeps a truncated table from passing on the few rows it still has.
  EXPECT_GT(n, 800);
  // This is the reverse of the lookup above: a row naming an unknown pattern fails there, and a
  // pattern without a row fails here.
  for (const auto& [name, pattern] : by_name) EXPECT_TRUE(seen.count(name)) << name << " is not in the table";
}

// Runs the generator again and expects the stored table back, which ties the expectations above to
// Python's present answers.
TEST(FixerPatterns, TableIsCurrent) {
  QM_REQUIRE_PYTHON();
  qmtest::expect_generator_reproduces("gen_fixer_patterns.py", {"fixer_patterns.tsv"});
}

}  // namespace
