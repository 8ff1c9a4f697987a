// The fix driver over small theses built from literal parts: the records of
// the main paragraph pass and the closing passes with their exact fields and
// order, the split by confidence, hand-typed chapter lists, the heading
// styles a run settles (template or built-in, the definitions it writes and
// what it reports of them), the three-line decision and the labels of
// change records.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "headings_fix/headings_fix.hpp"
#include "pyc/errors.hpp"
#include "pyc/json.hpp"
#include "support/fixtures.hpp"
#include "xml/xml.hpp"
#include "zip/zip.hpp"
#include "zudovudud/zudovudud.hpp"

namespace {

namespace fs = std::filesystem;
using namespace headings_fix;
using pyc::json::Json;
using qmtest::w_para;

// A styles part: Normal stored as "a" (the default paragraph style, 宋体
// and Times New Roman at 12 pt) and Heading1 (黑体, bold, 16 pt); Heading2
// and Heading3 are left undefined.
std::string styles_part(const std::string& more = "") {
  return qmtest::w_part("styles",
                        R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/>)"
                        R"(<w:rPr><w:rFonts w:eastAsia="宋体" w:ascii="Times New Roman" w:hAnsi="Times New Roman"/>)"
                        R"(<w:sz w:val="24"/></w:rPr></w:style>)"
                        R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/>)"
                        R"(<w:basedOn w:val="a"/><w:pPr><w:outlineLvl w:val="0"/></w:pPr>)"
                        R"(<w:rPr><w:rFonts w:eastAsia="黑体"/><w:b/><w:sz w:val="32"/></w:rPr></w:style>)" +
                            more);
}

const std::string kRels =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    "</Relationships>";

struct Thesis {
  qmtest::TempDir dir;
  fs::path src, dst;
  explicit Thesis(const std::string& body, const std::string& styles = styles_part())
      : src(dir / "in.docx"), dst(dir / "out.docx") {
    qmtest::make_docx(src, body, {{"word/_rels/document.xml.rels", kRels}, {"word/styles.xml", styles}});
  }
  std::string part(const std::string& name) const {
    zip::Reader z(dst);
    return z.read(name);
  }
};

std::vector<Change> all_changes(const FixResult& r) {
  std::vector<Change> out = r.applied;
  out.insert(out.end(), r.low_conf.begin(), r.low_conf.end());
  return out;
}

std::vector<std::string> kinds(const std::vector<Change>& cs) {
  std::vector<std::string> out;
  for (const Change& c : cs) out.push_back(c.rec.at("kind").get<std::string>());
  return out;
}

// The small thesis of the record tests: a cover line, a chapter title in its
// style, an unstyled section title, body text with a half-width comma, a
// sentence in a heading style, a boxed table with small print after it, and
// a reference list.
const std::string kBody =
    w_para("学位论文格式研究") + w_para("第一章 绪论", "Heading1") + w_para("1.1 研究背景") +
    w_para("本文研究学位论文的格式规范,并给出修复方法。") +
    w_para("这是一段被误套标题样式的正文内容，它以句号结尾。", "Heading1") + qmtest::boxed_table() +
    w_para("表中数据为二〇二〇年统计结果", "", "", R"(<w:sz w:val="18"/>)") + w_para("参考文献") +
    w_para("[1] 张三. 论文格式[J]. 学报, 2020.");

