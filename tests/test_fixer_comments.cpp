// The comments of the fixer's changes: every comment text byte for byte,
// initials, detaching an element, the texts of the comments a paragraph
// already carries in the source, and the comment step (ids after the
// source's largest, authors of plain and hint comments, hints not repeated
// against the source, only comment marks and reference runs added), read back
// by python-docx and LibreOffice.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "headings_fix/headings_fix.hpp"
#include "pyc/json.hpp"
#include "pyc/proc.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "support/py_oracle.hpp"
#include "support/soffice.hpp"
#include "zudovudud/zudovudud.hpp"

namespace {

using namespace headings_fix;
using qmtest::kWR;

// Hands the comment step one fixed instant, so nothing these tests compare can depend on when they
// run.
const zudovudud::Clock kClock = [] { return std::time_t{1700000000}; };

// --- fixtures ---------------------------------------------------------------------------

struct Old {
  // Ids are text rather than numbers, so that a fixture can hold ones that are no plain number or
  // are written unusually, such as "abc" and "01".
  std::string id, author;
  std::vector<std::string> paras;  // the comment's paragraphs
};

// Builds a comments part by pasting strings together with no XML escaping. Texts must therefore
// hold no "<" or "&", and ids and authors no double quote either; a quote inside a text is
// harmless because it lands in element content.
std::string comments_part(const std::vector<Old>& comments) {
  std::string inner;
  for (const Old& c : comments) {
    inner += "<w:comment w:id=\"" + c.id + "\" w:author=\"" + c.author + "\" w:initials=\"X\">";
    // Each string becomes its own w:p, which is how a comment of several paragraphs is made.
    // xml:space="preserve" keeps leading and trailing blanks of the text significant.
    for (const std::string& t : c.paras) inner += "<w:p><w:r><w:t xml:space=\"preserve\">" + t + "</w:t></w:r></w:p>";
    inner += "</w:comment>";
  }
  return qmtest::w_part("comments", inner);
}

// Builds a body paragraph as a commented Word paragraph looks: properties, range starts, the text
// run, then range ends with their reference runs. With ref_ids {"2", "3"} both starts come before
// the text, and end 2 with its reference comes before end 3 with its own. The strings are not
// escaped.
std::string para(const std::string& text, const std::vector<std::string>& ref_ids = {}) {
  // The paragraph properties give the comment step something it has to leave in first place, since
  // w:pPr must be the first child of w:p.
  std::string s = "<w:p><w:pPr><w:jc w:val=\"both\"/></w:pPr>";
  for (const std::string& id : ref_ids) s += "<w:commentRangeStart w:id=\"" + id + "\"/>";
  s += "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
  for (const std::string& id : ref_ids)
    s += "<w:commentRangeEnd w:id=\"" + id + "\"/><w:r><w:rPr><w:rStyle w:val=\"CommentReference\"/></w:rPr>"
         "<w:commentReference w:id=\"" + id + "\"/></w:r>";
  return s + "</w:p>";
}

// A package with the given body and, unless null, the comments part.
struct Pkg {
  // Has to stay declared before path: members are initialised in declaration order, and path is
  // built from dir.
  qmtest::TempDir dir;
  std::filesystem::path path;
  zudovudud::Loaded doc;
  // Non-owning pointers into the tree that doc holds, in document order, with paragraphs inside
  // table cells included. They are good for as long as this Pkg lives.
  std::vector<xml::Element*> paras;

