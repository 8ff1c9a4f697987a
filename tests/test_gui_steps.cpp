// The window's steps on the real Tk under Xvfb and the real engine: the
// refusals, the check step and its saved report, the delivery job in the
// three modes, a failing step, and the main thread's work while another
// thread holds the engine. The theses are copies of corpus files, some under
// names with Chinese, blanks and Tcl's special characters; none ever changes.
#include <future>
#include <set>

#include "engine/engine.hpp"
#include "engine/md_to_docx.hpp"
#include "gui_harness.hpp"
#include "pyc/fs.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "support/soffice.hpp"

using namespace gui_harness;
using gui::call;
using pyc::json::Json;

namespace {

// The real window; the save dialog answers from `picks` (an empty queue is a
// cancel), the yes/no question from `answers`.
using Window = RecordedWindow;

// A corpus thesis copied under `as` into a folder of its own.
fs::path thesis_copy(const std::string& corpus_name, const std::string& as) {
  const fs::path out = scratch() / "theses" / as;
  fs::create_directories(out.parent_path());
  fs::copy_file(qmtest::corpus_path("theses/" + corpus_name), out, fs::copy_options::overwrite_existing);
  return out;
}

// Runs the current step and waits until its worker has ended and the display is off.
void run_and_wait(gui::App& a, int timeout_ms = 240000) {
  a._run_step();
  ASSERT_TRUE(pump_until([&] { return !a.running && tk({"winfo", "manager", a.progress}).empty(); }, timeout_ms))
      << pyc::join(a._msgs(), "\n");
  pump_ms(60);
}

std::string py(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-I", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = pyc::run_process(argv, std::chrono::seconds(120));
  EXPECT_EQ(r.status, 0) << r.err;
  return pyc::strip(r.out);
}

// The number of paragraphs python-docx reads, as text ("" on failure).
std::string docx_paragraphs(const fs::path& p) {
  return py("import docx,sys;print(len(docx.Document(sys.argv[1]).paragraphs))", {p.string()});
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

std::vector<fs::path> temp_folders(std::string_view prefix) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(pyc::temp_dir()))
    if (pyc::startswith(e.path().filename().string(), prefix)) out.push_back(e.path());
  return out;
}

// --- refusals and the running display ----------------------------------------------------

TEST(StepRunner, RefusalsStartNothing) {
  Window w;
  gui::App& a = *w;
  // No thesis: even step ①.
  a._run_step();
  ASSERT_EQ(w.shown.size(), 1u);
  EXPECT_EQ(w.shown[0], std::make_pair(std::string("缺少输入"), std::string("请先选择“待处理论文”（可多选批量导入）。")));
  EXPECT_FALSE(a.running);
  // The manual route without a filled form, at step ① only.
  a.thesis_paths = {"/t/a.docx"};
  a.input_mode.set("manual");
  a._set_input_mode();
  a._run_step();
  ASSERT_EQ(w.shown.size(), 2u);
  EXPECT_EQ(w.shown[1].first, "请先填写格式要求");
  EXPECT_EQ(w.shown[1].second, "当前为「手动填写格式」模式，请先点「手动填写格式要求」录入格式，再点击下一步。");
  EXPECT_FALSE(a.running);
  // A step still running.
  a.running = true;
  a._run_step();
  ASSERT_EQ(w.shown.size(), 3u);
  EXPECT_EQ(w.shown[2], std::make_pair(std::string("正在处理"), std::string("上一步还在处理中，请稍候…")));
  a.running = false;
  EXPECT_TRUE(temp_folders("vbk_fix_").empty());
  // Past the last step the button resets the wizard.
  a.step_index = 3;
  a._run_step();
  EXPECT_EQ(a.step_index, 0);
  EXPECT_TRUE(a.thesis_paths.empty());
  EXPECT_EQ(w.shown.size(), 3u);
}

