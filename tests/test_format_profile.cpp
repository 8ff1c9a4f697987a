// Profile extraction and the profile command, on templates built from literal
// parts and on the real templates of the corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "format_checker/format_checker.hpp"
#include "format_profile/format_profile.hpp"
#include "profile_fixture.hpp"
#include "pyc/errors.hpp"
#include "pyc/json.hpp"
#include "support/fixtures.hpp"
#include "support/py_oracle.hpp"

namespace fs = std::filesystem;
using format_profile::Json;

namespace {

std::string dumps(const Json& v) { return pyc::json::dumps(v); }

Json extract_fixture(bool with_styles = true, bool with_comments = true,
                     const std::string& ns = qmtest::kW) {
  qmtest::TempDir dir;
  const fs::path p = dir / "模板.docx";
  qmtest::make_template(p, with_styles, with_comments, ns);
  return format_profile::extract(p);
}

// The golden profile text: a reviewed file under tests/fixtures.
void expect_golden(const Json& profile, const std::string& name) {
  const std::string actual = format_profile::profile_json_text(profile);
  const fs::path golden = qmtest::fixture_path("format_profile/" + name);
  if (!fs::exists(golden) || qmtest::read_bytes(golden) != actual) {
    const fs::path seen = fs::temp_directory_path() / ("actual-" + name);
    qmtest::write_bytes(seen, actual);
    ADD_FAILURE() << "profile differs from " << golden << "; ours is in " << seen;
  }
}

}  // namespace

TEST(Extract, FixtureTemplateMatchesReviewedProfile) {
  expect_golden(extract_fixture(), "template.json");
}

TEST(Extract, VariantsMatchReviewedProfiles) {
  expect_golden(extract_fixture(false, true), "template-no-styles.json");
  expect_golden(extract_fixture(true, false), "template-no-comments.json");
}

TEST(Extract, PythonReadsAndWritesTheSameText) {
  QM_REQUIRE_PYTHON();
  const std::string text = format_profile::profile_json_text(extract_fixture());
  const std::string again = qmtest::py_run(
      "import json,sys\n"
      "v=json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
      "sys.stdout.buffer.write(json.dumps(v, ensure_ascii=False, indent=2).encode('utf-8'))\n",
      text);
  EXPECT_EQ(again, text);
}

TEST(Extract, WhatTheProfileTakesFromStylesCommentsAndPages) {
  const Json p = extract_fixture();
  // Level 1: the custom chapter style is used twice, Heading1 once.
  EXPECT_EQ(p["headingStyles"]["1"]["styleId"], "Chapter");
  EXPECT_EQ(p["headingStyles"]["1"]["size"], "小三");  // the comment's size replaces "30"
  EXPECT_EQ(p["headingStyles"]["1"]["from_comment"], true);
  EXPECT_EQ(p["headingStyles"]["1"]["outline_level"], 1);
  EXPECT_EQ(p["headings"]["1"]["styleId"], "Chapter");  // last level-1 style of the styles part
  EXPECT_EQ(p["headings"]["1"]["size"], "30");
  // Level 2: "不加粗" states not bold.
  EXPECT_EQ(p["levels"]["2"]["bold"], false);
  // Body: the exact Normal beats the prefix candidate Body Text 3.
  EXPECT_EQ(p["body"]["styleId"], "Normal");
  EXPECT_EQ(p["levels"]["body"]["zh_font"], "宋体");
  EXPECT_EQ(p["levels"]["body"]["line_rule"], "exact");
  EXPECT_EQ(p["levels"]["body"]["line_val"], 20);
  // 「大纲级别正文文本」 does not make the abstract comment a body comment.
  EXPECT_TRUE(p["spec"]["cats"].contains("abstract"));
  EXPECT_EQ(p["spec"]["abstract"]["indent_chars"], 2);
  // The reference comment splits into heading and entries.
  EXPECT_EQ(p["spec"]["reference_heading"]["zh_font"], "黑体");
  EXPECT_EQ(p["spec"]["reference"]["hanging_cm"], 0.74);
  EXPECT_EQ(dumps(p["spec"]["page"]),
            R"({"top_cm": 2.5, "bottom_cm": 2.5, "left_cm": 3.0, "right_cm": 2.5, "header_cm": 1.5, "footer_cm": 1.75})");
  EXPECT_EQ(dumps(p["page"]),
            R"({"top": "1440", "bottom": "1440", "left": "1701", "right": "1418", "header": "851", "footer": "992", "gutter": "0"})");
  EXPECT_EQ(dumps(p["tables"]), R"({"threeLine": true, "note": "模板含三线表样例（判定为三线表规范）"})");
  EXPECT_EQ(p["comment_count"], 8);  // the comment without a requirement counts too
  EXPECT_EQ(p["spec"]["comment_count"], 8);
}

