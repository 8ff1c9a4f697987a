#pragma once

#include <cstddef>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace pyc {

// An early end of a command entry with a status (Python's SystemExit).
// Deliberately not derived from std::exception, so that guards catching
// ordinary failures (`catch (const std::exception&)`) let it pass.
struct ExitRequest {
  int status = 0;
};

// Every ordinary failure we raise. `kind` is the Python exception class name
// ("ValueError", "BadZipFile", "ParseError", ...).
class Error : public std::runtime_error {
 public:
  Error(std::string kind, std::string message);
  const std::string& kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  // Frames on the thread's frame stack when the error was made, outermost first.
  const std::vector<std::string>& frames() const noexcept { return frames_; }

 private:
  std::string kind_;
  std::string message_;
  std::vector<std::string> frames_;
};

// Our kind for any exception, mapping library exceptions to Python kinds.
std::string kind_of(const std::exception& e);
// The message alone; an empty message falls back to the kind.
std::string message_of(const std::exception& e);
// "Kind: message".
std::string describe(const std::exception& e);
// "Kind('message')", the message quoted as Python's repr() would.
std::string repr_error(const std::exception& e);
// Which frames a trace shows: at most `max_frames`, counted from the
// outermost. A failure that carries no frames of its own (any exception but
// Error) shows those on the thread's frame stack where it is formatted, or
// none when `boundary_frames` is false.
struct TraceForm {
  std::size_t max_frames = std::numeric_limits<std::size_t>::max();
  bool boundary_frames = true;
};
// "Traceback (most recent call last):", one "  in <frame>" line per frame
// that `form` shows, then "Kind: message" (no trailing line feed).
std::string format_traceback(const std::exception& e, TraceForm form = {});

// RAII guard that names a layer's entry point on the thread's frame stack.
class FrameGuard {
 public:
  explicit FrameGuard(const char* name);
  ~FrameGuard();
  FrameGuard(const FrameGuard&) = delete;
  FrameGuard& operator=(const FrameGuard&) = delete;
};
std::vector<std::string> current_frames();

}  // namespace pyc

#define PYC_CONCAT2(a, b) a##b
#define PYC_CONCAT(a, b) PYC_CONCAT2(a, b)
#define PYC_FRAME(name) ::pyc::FrameGuard PYC_CONCAT(pyc_frame_, __LINE__)(name)
