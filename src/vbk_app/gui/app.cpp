// The window object's shared operations: the modal dialogs' window and
// scrolling body, the message dialog, folder opening, the window's temporary
// folders and its close.
#include <algorithm>
#include <memory>
#include <thread>

#include "engine/engine.hpp"
#include "gui.hpp"
#include "pyc/fs.hpp"
#include "pyc/num.hpp"
#include "pyc/proc.hpp"

namespace gui {

// Dialogs start in _dialog_window, which grabs and places an empty toplevel for the caller to
// fill; _modal then waits until that window is destroyed. Result folders are entered in a
// mutex-guarded list as pending and become held or adopted, which decides who removes them: the
// hold's deleter or a sweep. Closing marks the list closed, so no folder can be added, and
// _end_session clears the folders again after waiting for the workers.
App::App(std::string root_path) : root(std::move(root_path)) {}

// Swallows every error so that a catch block can call it without losing the exception it is about
// to rethrow; a window that is already gone is simply passed over.
void _drop_dialog(const std::string& top) noexcept {
  try {
    if (call({"winfo", "exists", top}).text() == "1") {
      call({"grab", "release", top});
      call({"destroy", top});
    }
  } catch (...) {
    // nothing is left to take away
  }
}

// A screen of 1920 x 1080 leaves 1880 x 1040. The lower bound of 1 keeps sizes positive on a tiny
// or misreported screen.
std::pair<long long, long long> _screen_room(const std::string& win) {
  constexpr long long FRAME_ROOM = 40;
  const long long sw = call({"winfo", "screenwidth", win}).integer();
  const long long sh = call({"winfo", "screenheight", win}).integer();
  return {std::max<long long>(1, sw - FRAME_ROOM), std::max<long long>(1, sh - FRAME_ROOM)};
}

// The size is cut first because the furthest place depends on it: with a room of 1880 and w = 565,
// x = 1500 becomes 1315. Negative places become 0. Without `sized` only "+x+y" is returned, so Tk
// keeps the window's natural size.
std::string _on_screen_geometry(const std::string& win, long long w, long long h, long long x, long long y,
                                bool sized) {
  const auto [room_w, room_h] = _screen_room(win);
  w = std::min(w, room_w);
  h = std::min(h, room_h);
  x = std::clamp<long long>(x, 0, std::max<long long>(0, room_w - w));
  y = std::clamp<long long>(y, 0, std::max<long long>(0, room_h - h));
  return (sized ? std::to_string(w) + "x" + std::to_string(h) : std::string()) + "+" + std::to_string(x) + "+" +
         std::to_string(y);
}

std::string _dialog_window(const std::string& owner, std::string_view name, const std::string& title,
                           std::optional<std::pair<int, int>> size, int dx, int dy) {
  const std::string top = child(owner, name);
  call({"toplevel", top});
  try {
    call({"wm", "title", top, title});
    call({top, "configure", "-background", PAPER});
    call({"wm", "transient", top, owner});
    call({"grab", "set", top});
    const long long x = call({"winfo", "rootx", owner}).integer() + dx;
    const long long y = call({"winfo", "rooty", owner}).integer() + dy;
    if (size) {
      // The size is read back from the text _geo returns, as the clamp needs numbers; a half that
      // does not parse falls back to the size passed in.
      const std::string geo = _geo(size->first, size->second);
      const std::size_t cross = geo.find('x');
      const long long w = pyc::parse_int(geo.substr(0, cross)).value_or(size->first);
      const long long h = pyc::parse_int(geo.substr(cross + 1)).value_or(size->second);
      call({"wm", "geometry", top, _on_screen_geometry(top, w, h, x, y, true)});
    } else {
      // The size is still unknown, so 1 x 1 stands in for it and only the top left corner is kept
      // on the screen for now.
      call({"wm", "geometry", top, _on_screen_geometry(top, 1, 1, x, y, false)});
      // The content is packed after this returns: once it is laid out, and
      // before the window is mapped, the place is moved to keep it whole on
      // the screen.
      call({"after", "idle", command(top, [top, x, y] {
              // Runs the pending layout, without which the requested size would not yet reflect
              // the packed content. The place is computed again from the original x and y.
              call({"update", "idletasks"});
              const long long w = call({"winfo", "reqwidth", top}).integer();
              const long long h = call({"winfo", "reqheight", top}).integer();
              call({"wm", "geometry", top, _on_screen_geometry(top, w, h, x, y, false)});
            })});
    }
  } catch (...) {
    // A half-built window left behind would keep its grab and block input to the rest of the
    // application.
    _drop_dialog(top);
    throw;
  }
  return top;
}

DialogBody _dialog_scroll_body(const std::string& parent) {
  DialogBody b{child(parent, "canvas"), child(parent, "vbar"), {}};
  call({"canvas", b.canvas, "-background", PAPER, "-highlightthickness", 0, "-yscrollincrement", WHEEL_INCREMENT,
        "-yscrollcommand", Value::list({b.vbar, "set"})});
  call({"ttk::scrollbar", b.vbar, "-orient", "vertical", "-style", "Vertical.TScrollbar", "-command",
        Value::list({b.canvas, "yview"})});
  call({"pack", b.canvas, "-side", "left", "-fill", "both", "-expand", 1});
  call({"pack", b.vbar, "-side", "right", "-fill", "y"});
  b.form = child(b.canvas, "form");
  call({"frame", b.form, "-background", PAPER});
  call({b.canvas, "create", "window", 0, 0, "-window", b.form, "-anchor", "nw"});
  // The scroll region follows the form's size, so content packed after this function returns can
  // be scrolled to as well.
  bind(b.form, "<Configure>", {}, [canvas = b.canvas](const Fields&) {
    call({canvas, "configure", "-scrollregion", call({canvas, "bbox", "all"})});
    return false;
  });
  // Reads the fields in the order the bind below lists them, button then delta. X11 reports the
  // wheel as buttons 4 and 5, other systems as a delta, so one handler serves both forms.
  const Handler wheel = [canvas = b.canvas](const Fields& f) {
    const int steps = _wheel_steps_event(f.at(0), f.at(1));
    if (steps != 0) call({canvas, "yview", "scroll", steps, "units"});
    return false;
  };
  for (const std::string& w : {b.canvas, b.form})
    for (const char* seq : {"<MouseWheel>", "<Button-4>", "<Button-5>"}) bind(w, seq, {"%b", "%D"}, wheel);
  return b;
}

// Returns the key of the pressed button, or none when the window goes away without one.
std::optional<std::string> App::_modal(const std::string& title, const std::string& text,
                                       const std::vector<std::pair<std::string, std::string>>& buttons) {
  // Shared with the button callbacks, so it stays valid for as long as any of them exists.
  auto result = std::make_shared<std::optional<std::string>>();
  const std::string top = _dialog_window(root, "modal", title, std::nullopt, 140, 120);

  const std::string msg = top + ".msg";
  call({"label", msg, "-text", text, "-background", PAPER, "-foreground", BODY, "-font", font(F_BODY), "-justify",
        "left", "-wraplength", 480});
  call({"pack", msg, "-padx", 24, "-pady", Value::list({20, 14})});
  const std::string row = top + ".row";
  call({"frame", row, "-background", PAPER});
  call({"pack", row, "-pady", Value::list({0, 18})});
  int n = 0;
  for (const auto& [key, caption] : buttons) {
    const std::string btn = row + ".b" + std::to_string(++n);
    call({"ttk::button", btn, "-text", caption, "-style", key == "ok" ? "Primary.TButton" : "TButton", "-command",
          command(btn, [result, key = key, top] {
            *result = key;
            call({"destroy", top});
          })});
    call({"pack", btn, "-side", "left", "-padx", 6});
  }
  // Tk keeps handling events during this wait, so other callbacks can change the window's state
  // before the caller continues.
  call({"tkwait", "window", top});
  return *result;
}

// --- the window's temporary folders -------------------------------------------------------------

namespace {

// A missing folder is no error here, so removing the same one twice does no harm.
void remove_tree(const std::string& folder) noexcept {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);  // a folder that stays is no failure of the caller
}

}  // namespace

