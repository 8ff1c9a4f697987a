// Posting into the window's main loop: 10,000 calls posted from a worker,
// from the first post to the last call run on the main loop, against 10,000
// direct evaluations of an empty registered command. The built main window's
// root: 1,000 <Configure> events at its unchanged size against the same events
// with an empty command bound in place of its own. Needs a display (run it
// under xvfb-run). A folder import of 10,000 entries against listing them with
// one stat per entry. Step ② from the next button to the saved report (the
// save answered by a stand-in) against the check and the report's conversion
// called directly, on a corpus thesis with a template's confirmed profile.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <chrono>
#include <functional>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench_support.hpp"
#include "engine/engine.hpp"
#include "engine/md_to_docx.hpp"
#include "group_report/group_report.hpp"
#include "gui/gui.hpp"
#include "xlsx_report/xlsx_report.hpp"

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

constexpr int CONFIGURES = 1000;

// The main window as the start-up builds it, once, mapped and laid out.
gui::App& main_window() {
  static gui::App* app = [] {
    gui::call({"wm", "withdraw", "."});
    gui::_init_fonts(".");
    gui::_register_app_styles();
    gui::call({"wm", "deiconify", "."});
    auto* a = new gui::App(".", gui::Hooks{});
    gui::pump([] { return gui::eval({"winfo", "viewable", "."}) == "1"; }, 5000);
    gui::call({"update"});
    gui::pump([] { return false; }, 100);
    return a;
  }();
  return *app;
}

// <Configure> events on the root at the size it has.
void configure_root() {
  const gui::Value w = gui::call({"winfo", "width", "."});
  const gui::Value h = gui::call({"winfo", "height", "."});
  for (int i = 0; i < CONFIGURES; ++i) gui::call({"event", "generate", ".", "<Configure>", "-width", w, "-height", h});
}

void BM_RootConfigure(benchmark::State& state) {
  if (!tk_ready(state)) return;
  main_window()._on_resize();
  for (auto _ : state) configure_root();
}

void BM_RootConfigureEmptyCommand(benchmark::State& state) {
  if (!tk_ready(state)) return;
  main_window();
  const gui::Value own = gui::call({"bind", ".", "<Configure>"});
  long long seen = 0;  // proves that the events reach the root's binding
  gui::bind(".", "<Configure>", {}, [&seen](const gui::Fields&) {
    ++seen;
    return false;
  });
  long long sent = 0;
  for (auto _ : state) {
    configure_root();
    sent += CONFIGURES;
  }
  gui::call({"bind", ".", "<Configure>", own});
  if (seen != sent) state.SkipWithError("the events did not reach the root's binding");
}

// A folder of 10,000 entries: Word documents in every case, other files, folders
// named like documents and links, made once.
constexpr int ENTRIES = 10000;

const std::filesystem::path& big_folder() {
  static const std::filesystem::path dir = [] {
    const std::filesystem::path d = std::filesystem::temp_directory_path() / "qm_bench_folder_import";
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    static const char* kinds[] = {".docx", ".DOC", ".wps", ".pdf", ".docx.bak"};
    for (int i = 0; i < ENTRIES; ++i) {
      const std::string name = "论文_" + std::to_string(i) + kinds[i % 5];
      if (i % 50 == 0) std::filesystem::create_directories(d / (std::to_string(i) + ".docx"));
      else if (i % 50 == 1) std::filesystem::create_symlink(d / "论文_2.wps", d / name);
      else std::ofstream(d / name) << "x";
    }
    return d;
  }();
  return dir;
}

void BM_FolderImport(benchmark::State& state) {
  const std::string dir = big_folder().string();
  for (auto _ : state) benchmark::DoNotOptimize(gui::_folder_word_files(dir));
}

// The floor: listing the folder and one stat per entry.
void BM_ListAndStatEach(benchmark::State& state) {
  const std::filesystem::path& dir = big_folder();
  for (auto _ : state) {
    std::size_t regular = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      std::error_code ec;
      regular += std::filesystem::is_regular_file(e.path(), ec);
    }
    benchmark::DoNotOptimize(regular);
  }
}

// --- step ② ---------------------------------------------------------------------------

const std::string THESIS = QM_CORPUS_DIR "/theses/bupt-master-2017.docx";

