// One step at a time on the real Tk under Xvfb: a double click on the next
// button runs one step, nothing starts while a dialog of the window holds the
// grab, and on a laptop's screen (1024x768, 1366x768) the three delivery
// buttons and the manual form's 确定 lie inside their windows and the screen.
// Whole-window pictures of each go to the shots folder.
#include "gui_harness.hpp"
#include "pyc/text.hpp"

using namespace gui_harness;
using gui::call;

namespace {

using Window = RecordedWindow;

// One press and release of mouse button 1 at the middle of `w`, the press at
// event time `t` (milliseconds), as the X server would deliver them.
void click(const std::string& w, long long t) {
  const long long x = tk_int({"winfo", "width", w}) / 2;
  const long long y = tk_int({"winfo", "height", w}) / 2;
  call({"event", "generate", w, "<ButtonPress-1>", "-x", x, "-y", y, "-time", t});
  call({"event", "generate", w, "<ButtonRelease-1>", "-x", x, "-y", y, "-time", t + 40});
}

bool disabled(const std::string& w) { return tk({w, "instate", "disabled"}) == "1"; }

int count_titled(const Window& w, const std::string& title) {
  int n = 0;
  for (const auto& [t, text] : w.shown) n += t == title;
  return n;
}

}  // namespace

// Step ① ends at once (no template: the general norms) and re-enables the
// button before the second press of a double click arrives: that press runs
// nothing. Two clicks further apart run steps ① and ② (the thesis is gone,
// so step ② fails at once and says so).
TEST(OneStep, ADoubleClickOnNextRunsOneStep) {
  struct Case {
    std::string what;
    long long gap_ms;  // between the two presses
    int steps_run;
  };
  for (const Case& c : std::vector<Case>{{"double click", 150, 1}, {"two clicks", 900, 2}}) {
    SCOPED_TRACE(c.what);
    Window w;
    gui::App& a = *w;
    a.thesis_paths = {(scratch() / "不在了.docx").string()};
    a.thesis_path.set(a.thesis_paths[0]);
    const long long t0 = 100000;
    click(a._next_btn, t0);
    EXPECT_TRUE(a.running);
    // Step ① done and the button enabled again, as the second press finds it.
    ASSERT_TRUE(pump_until([&] { return a.step_index == 1 && !a.running && !disabled(a._next_btn); }, 60000))
        << pyc::join(a._msgs(), "\n");
    EXPECT_EQ(cget(a._next_btn, "-text"), "② 开始检查");
    click(a._next_btn, t0 + c.gap_ms);
    if (c.steps_run == 1) {
      EXPECT_FALSE(a.running);  // a step started would have set it at once
      tk({"update"});
      EXPECT_FALSE(a.running);
    } else {
      ASSERT_TRUE(pump_until([&] { return !a.running && count_titled(w, "处理出错") == 1; }, 60000));
    }
    EXPECT_EQ(a.step_index, 1);
    EXPECT_EQ(count_titled(w, "无需提取学校要求"), 1);
    EXPECT_EQ(count_titled(w, "处理出错"), c.steps_run - 1);
    EXPECT_EQ(count_titled(w, "正在处理"), 0);
    // The display off before the window goes.
    EXPECT_TRUE(pump_until([&] { return tk({"winfo", "manager", a.progress}).empty() && !disabled(a._next_btn); }));
  }
}

// While a dialog of the window holds the grab the step runner does nothing,
// not even its refusals; once the dialog is gone it answers again.
TEST(OneStep, NothingStartsWhileADialogIsOpen) {
  Window w;
  gui::App& a = *w;
  const std::string top = gui::_dialog_window(a.root, "probe", "对话框", std::make_pair(200, 100), 10, 10);
  show(top);
  ASSERT_EQ(tk({"grab", "current"}), top);
  a._run_step();  // no thesis: would be refused with a box
  EXPECT_TRUE(w.shown.empty());
  a.thesis_paths = {"/t/a.docx"};
  a._run_step();
  EXPECT_FALSE(a.running);
  EXPECT_EQ(a.step_index, 0);
  gui::_drop_dialog(top);
  a.thesis_paths.clear();
  a._run_step();
  ASSERT_EQ(w.shown.size(), 1u);
  EXPECT_EQ(w.shown[0].first, "缺少输入");
}

// --- a laptop's screen ---------------------------------------------------------------------