// A thesis gone after it was chosen: the step fails in the input's reading.
TEST(StepRunner, MissingThesisFailsBeforeAnyPage) {
  Window w;
  gui::App& a = *w;
  const std::string gone = (scratch() / "论文 不在了.docx").string();
  a.thesis_paths = {gone};
  a.thesis_path.set(gone);
  a.step_index = 1;
  run_and_wait(a);
  EXPECT_TRUE(has_line(a, "[错误] 文件不存在：" + gone)) << pyc::join(a._msgs(), "\n");
  ASSERT_EQ(w.shown.size(), 1u);
  EXPECT_EQ(w.shown[0], std::make_pair(std::string("处理出错"), "文件不存在：" + gone));
  EXPECT_TRUE(a._errored);
  EXPECT_EQ(a.step_index, 1);
  EXPECT_EQ(cget(a.status_lbl, "-text"), "未能完成，请查看提示");
}

// Several theses: step ① once for the first, steps ② and ③ as batches into
// a fresh "vbk_batch_" folder, without recolouring the step's badge.
TEST(StepRunner, SeveralThesesRunAsBatchesAfterStepOne) {
  QM_REQUIRE_CORPUS();
  std::vector<std::pair<std::string, std::string>> batches;  // (mode, folder)
  gui::Hooks h;
  h.batch_worker = [&](gui::App&, int, const std::string& mode, const std::string& dir) {
    batches.emplace_back(mode, dir);
  };
  Window w(h);
  gui::App& a = *w;
  const fs::path tpl = corpus_copy("scu-undergrad-software-with-comments.docx", "模板.docx");
  a.template_path.set(tpl.string());
  a.thesis_paths = {"/t/一.docx", "/t/二.docx", "/t/三.docx"};
  a.thesis_path.set(a.thesis_paths[0]);
  run_and_wait(a);
  EXPECT_EQ(a.step_index, 1) << pyc::join(a._msgs(), "\n");
  EXPECT_EQ(a.profile_path.get(), gui::_profile_file_for(tpl.string()).string());
  EXPECT_TRUE(batches.empty());
  const std::string badge = cget(a._step_circle[1], "-background");
  a._run_step();
  tk({"update"});  // the posted display changes, however slow the machine
  EXPECT_EQ(a.status_var.get(), "正在批量处理 3 篇论文…");
  EXPECT_EQ(cget(a.bar_right, "-text"), "批量处理");
  EXPECT_EQ(cget(a._step_circle[1], "-background"), badge);
  ASSERT_TRUE(pump_until([&] { return !a.running && tk({"winfo", "manager", a.progress}).empty(); }, 30000));
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].first, "check");
  EXPECT_TRUE(pyc::startswith(fs::path(batches[0].second).filename().string(), "vbk_batch_"));
  EXPECT_TRUE(fs::is_directory(batches[0].second));
}

// A step waits for the remembered template's background extraction: its
// first engine call (here the input's reading) begins only after it.
TEST(StepRunner, StepWaitsForTheBackgroundExtraction) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<bool> extracting{false};
  gui::Hooks h;
  h.extract_profile = [&](gui::App&, const std::string&, std::optional<std::uint64_t>) {
    extracting = true;
    gate.wait();
  };
  const fs::path tpl = write_file(scratch() / "bg" / "记住.docx", "x");
  write_file(fs::path(std::getenv("HOME")) / ".vbk_mentor" / "template_lock.json",
             pyc::json::dumps(Json{{"path", tpl.string()}}));
  Window w(h);
  gui::App& a = *w;
  ASSERT_TRUE(pump_until([&] { return extracting.load(); }, 10000));
  const std::string gone = (scratch() / "不在.docx").string();
  a.thesis_paths = {gone};
  a.thesis_path.set(gone);
  a.step_index = 1;
  a._run_step();
  pump_ms(300);
  EXPECT_TRUE(a.running);
  EXPECT_TRUE(w.shown.empty());
  release.set_value();
  ASSERT_TRUE(pump_until([&] { return !a.running && !w.shown.empty(); }, 10000));
  EXPECT_EQ(w.shown[0].second, "文件不存在：" + gone);
  fs::remove_all(fs::path(std::getenv("HOME")) / ".vbk_mentor");
}

// --- step ② ----------------------------------------------------------------------------------