// A cover set up on its own section (other margins, no footer) before the
// longer body section: the profile's page and its summary line are the body's.
TEST(Extract, PageIsTheMainSections) {
  auto sect = [](const char* top, const char* left, const char* footer) {
    return std::string(R"(<w:sectPr><w:pgMar w:top=")") + top + R"(" w:bottom=")" + top + R"(" w:left=")" + left +
           R"(" w:right="1418" w:header="851" w:footer=")" + footer + R"(" w:gutter="0"/></w:sectPr>)";
  };
  auto body_of = [&](int cover_paras, int body_paras) {
    std::string body = qmtest::w_para("学位论文");
    for (int i = 1; i < cover_paras; ++i) body += qmtest::w_para("封面");
    body += "<w:p><w:pPr>" + sect("2268", "1134", "0") + "</w:pPr></w:p>";
    for (int i = 0; i < body_paras; ++i) body += qmtest::w_para("正文段落。");
    return body + sect("1440", "1701", "992");
  };
  qmtest::TempDir dir;
  const fs::path p = dir / "t.docx";
  qmtest::make_docx(p, body_of(2, 4));
  Json prof = format_profile::extract(p);
  EXPECT_EQ(dumps(prof["page"]),
            R"({"top": "1440", "bottom": "1440", "left": "1701", "right": "1418", "header": "851", "footer": "992", "gutter": "0"})");
  EXPECT_NE(format_profile::profile_summary_block(prof).find("- 页边距：上 2.54cm ｜ 下 2.54cm ｜ 左 3.00cm ｜ 右 2.50cm\n"),
            std::string::npos)
      << format_profile::profile_summary_block(prof);
  // A cover longer than the body is the main section.
  qmtest::make_docx(p, body_of(6, 4));
  prof = format_profile::extract(p);
  EXPECT_EQ(prof["page"]["top"], "2268");
  EXPECT_EQ(prof["page"]["footer"], "0");
}

TEST(Extract, ContentsLinesAreNeitherReferenceHeadingNorStructuralTitle) {
  const Json p = extract_fixture();
  // The contents line "参考文献<tab>45" comes first; the examples still come
  // from the real list after the real heading (blanks before [2] dropped,
  // full-width brackets not taken).
  EXPECT_EQ(dumps(p["refExample"]),
            R"(["[1] 张三. 论文格式研究[J]. 图书馆学报, 2020, 12(3): 1-10.", "[2] Smith J. Thesis Formatting[M]. Beijing: Press, 2019."])");
  // The acknowledgements' title comes from the real 致谢 page (bold, 黑体,
  // centred), not from the contents line "致谢……46".
  EXPECT_EQ(dumps(p["spec"]["cats"]["ack_title"]),
            R"({"zh_font": "黑体", "sz": 32, "bold": true, "align": "center"})");
  EXPECT_EQ(dumps(p["spec"]["cats"]["ack"]), R"({"indent_type": "first", "indent_chars": 2})");
  // The reference entry is the first bracketed line after the heading: the
  // blue instruction between them is passed over.
  EXPECT_EQ(dumps(p["spec"]["cats"]["reference_heading"]),
            R"({"zh_font": "黑体", "size": "小三", "sz": 30, "align": "center"})");
}

