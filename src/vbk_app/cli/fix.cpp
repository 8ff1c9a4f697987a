// The fix subcommand: a repaired copy of a thesis, then its reference list
// reformatted into a second copy, the result's facts and a check of it.
#include "cli/cli.hpp"
#include "engine/engine.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "pyc/proc.hpp"

namespace cli {

namespace {

constexpr std::string_view kUsage = "usage: fix <docx> --out dst [--profile p.json] [--no-refs] [--json-out f]";

// dst without its extension (the last dot of the file name and what follows,
// a leading dot not counting), then "_refs.docx".
std::string default_refs_out(const std::string& dst) { return pyc::splitext(dst).first + "_refs.docx"; }

std::string error_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return _error_text(e);
  }
}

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

  engine::FixJob job;
  job.src = src;
  job.dst = *dst;
  job.opts.profile_path = profile;
  job.opts.author = args::value(argv, "--author");
  if (args::has(argv, "--three-line")) {
    job.opts.three_line = true;
  } else if (args::has(argv, "--no-three-line")) {
    job.opts.three_line = false;
  }
  job.refs_out = refs_out;
  job.facts = true;
  engine::FixJobResult r;
  try {
    r = engine::run_fix_job(job, io.err);
  } catch (const std::exception& e) {
    return _emit_engine_failure(payload, e, argv, io);
  }
  payload["fix_log"] = std::move(r.fix_log);
  // The reference copy is the final document only when this run wrote it:
  // a file of that name left by an earlier run never counts.
  if (r.refs_log) {
    payload["refs_log"] = std::move(*r.refs_log);
    if (r.refs_written) payload["refs_out"] = *refs_out;
  } else if (r.refs_error) {
    payload["refs_error"] = error_text(r.refs_error);
  }
  payload["final"] = r.final;
  payload["doc"] = std::move(r.facts);
  if (r.recheck) {
    payload["recheck"] = _metrics(*r.recheck);
  } else if (r.recheck_error) {
    payload["recheck_error"] = error_text(r.recheck_error);
  }
  // The job's trees and records end with the process.
  pyc::leave_until_exit(r);
  _emit(payload, _json_out(argv), io);
  return 0;
}

}  // namespace cli
