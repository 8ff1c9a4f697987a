// Repairing the body of a large thesis: writing a body requirement into
// every paragraph of a 10,000-paragraph document (100,000 runs) and then
// judging each with the body test, against parsing the same document part
// in the same run.
//
// At the end the run prints write-and-test / parse. Target: at most 0.5x.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_support.hpp"
#include "headings_fix/headings_fix.hpp"
#include "pyc/json.hpp"
#include "zudovudud/zudovudud.hpp"

namespace {

constexpr int kParagraphs = 10000;
constexpr int kRunsPerParagraph = 10;

// Paragraphs as a thesis has them: a style, spacing, a first-line indent and
// alignment of their own, runs with fonts and sizes, some bold or coloured.
std::string document_part() {
  std::string s = "<w:body>";
  s.reserve(static_cast<std::size_t>(kParagraphs) * kRunsPerParagraph * 180);
  for (int k = 0; k < kParagraphs; ++k) {
    s += R"(<w:p><w:pPr><w:pStyle w:val="a"/><w:spacing w:line="300" w:lineRule="auto"/>)"
         R"(<w:ind w:firstLineChars="200" w:firstLine="420"/><w:jc w:val="left"/></w:pPr>)";
    for (int r = 0; r < kRunsPerParagraph; ++r) {
      s += R"(<w:r><w:rPr><w:rFonts w:ascii="Arial" w:eastAsia="仿宋" w:hAnsi="Arial"/>)";
      if (r % 3 == 0) s += "<w:b/>";
      if (r % 4 == 1) s += R"(<w:color w:val="1F3864"/>)";
      s += R"(<w:sz w:val="21"/><w:szCs w:val="21"/></w:rPr><w:t>第)" + std::to_string(k) +
           "段正文，研究方法与实验结果 results.</w:t></w:r>";
    }
    s += "</w:p>";
  }
  return w_part("document", s + "</w:body>");
}

const std::string& document() {
  static const std::string d = document_part();
  return d;
}

const pyc::json::Json& body_spec() {
  static const pyc::json::Json spec = pyc::json::Json::parse(
      R"({"zh_font": "宋体", "en_font": "Times New Roman", "sz": 24, "size": "小四", "align": "both",
          "indent_type": "first", "indent_chars": 2, "line_rule": "auto", "line_val": 360,
          "before_pt": 0, "after_pt": 0})");
  return spec;
}

void BM_Parse(benchmark::State& state) {
  for (auto _ : state) {
    xml::Document d = xml::Document::parse(document());
    benchmark::DoNotOptimize(d.root());
  }
}

void BM_WriteAndTest(benchmark::State& state) {
  const headings_fix::FixContext ctx{true};
  const pyc::json::Json& spec = body_spec();
  std::size_t still = 0;
  for (auto _ : state) {
    state.PauseTiming();
    xml::Document d = xml::Document::parse(document());
    const std::vector<xml::Element*> ps = xml::children(xml::first_element(d.root()), zudovudud::WR + "p");
    state.ResumeTiming();
    // Paragraph by paragraph, as a repair goes through a document.
    for (xml::Element* p : ps) {
      headings_fix::_format_runs(ctx, p, spec);
      headings_fix::_set_para_format(ctx, p, spec);
      still += headings_fix::_para_needs_fix(p, spec);
    }
    state.PauseTiming();
    d = xml::Document();  // freeing the tree is no part of writing and testing
    state.ResumeTiming();
  }
  if (still) state.SkipWithError("a written paragraph failed the body test");
  state.counters["paragraphs"] = kParagraphs;
}

}  // namespace

BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteAndTest)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  document();
  return run_with_ratios(argc, argv,
                         {{"BM_WriteAndTest", "BM_Parse", "write and test / parse, 10,000 paragraphs", 0.5}});
}
