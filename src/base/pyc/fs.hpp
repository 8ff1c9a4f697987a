// Paths, temporary folders and the one way we write files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "pyc/errors.hpp"

namespace pyc {

// Python's OSError text: "[Errno N] <description>: '<path>'" (the path
// omitted when empty). The description does not depend on the locale.
std::string os_error_text(int errnum, const std::filesystem::path& path);
// Error("FileNotFoundError") for ENOENT, else Error("OSError"), with that text.
Error os_error(int errnum, const std::filesystem::path& path);

// Writes `bytes` to a temporary file in the target's folder, flushes it and
// renames it over `target`. On failure the temporary file is removed, any old
// target is untouched, and Error("OSError") is raised.
void write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// A temporary file created exclusively beside `target` (for writers that stream
// into a file). commit() flushes and renames it over the target; the
// destructor removes it when not committed.
class AtomicFile {
 public:
  explicit AtomicFile(const std::filesystem::path& target);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  int fd() const { return fd_; }
  const std::filesystem::path& temp_path() const { return temp_; }
  // Releases the descriptor to the caller (who must close it before commit()).
  int release_fd();
  void commit();

 private:
  std::filesystem::path target_, temp_;
  int fd_ = -1;
  bool done_ = false;
};

// Reads a whole file as bytes; Error("FileNotFoundError"/"OSError").
std::string read_file(const std::filesystem::path& path);
// Python's text-mode read: "\r\n" and lone "\r" become "\n".
std::string read_text_universal(const std::filesystem::path& path);

// tempfile.gettempdir(): TMPDIR, TEMP, TMP, /tmp, /var/tmp, /usr/tmp, cwd;
// the first in which a file can be created, once per process.
std::filesystem::path temp_dir();
// True when `a` and `b` name the same file: the same existing file (links
// and hard links included), or the same path once made absolute with links
// resolved where they exist; without a working folder, the same path text
// once normalised. Never throws.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);
// The target of the symbolic link `link` (os.readlink), "" when it cannot be
// read. readlink_text("/proc/self/exe") is the running executable.
std::string readlink_text(const char* link);
// Makes temp_dir() return `dir`; an empty path drops the override and the
// cached choice, so that the next call probes again.
void set_temp_dir_for_tests(const std::filesystem::path& dir);
// mkdtemp under temp_dir(), mode 0700.
std::filesystem::path make_temp_dir(std::string_view prefix);

std::pair<std::string, std::string> splitext(std::string_view p);  // os.path.splitext
std::string basename(std::string_view p);
std::string dirname(std::string_view p);
std::string abspath(std::string_view p);  // Error("FileNotFoundError") when the cwd is gone
std::string normpath(std::string_view p);  // os.path.normpath

}  // namespace pyc
