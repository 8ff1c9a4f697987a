// The engine: the one interface through which the front ends run document
// jobs on file paths. Each operation runs a document engine's command-line
// entry in-process on an argument vector of its own, with its output
// captured, and returns the captured text. Before starting a job a front end
// checks its files with pyc::args::check_run, and the window first turns a
// legacy .doc or .wps input into a .docx with normalize_input.
#pragma once

#include <array>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pyc/args.hpp"
#include "pyc/json.hpp"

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
// The same, and `written` tells whether this call wrote `dst`: a copy left by
// an earlier run does not count (the writer renames a new file into place).
std::string run_reformat_refs(const std::string& src, const std::string& dst, bool& written);

// One repair job, as the command line and the window run it, in this order:
// the repair of `src` into `dst` (as run_fix_headings makes it); with
// `refs_out`, the reference list of the repaired copy reformatted into
// `refs_out`; the final copy (the reference copy when this job wrote it,
// else the repaired one); its document facts (`facts`); its check
// (`recheck`). Each later step reads the copy as the step before wrote it,
// from memory, unless the file has changed since. With `refs_replace_out`,
// a written reference copy is renamed over the repaired one, which is then
// the final copy.
struct FixJob {
  std::string src, dst;
  FixOptions opts;
  std::optional<std::string> refs_out;
  bool refs_replace_out = false;
  bool facts = false;
  bool source_facts = false;  // the facts of `src` as it is, read beside the job
  bool recheck = true;
};
struct FixJobResult {
  std::string fix_log;
  std::optional<std::string> refs_log;  // the reference report, when the pass ran
  std::exception_ptr refs_error;        // what stopped the reference pass
  bool refs_written = false;            // this job wrote the reference copy
  std::string final;
  pyc::json::Json facts;                // null unless asked for
  pyc::json::Json source_facts;         // null unless asked for
  std::optional<std::string> recheck;   // the final copy's check report
  std::exception_ptr recheck_error;     // what stopped it
  // The job's trees and records: gone with the result, or kept by a caller
  // that ends with the process.
  std::shared_ptr<void> held;
};
// Throws what run_fix_headings throws (the repair failed: nothing after it ran).
FixJobResult run_fix_job(const FixJob& job, std::ostream& err);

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
// temporary folder and echoes it on `err`; never fails. Only a regular file
// of the effective user, never one reached through a link, receives it;
// otherwise nothing is written and nothing echoed.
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

// Replaces the entry that the operations run for the program name of its
// argument vector ("format_checker", "headings-fix", "ref-reformat",
// "format-profile"); an empty entry puts the built-in one back. Throws
// ValueError for another name. For tests.
void set_entry_for_tests(std::string_view program, Entry entry);

// --- legacy inputs --------------------------------------------------------------

// The folders that conversions made, newest last. A job of the window owns
// one, so that its cleanup never removes a file that another job still
// reads; one that is destroyed removes the folders it still lists. Safe to
// use from several threads.
class ConvDirs {
 public:
  ConvDirs() = default;
  ~ConvDirs();
  ConvDirs(const ConvDirs&) = delete;
  ConvDirs& operator=(const ConvDirs&) = delete;
  void add(const std::string& dir);
  // Removes the listed folders with their content, newest first (a link is
  // removed, never followed) and empties the list; never throws.
  void cleanup() noexcept;
  std::vector<std::string> listed() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> dirs_;
};
// The process-wide list, used when an operation is given none; its folders
// stay when the process ends without a cleanup.
ConvDirs& _conv_dirs();
// Lists `out_dir` in `dirs` (the process-wide list when null).
void _track_conv_dir(const std::string& out_dir, ConvDirs* dirs = nullptr);
// Removes the folders of `dirs` (the process-wide list when null); never throws.
void cleanup_conv_dirs(ConvDirs* dirs = nullptr) noexcept;

// The 8-byte signature of an OLE2 compound file (Word 97-2003, WPS).
inline constexpr std::string_view _OLE2_MAGIC{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};

// The docx path an engine can read, and the conversion note (nullopt when
// the input is used as it is).
struct NormalizedInput {
  std::string path;
  std::optional<std::string> note;
};
// A .docx (any case) and any file that is neither named .doc/.wps nor starts
// with _OLE2_MAGIC come back unchanged; the others are converted by
// LibreOffice into a new "vbk_conv_" folder listed in `dirs` (the
// process-wide list when null). The input is never written. Throws
// FileNotFoundError "文件不存在：<path>" when `path` is no regular file, and
// RuntimeError with a complete message when no conversion succeeds.
NormalizedInput normalize_input(const std::string& path, ConvDirs* dirs = nullptr);
// The LibreOffice program: "soffice", then "libreoffice", as an executable
// regular file in an absolute PATH entry; else the first fixed location that
// is a regular file; else nullopt.
std::optional<std::string> find_soffice();
// Whether the file's first 8 bytes are _OLE2_MAGIC; false on any failure.
bool _looks_like_ole2(const std::string& path) noexcept;
// Converts `path` with the program `soffice` (a private profile of its own,
// the input given as an absolute path) into a new conversion folder listed in
// `dirs` before the program starts; returns the .docx it made there.
// `workdir` is the input's folder, never written. Throws RuntimeError.
std::string _convert_doc_to_docx(const std::string& path, const std::string& soffice, const std::string& workdir,
                                 ConvDirs* dirs = nullptr);
// Whether the file is a ZIP archive that the engines read as a Word document
// (its main part found as zudovudud::main_part_name finds it); never throws.
bool _is_valid_docx(const std::string& path) noexcept;
// The office-automation route; this platform has none, so always
// {nullopt, nullopt}, at once, making no folder and starting nothing.
std::pair<std::optional<std::string>, std::optional<std::string>> _convert_doc_via_ms_app(
    const std::string& path, const std::string& workdir);

// The conversion's time limit and the converter locations tried after PATH.
struct ConvertSettings {
  std::chrono::seconds timeout{240};
  std::vector<std::string> fixed_locations = {"/usr/bin/libreoffice", "/usr/bin/soffice", "/snap/bin/libreoffice",
                                              "/opt/libreoffice/program/soffice"};
};
// Replaces the settings (nullopt puts the defaults back). For tests.
void set_convert_settings_for_tests(std::optional<ConvertSettings> settings);

}  // namespace engine