TEST(FixDriver, RecordsOfEveryPassInOrderWithTheirFields) {
  Thesis t(kBody);
  std::ostringstream err;
  FixContext ctx{true, &err};
  ctx.three_line = true;
  const FixResult r = fix(ctx, t.src, t.dst);
  EXPECT_EQ(err.str(), "");

  // Headings first in paragraph order, the body and hint records among them,
  // then punctuation and tables; the hint alone is doubtful.
  EXPECT_EQ(kinds(r.applied), (std::vector<std::string>{"heading", "body", "body", "punctuation", "table"}));
  EXPECT_EQ(kinds(r.low_conf), (std::vector<std::string>{"suspected_caption"}));
  EXPECT_EQ(r.style_info.already_ok, 1u);  // the chapter title is in order
  EXPECT_EQ(r.tl_count, 1u);
  EXPECT_EQ(r.style_info.comment_count, 6u);
  EXPECT_FALSE(r.style_info.template_exact);
  EXPECT_EQ(r.style_info.tmpl_name, "通用 Heading 样式");
  EXPECT_TRUE(r.style_info.used_styles.empty());
  // Heading1 carries an outline level and Heading2 gets a minimal definition
  // with one: the copy's headings go into Word's contents.
  EXPECT_TRUE(r.style_info.has_outline);

  // Each record tells every property it changed, as it was and as it is.
  const Json heading = r.applied[0].rec;
  EXPECT_EQ(heading.dump(), Json({{"kind", "heading"}, {"text", "1.1 研究背景"}, {"level", 2},
                                  {"old", "（无/自定义样式） / 字体宋体"}, {"new", "Heading2"},
                                  {"new_name", "标题2 / 字体黑体"}, {"conf", 0.95}})
                                .dump());
  EXPECT_EQ(r.applied[1].rec.dump(),
            Json({{"kind", "body"}, {"text", "本文研究学位论文的格式规范,并给出修复方法。"}, {"level", 0},
                  {"old", "无缩进 / 行距单倍"}, {"new", "首行缩进2字符 / 行距1.5倍"},
                  {"new_name", "首行缩进2字符 / 行距1.5倍"}, {"conf", 1.0}, {"note", nullptr}})
                .dump());
  EXPECT_EQ(r.applied[2].rec.at("note"), "原套标题样式，文本特征为正文，已降级");
  EXPECT_EQ(r.low_conf[0].rec.dump(),
            Json({{"kind", "suspected_caption"}, {"text", "表中数据为二〇二〇年统计结果"}, {"level", 0},
                  {"old", "原格式保留（字号9pt）"}, {"new", "未修改（疑似题注/来源说明）"},
                  {"new_name", "疑似题注/来源说明，已保留原格式"}, {"conf", 0.6},
                  {"note", "此段字号（9pt）小于正文（12pt），且紧邻表格或图片，可能是题注或数据来源说明。"
                           "已保留原格式，请确认是否需要按题注/来源说明格式调整。"}})
                .dump());
  EXPECT_EQ(r.applied[3].rec.at("count"), 1);
  EXPECT_EQ(r.applied[4].rec.at("text"), "表1（2行×2列），栏目线加在第1行下方");
  EXPECT_EQ(r.applied[4].rec.at("header_rows"), Json::array({1}));
  for (const Change& c : all_changes(r)) EXPECT_NE(c.para, nullptr) << c.rec.dump();

  // The demoted sentence took the document's default paragraph style; the
  // undefined Heading2 got a minimal definition in the styles part.
  const std::string doc = t.part("word/document.xml");
  EXPECT_NE(doc.find(R"(<w:pStyle w:val="a"/>)"), std::string::npos);
  EXPECT_NE(doc.find(R"(<w:pStyle w:val="Heading2"/>)"), std::string::npos);
  const std::string styles = t.part("word/styles.xml");
  EXPECT_NE(styles.find(R"(w:styleId="Heading2")"), std::string::npos);
  EXPECT_NE(styles.find(R"(<w:name w:val="heading 2"/>)"), std::string::npos);
  EXPECT_NE(t.part("word/comments.xml").find("w:comment "), std::string::npos);
}

TEST(FixDriver, AnnotationRecordsWhatARepairWouldChangeAndChangesNothingElse) {
  Thesis t(kBody);
  FixContext ctx{false};
  ctx.three_line = true;
  const FixResult r = fix(ctx, t.src, t.dst);
  // No punctuation, table, image, margin or numbering records; the others
  // as a repair makes them.
  EXPECT_EQ(kinds(r.applied), (std::vector<std::string>{"heading", "body", "body"}));
  EXPECT_EQ(kinds(r.low_conf), (std::vector<std::string>{"suspected_caption"}));
  EXPECT_EQ(r.tl_count, 0u);
  const std::string doc = t.part("word/document.xml");
  EXPECT_EQ(doc.find(R"(<w:pStyle w:val="a"/>)"), std::string::npos);
  EXPECT_NE(doc.find("规范,并"), std::string::npos);
  zip::Reader in(t.src), out(t.dst);
  EXPECT_EQ(out.read("word/styles.xml"), in.read("word/styles.xml"));

  // Comments off as well: the document's content re-serialised, no comment.
  ctx.add_comments = false;
  const FixResult r2 = fix(ctx, t.src, t.dst);
  EXPECT_EQ(r2.style_info.comment_count, 0u);
  EXPECT_EQ(r2.applied.size(), 3u);
  zip::Reader out2(t.dst);
  EXPECT_FALSE(out2.has("word/comments.xml"));
}