std::string App::_make_result_folder(std::string_view prefix) {
  std::lock_guard<std::mutex> lock(folders_->mu);
  // Under the lock: the close either sees this folder or refuses it.
  if (folders_->closed) throw pyc::Error("RuntimeError", "窗口已关闭");
  std::string folder = pyc::make_temp_dir(prefix).string();
  folders_->listed[folder] = ResultFolderList::Kind::pending;
  return folder;
}

// The deleter captures the list and not `this`, so a hold may outlive the App. A held folder is
// skipped by the sweep and goes when the hold is given up.
FolderHold App::_hold_result_folder(std::string_view prefix) {
  std::string folder = _make_result_folder(prefix);
  std::shared_ptr<ResultFolderList> list = folders_;
  {
    std::lock_guard<std::mutex> lock(list->mu);
    list->listed[folder] = ResultFolderList::Kind::held;
  }
  return FolderHold(new std::string(std::move(folder)), [list](const std::string* p) {
    {
      // The lock covers only the list entry; the possibly slow deletion runs outside it.
      std::lock_guard<std::mutex> lock(list->mu);
      list->listed.erase(*p);
    }
    remove_tree(*p);
    delete p;
  });
}

// From here on a sweep may remove the folder unless _held_result_folders names it, so the caller
// must record it before the next sweep, as _on_batch_done does. An unlisted folder is ignored.
void App::_adopt_result_folder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(folders_->mu);
  if (auto it = folders_->listed.find(folder); it != folders_->listed.end())
    it->second = ResultFolderList::Kind::adopted;
}

