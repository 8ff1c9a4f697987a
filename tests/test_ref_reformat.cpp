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

// --- whole runs over theses built from literal parts ---------------------------------------

std::string P(const std::string& text, const std::string& style = "") { return qmtest::w_para(text, style); }

const std::string kBegin = R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r>)";
const std::string kSeparate = R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r>)";
const std::string kEnd = R"(<w:r><w:fldChar w:fldCharType="end"/></w:r>)";
std::string T(const std::string& text) { return R"(<w:r><w:t xml:space="preserve">)" + text + "</w:t></w:r>"; }
std::string instr(const std::string& text) {
  return R"(<w:r><w:instrText xml:space="preserve">)" + text + "</w:instrText></w:r>";
}
const std::string kTab = "<w:r><w:tab/></w:r>";

const std::string kRelsHead =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
const std::string kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
std::string rel(const std::string& id, const std::string& type, const std::string& target,
                const std::string& more = "") {
  return "<Relationship Id=\"" + id + "\" Type=\"" + kRelType + type + "\" Target=\"" + target + "\"" + more + "/>";
}
std::string override_ct(const std::string& part, const std::string& kind) {
  return "<Override PartName=\"/word/" + part + "\" ContentType=\"application/vnd.openxmlformats-officedocument." +
         "wordprocessingml." + kind + "+xml\"/>";
}

// A thesis from literal parts: the main document's body and its
// relationships, further parts with their content-type overrides.
struct Thesis {
  const char* name;
  std::string body;
  std::string rels = "";  // Relationship elements of word/_rels/document.xml.rels
  qmtest::Parts parts = {};
  std::string overrides = "";
  // The rewritten entries the report shows; the entry paragraphs of the copy
  // hold their new texts.
  std::vector<rr::RewrittenEntry> want;
  // Texts that stay as they are, each shown exactly once.
  std::vector<std::string> kept = {};
  // Entries already in form: their paragraphs stay as they were.
  std::set<std::string> unchanged = {};
};

void write_thesis(const fs::path& path, const Thesis& t) {
  qmtest::Parts parts = {
      {"[Content_Types].xml", qmtest::content_types_xml("", t.overrides)},
      {"_rels/.rels", qmtest::kPackageRels},
      {"word/document.xml", qmtest::w_document(t.body, " " + qmtest::kRDecl)},
  };
  if (!t.rels.empty()) parts.push_back({"word/_rels/document.xml.rels", kRelsHead + t.rels + "</Relationships>"});
  for (const auto& part : t.parts) parts.push_back(part);
  qmtest::make_package(path, parts);
}

const std::string kChineseStyles =
    "<w:styles " + qmtest::kWDecl + ">" +
    R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="2"><w:name w:val="heading 2"/><w:basedOn w:val="a"/></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="TOC1"><w:name w:val="toc 1"/></w:style>)"
    "</w:styles>";

std::string comments_part(int n) {
  std::string s = "<w:comments " + qmtest::kWDecl + ">";
  for (int i = 0; i < n; ++i)
    s += "<w:comment w:id=\"" + std::to_string(i) + "\" w:author=\"导师\" w:initials=\"DS\"><w:p><w:r><w:t>旧批注" +
         std::to_string(i) + "</w:t></w:r></w:p></w:comment>";
  s += "<w:comment w:id=\"x\" w:author=\"导师\"><w:p><w:r><w:t>无号批注</w:t></w:r></w:p></w:comment>";
  return s + "</w:comments>";
}
const std::string kFootnotes =
    "<w:footnotes " + qmtest::kWDecl + ">" +
    R"(<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>)"
    R"(<w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>)"
    R"(<w:footnote w:id="1"><w:p><w:r><w:t>脚注一</w:t></w:r></w:p></w:footnote>)"
    "</w:footnotes>";

rr::RewrittenEntry E(std::string num, std::string old, std::string neu, double conf,
                     std::optional<std::string> warn = std::nullopt) {
  return {std::move(num), std::move(old), std::move(neu), conf, std::move(warn)};
}

