// The structural-page check: its recognisers case by case, and the whole list
// of hints with their exact wording and order.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "format_checker/format_checker.hpp"
#include "format_checker/structural_internal.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "zudovudud/zudovudud.hpp"

namespace format_checker {
// Readable failure output for issue lists.
void PrintTo(const Issue& i, std::ostream* os) { *os << "[" << i.sev << "] " << i.msg; }
}  // namespace format_checker

namespace fc = format_checker;
namespace st = format_checker::structural;
using fc::Issue;
using fc::Issues;
using fc::Paras;

namespace {

Paras paras_of(const std::vector<std::string>& texts) {
  Paras out;
  for (const std::string& t : texts) {
    fc::ParaRecord p;
    p.text = t;
    out.push_back(p);
  }
  return out;
}

std::vector<std::string> repeat(const std::string& text, std::size_t n) { return std::vector<std::string>(n, text); }

std::string chars(std::size_t n, const std::string& ch = "字") {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += ch;
  return out;
}

fc::Stats stats(std::int64_t builtin, std::int64_t custom) {
  fc::Stats s;
  s.heading_builtin = builtin;
  s.heading_custom = custom;
  return s;
}

// The messages, byte for byte.
const Issue kNoCover{"info",
                     "未在前30段检测到典型封面关键词（毕业论文/分类号/密级/UDC/学校代码等），若文档确实含封面请忽略此提示。"};
Issue cover_missing(const std::string& labels) {
  return {"低", "封面区域可能缺少：" + labels + "（结构页各校差异大，建议对照学校模板确认）。"};
}
const Issue kCoverComplete{"info", "封面要素（学校/题目/作者/导师/专业/日期）基本齐全。"};
const Issue kNoAbstract{"info", "未在前30段检测到「摘要/Abstract」标题。"};
const Issue kNoKeywords{"低", "摘要区域未检测到「关键词/Key Words」标记，中文摘要通常需附3\u20135个关键词。"};
Issue short_abstract(int n) {
  return {"低", "摘要正文较短（约 " + std::to_string(n) + " 字，<100字），多数学校要求中文摘要 300\u2013500 字以上。"};
}
Issue abstract_ok(int n) { return {"info", "摘要区域检测到关键词，摘要正文约 " + std::to_string(n) + " 字。"}; }
const Issue kDeclaration{"info", "检测到声明页（原创性声明/版权授权书）。"};
const Issue kNoDeclaration{"低", "未检测到「原创性声明/学位论文版权使用授权书」，多数学校要求论文包含学术诚信声明页。"};
const Issue kNoHeadingStyles{"低",
                             "未检测到使用 Word 标题样式（Heading1/2/3）的段落，Word 可能无法自动生成目录。建议使用 "
                             "headings-fix 套标题样式。"};
Issue heading_styles(int n) {
  return {"info", "检测到 " + std::to_string(n) + " 处使用标题样式的段落，Word 可据此生成目录。"};
}
const Issue kAck{"info", "检测到「致谢」页（修正工具可按学校模板套用其格式）。"};
const Issue kNoAck{"低", "未检测到「致谢」页（部分学校要求论文含致谢，请按学校要求确认）。"};
const Issue kAppendix{"info", "检测到「附录」页（修正工具可按学校模板套用其格式）。"};
const Issue kNoAppendix{"低", "未检测到「附录」页（若论文含附录，修正工具可按学校模板套用格式）。"};

std::string show(const Issues& issues) {
  std::string out;
  for (const Issue& i : issues) out += "[" + i.sev + "] " + i.msg + "\n";
  return out;
}

}  // namespace

// --- cover ---------------------------------------------------------------------------

