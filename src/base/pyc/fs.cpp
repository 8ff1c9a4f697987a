#include "pyc/fs.hpp"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "pyc/errors.hpp"
#include "pyc/num.hpp"

namespace pyc {

std::string os_error_text(int errnum, const std::filesystem::path& path) {
  const char* desc = strerrordesc_np(errnum);
  std::string text = "[Errno " + std::to_string(errnum) + "] ";
  text += desc ? desc : "Unknown error";
  if (!path.empty()) text += ": " + repr(std::string_view(path.native()));
  return text;
}

Error os_error(int errnum, const std::filesystem::path& path) {
  return Error(errnum == ENOENT ? "FileNotFoundError" : "OSError", os_error_text(errnum, path));
}

namespace {

// The process's umask, read without changing it (umask() would briefly set it
// for every thread).
mode_t current_umask() {
  int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    std::string text;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const std::string key = "\nUmask:";
    std::size_t at = text.find(key);
    if (at != std::string::npos) {
      std::size_t i = at + key.size();
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
      mode_t mask = 0;
      bool any = false;
      while (i < text.size() && text[i] >= '0' && text[i] <= '7') {
        mask = static_cast<mode_t>(mask * 8 + static_cast<mode_t>(text[i] - '0'));
        any = true;
        ++i;
      }
      if (any) return mask & 0777;
    }
  }
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  mode_t old = ::umask(022);
  ::umask(old);
  return old & 0777;
}

// Writes all of `bytes` to `fd`; false with errno set on failure.
bool write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

void fsync_dir(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the rename is already visible
  ::close(fd);
}

std::filesystem::path parent_or_dot(const std::filesystem::path& target) {
  std::filesystem::path dir = target.parent_path();
  return dir.empty() ? std::filesystem::path(".") : dir;
}

// What a node is, as its refusals name it.
const char* node_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "of an unknown kind";
}

[[noreturn]] void refuse_output(const std::filesystem::path& target, mode_t mode) {
  if (S_ISDIR(mode)) throw Error("OSError", os_error_text(EISDIR, target));
  throw Error("OSError", std::string("cannot write over ") + node_kind(mode) + ": " +
                             repr(std::string_view(target.native())));
}

[[noreturn]] void refuse_input(const std::filesystem::path& path, mode_t mode) {
  if (S_ISDIR(mode)) throw Error("OSError", os_error_text(EISDIR, path));
  throw Error("OSError", "not a regular file: " + repr(std::string_view(path.native())) + " (" + node_kind(mode) + ")");
}

// The mode of what is at `target` now, or nullopt when nothing can be seen
// there (creating the temporary file then reports why). With kFollow a last
// link is looked through: `dest` becomes the real path of a link that has
// one; a link without one (a pipe's /proc link, a dangling link) is judged by
// what stat() finds through it.
std::optional<mode_t> destination_mode(std::filesystem::path& dest, LastLink links) {
  struct stat st {};
  if (::lstat(dest.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISLNK(st.st_mode) || links == LastLink::kReplace) return st.st_mode;
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(dest, ec);
  if (!ec) {
    dest = std::move(real);
    if (::lstat(dest.c_str(), &st) != 0) return std::nullopt;
    return st.st_mode;
  }
  if (::stat(dest.c_str(), &st) != 0) return std::nullopt;
  return st.st_mode;
}

// An unnamed file in temp_dir() for content on its way to a node; it leaves
// no name behind, whatever happens to the process.
int unnamed_temp_file() {
  const std::filesystem::path dir = temp_dir();
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system without O_TMPFILE: a named file, unlinked at once.
  std::string tmpl = (dir / ".qm_output_XXXXXX").string();
  fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) throw Error("OSError", os_error_text(errno, dir));
  ::unlink(tmpl.c_str());
  return fd;
}

// Holds SIGPIPE blocked on this thread, so that a reader that goes away
// makes a write fail with EPIPE instead of ending the process; a SIGPIPE
// raised meanwhile is taken away before the mask is restored.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeBlocked() {
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t pipe_{}, old_{};
  bool was_pending_ = false;
};

