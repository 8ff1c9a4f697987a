// The check subcommand: the check report of a thesis and its metrics.
#include "cli/cli.hpp"
#include "engine/engine.hpp"
#include "pyc/errors.hpp"

namespace cli {

namespace {

constexpr std::string_view kUsage = "usage: check <docx> [--profile p.json] [--json-out f]";

}  // namespace

int cmd_check(std::span<const std::string> argv, Streams io) {
  PYC_FRAME("cli.cmd_check");
  if (argv.empty()) return args::usage(io.err, kUsage, 2);
  const std::string& src = argv[0];
  const auto profile = args::value(argv, "--profile");
  if (_refuse_run(argv, "check", {.files = {src, profile}, .document = src}, io)) return 2;
  Json payload = _payload(false, "check");
  payload["input"] = src;
  payload["profile"] = _opt_json(profile);
  std::string report;
  try {
    report = engine::run_check(src, profile);
  } catch (const std::exception& e) {
    return _emit_engine_failure(payload, e, argv, io);
  }
  payload["ok"] = true;
  payload["metrics"] = _metrics(report);
  payload["report"] = report;
  _emit(payload, _json_out(argv), io);
  return 0;
}

}  // namespace cli