  Pkg(const std::string& body, const std::optional<std::string>& comments) : path(dir / "in.docx") {
    qmtest::Parts extra;
    // A null argument leaves word/comments.xml out of the package altogether, which differs from
    // passing an empty or broken part. The bytes are stored as given, so a test can pass malformed
    // XML.
    if (comments) extra.emplace_back("word/comments.xml", *comments);
    qmtest::make_docx(path, body, extra);
    doc = zudovudud::load(path);
    paras = xml::iter(doc.root(), kWR + "p");
  }
  zudovudud::Archive& z() { return *doc.archive; }
};

// Pairs a change record with the paragraph its comment is anchored to. A null paragraph stands for
// a change that has no place in the document.
Change change(const Json& rec, xml::Element* p) { return Change{rec, p}; }

struct Written {
  std::string id, author, initials, text;
  // Compares all four fields, so one EXPECT_EQ on a vector checks ids, authors, initials, texts
  // and their order together.
  bool operator==(const Written&) const = default;
};
// googletest finds this operator when a comparison fails and prints readable fields instead of raw
// bytes.
std::ostream& operator<<(std::ostream& os, const Written& w) {
  return os << "{" << w.id << ", " << w.author << ", " << w.initials << ", " << w.text << "}";
}

// Reads back what the comment step stored, by parsing the replacement part rather than searching
// its text. An absent attribute comes out as "-", so it can be told apart from one that is present
// but empty.
std::vector<Written> comments_in(const zudovudud::Replacements& r) {
  std::vector<Written> out;
  const std::string* part = r.get("word/comments.xml");
  // No stored part gives an empty list, the same as a part without comments. A test that must tell
  // the two apart has to ask the replacements directly.
  if (!part) return out;
  const xml::Document d = xml::Document::parse(*part);
  for (const xml::Element* c : xml::children(d.root(), kWR + "comment"))
    out.push_back({xml::attr(c, kWR + "id").value_or("-"), xml::attr(c, kWR + "author").value_or("-"),
                   xml::attr(c, kWR + "initials").value_or("-"), xml::wt_text(c)});
  return out;
}

// The ids of the reference runs a paragraph holds, in order.
std::vector<std::string> refs_of(const xml::Element* p) {
  std::vector<std::string> out;
  // Looks at w:commentReference alone, so range marks without a reference do not show up here.
  for (const xml::Element* r : xml::iter(p, kWR + "commentReference")) out.push_back(xml::attr(r, kWR + "id").value_or("-"));
  return out;
}

// --- comment texts and initials --------------------------------------------------------------

TEST(FixerComments, TextForEveryKind) {
  // Records are kept as JSON source text so that an absent key, null, false, 0 and an empty string
  // stay distinct inputs.
  struct Case {
    const char* rec;
    const char* want;
  } cases[] = {
      {R"({"kind": "heading", "old": "a", "new": "Heading1", "new_name": "标题 1"})",
       "标题样式：a → 标题 1，套样式后可生成目录"},
      {R"({"kind": "heading", "new": "Heading2"})", "标题样式：（无样式） → Heading2，套样式后可生成目录"},
      {R"({"kind": "heading", "old": "", "new_name": "", "new": 0})", "标题样式：（无样式） → ，套样式后可生成目录"},
      {R"({"kind": "body"})", "正文格式：按模板统一字体/字号/缩进/行距"},
      {R"({"kind": "image", "new": "转为嵌入型"})", "图片处理：转为嵌入型"},
      {R"({"kind": "image", "new_name": null, "new": false})", "图片处理："},
      {R"({"kind": "reference", "new_name": "悬挂缩进0.74cm", "new": "x"})", "参考文献条目：悬挂缩进0.74cm"},
      {R"({"kind": "reference_heading", "new": 2.0})", "参考文献标题：2.0"},
      {R"({"kind": "numbering"})", "自动编号已转为正文（移除 numPr，保留文字）"},
      {R"({"kind": "punctuation", "count": 3})", "标点修正：半角→全角（3处）"},
      {R"({"kind": "punctuation"})", "标点修正：半角→全角（0处）"},
      {R"({"kind": "punctuation", "count": 2.9})", "标点修正：半角→全角（2处）"},
      {R"({"kind": "table_caption"})", "题注格式：按模板修正"},
      {R"({"kind": "figure_caption"})", "题注格式：按模板修正"},
      {R"({"kind": "table_note"})", "题注格式：按模板修正"},
      {R"({"kind": "figure_note"})", "题注格式：按模板修正"},
      {R"({"kind": "footnote"})", "脚注格式：按模板修正"},
      {R"({"kind": "margin", "new": "上2.5cm 下2.5cm"})", "页边距：按模板修正为 上2.5cm 下2.5cm"},
      {R"({"kind": "margin"})", "页边距：按模板修正为 "},
      {R"({"kind": "table", "header_rows": [1, 2]})",
       "表格三线化：已改为学术三线表（顶线/底线 1.5 磅、表头栏目线 0.75 磅，取消竖线与内部横线）。栏目线加在第1行、第2行下方；如与学校模板不符请核对此处。"},
      {R"({"kind": "table", "header_rows": []})",
       "表格三线化：已改为学术三线表（顶线/底线 1.5 磅、表头栏目线 0.75 磅，取消竖线与内部横线）。栏目线加在第1行下方；如与学校模板不符请核对此处。"},
      {R"({"kind": "table"})",
       "表格三线化：已改为学术三线表（顶线/底线 1.5 磅、表头栏目线 0.75 磅，取消竖线与内部横线）。栏目线加在第1行下方；如与学校模板不符请核对此处。"},
      {R"({"kind": "suspected_caption", "note": "请确认此行"})", "请确认此行"},
      {R"({"kind": "suspected_caption", "note": ""})",
       "此段紧邻表格/图片且字号较小，可能是题注或来源说明，已保留原格式，请确认"},
      {R"({"kind": "appendix_note"})",
       "附录：已按模板修正标题格式。附录正文格式各异（数据表/图片/问卷等），软件不自动修改，请对照学校要求自行处理。"},
      {R"({"kind": "keywords_note"})",
       "关键词：此行格式未自动修改。请对照学校模板核对\"关键词：\"标签的加粗设置（一般标签加粗、具体关键词内容不加粗）。"},
      {R"({"kind": "structural"})", "格式修正：按模板调整"},
      {R"({"kind": "structural_title"})", "格式修正：按模板调整"},
      {R"({"kind": "Heading"})", "格式修正：按模板调整"},
      {R"({})", "格式修正：按模板调整"},
      {R"({"kind": null})", "格式修正：按模板调整"},
  };
  // The rows fix how values are chosen. An empty new_name falls back to new, and a new of 0 or
  // false prints as nothing, while 2.0 prints as "2.0". A count of 2.9 is cut to 2 and an absent
  // one is 0. Header rows [1, 2] list both rows, and an empty or absent list means row 1. Kinds
  // match by exact case, so "Heading" gets the general text.
  for (const Case& c : cases) EXPECT_EQ(_comment_text_for_change(Json::parse(c.rec)), c.want) << c.rec;
  // The arrows are U+2192; the keywords text holds two ASCII quotes.
  EXPECT_NE(_comment_text_for_change({{"kind", "heading"}}).find("\xE2\x86\x92"), std::string::npos);
  // The two are the pair around the label 关键词：. They must be plain ASCII quotes, which a
  // typographic replacement in the source text would break.
  EXPECT_EQ(pyc::count(_comment_text_for_change({{"kind", "keywords_note"}}), "\""), 2u);
}

// Initials are the first two characters of the trimmed author, counted in code points and not in
// bytes. An absent author, or one made of blanks only, ideographic space and tab included, gives
// the fixed fallback.
TEST(FixerComments, Initials) {
  struct Case {
    std::optional<std::string> author;
    const char* want;
  } cases[] = {
      {std::nullopt, "WKDL"}, {"", "WKDL"},         {"  ", "WKDL"},         {"\u3000\t", "WKDL"},
      {"Quillmarr", "Qu"},    {"Quillmarr·导师版", "Qu"}, {"张", "张"},     {" 李四五 ", "李四"},
      {"\U00020000\U00020001x", "\U00020000\U00020001"},
  };
  // The U+20000 row guards the counting: each of those characters takes four bytes in UTF-8, so
  // cutting by bytes would split one. A single-character author such as 张 is used whole.
  for (const Case& c : cases) EXPECT_EQ(_initials_for(c.author), c.want) << c.author.value_or("None");
}

TEST(FixerComments, DetachElement) {
  // The document has two paragraphs, the first holding the run to detach and the second empty, so
  // that the second can serve as a root the run is not below.
  xml::Document doc = xml::Document::parse(qmtest::w_document("<w:p><w:r><w:t>a</w:t></w:r></w:p><w:p/>"));
  // A run with the same element name but in a different document. Detaching has to go by position
  // in the tree, since a match by name would hit the wrong run.
  xml::Document other = xml::Document::parse("<w:r " + qmtest::kWDecl + "/>");
  const std::string before = zudovudud::to_doc_xml(doc.root());
  // Three calls that must change nothing: an element from another document, the root itself, which
  // has no parent below the root, and null.
  _detach_elem(doc.root(), other.root());
  _detach_elem(doc.root(), doc.root());
  _detach_elem(doc.root(), nullptr);
  EXPECT_EQ(zudovudud::to_doc_xml(doc.root()), before);
  xml::Element* run = xml::iter(doc.root(), kWR + "r").front();
  // The parent is fetched while the run is still attached, because it is needed for the check
  // after the run is gone.
  xml::Element* first = xml::parent(run);
  // Below another root: not below `first`'s sibling, so nothing.
  _detach_elem(xml::iter(doc.root(), kWR + "p")[1], run);
  EXPECT_EQ(zudovudud::to_doc_xml(doc.root()), before);
  _detach_elem(doc.root(), run);
  // Detaching takes the run out and leaves its parent in place: the first paragraph is now empty,
  // and the document still has two paragraphs.
  EXPECT_TRUE(xml::elements(first).empty());
  EXPECT_EQ(xml::iter(doc.root(), kWR + "p").size(), 2u);
}

// --- texts already attached ---------------------------------------------------------------------

TEST(FixerComments, ExistingTextsOfAParagraph) {
  // Comment 1 has two paragraphs, to show how they are joined. Comments 2 and 3 share a text under
  // different authors, and "01" would equal "1" if ids were compared as numbers.
  const std::string comments = comments_part({{"1", "导师", {"A", "B"}}, {"2", "导师", {"同"}}, {"3", "甲", {"同"}},
                                              {"4", "乙", {"别处"}}, {"01", "丙", {"零一"}}});
  // One paragraph per case, in the order of the checks below: one reference, two references of
  // equal text, none, range marks without a reference, an id the comments part lacks, and an id
  // with a trailing blank.
  const std::string body = para("两段", {"1"}) + para("同文", {"2", "3"}) + para("无引用") +
                           "<w:p><w:commentRangeStart w:id=\"4\"/><w:r><w:t>只有范围</w:t></w:r>"
                           "<w:commentRangeEnd w:id=\"4\"/></w:p>" +
                           para("缺失", {"9"}) + para("写法", {"1 "});
  Pkg pkg(body, comments);
  // Taken before the lookups and compared at the end, to show that looking up texts leaves the
  // document tree as it was.
  const std::string before = zudovudud::to_doc_xml(pkg.doc.root());
  using Set = std::set<std::string>;
  // The paragraphs of one comment are joined with nothing between them, so "A" and "B" give "AB".
  EXPECT_EQ(_existing_comment_texts(pkg.z(), pkg.paras[0]), (Set{"AB"}));
  // Two comments of equal text collapse into one set member, so the result tells which texts are
  // present but not how often.
  EXPECT_EQ(_existing_comment_texts(pkg.z(), pkg.paras[1]), (Set{"同"}));
  EXPECT_EQ(_existing_comment_texts(pkg.z(), pkg.paras[2]), Set{});
  EXPECT_EQ(_existing_comment_texts(pkg.z(), pkg.paras[3]), Set{});  // range marks are not consulted
  EXPECT_EQ(_existing_comment_texts(pkg.z(), pkg.paras[4]), Set{});
  EXPECT_EQ(_existing_comment_texts(pkg.z(), pkg.paras[5]), Set{});  // ids compare as written
  // One object is asked about several paragraphs, in another order than above. The answers must
  // match the one-shot function, so nothing may carry over from one question to the next.
  ExistingComments once(pkg.z());
  EXPECT_EQ(once.texts_of(pkg.paras[1]), (Set{"同"}));
  EXPECT_EQ(once.texts_of(pkg.paras[0]), (Set{"AB"}));
  EXPECT_EQ(zudovudud::to_doc_xml(pkg.doc.root()), before);

  // No comments part, XML cut off in the middle, and a byte that is not valid UTF-8. All three
  // must read as no existing comments instead of throwing, although the paragraph does refer to
  // comment 1.
  for (const std::optional<std::string>& bad :
       {std::optional<std::string>{}, std::optional<std::string>{"<w:comments"}, std::optional<std::string>{"\xff"}}) {
    Pkg missing(para("x", {"1"}), bad);
    EXPECT_EQ(_existing_comment_texts(missing.z(), missing.paras[0]), Set{});
  }
}

// --- the comment step --------------------------------------------------------------------------------

TEST(FixerComments, NothingToAnchorStoresNothing) {
  Pkg pkg(para("甲"), std::nullopt);
  zudovudud::Replacements r;
  // A change without a paragraph is passed over and not counted, so the return value is the number
  // of comments written, not the number of changes given.
  EXPECT_EQ(_apply_comments(pkg.z(), {change({{"kind", "body"}}, nullptr)}, r, "导师", kClock), 0u);
  EXPECT_EQ(_apply_comments(pkg.z(), {}, r, std::nullopt, kClock), 0u);
  // With nothing written, the replacements must stay empty. Storing an empty comments part would
  // alter a package that needs no change.
  EXPECT_TRUE(r.empty());
}

TEST(FixerComments, NewPartIdsFromZeroAndRegistration) {
  Pkg pkg(para("甲") + para("乙") + para("丙"), std::nullopt);
  zudovudud::Replacements r;
  const std::vector<Change> changes = {change({{"kind", "body"}}, pkg.paras[0]),
                                       change({{"kind", "keywords_note"}}, pkg.paras[1]),
                                       change({{"kind", "margin"}, {"new", "上2.5cm"}}, pkg.paras[2])};
  // The null author asks for the default name, which the expected comments below show.
  EXPECT_EQ(_apply_comments(pkg.z(), changes, r, std::nullopt, kClock), 3u);
  // A hint kind such as keywords_note gets the author with "·提示" added, while plain kinds keep the
  // bare name. The initials are the same for both because the suffix comes after the first two
  // characters.
  const std::vector<Written> want = {
      {"0", "Quillmarr", "Qu", "正文格式：按模板统一字体/字号/缩进/行距"},
      {"1", "Quillmarr·提示", "Qu", _comment_text_for_change({{"kind", "keywords_note"}})},
      {"2", "Quillmarr", "Qu", "页边距：按模板修正为 上2.5cm"},
  };
  EXPECT_EQ(comments_in(r), want);
  // A part that is new to the package needs a content type entry and a relationship from the
  // document, or readers would not find it. Both are checked, since the source package had no
  // comments part.
  ASSERT_NE(r.get("[Content_Types].xml"), nullptr);
  EXPECT_NE(r.get("[Content_Types].xml")->find("/word/comments.xml"), std::string::npos);
  ASSERT_NE(r.get("word/_rels/document.xml.rels"), nullptr);
  EXPECT_NE(r.get("word/_rels/document.xml.rels")->find(zudovudud::COMMENTS_REL), std::string::npos);
  // Each paragraph must refer to the comment made for its own change: paragraph 0 to id 0, and so
  // on.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(refs_of(pkg.paras[i]), std::vector<std::string>{std::to_string(i)});
}

TEST(FixerComments, IdsFollowTheSourcesLargest) {
  std::vector<Old> old;
  // Ids 0 to 4 make 4 the largest number. The extra id "abc" is no number, and it must neither
  // stop the step nor influence the next id.
  for (int i = 0; i < 5; ++i) old.push_back({std::to_string(i), "导师", {"旧" + std::to_string(i)}});
  old.push_back({"abc", "导师", {"坏"}});
  Pkg pkg(para("甲"), comments_part(old));
  zudovudud::Replacements r;
  EXPECT_EQ(_apply_comments(pkg.z(), {change({{"kind", "body"}}, pkg.paras[0])}, r, "Q", kClock), 1u);
  const std::vector<Written> got = comments_in(r);
  // Six comments of the source plus the new one: the old comments are carried over, the one with
  // the unusable id included.
  ASSERT_EQ(got.size(), 7u);
  // The largest numeric id is 4, so the new comment gets 5 and is placed after the old ones. The
  // one-letter author "Q" also gives a one-letter initial.
  EXPECT_EQ(got.back(), (Written{"5", "Q", "Q", "正文格式：按模板统一字体/字号/缩进/行距"}));
}

// Earlier comments of ours removed before the step still count for the ids;
// the step starts from the part as the removal left it.
TEST(FixerComments, IdsCountRemovedComments) {
  Pkg pkg(para("甲", {"7", "8"}), comments_part({{"3", "导师", {"留"}}, {"7", "Quillmarr", {"旧"}},
                                                  {"8", "Quillmarr·提示", {"旧提示"}}}));
  zudovudud::Replacements r;
  // Plays the part of an earlier removal: the archive still holds comments 3, 7 and 8, while the
  // pending replacement holds only 3.
  r.set("word/comments.xml", comments_part({{"3", "导师", {"留"}}}));
  EXPECT_EQ(_apply_comments(pkg.z(), {change({{"kind", "body"}}, pkg.paras[0])}, r, std::nullopt, kClock), 1u);
  const std::vector<Written> got = comments_in(r);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, "3");
  // The next id follows the 8 in the archive and not the 3 in the replacement, so it is 9.
  // Counting from the replacement would give 4 and, as more comments are added, reach 7 and 8,
  // whose marks this paragraph still has.
  EXPECT_EQ(got[1].id, "9");
}

