// The reference reformatter: the entry parser and its confidence, GB/T 7714
// rendering and the fallback, the report, the list extraction, the text
// replacement of one paragraph, and whole runs of the command line over
// theses built from literal parts and over the corpus, read back with
// Python's zipfile and ElementTree, python-docx and LibreOffice. Every
// pattern of the module is held to Python's re
// (tests/oracle/gen_ref_patterns.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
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

namespace fs = std::filesystem;
namespace rr = ref_reformat;
using pyc::json::Json;
using zudovudud::ParaRecord;

const std::string kNoList = "未检测到参考文献区。\n";
const std::string kUnsure(rr::WARN_UNSURE);
const std::string kNoYear(rr::WARN_NO_YEAR);
const std::string kNote(rr::_CLEAN_NOTE);

// --- patterns against Python's re ------------------------------------------------------

TEST(RefPatterns, AgreeWithPythonOnSharedTexts) {
  const std::vector<std::string> lines = qmtest::read_oracle_lines("ref_patterns.tsv");
  ASSERT_FALSE(lines.empty()) << "missing tests/oracle/ref_patterns.tsv";
  ASSERT_EQ(lines[0], "name\tpattern\tflags\trepl\tsubject\tmatch\tsearch\tcount\tsub");
  std::map<std::string, rr::NamedPattern> by_name;
  for (const rr::NamedPattern& p : rr::_patterns()) by_name.emplace(std::string(p.name), p);
  std::set<std::string> seen;
  std::size_t rows = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto f = qmtest::split_tabs(lines[i]);
    ASSERT_EQ(f.size(), 9u) << lines[i];
    const auto it = by_name.find(f[0]);
    ASSERT_NE(it, by_name.end()) << "table has a pattern the code lacks: " << f[0];
    const pyc::re::Pattern& rx = *it->second.pattern;
    // The table was made from the very pattern text and flags the code compiles.
    ASSERT_EQ(qmtest::json_text(f[1]), rx.pattern()) << f[0];
    ASSERT_EQ(f[2], it->second.flags) << f[0];
    const std::string subject = qmtest::json_text(f[4]);
    const std::string where = f[0] + " on " + pyc::repr(std::string_view(subject));
    EXPECT_EQ(qmtest::match_cell(rx.match(subject)), Json::parse(f[5])) << "match: " << where;
    EXPECT_EQ(qmtest::match_cell(rx.search(subject)), Json::parse(f[6])) << "search: " << where;
    EXPECT_EQ(std::to_string(rx.finditer(subject).size()), f[7]) << "count: " << where;
    EXPECT_EQ(rx.sub(qmtest::json_text(f[3]), subject), qmtest::json_text(f[8])) << "sub: " << where;
    seen.insert(f[0]);
    ++rows;
  }
  EXPECT_GT(rows, 1000u);
  for (const auto& [name, p] : by_name) EXPECT_TRUE(seen.count(name)) << "pattern not in the table: " << name;
}

TEST(RefPatterns, GeneratorReproducesCommittedTable) {
  QM_REQUIRE_PYTHON();
  qmtest::expect_generator_reproduces("gen_ref_patterns.py", {"ref_patterns.tsv"});
}

// --- the entry parser -------------------------------------------------------------------

struct ParseCase {
  std::optional<std::string> raw;
  rr::Fields want;  // author, title, type, source, year, joiner
  double conf;
};