TEST(Extract, TemplatesWithoutStylesOrCommentsStillYieldAProfile) {
  const Json no_styles = extract_fixture(false, true);
  EXPECT_EQ(dumps(no_styles["headings"]), "{}");
  EXPECT_TRUE(no_styles["body"].is_null());
  // Without a style map only the built-in ids give anchors: level 1's most
  // used style is the custom Chapter, which gives none.
  ASSERT_EQ(no_styles["headingStyles"].size(), 1u);
  EXPECT_EQ(no_styles["headingStyles"]["2"]["name"], "Heading2");  // the id stands for the name
  EXPECT_EQ(no_styles["headingStyles"]["2"]["xml"], "");

  const Json no_comments = extract_fixture(true, false);
  EXPECT_EQ(no_comments["comment_count"], 0);
  EXPECT_TRUE(no_comments["spec"]["page"].is_null());
  EXPECT_FALSE(no_comments["headingStyles"]["1"].contains("from_comment"));
  EXPECT_EQ(no_comments["spec"].size(), 26u);

  const Json other_ns = extract_fixture(true, true, "urn:example:not-word");
  EXPECT_EQ(other_ns["comment_count"], 0);
  EXPECT_EQ(dumps(other_ns["spec"]["cats"]), dumps(no_comments["spec"]["cats"]));
}

TEST(Extract, NotAPackageIsAClearError) {
  qmtest::TempDir dir;
  const fs::path p = dir / "not.docx";
  qmtest::write_bytes(p, "this is not a zip archive");
  try {
    format_profile::extract(p);
    FAIL() << "no error";
  } catch (const pyc::Error& e) {
    EXPECT_EQ(e.kind(), "BadZipFile");
    EXPECT_EQ(std::string(e.what()), "File is not a zip file");
  }
  EXPECT_THROW(format_profile::extract(dir / "missing.docx"), pyc::Error);
  const fs::path no_doc = dir / "nodoc.docx";
  qmtest::make_package(no_doc, {{"word/styles.xml", qmtest::tpl_styles()}});
  EXPECT_THROW(format_profile::extract(no_doc), pyc::Error);
}

// --- the command ---------------------------------------------------------

namespace {

struct CmdRun {
  int status = 0;
  std::string out;
};
CmdRun run_cmd(std::vector<std::string> argv) {
  std::ostringstream out;
  CmdRun r;
  r.status = format_profile::main(argv, out);
  r.out = out.str();
  return r;
}

}  // namespace

TEST(Command, UsageAndOutputForms) {
  qmtest::TempDir dir;
  const fs::path tpl = dir / "模板.docx";
  qmtest::make_template(tpl);
  const std::string usage = "用法: format-profile 模板.docx [-o profile.json]\n";
  const std::string json = format_profile::profile_json_text(format_profile::extract(tpl));

  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string out;
  } cases[] = {
      {{"format-profile"}, 1, usage},
      {{"format-profile", tpl.string()}, 0, json + "\n"},
      {{"format-profile", tpl.string(), "-o"}, 1, usage},
      {{"format-profile", tpl.string(), "-o", ""}, 0, json + "\n"},
  };
  for (const Case& c : cases) {
    const CmdRun r = run_cmd(c.argv);
    EXPECT_EQ(r.status, c.status) << c.argv.size();
    EXPECT_EQ(r.out, c.out) << c.argv.size();
  }

  const fs::path out = dir / "画像.json";
  const CmdRun r = run_cmd({"format-profile", tpl.string(), "-o", out.string(), "ignored"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "已写出格式画像 -> " + out.string() + "\n");
  EXPECT_EQ(qmtest::read_bytes(dir / "画像.json"), json);
  EXPECT_NE(json.find("\"source\": \"模板.docx\""), std::string::npos);  // not escaped
}

TEST(Command, FailuresWriteNothing) {
  qmtest::TempDir dir;
  const fs::path tpl = dir / "t.docx";
  qmtest::make_template(tpl);
  const std::string before = qmtest::read_bytes(tpl);
  // "-o" first: element 1 is taken as the template and does not exist.
  std::ostringstream out;
  std::vector<std::string> argv = {"format-profile", "-o", (dir / "p.json").string(), tpl.string()};
  EXPECT_THROW(format_profile::main(argv, out), pyc::Error);
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(fs::exists(dir / "p.json"));
  // The template itself as output is refused before anything is written.
  argv = {"format-profile", tpl.string(), "-o", (dir / "." / "t.docx").string()};
  EXPECT_THROW(format_profile::main(argv, out), pyc::Error);
  EXPECT_EQ(qmtest::read_bytes(tpl), before);
  // An unwritable destination: the error reaches the caller, nothing printed.
  argv = {"format-profile", tpl.string(), "-o", (dir / "no" / "such" / "p.json").string()};
  EXPECT_THROW(format_profile::main(argv, out), pyc::Error);
  EXPECT_EQ(out.str(), "");
}

