// The engine: the one interface through which the front ends run document
// jobs on file paths. Each operation runs a document engine's command-line
// entry in-process on an argument vector of its own, with its output
// captured, and returns the captured text. Before starting a job a front end
// checks its files with pyc::args::check_run.
#pragma once

#include <array>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pyc/args.hpp"

namespace engine {

// A document engine's command-line entry: argument vector (element 0 its
// program name) and output stream; returns its status.
using Entry = std::function<int(std::span<const std::string>, std::ostream&)>;

struct Mode {
  std::string_view key, label;
};
inline constexpr std::array<Mode, 4> MODES = {{
    {"check", "格式体检（不修改，出报告）"},
    {"fix", "一键套标题样式（生成新文档）"},
    {"ref", "参考文献重排（生成新文档）"},
    {"profile", "从模板生成格式画像(.json)"},
}};

// Runs `entry` on `argv` with a fresh buffer as its output and returns the
// buffer's text, whatever status the entry returns (an exit request is a
// normal end). Any failure passes to the caller and the printed text is
// dropped. One engine call runs at a time in the process.
std::string _run_module_main(const Entry& entry, const std::vector<std::string>& argv);

// The check report of the thesis at `path` (against the profile file when
// given); written to `out_md` too when given. An empty text counts as absent.
// Outputs are written as pyc::AtomicFile writes them (a character device or a
// FIFO in place, a folder, block device or socket refused).
std::string run_check(const std::string& path, const std::optional<std::string>& profile_path = std::nullopt,
                      const std::optional<std::string>& out_md = std::nullopt);

// The change list of a repair of `src` into `dst` (the fixer's entry
// "headings-fix"): first with the change report .docx when `report_docx` is
// given, then without it; each failed attempt is logged (_log_fix_error) and
// the last failure is thrown. `three_line`: nullopt lets the profile decide.
struct FixOptions {
  std::optional<std::string> profile_path, report_docx, author, xlsx_path;
  bool add_comments = true;
  bool modify = true;
  std::optional<bool> three_line;
};
std::string run_fix_headings(const std::string& src, const std::string& dst, const FixOptions& opts,
                             std::ostream& err);
// The fixer in annotation-only mode: findings become Word comments in `dst`,
// text and formatting untouched.
std::string run_annotate(const std::string& src, const std::string& dst,
                         const std::optional<std::string>& profile_path, const std::optional<std::string>& author,
                         const std::optional<std::string>& xlsx_path, std::ostream& err);
// The reference report of reformatting `src`'s reference list into `dst`
// (written only when the list has an entry).
std::string run_reformat_refs(const std::string& src, const std::string& dst);

// The argument vectors of the fixer's attempts, in order, with their labels.
struct FixAttempt {
  std::vector<std::string> argv;
  std::string label;
};
std::vector<FixAttempt> _fix_attempts(const std::string& src, const std::string& dst, const FixOptions& opts);

// The format profile JSON text of the template (with its final line feed),
// also written to `out_json` (as run_check writes its report).
std::string run_build_profile(const std::string& template_path, const std::string& out_json);

// Appends one entry for a failed fix attempt to "vbk_fix_error.log" in the
// temporary folder and echoes it on `err`; never fails.
void _log_fix_error(const std::string& src, std::string_view label, const std::exception& exc,
                    std::ostream& err);

// Throws pyc::Error (ValueError) before anything is written when the output
// path `out` names one of `inputs` (the same file, or the same path once made
// absolute and normalised), as pyc::args judges for every front end; absent
// and empty paths name no file.
void refuse_input_as_output(const std::string& out, const pyc::args::Paths& inputs);

// Makes the engine ready: the document engines are linked into the program,
// so this only checks that they answer; throws what fails.
void init();

}  // namespace engine
