// The structural-page check: its recognisers case by case, and the whole list
// of hints with their exact wording and order, on documents read through the
// document view (roles, body start).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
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
using zudovudud::Role;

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

// The window of `texts` read as body text, without a body start.
st::Window text_window(const std::vector<std::string>& texts) {
  return st::window(paras_of(texts), {}, std::nullopt);
}
st::Texts cover_of(const std::vector<std::string>& texts) { return st::cover_texts(text_window(texts)); }

std::vector<std::string> repeat(const std::string& text, std::size_t n) { return std::vector<std::string>(n, text); }

std::string chars(std::size_t n, const std::string& ch = "字") {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += ch;
  return out;
}

fc::Stats stats(std::int64_t builtin, std::int64_t custom, bool toc_from_outline = false) {
  fc::Stats s;
  s.heading_builtin = builtin;
  s.heading_custom = custom;
  s.toc_from_outline = toc_from_outline;
  return s;
}

// A main part of literal paragraphs, with its records and its view.
struct Doc {
  xml::Document xml;
  Paras paras;
  zudovudud::DocumentView view;
  explicit Doc(const std::string& body)
      : xml(qmtest::w_fragment(
            "<w:document xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
            " xmlns:v=\"urn:schemas-microsoft-com:vml\""
            " xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><w:body>" +
            body + "</w:body></w:document>")),
        paras(zudovudud::paragraphs(xml.root())),
        view(xml.root(), paras, zudovudud::StyleMap{}, nullptr, nullptr, nullptr) {}
  std::vector<std::string> roles() const {
    std::vector<std::string> out;
    for (const zudovudud::ParaView& v : view.paras()) out.emplace_back(zudovudud::role_name(v.role));
    return out;
  }
};

std::string p(const std::string& text) { return qmtest::w_para(text); }
std::string ps(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += p(t);
  return out;
}
std::string cell(const std::string& text) { return "<w:tc>" + p(text) + "</w:tc>"; }
// A one-row table of the cells `texts`.
std::string table(const std::vector<std::string>& texts) {
  std::string out = "<w:tbl><w:tr>";
  for (const std::string& t : texts) out += cell(t);
  return out + "</w:tr></w:tbl>";
}
// A paragraph anchoring a text box (VML) that holds the paragraphs `texts`.
std::string text_box(const std::vector<std::string>& texts) {
  return "<w:p><w:r><w:pict><v:shape><v:textbox><w:txbxContent>" + ps(texts) +
         "</w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>";
}
// A paragraph anchoring a text box of alternate content: the drawing Word
// shows, and the VML copy of the same paragraphs for older readers.
std::string alternate_box(const std::vector<std::string>& texts) {
  return "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wps:wsp><wps:txbx>"
         "<w:txbxContent>" + ps(texts) + "</w:txbxContent></wps:txbx></wps:wsp></w:drawing></mc:Choice>"
         "<mc:Fallback><w:pict><v:shape><v:textbox><w:txbxContent>" + ps(texts) +
         "</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>";
}
// A contents field (TOC \o) whose result is the lines `texts`.
std::string toc_field(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    out += "<w:p>";
    if (i == 0)
      out += "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> TOC \\o "
             "\"1-3\" \\h </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>";
    out += "<w:r><w:t xml:space=\"preserve\">" + texts[i] + "</w:t></w:r>";
    if (i + 1 == texts.size()) out += "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
    out += "</w:p>";
  }
  return out;
}

// The check on a main part of one paragraph per text.
Issues check_texts(const std::vector<std::string>& texts, const fc::Stats& s = fc::Stats{}) {
  const Doc doc(ps(texts));
  return fc::check_structural_pages(doc.paras, s, doc.view);
}

// The messages, byte for byte.
const Issue kNoCover{"info",
                     "未在前30段检测到典型封面关键词（毕业论文/分类号/密级/UDC/学校代码等），若文档确实含封面请忽略此提示。"};
const Issue kNoCoverBeforeBody{
    "info", "未在正文之前检测到典型封面关键词（毕业论文/分类号/密级/UDC/学校代码等），若文档确实含封面请忽略此提示。"};