TEST(FixerComments, TwoRecordsOfOneParagraph) {
  Pkg pkg(para("甲"), std::nullopt);
  zudovudud::Replacements r;
  EXPECT_EQ(_apply_comments(pkg.z(),
                            {change({{"kind", "body"}}, pkg.paras[0]), change({{"kind", "numbering"}}, pkg.paras[0])},
                            r, "导师", kClock),
            2u);
  std::vector<std::string> order;
  // Runs and paragraph properties are left out, so the list shows nothing but the range marks,
  // each written as its element name followed by its id.
  for (const xml::Element* el : xml::elements(pkg.paras[0]))
    if (xml::local_name(el) != "r" && xml::local_name(el) != "pPr")
      order.push_back(std::string(xml::local_name(el)) + xml::attr(el, kWR + "id").value_or(""));
  // The second comment's range wraps the first one's: its start goes in front of start 0 and its
  // end behind end 0. The ranges are therefore nested and do not cross.
  EXPECT_EQ(order, (std::vector<std::string>{"commentRangeStart1", "commentRangeStart0", "commentRangeEnd0",
                                             "commentRangeEnd1"}));
  // The reference runs, unlike the starts, follow the order of the changes.
  EXPECT_EQ(refs_of(pkg.paras[0]), (std::vector<std::string>{"0", "1"}));
}

