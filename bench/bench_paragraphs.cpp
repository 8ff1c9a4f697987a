// Listing the paragraphs of a 10,000-paragraph document with effective fonts
// and sizes and the table-of-contents tests, against parsing the same part in
// the same run.
//
// At the end the run prints the listing's cost on top of the parse divided by
// the parse: (parse + listing) / parse - 1. Target: at most 1x.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_support.hpp"
#include "xml/xml.hpp"
#include "zudovudud/zudovudud.hpp"

namespace {

// Goes into the root tag of both generated parts. Every prefix used in the fragments below has to
// be declared here, or a namespace-aware parser would reject the part. Each piece but the last
// ends in a space to separate the attributes; the callers add the closing bracket.
const std::string kNs =
    R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:v="urn:schemas-microsoft-com:vml" )"
    R"(xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" )"
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
    R"(xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture" )"
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml" )"
    R"(xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" mc:Ignorable="w14")";

// `rpr` is a whole w:rPr element or empty, not just its contents. `text` goes in unescaped, so it
// must not contain markup characters such as & or <.
std::string run(const std::string& text, const std::string& rpr) {
  return "<w:r>" + rpr + R"(<w:t xml:space="preserve">)" + text + "</w:t></w:r>";
}

// A thesis-like main document part with exactly `n` paragraphs: a table of
// contents (TOC field, TOC styles, hand-made dotted entries), headings, body
// paragraphs of several runs, table cells, text boxes and pictures.
std::string thesis_part(int n) {
  const std::string body_rpr =
      R"(<w:rPr><w:rFonts w:ascii="Times New Roman" w:eastAsia="宋体" w:hAnsi="Times New Roman" w:hint="eastAsia"/>)"
      R"(<w:sz w:val="24"/><w:szCs w:val="24"/></w:rPr>)";
  std::string s = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                  "\r\n<w:document " + kNs + "><w:body>";
  // Number of w:p elements written so far. The loops below stop on it, so markup that adds a
  // paragraph without going through `para` has to raise it too.
  int count = 0;
  // Appends straight to `s`, so callers must write any enclosing table markup before and after the
  // call, in document order.
  auto para = [&](const std::string& ppr, const std::string& runs) {
    s += R"(<w:p w14:paraId="1A2B3C4D" w:rsidR="00740F2A" w:rsidRDefault="00740F2A">)" + ppr + runs + "</w:p>";
    ++count;
  };
  // Table of contents.
  para(R"(<w:pPr><w:pStyle w:val="TOC1"/></w:pPr>)",
       R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> TOC \o "1-3" \h \z \u </w:instrText></w:r>)"
       R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r>)" + run("第一章 绪论", "") + "<w:r><w:tab/></w:r>" + run("1", ""));
  // Each pass adds two entries: one with a TOC style and a hyperlink field, and one without a
  // style whose dots are typed as text. With the opening entry, 10,000 paragraphs begin with 1 +
  // 60 * 2 = 121 of these.
  for (int i = 0; i < 60 && count < n; ++i) {
    para(R"(<w:pPr><w:pStyle w:val="TOC2"/><w:tabs><w:tab w:val="right" w:leader="dot" w:pos="8296"/></w:tabs></w:pPr>)",
         R"(<w:hyperlink w:anchor="_Toc1"><w:r><w:fldChar w:fldCharType="begin"/></w:r>)"
         R"(<w:r><w:instrText xml:space="preserve"> HYPERLINK \l "_Toc123" </w:instrText></w:r>)" +
             run("1." + std::to_string(i + 1) + " 研究背景与意义", body_rpr) + "<w:r><w:tab/></w:r>" +
             run(std::to_string(i + 2), "") + "</w:hyperlink>");
    para("", run("2." + std::to_string(i + 1) + " 手工目录条目..........." + std::to_string(i + 3), body_rpr));
  }
  // `i` counts blocks and picks their kind, while `count` counts paragraphs; they drift apart
  // because a table is one block but 16 paragraphs.
  for (int i = 0; count < n; ++i) {
    // Blocks 0, 40, 80 and so on open chapters 1, 2, 3. The run has no properties of its own, so
    // its font and size can come only from style "1".
    if (i % 40 == 0) {
      para(R"(<w:pPr><w:pStyle w:val="1"/><w:spacing w:before="240" w:after="120"/></w:pPr>)",
           run("第" + std::to_string(i / 40 + 1) + "章 研究方法", ""));
      continue;
    }
    if (i % 40 == 1) {
      para(R"(<w:pPr><w:pStyle w:val="2"/></w:pPr>)", run(std::to_string(i / 40 + 1) + ".1 问题的提出", ""));
      continue;
    }
    // A table needs room for its 4 x 4 cells of one paragraph each. With fewer than 16 paragraphs
    // left, the block falls through to an ordinary body paragraph, so the total does not pass `n`.
    if (i % 50 == 25 && count + 16 <= n) {
      s += R"(<w:tbl><w:tblPr><w:tblStyle w:val="a5"/><w:tblBorders><w:top w:val="single" w:sz="12"/>)"
           R"(<w:bottom w:val="single" w:sz="12"/></w:tblBorders></w:tblPr>)";
      for (int row = 0; row < 4; ++row) {
        s += "<w:tr>";
        for (int c = 0; c < 4; ++c) {
          s += R"(<w:tc><w:tcPr><w:tcW w:w="2074" w:type="dxa"/></w:tcPr>)";
          para(R"(<w:pPr><w:jc w:val="center"/></w:pPr>)", run("单元格", R"(<w:rPr><w:sz w:val="21"/></w:rPr>)"));
          s += "</w:tc>";
        }
        s += "</w:tr>";
      }
      s += "</w:tbl>";
      continue;
    }
    // This block takes three paragraphs: the outer one and a copy of the text box paragraph in
    // each of the Choice and Fallback branches.
    if (i % 200 == 100 && count + 3 <= n) {
      const std::string box_p = R"(<w:p><w:r><w:rPr><w:sz w:val="18"/></w:rPr><w:t>文本框说明</w:t></w:r></w:p>)";
      para("", R"(<w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wp:anchor><a:graphic><a:graphicData>)"
               R"(<wps:wsp><wps:txbx><w:txbxContent>)" + box_p +
                   R"(</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice>)"
                   R"(<mc:Fallback><w:pict><v:shape><v:textbox><w:txbxContent>)" + box_p +
                   R"(</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>)" +
                   run("图 1 系统结构", body_rpr));
      // `para` counted only the outer paragraph; the two copies of `box_p` were written as plain
      // text and are added here.
      count += 2;
      continue;
    }
    // A paragraph with a picture and no text at all.
    if (i % 200 == 150) {
      para(R"(<w:pPr><w:jc w:val="center"/></w:pPr>)",
           R"(<w:r><w:drawing><wp:inline><wp:extent cx="4711065" cy="1148715"/><wp:docPr id="1" name="图片 1"/>)"
           R"(<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic>)"
           R"(<pic:blipFill><a:blip r:embed="rId8"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>)");
      continue;
    }
    // The usual block: four runs that each carry direct font and size properties, so these
    // paragraphs differ from the headings, which take both from their style.
    std::string runs;
    for (int r = 0; r < 4; ++r)
      runs += run("本文研究了学位论文格式的自动检查与修复方法，并在真实论文上验证了其效果。" + std::to_string(i), body_rpr);
    para(R"(<w:pPr><w:pStyle w:val="a3"/><w:spacing w:line="360" w:lineRule="auto"/><w:ind w:firstLineChars="200" w:firstLine="480"/></w:pPr>)",
         runs);
  }
  // The section properties come last in the body, as the format requires, and the same string
  // closes the body and the document opened at the top.
  s += R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1800" w:bottom="1440" w:left="1800" w:header="851" w:footer="992" w:gutter="0"/></w:sectPr></w:body></w:document>)";
  return s;
}

