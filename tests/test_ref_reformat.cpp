// The reference reformatter's entry parser and its confidence, GB/T 7714
// rendering and the fallback, and the report. Every pattern of the module is
// held to Python's re (tests/oracle/gen_ref_patterns.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "pyc/errors.hpp"
#include "pyc/json.hpp"
#include "pyc/num.hpp"
#include "pyc/proc.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"
#include "ref_reformat/ref_reformat.hpp"
#include "support/fixtures.hpp"
#include "support/oracle_table.hpp"
#include "support/py_oracle.hpp"
#include "support/soffice.hpp"
#include "zudovudud/zudovudud.hpp"

namespace {

namespace rr = ref_reformat;
using pyc::json::Json;

// Held as std::string so the tables below can build optional<string> values from them and append
// text, as the row that expects kNoYear plus a type-mark notice does.
const std::string kUnsure(rr::WARN_UNSURE);
const std::string kNoYear(rr::WARN_NO_YEAR);
const std::string kKept(rr::WARN_UNSURE_KEPT);

// --- patterns against Python's re ------------------------------------------------------

TEST(RefPatterns, AgreeWithPythonOnSharedTexts) {
  // An unreadable or absent table must fail here: with no lines there is no header to index, and
  // the loop below would run zero times.
  const std::vector<std::string> lines = qmtest::read_oracle_lines("ref_patterns.tsv");
  ASSERT_FALSE(lines.empty()) << "missing tests/oracle/ref_patterns.tsv";
  // Pins the column order that the indexes f[0] to f[8] rely on. A reordered table would otherwise
  // compare, say, a search result with a match cell.
  ASSERT_EQ(lines[0], "name\tpattern\tflags\trepl\tsubject\tmatch\tsearch\tcount\tsub");
  // Keyed by name for lookup from the table's first column. emplace keeps the first of two
  // patterns with the same name.
  std::map<std::string, rr::NamedPattern> by_name;
  for (const rr::NamedPattern& p : rr::_patterns()) by_name.emplace(std::string(p.name), p);
  std::set<std::string> seen;
  std::size_t rows = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto f = qmtest::split_tabs(lines[i]);
    // Fatal rather than EXPECT, because f[8] is read further down and a short row would be indexed
    // past its end.
    ASSERT_EQ(f.size(), 9u) << lines[i];
    const auto it = by_name.find(f[0]);
    // Fatal as well: the next line dereferences the iterator, which must not be end().
    ASSERT_NE(it, by_name.end()) << "table has a pattern the code lacks: " << f[0];
    const pyc::re::Pattern& rx = *it->second.pattern;
    // The table was made from the very pattern text and flags the code compiles.
    ASSERT_EQ(qmtest::json_text(f[1]), rx.pattern()) << f[0];
    // Matching pattern text alone would not be enough, since the same text under other flags can
    // match differently.
    ASSERT_EQ(f[2], it->second.flags) << f[0];
    // The subject cell is JSON text, so a tab or newline inside a subject is written as an escape
    // and cannot break the tab-separated row.
    const std::string subject = qmtest::json_text(f[4]);
    // repr shows blanks and control characters in a failure message, where a raw subject could
    // look the same as another.
    const std::string where = f[0] + " on " + pyc::repr(std::string_view(subject));
    // match is anchored at the start of the subject and search is not, so a pattern can agree on
    // one and differ on the other. Both sides are compared as Json values, which makes the spacing
    // inside a table cell irrelevant.
    EXPECT_EQ(qmtest::match_cell(rx.match(subject)), Json::parse(f[5])) << "match: " << where;
    EXPECT_EQ(qmtest::match_cell(rx.search(subject)), Json::parse(f[6])) << "search: " << where;
    EXPECT_EQ(std::to_string(rx.finditer(subject).size()), f[7]) << "count: " << where;
    // Substitution shows more than the count above it: it depends on where the matches begin and
    // end and on how the replacement text is expanded.
    EXPECT_EQ(rx.sub(qmtest::json_text(f[3]), subject), qmtest::json_text(f[8])) << "sub: " << where;
    seen.insert(f[0]);
    ++rows;
  }
  // A floor on the volume of checks. A table cut down to one row per pattern would still satisfy
  // the coverage check below.
  EXPECT_GT(rows, 1000u);
  // The reverse of the lookup in the loop: there, a table name must exist in the code; here, a
  // code pattern must have had at least one row. Together they keep the two sets of names equal.
  for (const auto& [name, p] : by_name) EXPECT_TRUE(seen.count(name)) << "pattern not in the table: " << name;
}

