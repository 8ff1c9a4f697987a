// The engine runner and the document-job operations.
#include "engine/engine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <future>
#include <mutex>
#include <sstream>
#include <system_error>

#include "engine/facts.hpp"
#include "format_checker/format_checker.hpp"
#include "format_profile/format_profile.hpp"
#include "headings_fix/headings_fix.hpp"
#include "pyc/args.hpp"
#include "pyc/beside.hpp"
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
using pyc::json::Json;

int checker_entry(std::span<const std::string> argv, std::ostream& out) { return format_checker::main(argv, out); }
int profile_entry(std::span<const std::string> argv, std::ostream& out) { return format_profile::main(argv, out); }

int refs_entry(std::span<const std::string> argv, std::ostream& out) { return ref_reformat::main(argv, out); }

// What one repair job shares between its steps: the diagnosis of a copy,
// made once per package and profile (the change list's manual items and the
// re-check read the same copy with the same profile), and the packages of
// the copies written.
struct JobState {
  const zudovudud::Package* diagnosed = nullptr;
  std::uint64_t diagnosed_version = 0;
  std::string diagnosed_profile;
  format_checker::Diagnosis diagnosis;
  std::optional<headings_fix::FixResult> fix;
  std::shared_ptr<zudovudud::Package> refs_copy;
  // The repaired copy's facts, read beside the rest of the repair when the
  // repaired copy is the final one.
  std::future<Json> copy_facts;
  bool facts_of_copy = false;

  const format_checker::Diagnosis& diagnose(zudovudud::Package& package, const Json& prepared) {
    std::string key = pyc::json::dumps(prepared);
    if (diagnosed != &package || diagnosed_version != package.version() || key != diagnosed_profile) {
      diagnosed = nullptr;
      const std::uint64_t version = package.version();
      diagnosis = format_checker::_diagnose(package, prepared);
      diagnosed = &package;
      diagnosed_version = version;
      diagnosed_profile = std::move(key);
    }
    return diagnosis;
  }
};

// The fixer's entry for one run, its notices bound to the run's error
// stream; the checker gives the change list its manual items. With a job's
// state, the diagnosis and the result stay with the job.
Entry fixer_entry(std::ostream& err, JobState* job = nullptr) {
  return [&err, job](std::span<const std::string> argv, std::ostream& out) {
    headings_fix::MainLinks links;
    links.manual_items = [job](zudovudud::Package& written, const Json& profile) {
      const Json prepared = format_checker::_prepare_profile(profile);
      format_checker::Issues manual;
      if (job) {
        manual = format_checker::manual_items(job->diagnose(written, prepared), prepared);
      } else {
        manual = format_checker::collect_manual_items(written, profile);
      }
      headings_fix::ManualItems items;
      for (format_checker::Issue& i : manual) items.emplace_back(std::move(i.sev), std::move(i.msg));
      return items;
    };
    if (job) links.keep = [job](headings_fix::FixResult&& r) { job->fix = std::move(r); };
    if (job && job->facts_of_copy)
      links.after_writing = [job](const std::filesystem::path& copy, const xml::Element* main,
                                  const std::vector<std::string>& names, std::shared_ptr<const void> keeper) {
        job->copy_facts = pyc::beside([copy, main, names, keeper = std::move(keeper)] {
          return _doc_facts(copy, const_cast<xml::Element*>(main), names);
        });
      };
    return headings_fix::main(argv, out, err, links);
  };
}

// The entries by the program names of their argument vectors; a test may
// put another in a built-in one's place.
struct EntrySlot {
  std::string_view program;
  Entry built_in;
  Entry replaced;
};
std::mutex& entries_mutex() {
  static std::mutex m;
  return m;
}
std::array<EntrySlot, 4>& entry_slots() {
  static std::array<EntrySlot, 4> slots = {{
      {"format_checker", checker_entry, {}},
      {"headings-fix", {}, {}},  // bound per run: see entry_for
      {"ref-reformat", refs_entry, {}},
      {"format-profile", profile_entry, {}},
  }};
  return slots;
}
// The entry for `program`; the fixer's built-in one writes its notices to `err`.
Entry entry_for(std::string_view program, std::ostream* err = nullptr, JobState* job = nullptr) {
  std::lock_guard<std::mutex> lock(entries_mutex());
  for (const EntrySlot& slot : entry_slots()) {
    if (slot.program != program) continue;
    if (slot.replaced) return slot.replaced;
    if (slot.built_in) return slot.built_in;
    if (err == nullptr) break;
    return fixer_entry(*err, job);
  }
  throw pyc::Error("ValueError", "no engine entry named " + std::string(program));
}