void close_quietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

namespace {

// The temporary files beside their targets not yet renamed or removed, for a
// signal handler to remove: a slot is claimed (1) while its path is copied,
// then published (2); it is freed (0) once the file is renamed or gone.
constexpr int kPendingSlots = 64;
struct PendingSlot {
  std::atomic<int> state{0};
  char path[4096];
};
PendingSlot g_pending[kPendingSlots];
static_assert(std::atomic<int>::is_always_lock_free);

int register_pending(const std::string& path) {
  if (path.size() >= sizeof(PendingSlot::path)) return -1;
  for (int i = 0; i < kPendingSlots; ++i) {
    int expected = 0;
    if (!g_pending[i].state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) continue;
    std::memcpy(g_pending[i].path, path.c_str(), path.size() + 1);
    g_pending[i].state.store(2, std::memory_order_release);
    return i;
  }
  return -1;  // more at once than slots: that one is not removed on a signal
}

void unregister_pending(int& slot) {
  if (slot >= 0) g_pending[slot].state.store(0, std::memory_order_release);
  slot = -1;
}

// Set by tests: every temporary file beside its target is a named one.
std::atomic<bool> g_named_temporaries{false};

std::string random_name();

// The name under which the process reaches its open descriptor `fd`.
std::string descriptor_link(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Handles a terminating signal: no temporary file is left, and the process
// ends with 128 + the signal's number.
void end_on_signal(int sig) {
  unlink_pending_temporaries();
  ::_exit(128 + sig);
}

}  // namespace

void unlink_pending_temporaries() noexcept {
  for (PendingSlot& s : g_pending)
    if (s.state.load(std::memory_order_acquire) == 2) ::unlink(s.path);
}

void end_cleanly_on_termination() {
  constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  for (const int sig : kSignals) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) || now.sa_handler != SIG_DFL) continue;
    struct sigaction act {};
    act.sa_handler = end_on_signal;
    sigemptyset(&act.sa_mask);
    for (const int other : kSignals) sigaddset(&act.sa_mask, other);
    act.sa_flags = 0;
    ::sigaction(sig, &act, nullptr);
  }
}

void set_named_temporaries_for_tests(bool named) { g_named_temporaries.store(named); }

AtomicFile::AtomicFile(const std::filesystem::path& target, LastLink links) : target_(target), dest_(target) {
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") {
    throw Error("OSError", os_error_text(EISDIR, target));
  }
  const std::optional<mode_t> mode = destination_mode(dest_, links);
  if (mode && !S_ISREG(*mode) && !S_ISLNK(*mode)) {
    if (!S_ISCHR(*mode) && !S_ISFIFO(*mode)) refuse_output(target_, *mode);
    if (open_in_place(S_ISFIFO(*mode), links)) return;
  }
  create_beside();
}

// The start of a temporary name beside `dest`: ".<name>.tmp", within
// NAME_MAX with the six characters that follow whatever the name's length.
static std::string temporary_stem(const std::filesystem::path& dest) {
  std::string name = dest.filename().string();
  if (name.size() > 200) name.resize(200);
  return (parent_or_dot(dest) / ("." + name + ".tmp")).string();
}

bool AtomicFile::create_unnamed_beside() {
  if (g_named_temporaries.load()) return false;
  // Refused by the file system or the kernel (EOPNOTSUPP, EISDIR, EINVAL) or
  // for any other reason: the named file then says why, if it fails too.
  int fd = ::open(parent_or_dot(dest_).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // commit() links it into place through its /proc name.
  if (readlink_text(descriptor_link(fd).c_str()).empty()) {
    ::close(fd);
    return false;
  }
  if (::fchmod(fd, 0666 & ~current_umask()) != 0) {
    const int err = errno;
    ::close(fd);
    throw Error("OSError", os_error_text(err, target_));
  }
  link_fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (link_fd_ < 0) {
    const int err = errno;
    ::close(fd);
    throw Error("OSError", os_error_text(err, target_));
  }
  fd_ = fd;
  return true;
}

// Gives the unnamed temporary file a fresh temporary name beside the target,
// to be renamed over it.
void AtomicFile::link_beside() {
  const std::string stem = temporary_stem(dest_);
  const std::string from = descriptor_link(link_fd_);
  for (int attempt = 0;; ++attempt) {
    std::string name = stem + random_name().substr(0, 6);
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0 && attempt < 100) continue;
    // Registered first: a signal from now on removes whatever the name holds.
    pending_slot_ = register_pending(name);
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temp_ = std::move(name);
      close_quietly(link_fd_);
      return;
    }
    const int err = errno;
    unregister_pending(pending_slot_);
    if (err != EEXIST || attempt >= 100) throw Error("OSError", os_error_text(err, target_));
  }
}