// The test above takes the committed table as the truth, so a table out of step with its generator
// would check the code against old answers. The Python requirement stands first because the
// generator is a Python script.
TEST(RefPatterns, GeneratorReproducesCommittedTable) {
  QM_REQUIRE_PYTHON();
  qmtest::expect_generator_reproduces("gen_ref_patterns.py", {"ref_patterns.tsv"});
}

// --- the entry parser -------------------------------------------------------------------

struct ParseCase {
  // Empty optional and empty string are separate inputs with the same expected outcome: blank
  // fields and confidence 0.5.
  std::optional<std::string> raw;
  // Strings left out of the braces stay empty, so {} stands for an entry in which nothing was
  // recognised.
  rr::Fields want;  // author, title, type, source, year, joiner
  double conf;
};

// The rows show how the parts depend on the type marker. With a marker, the year is sought after
// it: "张三. 2020年度报告[R]. 北京: 出版社." has no year although 2020 stands in the title. Without one, "张三.
// 论文题目. 某学报, 2020." still yields 2020, the source stays empty and the rest, less its closing
// period, becomes the title. An unlisted mark such as [X] counts as no marker and stays in the
// title, so that row scores 0.65 for its author split alone.
TEST(ParseRef, EdgeCases) {
  // author, title, type, source, year, joiner, typed marker
  const std::vector<ParseCase> cases = {
      {std::nullopt, {}, 0.5},
      {"", {}, 0.5},
      {" \u3000\n ", {}, 0.5},
      {"张三, 李四. 深度学习方法研究[J]. 某学报, 2020, 43(1): 1-10.",
       {"张三, 李四", "深度学习方法研究", "J", ". 某学报, 2020, 43(1): 1-10.", "2020", "", "[J]"}, 1.0},
      {"王五. 会议论文题目[C]//第十届学术会议论文集. 北京: 某出版社, 2019: 10-15.",
       {"王五", "会议论文题目", "C", "第十届学术会议论文集. 北京: 某出版社, 2019: 10-15.", "2019", "//", "[C]"}, 1.0},
      {"王五. 会议论文题目[C] //第十届学术会议论文集. 北京: 某出版社, 2019: 10-15.",
       {"王五", "会议论文题目", "C", "第十届学术会议论文集. 北京: 某出版社, 2019: 10-15.", "2019", "//", "[C]"}, 1.0},
      {"[J] 题名. 出处, 2020.", {"", "", "J", "题名. 出处, 2020.", "2020", "", "[J]"}, 0.8},
      {"张三. 论文题目. 某学报, 2020.", {"张三", "论文题目. 某学报, 2020", "", "", "2020", "", ""}, 0.8},
      {"Smith J. learning methods[J]. Journal of Tests, 2015.",
       {"", "Smith J. learning methods", "J", ". Journal of Tests, 2015.", "2015", "", "[J]"}, 0.9},
      {"张三. 2020年度报告[R]. 北京: 出版社.", {"张三", "2020年度报告", "R", ". 北京: 出版社.", "", "", "[R]"}, 1.0},
      // A year is four digits standing alone, not a piece of a longer number.
      {"张三. 报告[R]. 编号 12015.", {"张三", "报告", "R", ". 编号 12015.", "", "", "[R]"}, 1.0},
      {"张三. 报告[R]. 编号 12015, 1998.", {"张三", "报告", "R", ". 编号 12015, 1998.", "1998", "", "[R]"}, 1.0},
      {"张三. 题名[J]. 见[M]. 2001", {"张三", "题名", "J", ". 见[M]. 2001", "2001", "", "[J]"}, 1.0},
      // Type marks in either case and between brackets of either width; the
      // codes and medium suffixes of GB/T 7714-2015, and no others.
      {"张三. 题名[j]. 学报", {"张三", "题名", "J", ". 学报", "", "", "[j]"}, 1.0},
      {"张三. 题名［J］. 学报", {"张三", "题名", "J", ". 学报", "", "", "［J］"}, 1.0},
      {"张三. 题名［m/ol]. 学报", {"张三", "题名", "M/OL", ". 学报", "", "", "［m/ol]"}, 1.0},
      {"张三. 题名[DB]. 学报", {"张三", "题名", "DB", ". 学报", "", "", "[DB]"}, 1.0},
      {"张三. 题名[DB/OL]. 学报", {"张三", "题名", "DB/OL", ". 学报", "", "", "[DB/OL]"}, 1.0},
      {"张三. 档案[A]. 2001", {"张三", "档案", "A", ". 2001", "2001", "", "[A]"}, 1.0},
      {"张三. 数据[DS]. 2001", {"张三", "数据", "DS", ". 2001", "2001", "", "[DS]"}, 1.0},
      {"张三. 程序[CP/DK]. 2001", {"张三", "程序", "CP/DK", ". 2001", "2001", "", "[CP/DK]"}, 1.0},
      {"张三. 题名[X]. 学报", {"张三", "题名[X]. 学报", "", "", "", "", ""}, 0.65},
      {"张三. 题名[J/XY]. 学报", {"张三", "题名[J/XY]. 学报", "", "", "", "", ""}, 0.65},
      {"张三. 题名[JJ]. 见[j]. 2001", {"张三", "题名[JJ]. 见", "J", ". 2001", "2001", "", "[j]"}, 1.0},
      {"张三. 网页[EB/OL]. (2020-01-02)", {"张三", "网页", "EB/OL", ". (2020-01-02)", "2020", "", "[EB/OL]"}, 1.0},
      {"Smith J,. Title[M]. Press, 1998.", {"Smith J,", "Title", "M", ". Press, 1998.", "1998", "", "[M]"}, 1.0},
      // White space of every kind is one blank; no blank before a separator.
      {"张三\u3000,\u00a0李四 .\n题名 。. [J]\t.学报 ,. 2020",
       {"张三, 李四", "题名", "J", ".学报, 2020", "2020", "", "[J]"}, 1.0},
      {"题名[M]", {"", "题名", "M", "", "", "", "[M]"}, 0.75},
      {"题名[M]. 2019", {"", "题名", "M", ". 2019", "2019", "", "[M]"}, 0.9},
      {"张三. [J]. 2019", {"", "张三.", "J", ". 2019", "2019", "", "[J]"}, 0.9},
      // The year is ASCII.
      {"张三. 题名[J]. 学报, ２０２０.", {"张三", "题名", "J", ". 学报, ２０２０.", "", "", "[J]"}, 1.0},
      {"张三. 题名[J]. 学报, 20２０.", {"张三", "题名", "J", ". 学报, 20２０.", "", "", "[J]"}, 1.0},
      // Separators read before the parts: the split period is one a blank
      // follows once they are read, never one inside a run of Latin letters.
      {"张三，李四．题名［J］．学报，2020，1（2）：3-4．",
       {"张三, 李四", "题名", "J", ". 学报, 2020, 1(2): 3-4.", "2020", "", "［J］"}, 1.0},
      {"U.S. Department. Guidelines[R]. Springfield, 1990.",
       {"U.S", "Department. Guidelines", "R", ". Springfield, 1990.", "1990", "", "[R]"}, 1.0},
      {"Smith J.Title[M]. Press, 1998.", {"", "Smith J.Title", "M", ". Press, 1998.", "1998", "", "[M]"}, 0.9},
      {"Dublin core: version 1.1[EB/OL]. 2012.", {"", "Dublin core: version 1.1", "EB/OL", ". 2012.", "2012", "", "[EB/OL]"},
       0.9},
  };
  // One comparison per field, so that a failure tells which part was cut wrongly. The fields hang
  // together: a split made one period too late changes author and title at once.
  for (const ParseCase& c : cases) {
    const auto [got, conf] = rr::parse_ref(c.raw);
    // None stands for the absent entry, while an empty string prints as a quoted pair, which keeps
    // the first two rows apart in a message.
    const std::string where = c.raw ? pyc::repr(std::string_view(*c.raw)) : "None";
    EXPECT_EQ(got.author, c.want.author) << where;
    EXPECT_EQ(got.title, c.want.title) << where;
    EXPECT_EQ(got.type, c.want.type) << where;
    EXPECT_EQ(got.source, c.want.source) << where;
    EXPECT_EQ(got.year, c.want.year) << where;
    EXPECT_EQ(got.joiner, c.want.joiner) << where;
    // type holds the normalised code and typed_marker the brackets and letters as entered:
    // "［m/ol]" gives M/OL in one and itself in the other. The rewrite needs the second to tell the
    // reader what was changed.
    EXPECT_EQ(got.typed_marker, c.want.typed_marker) << where;
    // repr gives different text for different doubles, so a sum that drifted to 0.6500000000000001
    // would not pass as 0.65, and the message would show the drift.
    EXPECT_EQ(pyc::repr(conf), pyc::repr(c.conf)) << where;
  }
}

