// The window toolkit on the real Tk under Xvfb: start-up, text crossing,
// callbacks and their errors, the post queue and the loop, the run-on-main
// call, the modal dialog, fonts, scaling, styles, icon, the wheel rule, scroll
// containers, self-wrapping labels, folder opening, the site link, and the
// about and help windows.
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <dirent.h>
#include <map>
#include <mutex>
#include <set>

#include "gui_harness.hpp"

// Tcl, Tk and the font libraries keep their caches until the process ends;
// the interpreter is never torn down.
using namespace gui_harness;
using gui::call;
using gui::Value;

namespace {

// The search moves on by one character, so overlapping hits count too: "aa" occurs twice in "aaa".
int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

// The texts of `inner`'s label children, in packing order.
std::vector<std::string> label_texts(const std::string& inner) {
  std::vector<std::string> out;
  for (const std::string& w : call({"pack", "slaves", inner}).elements())
    if (tk({"winfo", "class", w}) == "Label" && !tk({w, "cget", "-text"}).empty()) out.push_back(tk({w, "cget", "-text"}));
  return out;
}

// Finds the scroll container's content frame, the first child of the window's first canvas.
// Without a canvas the result is empty; a canvas without children makes at(0) throw, which fails
// the test at once.
std::string inner_of(const std::string& top) {
  for (const std::string& w : call({"winfo", "children", top}).elements())
    if (tk({"winfo", "class", w}) == "Canvas") return call({"winfo", "children", w}).elements().at(0);
  return {};
}

// The canvas itself, for tests that read or set the scroll position; inner_of goes one level
// deeper.
std::string canvas_of(const std::string& top) {
  for (const std::string& w : call({"winfo", "children", top}).elements())
    if (tk({"winfo", "class", w}) == "Canvas") return w;
  return {};
}

// Zombie children of this process.
int zombies() {
  int n = 0;
  const std::string me = std::to_string(::getpid());
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream f(e.path() / "stat");
    std::string stat;
    // Entries of /proc that are no processes, and processes that ended since the listing, cannot
    // be read here and are passed over.
    if (!f || !std::getline(f, stat)) continue;
    // The program name stands in parentheses and may hold blanks or a ')' of its own, so the
    // fields are taken after the last one. From "12 (a b) Z 7" the rest is "Z 7": state Z, parent
    // 7.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me && state == "Z") ++n;
  }
  return n;
}

// Runs `act` from the event loop (so also from inside a dialog's own wait)
// once `ready` holds, polled every 20 ms, or once `bound_ms` have passed, so
// that the test's checks then say what was not reached. A loaded machine only
// makes the wait longer.
void when_ready(std::function<bool()> ready, std::function<void()> act, int bound_ms = 60000) {
  // A steady clock, so a change of the system time neither shortens nor stretches the bound.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  auto poll = std::make_shared<std::function<void()>>();
  // The function needs itself to set the next timer. A strong pointer stored inside it would be a
  // cycle that is never freed, so it keeps a weak one, and the pending timer holds the strong one.
  // When no further timer is set, the last owner goes and the function is freed.
  std::weak_ptr<std::function<void()>> weak = poll;
  *poll = [ready = std::move(ready), act = std::move(act), until, weak] {
    if (!ready() && std::chrono::steady_clock::now() < until) {
      if (auto p = weak.lock()) gui::after(".", 20, [p] { (*p)(); });
      return;
    }
    act();
  };
  // The first look is queued and not taken here, so the caller can go on and open the dialog whose
  // own wait then serves this timer.
  gui::after(".", 20, [poll] { (*poll)(); });
}

// Whether Tk window `w` exists and is mapped on the screen.
bool viewable(const std::string& w) {
  // Existence is asked first because "winfo viewable" on a window that does not exist is a Tcl
  // error, not a "0".
  return tk({"winfo", "exists", w}) == "1" && tk({"winfo", "viewable", w}) == "1";
}

}  // namespace

// --- runtime ------------------------------------------------------------------------

TEST(GuiRuntime, StartUpLibrariesEncodingArgumentsSendAndErrorHandler) {
  ::setenv("TCL_LIBRARY", "/nonexistent", 1);
  // TCL_LIBRARY points nowhere by now, so the two library checks hold only if start-up sets the
  // paths from the program's directory and does not take them from the environment.
  start_tk();
  EXPECT_EQ(tk({"info", "library"}), (fs::path(QM_PROGRAM_DIR) / "tcl").string());
  EXPECT_EQ(tk({"set", "::tk_library"}), (fs::path(QM_PROGRAM_DIR) / "tk").string());
  EXPECT_EQ(tk({"encoding", "system"}), "utf-8");
  EXPECT_EQ(tk({"set", "::argv"}), "");
  EXPECT_EQ(tk({"set", "::argc"}), "0");
  EXPECT_EQ(tk({"set", "::argv0"}), "quillmarr");
  // No send: neither the command nor our name in the display's registry.
  EXPECT_EQ(tk({"info", "commands", "send"}), "");
  EXPECT_TRUE(call({"winfo", "interps"}).elements().empty());
  EXPECT_EQ(tk({"interp", "bgerror", ""}), "::qm::bgerror");
  // A failed command throws Tcl's message and error info.
  try {
    call({"winfo", "width", ".nosuch"});
    FAIL() << "no error";
  } catch (const gui::TclError& e) {
    // The message alone goes into what(); the failing command is found in the separate error info.
    EXPECT_EQ(std::string(e.what()), "bad window path name \".nosuch\"");
    EXPECT_NE(e.info().find("winfo width .nosuch"), std::string::npos) << e.info();
  }
}

TEST(GuiRuntime, TclOffTheMainThreadAsserts) {
#ifdef NDEBUG
  // With NDEBUG defined, assert() is compiled out, so there would be no death to observe.
  GTEST_SKIP() << "the check is a debug build's";
#else
  start_tk();
  // The thread is started inside the death statement, so it runs and aborts in the child process
  // that the death test makes, and this process goes on.
  EXPECT_DEATH(std::thread([] { gui::call({"set", "x", 1}); }).join(), "Tcl called off the main thread");
#endif
}

TEST(GuiRuntime, TextsCrossByteForByte) {
  start_tk();
  // Texts that Tcl would change if they were pasted into a script and not passed as words of their
  // own: brackets run a command, a dollar reads a variable, a lone brace or quote breaks the
  // parse. The empty text, blanks, a line break and characters beyond U+FFFF are there as well.
  const std::vector<std::string> texts = {
      "",  " ", "  two  blanks ", "[exec rm -rf ~]", "$HOME ${x}", "{ unbalanced", "} \" \\", "a\nb",
      "𠀀", "😀", "论文 𠀀😀 [x] $y \\n",
  };
  call({"label", ".l"});
  call({"entry", ".e"});
  for (const std::string& t : texts) {
    call({".l", "configure", "-text", t});
    EXPECT_EQ(tk({".l", "cget", "-text"}), t);
    call({"wm", "title", ".", t});
    EXPECT_EQ(tk({"wm", "title", "."}), t);
    // The message box text, read while the box is open, from a timer.
    std::string shown;
    // Set up before the box is opened, because the call that opens it returns only after it is
    // closed. The references stay valid for the same reason: the timer fires while that call is
    // still waiting in this scope.
    when_ready([] { return viewable(".__tk__messagebox.msg"); }, [&] {
      shown = tk({".__tk__messagebox.msg", "cget", "-text"});
      // Pressing OK is what lets the waiting call return.
      call({".__tk__messagebox.ok", "invoke"});
    });
    gui::dialogs().info(".", "t", t);
    EXPECT_EQ(shown, t);
  }
  // Inside Tcl a character beyond U+FFFF is two halves; ours is one 4-byte sequence.
  EXPECT_EQ(tk({"string", "length", "𠀀"}), "2");
  call({".e", "insert", 0, "𠀀😀"});
  // Eight bytes, four for each character. If the two halves were converted one by one, each would
  // give three bytes and the text would come back as twelve.
  EXPECT_EQ(tk({".e", "get"}), "\xF0\xA0\x80\x80\xF0\x9F\x98\x80");
}