std::vector<Thesis> theses() {
  const std::string H = P("参考文献");
  std::vector<Thesis> out;
  out.push_back({"part_list",
                 P("第一章 绪论") + P("正文。") + H +
                     P("[007] 张三, 李四. 深度学习方法研究[J]. 某学报, 2020, 43(1): 1-10.") +
                     P("[2] 王五. 会议论文题目[C] //论文集. 北京: 出版社, 2019.") +
                     P("[3] 张三. 2020年度报告[R]. 北京: 出版社.") + P("[4] 张三. 论文题目. 某学报, 2020.") +
                     P("[5] Smith J. learning methods[J]. Journal of Tests, 2015.") + P("致谢") +
                     P("[6] 致谢里的编号段落."),
                 "",
                 {},
                 "",
                 {E("7", "张三, 李四. 深度学习方法研究[J]. 某学报, 2020, 43(1): 1-10.",
                    "[7] 张三, 李四. 深度学习方法研究[J]. 某学报, 2020, 43(1): 1-10.", 1.0),
                  E("2", "王五. 会议论文题目[C] //论文集. 北京: 出版社, 2019.",
                    "[2] 王五. 会议论文题目[C]// 论文集. 北京: 出版社, 2019.", 1.0),
                  E("3", "张三. 2020年度报告[R]. 北京: 出版社.", "[3] 张三. 2020年度报告[R]. 北京: 出版社.", 1.0, kNoYear),
                  E("4", "张三. 论文题目. 某学报, 2020.", "[4] 张三. 论文题目. 某学报, 2020.", 0.8, kUnsure),
                  E("5", "Smith J. learning methods[J]. Journal of Tests, 2015.",
                    "[5] Smith J. learning methods[J]. Journal of Tests, 2015.", 0.9, kUnsure)},
                 {"[6] 致谢里的编号段落.", "[007] 张三, 李四. 深度学习方法研究[J]. 某学报, 2020, 43(1): 1-10."},
                 {"7"}});
  // A reference manager's bibliography field over the list, a bookmark per entry.
  auto entry = [](int id, const std::string& runs) {
    const std::string n = std::to_string(id);
    return "<w:p><w:bookmarkStart w:id=\"" + n + "\" w:name=\"_Ref" + n + "\"/>" + runs + "<w:bookmarkEnd w:id=\"" + n +
           "\"/></w:p>";
  };
  out.push_back({"bibliography_field",
                 H + "<w:p>" + kBegin + instr(R"( ADDIN ZOTERO_BIBL {"uncited":[],"omitted":[]} CSL_BIBLIOGRAPHY )") +
                     kSeparate + "</w:p>" + entry(10, T("[1]") + kTab + T("张三.题名一[J].学报,2020.")) +
                     entry(11, T("[2]") + kTab + T("李四.题名二[M].北京:出版社,2019.")) +
                     entry(12, T("[3] 王五. 题名三[J]. 学报, 2018.")) + "<w:p>" + kEnd + "</w:p>" + P("致谢"),
                 "",
                 {},
                 "",
                 {E("1", "张三.题名一[J].学报,2020.", "[1] 张三. 题名一[J]. 学报,2020.", 1.0),
                  E("2", "李四.题名二[M].北京:出版社,2019.", "[2] 李四. 题名二[M]. 北京:出版社,2019.", 1.0),
                  E("3", "王五. 题名三[J]. 学报, 2018.", "[3] 王五. 题名三[J]. 学报, 2018.", 1.0)},
                 {},
                 {"3"}});
  // The field begins in the first entry itself.
  out.push_back({"field_in_first_entry",
                 H + entry(20, kBegin + instr(" ADDIN NE.Bib ") + kSeparate + T("[1]张三.题名一[J].学报,2020.")) +
                     entry(21, T("[2]李四.题名二[M].北京:出版社,2019.")) + "<w:p>" + kEnd + "</w:p>",
                 "",
                 {},
                 "",
                 {E("1", "张三.题名一[J].学报,2020.", "[1] 张三. 题名一[J]. 学报,2020.", 1.0),
                  E("2", "李四.题名二[M].北京:出版社,2019.", "[2] 李四. 题名二[M]. 北京:出版社,2019.", 1.0)}});
  // Hyperlinks, entries over two and three paragraphs, a second heading, a
  // heading-styled chapter after the list.
  out.push_back({"links_and_continuations",
                 H + "<w:p>" + T("[1] 李四.网页[EB/OL].") +
                     R"(<w:hyperlink r:id="rIdH1"><w:r><w:rPr><w:rStyle w:val="Hyperlink"/></w:rPr><w:t>https://a.b.cn/x.y</w:t></w:r></w:hyperlink>)" +
                     T(", 2021.") + "</w:p>" +
                     R"(<w:p><w:hyperlink r:id="rIdH2"><w:r><w:t>[2] 赵六.在线[EB/OL].2022.</w:t></w:r></w:hyperlink></w:p>)" +
                     P("[3] 张三. 长题名") + P("第二行[J]. 学报, 2020.") + P("参考文献（续）") + P("[4] 王五. 题名[M].") + P("北京:") +
                     P("出版社, 2018.") + P("攻读学位期间发表的论文", "2") + P("[1] 本人论文一."),
                 rel("rIdS", "styles", "styles.xml") + rel("rIdH1", "hyperlink", "https://a.b.cn/x.y", " TargetMode=\"External\"") +
                     rel("rIdH2", "hyperlink", "https://c.d.cn/", " TargetMode=\"External\""),
                 {{"word/styles.xml", kChineseStyles}},
                 override_ct("styles.xml", "styles"),
                 {E("1", "李四.网页[EB/OL].https://a.b.cn/x.y, 2021.", "[1] 李四. 网页[EB/OL]. https://a.b.cn/x.y, 2021.", 1.0),
                  E("2", "赵六.在线[EB/OL].2022.", "[2] 赵六. 在线[EB/OL]. 2022.", 1.0),
                  E("3", "张三. 长题名 第二行[J]. 学报, 2020.", "[3] 张三. 长题名 第二行[J]. 学报, 2020.", 1.0),
                  E("4", "王五. 题名[M]. 北京: 出版社, 2018.", "[4] 王五. 题名[M]. 北京: 出版社, 2018.", 1.0)},
                 {"参考文献（续）", "攻读学位期间发表的论文", "[1] 本人论文一."}});
  // Fallback entries with a decimal number, a DOI and a web address; a note
  // after an empty paragraph.
  out.push_back({"fallback_and_note",
                 H + P("[1] 测量值3.14.Test 数据") + P("[2] 数据集 doi:10.1000/xyz.2020.01") +
                     P("[3] 主页 https://a.b.cn/x.y") + P("") + P("注意有的引文需要核对。"),
                 "",
                 {},
                 "",
                 {E("1", "测量值3.14.Test 数据", "[1] 测量值3.14. Test 数据", 0.65, kUnsure),
                  E("2", "数据集 doi:10.1000/xyz.2020.01", "[2] 数据集 doi:10.1000/xyz.2020.01", 0.8, kUnsure),
                  E("3", "主页 https://a.b.cn/x.y", "[3] 主页 https://a.b.cn/x.y", 0.5, kUnsure)},
                 {"注意有的引文需要核对。"}});
  // A Word contents list before the body; a footnote reference and an
  // earlier comment inside entries; a source with the comments 0 to 4.
  auto toc = [](const std::string& runs) { return R"(<w:p><w:pPr><w:pStyle w:val="TOC1"/></w:pPr>)" + runs + "</w:p>"; };
  out.push_back({"contents_notes_comments",
                 toc(kBegin + instr(R"( TOC \o "1-3" \h \z \u )") + kSeparate + T("第一章 绪论") + kTab + T("1")) +
                     toc(T("参考文献") + kTab + T("45")) + toc(T("致谢") + kTab + T("47") + kEnd) + P("第一章 绪论") +
                     P("正文。") + H + "<w:p>" + T("[1] 张三.题名[J].学报,2020.") +
                     R"(<w:r><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr><w:footnoteReference w:id="1"/></w:r></w:p>)" +
                     R"(<w:p><w:commentRangeStart w:id="3"/>)" + T("[2] 李四.题名[M].北京:出版社,2019.") +
                     R"(<w:commentRangeEnd w:id="3"/><w:r><w:commentReference w:id="3"/></w:r></w:p>)" + P("致谢"),
                 rel("rIdS", "styles", "styles.xml") + rel("rIdC", "comments", "comments.xml") +
                     rel("rIdF", "footnotes", "footnotes.xml"),
                 {{"word/styles.xml", kChineseStyles}, {"word/comments.xml", comments_part(5)},
                  {"word/footnotes.xml", kFootnotes}},
                 override_ct("styles.xml", "styles") + override_ct("comments.xml", "comments") +
                     override_ct("footnotes.xml", "footnotes"),
                 {E("1", "张三.题名[J].学报,2020.", "[1] 张三. 题名[J]. 学报,2020.", 1.0),
                  E("2", "李四.题名[M].北京:出版社,2019.", "[2] 李四. 题名[M]. 北京:出版社,2019.", 1.0)},
                 {"参考文献45", "致谢47"}});
  return out;
}