// Both bounds are inclusive: with 2025 as the latest year, 1000 and 2025 are accepted, 0999 and
// 2026 are not. A number out of range does not end the search, so "2026, 1999" gives 1999. A
// letter in front does not hide a year (c1980), nor does a bracket right behind it (1865 and
// 2012).
TEST(ParseRef, YearsFromOneThousandToTheLatestYear) {
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {"王夫之. 宋论[M]. 金陵: 湘乡曾国荃, 1865(清同治四年).", 2025, "1865"},
      {"张三. 抄本[M]. 1000.", 2025, "1000"},
      {"张三. 抄本[M]. 0999.", 2025, ""},
      {"张三. 题名[J]. 学报, 2025.", 2025, "2025"},
      {"张三. 题名[J]. 学报, 2026.", 2025, ""},
      {"张三. 题名[J]. 学报, 2026, 1999.", 2025, "1999"},  // the first one in range
      {"张三. 题名[J]. 学报, c1980: 17-38.", 2025, "1980"},
      {"张三. 题名[J]. 学报, 2012[2012-11-01].", 2025, "2012"},
  };
  // The latest year is passed in, which keeps these rows independent of the day on which the test
  // runs.
  for (const auto& [raw, latest, want] : cases) EXPECT_EQ(rr::parse_ref(raw, latest).first.year, want) << raw;
  // By default the latest year is this one.
  const std::string next = std::to_string(zudovudud::current_year() + 1);
  // Taken from the clock so that the default bound is tested at its edge in whatever year the test
  // runs: this year is accepted and the next one is refused.
  const std::string now = std::to_string(zudovudud::current_year());
  EXPECT_EQ(rr::parse_ref("张三. 题名[J]. 学报, " + next + ".").first.year, "");
  EXPECT_EQ(rr::parse_ref("张三. 题名[J]. 学报, " + now + ".").first.year, now);
  // The two checks above take both sides from the same clock and would agree on a wrong year too.
  // This one ties the clock to a plausible value.
  EXPECT_GE(zudovudud::current_year(), 2025);
}

