// The window tests' harness: an Xvfb of the test's own (-displayfd, one fixed
// screen at 96 dpi, no TCP), a scratch HOME and temporary folder, the real Tk
// started on it, event pumping, screenshots (xwd through ImageMagick's convert)
// and pixels read at widget coordinates. CTest runs each case as its own
// process, so every case gets a fresh server and interpreter.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui/gui.hpp"
#include "pyc/proc.hpp"
#include "support/fixtures.hpp"

// Tk, Tcl, fontconfig and Xlib keep their caches for the process's life.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libtcl8.6.so\nleak:libtk8.6.so\nleak:libX11.so\nleak:libXft.so\n";
}

namespace gui_harness {

namespace fs = std::filesystem;

// The scratch folder of this process: home/, tmp/ and bin/ inside.
inline fs::path& scratch() {
  static fs::path p;
  return p;
}

// Starts an Xvfb with one screen of `screen` ("WxHxD") at 96 dpi, no TCP,
// ending with this process; gives its pid and sets `number` to its display
// number (empty when it did not start).
inline pid_t spawn_xvfb(const std::string& screen, std::string& number) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
    ::close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-dpi", "96", "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  number.clear();
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  return pid;
}

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/qm_gui_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    scratch() = tmpl;
    for (const char* d : {"home", "tmp", "bin"}) fs::create_directories(scratch() / d);
    ::setenv("HOME", (scratch() / "home").c_str(), 1);
    ::setenv("TMPDIR", (scratch() / "tmp").c_str(), 1);
    std::string number;
    pid_ = spawn_xvfb("1280x1024x24", number);
    ASSERT_GE(pid_, 0);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(scratch(), ec);
  }

 private:
  pid_t pid_ = -1;
};

inline ::testing::Environment* const xvfb_env = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// Tk on this process's display, with the build's program folder.
inline void start_tk() { gui::start(fs::path(QM_PROGRAM_DIR)); }

inline void pump_ms(int ms) {
  gui::pump([] { return false; }, ms);
}
inline bool pump_until(const std::function<bool()>& done, int ms = 3000) { return gui::pump(done, ms); }

inline std::string tk(std::initializer_list<gui::Value> words) { return gui::eval(words); }
inline long long tk_int(std::initializer_list<gui::Value> words) { return gui::call(words).integer(); }

// Maps `win` and waits until it is viewable and its pending layout is done.
inline void show(const std::string& win) {
  ASSERT_TRUE(pump_until([&] { return tk({"winfo", "viewable", win}) == "1"; })) << win << " never mapped";
  tk({"update"});
  pump_ms(30);
}

// A picture of the whole screen as an .xwd file; gives its path.
inline fs::path shoot_screen(const std::string& name) {
  const fs::path out = scratch() / (name + ".xwd");
  auto r = pyc::run_process({"xwd", "-root", "-silent", "-out", out.string()}, std::chrono::seconds(20));
  EXPECT_EQ(r.status, 0) << r.err;
  return out;
}

// The window `win` saved as PNG under the build tree's shots folder.
inline fs::path shoot_png(const std::string& win, const std::string& name) {
  tk({"update"});
  const std::string id = tk({"winfo", "id", win});
  const fs::path xwd = scratch() / (name + ".xwd");
  auto r = pyc::run_process({"xwd", "-id", id, "-silent", "-out", xwd.string()}, std::chrono::seconds(20));
  EXPECT_EQ(r.status, 0) << r.err;
  fs::create_directories(QM_SHOTS_DIR);
  const fs::path png = fs::path(QM_SHOTS_DIR) / (name + ".png");
  r = pyc::run_process({"/usr/bin/convert", xwd.string(), png.string()}, std::chrono::seconds(30));
  EXPECT_EQ(r.status, 0) << r.err;
  return png;
}