TEST(ParseRef, EdgeCases) {
  const std::vector<ParseCase> cases = {
      {std::nullopt, {}, 0.5},
      {"", {}, 0.5},
      {" \u3000\n ", {}, 0.5},
      {"张三, 李四. 深度学习方法研究[J]. 某学报, 2020, 43(1): 1-10.",
       {"张三, 李四", "深度学习方法研究", "J", ". 某学报, 2020, 43(1): 1-10.", "2020", ""}, 1.0},
      {"王五. 会议论文题目[C]//第十届学术会议论文集. 北京: 某出版社, 2019: 10-15.",
       {"王五", "会议论文题目", "C", "第十届学术会议论文集. 北京: 某出版社, 2019: 10-15.", "2019", "//"}, 1.0},
      {"王五. 会议论文题目[C] //第十届学术会议论文集. 北京: 某出版社, 2019: 10-15.",
       {"王五", "会议论文题目", "C", "第十届学术会议论文集. 北京: 某出版社, 2019: 10-15.", "2019", "//"}, 1.0},
      {"[J] 题名. 出处, 2020.", {"", "", "J", "题名. 出处, 2020.", "2020", ""}, 0.8},
      {"张三. 论文题目. 某学报, 2020.", {"张三", "论文题目. 某学报, 2020", "", "", "2020", ""}, 0.8},
      {"Smith J. learning methods[J]. Journal of Tests, 2015.",
       {"", "Smith J. learning methods", "J", ". Journal of Tests, 2015.", "2015", ""}, 0.9},
      {"张三. 2020年度报告[R]. 北京: 出版社.", {"张三", "2020年度报告", "R", ". 北京: 出版社.", "", ""}, 1.0},
      {"张三. 报告[R]. 编号 12015.", {"张三", "报告", "R", ". 编号 12015.", "2015", ""}, 1.0},
      {"张三. 题名[J]. 见[M]. 2001", {"张三", "题名", "J", ". 见[M]. 2001", "2001", ""}, 1.0},
      {"张三. 题名[j]. 学报", {"张三", "题名[j]. 学报", "", "", "", ""}, 0.65},
      {"张三. 题名［J］. 学报", {"张三", "题名［J］. 学报", "", "", "", ""}, 0.65},
      {"张三. 题名[DB]. 学报", {"张三", "题名[DB]. 学报", "", "", "", ""}, 0.65},
      {"张三. 网页[EB/OL]. (2020-01-02)", {"张三", "网页", "EB/OL", ". (2020-01-02)", "2020", ""}, 1.0},
      {"Smith J,. Title[M]. Press, 1998.", {"Smith J,", "Title", "M", ". Press, 1998.", "1998", ""}, 1.0},
      // White space of every kind is one blank; commas in the authors take one.
      {"张三\u3000,\u00a0李四 .\n题名 。. [J]\t.学报 ,. 2020",
       {"张三, 李四", "题名", "J", ".学报 , 2020", "2020", ""}, 1.0},
      {"题名[M]", {"", "题名", "M", "", "", ""}, 0.75},
      {"题名[M]. 2019", {"", "题名", "M", ". 2019", "2019", ""}, 0.9},
      {"张三. [J]. 2019", {"", "张三.", "J", ". 2019", "2019", ""}, 0.9},
      // The century is ASCII; the last two digits may be any decimal digits.
      {"张三. 题名[J]. 学报, ２０２０.", {"张三", "题名", "J", ". 学报, ２０２０.", "", ""}, 1.0},
      {"张三. 题名[J]. 学报, 20２０.", {"张三", "题名", "J", ". 学报, 20２０.", "20２０", ""}, 1.0},
  };
  for (const ParseCase& c : cases) {
    const auto [got, conf] = rr::parse_ref(c.raw);
    const std::string where = c.raw ? pyc::repr(std::string_view(*c.raw)) : "None";
    EXPECT_EQ(got.author, c.want.author) << where;
    EXPECT_EQ(got.title, c.want.title) << where;
    EXPECT_EQ(got.type, c.want.type) << where;
    EXPECT_EQ(got.source, c.want.source) << where;
    EXPECT_EQ(got.year, c.want.year) << where;
    EXPECT_EQ(got.joiner, c.want.joiner) << where;
    EXPECT_EQ(pyc::repr(conf), pyc::repr(c.conf)) << where;
  }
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
  for (const auto& [in, want] : author) EXPECT_EQ(rr::_clean_author(in), want) << in;
}

// --- rendering ----------------------------------------------------------------------------

struct FormCase {
  std::string num, raw, want;
  std::string conf;
  std::optional<std::string> warn;
};