Issue cover_missing(const std::string& labels) {
  return {"低", "封面区域可能缺少：" + labels + "（结构页各校差异大，建议对照学校模板确认）。"};
}
const Issue kCoverComplete{"info", "封面要素（学校/题目/作者/导师/专业/日期）基本齐全。"};
const Issue kNoAbstract{"info", "未在前30段检测到「摘要/Abstract」标题。"};
const Issue kNoAbstractBeforeBody{"info", "未在正文之前检测到「摘要/Abstract」标题。"};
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

// --- the window and the roles ----------------------------------------------------------

TEST(Window, EndsAtTheBodyStartElseAfterThirtyRecords) {
  struct Case {
    std::size_t records;
    std::optional<std::size_t> body_start;
    std::size_t size;
    bool before_body;
  };
  const std::vector<Case> cases = {
      {0, std::nullopt, 0, false}, {10, std::nullopt, 10, false}, {31, std::nullopt, 30, false},
      {200, 120, 120, true},       {200, 5, 5, true},             {200, 0, 0, true},
      {10, 40, 10, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < c.records; ++i) texts.push_back(" p" + std::to_string(i) + "\u3000");
    const st::Window w = st::window(paras_of(texts), {}, c.body_start);
    ASSERT_EQ(w.texts.size(), c.size) << c.records;
    EXPECT_EQ(w.roles.size(), c.size);
    EXPECT_EQ(w.before_body, c.before_body);
    if (c.size > 0) {
      EXPECT_EQ(w.texts.back(), "p" + std::to_string(c.size - 1));
    }
  }
}

TEST(Window, FallbackCopiesCountNowhere) {
  const st::Roles roles = {Role::kFrontMatter, Role::kSkipped, Role::kTextBox, Role::kSkipped, Role::kContents};
  const st::Window w = st::window(paras_of({"a", "b", "c", "d", "e"}), roles, 5);
  EXPECT_EQ(w.texts, (st::Texts{"a", "c", "e"}));
  EXPECT_EQ(w.roles, (st::Roles{Role::kFrontMatter, Role::kTextBox, Role::kContents}));
  // Without a body start a copy still takes its place among the 30 records.
  std::vector<std::string> texts = repeat("", 29);
  texts.push_back("学位论文");
  st::Roles skipped(30, Role::kEmpty);
  skipped[3] = Role::kSkipped;
  EXPECT_EQ(st::window(paras_of(texts), skipped, std::nullopt).texts.size(), 29u);
}

TEST(Window, WhichRolesMayBeTitlesOrHoldTheCover) {
  struct Case {
    Role role;
    bool title, cover;
  };
  const std::vector<Case> cases = {
      {Role::kFrontMatter, true, true},      {Role::kTableCell, true, true},  {Role::kTextBox, false, true},
      {Role::kContents, false, false},       {Role::kListOfFigures, false, false},
      {Role::kSkipped, false, false},        {Role::kHeading, true, true},    {Role::kBackMatter, true, true},
      {Role::kTitle, true, true},            {Role::kBodyText, true, true},   {Role::kEmpty, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(st::may_be_title(c.role), c.title) << zudovudud::role_name(c.role);
    EXPECT_EQ(st::may_hold_cover(c.role), c.cover) << zudovudud::role_name(c.role);
  }
  const st::Window w = st::window(paras_of({"学位论文", "学位论文原创性声明……I", "指导教师", "原创性声明"}),
                                  {Role::kTextBox, Role::kContents, Role::kTableCell, Role::kFrontMatter}, 4);
  EXPECT_EQ(st::cover_texts(w), (st::Texts{"学位论文", "指导教师", "原创性声明"}));
  EXPECT_EQ(st::title_texts(w), (st::Texts{"指导教师", "原创性声明"}));
}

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
      // Keywords and labels spaced out on the cover.
      {{"学  位  论  文", "学\u3000院：x", "题    目：x", "姓    名：x", "导    师：x", "专    业：x", "日 期"}, true, {}},
      {{"本 科 毕 业 论 文", "U D C"}, true, {"学校/单位名", "论文题目", "作者姓名", "导师姓名", "专业/学科", "日期"}},
  };
  for (const Case& c : cases) {
    const st::Texts cover = cover_of(c.texts);
    EXPECT_EQ(!st::cover_hit(cover).empty(), c.found) << testing::PrintToString(c.texts);
    EXPECT_EQ(st::missing_fields(cover), c.missing) << testing::PrintToString(c.texts);
  }
  EXPECT_EQ(st::cover_hit({"x", "毕业论文", "y", "密级"}), (st::Texts{"毕业论文", "密级"}));
}

