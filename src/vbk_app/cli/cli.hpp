// The command line: five subcommands (check, fix, profile, selfcheck,
// annotate), each answering with one JSON payload ("ok" first, "cmd" second)
// written to the "--json-out" file when named and always to standard output.
// Statuses: 0 done, 1 the engine call failed, 2 argument error.
#pragma once

#include <array>
#include <exception>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pyc/args.hpp"
#include "pyc/json.hpp"

namespace cli {

namespace args = pyc::args;
using Json = pyc::json::Json;
using Args = std::vector<std::string>;

inline constexpr std::array<std::string_view, 5> _COMMANDS = {"check", "fix", "profile", "selfcheck", "annotate"};

// The streams a run writes to (the process's standard output and error in
// the program, string streams in tests).
struct Streams {
  std::ostream& out;
  std::ostream& err;
};

// True when argv's first word is one of _COMMANDS (exact).
bool wants_cli(std::span<const std::string> argv);
// True when the subcommand that argv names writes a copy of the thesis
// (fix, annotate): the largest trees a run builds and rewrites.
bool rewrites_thesis(std::span<const std::string> argv);
// Runs the subcommand that argv names and returns its status.
int main(std::span<const std::string> argv, Streams io);

// The payload as indented JSON to `json_out` (when given and not empty; a
// failure is reported on io.err) and then, with a line feed, to io.out.
// Bytes of a text that are not UTF-8 (a path's) are written as U+FFFD.
void _emit(const Json& payload, const std::optional<std::string>& json_out, Streams io);
// The result file that "--json-out" names, or nullopt.
std::optional<std::string> _json_out(std::span<const std::string> argv);
// "Traceback (most recent call last):", at most `levels` frames counted from
// the outermost (none for a failure that carries none), then "Kind: message".
std::string _trace(const std::exception& e, std::size_t levels);
// "Kind: message".
std::string _error_text(const std::exception& e);

// What a subcommand checks before its run.
struct RunCheck {
  args::Paths files = {};                              // every file the run reads or writes
  bool out_required = false;                           // the run writes to "--out", which must be given
  std::optional<std::string> document = std::nullopt;  // a document that must exist before the run
};
// Emits {ok false, cmd, error} and returns true when the run must not start,
// judged in this order: "--json-out" names one of `run.files` ("--json-out
// must not name an input: <f>", on io.out only, so that no input is written);
// "--out" required and not given ("--out is required"); `run.document` not a
// regular file ("not found: <document>").
bool _refuse_run(std::span<const std::string> argv, std::string_view cmd, const RunCheck& run, Streams io);

// Pieces of the subcommands' payloads: {ok, cmd}; {ok false, cmd, error}; an
// option's value or null; and, for a failed engine call, `payload` marked
// failed with the failure's text and trace, emitted, returning status 1.
Json _payload(bool ok, std::string_view cmd);
Json _failure(std::string_view cmd, std::string error);
Json _opt_json(const std::optional<std::string>& v);
int _emit_engine_failure(Json& payload, const std::exception& e, std::span<const std::string> argv, Streams io);

// {paragraphs, tables, issues, high, mid, low} read from a check report; null
// where the report does not say.
Json _metrics(std::string_view report);

int cmd_check(std::span<const std::string> argv, Streams io);
int cmd_annotate(std::span<const std::string> argv, Streams io);
int cmd_fix(std::span<const std::string> argv, Streams io);
int cmd_profile(std::span<const std::string> argv, Streams io);
int cmd_selfcheck(std::span<const std::string> argv, Streams io);

}  // namespace cli