TEST(Cover, KeywordsAndFields) {
  struct Case {
    std::vector<std::string> texts;
    bool found;
    std::vector<std::string> missing;
  };
  const std::vector<Case> cases = {
      {{}, false, {"学校/单位名", "论文题目", "作者姓名", "导师姓名", "专业/学科", "日期"}},
      {{"本科毕业论文"}, true, {"学校/单位名", "论文题目", "作者姓名", "导师姓名", "专业/学科", "日期"}},
      {{"分类号：TP391", "密级：公开", "UDC：004"}, true,
       {"学校/单位名", "论文题目", "作者姓名", "导师姓名", "专业/学科", "日期"}},
      {{"学校代码 10001"}, true, {"论文题目", "作者姓名", "导师姓名", "专业/学科", "日期"}},
      {{"udc 004"}, false, {"学校/单位名", "论文题目", "作者姓名", "导师姓名", "专业/学科", "日期"}},
      // 年 and 月 are keywords of their own; 大学 in the thesis title fills the school row.
      {{"学位论文", "2024年6月"}, true, {"学校/单位名", "论文题目", "作者姓名", "导师姓名", "专业/学科"}},
      {{"学位论文", "大学生心理研究", "题名：x", "作者：张三", "导师：李四", "学科：计算机"}, true, {"日期"}},
      {{"学位论文", "某某研究院", "论文题目：x", "研究生姓名：x", "指导老师：x", "专业学位：x", "日期：x"}, true, {}},
      // Fields are searched in every window text, not only in the cover texts.
      {{"毕业论文", "", "北京大学", "题目", "姓名", "指导教师", "专业", "月"}, true, {}},
  };
  for (const Case& c : cases) {
    const st::Texts scan = st::scan_texts(paras_of(c.texts));
    EXPECT_EQ(!st::cover_hit(scan).empty(), c.found) << testing::PrintToString(c.texts);
    EXPECT_EQ(st::missing_fields(scan), c.missing) << testing::PrintToString(c.texts);
  }
  EXPECT_EQ(st::cover_hit({"x", "毕业论文", "y", "密级"}), (st::Texts{"毕业论文", "密级"}));
}

TEST(Cover, WindowIsTheFirstThirtyParagraphs) {
  std::vector<std::string> texts = repeat("", 30);
  texts.push_back("毕业论文 某某大学");
  EXPECT_TRUE(st::cover_hit(st::scan_texts(paras_of(texts))).empty());
  texts[29] = "\u3000毕业论文\u3000";
  const st::Texts scan = st::scan_texts(paras_of(texts));
  ASSERT_EQ(scan.size(), 30u);
  EXPECT_EQ(st::cover_hit(scan), (st::Texts{"毕业论文"}));
  // The 31st paragraph's 大学 is not seen either.
  EXPECT_EQ(st::missing_fields(scan).front(), "学校/单位名");
}

TEST(Cover, TableCellsTakeTheirPlacesInTheWindow) {
  qmtest::TempDir dir;
  const auto p = dir / "t.docx";
  auto para = [](const std::string& t) { return "<w:p><w:r><w:t xml:space=\"preserve\">" + t + "</w:t></w:r></w:p>"; };
  auto cell = [&](const std::string& t) { return "<w:tc>" + para(t) + "</w:tc>"; };
  std::string body = "<w:tbl><w:tr>" + cell("分类号") + cell("密级") + "</w:tr><w:tr>" + cell("学校代码") +
                     cell("某某大学") + "</w:tr></w:tbl>";
  for (int i = 0; i < 26; ++i) body += para("");
  body += para("论文题目");  // the 31st paragraph record
  qmtest::make_docx(p, body);
  const zudovudud::Loaded loaded = zudovudud::load(p);
  const Paras paras = zudovudud::paragraphs(loaded.root());
  ASSERT_EQ(paras.size(), 31u);
  const st::Texts scan = st::scan_texts(paras);
  EXPECT_EQ(st::cover_hit(scan), (st::Texts{"分类号", "密级", "学校代码"}));
  EXPECT_EQ(st::missing_fields(scan),
            (std::vector<std::string>{"论文题目", "作者姓名", "导师姓名", "专业/学科", "日期"}));
}

// --- abstract ------------------------------------------------------------------------