TEST(GuiRuntime, OpenFileDialogUnderCLocaleGivesUtf8Names) {
  ::setenv("LANG", "C", 1);
  ::setenv("LC_ALL", "C", 1);
  // The locale variables are set before start-up because Tcl picks its system encoding from them
  // when it initialises; set later, they would test nothing.
  start_tk();
  const fs::path dir = scratch() / "docs";
  fs::create_directories(dir);
  const std::string name = "论文 A.docx";
  std::ofstream(dir / name) << "x";
  // These widget paths belong to the file dialog that Tk scripts itself on X11. The entry is the
  // last thing the timer needs, so its being on screen is the sign to act.
  const auto dialog_up = [] { return viewable(".__tk_filedialog.contents.f2.ent"); };
  when_ready(dialog_up, [&] {
    const std::string ent = ".__tk_filedialog.contents.f2.ent";
    call({ent, "delete", 0, "end"});
    // When several files may be chosen, the dialog reads its entry as a Tcl list. Typed bare, "论文
    // A.docx" would be two names, so it goes in as a list of one element.
    call({ent, "insert", 0, Value::list({name})});  // one name, blank and all
    call({".__tk_filedialog.contents.f2.ok", "invoke"});
  });
  const auto files = gui::dialogs().open_files(".", "选择论文", {{"Word 文档", {".docx"}}}, dir.string());
  ASSERT_EQ(files.size(), 1u);
  // Only the bare name was typed; the answer is the full path, joined with the folder the dialog
  // was opened in.
  EXPECT_EQ(files[0], (dir / name).string());
  // A cancel is no answer.
  when_ready(dialog_up, [] { call({".__tk_filedialog.contents.f2.cancel", "invoke"}); });
  EXPECT_TRUE(gui::dialogs().open_files(".", "t", {}, dir.string()).empty());
}

TEST(GuiRuntime, FailingCallbacksReportOnceAndTheLoopGoesOn) {
  start_tk();
  // The first of five failing sources: a button command, a binding, a timer, a posted call and a
  // plain Tcl script. Each has its own label in the report, checked further down.
  call({"button", ".b", "-command", gui::command(".b", [] { throw std::runtime_error("command broke"); })});
  call({"pack", ".b"});
  // A pyc::Error is reported under the type name it carries, here ValueError, while a
  // std::runtime_error appears as RuntimeError.
  gui::bind(".b", "<<Poke>>", {}, [](const gui::Fields&) -> bool { throw pyc::Error("ValueError", "binding broke"); });
  show(".");
  ::testing::internal::CaptureStderr();
  gui::after(".", 0, [] { throw std::runtime_error("timer broke"); });
  gui::post([] { throw std::runtime_error("post broke"); });
  // A script with no C++ callback behind it fails inside Tcl and reaches the report through the
  // background error handler.
  call({"after", 0, Value::list({"error", "script broke"})});
  // The command runs inside this call. Its exception must be reported and not come back as a Tcl
  // error, or call() would throw here and end the test.
  call({".b", "invoke"});
  call({"event", "generate", ".b", "<<Poke>>"});
  bool later = false;
  // Due after the other timers, so once it has fired they have had their turn, and it also shows
  // that the loop outlived the failures.
  gui::after(".", 60, [&] { later = true; });
  EXPECT_TRUE(pump_until([&] { return later; }));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The total is checked as well as each message, so a failure that was reported a second time
  // under another label would show.
  EXPECT_EQ(count_of(err, "quillmarr: error in "), 5) << err;
  for (const char* m : {"command: RuntimeError: command broke", "binding: ValueError: binding broke",
                        "timer: RuntimeError: timer broke", "posted call: RuntimeError: post broke",
                        "Tcl callback: script broke"})
    EXPECT_EQ(count_of(err, std::string("quillmarr: error in ") + m + "\n"), 1) << m << "\n" << err;
  EXPECT_NE(err.find("while executing"), std::string::npos) << "Tcl's error info: " << err;
  // Tk's error dialog never opened.
  EXPECT_EQ(tk({"winfo", "exists", ".bgerrorDialog"}), "0");
  EXPECT_EQ(tk({"winfo", "children", "."}), ".b");
}

TEST(GuiRuntime, PostsRunInOrderPerThreadAndAtTheNextTurn) {
  start_tk();
  std::vector<std::pair<int, int>> seen;
  std::vector<std::thread> workers;
  for (int t = 0; t < 3; ++t)
    workers.emplace_back([t, &seen] {
      // The workers only queue the calls; these run on the main thread while it pumps, so the
      // vector is filled by one thread and needs no lock.
      for (int i = 0; i < 100; ++i) gui::post([t, i, &seen] { seen.emplace_back(t, i); });
    });
  for (auto& w : workers) w.join();
  EXPECT_TRUE(pump_until([&] { return seen.size() == 300; }));
  std::map<int, int> next;
  // next[t] starts at 0, so each thread's numbers must come as 0, 1, 2 and so on up to 99. How the
  // three threads interleave is left open.
  for (auto [t, i] : seen) EXPECT_EQ(i, next[t]++) << "thread " << t;
  // From the main thread: not at once, at the loop's next turn.
  bool ran = false;
  gui::post([&] { ran = true; });
  // Checked before the loop gets a turn: a post from the main thread must not be run on the spot.
  EXPECT_FALSE(ran);
  EXPECT_TRUE(pump_until([&] { return ran; }, 1000));
}

TEST(GuiRuntime, AfterTheLoopPostsThrow) {
  start_tk();
  gui::App app;
  // Destroying the root window is what ends the loop, here with status 0.
  gui::after(".", 20, [] { call({"destroy", "."}); });
  EXPECT_EQ(gui::main_loop(), 0);
  EXPECT_THROW(gui::post([] {}), gui::QueueClosed);
  std::exception_ptr from_worker;
  // A worker that asks after the loop has ended must be refused, since nobody is left to run its
  // call and it would wait for ever. The exception is carried out by pointer, because one that
  // leaves a thread's function ends the process; the join makes it ready to read.
  std::thread([&] {
    try {
      app._run_on_main([] { return 1; });
    } catch (...) {
      from_worker = std::current_exception();
    }
  }).join();
  ASSERT_TRUE(from_worker);
  EXPECT_THROW(std::rethrow_exception(from_worker), gui::QueueClosed);
}

TEST(GuiRuntime, ExitRequestInACallbackEndsTheLoopWithItsStatus) {
  start_tk();
  gui::App app;
  // Starts at -1, a value the call cannot hand back here, so 0 at the end proves that the call
  // really returned.
  std::atomic<int> worker_got{-1};
  std::thread worker;
  gui::after(".", 20, [&] {
    // The request is thrown by the callable, which runs on the main thread, while the worker is
    // the one waiting for it. The status goes to main_loop, and the worker has to be let go too,
    // or the join below would hang.
    worker = std::thread([&] { worker_got = app._run_on_main([]() -> int { throw pyc::ExitRequest{3}; }); });
  });
  EXPECT_EQ(gui::main_loop(), 3);
  worker.join();
  EXPECT_EQ(worker_got, 0);  // released, with no value handed back
}

// --- run on main ---------------------------------------------------------------------