TEST(FixDriver, HandTypedChapterListsAreBodyTextAndContentsLinesNoCandidates) {
  // A contents list typed by hand (lines ending in page numbers) just before
  // the real first chapter; in the body three chapter lines in a row, then
  // two chapter titles four paragraphs apart.
  std::string body = w_para("目录") + w_para("第一章 绪论 1") + w_para("第二章 方法 5") + w_para("第三章 结论 9") +
                     w_para("第一章 绪论");
  const std::string prose = w_para("本章介绍研究背景。") + w_para("正文段落一。") + w_para("正文段落二。") +
                            w_para("正文段落三。");
  body += prose + w_para("第二章 方法") + w_para("第三章 实验") + w_para("第四章 结论") + prose;
  body += w_para("第五章 讨论") + w_para("正文段落四。") + w_para("正文段落五。") + w_para("正文段落六。") +
          w_para("第六章 展望");
  Thesis t(body);
  const FixResult r = fix(FixContext{false}, t.src, t.dst);
  std::vector<std::string> headings, bodies;
  for (const Change& c : r.applied) {
    if (c.rec.at("kind") == "heading") headings.push_back(c.rec.at("text"));
    if (c.rec.at("kind") == "body") bodies.push_back(c.rec.at("text"));
  }
  EXPECT_EQ(headings, (std::vector<std::string>{"第一章 绪论", "第五章 讨论", "第六章 展望"}));
  for (const char* demoted : {"第二章 方法", "第三章 实验", "第四章 结论"})
    EXPECT_NE(std::find(bodies.begin(), bodies.end(), demoted), bodies.end()) << demoted;
  EXPECT_EQ(r.skipped_residue, 3u);
}

// A template definition of a chapter style, with its outline level.
const std::string kChapterDef =
    R"(<w:style xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" w:type="paragraph" )"
    R"(w:styleId="Chapter"><w:name w:val="论文章标题"/><w:pPr><w:jc w:val="center"/></w:pPr>)"
    R"(<w:rPr><w:rFonts w:eastAsia="黑体"/><w:b/><w:sz w:val="32"/></w:rPr></w:style>)";

Json template_profile() {
  return Json{{"source", "templates/学校/模板.docx"},
              {"headingStyles", {{"1", {{"styleId", "Chapter"}, {"name", "论文章标题"}, {"xml", kChapterDef},
                                        {"outline_level", 1}, {"level", 1}}}}}};
}

TEST(FixDriver, TemplateHeadingStylesAreCarriedAndReported) {
  const std::string body = w_para("第一章 绪论") + w_para("1.1 研究背景") + w_para("本文研究格式。");
  for (const bool modify : {true, false}) {
    SCOPED_TRACE(modify ? "repair" : "annotation");
    Thesis t(body);
    const FixResult r = fix(FixContext{modify}, t.src, t.dst, template_profile());
    EXPECT_TRUE(r.style_info.template_exact);
    EXPECT_EQ(r.style_info.used_styles, std::vector<std::string>{"Chapter"});
    EXPECT_TRUE(r.style_info.has_outline);
    EXPECT_EQ(r.style_info.tmpl_name, "模板.docx");
    ASSERT_GE(r.applied.size(), 2u);
    EXPECT_EQ(r.applied[0].rec.at("new"), "Chapter");
    // The record tells what the chapter title shows after the repair.
    EXPECT_EQ(r.applied[0].rec.at("old"), "（无/自定义样式） / 字体宋体 / 字号12pt / 左对齐 / 不加粗");
    EXPECT_EQ(r.applied[0].rec.at("new_name"), "论文章标题 / 字体黑体 / 字号16pt / 居中 / 加粗");
    EXPECT_EQ(r.applied[1].rec.at("new"), "Heading2");
    EXPECT_EQ(r.applied[1].rec.at("new_name"), "标题2");
    const std::string styles = t.part("word/styles.xml");
    EXPECT_EQ(styles.find(R"(w:styleId="Chapter")") != std::string::npos, modify);
    EXPECT_EQ(styles.find(R"(<w:outlineLvl w:val="0"/>)", styles.find("Chapter")) != std::string::npos, modify);

    // A second repair finds every heading in order.
    if (modify) {
      const fs::path again = t.dir / "again.docx";
      const FixResult r2 = fix(FixContext{true}, t.dst, again, template_profile());
      for (const Change& c : all_changes(r2)) EXPECT_NE(c.rec.at("kind"), "heading") << c.rec.dump();
      EXPECT_EQ(r2.style_info.already_ok, 2u);
    }
  }
}

