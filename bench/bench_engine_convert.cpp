// Converting the corpus's legacy template with normalize_input, against the
// same `soffice --headless --convert-to docx` run by hand with a fresh
// profile folder: five interleaved pairs, the median of their ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "engine/engine.hpp"
#include "pyc/proc.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path kLegacy = QM_CORPUS_LEGACY_DOC;

double seconds_of(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_NormalizeInputAgainstSofficeByHand(benchmark::State& state) {
  const auto soffice = engine::find_soffice();
  if (!soffice || !fs::exists(kLegacy)) {
    state.SkipWithError("LibreOffice or the legacy template is missing");
    return;
  }
  ScratchDir dir("qm-bench-convert-");
  const fs::path input = dir.path / "thesis.doc";
  fs::copy_file(kLegacy, input);
  std::vector<double> ratios;
  for (auto _ : state) {
    ratios.clear();
    for (int pair = 0; pair < 5; ++pair) {
      const double ours = seconds_of([&] {
        engine::ConvDirs job;
        benchmark::DoNotOptimize(engine::normalize_input(input.string(), &job));
      });
      const double by_hand = seconds_of([&] {
        ScratchDir profile("qm-bench-profile-"), out("qm-bench-out-");
        const auto r = pyc::run_process({*soffice, "-env:UserInstallation=file://" + profile.path.string(),
                                         "--headless", "--convert-to", "docx", "--outdir", out.path.string(),
                                         input.string()},
                                        std::chrono::seconds(240));
        if (r.status != 0) state.SkipWithError("soffice by hand failed");
      });
      ratios.push_back(ours / by_hand);
    }
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["median_ratio"] = ratios[ratios.size() / 2];
  std::cout << "normalize_input / soffice by hand (median of 5 interleaved pairs) = " << ratios[ratios.size() / 2]
            << " (target <= 1.1)\n";
}

BENCHMARK(BM_NormalizeInputAgainstSofficeByHand)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