TEST(Abstract, TitleForms) {
  struct Case {
    std::string text;
    bool title;
  };
  const std::vector<Case> cases = {
      {"摘要", true},
      {"摘要：本文研究了学位论文的格式。", true},
      {"  摘要  ", true},
      {"\u3000摘要", true},
      {"摘 要", true},
      {"摘\u3000要", false},
      {"摘  要", false},
      {"ABSTRACT", true},
      {"Abstract", true},
      {"Abstracts of papers", true},
      {"abstract", false},
      {"A B S T R A C T", false},
      {"中文摘要", false},
      {"摘要……I", true},
      {"", false},
  };
  for (const Case& c : cases) {
    const std::optional<std::size_t> idx = st::abstract_idx(st::scan_texts(paras_of({"封面", c.text})));
    EXPECT_EQ(idx.has_value(), c.title) << c.text;
    if (c.title) {
      EXPECT_EQ(*idx, 1u) << c.text;
    }
  }
}

TEST(Abstract, FirstTitleInTheWindowWins) {
  // A contents line before the real title is taken as the title.
  EXPECT_EQ(st::abstract_idx(st::scan_texts(paras_of({"目录", "摘要……I", "Abstract……II", "", "摘要"}))), 1u);
  std::vector<std::string> texts = repeat("正文", 30);
  texts.push_back("摘要");
  EXPECT_EQ(st::abstract_idx(st::scan_texts(paras_of(texts))), std::nullopt);
}

TEST(Abstract, LookAheadLength) {
  struct Case {
    std::size_t window, idx, length, first;
  };
  const std::vector<Case> cases = {
      {30, 0, 14, 1}, {30, 15, 14, 16}, {30, 16, 13, 17}, {30, 20, 9, 21},
      {30, 28, 1, 29}, {30, 29, 0, 0},  {10, 2, 7, 3},    {1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < c.window; ++i) texts.push_back("p" + std::to_string(i));
    const st::Texts look = st::look_ahead(st::scan_texts(paras_of(texts)), c.idx);
    ASSERT_EQ(look.size(), c.length) << c.window << " " << c.idx;
    if (c.length > 0) {
      EXPECT_EQ(look.front(), "p" + std::to_string(c.first));
      EXPECT_EQ(look.back(), "p" + std::to_string(c.idx + c.length));
    }
  }
}

TEST(Abstract, KeywordsLabels) {
  struct Case {
    std::string text;
    bool label;
  };
  const std::vector<Case> cases = {
      {"关键词：学位论文；格式", true}, {"关键词", true},      {"关键字:格式", true},
      {"Key Words: thesis", true},      {"Keywords：format", true}, {"KEY WORDS: x", true},
      {"Key words: thesis", false},     {"KEYWORDS: x", false},     {"关 键 词：x", false},
      {"本文的关键词是格式", true},
  };
  for (const Case& c : cases) EXPECT_EQ(st::has_keywords({"正文", c.text}), c.label) << c.text;
  EXPECT_FALSE(st::has_keywords({}));
}

TEST(Abstract, KeywordsLineBeyondTheLookAheadIsNotSeen) {
  std::vector<std::string> texts = {"摘要"};
  for (int i = 0; i < 13; ++i) texts.push_back("正文");
  texts.push_back("关键词：a");  // the 14th text after the title
  const st::Texts scan = st::scan_texts(paras_of(texts));
  EXPECT_TRUE(st::has_keywords(st::look_ahead(scan, 0)));
  texts.insert(texts.begin() + 1, "正文");  // now the 15th
  EXPECT_FALSE(st::has_keywords(st::look_ahead(st::scan_texts(paras_of(texts)), 0)));
}

