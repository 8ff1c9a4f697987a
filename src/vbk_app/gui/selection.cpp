// The choices of the left card: theses, a folder of theses, the template, the
// format source, the three-line default, the profile box, and the template
// lock with its background extraction.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <thread>

#include "engine/engine.hpp"
#include "gui.hpp"
#include "pyc/fs.hpp"
#include "pyc/text.hpp"

namespace gui {

namespace fs = std::filesystem;

namespace {

const std::vector<FileType>& word_types() {
  static const std::vector<FileType> types = {{"Word 文档", {"*.docx", "*.doc", "*.wps"}},
                                              {"所有文件", {"*.*"}}};
  return types;
}

// Whether a file named `name` may be taken as a thesis: a Word extension in
// any ASCII case, and neither one of Word's lock files ("~$…") nor a hidden
// file (".…").
bool thesis_name(const std::string& name) {
  if (name.starts_with("~$") || name.starts_with(".")) return false;
  const std::string low = pyc::ascii_lower(name);
  return low.ends_with(".docx") || low.ends_with(".doc") || low.ends_with(".wps");
}

// The file names of `paths`, one a line: the first `shown` of them and, for
// more, a last line that counts them all.
std::string name_lines(const std::vector<std::string>& paths, std::size_t shown = 8) {
  std::string out;
  for (std::size_t i = 0; i < paths.size() && i < shown; ++i) out += (i ? "\n" : "") + pyc::basename(paths[i]);
  if (paths.size() > shown) out += "\n…（共 " + std::to_string(paths.size()) + " 个）";
  return out;
}

// Why a pick left files out, told after their names.
constexpr std::string_view NOT_THESIS_HINT =
    "只导入 Word 文档（.docx / .doc / .wps）；以 ~$ 开头的是 Word 打开文档时留下的临时文件，以 . 开头的是隐藏文件，都不是论文。";

}  // namespace

bool _is_file(const fs::path& p) noexcept {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

void _make_dirs(const fs::path& p) {
  if (p.empty()) return;
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw pyc::os_error(EEXIST, p);
  }
  if (p.has_parent_path() && p.parent_path() != p) _make_dirs(p.parent_path());
  if (::mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) throw pyc::os_error(errno, p);
}

fs::path _settings_dir() {
  fs::path home;
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
    home = h;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  return home / ".vbk_mentor";
}

std::string _clip(const std::optional<std::string>& s, std::size_t n) {
  if (!s || s->empty()) return "";
  const std::u32string cps = pyc::to_u32(*s);
  if (cps.size() <= n) return *s;
  return pyc::to_utf8(std::u32string_view(cps).substr(0, n - 1)) + "…";
}

// --- theses and template --------------------------------------------------------------

void App::_pick_input() {
  const std::vector<std::string> files =
      dialogs().open_files(root, "选择待处理论文（可多选批量导入）", word_types(), "");
  if (files.empty()) return;
  std::vector<std::string> taken, skipped;
  for (const std::string& f : files) (thesis_name(pyc::basename(f)) && _is_file(f) ? taken : skipped).push_back(f);
  if (taken.empty()) {
    dialogs().info(root, "未导入论文",
                   "所选文件都不是可处理的论文，未导入：\n" + name_lines(skipped) + "\n\n" + std::string(NOT_THESIS_HINT));
    return;
  }
  thesis_paths = std::move(taken);
  thesis_path.set(thesis_paths.front());
  _update_thesis_status();
  if (!skipped.empty())
    dialogs().info(root, "部分文件未导入",
                   "已导入 " + std::to_string(thesis_paths.size()) + " 篇论文；以下文件不是可处理的论文，已跳过：\n" +
                       name_lines(skipped) + "\n\n" + std::string(NOT_THESIS_HINT));
}

std::vector<std::string> _folder_word_files(const std::string& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());  // by bytes: std::string compares as unsigned char
  std::vector<std::string> taken;
  for (const std::string& name : names) {
    if (!thesis_name(name)) continue;
    std::string joined = (fs::path(dir) / name).string();
    if (_is_file(joined)) taken.push_back(std::move(joined));  // a link counts by what it names
  }
  return taken;
}

void App::_pick_folder() {
  const std::optional<std::string> dir =
      dialogs().choose_directory(root, "选择论文所在文件夹（自动导入其中所有 Word 文档）", "");
  if (!dir) return;
  // A folder that cannot be listed fails here, before anything changed.
  std::vector<std::string> taken = _folder_word_files(*dir);
  if (taken.empty()) {
    dialogs().info(root, "文件夹内无文档", "该文件夹中没有找到 Word 文档（.docx / .doc / .wps）。\n请确认论文已放在此文件夹下。");
    return;
  }
  thesis_paths = std::move(taken);
  thesis_path.set(thesis_paths.front());
  _update_thesis_status();
}