// The colour "#rrggbb" at screen point (x, y) of an .xwd picture.
inline std::string pixel(const fs::path& xwd, long long x, long long y) {
  auto r = pyc::run_process({"/usr/bin/convert", xwd.string(), "-crop",
                             "1x1+" + std::to_string(x) + "+" + std::to_string(y), "-depth", "8", "txt:-"},
                            std::chrono::seconds(30));
  EXPECT_EQ(r.status, 0) << r.err;
  const auto hash = r.out.find('#', r.out.find('\n'));
  if (hash == std::string::npos) return {};
  std::string c = r.out.substr(hash, 7);
  for (char& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return c;
}

// The colour at (dx, dy) inside widget `w`, from a fresh screen picture.
inline std::string pixel_of(const std::string& w, long long dx, long long dy) {
  tk({"update"});
  const fs::path shot = shoot_screen("px");
  return pixel(shot, tk_int({"winfo", "rootx", w}) + dx, tk_int({"winfo", "rooty", w}) + dy);
}

// A recording stand-in for xdg-open, first on PATH: appends its argument to
// the file it gives back.
inline fs::path record_xdg_open() {
  const fs::path log = scratch() / "xdg-open.log";
  const fs::path bin = scratch() / "bin" / "xdg-open";
  {
    std::ofstream f(bin);
    f << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
  }
  fs::permissions(bin, fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  ::setenv("PATH", ((scratch() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  return log;
}

inline std::vector<std::string> read_lines(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream f(p);
  for (std::string line; std::getline(f, line);) out.push_back(line);
  return out;
}

// The real Tk with a bare root, ready for an App: earlier windows gone, the
// test's dialogs in place, the window's fonts and styles registered.
inline void fresh_root(std::unique_ptr<gui::Dialogs> dialogs) {
  start_tk();
  for (const std::string& c : gui::call({"winfo", "children", "."}).elements()) gui::call({"destroy", c});
  gui::set_dialogs(std::move(dialogs));
  if (gui::_FONTS().empty()) gui::_init_fonts(".");
  gui::_register_app_styles();
}

// Writes `bytes` at `p`, its folders made first.
inline fs::path write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

// A copy of a corpus template in the scratch folder, under its own name or `as`.
inline fs::path corpus_copy(const std::string& name, const std::string& as = "") {
  const fs::path out = scratch() / "tpl" / (as.empty() ? name : as);
  fs::create_directories(out.parent_path());
  fs::copy_file(qmtest::corpus_path("templates/" + name), out, fs::copy_options::overwrite_existing);
  return out;
}

inline std::string cget(const std::string& w, const char* opt) { return tk({w, "cget", opt}); }

// Every widget below `w`, depth first.
inline std::vector<std::string> descendants(const std::string& w) {
  std::vector<std::string> out;
  for (const std::string& c : gui::call({"winfo", "children", w}).elements()) {
    out.push_back(c);
    for (const std::string& d : descendants(c)) out.push_back(d);
  }
  return out;
}

// Whether the window's diagnostics hold `line` as one whole line.
inline bool has_line(const gui::App& a, const std::string& line) {
  for (const std::string& m : a._msgs())
    if (m == line) return true;
  return false;
}

// The open top-level window titled `title`, "" when there is none.
inline std::string toplevel(const std::string& title) {
  for (const std::string& c : gui::call({"winfo", "children", "."}).elements())
    if (tk({"winfo", "class", c}) == "Toplevel" && tk({"wm", "title", c}) == title) return c;
  return "";
}

// Runs `act` on the next top-level window titled `title` once it is mapped
// and updated, polling every 20 ms from the event loop (so also from inside
// that window's own wait).
inline void when_shown(const std::string& title, std::function<void(const std::string&)> act) {
  auto poll = std::make_shared<std::function<void()>>();
  std::weak_ptr<std::function<void()>> weak = poll;
  *poll = [title, act = std::move(act), weak] {
    const std::string top = toplevel(title);
    if (top.empty() || tk({"winfo", "viewable", top}) != "1") {
      if (auto p = weak.lock()) gui::after(".", 20, [p] { (*p)(); });
      return;
    }
    tk({"update"});
    act(top);
  };
  static std::vector<std::shared_ptr<std::function<void()>>> held;  // alive until the process ends
  held.push_back(poll);
  gui::after(".", 20, [poll] { (*poll)(); });
}

// Answers the next modal dialog titled `title` by the button labelled `label`
// (a picture of it first when `shot` is named); records the dialog's text.
inline void answer_modal(const std::string& title, const std::string& label, std::string* text,
                         const std::string& shot = "") {
  when_shown(title, [label, text, shot](const std::string& top) {
    for (const std::string& d : descendants(top)) {
      if (tk({"winfo", "class", d}) == "Label" && text) *text = cget(d, "-text");
    }
    if (!shot.empty()) shoot_png(top, shot);
    for (const std::string& d : descendants(top))
      if (tk({"winfo", "class", d}) == "TButton" && cget(d, "-text") == label) {
        gui::call({d, "invoke"});  // the dialog is gone after it
        return;
      }
  });
}

// The whole screen as PNG under the build tree's shots folder.
inline fs::path shoot_screen_png(const std::string& name) {
  tk({"update"});
  const fs::path xwd = shoot_screen(name);
  fs::create_directories(QM_SHOTS_DIR);
  const fs::path png = fs::path(QM_SHOTS_DIR) / (name + ".png");
  auto r = pyc::run_process({"/usr/bin/convert", xwd.string(), png.string()}, std::chrono::seconds(30));
  EXPECT_EQ(r.status, 0) << r.err;
  return png;
}

// The standard dialogs of a test: every box recorded as (title, text), the
// pickers answered from a queue (an empty queue is a cancel), yes/no answered
// from a queue of its own (no once it is empty); each save dialog's title,
// offered name, starting folder, extension and file types recorded.
struct RecordingDialogs : gui::Dialogs {
  std::vector<std::pair<std::string, std::string>>* shown;
  std::vector<std::string>* picks;
  std::vector<bool>* answers = nullptr;
  std::vector<std::vector<std::string>>* save_asks = nullptr;
  std::optional<std::string> pick() {
    if (picks->empty()) return std::nullopt;
    std::string p = picks->front();
    picks->erase(picks->begin());
    return p;
  }
  std::optional<std::string> open_file(const std::string&, const std::string&, const std::vector<gui::FileType>&,
                                       const std::string&) override {
    return pick();
  }
  std::optional<std::string> choose_directory(const std::string&, const std::string&, const std::string&) override {
    return pick();
  }
  std::optional<std::string> save_file(const std::string&, const std::string& title, const std::string& initial_file,
                                       const std::string& initial_dir, const std::string& default_ext,
                                       const std::vector<gui::FileType>& types) override {
    if (save_asks) {
      std::vector<std::string> ask{title, initial_file, initial_dir, default_ext};
      for (const gui::FileType& t : types)
        for (const std::string& p : t.patterns) ask.push_back(t.label + " " + p);
      save_asks->push_back(ask);
    }
    return pick();
  }
  void info(const std::string&, const std::string& title, const std::string& text) override {
    shown->emplace_back(title, text);
  }
  void error(const std::string&, const std::string& title, const std::string& text) override {
    shown->emplace_back(title, text);
  }
  bool yes_no(const std::string&, const std::string& title, const std::string& text) override {
    shown->emplace_back(title, text);
    if (!answers || answers->empty()) return false;
    const bool yes = answers->front();
    answers->erase(answers->begin());
    return yes;
  }
};

// The real main window on a fresh root with recording dialogs, mapped; the
// hooks hold stand-ins only where a test names them.
struct RecordedWindow {
  std::vector<std::pair<std::string, std::string>> shown;
  std::vector<std::string> picks;
  std::vector<bool> answers;
  std::vector<std::vector<std::string>> save_asks;
  std::unique_ptr<gui::App> app;
  // `d`: recording dialogs of the test's own kind (they get the two queues).
  explicit RecordedWindow(gui::Hooks hooks = {}, std::unique_ptr<RecordingDialogs> d = nullptr) {
    if (!d) d = std::make_unique<RecordingDialogs>();
    d->shown = &shown;
    d->picks = &picks;
    d->answers = &answers;
    d->save_asks = &save_asks;
    fresh_root(std::move(d));
    app = std::make_unique<gui::App>(".", std::move(hooks));
    show(".");
    pump_ms(40);
  }
  ~RecordedWindow() {
    gui::set_dialogs(nullptr);
    static std::vector<std::unique_ptr<gui::App>> kept;  // root callbacks may still name it
    kept.push_back(std::move(app));
  }
  gui::App& operator*() { return *app; }
};

}  // namespace gui_harness
