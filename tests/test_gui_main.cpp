// The main window on the real Tk under Xvfb: the built program's start-up and
// close, the window object's state and texts, the wizard's transitions, the
// status displays, the frame, the delivery panel, the file rows, the
// selection, the template lock with its background extraction, and pictures
// of the window in its states.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <spawn.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "gui_harness.hpp"
#include "pyc/fs.hpp"
#include "pyc/text.hpp"
#include "support/version_service.hpp"
#include "support/x_client.hpp"

// Exercises the main window in two ways. The in-process tests build a TestWindow, whose App gets
// scripted dialogs and recording hooks, then press buttons or call App methods and read the
// widgets back through Tk. Answers have to be queued before the action that opens a dialog, and
// status changes posted to the main loop can be asserted only after the loop has been pumped. The
// process tests start the built program, mostly on an X server of its own, and judge it by exit
// status, output files and what an X client sees. A template lock file under the home folder is
// shared state between windows, so tests write or remove it before the next window starts.
extern char** environ;

using namespace gui_harness;
using gui::call;
using gui::Value;

namespace {

// --- injected dialog answers -----------------------------------------------------------

struct Asked {
  // The kind is the name of the FakeDialogs method that was called, so open_file and open_files
  // stay apart. The text is empty for the three pickers, which record only their title; info,
  // error and yes_no record the whole message.
  std::string kind, title, text;
};

// Answers dialogs from queues without opening anything, so a modal call returns at once and the
// test goes on in a straight line. The four pointers lead into the vectors of the TestWindow that
// made it; they are set before the object is installed and are not owned here.
struct FakeDialogs : gui::Dialogs {
  std::vector<Asked>* asked;
  std::vector<std::vector<std::string>>* answers;  // one entry per dialog, in order
  // Kept apart from `answers` so that a confirmation between two file dialogs does not use up a
  // file answer.
  std::vector<bool>* yes;
  // One entry for each call of open_files or open_file. choose_directory adds none, nor do the
  // message boxes, so an index into `types` need not fit the same index into `asked`.
  std::vector<std::vector<gui::FileType>>* types;
  // Takes the oldest entry. An empty queue gives an empty list, the same as a queued {}, and the
  // callers treat both as a cancelled dialog; a test that queues too few answers therefore sees
  // cancels, not a hang.
  std::vector<std::string> next() {
    if (answers->empty()) return {};
    auto a = answers->front();
    answers->erase(answers->begin());
    return a;
  }
  std::vector<std::string> open_files(const std::string&, const std::string& title,
                                      const std::vector<gui::FileType>& t, const std::string&) override {
    asked->push_back({"open_files", title, ""});
    types->push_back(t);
    return next();
  }
  std::optional<std::string> open_file(const std::string&, const std::string& title,
                                       const std::vector<gui::FileType>& t, const std::string&) override {
    asked->push_back({"open_file", title, ""});
    types->push_back(t);
    // The single-file picker uses up a whole entry but returns its first path only, so an entry
    // for it should hold one path.
    auto a = next();
    if (a.empty()) return std::nullopt;
    return a.front();
  }
  std::optional<std::string> choose_directory(const std::string&, const std::string& title,
                                              const std::string&) override {
    asked->push_back({"choose_directory", title, ""});
    auto a = next();
    if (a.empty()) return std::nullopt;
    return a.front();
  }
  void info(const std::string&, const std::string& title, const std::string& message) override {
    asked->push_back({"info", title, message});
  }
  void error(const std::string&, const std::string& title, const std::string& message) override {
    asked->push_back({"error", title, message});
  }
  bool yes_no(const std::string&, const std::string& title, const std::string& message) override {
    asked->push_back({"yes_no", title, message});
    // With nothing queued the answer is "no", so a confirmation that a test did not expect
    // declines and does not start work.
    if (yes->empty()) return false;
    bool a = yes->front();
    yes->erase(yes->begin());
    return a;
  }
};

// The real window, built as the start-up builds it, with recording stand-ins
// for the operations of the profile dialogs and the jobs.
struct TestWindow {
  // The vectors belong to this object, and both the dialogs and the default hooks write into them.
  // A test reads them after the action, and clears `asked` and `calls` itself when it wants to
  // look at one action alone.
  std::vector<Asked> asked;
  std::vector<std::vector<std::string>> answers;
  std::vector<bool> yes;
  std::vector<std::vector<gui::FileType>> types;
  std::vector<std::string> calls;  // the stand-ins that ran, in order
  std::unique_ptr<gui::App> app;

