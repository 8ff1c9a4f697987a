// The main paragraph pass on the document as Word shows it: which paragraphs
// a repair formats, what a heading keeps of its look, what a record tells and
// the white space a first-line indent stands for. One small thesis holds a
// paragraph for each case; each case names the paragraph that showed the
// fault in a real thesis.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "headings_fix/headings_fix.hpp"
#include "pyc/json.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "xml/xml.hpp"
#include "zip/zip.hpp"
#include "zudovudud/zudovudud.hpp"

namespace {

namespace fs = std::filesystem;
using namespace headings_fix;
using pyc::json::Json;
using qmtest::w_para;

// Normal ("a"): 宋体 / Times New Roman 12 pt, first line 2 characters, 1.5
// lines: body text through it already meets the general norms. Heading1 and
// Heading2 are numbered by Word through their styles (第%1章, %1.%2);
// Heading2 defines no size. A caption style and a code style.
const std::string kStyles = qmtest::w_part(
    "styles",
    R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/>)"
    R"(<w:pPr><w:spacing w:line="360" w:lineRule="auto"/><w:ind w:firstLineChars="200" w:firstLine="480"/></w:pPr>)"
    R"(<w:rPr><w:rFonts w:eastAsia="宋体" w:ascii="Times New Roman" w:hAnsi="Times New Roman"/><w:sz w:val="24"/></w:rPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="a"/>)"
    R"(<w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr><w:ind w:firstLineChars="0" w:firstLine="0"/>)"
    R"(<w:jc w:val="center"/><w:outlineLvl w:val="0"/></w:pPr>)"
    R"(<w:rPr><w:rFonts w:eastAsia="黑体"/><w:b/><w:sz w:val="32"/></w:rPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading2"><w:name w:val="heading 2"/><w:basedOn w:val="a"/>)"
    R"(<w:pPr><w:numPr><w:ilvl w:val="1"/><w:numId w:val="1"/></w:numPr><w:outlineLvl w:val="1"/></w:pPr>)"
    R"(<w:rPr><w:rFonts w:eastAsia="黑体"/><w:b/></w:rPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Caption"><w:name w:val="图表标题"/><w:basedOn w:val="a"/>)"
    R"(<w:pPr><w:ind w:firstLineChars="0" w:firstLine="0"/><w:jc w:val="center"/></w:pPr><w:rPr><w:sz w:val="21"/></w:rPr></w:style>)");

const std::string kNumbering = qmtest::w_part(
    "numbering",
    R"(<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/>)"
    R"(<w:pStyle w:val="Heading1"/><w:lvlText w:val="第%1章"/><w:suff w:val="space"/></w:lvl>)"
    R"(<w:lvl w:ilvl="1"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:pStyle w:val="Heading2"/>)"
    R"(<w:lvlText w:val="%1.%2"/><w:suff w:val="space"/></w:lvl></w:abstractNum>)"
    R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)");

const std::string kRels =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering" Target="numbering.xml"/>)"
    "</Relationships>";

std::string run(const std::string& text, const std::string& rpr = "") {
  return "<w:r>" + (rpr.empty() ? "" : "<w:rPr>" + rpr + "</w:rPr>") + R"(<w:t xml:space="preserve">)" + text +
         "</w:t></w:r>";
}
std::string para(const std::string& runs, const std::string& ppr = "") {
  return "<w:p>" + (ppr.empty() ? "" : "<w:pPr>" + ppr + "</w:pPr>") + runs + "</w:p>";
}

// The paragraphs of the small thesis, by name, in document order.
struct Named {
  const char* name;
  std::string xml;
};
const std::vector<Named> kParagraphs = {
    {"cover", w_para("学位论文格式研究")},
    {"chapter", para(run("绪论"), R"(<w:pStyle w:val="Heading1"/>)")},
    {"word-numbered heading", para(run("研究背景及意义"), R"(<w:pStyle w:val="Heading2"/>)")},
    {"compliant body", para(run("本章介绍研究背景，正文已经符合规范。"))},
    {"list line", para(run("1、能够实现对教学课件的上传功能，"))},
    {"leading tab", para("<w:r><w:tab/></w:r>" + run("　本段以制表符开头，后接正文。"))},
    {"code", para(run(R"(map.setCurrentCity("荆州");)", R"(<w:rFonts w:ascii="Consolas" w:hAnsi="Consolas"/>)"),
                  R"(<w:ind w:firstLineChars="0" w:firstLine="0"/><w:spacing w:line="240" w:lineRule="auto"/>)")},
    {"text box anchor",
     para(run("如图所示，系统分为三层。") +
          R"(<w:r><w:pict><v:shape xmlns:v="urn:schemas-microsoft-com:vml"><v:textbox><w:txbxContent>)" +
          para(run("输入层", R"(<w:sz w:val="18"/>)"), R"(<w:jc w:val="center"/>)") +
          "</w:txbxContent></v:textbox></v:shape></w:pict></w:r>")},
    {"caption", para(run("图2.1 系统总体架构"), R"(<w:pStyle w:val="Caption"/>)")},
    {"body to repair", para(run("这一段的字体和字号都不符合规范。", R"(<w:rFonts w:eastAsia="楷体"/><w:sz w:val="28"/>)"),
                            R"(<w:spacing w:before="120" w:line="240" w:lineRule="auto"/><w:jc w:val="center"/>)")},
};

struct Repair {
  qmtest::TempDir dir;
  FixResult result;
  std::vector<std::string> in, out;  // each paragraph's XML before and after
  std::map<std::string, std::vector<std::string>> records;  // paragraph name -> its record kinds
  std::map<std::string, Json> record;                       // paragraph name -> its last record
};