TEST(ParseRef, ConfidenceForEveryCombination) {
  // marker, year, split, unsplit title -> confidence
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "0.5"},                          // no marker, no year, empty head
      {"题名 学报", "0.5"},                 // unsplit title only
      {"题名 学报 2020", "0.65"},
      {"张三. 题名", "0.65"},
      {"张三. 题名 2020", "0.8"},
      {"[J] 学报", "0.65"},                 // marker, empty head
      {"题名[J] 学报", "0.75"},
      {"[J] 学报 2020", "0.8"},
      {"题名[J] 学报 2020", "0.9"},
      {"张三. 题名[J] 学报", "1.0"},
      {"张三. 题名[J] 学报 2020", "1.0"},
      {". 题名[J] 学报 2020", "0.8"},       // a split with an empty side sets neither part
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(pyc::repr(rr::parse_ref(raw).second), want) << raw;
}

// Two cleaners with different duties. Of a run of separators both keep the first, so "张三,. 李四"
// becomes "张三, 李四". The general one leaves a blank in front of a separator ("a ；。 b" gives "a ；
// b"), while the author one removes it ("Smith , J" gives "Smith, J"). Neither adds a missing
// blank nor changes a separator's width, as "Smith,J" and "张三，" show.
TEST(ParseRef, CleanUps) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> clean = {
      {std::nullopt, ""}, {"", ""}, {"张三,. 李四", "张三, 李四"}, {"a: ..b", "a:b"}, {"北京:. 出版社", "北京: 出版社"},
      {"a、。。c", "a、c"}, {" a\n\u3000b. ", "a b."}, {"a ；。 b", "a ； b"},
  };
  for (const auto& [in, want] : clean) EXPECT_EQ(rr::_clean(in), want) << (in ? *in : "None");
  const std::vector<std::pair<std::string, std::string>> author = {
      {"Smith , J", "Smith, J"}, {"Smith,J", "Smith,J"}, {"张三 ，  李四 ;王五", "张三， 李四;王五"},
      {"A\u3000;\u00a0B", "A; B"}, {"张三,. 李四", "张三, 李四"},
  };
  // White space of several kinds around a separator goes through the same rule: the ideographic
  // space before the semicolon disappears and the no-break space after it becomes a plain one.
  for (const auto& [in, want] : author) EXPECT_EQ(rr::_clean_author(in), want) << in;
}

// --- rendering ----------------------------------------------------------------------------