TEST(Reformat, BothRoutes) {
  const std::vector<FormCase> cases = {
      {"1", "张三, 李四. 深度学习方法研究[J]. 某学报, 2020, 43(1): 1-10.",
       "[1] 张三, 李四. 深度学习方法研究[J]. 某学报, 2020, 43(1): 1-10.", "1.0", std::nullopt},
      {"1", "王五. 会议论文题目[C] //论文集. 北京: 出版社, 2019.",
       "[1] 王五. 会议论文题目[C]// 论文集. 北京: 出版社, 2019.", "1.0", std::nullopt},
      {"1", "张三. 2020年度报告[R]. 北京: 出版社.", "[1] 张三. 2020年度报告[R]. 北京: 出版社.", "1.0", kNoYear},
      {"1", "张三. 论文题目. 某学报, 2020.", "[1] 张三. 论文题目. 某学报, 2020.", "0.8", kUnsure},
      {"1", "Smith J. learning methods[J]. Journal of Tests, 2015.",
       "[1] Smith J. learning methods[J]. Journal of Tests, 2015.", "0.9", kUnsure},
      // The fallback keeps decimal numbers.
      {"1", "测量值为3.5。Test 数据", "[1] 测量值为3.5。 Test 数据", "0.65", kUnsure},
      {"1", "", "[1] ", "0.5", kUnsure},
      {"7", "张三.题名[M].北京:. 出版社,1998..", "[7] 张三. 题名[M]. 北京: 出版社,1998.", "1.0", std::nullopt},
      // Nothing after the marker: one closing period, with the double slash too.
      {"1", "张三. 题名[J]. .", "[1] 张三. 题名[J].", "1.0", kNoYear},
      {"1", "张三. 题名[J]", "[1] 张三. 题名[J].", "1.0", kNoYear},
      {"1", "王五. 题名[C]// 。", "[1] 王五. 题名[C]//.", "1.0", kNoYear},
      {"12", "Li S, Wang W. Deep nets[J/OL]. Nature, 2021: 1-2",
       "[12] Li S, Wang W. Deep nets[J/OL]. Nature, 2021: 1-2.", "1.0", std::nullopt},
  };
  std::vector<rr::RefEntry> refs;
  for (const FormCase& c : cases) refs.push_back({c.num, c.raw});
  const std::vector<rr::RewrittenEntry> got = rr::reformat(refs);
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const FormCase& c = cases[i];
    EXPECT_EQ(got[i].num, c.num) << c.raw;
    EXPECT_EQ(got[i].old, c.raw);
    EXPECT_EQ(got[i].new_text, c.want) << c.raw;
    EXPECT_EQ(pyc::repr(got[i].conf), c.conf) << c.raw;
    EXPECT_EQ(got[i].warn, c.warn) << c.raw;
  }
  EXPECT_TRUE(rr::reformat({}).empty());
}

TEST(Reformat, FallbackKeepsNumbersAddressesAndDois) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"测量值为3.5。Test 数据", "测量值为3.5。 Test 数据"},
      {"圆周率3.14.Test", "圆周率3.14. Test"},
      {"张三.Title.2020", "张三. Title. 2020"},
      {"A.b。c", "A. b。 c"},
      {"版本v1.2", "版本v1.2"},
      {"１.5 全角", "１.5 全角"},               // a full-width digit before it counts as a digit
      {"见 https://a.b.cn/x.y 页", "见 https://a.b.cn/x.y 页"},
      {"网址:https://a.b.cn/x.y.Test", "网址:https://a.b.cn/x.y.Test"},
      {"HTTP://A.B.CN/X.Y", "HTTP://A.B.CN/X.Y"},
      {"见www.a.cn/x.html.完", "见www.a.cn/x.html.完"},
      {"数据.doi:10.1000/xyz.2020.01", "数据.doi:10.1000/xyz.2020.01"},
      {"DOI 10.1000/xyz.2020.01 a.B", "DOI 10.1000/xyz.2020.01 a. B"},
      {"张三.A https://a.b.cn/x.y", "张三. A https://a.b.cn/x.y"},
      {"北京:. 出版社.Test", "北京: 出版社. Test"},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(rr::_fallback_normalize(raw), want) << raw;
}

TEST(Render, FixedListIsTheReviewedText) {
  const std::string long_old = std::string(58, 'a') + "中文字符尾";  // 63 characters
  const std::string long_new = "[2] " + std::string(64, 'b') + "第七十一个字";  // 74 characters
  const std::vector<rr::RewrittenEntry> results = {
      {"1", "张三. 题名[J]. 学报, 2020.", "[1] 张三. 题名[J]. 学报, 2020.", 1.0, std::nullopt},
      {"2", long_old, long_new, 0.75, kUnsure},
      {"30", "", "[30] ", 0.5, std::string()},
  };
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
  EXPECT_EQ(rr::_render({}), "# 参考文献重排报告（GB/T 7714）\n");
}

// --- the list extraction -------------------------------------------------------------------

struct Rec {
  std::string text;
  std::optional<std::string> style = std::nullopt;
  bool in_table = false;
  bool in_toc = false;
};

std::vector<ParaRecord> records(const std::vector<Rec>& recs) {
  std::vector<ParaRecord> out;
  for (const Rec& r : recs) {
    ParaRecord p;
    p.text = r.text;
    p.style = r.style;
    p.in_table = r.in_table;
    p.in_toc = r.in_toc;
    out.push_back(std::move(p));
  }
  return out;
}