// Styles for the ids used in `thesis_part`, linked by basedOn so that resolving a value may take
// several steps.
std::string styles_part() {
  std::string s = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                  "\r\n<w:styles " + kNs + ">";
  s += R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/><w:pPr><w:jc w:val="both"/></w:pPr>)"
       R"(<w:rPr><w:rFonts w:ascii="Times New Roman" w:eastAsia="宋体"/><w:sz w:val="24"/></w:rPr></w:style>)";
  s += R"(<w:style w:type="paragraph" w:styleId="1"><w:name w:val="heading 1"/><w:basedOn w:val="a"/><w:rPr><w:rFonts w:eastAsia="黑体"/><w:b/><w:sz w:val="32"/></w:rPr></w:style>)";
  // Sets only a size, so a heading of this style gets 28 half-points (14 pt) from here and its
  // East Asian font from style "1".
  s += R"(<w:style w:type="paragraph" w:styleId="2"><w:name w:val="heading 2"/><w:basedOn w:val="1"/><w:rPr><w:sz w:val="28"/></w:rPr></w:style>)";
  s += R"(<w:style w:type="paragraph" w:styleId="a3"><w:name w:val="Body Text"/><w:basedOn w:val="a"/></w:style>)";
  s += R"(<w:style w:type="paragraph" w:styleId="TOC1"><w:name w:val="toc 1"/><w:basedOn w:val="a"/></w:style>)";
  s += R"(<w:style w:type="paragraph" w:styleId="TOC2"><w:name w:val="toc 2"/><w:basedOn w:val="TOC1"/></w:style>)";
  // No run in `thesis_part` refers to these 60 character styles; they only make the style map
  // larger to build.
  for (int i = 0; i < 60; ++i)
    s += R"(<w:style w:type="character" w:styleId="c)" + std::to_string(i) + R"("><w:name w:val="char )" +
         std::to_string(i) + R"("/><w:rPr><w:sz w:val="21"/></w:rPr></w:style>)";
  return s + "</w:styles>";
}

