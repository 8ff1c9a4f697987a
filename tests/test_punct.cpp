// Punctuation replacement: plain texts and paragraphs against the Python
// oracle (tests/oracle/gen_punct.py, which also judges the ideograph class with
// Python's re), byte safety, the untouched rest of a paragraph, the summary
// and the total.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pyc/json.hpp"
#include "pyc/num.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"
#include "support/oracle_table.hpp"
#include "support/py_oracle.hpp"
#include "zudovudud/zudovudud.hpp"

namespace {

using pyc::json::Json;
using zudovudud::PunctCounts;

const std::string kWNs = zudovudud::W;

Json counts_json(const PunctCounts& counts) {
  Json j = Json::object();
  for (const auto& [key, count] : counts) j[key] = count;
  return j;
}

PunctCounts counts_of(std::initializer_list<std::pair<const char*, std::int64_t>> items) {
  PunctCounts c;
  for (const auto& [key, count] : items) c.set(key, count);
  return c;
}

Json span_json(std::optional<std::size_t> start) {
  if (!start) return nullptr;
  return Json::array({*start, *start + 1});
}

// The first code point that the toolkit's ideograph test accepts.
std::optional<std::size_t> first_cjk(const std::string& text) {
  std::size_t cp = 0;
  for (std::size_t i = 0; i < text.size(); ++cp) {
    const std::size_t at = i;
    pyc::next_cp(text, i);
    if (zudovudud::_is_cjk(std::string_view(text).substr(at, i - at))) return cp;
  }
  return std::nullopt;
}

// --- against the Python oracle -------------------------------------------------

// Texts of the recorded table in which a ( follows an ASCII letter or digit:
// the table was made before such a ( opened code, so these are judged by
// PunctText.CallBracketsAreCode instead.
bool recorded_before_code_rule(const std::string& input) {
  return input == "(a(中)b)" || input == "a(中)b(c";
}

TEST(PunctOracle, TextsAndParagraphsAgreeWithPython) {
  const std::vector<std::string> lines = qmtest::read_oracle_lines("punct_cases.tsv");
  ASSERT_FALSE(lines.empty()) << "missing tests/oracle/punct_cases.tsv";
  static const pyc::re::Pattern kCjkRe{"[\\u3400-\\u9fff]"};
  ASSERT_EQ(lines[0], "kind\tinput\tmatch\tsearch\toutput\tcounts\tsummary\ttotal");
  std::size_t texts = 0, paragraphs = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const auto f = qmtest::split_tabs(line);
    ASSERT_EQ(f.size(), 8u) << line;
    const std::string input = qmtest::json_text(f[1]);
    const std::string where = f[0] + " " + pyc::repr(std::string_view(input));
    const Json want_counts = Json::parse(f[5]);
    PunctCounts got;
    if (f[0] == "text") {
      ++texts;
      if (recorded_before_code_rule(input)) continue;
      // The ideograph class: the hand-coded test and the compiled pattern agree with re.
      const Json match = Json::parse(f[2]);
      EXPECT_EQ(zudovudud::_is_cjk(input), !match.is_null()) << where;
      EXPECT_EQ(span_json(first_cjk(input)), Json::parse(f[3])) << where;
      const auto m = kCjkRe.match(input);
      EXPECT_EQ(m ? Json::array({m->cp_start(0), m->cp_end(0)}) : Json(nullptr), match) << where;
      const auto s = kCjkRe.search(input);
      EXPECT_EQ(s ? Json::array({s->cp_start(0), s->cp_end(0)}) : Json(nullptr), Json::parse(f[3])) << where;

      EXPECT_EQ(zudovudud::has_half_width_mark(input), input.find_first_of(",;:?!()") != std::string::npos) << where;
      zudovudud::PunctResult r = zudovudud::replace_punct_in_text(input);
      ASSERT_TRUE(r.text.has_value()) << where;
      EXPECT_EQ(*r.text, qmtest::json_text(f[4])) << where;
      EXPECT_EQ(pyc::cp_len(*r.text), pyc::cp_len(input)) << where;
      got = std::move(r.counts);
    } else {
      ASSERT_EQ(f[0], "para");
      ++paragraphs;
      xml::Document doc = xml::Document::parse(input);
      got = zudovudud::replace_punct_in_paragraph(doc.root());
      Json texts_after = Json::array();
      for (const xml::Element* t : xml::descendants(doc.root(), zudovudud::WR + "t"))
        texts_after.push_back(xml::text(t));
      EXPECT_EQ(Json::array({texts_after, xml::itertext(doc.root())}), Json::parse(f[4])) << where;
      // The same replacement on a listed paragraph, its counts kept without a map.
      xml::Document listed = xml::Document::parse(input);
      std::string after = "stale";
      const zudovudud::PunctTally tally =
          zudovudud::replace_punct_in_texts(xml::descendants(listed.root(), zudovudud::WR + "t"), &after);
      EXPECT_EQ(xml::serialize(listed.root()), xml::serialize(doc.root())) << where;
      EXPECT_EQ(after, pyc::join(texts_after.get<std::vector<std::string>>(), "")) << where;
      EXPECT_EQ(pyc::json::dumps(counts_json(tally.counts())), pyc::json::dumps(want_counts)) << where;
      EXPECT_EQ(zudovudud::punct_counts_summary(tally), qmtest::json_text(f[6])) << where;
      EXPECT_EQ(pyc::str(tally.total()), f[7]) << where;
    }
    // Insertion order matters: compare the written form, not only the values.
    EXPECT_EQ(pyc::json::dumps(counts_json(got)), pyc::json::dumps(want_counts)) << where;
    EXPECT_EQ(zudovudud::punct_counts_summary(got), qmtest::json_text(f[6])) << where;
    EXPECT_EQ(pyc::str(zudovudud::punct_total(got)), f[7]) << where;
  }
  EXPECT_GT(texts, 100u);
  EXPECT_GT(paragraphs, 10u);
}

