// The window's life on the real Tk under Xvfb and the real engine: the
// temporary result folders it makes go when results are exported, replaced,
// started over and when the window closes; the window manager's close asks
// first while results are not saved; a run ended by the close leaves no
// folder behind; the done dialog of a one-thesis export names every file it
// saved. Each case runs in a process of its own (the close destroys the root),
// with a temporary folder of its own.
#include <future>
#include <set>

#include "engine/engine.hpp"
#include "engine/md_to_docx.hpp"
#include "gui_harness.hpp"
#include "pyc/fs.hpp"
#include "pyc/text.hpp"
#include "support/x_client.hpp"

using namespace gui_harness;
using gui::call;

namespace {

const std::string MAIN_TITLE = "Quillmarr · 导师版";
const std::string QUESTION = "结果尚未保存，确定退出？";

// A temporary folder of the case's own, read by pyc::temp_dir from TMPDIR
// from now on; made before the window starts.
fs::path own_temp_dir() {
  const fs::path dir = scratch() / "own-tmp";
  fs::create_directories(dir);
  ::setenv("TMPDIR", dir.c_str(), 1);
  pyc::set_temp_dir_for_tests({});
  EXPECT_EQ(pyc::temp_dir(), dir);
  return dir;
}

// The "vbk_" folders in the temporary folder, by name.
std::set<std::string> vbk_folders() {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(pyc::temp_dir()))
    if (e.is_directory() && pyc::startswith(e.path().filename().string(), "vbk_"))
      out.insert(e.path().filename().string());
  return out;
}

// A small thesis of two headings and a paragraph, made with the engine.
fs::path small_thesis(const std::string& name) {
  const fs::path p = scratch() / "theses" / name;
  fs::create_directories(p.parent_path());
  engine::md_to_docx("# 第一章 绪论\n\n本文研究格式检查。\n\n## 1.1 背景\n\n正文一段。\n", p);
  return p;
}

// The window on step ③ of `thesis`, its profile settled (general norms).
void at_delivery(gui::App& a, const fs::path& thesis) {
  a.thesis_paths = {thesis.string()};
  a.thesis_path.set(thesis.string());
  a._update_thesis_status();
  a.step_index = 2;
  a._profile_confirmed = true;
  a._refresh_wizard();
}

// Presses the wizard's next button (its delivery question answered yes) and
// waits until the step's worker has ended and the display is off; `w.shown`
// then holds what the run showed besides that question.
void press_and_wait(RecordedWindow& w, int timeout_ms = 300000) {
  gui::App& a = *w;
  w.shown.clear();
  w.answers = {true};
  call({a._next_btn, "invoke"});
  ASSERT_TRUE(pump_until([&] { return !a.running && tk({"winfo", "manager", a.progress}).empty(); }, timeout_ms))
      << pyc::join(a._msgs(), "\n");
  pump_ms(60);
  std::erase_if(w.shown, [](const auto& box) { return box.first == "请确认交付方式"; });
}

bool root_alive() { return !tk({"info", "commands", "."}).empty(); }

// The window manager's close of the main window, as the window manager sends
// it; waits until the window asked or was destroyed.
void wm_close(RecordedWindow& w) {
  qmtest::XClient client(std::getenv("DISPLAY"));
  ASSERT_TRUE(client.connected());
  unsigned long id = 0;
  ASSERT_TRUE(pump_until([&] { return (id = client.find(MAIN_TITLE)) != 0; }, 10000));
  const std::size_t asked = w.shown.size();
  client.close(id);
  ASSERT_TRUE(pump_until([&] { return w.shown.size() > asked || !root_alive(); }, 20000));
}

// The end of the program after the close: the main loop ends (no window is
// left) and the window's end of session runs.
void end_program(gui::App& a) {
  ASSERT_FALSE(root_alive());
  EXPECT_EQ(gui::main_loop(), 0);
  a._end_session(std::chrono::milliseconds(120000));
}

// --- the close --------------------------------------------------------------------------

