// The document view: each paragraph's place, visible text, numbering label and
// role, on a thesis built from literal parts whose every paragraph is the
// reason for one rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "zudovudud/zudovudud.hpp"

namespace {

using zudovudud::Place;
using zudovudud::Role;

const std::string kMc = "http://schemas.openxmlformats.org/markup-compatibility/2006";

// The document default size is 21 half-points and Normal says 24, so a run that reports 24 shows
// the style winning over the default. Heading 1 names no w:ilvl, which means level 0. Style id
// Code carries the name Plain Listing, so a check on the id and a check on the name give different
// answers.
std::string styles_part() {
  return qmtest::w_part(
      "styles",
      "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Times New Roman\" w:eastAsia=\"宋体\"/>"
      "<w:sz w:val=\"21\"/></w:rPr></w:rPrDefault></w:docDefaults>"
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"a\"><w:name w:val=\"Normal\"/>"
      "<w:rPr><w:sz w:val=\"24\"/></w:rPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"1\"><w:name w:val=\"heading 1\"/><w:basedOn w:val=\"a\"/>"
      "<w:pPr><w:numPr><w:numId w:val=\"1\"/></w:numPr><w:outlineLvl w:val=\"0\"/></w:pPr>"
      "<w:rPr><w:rFonts w:eastAsia=\"黑体\"/></w:rPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"2\"><w:name w:val=\"heading 2\"/><w:basedOn w:val=\"a\"/>"
      "<w:pPr><w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"1\"/></w:numPr><w:outlineLvl w:val=\"1\"/></w:pPr>"
      "</w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Code\"><w:name w:val=\"Plain Listing\"/><w:basedOn w:val=\"a\"/>"
      "</w:style>");
}

// Level 0 has no w:suff, which means a tab after the label, while level 1 asks for a space. The
// first chapter is labelled 第1章 and its first section 1.1. The w:pStyle links name style ids 1 and
// 2, and numId 1 must stay the same as in styles_part.
std::string numbering_part() {
  return qmtest::w_part(
      "numbering",
      "<w:abstractNum w:abstractNumId=\"0\">"
      "<w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"第%1章\"/>"
      "<w:pStyle w:val=\"1\"/></w:lvl>"
      "<w:lvl w:ilvl=\"1\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.%2\"/>"
      "<w:suff w:val=\"space\"/><w:pStyle w:val=\"2\"/></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>");
}

std::string para(const std::string& text, const std::string& style = "", const std::string& rpr = "") {
  return qmtest::w_para(text, style, "", rpr);
}

// One anchor paragraph holds the same box twice, in the mc:Choice drawing and in the VML
// mc:Fallback. A reader that walks both branches meets the label in two paragraphs, and only their
// place tells them apart.
std::string text_box(const std::string& label) {
  const std::string box = "<w:txbxContent>" + para(label) + "</w:txbxContent>";
  return "<w:p><w:r><mc:AlternateContent xmlns:mc=\"" + kMc +
         "\"><mc:Choice Requires=\"wps\"><w:drawing><wp:anchor xmlns:wp=\"http://schemas.openxmlformats.org/"
         "drawingml/2006/wordprocessingDrawing\"><a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/"
         "2006/main\"><a:graphicData><wps:wsp xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/"
         "wordprocessingShape\"><wps:txbx>" + box + "</wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor>"
         "</w:drawing></mc:Choice><mc:Fallback><w:pict><v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\">"
         "<v:textbox>" + box + "</v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>";
}

// Order carries meaning here: the paragraphs ahead of the first numbered heading are expected as
// front matter, the entries follow 参考文献, and the closing sentence follows 致 谢. Moving a paragraph
// can change the expected role of its neighbours. The blanks inside 摘  要, 结 论 and 致 谢 are part of
// the text that lookups must match.
std::string thesis_body() {
  return para("毕业设计（论文）") + para("摘  要") + para("本文研究格式检查。") +
         para("绪论", "1") +                                  // Word numbers it 第1章
         para("研究背景及意义", "2") +                        // numbered 1.1 through its style
         para("论文在格式方面的问题很多，需要一种工具来解决。") +
         "<w:tbl><w:tr><w:tc>" + para("0.94") + "</w:tc></w:tr></w:tbl>" +
         para("1、能够实现文件的上传，") +
         para("map.setCurrentCity(\"荆州\");", "", "<w:rFonts w:ascii=\"Consolas\" w:hAnsi=\"Consolas\"/>") +
         para("int main() {}", "Code") + text_box("输入层") +
         "<w:p><w:r><w:t>保留</w:t></w:r><w:del w:id=\"1\" w:author=\"a\"><w:r><w:delText>删掉</w:delText></w:r>"
         "</w:del><w:ins w:id=\"2\" w:author=\"a\"><w:r><w:t>插入</w:t></w:r></w:ins>"
         "<w:r><w:tab/><w:t>尾</w:t></w:r></w:p>" +
         para("表1-1 测试数据") + "<w:p/>" + para("1.2 研究内容") + para("结 论") +
         para("参考文献") + para("[1] 张三. 论文格式[J]. 期刊, 2020, 1(2): 3-4.") +
         para("[2] 李四. 一本书[M]. 北京: 出版社, 2019") + para("https://example.org/book") +
         para("致 谢") + para("感谢导师。");
}

// Returns the first paragraph in view order whose visible text is exactly equal, or null when
// there is none. A text that occurs twice, such as the box label, needs a place to reach the
// second copy. The result points into the view, so the package must stay alive while it is used.
const zudovudud::ParaView* find(const zudovudud::DocumentView& view, const std::string& text,
                                std::optional<Place> place = std::nullopt) {
  for (const zudovudud::ParaView& v : view.paras())
    if (v.text == text && (!place || v.place == *place)) return &v;
  return nullptr;
}

class View : public ::testing::Test {
 protected:
  // The file must be on disk before the package is built from its path, which is why package_ is
  // an optional filled last.
  void SetUp() override {
    path_ = dir_ / "thesis.docx";
    qmtest::make_docx(path_, thesis_body(),
                      {{"word/styles.xml", styles_part()}, {"word/numbering.xml", numbering_part()}});
    package_.emplace(path_);
  }
  const zudovudud::DocumentView& view() { return package_->view(); }