namespace {

struct Box {
  long long x, y, w, h;
};
Box box_of(const std::string& win) {
  return {tk_int({"winfo", "rootx", win}), tk_int({"winfo", "rooty", win}), tk_int({"winfo", "width", win}),
          tk_int({"winfo", "height", win})};
}
::testing::AssertionResult inside(const std::string& what, const Box& in, const Box& out) {
  if (in.w > 1 && in.h > 1 && in.x >= out.x && in.y >= out.y && in.x + in.w <= out.x + out.w &&
      in.y + in.h <= out.y + out.h)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << " at " << in.w << "x" << in.h << "+" << in.x << "+" << in.y
                                       << " leaves " << out.w << "x" << out.h << "+" << out.x << "+" << out.y;
}

// The Xvfb screen this process's Tk runs on; empty before the first case.
std::string& tk_screen() {
  static std::string s;
  return s;
}

// The cases of one screen size; each needs a process of its own, as CTest runs
// every case.
class Laptop : public ::testing::TestWithParam<std::pair<long long, long long>> {
 protected:
  void SetUp() override {
    const auto [sw, sh] = GetParam();
    const std::string spec = std::to_string(sw) + "x" + std::to_string(sh) + "x24";
    if (tk_screen().empty() && gui::started()) {
      GTEST_SKIP() << "Tk already runs on the harness's screen";
    } else if (tk_screen().empty()) {
      std::string number;
      ASSERT_GE(spawn_xvfb(spec, number), 0);
      ASSERT_FALSE(number.empty()) << "Xvfb did not start";
      ::setenv("DISPLAY", (":" + number).c_str(), 1);
      tk_screen() = spec;
    } else if (tk_screen() != spec) {
      GTEST_SKIP() << "Tk already runs on a " << tk_screen() << " screen";
    }
    window_ = std::make_unique<Window>();
    call({"wm", "geometry", ".", "+0+0"});
    ASSERT_TRUE(pump_until([] { return tk_int({"winfo", "rootx", "."}) == 0 && tk_int({"winfo", "rooty", "."}) == 0; }));
    tk({"update"});
  }
  void TearDown() override { window_.reset(); }
  gui::App& app() { return **window_; }
  Box screen() const { return {0, 0, GetParam().first, GetParam().second}; }
  std::string size_name() const { return std::to_string(GetParam().first) + "x" + std::to_string(GetParam().second); }

  std::unique_ptr<Window> window_;
};

std::string name_of(const ::testing::TestParamInfo<std::pair<long long, long long>>& p) {
  return std::to_string(p.param.first) + "x" + std::to_string(p.param.second);
}

}  // namespace

// The three delivery buttons, whole, inside the right card, the window and the screen.
TEST_P(Laptop, TheThreeDeliveryButtonsAreWhole) {
  gui::App& a = app();
  const std::string card = tk({"winfo", "parent", tk({"winfo", "parent", tk({"winfo", "parent", a._btn_both})})});
  for (const std::string& b : {a._btn_annotate, a._btn_fix, a._btn_both}) {
    SCOPED_TRACE(cget(b, "-text"));
    EXPECT_EQ(tk({"winfo", "ismapped", b}), "1");
    EXPECT_GE(tk_int({"winfo", "width", b}), tk_int({"winfo", "reqwidth", b}));
    EXPECT_TRUE(inside("the button", box_of(b), box_of(card)));
    EXPECT_TRUE(inside("the button", box_of(b), box_of(".")));
    EXPECT_TRUE(inside("the button", box_of(b), screen()));
  }
  // The mode buttons still choose.
  call({a._btn_both, "invoke"});
  EXPECT_EQ(a._fix_mode, "both");
  shoot_png(".", "one-step-main-" + size_name());
}

// The manual form's buttons inside the form and the screen, its body shrunk to make room.
TEST_P(Laptop, TheManualFormsButtonsAreOnTheScreen) {
  gui::App& a = app();
  bool checked = false;
  when_shown("手动填写格式要求", [&](const std::string& top) {
    for (const std::string& d : descendants(top)) {
      if (tk({"winfo", "class", d}) != "TButton") continue;
      SCOPED_TRACE(cget(d, "-text"));
      EXPECT_TRUE(inside("the button", box_of(d), box_of(top)));
      EXPECT_TRUE(inside("the button", box_of(d), screen()));
      checked = checked || cget(d, "-text") == "确定，使用此格式";
    }
    EXPECT_TRUE(inside("the form", box_of(top), screen()));
    shoot_png(top, "one-step-manual-form-" + size_name());
    for (const std::string& d : descendants(top))
      if (tk({"winfo", "class", d}) == "TButton" && cget(d, "-text") == "取消") {
        call({d, "invoke"});  // the form is gone after it
        return;
      }
  });
  a._open_manual_dialog();
  EXPECT_TRUE(checked);
}

INSTANTIATE_TEST_SUITE_P(Screens, Laptop,
                         ::testing::Values(std::make_pair(1024LL, 768LL), std::make_pair(1366LL, 768LL)), name_of);