TEST(FixerComments, HintsAreNotRepeatedAgainstTheSource) {
  // The fixture's texts come from the function itself, because a hint counts as already present
  // only when its text is the same.
  const std::string note = _comment_text_for_change({{"kind", "keywords_note"}});
  const std::string body_text = _comment_text_for_change({{"kind", "body"}});
  const std::string caption_text = _comment_text_for_change({{"kind", "table_note"}});
  // Comments 4 and 6 hold hint texts under different authors, which shows that the author plays no
  // part in the match. Comment 5 holds a plain text, to show that plain kinds are written again.
  Pkg pkg(para("关键词：甲", {"4"}) + para("正文", {"5"}) + para("表注", {"6"}) + para("可能题注"),
          comments_part({{"4", "导师", {note}}, {"5", "导师", {body_text}}, {"6", "Quillmarr·导师版", {caption_text}}}));
  zudovudud::Replacements r;
  const std::vector<Change> changes = {
      change({{"kind", "keywords_note"}}, pkg.paras[0]),      // already there: skipped
      change({{"kind", "body"}}, pkg.paras[1]),               // plain: never skipped
      change({{"kind", "table_note"}}, pkg.paras[2]),         // a hint kind: skipped
      change({{"kind", "suspected_caption"}}, pkg.paras[3]),  // twice in one run: both
      change({{"kind", "suspected_caption"}}, pkg.paras[3]),
      change({{"kind", "keywords_note"}}, pkg.paras[1]),  // not attached there: written
  };
  // Six changes, less the two hints their paragraphs already carry, make four. The author of two
  // blanks is passed on purpose, to test the name and the initials separately.
  EXPECT_EQ(_apply_comments(pkg.z(), changes, r, "  ", kClock), 4u);
  const std::vector<Written> got = comments_in(r);
  // Three comments of the source and four new ones.
  ASSERT_EQ(got.size(), 7u);
  const std::string sc = _comment_text_for_change({{"kind", "suspected_caption"}});
  // A skipped change uses up no id, so the numbers run from 7 to 10 without a gap. The blank
  // author is kept as given, and only the initials fall back. The repeated caption hint is written
  // twice, since hints are compared with the source and not with this run.
  const std::vector<Written> want = {{"7", "  ", "WKDL", body_text},
                                     {"8", "  ·提示", "WKDL", sc},
                                     {"9", "  ·提示", "WKDL", sc},
                                     {"10", "  ·提示", "WKDL", note}};
  EXPECT_EQ(std::vector<Written>(got.begin() + 3, got.end()), want);
  // Skipping must also leave the paragraph alone: the old reference is there and no second one was
  // added.
  EXPECT_EQ(refs_of(pkg.paras[0]), std::vector<std::string>{"4"});
  EXPECT_EQ(refs_of(pkg.paras[2]), std::vector<std::string>{"6"});
}

