// The delivery export and its dialogs on the real Tk under Xvfb: output sets
// laid out in "vbk_fix_" folders from corpus theses, exported through the
// wizard's button to the places the recording dialogs answer, the results
// read back with python-docx, openpyxl and LibreOffice; the refusals that keep
// inputs and the window's own folders safe; the atomic copy under a file-size
// limit; the done dialogs and the re-export question.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <future>
#include <set>
#include <span>
#include <thread>

#include "engine/engine.hpp"
#include "engine/md_to_docx.hpp"
#include "gui_harness.hpp"
#include "pyc/fs.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "support/py_oracle.hpp"
#include "support/soffice.hpp"
#include "xlsx_report/xlsx_report.hpp"

using namespace gui_harness;
using gui::call;

namespace {

const std::string NOT_MADE = "（本次未生成，可点“再处理一篇”重试）";
const std::string SPECIAL = "论文 [x] {y} $z";  // Chinese, a blank and Tcl's specials

std::string bytes(const fs::path& p) { return qmtest::read_bytes(p); }

// The names directly in `dir`, sorted.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Every file below `dir` with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().string()] = bytes(e.path());
  return out;
}

fs::path thesis_copy(const std::string& corpus, const fs::path& as) {
  fs::create_directories(as.parent_path());
  fs::copy_file(qmtest::corpus_path("theses/" + corpus), as, fs::copy_options::overwrite_existing);
  return as;
}

void workbook(const fs::path& p, const std::string& title) {
  report_docx::ReportData d;
  d.title = title;
  d.summary = {"共 1 处修改"};
  d.columns = {{"位置", 0}, {"修改内容", 0}};
  d.rows = {{"第 1 段", "正文字号 → 小四"}};
  xlsx_report::write_change_report_xlsx(p, d);
}

// One output mode's results as the delivery job leaves them, in a fresh
// "vbk_fix_" folder: the document (a corpus thesis), and for a repair its
// change report and check report unless left out; the detail workbook unless
// left out.
struct Made {
  fs::path dir;
  gui::OutputSet set;
};
Made lay_out(const std::string& mode, const fs::path& thesis, const std::string& corpus, bool reports = true,
             bool workbook_too = true) {
  Made m;
  m.dir = pyc::make_temp_dir("vbk_fix_");
  const std::string n = pyc::splitext(thesis.filename().string()).first + (mode == "fix" ? "_已修正" : "_批注副本");
  m.set.result = thesis_copy(corpus, m.dir / (n + ".docx")).string();
  m.set.thesis = thesis.string();
  if (mode == "fix" && reports) {
    m.set.change_report = (m.dir / (n + "_修改报告.docx")).string();
    engine::md_to_docx("# 修改报告\n\n- 正文字号改为小四\n", *m.set.change_report);
    m.set.check_report = (m.dir / (n + "_检查报告.docx")).string();
    engine::md_to_docx("# 格式检查报告\n\n未发现问题。\n", *m.set.check_report);
  }
  if (workbook_too) workbook(m.dir / (n + "_修改明细.xlsx"), n);
  return m;
}

// The window on step ③ with `mode`'s output sets recorded as its run left
// them, the thesis chosen, the phase "fixed".
void fixed(gui::App& a, const std::string& mode, const gui::OutputSets& sets, const fs::path& thesis) {
  a.step_index = 2;
  a.thesis_paths = {thesis.string()};
  a.thesis_path.set(thesis.string());
  a._fix_mode = mode;
  a._fix_outs[mode] = sets;
  a._fix_phase[mode] = "fixed";
  a._refresh_wizard();
}

std::string next_text(const gui::App& a) { return cget(a._next_btn, "-text"); }

// The window on step ③ with one `mode` set of 论文.docx; gives the set and an
// empty folder "out" to export to.
std::pair<Made, fs::path> one_set_ready(gui::App& a, const std::string& mode) {
  const fs::path thesis = thesis_copy("jxust-undergrad-2016.docx", scratch() / "in" / "论文.docx");
  Made m = lay_out(mode, thesis, "jxust-undergrad-2016.docx");
  fixed(a, mode, {{mode, m.set}}, thesis);
  const fs::path out = scratch() / "out";
  fs::create_directories(out);
  return {std::move(m), out};
}

// A modal dialog of `_modal` seen while it was open: its text and buttons.
struct Modal {
  std::string title, press;
  std::function<void(const std::string& top)> before;
  bool seen = false, stop = false;
  std::string text;
  std::vector<std::string> buttons;
};