TEST(FixDriver, AFailedInjectionIsNoticedAndReportsNoOutline) {
  // Without a styles part nothing can take the template's definitions.
  qmtest::TempDir dir;
  qmtest::make_docx(dir / "in.docx", w_para("第一章 绪论") + w_para("本文研究格式。"));
  std::ostringstream err;
  const FixResult r = fix(FixContext{true, &err}, dir / "in.docx", dir / "out.docx", template_profile());
  EXPECT_EQ(err.str().rfind("[样式定义注入跳过] ", 0), 0u) << err.str();
  EXPECT_FALSE(r.style_info.has_outline);
  EXPECT_EQ(r.style_info.used_styles, std::vector<std::string>{"Chapter"});
  EXPECT_TRUE(fs::exists(dir / "out.docx"));
}

TEST(FixDriver, ThreeLineDecision) {
  struct Row {
    bool modify;
    std::optional<bool> three_line;
    Json tables;
    std::size_t converted;
  };
  const std::vector<Row> rows = {
      {false, true, {{"threeLine", true}}, 0}, {true, true, nullptr, 1},
      {true, false, {{"threeLine", true}}, 0}, {true, std::nullopt, {{"threeLine", true}}, 1},
      {true, std::nullopt, {{"threeLine", ""}}, 0}, {true, std::nullopt, nullptr, 0},
      {true, std::nullopt, "yes", 0},
  };
  const std::string body = w_para("第一章 绪论", "Heading1") + w_para("正文。") + qmtest::boxed_table();
  for (const Row& row : rows) {
    SCOPED_TRACE(Json({row.modify, row.three_line ? Json(*row.three_line) : Json(), row.tables}).dump());
    Thesis t(body);
    FixContext ctx{row.modify};
    ctx.three_line = row.three_line;
    Json profile = nullptr;
    if (!row.tables.is_null()) profile = Json{{"tables", row.tables}};
    const FixResult r = fix(ctx, t.src, t.dst, profile);
    EXPECT_EQ(r.tl_count, row.converted);
  }
}

TEST(FixDriver, TablesBeforeTheBodyStartStayAsTheyAre) {
  const std::string body = qmtest::boxed_table() + w_para("第一章 绪论", "Heading1") + w_para("正文。") + qmtest::boxed_table();
  Thesis t(body);
  FixContext ctx{true};
  ctx.three_line = true;
  const FixResult r = fix(ctx, t.src, t.dst);
  EXPECT_EQ(r.tl_count, 1u);
  const std::string doc = t.part("word/document.xml");
  // The cover's grid keeps its inside rules.
  EXPECT_NE(doc.find("insideV"), std::string::npos);
}

TEST(ChangeLabels, LevelsAndKinds) {
  EXPECT_EQ(_lvl(0), "正文");
  EXPECT_EQ(_lvl(1), "一级");
  EXPECT_EQ(_lvl(3), "三级");
  EXPECT_EQ(_lvl(4), "标题");
  EXPECT_EQ(_lvl("1"), "标题");
  EXPECT_EQ(_type_label(Json{{"kind", "heading"}, {"level", 4}}), "标题");
  EXPECT_EQ(_type_label(Json{{"kind", "heading"}, {"level", 2}}), "二级");
  EXPECT_EQ(_type_label(Json{{"kind", "keywords_note"}, {"level", 0}}), "正文");
  EXPECT_EQ(_type_label(Json{{"kind", "figure_note"}}), "表/图注");
  EXPECT_EQ(_type_label(Json{{"kind", "table"}}), "表格三线化");
  EXPECT_EQ(_type_label(Json::object()), "正文");
}

}  // namespace