  // The order matters: the scripted dialogs and the hooks are in place before App is constructed,
  // because its start-up already uses some of them, such as restore_manual_config and the template
  // restore. With `withdrawn` set, the harness's show step is left out, for tests that only call
  // methods.
  explicit TestWindow(gui::Hooks extra = {}, bool withdrawn = false) {
    start_tk();
    auto d = std::make_unique<FakeDialogs>();
    d->asked = &asked;
    d->answers = &answers;
    d->yes = &yes;
    d->types = &types;
    gui::set_dialogs(std::move(d));
    call({"wm", "withdraw", "."});
    // A second window in the same process finds the font table already filled and leaves it as it
    // is.
    if (gui::_FONTS().empty()) gui::_init_fonts(".");
    gui::_register_app_styles();
    call({"wm", "deiconify", "."});
    gui::Hooks h = std::move(extra);
    // Makes a hook that notes its own name in `calls`. It captures this object, so it may run only
    // while the TestWindow lives. Hooks passed in `extra` are kept, as the lines below fill empty
    // slots only; a test that passes its own hook finds no entry for it in `calls`.
    const auto record = [this](const char* name) { return [this, name](gui::App&) { calls.push_back(name); }; };
    if (!h.run_step) h.run_step = record("run_step");
    if (!h.open_manual_dialog) h.open_manual_dialog = record("open_manual_dialog");
    if (!h.feedback_dialog) h.feedback_dialog = record("feedback_dialog");
    if (!h.export_fix) h.export_fix = record("export_fix");
    if (!h.export_batch_fix) h.export_batch_fix = record("export_batch_fix");
    if (!h.re_export_prompt) h.re_export_prompt = record("re_export_prompt");
    if (!h.restore_manual_config) h.restore_manual_config = record("restore_manual_config");
    app = std::make_unique<gui::App>(".", std::move(h));
    if (!withdrawn) show(".");
    pump_ms(60);  // the posted status and the card's 20 ms fit
  }
  // The window object stays: callbacks of the root and of the `all` tag may
  // still name it until the next window replaces them.
  ~TestWindow() {
    // The dialogs are taken out first, since they point into vectors that are destroyed right
    // after this body.
    gui::set_dialogs(nullptr);
    static std::vector<std::unique_ptr<gui::App>> kept;
    kept.push_back(std::move(app));
  }
  gui::App& operator*() { return *app; }
  gui::App* operator->() { return app.get(); }
};

std::string fg(const std::string& w) { return cget(w, "-foreground"); }
std::string text(const std::string& w) { return cget(w, "-text"); }

// The texts of the labels and buttons below `w` (Label, Button, TButton,
// Radiobutton, Checkbutton), in creation order.
std::vector<std::string> texts_below(const std::string& w) {
  // Widget classes that have a -text option. The class is tested before the text is read, because
  // Tk raises an error when a frame or a canvas is asked for -text. Widgets with an empty text are
  // left out of the result.
  static const std::set<std::string> kinds = {"Label", "Button", "TButton", "Radiobutton", "Checkbutton"};
  std::vector<std::string> out;
  for (const std::string& d : descendants(w))
    if (kinds.count(tk({"winfo", "class", d})) && !text(d).empty()) out.push_back(text(d));
  return out;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

std::string var(const gui::TkVar& v) { return v.get(); }

// The status line once the posted change has run.
std::pair<std::string, std::string> status_of(gui::App& a) {
  // _set_status posts its change to the main loop, so the variable and the colour are read only
  // after the loop has had a turn; read at once they would still show the former status.
  pump_ms(20);
  return {a.status_var.get(), fg(a.status_lbl)};
}

const std::string LOCK_HINT = "请先选择学校模板，再点“记住此模板”。";

}  // namespace

// --- state and texts ---------------------------------------------------------------------

TEST(MainWindow, InitialStateAndEveryTextOfTheFrame) {
  TestWindow w;
  gui::App& a = *w;
  EXPECT_EQ(tk({"wm", "title", "."}), "Quillmarr · 导师版");
  // 1280 x 1024: min(1180, 1100) x min(880, 901)
  EXPECT_EQ(tk_int({"winfo", "width", "."}), 1100);
  EXPECT_EQ(tk_int({"winfo", "height", "."}), 880);
  // The width follows the screen here while the height is held by its own cap: 880 is below the
  // 901 this screen would allow. The minimum size is a separate setting and does not depend on the
  // screen.
  EXPECT_EQ(tk({"wm", "minsize", "."}), "1040 660");
  EXPECT_EQ(a.step_index, 0);
  EXPECT_EQ(a._fix_mode, "annotate");
  EXPECT_EQ(var(a.input_mode), "template");
  EXPECT_TRUE(a.three_line_var.get_bool());
  EXPECT_EQ(var(a.author_var), "Quillmarr·导师版");
  EXPECT_EQ(var(a.status_var), "请按步骤操作");
  EXPECT_TRUE(a._fix_phase.empty());
  EXPECT_TRUE(a._exported.empty());
  EXPECT_TRUE(a._fix_outs.empty());
  EXPECT_TRUE(a.thesis_paths.empty());
  // The three paths are joined, so the result is empty only when all of them are.
  EXPECT_EQ(var(a.thesis_path) + var(a.template_path) + var(a.profile_path), "");
  // One combined test: a single flag that starts out true fails it, without telling which one.
  EXPECT_FALSE(a.running || a._errored || a._all_done || a._profile_confirmed || a._profile_abandoned ||
               a._manual_filled || a._tpl_locked || a._three_line_touched);
  EXPECT_FALSE(a._check_report_saved);
  EXPECT_TRUE(a._msgs().empty());
  // Building the window runs the restore of the manual form and no other recorded hook; a job or
  // dialog started by the constructor would show up as a further entry.
  EXPECT_EQ(w.calls, std::vector<std::string>{"restore_manual_config"});

  // The whole widget tree is read once. The loop below asks only that a text is present, so it
  // says nothing about order or duplicates. The same list serves at the end of the test to show
  // that the internal step keys do not appear on screen.
  const std::vector<std::string> all = texts_below(".");
  for (const char* t : {"反 馈", "｜", "帮 助", "关 于", "Q u i l l m a r r", "导师版",
                        "QUILLMARR · 导师专用 · 高校论文格式规范引擎",
                        "Quillmarr · 导师版 — 本机处理，文件不会上传任何服务器", "●", "处理步骤",
                        "交付方式（三选一：只批注 / 只修正 / ①+② 都要）", "① 只批注·不改原稿", "② 一键修正·直接改好",
                        "③ ①+② 都要", "上一步", "贰 · 处理", "文件选择", "本机离线", "论", "待处理论文", " 必选",
                        "可多选，或整文件夹批量导入（.docx / .doc / .wps）", "选择文件夹…", "选择论文…", "格式来源",
                        "使用学校模板", "手动填写格式", "模", "学校模板", " 可选",
                        "用于按学校要求检查 / 修正，更贴合要求", "选择…", "记住此模板", "手动填写格式要求 ›",
                        "批注署名", "格式优先级：模板批注 ＞ 样式 ＞ 通用规范；无模板时手动填写", "○", "未选择论文",
                        "模板未选（可选）", "清除", "表格转为学术三线表（顶/底线+表头线，去竖线）", "壹 · 选择",
                        "提取学校模板要求", "识别字号、页边距与格式规范", "论文格式检查", "生成格式检查报告，不动文件",
                        "选交付方式（只批注 / 只修正 / ①+② 都要）", "可三选一：只批注不改原稿、一键修正、或 ①+② 都要"})
    EXPECT_TRUE(contains(all, t)) << t;
  // The status bar, idle.
  EXPECT_EQ(text(a.bar_left), "就绪 · Quillmarr·导师版 v1.1.66 · 本机处理");
  EXPECT_EQ(text(a.bar_right), "请按步骤操作");
  EXPECT_EQ(fg(a.bar_left), gui::OKC);
  EXPECT_EQ(fg(a.bar_dot), gui::OKC);
  // The right card for step ①.
  EXPECT_EQ(text(a._step_counter), "1 / 3");
  // The label for step one without a template. Once a template is chosen the same button reads
  // differently, which the selection test checks.
  EXPECT_EQ(text(a._next_btn), "① 下一步");
  EXPECT_EQ(cget(a._next_btn, "-state"), "normal");
  EXPECT_EQ(cget(a._prev_btn, "-state"), "disabled");
  EXPECT_EQ(text(a._step_circle[0]), "1");
  EXPECT_EQ(fg(a._step_circle[0]), gui::ACCENT);
  EXPECT_EQ(fg(a._step_circle[1]), "#8b8378");
  // A connector is kept for each step so that the index equals the step's, and the last one is an
  // empty name because nothing follows step three.
  ASSERT_EQ(a._step_line.size(), 3u);
  EXPECT_EQ(a._step_line[2], "");
  // The top bar reads, from the left: spacer, 关 于, ｜, 帮 助, ｜, 反 馈.
  const std::string topbar = call({"pack", "slaves", "."}).elements().at(0);
  std::vector<std::string> order;
  std::vector<std::pair<long long, std::string>> by_x;
  // Pack order need not be the order on the screen, for example when widgets are packed against
  // the right edge. Sorting by x gives what a reader sees from left to right. The spacer is a
  // label without text, hence the empty first entry.
  for (const std::string& s : call({"pack", "slaves", topbar}).elements())
    by_x.emplace_back(tk_int({"winfo", "x", s}), text(s));
  std::sort(by_x.begin(), by_x.end());
  for (auto& [x, t] : by_x) order.push_back(t);
  EXPECT_EQ(order, (std::vector<std::string>{"", "关 于", "｜", "帮 助", "｜", "反 馈"}));
  // The fixed fonts of the links, separators and badge.
  for (const std::string& s : call({"pack", "slaves", topbar}).elements())
    if (text(s) == "关 于") {
      EXPECT_EQ(cget(s, "-font"), "KaiTi 13");
      EXPECT_EQ(cget(s, "-cursor"), "hand2");
    }
  // The wheel test rests on this unit: its 40 px for a notch are two units of 20.
  EXPECT_EQ(cget(a._body_cv, "-yscrollincrement"), "20");
  // The timeline, mode buttons and counter show no step mode.
  for (const char* key : {"profile", "check", "fix"}) EXPECT_FALSE(contains(all, key));
}

TEST(MainWindow, BareObjectPaintsNoModeButtons) {
  // The interpreter runs but the object has no widgets, so its button names are empty strings.
  // Painting has to notice that and leave Tk alone, since an empty name is no widget command.
  start_tk();
  gui::App bare;
  EXPECT_NO_THROW(bare._paint_mode_buttons());
  EXPECT_EQ(bare._btn_annotate, "");
}

// --- the delivery panel ---------------------------------------------------------------------

TEST(MainWindow, DeliveryPanelModeButtonsProgressAndCaption) {
  TestWindow w;
  gui::App& a = *w;
  // The resting and the active pair are compared together. If painting changed only the resting
  // colours, a button would show its former state as soon as the pointer moved over it.
  auto colours = [&](const std::string& b) {
    return std::vector<std::string>{cget(b, "-background"), fg(b), cget(b, "-activebackground"),
                                    cget(b, "-activeforeground")};
  };
  const std::vector<std::string> chosen = {std::string(gui::CINNABAR), "white", std::string(gui::CINNABAR_D), "white"};
  const std::vector<std::string> other = {"#efe9db", std::string(gui::INK), "#ded6c2", std::string(gui::INK)};
  EXPECT_EQ(colours(a._btn_annotate), chosen);
  EXPECT_EQ(colours(a._btn_fix), other);
  EXPECT_EQ(colours(a._btn_both), other);
  // The second press finds the mode already chosen and must leave the same picture: the buttons
  // select, they do not toggle.
  for (int click = 0; click < 2; ++click) {
    call({a._btn_fix, "invoke"});
    EXPECT_EQ(a._fix_mode, "fix");
    EXPECT_EQ(colours(a._btn_annotate), other);
    EXPECT_EQ(colours(a._btn_fix), chosen);
    EXPECT_EQ(colours(a._btn_both), other);
  }
  call({a._btn_both, "invoke"});
  EXPECT_EQ(colours(a._btn_both), chosen);
  EXPECT_EQ(colours(a._btn_fix), other);
  // A mode none of the three leaves all unchosen.
  a._fix_mode = "other";
  // Writing the field does not repaint by itself; only the button commands and _set_fix_mode go
  // through both, so the test paints by hand.
  a._paint_mode_buttons();
  for (const std::string& b : {a._btn_annotate, a._btn_fix, a._btn_both}) EXPECT_EQ(colours(b), other);
  // The progress area takes no room; the caption sits at the card's foot.
  EXPECT_EQ(tk({"winfo", "manager", a._progress_frame}), "");
  // An empty manager means that no geometry manager holds the widget. The bar exists with its
  // options set, yet takes no space until a run packs it.
  EXPECT_EQ(tk({"winfo", "manager", a.progress}), "");
  EXPECT_EQ(cget(a.progress, "-mode"), "indeterminate");
  EXPECT_EQ(cget(a.progress, "-length"), "300");
  // The card is found through the caption, its child. It holds two packed widgets, the content and
  // the caption, and the caption has to be the last of them.
  const std::string card = tk({"winfo", "parent", a._right_caption});
  const auto slaves = call({"pack", "slaves", card}).elements();
  ASSERT_EQ(slaves.size(), 2u);
  EXPECT_EQ(slaves.back(), a._right_caption);
  EXPECT_EQ(text(a._right_caption), "贰 · 处理");
  EXPECT_EQ(tk({"dict", "get", tk({"pack", "info", a._right_caption}), "-side"}), "bottom");
  // The caption must begin no higher than the end of the content's requested height, with one
  // pixel of slack; otherwise it would cover the lower edge of the card's content.
  EXPECT_GE(tk_int({"winfo", "y", a._right_caption}),
            tk_int({"winfo", "y", slaves.front()}) + tk_int({"winfo", "reqheight", slaves.front()}) - 1);
}

// --- the wizard's transitions ------------------------------------------------------------------

TEST(MainWindow, LifecycleTable) {
  TestWindow w;
  gui::App& a = *w;
  // The failure box quotes this path, so the expected text is put together from the same temporary
  // folder that the window uses.
  const std::string log = (pyc::temp_dir() / "vbk_fix_error.log").string();
  // One transition: `setup` makes the state, `act` triggers the change, and the other fields are
  // what the window must show afterwards. `step` counts from 0, so step 2 is the third badge.
  // `phases` is compared as a whole map, so an entry that should not have been created fails the
  // row too.
  struct Row {
    std::string name;
    std::function<void()> setup, act;
    int step;
    std::map<std::string, std::string> phases;
    bool errored;
    std::string status, status_colour, bar_left, bar_colour, next_text, prev_state;
    std::vector<Asked> boxes;
    std::vector<std::string> calls;
  };
  const std::string okc(gui::OKC), muted(gui::MUTED), errc(gui::ERRC);
  // Returns a function and does not act itself, because the table is built before the first row
  // runs. It sets the step and the phases and clears the run and error flags, but leaves _fix_mode
  // alone, which is why the mode is set once before the table.
  auto at = [&](int step, std::map<std::string, std::string> phases = {}) {
    return [&a, step, phases] {
      a.step_index = step;
      a._fix_phase = phases;
      a._exported.clear();
      a._errored = false;
      a._all_done = false;
      a.running = false;
    };
  };
  const std::string fix_box_text = "一键修正未能完成，论文原文件未被改动。\n\n错误信息：\nboom 失败\n\n完整报错已记录到：\n" +
                                   log + "\n\n请把这段信息与该日志文件发给客服，以便定位原因。" + gui::HELP_HINT;
  const std::string confirm_text =
      "第③步即将开始处理，您当前选择的交付方式是——\n\n        【选 2 · 一键修正·直接改好】\n\n"
      "将按学校模板要求直接修正论文内容（会改动原稿）。\n\n确定要按此方式继续吗？\n（如需更换，请点「上一步」后重新选择交付方式）";
  const std::string idle_left = "就绪 · Quillmarr·导师版 v1.1.66 · 本机处理";
  a._fix_mode = "fix";
  // The two "prev at 3" rows belong together. Going back from "fixed" first gives up the result:
  // the step stays 2, the phase becomes idle and the button changes from saving to repairing. Only
  // the next press moves to step 1. The declined and accepted rows show the same box and differ
  // only in whether run_step is recorded.
  std::vector<Row> rows = {
      {"prev at step 1", at(0), [&] { a._go_prev(); }, 0, {}, false, "请按步骤操作", std::string(gui::INK), idle_left,
       okc, "① 下一步", "disabled", {}, {}},
      {"prev while running", [&] { at(1)(); a.running = true; }, [&] { a._go_prev(); }, 1, {}, false, "请按步骤操作",
       std::string(gui::INK), idle_left, okc, "② 开始检查", "normal", {}, {}},
      {"step 1 done", at(0), [&] { a._on_step_done(0, "profile"); }, 1, {}, false, "已完成", okc, "已完成", okc,
       "② 开始检查", "normal", {}, {}},
      {"step 2 done", at(1), [&] { a._on_step_done(1, "check"); }, 2, {}, false, "已完成", okc, "已完成", okc,
       "一键修正", "normal", {}, {}},
      {"step 3 done", [&] { at(2)(); a._fix_mode = "fix"; }, [&] { a._on_step_done(2, "fix"); }, 2,
       {{"fix", "fixed"}}, false, "已完成", okc, "已完成", okc, "保存结果", "normal", {}, {}},
      {"prev at 3 after fixed", at(2, {{"fix", "fixed"}}), [&] { a._exported["fix"] = {"/x"}; a._go_prev(); }, 2,
       {{"fix", "idle"}}, false, "请按步骤操作", muted, idle_left, okc, "一键修正", "normal", {}, {}},
      {"prev at 3 again", at(2, {{"fix", "idle"}}), [&] { a._go_prev(); }, 1, {{"fix", "idle"}}, false,
       "请按步骤操作", muted, idle_left, okc, "② 开始检查", "normal", {}, {}},
      {"confirmation declined", at(2), [&] { w.yes = {false}; call({a._next_btn, "invoke"}); }, 2, {}, false,
       "请按步骤操作", std::string(gui::INK), idle_left, okc, "一键修正", "normal", {{"yes_no", "请确认交付方式", confirm_text}}, {}},
      {"confirmation accepted", at(2), [&] { w.yes = {true}; call({a._next_btn, "invoke"}); }, 2, {}, false,
       "请按步骤操作", std::string(gui::INK), idle_left, okc, "一键修正", "normal", {{"yes_no", "请确认交付方式", confirm_text}},
       {"run_step"}},
      {"check fails", at(1), [&] { a._on_step_error(1, "check", "检查失败：x"); }, 1, {}, true, "未能完成，请查看提示",
       errc, "出错", errc, "② 开始检查", "normal", {{"error", "处理出错", "检查失败：x"}}, {}},
      {"fix fails", at(2, {{"fix", "fixed"}}), [&] { a._on_step_error(2, "fix", "boom 失败"); }, 2,
       {{"fix", "idle"}}, true, "未能完成，请查看提示", errc, "出错", errc, "一键修正", "normal",
       {{"error", "一键修正失败", fix_box_text}}, {}},
  };
  // The rows share one window. Each begins with its own setup and a common baseline, so their
  // order should not matter to the results.
  for (Row& r : rows) {
    SCOPED_TRACE(r.name);
    w.asked.clear();
    w.calls.clear();
    r.setup();
    // The baseline is written in INK on purpose. A step back writes the same words in MUTED, so
    // the colour tells a row that rewrote the status from one that never touched it.
    a._set_status("请按步骤操作", gui::INK);
    a._set_bar("idle");
    a._refresh_wizard();
    // Lets the baseline arrive before the action; otherwise it could be applied after it and be
    // taken for the row's result.
    pump_ms(10);
    r.act();
    // The row that goes back during a run leaves the flag set, and the redraw below would then
    // show the buttons as disabled.
    a.running = false;
    a._refresh_wizard();  // the labels as the wizard shows them once the run is over
    EXPECT_EQ(a.step_index, r.step);
    EXPECT_EQ(a._fix_phase, r.phases);
    EXPECT_EQ(a._errored, r.errored);
    EXPECT_EQ(status_of(a), std::make_pair(r.status, r.status_colour));
    EXPECT_EQ(fg(a.status_dot), r.status_colour);
    EXPECT_EQ(text(a.bar_left), r.bar_left);
    EXPECT_EQ(fg(a.bar_left), r.bar_colour);
    EXPECT_EQ(text(a._next_btn), r.next_text);
    EXPECT_EQ(cget(a._prev_btn, "-state"), r.prev_state);
    // Stops here when the counts differ, so that the loop below does not index past the end of
    // `asked`.
    ASSERT_EQ(w.asked.size(), r.boxes.size());
    for (std::size_t i = 0; i < r.boxes.size(); ++i) {
      EXPECT_EQ(w.asked[i].kind, r.boxes[i].kind);
      EXPECT_EQ(w.asked[i].title, r.boxes[i].title);
      EXPECT_EQ(w.asked[i].text, r.boxes[i].text);
    }
    EXPECT_EQ(w.calls, r.calls);
  }
  // The exported entry of a fixed mode is forgotten by the step back.
  EXPECT_TRUE(a._exported.empty());
  // A failed step shows its mark; a done delivery wins over it.
  at(1)();
  a._on_step_error(1, "check", "x");
  EXPECT_EQ(text(a._step_circle[1]), "✕");
  EXPECT_EQ(fg(a._step_circle[1]), errc);
  // Both marks could apply: the mode in use is "fixed" and the error flag is set next. The phase
  // is looked up under the chosen mode, so _fix_mode has to be "annotate" as well for the tick to
  // win.
  at(2, {{"annotate", "fixed"}})();
  a._fix_mode = "annotate";
  a._errored = true;
  a._refresh_wizard();
  EXPECT_EQ(text(a._step_circle[2]), "✔");
  // Running disables the next button in every case, the previous one but at "fixed".
  a.running = true;
  a._refresh_wizard();
  EXPECT_EQ(cget(a._next_btn, "-state"), "disabled");
  EXPECT_EQ(cget(a._prev_btn, "-state"), "normal");
  a.running = false;
  // Saved: every badge finished, the next button starts over.
  a._all_done = true;
  a._refresh_wizard();
  EXPECT_EQ(text(a._next_btn), "再处理一篇");
  EXPECT_EQ(cget(a._prev_btn, "-state"), "disabled");
  for (const std::string& c : a._step_circle) EXPECT_EQ(cget(c, "-background"), "#f0ece3");
  // Several theses at "fixed" save as a batch; the next button runs what the redraw chose.
  a._all_done = false;
  a.thesis_paths = {"/a.docx", "/b.docx"};
  a._refresh_wizard();
  w.calls.clear();
  call({a._next_btn, "invoke"});
  // Shortening the list changes nothing on the button by itself. The redraw after it puts the
  // single export in place of the batch export, which is why the two presses record different
  // hooks.
  a.thesis_paths = {"/a.docx"};
  a._refresh_wizard();
  call({a._next_btn, "invoke"});
  EXPECT_EQ(w.calls, (std::vector<std::string>{"export_batch_fix", "export_fix"}));
}

TEST(MainWindow, ARunKeepsTheDeliveryModeItStartedWith) {
  TestWindow w;
  gui::App& a = *w;
  a.step_index = 2;
  a._fix_mode = "fix";
  // A copy taken before the switch, as a run has to take it. The chosen mode changes to "both"
  // while the result belongs to "fix".
  const std::string started_with = a._fix_mode;
  call({a._btn_both, "invoke"});  // switched while the run goes on
  // The third argument names the mode that ran. Filed under the current mode, the result would
  // mark "both" as finished although its files were never made.
  a._on_step_done(2, "fix", started_with);
  EXPECT_EQ(a._fix_phase, (std::map<std::string, std::string>{{"fix", "fixed"}}));
  EXPECT_EQ(text(a._next_btn), "生成批注副本 + 已修正版");  // "both" has not run
  call({a._btn_fix, "invoke"});
  EXPECT_EQ(text(a._next_btn), "保存结果");
  a._fix_mode = "annotate";
  // The failing counterpart: the error belongs to "fix", so that phase falls back to idle, and the
  // mode selected meanwhile must not gain an entry.
  a._on_step_error(2, "fix", "x", std::string("fix"));
  EXPECT_EQ(a._fix_phase.at("fix"), "idle");
  EXPECT_EQ(a._fix_phase.count("annotate"), 0u);
}

TEST(MainWindow, ResetWithAndWithoutTheLock) {
  start_tk();
  const fs::path tpl = write_file(scratch() / "docs" / "模板.docx", "x");
  for (bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "locked" : "not locked");
    std::error_code ec;
    // The settings folder goes first, so that a lock file from an earlier window is not restored
    // when this one starts.
    fs::remove_all(gui::_settings_dir(), ec);
    // The list and its mutex are static because the hook can outlive the round: the destroyed
    // TestWindow's App is kept, and the extraction runs on another thread. The hook captures
    // nothing and reaches both through their static storage.
    static std::mutex mu;
    static std::vector<std::string> extracted;
    extracted.clear();
    gui::Hooks h;
    h.extract_profile = [](gui::App&, const std::string& src, std::optional<std::uint64_t>) {
      std::lock_guard<std::mutex> l(mu);
      extracted.push_back(src);
    };
    // The former App object is kept alive, but its widgets still stand under the root. They are
    // destroyed here so that the new window can build its own there.
    for (const std::string& c : call({"winfo", "children", "."}).elements()) call({"destroy", c});
    auto keep = std::make_unique<TestWindow>(h);
    gui::App& a = **keep;
    auto got = [] {
      std::lock_guard<std::mutex> l(mu);
      return extracted;
    };
    // Consumed in the order of the two calls below: the template picker takes the first entry, the
    // thesis picker the second. Swapping the calls would hand each the other's answer.
    keep->answers = {{tpl.string()}, {"/t/a.docx", "/t/b.docx"}};
    a._pick_template();
    a._pick_input();
    if (locked) a._on_lock_click();
    a.step_index = 2;
    // From here to the reset, the fields are given values that differ from a fresh window's, so
    // that one the reset forgets shows in the checks below. The input mode and the author name are
    // changed too, to prove that these two are kept.
    a._fix_mode = "both";
    a._fix_phase = {{"both", "saved"}};
    a._exported = {{"both", {"/out"}}};
    a._fix_outs["both"]["fix"] = gui::OutputSet{"/tmp/x/a.docx", std::nullopt, std::nullopt, "/t/a.docx"};
    a._all_done = true;
    a._errored = true;
    a._profile_confirmed = true;
    a._check_report_saved = "/r.docx";
    a._three_line_touched = true;
    a.three_line_var.set(0);
    a.input_mode.set("manual");
    // Setting the variable alone does not switch the panels. The call has to come before the
    // manual fields are filled in, so that these are set with the manual mode already in force.
    a._set_input_mode();
    a._manual_filled = true;
    a.manual_profile_path = "/m.json";
    a.author_var.set("某老师");
    a._reset_wizard();
    EXPECT_EQ(a.step_index, 0);
    EXPECT_FALSE(a._all_done || a._errored || a._profile_confirmed || a._profile_abandoned || a._manual_filled ||
                 a._three_line_touched);
    EXPECT_TRUE(a._fix_phase.empty() && a._exported.empty() && a._fix_outs.empty() && a.thesis_paths.empty());
    EXPECT_FALSE(a._check_report_saved);
    EXPECT_EQ(a._fix_mode, "annotate");
    EXPECT_EQ(a.manual_profile_path, "");
    EXPECT_TRUE(a.three_line_var.get_bool());
    EXPECT_EQ(var(a.input_mode), "manual");  // kept
    EXPECT_EQ(var(a.author_var), "某老师");  // kept
    EXPECT_EQ(var(a.thesis_path), "");
    EXPECT_EQ(var(a.profile_path), "");
    EXPECT_EQ(text(a._thesis_lbl), "未选择论文");
    EXPECT_EQ(text(a._thesis_name), "可多选，或整文件夹批量导入（.docx / .doc / .wps）");
    EXPECT_EQ(text(a._manual_btn), "手动填写格式要求 ›");
    EXPECT_EQ(status_of(a), std::make_pair(std::string("请按步骤操作"), std::string(gui::MUTED)));
    EXPECT_EQ(text(a.bar_right), "请按步骤操作");
    EXPECT_EQ(cget(a._btn_annotate, "-background"), gui::CINNABAR);
    if (locked) {
      EXPECT_EQ(var(a.template_path), tpl.string());
      EXPECT_EQ(text(a._template_name), "模板.docx");
      EXPECT_EQ(text(a._tpl_lbl), "模板已选择（已记住）");
      // The reset loads the remembered template again and starts one extraction for it in the
      // background. The pump gives that thread time to report; the later comparison shows that it
      // was given the locked path.
      EXPECT_TRUE(pump_until([&] { return got().size() == 1; }, 2000));
      EXPECT_EQ(got(), std::vector<std::string>{tpl.string()});
    } else {
      EXPECT_EQ(var(a.template_path), "");
      EXPECT_EQ(text(a._template_name), "用于按学校要求检查 / 修正，更贴合要求");
      EXPECT_EQ(fg(a._template_name), gui::MUTED);
      EXPECT_EQ(text(a._tpl_dot), "○");
      EXPECT_EQ(text(a._tpl_lbl), "模板未选（可选）");
      // A short wait so that an extraction started by mistake has time to appear before the list
      // is called empty.
      pump_ms(50);
      EXPECT_TRUE(got().empty());
    }
  }
}