// Chinese Word's heading styles: ids "1" and "2" named "heading 1" and "heading 2".
zudovudud::StyleMap chinese_heading_styles() {
  zudovudud::StyleMap styles;
  for (const char* id : {"1", "2"}) {
    zudovudud::StyleRecord rec;
    rec.name = std::string("heading ") + id;
    styles.set(std::string(id), rec);
  }
  return styles;
}

struct ExtractCase {
  const char* name;
  std::vector<Rec> paras;
  std::vector<rr::RefEntry> want;
  std::vector<rr::EntryParas> where = {};  // checked when given
};

TEST(ExtractRefs, ListBoundsEntriesAndContinuations) {
  const Rec H{"参考文献"};
  const std::vector<ExtractCase> cases = {
      {"no heading", {{"[1] 张三. 题名[J]."}, {"[2] 李四."}}, {}},
      {"heading and entries", {{"正文"}, {"[9] 正文里"}, H, {"[1] a"}, {"  [12]   Smith J.  "}, {"[12]Smith J."}},
       {{"1", "a"}, {"12", "Smith J."}, {"12", "Smith J."}}},
      {"numbers by value", {H, {"[007] x"}, {"[00] y"}, {"[１２] z"}, {"[\u0663]w"}, {"[123456789012345678901234] v"}},
       {{"7", "x"}, {"0", "y"}, {"12", "z"}, {"3", "w"}, {"123456789012345678901234", "v"}}},
      {"contents line first: the heading is the body's",
       {{"参考文献45"}, {"致谢47"}, {"第一章 绪论"}, H, {"[1] a"}}, {{"1", "a"}}},
      {"contents style", {{"参考文献", "TOC1", false, true}, H, {"[1] a"}}, {{"1", "a"}}},
      {"References right after the heading stops", {H, {"References"}, {"[1] a"}}, {}},
      {"second heading keeps its text",
       {H, {"[1] a"}, {"参考文献"}, {"b"}, {"[2] c"}}, {{"1", "a b"}, {"2", "c"}}, {{1, {3}}, {4, {}}}},
      {"structural titles stop",
       {H, {"[1] a"}, {"五、结论"}, {"[2] b"}}, {{"1", "a"}}},
      {"5结论", {H, {"[1] a"}, {"5结论"}}, {{"1", "a"}}},
      {"附录A", {H, {"[1] a"}, {"附录A"}}, {{"1", "a"}}},
      {"Acknowledgements", {H, {"[1] a"}, {"Acknowledgements"}}, {{"1", "a"}}},
      {"致谢名单", {H, {"[1] a"}, {"致 谢名单"}}, {{"1", "a"}}},
      {"第五章 结论 does not stop", {H, {"[1] a"}, {"第五章 结论"}}, {{"1", "a 第五章 结论"}}},
      {"long appendix line does not stop",
       {H, {"[1] a"}, {"附录" + std::string(23, 'x')}}, {{"1", "a 附录" + std::string(23, 'x')}}},
      {"table stops", {H, {"[1] a", std::nullopt, true}, {"[2] b"}}, {}},
      {"标题2 stops", {H, {"[1] a"}, {"x", "标题2"}, {"[2] b"}}, {{"1", "a"}}},
      {"标题 2 stops", {H, {"[1] a"}, {"x", "标题 2"}}, {{"1", "a"}}},
      {"Heading2 id without a definition stops", {H, {"[1] a"}, {"攻读学位期间发表的论文", "Heading2"}}, {{"1", "a"}}},
      {"heading-styled 2 after an entry stops",
       {H, {"[1] a"}, {"攻读学位期间发表的论文", "2"}, {"[1] 论文"}}, {{"1", "a"}}},
      {"heading-styled hint before the first entry does not",
       {H, {"（10 ~ 20篇）", "1"}, {"[1] a"}}, {{"1", "a"}}},
      {"empty paragraphs are skipped", {H, {""}, {"[1] a"}, {" \u3000"}, {"[2] b"}}, {{"1", "a"}, {"2", "b"}}},
      {"a note after an empty paragraph ends the list",
       {H, {"[1] a"}, {"b"}, {""}, {"注意有的引文需要核对。"}, {"[2] c"}}, {{"1", "a b"}}, {{1, {2}}}},
      {"continuation of an empty entry", {H, {"[3]"}, {"Zhang San. Title"}}, {{"3", " Zhang San. Title"}}},
      {"full-width brackets continue", {H, {"[1] a"}, {"［2］Smith J."}}, {{"1", "a ［2］Smith J."}}},
      {"full-width brackets before an entry are dropped", {H, {"［1］Smith J."}, {"[2] b"}}, {{"2", "b"}}},
      {"three paragraphs", {H, {"[1] a"}, {"b"}, {"c"}, {"[2] d"}},
       {{"1", "a b c"}, {"2", "d"}}, {{1, {2, 3}}, {4, {}}}},
      {"line breaks inside an entry", {H, {"[1] a\nb"}}, {{"1", "a\nb"}}},
  };
  const zudovudud::StyleMap styles = chinese_heading_styles();
  for (const ExtractCase& c : cases) {
    const rr::RefList got = rr::extract_refs(records(c.paras), &styles);
    EXPECT_EQ(got.entries, c.want) << c.name;
    ASSERT_EQ(got.paras.size(), got.entries.size()) << c.name;
    if (!c.where.empty()) {
      EXPECT_EQ(got.paras, c.where) << c.name;
    }
  }
}