struct FormCase {
  // num is the bare number; the brackets and the blank after them come from the code under test
  // and therefore appear in want.
  std::string num, raw, want;
  // Kept as the printed form of the double, since it is compared with repr of the result.
  std::string conf;
  // An empty optional means that no warning may be given, which differs from a warning with empty
  // text.
  std::optional<std::string> warn;
};

// In these rows confidence and route go together: entries at 1.0 are rebuilt from their parts, and
// those below it, even at 0.9, are kept nearly as typed. A missing year does not change the route
// but adds kNoYear. On the fallback, the warning depends on whether the text changed: "张三.  论文题目。"
// loses a blank and gets an ASCII full stop, hence kUnsure, while "张三. 论文题目. 某学报, 2020." comes out
// identical, hence kKept.
TEST(Reformat, BothRoutes) {
  const std::vector<FormCase> cases = {
      {"1", "张三, 李四. 深度学习方法研究[J]. 某学报, 2020, 43(1): 1-10.",
       "[1] 张三, 李四. 深度学习方法研究[J]. 某学报, 2020, 43(1): 1-10.", "1.0", std::nullopt},
      // The host publication follows the double slash directly.
      {"1", "王五. 会议论文题目[C] //论文集. 北京: 出版社, 2019.",
       "[1] 王五. 会议论文题目[C]//论文集. 北京: 出版社, 2019.", "1.0", std::nullopt},
      {"1", "王五. 会议论文题目[C]// 论文集. 北京: 出版社, 2019.",
       "[1] 王五. 会议论文题目[C]//论文集. 北京: 出版社, 2019.", "1.0", std::nullopt},
      {"1", "张三. 2020年度报告[R]. 北京: 出版社.", "[1] 张三. 2020年度报告[R]. 北京: 出版社.", "1.0", kNoYear},
      // The fallback keeps the entry as typed, and says so when nothing changed.
      {"1", "张三. 论文题目. 某学报, 2020.", "[1] 张三. 论文题目. 某学报, 2020.", "0.8", kKept},
      {"1", "Smith J. learning methods[J]. Journal of Tests, 2015.",
       "[1] Smith J. learning methods[J]. Journal of Tests, 2015.", "0.9", kKept},
      {"1", "测量值为3.5。Test 数据", "[1] 测量值为3.5。Test 数据", "0.65", kKept},
      {"1", "张三.  论文题目。", "[1] 张三. 论文题目.", "0.65", kUnsure},
      {"1", "", "[1] ", "0.5", kKept},
      {"7", "张三.题名[M].北京:. 出版社,1998..", "[7] 张三. 题名[M]. 北京: 出版社, 1998.", "1.0", std::nullopt},
      // Nothing after the marker: one closing period, with the double slash too.
      {"1", "张三. 题名[J]. .", "[1] 张三. 题名[J].", "1.0", kNoYear},
      {"1", "张三. 题名[J]", "[1] 张三. 题名[J].", "1.0", kNoYear},
      {"1", "王五. 题名[C]// 。", "[1] 王五. 题名[C]//.", "1.0", kNoYear},
      {"12", "Li S, Wang W. Deep nets[J/OL]. Nature, 2021: 1-2",
       "[12] Li S, Wang W. Deep nets[J/OL]. Nature, 2021: 1-2.", "1.0", std::nullopt},
  };
  std::vector<rr::RefEntry> refs;
  // The cases go in as one batch, so the test also covers that results come back in input order
  // and that one entry's warning does not carry over to the next.
  for (const FormCase& c : cases) refs.push_back({c.num, c.raw});
  const std::vector<rr::RewrittenEntry> got = rr::reformat(refs);
  // Fatal because the loop indexes got by the position in cases; a dropped entry would make it
  // read past the end.
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const FormCase& c = cases[i];
    EXPECT_EQ(got[i].num, c.num) << c.raw;
    // old must be the entry exactly as given, before any cleaning, since it is the "before" text
    // of the report and the other half of the comparison a reader makes.
    EXPECT_EQ(got[i].old, c.raw);
    EXPECT_EQ(got[i].new_text, c.want) << c.raw;
    EXPECT_EQ(pyc::repr(got[i].conf), c.conf) << c.raw;
    EXPECT_EQ(got[i].warn, c.warn) << c.raw;
  }
  // No entries is a valid input and gives an empty list.
  EXPECT_TRUE(rr::reformat({}).empty());
}