std::vector<std::string> paragraph_xml(const fs::path& docx) {
  zip::Reader z(docx);
  const xml::Document d = xml::Document::parse(z.read("word/document.xml"), "word/document.xml");
  std::vector<std::string> out;
  for (const xml::Element* p : xml::iter(d.root(), qmtest::kWR + "p")) out.push_back(xml::serialize(p));
  return out;
}

// Repairs (annotates) the small thesis, or the copy `again` of an earlier
// repair.
void repair(Repair& r, bool modify, const fs::path* again = nullptr) {
  std::string body;
  for (const Named& n : kParagraphs) body += n.xml;
  const fs::path src = again ? *again : r.dir / "in.docx", dst = r.dir / (again ? "again.docx" : "out.docx");
  if (!again)
    qmtest::make_docx(src, body,
                      {{"word/_rels/document.xml.rels", kRels}, {"word/styles.xml", kStyles},
                       {"word/numbering.xml", kNumbering}});
  FixContext ctx{modify};
  ctx.add_comments = false;
  r.result = fix(ctx, src, dst);
  r.in = paragraph_xml(src);
  r.out = paragraph_xml(dst);
  // Records are matched to paragraphs by their text's start.
  for (const auto* list : {&r.result.applied, &r.result.low_conf})
    for (const Change& c : *list) {
      const std::string text = pyc::json::text_of(pyc::json::member(c.rec, "text"));
      for (const Named& n : kParagraphs) {
        const std::string t = pyc::strip(xml::wt_text(qmtest::w_fragment(n.xml).root()));
        if (!text.empty() && t.rfind(text, 0) == 0) {
          r.records[n.name].push_back(pyc::json::text_of(pyc::json::member(c.rec, "kind")));
          r.record[n.name] = c.rec;
        }
      }
    }
}

std::size_t index_of(const std::string& name) {
  for (std::size_t i = 0; i < kParagraphs.size(); ++i)
    if (name == kParagraphs[i].name) return i;
  ADD_FAILURE() << name;
  return 0;
}

TEST(FixMainPass, OnlyBodyTextAndHeadingsAreFormatted) {
  Repair r;
  repair(r, true);
  ASSERT_EQ(r.out.size(), r.in.size());
  // Left exactly as they were: no record, no write.
  for (const char* name : {"cover", "compliant body", "code", "caption"}) {
    SCOPED_TRACE(name);
    const std::size_t i = index_of(name) + (index_of(name) > index_of("text box anchor") ? 1 : 0);
    EXPECT_EQ(r.out[i], r.in[i]);
    EXPECT_EQ(r.records.count(name), 0u);
  }
  // The text box's label keeps its size and centring; its anchor paragraph
  // is body text.
  const std::size_t box = index_of("text box anchor") + 1;
  EXPECT_EQ(r.out[box], r.in[box]);
  // The list line is body text, no heading.
  EXPECT_EQ(r.out[index_of("list line")].find("Heading"), std::string::npos);
  EXPECT_EQ(r.records.count("list line"), 0u);
  // The Word-numbered heading keeps its style and its number, and its look:
  // no record, nothing written.
  const std::size_t h = index_of("word-numbered heading");
  EXPECT_EQ(r.out[h], r.in[h]);
  EXPECT_EQ(r.records.count("word-numbered heading"), 0u);
  EXPECT_EQ(r.result.style_info.already_ok, 2u);
  EXPECT_TRUE(r.result.style_info.has_outline);
}

TEST(FixMainPass, RecordsTellEveryChangedPropertyAsBeforeAndAfter) {
  for (const bool modify : {true, false}) {
    SCOPED_TRACE(modify ? "repair" : "annotation");
    Repair r;
    repair(r, modify);
    ASSERT_EQ(r.records.count("body to repair"), 1u);
    const Json& rec = r.record.at("body to repair");
    // Only what changes is told; the spacing before and the alignment are no
    // part of the general norms and stay as the paragraph has them.
    EXPECT_EQ(rec.at("old"), "字体楷体 / 字号14pt / 行距单倍") << rec.dump();
    EXPECT_EQ(rec.at("new"), "字体宋体 / 字号12pt / 行距1.5倍") << rec.dump();
    const std::string& out = r.out[index_of("body to repair") + 1];
    if (modify) {
      EXPECT_NE(out.find(R"(<w:jc w:val="center"/>)"), std::string::npos) << out;
      EXPECT_NE(out.find(R"(w:before="120")"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, r.in[index_of("body to repair") + 1]);
    }
  }
}

TEST(FixMainPass, ALeadingTabGoesWhereTheIndentIsSet) {
  Repair r;
  repair(r, true);
  const std::size_t i = index_of("leading tab");
  EXPECT_EQ(r.out[i].find("<w:tab/>"), std::string::npos) << r.out[i];
  EXPECT_NE(r.out[i].find(">本段以制表符开头，后接正文。<"), std::string::npos) << r.out[i];
  ASSERT_EQ(r.records.count("leading tab"), 1u);
  EXPECT_EQ(r.record.at("leading tab").at("note"), "删除段首空白");
  // A second repair over the copy finds nothing to do.
  Repair second;
  const fs::path copy = r.dir / "out.docx";
  repair(second, true, &copy);
  for (const auto* list : {&second.result.applied, &second.result.low_conf})
    for (const Change& c : *list) ADD_FAILURE() << c.rec.dump();
  EXPECT_EQ(second.out, r.out);
}

}  // namespace