TEST(Cover, WindowIsTheFirstThirtyParagraphsWithoutABodyStart) {
  std::vector<std::string> texts = repeat("", 30);
  texts.push_back("毕业论文 某某大学");
  EXPECT_TRUE(st::cover_hit(cover_of(texts)).empty());
  texts[29] = "\u3000毕业论文\u3000";
  const st::Texts cover = cover_of(texts);
  ASSERT_EQ(cover.size(), 30u);
  EXPECT_EQ(st::cover_hit(cover), (st::Texts{"毕业论文"}));
  // The 31st paragraph's 大学 is not seen either.
  EXPECT_EQ(st::missing_fields(cover).front(), "学校/单位名");
}

TEST(Cover, TableCellsTakeTheirPlacesInTheWindow) {
  std::string body = "<w:tbl><w:tr>" + cell("分类号") + cell("密级") + "</w:tr><w:tr>" + cell("学校代码") +
                     cell("某某大学") + "</w:tr></w:tbl>";
  for (int i = 0; i < 26; ++i) body += p("");
  body += p("论文题目");  // the 31st paragraph record
  const Doc doc(body);
  ASSERT_EQ(doc.paras.size(), 31u);
  ASSERT_EQ(doc.view.body_start(), std::nullopt);
  const st::Texts cover = st::cover_texts(st::window(doc.paras, st::roles_of(doc.view), doc.view.body_start()));
  EXPECT_EQ(st::cover_hit(cover), (st::Texts{"分类号", "密级", "学校代码"}));
  EXPECT_EQ(st::missing_fields(cover),
            (std::vector<std::string>{"论文题目", "作者姓名", "导师姓名", "专业/学科", "日期"}));
}

// --- abstract ------------------------------------------------------------------------