TEST(Abstract, BodyLength) {
  struct Case {
    st::Texts look;
    std::string body;
    std::int64_t len;
  };
  const std::vector<Case> cases = {
      {{}, "", 0},
      {{"本文", "", "研究 格式"}, "本文研究 格式", 6},
      // The English title and the keywords lines are left out, the English body counts.
      {{"ABSTRACT", "This thesis", "Key Words: a", "关键词：格式", "ends"}, "This thesisends", 14},
      {{"Abstract of the work", "正文"}, "正文", 2},
      // A keywords line does not end the walk.
      {{"甲", "关键字：乙", "丙"}, "甲丙", 2},
      {{"a\u3000b\u00a0c\td"}, "a\u3000b\u00a0c\td", 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(st::abstract_body(c.look), c.body) << c.body;
    EXPECT_EQ(st::abstract_len(c.look), c.len) << c.body;
  }
  const st::Texts english = {"ABSTRACT", chars(100) + "\u3000" + chars(100), "关键词：学位论文；格式"};
  EXPECT_EQ(st::abstract_len(english), 200);
}

// --- declaration, acknowledgements, appendix ------------------------------------------------

TEST(Declaration, Keywords) {
  struct Case {
    std::string text;
    bool hit;
  };
  const std::string twenty = "本人在此对毕业设计论文原创性作出如下声明";  // 20 characters
  const std::vector<Case> cases = {
      {"学位论文原创性声明", true}, {"学位论文版权使用授权书", true}, {"版权使用授权", true},
      {"学术诚信声明", true},       {"原创声明", true},               {"原 创 性 声 明", false},
      // A short text that ends with 声明 or 声明书 names the page itself.
      {"毕业设计（论文）声明书", true}, {"郑重声明", true}, {"声明", true}, {"声明书", true},
      {"独创性（或创新性）声明", true}, {twenty, true}, {"我" + twenty, false},
      // Only the ending counts: a sentence of the page, a colon after the
      // word, a word spaced out, a statement elsewhere in the text.
      {"本人郑重声明：所呈交的论文是本人在导师指导下独立完成的研究成果。", false},
      {"郑重声明：", false}, {"声　明", false}, {"声明书附后", false}, {"关于声明的说明", false},
  };
  for (const Case& c : cases) EXPECT_EQ(st::has_declaration({"", c.text}), c.hit) << c.text;
  EXPECT_EQ(pyc::cp_len(twenty), st::DECLARATION_TITLE_MAX);
}

TEST(Titles, Normalisation) {
  EXPECT_EQ(st::_ack_norm("致 谢"), "致谢");
  EXPECT_EQ(st::_ack_norm(" Acknowledgements：\u3000"), "acknowledgements：");
  EXPECT_EQ(st::_title_norm(" Acknowledgements：\u3000"), "acknowledgements");
  EXPECT_EQ(st::_title_norm("附录 A"), "附录a");
  EXPECT_EQ(st::_title_norm("：;致谢；:："), "致谢");
  EXPECT_EQ(st::_title_norm(""), "");
}

TEST(Titles, Acknowledgements) {
  struct Case {
    std::string text;
    bool title;
  };
  const std::vector<Case> cases = {
      {"致谢", true},
      {"致 谢", true},
      {"致\u3000谢", true},
      {"致\u00a0谢", true},
      {"致谢：", true},
      {"致谢;", true},
      {"Acknowledgements:", true},
      {"ACKNOWLEDGMENTS", true},
      {"Acknowledgment", true},
      {"acknowledgements", true},
      {"致谢辞", false},
      {"致谢词", false},
      {"Acknowledgement", false},
      {"致谢……45", false},
      {"致谢\t45", false},
      {"致谢 ........ 45", false},
      {"谢谢", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(st::is_ack_title(c.text), c.title) << c.text;
    EXPECT_EQ(st::ack_hit(paras_of({"第一章 绪论", c.text, "正文"})), c.title) << c.text;
  }
}

TEST(Titles, Appendix) {
  struct Case {
    std::string text;
    bool title;
  };
  const std::vector<Case> cases = {
      {"附录", true},
      {"附录A", true},
      {"附录a", true},
      {"附录 B", true},
      {"附录 1", true},
      {"附录1：", true},
      {"附录一", true},
      {"附录十", true},
      {"APPENDIX", true},
      {"Appendix", true},
      {"Appendices", true},
      {"APPENDICES:", true},
      {"附录A 调查问卷", false},
      {"附录十一", false},
      {"附录12", false},
      {"附录Ⅰ", false},
      {"附录１", false},  // a full-width digit is no ASCII digit
      {"Appendix A", false},
      {"附录……50", false},
      {"附录\t50", false},
      {"见附录", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(st::is_appendix_title(c.text), c.title) << c.text;
    EXPECT_EQ(st::appx_hit(paras_of({"第一章 绪论", c.text})), c.title) << c.text;
  }
}

TEST(Titles, SearchedInTheWholeDocument) {
  std::vector<std::string> texts = repeat("正文", 500);
  EXPECT_FALSE(st::ack_hit(paras_of(texts)));
  EXPECT_FALSE(st::appx_hit(paras_of(texts)));
  texts.push_back("致  谢");
  texts.push_back("附 录 B");
  EXPECT_TRUE(st::ack_hit(paras_of(texts)));
  EXPECT_TRUE(st::appx_hit(paras_of(texts)));
}

// --- the whole check ----------------------------------------------------------------------------

TEST(CheckStructuralPages, EmptyDocumentGivesSixHints) {
  const Issues got = fc::check_structural_pages({}, fc::Stats{});
  const Issues want = {kNoCover, kNoAbstract, kNoDeclaration, kNoHeadingStyles, kNoAck, kNoAppendix};
  EXPECT_EQ(got, want) << show(got);
}

TEST(CheckStructuralPages, AbstractCombinations) {
  const std::string kw = "关键词：格式；检查";
  struct Case {
    std::vector<std::string> texts;
    Issues abstract_issues;
  };
  const std::vector<Case> cases = {
      {{"摘要", chars(40)}, {kNoKeywords, short_abstract(40)}},
      {{"摘要", chars(99)}, {kNoKeywords, short_abstract(99)}},
      {{"摘要", chars(100)}, {kNoKeywords}},
      {{"摘要", chars(60), kw}, {short_abstract(60)}},
      {{"摘要", chars(50), chars(49), kw}, {short_abstract(99)}},
      {{"摘要", chars(50), chars(50), kw}, {abstract_ok(100)}},
      {{"摘要", chars(300), kw, "ABSTRACT", "This is it.", "Key Words: x"}, {abstract_ok(309)}},
      // The title's own text does not count toward the length.
      {{"摘要：" + chars(300)}, {kNoKeywords, short_abstract(0)}},
      {{"摘要：" + chars(300), kw}, {short_abstract(0)}},
  };
  for (const Case& c : cases) {
    Issues want = {kNoCover};
    want.insert(want.end(), c.abstract_issues.begin(), c.abstract_issues.end());
    want.insert(want.end(), {kNoDeclaration, kNoHeadingStyles, kNoAck, kNoAppendix});
    const Issues got = fc::check_structural_pages(paras_of(c.texts), fc::Stats{});
    EXPECT_EQ(got, want) << show(got);
  }
}

TEST(CheckStructuralPages, AbstractTitleAtTheWindowsEnd) {
  std::vector<std::string> texts = repeat("", 29);
  texts.push_back("摘要");
  texts.push_back(chars(300));
  texts.push_back("关键词：格式");
  const Issues got = fc::check_structural_pages(paras_of(texts), fc::Stats{});
  ASSERT_EQ(got.size(), 7u) << show(got);
  EXPECT_EQ(got[1], kNoKeywords);
  EXPECT_EQ(got[2], short_abstract(0));
}

TEST(CheckStructuralPages, HeadingStyleHint) {
  struct Case {
    std::int64_t builtin, custom;
    Issue want;
  };
  const std::vector<Case> cases = {
      {0, 0, kNoHeadingStyles},
      // Numbered headings in plain text or custom styles give no contents list.
      {0, 12, kNoHeadingStyles},
      {1, 0, heading_styles(1)},
      {3, 2, heading_styles(3)},
      {25, 0, heading_styles(25)},
  };
  for (const Case& c : cases) {
    const Issues got = fc::check_structural_pages({}, stats(c.builtin, c.custom));
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[3], c.want) << c.builtin << "+" << c.custom;
  }
}

TEST(CheckStructuralPages, CompleteThesisInRuleOrder) {
  std::vector<std::string> texts = {
      "某某大学", "本科毕业论文", "论文题目：学位论文格式检查", "作者姓名：张三", "指导教师：李四",
      "专业：计算机科学与技术", "2024年6月", "", "学位论文原创性声明", "本人郑重声明……",
      "摘  要", "摘要", chars(150), chars(150), "关键词：学位论文；格式", "ABSTRACT", "Thesis text.",
      "Key Words: thesis",
  };
  for (int i = 0; i < 40; ++i) texts.push_back("正文" + std::to_string(i));
  texts.push_back("致 谢");
  texts.push_back("附录A");
  const Issues got = fc::check_structural_pages(paras_of(texts), stats(8, 1));
  const Issues want = {kCoverComplete, abstract_ok(335), kDeclaration, heading_styles(8), kAck, kAppendix};
  EXPECT_EQ(got, want) << show(got);
}

TEST(CheckStructuralPages, SevenHintsInRuleOrder) {
  const std::vector<std::string> texts = {"学位论文", "姓名：张三", "摘要", "很短的摘要。", "第一章 绪论",
                                          "致谢……45", "附录……50"};
  const Issues got = fc::check_structural_pages(paras_of(texts), stats(0, 3));
  const Issues want = {cover_missing("学校/单位名、论文题目、导师姓名、专业/学科、日期"),
                       kNoKeywords,
                       short_abstract(23),
                       kNoDeclaration,
                       kNoHeadingStyles,
                       kNoAck,
                       kNoAppendix};
  EXPECT_EQ(got, want) << show(got);
  for (const Issue& i : got) EXPECT_TRUE(i.sev == "低" || i.sev == "info") << i.msg;
}

TEST(CheckStructuralPages, DeclarationBeyondTheWindowIsNotSeen) {
  std::vector<std::string> texts = repeat("", 30);
  texts.push_back("学位论文原创性声明");
  texts.push_back("致谢");
  Issues got = fc::check_structural_pages(paras_of(texts), fc::Stats{});
  EXPECT_EQ(got, (Issues{kNoCover, kNoAbstract, kNoDeclaration, kNoHeadingStyles, kAck, kNoAppendix})) << show(got);
  texts.erase(texts.begin());
  got = fc::check_structural_pages(paras_of(texts), fc::Stats{});
  EXPECT_EQ(got, (Issues{cover_missing("学校/单位名、论文题目、作者姓名、导师姓名、专业/学科、日期"), kNoAbstract,
                         kDeclaration, kNoHeadingStyles, kAck, kNoAppendix}))
      << show(got);
}

// --- real theses -------------------------------------------------------------------------------

namespace {

Issues check_corpus_thesis(const std::string& name, const fc::Stats& s) {
  const auto path = qmtest::corpus_path("theses/" + name);
  const zudovudud::Loaded loaded = zudovudud::load(path);
  const zudovudud::StyleMap styles = zudovudud::load_styles(path);
  return fc::check_structural_pages(zudovudud::paragraphs(loaded.root(), &styles), s);
}

}  // namespace

TEST(CheckStructuralPages, RealTheses) {
  QM_REQUIRE_CORPUS();
  // Fudan 2023: the cover says 本科毕业论文 and spaces out its labels (姓    名,
  // 专    业), so those two fields are not seen; no abstract title and no
  // declaration keyword (its page is titled 论文撰写人承诺书) in the first 30
  // paragraphs; 致谢 near the end, no appendix.
  Issues got = check_corpus_thesis("fudan-undergrad-2023.docx", stats(0, 0));
  EXPECT_EQ(got, (Issues{cover_missing("作者姓名、专业/学科"), kNoAbstract, kNoDeclaration, kNoHeadingStyles, kAck,
                         kNoAppendix}))
      << show(got);
  // BUPT 2017: 密级 and 硕士学位论文 on the cover, 专    业 spaced out; its abstract
  // title is 摘　要 with an ideographic space; its declaration, titled
  // 独创性（或创新性）声明, is seen by that title's ending; 致谢 at the end.
  got = check_corpus_thesis("bupt-master-2017.docx", stats(40, 2));
  EXPECT_EQ(got, (Issues{cover_missing("专业/学科"), kNoAbstract, kDeclaration, heading_styles(40), kAck,
                         kNoAppendix}))
      << show(got);
}