TEST(PunctOracle, GeneratorReproducesCommittedTable) {
  QM_REQUIRE_PYTHON();
  qmtest::expect_generator_reproduces("gen_punct.py", {"punct_cases.tsv"});
}

// --- texts -----------------------------------------------------------------------

TEST(PunctText, NullAndEmptyComeBackAsGiven) {
  zudovudud::PunctResult null = zudovudud::replace_punct_in_text(std::nullopt);
  EXPECT_FALSE(null.text.has_value());
  EXPECT_TRUE(null.counts.empty());
  zudovudud::PunctResult empty = zudovudud::replace_punct_in_text("");
  ASSERT_TRUE(empty.text.has_value());
  EXPECT_EQ(*empty.text, "");
  EXPECT_TRUE(empty.counts.empty());
}

TEST(PunctText, BytesOutsideReplacedMarksAreKept) {
  // Invalid sequences are no characters of ours to judge: they pass through
  // byte for byte, and a mark after one is not after an ideograph.
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"\xff\xfe", "\xff\xfe"},
      {"中,\xff", "中，\xff"},
      {"\xe4\xb8,", "\xe4\xb8,"},
      {"(\xc0中)\x80", "（\xc0中）\x80"},
      {"中\xed\xa0\x80,", "中\xed\xa0\x80,"},
  };
  for (const Case& c : cases) {
    zudovudud::PunctResult r = zudovudud::replace_punct_in_text(c.in);
    ASSERT_TRUE(r.text.has_value());
    EXPECT_EQ(*r.text, c.want) << pyc::repr(std::string_view(c.in));
  }
}