struct Marked : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST(GuiRunOnMain, FromAWorkerAndOnTheMainThread) {
  start_tk();
  gui::App app;
  std::atomic<bool> done{false};
  int value = 0, calls = 0;
  std::string joined;
  const Marked* thrown = nullptr;
  const Marked* caught = nullptr;
  std::string caught_what;
  std::thread::id ran_on;
  std::thread worker([&] {
    value = app._run_on_main([&] {
      ran_on = std::this_thread::get_id();
      return 42;
    });
    // A callable without a result goes the same way as one with a value.
    app._run_on_main([&] { ++calls; });
    // Further arguments are passed on to the callable: "x" and 7 give "x7".
    joined = app._run_on_main([](const std::string& a, int n) { return a + std::to_string(n); }, std::string("x"), 7);
    try {
      app._run_on_main([&]() -> int {
        // Static, so that its address still belongs to a living object when it is compared after
        // the worker has ended.
        static Marked m("marked failure");
        thrown = &m;
        throw m;
      });
    } catch (const Marked& e) {
      caught = &e;
      caught_what = e.what();
    }
    done = true;
  });
  // The main thread has to pump before it joins: the worker waits for calls that only this loop
  // can run, so joining first would block both.
  EXPECT_TRUE(pump_until([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(value, 42);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(joined, "x7");
  EXPECT_EQ(caught_what, "marked failure");
  ASSERT_NE(caught, nullptr);
  EXPECT_NE(caught, thrown);  // `throw m` copies; the copy is what travels
  // The very exception object crosses: the same pointer on both sides.
  const std::exception* made = nullptr;
  const std::exception* got = nullptr;
  std::atomic<bool> done2{false};
  std::thread w2([&] {
    try {
      app._run_on_main([&] {
        // An exception made ahead and rethrown twice: the first time only to note its address on
        // the main thread, the second time to send it across to the worker.
        auto e = std::make_exception_ptr(Marked("same"));
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& x) {
          made = &x;
        }
        std::rethrow_exception(e);
      });
    } catch (const std::exception& x) {
      got = &x;
    }
    done2 = true;
  });
  EXPECT_TRUE(pump_until([&] { return done2.load(); }));
  w2.join();
  EXPECT_NE(made, nullptr);
  // Only the addresses are compared. Both handlers have ended by now, so the object must not be
  // read through these pointers.
  EXPECT_EQ(made, got);
  // On the main thread: at once, before any event could run.
  bool now = false;
  // On the main thread the call has to run directly. If it were queued and waited for, the thread
  // would be waiting for itself.
  EXPECT_EQ(app._run_on_main([&] {
    now = true;
    return 5;
  }), 5);
  EXPECT_TRUE(now);
  EXPECT_THROW(app._run_on_main([]() -> int { throw Marked("direct"); }), Marked);
}

TEST(GuiRunOnMain, CompletesWhileAModalIsOpen) {
  start_tk();
  gui::_init_fonts(".");
  gui::_register_app_styles();
  gui::App app;
  show(".");
  std::atomic<bool> worker_done{false};
  bool done_while_open = false;
  std::thread worker;
  // Both timers are set before the dialog opens and run from its wait, the worker's start first
  // and the check 10 ms later.
  gui::after(".", 30, [&] {
    worker = std::thread([&] {
      app._run_on_main([&] { call({"wm", "title", ".", "set from a worker"}); });
      worker_done = true;
    });
  });
  gui::after(".", 40, [&] {
    // The dialog is still waiting beneath this nested loop, so a worker that finishes here proves
    // that calls from other threads are not held back until the dialog closes.
    pump_until([&] { return worker_done.load(); }, 3000);  // nested inside the modal's loop
    // The dialog is taken to be the last child of the root; the class check on the next line
    // guards against having picked something else.
    const std::string top = call({"winfo", "children", "."}).elements().back();
    done_while_open = worker_done && tk({"winfo", "class", top}) == "Toplevel";
    // b1 is the first and only button. Pressing it closes the dialog and makes the call below
    // return its key, "ok".
    call({top + ".row.b1", "invoke"});
  });
  EXPECT_EQ(app._modal("t", "m", {{"ok", "好"}}), std::optional<std::string>("ok"));
  worker.join();
  EXPECT_TRUE(done_while_open);
  EXPECT_EQ(tk({"wm", "title", "."}), "set from a worker");
}

// --- modal ---------------------------------------------------------------------------------

TEST(GuiModal, KeysStylesPlacementWrapTransientAndGrab) {
  start_tk();
  gui::_init_fonts(".");
  gui::_register_app_styles();
  gui::App app;
  // A known place on the screen; the dialog's position is measured from this window's corner.
  call({"wm", "geometry", ".", "300x200+37+53"});
  show(".");
  struct Case {
    std::vector<std::pair<std::string, std::string>> buttons;
    int press;  // 1-based button, 0: destroy the dialog
    std::optional<std::string> expect;
  };
  // The last row shows that keys are compared exactly and may repeat: "OK" and "Ok " are not "ok",
  // and the third button answers with its own key. A dialog that is destroyed gives no answer,
  // with or without buttons.
  const std::vector<Case> cases = {
      {{{"open", "打开所在文件夹"}, {"ok", "完成"}}, 2, "ok"},
      {{{"open", "打开所在文件夹"}, {"ok", "完成"}}, 1, "open"},
      {{{"open", "打开所在文件夹"}, {"ok", "完成"}}, 0, std::nullopt},
      {{}, 0, std::nullopt},
      {{{"OK", "a"}, {"ok", "b"}, {"ok", "c"}, {"Ok ", "d"}}, 3, "ok"},
  };
  // One unbroken run of 300 letters, so the message is wider than the wrap length.
  const std::string long_text(300, 'w');
  for (const Case& c : cases) {
    std::string top;
    std::vector<std::string> styles;
    std::string wrap, transient, grab, justify;
    long long dx = 0, dy = 0;
    // The dialog mapped and placed: its state, not a time, ends the wait.
    const auto placed = [] {
      const std::string t = toplevel("标题");
      return !t.empty() && viewable(t) &&
             tk_int({"winfo", "rootx", t}) - tk_int({"winfo", "rootx", "."}) == 140 &&
             tk_int({"winfo", "rooty", t}) - tk_int({"winfo", "rooty", "."}) == 120;
    };
    // All readings are taken while the dialog is open, because its widgets are gone once the call
    // returns. The last step closes it the way the case asks.
    when_ready(placed, [&] {
      top = call({"winfo", "children", "."}).elements().back();
      for (const std::string& b : call({"winfo", "children", top + ".row"}).elements())
        styles.push_back(tk({b, "cget", "-style"}));
      wrap = tk({top + ".msg", "cget", "-wraplength"});
      justify = tk({top + ".msg", "cget", "-justify"});
      transient = tk({"wm", "transient", top});
      grab = tk({"grab", "current"});
      dx = tk_int({"winfo", "rootx", top}) - tk_int({"winfo", "rootx", "."});
      dy = tk_int({"winfo", "rooty", top}) - tk_int({"winfo", "rooty", "."});
      if (c.press == 0) call({"destroy", top});
      else call({top + ".row.b" + std::to_string(c.press), "invoke"});
    });
    EXPECT_EQ(app._modal("标题", long_text + "\n第二行", c.buttons), c.expect);
    std::vector<std::string> want;
    // Only the exact key "ok" gets the primary style. Each such button gets it, so the last case
    // expects it twice; the case without buttons expects an empty list.
    for (const auto& [key, caption] : c.buttons) want.push_back(key == "ok" ? "Primary.TButton" : "TButton");
    EXPECT_EQ(styles, want);
    EXPECT_EQ(wrap, "480");
    EXPECT_EQ(justify, "left");
    EXPECT_EQ(transient, ".");
    // The grab has to be held by the dialog itself, so that input to the other windows is kept off
    // while it waits.
    EXPECT_EQ(grab, top);
    EXPECT_EQ(dx, 140);
    EXPECT_EQ(dy, 120);
    EXPECT_EQ(tk({"winfo", "exists", top}), "0");
  }
}

// --- wheel, scroll container, self-wrapping labels ---------------------------------------------

TEST(GuiWheel, StepsTable) {
  struct Row {
    std::optional<double> delta;
    int steps;
  };
  // A notch is 120 units and gives two steps, downwards for a negative delta. The notches are
  // rounded with halves going to the even number: -180 is 1.5, so 2 notches and 4 steps; -300 is
  // 2.5, also 2 and 4; -420 is 3.5, so 4 and 8. Anything smaller than a notch still counts as one,
  // so -1 gives 2, but the fraction is cut off first, so -0.9 gives 0.
  for (const Row& r : std::vector<Row>{{std::nullopt, 0}, {0, 0}, {-1, 2}, {-40, 2}, {-120, 2}, {1, -2}, {100, -2},
                                        {120, -2}, {-180, 4}, {-240, 4}, {-300, 4}, {-360, 6}, {-420, 8}, {300, -4},
                                        {-0.9, 0}, {-119.9, 2}})
    EXPECT_EQ(gui::_wheel_steps(r.delta), r.steps) << (r.delta ? *r.delta : -999);
  struct Ev {
    const char *num, *delta;
    int steps;
  };
  // Button 4 or 5 settles the answer and the delta is ignored: 4 with -300 goes up by 2, although
  // the delta alone would go down by 4. With another button number, or none, the delta counts, and
  // with neither nothing moves.
  for (const Ev& e : std::vector<Ev>{{"4", "??", -2}, {"5", "??", 2}, {"4", "-300", -2}, {"5", "300", 2},
                                      {"??", "-120", 2}, {"??", "??", 0}, {"1", "240", -4}})
    EXPECT_EQ(gui::_wheel_steps_event(e.num, e.delta), e.steps) << e.num << " " << e.delta;
}

TEST(GuiWheel, ScrollFrameScrollsByTheRuleAndEndsEveryEvent) {
  start_tk();
  gui::_init_fonts(".");
  gui::_register_app_styles();
  call({"toplevel", ".t"});
  call({"wm", "geometry", ".t", "300x300+0+0"});
  const std::string inner = gui::_scroll_frame(".t");
  // Much taller than the window, so there is room to scroll in both directions.
  call({"frame", inner + ".tall", "-height", 3000, "-width", 100, "-background", "#123456"});
  call({"pack", inner + ".tall"});
  call({"label", inner + ".lbl", "-text", "x"});
  call({"pack", inner + ".lbl"});
  const std::string cv = canvas_of(".t");
  int all_fired = 0;
  // The "all" tag comes last in a widget's binding order. This counter therefore stays at 0 only
  // if the container's own handler stops the event before it gets here.
  gui::bind("all", "<MouseWheel>", {}, [&](const gui::Fields&) {
    ++all_fired;
    return false;
  });
  show(".t");
  // The box of an empty canvas is an empty list; four numbers mean that the content has been laid
  // out and can be scrolled.
  ASSERT_TRUE(pump_until([&] { return call({cv, "bbox", "all"}).elements().size() == 4; }));
  // Tk delivers a generated wheel event to the focus window.
  call({"focus", "-force", inner + ".lbl"});
  tk({"update"});
  struct Row {
    int delta;
    long long px;  // down positive
  };
  // One step moves 20 pixels, so the 2 steps for -120 give 40, the 4 for -300 give 80 and the 8
  // for -420 give 160.
  for (const Row& r : std::vector<Row>{{-120, 40}, {-40, 40}, {-1, 40}, {100, -40}, {120, -40}, {-180, 80}, {-300, 80},
                                        {-420, 160}, {0, 0}}) {
    // Each row starts from the same place away from both ends, so no movement is cut short at an
    // edge.
    call({cv, "yview", "moveto", 0.4});
    const double before = call({cv, "canvasy", 0}).real();
    call({"event", "generate", inner + ".lbl", "<MouseWheel>", "-delta", r.delta});
    tk({"update"});
    // canvasy 0 is the content line now at the top of the view, so the difference is the distance
    // scrolled. It comes back as a real number and is rounded before the comparison.
    EXPECT_EQ(std::lround(call({cv, "canvasy", 0}).real() - before), r.px) << "delta " << r.delta;
  }
  // X11 wheel buttons: one notch whatever the delta the command is handed.
  for (const auto& [seq, num, px] : std::vector<std::tuple<std::string, std::string, long long>>{
           {"<Button-4>", "4", -40}, {"<Button-5>", "5", 40}}) {
    for (const std::string& w : {std::string(".t"), cv, inner}) {
      // The bound script is fetched and its placeholders are filled by hand, so a delta can be
      // given that the button event would not carry. A missing placeholder makes replace() throw.
      std::string script = tk({"bind", w, seq});
      script.replace(script.find("%b"), 2, num);
      // By the delta rule -360 would be 6 steps, or 120 pixels; the expected 40 shows that the
      // button number decides.
      script.replace(script.find("%D"), 2, "-360");
      call({cv, "yview", "moveto", 0.4});
      const double before = call({cv, "canvasy", 0}).real();
      const int code = std::stoi(tk({"catch", script}));
      EXPECT_EQ(code, 3) << "break";  // TCL_BREAK
      EXPECT_EQ(std::lround(call({cv, "canvasy", 0}).real() - before), px) << seq << " on " << w;
    }
    call({cv, "yview", "moveto", 0.4});
    const double before = call({cv, "canvasy", 0}).real();
    // The same again as an event on a label in the content, which shows that the wheel also works
    // over the widgets inside and not only over the three parts bound above.
    call({"event", "generate", inner + ".lbl", seq});
    tk({"update"});
    EXPECT_EQ(std::lround(call({cv, "canvasy", 0}).real() - before), px) << seq;
  }
  EXPECT_EQ(all_fired, 0);
  // A canvas resize gives the inner frame the new width.
  call({"wm", "geometry", ".t", "420x300"});
  // Canvas and scrollbar together fill the window exactly. The inner frame follows in a later
  // event, so it is waited for separately.
  ASSERT_TRUE(pump_until([&] { return tk_int({"winfo", "width", cv}) + tk_int({"winfo", "width", ".t.sb2"}) == 420; }));
  ASSERT_TRUE(pump_until([&] { return tk_int({"winfo", "width", inner}) == tk_int({"winfo", "width", cv}); }));
  EXPECT_GT(tk_int({"winfo", "width", inner}), 380);
  // Short content never moves.
  call({"toplevel", ".s"});
  call({"wm", "geometry", ".s", "300x300+400+0"});
  const std::string short_inner = gui::_scroll_frame(".s");
  call({"label", short_inner + ".l", "-text", "short"});
  call({"pack", short_inner + ".l"});
  show(".s");
  pump_ms(200);
  call({"focus", "-force", short_inner + ".l"});
  // The same event moves the tall content by 40 pixels; here everything fits, so the view has to
  // stay at 0.
  call({"event", "generate", short_inner + ".l", "<MouseWheel>", "-delta", -120});
  tk({"update"});
  EXPECT_EQ(call({canvas_of(".s"), "canvasy", 0}).real(), 0.0);
  EXPECT_EQ(all_fired, 0);
}

TEST(GuiWheel, AutoWrapFollowsTheContainer) {
  start_tk();
  call({"frame", ".c", "-width", 400, "-height", 60});
  // Without this the frame would shrink to fit its labels, and the widths set below would have no
  // effect.
  call({"pack", "propagate", ".c", 0});
  call({"pack", ".c"});
  int synced = 0;
  // Bound before the labels are registered: had they replaced the container's handler instead of
  // adding to it, the count would stay at 0.
  gui::bind(".c", "<Configure>", {}, [&](const gui::Fields&) {
    ++synced;
    return false;
  });
  std::vector<std::string> labels;
  for (int i = 0; i < 3; ++i) {
    const std::string l = ".c.l" + std::to_string(i);
    call({"label", l, "-text", "wrap me", "-wraplength", 5});
    // The label's own path comes back, so the call can be used where a widget is being built.
    EXPECT_EQ(gui::_auto_wrap(l, ".c", 24), l);
    labels.push_back(l);
  }
  struct Row {
    int width;
    std::string wrap;
  };
  // The wrap length is the width less 24 on both sides: 400 gives 352 and 700 gives 652. At 128
  // the result would be 80, which is not taken, and the 352 of the row before stays; 129 gives 81
  // and is taken. The rows therefore depend on their order.
  for (const Row& r : std::vector<Row>{{400, "352"}, {128, "352"}, {129, "81"}, {700, "652"}}) {
    call({".c", "configure", "-width", r.width});
    ASSERT_TRUE(pump_until([&] { return tk_int({"winfo", "width", ".c"}) == r.width; }));
    tk({"update"});
    for (const std::string& l : labels) EXPECT_EQ(tk({l, "cget", "-wraplength"}), r.wrap) << r.width;
  }
  EXPECT_GE(synced, 4);  // the handler bound before them still runs
}

// --- tables: fonts, scaling, widths ------------------------------------------------------------

TEST(GuiLook, ColoursAndSettings) {
  // The expected colours are written out and not taken from the constants, so a change to one of
  // them has to be made here too.
  const std::vector<std::pair<std::string_view, std::string_view>> colours = {
      {gui::PAPER, "#f6f2ea"}, {gui::PANEL, "#fdfbf6"},    {gui::INK, "#222222"},        {gui::BODY, "#444444"},
      {gui::MUTED, "#666666"}, {gui::LINE, "#e0d9c8"},     {gui::ACCENT, "#46586f"},     {gui::CINNABAR, "#9e4233"},
      {gui::OKC, "#5f7d5c"},   {gui::ERRC, "#a0402f"},     {gui::CINNABAR_D, "#8a382b"}, {gui::RUN, "#46586f"},
  };
  for (const auto& [have, want] : colours) EXPECT_EQ(have, want);
  EXPECT_EQ(gui::OFFICIAL_SITE, QM_OFFICIAL_SITE);
  // The hint is put together from the account name, so a new name must reach this text as well.
  EXPECT_EQ(gui::HELP_HINT, "\n\n遇到问题？看帮助或关注公众号【" + std::string(gui::WECHAT_NAME) + "】留言。");
  EXPECT_FALSE(gui::WECHAT_NAME.empty());
  EXPECT_FALSE(gui::ABOUT_MAIL.empty());
  EXPECT_EQ(gui::APP_VERSION, "1.1.66");
}

TEST(GuiLook, ResolveTable) {
  const std::vector<std::string> linux_fonts = {"DejaVu Sans", "Noto Serif CJK SC", "Noto Sans CJK SC"};
  struct Row {
    std::string fam;
    std::vector<std::string> installed;
    std::string system, want;
  };
  // A face that is installed is kept, otherwise the system's substitute is used if that is
  // installed, otherwise the asked name comes back. Names are compared with case: "microsoft
  // yahei" does not count as "Microsoft YaHei", so the substitute wins. A face without a
  // substitute of its own gets the sans one on Linux. On FreeBSD and Windows the name is left
  // alone.
  for (const Row& r : std::vector<Row>{
           {"KaiTi", linux_fonts, "Linux", "Noto Serif CJK SC"},
           {"Microsoft YaHei", linux_fonts, "Linux", "Noto Sans CJK SC"},
           {"KaiTi", {"KaiTi", "Noto Serif CJK SC"}, "Linux", "KaiTi"},
           {"KaiTi", {"DejaVu Sans"}, "Linux", "KaiTi"},
           {"KaiTi", {"kaiti", "noto serif cjk sc"}, "Linux", "KaiTi"},
           {"Microsoft YaHei", {"microsoft yahei", "Noto Sans CJK SC"}, "Linux", "Noto Sans CJK SC"},
           {"Other Face", linux_fonts, "Linux", "Noto Sans CJK SC"},
           {"KaiTi", {"STKaiti", "PingFang SC"}, "Darwin", "STKaiti"},
           {"Microsoft YaHei", {"STKaiti", "PingFang SC"}, "Darwin", "PingFang SC"},
           {"KaiTi", linux_fonts, "Darwin", "KaiTi"},
           {"KaiTi", linux_fonts, "FreeBSD", "KaiTi"},
           {"Microsoft YaHei", linux_fonts, "Windows", "Microsoft YaHei"},
       })
    EXPECT_EQ(gui::_resolve(r.fam, r.installed, r.system), r.want) << r.fam << " on " << r.system;
}

TEST(GuiLook, NamedFontsUnderNotoCjk) {
  start_tk();
  // Asking for a font before the set-up is an error, and the failed request must not leave an
  // entry in the table.
  EXPECT_THROW(gui::font(gui::F_BODY), pyc::Error);
  EXPECT_TRUE(gui::_FONTS().empty());
  gui::_init_fonts(".");
  struct Row {
    std::string_view role;
    std::string family;
    int size;
    std::string weight;
  };
  const std::string serif = "Noto Serif CJK SC", sans = "Noto Sans CJK SC";
  const std::vector<Row> rows = {
      {gui::F_TITLE, serif, 20, "bold"},     {gui::F_HDR, serif, 13, "bold"},     {gui::F_BODY, sans, 12, "normal"},
      {gui::F_SMALL, sans, 10, "normal"},    {gui::F_SMALL_B, sans, 10, "bold"},  {gui::F_BTN, sans, 12, "bold"},
      {gui::F_STAT, serif, 12, "normal"},    {gui::F_SUBTITLE, sans, 11, "normal"}, {gui::F_CARD_HDR, serif, 13, "bold"},
      {gui::F_FOOT, sans, 10, "normal"},     {gui::F_DIALOG_TITLE, serif, 14, "bold"}, {gui::F_ICON, serif, 12, "bold"},
  };
  ASSERT_EQ(gui::_FONTS().size(), rows.size());
  std::set<std::string> names;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const std::string& f = gui::font(r.role);
    names.insert(f);
    // The table keeps the order of the rows above, so position and role are checked together.
    EXPECT_EQ(gui::_FONTS()[i].role, r.role);
    // "font actual" tells what Tk really draws with. A family that is not installed would show up
    // here as some other name.
    EXPECT_EQ(tk({"font", "actual", f, "-family"}), r.family) << r.role;
    EXPECT_EQ(tk({"font", "actual", f, "-size"}), std::to_string(r.size)) << r.role;
    EXPECT_EQ(tk({"font", "actual", f, "-weight"}), r.weight) << r.role;
  }
  // Twelve different names: two roles that shared a font could not be styled apart.
  EXPECT_EQ(names.size(), 12u);
  EXPECT_THROW(gui::font("F_MONO"), pyc::Error);
}

TEST(GuiLook, ScalingWorkedValuesAndResize) {
  start_tk();
  gui::_init_fonts(".");
  // Reads the size stored in the named font, which is the one that rescaling rewrites.
  auto size_of = [](std::string_view role) { return tk_int({"font", "configure", gui::font(role), "-size"}); };
  struct Row {
    std::string_view role;
    std::vector<long long> sizes;  // at 0.8, 0.85, 0.9, 0.95, 1.0
  };
  const std::vector<double> factors = {0.8, 0.85, 0.9, 0.95, 1.0};
  // Each size is the base times the factor, rounded, and not below 9. The title gives 20 x 0.85 =
  // 17, the dialog title 14 x 0.95 = 13.3, so 13, and the small font 10 x 0.8 = 8, raised to 9.
  for (const Row& r : std::vector<Row>{{gui::F_TITLE, {16, 17, 18, 19, 20}},
                                       {gui::F_DIALOG_TITLE, {11, 12, 13, 13, 14}},
                                       {gui::F_HDR, {10, 11, 12, 12, 13}},
                                       {gui::F_BODY, {10, 10, 11, 11, 12}},
                                       {gui::F_SUBTITLE, {9, 9, 10, 10, 11}},
                                       {gui::F_SMALL, {9, 9, 9, 10, 10}}})
    for (std::size_t i = 0; i < factors.size(); ++i) {
      // The factor drops from 1.0 back to 0.8 between two roles. The sizes still fit because they
      // are worked out from the base and not from the last result.
      gui::_apply_scale(factors[i]);
      EXPECT_EQ(size_of(r.role), r.sizes[i]) << r.role << " at " << factors[i];
    }
  gui::_apply_scale(0.875);
  EXPECT_EQ(size_of(gui::F_BODY), 10);  // 10.5 goes to the even 10
  EXPECT_EQ(gui::_CUR_SCALE(), 0.875);
  // Factors outside 0.8 to 1.0 are brought to the nearer end.
  gui::_apply_scale(0.3);
  EXPECT_EQ(gui::_CUR_SCALE(), 0.8);
  gui::_apply_scale(1.7);
  EXPECT_EQ(gui::_CUR_SCALE(), 1.0);

  gui::App app;
  // Waits until the window really has the width, then calls the resize handler itself, so the
  // checks after it do not depend on when an event arrives.
  auto resize_to = [&](int w) {
    call({"wm", "geometry", ".", std::to_string(w) + "x300"});
    ASSERT_TRUE(pump_until([&] { return tk_int({"winfo", "width", "."}) == w; }));
    app._on_resize();
  };
  show(".");
  resize_to(59);
  // Below 60 pixels the width is taken for a window not yet laid out, and no scale is recorded.
  EXPECT_FALSE(app._last_scale);
  resize_to(60);
  ASSERT_TRUE(app._last_scale);
  // The record holds the plain ratio to 900, here about 0.07, while the fonts get the limited
  // factor: 0.8 makes the title 16.
  EXPECT_DOUBLE_EQ(*app._last_scale, 60.0 / 900);
  EXPECT_EQ(size_of(gui::F_TITLE), 16);
  resize_to(900);
  EXPECT_EQ(size_of(gui::F_TITLE), 20);
  resize_to(885);
  // 885 / 900 is 0.983, too close to the recorded 1.0 to count, so record and fonts stay as they
  // are. The next width gives 0.978, which is far enough away to be recorded.
  EXPECT_EQ(*app._last_scale, 1.0);
  EXPECT_EQ(size_of(gui::F_BODY), 12);
  resize_to(880);
  EXPECT_DOUBLE_EQ(*app._last_scale, 880.0 / 900);
  resize_to(787);
  // 787 / 900 is 0.874, and 12 times that is 10.49, which rounds to 10.
  EXPECT_EQ(size_of(gui::F_BODY), 10);
  resize_to(1400);
  // The record goes above 1 although the fonts stop growing at full size.
  EXPECT_DOUBLE_EQ(*app._last_scale, 1400.0 / 900);
  EXPECT_EQ(size_of(gui::F_TITLE), 20);
  for (const gui::FontEntry& e : gui::_FONTS())
    for (const gui::FontBase& b : gui::_FONT_BASE)
      if (b.role == e.role) {
        // After all the rescaling the stored base sizes are unchanged; a base that drifted would
        // make later scales wrong.
        EXPECT_EQ(e.base, b.size) << e.role;
      }
}

TEST(GuiLook, GeoAndButtonWidths) {
  struct Geo {
    double scale;
    int w, h;
    std::string want;
  };
  // Both sides are multiplied by the factor, with 420 x 380 as the smallest result: 500 x 400 at
  // 0.8 would be 400 x 320 and is raised on both sides. 999 x 0.85 is 849.15 and gives 849.
  for (const Geo& g : std::vector<Geo>{{0.8, 640, 520, "512x416"}, {0.8, 500, 400, "420x380"},
                                       {1.0, 640, 520, "640x520"}, {1.0, 300, 200, "420x380"},
                                       {0.85, 999, 777, "849x660"}}) {
    gui::_apply_scale(g.scale);  // no named fonts yet: only the factor
    EXPECT_EQ(gui::_geo(g.w, g.h), g.want) << g.scale;
  }
  struct Width {
    std::string text;
    int pad, want;
  };
  // Wide characters count two columns, others one, then the padding is added, and the result is at
  // least 6. "上一步" is 6 + 2 = 8, "OK" is 2 + 2 = 4 and is raised to 6, and "选择文件夹…" is 10 + 1 + 2
  // = 13, as the ellipsis counts one. A character beyond U+FFFF is still one wide character and
  // not two.
  for (const Width& w : std::vector<Width>{{"上一步", 2, 8}, {"OK", 2, 6}, {"打开", 0, 6}, {"选择文件夹…", 2, 13},
                                           {"（：", 2, 6}, {"。。。", 2, 8}, {"𠀀𠀀𠀀", 2, 8}, {"abc 123", 2, 9},
                                           {"再处理一篇", 2, 12}, {"한글", 0, 6}, {"", 2, 6}})
    EXPECT_EQ(gui::_btn_display_width(w.text, w.pad), w.want) << w.text;
}

TEST(GuiLook, StylesAndPixels) {
  start_tk();
  gui::_init_fonts(".");
  gui::_register_app_styles();
  gui::_register_app_styles();  // twice is as once
  EXPECT_EQ(tk({"ttk::style", "theme", "use"}), "clam");
  struct Row {
    // An empty state asks for the normal look.
    std::string style, option, state, want;
  };
  for (const Row& r : std::vector<Row>{
           {"TButton", "-background", "", "#eae3d3"},
           {"TButton", "-foreground", "", "#222222"},
           {"TButton", "-background", "active", "#ded6c2"},
           {"TButton", "-background", "disabled", "#f0ece1"},
           {"TButton", "-font", "", gui::font(gui::F_BODY)},
           {"TButton", "-padding", "", "12 6"},
           {"Primary.TButton", "-background", "", "#9e4233"},
           {"Primary.TButton", "-foreground", "", "white"},
           {"Primary.TButton", "-background", "active", "#8a382b"},
           {"Primary.TButton", "-background", "disabled", "#c8a79f"},
           {"Primary.TButton", "-foreground", "disabled", "#f5e9e6"},
           {"Primary.TButton", "-font", "", gui::font(gui::F_BTN)},
           {"Primary.TButton", "-padding", "", "12 10"},
           {"Ghost.TButton", "-background", "", "#fdfbf6"},
           {"Ghost.TButton", "-foreground", "", "#46586f"},
           {"Ghost.TButton", "-background", "active", "#efe9db"},
           {"Ghost.TButton", "-background", "disabled", "#f4f0e6"},
           {"Ghost.TButton", "-font", "", gui::font(gui::F_SMALL)},
           {"Ghost.TButton", "-padding", "", "8 5"},
           {"Vertical.TScrollbar", "-background", "", "#d5ccb8"},
           {"Vertical.TScrollbar", "-troughcolor", "", "#f6f2ea"},
           {"Vertical.TScrollbar", "-bordercolor", "", "#f6f2ea"},
           {"Vertical.TScrollbar", "-arrowcolor", "", "#46586f"},
           {"Vertical.TScrollbar", "-arrowsize", "", "10"},
           {"Vertical.TScrollbar", "-gripcount", "", "0"},
           {"Vertical.TScrollbar", "-width", "", "9"},
           {"Vertical.TScrollbar", "-background", "active", "#bfb39a"},
           {"Vertical.TScrollbar", "-background", "pressed", "#46586f"},
       }) {
    std::vector<Value> words = {"ttk::style", "lookup", r.style, r.option};
    // The state is a word of its own and is left out when empty.
    if (!r.state.empty()) words.push_back(r.state);
    EXPECT_EQ(call(words).text(), r.want) << r.style << " " << r.option << " " << r.state;
  }
  EXPECT_EQ(tk({"ttk::style", "map", "Primary.TButton", "-background"}), "active #8a382b disabled #c8a79f");
  // Drawn: the pixels inside the padding show the style's colours.
  call({"ttk::button", ".p", "-text", "一键修正", "-style", "Primary.TButton"});
  call({"ttk::button", ".d", "-text", "完成", "-style", "Primary.TButton", "-state", "disabled"});
  call({"ttk::button", ".g", "-text", "选择论文所在的文件夹并导入其中的文档…", "-style", "Ghost.TButton"});
  call({"ttk::button", ".n", "-text", "上一步"});
  for (const char* w : {".p", ".d", ".g", ".n"}) call({"pack", w, "-padx", 10, "-pady", 10});
  call({"wm", "geometry", ".", "+0+0"});
  show(".");
  const fs::path shot = shoot_screen("styles");
  // Four pixels in from the left edge at half height lies inside the horizontal padding, so the
  // sample hits the button's face and not its caption.
  auto at = [&](const std::string& w) {
    return pixel(shot, tk_int({"winfo", "rootx", w}) + 4, tk_int({"winfo", "rooty", w}) + tk_int({"winfo", "height", w}) / 2);
  };
  EXPECT_EQ(at(".p"), "#9e4233");
  EXPECT_EQ(at(".d"), "#c8a79f");
  EXPECT_EQ(at(".g"), "#fdfbf6");
  EXPECT_EQ(at(".n"), "#eae3d3");
  // A Ghost button follows a rescale of its named font.
  const long long wide = tk_int({"winfo", "reqwidth", ".g"});
  gui::_apply_scale(0.8);
  tk({"update"});
  EXPECT_LT(tk_int({"winfo", "reqwidth", ".g"}), wide);
  gui::_apply_scale(1.0);
  tk({"update"});
  EXPECT_EQ(tk_int({"winfo", "reqwidth", ".g"}), wide);
}

TEST(GuiLook, IconOnTheRootAndALaterWindow) {
  start_tk();
  const fs::path icon = fs::path(QM_PROGRAM_DIR) / "assets" / "icon.png";
  ASSERT_TRUE(fs::is_regular_file(icon));
  // Gives the part of xprop's answer before the "=", which names the property and its type when
  // the property is set. The picture data after it is left out.
  auto net_icon = [](const std::string& win) {
    // Tk's wrapper window, the parent of the toplevel's own, carries the hints.
    auto tree = pyc::run_process({"xwininfo", "-children", "-id", tk({"winfo", "id", win})}, std::chrono::seconds(20));
    const auto at = tree.out.find("Parent window id: ");
    EXPECT_NE(at, std::string::npos) << tree.out;
    // The search text is 18 characters long; the window id starts right after it and runs to the
    // next blank.
    const std::string wrapper = tree.out.substr(at + 18, tree.out.find(' ', at + 18) - at - 18);
    auto r = pyc::run_process({"xprop", "-id", wrapper, "_NET_WM_ICON"}, std::chrono::seconds(20));
    return r.out.substr(0, r.out.find('='));
  };
  // Failures are silent.
  EXPECT_NO_THROW(gui::_apply_app_icon(".", true, scratch() / "missing.png"));
  // A folder where a picture file is expected.
  EXPECT_NO_THROW(gui::_apply_app_icon(".", true, scratch()));
  std::ofstream(scratch() / "bad.png") << "not a picture";
  EXPECT_NO_THROW(gui::_apply_app_icon(".", true, scratch() / "bad.png"));
  EXPECT_NO_THROW(gui::_apply_app_icon(".nosuch", true, icon));
  gui::_apply_app_icon(".", true, icon);
  show(".");
  EXPECT_EQ(net_icon("."), "_NET_WM_ICON(CARDINAL) ");
  // No icon call is made for this window, so the icon it shows comes from the one made for the
  // root.
  call({"toplevel", ".later"});
  show(".later");
  EXPECT_EQ(net_icon(".later"), "_NET_WM_ICON(CARDINAL) ");
}

// --- folders and the site link ------------------------------------------------------------------

TEST(GuiDesktop, OpenFolderAndSiteLabel) {
  start_tk();
  gui::_init_fonts(".");
  // Each call of xdg-open adds a line to this log; the checks below read what was asked to be
  // opened.
  const fs::path log = record_xdg_open();
  gui::App app;
  const fs::path dir = scratch() / "results";
  fs::create_directories(dir);
  std::ofstream(dir / "报告.docx") << "x";
  const fs::path cwd = fs::current_path();
  // Each opener is a detached child: wait for its line before the next, so
  // the log's order is the calls' order.
  std::size_t lines = 0;
  // A file opens the folder it lies in, a folder opens itself, and a bare relative name opens the
  // current directory.
  for (const fs::path& target : {dir / "报告.docx", dir, fs::path("relative.docx")}) {
    app._open_folder(target);
    ++lines;
    ASSERT_TRUE(pump_until([&] { return read_lines(log).size() == lines; }, 5000)) << target;
  }
  EXPECT_EQ(read_lines(log), (std::vector<std::string>{dir.string(), dir.string(), cwd.string()}));
  // The site link: its colours, and a click opens the site.
  const std::string lbl = gui::_site_label(".");
  call({"pack", lbl});
  show(".");
  EXPECT_EQ(tk({lbl, "cget", "-text"}), std::string(gui::OFFICIAL_SITE_TEXT));
  EXPECT_EQ(tk({lbl, "cget", "-foreground"}), "#185FA5");
  EXPECT_EQ(tk({lbl, "cget", "-cursor"}), "hand2");
  EXPECT_EQ(tk({lbl, "cget", "-font"}), gui::font(gui::F_SMALL));
  call({"event", "generate", lbl, "<Enter>"});
  EXPECT_EQ(tk({lbl, "cget", "-foreground"}), "#0c447c");
  call({"event", "generate", lbl, "<Leave>"});
  EXPECT_EQ(tk({lbl, "cget", "-foreground"}), "#185FA5");
  EXPECT_EQ(tk({lbl, "cget", "-background"}), "#f6f2ea");
  call({"event", "generate", lbl, "<Button-1>"});
  // Three lines are there from the folders, so the click adds the fourth.
  ASSERT_TRUE(pump_until([&] { return read_lines(log).size() == 4; }, 5000));
  EXPECT_EQ(read_lines(log).back(), QM_OFFICIAL_SITE);
  // Without xdg-open: returns normally.
  ::setenv("PATH", (scratch() / "tmp").c_str(), 1);
  // PATH now leads to a folder without the opener, and a failed start must not reach the caller.
  EXPECT_NO_THROW(app._open_folder(dir));
  // Every child was reaped.
  EXPECT_TRUE(pump_until([] { return zombies() == 0; }, 3000));
}

// --- about and help ----------------------------------------------------------------------------

namespace {

// In packing order, to be compared with label_texts, which leaves out rows without text such as
// the rules.
const std::vector<std::string> ABOUT_TEXTS = {
    "Q u i l l m a r r",
    "版本 v1.1.66",
    "以学校模板为准绳，为论文格式把脉。",
    "标题层级、字体字号、页边距、行距，参考文献与三线表，逐一对照，改至合乎规范。",
    "关于本软件",
    "论文安全 · 所有修正均在本机完成，论文不联网、不上传、不被收集。",
    "模板驱动 · 格式要求取自学校模板，批注说明为先，样式定义次之。",
};

// The order matters beyond the text comparison: the help window test picks out positions 2 and 13
// as the section headings.
std::vector<std::string> help_texts() {
  return {
      "使 用 帮 助",
      "将学校模板告知软件，导入论文后依向导循序而行，格式自可妥帖。",
      "一、怎么用",
      "1. 导入论文",
      "在主界面「文件选择」中导入待处理的论文（.docx / .doc / .wps）。有两个按钮：\n·「选择论文…」：逐个或按住 Ctrl "
      "多选文件；\n·「选择文件夹…」：若学生论文都放在同一个文件夹里，点它即可自动收齐该文件夹内的所有 Word "
      "文档，无需一篇篇选。\n下方会实时显示「已选择 N 篇论文」。导入后软件进入向导模式，引领你完成后续各步。",
      "2. 导入学校模板",
      "仍在「文件选择」处，选择学校下发的格式要求文件（Word "
      "模板或格式规范文档均可）。模板若带批注更佳：批注常写明具体要求，如「一级标题用黑体小二、居中」；软件以批注说明为先，"
      "故带批注者修正最贴近学校要求。",
      "3. 生成模板画像",
      "软件读取模板中的格式要求，生成「模板画像」——字体、字号、行距、页边距、标题层级等要素。",
      "4. 逐步确认",
      "软件分步呈现各项设定（标题层级、字体字号、页边距、缩进、行距、参考文献、三线表），逐一过目、确认即可。",
      "5. 生成报告",
      "确认完毕后，软件依模板修正论文，并生成报告，注明改动之处与未能确定之处。",
      "二、常见问题",
      "Q1 · 什么是「模板驱动」？没有模板可用吗？",
      "可用。未上传模板时，软件以通用规范（通用毕业论文格式）兜底；各校要求不一，上传本校模板，修正方更贴合。",
      "Q2 · 什么样的模板最好？一定要带批注吗？",
      "非必带，但带批注的学校官方模板效果最佳。软件定格式时，批注说明优先于样式定义：批注有明确要求则遵批注，无批注则读样式"
      "定义，样式亦无则以通用规范兜底。",
      "Q3 · 论文安全吗？会上传吗？",
      "请放心。所有修正均在本机完成，论文不联网、不上传任何服务器，亦不收集论文内容。",
      "Q4 · 学校模板特殊，或修正结果不尽如人意？",
      "欢迎关注公众号【" + std::string(gui::WECHAT_NAME) + "】留言，告知贵校情况，我们协助处理。",
      "Q5 · 学生论文很多，一篇篇选太麻烦？",
      "用「选择文件夹…」按钮：把学生论文统一放进一个文件夹，点此按钮，软件会自动收齐其中的全部 Word 文档（.docx / .doc / "
      ".wps），下方即时显示「已选择 N 篇论文」，随后可批量处理。\n注意：只扫描该文件夹内的文件，不会翻入其子文件夹，以免误选"
      "不相关的文档。",
  };
}

// The fonts come before the styles, because the styles refer to the named fonts and asking for one
// that is not set up throws.
void start_window_look() {
  start_tk();
  gui::_init_fonts(".");
  gui::_apply_app_icon(".", true, fs::path(QM_PROGRAM_DIR) / "assets" / "icon.png");
  gui::_register_app_styles();
  call({"wm", "withdraw", "."});  // no WM places windows: keep the root out of the pictures
}

// Wrap lengths of `inner`'s labels that carry text, in packing order.
std::vector<long long> wraps(const std::string& inner) {
  std::vector<long long> out;
  // The same selection as in label_texts, so a position here belongs to the text at that position
  // there.
  for (const std::string& w : call({"pack", "slaves", inner}).elements())
    if (tk({"winfo", "class", w}) == "Label" && !tk({w, "cget", "-text"}).empty())
      out.push_back(tk_int({w, "cget", "-wraplength"}));
  return out;
}

}  // namespace

TEST(GuiAboutHelp, AboutWindow) {
  start_window_look();
  const std::string top = gui::show_about(".");
  show(top);
  pump_ms(600);  // the delayed syncs
  EXPECT_EQ(tk({"wm", "title", top}), "关于 · Quillmarr·导师版");
  EXPECT_EQ(tk({"winfo", "width", top}), "565");
  EXPECT_EQ(tk({"winfo", "height", top}), "680");
  EXPECT_EQ(tk({"wm", "minsize", top}), "520 560");
  // Neither tied to the main window nor holding the grab, so the user can leave it open and go on
  // working.
  EXPECT_EQ(tk({"wm", "transient", top}), "");
  EXPECT_EQ(tk({"grab", "current"}), "");
  const std::string inner = inner_of(top);
  EXPECT_EQ(label_texts(inner), ABOUT_TEXTS);
  shoot_png(top, "about");
  // Rows 5, 7, 8, 9 wrap at the width of the inner frame less 2 x 44; 1, 2, 4 never.
  auto expect_wraps = [&] {
    const long long w = tk_int({"winfo", "width", inner}) - 88;
    // Seven values for nine rows: rows 3 and 6 are rules without text and are left out. The zeros
    // are rows 1, 2 and 4, which Tk does not wrap.
    EXPECT_EQ(wraps(inner), (std::vector<long long>{0, 0, 0, w, w, w, w}));
  };
  expect_wraps();
  const long long line = tk_int({"font", "metrics", gui::font(gui::F_HDR), "-linespace"});
  // The smallest size the window allows, and so the narrowest width at which the rows have to fit.
  call({"wm", "geometry", top, "520x560"});
  ASSERT_TRUE(pump_until([&] { return tk_int({"winfo", "width", top}) == 520; }));
  tk({"update"});
  expect_wraps();
  // The one-line row stays one line, however narrow the window.
  const std::string row4 = call({"pack", "slaves", inner}).elements().at(3);
  // A second line would add a whole line height, far more than the 4 pixels allowed here for the
  // label's border.
  EXPECT_LE(tk_int({"winfo", "reqheight", row4}), line + 4);
  // Styling: the rules and the colours.
  const auto slaves = call({"pack", "slaves", inner}).elements();
  EXPECT_EQ(tk({slaves.at(2), "cget", "-background"}), "#e0d9c8");
  EXPECT_EQ(tk({slaves.at(2), "cget", "-height"}), "1");
  EXPECT_EQ(tk({slaves.at(0), "cget", "-font"}), gui::font(gui::F_TITLE));
  EXPECT_EQ(tk({slaves.at(5), "cget", "-background"}), "#e0d9c8");
  EXPECT_EQ(tk({slaves.at(6), "cget", "-foreground"}), "#46586f");
  EXPECT_EQ(tk({slaves.at(6), "cget", "-font"}), gui::font(gui::F_HDR));
  EXPECT_EQ(pixel_of(inner, 2, 2), "#f6f2ea");
}

TEST(GuiAboutHelp, HelpWindow) {
  start_window_look();
  const std::string top = gui::show_help(".");
  show(top);
  pump_ms(600);
  EXPECT_EQ(tk({"wm", "title", top}), "使用帮助 · Quillmarr·导师版");
  EXPECT_EQ(tk({"winfo", "width", top}), "805");
  EXPECT_EQ(tk({"wm", "minsize", top}), "680 560");
  const std::string inner = inner_of(top);
  EXPECT_EQ(label_texts(inner), help_texts());
  shoot_png(top, "help");
  const auto slaves = call({"pack", "slaves", inner}).elements();
  // Entry titles: a fixed KaiTi 12 bold, not a named font.
  EXPECT_EQ(tk({slaves.at(5), "cget", "-font"}), "KaiTi 12 bold");
  EXPECT_EQ(tk({slaves.at(6), "cget", "-font"}), gui::font(gui::F_SUBTITLE));
  EXPECT_EQ(tk({slaves.at(3), "cget", "-foreground"}), "#46586f");
  // Every entry re-wraps to the inner width less 2 x 40; heading and motto never.
  auto expect_wraps = [&] {
    const long long w = tk_int({"winfo", "width", inner}) - 80;
    auto got = wraps(inner);
    // Ends the check if the number of labels differs, since the fixed positions read below would
    // then be wrong or out of range.
    ASSERT_EQ(got.size(), help_texts().size());
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[1], 0);
    EXPECT_EQ(got[2], 0);   // section heading
    EXPECT_EQ(got[13], 0);  // section heading
    for (std::size_t i = 3; i < got.size(); ++i)
      if (i != 13) {
        EXPECT_EQ(got[i], w) << i;
      }
  };
  expect_wraps();
  // Down to the minimum width. The wrap lengths are compared with the inner width read afresh, so
  // the check holds for both sizes.
  call({"wm", "geometry", top, "680x560"});
  ASSERT_TRUE(pump_until([&] { return tk_int({"winfo", "width", top}) == 680; }));
  tk({"update"});
  expect_wraps();
  // The wheel over any label scrolls the page; the closing space keeps 18 px.
  const std::string cv = canvas_of(top);
  const std::string some_label = slaves.at(8);
  call({"focus", "-force", some_label});
  call({"event", "generate", some_label, "<MouseWheel>", "-delta", -120});
  tk({"update"});
  // The page was at its top, so one notch leaves it at exactly 40.
  EXPECT_EQ(call({cv, "canvasy", 0}).real(), 40.0);
  // The pair of paddings is accepted with or without braces around it.
  EXPECT_EQ(tk({"pack", "info", slaves.back()}).find("-pady {0 18}") != std::string::npos ||
                tk({"pack", "info", slaves.back()}).find("-pady 0 18") != std::string::npos,
            true)
      << tk({"pack", "info", slaves.back()});
}

TEST(GuiAboutHelp, ClosedAtOnceTheDelayedSyncsWriteNothing) {
  start_window_look();
  ::testing::internal::CaptureStderr();
  const std::string a = gui::show_about(".");
  const std::string h = gui::show_help(".");
  // Short enough that the delayed width syncs are still pending when the windows are destroyed.
  pump_ms(50);
  call({"destroy", a});
  call({"destroy", h});
  // Longer than the 600 ms the other window tests allow for these syncs, so they have come due.
  // One that touched a destroyed label would have been reported on stderr.
  pump_ms(700);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Two calls, two windows.
  const std::string a1 = gui::show_about(".");
  const std::string a2 = gui::show_about(".");
  EXPECT_NE(a1, a2);
  call({"destroy", a1});
  // Closing one window must leave the other open, so the two may not share widgets.
  EXPECT_EQ(tk({"winfo", "exists", a2}), "1");
}