TEST(ExtractRefs, StyleIdsAloneWithoutAStyleMap) {
  const auto recs = records({{"参考文献"}, {"[1] a"}, {"x", "2"}, {"y", "Heading3"}});
  // Without a map the id "2" is no heading style; Heading3 is one by its id.
  EXPECT_EQ(rr::extract_refs(recs).entries, (std::vector<rr::RefEntry>{{"1", "a x"}}));
}

// --- the text of one paragraph -------------------------------------------------------------

struct SetTextCase {
  const char* name;
  std::string para;  // a w:p with the w namespace implied
  std::string want;  // the paragraph's children afterwards, serialised without namespaces
};

// The element names and texts of `el`'s subtree, compactly: "r(rPr,t'x',tab)".
std::string shape(const xml::Element* el) {
  std::string s(xml::local_name(el));
  if (xml::local_name(el) == "t" || xml::local_name(el) == "instrText") s += "'" + xml::text(el) + "'";
  if (auto type = xml::attr(el, zudovudud::WR + "fldCharType")) s += "=" + *type;
  const auto kids = xml::elements(el);
  if (kids.empty()) return s;
  s += "(";
  for (std::size_t i = 0; i < kids.size(); ++i) s += (i ? "," : "") + shape(kids[i]);
  return s + ")";
}