// A ( right after an ASCII letter, digit or underscore opens code: it, its
// matching ) and every mark between them stay; the rest of the text is
// judged as ever.
TEST(PunctText, CallBracketsAreCode) {
  struct Case {
    const char* in;
    const char* want;
    const char* counts;
  };
  const Case cases[] = {
      {"map.setCurrentCity(\"荆州\");", "map.setCurrentCity(\"荆州\");", "{}"},
      {"printf(\"%d\", x_1)", "printf(\"%d\", x_1)", "{}"},
      {"f(x)", "f(x)", "{}"},
      {"调用f(中)", "调用f(中)", "{}"},
      {"a_1(中) x9(文) _(字)", "a_1(中) x9(文) _(字)", "{}"},
      // Marks inside the call stay, even after an ideograph.
      {"alert(\"你好!\");", "alert(\"你好!\");", "{}"},
      {"setCity(荆州,武汉)", "setCity(荆州,武汉)", "{}"},
      {"f((中文))", "f((中文))", "{}"},
      // Outside the call the text is judged as ever.
      {"调用f(中,文)后,结果", "调用f(中,文)后，结果", R"({"comma": 1})"},
      {"(见f(x)的定义)", "（见f(x)的定义）", R"({"parenthesis": 2})"},
      {"(a(中)b)", "（a(中)b）", R"({"parenthesis": 2})"},
      // Chinese brackets: after an ideograph, a blank, a full-width letter or nothing.
      {"如下(见图1)所示", "如下（见图1）所示", R"({"parenthesis": 2})"},
      {"文 (中)", "文 （中）", R"({"parenthesis": 2})"},
      {"Ｆ(中)", "Ｆ（中）", R"({"parenthesis": 2})"},
      // Only a closed call is code.
      {"a(中)b(c", "a(中)b(c", "{}"},
      {"f(中,文", "f(中，文", R"({"comma": 1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    zudovudud::PunctResult r = zudovudud::replace_punct_in_text(c.in);
    ASSERT_TRUE(r.text.has_value());
    EXPECT_EQ(*r.text, c.want);
    EXPECT_EQ(pyc::json::dumps(counts_json(r.counts)), c.counts);
  }
}

TEST(PunctText, DeepNestingIsLinear) {
  // Every pair holds the one ideograph; all of them qualify.
  const std::size_t depth = 200000;
  const std::string text = std::string(depth, '(') + "中" + std::string(depth, ')');
  zudovudud::PunctResult r = zudovudud::replace_punct_in_text(text);
  ASSERT_TRUE(r.text.has_value());
  EXPECT_EQ(zudovudud::punct_total(r.counts), static_cast<std::int64_t>(2 * depth));
  std::string want;
  for (std::size_t i = 0; i < depth; ++i) want += "（";
  want += "中";
  for (std::size_t i = 0; i < depth; ++i) want += "）";
  EXPECT_TRUE(*r.text == want);
}

// --- paragraphs --------------------------------------------------------------------

TEST(PunctParagraph, ChangesOnlyTheTextOfChangedNodes) {
  const std::string open = "<w:p xmlns:w=\"" + kWNs + "\">";
  const std::string before =
      open +
      "<w:pPr><w:pStyle w:val=\"a\"/></w:pPr>"
      "<w:r w:rsidR=\"00AB\"><w:rPr><w:b/><w:sz w:val=\"24\"/></w:rPr><w:t xml:space=\"preserve\">中 , 文, </w:t></w:r>"
      "<w:r><w:t>abc</w:t><w:br/><w:t>(甲)</w:t></w:r>"
      "<w:r><w:t>不变</w:t></w:r>"
      "</w:p>";
  const std::string after =
      open +
      "<w:pPr><w:pStyle w:val=\"a\"/></w:pPr>"
      "<w:r w:rsidR=\"00AB\"><w:rPr><w:b/><w:sz w:val=\"24\"/></w:rPr><w:t xml:space=\"preserve\">中 , 文， </w:t></w:r>"
      "<w:r><w:t>abc</w:t><w:br/><w:t>（甲）</w:t></w:r>"
      "<w:r><w:t>不变</w:t></w:r>"
      "</w:p>";
  zudovudud::reg_ns();
  xml::Document doc = xml::Document::parse(before);
  const std::vector<xml::Element*> ts = xml::descendants(doc.root(), zudovudud::WR + "t");
  const PunctCounts counts = zudovudud::replace_punct_in_paragraph(doc.root());
  EXPECT_EQ(pyc::json::dumps(counts_json(counts)), R"({"comma": 1, "parenthesis": 2})");
  EXPECT_EQ(xml::serialize(doc.root()), xml::serialize(xml::Document::parse(after).root()));
  // The same elements, changed in place.
  EXPECT_EQ(xml::descendants(doc.root(), zudovudud::WR + "t"), ts);
}

// Each w:t judged by itself: a call in one text makes nothing code in the
// next, where its bytes would be.
TEST(PunctParagraph, CallsAreJudgedInTheirOwnText) {
  const std::string open = "<w:p xmlns:w=\"" + kWNs + "\">";
  xml::Document doc = xml::Document::parse(open +
                                           "<w:r><w:t>f(\"荆州荆州\");</w:t></w:r>"
                                           "<w:r><w:t>(北京,上海)</w:t></w:r></w:p>");
  std::string after;
  const PunctCounts counts = zudovudud::replace_punct_in_paragraph(doc.root(), &after);
  EXPECT_EQ(after, "f(\"荆州荆州\");（北京，上海）");
  EXPECT_EQ(pyc::json::dumps(counts_json(counts)), R"({"parenthesis": 2, "comma": 1})");
}

TEST(PunctParagraph, NullParagraphGivesNoCounts) {
  EXPECT_TRUE(zudovudud::replace_punct_in_paragraph(nullptr).empty());
}

// --- summary and total ----------------------------------------------------------------

TEST(PunctSummary, FixedOrderPresenceAndUnknownKeys) {
  struct Case {
    PunctCounts counts;
    std::string want;
  };
  const Case cases[] = {
      {counts_of({}), ""},
      {counts_of({{"comma", 3}, {"semicolon", 1}}), "半角逗号→全角逗号 ×3；半角分号→全角分号 ×1"},
      {counts_of({{"parenthesis", 2}, {"comma", 1}}), "半角逗号→全角逗号 ×1；半角括号→全角括号 ×2"},
      {counts_of({{"comma", 0}}), "半角逗号→全角逗号 ×0"},
      {counts_of({{"other", 3}}), ""},
      {counts_of({{"other", 3}, {"colon", 1}, {"Comma", 9}}), "半角冒号→全角冒号 ×1"},
      {counts_of({{"parenthesis", 6}, {"exclaim", 5}, {"question", 4}, {"colon", 3}, {"semicolon", 2}, {"comma", 1}}),
       "半角逗号→全角逗号 ×1；半角分号→全角分号 ×2；半角冒号→全角冒号 ×3；半角问号→全角问号 ×4；"
       "半角感叹号→全角感叹号 ×5；半角括号→全角括号 ×6"},
      {counts_of({{"question", 1234567}}), "半角问号→全角问号 ×1234567"},
      {counts_of({{"exclaim", -1}}), "半角感叹号→全角感叹号 ×-1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zudovudud::punct_counts_summary(c.counts), c.want) << pyc::json::dumps(counts_json(c.counts));
}

TEST(PunctTotal, SumsEveryKey) {
  struct Case {
    PunctCounts counts;
    std::int64_t want;
  };
  const Case cases[] = {
      {counts_of({}), 0},
      {counts_of({{"comma", 2}, {"parenthesis", 2}}), 4},
      {counts_of({{"x", 5}, {"comma", 1}}), 6},
      {counts_of({{"comma", 0}}), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zudovudud::punct_total(c.counts), c.want) << pyc::json::dumps(counts_json(c.counts));
}

TEST(PunctLabels, SixKindsInSummaryOrder) {
  ASSERT_EQ(zudovudud::PUNCT_LABELS.size(), 6u);
  const char* keys[] = {"comma", "semicolon", "colon", "question", "exclaim", "parenthesis"};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(zudovudud::PUNCT_LABELS[i].key, keys[i]);
  EXPECT_EQ(zudovudud::PUNCT_LABELS[5].label, "半角括号→全角括号");
}

}  // namespace