void App::_pick_template() {
  const std::optional<std::string> p = dialogs().open_file(root, "选择学校模板", word_types(), "");
  if (!p) return;
  ++_source_gen;
  template_path.set(*p);
  call({_template_name, "configure", "-text", _clip(pyc::basename(*p)), "-foreground", INK});
  call({_tpl_dot, "configure", "-text", "✓", "-foreground", OKC});
  call({_tpl_lbl, "configure", "-text", "模板已选择", "-foreground", INK});
  _profile_abandoned = false;
  _profile_confirmed = false;
  if (_tpl_locked) _save_template_lock(*p);
  _refresh_wizard();
}

void App::_update_thesis_status() {
  const std::size_t n = thesis_paths.size();
  if (n == 0) {
    call({_thesis_dot, "configure", "-text", "○", "-foreground", MUTED});
    call({_thesis_lbl, "configure", "-text", "未选择论文", "-foreground", MUTED});
    call({_thesis_name, "configure", "-text", "可多选，或整文件夹批量导入（.docx / .doc / .wps）", "-foreground",
          MUTED});
    return;
  }
  const std::string first = pyc::basename(thesis_paths.front());
  call({_thesis_dot, "configure", "-text", "✓", "-foreground", OKC});
  call({_thesis_lbl, "configure", "-text", "已选择 " + std::to_string(n) + " 篇论文", "-foreground", INK});
  const std::string shown = n == 1 ? first : "已选 " + std::to_string(n) + " 篇：" + first + " …";
  call({_thesis_name, "configure", "-text", _clip(shown), "-foreground", INK});
}

void App::_set_input_mode() {
  const auto shown = [](const std::string& w) { return call({"winfo", "manager", w}).text() == "pack"; };
  ++_source_gen;
  if (input_mode.get() == "manual") {
    if (shown(_template_box)) call({"pack", "forget", _template_box});
    if (!shown(_manual_frame))
      call({"pack", _manual_frame, "-fill", "x", "-padx", 10, "-pady", Value::list({4, 6}), "-after", _mode_frame});
    _refresh_manual_status();
  } else {
    if (shown(_manual_frame)) call({"pack", "forget", _manual_frame});
    if (!shown(_template_box))
      call({"pack", _template_box, "-fill", "x", "-padx", 14, "-pady", Value::list({2, 2}), "-after", _mode_frame});
    _manual_filled = false;
    manual_profile_path.clear();
    profile_path.set("");
    _refresh_manual_status();
    // The manual profile just forgotten must not stay announced.
    _update_profile_box();
  }
  _refresh_wizard();
}

// --- the profile box and the three-line default --------------------------------------------

void App::_sync_three_line_default() {
  if (_three_line_touched) return;
  bool on = true;
  try {
    const std::string p = pyc::strip(profile_path.get());
    if (!p.empty() && _is_file(p)) {
      pyc::json::Json data = pyc::json::loads_or_throw(pyc::read_file(p));
      if (!pyc::json::truthy(data)) data = pyc::json::Json::object();
      const pyc::json::Json tables = data.contains("tables") ? data.at("tables") : pyc::json::Json::object();
      if (!tables.is_object()) throw pyc::Error("AttributeError", "tables is no object");
      if (tables.contains("threeLine") && !tables.at("threeLine").is_null())
        on = pyc::json::truthy(tables.at("threeLine"));
    }
  } catch (const std::exception&) {
    on = true;
  }
  three_line_var.set(on ? 1 : 0);
}

void App::_refresh_manual_status() {
  if (_manual_filled) {
    call({_manual_btn, "configure", "-text", "重新填写格式 ›", "-background", "#f0e7d2", "-foreground", "#6f5526",
          "-activebackground", "#e3dccb", "-activeforeground", "#6f5526"});
    call({_manual_status, "configure", "-text", "✓ 已填写手动格式（点此修改）"});
  } else {
    call({_manual_btn, "configure", "-text", "手动填写格式要求 ›", "-background", "#e3a93b", "-foreground",
          "#5a3d12", "-activebackground", "#f0bf5e", "-activeforeground", "#5a3d12"});
    call({_manual_status, "configure", "-text", ""});
  }
}

void App::_update_profile_box() {
  _sync_three_line_default();
  // Shown means managed by the packer: before the window is first mapped
  // nothing counts as mapped.
  const auto packed = [](const std::string& w) { return call({"winfo", "manager", w}).text() == "pack"; };
  const std::string p = pyc::strip(profile_path.get());
  if (p.empty() || !_is_file(p)) {
    if (packed(profile_box)) call({"pack", "forget", profile_box});
    return;
  }
  profile_info_var.set(input_mode.get() == "manual" ? "已填写手动格式" : "已载入模板格式");
  if (packed(profile_box)) return;  // an update keeps its place
  std::string after = _mode_frame;
  if (packed(_manual_frame))
    after = _manual_frame;
  else if (packed(_template_box))
    after = _template_box;
  call({"pack", profile_box, "-fill", "x", "-padx", 14, "-pady", Value::list({4, 8}), "-after", after});
}

void App::_clear_profile() {
  ++_source_gen;
  profile_path.set("");
  _update_profile_box();
}