TEST(Extract, UnstyledParagraphsUseTheStyleSheetsDefaultParagraphStyle) {
  // Chinese editions of Word store Normal under the id "a"; a title-like Body
  // Text style used once must not become the body style.
  const std::string styles =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<w:styles xmlns:w=\"" + qmtest::kW + "\">"
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"a\"><w:name w:val=\"Normal\"/>"
      "<w:rPr><w:rFonts w:eastAsia=\"宋体\"/><w:sz w:val=\"24\"/></w:rPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"a6\"><w:name w:val=\"Body Text\"/>"
      "<w:pPr><w:jc w:val=\"center\"/></w:pPr><w:rPr><w:b/><w:sz w:val=\"44\"/></w:rPr></w:style></w:styles>";
  std::string body = qmtest::w_para("学位论文", "a6");
  for (int i = 0; i < 5; ++i) body += qmtest::w_para("正文段落。");
  qmtest::TempDir dir;
  const fs::path p = dir / "t.docx";
  qmtest::make_docx(p, body, {{"word/styles.xml", styles}});
  const Json prof = format_profile::extract(p);
  EXPECT_EQ(prof["body"]["styleId"], "a");
  EXPECT_EQ(dumps(prof["levels"]["body"]), R"({"zh_font": "宋体", "sz": 24})");
}

// Chinese Word and WPS store the built-in heading styles under ids such as
// "1", "2", "3" named heading 1 to heading 3: the profile's headings list
// them as it lists Heading1 to Heading3.
TEST(Extract, BuiltinHeadingStylesUnderOtherIds) {
  std::string styles = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<w:styles xmlns:w=\"" + qmtest::kW + "\">";
  for (int i = 1; i <= 4; ++i) {
    const std::string n = std::to_string(i);
    styles += R"(<w:style w:type="paragraph" w:styleId=")" + n + R"("><w:name w:val="heading )" + n +
              R"("/><w:rPr><w:rFonts w:eastAsia="黑体"/><w:sz w:val=")" + std::to_string(36 - 4 * i) +
              R"("/></w:rPr></w:style>)";
  }
  styles += R"(<w:style w:type="paragraph" w:styleId="a5"><w:name w:val="heading 1 x"/></w:style></w:styles>)";
  qmtest::TempDir dir;
  const fs::path p = dir / "t.docx";
  qmtest::make_docx(p, qmtest::w_para("第一章 绪论", "1"), {{"word/styles.xml", styles}});
  const Json prof = format_profile::extract(p);
  std::string got;
  for (auto it = prof["headings"].begin(); it != prof["headings"].end(); ++it)
    got += it.key() + ":" + it->value("styleId", std::string()) + "/" + it->value("size", std::string()) + " ";
  // Level 4 is not kept; a name that only begins like one is no built-in style.
  EXPECT_EQ(got, "1:1/32 2:2/28 3:3/24 ");
}

// A template whose sample table is drawn only by its table style, "Table Grid"
// under the id a3, which inherits the grid along basedOn: the template asks
// for no three-line tables.
TEST(Extract, TableSamplesReadTheTableStyleChain) {
  const std::string grid =
      R"(<w:tblBorders><w:top w:val="single" w:sz="4"/><w:left w:val="single" w:sz="4"/>)"
      R"(<w:bottom w:val="single" w:sz="4"/><w:right w:val="single" w:sz="4"/>)"
      R"(<w:insideH w:val="single" w:sz="4"/><w:insideV w:val="single" w:sz="4"/></w:tblBorders>)";
  const std::string styles = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<w:styles xmlns:w=\"" + qmtest::kW +
                             R"("><w:style w:type="table" w:styleId="a2"><w:name w:val="Grid Base"/><w:tblPr>)" + grid +
                             R"(</w:tblPr></w:style><w:style w:type="table" w:styleId="a3"><w:name w:val="Table Grid"/>)"
                             R"(<w:basedOn w:val="a2"/></w:style></w:styles>)";
  const std::string row = "<w:tr><w:tc>" + qmtest::w_para("甲") + "</w:tc><w:tc>" + qmtest::w_para("1") + "</w:tc></w:tr>";
  const std::string data = R"(<w:tbl><w:tblPr><w:tblStyle w:val="a3"/></w:tblPr>)" + row + row + "</w:tbl>";
  qmtest::TempDir dir;
  const fs::path p = dir / "t.docx";
  qmtest::make_docx(p, qmtest::w_para("第一章 绪论") + data, {{"word/styles.xml", styles}});
  EXPECT_EQ(dumps(format_profile::extract(p)["tables"]),
            R"({"threeLine": false, "note": "模板含框线/竖线表格样例（非标准三线表）"})");
}