std::string run_main(const std::vector<std::string>& argv) {
  std::ostringstream out;
  rr::main(argv, out);
  return out.str();
}

// What Python's zipfile and ElementTree read in each package: the texts of
// the body's paragraphs, the field characters and instructions, the comment
// and note marks with the ids they name, and the comments.
const char* const kInspectPy = R"(
import json, sys, zipfile
import xml.etree.ElementTree as ET
W = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'
def ids(root, tag):
    return [e.get(W + 'id') for e in root.iter(W + tag)]
out = []
for path in json.loads(sys.stdin.read()):
    z = zipfile.ZipFile(path)
    names = z.namelist()
    root = ET.fromstring(z.read('word/document.xml'))
    paras = [''.join(t.text or '' for t in p.iter(W + 't')) for p in root.iter(W + 'p')]
    starts = [ids(p, 'commentRangeStart') for p in root.iter(W + 'p')]
    comments = []
    if 'word/comments.xml' in names:
        c = ET.fromstring(z.read('word/comments.xml'))
        comments = [[e.get(W + 'id'), e.get(W + 'author'), e.get(W + 'initials'),
                     ''.join(t.text or '' for t in e.iter(W + 't'))] for e in c.iter(W + 'comment')]
    notes = []
    if 'word/footnotes.xml' in names:
        notes = ids(ET.fromstring(z.read('word/footnotes.xml')), 'footnote')
    out.append({'ok': z.testzip() is None, 'paras': paras, 'starts': starts,
                'fld': [e.get(W + 'fldCharType') for e in root.iter(W + 'fldChar')],
                'instr': [e.text or '' for e in root.iter(W + 'instrText')],
                'bookmarks': ids(root, 'bookmarkStart'), 'ends': ids(root, 'commentRangeEnd'),
                'refs': ids(root, 'commentReference'), 'footnote_refs': ids(root, 'footnoteReference'),
                'comments': comments, 'notes': notes,
                'ct': b'/word/comments.xml' in z.read('[Content_Types].xml')})