namespace {

TEST(FixDriver, ProfileShapesAndAuthorTexts) {
  struct Row {
    const char* what;
    Json heading_styles;
    Json source;
    bool exact;
    std::string tmpl_name;
  };
  const std::vector<Row> rows = {
      {"a record with a style id", {{"1", {{"styleId", "Chapter"}}}}, "a/b/校.docx", true, "校.docx"},
      {"text entries become records", {{"1", "Chapter"}}, nullptr, true, "学校模板"},
      {"an empty source", {{"1", {{"styleId", "Chapter"}}}}, "", true, "学校模板"},
      {"a source that is no text", {{"1", {{"styleId", "Chapter"}}}}, 12, true, "学校模板"},
      {"a back slash is no separator", {{"1", {{"styleId", "Chapter"}}}}, "C:\\模板\\校.docx", true,
       "C:\\模板\\校.docx"},
      {"no style id", {{"1", {{"name", "章"}}}}, "x.docx", false, "通用 Heading 样式"},
      {"entries that are no records", {{"1", 5}, {"2", Json::array()}}, "x.docx", false, "通用 Heading 样式"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Thesis t(w_para("第一章 绪论") + w_para("本文研究格式。"));
    Json profile = {{"headingStyles", row.heading_styles}};
    if (!row.source.is_null()) profile["source"] = row.source;
    std::ostringstream err;
    const FixResult r = fix(FixContext{false, &err}, t.src, t.dst, profile);
    EXPECT_EQ(r.style_info.template_exact, row.exact);
    EXPECT_EQ(r.style_info.tmpl_name, row.tmpl_name);
  }

  // Characters that XML forbids never reach the comments part.
  Thesis t(w_para("第一章 绪论") + w_para("本文研究格式。"));
  FixContext ctx{true};
  ctx.author = std::string("导\x0B师");
  const FixResult r = fix(ctx, t.src, t.dst);
  ASSERT_GT(r.style_info.comment_count, 0u);
  const std::string comments = t.part("word/comments.xml");
  EXPECT_NE(comments.find(R"(w:author="导师")"), std::string::npos);
  EXPECT_EQ(comments.find('\x0B'), std::string::npos);
  EXPECT_NO_THROW(xml::Document::parse(comments));
}

TEST(FixDriver, AnImagePictureClippedByItsStyleIsRepairedInTheBody) {
  // The picture paragraph's exact line spacing comes from its style only.
  const std::string styles =
      styles_part(R"(<w:style w:type="paragraph" w:styleId="Fig"><w:name w:val="图"/><w:basedOn w:val="a"/>)"
                  R"(<w:pPr><w:spacing w:line="300" w:lineRule="exact"/></w:pPr></w:style>)");
  const std::string pic = R"(<w:p><w:pPr><w:pStyle w:val="Fig"/></w:pPr><w:r><w:pict/></w:r></w:p>)";
  Thesis t(pic + w_para("第一章 绪论", "Heading1") + pic, styles);
  const FixResult r = fix(FixContext{true}, t.src, t.dst);
  ASSERT_EQ(kinds(r.applied), std::vector<std::string>{"image"});
  EXPECT_EQ(r.applied[0].rec.at("new"), "段落格式归一化");
  const std::string doc = t.part("word/document.xml");
  // The cover's picture stays as it was; the body's gets single spacing.
  EXPECT_EQ(doc.find(R"(w:line="240")"), doc.rfind(R"(w:line="240")"));
  EXPECT_GT(doc.find(R"(w:line="240")"), doc.find("绪论"));
}

}  // namespace

// The readers of the copy a run writes: the one beside the writing reads the
// copy's package as it will be written (the run's own tree, the written
// member names); the one told after the writing gets the tree and the names;
// both are done when fix() returns, and what they throw changes nothing.
// The copy's package then stands for the file.
TEST(FixDriverCopy, ReadersOfTheCopyReadWhatIsWritten) {
  Thesis t(w_para("第1章 绪论") + w_para(std::string(30 * 3, 'x')) + w_para("1.1 研究背景"));
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "failing readers" : "readers");
    std::vector<std::string> beside_names, after_names;
    const xml::Element* beside_root = nullptr;
    const xml::Element* after_root = nullptr;
    fs::path after_path;
    FixContext ctx;
    ctx.beside_writing = [&](zudovudud::Package& copy) {
      beside_root = copy.main();
      beside_names = copy.names();
      if (failing) throw pyc::Error("OSError", "the reader fails");
    };
    ctx.after_writing = [&](const fs::path& copy, const xml::Element* main, const std::vector<std::string>& names,
                            std::shared_ptr<const void> keeper) {
      EXPECT_TRUE(keeper);
      after_path = copy;
      after_root = main;
      after_names = names;
      if (failing) throw pyc::Error("OSError", "the reader fails");
    };
    const FixResult r = fix(ctx, t.src, t.dst);
    ASSERT_TRUE(r.written);
    EXPECT_TRUE(r.copy_as_written);
    EXPECT_TRUE(r.written->from_written());
    EXPECT_EQ(beside_root, r.written->main());
    EXPECT_EQ(after_root, r.written->main());
    EXPECT_EQ(after_path, t.dst);
    const std::vector<std::string> on_disk = zudovudud::Package(t.dst).names();
    EXPECT_EQ(beside_names, on_disk);
    EXPECT_EQ(after_names, on_disk);
    // The tree the readers saw is the written main part.
    EXPECT_EQ(zudovudud::to_doc_xml(r.written->main()), t.part("word/document.xml"));
  }
}
