/*
 * Keeps a per-thread stack of frame names and turns exceptions into Python-style text. FrameGuard
 * pushes and pops the names, and an Error copies the stack as it is made, because unwinding pops
 * the guards before a handler can look. kind_of picks the kind by dynamic type, and the text
 * functions build on it.
 */
#include "pyc/errors.hpp"

#include <filesystem>
#include <new>
#include <system_error>

#include <nlohmann/json.hpp>

#include "pyc/num.hpp"

namespace pyc {
namespace {
// Holds bare pointers, so a name must outlive its guard, as a string literal does.
thread_local std::vector<const char*> t_frames;
}

Error::Error(std::string kind, std::string message)
    : std::runtime_error(message.empty() ? kind : message),
      kind_(std::move(kind)),
      message_(std::move(message)),
      frames_(current_frames()) {}

FrameGuard::FrameGuard(const char* name) { t_frames.push_back(name); }
FrameGuard::~FrameGuard() { t_frames.pop_back(); }

std::vector<std::string> current_frames() { return {t_frames.begin(), t_frames.end()}; }

std::string kind_of(const std::exception& e) {
  if (auto* pe = dynamic_cast<const Error*>(&e)) return pe->kind();
  if (auto* fe = dynamic_cast<const std::filesystem::filesystem_error*>(&e)) {
    return fe->code() == std::errc::no_such_file_or_directory ? "FileNotFoundError" : "OSError";
  }
  if (dynamic_cast<const nlohmann::ordered_json::parse_error*>(&e)) return "JSONDecodeError";
  if (dynamic_cast<const nlohmann::ordered_json::type_error*>(&e)) return "TypeError";
  // The JSON library also throws this for an array index past the end, which is thus a KeyError
  // here, not an IndexError.
  if (dynamic_cast<const nlohmann::ordered_json::out_of_range*>(&e)) return "KeyError";
  if (dynamic_cast<const std::out_of_range*>(&e)) return "IndexError";
  if (dynamic_cast<const std::invalid_argument*>(&e)) return "ValueError";
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "MemoryError";
  return "RuntimeError";
}

std::string message_of(const std::exception& e) {
  if (auto* pe = dynamic_cast<const Error*>(&e)) return pe->message().empty() ? pe->kind() : pe->message();
  std::string m = e.what();
  return m.empty() ? kind_of(e) : m;
}

std::string describe(const std::exception& e) { return kind_of(e) + ": " + message_of(e); }

// Uses the raw message with no fallback to the kind: a ValueError with an empty message gives
// "ValueError('')", where describe() gives "ValueError: ValueError".
std::string repr_error(const std::exception& e) {
  std::string msg;
  if (auto* pe = dynamic_cast<const Error*>(&e)) msg = pe->message();
  else msg = e.what();
  return kind_of(e) + "(" + repr(std::string_view(msg)) + ")";
}

std::string format_traceback(const std::exception& e, TraceForm form) {
  std::string out = "Traceback (most recent call last):\n";
  std::vector<std::string> frames;
  // An Error made outside any guard shows no frames, even when guards are live here; the fallback
  // is for other types.
  if (auto* pe = dynamic_cast<const Error*>(&e)) frames = pe->frames();
  else if (form.boundary_frames) frames = current_frames();
  if (frames.size() > form.max_frames) frames.resize(form.max_frames);
  for (const auto& f : frames) out += "  in " + f + "\n";
  out += describe(e);
  return out;
}

}  // namespace pyc
