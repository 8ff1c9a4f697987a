// The update offer: the question a newer version brings, and its download
// page handed to the system's web browser on yes.
#include "gui.hpp"
#include "pyc/proc.hpp"

namespace gui {

void App::_offer_update(const std::string& latest, const std::string& url) {
  if (hooks_.offer_update) {
    hooks_.offer_update(*this, latest, url);
    return;
  }
  if (latest.empty()) return;
  try {
    const std::string text =
        "检测到新版本 v" + latest + "（当前 v" + std::string(APP_VERSION) + "）。\n\n是否前往下载页更新？";
    if (!dialogs().yes_no(root, "发现新版本", text) || url.empty()) return;
    // The address the update check passed (https on the maker's site), as one argument.
    pyc::spawn_detached({"xdg-open", url});
  } catch (...) {
    // no question box, no browser: the window carries on
  }
}

}  // namespace gui
