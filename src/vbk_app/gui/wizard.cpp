// The wizard: its redraw, a step's success and failure, going back,
// confirming the delivery mode, starting over, and the two status displays
// with the diagnostics list.
#include <algorithm>

#include "gui.hpp"
#include "pyc/fs.hpp"
#include "pyc/text.hpp"

namespace gui {

namespace {

// One row per delivery mode, keyed by the text that _fix_mode holds. The views point at string
// literals, so a row can be handed out by pointer for the life of the program.
struct DeliveryText {
  std::string_view mode, title, description, label;
};
constexpr DeliveryText DELIVERY[] = {
    {"annotate", "选 1 · 只批注·不改原稿", "仅生成批注副本，不会改动您的原稿论文。", "生成批注副本"},
    {"fix", "选 2 · 一键修正·直接改好", "将按学校模板要求直接修正论文内容（会改动原稿）。", "一键修正"},
    {"both", "选 3 · ①+② 都要", "将同时生成批注副本与已修正版两套文件。", "生成批注副本 + 已修正版"},
};

// Gives null for a mode with no row. Both callers allow for it: the Next button falls back to a
// neutral label, the confirmation to the mode text itself.
const DeliveryText* delivery(std::string_view mode) {
  for (const DeliveryText& d : DELIVERY)
    if (d.mode == mode) return &d;
  return nullptr;
}

// A mode with no entry counts as idle, so clearing _fix_phase puts all modes back to their start.
std::string phase_of(const std::map<std::string, std::string>& phases, const std::string& mode) {
  auto it = phases.find(mode);
  return it == phases.end() ? "idle" : it->second;
}

constexpr std::size_t MAX_MSGS = 200;

}  // namespace

// Works out the look of the wizard from the snapshot alone and touches no widget. The Next action
// is given as a name that _refresh_wizard turns into a call; a new name needs a branch there, or
// it ends in _run_step.
WizardPicture _wizard_picture(const WizardState& s) {
  WizardPicture pic;
  const int n = s.n;
  const std::string cur_phase = phase_of(s.fix_phase, s.fix_mode);
  const bool exported = std::find(s.exported.begin(), s.exported.end(), s.fix_mode) != s.exported.end();
  // step_index never goes past the last step, so that step's tick has to come from the phase or
  // the export list of the chosen mode.
  const bool cur_done = exported || cur_phase == "fixed" || cur_phase == "saved";
  const auto str = [](std::string_view v) { return std::string(v); };
  for (int i = 0; i < n; ++i) {
    const std::string numeral = std::to_string(i + 1);
    BadgeLook look;
    // The first matching case wins, so a finished wizard greys all badges whatever else holds.
    // With n = 3, step_index = 1, no error and nothing fixed, badge 0 gets the tick, badge 1 shows
    // "2" in the accent colour and badge 2 shows "3" muted.
    if (s.all_done) look = {"#f0ece3", "#b3a890", "#d8d0bf", "✔", "#b3a890", "#d8d0bf"};
    else if (i < s.step_index || (i == n - 1 && cur_done)) look = {"#ffffff", str(OKC), str(OKC), "✔", str(INK), str(OKC)};
    else if (i == s.step_index && s.errored) look = {"#ffffff", str(ERRC), str(ERRC), "✕", str(INK), "#e3dccb"};
    else if (i == s.step_index) look = {"#ffffff", str(ACCENT), str(ACCENT), numeral, str(INK), "#e3dccb"};
    else look = {"#ffffff", "#8b8378", "#c9c1ae", numeral, str(MUTED), "#e3dccb"};
    if (i == n - 1) look.line_bg.clear();  // the last step has no connector
    pic.badges.push_back(std::move(look));
  }
  pic.counter = std::to_string(s.step_index + 1) + " / " + std::to_string(n);

  const std::string r = s.running ? "disabled" : "normal";
  pic.next_state = r;
  pic.prev_text = "上一步";
  pic.prev_state = s.running || s.step_index == 0 ? "disabled" : "normal";
  pic.next_command = "_run_step";
  if (s.step_index == n - 1 && s.all_done) {
    pic.next_text = "再处理一篇";
    pic.next_command = "_reset_wizard";
    pic.prev_state = "disabled";
  } else if (s.step_index == n - 1 && cur_phase == "idle") {
    const DeliveryText* d = delivery(s.fix_mode);
    pic.next_text = d ? std::string(d->label) : "下一步";
    pic.next_command = "_confirm_delivery";
  } else if (s.step_index == n - 1 && cur_phase == "fixed") {
    pic.next_text = "保存结果";
    pic.next_command = s.theses > 1 ? "_export_batch_fix" : "_export_fix";
    // Going back from here does not leave the step: _go_prev returns the mode to idle, so that
    // another delivery can be chosen.
    pic.prev_state = "normal";
  } else if (s.step_index == 0 && s.input_mode == "manual") {
    pic.next_text = s.manual_filled ? "① 使用手动格式" : "① 填写格式要求";
  } else if (s.step_index == 0) {
    // A path of blanks only counts as no template.
    pic.next_text = pyc::strip(s.template_path).empty() ? "① 下一步" : "① 提取模板要求";
  } else if (s.check_unsaved) {
    pic.next_text = "保存报告";
    pic.next_command = "_save_unsaved_check";
  } else {
    pic.next_text = "② 开始检查";
  }
  return pic;
}

WizardState App::_wizard_state() const {
  WizardState s;
  s.n = static_cast<int>(step_defs().size());
  s.step_index = step_index;
  s.fix_mode = _fix_mode;
  s.fix_phase = _fix_phase;
  for (const auto& [mode, paths] : _exported) s.exported.push_back(mode);
  s.errored = _errored;
  s.all_done = _all_done;
  s.running = running;
  s.input_mode = input_mode.get();
  s.manual_filled = _manual_filled;
  s.template_path = template_path.get();
  s.theses = thesis_paths.size();
  s.check_unsaved = _check_unsaved();
  return s;
}

// Repaints from the current state, so a handler changes its fields before calling this. The at()
// lookups throw when there are fewer step widgets than steps.
void App::_refresh_wizard() {
  const WizardPicture pic = _wizard_picture(_wizard_state());
  for (std::size_t i = 0; i < pic.badges.size(); ++i) {
    const BadgeLook& look = pic.badges[i];
    call({_step_circle.at(i), "configure", "-background", look.bg, "-foreground", look.fg, "-highlightbackground",
          look.ring, "-text", look.text});
    call({_step_title.at(i), "configure", "-foreground", look.title_fg});
    if (!_step_line.at(i).empty()) call({_step_line.at(i), "configure", "-background", look.line_bg});
  }
  call({_step_counter, "configure", "-text", pic.counter});
  const std::string& c = pic.next_command;
  if (c == "_reset_wizard") next_cmd_ = [this] { _reset_wizard(); };
  else if (c == "_confirm_delivery") next_cmd_ = [this] { _confirm_delivery(); };
  else if (c == "_export_batch_fix") next_cmd_ = [this] { _export_batch_fix(); };
  else if (c == "_export_fix") next_cmd_ = [this] { _export_fix(); };
  else if (c == "_save_unsaved_check") next_cmd_ = [this] { _save_unsaved_check(); };
  else next_cmd_ = [this] { _run_step(); };
  call({_next_btn, "configure", "-text", pic.next_text, "-state", pic.next_state});
  call({_prev_btn, "configure", "-text", pic.prev_text, "-state", pic.prev_state});
}

// The pending report counts only while the wizard stands on its step with that same single thesis
// selected. Another selection hides the save button but does not drop the report.
bool App::_check_unsaved() const {
  return _unsaved_check && step_index == _unsaved_check->idx && thesis_paths.size() == 1 &&
         thesis_paths.front() == _unsaved_check->thesis;
}

// A finished fix stays on its step and moves the mode to "fixed", which turns the Next button into
// saving. Other modes advance: with three steps, idx 0 gives 1 and idx 2 stays at 2. A given
// fix_mode takes the place of the selected one.
void App::_on_step_done(int idx, const std::string& mode, std::optional<std::string> fix_mode) {
  if (mode == "fix") _fix_phase[fix_mode.value_or(_fix_mode)] = "fixed";
  else step_index = std::min(idx + 1, static_cast<int>(step_defs().size()) - 1);  // never past the delivery step
  _set_status("已完成", OKC);
  _set_bar("done");
  _refresh_wizard();
}

void App::_on_step_error(int idx, const std::string& mode, const std::string& err,
                         std::optional<std::string> fix_mode) {
  (void)idx;  // the wizard stays on the failed step
  _errored = true;
  // Back to idle, so the next try goes through _confirm_delivery again.
  if (mode == "fix") _fix_phase[fix_mode.value_or(_fix_mode)] = "idle";
  _set_status("未能完成，请查看提示", ERRC);
  _set_bar("error");
  _refresh_wizard();
  if (mode == "fix") {
    const std::string log = (pyc::temp_dir() / "vbk_fix_error.log").string();
    dialogs().error(root, "一键修正失败",
                    "一键修正未能完成，论文原文件未被改动。\n\n错误信息：\n" + err + "\n\n完整报错已记录到：\n" + log +
                        "\n\n请把这段信息与该日志文件发给客服，以便定位原因。" + HELP_HINT);
  } else {
    dialogs().error(root, "处理出错", err);
  }
}

// On the last step with a result at hand, going back only undoes that result for the chosen mode;
// a further call then leaves the step.
void App::_go_prev() {
  if (running || step_index <= 0) return;
  const int last = static_cast<int>(step_defs().size()) - 1;
  if (step_index == last && phase_of(_fix_phase, _fix_mode) != "idle") {
    _fix_phase[_fix_mode] = "idle";
    // Left in place, this entry would keep the last badge ticked although the phase is idle.
    _exported.erase(_fix_mode);
  } else {
    step_index -= 1;
    _profile_abandoned = false;
    _unsaved_check.reset();  // the report of a step left behind
  }
  _errored = false;
  _set_status("请按步骤操作", MUTED);
  _set_bar("idle");
  _refresh_wizard();
}

void App::_confirm_delivery() {
  const int last = static_cast<int>(step_defs().size()) - 1;
  if (step_index != last || phase_of(_fix_phase, _fix_mode) != "idle") {
    _run_step();
    return;
  }
  const DeliveryText* d = delivery(_fix_mode);
  const std::string title = d ? std::string(d->title) : _fix_mode;
  const std::string desc = d ? std::string(d->description) : std::string();
  const std::string text = "第③步即将开始处理，您当前选择的交付方式是——\n\n        【" + title + "】\n\n" + desc +
                           "\n\n确定要按此方式继续吗？\n（如需更换，请点「上一步」后重新选择交付方式）";
  // On no, step and phase stay as they are, so the user can still go back and choose another mode.
  if (dialogs().yes_no(root, "请确认交付方式", text)) _run_step();
}

// The state is cleared before the display calls, since the redraw reads it.
void App::_reset_wizard() {
  ++_source_gen;
  step_index = 0;
  _all_done = _errored = false;
  _profile_confirmed = false;
  _profile_abandoned = false;
  _check_report_saved.reset();
  _unsaved_check.reset();
  // The holders of results are emptied before the sweep; swept first, the folders they still name
  // would be left behind.
  _fix_outs.clear();
  _fix_phase.clear();
  _exported.clear();
  _batch_tmp.clear();
  _sweep_result_folders();  // what no result holds any longer goes now
  thesis_paths.clear();
  _fix_mode = "annotate";
  thesis_path.set("");
  template_path.set("");
  profile_path.set("");
  _manual_filled = false;
  manual_profile_path.clear();
  _three_line_touched = false;
  three_line_var.set(1);
  _refresh_manual_status();
  call({_template_name, "configure", "-text", "用于按学校要求检查 / 修正，更贴合要求", "-foreground", MUTED});
  call({_thesis_dot, "configure", "-text", "○", "-foreground", MUTED});
  _update_thesis_status();
  call({_tpl_dot, "configure", "-text", "○", "-foreground", MUTED});
  call({_tpl_lbl, "configure", "-text", "模板未选（可选）", "-foreground", MUTED});
  _update_profile_box();
  _set_status("请按步骤操作", MUTED);
  _set_bar("idle");
  _refresh_wizard();
  _paint_mode_buttons();
  if (_tpl_locked) _restore_template_lock();
}

// The hint is used in the running state only, and an empty one counts as none. An unknown state
// shows the idle texts in the muted colour.
void App::_set_bar(const std::string& state, const std::optional<std::string>& hint) {
  const std::string idle_left = "就绪 · Quillmarr·导师版 v" + std::string(APP_VERSION) + " · 本机处理";
  std::string_view colour = MUTED;
  std::string left = idle_left, right = "请按步骤操作";
  if (state == "idle") {
    colour = OKC;
  } else if (state == "running") {
    colour = RUN;
    left = "处理中…";
    right = hint && !hint->empty() ? *hint : "正在处理";
  } else if (state == "done") {
    colour = OKC;
    left = "已完成";
    right = "可再处理一篇";
  } else if (state == "error") {
    colour = ERRC;
    left = "出错";
    right = "请重试或联系客服";
  }
  call({bar_left, "configure", "-text", left, "-foreground", colour});
  call({bar_dot, "configure", "-foreground", colour});
  call({bar_right, "configure", "-text", right});
}

// Goes through the queue, so a worker thread may call it, and the labels change at a later turn of
// the loop even for a call on the main thread. The colour is copied because the view may not
// outlive this call.
void App::_set_status(const std::string& s, std::string_view color) {
  try {
    post([this, s, color = std::string(color)] {
      status_var.set(s);
      call({status_lbl, "configure", "-foreground", color});
      call({status_dot, "configure", "-foreground", color});
    });
  } catch (const QueueClosed&) {
    // the window is gone: nothing left to show it
  }
}

void App::_debug(const std::string& text) {
  std::lock_guard<std::mutex> lock(msgs_mu_);
  msgs_.push_back(text);
  // Drops the oldest: with 201 entries the first one goes and 200 stay.
  if (msgs_.size() > MAX_MSGS) msgs_.erase(msgs_.begin(), msgs_.end() - MAX_MSGS);
}

// Hands out a copy made under the lock, so the caller can read it while other threads add
// messages.
std::vector<std::string> App::_msgs() const {
  std::lock_guard<std::mutex> lock(msgs_mu_);
  return msgs_;
}

}  // namespace gui