  // Members are destroyed in reverse order, so the package goes before the folder that holds its
  // file.
  qmtest::TempDir dir_;
  std::filesystem::path path_;
  std::optional<zudovudud::Package> package_;
};

TEST_F(View, EveryRoleWithTheParagraphThatIsItsReason) {
  struct Case {
    const char* text;
    Role role;
    int level;
  };
  // Headings carry their level and the other roles expect 0, even 结 论, a title without a level.
  // 1.2 研究内容 is a heading by its typed number, while 0.94 and the 1、 line also begin with digits
  // and are not.
  const Case cases[] = {
      {"毕业设计（论文）", Role::kFrontMatter, 0},
      {"摘  要", Role::kFrontMatter, 0},
      {"绪论", Role::kHeading, 1},            // its level from the style, its label from Word
      {"研究背景及意义", Role::kHeading, 2},  // Word-numbered in a heading style
      {"论文在格式方面的问题很多，需要一种工具来解决。", Role::kBodyText, 0},
      {"0.94", Role::kTableCell, 0},                  // a number in a cell is no heading
      {"1、能够实现文件的上传，", Role::kBodyText, 0},  // ends as a sentence: a list item
      {"map.setCurrentCity(\"荆州\");", Role::kCode, 0},
      {"int main() {}", Role::kBodyText, 0},  // a style named otherwise is no code style
      {"表1-1 测试数据", Role::kCaption, 0},
      {"1.2 研究内容", Role::kHeading, 2},
      {"结 论", Role::kTitle, 0},
      {"参考文献", Role::kReferenceHeading, 0},
      {"[1] 张三. 论文格式[J]. 期刊, 2020, 1(2): 3-4.", Role::kReferenceEntry, 0},
      {"[2] 李四. 一本书[M]. 北京: 出版社, 2019", Role::kReferenceEntry, 0},
      {"https://example.org/book", Role::kReferenceEntry, 0},  // continues the entry before it
      {"致 谢", Role::kBackMatter, 0},
      {"感谢导师。", Role::kBackMatter, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const zudovudud::ParaView* v = find(view(), c.text);
    ASSERT_NE(v, nullptr);
    // Comparing names instead of enum values makes a failure print the role in words.
    EXPECT_EQ(zudovudud::role_name(v->role), zudovudud::role_name(c.role));
    EXPECT_EQ(v->heading_level, c.level);
  }
  // The assertion guards the dereference that follows. The body is expected to open at 绪论, after
  // the cover line, the abstract's title and its text.
  ASSERT_TRUE(view().body_start());
  EXPECT_EQ(view()[*view().body_start()].text, "绪论");
}

// labelled is the label, one blank and the text. The implied tab of level 0 and the w:suff space
// of level 1 come out as the same single blank.
TEST_F(View, NumberingLabelsAreReadWithTheText) {
  const zudovudud::ParaView* chapter = find(view(), "绪论");
  ASSERT_NE(chapter, nullptr);
  ASSERT_NE(chapter->numbering, nullptr);
  EXPECT_EQ(chapter->labelled, "第1章 绪论");  // a tab after the label reads as a blank
  const zudovudud::ParaView* section = find(view(), "研究背景及意义");
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->labelled, "1.1 研究背景及意义");
  EXPECT_EQ(find(view(), "0.94")->numbering, nullptr);
}

TEST_F(View, TextBoxesStandApartAndFallbackCopiesCountNowhere) {
  // Both branches hold this text, so without a place the first match would answer both lookups.
  const zudovudud::ParaView* box = find(view(), "输入层", Place::kTextBox);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->role, Role::kTextBox);
  const zudovudud::ParaView* copy = find(view(), "输入层", Place::kFallback);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->role, Role::kSkipped);
  // The anchor shows the drawing and none of the box's text.
  std::size_t anchors = 0;
  for (const zudovudud::ParaView& v : view().paras())
    if (v.place == Place::kBody && v.has_picture && v.text.empty()) {
      // The role check runs only for paragraphs that pass the filter, so the count afterwards
      // proves that it ran, and ran once. The bare w:p of the thesis also has no text, but no
      // picture either.
      ++anchors;
      EXPECT_EQ(v.role, Role::kFigure);
    }
  EXPECT_EQ(anchors, 1u);
}