void poll_modal(const std::shared_ptr<Modal>& m) {
  if (m->stop || m->seen) return;
  for (const std::string& c : gui::call({"winfo", "children", "."}).elements()) {
    if (tk({"winfo", "class", c}) != "Toplevel" || tk({"wm", "title", c}) != m->title) continue;
    if (tk({"winfo", "viewable", c}) != "1") break;
    m->seen = true;
    m->text = tk({c + ".msg", "cget", "-text"});
    std::string hit;
    for (const std::string& b : gui::call({"winfo", "children", c + ".row"}).elements()) {
      m->buttons.push_back(cget(b, "-text") + "|" + cget(b, "-style"));
      if (cget(b, "-text") == m->press) hit = b;
    }
    if (m->before) m->before(c);
    if (!hit.empty()) call({hit, "invoke"});
    return;
  }
  gui::after(".", 20, [m] { poll_modal(m); });
}

// Answers the next dialog titled `title` with the button `press`, after
// `before` has seen it open.
std::shared_ptr<Modal> answer_modal(const std::string& title, const std::string& press,
                                    std::function<void(const std::string&)> before = {}) {
  auto m = std::make_shared<Modal>();
  m->title = title;
  m->press = press;
  m->before = std::move(before);
  gui::after(".", 20, [m] { poll_modal(m); });
  return m;
}

// Presses the wizard's button, answering a done dialog with `press`.
std::shared_ptr<Modal> press_next(gui::App& a, const std::string& press = "完成",
                                  std::function<void(const std::string&)> before = {}) {
  auto m = answer_modal("修正完成", press, std::move(before));
  call({a._next_btn, "invoke"});
  m->stop = true;
  pump_ms(30);  // the posted status line
  return m;
}

// The done dialog's text over its lines: label, path.
std::string saved_files_text(const std::vector<std::pair<std::string, std::string>>& lines) {
  static const char* const kMarks[] = {"①", "②", "③", "④", "⑤", "⑥"};
  std::string text = "已为您保存以下文件：\n";
  for (std::size_t i = 0; i < lines.size(); ++i)
    text += std::string("\n") + kMarks[i] + " " + lines[i].first + "：" + lines[i].second;
  return text + "\n\n全程在本机完成，原文件未改动。";
}

std::string fix_done_text(const std::string& dst, const std::string& rep, const std::string& chk) {
  return saved_files_text({{"修正后论文", dst}, {"修改报告", rep}, {"检查报告", chk}});
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Opens each .docx with python-docx and each .xlsx with openpyxl; gives one
// line per file, "ok" and what it holds, or the reader's complaint.
std::vector<std::string> read_back(const std::vector<fs::path>& files) {
  std::string in;
  for (const fs::path& f : files) in += f.string() + "\n";
  const std::string out = qmtest::py_run_site(R"PY(
import sys
import docx, openpyxl
for path in sys.stdin.read().splitlines():
    try:
        if path.endswith('.docx'):
            print('ok docx %d' % len(docx.Document(path).paragraphs))
        else:
            print('ok xlsx ' + ','.join(openpyxl.load_workbook(path).sheetnames))
    except Exception as e:
        print('bad %s: %r' % (path, e))
)PY",
                                              in);
  std::vector<std::string> lines;
  for (const std::string& l : pyc::splitlines(out)) lines.push_back(l);
  return lines;
}

// Every .docx converts with LibreOffice headless, in one run.
void converts(const std::vector<fs::path>& docs) {
  const fs::path outdir = scratch() / "pdf";
  fs::create_directories(outdir);
  std::vector<std::string> cmd{"/usr/bin/soffice", "-env:UserInstallation=file://" + (scratch() / "lo").string(),
                               "--headless", "--norestore", "--convert-to", "pdf", "--outdir", outdir.string()};
  for (const fs::path& d : docs) cmd.push_back(d.string());
  const auto r = pyc::run_process(cmd, std::chrono::seconds(240));
  ASSERT_EQ(r.status, 0) << r.err;
  for (const fs::path& d : docs) {
    const fs::path pdf = outdir / (d.stem().string() + ".pdf");
    EXPECT_TRUE(fs::exists(pdf) && fs::file_size(pdf) > 0) << d;
  }
}

// --- one output mode ---------------------------------------------------------------------