// Each kind of work that a close would lose asks first; "no" keeps the window,
// the work and its folder; "yes" at the end closes and every folder goes.
TEST(WindowClose, UnsavedWorkAsksAndNoKeepsEverything) {
  own_temp_dir();
  RecordedWindow w;
  gui::App& a = *w;
  a._install_close_guard();  // as the program's start-up does
  const fs::path thesis = small_thesis("论文.docx");
  at_delivery(a, thesis);
  struct Case {
    std::string what;
    std::function<void()> make, undo;
  };
  gui::FolderHold hold;
  std::string batch;
  const std::vector<Case> cases = {
      {"a step running", [&] { a.running = true; }, [&] { a.running = false; }},
      {"step two's report not saved", [&] { a._unsaved_check = gui::App::UnsavedReport{"# 报告\n", 1, thesis.string()}; },
       [&] { a._unsaved_check.reset(); }},
      {"a delivery not exported",
       [&] {
         hold = a._hold_result_folder("vbk_fix_");
         a._fix_outs["fix"]["fix"] = gui::OutputSet{*hold + "/论文_已修正.docx", std::nullopt, std::nullopt,
                                                    thesis.string(), hold};
         a._fix_phase["fix"] = "fixed";
       },
       [&] { a._fix_phase["fix"] = "saved"; }},
      {"a batch not exported",
       [&] {
         batch = a._make_result_folder("vbk_batch_");
         a._adopt_result_folder(batch);
         a._batch_tmp["check"] = batch;
       },
       [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    const std::set<std::string> folders = vbk_folders();
    w.shown.clear();
    w.answers = {false};
    wm_close(w);
    ASSERT_EQ(w.shown, (std::vector<std::pair<std::string, std::string>>{{"确认退出", QUESTION}}));
    EXPECT_TRUE(root_alive());
    EXPECT_EQ(tk({"winfo", "viewable", "."}), "1");
    EXPECT_EQ(vbk_folders(), folders);
    if (&c != &cases.back()) c.undo();
  }
  EXPECT_EQ(vbk_folders().size(), 2u);
  w.shown.clear();
  w.answers = {true};
  wm_close(w);
  EXPECT_EQ(w.shown.size(), 1u);
  EXPECT_FALSE(root_alive());
  EXPECT_TRUE(vbk_folders().empty());
  end_program(a);
  EXPECT_TRUE(vbk_folders().empty());
  // Closed: the window makes no folder any more.
  EXPECT_THROW(a._make_result_folder("vbk_fix_"), pyc::Error);
  hold.reset();
  EXPECT_TRUE(vbk_folders().empty());
}

// Nothing pending (a fresh window, or every result exported): the close asks
// nothing and the program ends.
TEST(WindowClose, NothingPendingClosesWithoutAQuestion) {
  own_temp_dir();
  RecordedWindow w;
  gui::App& a = *w;
  a._install_close_guard();  // as the program's start-up does
  at_delivery(a, small_thesis("论文.docx"));
  a._fix_outs["annotate"]["annotate"] = gui::OutputSet{"/gone/论文_批注副本.docx", std::nullopt, std::nullopt,
                                                       a.thesis_paths[0]};
  a._fix_phase["annotate"] = "saved";
  a._batch_tmp["check"] = (pyc::temp_dir() / "vbk_batch_exported").string();  // moved out and removed
  wm_close(w);
  EXPECT_TRUE(w.shown.empty()) << w.shown[0].second;
  end_program(a);
}

// A delivery still at work when the window closes: the close removes the
// folder the run made, the run's next folder is refused, and once the run
// ends nothing of it is left.
TEST(WindowClose, ARunEndedByClosingLeavesNoFolder) {
  own_temp_dir();
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<bool> inside{false};
  engine::set_entry_for_tests("headings-fix", [&](std::span<const std::string>, std::ostream&) {
    inside = true;
    gate.wait();
    return 0;
  });
  RecordedWindow w;
  gui::App& a = *w;
  a._install_close_guard();  // as the program's start-up does
  at_delivery(a, small_thesis("论文.docx"));
  call({a._btn_both, "invoke"});
  ASSERT_EQ(a._fix_mode, "both");
  w.answers = {true};
  call({a._next_btn, "invoke"});
  ASSERT_TRUE(pump_until([&] { return inside.load(); }, 60000)) << pyc::join(a._msgs(), "\n");
  ASSERT_EQ(vbk_folders().size(), 1u);  // the annotated copy's, while it is made
  w.shown.clear();
  w.answers = {true};
  wm_close(w);
  ASSERT_EQ(w.shown, (std::vector<std::pair<std::string, std::string>>{{"确认退出", QUESTION}}));
  EXPECT_FALSE(root_alive());
  EXPECT_TRUE(vbk_folders().empty());
  EXPECT_EQ(gui::main_loop(), 0);
  release.set_value();  // the run goes on after the close
  a._end_session(std::chrono::milliseconds(120000));
  EXPECT_FALSE(a.running);
  EXPECT_TRUE(vbk_folders().empty());
  engine::set_entry_for_tests("headings-fix", {});
}

// --- exports, a replaced run and starting over ----------------------------------------------------

// A batch's unexported folder replaced by a one-thesis run, an annotated
// copy left unexported, then 「①+② 都要」 run and exported: the done dialog
// names each of its six files; the replaced batch's folder goes when the run
// replacing it ends, the exported sets' folders with the export, the
// annotated copy's stays while it is shown and goes at 「再处理一篇」. A run
// in the same mode replaces its earlier folder.
TEST(ResultFolders, ExportStartOverAndReplacedRun) {
  own_temp_dir();
  RecordedWindow w;
  gui::App& a = *w;
  const fs::path thesis = small_thesis("毕业 论文.docx");
  at_delivery(a, thesis);
  // A 「只批注」 batch whose export was cancelled, as its completion leaves it.
  const std::string batch = a._make_result_folder("vbk_batch_");
  a._adopt_result_folder(batch);
  a._batch_tmp["annotate"] = batch;
  const std::string batch_name = fs::path(batch).filename().string();
  const auto runs = [&] {
    std::set<std::string> v = vbk_folders();
    v.erase(batch_name);
    return v;
  };

  // Annotate, twice: the second run's folder replaces the first's.
  press_and_wait(w);
  ASSERT_TRUE(w.shown.empty()) << w.shown[0].second;
  ASSERT_EQ(a._fix_phase["annotate"], "fixed");
  const std::set<std::string> first = runs();
  ASSERT_EQ(first.size(), 1u);
  call({a._prev_btn, "invoke"});
  press_and_wait(w);
  const std::set<std::string> second = runs();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second, first);
  EXPECT_FALSE(fs::exists(batch));  // replaced by the first run: removed then

  // Both modes, exported into a folder.
  call({a._prev_btn, "invoke"});
  call({a._btn_both, "invoke"});
  press_and_wait(w);
  ASSERT_EQ(a._fix_phase["both"], "fixed") << pyc::join(a._msgs(), "\n");
  EXPECT_EQ(runs().size(), 3u);
  const fs::path out = scratch() / "交付 [终稿]";
  fs::create_directories(out);
  w.picks = {out.string()};
  std::string done;
  answer_modal("修正完成", "完成", &done, "lifecycle_both_done");
  call({a._next_btn, "invoke"});
  ASSERT_TRUE(pump_until([&] { return !done.empty(); }, 30000)) << pyc::join(a._msgs(), "\n");
  const std::string s = (out / "毕业 论文").string();
  EXPECT_EQ(done, "已为您保存以下文件：\n\n① 批注副本：" + s + "_批注副本.docx\n② 批注副本修改明细：" + s +
                      "_批注副本_修改明细.xlsx\n③ 修正后论文：" + s + "_已修正.docx\n④ 修改报告：" + s +
                      "_已修正_修改报告.docx\n⑤ 检查报告：" + s + "_已修正_检查报告.docx\n⑥ 修正稿修改明细：" + s +
                      "_已修正_修改明细.xlsx\n\n全程在本机完成，原文件未改动。");
  for (const std::string tail : {"_批注副本.docx", "_批注副本_修改明细.xlsx", "_已修正.docx", "_已修正_修改报告.docx",
                                 "_已修正_检查报告.docx", "_已修正_修改明细.xlsx"})
    EXPECT_TRUE(fs::is_regular_file(s + tail)) << tail;
  EXPECT_EQ(vbk_folders(), second);  // the annotated copy, still shown and not exported
  EXPECT_TRUE(a._unsaved_work() == false);  // that mode was left: nothing asks at close

  // 「再处理一篇」.
  ASSERT_EQ(cget(a._next_btn, "-text"), "再处理一篇");
  call({a._next_btn, "invoke"});
  EXPECT_EQ(a.step_index, 0);
  EXPECT_TRUE(vbk_folders().empty());
}

// A single mode's done dialog names that mode's own files.
TEST(ResultFolders, SingleModeDoneDialogsNameTheirFiles) {
  own_temp_dir();
  RecordedWindow w;
  gui::App& a = *w;
  const fs::path thesis = small_thesis("论文.docx");
  struct Case {
    std::string mode, button;
    std::vector<std::pair<std::string, std::string>> lines;  // label, name
  };
  const std::vector<Case> cases = {
      {"annotate", "_btn_annotate", {{"批注副本", "定稿.docx"}, {"修改明细", "定稿_修改明细.xlsx"}}},
      {"fix",
       "_btn_fix",
       {{"修正后论文", "定稿.docx"},
        {"修改报告", "定稿_修改报告.docx"},
        {"检查报告", "定稿_检查报告.docx"},
        {"修改明细", "定稿_修改明细.xlsx"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    a._reset_wizard();
    at_delivery(a, thesis);
    call({c.mode == "fix" ? a._btn_fix : a._btn_annotate, "invoke"});
    press_and_wait(w);
    ASSERT_EQ(a._fix_phase[c.mode], "fixed") << pyc::join(a._msgs(), "\n");
    const fs::path out = scratch() / ("out-" + c.mode);
    fs::create_directories(out);
    w.picks = {(out / "定稿.docx").string()};
    std::string done;
    answer_modal("修正完成", "完成", &done);
    call({a._next_btn, "invoke"});
    ASSERT_TRUE(pump_until([&] { return !done.empty(); }, 30000));
    static const char* const MARKS[] = {"①", "②", "③", "④"};
    std::string want = "已为您保存以下文件：\n";
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      want += "\n" + std::string(MARKS[i]) + " " + c.lines[i].first + "：" + (out / c.lines[i].second).string();
      EXPECT_TRUE(fs::is_regular_file(out / c.lines[i].second)) << c.lines[i].second;
    }
    EXPECT_EQ(done, want + "\n\n全程在本机完成，原文件未改动。");
    EXPECT_TRUE(vbk_folders().empty());
  }
}

}  // namespace