void AtomicFile::create_beside() {
  if (create_unnamed_beside()) return;
  std::string tmpl = temporary_stem(dest_) + "XXXXXX";
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) throw Error("OSError", os_error_text(errno, target_));
  temp_ = tmpl;
  fd_ = fd;
  pending_slot_ = register_pending(temp_.native());
  // mkstemp creates 0600; a plain create would give 0666 less the umask.
  if (::fchmod(fd_, 0666 & ~current_umask()) != 0) {
    int err = errno;
    close_quietly(fd_);
    ::unlink(temp_.c_str());
    unregister_pending(pending_slot_);
    done_ = true;
    throw Error("OSError", os_error_text(err, target_));
  }
}

// Opens the node at dest_ for writing, never creating or truncating a file;
// false when a regular file stands there by now (written the usual way).
bool AtomicFile::open_in_place(bool fifo, LastLink links) {
  int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
  if (fifo) flags |= O_NONBLOCK;  // without a reader: ENXIO at once
  if (links == LastLink::kReplace) flags |= O_NOFOLLOW;
  const int fd = ::open(dest_.c_str(), flags);
  if (fd < 0) {
    const int err = errno;
    if (fifo && err == ENXIO) throw Error("OSError", os_error_text(err, target_) + " (a FIFO without a reader)");
    throw os_error(err, target_);
  }
  node_fd_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    close_quietly(node_fd_);
    throw Error("OSError", os_error_text(err, target_));
  }
  if (S_ISREG(st.st_mode)) {
    close_quietly(node_fd_);
    return false;
  }
  if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    close_quietly(node_fd_);
    refuse_output(target_, st.st_mode);
  }
  // Writes wait for a slow reader rather than fail with EAGAIN.
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  try {
    fd_ = unnamed_temp_file();
  } catch (...) {
    close_quietly(node_fd_);
    throw;
  }
  copy_fd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (copy_fd_ < 0) {
    const int err = errno;
    close_quietly(fd_);
    close_quietly(node_fd_);
    throw Error("OSError", os_error_text(err, target_));
  }
  return true;
}

AtomicFile::~AtomicFile() {
  close_quietly(fd_);
  close_quietly(link_fd_);
  close_quietly(copy_fd_);
  close_quietly(node_fd_);
  if (!done_ && !temp_.empty()) ::unlink(temp_.c_str());
  unregister_pending(pending_slot_);
}

int AtomicFile::release_fd() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

// The content of the unnamed file, from its start, into the node.
void AtomicFile::copy_into_node() {
  SigpipeBlocked no_sigpipe;
  std::array<char, 65536> buf;
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(copy_fd_, buf.data(), buf.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error("OSError", os_error_text(errno, target_));
    }
    if (n == 0) break;
    if (!write_all(node_fd_, std::string_view(buf.data(), static_cast<std::size_t>(n)))) {
      throw Error("OSError", os_error_text(errno, target_));
    }
    at += n;
  }
}