// --- status line, status bar, diagnostics ---------------------------------------------------------

TEST(MainWindow, StatusBarTableStatusFromWorkersAndDebugLines) {
  TestWindow w;
  gui::App& a = *w;
  // The hint is optional so that a missing one can be told from an empty one; the table shows that
  // both fall back to the state's own text. An unknown state takes the idle texts in the muted
  // colour and ignores its hint.
  struct Bar {
    std::string state;
    std::optional<std::string> hint;
    std::string left, right, colour;
  };
  const std::string idle_left = "就绪 · Quillmarr·导师版 v1.1.66 · 本机处理";
  for (const Bar& b : std::vector<Bar>{
           {"idle", std::nullopt, idle_left, "请按步骤操作", std::string(gui::OKC)},
           {"running", std::nullopt, "处理中…", "正在处理", std::string(gui::RUN)},
           {"running", std::string(""), "处理中…", "正在处理", std::string(gui::RUN)},
           {"running", std::string("正在检查论文格式…"), "处理中…", "正在检查论文格式…", std::string(gui::RUN)},
           {"done", std::nullopt, "已完成", "可再处理一篇", std::string(gui::OKC)},
           {"error", std::nullopt, "出错", "请重试或联系客服", std::string(gui::ERRC)},
           {"bogus", std::string("x"), idle_left, "请按步骤操作", std::string(gui::MUTED)},
       }) {
    a._set_bar(b.state, b.hint);
    EXPECT_EQ(text(a.bar_left), b.left) << b.state;
    EXPECT_EQ(text(a.bar_right), b.right) << b.state;
    EXPECT_EQ(fg(a.bar_left), b.colour) << b.state;
    EXPECT_EQ(fg(a.bar_dot), b.colour) << b.state;
  }
  // Posted, never applied before the loop turns, also from the main thread.
  a._set_status("主线程", gui::OKC);
  // Although the call came from the main thread, the old text still stands. All status changes
  // thus pass through one queue, and a direct write cannot overtake a worker's earlier one.
  EXPECT_EQ(var(a.status_var), "请按步骤操作");
  pump_ms(20);
  EXPECT_EQ(var(a.status_var), "主线程");
  // Four workers: each one's changes applied in its order.
  std::vector<std::string> seen;
  // A write trace records each value the variable takes. Reading the variable only at the end
  // would miss values that were overwritten, and the order could not be checked.
  call({"trace", "add", "variable", a.status_var.name(), "write",
        gui::command("", [&] { seen.push_back(a.status_var.get()); })});
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&a, t] {
      for (int i = 0; i < 50; ++i) a._set_status("w" + std::to_string(t) + ":" + std::to_string(i), gui::INK);
    });
  for (auto& t : workers) t.join();
  // The workers have ended and their 200 changes are posted, but the loop has not turned since, so
  // the variable is untouched.
  EXPECT_EQ(var(a.status_var), "主线程");
  ASSERT_TRUE(pump_until([&] { return seen.size() == 200; }));
  std::map<char, int> next;
  // For "w2:17" the character at index 1 is the worker and the text from index 3 the number, so
  // next['2'] must be 17 at that point. Each worker's changes have to come in order without gaps,
  // while the mixing between workers is left open.
  for (const std::string& s : seen) EXPECT_EQ(std::stoi(s.substr(3)), next[s[1]]++) << s;
  // _debug from four threads: 200 whole lines, the last of each thread kept.
  std::vector<std::thread> loggers;
  // 1200 lines go into a log that keeps 200, so the threads push old lines out while others are
  // still adding.
  for (int t = 0; t < 4; ++t)
    loggers.emplace_back([&a, t] {
      for (int i = 0; i < 300; ++i) a._debug("[t" + std::to_string(t) + "] line " + std::to_string(i) + " 完整");
    });
  for (auto& t : loggers) t.join();
  const auto msgs = a._msgs();
  ASSERT_EQ(msgs.size(), 200u);
  std::map<char, int> last;
  for (const std::string& m : msgs) {
    ASSERT_TRUE(m.starts_with("[t") && m.ends_with(" 完整")) << m;
    last[m[2]] = std::max(last[m[2]], std::stoi(m.substr(10)));
  }
  // Whichever thread wrote the very last line wrote its own number 299 there, and the newest line
  // is always kept. The other threads' last lines may have been pushed out, so only one of them is
  // required.
  bool some_last = false;
  for (auto& [t, n] : last) some_last |= n == 299;
  EXPECT_TRUE(some_last);
  // The 201st drops the first.
  for (int i = 0; i < 201; ++i) a._debug("d" + std::to_string(i));
  // Lines d0 to d200 are 201, one more than the log holds: d0 is gone and d1 is the oldest.
  EXPECT_EQ(a._msgs().front(), "d1");
  EXPECT_EQ(a._msgs().back(), "d200");
}