// A repair exported to 定稿.docx: the document and every companion under the
// chosen name, each as the job wrote it and readable by independent readers;
// the folder gone, the record exactly what was written, the done dialog
// listing the document and both reports and opening the folder.
TEST(ExportOneMode, RepairToChosenNameWritesEachCompanion) {
  QM_REQUIRE_PYTHON_DOCX();
  QM_REQUIRE_SOFFICE();
  const fs::path log = record_xdg_open();
  RecordedWindow w;
  gui::App& a = *w;
  const fs::path thesis = thesis_copy("jxust-undergrad-2016.docx", scratch() / "我的 论文" / (SPECIAL + ".docx"));
  const std::string thesis_bytes = bytes(thesis);
  const Made fix = lay_out("fix", thesis, "jxust-undergrad-2016.docx");
  fixed(a, "fix", {{"fix", fix.set}}, thesis);
  ASSERT_EQ(next_text(a), "保存结果");

  const fs::path out = scratch() / "交付 [终稿] {v2} $HOME";
  fs::create_directories(out);
  w.picks = {(out / "定稿.docx").string()};
  const auto m = press_next(a, "打开所在文件夹");

  ASSERT_EQ(w.save_asks.size(), 1u);
  EXPECT_EQ(w.save_asks[0], (std::vector<std::string>{"选择保存位置", SPECIAL + "_已修正.docx",
                                                      (scratch() / "我的 论文").string(), ".docx",
                                                      "Word 文档 *.docx"}));
  const std::vector<std::string> written = {(out / "定稿.docx").string(), (out / "定稿_修改报告.docx").string(),
                                            (out / "定稿_检查报告.docx").string(), (out / "定稿_修改明细.xlsx").string()};
  EXPECT_EQ(names_in(out), (std::set<std::string>{"定稿.docx", "定稿_修改报告.docx", "定稿_检查报告.docx",
                                                   "定稿_修改明细.xlsx"}));
  EXPECT_EQ(bytes(written[0]), bytes(qmtest::corpus_path("theses/jxust-undergrad-2016.docx")));
  EXPECT_FALSE(fs::exists(fix.dir));
  EXPECT_EQ(a._exported.at("fix"), sorted(written));
  EXPECT_EQ(a._fix_phase.at("fix"), "saved");
  EXPECT_TRUE(a._all_done);
  EXPECT_EQ(a.status_var.get(), "已保存，可再处理一篇");
  EXPECT_EQ(cget(a.status_lbl, "-foreground"), gui::OKC);
  EXPECT_EQ(next_text(a), "再处理一篇");  // the wizard's word after a finished export
  EXPECT_TRUE(w.shown.empty()) << w.shown[0].first;
  ASSERT_TRUE(m->seen);
  EXPECT_EQ(m->text, saved_files_text({{"修正后论文", written[0]},
                                       {"修改报告", written[1]},
                                       {"检查报告", written[2]},
                                       {"修改明细", written[3]}}));
  EXPECT_EQ(m->buttons, (std::vector<std::string>{"打开所在文件夹|TButton", "完成|Primary.TButton"}));
  ASSERT_TRUE(pump_until([&] { return !read_lines(log).empty(); }, 10000));
  EXPECT_EQ(read_lines(log), (std::vector<std::string>{out.string()}));
  EXPECT_EQ(bytes(thesis), thesis_bytes);

  const auto lines = read_back({written[0], written[1], written[2], written[3]});
  ASSERT_EQ(lines.size(), 4u);
  for (const std::string& l : lines) EXPECT_TRUE(pyc::startswith(l, "ok ")) << l;
  EXPECT_EQ(lines[3], "ok xlsx 修改明细");
  converts({written[0], written[1], written[2]});
}

// The offered name and folder come from the thesis the set came from, in the
// save dialog's fixed words; a cancel says so and changes nothing; a mode
// exported before is asked about first (its files sorted by name), "no"
// changing nothing; then a second export goes through.
TEST(ExportOneMode, OfferCancelQuestionAndSecondExport) {
  RecordedWindow w;
  gui::App& a = *w;
  struct Case {
    std::string mode, thesis, offered, folder;
  };
  const fs::path dir = scratch() / "稿 件";
  const std::vector<Case> cases = {
      {"annotate", (dir / "a.b.docx").string(), "a.b_批注副本.docx", dir.string()},
      {"fix", (dir / (SPECIAL + ".doc")).string(), SPECIAL + "_已修正.docx", dir.string()},
      {"fix", "  ", "论文_已修正.docx", ""},
      {"annotate", "论文.docx", "论文_批注副本.docx", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thesis);
    w.save_asks.clear();
    w.shown.clear();
    const Made m = lay_out(c.mode, dir / "x.docx", "jxust-undergrad-2016.docx", true, false);
    gui::OutputSet set = m.set;
    set.thesis = c.thesis;
    a._fix_outs.clear();
    fixed(a, c.mode, {{c.mode, set}}, dir / "已换的论文.docx");
    const auto before = snapshot(m.dir);
    press_next(a);
    ASSERT_EQ(w.save_asks.size(), 1u);
    EXPECT_EQ(w.save_asks[0][1], c.offered);
    EXPECT_EQ(w.save_asks[0][2], c.folder);
    EXPECT_EQ(w.shown, (std::vector<std::pair<std::string, std::string>>{
                           {"未导出", "未选择保存位置，本次结果未导出。\n如需导出，请点“上一步”回到第③步重新执行。"}}));
    EXPECT_EQ(snapshot(m.dir), before);
    EXPECT_EQ(a._fix_phase.at(c.mode), "fixed");
    EXPECT_TRUE(a._exported.empty());
    EXPECT_EQ(next_text(a), "保存结果");
  }

  // The mode has a record of an earlier export: asked first.
  const Made m = lay_out("fix", dir / "论文.docx", "jxust-undergrad-2016.docx");
  a._fix_outs.clear();
  fixed(a, "fix", {{"fix", m.set}}, dir / "论文.docx");
  a._exported["fix"] = {"/old/z/b.docx", "/old/a/c.docx", "/old/b/a.docx"};
  w.shown.clear();
  w.answers = {false};
  press_next(a);
  const std::string question = "该交付方式之前已导出过：\nc.docx\na.docx\nb.docx\n\n确定要再次生成并保存（覆盖）吗？";
  EXPECT_EQ(w.shown, (std::vector<std::pair<std::string, std::string>>{{"已导出过", question}}));
  EXPECT_TRUE(fs::exists(m.set.result));
  EXPECT_EQ(a._exported.at("fix").size(), 3u);

  const fs::path out = scratch() / "第二次";
  fs::create_directories(out);
  w.shown.clear();
  w.answers = {true};
  w.picks = {(out / "终稿.docx").string()};
  const auto done = press_next(a);
  EXPECT_EQ(w.shown, (std::vector<std::pair<std::string, std::string>>{{"已导出过", question}}));
  ASSERT_TRUE(done->seen);
  EXPECT_EQ(names_in(out), (std::set<std::string>{"终稿.docx", "终稿_修改报告.docx", "终稿_检查报告.docx",
                                                   "终稿_修改明细.xlsx"}));
  EXPECT_EQ(a._exported.at("fix").size(), 4u);
  EXPECT_FALSE(fs::exists(m.dir));
}