// Entries whose letters, digits and periods the rewrite must keep as they
// are, typed clean and typed as students type them, with what each entry's
// comment or warning says.
struct KeptCase {
  // want leaves out the "[3] " prefix, which is added at the comparison.
  std::string raw, want;
  // The optional tells an entry that needs no checking from one that does.
  std::optional<std::string> warn;
  // Filled when the type mark itself was rewritten. It is empty in the other rows, including those
  // where just separators and blanks changed.
  std::string note;
};

// Several entries appear twice, once clean and once as typed, with the same expected text, so the
// rewrite must lead both to one form and leave the clean one alone. The hard part is telling a
// separator from a character inside a token: in "节电器:200610171314.3[P].2006-12-13" a blank goes in
// after the colon and after the marker but not into the number, and "D.C.:U.S." gains one after
// its colon while "1:50000" and "DOI:10.3969" gain none.
TEST(Reformat, NothingIsCorrupted) {
  // The note quotes the mark as typed and the mark that replaced it, because this is a change of
  // content and not merely of punctuation.
  const std::string j_note =
      "此条已按 GB/T 7714 规范化标点与空格，并将文献类型标识“[j]”改为“[J]”，其余内容未改动（如需逐处对照见修改明细）";
  // Same sentence for the full-width brackets: the letter was already a capital, so a change of
  // bracket width alone is enough to call for the note.
  const std::string wide_note =
      "此条已按 GB/T 7714 规范化标点与空格，并将文献类型标识“［J］”改为“[J]”，其余内容未改动（如需逐处对照见修改明细）";
  // When a changed mark meets a warning, both channels carry the change: "张三. 题名[j]. 学报." expects
  // the notice appended to kNoYear as well as the full note. Without a warning the note stands
  // alone.
  const std::vector<KeptCase> cases = {
      // A patent number with its check digit.
      {"邓一刚. 全智能节电器: 200610171314.3[P]. 2006-12-13.", "邓一刚. 全智能节电器: 200610171314.3[P]. 2006-12-13.",
       std::nullopt, ""},
      {"邓一刚.全智能节电器:200610171314.3[P].2006-12-13.", "邓一刚. 全智能节电器: 200610171314.3[P]. 2006-12-13.",
       std::nullopt, ""},
      // File, framework and domain names.
      {"张三.基于Vue.js的前端设计[J].软件,2020,41(2):1-3.", "张三. 基于Vue.js的前端设计[J]. 软件, 2020, 41(2): 1-3.",
       std::nullopt, ""},
      {"李四.基于ASP.NET的系统[D].北京:北京大学,2010.", "李四. 基于ASP.NET的系统[D]. 北京: 北京大学, 2010.", std::nullopt,
       ""},
      {"张三. 基于 .NET 的设计[J]. 软件, 2020.", "张三. 基于 .NET 的设计[J]. 软件, 2020.", std::nullopt, ""},
      {"王五. 开源代码[EB/OL].(2020-01-01)[2021-02-03].github.com/x/y.",
       "王五. 开源代码[EB/OL]. (2020-01-01)[2021-02-03]. github.com/x/y.", std::nullopt, ""},
      // Abbreviations: U.S., D.C., e.g.
      {"U.S. Department of Transportation. Guidelines[R]. Washington, D.C.: U.S. Government Printing Office, 1990.",
       "U.S. Department of Transportation. Guidelines[R]. Washington, D.C.: U.S. Government Printing Office, 1990.",
       std::nullopt, ""},
      {"U.S. Department of Transportation. Guidelines[R].Washington,D.C.:U.S. Government Printing Office,1990.",
       "U.S. Department of Transportation. Guidelines[R]. Washington, D.C.: U.S. Government Printing Office, 1990.",
       std::nullopt, ""},
      {"SMITH J. Methods, e.g. sampling[M]. London: Press, 1990.",
       "SMITH J. Methods, e.g. sampling[M]. London: Press, 1990.", std::nullopt, ""},
      // A version number: an entry without authors stays as typed.
      {"Dublin core metadata element set: version 1.1[EB/OL]. (2012-06-14)[2014-06-11]. http://dublincore.org/documents/dces/.",
       "Dublin core metadata element set: version 1.1[EB/OL]. (2012-06-14)[2014-06-11]. http://dublincore.org/documents/dces/.",
       kKept, ""},
      {"DCMI. Dublin core: version 1.1[EB/OL].(2012-06-14)[2014-06-11].http://dublincore.org/documents/dces/．",
       "DCMI. Dublin core: version 1.1[EB/OL]. (2012-06-14)[2014-06-11]. http://dublincore.org/documents/dces/.",
       std::nullopt, ""},
      // Digits around a comma or colon of the title; an arXiv identifier; a
      // DOI after a web address ended by a full-width full stop.
      {"张三. 1,2-二氯乙烷的合成与1:50000地形图[J]. 化学,2020.", "张三. 1,2-二氯乙烷的合成与1:50000地形图[J]. 化学, 2020.",
       std::nullopt, ""},
      {"Abadi M. Tensorflow[J]. arXiv preprint arXiv:1603.04467, 2016.",
       "Abadi M. Tensorflow[J]. arXiv preprint arXiv:1603.04467, 2016.", std::nullopt, ""},
      {"陈建军. 从数字地球到智慧地球[J/OL]. 国土资源导刊，2010，7（10）：93[2013-03-20]．"
       "http://d.g.wanfangdata.com.cn/P.aspx。DOI:10.3969/j.issn.1672-5603.2010.10.038。",
       "陈建军. 从数字地球到智慧地球[J/OL]. 国土资源导刊, 2010, 7(10): 93[2013-03-20]. "
       "http://d.g.wanfangdata.com.cn/P.aspx. DOI:10.3969/j.issn.1672-5603.2010.10.038.",
       std::nullopt, ""},
      {"FRESE K S. Next-generation sequencing[J/OL]. Biology, 2013, 2(1): 378-398[2013-03-19]. "
       "http://www.mdpi.com/2079-7737/2/1/378.DOI:10.3390/biology2010378.",
       "FRESE K S. Next-generation sequencing[J/OL]. Biology, 2013, 2(1): 378-398[2013-03-19]. "
       "http://www.mdpi.com/2079-7737/2/1/378.DOI:10.3390/biology2010378.",
       std::nullopt, ""},
      // Nothing after the double slash.
      {"程根伟. 1998 年长江洪水的成因与减灾对策[M]//许厚泽, 赵其国. 长江流域洪涝灾害与科技对策. 北京: 科学出版社, 1999: 32-36.",
       "程根伟. 1998 年长江洪水的成因与减灾对策[M]//许厚泽, 赵其国. 长江流域洪涝灾害与科技对策. 北京: 科学出版社, 1999: 32-36.",
       std::nullopt, ""},
      {"程根伟. 1998 年长江洪水的成因与减灾对策[M] // 许厚泽，赵其国．长江流域洪涝灾害与科技对策．北京：科学出版社，1999：32-36．",
       "程根伟. 1998 年长江洪水的成因与减灾对策[M]//许厚泽, 赵其国. 长江流域洪涝灾害与科技对策. 北京: 科学出版社, 1999: 32-36.",
       std::nullopt, ""},
      // A year before 1900 is a year.
      {"王夫之. 宋论[M]. 刻本. 金陵: 湘乡曾国荃, 1865(清同治四年).", "王夫之. 宋论[M]. 刻本. 金陵: 湘乡曾国荃, 1865(清同治四年).",
       std::nullopt, ""},
      {"汪昂. 增订本草备要: 四卷[M]. 刻本. 京都: 老二酉堂, 1881.", "汪昂. 增订本草备要: 四卷[M]. 刻本. 京都: 老二酉堂, 1881.",
       std::nullopt, ""},
      // Type marks in lower case and in full-width brackets, named in the
      // comment; 「．」 as the full stop it is.
      {"张三. 题名[j]. 学报, 2020, 1(2): 3-4.", "张三. 题名[J]. 学报, 2020, 1(2): 3-4.", std::nullopt, j_note},
      {"张三. 题名［J］. 学报, 2020, 1(2): 3-4.", "张三. 题名[J]. 学报, 2020, 1(2): 3-4.", std::nullopt, wide_note},
      {"张三. 题名[j]. 学报.", "张三. 题名[J]. 学报.", kNoYear + "；文献类型标识“[j]”已改为“[J]”", j_note},
      {"张三，李四．题名[J]．学报，2020，1（2）：3-4．", "张三, 李四. 题名[J]. 学报, 2020, 1(2): 3-4.", std::nullopt, ""},
      {"张三。题名[J]。学报；2020。", "张三. 题名[J]. 学报; 2020.", std::nullopt, ""},
  };
  for (const KeptCase& c : cases) {
    // A separate call per entry with a fixed number, so a failure here cannot come from a
    // neighbouring entry.
    const std::vector<rr::RewrittenEntry> got = rr::reformat({{"3", c.raw}});
    ASSERT_EQ(got.size(), 1u);
    // Checks the whole line, so an added blank or a lost digit anywhere in the entry fails, not
    // just a change near the marker.
    EXPECT_EQ(got[0].new_text, "[3] " + c.want) << c.raw;
    EXPECT_EQ(got[0].warn, c.warn) << c.raw;
    EXPECT_EQ(got[0].note, c.note) << c.raw;
  }
}