// --- file rows, template card, links, body ---------------------------------------------------------

TEST(MainWindow, FileRowsTemplateCardAndThreeLineBox) {
  TestWindow w;
  gui::App& a = *w;
  // The thesis row: "选择文件夹…" (13) left of "选择论文…" (11); the template row: "选择…" (10).
  auto buttons_of = [](const std::string& box) {
    std::vector<std::pair<long long, std::string>> out;
    for (const std::string& d : descendants(box))
      if (tk({"winfo", "class", d}) == "TButton") out.emplace_back(tk_int({"winfo", "rootx", d}), d);
    std::sort(out.begin(), out.end());
    std::vector<std::string> paths;
    for (auto& [x, p] : out) paths.push_back(p);
    return paths;
  };
  const auto tb = buttons_of(a._thesis_box);
  ASSERT_EQ(tb.size(), 2u);
  EXPECT_EQ(text(tb[0]), "选择文件夹…");
  EXPECT_EQ(cget(tb[0], "-width"), "13");
  EXPECT_EQ(text(tb[1]), "选择论文…");
  EXPECT_EQ(cget(tb[1], "-width"), "11");
  const auto pb = buttons_of(a._template_box);
  ASSERT_EQ(pb.size(), 1u);
  EXPECT_EQ(text(pb[0]), "选择…");
  EXPECT_EQ(cget(pb[0], "-width"), "10");
  EXPECT_EQ(cget(pb[0], "-style"), "Ghost.TButton");
  // A row with a second text but no command gets one button; an empty mark keeps its blank.
  const std::string holder = gui::child(".", "holder");
  call({"frame", holder});
  auto [box, name] = a._file_row(holder, "X", "标题", "", gui::MUTED, "说明", "主", [] {}, "次", {});
  EXPECT_EQ(buttons_of(box).size(), 1u);
  EXPECT_TRUE(contains(texts_below(box), " "));
  EXPECT_EQ(cget(name, "-wraplength"), "480");
  call({"destroy", holder});

  // The arguments are left, top, right, bottom and radius. The outline runs clockwise from (11,
  // 1), with the corners themselves among the points: 11 is 1 + 10, 91 is 101 - 10, 31 is 41 - 10.
  // That makes twelve points, three at each corner.
  EXPECT_EQ(gui::_round_pts(1, 1, 101, 41, 10),
            (std::vector<int>{11, 1, 91, 1, 101, 1, 101, 11, 101, 31, 101, 41, 91, 41, 11, 41, 1, 41, 1, 31, 1, 11,
                              1, 1}));
  // The card at canvas width 300 and body height 40.
  call({"pack", "forget", a._tpl_canvas});
  // The placer takes over from the packer so that the canvas is exactly 300 wide, whatever width
  // the card would have given it.
  call({"place", a._tpl_canvas, "-x", 0, "-y", 0, "-width", 300});
  call({a._tpl_body, "configure", "-height", 40});
  // Without this the body frame would shrink or grow to its contents and the height of 40 set
  // above would be lost.
  call({"pack", "propagate", a._tpl_body, 0});
  tk({"update"});
  ASSERT_EQ(tk_int({"winfo", "width", a._tpl_canvas}), 300);
  ASSERT_EQ(tk_int({"winfo", "reqheight", a._tpl_body}), 40);
  a._resize_tpl();
  // Width 300 puts the right edge at 298, and the body's 40 gives a canvas of 44 and a bottom edge
  // at 42: two pixels are left on those sides. With the radius of 10 the curves begin at 11, 288
  // and 32. The embedded window gets 300 - 4 = 296.
  EXPECT_EQ(tk({a._tpl_canvas, "coords", a._tpl_rect}), "11.0 1.0 288.0 1.0 298.0 1.0 298.0 11.0 298.0 32.0 298.0 42.0 "
                                                          "288.0 42.0 11.0 42.0 1.0 42.0 1.0 32.0 1.0 11.0 1.0 1.0");
  EXPECT_EQ(tk({a._tpl_canvas, "itemcget", a._tpl_win, "-width"}), "296");
  EXPECT_EQ(cget(a._tpl_canvas, "-height"), "44");
  // Not laid out: nothing changes.
  const std::string fresh = gui::child(".", "cv");
  // This canvas is never packed, so Tk reports a width of 1 for it. Resizing from that width would
  // give a rectangle turned inside out, so the method has to return without drawing.
  call({"canvas", fresh});
  const std::string before = tk({a._tpl_canvas, "coords", a._tpl_rect});
  // The member is swapped only for the one call and put back before the comparison, so that the
  // coordinates are read from the real canvas.
  const std::string saved = a._tpl_canvas;
  a._tpl_canvas = fresh;  // width 1 before it is mapped
  a._resize_tpl();
  a._tpl_canvas = saved;
  EXPECT_EQ(tk({a._tpl_canvas, "coords", a._tpl_rect}), before);

  // The three-line box: follows the profile until touched; after a reset it follows again.
  const fs::path off = write_file(scratch() / "p_off.json", R"({"tables": {"threeLine": false}})");
  const fs::path on = write_file(scratch() / "p_on.json", R"({"tables": {"threeLine": true}})");
  // Follows the chain of rules: the box takes the profile's value until the user touches it, then
  // keeps the user's choice through a new profile and through clearing it. Only the reset ends
  // that, sets the box and lets the next profile decide again.
  a.profile_path.set(off.string());
  a._update_profile_box();
  EXPECT_FALSE(a.three_line_var.get_bool());
  EXPECT_EQ(tk({"winfo", "manager", a.profile_box}), "pack");
  a.profile_path.set(on.string());
  a._update_profile_box();
  EXPECT_TRUE(a.three_line_var.get_bool());
  // Invoking the box flips the variable and runs its command, which is what sets the touched flag.
  // Setting the variable directly would not count as a choice by the user.
  call({a._three_line_chk, "invoke"});  // the user unticks it
  EXPECT_TRUE(a._three_line_touched);
  EXPECT_FALSE(a.three_line_var.get_bool());
  a.profile_path.set(on.string());
  a._update_profile_box();
  EXPECT_FALSE(a.three_line_var.get_bool());
  a._clear_profile();
  EXPECT_FALSE(a.three_line_var.get_bool());
  EXPECT_EQ(tk({"winfo", "manager", a.profile_box}), "");
  a._reset_wizard();
  EXPECT_TRUE(a.three_line_var.get_bool());
  a.profile_path.set(off.string());
  a._update_profile_box();
  EXPECT_FALSE(a.three_line_var.get_bool());
  // The three-line default's table.
  struct P {
    std::string content;
    bool on;
  };
  // A missing or null value, a `tables` that is no object, and a file that cannot be parsed all
  // leave the box ticked. A value that is present counts by its truth: 0, an empty string and an
  // empty list untick it, while the text "no" ticks it because it is not empty.
  for (const P& p : std::vector<P>{{R"({"tables": {"threeLine": null}})", true},
                                   {R"({"manual": {}})", true},
                                   {R"({"tables": null})", true},
                                   {R"({"tables": [1]})", true},
                                   {R"({"tables": {"threeLine": 0}})", false},
                                   {R"({"tables": {"threeLine": ""}})", false},
                                   {R"({"tables": {"threeLine": []}})", false},
                                   {R"({"tables": {"threeLine": "no"}})", true},
                                   {"not json", true},
                                   {"[]", true},
                                   {"null", true}}) {
    // The box starts at the opposite of the expected value, so a call that does nothing fails the
    // row.
    a.three_line_var.set(p.on ? 0 : 1);
    a.profile_path.set(write_file(scratch() / "p.json", p.content).string());
    a._sync_three_line_default();
    EXPECT_EQ(a.three_line_var.get_bool(), p.on) << p.content;
  }
  // A path of blanks counts as no profile, which gives the ticked default.
  a.profile_path.set("   ");
  a.three_line_var.set(0);
  a._sync_three_line_default();
  EXPECT_TRUE(a.three_line_var.get_bool());
  // The manual status text opens the manual form like its button.
  w.calls.clear();
  a.input_mode.set("manual");
  a._set_input_mode();
  // The manual panel has just been packed; the update lets Tk lay it out and map it before a mouse
  // event is generated on its label.
  tk({"update"});
  call({"event", "generate", a._manual_status, "<Button-1>"});
  call({a._manual_btn, "invoke"});
  EXPECT_EQ(w.calls, (std::vector<std::string>{"open_manual_dialog", "open_manual_dialog"}));
}

