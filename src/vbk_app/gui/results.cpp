// What the window says when results are saved: the done dialogs of a one-thesis
// export and of the two batches, and the question before a delivery mode that
// was exported already is produced again.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "gui.hpp"
#include "pyc/fs.hpp"

namespace gui {

namespace {

// Shown in place of a report the run did not make.
constexpr std::string_view NOT_MADE = "（本次未生成，可点“再处理一篇”重试）";

std::string made_or_not(const std::optional<std::string>& path) {
  return path && !path->empty() ? *path : std::string(NOT_MADE);
}

std::string_view mode_label(const std::string& mode) {
  if (mode == "annotate") return "① 只批注·不改原稿";
  if (mode == "fix") return "② 一键修正·直接改好";
  if (mode == "both") return "③ ①+② 都要";
  return mode;
}

// The dialog of a batch whose results now lie in `out_dir`; "open" shows that
// folder itself.
void batch_done(App& app, const std::string& title, const std::string& text, const std::string& out_dir) {
  const auto key = app._modal(title, text, {{"open", "打开输出文件夹"}, {"ok", "完成"}});
  if (key == "open") app._open_folder(out_dir);
}

}  // namespace

std::string App::_exported_names(std::vector<std::string> paths) {
  // Byte order of UTF-8 is code-point order.
  std::sort(paths.begin(), paths.end());
  std::string out;
  for (std::size_t i = 0; i < paths.size(); ++i) out += (i ? "\n" : "") + pyc::basename(paths[i]);
  return out;
}

void App::_show_fix_done(const std::string& dst, const std::optional<std::string>& chk,
                         const std::optional<std::string>& rep) {
  _show_saved_files({{"修正后论文", dst}, {"修改报告", rep.value_or("")}, {"检查报告", chk.value_or("")}}, dst);
}

void App::_show_saved_files(const std::vector<SavedFile>& files, const std::string& open_at) {
  static constexpr std::string_view MARKS[] = {"①", "②", "③", "④", "⑤", "⑥", "⑦", "⑧", "⑨", "⑩"};
  std::string text = "已为您保存以下文件：\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string mark = i < std::size(MARKS) ? std::string(MARKS[i]) : std::to_string(i + 1) + ".";
    text += "\n" + mark + " " + files[i].label + "：" + made_or_not(files[i].path);
  }
  text += "\n\n全程在本机完成，原文件未改动。";
  const auto key = _modal("修正完成", text, {{"open", "打开所在文件夹"}, {"ok", "完成"}});
  if (key == "open") _open_folder(open_at);
}

void App::_show_batch_check_done(const std::string& out_dir, int n) {
  batch_done(*this, "批量检查完成",
             "已批量检查 " + std::to_string(n) + " 篇论文，每篇的格式检查报告（_格式检查报告.docx）已保存在：\n" +
                 out_dir +
                 "\n\n另含一份「汇总_检查明细.xlsx」（逐篇结果）与「汇总_全组共性问题.xlsx」（共性问题汇总，便于导师组会一句话汇报）。"
                 "\n\n如需按学校要求进一步修正，请点「下一步」进入交付方式选择。",
             out_dir);
}

void App::_show_batch_done(const std::string& out_dir, int n) {
  batch_done(*this, "批量处理完成",
             "已批量处理 " + std::to_string(n) + " 篇论文，结果保存在：\n" + out_dir +
                 "\n\n每篇均生成：论文（批注副本/修正稿）+ 同名 _修改明细.xlsx；\n另含一份「汇总_修改明细.xlsx」便于整体核对。"
                 "\n\n全程在本机完成，原文件未改动。",
             out_dir);
}

void App::_re_export_prompt() {
  if (hooks_.re_export_prompt) {
    hooks_.re_export_prompt(*this);
    return;
  }
  const auto rec = _exported.find(_fix_mode);
  std::string names = rec == _exported.end() ? std::string() : _exported_names(rec->second);
  if (names.empty()) names = "（记录缺失）";
  const std::string text = "「" + std::string(mode_label(_fix_mode)) + "」已导出过，结果已保存：\n" + names +
                           "\n\n确定要重新生成并导出（覆盖）吗？\n选「否」则可直接切换其他交付方式继续。";
  if (!dialogs().yes_no(root, "已导出过", text)) return;
  _fix_phase[_fix_mode] = "idle";
  _exported.erase(_fix_mode);
  _refresh_wizard();
  _run_step();
}

}  // namespace gui