// An annotated copy (document and workbook only): the dialog names those two
// and no report a repair would make. The picture of that dialog goes to the
// shots folder.
TEST(ExportOneMode, AnnotatedCopyNamesItsTwoFiles) {
  RecordedWindow w;
  gui::App& a = *w;
  const fs::path out = one_set_ready(a, "annotate").second;
  w.picks = {(out / "批注.docx").string()};
  fs::path png;
  const auto done = press_next(a, "完成", [&](const std::string& top) { png = shoot_png(top, "fix_done_not_made"); });
  ASSERT_TRUE(done->seen);
  EXPECT_EQ(done->text, saved_files_text({{"批注副本", (out / "批注.docx").string()},
                                          {"修改明细", (out / "批注_修改明细.xlsx").string()}}));
  EXPECT_EQ(names_in(out), (std::set<std::string>{"批注.docx", "批注_修改明细.xlsx"}));
  EXPECT_EQ(a._exported.at("annotate"),
            (std::vector<std::string>{(out / "批注.docx").string(), (out / "批注_修改明细.xlsx").string()}));
  EXPECT_TRUE(fs::exists(png));
}

// The export takes no engine lock: with a test thread blocked inside an
// engine call, the main thread runs an export to its done dialog.
TEST(ExportOneMode, RunsWhileAnEngineCallHoldsTheEngine) {
  RecordedWindow w;
  gui::App& a = *w;
  const fs::path out = one_set_ready(a, "fix").second;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> entered{false}, timed_out{false};
  std::thread holder([&] {
    engine::_run_module_main(
        [&](std::span<const std::string>, std::ostream&) {
          entered = true;
          if (released.wait_for(std::chrono::seconds(60)) != std::future_status::ready) timed_out = true;
          return 0;
        },
        {"prog"});
  });
  ASSERT_TRUE(pump_until([&] { return entered.load(); }, 10000));
  w.picks = {(out / "定稿.docx").string()};
  const auto done = press_next(a);
  const bool held_throughout = !timed_out;
  release.set_value();
  holder.join();
  EXPECT_TRUE(held_throughout);
  ASSERT_TRUE(done->seen);
  EXPECT_EQ(a._fix_phase.at("fix"), "saved");
  EXPECT_EQ(names_in(out).size(), 4u);
}

// --- both output modes ----------------------------------------------------------------------