TEST(MainWindow, LinksBodyStretchAndWheel) {
  TestWindow w;
  gui::App& a = *w;
  const std::string topbar = call({"pack", "slaves", "."}).elements().at(0);
  std::string feedback;
  for (const std::string& s : call({"pack", "slaves", topbar}).elements())
    if (text(s) == "反 馈") feedback = s;
  ASSERT_FALSE(feedback.empty());
  // The press alone runs the command; the pointer recolours the link.
  call({"event", "generate", feedback, "<ButtonPress-1>"});
  // No release event was sent, so the command is bound to the press. The links are plain labels
  // and not buttons, hence the events in place of an invoke.
  EXPECT_EQ(w.calls.back(), "feedback_dialog");
  EXPECT_EQ(fg(feedback), gui::ACCENT);
  call({"event", "generate", feedback, "<Enter>"});
  EXPECT_EQ(fg(feedback), "#33465c");
  call({"event", "generate", feedback, "<Leave>"});
  EXPECT_EQ(fg(feedback), gui::ACCENT);

  // Short cards: the inner frame reaches the canvas's height, nothing scrolls.
  tk({"update"});
  a._sync_body();
  // The visible size of the body. The inner frame gets the larger of this height and the height
  // its cards ask for, so short cards fill the space and tall ones can be scrolled.
  const long long ch = tk_int({"winfo", "height", a._body_cv});
  const long long cw = tk_int({"winfo", "width", a._body_cv});
  EXPECT_EQ(tk({a._body_cv, "itemcget", a._body_win, "-height"}), std::to_string(ch));
  EXPECT_EQ(tk({a._body_cv, "itemcget", a._body_win, "-width"}), std::to_string(cw));
  EXPECT_EQ(tk({a._body_cv, "cget", "-scrollregion"}), "0 0 " + std::to_string(cw) + " " + std::to_string(ch));
  // A delta of -120 is one notch down. The scroll region is no taller than the canvas, so the top
  // has to stay at 0.
  call({"event", "generate", a._body_cv, "<MouseWheel>", "-delta", -120});
  EXPECT_EQ(tk({a._body_cv, "canvasy", 0}), "0.0");
  // Taller cards: the wheel scrolls 40 px a notch, from a label or the canvas,
  // but not over the template card's canvas; a zero delta does nothing.
  const std::string tall = gui::child(tk({"winfo", "parent", a._right_caption}), "tall");
  // The extra 400 px make the content taller than the canvas whatever the fonts measure, and leave
  // room for the two notches tried below.
  call({"frame", tall, "-height", ch + 400, "-background", gui::PANEL});
  call({"pack", tall, "-before", a._right_caption});
  tk({"update"});
  a._sync_body();
  EXPECT_GT(tk_int({"winfo", "reqheight", a._body_main}), ch);
  EXPECT_EQ(tk({a._body_cv, "itemcget", a._body_win, "-height"}), tk({"winfo", "reqheight", a._body_main}));
  // The canvas coordinate shown at the window's upper edge, that is, how far the body has been
  // scrolled.
  auto top = [&] { return tk({a._body_cv, "canvasy", 0}); };
  call({"event", "generate", a._body_cv, "<MouseWheel>", "-delta", -120});
  // One notch moves two units of the 20 px scroll increment. The checks below build on each other:
  // 40, then 80, unchanged twice, back to 40, and 80 again.
  EXPECT_EQ(top(), "40.0");
  call({"event", "generate", a._thesis_lbl, "<MouseWheel>", "-delta", -120});
  EXPECT_EQ(top(), "80.0");
  call({"event", "generate", a._tpl_canvas, "<MouseWheel>", "-delta", -120});
  EXPECT_EQ(top(), "80.0");
  call({"event", "generate", a._thesis_lbl, "<MouseWheel>", "-delta", 0});
  EXPECT_EQ(top(), "80.0");
  // X11 reports the wheel as buttons 4 (up) and 5 (down), which carry no delta, so they need
  // bindings of their own. The second event comes from the status bar, outside the scrolled body,
  // and still scrolls it.
  call({"event", "generate", a._thesis_lbl, "<Button-4>"});
  EXPECT_EQ(top(), "40.0");
  call({"event", "generate", a.bar_left, "<Button-5>"});
  EXPECT_EQ(top(), "80.0");
  // Bound once on the application-wide tag.
  EXPECT_TRUE(a._wheel_bound);
  EXPECT_NE(tk({"bind", "all", "<MouseWheel>"}), "");
  // Columns equal and at least 470 wide; the left one 12 px from the right.
  const std::string left = call({"grid", "slaves", a._body_main, "-column", 0}).elements().at(0);
  const std::string right = call({"grid", "slaves", a._body_main, "-column", 1}).elements().at(0);
  // Both columns have the same width; the left card is narrower only by the gap of 12 px that lies
  // inside its column.
  EXPECT_EQ(tk_int({"winfo", "width", left}) + 12, tk_int({"winfo", "width", right}));
  EXPECT_GE(tk_int({"winfo", "width", right}), 470);
}

// --- selection and format source ---------------------------------------------------------------------

TEST(MainWindow, SelectionThroughDialogAnswers) {
  TestWindow w;
  gui::App& a = *w;
  // The two names stand on both sides of the limit: 36 + 4 = 40 characters fit, while 1 + 35 + 5 =
  // 41 do not. The second begins with a Chinese character, so a count in bytes would give another
  // result.
  const std::string name40 = std::string(36, 'a') + ".doc";  // 40 code points
  const std::string name41 = "论" + std::string(35, 'b') + ".docx";  // 41
  // The dialog's answers name real files: a pick takes regular files only.
  const fs::path d = scratch() / "d";
  const auto at = [&](const std::string& rel) { return write_file(d / rel, "x").string(); };
  // Five answers for five calls of _pick_input: three files, a cancel, one file, then the two
  // names at the limit. The test checks the result between the calls, so the order is fixed.
  w.answers = {{at("x/论文.docx"), at("y/二.docx"), at("z/三.wps")}, {}, {at("one.docx")}, {at(name40)},
               {at(name41)}};
  a._pick_input();
  EXPECT_EQ(w.asked.at(0).title, "选择待处理论文（可多选批量导入）");
  ASSERT_EQ(w.types.at(0).size(), 2u);
  EXPECT_EQ(w.types[0][0].label, "Word 文档");
  EXPECT_EQ(w.types[0][0].patterns, (std::vector<std::string>{"*.docx", "*.doc", "*.wps"}));
  EXPECT_EQ(w.types[0][1].label, "所有文件");
  EXPECT_EQ(w.types[0][1].patterns, (std::vector<std::string>{"*.*"}));
  EXPECT_EQ(a.thesis_paths.size(), 3u);
  EXPECT_EQ(var(a.thesis_path), (d / "x" / "论文.docx").string());
  EXPECT_EQ(text(a._thesis_name), "已选 3 篇：论文.docx …");
  // Counted in code points: the six before the colon, the colon, the eight of the file name and
  // the blank make 15, wait-free of bytes, and the ellipsis is the sixteenth.
  EXPECT_EQ(pyc::to_u32(text(a._thesis_name)).size(), 16u);
  EXPECT_EQ(text(a._thesis_lbl), "已选择 3 篇论文");
  EXPECT_EQ(text(a._thesis_dot), "✓");
  EXPECT_EQ(fg(a._thesis_dot), gui::OKC);
  EXPECT_EQ(fg(a._thesis_lbl), gui::INK);
  // A cancel keeps everything.
  a._pick_input();
  EXPECT_EQ(a.thesis_paths.size(), 3u);
  EXPECT_EQ(text(a._thesis_name), "已选 3 篇：论文.docx …");
  // One after several replaces the list.
  a._pick_input();
  EXPECT_EQ(a.thesis_paths, std::vector<std::string>{(d / "one.docx").string()});
  EXPECT_EQ(text(a._thesis_lbl), "已选择 1 篇论文");
  EXPECT_EQ(text(a._thesis_name), "one.docx");
  a._pick_input();
  EXPECT_EQ(text(a._thesis_name), name40);
  a._pick_input();
  // 39 characters and the ellipsis make 40, so the shortened name is as long as the longest one
  // shown whole.
  EXPECT_EQ(text(a._thesis_name), pyc::cp_prefix(name41, 39) + "…");
  EXPECT_EQ(gui::_clip(std::nullopt), "");
  EXPECT_EQ(gui::_clip(std::string("")), "");
  // With a limit of 2, one symbol stays and the ellipsis takes the second place. Each of these
  // symbols is four bytes in UTF-8, so cutting by bytes would split one.
  EXPECT_EQ(gui::_clip(std::string("😀😀😀"), 2), "😀…");

  // The template: cancel, then a pick; the profile stays.
  a.profile_path.set("/old/profile.json");
  // Both flags are set so that the pick is seen to clear them. A new template makes the earlier
  // decision about the profile void, but the profile path itself stays until something replaces
  // it.
  a._profile_confirmed = true;
  a._profile_abandoned = true;
  // First a cancel, then a path that the picker takes as it is. Unlike the thesis picks above,
  // this one does not depend on a file being there.
  w.answers = {{}, {"/s/学校/模板2024.docx"}};
  a._pick_template();
  EXPECT_EQ(var(a.template_path), "");
  EXPECT_EQ(text(a._next_btn), "① 下一步");
  a._pick_template();
  EXPECT_EQ(w.asked.back().kind, "open_file");
  EXPECT_EQ(w.asked.back().title, "选择学校模板");
  EXPECT_EQ(var(a.template_path), "/s/学校/模板2024.docx");
  EXPECT_EQ(text(a._template_name), "模板2024.docx");
  EXPECT_EQ(fg(a._template_name), gui::INK);
  EXPECT_EQ(text(a._tpl_dot), "✓");
  EXPECT_EQ(text(a._tpl_lbl), "模板已选择");
  EXPECT_FALSE(a._profile_confirmed || a._profile_abandoned);
  EXPECT_EQ(var(a.profile_path), "/old/profile.json");
  EXPECT_EQ(text(a._next_btn), "① 提取模板要求");
  a.template_path.set("   ");
  a._refresh_wizard();
  EXPECT_EQ(text(a._next_btn), "① 下一步");

  // The format source: placements and the fields it clears.
  auto info = [](const std::string& wdg) {
    // Reads three of the packer's options into one text such as "14|6|x". The output of `pack
    // info` is a list of option and value pairs, so Tcl can read it as a dictionary.
    const std::string i = tk({"pack", "info", wdg});
    return tk({"dict", "get", i, "-padx"}) + "|" + tk({"dict", "get", i, "-pady"}) + "|" +
           tk({"dict", "get", i, "-fill"});
  };
  const std::string card = tk({"winfo", "parent", a._mode_frame});
  auto after_mode = [&] {
    // Gives the widget packed right behind the mode switch, or an empty name when that switch is
    // the last. It relies on _mode_frame being packed in this card.
    const auto s = call({"pack", "slaves", card}).elements();
    auto it = std::find(s.begin(), s.end(), a._mode_frame);
    return it + 1 == s.end() ? std::string() : *(it + 1);
  };
  // The vertical padding is 6 as first built and 2 after the panel has been taken out and put
  // back. Both values are checked, the second one further down.
  EXPECT_EQ(info(a._template_box), "14|6|x");
  a._manual_filled = true;
  a.manual_profile_path = "/m.json";
  a.input_mode.set("manual");
  a._set_input_mode();
  EXPECT_EQ(tk({"winfo", "manager", a._template_box}), "");
  EXPECT_EQ(info(a._manual_frame), "10|4 6|x");
  EXPECT_EQ(after_mode(), a._manual_frame);
  EXPECT_TRUE(a._manual_filled);  // manual mode keeps the form's state
  EXPECT_EQ(text(a._manual_btn), "重新填写格式 ›");
  EXPECT_EQ(text(a._manual_status), "✓ 已填写手动格式（点此修改）");
  EXPECT_EQ(text(a._next_btn), "① 使用手动格式");
  // Going back to the template throws away the manual form's state and the profile path, because a
  // profile made from the form must not be used for a template run. Going to manual mode clears
  // nothing of the form, as the checks above show.
  a.input_mode.set("template");
  a._set_input_mode();
  EXPECT_EQ(tk({"winfo", "manager", a._manual_frame}), "");
  EXPECT_EQ(info(a._template_box), "14|2|x");
  EXPECT_EQ(after_mode(), a._template_box);
  EXPECT_FALSE(a._manual_filled);
  EXPECT_EQ(a.manual_profile_path, "");
  EXPECT_EQ(var(a.profile_path), "");
  EXPECT_EQ(text(a._manual_btn), "手动填写格式要求 ›");
  // Template again while in template mode still clears.
  a.profile_path.set("/p.json");
  a.manual_profile_path = "/m.json";
  a._set_input_mode();
  EXPECT_EQ(var(a.profile_path), "");
  EXPECT_EQ(a.manual_profile_path, "");
  a.input_mode.set("manual");
  a._set_input_mode();
  EXPECT_EQ(text(a._next_btn), "① 填写格式要求");
}

TEST(MainWindow, FolderImport) {
  TestWindow w;
  gui::App& a = *w;
  const fs::path dir = scratch() / "folder";
  // Only the first three are theses. "a.DOCX" shows that the case of the ending does not matter,
  // and "report.docx.bak" that the ending has to be the last one.
  for (const char* n : {"B.docx", "a.DOCX", "c.wps", "notes.pdf", "report.docx.bak", ".hidden.doc", "~$thesis.docx"})
    write_file(dir / n, "x");
  // A folder with a document's name must not be imported, and the file in `sub` shows that the
  // search does not go into subfolders.
  fs::create_directories(dir / "old.docx");
  write_file(dir / "sub" / "deep.docx", "x");
  const fs::path empty = scratch() / "no_word";
  write_file(empty / "a.pdf", "x");
  w.answers = {{}, {dir.string()}, {empty.string()}};
  a._pick_folder();
  EXPECT_TRUE(a.thesis_paths.empty());
  EXPECT_EQ(w.asked.at(0).title, "选择论文所在文件夹（自动导入其中所有 Word 文档）");
  a._pick_folder();
  // The expected order puts "B" before "a": capital letters sort first, so the sort does not fold
  // case. The first entry also becomes the current thesis path.
  std::vector<std::string> want;
  // Word's lock file and the hidden document are no theses.
  for (const char* n : {"B.docx", "a.DOCX", "c.wps"}) want.push_back((dir / n).string());
  EXPECT_EQ(a.thesis_paths, want);
  EXPECT_EQ(var(a.thesis_path), want[0]);
  EXPECT_EQ(text(a._thesis_lbl), "已选择 3 篇论文");
  a._pick_folder();
  // A folder without documents brings up a message and leaves the earlier selection in place.
  EXPECT_EQ(a.thesis_paths.size(), 3u);
  ASSERT_EQ(w.asked.back().kind, "info");
  EXPECT_EQ(w.asked.back().title, "文件夹内无文档");
  EXPECT_EQ(w.asked.back().text, "该文件夹中没有找到 Word 文档（.docx / .doc / .wps）。\n请确认论文已放在此文件夹下。");
}

