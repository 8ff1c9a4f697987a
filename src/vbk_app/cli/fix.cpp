// The fix subcommand: a repaired copy of a thesis, then its reference list
// reformatted into a second copy, the result's facts and a check of it.
#include "cli/cli.hpp"
#include "cli/facts.hpp"
#include "engine/engine.hpp"
#include "format_checker/format_checker.hpp"
#include "headings_fix/headings_fix.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "zip/zip.hpp"

namespace cli {

namespace {

constexpr std::string_view kUsage = "usage: fix <docx> --out dst [--profile p.json] [--no-refs] [--json-out f]";

// dst without its extension (the last dot of the file name and what follows,
// a leading dot not counting), then "_refs.docx".
std::string default_refs_out(const std::string& dst) { return pyc::splitext(dst).first + "_refs.docx"; }

}  // namespace

int cmd_fix(std::span<const std::string> argv, Streams io) {
  PYC_FRAME("cli.cmd_fix");
  if (argv.empty()) return args::usage(io.err, kUsage, 2);
  const std::string& src = argv[0];
  const auto dst = args::value(argv, "--out");
  const auto profile = args::value(argv, "--profile");
  const bool refs_pass = !args::has(argv, "--no-refs");
  const auto refs_opt = args::value(argv, "--refs-out");
  std::optional<std::string> refs_out;
  if (refs_pass && args::given(dst)) refs_out = args::given(refs_opt) ? *refs_opt : default_refs_out(*dst);
  if (_refuse_run(argv, "fix", {.files = {src, profile, dst, refs_out}, .out_required = true}, io)) return 2;
  Json payload = _payload(true, "fix");
  payload["input"] = src;
  payload["out"] = *dst;
  payload["profile"] = _opt_json(profile);

  // The reference output must not land on the thesis or the profile:
  // refused before anything is written. One that names the repaired copy is
  // refused by the reference pass itself, after the repair (refs_error).
  if (refs_out) {
    try {
      engine::refuse_input_as_output(*refs_out, {src, profile});
    } catch (const std::exception& e) {
      return _emit_engine_failure(payload, e, argv, io);
    }
  }

  // The change list's manual items and the re-check below diagnose the same
  // written file with the same profile: once is enough; and the result's
  // facts read the trees that diagnosis parsed.
  const zip::PartShelf shelf;
  const format_checker::ReuseScope reuse;
  // Without a reference pass the repaired copy is the final document: its
  // facts are read from the tree it was written from, while its check runs.
  std::optional<Json> copy_facts;
  std::optional<pyc::FileState> copy_state;
  std::optional<headings_fix::CopyReading> reading;
  if (!refs_out)
    reading.emplace([&](const std::filesystem::path& copy, const pyc::FileState& written, xml::Element* root) {
      copy_facts = _doc_facts(copy, root);
      copy_state = written;
    });
  engine::FixOptions opts;
  opts.profile_path = profile;
  opts.author = args::value(argv, "--author");
  if (args::has(argv, "--three-line")) {
    opts.three_line = true;
  } else if (args::has(argv, "--no-three-line")) {
    opts.three_line = false;
  }
  try {
    payload["fix_log"] = engine::run_fix_headings(src, *dst, opts, io.err);
  } catch (const std::exception& e) {
    return _emit_engine_failure(payload, e, argv, io);
  }

  // The reference copy is the final document only when this run wrote it:
  // a file of that name left by an earlier run never counts.
  bool refs_written = false;
  if (refs_out) {
    try {
      payload["refs_log"] = engine::run_reformat_refs(*dst, *refs_out, refs_written);
      payload["refs_out"] = *refs_out;
    } catch (const std::exception& e) {
      refs_written = false;
      payload["refs_error"] = _error_text(e);
    }
  }
  const std::string final_path = refs_written ? *refs_out : *dst;
  payload["final"] = final_path;
  const bool copy_read = copy_facts && final_path == *dst && pyc::file_state(final_path) == copy_state;
  payload["doc"] = copy_read ? std::move(*copy_facts) : _doc_facts(final_path);
  try {
    payload["recheck"] = _metrics(engine::run_check(final_path, profile));
  } catch (const std::exception& e) {
    payload["recheck_error"] = _error_text(e);
  }
  _emit(payload, _json_out(argv), io);
  return 0;
}

}  // namespace cli