TEST(Reformat, FallbackKeepsNumbersAddressesAndDois) {
  // As typed but for white space and the closing full stop; none is added.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"测量值为3.5。Test 数据", "测量值为3.5。Test 数据"},
      {"圆周率3.14.Test", "圆周率3.14.Test"},
      {"张三.Title.2020", "张三.Title.2020"},
      {"A.b。c", "A.b。c"},
      {"版本v1.2", "版本v1.2"},
      {"１.5 全角", "１.5 全角"},
      {"见 https://a.b.cn/x.y 页", "见 https://a.b.cn/x.y 页"},
      {"网址:https://a.b.cn/x.y.Test", "网址:https://a.b.cn/x.y.Test"},
      {"HTTP://A.B.CN/X.Y", "HTTP://A.B.CN/X.Y"},
      {"见www.a.cn/x.html.完", "见www.a.cn/x.html.完"},
      {"数据.doi:10.1000/xyz.2020.01", "数据.doi:10.1000/xyz.2020.01"},
      {"DOI 10.1000/xyz.2020.01 a.B", "DOI 10.1000/xyz.2020.01 a.B"},
      {"张三.A https://a.b.cn/x.y", "张三.A https://a.b.cn/x.y"},
      {"北京:. 出版社.Test", "北京:. 出版社.Test"},
      {" 张三，\n论文题目\u3000 某学报。 ", "张三， 论文题目 某学报."},
      {"张三. 论文题目．", "张三. 论文题目."},
      {"张三. 论文题目.", "张三. 论文题目."},
      {"张三. 论文题目。。", "张三. 论文题目。."},
      {"张三. 论文题目", "张三. 论文题目"},
      {"Vue.js 3.0 文档 https://vuejs.org。", "Vue.js 3.0 文档 https://vuejs.org."},
  };
  // Calls the helper directly, so the results carry no "[1] " prefix; reformat puts that on.
  for (const auto& [raw, want] : cases) EXPECT_EQ(rr::_fallback_normalize(raw), want) << raw;
}