const std::string& bench_profile() {
  static const std::string p = [] {
    const std::string out = (std::filesystem::temp_directory_path() / "qm_bench_step_profile.json").string();
    gui::start();
    engine::run_build_profile(QM_CORPUS_DIR "/templates/scu-undergrad-software-with-comments.docx", out);
    return out;
  }();
  return p;
}

std::string report_target() { return (std::filesystem::temp_directory_path() / "qm_bench_step_report.docx").string(); }

// Answers the save dialog with the report target.
struct SaveTo : gui::Dialogs {
  std::optional<std::string> save_file(const std::string&, const std::string&, const std::string&,
                                       const std::string&, const std::string&,
                                       const std::vector<gui::FileType>&) override {
    return report_target();
  }
};

std::string done_dialog() {
  for (const std::string& c : gui::call({"winfo", "children", "."}).elements())
    if (gui::eval({"winfo", "class", c}) == "Toplevel" && gui::eval({"wm", "title", c}) == "格式检查完成") return c;
  return "";
}

void BM_CheckStepByButton(benchmark::State& state) {
  if (!tk_ready(state)) return;
  const std::string profile = bench_profile();
  gui::App& a = main_window();
  gui::set_dialogs(std::make_unique<SaveTo>());
  for (auto _ : state) {
    a.thesis_paths = {THESIS};
    a.thesis_path.set(THESIS);
    a.profile_path.set(profile);
    a._profile_confirmed = true;
    a._check_report_saved.reset();
    a.step_index = 1;
    std::filesystem::remove(report_target());
    // The done dialog opens after the report is written and waits in a loop
    // of its own, so a timer inside that loop closes it. The report's own
    // time stamp marks the end: the conversion's last write, then its rename.
    bool closed = false;
    std::function<void()> watch = [&] {
      if (const std::string top = done_dialog(); !top.empty()) {
        closed = true;
        gui::call({"destroy", top});
        return;
      }
      gui::after(".", 1, watch);
    };
    const auto t0 = std::chrono::system_clock::now();
    a._run_step();
    gui::after(".", 1, watch);
    gui::pump([&] { return closed && !a.running && gui::eval({"winfo", "manager", a.progress}).empty(); }, 600000);
    struct stat st {};
    if (!closed || ::stat(report_target().c_str(), &st) != 0) {
      state.SkipWithError("the report was not saved");
      break;
    }
    const auto t1 = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  gui::set_dialogs(nullptr);
}

void BM_CheckAndReportDirect(benchmark::State& state) {
  if (!tk_ready(state)) return;
  const std::string profile = bench_profile();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string report = engine::run_check(THESIS, profile);
    engine::md_to_docx(report, report_target());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}

// --- a check batch of 20 -------------------------------------------------------------------

const std::vector<std::string>& batch_theses() {
  static const std::vector<std::string> list = [] {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qm_bench_batch";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::vector<std::string> out;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(QM_CORPUS_DIR "/theses"))
      if (e.path().extension() == ".docx") names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    for (int i = 0; i < 20; ++i) {
      const std::string& from = names[static_cast<std::size_t>(i) % names.size()];
      const auto to = dir / (std::to_string(i) + "_" + std::filesystem::path(from).filename().string());
      std::filesystem::copy_file(from, to);
      out.push_back(to.string());
    }
    return out;
  }();
  return list;
}

// Notes when the batch's completion asks for the folder, then cancels.
struct AskedAt : gui::Dialogs {
  std::optional<std::chrono::steady_clock::time_point>* at;
  std::optional<std::string> choose_directory(const std::string&, const std::string&, const std::string&) override {
    *at = std::chrono::steady_clock::now();
    return std::nullopt;
  }
  void info(const std::string&, const std::string&, const std::string&) override {}
};

// A batch of the 20 theses through the next button at `step` in delivery mode
// `fix_mode`, until its completion asks for the folder (and is cancelled).
void batch_by_button(benchmark::State& state, int step, const std::string& fix_mode, const std::string& key) {
  if (!tk_ready(state)) return;
  const std::string profile = bench_profile();
  gui::App& a = main_window();
  std::optional<std::chrono::steady_clock::time_point> asked;
  auto d = std::make_unique<AskedAt>();
  d->at = &asked;
  gui::set_dialogs(std::move(d));
  for (auto _ : state) {
    a.thesis_paths = batch_theses();
    a.thesis_path.set(a.thesis_paths[0]);
    a.profile_path.set(profile);
    a._profile_confirmed = true;
    a.step_index = step;
    a._set_fix_mode(fix_mode);
    a._fix_phase.clear();
    asked.reset();
    const auto t0 = std::chrono::steady_clock::now();
    a._run_step();
    gui::pump([&] { return asked && !a.running && gui::eval({"winfo", "manager", a.progress}).empty(); }, 1200000);
    if (!asked) {
      state.SkipWithError("the batch did not end");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*asked - t0).count());
    std::filesystem::remove_all(a._batch_tmp[key]);
  }
  gui::set_dialogs(nullptr);
}