// Nothing but comment marks and reference runs is added: with them taken out
// again the document part is what it was.
TEST(FixerComments, OnlyMarksAndReferenceRunsAreAdded) {
  // The middle paragraph sits in a table cell, so the check covers nested paragraphs as well as
  // those directly in the body. Comment 1 is the source's own and has to survive.
  Pkg pkg(para("甲", {"1"}) + "<w:tbl><w:tr><w:tc>" + para("格") + "</w:tc></w:tr></w:tbl>" + para("乙"),
          comments_part({{"1", "导师", {"旧"}}}));
  const std::string before = zudovudud::to_doc_xml(pkg.doc.root());
  zudovudud::Replacements r;
  std::vector<Change> changes;
  for (xml::Element* p : pkg.paras) changes.push_back(change({{"kind", "body"}}, p));
  changes.push_back(change({{"kind", "table_note"}}, pkg.paras[1]));
  // Three body changes plus a second change on the cell paragraph make four comments.
  ASSERT_EQ(_apply_comments(pkg.z(), changes, r, "导师", kClock), 4u);
  std::vector<xml::Element*> added;
  // Elements are collected first and detached later, so the tree is not changed while it is being
  // walked.
  for (xml::Element* el : xml::iter(pkg.doc.root())) {
    const std::string_view local = xml::local_name(el);
    const std::optional<std::string> id = xml::attr(el, kWR + "id");
    // Skips elements that have no w:id and the marks of comment 1, which belong to the source and
    // must still be there in the comparison.
    if (!id || *id == "1") continue;
    if (local == "commentRangeStart" || local == "commentRangeEnd") added.push_back(el);
    // The whole run around the reference is collected. Taking out only the reference would leave
    // an extra run behind and the final comparison would fail.
    if (local == "commentReference") added.push_back(xml::parent(el));
  }
  // Each of the four comments adds a range start, a range end and a reference run: 4 × 3 = 12.
  EXPECT_EQ(added.size(), 12u);
  for (xml::Element* el : added) _detach_elem(pkg.doc.root(), el);
  EXPECT_EQ(zudovudud::to_doc_xml(pkg.doc.root()), before);
}