TEST(SetParaText, CarrierAndWhatStays) {
  const std::vector<SetTextCase> cases = {
      {"plain", "<w:p><w:r><w:t>[1] a</w:t></w:r></w:p>", "p(r(t'N'))"},
      {"properties stay", "<w:p><w:pPr><w:jc w:val=\"both\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>[1]</w:t></w:r>"
                         "<w:r><w:rPr><w:i/></w:rPr><w:t> a</w:t></w:r></w:p>",
       "p(pPr(jc),r(rPr(b),t'N'))"},
      {"tab only", "<w:p><w:r><w:tab/></w:r><w:r><w:t>[1] a</w:t></w:r></w:p>", "p(r(tab,t'N'))"},
      {"two texts and a tab", "<w:p><w:r><w:t>[1]</w:t><w:tab/><w:t>Zhang San.</w:t></w:r></w:p>",
       "p(r(t'N',tab))"},
      {"all hyperlink", "<w:p><w:hyperlink><w:r><w:t>[1] a</w:t></w:r></w:hyperlink></w:p>",
       "p(hyperlink,r(t'N'))"},
      {"hyperlink after the text", "<w:p><w:r><w:t>[1] a </w:t></w:r><w:hyperlink><w:r><w:t>http://x.cn</w:t></w:r>"
                                   "</w:hyperlink><w:r><w:t>, 2020.</w:t></w:r></w:p>",
       "p(r(t'N'),hyperlink)"},
      {"field begins in the paragraph",
       "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>ADDIN ZOTERO_BIBL</w:instrText></w:r>"
       "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:bookmarkStart w:id=\"0\" w:name=\"b\"/>"
       "<w:r><w:t>[1]</w:t></w:r><w:r><w:tab/></w:r><w:r><w:t>a</w:t></w:r><w:bookmarkEnd w:id=\"0\"/></w:p>",
       "p(r(fldChar=begin),r(instrText'ADDIN ZOTERO_BIBL'),r(fldChar=separate),bookmarkStart,r(t'N'),bookmarkEnd)"},
      {"a run holding a field character and text keeps the character",
       "<w:p><w:r><w:t>[1] a</w:t></w:r><w:r><w:t>b</w:t><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>",
       "p(r(t'N'),r(fldChar=end))"},
      {"text in an instruction part is no carrier",
       "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:t>REF x</w:t></w:r>"
       "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>[1] a</w:t></w:r>"
       "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>",
       "p(r(fldChar=begin),r(fldChar=separate),r(t'N'),r(fldChar=end))"},
      {"note and comment references stay",
       "<w:p><w:commentRangeStart w:id=\"3\"/><w:r><w:t>[1] a</w:t></w:r><w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/>"
       "</w:rPr><w:footnoteReference w:id=\"1\"/></w:r><w:r><w:t>b</w:t><w:br/></w:r><w:commentRangeEnd w:id=\"3\"/>"
       "<w:r><w:commentReference w:id=\"3\"/></w:r><w:r><w:endnoteReference w:id=\"2\"/><w:t>c</w:t></w:r></w:p>",
       "p(commentRangeStart,r(t'N'),r(rPr(rStyle),footnoteReference),commentRangeEnd,r(commentReference),"
       "r(endnoteReference))"},
      {"tracked deletions stay",
       "<w:p><w:r><w:t>[1] a</w:t></w:r><w:del w:id=\"1\" w:author=\"x\"><w:r><w:delText>old</w:delText></w:r></w:del>"
       "<w:ins w:id=\"2\" w:author=\"x\"><w:r><w:t>new</w:t></w:r></w:ins></w:p>",
       "p(r(t'N'),del(r(delText)),ins)"},
      {"drawings stay, their text boxes untouched",
       "<w:p><w:r><w:drawing><w:txbxContent><w:p><w:r><w:t>box</w:t></w:r></w:p></w:txbxContent></w:drawing></w:r>"
       "<w:r><w:t>[1] a</w:t></w:r><w:r><w:sym w:char=\"F0B7\"/><w:noBreakHyphen/><w:softHyphen/><w:cr/></w:r></w:p>",
       "p(r(drawing(txbxContent(p(r(t'box'))))),r(t'N'))"},
      {"content controls and smart tags", "<w:p><w:sdt><w:sdtContent><w:r><w:t>[1]</w:t></w:r></w:sdtContent></w:sdt>"
                                          "<w:smartTag><w:r><w:t>a</w:t></w:r></w:smartTag></w:p>",
       "p(sdt(sdtContent),smartTag,r(t'N'))"},
      {"empty paragraph", "<w:p/>", "p(r(t'N'))"},
  };
  for (const SetTextCase& c : cases) {
    xml::Document d = qmtest::w_fragment(c.para);
    rr::_set_para_text(d.root(), "N");
    EXPECT_EQ(shape(d.root()), c.want) << c.name;
  }
}

TEST(SetParaText, ContinuationsAreEmptiedAndRemovedWhenNothingIsLeft) {
  struct Case {
    const char* name;
    std::string body;  // children of w:body: a paragraph, then a marker paragraph
    bool removed;
    std::string left;  // the first paragraph's shape when it stays
  };
  const std::vector<Case> cases = {
      {"text only", "<w:p><w:pPr><w:ind w:left=\"420\"/></w:pPr><w:r><w:t>b</w:t></w:r></w:p>", true, ""},
      {"section properties", "<w:p><w:pPr><w:sectPr/></w:pPr><w:r><w:t>b</w:t></w:r></w:p>", false,
       "p(pPr(sectPr))"},
      {"bookmark", "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"x\"/><w:r><w:t>b</w:t></w:r></w:p>", false,
       "p(bookmarkStart)"},
      {"field end", "<w:p><w:r><w:t>b</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>", false,
       "p(r(fldChar=end))"},
      {"range mark", "<w:p><w:commentRangeEnd w:id=\"1\"/><w:r><w:t>b</w:t></w:r></w:p>", false,
       "p(commentRangeEnd)"},
      {"drawing", "<w:p><w:r><w:drawing/><w:t>b</w:t></w:r></w:p>", false, "p(r(drawing))"},
  };
  for (const Case& c : cases) {
    xml::Document d = qmtest::w_fragment("<w:body>" + c.body + "<w:p/></w:body>");
    xml::Element* p = xml::first_child(d.root(), zudovudud::WR + "p");
    EXPECT_EQ(rr::_empty_paragraph(p), c.removed) << c.name;
    const auto left = xml::children(d.root(), zudovudud::WR + "p");
    ASSERT_EQ(left.size(), c.removed ? 1u : 2u) << c.name;
    if (!c.removed) {
      EXPECT_EQ(shape(left[0]), c.left) << c.name;
    }
  }
}

}  // namespace