TEST(Extract, RealTemplatesAgreeWithTheirStylesAndComments) {
  struct Pin {
    const char* file;
    int comments;
    const char* heading_styles;  // level:styleId
    const char* levels;          // level zh_font/sz
    const char* body_style;
  } pins[] = {
      // Headings in styles "2"/"3"/"4" named heading 1..3 (22pt, 16pt, 16pt),
      // while the headings themselves show 15pt 黑体, 14pt 宋体 and 12pt 楷体
      // and the body 12pt 宋体 (10.5pt in Normal); the comments, their sizes
      // written with digits (1级标题 小3号, 2级标题 4号, 3级标题 小4号), agree,
      // and ask a new page for level 1 ("每个一级标题需新起一页").
      {"templates/scu-undergrad-software-with-comments.docx", 44, "1:2 2:3 3:4",
       "1:黑体/30 2:宋体/28 3:楷体/24 body:宋体/24", "1"},
      // Eight comments, none stating a format; the headings use no heading
      // style, so their levels hold nothing; body from the default style a0.
      {"templates/sjtu-undergrad-2026-with-comments.docx", 8, "", "1:-/- 2:-/- 3:-/- body:宋体/24", "a0"},
      // No heading style for the chapters; body text shows 宋体 12pt.
      {"templates/dlnu-master-2018-sample.docx", 0, "2:2 3:3", "1:-/- 2:黑体/28 3:黑体/28 body:宋体/24", "a"},
      {"templates/dlnu-master-2018-cover.docx", 0, "", "1:-/- 2:-/- 3:-/- body:-/-", "a"},
  };
  for (const Pin& pin : pins) {
    const fs::path path = qmtest::corpus_path(pin.file);
    if (!fs::exists(path)) GTEST_SKIP() << "corpus not present";
    const Json p = format_profile::extract(path);
    EXPECT_EQ(p["comment_count"], pin.comments) << pin.file;
    std::string hs, lv;
    for (auto it = p["headingStyles"].begin(); it != p["headingStyles"].end(); ++it)
      hs += (hs.empty() ? "" : " ") + it.key() + ":" + it->value("styleId", std::string());
    for (const char* k : {"1", "2", "3", "body"}) {
      const Json& l = p["levels"][k];
      lv += std::string(lv.empty() ? "" : " ") + k + ":" + l.value("zh_font", std::string("-")) + "/" +
            (l.contains("sz") ? std::to_string(l["sz"].get<int>()) : std::string("-"));
    }
    EXPECT_EQ(hs, pin.heading_styles) << pin.file;
    EXPECT_EQ(lv, pin.levels) << pin.file;
    EXPECT_EQ(p["body"].value("styleId", std::string()), pin.body_style) << pin.file;
  }
  const Json scu = format_profile::extract(qmtest::corpus_path(pins[0].file));
  EXPECT_EQ(scu["levels"]["1"]["page_break_before"], true);
}

// --- what the template's own paragraphs show ---------------------------------------

