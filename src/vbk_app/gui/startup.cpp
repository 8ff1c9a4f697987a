// The desktop start-up: Tk, the window, the update check and the main loop;
// and the poster that hands a newer version to the window.
#include "gui.hpp"
#include "update_check.hpp"

namespace gui {

namespace {

// How long a closed window's process waits for a step still running.
constexpr std::chrono::milliseconds SESSION_END_WAIT{60000};

}  // namespace

int main() {
  try {
    start();
  } catch (const ToolkitMissing&) {
    throw;
  } catch (const TclError& e) {
    throw pyc::Error("TclError", e.what());
  }
  call({"wm", "withdraw", "."});
  _init_fonts(".");
  _apply_app_icon(".", true);
  _register_app_styles();
  call({"wm", "deiconify", "."});
  // Never destroyed: the update check and background extractions may still
  // hold it while the process ends.
  App* app = new App(".", Hooks{});
  app->_install_close_guard();
  update_check::start_update_check(_update_poster(*app));
  const int status = main_loop();
  // The window is gone: what its step and extractions leave is removed
  // before the process ends (program entry ends it without waiting).
  app->_end_session(SESSION_END_WAIT);
  return status;
}

std::function<void(const std::string&, const std::string&)> _update_poster(App& app) {
  return [&app](const std::string& latest, const std::string& url) {
    try {
      post([&app, latest, url] { app._offer_update(latest, url); });
    } catch (const QueueClosed&) {
      // the window is gone: the offer is dropped
    }
  };
}

}  // namespace gui