TEST_F(View, VisibleTextLeavesTrackedDeletionsOut) {
  // The expected text joins the kept run, the inserted run and the last run, whose w:tab reads as
  // a tab character. The w:del content adds neither text nor a run, which leaves three.
  const zudovudud::ParaView* v = find(view(), "保留插入\t尾");
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->runs.size(), 3u);
  EXPECT_EQ(v->runs[1].text, "插入");
  // Each run reads its font and size from where Word takes them: the
  // document default's East-Asian font, the paragraph style's size.
  EXPECT_EQ(v->runs[0].format.east_asia, "宋体");
  // 24 half-points are 12 pt. The size comes from Normal, the default paragraph style, which
  // applies although this paragraph names no style.
  EXPECT_EQ(v->runs[0].format.sz, 24);
}

// A long thesis is read in stretches side by side; read so, every paragraph
// of the short one keeps its record, place and role, and the starts move by
// the paragraphs added.
TEST_F(View, ALongThesisReadsAsTheShortOneItGrewFrom) {
  constexpr std::size_t kAdded = 9000;
  const std::string marker = para("论文在格式方面的问题很多，需要一种工具来解决。");
  std::string added;
  // The index makes each text distinct, so a paragraph that is lost, doubled or out of order shows
  // up as a wrong text at its position.
  for (std::size_t i = 0; i < kAdded; ++i) added += para("这是为测试长文档而加的第" + std::to_string(i) + "段正文内容。");
  std::string body = thesis_body();
  // The marker comes from the same para call as in thesis_body, so its XML matches byte for byte
  // and the insertion falls right after that paragraph's end.
  body.insert(body.find(marker) + marker.size(), added);
  const std::filesystem::path long_path = dir_ / "long.docx";
  qmtest::make_docx(long_path, body, {{"word/styles.xml", styles_part()}, {"word/numbering.xml", numbering_part()}});
  zudovudud::Package long_package(long_path);
  const zudovudud::DocumentView& lv = long_package.view();
  const zudovudud::DocumentView& sv = view();
  const std::vector<zudovudud::ParaRecord>& lr = long_package.records();
  const std::vector<zudovudud::ParaRecord>& sr = package_->records();
  ASSERT_EQ(lv.size(), sv.size() + kAdded);
  ASSERT_EQ(lr.size(), sr.size() + kAdded);
  std::size_t cut = 0;
  while (cut < sv.size() && sv[cut].text != "论文在格式方面的问题很多，需要一种工具来解决。") ++cut;
  ASSERT_LT(cut, sv.size());
  // Maps an index of the short document to the long one. The marker is paragraph 5, so 5 stays 5
  // and 6 becomes 9006, with the added paragraphs at 6 to 9005. An empty index stays empty, so a
  // start missing in one must be missing in the other.
  const auto moved = [&](std::optional<std::size_t> i) -> std::optional<std::size_t> {
    if (!i) return i;
    return *i > cut ? *i + kAdded : *i;
  };
  EXPECT_EQ(lv.body_start(), moved(sv.body_start()));
  EXPECT_EQ(lv.ref_start(), moved(sv.ref_start()));
  EXPECT_EQ(lv.ref_end(), moved(sv.ref_end()));
  EXPECT_EQ(lv.back_start(), moved(sv.back_start()));
  for (std::size_t i = 0; i < sv.size(); ++i) {
    // i always has a value here, so the dereference holds. The same index reads views and records,
    // which relies on the two lists running in step.
    const std::size_t j = *moved(i);
    SCOPED_TRACE(sv[i].text);
    EXPECT_EQ(lv[j].text, sv[i].text);
    EXPECT_EQ(lv[j].place, sv[i].place);
    EXPECT_EQ(lv[j].role, sv[i].role);
    EXPECT_EQ(lv[j].heading_level, sv[i].heading_level);
    EXPECT_EQ(lr[j].text, sr[i].text);
    EXPECT_EQ(lr[j].style, sr[i].style);
    EXPECT_EQ(lr[j].outline_level, sr[i].outline_level);
    EXPECT_EQ(lr[j].in_table, sr[i].in_table);
    EXPECT_EQ(lr[j].in_toc_field, sr[i].in_toc_field);
    EXPECT_EQ(lr[j].has_image, sr[i].has_image);
    EXPECT_EQ(lr[j].rpr.dump(), sr[i].rpr.dump());
    EXPECT_EQ(lr[j].pPr.dump(), sr[i].pPr.dump());
  }
  // The paragraphs added, wherever a stretch starts or ends among them.
  for (std::size_t k = 0; k < kAdded; ++k) {
    // ASSERT stops at the first wrong paragraph; with EXPECT a single shift could report thousands
    // of failures.
    const std::size_t j = cut + 1 + k;
    const std::string text = "这是为测试长文档而加的第" + std::to_string(k) + "段正文内容。";
    ASSERT_EQ(lv[j].text, text);
    ASSERT_EQ(lv[j].role, Role::kBodyText) << j;
    ASSERT_EQ(lr[j].text, text);
    ASSERT_FALSE(lr[j].style.has_value()) << j;
    ASSERT_FALSE(lr[j].outline_level.has_value()) << j;
    // The added paragraphs are built alike, so the first of them is the reference for the
    // properties of the rest.
    ASSERT_EQ(lr[j].rpr.dump(), lr[cut + 1].rpr.dump()) << j;
    ASSERT_EQ(lr[j].pPr.dump(), lr[cut + 1].pPr.dump()) << j;
  }
}