// Whether the built-in entry serves `program` (no test put another in its place).
bool built_in(std::string_view program) {
  std::lock_guard<std::mutex> lock(entries_mutex());
  for (const EntrySlot& slot : entry_slots())
    if (slot.program == program) return !slot.replaced;
  return false;
}

// What tells a new file at a path from an old one: the writer renames a new
// file into place, so a write always changes the inode.
struct FileIdentity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  bool operator==(const FileIdentity& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};
FileIdentity identity_of(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

// Opens the fix error log for appending: never through a link, and only a
// regular file of this user (the temporary folder is shared). -1 otherwise.
// The open does not block: a FIFO planted at the name has no reader to wait for.
int open_fix_log(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, O_APPEND);  // a regular file: ordinary blocking writes
  return fd;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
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

namespace {

// The checker's argument vector for the thesis at `path` and the profile file.
std::vector<std::string> check_argv(const std::string& path, const std::optional<std::string>& profile_path) {
  std::vector<std::string> argv = {"format_checker", path};
  if (given(profile_path)) {
    argv.push_back("--profile");
    argv.push_back(*profile_path);
  }
  return argv;
}

// The reference report of `entry` run on src into dst; `written` tells
// whether this run wrote dst (the writer renames a new file into place).
std::string reformat_refs(const Entry& entry, const std::string& src, const std::string& dst, bool& written) {
  written = false;
  refuse_input_as_output(dst, {src});
  const FileIdentity before = identity_of(dst);
  std::string report = _run_module_main(entry, {"ref-reformat", src, "-o", dst});
  const FileIdentity after = identity_of(dst);
  written = after.exists && !(after == before);
  return report;
}

}  // namespace

std::string run_check(const std::string& path, const std::optional<std::string>& profile_path,
                      const std::optional<std::string>& out_md) {
  PYC_FRAME("engine.run_check");
  std::lock_guard<std::recursive_mutex> lock(engine_mutex());
  const std::vector<std::string> argv = check_argv(path, profile_path);
  if (given(out_md)) refuse_input_as_output(*out_md, {path, profile_path});
  std::string report = _run_module_main(entry_for("format_checker"), argv);
  if (given(out_md)) pyc::write_file_atomic(*out_md, report);
  return report;
}

std::string run_build_profile(const std::string& template_path, const std::string& out_json) {
  PYC_FRAME("engine.run_build_profile");
  std::lock_guard<std::recursive_mutex> lock(engine_mutex());
  refuse_input_as_output(out_json, {template_path});
  std::string text = _run_module_main(entry_for("format-profile"), {"format-profile", template_path});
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

namespace {

std::string fix_headings(const std::string& src, const std::string& dst, const FixOptions& opts, std::ostream& err,
                         JobState* job) {
  PYC_FRAME("engine.run_fix_headings");
  std::lock_guard<std::recursive_mutex> lock(engine_mutex());
  refuse_input_as_output(dst, {src, opts.profile_path});
  const Entry fixer = entry_for("headings-fix", &err, job);
  std::exception_ptr last;
  for (const FixAttempt& attempt : _fix_attempts(src, dst, opts)) {
    try {
      return _run_module_main(fixer, attempt.argv);
    } catch (const std::exception& e) {
      last = std::current_exception();
      _log_fix_error(src, attempt.label, e, err);
    }
  }
  std::rethrow_exception(last);
}

}  // namespace

std::string run_fix_headings(const std::string& src, const std::string& dst, const FixOptions& opts,
                             std::ostream& err) {
  return fix_headings(src, dst, opts, err, nullptr);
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

std::string run_reformat_refs(const std::string& src, const std::string& dst, bool& written) {
  PYC_FRAME("engine.run_reformat_refs");
  std::lock_guard<std::recursive_mutex> lock(engine_mutex());
  return reformat_refs(entry_for("ref-reformat"), src, dst, written);
}

std::string run_reformat_refs(const std::string& src, const std::string& dst) {
  bool written = false;
  return run_reformat_refs(src, dst, written);
}

FixJobResult run_fix_job(const FixJob& job, std::ostream& err) {
  PYC_FRAME("engine.run_fix_job");
  std::lock_guard<std::recursive_mutex> lock(engine_mutex());
  auto state = std::make_shared<JobState>();
  state->facts_of_copy = job.facts && !job.refs_out;
  FixJobResult result;
  result.held = state;
  // The source's facts read its file as it is, on their own, beside the job.
  std::future<Json> source_facts;
  if (job.source_facts) source_facts = pyc::beside([src = job.src] { return _doc_facts(src); });
  result.fix_log = fix_headings(job.src, job.dst, job.opts, err, state.get());
  // The repaired copy as the repair wrote it; none when a test's entry ran.
  std::shared_ptr<zudovudud::Package> copy = state->fix ? state->fix->written : nullptr;
  std::shared_ptr<zudovudud::Package> final_copy = copy;

  if (job.refs_out) {
    const std::string& refs_out = *job.refs_out;
    try {
      ref_reformat::MainLinks links;
      if (copy && built_in("ref-reformat")) {
        copy->refresh();
        links.source = copy;
      }
      links.written = [&](std::shared_ptr<zudovudud::Package> written) { state->refs_copy = std::move(written); };
      const Entry refs = built_in("ref-reformat")
                             ? Entry([&links](std::span<const std::string> argv, std::ostream& out) {
                                 return ref_reformat::main(argv, out, links);
                               })
                             : entry_for("ref-reformat");
      result.refs_log = reformat_refs(refs, job.dst, refs_out, result.refs_written);
    } catch (const std::exception&) {
      result.refs_error = std::current_exception();
      result.refs_written = false;
    }
    // The pass changes the repaired copy's tree as it goes: unless its copy
    // took that tree, the repaired copy is read from its file from now on.
    if (copy && copy->from_written() && !state->refs_copy) {
      if (result.refs_error || result.refs_written) copy = nullptr;
    }
    if (result.refs_written) {
      final_copy = state->refs_copy;
    } else {
      final_copy = copy;
    }
  }
  result.final = result.refs_written ? *job.refs_out : job.dst;
  if (result.refs_written && job.refs_replace_out) {
    std::error_code ec;
    std::filesystem::rename(*job.refs_out, job.dst, ec);
    if (ec) {
      std::filesystem::remove(*job.refs_out, ec);
      result.refs_written = false;
      final_copy = copy;
    }
    result.final = job.dst;
    if (!ec) final_copy = nullptr;  // the renamed copy is read from its file
  }

  std::optional<zudovudud::Package> opened;
  auto final_package = [&]() -> zudovudud::Package& {
    if (final_copy) {
      final_copy->refresh();
      return *final_copy;
    }
    if (!opened) opened.emplace(result.final);
    return *opened;
  };
  // The facts read beside the repair count while the copy is still the one
  // written and read from what it was written from.
  std::optional<Json> early_facts;
  if (state->copy_facts.valid()) {
    Json facts = state->copy_facts.get();
    if (final_copy && final_copy == copy && state->fix->copy_as_written) {
      final_copy->refresh();
      if (final_copy->from_written() && final_copy->version() == 0) early_facts = std::move(facts);
    }
  }
  // Else the facts are read beside the re-check: both only read the final
  // copy's tree, whose root and member names are taken from its package here.
  std::future<Json> late_facts;
  if (early_facts) {
    result.facts = std::move(*early_facts);
  } else if (job.facts) {
    xml::Element* main = nullptr;
    std::vector<std::string> names;
    try {
      zudovudud::Package& final_doc = final_package();
      main = final_doc.main();
      names = final_doc.names();
    } catch (const std::exception&) {
      main = nullptr;
    }
    late_facts = pyc::beside([path = result.final, main, names = std::move(names)] {
      return main ? _doc_facts(path, main, names) : _doc_facts(path);
    });
  }
  if (source_facts.valid()) result.source_facts = source_facts.get();
  if (job.recheck) {
    try {
      const std::vector<std::string> argv = check_argv(result.final, job.opts.profile_path);
      const Entry checker =
          built_in("format_checker")
              ? Entry([&](std::span<const std::string> args, std::ostream& out) {
                  return format_checker::main(args, out, [&](const Json& profile) {
                    return state->diagnose(final_package(), profile);
                  });
                })
              : entry_for("format_checker");
      result.recheck = _run_module_main(checker, argv);
    } catch (const std::exception&) {
      result.recheck_error = std::current_exception();
    }
  }
  if (late_facts.valid()) result.facts = late_facts.get();
  return result;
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
    const int fd = open_fix_log(log_path);
    if (fd < 0) return;
    const bool written = write_all(fd, entry);
    if (::close(fd) != 0 || !written) return;
    err << "[一键修正异常·已记录到 " << log_path.string() << "]\n" << trace << "\n";
  } catch (const std::exception&) {
    // The log is a help for support; a repair failure is reported anyway.
  }
}

void set_entry_for_tests(std::string_view program, Entry entry) {
  std::lock_guard<std::mutex> lock(entries_mutex());
  for (EntrySlot& slot : entry_slots()) {
    if (slot.program != program) continue;
    slot.replaced = std::move(entry);
    return;
  }
  throw pyc::Error("ValueError", "no engine entry named " + std::string(program));
}

void init() {
  // Both entries answer their usage text without touching any file.
  (void)_run_module_main(entry_for("format_checker"), {"format_checker"});
  (void)_run_module_main(entry_for("format-profile"), {"format-profile"});
}

}  // namespace engine