TEST(Abstract, TitleForms) {
  struct Case {
    std::string text;
    std::optional<std::string> rest;  // nullopt: no abstract title
  };
  const std::vector<Case> cases = {
      {"摘要", ""},
      {"  摘要  ", ""},
      {"\u3000摘要", ""},
      {"摘 要", ""},
      // Read without white space: letter-spaced titles.
      {"摘\u3000要", ""},
      {"摘    要", ""},
      {"A B S T R A C T", ""},
      {"ABSTRACT", ""},
      {"Abstract", ""},
      // Run-in labels: the rest of the paragraph is the abstract.
      {"摘要：本文研究了学位论文的格式。", "本文研究了学位论文的格式。"},
      {"摘  要：本文 研究", "本文研究"},
      {"摘要:本文", "本文"},
      {"摘要：", ""},
      {"[摘要]", ""},
      {"【摘要】", ""},
      {"【摘要】本文研究", "本文研究"},
      {"[摘要]：本文", "本文"},
      {"【 摘 要 】 本文", "本文"},
      {"Abstract: This thesis", "Thisthesis"},
      {"ABSTRACT：Text", "Text"},
      {"[Abstract] Text", "Text"},
      // Beginning with the word: a title whose rest does not count.
      {"Abstracts of papers", ""},
      {"摘要本文研究", ""},
      {"abstract", std::nullopt},
      {"abstract: text", std::nullopt},
      {"中文摘要", std::nullopt},
      {"[摘要", std::nullopt},
      {"【摘要]", std::nullopt},
      {"（摘要）", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(st::abstract_title(c.text), c.rest) << c.text;
    const std::optional<std::size_t> idx = st::abstract_idx(text_window({"封面", c.text}));
    EXPECT_EQ(idx.has_value(), c.rest.has_value()) << c.text;
    if (c.rest) {
      EXPECT_EQ(*idx, 1u) << c.text;
    }
  }
}

TEST(Abstract, FirstTitleInTheWindowWins) {
  // A line read as body text before the real title is taken as the title;
  // contents lines, text boxes and fallback copies never are.
  const std::vector<std::string> texts = {"目录", "摘要……I", "Abstract……II", "", "摘要", "摘要"};
  EXPECT_EQ(st::abstract_idx(text_window(texts)), 1u);
  const st::Roles roles = {Role::kFrontMatter, Role::kContents,    Role::kContents,
                           Role::kEmpty,       Role::kTextBox,     Role::kFrontMatter};
  EXPECT_EQ(st::abstract_idx(st::window(paras_of(texts), roles, 6)), 5u);
  const st::Roles skipped = {Role::kFrontMatter, Role::kSkipped, Role::kListOfFigures,
                             Role::kEmpty,       Role::kTableCell, Role::kFrontMatter};
  EXPECT_EQ(st::abstract_idx(st::window(paras_of(texts), skipped, 6)), 3u);  // the table cell, after the copy
  std::vector<std::string> late = repeat("正文", 30);
  late.push_back("摘要");
  EXPECT_EQ(st::abstract_idx(text_window(late)), std::nullopt);
  EXPECT_EQ(st::abstract_idx(st::window(paras_of(late), {}, 40)), 30u);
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
    const st::Texts look = st::look_ahead(text_window(texts).texts, c.idx);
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
  EXPECT_TRUE(st::has_keywords(st::look_ahead(text_window(texts).texts, 0)));
  texts.insert(texts.begin() + 1, "正文");  // now the 15th
  EXPECT_FALSE(st::has_keywords(st::look_ahead(text_window(texts).texts, 0)));
}

TEST(Abstract, BodyLength) {
  struct Case {
    st::Texts look;
    std::string run_in;
    std::string body;
    std::int64_t len;
  };
  const std::vector<Case> cases = {
      {{}, "", "", 0},
      {{"本文", "", "研究 格式"}, "", "本文研究 格式", 6},
      // The English title and the keywords lines are left out, the English body counts.
      {{"ABSTRACT", "This thesis", "Key Words: a", "关键词：格式", "ends"}, "", "This thesisends", 14},
      {{"Abstract of the work", "正文"}, "", "正文", 2},
      {{"A B S T R A C T", "[Abstract] x", "【ABSTRACT】", "正文"}, "", "正文", 2},
      // A keywords line does not end the walk.
      {{"甲", "关键字：乙", "丙"}, "", "甲丙", 2},
      {{"a\u3000b\u00a0c\td"}, "", "a\u3000b\u00a0c\td", 4},
      // The text after a run-in label comes first.
      {{}, "本文研究", "本文研究", 4},
      {{"续", "关键词：x"}, "本文", "本文续", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(st::abstract_body(c.look, c.run_in), c.body) << c.body;
    EXPECT_EQ(st::abstract_len(c.look, c.run_in), c.len) << c.body;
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
      {"学术诚信声明", true},       {"原创声明", true},
      {"版权声明", true},           {"独创性声明", true},             {"学位论文独创性声明", true},
      // Read without white space.
      {"原 创 性 声 明", true},     {"声　明", true},                 {"学位论文版权使用授权书 ", true},
      // 郑重声明 and 声明书 name the page wherever they stand.
      {"本人郑重声明：所呈交的论文是本人在导师指导下独立完成的研究成果。", true},
      {"郑重声明：", true},         {"声明书附后", true},
      // A short text that ends with 声明 or 声明书 names the page itself.
      {"毕业设计（论文）声明书", true}, {"声明", true}, {"声明书", true},
      {"独创性（或创新性）声明", true}, {twenty, true}, {"我" + twenty, false},
      // Only the ending counts for other words.
      {"声明：", false}, {"关于声明的说明", false}, {"论文撰写人承诺书", false},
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
    EXPECT_EQ(st::ack_hit(paras_of({"第一章 绪论", c.text, "正文"}), {}), c.title) << c.text;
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
    EXPECT_EQ(st::appx_hit(paras_of({"第一章 绪论", c.text}), {}), c.title) << c.text;
  }
}

TEST(Titles, SearchedInTheWholeDocument) {
  std::vector<std::string> texts = repeat("正文", 500);
  EXPECT_FALSE(st::ack_hit(paras_of(texts), {}));
  EXPECT_FALSE(st::appx_hit(paras_of(texts), {}));
  texts.push_back("致  谢");
  texts.push_back("附 录 B");
  EXPECT_TRUE(st::ack_hit(paras_of(texts), {}));
  EXPECT_TRUE(st::appx_hit(paras_of(texts), {}));
}

TEST(Titles, OnlyWhereTheRoleAllowsATitle) {
  struct Case {
    Role role;
    bool title;
  };
  const std::vector<Case> cases = {
      {Role::kBackMatter, true}, {Role::kHeading, true},   {Role::kTitle, true},
      {Role::kTableCell, true},  {Role::kTextBox, false},  {Role::kContents, false},
      {Role::kSkipped, false},   {Role::kListOfFigures, false},
  };
  const Paras paras = paras_of({"正文", "致谢", "附录A"});
  for (const Case& c : cases) {
    const st::Roles roles = {Role::kBodyText, c.role, c.role};
    EXPECT_EQ(st::ack_hit(paras, roles), c.title) << zudovudud::role_name(c.role);
    EXPECT_EQ(st::appx_hit(paras, roles), c.title) << zudovudud::role_name(c.role);
  }
}

// --- the whole check ----------------------------------------------------------------------------

TEST(CheckStructuralPages, EmptyDocumentGivesSixHints) {
  const Issues got = check_texts({});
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
      // The text after a run-in label is the abstract.
      {{"摘要：" + chars(300)}, {kNoKeywords}},
      {{"摘要：" + chars(60), kw}, {short_abstract(60)}},
      {{"【摘要】" + chars(60), chars(40), kw}, {abstract_ok(100)}},
      {{"摘　　要：" + chars(300), kw}, {abstract_ok(300)}},
      // A title that merely begins with the word keeps its own text out.
      {{"摘要" + chars(300), kw}, {short_abstract(0)}},
  };
  for (const Case& c : cases) {
    Issues want = {kNoCover};
    want.insert(want.end(), c.abstract_issues.begin(), c.abstract_issues.end());
    want.insert(want.end(), {kNoDeclaration, kNoHeadingStyles, kNoAck, kNoAppendix});
    const Issues got = check_texts(c.texts);
    EXPECT_EQ(got, want) << show(got);
  }
}

TEST(CheckStructuralPages, AbstractTitleAtTheWindowsEnd) {
  std::vector<std::string> texts = repeat("", 29);
  texts.push_back("摘要");
  texts.push_back(chars(300));
  texts.push_back("关键词：格式");
  const Issues got = check_texts(texts);
  ASSERT_EQ(got.size(), 7u) << show(got);
  EXPECT_EQ(got[1], kNoKeywords);
  EXPECT_EQ(got[2], short_abstract(0));
}

TEST(CheckStructuralPages, HeadingStyleHint) {
  struct Case {
    std::int64_t builtin, custom;
    bool toc_from_outline;
    std::optional<Issue> want;
  };
  const std::vector<Case> cases = {
      {0, 0, false, kNoHeadingStyles},
      // Numbered headings in plain text or custom styles give no contents list.
      {0, 12, false, kNoHeadingStyles},
      {1, 0, false, heading_styles(1)},
      {3, 2, false, heading_styles(3)},
      {25, 0, false, heading_styles(25)},
      // A contents field built from outline levels needs no hint.
      {0, 0, true, std::nullopt},
      {0, 12, true, std::nullopt},
      {25, 0, true, heading_styles(25)},
  };
  for (const Case& c : cases) {
    const Issues got = check_texts({}, stats(c.builtin, c.custom, c.toc_from_outline));
    Issues want = {kNoCover, kNoAbstract, kNoDeclaration, kNoAck, kNoAppendix};
    if (c.want) want.insert(want.begin() + 3, *c.want);
    EXPECT_EQ(got, want) << c.builtin << "+" << c.custom << " " << c.toc_from_outline << "\n" << show(got);
  }
}

TEST(CheckStructuralPages, CompleteThesisInRuleOrder) {
  std::vector<std::string> texts = {
      "某某大学", "本科毕业论文", "论文题目：学位论文格式检查", "作者姓名：张三", "指导教师：李四",
      "专业：计算机科学与技术", "2024年6月", "", "学位论文原创性声明", "本人郑重声明……",
      "摘  要", chars(150), chars(150), "关键词：学位论文；格式", "ABSTRACT", "Thesis text.",
      "Key Words: thesis",
  };
  for (int i = 0; i < 40; ++i) texts.push_back("正文" + std::to_string(i));
  texts.push_back("致 谢");
  texts.push_back("附录A");
  const Issues got = check_texts(texts, stats(8, 1));
  // The abstract: 300 characters, Thesis text. and 正文0 to 正文7.
  const Issues want = {kCoverComplete, abstract_ok(335), kDeclaration, heading_styles(8), kAck, kAppendix};
  EXPECT_EQ(got, want) << show(got);
}

TEST(CheckStructuralPages, SevenHintsInRuleOrder) {
  // The chapter heading is the body start: the abstract ends before it.
  const std::vector<std::string> texts = {"学位论文", "姓名：张三", "摘要", "很短的摘要。", "第一章 绪论",
                                          "致谢……45", "附录……50"};
  const Issues got = check_texts(texts, stats(0, 3));
  const Issues want = {cover_missing("学校/单位名、论文题目、导师姓名、专业/学科、日期"),
                       kNoKeywords,
                       short_abstract(6),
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
  Issues got = check_texts(texts);
  EXPECT_EQ(got, (Issues{kNoCover, kNoAbstract, kNoDeclaration, kNoHeadingStyles, kAck, kNoAppendix})) << show(got);
  texts.erase(texts.begin());
  got = check_texts(texts);
  EXPECT_EQ(got, (Issues{cover_missing("学校/单位名、论文题目、作者姓名、导师姓名、专业/学科、日期"), kNoAbstract,
                         kDeclaration, kNoHeadingStyles, kAck, kNoAppendix}))
      << show(got);
}

TEST(CheckStructuralPages, LookedForBeforeTheBodyStart) {
  const std::string cover = ps({"某某大学", "本科毕业论文", "论文题目：x", "作者姓名：x", "指导教师：x", "专业：x",
                                "2024年6月"});
  const std::string abstract = ps({"摘要", chars(150), "关键词：格式"});
  const std::string chapter = ps({"第一章 绪论", "正文。"});
  struct Case {
    std::string name, body;
    std::size_t body_start;
    Issues want;
  };
  const std::vector<Case> cases = {
      {"far from the start, before the first chapter",
       ps(repeat("", 35)) + cover + ps(repeat("", 5)) + p("学位论文原创性声明") + abstract + chapter, 51,
       {kCoverComplete, abstract_ok(150), kDeclaration, kNoHeadingStyles, kNoAck, kNoAppendix}},
      {"after the body start", p("封面") + chapter + cover + abstract + p("学位论文原创性声明"), 1,
       {kNoCoverBeforeBody, kNoAbstractBeforeBody, kNoDeclaration, kNoHeadingStyles, kNoAck, kNoAppendix}},
      {"the abstract's look-ahead ends at the body start", cover + p("摘要") + p(chars(60)) + chapter +
       p("关键词：x"), 9,
       {kCoverComplete, kNoKeywords, short_abstract(60), kNoDeclaration, kNoHeadingStyles, kNoAck, kNoAppendix}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Doc doc(c.body);
    ASSERT_EQ(doc.view.body_start(), c.body_start);
    const Issues got = fc::check_structural_pages(doc.paras, fc::Stats{}, doc.view);
    EXPECT_EQ(got, c.want) << show(got);
  }
}

TEST(CheckStructuralPages, CoverFormsInTablesAndTextBoxes) {
  const std::string chapter = ps({"第一章 绪论", "正文。"});
  struct Case {
    std::string name, front;
    Issue cover;
  };
  const std::vector<Case> cases = {
      {"a form in a table", p("本科毕业论文") + table({"学    院", "x", "题    目", "x"}) +
       table({"姓    名", "x", "指导教师", "x", "专    业", "x", "日    期", "x"}), kCoverComplete},
      {"text boxes, and a box of alternate content",
       text_box({"本科毕业论文", "某某大学"}) + alternate_box({"论文题目：x", "作者姓名：x"}) +
       text_box({"指导教师：x", "专业：x", "2024年6月"}), kCoverComplete},
      {"contents lines hold no cover", p("本科毕业论文") + p("某某大学") + p("目录") +
       toc_field({"论文题目与作者简介……I", "指导教师评语……II", "专业术语……III", "2024年6月……IV"}),
       cover_missing("论文题目、作者姓名、导师姓名、专业/学科、日期")},
      {"nor does a contents line give the cover", toc_field({"学位论文原创性声明……I"}), kNoCoverBeforeBody},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Doc doc(c.front + chapter);
    ASSERT_TRUE(doc.view.body_start().has_value()) << testing::PrintToString(doc.roles());
    const Issues got = fc::check_structural_pages(doc.paras, fc::Stats{}, doc.view);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], c.cover) << show(got) << testing::PrintToString(doc.roles());
  }
}

TEST(CheckStructuralPages, NoStructuralTitlesInTextBoxesContentsOrCopies) {
  const Doc doc(toc_field({"摘要……I", "学位论文原创性声明……II", "致谢……45", "附录A……50"}) +
                text_box({"摘要", "致谢", "附录"}) + alternate_box({"原创性声明", "Acknowledgements", "Appendix"}) +
                ps({"第一章 绪论", "正文。"}));
  const std::vector<std::string> roles = doc.roles();
  ASSERT_EQ(roles.size(), 17u);
  EXPECT_EQ(std::vector<std::string>(roles.begin(), roles.begin() + 4), repeat("contents", 4));
  EXPECT_EQ(std::vector<std::string>(roles.begin() + 5, roles.begin() + 8), repeat("text_box", 3));
  EXPECT_EQ(std::vector<std::string>(roles.begin() + 9, roles.begin() + 12), repeat("text_box", 3));
  EXPECT_EQ(std::vector<std::string>(roles.begin() + 12, roles.begin() + 15), repeat("skipped", 3));
  const Issues got = fc::check_structural_pages(doc.paras, fc::Stats{}, doc.view);
  EXPECT_EQ(got, (Issues{kNoCoverBeforeBody, kNoAbstractBeforeBody, kNoDeclaration, kNoHeadingStyles, kNoAck,
                         kNoAppendix}))
      << show(got);
  // The same titles as paragraphs of their own are seen.
  const Doc plain(ps({"原创性声明", "摘要", chars(120), "关键词：x", "第一章 绪论", "正文。", "致谢", "附录"}));
  EXPECT_EQ(fc::check_structural_pages(plain.paras, fc::Stats{}, plain.view),
            (Issues{kNoCoverBeforeBody, abstract_ok(120), kDeclaration, kNoHeadingStyles, kAck, kAppendix}));
}

// --- real theses -------------------------------------------------------------------------------

namespace {

Issues check_corpus_thesis(const std::string& name, const fc::Stats& s) {
  zudovudud::Package package(qmtest::corpus_path("theses/" + name));
  return fc::check_structural_pages(package.records(), s, package.view());
}

}  // namespace

TEST(CheckStructuralPages, RealTheses) {
  QM_REQUIRE_CORPUS();
  // Fudan 2023: the cover says 本科毕业论文 and spaces out its labels (姓    名,
  // 专    业); the abstract (after the contents) is a placeholder, Test; no
  // declaration keyword (its page is titled 论文撰写人承诺书); 致谢 near the
  // end, no appendix.
  Issues got = check_corpus_thesis("fudan-undergrad-2023.docx", stats(0, 0));
  EXPECT_EQ(got, (Issues{kCoverComplete, short_abstract(43), kNoDeclaration, kNoHeadingStyles, kAck, kNoAppendix}))
      << show(got);
  // BUPT 2017: 密级 and 硕士学位论文 on the cover, 专    业 spaced out; its abstract
  // title is 摘　要 with an ideographic space, the 35th paragraph; its
  // declaration is titled 独创性（或创新性）声明; 致谢 at the end.
  got = check_corpus_thesis("bupt-master-2017.docx", stats(40, 2));
  EXPECT_EQ(got, (Issues{kCoverComplete, abstract_ok(2944), kDeclaration, heading_styles(40), kAck, kNoAppendix}))
      << show(got);
  // SXU 2017: 学  位  论  文 spaced out, the cover's fields in text boxes (and
  // their fallback copies), no 题目 label; the keywords line is the 31st paragraph.
  got = check_corpus_thesis("sxu-undergrad-2017.docx", stats(46, 0, true));
  EXPECT_EQ(got, (Issues{cover_missing("论文题目"), abstract_ok(552), kNoDeclaration, heading_styles(46), kAck,
                         kNoAppendix}))
      << show(got);
  // Tongji 2017: the cover in text boxes, the declaration pages from the 83rd
  // paragraph on; a contents field from outline levels.
  got = check_corpus_thesis("tongji-master-2017.docx", stats(0, 0, true));
  EXPECT_EQ(got, (Issues{cover_missing("论文题目"), abstract_ok(1698), kDeclaration, kAck, kNoAppendix})) << show(got);
}
