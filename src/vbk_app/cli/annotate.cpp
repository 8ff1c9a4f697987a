// The annotate subcommand: a thesis's findings as Word comments in a copy,
// its text and formatting untouched.
#include "cli/cli.hpp"
#include "cli/facts.hpp"
#include "engine/engine.hpp"
#include "pyc/errors.hpp"
#include "pyc/proc.hpp"

namespace cli {

namespace {

constexpr std::string_view kUsage = "usage: annotate <docx> --out dst [--profile p.json] [--author 导师名] [--json-out f]";

}  // namespace

int cmd_annotate(std::span<const std::string> argv, Streams io) {
  PYC_FRAME("cli.cmd_annotate");
  if (argv.empty()) return args::usage(io.err, kUsage, 2);
  const std::string& src = argv[0];
  const auto dst = args::value(argv, "--out");
  const auto profile = args::value(argv, "--profile");
  if (_refuse_run(argv, "annotate", {.files = {src, profile, dst}, .out_required = true}, io)) return 2;
  Json payload = _payload(true, "annotate");
  payload["input"] = src;
  payload["out"] = *dst;
  payload["profile"] = _opt_json(profile);
  const auto author = args::value(argv, "--author");
  payload["author"] = _opt_json(author);
  engine::FixJob job;
  job.src = src;
  job.dst = *dst;
  job.opts.profile_path = profile;
  job.opts.author = author;
  job.opts.modify = false;
  job.facts = true;
  job.source_facts = true;
  job.recheck = false;
  engine::FixJobResult r;
  try {
    r = engine::run_fix_job(job, io.err);
  } catch (const std::exception& e) {
    return _emit_engine_failure(payload, e, argv, io);
  }
  payload["annotate_log"] = std::move(r.fix_log);
  payload["final"] = r.final;
  payload["doc"] = std::move(r.facts);
  payload["source_doc"] = std::move(r.source_facts);
  // The job's trees and records end with the process.
  pyc::leave_until_exit(r);
  _emit(payload, _json_out(argv), io);
  return 0;
}

}  // namespace cli
