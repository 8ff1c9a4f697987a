// The profile subcommand: a template's format profile, written to "--out",
// with a brief of what it holds.
#include <algorithm>

#include "cli/cli.hpp"
#include "engine/engine.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"

namespace cli {

namespace {

// Builds a format profile from a template through the engine, then reports it together with a
// short brief. The brief is read back from the file at --out, not taken from the text the engine
// returns, so it can only be made after the engine run.
constexpr std::string_view kUsage = "usage: profile <template.docx> --out p.json [--json-out f]";

// The member names of an object member, sorted by code point (UTF-8 byte
// order is code-point order).
Json sorted_keys(const Json& profile, const char* key) {
  Json out = Json::array();
  auto it = profile.find(key);
  // A member that is absent or is no object gives an empty array, so the brief's lists are arrays
  // in either case.
  if (it == profile.end() || !it->is_object()) return out;
  std::vector<std::string> keys;
  for (auto k = it->begin(); k != it->end(); ++k) keys.push_back(k.key());
  std::sort(keys.begin(), keys.end());
  for (auto& k : keys) out.push_back(k);
  return out;
}

// A file that cannot be read or parsed, or that holds no object, gives an empty brief instead of
// an error, and the command still succeeds. Within a readable profile, absent members become empty
// arrays, false, null or 0.
Json profile_brief(const std::string& out_json) {
  Json profile;
  try {
    const auto parsed = pyc::json::loads(pyc::read_file(out_json));
    if (!parsed || !parsed->is_object()) return Json::object();
    profile = *parsed;
  } catch (const std::exception&) {
    return Json::object();
  }
  Json brief = Json::object();
  brief["heading_levels"] = sorted_keys(profile, "headingStyles");
  const auto body = profile.find("body");
  // Presence alone is not enough: a body member that is there but not truthy still gives false.
  brief["has_body"] = body != profile.end() && pyc::json::truthy(*body);
  Json body_style = nullptr;
  if (body != profile.end() && body->is_object()) {
    if (auto sid = body->find("styleId"); sid != body->end()) body_style = *sid;
  }
  brief["body_style"] = body_style;
  brief["levels"] = sorted_keys(profile, "levels");
  const auto cc = profile.find("comment_count");
  brief["annotation_count"] = cc != profile.end() ? *cc : Json(0);
  return brief;
}

}  // namespace

int cmd_profile(std::span<const std::string> argv, Streams io) {
  PYC_FRAME("cli.cmd_profile");
  if (argv.empty()) return args::usage(io.err, kUsage, 2);
  const std::string& tpl = argv[0];
  const auto out_json = args::value(argv, "--out");
  if (_refuse_run(argv, "profile", {.files = {tpl, out_json}, .out_required = true, .document = tpl}, io)) return 2;
  Json payload = _payload(false, "profile");
  std::string text;
  try {
    text = engine::run_build_profile(tpl, *out_json);
  } catch (const std::exception& e) {
    return _emit_engine_failure(payload, e, argv, io);
  }
  // Set only once the engine has returned; a failure is emitted with the payload as it was created
  // with false.
  payload["ok"] = true;
  payload["template"] = tpl;
  payload["out"] = *out_json;
  payload["brief"] = profile_brief(*out_json);
  payload["profile_text"] = text;
  _emit(payload, _json_out(argv), io);
  return 0;
}

}  // namespace cli
