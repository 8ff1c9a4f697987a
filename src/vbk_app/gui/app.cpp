// The window object's shared operations: the modal dialogs' window and
// scrolling body, the message dialog and folder opening.
#include <algorithm>
#include <memory>

#include "gui.hpp"
#include "pyc/num.hpp"
#include "pyc/proc.hpp"

namespace gui {

App::App(std::string root_path) : root(std::move(root_path)) {}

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

std::pair<long long, long long> _screen_room(const std::string& win) {
  constexpr long long FRAME_ROOM = 40;
  const long long sw = call({"winfo", "screenwidth", win}).integer();
  const long long sh = call({"winfo", "screenheight", win}).integer();
  return {std::max<long long>(1, sw - FRAME_ROOM), std::max<long long>(1, sh - FRAME_ROOM)};
}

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
      const std::string geo = _geo(size->first, size->second);
      const std::size_t cross = geo.find('x');
      const long long w = pyc::parse_int(geo.substr(0, cross)).value_or(size->first);
      const long long h = pyc::parse_int(geo.substr(cross + 1)).value_or(size->second);
      call({"wm", "geometry", top, _on_screen_geometry(top, w, h, x, y, true)});
    } else {
      call({"wm", "geometry", top, _on_screen_geometry(top, 1, 1, x, y, false)});
      // The content is packed after this returns: once it is laid out, and
      // before the window is mapped, the place is moved to keep it whole on
      // the screen.
      call({"after", "idle", command(top, [top, x, y] {
              call({"update", "idletasks"});
              const long long w = call({"winfo", "reqwidth", top}).integer();
              const long long h = call({"winfo", "reqheight", top}).integer();
              call({"wm", "geometry", top, _on_screen_geometry(top, w, h, x, y, false)});
            })});
    }
  } catch (...) {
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
  bind(b.form, "<Configure>", {}, [canvas = b.canvas](const Fields&) {
    call({canvas, "configure", "-scrollregion", call({canvas, "bbox", "all"})});
    return false;
  });
  const Handler wheel = [canvas = b.canvas](const Fields& f) {
    const int steps = _wheel_steps_event(f.at(0), f.at(1));
    if (steps != 0) call({canvas, "yview", "scroll", steps, "units"});
    return false;
  };
  for (const std::string& w : {b.canvas, b.form})
    for (const char* seq : {"<MouseWheel>", "<Button-4>", "<Button-5>"}) bind(w, seq, {"%b", "%D"}, wheel);
  return b;
}

std::optional<std::string> App::_modal(const std::string& title, const std::string& text,
                                       const std::vector<std::pair<std::string, std::string>>& buttons) {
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
  call({"tkwait", "window", top});
  return *result;
}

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
