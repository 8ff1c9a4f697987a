// Steps ② and ③ for one thesis: the check report, saved where the user picks;
// the annotated and repaired copies with their companions, made in temporary
// folders of their own for the export to copy out.
#include <sstream>

#include "engine/engine.hpp"
#include "engine/md_to_docx.hpp"
#include "gui.hpp"
#include "pyc/fs.hpp"
#include "pyc/text.hpp"

namespace gui {

namespace fs = std::filesystem;

namespace {

std::string error_message(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return pyc::message_of(e);
  }
}

// What an engine said on its error stream, kept for the diagnostics.
void keep_notices(App& app, const std::ostringstream& err) {
  const std::string text = err.str();
  if (!text.empty()) app._debug(text);
}

std::string without_docx(const std::string& p) {
  return pyc::endswith(p, ".docx") ? p.substr(0, p.size() - 5) : p;
}

}  // namespace

// --- step ② ------------------------------------------------------------------------------------

std::string App::_do_check(const std::string& src, const std::string& docx_path, engine::ConvDirs* dirs) {
  (void)src;
  const std::optional<std::string> profile = _ensure_profile_ready(dirs);
  std::string report = engine::run_check(docx_path, profile);
  _debug(report);
  return report;
}

void App::_save_check_report(const std::string& report, int idx, const std::string& thesis) {
  std::string base = pyc::strip(thesis);
  if (base.empty()) base = "report";
  base = _base_no_ext(base);
  const std::optional<std::string> out =
      dialogs().save_file(root, "选择检查报告保存位置", pyc::basename(base) + "_格式检查报告.docx",
                          pyc::dirname(base), ".docx", {{"Word 文档", {"*.docx"}}});
  bool saved = false;
  std::error_code ec;
  if (!out) {
    _debug("客户未选择保存位置，检查报告未落盘");
  } else if (!fs::exists(*out, ec) ||
             dialogs().yes_no(root, "文件已存在",
                              "所选文件已存在：\n" + pyc::basename(*out) + "\n\n确定要覆盖吗？")) {
    if (const auto refusal = _input_target_refusal(*out, thesis)) {
      dialogs().error(root, "保存失败", *refusal);
    } else {
      try {
        engine::md_to_docx(report, *out);
        _check_report_saved = *out;
        saved = true;
      } catch (const std::exception& e) {
        dialogs().error(root, "保存失败", _failure_text(e));
      }
    }
  }
  if (!saved) {
    // Not saved, not done: the step stays, and its button saves this report.
    _unsaved_check = UnsavedReport{report, idx, thesis};
    _set_status("检查报告尚未保存，请点「保存报告」选择保存位置", ERRC);
    _set_bar("idle");
    _refresh_wizard();
    return;
  }
  _unsaved_check.reset();
  _on_step_done(idx, "check");
  _show_check_done(*out);
}

void App::_save_unsaved_check() {
  if (running) return;
  // Another thesis chosen meanwhile: its own check runs.
  if (!_check_unsaved()) {
    _unsaved_check.reset();
    _run_step();
    return;
  }
  const UnsavedReport u = *_unsaved_check;
  _save_check_report(u.report, u.idx, u.thesis);
}

void App::_show_check_done(const std::string& out_md) {
  const auto answer = _modal("格式检查完成",
                             "检查报告已保存至：\n" + out_md + "\n\n如需按学校要求修正论文，请继续第③步。",
                             {{"open", "打开所在文件夹"}, {"ok", "完成"}});
  if (answer == "open") _open_folder(out_md);
}

// --- step ③ ------------------------------------------------------------------------------------

OutputSets App::_do_fix(const std::string& src, const std::string& docx_path, const StepJob& job,
                        engine::ConvDirs* dirs) {
  const std::vector<std::string> modes =
      job.fix_mode == "both" ? std::vector<std::string>{"annotate", "fix"} : std::vector<std::string>{job.fix_mode};
  const std::optional<std::string> profile = _ensure_profile_ready(dirs);
  const std::string stem = pyc::basename(_base_no_ext(src));
  OutputSets sets;
  for (const std::string& out_mode : modes) {
    const bool fix = out_mode == "fix";
    const std::string suffix = fix ? "_已修正" : "_批注副本";
    // Held by the set: a set dropped (replaced, reset, a failure on the way,
    // a hand-over after the close) takes its folder with it.
    const FolderHold hold = _hold_result_folder("vbk_fix_");
    const fs::path folder = *hold;
    const std::string doc = (folder / (stem + suffix + ".docx")).string();
    const std::string xlsx = without_docx(doc) + "_修改明细.xlsx";
    std::optional<std::string> change, check;
    std::string changes;
    std::ostringstream err;
    if (!fix) {
      changes = engine::run_annotate(docx_path, doc, profile, job.author, xlsx, err);
      keep_notices(*this, err);
    } else {
      change = (folder / (stem + suffix + "_修改报告.docx")).string();
      engine::FixOptions opts;
      opts.profile_path = profile;
      opts.report_docx = change;
      opts.add_comments = true;
      opts.author = job.author;
      opts.xlsx_path = xlsx;
      opts.three_line = job.three_line;
      // The repair, its reference pass (whose copy replaces the repaired
      // one) and the check of the result, as one job.
      engine::FixJob job_run;
      job_run.src = docx_path;
      job_run.dst = doc;
      job_run.opts = opts;
      job_run.refs_out = without_docx(doc) + "_ref.docx";
      job_run.refs_replace_out = true;
      engine::FixJobResult r = engine::run_fix_job(job_run, err);
      changes = std::move(r.fix_log);
      keep_notices(*this, err);
      if (r.refs_written) changes += "\n\n> 参考文献已按 GB/T 7714 自动重排。";
      if (r.refs_error) _debug("[参考文献重排跳过] " + error_message(r.refs_error));
      _debug(changes);
      if (change && !_is_file(*change)) change.reset();  // the attempt without the change report won
      if (r.recheck) {
        try {
          const std::string out = (folder / (stem + suffix + "_检查报告.docx")).string();
          engine::md_to_docx(*r.recheck, out);
          _debug(*r.recheck);
          check = out;
        } catch (const std::exception& e) {
          _debug("[检查报告生成失败，已跳过] " + pyc::message_of(e));
        }
      } else if (r.recheck_error) {
        _debug("[检查报告生成失败，已跳过] " + error_message(r.recheck_error));
      }
    }
    if (!fix) _debug(changes);
    sets[out_mode] = OutputSet{doc, check, change, src, hold};
  }
  return sets;
}

}  // namespace gui