// --- the template lock -----------------------------------------------------------------------------

TEST(MainWindow, TemplateLockWithAScratchHome) {
  // The file name has quotation marks, a blank and Chinese characters, so the path has to be
  // escaped in the JSON and must come back unchanged.
  const fs::path tpl = write_file(scratch() / "docs" / "学校 \"模板\".docx", "x");
  const fs::path tpl2 = write_file(scratch() / "docs" / "第二.docx", "x");
  TestWindow w;
  gui::App& a = *w;
  const fs::path lock = fs::path(std::getenv("HOME")) / ".vbk_mentor" / "template_lock.json";
  EXPECT_EQ(a._template_lock_path(), lock);
  // The look it was built with, until the first paint.
  EXPECT_EQ(cget(a._lock_btn, "-background"), "#fff8ec");
  EXPECT_EQ(fg(a._lock_btn), "#8a6d34");
  // No template: the box, nothing written.
  a._on_lock_click();
  ASSERT_EQ(w.asked.size(), 1u);
  EXPECT_EQ(w.asked[0].kind, "info");
  EXPECT_EQ(w.asked[0].title, "先选择模板");
  EXPECT_EQ(w.asked[0].text, LOCK_HINT);
  // Not even the settings folder is made when the click is refused; the check on the path comes
  // before anything is written.
  EXPECT_FALSE(fs::exists(lock.parent_path()));
  a.template_path.set("/no/such/file.docx");
  // A path that leads to no file is treated like none at all: a box is shown and nothing is saved.
  a._on_lock_click();
  EXPECT_EQ(w.asked.size(), 2u);
  EXPECT_FALSE(fs::exists(lock));
  // A chosen template, blanks around it: the file, green, the tip for 1800 ms.
  a.template_path.set("  " + tpl.string() + " \n");
  a._on_lock_click();
  ASSERT_TRUE(fs::exists(lock));
  // The exact bytes expected: one key, a blank after the colon, quotation marks escaped and
  // Chinese characters written as they are. The blanks and the line break around the chosen path
  // are not stored.
  std::string want = "{\"path\": \"" + pyc::replace(tpl.string(), "\"", "\\\"") + "\"}";
  EXPECT_EQ(pyc::read_file(lock), want);
  EXPECT_TRUE(a._tpl_locked);
  EXPECT_EQ(text(a._lock_btn), "✓ 已记住（点此取消）");
  EXPECT_EQ(cget(a._lock_btn, "-background"), "#2f7d32");
  EXPECT_EQ(fg(a._lock_btn), "white");
  EXPECT_EQ(cget(a._lock_btn, "-activebackground"), "#3c9a40");
  EXPECT_EQ(text(a._lock_tip), "✓ 已记住，下次打开自动载入");
  // The tip goes by a timer of the main loop, so the loop is pumped while waiting. The clock
  // starts after the click has returned, hence a lower bound somewhat below 1800 ms; the upper
  // bound allows for a busy machine.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(pump_until([&] { return text(a._lock_tip).empty(); }, 4000));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 1700);
  EXPECT_LE(ms, 2600);
  EXPECT_EQ(*a._load_template_lock(), tpl.string());
  // A pick while locked rewrites it with the path as the dialog gave it.
  w.answers = {{tpl2.string()}};
  // Picking another template while one is remembered updates the file without a further click, so
  // the next start loads the newer choice.
  a._pick_template();
  EXPECT_EQ(pyc::read_file(lock), "{\"path\": \"" + tpl2.string() + "\"}");
  EXPECT_EQ(text(a._lock_tip), "✓ 已记住，下次打开自动载入");
  // A second click removes it: orange.
  a._on_lock_click();
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_FALSE(a._tpl_locked);
  EXPECT_EQ(text(a._lock_btn), "记住此模板");
  EXPECT_EQ(cget(a._lock_btn, "-background"), "#e3a93b");
  EXPECT_EQ(fg(a._lock_btn), "#5a3d12");
  EXPECT_EQ(text(a._lock_tip), "已取消记住");
  // A save that cannot create the folder: look unchanged, the debug line only.
  fs::remove_all(lock.parent_path());
  // A plain file now has the folder's name, so creating the folder fails for any user, which
  // taking away permissions would not ensure for root.
  write_file(lock.parent_path(), "a file where the folder should be");
  // Waits for the tip of the last click to vanish. Otherwise the empty tip checked below could not
  // show that the failed save set none.
  pump_until([&] { return text(a._lock_tip).empty(); }, 4000);
  a._on_lock_click();
  EXPECT_FALSE(a._tpl_locked);
  EXPECT_EQ(text(a._lock_btn), "记住此模板");
  EXPECT_EQ(text(a._lock_tip), "");
  ASSERT_FALSE(a._msgs().empty());
  // The debug line carries the error in Python's form, with number 17 for an existing file and the
  // path in single quotes.
  EXPECT_EQ(a._msgs().back(), "[模板锁定保存失败] [Errno 17] File exists: '" + lock.parent_path().string() + "'");
  // Removes the blocking file so that the settings folder can be created again by whatever runs
  // next with this home.
  fs::remove(lock.parent_path());
}

TEST(MainWindow, LockFileReadingAndStartUpRestore) {
  const fs::path home = std::getenv("HOME");
  const fs::path lock = home / ".vbk_mentor" / "template_lock.json";
  const fs::path tpl = write_file(scratch() / "docs" / "论文模板.docx", "x");
  struct Case {
    std::string content;
    std::optional<std::string> value;  // dumps of what the reader gives
  };
  {
    // Only the reader is called on this window, so it is built without the harness's show step. It
    // lives in a block of its own and is gone before the start-up cases build theirs.
    TestWindow w({}, true);
    gui::App& a = *w;
    // Only a string under "path" is accepted. An empty string is still returned as a value, unlike
    // null, a number, a list or an object, which give nothing. The last rows are no JSON object or
    // not valid UTF-8, and the reader has to give nothing for them without throwing.
    for (const Case& c : std::vector<Case>{{"{\"path\": \"/a/模板.docx\"}", "\"/a/模板.docx\""},
                                           {"{\"path\": \"\"}", "\"\""},
                                           {"{\"path\": null}", std::nullopt},
                                           {"{\"other\": 1}", std::nullopt},
                                           {"{\"path\": [1]}", std::nullopt},
                                           {"{\"path\": 3}", std::nullopt},
                                           {"{\"path\": {\"a\": \"/x.docx\"}}", std::nullopt},
                                           {"", std::nullopt},
                                           {"{bad", std::nullopt},
                                           {"[\"path\"]", std::nullopt},
                                           {"\"path\"", std::nullopt},
                                           {"\xff\xfe", std::nullopt}}) {
      write_file(lock, c.content);
      auto v = a._load_template_lock();
      // The result is turned into JSON text so that an empty string ("\"\"") and a missing value
      // stay distinct in the comparison and in a failure's output.
      EXPECT_EQ(v ? std::optional<std::string>(pyc::json::dumps(*v)) : std::nullopt, c.value) << c.content;
    }
    fs::remove(lock);
    // A folder at the file's path makes the read itself fail; the reader has to give nothing then
    // as well.
    fs::create_directories(lock);
    EXPECT_FALSE(a._load_template_lock());
    fs::remove(lock);
  }
  // Restores at start-up: nothing for an empty path (the file stays); the
  // template for a good one; a missing template removes the file.
  struct Start {
    // One start of the window with a given lock file. `file_stays` tells apart the two ways of
    // restoring nothing: an empty or unusable path leaves the file alone, while a path to a
    // vanished template removes it.
    std::string content;
    bool locked;
    std::string tip, template_path;
    bool file_stays;
  };
  for (const Start& s : std::vector<Start>{
           {"{\"path\": \"\"}", false, "", "", true},
           {"{\"path\": [1]}", false, "", "", true},
           {"{\"path\": \"" + tpl.string() + "\"}", true, "已自动载入记住的模板", tpl.string(), true},
           {"{\"path\": \"/gone/模板.docx\"}", false, "已取消记住", "", false}}) {
    SCOPED_TRACE(s.content);
    for (const std::string& c : call({"winfo", "children", "."}).elements()) call({"destroy", c});
    // Written before the window is built, because the restore happens during its start-up.
    write_file(lock, s.content);
    // Atomic since the hook counts on a background thread. The counter lives in this round only,
    // so the round waits for the expected extraction before it ends.
    std::atomic<int> extractions{0};
    gui::Hooks h;
    h.extract_profile = [&](gui::App&, const std::string&, std::optional<std::uint64_t>) { ++extractions; };
    TestWindow w(h);
    gui::App& a = *w;
    EXPECT_EQ(a._tpl_locked, s.locked);
    EXPECT_EQ(text(a._lock_tip), s.tip);
    EXPECT_EQ(var(a.template_path), s.template_path);
    EXPECT_EQ(fs::exists(lock), s.file_stays);
    if (s.locked) {
      EXPECT_EQ(text(a._template_name), "论文模板.docx");
      EXPECT_EQ(text(a._tpl_dot), "✓");
      EXPECT_EQ(text(a._tpl_lbl), "模板已选择（已记住）");
      EXPECT_EQ(text(a._lock_btn), "✓ 已记住（点此取消）");
      EXPECT_TRUE(pump_until([&] { return extractions == 1; }, 2000));
      // The restore redraws nothing: the wizard keeps its first picture.
      EXPECT_EQ(text(a._next_btn), "① 下一步");
    } else if (!s.tip.empty()) {
      EXPECT_EQ(text(a._lock_btn), "记住此模板");
      EXPECT_EQ(cget(a._lock_btn, "-background"), "#e3a93b");
    } else {
      // The colour the button was built with: nothing was restored or cancelled, so it has not
      // been painted. The orange of the case above shows that a cancel paints it.
      EXPECT_EQ(cget(a._lock_btn, "-background"), "#fff8ec");
    }
    // Gives an extraction started by mistake the time to show before the count is compared with 0.
    pump_ms(30);
    if (!s.locked) {
      EXPECT_EQ(extractions, 0);
    }
    fs::remove(lock);
  }
}