TEST(Render, FixedListIsTheReviewedText) {
  // Longer than the 60 characters the report shows of an old text. The cut falls inside the
  // Chinese part, where a limit counted in bytes would keep less and could split a character.
  const std::string long_old = std::string(58, 'a') + "中文字符尾";  // 63 characters
  // The new text has its own limit of 70, and the number prefix counts towards it: 4 + 64 leaves
  // room for two of the six Chinese characters.
  const std::string long_new = "[2] " + std::string(64, 'b') + "第七十一个字";  // 74 characters
  // The third row sets the warning to an empty string instead of leaving it out. It gets the tick
  // and no hint line, just like the first row, so the mark follows the warning text and not the
  // confidence, which is only 0.5 here.
  const std::vector<rr::RewrittenEntry> results = {
      {"1", "张三. 题名[J]. 学报, 2020.", "[1] 张三. 题名[J]. 学报, 2020.", 1.0, std::nullopt, ""},
      {"2", long_old, long_new, 0.75, kUnsure, ""},
      {"30", "", "[30] ", 0.5, std::string(), ""},
  };
  // Spelled out in full, so the hint line also pins the wording behind kUnsure, which a comparison
  // built from the constant would not notice. Blank lines stand between blocks and none follows
  // the last.
  const std::string want =
      "# 参考文献重排报告（GB/T 7714）\n"
      "\n"
      "✅ [1] (置信度 1.0)\n"
      "   原：张三. 题名[J]. 学报, 2020.\n"
      "   新：[1] 张三. 题名[J]. 学报, 2020.\n"
      "\n"
      "⚠ [2] (置信度 0.75)\n"
      "   原：" + std::string(58, 'a') + "中文\n"
      "   新：[2] " + std::string(64, 'b') + "第七\n"
      "   提示：此条格式解析不确定，已做基本标点/空格归一，请人工核对（已挂 Word 批注，正文未写入该文字）\n"
      "\n"
      "✅ [30] (置信度 0.5)\n"
      "   原：\n"
      "   新：[30] \n";
  EXPECT_EQ(rr::_render(results), want);
  // With no results the title remains, ended by one newline: the blank line belongs to the entry
  // that follows it.
  EXPECT_EQ(rr::_render({}), "# 参考文献重排报告（GB/T 7714）\n");
}

}  // namespace