// Holds the parts as text, not as trees, because both benchmarks parse the main part again in each
// iteration.
struct Fixture {
  std::string part = thesis_part(10000);
  std::string styles = styles_part();
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// Parse and free the main part.
void BM_Parse(benchmark::State& state) {
  // Fetched before the loop, so that generating the text on the first call is not timed.
  const Fixture& f = fixture();
  for (auto _ : state) {
    // `doc` is destroyed at the end of each pass, so freeing the tree is part of the time here and
    // in `BM_ParseAndList`; the ratio relies on both doing the same.
    xml::Document doc = xml::Document::parse(f.part, "word/document.xml");
    benchmark::DoNotOptimize(doc.root());
  }
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Parse, list, add the effective values and ask the table-of-contents tests.
void BM_ParseAndList(benchmark::State& state) {
  const Fixture& f = fixture();
  // Parsed once outside the loop, so the cost of parsing the styles part is not charged to the
  // listing.
  const xml::Document styles_doc = xml::Document::parse(f.styles, "word/styles.xml");
  std::size_t toc = 0, listed = 0;
  for (auto _ : state) {
    xml::Document doc = xml::Document::parse(f.part, "word/document.xml");
    // Built again in each pass, so turning the styles tree into a map counts as listing cost.
    const zudovudud::StyleMap styles = zudovudud::styles_from_root(styles_doc.root());
    std::vector<zudovudud::ParaRecord> paras = zudovudud::paragraphs(doc.root());
    zudovudud::effective_text_props(paras, styles);
    // Reset in each pass, so the counter shows the result of one listing and not a sum over all
    // iterations.
    toc = 0;
    for (const auto& p : paras) toc += zudovudud::is_toc_matter(p) ? 1 : 0;
    listed = paras.size();
    benchmark::DoNotOptimize(toc);
  }
  // Both counters come from the last pass. The first can be compared with the 10,000 paragraphs
  // asked of `thesis_part`.
  state.counters["paragraphs"] = static_cast<double>(listed);
  state.counters["toc_matter"] = static_cast<double>(toc);
}
BENCHMARK(BM_ParseAndList)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  // `BM_ParseAndList` contains a full parse, so 1 is taken off the quotient to leave the listing
  // alone: 30 ms against a parse of 20 ms gives 1.5 - 1 = 0.5.
  return run_with_ratios(argc, argv, {{"BM_ParseAndList", "BM_Parse", "listing on top of the parse / parse", 1, 1}});
}