// "both" into a folder: the six names, the annotate set first and an older
// repaired copy replaced without a question; both folders gone; the done
// dialog lists the repaired copy and its reports.
TEST(ExportBoth, IntoFolderGivesTheSixNames) {
  QM_REQUIRE_PYTHON_DOCX();
  QM_REQUIRE_SOFFICE();
  RecordedWindow w;
  gui::App& a = *w;
  const fs::path thesis = thesis_copy("hust-undergrad-template-demo.docx", scratch() / "in" / (SPECIAL + ".docx"));
  const Made ann = lay_out("annotate", thesis, "jxust-undergrad-2016.docx");
  const Made fix = lay_out("fix", thesis, "hust-undergrad-template-demo.docx");
  fixed(a, "both", {{"annotate", ann.set}, {"fix", fix.set}}, thesis);
  const fs::path out = scratch() / "导出 [结果] {1} $HOME";
  const fs::path old = write_file(out / (SPECIAL + "_已修正.docx"), "an older copy");
  w.picks = {out.string()};
  const auto done = press_next(a);

  const std::string s = (out / SPECIAL).string();
  const std::vector<std::string> written = {s + "_批注副本.docx", s + "_批注副本_修改明细.xlsx", s + "_已修正.docx",
                                            s + "_已修正_修改报告.docx", s + "_已修正_检查报告.docx",
                                            s + "_已修正_修改明细.xlsx"};
  std::set<std::string> names;
  for (const std::string& p : written) names.insert(fs::path(p).filename().string());
  EXPECT_EQ(names_in(out), names);
  EXPECT_EQ(bytes(old), bytes(qmtest::corpus_path("theses/hust-undergrad-template-demo.docx")));
  EXPECT_EQ(bytes(written[0]), bytes(qmtest::corpus_path("theses/jxust-undergrad-2016.docx")));
  EXPECT_FALSE(fs::exists(ann.dir));
  EXPECT_FALSE(fs::exists(fix.dir));
  EXPECT_EQ(a._exported.at("both"), sorted(written));
  EXPECT_EQ(a._fix_phase.at("both"), "saved");
  ASSERT_TRUE(done->seen);
  EXPECT_EQ(done->text, saved_files_text({{"批注副本", written[0]},
                                          {"批注副本修改明细", written[1]},
                                          {"修正后论文", written[2]},
                                          {"修改报告", written[3]},
                                          {"检查报告", written[4]},
                                          {"修正稿修改明细", written[5]}}));
  EXPECT_TRUE(w.shown.empty());

  std::vector<fs::path> files(written.begin(), written.end());
  for (const std::string& l : read_back(files)) EXPECT_TRUE(pyc::startswith(l, "ok ")) << l;
  converts({written[3], written[4]});
}

// A failure while copying the fix set: the annotate set's files stay in the
// folder, the box gives the failure's text and the help hint, and the wizard
// still offers "保存结果" with both folders in place.
TEST(ExportBoth, FailureInTheFixSetKeepsTheAnnotateFiles) {
  RecordedWindow w;
  gui::App& a = *w;
  const fs::path thesis = thesis_copy("jxust-undergrad-2016.docx", scratch() / "in" / "论文.docx");
  const Made ann = lay_out("annotate", thesis, "jxust-undergrad-2016.docx");
  const Made fix = lay_out("fix", thesis, "jxust-undergrad-2016.docx");
  fixed(a, "both", {{"annotate", ann.set}, {"fix", fix.set}}, thesis);
  fs::remove(*fix.set.change_report);  // gone before its copy
  const fs::path out = scratch() / "out";
  fs::create_directories(out);
  w.picks = {out.string()};
  const auto done = press_next(a);

  EXPECT_FALSE(done->seen);
  ASSERT_EQ(w.shown.size(), 1u);
  EXPECT_EQ(w.shown[0].first, "导出失败");
  EXPECT_EQ(w.shown[0].second,
            "[Errno 2] No such file or directory: '" + *fix.set.change_report + "'" + gui::HELP_HINT);
  EXPECT_EQ(names_in(out), (std::set<std::string>{"论文_批注副本.docx", "论文_批注副本_修改明细.xlsx", "论文_已修正.docx"}));
  EXPECT_TRUE(fs::exists(ann.dir) && fs::exists(fix.set.result));
  EXPECT_EQ(a._fix_phase.at("both"), "fixed");
  EXPECT_TRUE(a._exported.empty());
  EXPECT_FALSE(a._all_done);
  EXPECT_EQ(next_text(a), "保存结果");
}

// --- what an export may not write ------------------------------------------------------------

// Results per delivery mode: the current mode's sets are exported, named
// after the thesis they came from, though another thesis is chosen now and
// another mode's sets are held too.
TEST(ExportRules, TheCurrentModesSetsNamedAfterTheirThesis) {
  RecordedWindow w;
  gui::App& a = *w;
  const fs::path first = thesis_copy("jxust-undergrad-2016.docx", scratch() / "first" / "甲 [1].docx");
  const fs::path second = thesis_copy("hust-undergrad-template-demo.docx", scratch() / "second" / "乙 {2}.docx");
  const Made ann = lay_out("annotate", first, "jxust-undergrad-2016.docx");
  const Made fix = lay_out("fix", first, "hust-undergrad-template-demo.docx");
  a._fix_outs["annotate"] = {{"annotate", ann.set}};
  fixed(a, "fix", {{"fix", fix.set}}, second);  // the second thesis chosen since
  const fs::path out = scratch() / "out";
  fs::create_directories(out);
  w.picks = {(out / "定稿.docx").string()};
  press_next(a);
  ASSERT_EQ(w.save_asks.size(), 1u);
  EXPECT_EQ(w.save_asks[0][1], "甲 [1]_已修正.docx");
  EXPECT_EQ(w.save_asks[0][2], (scratch() / "first").string());
  EXPECT_EQ(bytes(out / "定稿.docx"), bytes(qmtest::corpus_path("theses/hust-undergrad-template-demo.docx")));
  EXPECT_TRUE(fs::exists(ann.set.result));  // the other mode's results stay for its own export
  EXPECT_FALSE(a._exported.count("annotate"));
}