void App::_remove_result_folder(const std::string& folder) noexcept {
  {
    std::lock_guard<std::mutex> lock(folders_->mu);
    folders_->listed.erase(folder);
  }
  remove_tree(folder);
}

// Collects first and removes after unlocking, because _remove_result_folder takes the same
// non-recursive mutex. Pending folders are left alone, as a step may still be writing there.
void App::_sweep_result_folders() {
  const std::vector<std::string> held = _held_result_folders();
  std::vector<std::string> gone;
  {
    std::lock_guard<std::mutex> lock(folders_->mu);
    for (const auto& [folder, kind] : folders_->listed)
      if (kind == ResultFolderList::Kind::adopted && std::find(held.begin(), held.end(), folder) == held.end())
        gone.push_back(folder);
  }
  for (const std::string& folder : gone) _remove_result_folder(folder);
}

// --- closing ---------------------------------------------------------------------------------

namespace {

// Every listed folder removed; the list is kept, so that a later pass
// removes again what a worker still wrote into one. Once closed, no new
// folder is made.
void close_folders(ResultFolderList& list) {
  std::lock_guard<std::mutex> lock(list.mu);
  list.closed = true;
  for (const auto& [folder, kind] : list.listed) remove_tree(folder);
}

}  // namespace

// Exported results no longer count: a saved mode has left the phase "fixed", and a moved check
// batch has lost its folder.
bool App::_unsaved_work() const {
  if (running || _unsaved_check) return true;
  const auto fixed = [this](const std::string& mode) {
    const auto it = _fix_phase.find(mode);
    return it != _fix_phase.end() && it->second == "fixed";
  };
  for (const auto& [mode, sets] : _fix_outs)
    if (!sets.empty() && fixed(mode)) return true;
  for (const auto& [key, folder] : _batch_tmp) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec) && (key == "check" || fixed(key))) return true;
  }
  return false;
}

void App::_on_close_request() {
  if (_unsaved_work() && !dialogs().yes_no(root, "确认退出", "结果尚未保存，确定退出？")) return;
  close_folders(*folders_);
  call({"destroy", root});
}

// Replaces Tk's default of destroying the window at once, so the close button goes through the
// question first.
void App::_install_close_guard() {
  call({"wm", "protocol", root, "WM_DELETE_WINDOW", command(root, [this] { _on_close_request(); })});
}

// Both waits share one deadline: with a bound of 2000 ms, 1500 spent on the steps leaves 500 for
// the background jobs. Workers still busy after that are not stopped, and the cleanup goes ahead.
void App::_end_session(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // Polled: the step's flag carries no notification.
  while ((running || batch_workers_ > 0) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    std::unique_lock<std::mutex> lock(bg_mu_);
    bg_cv_.wait_until(lock, deadline, [this] { return bg_running_ == 0; });
  }
  close_folders(*folders_);
  engine::cleanup_conv_dirs();
}

// A directory is opened itself; for a file, or a path that does not exist, its parent is opened.
void App::_open_folder(const std::filesystem::path& path) {
  try {
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(path, ec);
    if (ec) return;
    // Absolute either way, so that no name can read as an option of xdg-open.
    const std::filesystem::path folder = std::filesystem::is_directory(path, ec) ? abs : abs.parent_path();
    pyc::spawn_detached({"xdg-open", folder.string()});
  } catch (...) {
    // xdg-open missing or not startable: nothing to show, nothing to report
  }
}

}  // namespace gui
