// The reference reformatter on a thesis with a 500-entry reference list and a
// main document part of about 5 MB, against parsing that part in the same run.
//
// At the end the run prints two ratios to the parse: the whole run of the
// command line with -o (load, listing, extraction, rewriting, report,
// write-back, comments and the new package), target at most 4x; and parsing,
// rewriting and rendering the 500 entries alone, target at most 0.2x.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "ref_reformat/ref_reformat.hpp"
#include "zudovudud/zudovudud.hpp"

namespace {

constexpr int kEntries = 500;
constexpr std::size_t kPartBytes = 5u << 20;

std::string para(const std::string& text) {
  return R"(<w:p><w:pPr><w:jc w:val="both"/></w:pPr><w:r><w:rPr><w:rFonts w:eastAsia="宋体"/><w:sz w:val="24"/></w:rPr>)"
         R"(<w:t xml:space="preserve">)" + text + "</w:t></w:r></w:p>";
}

// Body paragraphs up to about kPartBytes, then the list: journal articles,
// proceedings, entries without year or marker, and some over two paragraphs.
std::string thesis_part() {
  std::string body;
  for (int i = 0; body.size() < kPartBytes - 200000; ++i)
    body += para("第" + std::to_string(i) + "段：本文研究学位论文格式规范的自动检查与修复方法，并给出实验结果与分析。");
  body += para("参考文献");
  for (int i = 1; i <= kEntries; ++i) {
    const std::string n = "[" + std::to_string(i) + "]";
    switch (i % 4) {
      case 0: body += para(n + "张三,李四.深度学习方法研究" + std::to_string(i) + "[J].某学报,2020,43(1):1-10."); break;
      case 1: body += para(n + " 王五. 会议论文题目[C] //论文集. 北京: 出版社, 2019."); break;
      case 2: body += para(n + " 张三. 论文题目. 某学报, 3.14.Test 2020.") + para("https://a.b.cn/x.y 续行文字"); break;
      default: body += para(n + " 赵六. 报告[R]. 北京: 出版社."); break;
    }
  }
  body += para("致谢");
  return w_part("document", "<w:body>" + body + "</w:body>");
}

struct Fixture {
  ScratchDir dir{"bench_refs_"};
  std::filesystem::path src = dir.path / "thesis.docx";
  std::filesystem::path dst = dir.path / "out.docx";
  std::vector<ref_reformat::RefEntry> entries;
  Fixture() {
    write_package(src, {{"[Content_Types].xml",
                         R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/></Types>)"},
                        {"word/document.xml", thesis_part()}});
    zudovudud::Package doc(src);
    entries = ref_reformat::extract_refs(doc.view()).entries;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ParseDocumentPart(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) parse_members(f.src, {"word/document.xml"});
}
BENCHMARK(BM_ParseDocumentPart)->Unit(benchmark::kMillisecond);

void BM_WholeRun(benchmark::State& state) {
  Fixture& f = fixture();
  const std::vector<std::string> argv = {"ref-reformat", f.src.string(), "-o", f.dst.string()};
  for (auto _ : state) {
    std::ostringstream out;
    ref_reformat::main(argv, out);
    benchmark::DoNotOptimize(out.str().size());
  }
}
BENCHMARK(BM_WholeRun)->Unit(benchmark::kMillisecond);

void BM_RewriteAndRender(benchmark::State& state) {
  Fixture& f = fixture();
  if (f.entries.size() != kEntries) state.SkipWithError("the list was not found whole");
  for (auto _ : state) {
    const auto results = ref_reformat::reformat(f.entries);
    benchmark::DoNotOptimize(ref_reformat::_render(results).size());
  }
}
BENCHMARK(BM_RewriteAndRender)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return run_with_ratios(argc, argv,
                         {{"BM_WholeRun", "BM_ParseDocumentPart", "whole run / parse", 4.0},
                          {"BM_RewriteAndRender", "BM_ParseDocumentPart", "500 entries / parse", 0.2}});
}