// Inputs are never written: a target that is a chosen thesis, the thesis a
// set came from or the template, also as a companion's name or as the second
// set's document, writes nothing at all.
TEST(ExportRules, InputsAreNeverWritten) {
  RecordedWindow w;
  gui::App& a = *w;
  const fs::path in = scratch() / "in";
  const fs::path chosen = thesis_copy("jxust-undergrad-2016.docx", in / "论文 [x].docx");
  const fs::path report_named = thesis_copy("jxust-undergrad-2016.docx", in / "定稿_修改报告.docx");
  const fs::path origin = thesis_copy("hust-undergrad-template-demo.docx", scratch() / "origin" / "原稿.docx");
  // A chosen thesis named as the repaired copy of the origin would be.
  const fs::path repair_named = thesis_copy("jxust-undergrad-2016.docx", origin.parent_path() / "原稿_已修正.docx");
  const fs::path tpl = corpus_copy("dlnu-master-2018-cover.docx", "模板 {t}.docx");
  struct Case {
    std::string name, mode;
    fs::path pick, refused;
  };
  const std::vector<Case> cases = {
      {"a chosen thesis", "fix", chosen, chosen},
      {"a companion over a chosen thesis", "fix", in / "定稿.docx", report_named},
      {"the set's own thesis", "annotate", origin, origin},
      {"the template", "fix", tpl, tpl},
      {"both, the repaired copy over a chosen thesis", "both", origin.parent_path(), repair_named},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gui::OutputSets sets;
    std::vector<Made> made;
    for (const std::string& m : c.mode == "both" ? std::vector<std::string>{"annotate", "fix"}
                                                 : std::vector<std::string>{c.mode}) {
      made.push_back(lay_out(m, origin, "jxust-undergrad-2016.docx"));
      sets[m] = made.back().set;
    }
    a._fix_outs.clear();
    a.template_path.set(tpl.string());
    fixed(a, c.mode, sets, chosen);
    a.thesis_paths = {chosen.string(), report_named.string(), repair_named.string()};
    const auto snap_in = snapshot(in), snap_origin = snapshot(origin.parent_path()),
               snap_tpl = snapshot(tpl.parent_path());
    w.shown.clear();
    w.picks = {c.pick.string()};
    const auto done = press_next(a);
    EXPECT_FALSE(done->seen);
    EXPECT_EQ(w.shown, (std::vector<std::pair<std::string, std::string>>{
                           {"导出失败", "不能覆盖原论文或模板：" + c.refused.filename().string() + "。" + gui::HELP_HINT}}));
    EXPECT_EQ(snapshot(in), snap_in);
    EXPECT_EQ(snapshot(origin.parent_path()), snap_origin);
    EXPECT_EQ(snapshot(tpl.parent_path()), snap_tpl);
    for (const Made& m : made) EXPECT_TRUE(fs::exists(m.set.result));
    EXPECT_EQ(a._fix_phase.at(c.mode), "fixed");
    EXPECT_TRUE(a._exported.empty());
    EXPECT_EQ(next_text(a), "保存结果");
  }
  EXPECT_EQ(bytes(chosen), bytes(qmtest::corpus_path("theses/jxust-undergrad-2016.docx")));
  EXPECT_EQ(bytes(origin), bytes(qmtest::corpus_path("theses/hust-undergrad-template-demo.docx")));
}

