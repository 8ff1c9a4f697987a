// The step runner: the next button starts the current step on a worker thread
// of its own, which hands its result and its failure to the main loop and
// always ends with the same clean-up.
#include <thread>

#include "engine/engine.hpp"
#include "gui.hpp"
#include "pyc/fs.hpp"
#include "pyc/text.hpp"

namespace gui {

namespace {

// The status line while step `mode` runs; at step ③ by the delivery mode.
std::string running_text(const std::string& mode, const std::string& fix_mode) {
  if (mode == "profile") return "正在提取学校模板要求…";
  if (mode == "check") return "正在检查论文格式…";
  if (fix_mode == "fix") return "正在按学校要求修正论文…";
  if (fix_mode == "both") return "正在生成批注副本 + 已修正版…";
  return "正在生成批注副本…";
}

}  // namespace

void App::_run_step() {
  if (hooks_.run_step) {
    hooks_.run_step(*this);
    return;
  }
  // A dialog of the window holds the grab: its answer comes first.
  if (!call({"grab", "current"}).text().empty()) return;
  if (running) {
    dialogs().info(root, "正在处理", "上一步还在处理中，请稍候…");
    return;
  }
  const auto& defs = step_defs();
  if (step_index >= static_cast<int>(defs.size())) {
    _reset_wizard();
    return;
  }
  const int idx = step_index;
  const std::string mode = defs[static_cast<std::size_t>(idx)].key;
  if (thesis_paths.empty()) {
    dialogs().error(root, "缺少输入", "请先选择“待处理论文”（可多选批量导入）。");
    return;
  }
  if (idx == 0 && input_mode.get() == "manual" && !_manual_filled) {
    dialogs().info(root, "请先填写格式要求",
                   "当前为「手动填写格式」模式，请先点「手动填写格式要求」录入格式，再点击下一步。");
    return;
  }

  // The worker's own copies: what the user changes from now on does not reach it.
  StepJob job;
  job.theses = thesis_paths;
  job.fix_mode = _fix_mode;
  if (std::string a = pyc::strip(author_var.get()); !a.empty()) job.author = std::move(a);
  job.three_line = three_line_var.get_bool();
  _copy_sources();
  // The step's daemon thread; one that cannot start fails the step.
  const auto start = [this, idx, mode](std::function<void()> body) {
    try {
      std::thread(std::move(body)).detach();
    } catch (const std::system_error& e) {
      running = false;
      _set_running(false);
      _on_step_error(idx, mode, e.what());
    }
  };

  if (thesis_paths.size() > 1 && idx >= 1) {
    // Made before anything changes: a failure leaves the handler with no step begun.
    const std::string batch_dir = _make_result_folder("vbk_batch_");
    _errored = false;
    running = true;
    _set_running(true);
    _set_status("正在批量处理 " + std::to_string(thesis_paths.size()) + " 篇论文…", RUN);
    _set_bar("running", "批量处理");
    start([this, idx, mode, batch_dir, job] { _batch_worker(idx, mode, batch_dir, job); });
    return;
  }

  const std::string src = thesis_paths.front();
  _errored = false;
  running = true;
  _set_running(true);
  _set_status(running_text(mode, job.fix_mode), RUN);
  _set_bar("running", defs[static_cast<std::size_t>(idx)].title);
  call({_step_circle.at(static_cast<std::size_t>(idx)), "configure", "-background", "#ffffff", "-foreground", ACCENT,
        "-highlightbackground", ACCENT, "-text", std::to_string(idx + 1)});
  call({_step_title.at(static_cast<std::size_t>(idx)), "configure", "-foreground", INK});
  start([this, idx, mode, src, job] { _worker(idx, mode, src, job); });
}

void App::_set_running(bool on) {
  if (hooks_.set_running) {
    hooks_.set_running(*this, on);
    return;
  }
  post_unless_closed([this, on] {
    if (on) {
      call({"pack", _progress_frame, "-fill", "x", "-padx", 14, "-pady", Value::list({2, 6})});
      call({"pack", progress, "-fill", "x", "-padx", 2, "-pady", 2});
      call({progress, "start", 12});
      call({_next_btn, "state", Value::list({"disabled"})});
      return;
    }
    call({progress, "stop"});
    call({"pack", "forget", progress});
    call({"pack", "forget", _progress_frame});
    _refresh_wizard();
  });
}

void App::_wait_background_extractions() {
  std::unique_lock<std::mutex> lock(bg_mu_);
  bg_cv_.wait(lock, [this] { return bg_running_ == 0; });
}

void App::_guarded_step(int idx, const std::string& mode, const std::string& fix_mode, std::string_view tag,
                        const std::function<void(engine::ConvDirs&)>& work, const std::string& input) {
  // The job's own conversions: the clean-up removes these and no others.
  engine::ConvDirs own;
  std::optional<std::string> failure;
  try {
    _wait_background_extractions();
    work(own);
  } catch (const std::exception& e) {
    failure = _failure_text(e, input);
  } catch (...) {
    failure = "未知错误";
  }
  if (failure) {
    _debug(std::string(tag) + *failure);
    post_unless_closed([this, idx, mode, text = *failure, fix_mode] { _on_step_error(idx, mode, text, fix_mode); });
  }
  // Conversion folders go before the step counts as ended, so that the
  // wait at the window's close finds them removed.
  own.cleanup();
  running = false;
  post_unless_closed([this] { _set_running(false); });
}

void App::_worker(int idx, const std::string& mode, const std::string& src, const StepJob& job) {
  _guarded_step(idx, mode, job.fix_mode, "[错误] ", [&](engine::ConvDirs& own) {
    if (mode == "profile") {
      // Step ① not done (manual route without a profile, or the source
      // changed meanwhile): nothing to mark.
      if (_do_profile()) post_unless_closed([this, idx, mode] { _on_step_done(idx, mode); });
      return;
    }
    const engine::NormalizedInput in = engine::normalize_input(src, &own);
    if (in.note) _debug(*in.note);
    if (!_confirm_profile_if_needed(&own)) _run_on_main([this] { _set_profile_path(""); });
    if (mode == "check") {
      std::string report = _do_check(src, in.path, &own);
      post_unless_closed([this, report = std::move(report), idx, src] { _save_check_report(report, idx, src); });
      return;
    }
    OutputSets sets = _do_fix(src, in.path, job, &own);
    // Handed over with the completion, under the mode the run started with.
    post_unless_closed([this, sets = std::move(sets), idx, mode, fm = job.fix_mode] {
      _fix_outs[fm] = sets;
      // This mode's newest results are these: an older batch's folder goes.
      if (const auto old = _batch_tmp.find(fm); old != _batch_tmp.end()) {
        _remove_result_folder(old->second);
        _batch_tmp.erase(old);
      }
      _on_step_done(idx, mode, fm);
    });
  }, src);
}

}  // namespace gui