sys.stdout.write(json.dumps(out, ensure_ascii=False))
)";

// python-docx's texts of the body's paragraphs.
const char* const kDocxPy = R"(
import json, sys, docx
out = [[p.text for p in docx.Document(path).paragraphs] for path in json.loads(sys.stdin.read())]
sys.stdout.write(json.dumps(out, ensure_ascii=False))
)";

Json inspect(const std::vector<fs::path>& paths, const char* program = kInspectPy) {
  Json list = Json::array();
  for (const fs::path& p : paths) list.push_back(p.string());
  return Json::parse(program == kDocxPy ? qmtest::py_run_site(program, list.dump()) : qmtest::py_run(program, list.dump()));
}

std::size_t occurrences(const Json& paras, const std::string& needle) {
  std::size_t n = 0;
  for (const Json& p : paras) n += pyc::count(p.get<std::string>(), needle);
  return n;
}

std::set<std::string> comment_ids(const Json& r) {
  std::set<std::string> s;
  for (const Json& c : r["comments"]) s.insert(c[0].get<std::string>());
  return s;
}

class RefRuns : public ::testing::Test {
 protected:
  qmtest::TempDir tmp;
};

TEST_F(RefRuns, ThesesFromLiteralParts) {
  QM_REQUIRE_PYTHON();
  const std::vector<Thesis> all = theses();
  std::vector<fs::path> srcs, outs, again;
  for (const Thesis& t : all) {
    const fs::path src = tmp / (std::string(t.name) + ".docx");
    const fs::path dst = tmp / (std::string(t.name) + "_refs.docx");
    write_thesis(src, t);
    const std::string printed = run_main({"ref-reformat", src.string(), "-o", dst.string()});
    EXPECT_EQ(printed, rr::_render(t.want) + "\n\n已写出重排后文档 -> " + dst.string() + "\n") << t.name;
    // A second run over the copy.
    const fs::path dst2 = tmp / (std::string(t.name) + "_again.docx");
    (void)run_main({"ref-reformat", dst.string(), "-o", dst2.string()});
    srcs.push_back(src);
    outs.push_back(dst);
    again.push_back(dst2);
  }
  std::vector<fs::path> every = srcs;
  every.insert(every.end(), outs.begin(), outs.end());
  every.insert(every.end(), again.begin(), again.end());
  const Json got = inspect(every);
  const std::size_t n = all.size();
  for (std::size_t k = 0; k < n; ++k) {
    const Thesis& t = all[k];
    const Json& src = got[k];
    const Json& out = got[n + k];
    const Json& out2 = got[2 * n + k];
    EXPECT_TRUE(out["ok"].get<bool>()) << t.name;
    // Fields keep their characters in number and order, and their instructions.
    EXPECT_EQ(out["fld"], src["fld"]) << t.name;
    EXPECT_EQ(out["instr"], src["instr"]) << t.name;
    EXPECT_EQ(out["bookmarks"], src["bookmarks"]) << t.name;
    EXPECT_EQ(out["footnote_refs"], src["footnote_refs"]) << t.name;
    // Each entry paragraph holds its new text, once; kept texts stay once.
    std::size_t replaced = 0, warned = 0;
    for (const rr::RewrittenEntry& e : t.want) {
      if (t.unchanged.count(e.num)) continue;
      ++replaced;
      EXPECT_EQ(occurrences(out["paras"], e.new_text), 1u) << t.name << ": " << e.new_text;
      bool found = false;
      for (const Json& p : out["paras"]) found = found || p.get<std::string>() == e.new_text;
      EXPECT_TRUE(found) << t.name << ": no paragraph is " << e.new_text;
      warned += e.warn.has_value();
    }
    for (const std::string& kept : t.kept) EXPECT_EQ(occurrences(out["paras"], kept), 1u) << t.name << ": " << kept;
    // Every mark names a comment or a note that exists.
    const std::set<std::string> ids = comment_ids(out);
    for (const char* key : {"refs", "ends"})
      for (const Json& id : out[key]) EXPECT_TRUE(ids.count(id.get<std::string>())) << t.name << " " << key << id;
    for (const Json& starts : out["starts"])
      for (const Json& id : starts) EXPECT_TRUE(ids.count(id.get<std::string>())) << t.name << " start " << id;
    for (const Json& id : out["footnote_refs"])
      EXPECT_NE(std::find(out["notes"].begin(), out["notes"].end(), id), out["notes"].end()) << t.name;
    // One new comment per replaced entry, ids after the largest, by this pass.
    const std::size_t before = src["comments"].size();
    ASSERT_EQ(out["comments"].size(), before + replaced) << t.name;
    std::int64_t next = before ? 5 : 0;
    for (std::size_t i = before; i < out["comments"].size(); ++i) {
      const Json& c = out["comments"][i];
      EXPECT_EQ(c[0], std::to_string(next++)) << t.name;
      EXPECT_EQ(c[1], "Quillmarr·提示") << t.name;
      EXPECT_EQ(c[2], "TS") << t.name;
    }
    EXPECT_EQ(out["ct"].get<bool>(), replaced > 0 || src["ct"].get<bool>()) << t.name;
    // The second run changes no text and adds one comment to each warned entry.
    EXPECT_EQ(out2["paras"], out["paras"]) << t.name;
    ASSERT_EQ(out2["comments"].size(), out["comments"].size() + warned) << t.name;
    ASSERT_EQ(out2["starts"].size(), out["starts"].size()) << t.name;
    for (std::size_t i = 0; i < out["starts"].size(); ++i) {
      const std::size_t added = out2["starts"][i].size() - out["starts"][i].size();
      const std::string text = out["paras"][i].get<std::string>();
      bool is_warned = false;
      for (const rr::RewrittenEntry& e : t.want) is_warned = is_warned || (e.warn && e.new_text == text);
      EXPECT_EQ(added, is_warned ? 1u : 0u) << t.name << ": " << text;
    }
    for (std::size_t i = out["comments"].size(); i < out2["comments"].size(); ++i) {
      const std::string text = out2["comments"][i][3].get<std::string>();
      EXPECT_TRUE(text == kUnsure || text == kNoYear) << t.name << ": " << text;
    }
  }
  // python-docx reads each entry paragraph's text as its new text.
  if (qmtest::py_has_module("docx")) {
    const Json texts = inspect(outs, kDocxPy);
    for (std::size_t k = 0; k < n; ++k)
      for (const rr::RewrittenEntry& e : all[k].want)
        if (!all[k].unchanged.count(e.num)) {
          EXPECT_NE(std::find(texts[k].begin(), texts[k].end(), Json(e.new_text)), texts[k].end())
              << all[k].name << ": " << e.new_text;
        }
  }
}