// --- real readers ---------------------------------------------------------------------------------------

// Three comments written into a package: python-docx opens it and finds the
// comments part with their texts and authors; LibreOffice shows them as
// annotations on their paragraphs.
class FixerCommentsReaders : public ::testing::Test {
 protected:
  // Runs once for the suite, so both readers open the same written file. The Pkg is local and goes
  // away here; the output is therefore written into dir_, which lives until the suite ends.
  static void SetUpTestSuite() {
    dir_ = new qmtest::TempDir;
    Pkg pkg(para("第一段") + para("关键词：图谱") + para("第三段"), std::nullopt);
    zudovudud::Replacements r;
    const std::vector<Change> changes = {change({{"kind", "body"}}, pkg.paras[0]),
                                         change({{"kind", "keywords_note"}}, pkg.paras[1]),
                                         change({{"kind", "punctuation"}, {"count", 2}}, pkg.paras[2])};
    ASSERT_EQ(_apply_comments(pkg.z(), changes, r, "Quillmarr·导师版", kClock), 3u);
    // The marks were put into the tree in memory, so the document part is serialised into the
    // replacements before writing. Without this step the test could not count on the file having
    // references to its comments.
    r.set("word/document.xml", zudovudud::to_doc_xml(pkg.doc.root()));
    out_ = *dir_ / "out.docx";
    zudovudud::write_docx_files(pkg.path, out_, r);
  }
  static void TearDownTestSuite() { delete dir_; }