TEST_F(View, EnumeratedLinesAreListItemsBesideChaptersOfAnotherForm) {
  // 「1、」 opens a level-1 heading only where the document's chapters take
  // that form; here they are numbered 第1章.
  qmtest::TempDir dir;
  const auto path = dir / "list.docx";
  qmtest::make_docx(path, para("第一章 绪论") + para("1、系统登录") + para("正文内容，说明系统。"));
  zudovudud::Package package(path);
  const zudovudud::ParaView* item = find(package.view(), "1、系统登录");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->role, Role::kBodyText);

  const auto alone = dir / "alone.docx";
  // Here no line has the 第…章 form and both numbered lines use 「、」, so the same kind of line is now
  // a level-1 heading.
  qmtest::make_docx(alone, para("1、绪论") + para("正文内容，说明系统。") + para("2、方法"));
  zudovudud::Package package2(alone);
  EXPECT_EQ(find(package2.view(), "2、方法")->heading_level, 1);
}

// Legal numbering shows every counter of its level text in decimal: under a
// chapter counted 第一章 its sections read 1.1.
TEST(ViewNumbering, LegalNumberingShowsDecimals) {
  // Without w:isLgl the section would take the chapter's own numeral and read 一.1; with it both
  // counters of %1.%2 print as decimals.
  const std::string numbering = qmtest::w_part(
      "numbering",
      "<w:abstractNum w:abstractNumId=\"0\">"
      "<w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"chineseCounting\"/>"
      "<w:lvlText w:val=\"第%1章\"/></w:lvl>"
      "<w:lvl w:ilvl=\"1\"><w:start w:val=\"1\"/><w:isLgl/><w:numFmt w:val=\"decimal\"/>"
      "<w:lvlText w:val=\"%1.%2\"/></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>");
  // Puts w:numPr directly on the paragraph, so it is numbered without a heading style. ilvl counts
  // from 0, so ilvl 1 is expected as heading level 2.
  auto numbered = [](const std::string& text, int ilvl) {
    return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::to_string(ilvl) +
           "\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>" + text + "</w:t></w:r></w:p>";
  };
  qmtest::TempDir dir;
  const auto path = dir / "legal.docx";
  qmtest::make_docx(path, numbered("绪论", 0) + numbered("研究背景", 1) + para("正文内容，说明研究的背景。"),
                    {{"word/numbering.xml", numbering}});
  zudovudud::Package package(path);
  EXPECT_EQ(find(package.view(), "绪论")->labelled, "第一章 绪论");
  EXPECT_EQ(find(package.view(), "研究背景")->labelled, "1.1 研究背景");
  EXPECT_EQ(find(package.view(), "研究背景")->heading_level, 2);
  // The view is made once per package.
  EXPECT_EQ(&package.view(), &package.view());
}

