// The fixer's content passes on a 10,000-paragraph document with 200 tables:
// the caption map, the punctuation pass and a comment step of 2,000 changes,
// against parsing the same main part in the same run.
//
// At the end the run prints the passes' cost on top of the parse divided by
// the parse: (parse + passes) / parse - 1. Target: at most 1x.
#include <benchmark/benchmark.h>

#include <ctime>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench_support.hpp"
#include "headings_fix/headings_fix.hpp"
#include "xml/xml.hpp"
#include "zudovudud/zudovudud.hpp"

namespace {

const std::string kNs =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")";

std::string run(const std::string& text) {
  return R"(<w:r><w:rPr><w:rFonts w:eastAsia="宋体"/><w:sz w:val="24"/></w:rPr><w:t xml:space="preserve">)" + text +
         "</w:t></w:r>";
}

// Exactly `n` paragraphs (table cells included) and 200 tables, each with a
// caption above and a note below, images with captions, a chapter heading
// first and a reference list last; the prose carries half-width marks.
std::string thesis_part(int n) {
  std::string s = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)" "\n<w:document " + kNs + "><w:body>";
  int count = 0;
  auto para = [&](const std::string& runs) {
    s += "<w:p><w:pPr><w:pStyle w:val=\"a3\"/></w:pPr>" + runs + "</w:p>";
    ++count;
  };
  para(run("第一章 绪论"));
  const int tables = 200, cells = 4, per_table = cells + 2;
  const int gap = (n - 2 - tables * per_table) / tables;
  for (int t = 0; t < tables; ++t) {
    for (int i = 0; i < gap; ++i) {
      if (i == gap / 2) {
        para("<w:r><w:drawing><wp:inline/></w:drawing></w:r>");
        para(run("图" + std::to_string(t + 1) + " 系统结构"));
        ++i;
        continue;
      }
      para(run("本文研究了学位论文格式的自动检查,并在真实论文上验证(效果)。") + run("第二句;还有问号?") +
           run(std::to_string(i)));
    }
    para(run("表" + std::to_string(t + 1) + " 实验结果"));
    s += "<w:tbl><w:tr>";
    for (int c = 0; c < cells; ++c) {
      s += "<w:tc>";
      para(run("单元格,数据"));
      s += "</w:tc>";
    }
    s += "</w:tr></w:tbl>";
    para(run("资料来源：调查,统计"));
  }
  para(run("参考文献"));
  while (count < n) para(run("[1] 作者,文献"));
  return s + "<w:sectPr/></w:body></w:document>";
}

struct Fixture {
  ScratchDir dir{"qm_bench_fixer_"};
  std::string part = thesis_part(10000);
  std::filesystem::path docx = dir.path / "in.docx";
  Fixture() {
    write_package(docx, {{"[Content_Types].xml",
                          R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                          R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                          R"(<Default Extension="xml" ContentType="application/xml"/></Types>)"},
                         {"word/document.xml", part}});
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_Parse(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    xml::Document doc = xml::Document::parse(f.part, "word/document.xml");
    benchmark::DoNotOptimize(doc.root());
  }
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Parse, build the caption map, run the punctuation pass and anchor 2,000
// comments (every tenth a hint, so the source's comments are asked about).
void BM_ParseAndPasses(benchmark::State& state) {
  const Fixture& f = fixture();
  zip::Reader z(f.docx);
  const zudovudud::StyleMap styles;
  const zudovudud::Clock clock = [] { return std::time_t{1700000000}; };
  // The driver knows the reference heading's position from its paragraph
  // records before the passes run.
  std::size_t ref_start = 0;
  {
    const xml::Document once = xml::Document::parse(f.part, "word/document.xml");
    const std::vector<xml::Element*> paras = xml::iter(once.root(), zudovudud::WR + "p");
    while (ref_start < paras.size() && headings_fix::_text_of(paras[ref_start]) != "参考文献") ++ref_start;
  }
  std::size_t mapped = 0, punct = 0, comments = 0;
  for (auto _ : state) {
    xml::Document doc = xml::Document::parse(f.part, "word/document.xml");
    const headings_fix::CaptionMap caps = headings_fix::_caption_targets(doc.root());
    std::unordered_set<const xml::Element*> tbl_ps;
    std::vector<xml::Element*> paras;  // the body's own paragraphs, to comment on
    for (const headings_fix::FlowItem& item : headings_fix::_body_flow(doc.root())) {
      if (item.kind == headings_fix::FlowKind::tbl)
        for (const xml::Element* p : xml::descendants(item.el, zudovudud::WR + "p")) tbl_ps.insert(p);
      if (item.kind == headings_fix::FlowKind::p) paras.push_back(item.el);
    }
    std::vector<headings_fix::Change> changes =
        headings_fix::_punctuation_pass(doc.root(), 0, ref_start, tbl_ps, caps, &styles, nullptr);
    punct = changes.size();
    changes.resize(std::min<std::size_t>(changes.size(), 2000));
    for (std::size_t i = 0; changes.size() < 2000; ++i)
      changes.push_back({{{"kind", "body"}}, paras[i % paras.size()]});
    for (std::size_t i = 0; i < changes.size(); i += 10) changes[i].rec["kind"] = "suspected_caption";
    zudovudud::Replacements r;
    comments = headings_fix::_apply_comments(z, changes, r, "导师", clock);
    mapped = caps.size();
    benchmark::DoNotOptimize(r.size());
  }
  state.counters["captions"] = static_cast<double>(mapped);
  state.counters["punctuation"] = static_cast<double>(punct);
  state.counters["comments"] = static_cast<double>(comments);
}
BENCHMARK(BM_ParseAndPasses)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  return run_with_ratios(argc, argv, {{"BM_ParseAndPasses", "BM_Parse", "passes on top of the parse / parse", 1, 1}});
}
