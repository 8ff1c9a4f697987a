// Writing a package with one replaced part, against `unzip -tq` (read, inflate
// and check every member) of the same ~60 MB package in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "bench_support.hpp"
#include "pyc/fs.hpp"
#include "pyc/proc.hpp"
#include "zip/zip.hpp"
#include "zudovudud/zudovudud.hpp"

namespace fs = std::filesystem;

namespace {

// Paragraphs differ only in their number and in `word`, so the "original" and "fixed" parts of
// 40,000 paragraphs have the same structure and nearly the same size.
std::string document_xml(int paragraphs, const std::string& word) {
  std::string body = "<w:body>";
  for (int i = 0; i < paragraphs; ++i) {
    body += "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr><w:r><w:t>" + word + " " + std::to_string(i) +
            "</w:t></w:r></w:p>";
  }
  return w_part("document", body + "</w:body>");
}

struct Fixture {
  ScratchDir dir{"qm-bench-package-"};
  fs::path src, dst;
  std::string new_document;

  Fixture() {
    src = dir.path / "thesis.docx";
    dst = dir.path / "fixed.docx";
    new_document = document_xml(40000, "fixed");
    // The fixed seed gives the same media bytes in every run, which keeps runs comparable.
    std::mt19937_64 rng(42);
    zip::Writer w(src);
    w.add_new("[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
    w.add_new("_rels/.rels", "<Relationships/>");
    w.add_new("word/document.xml", document_xml(40000, "original"));
    w.add_new("word/styles.xml", document_xml(2000, "style"));
    for (int i = 1; i <= 5; ++i) {
      // Random bytes hardly deflate, so these five members of 10 MiB keep about 52 MB in the
      // package; a constant fill would shrink to almost nothing.
      std::string media(10 << 20, '\0');
      // Each 64-bit draw fills eight bytes, lowest first. 10 << 20 is a multiple of 8, so no zero
      // tail remains.
      for (std::size_t k = 0; k + 8 <= media.size(); k += 8) {
        const std::uint64_t v = rng();
        for (int b = 0; b < 8; ++b) media[k + b] = static_cast<char>(v >> (8 * b));
      }
      w.add_new("word/media/image" + std::to_string(i) + ".png", media);
    }
    w.commit();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_WriteDocxOneReplacedPart(benchmark::State& state) {
  Fixture& f = fixture();
  zudovudud::Replacements repl;
  repl.set("word/document.xml", f.new_document);
  // The replacement is set up before the loop, so only the write is timed; each pass writes to the
  // same `dst`.
  for (auto _ : state) zudovudud::write_docx_files(f.src, f.dst, repl);
  state.counters["MB"] = static_cast<double>(fs::file_size(f.src)) / 1e6;
}

void BM_UnzipTestSameFile(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto r = pyc::run_process({"unzip", "-tq", f.src.string()}, std::chrono::seconds(120));
    if (r.status != 0) state.SkipWithError("unzip -tq failed");
  }
}

BENCHMARK(BM_WriteDocxOneReplacedPart)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
// Wall time is needed here: unzip works in a child process, whose CPU time is not charged to this
// one.
BENCHMARK(BM_UnzipTestSameFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  // Builds the package before the benchmarks start.
  fixture();
  return run_with_ratios(argc, argv,
                         {{"BM_WriteDocxOneReplacedPart", "BM_UnzipTestSameFile", "write_docx_files / unzip -tq", 1.5}});
}
