// Step ① and the profile a check or repair uses: the manual profile, the
// template's extracted profile, or none; the confirmation of a template's
// profile before its first use, and the user's edits written back into it.
#include <future>
#include <memory>

#include "gui.hpp"
#include "pyc/fs.hpp"
#include "pyc/text.hpp"

namespace gui {

using pyc::json::Json;

namespace {

constexpr std::string_view GENERAL_NORMS_STATUS = "已放弃模板要求，按通用论文格式规范处理…";

}  // namespace

// --- what the worker reads ------------------------------------------------------------------

void App::_copy_sources() {
  SourceCopy c{input_mode.get(), template_path.get(), profile_path.get(), manual_profile_path, _source_gen};
  std::lock_guard<std::mutex> lock(src_mu_);
  src_copy_ = std::move(c);
}

App::SourceCopy App::_sources() const {
  std::lock_guard<std::mutex> lock(src_mu_);
  return src_copy_;
}

void App::_set_profile_path(const std::string& p) {
  profile_path.set(p);
  std::lock_guard<std::mutex> lock(src_mu_);
  src_copy_.profile_path = p;
}

// --- step ① ---------------------------------------------------------------------------------

bool App::_do_profile() {
  const SourceCopy src = _sources();
  if (src.input_mode == "manual") {
    const std::string mp = src.manual_profile_path;
    if (_is_file(mp)) {
      _run_on_main([this, mp] { _set_profile_path(mp); });
      _profile_confirmed = true;
      post_unless_closed([this] { _update_profile_box(); });
      return true;
    }
    post_unless_closed([this] {
      dialogs().info(root, "请先填写格式要求",
                     "当前为「手动填写格式」模式，请先点「手动填写格式要求」录入格式，再点击下一步。");
    });
    return false;  // the form comes first: step ① is not done
  }
  const std::string tpl = pyc::strip(src.template_path);
  if (_is_file(tpl)) {
    const std::optional<std::string> p = _extract_profile(tpl, src.gen);
    // The result counts only while the source it was taken from is the current one.
    const bool current = _run_on_main([this, &src] {
      if (_source_gen != src.gen) return false;
      std::lock_guard<std::mutex> lock(src_mu_);
      src_copy_.profile_path = profile_path.get();
      return true;
    });
    if (!current) {
      _debug("[模板已更换，提取结果未采用] " + tpl);
      return false;
    }
    if (p) _debug("学校模板画像已保存：" + *p);
    else _debug("学校模板要求提取失败（模板可能无样式/批注）");
    return true;
  }
  _run_on_main([this] { _set_profile_path(""); });
  _profile_confirmed = true;
  post_unless_closed([this] {
    dialogs().info(root, "无需提取学校要求",
                   "未选择学校模板，将按通用论文格式规范检查 / 修正。\n\n"
                   "如需按学校具体要求处理，请点“上一步”回到第①步，先选择学校模板再重做。");
  });
  post_unless_closed([this] { _update_profile_box(); });
  return true;
}

// --- readiness and confirmation ---------------------------------------------------------------

std::optional<std::string> App::_ensure_profile_ready(engine::ConvDirs* dirs) {
  const SourceCopy src = _sources();
  const std::string current = pyc::strip(src.profile_path);
  // The manual form's profile or none: a template is never looked at then.
  if (src.input_mode == "manual") return _is_file(current) ? std::optional<std::string>(current) : std::nullopt;
  if (_profile_abandoned) return std::nullopt;
  if (_is_file(current)) return current;
  const std::string tpl = pyc::strip(src.template_path);
  if (!_is_file(tpl)) return std::nullopt;
  const std::optional<std::string> p = _extract_profile(tpl, src.gen, dirs);
  _run_on_main([this] {
    std::lock_guard<std::mutex> lock(src_mu_);
    src_copy_.profile_path = profile_path.get();
  });
  return p;
}

std::optional<std::string> App::_confirm_profile_if_needed(engine::ConvDirs* dirs) {
  const SourceCopy src = _sources();
  if (src.input_mode == "manual") {
    const std::string p = pyc::strip(src.profile_path);
    return _is_file(p) ? std::optional<std::string>(p) : std::nullopt;
  }
  const std::optional<std::string> p = _ensure_profile_ready(dirs);
  if (!p || !_is_file(*p) || _profile_confirmed) return p;
  Json profile;
  try {
    const std::string bytes = pyc::read_file(*p);
    if (!pyc::valid_utf8(bytes)) return p;
    std::optional<Json> parsed = pyc::json::loads(bytes);
    // Only a map is a profile the page can show and edit.
    if (!parsed || !parsed->is_object()) return p;
    profile = std::move(*parsed);
  } catch (const std::exception&) {
    return p;
  }
  const auto [ok, edits] = _ask_profile_confirm(profile);
  if (!ok) {
    _profile_abandoned = true;
    // What the run now uses, shown at once: no profile box, the general norms.
    _run_on_main([this] {
      _set_profile_path("");
      if (profile_box.empty()) return;  // no window built: nothing to show
      _update_profile_box();
      _set_status(std::string(GENERAL_NORMS_STATUS), RUN);
    });
    return std::nullopt;
  }
  _profile_abandoned = false;
  if (!edits.empty()) {
    for (const auto& [path, value] : edits) {
      _deep_set(profile, path, value);
      if (const auto mirror = _margin_mirror_key(path))
        if (const auto twips = _margin_twips_text(value)) _deep_set(profile, {"spec", "page", *mirror}, *twips);
    }
    try {
      pyc::write_file_atomic(*p, pyc::json::dumps(profile, {.indent = 2}));
    } catch (const std::exception&) {
      // the run goes on with what the file holds
    }
  }
  _profile_confirmed = true;
  return p;
}

std::pair<bool, std::vector<ProfileEdit>> App::_ask_profile_confirm(const Json& profile) {
  struct Answer {
    std::promise<void> done;
    std::optional<bool> ok;
    std::optional<std::vector<ProfileEdit>> edits;
  };
  // Only the main loop can answer: waiting for it there would never end.
  if (on_main_thread()) throw pyc::Error("RuntimeError", "_ask_profile_confirm runs on a worker thread only");
  auto answer = std::make_shared<Answer>();
  std::future<void> done = answer->done.get_future();
  post([this, answer, profile] {
    // Set last, whatever happens here: the worker always wakes.
    struct Wake {
      Answer& a;
      ~Wake() { a.done.set_value(); }
    } wake{*answer};
    try {
      auto [ok, edits] = _profile_confirm_dialog(profile);
      answer->ok = ok;
      answer->edits = std::move(edits);
    } catch (const std::exception& e) {
      answer->ok = false;
      answer->edits = std::vector<ProfileEdit>{};
      _debug("[画像确认页失败] " + pyc::message_of(e));
    }
  });
  done.wait();
  return {answer->ok.value_or(false), answer->edits.value_or(std::vector<ProfileEdit>{})};
}

}  // namespace gui