TEST_F(RefRuns, PartListReportIsExact) {
  const fs::path src = tmp / "t.docx";
  write_thesis(src, theses()[0]);
  const std::string printed = run_main({"ref-reformat", src.string()});
  EXPECT_EQ(printed,
            "# 参考文献重排报告（GB/T 7714）\n"
            "\n"
            "✅ [7] (置信度 1.0)\n"
            "   原：张三, 李四. 深度学习方法研究[J]. 某学报, 2020, 43(1): 1-10.\n"
            "   新：[7] 张三, 李四. 深度学习方法研究[J]. 某学报, 2020, 43(1): 1-10.\n"
            "\n"
            "✅ [2] (置信度 1.0)\n"
            "   原：王五. 会议论文题目[C] //论文集. 北京: 出版社, 2019.\n"
            "   新：[2] 王五. 会议论文题目[C]// 论文集. 北京: 出版社, 2019.\n"
            "\n"
            "⚠ [3] (置信度 1.0)\n"
            "   原：张三. 2020年度报告[R]. 北京: 出版社.\n"
            "   新：[3] 张三. 2020年度报告[R]. 北京: 出版社.\n"
            "   提示：此条缺出版年份，请人工核对补全（引擎不编造年份）（已挂 Word 批注，正文未写入该文字）\n"
            "\n"
            "⚠ [4] (置信度 0.8)\n"
            "   原：张三. 论文题目. 某学报, 2020.\n"
            "   新：[4] 张三. 论文题目. 某学报, 2020.\n"
            "   提示：此条格式解析不确定，已做基本标点/空格归一，请人工核对（已挂 Word 批注，正文未写入该文字）\n"
            "\n"
            "⚠ [5] (置信度 0.9)\n"
            "   原：Smith J. learning methods[J]. Journal of Tests, 2015.\n"
            "   新：[5] Smith J. learning methods[J]. Journal of Tests, 2015.\n"
            "   提示：此条格式解析不确定，已做基本标点/空格归一，请人工核对（已挂 Word 批注，正文未写入该文字）\n"
            "\n");
  // Without -o nothing is written.
  EXPECT_EQ(qmtest::dir_names(tmp.path()), (qmtest::Strings{"t.docx"}));
}