TEST(CheckStep, SavedReportAgainstGeneralNormsAndATemplate) {
  QM_REQUIRE_CORPUS();
  Window w;
  gui::App& a = *w;
  const fs::path thesis = thesis_copy("xupt-undergrad-2020.docx", "论文 [x] {y} $z.docx");
  const std::string before = qmtest::read_bytes(thesis);
  a.thesis_paths = {thesis.string()};
  a.thesis_path.set(thesis.string());
  a._update_thesis_status();
  const fs::path out_dir = scratch() / "reports";
  fs::create_directories(out_dir);

  // General norms: the status while running, the offered name, the saved report, the done dialog.
  a.step_index = 1;
  const fs::path first = out_dir / "报告 一.docx";
  w.picks = {first.string()};
  std::string done_text;
  answer_modal("格式检查完成", "完成", &done_text, "check-done");
  a._run_step();
  EXPECT_TRUE(a.running);
  tk({"update"});  // the posted display changes, however slow the machine
  EXPECT_EQ(a.status_var.get(), "正在检查论文格式…");
  EXPECT_EQ(cget(a.bar_right, "-text"), "论文格式检查");
  EXPECT_EQ(cget(a._step_circle[1], "-text"), "2");
  ASSERT_TRUE(pump_until([&] { return !a.running && a.step_index == 2 && !done_text.empty(); }, 240000))
      << pyc::join(a._msgs(), "\n");
  ASSERT_TRUE(pump_until([&] { return tk({"winfo", "manager", a.progress}).empty(); }));
  ASSERT_EQ(w.save_asks.size(), 1u);
  EXPECT_EQ(w.save_asks[0], (std::vector<std::string>{"选择检查报告保存位置", "论文 [x] {y} $z_格式检查报告.docx",
                                                      thesis.parent_path().string(), ".docx", "Word 文档 *.docx"}));
  EXPECT_EQ(a._check_report_saved, first.string());
  EXPECT_NE(docx_paragraphs(first), "0");
  EXPECT_EQ(done_text, "检查报告已保存至：\n" + first.string() + "\n\n如需按学校要求修正论文，请继续第③步。");
  const std::string general = qmtest::read_bytes(first);

  // A file that exists: the question; "no" saves nothing, so the step stays
  // open and its button offers the same report again, without a new check.
  a.step_index = 1;
  w.picks = {first.string()};
  w.answers = {false};
  w.shown.clear();
  run_and_wait(a);
  ASSERT_EQ(w.shown.size(), 1u);
  EXPECT_EQ(w.shown[0], std::make_pair(std::string("文件已存在"),
                                       std::string("所选文件已存在：\n报告 一.docx\n\n确定要覆盖吗？")));
  EXPECT_EQ(qmtest::read_bytes(first), general);
  EXPECT_EQ(a.step_index, 1);
  EXPECT_EQ(cget(a._next_btn, "-text"), "保存报告");
  EXPECT_NE(cget(a._step_circle[1], "-text"), "✔");
  // The button: the save dialog at once; a new file asks nothing.
  const fs::path second = out_dir / "second.docx";
  w.picks = {second.string()};
  w.shown.clear();
  done_text.clear();
  answer_modal("格式检查完成", "完成", &done_text, "check-done-again");
  tk({a._next_btn, "invoke"});
  ASSERT_TRUE(pump_until([&] { return !done_text.empty(); }, 60000));
  EXPECT_FALSE(a.running);
  EXPECT_TRUE(w.shown.empty());
  // The same report as the first, read by python-docx.
  const std::string texts = "import docx,sys;print('\\n'.join(p.text for p in docx.Document(sys.argv[1]).paragraphs))";
  EXPECT_EQ(py(texts, {second.string()}), py(texts, {first.string()}));
  EXPECT_EQ(a.step_index, 2);
  EXPECT_EQ(a._check_report_saved, second.string());

  // Cancelled: a diagnostic line, no dialog, the step open; the button saves.
  a.step_index = 1;
  w.picks.clear();
  w.shown.clear();
  run_and_wait(a);
  EXPECT_TRUE(w.shown.empty());
  EXPECT_TRUE(has_line(a, "客户未选择保存位置，检查报告未落盘"));
  EXPECT_EQ(a.step_index, 1);
  EXPECT_EQ(cget(a._next_btn, "-text"), "保存报告");
  EXPECT_EQ(a.status_var.get(), "检查报告尚未保存，请点「保存报告」选择保存位置");

  // A failed save keeps the earlier record and the step open; the thesis
  // itself is refused as a target.
  for (const auto& [target, text] : std::vector<std::pair<fs::path, std::string>>{
           {write_file(scratch() / "plain", "x") / "r.docx", "[Errno 20] Not a directory"},
           {thesis, "不能覆盖原论文或模板：论文 [x] {y} $z.docx。"}}) {
    SCOPED_TRACE(target.string());
    w.picks = {target.string()};
    w.answers = {true};
    w.shown.clear();
    tk({a._next_btn, "invoke"});
    ASSERT_TRUE(pump_until([&] { return !w.shown.empty() && w.shown.back().first == "保存失败"; }, 60000));
    EXPECT_TRUE(pyc::startswith(w.shown.back().second, text)) << w.shown.back().second;
    EXPECT_EQ(a._check_report_saved, second.string());
    EXPECT_EQ(a.step_index, 1);
    EXPECT_EQ(cget(a._next_btn, "-text"), "保存报告");
  }
  EXPECT_EQ(qmtest::read_bytes(thesis), before);

  // Against a template's confirmed profile: another report.
  const fs::path profile = scratch() / "profile.json";
  engine::run_build_profile(qmtest::corpus_path("templates/scu-undergrad-software-with-comments.docx").string(),
                            profile.string());
  a.profile_path.set(profile.string());
  a._profile_confirmed = true;
  a._check_report_saved.reset();
  a.step_index = 1;
  const fs::path third = out_dir / "with-template.docx";
  w.picks = {third.string()};
  std::string third_text;
  answer_modal("格式检查完成", "打开所在文件夹", &third_text);
  const fs::path log = record_xdg_open();
  a._run_step();
  ASSERT_TRUE(pump_until([&] { return !a.running && !third_text.empty(); }, 240000)) << pyc::join(a._msgs(), "\n");
  pump_ms(60);
  EXPECT_NE(qmtest::read_bytes(third), general);
  EXPECT_TRUE(pump_until([&] { return fs::exists(log); }, 5000));
  EXPECT_EQ(read_lines(log), std::vector<std::string>{out_dir.string()});
  EXPECT_EQ(qmtest::read_bytes(thesis), before);
  // LibreOffice reads the report too.
  QM_REQUIRE_SOFFICE();
  auto r = qmtest::soffice_convert(scratch() / "lo", "pdf", scratch() / "pdf", first);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(scratch() / "pdf" / "报告 一.pdf"));
}

