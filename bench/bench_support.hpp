// What the benchmarks share: a scratch folder for their fixtures, the parse
// of package members that several take as their baseline, and the console
// table followed by the ratio of two benchmarks' real times in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "pyc/fs.hpp"
#include "xml/xml.hpp"
#include "zip/zip.hpp"

// A fresh temporary folder, removed with its content at the end.
struct ScratchDir {
  std::filesystem::path path;
  explicit ScratchDir(std::string_view prefix) : path(pyc::make_temp_dir(prefix)) {}
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
};

// Reads and parses the named members of the package at `path`, as an engine
// that opens it must at least do.
inline void parse_members(const std::filesystem::path& path, std::initializer_list<const char*> names) {
  zip::Reader z(path);
  for (const char* name : names) {
    xml::Document d = xml::Document::parse(z.read(*z.find(name)));
    benchmark::DoNotOptimize(d.root());
  }
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter(std::string numerator, std::string denominator, std::string label, double target)
      : num_(std::move(numerator)), den_(std::move(denominator)), label_(std::move(label)), target_(target) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Benchmarks are named as Google Benchmark names them ("BM_X/real_time").
  void print_ratio() const {
    auto a = times_.find(num_);
    auto b = times_.find(den_);
    if (a == times_.end() || b == times_.end() || b->second <= 0) return;
    std::cout << label_ << " = " << a->second / b->second << " (target <= " << target_ << ")\n";
  }

 private:
  std::string num_, den_, label_;
  double target_;
  std::map<std::string, double> times_;
};

// Runs the registered benchmarks with a RatioReporter and prints the ratio.
inline int run_with_ratio(int argc, char** argv, RatioReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio();
  benchmark::Shutdown();
  return 0;
}
