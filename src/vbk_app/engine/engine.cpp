// The engine runner and the document-job operations.
#include "engine/engine.hpp"

#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "format_checker/format_checker.hpp"
#include "format_profile/format_profile.hpp"
#include "pyc/args.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "ref_reformat/ref_reformat.hpp"

namespace engine {

namespace {

// The argument vectors and captured outputs are the engines' own, so nothing
// is shared between two calls; the lock keeps to the rule that one document
// job runs at a time, as the engines' module state expects.
std::recursive_mutex& engine_mutex() {
  static std::recursive_mutex m;
  return m;
}

using pyc::args::given;

int checker_entry(std::span<const std::string> argv, std::ostream& out) { return format_checker::main(argv, out); }
int profile_entry(std::span<const std::string> argv, std::ostream& out) { return format_profile::main(argv, out); }

int refs_entry(std::span<const std::string> argv, std::ostream& out) { return ref_reformat::main(argv, out); }

// The repair engine arrives with the fixer; until then its entry answers
// every job with this failure.
int fixer_entry(std::span<const std::string>, std::ostream&) {
  throw pyc::Error("NotImplementedError", "此版本尚未包含一键修正引擎（headings-fix）");
}

std::string local_time_text() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

std::string _run_module_main(const Entry& entry, const std::vector<std::string>& argv) {
  std::lock_guard<std::recursive_mutex> lock(engine_mutex());
  std::ostringstream buffer;
  try {
    entry(argv, buffer);
  } catch (const pyc::ExitRequest&) {
    // An early end of the entry is a normal end: its text is the result.
  }
  return buffer.str();
}

void refuse_input_as_output(const std::string& out, const pyc::args::Paths& inputs) {
  pyc::args::refuse_input_as_output(out, inputs, "输出文件不能与输入文件相同: ");
}

std::string run_check(const std::string& path, const std::optional<std::string>& profile_path,
                      const std::optional<std::string>& out_md) {
  PYC_FRAME("engine.run_check");
  std::lock_guard<std::recursive_mutex> lock(engine_mutex());
  std::vector<std::string> argv = {"format_checker", path};
  if (given(profile_path)) {
    argv.push_back("--profile");
    argv.push_back(*profile_path);
  }
  if (given(out_md)) refuse_input_as_output(*out_md, {path, profile_path});
  std::string report = _run_module_main(checker_entry, argv);
  if (given(out_md)) pyc::write_file_atomic(*out_md, report);
  return report;
}

std::string run_build_profile(const std::string& template_path, const std::string& out_json) {
  PYC_FRAME("engine.run_build_profile");
  std::lock_guard<std::recursive_mutex> lock(engine_mutex());
  refuse_input_as_output(out_json, {template_path});
  std::string text = _run_module_main(profile_entry, {"format-profile", template_path});
  pyc::write_file_atomic(out_json, text);
  return text;
}

std::vector<FixAttempt> _fix_attempts(const std::string& src, const std::string& dst, const FixOptions& opts) {
  std::vector<std::string> base = {"headings-fix", src, dst};
  auto add = [&](const char* opt, const std::optional<std::string>& v) {
    if (!given(v)) return;
    base.push_back(opt);
    base.push_back(*v);
  };
  add("--profile", opts.profile_path);
  if (!opts.add_comments) base.push_back("--no-comments");
  if (!opts.modify) base.push_back("--no-modify");
  add("--author", opts.author);
  add("--xlsx", opts.xlsx_path);
  if (opts.three_line) base.push_back(*opts.three_line ? "--three-line" : "--no-three-line");
  std::vector<FixAttempt> attempts;
  if (given(opts.report_docx)) {
    std::vector<std::string> with_report = base;
    with_report.push_back("--report");
    with_report.push_back(*opts.report_docx);
    attempts.push_back({std::move(with_report), "模板+修改报告"});
  }
  attempts.push_back({std::move(base), "模板（无修改报告）"});
  return attempts;
}

std::string run_fix_headings(const std::string& src, const std::string& dst, const FixOptions& opts,
                             std::ostream& err) {
  PYC_FRAME("engine.run_fix_headings");
  std::lock_guard<std::recursive_mutex> lock(engine_mutex());
  refuse_input_as_output(dst, {src, opts.profile_path});
  std::exception_ptr last;
  for (const FixAttempt& attempt : _fix_attempts(src, dst, opts)) {
    try {
      return _run_module_main(fixer_entry, attempt.argv);
    } catch (const std::exception& e) {
      last = std::current_exception();
      _log_fix_error(src, attempt.label, e, err);
    }
  }
  std::rethrow_exception(last);
}

std::string run_annotate(const std::string& src, const std::string& dst,
                         const std::optional<std::string>& profile_path, const std::optional<std::string>& author,
                         const std::optional<std::string>& xlsx_path, std::ostream& err) {
  FixOptions opts;
  opts.profile_path = profile_path;
  opts.author = author;
  opts.xlsx_path = xlsx_path;
  opts.add_comments = true;
  opts.modify = false;
  return run_fix_headings(src, dst, opts, err);
}

std::string run_reformat_refs(const std::string& src, const std::string& dst) {
  PYC_FRAME("engine.run_reformat_refs");
  std::lock_guard<std::recursive_mutex> lock(engine_mutex());
  refuse_input_as_output(dst, {src});
  return _run_module_main(refs_entry, {"ref-reformat", src, "-o", dst});
}

void _log_fix_error(const std::string& src, std::string_view label, const std::exception& exc,
                    std::ostream& err) {
  try {
    const std::filesystem::path log_path = pyc::temp_dir() / "vbk_fix_error.log";
    const std::string trace = pyc::format_traceback(exc);
    std::string entry(60, '=');
    entry += "\n时间: " + local_time_text() + "\n";
    entry += "输入: " + src + "\n";
    entry += "尝试模式: " + std::string(label) + "\n";
    entry += "异常: " + pyc::repr_error(exc) + "\n";
    entry += trace + "\n\n";
    std::ofstream f(log_path, std::ios::app | std::ios::binary);
    if (!f) return;
    f << entry;
    f.close();
    if (!f) return;
    err << "[一键修正异常·已记录到 " << log_path.string() << "]\n" << trace << "\n";
  } catch (const std::exception&) {
    // The log is a help for support; a repair failure is reported anyway.
  }
}

void init() {
  // Both entries answer their usage text without touching any file.
  (void)_run_module_main(checker_entry, {"format_checker"});
  (void)_run_module_main(profile_entry, {"format-profile"});
}

}  // namespace engine
