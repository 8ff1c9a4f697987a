// The annotate and fix subcommands.
#include <filesystem>

#include "cli/cli.hpp"
#include "cli/facts.hpp"
#include "engine/engine.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"

namespace cli {

namespace {

// Runs two subcommands that write a copy of a thesis and report on it as JSON. Both take the same
// path: the usage line when there are no arguments, refusal of clashing paths, the check for
// --out, the engine run, then facts read from the written document. A refused command line returns
// 2, and an exception from the main engine run goes to _emit_engine_failure. The fix command
// chains a second pass that reads the first pass's output, then checks whichever copy ended up as
// the final one.
bool has_word(std::span<const std::string> argv, std::string_view w) {
  for (const auto& a : argv)
    if (a == w) return true;
  return false;
}

// dst without its extension, then "_refs.docx".
std::string default_refs_out(const std::string& dst) { return pyc::splitext(dst).first + "_refs.docx"; }

}  // namespace

int cmd_annotate(std::span<const std::string> argv, Streams io) {
  PYC_FRAME("cli.cmd_annotate");
  if (argv.empty()) {
    io.err << "usage: annotate <docx> --out dst [--profile p.json] [--author 导师名] [--json-out f]\n";
    return 2;
  }
  const std::string& src = argv[0];
  const auto dst = _opt(argv, "--out");
  const auto profile = _opt(argv, "--profile");
  // Comes before the first _emit that is handed the --json-out path, so a refused run returns
  // before the "--out is required" failure could be written there.
  if (_refuse_json_out(argv, "annotate", {src, profile, dst}, io)) return 2;
  if (!dst || dst->empty()) {
    _emit(_failure("annotate", "--out is required"), _opt(argv, "--json-out"), io);
    return 2;
  }
  Json payload = Json::object();
  payload["ok"] = true;
  payload["cmd"] = "annotate";
  payload["input"] = src;
  payload["out"] = *dst;
  payload["profile"] = _opt_json(profile);
  const auto author = _opt(argv, "--author");
  payload["author"] = _opt_json(author);
  try {
    payload["annotate_log"] = engine::run_annotate(src, *dst, profile, author, std::nullopt, io.err);
  } catch (const std::exception& e) {
    return _emit_engine_failure(payload, e, argv, io);
  }
  payload["final"] = *dst;
  // Read after the engine run, because the facts of the output describe the copy that run has just
  // written; the source's facts stand beside them for comparison.
  payload["doc"] = _doc_facts(*dst);
  payload["source_doc"] = _doc_facts(src);
  _emit(payload, _opt(argv, "--json-out"), io);
  return 0;
}

int cmd_fix(std::span<const std::string> argv, Streams io) {
  PYC_FRAME("cli.cmd_fix");
  if (argv.empty()) {
    io.err << "usage: fix <docx> --out dst [--profile p.json] [--no-refs] [--json-out f]\n";
    return 2;
  }
  const std::string& src = argv[0];
  const auto dst = _opt(argv, "--out");
  const auto profile = _opt(argv, "--profile");
  const bool refs_pass = !has_word(argv, "--no-refs");
  const auto refs_opt = _opt(argv, "--refs-out");
  std::optional<std::string> refs_out;
  // With "--out a/b.docx" and no --refs-out this gives "a/b_refs.docx"; an empty --refs-out counts
  // as absent. Under --no-refs, or without a usable --out, refs_out stays unset, and that alone
  // switches off the reference pass further down.
  if (refs_pass && dst && !dst->empty())
    refs_out = refs_opt && !refs_opt->empty() ? *refs_opt : default_refs_out(*dst);
  if (_refuse_json_out(argv, "fix", {src, profile, dst, refs_out}, io)) return 2;
  if (!dst || dst->empty()) {
    _emit(_failure("fix", "--out is required"), _opt(argv, "--json-out"), io);
    return 2;
  }
  Json payload = Json::object();
  payload["ok"] = true;
  payload["cmd"] = "fix";
  payload["input"] = src;
  payload["out"] = *dst;
  payload["profile"] = _opt_json(profile);

  // The reference pass reads the repaired copy and writes its own: it must
  // not land on the input, the profile or the repaired copy. Refused before
  // anything is written.
  if (refs_out) {
    try {
      engine::refuse_input_as_output(*refs_out, {src, profile.value_or(""), *dst});
    } catch (const std::exception& e) {
      return _emit_engine_failure(payload, e, argv, io);
    }
  }

  engine::FixOptions opts;
  opts.profile_path = profile;
  opts.author = _opt(argv, "--author");
  // With neither word given, three_line keeps the default of FixOptions. If both are given,
  // --three-line wins because it is tested first.
  if (has_word(argv, "--three-line")) {
    opts.three_line = true;
  } else if (has_word(argv, "--no-three-line")) {
    opts.three_line = false;
  }
  try {
    // A failure here ends the command: the reference pass and the recheck both build on the
    // repaired copy.
    payload["fix_log"] = engine::run_fix_headings(src, *dst, opts, io.err);
  } catch (const std::exception& e) {
    return _emit_engine_failure(payload, e, argv, io);
  }

  if (refs_out) {
    // Unlike the repair, this pass may fail without failing the command. The error text goes into
    // refs_error, "ok" stays true, and the repaired copy remains the final document.
    try {
      payload["refs_log"] = engine::run_reformat_refs(*dst, *refs_out);
      payload["refs_out"] = *refs_out;
    } catch (const std::exception& e) {
      payload["refs_error"] = _error_text(e);
    }
  }
  std::string final_path = *dst;
  // The refs_out member exists only if the reference pass returned without throwing, so a leftover
  // file from an earlier run is not picked up after a failure. The file must also be there as a
  // regular file; otherwise the final path stays at the repaired copy.
  if (auto it = payload.find("refs_out"); it != payload.end() && it->is_string()) {
    const std::string r = it->get<std::string>();
    if (!r.empty() && _regular_file(r)) final_path = r;
  }
  payload["final"] = final_path;
  payload["doc"] = _doc_facts(final_path);
  try {
    // Checks the final document, not the input, so the metrics show what is left after the repair.
    // A failing check is recorded as recheck_error and the command still returns 0.
    payload["recheck"] = _metrics(engine::run_check(final_path, profile));
  } catch (const std::exception& e) {
    payload["recheck_error"] = _error_text(e);
  }
  _emit(payload, _opt(argv, "--json-out"), io);
  return 0;
}

}  // namespace cli
