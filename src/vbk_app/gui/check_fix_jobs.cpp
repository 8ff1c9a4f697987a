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
  if (!out) {
    _debug("客户未选择保存位置，检查报告未落盘");
  } else if (!_check_report_saved ||
             dialogs().yes_no(root, "已保存过",
                              "检查报告之前已保存过：\n" + pyc::basename(*_check_report_saved) +
                                  "\n\n确定要再次保存（覆盖）吗？")) {
    if (const auto refusal = _input_target_refusal(*out, thesis)) {
      dialogs().error(root, "保存失败", *refusal);
    } else {
      try {
        engine::md_to_docx(report, *out);
        _check_report_saved = *out;
        saved = true;
      } catch (const std::exception& e) {
        dialogs().error(root, "保存失败", pyc::message_of(e));
      }
    }
  }
  _on_step_done(idx, "check");
  if (saved) _show_check_done(*out);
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
    const fs::path folder = pyc::make_temp_dir("vbk_fix_");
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
      changes = engine::run_fix_headings(docx_path, doc, opts, err);
      keep_notices(*this, err);
      // The reference pass: its reformatted copy replaces the repaired one.
      const std::string ref = without_docx(doc) + "_ref.docx";
      try {
        bool written = false;
        engine::run_reformat_refs(doc, ref, written);
        if (written && _is_file(ref)) {
          std::error_code ec;
          fs::rename(ref, doc, ec);
          if (ec) {
            fs::remove(ref, ec);
          } else {
            changes += "\n\n> 参考文献已按 GB/T 7714 自动重排。";
          }
        }
      } catch (const std::exception& e) {
        _debug("[参考文献重排跳过] " + pyc::message_of(e));
      }
    }
    _debug(changes);
    if (change && !_is_file(*change)) change.reset();  // the attempt without the change report won
    if (fix) {
      try {
        const std::string text = engine::run_check(doc, profile);
        const std::string out = (folder / (stem + suffix + "_检查报告.docx")).string();
        engine::md_to_docx(text, out);
        _debug(text);
        check = out;
      } catch (const std::exception& e) {
        _debug("[检查报告生成失败，已跳过] " + pyc::message_of(e));
      }
    }
    sets[out_mode] = OutputSet{doc, check, change, src};
  }
  return sets;
}

}  // namespace gui
