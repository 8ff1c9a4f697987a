// The remembered manual form read back at start-up: the window switches to
// the manual route and makes the form's profile current at once.
#include "gui.hpp"
#include "pyc/fs.hpp"
#include "pyc/text.hpp"

namespace gui {

namespace fs = std::filesystem;
using pyc::json::Json;

fs::path _manual_config_path() { return _settings_dir() / "manual_profile.json"; }

namespace {

constexpr std::size_t MAX_CONFIG_BYTES = 1 << 20;

// A remembered entry the form could have written: a non-empty text or a tick.
bool form_value(const Json& v) {
  return (v.is_string() && !v.get_ref<const std::string&>().empty()) || (v.is_boolean() && v.get<bool>());
}

}  // namespace

std::optional<Json> _load_manual_config(std::string* damage) {
  const auto damaged = [damage](std::string why) -> std::optional<Json> {
    if (damage) *damage = std::move(why);
    return std::nullopt;
  };
  try {
    const fs::path p = _manual_config_path();
    std::string bytes;
    try {
      // Opened without blocking and looked at on the descriptor: a FIFO or a
      // device planted at the name cannot stall the start.
      bytes = pyc::read_file(p, MAX_CONFIG_BYTES + 1);
    } catch (const pyc::Error& e) {
      if (e.kind() == "FileNotFoundError") return std::nullopt;  // nothing remembered
      return damaged(pyc::message_of(e));
    }
    if (bytes.size() > MAX_CONFIG_BYTES) return damaged("larger than 1 MiB: '" + p.string() + "'");
    if (!pyc::valid_utf8(bytes)) return damaged("not UTF-8: '" + p.string() + "'");
    std::optional<Json> cfg = pyc::json::loads(bytes);
    if (!cfg) return damaged("not JSON: '" + p.string() + "'");
    if (!cfg->is_object()) return damaged("not a JSON object: '" + p.string() + "'");
    if (auto it = cfg->find("values"); it != cfg->end()) {
      if (!it->is_object()) return damaged("\"values\" is not an object: '" + p.string() + "'");
      Json kept = Json::object();
      for (const auto& [k, v] : it->items())
        if (form_value(v)) kept[k] = v;
      *it = std::move(kept);
    }
    return cfg;
  } catch (const std::exception& e) {
    return damaged(pyc::message_of(e));
  }
}

void App::_save_manual_config(const Json& values) {
  try {
    const fs::path p = _manual_config_path();
    _make_dirs(p.parent_path());
    Json doc = Json::object();
    doc["values"] = values;
    doc["remember"] = true;
    pyc::write_file_atomic(p, pyc::json::dumps(doc));
  } catch (const std::exception& e) {
    _debug("[手动配置保存失败] " + pyc::message_of(e));
  }
}

void _delete_manual_config() {
  try {
    const fs::path p = _manual_config_path();
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) fs::remove(p, ec);
  } catch (...) {
    // nothing to report: the next start finds the file or not
  }
}

std::string _manual_values_key(const Json& values) {
  return _file_key(pyc::json::dumps(values, {.sort_keys = true}));
}

fs::path _manual_profile_file_for(const Json& values) {
  return pyc::temp_dir() / ("vbk_manual_profile_" + _manual_values_key(values) + ".json");
}

void App::_restore_manual_config() {
  if (hooks_.restore_manual_config) {
    hooks_.restore_manual_config(*this);
    return;
  }
  if (_tpl_locked) return;  // the remembered template wins
  std::string damage;
  const std::optional<Json> cfg = _load_manual_config(&damage);
  // A damaged file is as good as none and never stops the start; only the
  // diagnostics hear of it.
  if (!damage.empty()) _debug("[手动配置读取失败] " + damage);
  if (!cfg || cfg->empty()) return;
  const Json& values = pyc::json::member(*cfg, "values");

  _manual_form_values = values.is_object() ? values : Json::object();
  _manual_remember = true;
  input_mode.set("manual");
  _set_input_mode();
  const Json profile = _build_manual_profile(_manual_form_values);
  try {
    const fs::path out = pyc::temp_dir() / _MANUAL_AUTOLOAD_NAME;
    // Replaced whole through a file of our own beside it: a link planted at
    // the fixed name in the shared folder is replaced, never followed.
    pyc::write_file_atomic(out, pyc::json::dumps(profile, {.indent = 2}));
    manual_profile_path = out.string();
    _manual_filled = true;
    profile_path.set(out.string());
    _profile_confirmed = true;
  } catch (const std::exception& e) {
    _debug("[手动配置自动载入失败] " + pyc::message_of(e));
  }
  _update_profile_box();
  if (_manual_filled) {
    // The mode switch painted the form as not yet filled.
    _refresh_manual_status();
    _refresh_wizard();
  }
}

}  // namespace gui
