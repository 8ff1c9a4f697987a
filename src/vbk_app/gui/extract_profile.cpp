// A template's format profile for the window: the template normalised, its
// profile built by the engine into a file named after the template's path
// text, and that file made the window's current profile.
#include "engine/engine.hpp"
#include "gui.hpp"
#include "ondemand.hpp"
#include "pyc/fs.hpp"

namespace gui {

std::string _sha1_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  const ondemand::Crypto& c = ondemand::crypto();
  if (c.evp_digest(bytes.data(), bytes.size(), digest, &n, c.evp_sha1(), nullptr) != 1)
    throw pyc::Error("RuntimeError", "SHA-1 digest failed");
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned int i = 0; i < n; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

std::string _file_key(std::string_view text) { return _sha1_hex(text).substr(0, 10); }

std::filesystem::path _profile_file_for(const std::string& src) {
  return pyc::temp_dir() / ("vbk_profile_" + _file_key(src) + ".json");
}

bool _answer_holds_profile(std::string_view text) {
  const std::optional<pyc::json::Json> parsed = pyc::json::loads(text);
  return parsed && !parsed->is_null();
}

std::optional<std::string> App::_extract_profile(const std::string& src, std::optional<std::uint64_t> gen,
                                                 engine::ConvDirs* dirs) {
  if (hooks_.extract_profile) {
    hooks_.extract_profile(*this, src, gen);
    return std::nullopt;
  }
  // The engine swaps process-wide state while it runs: never under the window's loop.
  if (on_main_thread()) throw pyc::Error("RuntimeError", "_extract_profile runs on a worker thread only");
  const engine::NormalizedInput in = engine::normalize_input(src, dirs);
  if (in.note && !in.note->empty()) _debug(*in.note);
  // Named after the chosen path, never the converted copy: one template, one file.
  const std::string out = _profile_file_for(src).string();
  const std::string answer = engine::run_build_profile(in.path, out);
  std::optional<std::string> profile;
  if (_answer_holds_profile(answer)) profile = out;
  _run_on_main([&] { _take_extracted_profile(src, profile, gen); });
  return profile;
}

}  // namespace gui