// --- step ③ ------------------------------------------------------------------------------------

TEST(DeliveryJob, ThreeModesNamesAuthorAndTables) {
  QM_REQUIRE_CORPUS();
  Window w;
  gui::App& a = *w;
  struct Case {
    std::string corpus, as, mode, author;
    bool three_line;
  };
  const std::vector<Case> cases = {
      {"fudan-undergrad-2023.docx", "毕业 论文.docx", "both", "  某导师 ", true},
      {"hust-undergrad-template-demo.docx", "a.b [1].docx", "fix", "", false},
      {"xupt-undergrad-2020.docx", "论文.docx", "annotate", "李老师", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    for (const fs::path& f : temp_folders("vbk_fix_")) fs::remove_all(f);
    const fs::path thesis = thesis_copy(c.corpus, c.as);
    const std::string before = qmtest::read_bytes(thesis);
    a._reset_wizard();
    a.thesis_paths = {thesis.string()};
    a.thesis_path.set(thesis.string());
    a.step_index = 2;
    a._set_fix_mode(c.mode);
    a.author_var.set(c.author);
    a.three_line_var.set(c.three_line ? 1 : 0);
    a._three_line_touched = true;
    a._profile_confirmed = true;
    a._run_step();
    tk({"update"});  // the posted display changes, however slow the machine
    EXPECT_EQ(a.status_var.get(), c.mode == "both"  ? "正在生成批注副本 + 已修正版…"
                                  : c.mode == "fix" ? "正在按学校要求修正论文…"
                                                    : "正在生成批注副本…");
    ASSERT_TRUE(pump_until([&] { return !a.running && tk({"winfo", "manager", a.progress}).empty(); }, 400000))
        << pyc::join(a._msgs(), "\n");
    pump_ms(60);
    ASSERT_TRUE(w.shown.empty()) << w.shown[0].second;
    EXPECT_EQ(a._fix_phase[c.mode], "fixed");
    ASSERT_EQ(a._fix_outs.count(c.mode), 1u);
    const gui::OutputSets& sets = a._fix_outs[c.mode];
    const std::string stem = gui::_base_no_ext(c.as);
    std::vector<std::string> want_modes =
        c.mode == "both" ? std::vector<std::string>{"annotate", "fix"} : std::vector<std::string>{c.mode};
    ASSERT_EQ(sets.size(), want_modes.size());
    EXPECT_EQ(temp_folders("vbk_fix_").size(), want_modes.size());
    for (const std::string& m : want_modes) {
      SCOPED_TRACE(m);
      const gui::OutputSet& s = sets.at(m);
      EXPECT_EQ(s.thesis, thesis.string());
      const fs::path dir = fs::path(s.result).parent_path();
      EXPECT_TRUE(pyc::startswith(dir.filename().string(), "vbk_fix_"));
      const std::string suffix = m == "fix" ? "_已修正" : "_批注副本";
      std::set<std::string> want = {stem + suffix + ".docx", stem + suffix + "_修改明细.xlsx"};
      if (m == "fix") {
        want.insert(stem + suffix + "_修改报告.docx");
        want.insert(stem + suffix + "_检查报告.docx");
        EXPECT_EQ(s.change_report, (dir / (stem + suffix + "_修改报告.docx")).string());
        EXPECT_EQ(s.check_report, (dir / (stem + suffix + "_检查报告.docx")).string());
      } else {
        EXPECT_EQ(s.change_report, std::nullopt);
        EXPECT_EQ(s.check_report, std::nullopt);
      }
      EXPECT_EQ(names_in(dir), want);  // no "_ref.docx" left
      EXPECT_EQ(s.result, (dir / (stem + suffix + ".docx")).string());
      // The comments' author: the field trimmed, else the fixer's own.
      const std::string authors = py(
          "import zipfile,re,sys;z=zipfile.ZipFile(sys.argv[1]);"
          "n=[x for x in z.namelist() if x=='word/comments.xml'];"
          "print(sorted(set(re.findall(r'w:author=\"([^\"]*)\"',z.read(n[0]).decode()))) if n else [])",
          {s.result});
      const std::string author = pyc::strip(c.author);
      // The fixer signs its hints with the author and "·提示"; the reference
      // pass signs its own comments "Quillmarr·提示" whoever runs it.
      if (!author.empty()) {
        std::set<std::string> allowed = {"'" + author + "'", "'" + author + "·提示'"};
        if (m == "fix") allowed.insert("'Quillmarr·提示'");
        const std::string inner = authors.substr(1, authors.size() - 2);
        bool named = false;
        for (const std::string& a1 : pyc::split(inner, ", ")) {
          EXPECT_TRUE(allowed.count(a1)) << authors;
          named = named || a1 == "'" + author + "'";
        }
        EXPECT_TRUE(named) << authors;
      } else {
        EXPECT_NE(authors, "[]");
      }
      EXPECT_NE(docx_paragraphs(s.result), "0");
      if (m == "fix") {
        // The change list of this repair ends with the note exactly when the
        // reference pass found a list (hust's typed one and fudan's, which
        // Word numbers).
        std::optional<bool> noted;
        for (const std::string& msg : a._msgs())
          if (pyc::contains(msg, "已写出新文档：" + stem + suffix + ".docx"))
            noted = pyc::endswith(msg, "\n\n> 参考文献已按 GB/T 7714 自动重排。");
        EXPECT_EQ(noted, true);
      }
    }
    EXPECT_EQ(qmtest::read_bytes(thesis), before);
  }
}

// A thesis without a reference list: the repaired copy stays as the repair
// wrote it, no reformatted copy is left and the change list gets no note.
TEST(DeliveryJob, ThesisWithoutReferences) {
  Window w;
  gui::App& a = *w;
  const fs::path thesis = scratch() / "theses" / "无参考文献.docx";
  fs::create_directories(thesis.parent_path());
  engine::md_to_docx("# 第一章 绪论\n\n本文研究格式检查。\n\n## 1.1 背景\n\n正文一段。\n", thesis);
  a.thesis_paths = {thesis.string()};
  a.thesis_path.set(thesis.string());
  a.step_index = 2;
  a._set_fix_mode("fix");
  a._profile_confirmed = true;
  run_and_wait(a);
  ASSERT_TRUE(w.shown.empty()) << w.shown[0].second;
  const gui::OutputSet& s = a._fix_outs["fix"].at("fix");
  const fs::path dir = fs::path(s.result).parent_path();
  EXPECT_FALSE(fs::exists(dir / "无参考文献_已修正_ref.docx"));
  EXPECT_TRUE(fs::exists(s.result));
  for (const std::string& m : a._msgs()) EXPECT_EQ(m.find("参考文献已按 GB/T 7714 自动重排。"), std::string::npos);
}

// The three-line switch reaches the repair as an explicit yes or no.
TEST(DeliveryJob, ThreeLineSwitchDecidesTheTables) {
  QM_REQUIRE_CORPUS();
  Window w;
  gui::App& a = *w;
  const fs::path thesis = thesis_copy("fudan-undergrad-2023.docx", "表格.docx");
  std::vector<std::string> tables;
  for (const bool on : {true, false}) {
    a._reset_wizard();
    a.thesis_paths = {thesis.string()};
    a.thesis_path.set(thesis.string());
    a.step_index = 2;
    a._set_fix_mode("fix");
    a.three_line_var.set(on ? 1 : 0);
    a._three_line_touched = true;
    a._profile_confirmed = true;
    run_and_wait(a, 400000);
    ASSERT_TRUE(w.shown.empty()) << w.shown[0].second;
    tables.push_back(py("import zipfile,sys;x=zipfile.ZipFile(sys.argv[1]).read('word/document.xml').decode();"
                        "import re;print(re.findall(r'<w:tblBorders>.*?</w:tblBorders>',x))",
                        {a._fix_outs["fix"].at("fix").result}));
  }
  EXPECT_NE(tables[0], tables[1]);
}

// --- the engine held elsewhere -----------------------------------------------------------------

// While a test thread holds the engine in a blocked call, the main thread
// saves a check report and shows its done dialog: it never waits for the engine.
TEST(CheckStep, MainThreadNeverWaitsForTheEngine) {
  QM_REQUIRE_CORPUS();
  Window w;
  gui::App& a = *w;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<bool> inside{false};
  engine::set_entry_for_tests("format_checker", [&](std::span<const std::string>, std::ostream& out) {
    inside = true;
    gate.wait();
    out << "held";
    return 0;
  });
  const std::string any = qmtest::corpus_path("theses/fudan-undergrad-2023.docx").string();
  std::thread holder([any] { (void)engine::run_check(any); });
  ASSERT_TRUE(pump_until([&] { return inside.load(); }, 10000));
  const fs::path out = scratch() / "held" / "报告.docx";
  fs::create_directories(out.parent_path());
  w.picks = {out.string()};
  std::string text;
  answer_modal("格式检查完成", "完成", &text);
  a.step_index = 1;
  a._save_check_report("# 报告\n\n- 一条\n", 1, "/t/论文.docx");
  EXPECT_TRUE(fs::exists(out));
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(a.step_index, 2);
  release.set_value();
  holder.join();
  engine::set_entry_for_tests("format_checker", {});
}

}  // namespace
