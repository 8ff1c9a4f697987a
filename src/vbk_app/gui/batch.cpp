// Several theses at once: the batch job writes every result and two summary
// workbooks into the batch folder; its completion moves them to the folder
// the user picks.
#include <cerrno>
#include <cstdio>
#include <set>
#include <sstream>

#include "engine/engine.hpp"
#include "engine/md_to_docx.hpp"
#include "group_report/group_report.hpp"
#include "gui.hpp"
#include "pyc/fs.hpp"
#include "pyc/text.hpp"
#include "xlsx_report/xlsx_report.hpp"

namespace gui {

namespace fs = std::filesystem;

namespace {

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string delivery_label(const std::string& fix_mode) {
  if (fix_mode == "fix") return "一键修正";
  if (fix_mode == "both") return "批注副本 + 已修正";
  return "生成批注副本";
}

const std::string CHECK_SUMMARY = "汇总_检查明细.xlsx";
const std::string FIX_SUMMARY = "汇总_修改明细.xlsx";
const std::string GROUP_SUMMARY = "汇总_全组共性问题.xlsx";

// The names one thesis leaves in the batch folder, after its base.
std::vector<std::string> name_tails(bool check, const std::vector<std::string>& modes) {
  if (check) return {"_格式检查报告.docx"};
  std::vector<std::string> out;
  for (const std::string& m : modes) {
    if (m == "annotate") {
      out.insert(out.end(), {"_批注副本.docx", "_批注副本_修改明细.xlsx"});
    } else {
      out.insert(out.end(), {"_已修正.docx", "_已修正_修改报告.docx", "_已修正_修改明细.xlsx", "_已修正_检查报告.docx"});
    }
  }
  return out;
}

const std::string& no_signer_name() {
  static const std::string name = "Quillmarr·导师版";
  return name;
}

using BatchOutcome = App::BatchOutcome;

// The outcome of `app`'s batch `key` when it still names the batch the
// window holds; none when no thesis of it failed or it is not known.
const BatchOutcome* failed_outcome(const App& app, const std::string& key) {
  const auto it = app._batch_outcome.find(key);
  const auto tmp = app._batch_tmp.find(key);
  if (it == app._batch_outcome.end() || tmp == app._batch_tmp.end() || it->second.folder != tmp->second) return nullptr;
  return it->second.failed ? &it->second : nullptr;
}

// The lines of a done dialog that tell of failed theses: the counts, then the
// first failure's file name and reason, then where every thesis is listed.
std::string failure_lines(const BatchOutcome& o, std::size_t total, const std::string& summary) {
  std::string first = o.first_name;
  if (o.failed > 1) first += "（另有 " + std::to_string(o.failed - 1) + " 篇失败）";
  return "完成 " + std::to_string(total - o.failed) + " 篇，失败 " + std::to_string(o.failed) + " 篇。\n\n处理失败：" +
         first + "\n原因：" + o.first_reason + "\n\n请按原因处理失败的论文后再试；逐篇情况见「" + summary + "」。";
}

// The done dialog of a batch with failed theses, its results in `out_dir`;
// "open" shows that folder.
void show_failed_batch_done(App& app, const std::string& title, const std::string& text, const std::string& out_dir) {
  if (app._modal(title, text, {{"open", "打开输出文件夹"}, {"ok", "完成"}}) == "open") app._open_folder(out_dir);
}

}  // namespace

std::vector<std::string> _batch_bases(const std::vector<std::string>& theses, const std::vector<std::string>& tails,
                                      const std::vector<std::string>& reserved) {
  std::set<std::string> taken;
  for (const std::string& r : reserved) taken.insert(ascii_lower(r));
  std::vector<std::string> bases;
  for (const std::string& t : theses) {
    const std::string stem = _base_no_ext(pyc::basename(t));
    std::string base = stem;
    const auto clashes = [&](const std::string& b) {
      for (const std::string& tail : tails)
        if (taken.count(ascii_lower(b + tail))) return true;
      return false;
    };
    for (int n = 2; clashes(base); ++n) base = stem + "(" + std::to_string(n) + ")";
    for (const std::string& tail : tails) taken.insert(ascii_lower(base + tail));
    bases.push_back(base);
  }
  return bases;
}

void App::_batch_worker(int idx, const std::string& mode, const std::string& out_dir, const StepJob& job) {
  ++batch_workers_;
  _guarded_step(idx, mode, job.fix_mode, "[批量错误] ", [&](engine::ConvDirs& own) {
    if (hooks_.batch_worker) {
      hooks_.batch_worker(*this, idx, mode, out_dir);
    } else {
      const bool check = mode == "check";
      const std::string signer = job.author.value_or(no_signer_name());
      const std::vector<std::string> modes =
          job.fix_mode == "both" ? std::vector<std::string>{"annotate", "fix"}
                                 : std::vector<std::string>{job.fix_mode};
      const std::string label = delivery_label(job.fix_mode);
      // Once for the whole batch; none: general norms for every thesis.
      const std::optional<std::string> profile = _confirm_profile_if_needed(&own);
      const std::vector<std::string>& theses = job.theses;
      const std::size_t total = theses.size();
      const std::vector<std::string> bases =
          _batch_bases(theses, name_tails(check, modes), {CHECK_SUMMARY, FIX_SUMMARY, GROUP_SUMMARY});
      std::vector<std::vector<std::string>> rows;
      std::vector<group_report::PaperCategories> group_cats;
      const fs::path dir(out_dir);
      BatchOutcome outcome;
      outcome.folder = out_dir;

      for (std::size_t k = 0; k < total; ++k) {
        const std::string& src = theses[k];
        const std::string pos = std::to_string(k + 1);
        const std::string name = pyc::basename(src);
        // The workbook keeps the technical text; the done dialog tells the
        // first failure as the window tells a failure about a file.
        const auto failure_row = [&](const std::exception& e, const std::string& input) {
          rows.push_back({pos, name, label, "（处理失败）", "错误：" + pyc::message_of(e)});
          if (outcome.failed++ == 0) {
            outcome.first_name = name;
            outcome.first_reason = _failure_text(e, input);
          }
        };
        _set_status("正在处理第 " + pos + "/" + std::to_string(total) + " 篇：" + name, RUN);
        engine::NormalizedInput in;
        try {
          in = engine::normalize_input(src, &own);
        } catch (const std::exception& e) {
          failure_row(e, src);
          continue;
        }
        const std::string& base = bases[k];
        std::optional<std::string> chk;
        try {
          if (in.note) _debug(*in.note);
          if (check) {
            const fs::path cr = dir / (base + "_格式检查报告.docx");
            chk = engine::run_check(in.path, profile);
            engine::md_to_docx(*chk, cr);
            rows.push_back({pos, name, "格式检查", "检查报告：" + cr.filename().string(), "检查报告已生成"});
          } else {
            for (const std::string& m : modes) {
              const std::string suffix = m == "annotate" ? "_批注副本" : "_已修正";
              const fs::path dst = dir / (base + suffix + ".docx");
              const fs::path xlsx = dir / (base + suffix + "_修改明细.xlsx");
              std::ostringstream err;
              std::string out_note;
              if (m == "annotate") {
                engine::run_annotate(in.path, dst.string(), profile, job.author, xlsx.string(), err);
                out_note = "批注副本：" + dst.filename().string();
              } else {
                engine::FixOptions opts;
                opts.profile_path = profile;
                opts.report_docx = (dir / (base + suffix + "_修改报告.docx")).string();
                opts.add_comments = true;
                opts.author = job.author;
                opts.xlsx_path = xlsx.string();
                // The repair and the check of the repaired copy, as one job.
                engine::FixJob fix_job;
                fix_job.src = in.path;
                fix_job.dst = dst.string();
                fix_job.opts = opts;
                const engine::FixJobResult fixed = engine::run_fix_job(fix_job, err);
                try {
                  if (fixed.recheck_error) std::rethrow_exception(fixed.recheck_error);
                  if (fixed.recheck) engine::md_to_docx(*fixed.recheck, dir / (base + suffix + "_检查报告.docx"));
                } catch (const std::exception& e) {
                  _debug("[批量检查报告失败] " + pyc::message_of(e));
                }
                out_note = "修正稿：" + dst.filename().string();
              }
              if (!err.str().empty()) _debug(err.str());
              rows.push_back({pos, name, label, out_note, "明细见 " + xlsx.filename().string()});
            }
          }
        } catch (const std::exception& e) {
          _debug("[批量处理失败] " + src + " → " + pyc::message_of(e));
          failure_row(e, in.path);
        }
        try {
          const std::string report = check ? chk.value_or("") : engine::run_check(in.path, profile);
          group_report::PaperCategories paper;
          // A renamed thesis is named after its results: A(2).docx for A.docx.
          paper.label = base + pyc::splitext(name).second;
          for (const group_report::Issue& issue : group_report::extract_issues_from_markdown(report))
            paper.categories.push_back({group_report::classify_issue(issue.message), issue.severity});
          if (!paper.categories.empty()) group_cats.push_back(std::move(paper));
        } catch (const std::exception& e) {
          _debug("[全组共性问题采集失败，已跳过] " + pyc::message_of(e));
        }
      }

      try {
        report_docx::ReportData data;
        data.title = std::string(check ? "批量检查汇总（" : "批量处理汇总（") + signer + "）";
        data.summary = {std::string("批量") + (check ? "检查" : "处理") + "模式：" + label,
                        "共 " + std::to_string(total) + " 篇，署名：" + signer,
                        check ? "每篇的检查报告已生成于本文件夹" : "每篇的逐条修改/批注明细见同名 _修改明细.xlsx"};
        data.columns = {{"序号", 600}, {"原文件名", 2600}, {"交付方式", 1400}, {"输出文件", 2400}, {"说明", 2600}};
        data.rows = rows;
        xlsx_report::write_change_report_xlsx(dir / (check ? CHECK_SUMMARY : FIX_SUMMARY), data);
      } catch (const std::exception& e) {
        _debug("[汇总 Excel 生成失败] " + pyc::message_of(e));
      }
      try {
        report_docx::ReportData group = group_report::aggregate(group_cats, static_cast<std::int64_t>(total));
        group.title = "全组共性问题总表（" + signer + "）";
        xlsx_report::write_change_report_xlsx(dir / GROUP_SUMMARY, group);
      } catch (const std::exception& e) {
        _debug("[全组共性问题总表生成失败] " + pyc::message_of(e));
      }
      try {
        post([this, idx, mode, out_dir, total, fm = job.fix_mode, theses, outcome] {
          _batch_outcome[mode == "check" ? "check" : fm] = outcome;
          _on_batch_done(idx, mode, out_dir, total, fm, theses);
        });
      } catch (const QueueClosed&) {
        _remove_result_folder(out_dir);  // the window is gone: nobody will export the results
      }
    }
  });
  --batch_workers_;
}

// --- completion and export ------------------------------------------------------------------

void App::_on_batch_done(int idx, const std::string& mode, const std::string& out_dir, std::size_t n,
                         const std::string& fix_mode, const std::vector<std::string>& theses) {
  (void)idx;
  const std::string key = mode == "check" ? "check" : fix_mode;
  _adopt_result_folder(out_dir);
  // The key's earlier batch, if its folder is still there, is replaced.
  if (const auto old = _batch_tmp.find(key); old != _batch_tmp.end() && old->second != out_dir)
    _remove_result_folder(old->second);
  _batch_tmp[key] = out_dir;
  _sweep_result_folders();  // a batch folder a one-thesis run replaced meanwhile
  _batch_done_n[key] = n;
  _batch_theses[key] = theses;
  step_index = static_cast<int>(step_defs().size()) - 1;
  if (mode == "check") {
    _prompt_batch_export("check");
    return;
  }
  _fix_outs.erase(fix_mode);  // this mode's newest results are the batch's; their folders go with them
  _fix_phase[fix_mode] = "fixed";
  _set_status("批量处理完成，请选择保存位置", OKC);
  _set_bar("done");
  _refresh_wizard();
  _export_batch_for(fix_mode);
}

namespace {

// The refusal of moving batch `key`'s files into `target`, none when they may go.
std::optional<std::string> batch_target_refusal(const App& app, const std::string& folder, const std::string& target,
                                                const std::vector<std::string>& theses) {
  if (auto why = _held_folder_refusal((fs::path(target) / "x").string(), {folder})) return why;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string to = (fs::path(target) / e.path().filename()).string();
    for (const std::string& t : theses)
      if (pyc::same_file(to, t)) return "不能覆盖原论文或模板：" + e.path().filename().string() + "。";
    if (auto why = app._input_target_refusal(to)) return why;
  }
  return std::nullopt;
}

bool is_folder(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

}  // namespace

// The move of batch `key`'s folder into a chosen folder; true when done.
bool App::_move_batch(const std::string& key, const std::string& chosen) {
  const std::string tmp = _batch_tmp[key];
  if (const auto why = batch_target_refusal(*this, tmp, chosen, _batch_theses[key])) {
    dialogs().error(root, "导出失败", *why + HELP_HINT);
    return false;
  }
  try {
    _move_dir_contents(tmp, chosen);
  } catch (const std::exception& e) {
    dialogs().error(root, "导出失败", pyc::message_of(e) + HELP_HINT);
    return false;
  }
  _remove_result_folder(tmp);  // what stays there is no failure of the export
  return true;
}

// The folder the user picks for batch `key`, none after the box that says
// why not (the batch folder gone, or the chooser cancelled: `again` tells
// how to export later).
std::optional<std::string> App::_batch_target(const std::string& key, const std::string& title,
                                              const std::string& again) {
  const std::string tmp = _batch_tmp[key];
  if (!is_folder(tmp)) {
    dialogs().error(root, "导出失败", "批量结果临时目录丢失，请点「上一步」重新处理。");
    return std::nullopt;
  }
  auto chosen = dialogs().choose_directory(root, title, "");
  if (!chosen) dialogs().info(root, "未导出", "未选择保存位置，本次结果暂存在临时文件夹：\n" + tmp + "\n\n" + again);
  return chosen;
}

void App::_prompt_batch_export(const std::string& mode) {
  const std::string key = mode == "check" ? "check" : mode;
  const auto chosen = _batch_target(key, "选择批量检查报告保存文件夹", "如需导出，请点「下一步」重新处理并选择保存位置。");
  if (!chosen || !_move_batch(key, *chosen)) return;
  step_index = static_cast<int>(step_defs().size()) - 1;
  _set_status("批量检查完成，请选择交付方式后继续", OKC);
  _set_bar("done");
  _refresh_wizard();
  if (const BatchOutcome* o = failed_outcome(*this, key)) {
    const std::size_t n = _batch_done_n[key];
    show_failed_batch_done(*this, "批量检查完成",
                           "已批量检查 " + std::to_string(n) + " 篇论文：" + failure_lines(*o, n, CHECK_SUMMARY) +
                               "\n\n完成的论文，其格式检查报告（_格式检查报告.docx）已保存在：\n" + *chosen +
                               "\n\n另含「汇总_全组共性问题.xlsx」（共性问题汇总）。"
                               "\n\n如需按学校要求进一步修正，请点「下一步」进入交付方式选择。",
                           *chosen);
    return;
  }
  _show_batch_check_done(*chosen, static_cast<int>(_batch_done_n[key]));
}

void App::_export_batch_fix() {
  if (hooks_.export_batch_fix) {
    hooks_.export_batch_fix(*this);
    return;
  }
  // The current mode's newest results, whatever is chosen now.
  if (!_batch_tmp.count(_fix_mode) && _fix_outs.count(_fix_mode)) {
    _export_fix();
    return;
  }
  _export_batch_for(_fix_mode);
}

void App::_export_batch_for(const std::string& key) {
  const auto chosen = _batch_target(key, "选择批量处理结果保存文件夹", "如需导出，请点「保存结果」重新选择保存位置。");
  if (!chosen || !_move_batch(key, *chosen)) return;
  _finish_batch_export(*chosen, key);
}

void App::_move_dir_contents(const std::string& src, const std::string& dst) {
  _make_dirs(dst);
  for (const auto& e : fs::directory_iterator(src)) {
    std::error_code ec;
    if (!fs::is_regular_file(e.path(), ec)) continue;  // folders stay and go with the batch folder
    const fs::path to = fs::path(dst) / e.path().filename();
    if (::rename(e.path().c_str(), to.c_str()) == 0) continue;
    if (errno != EXDEV) throw pyc::os_error(errno, e.path());
    // Another file system: copied whole under a temporary name, then renamed.
    _copy_file(e.path().string(), to.string());
    fs::remove(e.path());
  }
}

void App::_finish_batch_export(const std::string& dst, const std::string& key) {
  _sweep_result_folders();
  _fix_phase[key] = "saved";
  _exported[key] = {dst};
  _all_done = true;
  _set_status("批量处理完成，已保存至文件夹", OKC);
  _set_bar("done");
  _refresh_wizard();
  if (const BatchOutcome* o = failed_outcome(*this, key)) {
    const std::size_t n = _batch_done_n[key];
    show_failed_batch_done(*this, "批量处理完成",
                           "已批量处理 " + std::to_string(n) + " 篇论文：" + failure_lines(*o, n, FIX_SUMMARY) +
                               "\n\n完成的论文，其结果保存在：\n" + dst + "\n\n全程在本机完成，原文件未改动。",
                           dst);
    return;
  }
  _show_batch_done(dst, static_cast<int>(_batch_done_n[key]));
}

}  // namespace gui
