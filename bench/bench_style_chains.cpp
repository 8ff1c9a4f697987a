// Checking a hostile thesis: a style sheet of 100,000 styles, each based on
// the one before it (a chain, and the same closed into a ring), and 1,000
// paragraphs on 1,000 distinct styles of it, against parsing the same parts
// (styles, document) in the same run. Every style's chain is made once from
// its base's, so the styles part costs about what reading it costs.
//
// At the end the run prints diagnosis / parse for both. Target: at most 3x.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench_support.hpp"
#include "format_checker/format_checker.hpp"

namespace {

constexpr int kStyles = 100000;
constexpr int kParagraphs = 1000;

// Style i, based on style i - 1 (on the last style for style 0 in a ring);
// sizes and fonts at steps that rarely meet, so that chains differ.
std::string style(int i, bool ring) {
  std::string s = "<w:style w:type=\"paragraph\" w:styleId=\"S" + std::to_string(i) + "\"><w:name w:val=\"style " +
                  std::to_string(i) + "\"/>";
  if (i > 0 || ring) s += "<w:basedOn w:val=\"S" + std::to_string(i > 0 ? i - 1 : kStyles - 1) + "\"/>";
  std::string rpr;
  if (i % 3 == 0) rpr += "<w:rFonts w:eastAsia=\"F" + std::to_string(i % 97) + "\"/>";
  if (i % 2 == 0) rpr += "<w:sz w:val=\"" + std::to_string(20 + i % 11) + "\"/>";
  if (!rpr.empty()) s += "<w:rPr>" + rpr + "</w:rPr>";
  return s + "</w:style>";
}

std::string styles_part(bool ring) {
  std::string s;
  s.reserve(static_cast<std::size_t>(kStyles) * 140);
  for (int i = 0; i < kStyles; ++i) s += style(i, ring);
  return w_part("styles", s);
}

// One paragraph per style, the styles spread over the far half of the chain,
// where each is furthest from the chain's end.
std::string document_part() {
  std::string s = "<w:body>";
  for (int k = 0; k < kParagraphs; ++k) {
    const int sid = kStyles - 1 - (k * 37) % (kStyles / 2);
    s += "<w:p><w:pPr><w:pStyle w:val=\"S" + std::to_string(sid) +
         "\"/></w:pPr><w:r><w:t>这是第" + std::to_string(k) + "段正文，说明研究的方法。</w:t></w:r></w:p>";
  }
  return w_part("document", s + "</w:body>");
}

struct Fixture {
  ScratchDir dir{"qm-bench-style-chains-"};
  std::filesystem::path chain = dir.path / "chain.docx";
  std::filesystem::path ring = dir.path / "ring.docx";
  Fixture() {
    const std::string document = document_part();
    write_package(chain, {{"word/document.xml", document}, {"word/styles.xml", styles_part(false)}});
    write_package(ring, {{"word/document.xml", document}, {"word/styles.xml", styles_part(true)}});
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void parse(benchmark::State& state, const std::filesystem::path& path) {
  for (auto _ : state) parse_members(path, {"word/styles.xml", "word/document.xml"});
}

void diagnose(benchmark::State& state, const std::filesystem::path& path) {
  std::size_t paragraphs = 0;
  for (auto _ : state) {
    format_checker::Diagnosis d = format_checker::_diagnose(path, nullptr);
    paragraphs = static_cast<std::size_t>(d.st.para_count);
    benchmark::DoNotOptimize(d);
  }
  state.counters["paragraphs"] = static_cast<double>(paragraphs);
}

void BM_ParseChain(benchmark::State& state) { parse(state, fixture().chain); }
void BM_DiagnoseChain(benchmark::State& state) { diagnose(state, fixture().chain); }
void BM_ParseRing(benchmark::State& state) { parse(state, fixture().ring); }
void BM_DiagnoseRing(benchmark::State& state) { diagnose(state, fixture().ring); }

}  // namespace

BENCHMARK(BM_ParseChain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiagnoseChain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseRing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiagnoseRing)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  fixture();
  return run_with_ratios(argc, argv,
                         {{"BM_DiagnoseChain", "BM_ParseChain", "diagnosis / parse, 100,000-style chain", 3},
                          {"BM_DiagnoseRing", "BM_ParseRing", "diagnosis / parse, 100,000-style ring", 3}});
}
