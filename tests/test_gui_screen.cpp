// Every window of the desktop program on a laptop's screen: under an Xvfb of
// the case's own size (1366x768, 1024x768) the main window fits with its
// minimum size, and the manual form with its 确定 button, the help and about
// windows and a message dialog lie wholly on the screen, also when the main
// window stands at the screen's far corner. Whole-screen pictures of each go
// to the shots folder.
#include "gui_harness.hpp"

using namespace gui_harness;
using gui::call;

namespace {

struct Screen {
  std::string spec;  // Xvfb's "WxHxD"
  long long w, h;
  std::string main_size, main_min;  // the main window's "WxH" and its minimum size "W H"
};

std::string name_of(const Screen& s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }
void PrintTo(const Screen& s, std::ostream* os) { *os << name_of(s); }

// The Xvfb screen this process's Tk runs on; empty before the first case.
std::string& tk_screen() {
  static std::string s;
  return s;
}

struct Box {
  long long x, y, w, h;
};
Box box_of(const std::string& win) {
  return {tk_int({"winfo", "rootx", win}), tk_int({"winfo", "rooty", win}), tk_int({"winfo", "width", win}),
          tk_int({"winfo", "height", win})};
}
// Whether `inner` lies wholly inside `outer`.
::testing::AssertionResult inside(const Box& inner, const Box& outer, const std::string& what) {
  if (inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
      inner.y + inner.h <= outer.y + outer.h)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << " at " << inner.w << "x" << inner.h << "+" << inner.x << "+"
                                       << inner.y << " leaves " << outer.w << "x" << outer.h << "+" << outer.x << "+"
                                       << outer.y;
}

// The places of the main window the dialogs are tried from: where a window
// manager would open it, and at the screen's bottom-right corner, mostly off
// the screen, so that its dialogs' offsets point past the screen's edges.
std::vector<std::pair<std::string, std::string>> main_places(const Screen& s) {
  return {{"top-left", "+0+0"}, {"far-corner", "+" + std::to_string(s.w - 120) + "+" + std::to_string(s.h - 90)}};
}

class OnScreen : public ::testing::TestWithParam<Screen> {
 protected:
  void SetUp() override {
    const Screen& s = GetParam();
    if (tk_screen().empty()) {
      std::string number;
      // Ends with this process (the death signal), after Tk is done with it.
      ASSERT_GE(spawn_xvfb(s.spec, number), 0);
      ASSERT_FALSE(number.empty()) << "Xvfb did not start";
      ::setenv("DISPLAY", (":" + number).c_str(), 1);
      tk_screen() = s.spec;
    } else if (tk_screen() != s.spec) {
      GTEST_SKIP() << "Tk already runs on a " << tk_screen() << " screen: each screen size needs a process of its "
                   << "own, as CTest runs every case";
    }
    window_ = std::make_unique<RecordedWindow>();
  }
  void TearDown() override { window_.reset(); }

  gui::App& app() { return **window_; }
  Box screen() const { return {0, 0, GetParam().w, GetParam().h}; }
  void place_main(const std::string& at) {
    call({"wm", "geometry", ".", at});
    tk({"update", "idletasks"});
    pump_until([&] { return tk({"wm", "geometry", "."}).find(at) != std::string::npos; });
  }
  // With the main window at each of `main_places`: runs `open`, which opens
  // the dialog titled `title` and waits for it, and `check` on the dialog once
  // it is up (with the place's name); then destroys the dialog.
  using Check = std::function<void(const std::string& top, const std::string& place)>;
  void from_each_place(const std::string& title, const Check& check, const std::function<void()>& open) {
    for (const auto& [place, at] : main_places(GetParam())) {
      SCOPED_TRACE(place);
      place_main(at);
      bool seen = false;
      when_shown(title, [&, place = place](const std::string& top) {
        seen = true;
        check(top, place);
        call({"destroy", top});
      });
      open();
      EXPECT_TRUE(seen);
    }
  }