  // The expected triples of paragraph text, author and comment text, shared by both reader tests
  // so that they check the same result.
  static std::vector<std::tuple<std::string, std::string, std::string>> want() {
    return {{"第一段", "Quillmarr·导师版", "正文格式：按模板统一字体/字号/缩进/行距"},
            {"关键词：图谱", "Quillmarr·导师版·提示", _comment_text_for_change({{"kind", "keywords_note"}})},
            {"第三段", "Quillmarr·导师版", "标点修正：半角→全角（2处）"}};
  }

  // A raw pointer, created in SetUpTestSuite and deleted in TearDownTestSuite, so the directory
  // exists just as long as the suite runs.
  static qmtest::TempDir* dir_;
  static std::filesystem::path out_;
};
qmtest::TempDir* FixerCommentsReaders::dir_ = nullptr;
std::filesystem::path FixerCommentsReaders::out_;

TEST_F(FixerCommentsReaders, PythonDocxOpensTheComments) {
  QM_REQUIRE_PYTHON();
  QM_REQUIRE_PYTHON_DOCX();
  // The script checks the zip, finds the comments part through its relationship and then follows
  // every reference from the paragraphs to its comment by id. A reference to an id without a
  // comment raises KeyError, so a dangling mark fails the run and cannot be overlooked.
  const std::string program = R"(
import json, sys, zipfile
import xml.etree.ElementTree as ET
import docx
W = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'
path = sys.stdin.read()
with zipfile.ZipFile(path) as z:
    assert z.testzip() is None
d = docx.Document(path)
texts = {}
for rel in d.part.rels.values():
    if rel.reltype.endswith('/comments'):
        for c in ET.fromstring(rel.target_part.blob).findall(W + 'comment'):
            texts[c.get(W + 'id')] = [c.get(W + 'author'), c.get(W + 'initials'),
                                      ''.join(t.text or '' for t in c.iter(W + 't'))]
out = []
for p in d.paragraphs:
    for r in p._p.iter(W + 'commentReference'):
        out.append([p.text] + texts[r.get(W + 'id')])
sys.stdout.write(json.dumps(out, ensure_ascii=False))
)";
  // The second argument reaches the script as standard input, from which it reads the path of the
  // file to open.
  const Json got = Json::parse(qmtest::py_run_site(program, out_.string()));
  ASSERT_EQ(got.size(), 3u) << got.dump();
  const auto expected = want();
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& [text, author, comment] = expected[i];
    // The three authors differ only after their first two characters, so "Qu" is expected for each
    // of them.
    EXPECT_EQ(got[i], Json::array({text, author, "Qu", comment})) << i;
  }
}