TEST_F(RefRuns, LibreOfficeOpensEveryCopy) {
  QM_REQUIRE_SOFFICE();
  const std::vector<Thesis> all = theses();
  std::vector<std::string> argv = {"/usr/bin/soffice", "-env:UserInstallation=file://" + (tmp / "profile").string(),
                                   "--headless", "--norestore", "--convert-to", "txt:Text (encoded):UTF8",
                                   "--outdir", (tmp / "lo").string()};
  for (const Thesis& t : all) {
    const fs::path src = tmp / (std::string(t.name) + ".docx");
    write_thesis(src, t);
    (void)run_main({"ref-reformat", src.string(), "-o", (tmp / (std::string(t.name) + "_refs.docx")).string()});
    argv.push_back((tmp / (std::string(t.name) + "_refs.docx")).string());
  }
  const pyc::ProcResult r = pyc::run_process(argv, std::chrono::seconds(240));
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const Thesis& t : all) {
    const fs::path txt = tmp / "lo" / (std::string(t.name) + "_refs.txt");
    ASSERT_TRUE(fs::exists(txt)) << t.name;
    const std::string text = qmtest::read_bytes(txt);
    for (const rr::RewrittenEntry& e : t.want)
      if (!t.unchanged.count(e.num)) {
        EXPECT_NE(text.find(e.new_text), std::string::npos) << t.name << ": " << e.new_text;
      }
  }
}

