// Posting into the window's main loop: 10,000 calls posted from a worker,
// from the first post to the last call run on the main loop, against 10,000
// direct evaluations of an empty registered command. Needs a display (run it
// under xvfb-run).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "bench_support.hpp"
#include "gui/gui.hpp"

namespace {

constexpr int CALLS = 10000;

bool tk_ready(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no DISPLAY: run under xvfb-run");
    return false;
  }
  gui::start();
  return true;
}

void BM_EvalEmptyCommand(benchmark::State& state) {
  if (!tk_ready(state)) return;
  const gui::Value cmd = gui::command("", [] {});
  std::vector<gui::Value> words;
  for (const std::string& w : cmd.elements()) words.emplace_back(w);
  for (auto _ : state)
    for (int i = 0; i < CALLS; ++i) gui::call(words);
}

void BM_PostFromWorker(benchmark::State& state) {
  if (!tk_ready(state)) return;
  for (auto _ : state) {
    int ran = 0;
    std::thread worker([&ran] {
      for (int i = 0; i < CALLS; ++i) gui::post([&ran] { ++ran; });
    });
    gui::pump([&] { return ran == CALLS; }, 600000);
    worker.join();
  }
}

BENCHMARK(BM_EvalEmptyCommand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostFromWorker)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return run_with_ratios(
      argc, argv, {{"BM_PostFromWorker", "BM_EvalEmptyCommand", "posted calls / evaluated commands", 40.0}});
}