namespace {

// A template whose headings set their look directly: Normal (10.5pt,
// justified), Heading1 (22pt bold, 17/16.5 pt around, 578 in 240ths of a
// line), Heading2 (黑体 16pt, one line before and 0 lines after, twips written
// beside both), a contents style.
std::string shown_styles() {
  return qmtest::w_part("styles", R"(
<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/>
<w:pPr><w:jc w:val="both"/></w:pPr><w:rPr><w:sz w:val="21"/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="Normal"/>
<w:pPr><w:spacing w:before="340" w:after="330" w:line="578" w:lineRule="auto"/><w:outlineLvl w:val="0"/></w:pPr>
<w:rPr><w:b/><w:sz w:val="44"/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="Heading2"><w:name w:val="heading 2"/><w:basedOn w:val="Normal"/>
<w:pPr><w:spacing w:before="312" w:beforeLines="100" w:after="156" w:afterLines="0"/><w:outlineLvl w:val="1"/></w:pPr>
<w:rPr><w:rFonts w:eastAsia="黑体"/><w:sz w:val="32"/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="TOC1"><w:name w:val="toc 1"/><w:basedOn w:val="Normal"/></w:style>
)");
}

// A chapter heading as the template sets it: 15pt 黑体 (`font`), centred,
// 0/0 pt around, 1.5 lines.
std::string shown_chapter(const std::string& text, const std::string& font) {
  return qmtest::w_para(text, "Heading1",
                        R"(<w:spacing w:before="0" w:after="0" w:line="360" w:lineRule="auto"/><w:jc w:val="center"/>)",
                        R"(<w:rFonts w:eastAsia=")" + font + R"("/><w:sz w:val="30"/>)");
}

std::string cell_table(const std::string& cell_para) {
  return "<w:tbl><w:tr><w:tc>" + cell_para + "</w:tc><w:tc>" + cell_para + "</w:tc></w:tr></w:tbl>";
}

// The view of a template made of `body` (the children of w:body) under
// shown_styles(), and what its levels show.
struct ShownTemplate {
  qmtest::TempDir dir;
  fs::path path;
  Json profile;
  explicit ShownTemplate(const std::string& body, const std::string& comments = "") : path(dir / "模板.docx") {
    qmtest::Parts parts = {{"word/styles.xml", shown_styles()}};
    if (!comments.empty()) parts.push_back({"word/comments.xml", comments});
    qmtest::make_docx(path, body, parts);
    profile = format_profile::extract(path);
  }
};

std::string comments_part(const std::vector<std::string>& texts) {
  std::string x;
  for (std::size_t i = 0; i < texts.size(); ++i)
    x += R"(<w:comment w:id=")" + std::to_string(i) + R"(" w:author="A"><w:p><w:r><w:t>)" + texts[i] +
         "</w:t></w:r></w:p></w:comment>";
  return qmtest::w_part("comments", x);
}

}  // namespace

// Levels take what the template's own headings and body text show in place of
// their style definitions; contents lines and table cells are none of them, a
// style's space in lines gives no points, and the comments win over both.
// Checked against that profile, the template's own paragraphs break only what
// a comment asks otherwise.
TEST(Extract, LevelsTakeWhatTheTemplatesParagraphsShow) {
  const std::string small = R"(<w:sz w:val="18"/>)";
  const std::string body =
      qmtest::w_para("目  录") + qmtest::w_para("第一章 绪论\t1", "TOC1", "", small) +
      qmtest::w_para("第二章 方法\t3", "TOC1", "", small) + shown_chapter("第一章 绪论", "黑体") +
      qmtest::w_para("正文第一段，左对齐。", "", R"(<w:ind w:firstLine="480"/><w:jc w:val="left"/>)",
                     R"(<w:sz w:val="24"/>)") +
      qmtest::w_para("1.1 研究背景", "Heading2") +
      qmtest::w_para("正文第二段，两端对齐。", "", R"(<w:ind w:firstLineChars="200"/>)", R"(<w:sz w:val="24"/>)") +
      cell_table(qmtest::w_para("表格内文字", "", R"(<w:jc w:val="center"/>)", small)) +
      shown_chapter("第二章 方法", "SimHei") +
      qmtest::w_para("正文第三段，首行缩进四百四十二缇。", "", R"(<w:ind w:firstLine="442"/><w:jc w:val="left"/>)",
                     R"(<w:sz w:val="24"/>)");
  const ShownTemplate t(body, comments_part({"1级标题：黑体小3号，居中，段前6磅", "正文：宋体小4号"}));
  const Json& levels = t.profile["levels"];
  // The headings' 15pt, spacing and 1.5 lines in place of the style's, in its
  // keys' places; the comment's 6 pt before over what they show.
  EXPECT_EQ(dumps(levels["1"]), R"({"sz": 30, "bold": true, "line_rule": "auto", "line_val": 360, "before_pt": 6, )"
                                R"("after_pt": 0, "zh_font": "黑体", "align": "center", "size": "小三"})");
  // The style's one line before gives no points and 0 lines after 0 pt; the
  // heading shows them, justified through Normal, in single spacing.
  EXPECT_EQ(dumps(levels["2"]), R"({"zh_font": "黑体", "sz": 32, "after_pt": 0, "bold": false, "align": "both", )"
                                R"("line_rule": "auto", "line_val": 240})");
  // Body: 12pt (the table cell's 9pt does not count), left and justified (no
  // alignment is required), a first line of two characters given three ways.
  EXPECT_EQ(dumps(levels["body"]), R"({"sz": 24, "bold": false, "indent_type": "first", "indent_chars": 2, )"
                                   R"("line_rule": "auto", "line_val": 240, "zh_font": "宋体", "size": "小四"})");
  EXPECT_EQ(t.profile["headingStyles"]["1"]["size"], "小三");

  zudovudud::Package package(t.path);
  const xml::Document* styles = package.part("word/styles.xml");
  const format_checker::Stats st =
      format_checker::collect_stats(package.names(), package.main(), package.records(), package.view(),
                                    styles ? styles->root() : nullptr, &package.listing_extras());
  const format_checker::Issues got = format_checker::template_driven_checks(
      package.records(), st, format_checker::_prepare_profile(t.profile), package.view());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].msg.substr(0, got[0].msg.find("：")), "一级标题段前应为 6 磅（模板）");
}