// --- the command line's words and refusals ------------------------------------------------

TEST_F(RefRuns, UsageMissingValueAndNoList) {
  std::ostringstream out;
  EXPECT_EQ(rr::main(std::vector<std::string>{"ref-reformat"}, out), 1);
  EXPECT_EQ(out.str(), "用法: ref-reformat 输入.docx [-o 输出.docx]\n");

  const fs::path src = tmp / "t.docx";
  write_thesis(src, theses()[0]);
  for (const std::vector<std::string>& argv : {std::vector<std::string>{"ref-reformat", src.string(), "-o"},
                                               std::vector<std::string>{"ref-reformat", "-o"}}) {
    std::ostringstream o;
    qmtest::expect_error([&] { rr::main(argv, o); }, "ValueError", "-o");
    EXPECT_EQ(o.str(), "");
  }
  // "-o" first is the input path; "-o" twice takes the first value.
  EXPECT_THROW(run_main({"ref-reformat", "-o", (tmp / "x.docx").string(), src.string()}), std::exception);
  const std::string printed =
      run_main({"ref-reformat", src.string(), "-o", (tmp / "a.docx").string(), "-o", (tmp / "b.docx").string()});
  EXPECT_TRUE(printed.ends_with("\n\n已写出重排后文档 -> " + (tmp / "a.docx").string() + "\n"));
  EXPECT_EQ(qmtest::dir_names(tmp.path()), (qmtest::Strings{"a.docx", "t.docx"}));

  // No list: only the notice, and no file even with -o.
  const fs::path none = tmp / "none.docx";
  write_thesis(none, {"none", P("第一章 绪论") + P("[1] 不在参考文献区。") + P("参考文献45"), "", {}, "", {}});
  EXPECT_EQ(run_main({"ref-reformat", none.string(), "-o", (tmp / "n.docx").string()}), kNoList);
  EXPECT_FALSE(fs::exists(tmp / "n.docx"));
}