// The text of a flat-document paragraph without the annotations in it.
std::string text_without_annotations(const xml::Element* el) {
  // Starts with the text before the first child; the loop then adds each child's own text and the
  // text that follows it.
  std::string out = xml::text(el);
  for (const xml::Element* c : xml::elements(el)) {
    if (xml::local_name(c) != "annotation" && xml::local_name(c) != "annotation-end")
      out += text_without_annotations(c);
    // Added for annotations too: the text after an annotation belongs to the paragraph, not to the
    // annotation. For 甲, an annotation, then 乙, the result is 甲乙.
    out += xml::tail(c);
  }
  return out;
}

TEST_F(FixerCommentsReaders, LibreOfficeShowsTheAnnotations) {
  QM_REQUIRE_SOFFICE();
  // A fresh profile directory keeps the conversion independent of the settings and locks of a
  // LibreOffice already in use on the machine.
  qmtest::TempDir profile, conv;
  // The flat format puts the whole document into one XML file, so the result can be parsed
  // directly without unpacking.
  const pyc::ProcResult res = qmtest::soffice_convert(profile.path(), "fodt", conv.path(), out_);
  ASSERT_EQ(res.status, 0) << res.err;
  const std::filesystem::path fodt = conv.path() / "out.fodt";
  // Checked apart from the exit status, since a status of 0 does not by itself prove that a file
  // was written.
  ASSERT_TRUE(std::filesystem::exists(fodt)) << res.out << res.err;
  const xml::Document d = xml::Document::parse(qmtest::read_bytes(fodt));
  const std::string office = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
  const std::string text_ns = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
  const std::string dc = "http://purl.org/dc/elements/1.1/";
  std::vector<std::tuple<std::string, std::string, std::string>> got;
  for (const xml::Element* a : xml::descendants(d.root(), xml::qname(office, "annotation"))) {
    const xml::Element* creator = xml::first_child(a, xml::qname(dc, "creator"));
    std::string body;
    // A comment may be split over several text paragraphs; they are joined with nothing between
    // them, as in the expected texts.
    for (const xml::Element* tp : xml::children(a, xml::qname(text_ns, "p"))) body += xml::itertext(tp);
    // Climbs from the annotation to the nearest text paragraph around it, the one it is shown on.
    // The annotation's own paragraphs lie below it and cannot be met on the way up. If there is
    // none, the text stays empty and the comparison fails.
    const xml::Element* host = xml::parent(a);
    while (host && !xml::is(host, xml::qname(text_ns, "p"))) host = xml::parent(host);
    const std::string host_text = host ? text_without_annotations(host) : "";
    got.emplace_back(host_text, creator ? xml::itertext(creator) : "", body);
  }
  // Takes its argument by value, so it sorts a copy. Both sides are sorted because this test
  // checks which annotation belongs to which paragraph, not their order.
  auto sorted = [](auto v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(got), sorted(want()));
}

}  // namespace