TEST(MainWindow, BackgroundExtractionAppliedOnlyWhileItsSourceHolds) {
  const fs::path tpl = write_file(scratch() / "docs" / "模板.docx", "x");
  const fs::path other = write_file(scratch() / "docs" / "另一个.docx", "x");
  const fs::path lock = fs::path(std::getenv("HOME")) / ".vbk_mentor" / "template_lock.json";
  // A slow stand-in: waits for the test's signal, then hands its file over as
  // the real extraction does, through the run-on-main call.
  std::mutex mu;
  // Each extraction gets a number when it starts and waits until `released` has reached it. The
  // test can so change the window while an extraction is pending and then let exactly that one
  // finish.
  std::condition_variable cv;
  int released = 0, started = 0;
  std::atomic<int> finished{0};
  // The thread ids of the extractions, guarded by `mu`; the main thread's must not be among them.
  std::set<std::thread::id> threads;
  gui::Hooks h;
  h.extract_profile = [&](gui::App& app, const std::string& src, std::optional<std::uint64_t> gen) {
    int mine;
    {
      std::unique_lock<std::mutex> l(mu);
      threads.insert(std::this_thread::get_id());
      mine = ++started;
      cv.wait(l, [&] { return released >= mine; });
    }
    const fs::path out = scratch() / ("extracted" + std::to_string(mine) + ".json");
    write_file(out, R"({"tables": {"threeLine": false}})");
    // The closure refers to this thread's local variables and `finished` is counted only
    // afterwards, so it relies on _run_on_main returning after the closure has run. The generation
    // recorded at the start travels with the result, which lets the window see whether it is still
    // wanted.
    app._run_on_main([&] { app._take_extracted_profile(src, out.string(), gen); });
    ++finished;
  };
  // Raises the number under the mutex, so that a worker between its check and its wait does not
  // miss the signal. It then pumps the loop and does not block, because the worker's hand-over
  // needs the main thread to get to its end.
  auto release = [&](int n) {
    {
      std::lock_guard<std::mutex> l(mu);
      released = n;
    }
    cv.notify_all();
    ASSERT_TRUE(pump_until([&] { return finished == n; }, 30000));
  };
  // Has to exist before the window is built: the start-up restore then begins extraction number 1,
  // which waits.
  write_file(lock, "{\"path\": \"" + tpl.string() + "\"}");
  TestWindow w(h);
  gui::App& a = *w;
  // Nothing changed: applied, the window usable meanwhile.
  EXPECT_EQ(var(a.profile_path), "");
  a._set_fix_mode("fix");
  // Set while the extraction is pending, to show that taking in the new profile withdraws a
  // confirmation given for the earlier state.
  a._profile_confirmed = true;
  release(1);
  EXPECT_EQ(var(a.profile_path), (scratch() / "extracted1.json").string());
  EXPECT_FALSE(a._profile_confirmed);
  EXPECT_EQ(tk({"winfo", "manager", a.profile_box}), "pack");
  EXPECT_FALSE(a.three_line_var.get_bool());
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  // Dropped after a pick, a switch to manual, a reset.
  struct Change {
    std::string name;
    std::function<void()> act;
  };
  // The start-up has used number 1. The pick takes 2, the manual switch 3 and the reset 4, and the
  // reset itself starts a fifth, because the template is still remembered.
  int n = 1;
  for (const Change& c : std::vector<Change>{
           {"pick", [&] { w.answers = {{other.string()}}; a._pick_template(); }},
           {"manual", [&] { a.input_mode.set("manual"); a._set_input_mode(); }},
           {"reset", [&] { a._reset_wizard(); }}}) {
    SCOPED_TRACE(c.name);
    // Brings the window back to template mode with the remembered template, since the row before
    // may have left it in another state. The profile path is emptied so that a stale result would
    // be noticed.
    a.input_mode.set("template");
    a._set_input_mode();
    a.template_path.set(tpl.string());
    a.profile_path.set("");
    a._restore_template_lock();  // records the generation and starts one more
    const int this_one = ++n;
    c.act();
    // Taken after the change and before the release: the late result must leave the profile path
    // exactly like this.
    const std::string after = var(a.profile_path);
    release(this_one);
    if (c.name == "reset") {
      // The reset started its own extraction, which stays current.
      ++n;
      release(n);
      EXPECT_EQ(var(a.profile_path), (scratch() / ("extracted" + std::to_string(n) + ".json")).string());
    } else {
      EXPECT_EQ(var(a.profile_path), after);
    }
    // Finding the prefix at position 0 is a test for the start of the line. A dropped result
    // leaves a debug line, and in the reset row the accepted result that follows adds none after
    // it.
    EXPECT_EQ(a._msgs().back().rfind("[后台提取结果已过时，未采用] ", 0), 0u) << a._msgs().back();
  }
  // A step's own call carries no generation and is always applied.
  a.input_mode.set("manual");
  // Neither the input mode nor the source path fits the window's state here, and the result is
  // taken all the same, since there is no generation to compare.
  a._take_extracted_profile("/whatever.docx", "/step.json", std::nullopt);
  EXPECT_EQ(var(a.profile_path), "/step.json");
  fs::remove(lock);
}

// --- the update check at start-up -------------------------------------------------------------

namespace {

// A port on 127.0.0.1 where nothing listens: a connection is refused.
int closed_port() {
  // The port in the zeroed address is 0, so the system picks a free one on bind, and getsockname
  // reads which. listen is never called and the socket is closed, so a connection to that port
  // finds no listener.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace

TEST(MainWindow, UpdateCheckOffersANewerVersionOnceOnTheMainLoop) {
  using namespace version_service;
  // What the hook saw at the moment of the call. The thread and the loop state are noted there and
  // then, as they could not be found out afterwards.
  struct Offer {
    std::string latest, url;
    bool on_main, in_loop;
  };
  std::vector<Offer> offers;  // main thread only
  bool in_loop = false;
  gui::Hooks h;
  h.offer_update = [&](gui::App&, const std::string& v, const std::string& u) {
    offers.push_back({v, u, gui::on_main_thread(), in_loop});
  };
  TestWindow w(h);
  gui::App& a = *w;
  Layout layout;
  // Three answers, of which only the first leads to an offer: 1.1.67 is above the program's
  // 1.1.66, the second is equal to it, and the third is higher but names a download address on
  // another host.
  Service newer(answering({200, "application/json", offer_body("1.1.67")}));
  Service equal(answering({200, "application/json", offer_body("1.1.66")}));
  Service foreign(answering({200, "application/json", offer_body("9.9.9", "https://evil.test/download")}));
  // Copies the settings of a working service and changes only the port, in the address and in the
  // name resolution alike. The check then fails at the connection and not over some other setting.
  update_check::Settings unreachable = settings_for(newer, layout);
  const int dead = closed_port();
  unreachable.api_base = std::string("https://") + kServiceHost + ":" + std::to_string(dead);
  unreachable.resolve = {std::string(kServiceHost) + ":" + std::to_string(dead) + ":127.0.0.1"};
  // The four checks at once, as the start-up starts its one: each hands its
  // result to the window's poster.
  for (const update_check::Settings& st :
       {settings_for(newer, layout), settings_for(equal, layout), settings_for(foreign, layout), unreachable})
    update_check::start_update_check(gui::_update_poster(a), st);

  // The real main loop; it ends when the window is gone.
  bool worked = false;
  const auto t0 = std::chrono::steady_clock::now();
  std::function<void()> poll;
  std::optional<std::chrono::steady_clock::time_point> all_asked;
  // Runs every 20 ms from the main loop by arming itself again. It waits until each service has
  // had one request and an offer has come, then one second more, in which a second offer would
  // show. After 20 seconds it gives up, so that a missing offer ends in a failed check and not in
  // a hang.
  poll = [&] {
    const auto now = std::chrono::steady_clock::now();
    const bool asked = newer.seen().size() == 1 && equal.seen().size() == 1 && foreign.seen().size() == 1;
    if (asked && !offers.empty() && !all_asked) all_asked = now;
    // A second after every service answered, the window is used and closed.
    if ((all_asked && now - *all_asked > std::chrono::seconds(1)) || now - t0 > std::chrono::seconds(20)) {
      call({a._btn_fix, "invoke"});
      a._set_status("仍可用", gui::OKC);
      // The 50 ms let the posted status arrive before it is read. Destroying the root then ends
      // the main loop below, which is why the window is tested before that and not after.
      gui::after(".", 50, [&] {
        worked = a._fix_mode == "fix" && text(a._next_btn) == "① 下一步" && a.status_var.get() == "仍可用";
        call({"destroy", "."});
      });
      return;
    }
    gui::after(".", 20, poll);
  };
  gui::after(".", 0, poll);
  // Set just before the loop starts. Had the offer been made from the thread or before the loop,
  // its record would hold false.
  in_loop = true;
  EXPECT_EQ(gui::main_loop(), 0);
  in_loop = false;
  EXPECT_TRUE(worked);
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].latest, "1.1.67");
  EXPECT_EQ(offers[0].url, "https://quillmarr.test/download");
  EXPECT_TRUE(offers[0].on_main);
  EXPECT_TRUE(offers[0].in_loop);
  // Three services and one request to each over the whole run: a check is not repeated while the
  // window is open.
  EXPECT_EQ(newer.seen().size() + equal.seen().size() + foreign.seen().size(), 3u);
  // An offer that arrives once the window is gone is dropped without a word.
  EXPECT_NO_THROW(gui::_update_poster(a)("1.1.68", "https://quillmarr.test/download"));
  EXPECT_EQ(offers.size(), 1u);
}

// --- the built program ---------------------------------------------------------------------