void AtomicFile::commit() {
  if (done_) throw Error("ValueError", "temporary file for " + repr(std::string_view(target_.native())) +
                                           " was already committed");
  if (node_fd_ >= 0) {
    done_ = true;
    close_quietly(fd_);
    copy_into_node();
    const int rc = ::close(node_fd_);
    const int err = errno;
    node_fd_ = -1;
    if (rc != 0 && err != EINTR) throw Error("OSError", os_error_text(err, target_));
    return;
  }
  if (fd_ >= 0) {
    int rc = ::fsync(fd_);
    int err = errno;
    int rc2 = ::close(fd_);
    if (rc2 != 0 && rc == 0) {
      rc = rc2;
      err = errno;
    }
    fd_ = -1;
    if (rc != 0) throw Error("OSError", os_error_text(err, target_));
  }
  // A node that appeared meanwhile is never renamed over.
  struct stat st {};
  if (::lstat(dest_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    refuse_output(target_, st.st_mode);
  }
  if (link_fd_ >= 0) link_beside();
  if (::rename(temp_.c_str(), dest_.c_str()) != 0) {
    throw Error("OSError", os_error_text(errno, target_));
  }
  done_ = true;
  unregister_pending(pending_slot_);
  fsync_dir(dest_.parent_path());
}

void write_file_atomic(const std::filesystem::path& target, std::string_view bytes, LastLink links) {
  AtomicFile file(target, links);
  if (!write_all(file.fd(), bytes)) throw Error("OSError", os_error_text(errno, target));
  file.commit();
}

OpenedFile open_regular_file(const std::filesystem::path& path) {
  // Looked at before the open, so that no device is ever opened.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw os_error(errno, path);
  if (!S_ISREG(st.st_mode)) refuse_input(path, st.st_mode);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw os_error(errno, path);
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    throw os_error(err, path);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    refuse_input(path, st.st_mode);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return {fd, static_cast<std::uint64_t>(st.st_size)};
}

namespace {

std::optional<FileState> state_of(int rc, const struct stat& st) {
  if (rc != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileState{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                   st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

}  // namespace

std::optional<FileState> file_state(const std::filesystem::path& path) {
  struct stat st {};
  const int rc = ::stat(path.c_str(), &st);
  return state_of(rc, st);
}

std::optional<FileState> file_state(int fd) {
  struct stat st {};
  const int rc = ::fstat(fd, &st);
  return state_of(rc, st);
}

std::string read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  const OpenedFile file = open_regular_file(path);
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(file.size, max_bytes)));
  std::array<char, 65536> buf;
  while (out.size() < max_bytes) {
    const ssize_t n = ::read(file.fd, buf.data(), std::min(buf.size(), max_bytes - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(file.fd);
      throw os_error(err, path);
    }
    if (n == 0) break;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(file.fd);
  return out;
}

std::string read_text_universal(const std::filesystem::path& path) {
  std::string raw = read_file(path);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      out.push_back(raw[i]);
    }
  }
  return out;
}

// --- temporary folders -------------------------------------------------------

namespace {

std::mutex g_temp_mu;
std::optional<std::filesystem::path> g_temp_dir;

std::string random_name() {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string name(8, 'a');
  for (char& c : name) c = kChars[rng() % (sizeof kChars - 1)];
  return name;
}

// True when a file can be created (and written) in `dir`, as Python probes it.
bool usable_temp_dir(const std::string& dir) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string file = dir + "/" + random_name();
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    bool ok = write_all(fd, "blat");
    ::close(fd);
    ::unlink(file.c_str());
    return ok;
  }
  return false;
}

}  // namespace

// os.getcwd(); Error when the working folder is gone.
static std::string current_dir() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return std::string(buf.data());
    if (errno != ERANGE) throw os_error(errno, {});
    buf.resize(buf.size() * 2);
  }
}

namespace {

std::filesystem::path find_temp_dir() {
  std::vector<std::string> candidates;
  for (const char* var : {"TMPDIR", "TEMP", "TMP"}) {
    const char* v = std::getenv(var);
    if (v && *v) candidates.emplace_back(v);
  }
  candidates.insert(candidates.end(), {"/tmp", "/var/tmp", "/usr/tmp"});
  try {
    candidates.push_back(current_dir());
  } catch (const Error&) {
    candidates.emplace_back(".");
  }
  for (std::string dir : candidates) {
    if (dir != ".") dir = abspath(dir);
    if (usable_temp_dir(dir)) return dir;
  }
  std::string list;
  for (const auto& c : candidates) list += (list.empty() ? "" : ", ") + repr(std::string_view(c));
  throw Error("FileNotFoundError", "[Errno 2] No usable temporary directory found in [" + list + "]");
}

}  // namespace