// firstLineChars is in hundredths of a character, so 200 gives 2.0. Otherwise twips are divided by
// the character size: sz is in half-points of 10 twips each, so 480 / (24 × 10) = 2.0 and 420 /
// (21 × 10) = 2.0. A hanging indent counts as negative. Without a size, twips cannot be turned
// into characters and the result is empty.
TEST(FirstLineChars, FromCharactersElseTwipsOverTheSize) {
  struct Case {
    const char* ppr;
    std::optional<int> sz;
    std::optional<double> chars;
  };
  const Case cases[] = {
      {R"({"firstLineChars": "200", "firstLine": "480"})", 24, 2.0},
      {R"({"firstLineChars": null, "firstLine": "480"})", 24, 2.0},
      {R"({"firstLineChars": null, "firstLine": "420"})", 21, 2.0},
      {R"({"firstLineChars": null, "firstLine": "420"})", std::nullopt, std::nullopt},
      {R"({"hanging": "480"})", 24, -2.0},
      {R"({"firstLineChars": "0", "firstLine": "480"})", 24, 2.0},  // Word reads 0 characters as none
      {R"({"jc": "center"})", 24, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ppr);
    EXPECT_EQ(zudovudud::first_line_chars(*pyc::json::loads(c.ppr), c.sz), c.chars);
  }
}

TEST(BackMatterTitles, AndReferenceContinuations) {
  for (const char* t : {"致谢", "致  谢", "附录A 程序清单", "攻读硕士学位期间发表的论文", "作者简介", "Acknowledgements"})
    EXPECT_TRUE(zudovudud::is_back_matter_title(t)) << t;
  // The refused texts are an opening that only resembles 附录, a sentence that begins with 致谢 but
  // goes on, and 结论, which belongs to the body.
  for (const char* t : {"附件说明了很多内容", "致谢的写法很多，本文不赘述。", "结论"})
    EXPECT_FALSE(zudovudud::is_back_matter_title(t)) << t;
  // The first entry has no closing full stop, so the volume and pages on the next line continue
  // it. The other entries are closed, and there the URL and the DOI line still continue them while
  // an ordinary sentence does not.
  EXPECT_TRUE(zudovudud::continues_reference_entry("[1] 张三. 论文[J]. 期刊, 2020", "1(2): 3-4."));
  EXPECT_TRUE(zudovudud::continues_reference_entry("[1] 张三. 论文[J]. 期刊, 2020.", "https://doi.org/10.1/x"));
  EXPECT_TRUE(zudovudud::continues_reference_entry("[1] 张三. 论文[J]. 期刊, 2020.", "DOI: 10.1000/182"));
  EXPECT_FALSE(zudovudud::continues_reference_entry("[1] 张三. 论文[J]. 期刊, 2020.", "以上为参考文献。"));
}

}  // namespace