// The same batch's engine and report calls on the same files, called directly.
void batch_direct(benchmark::State& state, bool both) {
  if (!tk_ready(state)) return;
  const std::string profile = bench_profile();
  const auto out = std::filesystem::temp_directory_path() / "qm_bench_batch_direct";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::filesystem::create_directories(out);
    std::vector<std::vector<std::string>> rows;
    std::vector<group_report::PaperCategories> cats;
    for (const std::string& t : batch_theses()) {
      const engine::NormalizedInput in = engine::normalize_input(t);
      const std::string b = (out / std::filesystem::path(t).stem()).string();
      std::string report;
      if (both) {
        std::ostringstream err;
        engine::run_annotate(in.path, b + "_批注副本.docx", profile, std::nullopt, b + "_批注副本_修改明细.xlsx", err);
        engine::FixOptions opts;
        opts.profile_path = profile;
        opts.report_docx = b + "_已修正_修改报告.docx";
        opts.xlsx_path = b + "_已修正_修改明细.xlsx";
        engine::run_fix_headings(in.path, b + "_已修正.docx", opts, err);
        engine::md_to_docx(engine::run_check(b + "_已修正.docx", profile), b + "_已修正_检查报告.docx");
        rows.push_back({"1", t, "x", "y", "z"});
        report = engine::run_check(in.path, profile);
      } else {
        report = engine::run_check(in.path, profile);
        engine::md_to_docx(report, b + "_格式检查报告.docx");
      }
      rows.push_back({"1", t, "x", "y", "z"});
      group_report::PaperCategories p{t, {}};
      for (const auto& issue : group_report::extract_issues_from_markdown(report))
        p.categories.push_back({group_report::classify_issue(issue.message), issue.severity});
      cats.push_back(std::move(p));
    }
    report_docx::ReportData data{"批量汇总", {"a", "b", "c"}, {{"序号", 600}, {"原文件名", 2600}, {"交付方式", 1400},
                                                            {"输出文件", 2400}, {"说明", 2600}}, rows};
    xlsx_report::write_change_report_xlsx(out / "汇总.xlsx", data);
    xlsx_report::write_change_report_xlsx(out / "汇总_全组共性问题.xlsx", group_report::aggregate(cats, 20));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    std::filesystem::remove_all(out);
  }
}

void BM_CheckBatchByButton(benchmark::State& state) { batch_by_button(state, 1, "annotate", "check"); }
void BM_CheckBatchDirect(benchmark::State& state) { batch_direct(state, false); }
void BM_BothBatchByButton(benchmark::State& state) { batch_by_button(state, 2, "both", "both"); }
void BM_BothBatchDirect(benchmark::State& state) { batch_direct(state, true); }

BENCHMARK(BM_BothBatchByButton)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BothBatchDirect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CheckBatchByButton)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CheckBatchDirect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CheckStepByButton)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckAndReportDirect)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderImport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListAndStatEach)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvalEmptyCommand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostFromWorker)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RootConfigure)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RootConfigureEmptyCommand)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return run_with_ratios(argc, argv,
                         {{"BM_PostFromWorker", "BM_EvalEmptyCommand", "posted calls / evaluated commands", 40.0},
                          {"BM_RootConfigure", "BM_RootConfigureEmptyCommand",
                           "root <Configure> at an unchanged width / empty command", 1.5},
                          {"BM_FolderImport", "BM_ListAndStatEach", "folder import / listing with one stat per entry", 3.0},
                          {"BM_CheckStepByButton", "BM_CheckAndReportDirect",
                           "step 2 by the button / check and report conversion called directly", 1.2},
                          {"BM_CheckBatchByButton", "BM_CheckBatchDirect",
                           "check batch of 20 / its engine and report calls made directly", 1.2},
                          {"BM_BothBatchByButton", "BM_BothBatchDirect",
                           "\"both\" batch of 20 / its engine and report calls made directly", 1.2}});
}