// No export into a result folder the window still holds: the set's own, the
// other mode's, one reached through a link; nothing copied, nothing removed.
TEST(ExportRules, NoExportIntoAHeldResultFolder) {
  RecordedWindow w;
  gui::App& a = *w;
  const fs::path thesis = thesis_copy("jxust-undergrad-2016.docx", scratch() / "in" / "论文.docx");
  const Made other = lay_out("annotate", thesis, "jxust-undergrad-2016.docx");
  const Made fix = lay_out("fix", thesis, "jxust-undergrad-2016.docx");
  const Made ann2 = lay_out("annotate", thesis, "jxust-undergrad-2016.docx");
  const Made fix2 = lay_out("fix", thesis, "jxust-undergrad-2016.docx");
  const fs::path link = scratch() / "链接 [t]";
  fs::create_directory_symlink(fix.dir, link);
  fs::create_directories(fix.dir / "子 目录");
  struct Case {
    std::string name, mode;
    fs::path pick, folder;
  };
  const std::vector<Case> cases = {
      {"its own folder", "fix", fix.dir / "定稿.docx", fix.dir},
      {"another mode's folder", "fix", other.dir / "定稿.docx", other.dir},
      {"through a link", "fix", link / "定稿.docx", fix.dir},
      {"a folder inside it", "fix", fix.dir / "子 目录" / "定稿.docx", fix.dir},
      {"both, into the repair's folder", "both", fix2.dir, fix2.dir},
      {"both, into the annotate mode's folder", "both", other.dir, other.dir},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a._fix_outs.clear();
    a._fix_outs["annotate"] = {{"annotate", other.set}};
    a._fix_outs["both"] = {{"annotate", ann2.set}, {"fix", fix2.set}};
    if (c.mode == "fix") fixed(a, "fix", {{"fix", fix.set}}, thesis);
    else fixed(a, "both", a._fix_outs["both"], thesis);
    std::map<std::string, std::string> before;
    for (const Made* m : {&other, &fix, &ann2, &fix2}) before.merge(snapshot(m->dir));
    w.shown.clear();
    w.picks = {c.pick.string()};
    const auto done = press_next(a);
    EXPECT_FALSE(done->seen);
    EXPECT_EQ(w.shown, (std::vector<std::pair<std::string, std::string>>{
                           {"导出失败", "不能导出到临时文件夹：" + c.folder.string() + "。" + gui::HELP_HINT}}));
    std::map<std::string, std::string> after;
    for (const Made* m : {&other, &fix, &ann2, &fix2}) after.merge(snapshot(m->dir));
    EXPECT_EQ(after, before);
    EXPECT_TRUE(a._exported.empty());
    EXPECT_EQ(next_text(a), "保存结果");
  }
}

// --- the atomic copy ----------------------------------------------------------------------------

// Content and permission bits reach the target, which is replaced; a failure
// (a missing source, a write beyond the file-size limit in a child process
// with SIGXFSZ ignored) leaves the old target whole and no temporary file.
TEST(CopyFile, ReplacesWholeOrNotAtAll) {
  const fs::path dir = scratch() / "copy [d]";
  fs::create_directories(dir);
  const fs::path src = write_file(dir / "源 文件.docx", std::string(3 << 20, 'q'));
  fs::permissions(src, fs::perms(0640));
  const fs::path dst = write_file(dir / "定稿.docx", "the old target");
  gui::App::_copy_file(src.string(), dst.string());
  EXPECT_EQ(bytes(dst), bytes(src));
  struct stat st {};
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"源 文件.docx", "定稿.docx"}));

  write_file(dst, "the old target");
  try {
    gui::App::_copy_file((dir / "gone.docx").string(), dst.string());
    ADD_FAILURE() << "no failure";
  } catch (const pyc::Error& e) {
    EXPECT_EQ(pyc::message_of(e), "[Errno 2] No such file or directory: '" + (dir / "gone.docx").string() + "'");
  }

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    int code = 1;
    std::string msg = "no failure";
    try {
      gui::App::_copy_file(src.string(), dst.string());
    } catch (const std::exception& e) {
      msg = pyc::message_of(e);
      code = 0;
    }
    (void)!::write(fds[1], msg.data(), msg.size());
    ::_exit(code);
  }
  ::close(fds[1]);
  std::string msg;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) msg.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << msg;
  EXPECT_EQ(msg, "[Errno 27] File too large: '" + dst.string() + "'");
  EXPECT_EQ(bytes(dst), "the old target");
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"源 文件.docx", "定稿.docx"}));
}

// --- the done dialogs and the re-export question ---------------------------------------------------