std::filesystem::path temp_dir() {
  std::lock_guard<std::mutex> lock(g_temp_mu);
  if (!g_temp_dir) g_temp_dir = find_temp_dir();
  return *g_temp_dir;
}

void set_temp_dir_for_tests(const std::filesystem::path& dir) {
  std::lock_guard<std::mutex> lock(g_temp_mu);
  if (dir.empty()) g_temp_dir.reset();
  else g_temp_dir = dir;
}

std::filesystem::path make_temp_dir(std::string_view prefix) {
  std::filesystem::path base = temp_dir();
  std::string tmpl = (base / std::string(prefix)).string() + "XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw Error("OSError", os_error_text(errno, base));
  return tmpl;
}

// --- os.path -------------------------------------------------------------------

std::pair<std::string, std::string> splitext(std::string_view p) {
  const std::size_t sep = p.rfind('/');
  const std::size_t dot = p.rfind('.');
  const std::ptrdiff_t sep_i = sep == std::string_view::npos ? -1 : static_cast<std::ptrdiff_t>(sep);
  const std::ptrdiff_t dot_i = dot == std::string_view::npos ? -1 : static_cast<std::ptrdiff_t>(dot);
  if (dot_i > sep_i) {
    // Leading dots of the last component do not start an extension.
    for (std::ptrdiff_t i = sep_i + 1; i < dot_i; ++i) {
      if (p[static_cast<std::size_t>(i)] != '.') {
        return {std::string(p.substr(0, dot)), std::string(p.substr(dot))};
      }
    }
  }
  return {std::string(p), std::string()};
}

std::string basename(std::string_view p) {
  const std::size_t sep = p.rfind('/');
  return std::string(sep == std::string_view::npos ? p : p.substr(sep + 1));
}

std::string dirname(std::string_view p) {
  const std::size_t sep = p.rfind('/');
  if (sep == std::string_view::npos) return std::string();
  std::string head(p.substr(0, sep + 1));
  if (head.find_first_not_of('/') != std::string::npos) {
    while (!head.empty() && head.back() == '/') head.pop_back();
  }
  return head;
}

std::string normpath(std::string_view path) {
  if (path.empty()) return ".";
  std::size_t initial = 0;
  if (path[0] == '/') {
    initial = 1;
    // POSIX keeps exactly two leading slashes, but three or more become one.
    if (path.size() >= 2 && path[1] == '/' && !(path.size() >= 3 && path[2] == '/')) initial = 2;
  }
  std::vector<std::string_view> comps;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view comp = path.substr(i, j - i);
    i = j + 1;
    if (comp.empty() || comp == ".") continue;
    if (comp != ".." || (initial == 0 && comps.empty()) || (!comps.empty() && comps.back() == "..")) {
      comps.push_back(comp);
    } else if (!comps.empty()) {
      comps.pop_back();
    }
  }
  std::string out(initial, '/');
  for (std::size_t k = 0; k < comps.size(); ++k) {
    if (k) out.push_back('/');
    out.append(comps[k]);
  }
  return out.empty() ? "." : out;
}

std::string abspath(std::string_view p) {
  if (!p.empty() && p[0] == '/') return normpath(p);
  std::string joined = current_dir();
  if (joined.empty() || joined.back() != '/') joined.push_back('/');
  joined.append(p);
  return normpath(joined);
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  std::error_code ea, eb;
  const fs::path ca = fs::weakly_canonical(fs::absolute(a, ea), ea);
  const fs::path cb = fs::weakly_canonical(fs::absolute(b, eb), eb);
  if (!ea && !eb) return ca == cb;
  return a.lexically_normal() == b.lexically_normal();
}

std::string readlink_text(const char* link) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link, buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    if (buf.size() >= (std::size_t{1} << 20)) return {};
    buf.resize(buf.size() * 2);
  }
}

}  // namespace pyc