// --- the template lock ------------------------------------------------------------------------

fs::path App::_template_lock_path() const { return _settings_dir() / "template_lock.json"; }

std::optional<pyc::json::Json> App::_load_template_lock() const {
  try {
    const fs::path p = _template_lock_path();
    if (!_is_file(p)) return std::nullopt;
    const std::optional<pyc::json::Json> data = pyc::json::loads(pyc::read_file(p));
    if (!data || !data->is_object() || !data->contains("path")) return std::nullopt;
    const pyc::json::Json& v = data->at("path");
    // Only a text names a template; the window never writes anything else.
    if (!v.is_string()) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

void App::_save_template_lock(const std::string& path) {
  try {
    const fs::path p = _template_lock_path();
    _make_dirs(p.parent_path());
    pyc::write_file_atomic(p, pyc::json::dumps(pyc::json::Json{{"path", path}}));
    _tpl_locked = true;
    _paint_lock_btn();
    _flash_lock("✓ 已记住，下次打开自动载入");
  } catch (const std::exception& e) {
    _debug("[模板锁定保存失败] " + pyc::message_of(e));
  }
}

void App::_delete_template_lock() {
  try {
    const fs::path p = _template_lock_path();
    if (_is_file(p)) fs::remove(p);
  } catch (...) {
    // the window drops the lock all the same
  }
  _tpl_locked = false;
  _paint_lock_btn();
  _flash_lock("已取消记住");
}

void App::_on_lock_click() {
  if (_tpl_locked) {
    _delete_template_lock();
    return;
  }
  const std::string p = pyc::strip(template_path.get());
  if (!p.empty() && _is_file(p)) {
    _save_template_lock(p);
    return;
  }
  dialogs().info(root, "先选择模板", "请先选择学校模板，再点“记住此模板”。");
}

void App::_paint_lock_btn() {
  if (_tpl_locked)
    call({_lock_btn, "configure", "-text", "✓ 已记住（点此取消）", "-background", "#2f7d32", "-foreground", "white",
          "-activebackground", "#3c9a40", "-activeforeground", "white"});
  else
    call({_lock_btn, "configure", "-text", "记住此模板", "-background", "#e3a93b", "-foreground", "#5a3d12",
          "-activebackground", "#f0bf5e", "-activeforeground", "#5a3d12"});
}

void App::_flash_lock(const std::string& msg) {
  call({_lock_tip, "configure", "-text", msg});
  after(_lock_tip, 1800, [this] { call({_lock_tip, "configure", "-text", ""}); });
}

void App::_restore_template_lock() {
  const std::optional<pyc::json::Json> stored = _load_template_lock();
  // Only a text names a template; the window never writes anything else.
  if (!stored || !stored->is_string() || stored->get<std::string>().empty()) return;
  const std::string p = stored->get<std::string>();
  if (!_is_file(p)) {
    _delete_template_lock();
    return;
  }
  _tpl_locked = true;
  _paint_lock_btn();
  template_path.set(p);
  call({_template_name, "configure", "-text", _clip(pyc::basename(p)), "-foreground", INK});
  call({_tpl_dot, "configure", "-text", "✓", "-foreground", OKC});
  call({_tpl_lbl, "configure", "-text", "模板已选择（已记住）", "-foreground", INK});
  _flash_lock("已自动载入记住的模板");
  const std::uint64_t gen = _source_gen;
  {
    std::lock_guard<std::mutex> lock(bg_mu_);
    ++bg_running_;
  }
  // Counted off once the result was applied or dropped: a step waits for it.
  const auto done = [this] {
    std::lock_guard<std::mutex> lock(bg_mu_);
    --bg_running_;
    bg_cv_.notify_all();
  };
  try {
    std::thread([this, p, gen, done] {
      // A job of its own: a step's clean-up never removes its conversion,
      // and the conversion goes when the job ends.
      {
        engine::ConvDirs own;
        try {
          _extract_profile(p, gen, &own);
        } catch (const std::exception& e) {
          std::cerr << "quillmarr: background profile extraction failed: " + pyc::describe(e) + "\n";
        } catch (...) {
          std::cerr << "quillmarr: background profile extraction failed\n";
        }
      }
      done();
    }).detach();
  } catch (const std::system_error& e) {
    done();
    _debug("[模板预提取未启动] " + std::string(e.what()));
  }
}

void App::_take_extracted_profile(const std::string& src, const std::optional<std::string>& profile,
                                  std::optional<std::uint64_t> gen) {
  if (gen &&
      (*gen != _source_gen || input_mode.get() != "template" || pyc::strip(template_path.get()) != pyc::strip(src))) {
    _debug("[后台提取结果已过时，未采用] " + src);
    return;
  }
  // The copy too: a step that waited for this result reads it.
  _set_profile_path(profile.value_or(""));
  if (profile) {
    _profile_confirmed = false;
    _profile_abandoned = false;
  }
  // Also without a profile: a box that still showed a dropped one would mislead.
  _update_profile_box();
}

}  // namespace gui