TEST_F(RefRuns, OutputNamingTheSourceIsRefused) {
  const fs::path src = tmp / "t.docx";
  write_thesis(src, theses()[0]);
  const std::string bytes = qmtest::read_bytes(src);
  fs::create_symlink(src, tmp / "link.docx");
  fs::create_hard_link(src, tmp / "hard.docx");
  for (const fs::path& dst : {src, tmp / "." / "t.docx", tmp / "link.docx", tmp / "hard.docx"}) {
    std::ostringstream out;
    qmtest::expect_error([&] { rr::main(std::vector<std::string>{"ref-reformat", src.string(), "-o", dst.string()}, out); },
                         "ValueError", "输出文件不能与输入文件相同");
    EXPECT_EQ(out.str(), "") << dst;
    EXPECT_EQ(qmtest::read_bytes(src), bytes) << dst;
  }
  EXPECT_EQ(qmtest::dir_names(tmp.path()), (qmtest::Strings{"hard.docx", "link.docx", "t.docx"}));
}

// --- real documents ----------------------------------------------------------------------

TEST_F(RefRuns, CorpusDocuments) {
  QM_REQUIRE_CORPUS();
  QM_REQUIRE_PYTHON();
  // A Zotero bibliography field over six entries keeps its field and shows no
  // text twice.
  const fs::path hust = qmtest::corpus_path("theses/hust-undergrad-template-demo.docx");
  const fs::path hust_out = tmp / "hust.docx";
  const std::string printed = run_main({"ref-reformat", hust.string(), "-o", hust_out.string()});
  ASSERT_NE(printed, kNoList);
  const Json h = inspect({hust, hust_out});
  EXPECT_EQ(h[1]["fld"], h[0]["fld"]);
  EXPECT_EQ(h[1]["instr"], h[0]["instr"]);
  bool zotero = false;
  for (const Json& i : h[0]["instr"]) zotero = zotero || pyc::contains(i.get<std::string>(), "ZOTERO_BIBL");
  EXPECT_TRUE(zotero);
  zudovudud::Loaded doc = zudovudud::load(hust);
  const auto results = rr::reformat(rr::extract_refs(zudovudud::paragraphs(doc.root())).entries);
  EXPECT_EQ(results.size(), 6u);
  for (const rr::RewrittenEntry& r : results) {
    const std::string body = r.new_text.substr(r.new_text.find("] ") + 2);
    EXPECT_EQ(occurrences(h[1]["paras"], body), 1u) << r.new_text;
  }

  // The list under the body's heading is found, not the contents line.
  const std::string scu =
      run_main({"ref-reformat", qmtest::corpus_path("templates/scu-undergrad-software-with-comments.docx").string()});
  EXPECT_TRUE(scu.starts_with("# 参考文献重排报告")) << scu;
  // A list numbered by Word's list numbering holds no bracketed numbers.
  EXPECT_EQ(run_main({"ref-reformat", qmtest::corpus_path("templates/dlnu-master-2018-sample.docx").string(), "-o",
                      (tmp / "dlnu.docx").string()}),
            kNoList);
  EXPECT_FALSE(fs::exists(tmp / "dlnu.docx"));

  // Every document runs, and every copy opens in python-docx.
  std::vector<fs::path> copies;
  for (const auto& e : fs::recursive_directory_iterator(qmtest::corpus_path(""))) {
    if (e.path().extension() != ".docx") continue;
    const fs::path dst = tmp / ("c_" + e.path().filename().string());
    EXPECT_NO_THROW((void)run_main({"ref-reformat", e.path().string(), "-o", dst.string()})) << e.path();
    if (fs::exists(dst)) copies.push_back(dst);
  }
  EXPECT_FALSE(copies.empty());
  if (qmtest::py_has_module("docx")) {
    EXPECT_EQ(inspect(copies, kDocxPy).size(), copies.size());
  }
}

}  // namespace