// What one level shows, group by group: the body text of a template whose
// first chapter heading stands before it.
TEST(ShownLevels, BodyTextGroupByGroup) {
  auto p = [](const std::string& ppr, const std::string& rpr = "") {
    return qmtest::w_para("正文段落文字。", "", ppr, rpr);
  };
  const std::string sz24 = R"(<w:sz w:val="24"/>)";
  struct Case {
    const char* name;
    std::string body;
    std::string group;
    std::string want;  // the group's keys as JSON, "differing" or "absent"
  };
  const std::vector<Case> cases = {
      {"one font under two names", p("", R"(<w:rFonts w:eastAsia="宋体"/>)") + p("", R"(<w:rFonts w:eastAsia="SimSun"/>)"),
       "zh_font", R"({"zh_font": "宋体"})"},
      {"two fonts", p("", R"(<w:rFonts w:eastAsia="宋体"/>)") + p("", R"(<w:rFonts w:eastAsia="楷体"/>)"), "zh_font",
       "differing"},
      {"no East-Asian font stated", p(""), "zh_font", "absent"},
      {"the size most characters show",
       R"(<w:p><w:r><w:rPr><w:sz w:val="32"/></w:rPr><w:t>甲</w:t></w:r>)"
       R"(<w:r><w:rPr><w:sz w:val="24"/></w:rPr><w:t>乙乙乙</w:t></w:r></w:p>)",
       "sz", R"({"sz": 24})"},
      {"a table cell is no body text", p("", sz24) + cell_table(p("", R"(<w:sz w:val="18"/>)")), "sz",
       R"({"sz": 24})"},
      {"the alignment of the style", p(R"(<w:jc w:val="both"/>)") + p(""), "align", R"({"align": "both"})"},
      {"left beside the style's justified", p(R"(<w:jc w:val="left"/>)") + p(""), "align", "differing"},
      {"nothing stated is single spacing", p(""), "line", R"({"line_rule": "auto", "line_val": 240})"},
      {"an exact height in whole points", p(R"(<w:spacing w:line="400" w:lineRule="exact"/>)"), "line",
       R"({"line_rule": "exact", "line_val": 20})"},
      {"an exact height between points", p(R"(<w:spacing w:line="410" w:lineRule="exact"/>)"), "line", "differing"},
      {"a first line in twips of the paragraph's size",
       p(R"(<w:ind w:firstLine="442"/>)", sz24) + p(R"(<w:ind w:firstLineChars="200"/>)", sz24), "indent",
       R"({"indent_type": "first", "indent_chars": 2})"},
      {"a first line a quarter character off", p(R"(<w:ind w:firstLine="300"/>)", sz24), "indent", "differing"},
      {"no indent", p("", sz24), "indent", "{}"},
      {"an indent and none", p("", sz24) + p(R"(<w:ind w:firstLineChars="200"/>)", sz24), "indent", "differing"},
      {"a hanging indent", p(R"(<w:ind w:left="420" w:hangingChars="200"/>)"), "indent",
       R"({"indent_type": "hanging", "hanging_chars": 2.0})"},
      {"twips to whole points", p(R"(<w:spacing w:before="156"/>)") + p(R"(<w:spacing w:before="150"/>)"),
       "before_pt", R"({"before_pt": 7})"},
      {"a space in lines gives no points", p(R"(<w:spacing w:before="312" w:beforeLines="100"/>)"), "before_pt",
       "absent"},
      {"0 lines is 0 pt", p(R"(<w:spacing w:before="312" w:beforeLines="0"/>)"), "before_pt", R"({"before_pt": 0})"},
      {"nothing stated before", p(""), "before_pt", "absent"},
  };
  const std::vector<std::pair<std::string, std::vector<std::string>>> keys = {
      {"zh_font", {"zh_font"}},
      {"sz", {"sz"}},
      {"align", {"align"}},
      {"line", {"line_rule", "line_val"}},
      {"indent", {"indent_type", "hanging_chars", "hanging_cm", "indent_chars"}},
      {"before_pt", {"before_pt"}},
  };
  for (const Case& c : cases) {
    qmtest::TempDir dir;
    const fs::path path = dir / "t.docx";
    qmtest::make_docx(path, shown_chapter("第一章 绪论", "黑体") + c.body, {{"word/styles.xml", shown_styles()}});
    zudovudud::Package package(path);
    const auto shown = format_profile::_shown_levels(package.view(), package.records());
    const format_profile::ShownLevel& body = *shown.get("body");
    auto holds = [](const std::vector<std::string>& v, const std::string& g) {
      return std::find(v.begin(), v.end(), g) != v.end();
    };
    std::string got = "absent";
    if (holds(body.differing, c.group)) {
      got = "differing";
    } else if (holds(body.shown, c.group)) {
      Json part = Json::object();
      for (const auto& [g, ks] : keys)
        if (g == c.group)
          for (const std::string& k : ks)
            if (body.spec.contains(k)) part[k] = body.spec[k];
      got = dumps(part);
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(ShownLevels, TakeThePlaceOfTheStyles) {
  struct Case {
    const char* name;
    const char* style_part;
    const char* spec;
    std::vector<std::string> shown, differing;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"shown values in the style's places, new ones last", R"({"sz": 44, "bold": true, "line_rule": "auto", "line_val": 578})",
       R"({"zh_font": "黑体", "sz": 30, "line_rule": "auto", "line_val": 360})", {"zh_font", "sz", "line"}, {},
       R"({"sz": 30, "bold": true, "line_rule": "auto", "line_val": 360, "zh_font": "黑体"})"},
      {"a group shown differently goes", R"({"sz": 21, "align": "both"})", "{}", {}, {"align"}, R"({"sz": 21})"},
      {"another kind of indent", R"({"indent_type": "hanging", "hanging_chars": 2.0, "line_rule": "auto", "line_val": 240})",
       R"({"indent_type": "first", "indent_chars": 2})", {"indent"}, {},
       R"({"indent_type": "first", "line_rule": "auto", "line_val": 240, "indent_chars": 2})"},
      {"no indent shown", R"({"indent_type": "first", "indent_chars": 2, "sz": 24})", "{}", {"indent"}, {},
       R"({"sz": 24})"},
      {"groups not shown stay", R"({"en_font": "Arial", "before_pt": 13})", "{}", {}, {},
       R"({"en_font": "Arial", "before_pt": 13})"},
  };
  for (const Case& c : cases) {
    format_profile::ShownLevel level;
    level.spec = pyc::json::loads_or_throw(c.spec);
    level.shown = c.shown;
    level.differing = c.differing;
    EXPECT_EQ(dumps(format_profile::_with_shown(pyc::json::loads_or_throw(c.style_part), level)),
              dumps(pyc::json::loads_or_throw(c.want)))
        << c.name;
  }
}