// Each done dialog's text and buttons; "open" shows the document's folder or
// the batch folder itself, "完成" and the frame's close show nothing.
TEST(DoneDialogs, TextsAndWhatOpenShows) {
  const fs::path log = record_xdg_open();
  RecordedWindow w;
  gui::App& a = *w;
  const fs::path f = scratch() / "批量 [结果] {3}";
  fs::create_directories(f);
  const std::string doc = (f / "定稿.docx").string();
  struct Case {
    std::string name, title;
    std::function<void()> show;
    std::string text, open_label, press, opened;
  };
  const std::vector<Case> cases = {
      {"repair without check report", "修正完成", [&] { a._show_fix_done(doc, std::nullopt, f.string() + "/r.docx"); },
       fix_done_text(doc, f.string() + "/r.docx", NOT_MADE), "打开所在文件夹", "打开所在文件夹", f.string()},
      {"empty reports", "修正完成", [&] { a._show_fix_done(doc, "", ""); }, fix_done_text(doc, NOT_MADE, NOT_MADE),
       "打开所在文件夹", "完成", ""},
      {"check batch", "批量检查完成", [&] { a._show_batch_check_done(f.string(), 3); },
       "已批量检查 3 篇论文，每篇的格式检查报告（_格式检查报告.docx）已保存在：\n" + f.string() +
           "\n\n另含一份「汇总_检查明细.xlsx」（逐篇结果）与「汇总_全组共性问题.xlsx」（共性问题汇总，便于导师组会一句话汇报）。"
           "\n\n如需按学校要求进一步修正，请点「下一步」进入交付方式选择。",
       "打开输出文件夹", "打开输出文件夹", f.string()},
      {"delivery batch", "批量处理完成", [&] { a._show_batch_done(f.string(), 12); },
       "已批量处理 12 篇论文，结果保存在：\n" + f.string() +
           "\n\n每篇均生成：论文（批注副本/修正稿）+ 同名 _修改明细.xlsx；\n另含一份「汇总_修改明细.xlsx」便于整体核对。"
           "\n\n全程在本机完成，原文件未改动。",
       "打开输出文件夹", "打开输出文件夹", f.string()},
      {"delivery batch closed by its frame", "批量处理完成", [&] { a._show_batch_done(f.string(), 2); }, "",
       "打开输出文件夹", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    auto m = answer_modal(c.title, c.press, [&](const std::string& top) {
      if (c.press.empty()) call({"destroy", top});
    });
    c.show();
    m->stop = true;
    ASSERT_TRUE(m->seen);
    if (!c.text.empty()) {
      EXPECT_EQ(m->text, c.text);
    }
    EXPECT_EQ(m->buttons, (std::vector<std::string>{c.open_label + "|TButton", "完成|Primary.TButton"}));
    if (c.opened.empty()) {
      pump_ms(300);
      EXPECT_FALSE(fs::exists(log));
    } else {
      ASSERT_TRUE(pump_until([&] { return !read_lines(log).empty(); }, 10000));
      EXPECT_EQ(read_lines(log), (std::vector<std::string>{c.opened}));
    }
  }
  EXPECT_TRUE(w.shown.empty());
}

// The re-export question: the mode's label and its record's names sorted by
// whole path, "（记录缺失）" for none; "no" leaves everything, "yes" reopens the
// mode and runs the step at once without the delivery question.
TEST(ReExportPrompt, ListsTheRecordAndRerunsOnYes) {
  int runs = 0;
  std::string phase_at_run;
  bool record_at_run = true;
  gui::Hooks h;
  h.run_step = [&](gui::App& a) {
    ++runs;
    phase_at_run = a._fix_phase[a._fix_mode];
    record_at_run = a._exported.count(a._fix_mode) > 0;
  };
  RecordedWindow w(h);
  gui::App& a = *w;
  auto question = [](const std::string& label, const std::string& list) {
    return "「" + label + "」已导出过，结果已保存：\n" + list +
           "\n\n确定要重新生成并导出（覆盖）吗？\n选「否」则可直接切换其他交付方式继续。";
  };
  struct Case {
    std::string name, mode;
    std::optional<std::vector<std::string>> record;
    std::string label, list;
  };
  const std::vector<Case> cases = {
      {"one-thesis repair to 定稿.docx", "fix",
       std::vector<std::string>{"/o/定稿_检查报告.docx", "/o/定稿_修改明细.xlsx", "/o/定稿.docx", "/o/定稿_修改报告.docx"},
       "② 一键修正·直接改好", "定稿.docx\n定稿_修改报告.docx\n定稿_修改明细.xlsx\n定稿_检查报告.docx"},
      {"sorted by whole path", "annotate", std::vector<std::string>{"/b/a.docx", "/a/z.docx"}, "① 只批注·不改原稿",
       "z.docx\na.docx"},
      {"a batch export", "both", std::vector<std::string>{"/out/批量 [结果]"}, "③ ①+② 都要", "批量 [结果]"},
      {"no record", "both", std::nullopt, "③ ①+② 都要", "（记录缺失）"},
      {"an empty record", "fix", std::vector<std::string>{}, "② 一键修正·直接改好", "（记录缺失）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool yes : {false, true}) {
      a.step_index = 2;
      a.thesis_paths = {"/in/论文.docx"};
      a._fix_mode = c.mode;
      a._fix_phase = {{c.mode, "saved"}};
      a._exported.clear();
      if (c.record) a._exported[c.mode] = *c.record;
      a._refresh_wizard();
      const std::string shown_before = next_text(a);
      w.shown.clear();
      w.answers = {yes};
      runs = 0;
      a._re_export_prompt();
      EXPECT_EQ(w.shown, (std::vector<std::pair<std::string, std::string>>{{"已导出过", question(c.label, c.list)}}));
      if (!yes) {
        EXPECT_EQ(runs, 0);
        EXPECT_EQ(a._fix_phase.at(c.mode), "saved");
        EXPECT_EQ(a._exported.count(c.mode), c.record ? 1u : 0u);
        EXPECT_EQ(next_text(a), shown_before);
      } else {
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(phase_at_run, "idle");
        EXPECT_FALSE(record_at_run);
        EXPECT_FALSE(a._exported.count(c.mode));
      }
    }
  }
}

}  // namespace
