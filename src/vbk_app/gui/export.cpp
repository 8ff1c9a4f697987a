// The delivery export of one thesis: the current delivery mode's output sets
// copied out of their temporary folders to the place the user picks, under
// names taken from that place, then the folders removed, the export recorded
// and the done dialog shown. Main thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "gui.hpp"
#include "pyc/fs.hpp"
#include "pyc/text.hpp"

namespace gui {

namespace {

namespace fs = std::filesystem;

std::string_view suffix_of(const std::string& mode) {
  if (mode == "annotate") return "_批注副本";
  if (mode == "fix") return "_已修正";
  return "";
}

bool present(const std::optional<std::string>& p) { return p && !p->empty(); }

// One file of an output set and where it goes.
struct Copy {
  std::string from, to;
};

// The detail workbook the job left beside its document `tmp_dst`; none when it made none.
std::optional<std::string> workbook_of(const std::string& tmp_dst) {
  std::string xlsx = _base_no_ext(tmp_dst) + "_修改明细.xlsx";
  std::error_code ec;
  if (!fs::exists(xlsx, ec)) return std::nullopt;
  return xlsx;
}

// The copies of one output set whose document goes to `dst`, in the order
// they are made: the document, its change report, its check report, and the
// detail workbook when one lies beside the document.
std::vector<Copy> set_copies(const std::string& tmp_dst, const std::optional<std::string>& chk,
                             const std::optional<std::string>& rep, const std::string& dst) {
  const std::string x = _base_no_ext(dst);
  std::vector<Copy> out{{tmp_dst, dst}};
  if (present(rep)) out.push_back({*rep, x + "_修改报告.docx"});
  if (present(chk)) out.push_back({*chk, x + "_检查报告.docx"});
  if (const auto xlsx = workbook_of(tmp_dst)) out.push_back({*xlsx, x + "_修改明细.xlsx"});
  return out;
}

// The done dialog's lines for output mode `mode`'s set exported to `dst`,
// as set_copies names them: the document, a repair's two reports (each ""
// when the run made none), and the workbook when one was copied. `both`:
// the two workbooks of one export are told apart.
std::vector<App::SavedFile> done_files(const std::string& mode, const OutputSet& set, const std::string& dst,
                                       bool both) {
  const bool fix = mode == "fix";
  const std::string x = _base_no_ext(dst);
  std::vector<App::SavedFile> out{{fix ? "修正后论文" : "批注副本", dst}};
  if (fix) {
    out.push_back({"修改报告", present(set.change_report) ? x + "_修改报告.docx" : ""});
    out.push_back({"检查报告", present(set.check_report) ? x + "_检查报告.docx" : ""});
  }
  if (workbook_of(set.result))
    out.push_back({both ? (fix ? "修正稿修改明细" : "批注副本修改明细") : "修改明细", x + "_修改明细.xlsx"});
  return out;
}

// What a set's results are named after: the stem S of the thesis it came
// from ("论文" for none) and that thesis's folder ("" for none).
struct Naming {
  std::string stem, folder;
};
Naming naming_of(const std::string& thesis) {
  std::string t = pyc::strip(thesis);
  if (t.empty()) t = "论文";
  const std::string base = _base_no_ext(t);
  return {pyc::basename(base), pyc::dirname(base)};
}

// `p` absolute with every link of the existing part resolved.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  fs::path r = fs::weakly_canonical(abs, ec);
  if (ec) r = abs;
  r = r.lexically_normal();
  if (r.has_parent_path() && r.filename().empty()) r = r.parent_path();
  return r;
}

bool lies_in(const fs::path& target, const fs::path& folder) {
  auto t = target.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++t)
    if (t == target.end() || *t != *f) return false;
  return true;
}

}  // namespace

std::optional<std::string> _held_folder_refusal(const std::string& target, const std::vector<std::string>& folders) {
  const fs::path t(target);
  const fs::path where = resolved(t.has_parent_path() ? t.parent_path() : fs::path(".")) / t.filename();
  for (const std::string& folder : folders)
    if (!folder.empty() && lies_in(where, resolved(folder))) return "不能导出到临时文件夹：" + folder + "。";
  return std::nullopt;
}

std::vector<std::string> App::_held_result_folders() const {
  std::vector<std::string> out;
  for (const auto& [mode, sets] : _fix_outs)
    for (const auto& [out_mode, set] : sets) out.push_back(pyc::dirname(set.result));
  for (const auto& [key, dir] : _batch_tmp) out.push_back(dir);
  return out;
}

namespace {

void add_once(std::vector<std::string>& v, const std::string& s) {
  if (std::find(v.begin(), v.end(), s) == v.end()) v.push_back(s);
}

constexpr std::string_view AGAIN = "如需导出，请点“上一步”回到第③步重新执行。";

}  // namespace