 private:
  std::unique_ptr<RecordedWindow> window_;
};

TEST_P(OnScreen, TheMainWindowAndItsMinimumSizeFit) {
  const Screen& s = GetParam();
  const Box main = box_of(".");
  EXPECT_EQ(std::to_string(main.w) + "x" + std::to_string(main.h), s.main_size);
  EXPECT_EQ(tk({"wm", "minsize", "."}), s.main_min);
  EXPECT_TRUE(inside(main, screen(), "the main window"));
  // Asked to shrink below it, the window stops at its minimum size, which fits.
  const auto size_is = [](const std::string& want) {
    return pump_until([&] {
      return std::to_string(tk_int({"winfo", "width", "."})) + "x" + std::to_string(tk_int({"winfo", "height", "."})) ==
             want;
    });
  };
  std::string min_size = s.main_min;
  min_size[min_size.find(' ')] = 'x';
  call({"wm", "geometry", ".", "200x200"});
  EXPECT_TRUE(size_is(min_size));
  EXPECT_TRUE(inside(box_of("."), screen(), "the main window at its minimum size"));
  call({"wm", "geometry", ".", s.main_size});
  EXPECT_TRUE(size_is(s.main_size));
  shoot_screen_png("screen_" + name_of(s) + "_main");
}

TEST_P(OnScreen, TheManualFormKeepsItsConfirmButtonOnTheScreen) {
  const Screen& s = GetParam();
  from_each_place(
      "手动填写格式要求",
      [&](const std::string& top, const std::string& place) {
        const Box form = box_of(top);
        EXPECT_TRUE(inside(form, screen(), "the form"));
        std::string ok;
        for (const std::string& d : descendants(top))
          if (tk({"winfo", "class", d}) == "TButton" && cget(d, "-text") == "确定，使用此格式") ok = d;
        ASSERT_FALSE(ok.empty());
        EXPECT_EQ(tk({"winfo", "viewable", ok}), "1");
        const Box button = box_of(ok);
        EXPECT_GT(button.w, 1);
        EXPECT_GT(button.h, 1);
        EXPECT_TRUE(inside(button, form, "确定 in the form"));
        EXPECT_TRUE(inside(button, screen(), "确定"));
        shoot_screen_png("screen_" + name_of(s) + "_manual_" + place);
      },
      [&] { EXPECT_FALSE(app()._manual_profile_dialog().first); });
}

TEST_P(OnScreen, HelpAndAboutOpenInsideTheScreenAtTheirSize) {
  const Screen& s = GetParam();
  struct Case {
    std::string name;
    std::function<std::string(const std::string&)> open;
    long long w, h;
  };
  const std::vector<Case> cases = {{"help", gui::show_help, 805, 680}, {"about", gui::show_about, 565, 680}};
  for (const auto& [place, at] : main_places(s)) {
    place_main(at);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + " from " + place);
      const std::string top = c.open(".");
      show(top);
      const Box b = box_of(top);
      EXPECT_EQ(b.w, c.w);
      EXPECT_EQ(b.h, c.h);
      EXPECT_TRUE(inside(b, screen(), c.name));
      // Placed by the program, not wherever a window manager would put it.
      EXPECT_EQ(tk({"wm", "positionfrom", top}), "user");
      if (place == "top-left") shoot_screen_png("screen_" + name_of(s) + "_" + c.name);
      call({"destroy", top});
    }
  }
}

TEST_P(OnScreen, AMessageDialogOpensInsideTheScreen) {
  from_each_place(
      "提示",
      [&](const std::string& top, const std::string&) {
        EXPECT_TRUE(inside(box_of(top), screen(), "the message dialog"));
      },
      [&] {
        EXPECT_EQ(app()._modal("提示", "结果尚未保存，确定退出？", {{"ok", "退出"}, {"cancel", "取消"}}), std::nullopt);
      });
}

TEST_P(OnScreen, TheFeedbackDialogOpensInsideTheScreen) {
  for (const auto& [place, at] : main_places(GetParam())) {
    SCOPED_TRACE(place);
    place_main(at);
    app()._feedback_dialog();
    std::string top;
    for (const std::string& c : call({"winfo", "children", "."}).elements())
      if (tk({"winfo", "class", c}) == "Toplevel" && tk({"wm", "title", c}) == "意见反馈 · Quillmarr·导师版") top = c;
    ASSERT_FALSE(top.empty());
    show(top);
    EXPECT_TRUE(inside(box_of(top), screen(), "the feedback dialog"));
    EXPECT_EQ(tk({"wm", "positionfrom", top}), "user");
    call({"destroy", top});
  }
}

INSTANTIATE_TEST_SUITE_P(Laptops, OnScreen,
                         ::testing::Values(Screen{"1366x768x24", 1366, 768, "1174x675", "1040 660"},
                                           Screen{"1024x768x24", 1024, 768, "984x675", "984 660"}),
                         [](const ::testing::TestParamInfo<Screen>& i) { return "at" + name_of(i.param); });

}  // namespace
