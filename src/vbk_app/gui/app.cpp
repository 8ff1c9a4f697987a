// The window object's shared operations: the modal dialog and folder opening.
#include <memory>

#include "gui.hpp"
#include "pyc/proc.hpp"

namespace gui {

App::App(std::string root_path) : root(std::move(root_path)) {}

std::optional<std::string> App::_modal(const std::string& title, const std::string& text,
                                       const std::vector<std::pair<std::string, std::string>>& buttons) {
  auto result = std::make_shared<std::optional<std::string>>();
  const std::string top = child(root, "modal");
  call({"toplevel", top});
  call({"wm", "title", top, title});
  call({top, "configure", "-background", PAPER});
  call({"wm", "transient", top, root});
  call({"grab", "set", top});
  const long long x = call({"winfo", "rootx", root}).integer() + 140;
  const long long y = call({"winfo", "rooty", root}).integer() + 120;
  call({"wm", "geometry", top, "+" + std::to_string(x) + "+" + std::to_string(y)});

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
