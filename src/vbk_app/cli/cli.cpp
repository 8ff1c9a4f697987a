// The dispatcher, the JSON writer, the checks before a run and the failure
// texts that every subcommand shares.
#include "cli/cli.hpp"

#include <algorithm>

#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "pyc/num.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"

namespace cli {

bool wants_cli(std::span<const std::string> argv) {
  if (argv.empty()) return false;
  return std::find(_COMMANDS.begin(), _COMMANDS.end(), argv[0]) != _COMMANDS.end();
}

bool rewrites_thesis(std::span<const std::string> argv) {
  return !argv.empty() && (argv[0] == "fix" || argv[0] == "annotate");
}

int main(std::span<const std::string> argv, Streams io) {
  if (argv.empty()) return 2;
  const std::string& cmd = argv[0];
  const std::span<const std::string> rest = argv.subspan(1);
  if (cmd == "check") return cmd_check(rest, io);
  if (cmd == "annotate") return cmd_annotate(rest, io);
  if (cmd == "fix") return cmd_fix(rest, io);
  if (cmd == "profile") return cmd_profile(rest, io);
  if (cmd == "selfcheck") return cmd_selfcheck(rest, io);
  std::string names;
  for (std::string_view n : _COMMANDS) names += (names.empty() ? "" : ", ") + std::string(n);
  io.err << "unknown command: " << cmd << " (available: " << names << ")\n";
  return 2;
}

namespace {

// The most frames of a failed engine call's trace in a payload.
constexpr std::size_t kTraceLevels = 6;

// The value with every text (member names included) made valid UTF-8: paths
// from the command line or the file system may hold any bytes.
Json valid_texts(const Json& v) {
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    return pyc::valid_utf8(s) ? v : Json(pyc::sanitize_utf8(s));
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const Json& e : v) out.push_back(valid_texts(e));
    return out;
  }
  if (v.is_object()) {
    Json out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[pyc::sanitize_utf8(it.key())] = valid_texts(it.value());
    return out;
  }
  return v;
}

// Writes `text` to the result file. A symbolic link is written through, so
// that the link stays; a device or a pipe (/dev/stdout, /dev/fd/3) is written
// in place: renaming a file over it would replace its name, not reach the
// reader. A regular file is replaced as a whole.
void write_result_file(const std::string& path, const std::string& text) {
  pyc::write_file_atomic(path, text, pyc::LastLink::kFollow);
}

}  // namespace

void _emit(const Json& payload, const std::optional<std::string>& json_out, Streams io) {
  pyc::json::Dump how;
  how.indent = 2;
  how.ensure_ascii = false;
  const std::string text = pyc::json::dumps(valid_texts(payload), how);
  if (json_out && !json_out->empty()) {
    try {
      write_result_file(*json_out, text);
    } catch (const std::exception& e) {
      io.err << "cannot write " << *json_out << ": " << pyc::message_of(e) << "\n";
    }
  }
  io.out << text << "\n";
  io.out.flush();
}

std::optional<std::string> _json_out(std::span<const std::string> argv) { return args::value(argv, "--json-out"); }

std::string _error_text(const std::exception& e) { return pyc::describe(e); }

std::string _trace(const std::exception& e, std::size_t levels) {
  return pyc::format_traceback(e, {.max_frames = levels, .boundary_frames = false});
}

Json _payload(bool ok, std::string_view cmd) {
  Json payload = Json::object();
  payload["ok"] = ok;
  payload["cmd"] = std::string(cmd);
  return payload;
}

Json _failure(std::string_view cmd, std::string error) {
  Json payload = _payload(false, cmd);
  payload["error"] = std::move(error);
  return payload;
}

Json _opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

int _emit_engine_failure(Json& payload, const std::exception& e, std::span<const std::string> argv, Streams io) {
  payload["ok"] = false;
  payload["error"] = _error_text(e);
  payload["traceback"] = _trace(e, kTraceLevels);
  _emit(payload, _json_out(argv), io);
  return 1;
}

bool _refuse_run(std::span<const std::string> argv, std::string_view cmd, const RunCheck& run, Streams io) {
  const auto json_out = _json_out(argv);
  if (args::given(json_out) && args::input_named_by(*json_out, run.files)) {
    _emit(_failure(cmd, "--json-out must not name an input: " + *json_out), std::nullopt, io);
    return true;
  }
  std::optional<std::string> error;
  if (run.out_required && !args::given(args::value(argv, "--out"))) {
    error = "--out is required";
  } else if (run.document && !args::regular_file(*run.document)) {
    error = "not found: " + *run.document;
  }
  if (!error) return false;
  _emit(_failure(cmd, std::move(*error)), json_out, io);
  return true;
}

Json _metrics(std::string_view report) {
  static const pyc::re::Pattern stats(
      R"(正文段落：\*\*(\d+)\*\*.*?表格：\*\*(\d+)\*\*.*?检出问题：\*\*(\d+)\*\*)", pyc::re::S);
  static const pyc::re::Pattern sev(R"(高危\s*\*\*(\d+)\*\*.*?中危\s*\*\*(\d+)\*\*.*?低危\s*\*\*(\d+)\*\*)",
                                    pyc::re::S);
  Json m = Json::object();
  for (const char* k : {"paragraphs", "tables", "issues", "high", "mid", "low"}) m[k] = nullptr;
  auto take = [&](const pyc::re::Pattern& re, std::array<const char*, 3> keys) {
    const auto match = re.search(report);
    if (!match) return;
    for (int g = 0; g < 3; ++g) {
      const auto v = pyc::parse_int(match->group(g + 1));
      m[keys[static_cast<std::size_t>(g)]] = v ? Json(*v) : Json(nullptr);
    }
  };
  take(stats, {"paragraphs", "tables", "issues"});
  take(sev, {"high", "mid", "low"});
  return m;
}

}  // namespace cli