namespace {

// An Xvfb of the given screen size, on a display number it picks itself.
struct OwnXvfb {
  pid_t pid = -1;
  std::string display;
  // If the server does not come up, the number stays empty and the display is just ":", which the
  // tests look for before they go on. Declare this object before the Program that uses it: locals
  // are destroyed in reverse order, so the program ends before its server does.
  explicit OwnXvfb(const std::string& screen) {
    std::string number;
    pid = spawn_xvfb(screen, number);
    display = ":" + number;
  }
  ~OwnXvfb() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// The program `exe` started with `args` and `env_changes` ("NAME=value";
// "NAME" alone removes it), every signal at its default, its output streams
// into files.
struct Program {
  // Positive while the child has not been collected; wait sets it back to -1, which keeps signal
  // and the destructor from touching a process id that may since belong to another process.
  pid_t pid = -1;
  bool signalled = false;  // ended by a signal (wait gives 128 + its number)
  fs::path out, err;
  explicit Program(const std::vector<std::string>& env_changes, const std::string& exe = QM_PROGRAM_EXE,
                   const std::vector<std::string>& args = {}) {
    // Numbers the output files, so that several programs in one test do not write over each
    // other's output.
    static int n = 0;
    out = scratch() / ("prog" + std::to_string(++n) + ".out");
    err = scratch() / ("prog" + std::to_string(n) + ".err");
    // Starts from the test's own environment without the names that are about to change.
    // {"DISPLAY=:99"} replaces the variable and {"DISPLAY"} only drops it, since the loop after
    // this one adds just the entries that have an equals sign.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string kv = *e;
      bool replaced = false;
      for (const std::string& c : env_changes)
        if (kv.substr(0, kv.find('=')) == c.substr(0, c.find('='))) replaced = true;
      if (!replaced) env.push_back(kv);
    }
    for (const std::string& c : env_changes)
      if (c.find('=') != std::string::npos) env.push_back(c);
    // The pointers lead into the strings of `env`, so that vector must not change from here until
    // the spawn. The same holds for `words` and `argv` below. Both arrays end with a null pointer,
    // as posix_spawn requires.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> words = {exe};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // An ignored signal stays ignored across exec. A test runner started with SIGINT ignored would
    // pass that on, and the interrupt tests would then say nothing about the program's own
    // handling.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), envp.data()), 0);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
  }
  // Sends `sig` to the program while it runs; nothing once it has ended.
  void signal(int sig) const {
    if (pid > 0) ::kill(pid, sig);
  }
  // The exit status, or -1 when it runs on past `ms`.
  int wait(int ms) {
    // Polls every 10 ms, so a limit of 800 means 80 tries. A result of -1 leaves the child
    // running, and wait may be called again, which the interrupt test does.
    for (int i = 0; i < ms / 10; ++i) {
      int st = 0;
      if (::waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        signalled = WIFSIGNALED(st);
        // A program killed by SIGINT would give 128 + 2 = 130, the same number as one that handles
        // it and exits with 130. `signalled` is what tells the two apart.
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  // A program that a failed check left running is killed and collected here, so it does not
  // outlive its test.
  ~Program() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST(MainProgram, WithoutADisplayTkSaysWhyAndTheStatusIsOne) {
  struct Case {
    std::vector<std::string> env;
    std::string reason;
  };
  // The first case removes the variable, the second names a display without a server. Tk words the
  // two differently, and the program has to pass on its reason.
  for (const Case& c : std::vector<Case>{{{"DISPLAY"}, "no display name and no $DISPLAY environment variable"},
                                         {{"DISPLAY=:99"}, "couldn't connect to display \":99\""}}) {
    Program p(c.env);
    EXPECT_EQ(p.wait(60000), 1);
    const std::string err = read_all(p.err);
    EXPECT_NE(err.find("TclError: " + c.reason), std::string::npos) << err;
    EXPECT_EQ(read_all(p.out), "");
  }
}

TEST(MainProgram, TitledSizedFromTheScreenAndClosedByTheWindowManagersRequest) {
  struct Screen {
    std::string size;
    std::string width, height;
  };
  // On a small screen the size fits 86 % of the width and 88 % of the height, cut to whole pixels:
  // 1366 x 0.86 = 1174.76 gives 1174, and 768 x 0.88 = 675.84 gives 675. On the larger one both
  // results exceed the caps, so 1180 x 880 is used.
  for (const Screen& s : std::vector<Screen>{{"1920x1080x24", "1180", "880"}, {"1366x768x24", "1174", "675"}}) {
    SCOPED_TRACE(s.size);
    OwnXvfb x(s.size);
    ASSERT_NE(x.display, ":");
    Program p({"DISPLAY=" + x.display});
    qmtest::XClient client(x.display);
    ASSERT_TRUE(client.connected());
    unsigned long w = 0;
    // Up to 3000 rounds of 10 ms, about half a minute, for a cold start. The window is looked up
    // by title, so finding it checks the title too.
    for (int i = 0; i < 3000 && !w; ++i) {
      w = client.find("Quillmarr · 导师版");
      if (!w) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(w, 0u) << read_all(p.err);
    std::string info;
    // The window can be found before it has its final size, so the query is repeated. The line
    // break in the searched text keeps a longer number from matching.
    for (int i = 0; i < 200; ++i) {
      info = pyc::run_process({"xwininfo", "-display", x.display, "-id", std::to_string(w)}, std::chrono::seconds(10))
                 .out;
      if (info.find("Width: " + s.width + "\n") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(info.find("Width: " + s.width + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: " + s.height + "\n"), std::string::npos) << info;
    client.close(w);
    // close asks the window to close, as a window manager does, and does not end the connection.
    // The program therefore leaves through its own shutdown, with status 0 and nothing on its
    // standard output.
    EXPECT_EQ(p.wait(20000), 0) << read_all(p.err);
    EXPECT_EQ(read_all(p.out), "");
  }
}

TEST(MainProgram, AScriptLibraryThatCannotBeLoadedGivesTheToolkitMessage) {
  const std::string message =
      "无法启动：当前环境缺少 Tcl/Tk 图形库。\n\n"
      "请使用官方安装包重新安装本软件（勾选 tcl/tk 组件），\n"
      "或下载本软件官方发布的 Windows / macOS / Linux 版本。\n";
  // The program in a folder of its own whose tcl/ or tk/ is empty; the system's
  // libraries stay where they are and must not stand in.
  for (const std::string broken : {"tcl", "tk"}) {
    SCOPED_TRACE(broken);
    const fs::path prog = scratch() / ("program-without-" + broken);
    fs::create_directories(prog);
    std::error_code ec;
    // A hard link gives the program a real path in the new folder, where it looks for the
    // libraries beside it; when linking fails, for example across file systems, a copy does the
    // same.
    fs::create_hard_link(QM_PROGRAM_EXE, prog / "quillmarr", ec);
    if (ec) fs::copy_file(QM_PROGRAM_EXE, prog / "quillmarr");
    for (const std::string lib : {"tcl", "tk"}) {
      if (lib == broken) {
        fs::create_directories(prog / lib);
      } else {
        // The library that is not under test is linked in whole, so that just the empty one can be
        // the cause of the failure.
        fs::create_directory_symlink(fs::path(QM_PROGRAM_DIR) / lib, prog / lib);
      }
    }
    Program p({"TCL_LIBRARY=/usr/share/tcltk/tcl8.6", "TK_LIBRARY=/usr/share/tcltk/tk8.6"},
              (prog / "quillmarr").string());
    EXPECT_EQ(p.wait(60000), 1);
    EXPECT_EQ(read_all(p.err), message);
    EXPECT_EQ(read_all(p.out), "");
  }
}

TEST(MainProgram, AnInterruptEndsWithStatus130) {
  {  // With the window open.
    OwnXvfb x("1366x768x24");
    ASSERT_NE(x.display, ":");
    Program p({"DISPLAY=" + x.display});
    qmtest::XClient client(x.display);
    ASSERT_TRUE(client.connected());
    bool up = false;
    for (int i = 0; i < 3000 && !up; ++i) {
      up = client.find("Quillmarr · 导师版") != 0;
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(up) << read_all(p.err);
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(20000), 130);
    // With status 130 alone a plain death by the signal would pass too; this shows that the
    // program caught the interrupt and ended by itself.
    EXPECT_FALSE(p.signalled);
    EXPECT_EQ(read_all(p.out), "");
  }
  {  // During a long subcommand (a whole repair of a large thesis): no window follows.
    OwnXvfb x("1366x768x24");
    ASSERT_NE(x.display, ":");
    const fs::path dir = scratch() / "interrupt";
    fs::create_directories(dir);
    const fs::path out = dir / "interrupted.docx";
    Program p({"DISPLAY=" + x.display}, QM_PROGRAM_EXE,
              {"fix", std::string(QM_SHARED_DIR) + "/corpus/theses/tongji-master-2017.docx", "--out", out.string()});
    // Makes sure the signal comes in the middle of the work. A repair that ended within 800 ms
    // would prove nothing about interruption, so that counts as a failure here.
    ASSERT_EQ(p.wait(800), -1) << read_all(p.err);  // still at work (the repair, its reference pass or the re-check)
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(20000), 130);
    EXPECT_FALSE(p.signalled);
    // Nothing half-written: each copy is there whole (renamed into place once
    // complete) or not at all, and no temporary file is left beside them.
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      EXPECT_NE(name.front(), '.') << name;
      // testzip reads all members and returns None when their checksums hold, so the script exits
      // with 0 only for a complete archive. A file cut short fails on opening or on reading and
      // gives another status.
      auto r = pyc::run_process({"/usr/bin/python3", "-I", "-c",
                                 "import sys,zipfile;sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)",
                                 e.path().string()},
                                std::chrono::seconds(60));
      EXPECT_EQ(r.status, 0) << name << r.err;
    }
    qmtest::XClient client(x.display);
    ASSERT_TRUE(client.connected());
    // The interrupted command must not go on into the window, although a display was available to
    // it.
    EXPECT_EQ(client.find("Quillmarr · 导师版"), 0u);
    EXPECT_EQ(read_all(p.out), "");
  }
}

// --- pictures of the window ------------------------------------------------------------------

namespace {

// The whole screen as PNG under the build tree's shots folder.
fs::path shoot_root_png(const std::string& name) {
  tk({"update"});
  pump_ms(150);
  return shoot_screen_png(name);
}

// Shoots the real message box once it is up, then presses `button` in it.
void shoot_box_then(const std::string& name, const std::string& button, std::string* shown) {
  // Has to be called before the action that opens the box, because that action does not return
  // until the box is answered. The timer then fires inside the box's own event loop. `shown` must
  // stay valid until that moment.
  gui::after(".", 400, [name, button, shown] {
    // The name belongs to the message box that Tk draws itself on X11; its text and its buttons
    // can be reached as ordinary widgets below it.
    if (shown) *shown = tk({".__tk__messagebox.msg", "cget", "-text"});
    shoot_root_png(name);
    call({".__tk__messagebox." + button, "invoke"});
  });
}

}  // namespace

TEST(MainWindowShots, StatesAt1920x1080) {
  // DISPLAY is changed before TestWindow starts Tk, since Tk connects to its display only once at
  // its start. The server is declared first and so outlives the window object.
  OwnXvfb x("1920x1080x24");
  ::setenv("DISPLAY", x.display.c_str(), 1);
  const fs::path docs = scratch() / "论文";
  for (const char* n : {"论文.docx", "第二篇.docx", "第三篇.doc"}) write_file(docs / n, "x");
  const fs::path tpl = write_file(scratch() / "模板" / "某某大学本科毕业论文模板.docx", "x");
  gui::Hooks h;
  // Stands in for the job code's handling of the progress area, so that the picture of a running
  // step shows the bar. Hiding goes in the reverse order of showing, and the animation is stopped
  // before its widget is taken out.
  h.set_running = [](gui::App& a, bool on) {
    if (on) {
      call({"pack", a._progress_frame, "-fill", "x", "-padx", 14, "-pady", Value::list({2, 6})});
      call({"pack", a.progress, "-fill", "x"});
      call({a.progress, "start", 12});
    } else {
      call({a.progress, "stop"});
      call({"pack", "forget", a.progress});
      call({"pack", "forget", a._progress_frame});
    }
  };
  TestWindow w(h);
  gui::App& a = *w;
  shoot_root_png("main_fresh");

  w.answers = {{(docs / "论文.docx").string(), (docs / "第二篇.docx").string(), (docs / "第三篇.doc").string()},
               {tpl.string()}};
  a._pick_input();
  a._pick_template();
  a._on_lock_click();
  shoot_root_png("main_three_theses_locked");

  a.input_mode.set("manual");
  a._set_input_mode();
  shoot_root_png("main_manual_mode");
  a.input_mode.set("template");
  a._set_input_mode();
  a.template_path.set(tpl.string());

  a._on_step_done(0, "profile");
  shoot_root_png("main_step2_after_step1");

  a._on_step_done(1, "check");
  a._set_fix_mode("fix");
  gui::set_dialogs(nullptr);  // Tk's own boxes from here on
  std::string confirm;
  // Arranged before the press, which blocks in the real box. Answering "yes" leads on to the
  // recorded run_step only, so no job starts and the running state is set by hand below.
  shoot_box_then("main_step3_fix_confirm", "yes", &confirm);
  call({a._next_btn, "invoke"});
  EXPECT_NE(confirm.find("【选 2 · 一键修正·直接改好】"), std::string::npos) << confirm;

  a.running = true;
  a._refresh_wizard();
  a._set_running(true);
  a._set_bar("running", "正在按学校要求修正论文…");
  a._set_status("正在按学校要求修正论文…", gui::RUN);
  shoot_root_png("main_running");
  a.running = false;
  a._set_running(false);

  std::string failed;
  shoot_box_then("main_fix_failed_box", "ok", &failed);
  // Blocks until the timer has pressed the box's button, so `failed` is filled by the time the
  // next line reads it.
  a._on_step_error(2, "fix", "RuntimeError: 文档结构无法解析");
  EXPECT_NE(failed.find("vbk_fix_error.log"), std::string::npos) << failed;

  a._on_step_done(2, "fix");
  shoot_root_png("main_step3_done");
  EXPECT_EQ(text(a._next_btn), "保存结果");

  // The saved state is written into the fields directly, in place of an export that would need
  // real result files. The redraw then shows what those fields mean for the badges and the button.
  a._fix_phase["fix"] = "saved";
  a._exported["fix"] = {"/out/论文_修正.docx"};
  a._all_done = true;
  a._set_status("已保存", gui::OKC);
  a._refresh_wizard();
  shoot_root_png("main_all_saved");
  EXPECT_EQ(text(a._next_btn), "再处理一篇");
}

TEST(MainWindowShots, BodyScrolledByTheWheelAt1366x768) {
  OwnXvfb x("1366x768x24");
  ::setenv("DISPLAY", x.display.c_str(), 1);
  TestWindow w;
  gui::App& a = *w;
  // The picture is taken in manual mode. The update and the sync after it bring the scroll region
  // in line with the changed panels before the heights are measured.
  a.input_mode.set("manual");
  a._set_input_mode();
  tk({"update"});
  a._sync_body();
  shoot_root_png("main_1366_top");
  const long long visible = tk_int({"winfo", "height", a._body_cv});
  const long long content = tk_int({"winfo", "reqheight", a._body_main});
  call({"event", "generate", a._thesis_lbl, "<Button-5>"});
  call({"event", "generate", a._thesis_lbl, "<Button-5>"});
  const std::string top = tk({a._body_cv, "canvasy", 0});
  shoot_root_png("main_1366_scrolled");
  // Whether the cards fit on this small screen depends on the fonts installed, so both outcomes
  // are accepted, but each with its own rule: taller content must have moved, and fitting content
  // must not.
  if (content > visible) {
    EXPECT_NE(top, "0.0");
  } else {
    EXPECT_EQ(top, "0.0");
  }
  // The measured heights go into the test's log, so that a reader can tell which of the two cases
  // the pictures show.
  std::cerr << "body " << visible << " px visible, " << content << " px of cards, top at " << top << "\n";
}

// The command line's job never maps the window's libraries (Tcl, Tk and the
// X libraries) nor the network's (libcurl and what it brings, libcrypto):
// they are loaded when the window starts or the network is first used.
TEST(MainProgram, TheCommandLineLoadsNeitherTheWindowNorTheNetworkLibraries) {
  QM_REQUIRE_CORPUS();
  const fs::path thesis = scratch() / "libs-check.docx";
  fs::copy_file(qmtest::corpus_path("theses/szu-undergrad-2018.docx"), thesis, fs::copy_options::overwrite_existing);
  // With LD_DEBUG=files the dynamic loader reports the libraries it handles on standard error.
  // LD_DEBUG_OUTPUT is removed from the environment because it would send that report to a file of
  // its own, and `err` would stay without it.
  Program p({"LD_DEBUG=files", "LD_DEBUG_OUTPUT"}, QM_PROGRAM_EXE, {"check", thesis.string()});
  EXPECT_EQ(p.wait(60000), 0);
  const std::string err = read_all(p.err);
  // libxml2 is expected in the trace of a check. Without this test an empty trace would pass the
  // search below, which only looks for names that are absent.
  ASSERT_NE(err.find("file=libxml2.so"), std::string::npos) << "the loader's trace is missing:\n" << err;
  for (const char* lib : {"libtcl", "libtk", "libX11", "libcurl", "libcrypto", "libssl", "libgnutls"})
    EXPECT_EQ(err.find(std::string("file=") + lib), std::string::npos) << lib << " was loaded";
}
