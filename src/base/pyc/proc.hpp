// Running programs from an argument vector, never through a shell.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pyc {

struct ProcResult {
  int status = -1;  // exit status; -N when killed by signal N
  bool timed_out = false;
  std::string out, err;  // raw bytes
};

// posix_spawnp with stdin from /dev/null and both outputs captured. On time-out
// the child's process group is killed. `env`, when given, replaces the
// environment. `input`, when given, is written to the child's stdin instead.
// Throws Error("FileNotFoundError") when the program cannot be started.
ProcResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                       const std::filesystem::path& cwd = {},
                       const std::vector<std::string>* env = nullptr,
                       const std::string* input = nullptr);
// Starts a program and forgets it; the child is reaped.
void spawn_detached(const std::vector<std::string>& argv);
// Which PATH entries a search looks in: all of them, as shutil.which does
// (an empty entry or "." is the working folder), or the absolute ones only,
// for a program whose choice must not depend on the working folder.
enum class PathEntries { kAll, kAbsoluteOnly };
// shutil.which(name): the first executable regular file of that name along
// PATH ("/usr/bin:/bin" when PATH is unset), or nullopt.
std::optional<std::filesystem::path> which(const std::string& name, PathEntries entries = PathEntries::kAll);

// --- what a process of one job leaves to its end ------------------------------
// For a process that ends after its one job (the command line): from this
// call on, leave_until_exit() keeps what it is given, reachable until the
// process ends (which returns the memory at once), instead of destroying it
// piece by piece. A process that runs job after job (the window, the web
// front end) never calls this, and there leave_until_exit() destroys what it
// is given at once. Thread-safe.
void keep_until_exit();
bool keeping_until_exit();

namespace detail {
struct Left {
  virtual ~Left() = default;
};
template <class T>
struct LeftValue final : Left {
  explicit LeftValue(T&& v) : value(std::move(v)) {}
  T value;
};
void keep_left(std::unique_ptr<Left> left);
}  // namespace detail

// Takes `value` (moved from; it is left empty) for the end of the process,
// or destroys it now.
template <class T>
void leave_until_exit(T& value) {
  if (!keeping_until_exit()) {
    T gone = std::move(value);
    return;
  }
  detail::keep_left(std::make_unique<detail::LeftValue<T>>(std::move(value)));
}

}  // namespace pyc
