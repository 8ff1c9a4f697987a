// Paths, temporary folders and the one way we write files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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

// Whether an output looks through a last symbolic link at its destination.
// kReplace (every output but the command line's result file): the link is
// replaced by the new file. kFollow: the node the link names is the
// destination (a file is replaced at its real path, a device or a pipe such
// as /dev/stdout is written in place).
enum class LastLink { kReplace, kFollow };

// The one way every output reaches its destination, chosen by what is there
// now:
// - nothing, a regular file or a link: the content goes to a temporary file
//   beside the target, unnamed (O_TMPFILE) where the file system allows it,
//   else created exclusively under a name; commit() flushes it, gives the
//   unnamed one a fresh temporary name and renames it over the target;
//   without commit() it is removed (an unnamed one leaves nothing even when
//   the process is killed) and an old target stays;
// - a character device or a FIFO: the node is opened for writing in place at
//   once (a FIFO without a reader is an OSError, never a wait), the content
//   goes to an unnamed temporary file in temp_dir(), and commit() writes it
//   into the node once; nothing is ever renamed over the node;
// - a folder, a block device or a socket: Error("OSError") before anything
//   is written.
// Errors are Error("OSError") (FileNotFoundError for a node gone meanwhile)
// naming the target.
class AtomicFile {
 public:
  explicit AtomicFile(const std::filesystem::path& target, LastLink links = LastLink::kReplace);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // The temporary file to write (and seek) in.
  int fd() const { return fd_; }
  // Its name; empty while it is unnamed (always for a node written in place).
  const std::filesystem::path& temp_path() const { return temp_; }
  // Releases the descriptor to the caller (who must close it before commit()).
  int release_fd();
  // Puts the content in place; a failure (a full device, a reader gone) is raised.
  void commit();

 private:
  void create_beside();
  bool create_unnamed_beside();
  void link_beside();
  bool open_in_place(bool fifo, LastLink links);
  void copy_into_node();
  std::filesystem::path target_, dest_, temp_;
  int fd_ = -1;
  int node_fd_ = -1;  // the destination node written in place
  int copy_fd_ = -1;  // the unnamed temporary file, kept for commit()
  int link_fd_ = -1;  // the unnamed temporary file beside the target, kept for commit()
  int pending_slot_ = -1;  // the temporary file's entry among the pending ones
  bool done_ = false;
};

// Removes the temporary files beside their targets that AtomicFiles are still
// writing. For a handler of a terminating signal: async-signal-safe, and
// nothing else of the process is touched.
void unlink_pending_temporaries() noexcept;
// Makes each terminating signal that a process can catch (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT) remove those temporary files and end the process with
// status 128 + the signal's number. A signal not at its default action (one
// the parent set to ignored, or with a handler of its own) is left as it is.
void end_cleanly_on_termination();
// Makes every temporary file beside its target a named one (true), as on a
// file system without unnamed files, or lets them be unnamed again (false).
void set_named_temporaries_for_tests(bool named);

// Writes `bytes` to `target` through an AtomicFile: a file is replaced whole
// or not at all, a device or a FIFO receives the bytes in place.
void write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                       LastLink links = LastLink::kReplace);

// Reads a file as bytes, all of it or its first `max_bytes`. Only a regular
// file is read: it is looked at, opened without blocking (a FIFO without a
// writer cannot hold the open) and looked at again on the descriptor.
// Error("FileNotFoundError") when missing; Error("OSError") "[Errno 21] Is a
// directory" for a folder and "not a regular file: '<path>' (a FIFO)" for a
// FIFO, a device or a socket.
std::string read_file(const std::filesystem::path& path, std::size_t max_bytes = SIZE_MAX);
// Python's text-mode read: "\r\n" and lone "\r" become "\n".
std::string read_text_universal(const std::filesystem::path& path);

// The descriptor of a regular file opened for reading as read_file opens it
// (the caller closes it), and the file's size; the same errors.
struct OpenedFile {
  int fd = -1;
  std::uint64_t size = 0;
};
OpenedFile open_regular_file(const std::filesystem::path& path);

// What tells one state of a regular file from another without reading it:
// a file replaced by another (as every writer here puts its results in
// place) or written since has another state, its change time moving with
// every write at the step of the file system's clock.
struct FileState {
  std::uint64_t dev = 0, ino = 0, size = 0;
  std::int64_t mtime_sec = 0, mtime_nsec = 0, ctime_sec = 0, ctime_nsec = 0;
  bool operator==(const FileState&) const = default;
};
// The state of the regular file at `path` (links followed) or of the open
// descriptor `fd`; nullopt for anything else or when it cannot be read.
std::optional<FileState> file_state(const std::filesystem::path& path);
std::optional<FileState> file_state(int fd);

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