void App::_copy_file(const std::string& src, const std::string& dst) {
  const pyc::OpenedFile in = pyc::open_regular_file(src);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{in.fd};
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) throw pyc::os_error(errno, src);
  pyc::AtomicFile out(dst);
  std::array<char, 65536> buf;
  for (;;) {
    const ssize_t n = ::read(in.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw pyc::os_error(errno, src);
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      const ssize_t w = ::write(out.fd(), buf.data() + off, static_cast<std::size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        throw pyc::Error("OSError", pyc::os_error_text(errno, dst));
      }
      off += w;
    }
  }
  if (::fchmod(out.fd(), st.st_mode & 0777) != 0) throw pyc::Error("OSError", pyc::os_error_text(errno, dst));
  out.commit();
}

void App::_copy_set(const std::string& tmp_dst, const std::optional<std::string>& chk,
                    const std::optional<std::string>& rep, const std::string& dst, std::vector<std::string>& saved,
                    std::vector<std::string>& temp_dirs) {
  for (const Copy& c : set_copies(tmp_dst, chk, rep, dst)) {
    _copy_file(c.from, c.to);
    add_once(saved, c.to);
  }
  if (const std::string folder = pyc::dirname(tmp_dst); !folder.empty()) add_once(temp_dirs, folder);
}

void App::_finish_export(const std::vector<std::string>& saved, const std::vector<std::string>& temp_dirs,
                         const std::vector<SavedFile>& files, const std::string& open_at) {
  for (const std::string& d : temp_dirs) _remove_result_folder(d);  // one that stays is no failure of the export
  _sweep_result_folders();
  _fix_phase[_fix_mode] = "saved";
  std::vector<std::string> record = saved;
  std::sort(record.begin(), record.end());
  _exported[_fix_mode] = std::move(record);
  _all_done = true;
  _set_status("已保存，可再处理一篇", OKC);
  _refresh_wizard();
  _show_saved_files(files, open_at);
}

void App::_export_fix() {
  if (hooks_.export_fix) {
    hooks_.export_fix(*this);
    return;
  }
  const auto outs = _fix_outs.find(_fix_mode);
  if (outs == _fix_outs.end() || outs->second.empty()) return;
  // A copy: the dialogs below turn the main loop.
  const OutputSets sets = outs->second;
  if (const auto ex = _exported.find(_fix_mode); ex != _exported.end() && !ex->second.empty()) {
    if (!dialogs().yes_no(root, "已导出过",
                          "该交付方式之前已导出过：\n" + _exported_names(ex->second) + "\n\n确定要再次生成并保存（覆盖）吗？"))
      return;
  }

  // Each set with its document's target, in the order of the modes.
  std::vector<std::pair<std::string, std::string>> plan;  // (mode, target)
  if (sets.size() == 1) {
    const auto& [mode, set] = *sets.begin();
    const Naming n = naming_of(set.thesis);
    const auto p = dialogs().save_file(root, "选择保存位置", n.stem + std::string(suffix_of(mode)) + ".docx",
                                       n.folder, ".docx", {{"Word 文档", {"*.docx"}}});
    if (!p) {
      dialogs().info(root, "未导出", "未选择保存位置，本次结果未导出。\n" + std::string(AGAIN));
      return;
    }
    plan.emplace_back(mode, *p);
  } else {
    const auto f = dialogs().choose_directory(root, "选择保存文件夹（将同时导出批注副本与已修正版）", "");
    if (!f) {
      dialogs().info(root, "未导出", "未选择保存文件夹，本次结果未导出。\n" + std::string(AGAIN));
      return;
    }
    for (const auto& [mode, set] : sets)
      plan.emplace_back(mode, (std::filesystem::path(*f) / (naming_of(set.thesis).stem + std::string(suffix_of(mode)) +
                                                            ".docx"))
                                  .string());
  }

  // Every target is looked at before the first is written.
  for (const auto& [mode, target] : plan) {
    const OutputSet& set = sets.at(mode);
    for (const Copy& c : set_copies(set.result, set.check_report, set.change_report, target)) {
      std::optional<std::string> why = _held_folder_refusal(c.to, _held_result_folders());
      if (!why) why = _input_target_refusal(c.to, set.thesis);
      if (why) {
        dialogs().error(root, "导出失败", *why + HELP_HINT);
        return;
      }
    }
  }

  std::vector<std::string> saved, temp_dirs;
  for (const auto& [mode, target] : plan) {
    const OutputSet& set = sets.at(mode);
    try {
      _copy_set(set.result, set.check_report, set.change_report, target, saved, temp_dirs);
    } catch (const std::exception& e) {
      dialogs().error(root, "导出失败", _failure_text(e) + HELP_HINT);
      return;
    }
  }

  // Every file of every set, in the order of the modes; the folder shown is the last set's.
  std::vector<SavedFile> files;
  for (const auto& [mode, target] : plan)
    for (SavedFile& f : done_files(mode, sets.at(mode), target, plan.size() > 1)) files.push_back(std::move(f));
  _finish_export(saved, temp_dirs, files, plan.back().second);
}

}  // namespace gui
