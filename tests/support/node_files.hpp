// Nodes that are not regular files, made in a test's scratch folder: private
// character devices (mknod), a block device no driver serves, FIFOs with and
// without a reader, a socket; and a guard that frees a call blocked on a FIFO.
// Header-only: every test that writes or reads files uses it.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qmtest {

// What stands at `p`, its last link not followed: "file", "folder", "link",
// "fifo", "char", "block", "socket" or "missing".
inline std::string node_kind(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return "missing";
  if (S_ISREG(st.st_mode)) return "file";
  if (S_ISDIR(st.st_mode)) return "folder";
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISCHR(st.st_mode)) return "char";
  if (S_ISBLK(st.st_mode)) return "block";
  return "socket";
}

// The device numbers of /dev/null, /dev/zero and /dev/full.
struct DeviceNumbers {
  unsigned major, minor;
};
inline constexpr DeviceNumbers kNullDevice{1, 3};
inline constexpr DeviceNumbers kZeroDevice{1, 5};
inline constexpr DeviceNumbers kFullDevice{1, 7};

// A private character device at `p`, opened once to prove it usable; false,
// with the reason in `why`, when mknod or that open fails (no privilege, a
// file system mounted nodev): the caller skips what needs it and says so.
inline bool make_char_device(const std::filesystem::path& p, DeviceNumbers n, std::string& why) {
  if (::mknod(p.c_str(), S_IFCHR | 0600, makedev(n.major, n.minor)) != 0) {
    why = "mknod of a character device failed: " + std::string(std::strerror(errno));
    return false;
  }
  const int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    why = "a private character device cannot be opened: " + std::string(std::strerror(errno));
    ::unlink(p.c_str());
    return false;
  }
  ::close(fd);
  return true;
}

// A block device at `p` with the numbers (0, 0), which no driver serves, so
// that a faulty writer could never reach a disk; false, with `why`, when
// mknod fails.
inline bool make_block_device(const std::filesystem::path& p, std::string& why) {
  if (::mknod(p.c_str(), S_IFBLK | 0600, makedev(0, 0)) != 0) {
    why = "mknod of a block device failed: " + std::string(std::strerror(errno));
    return false;
  }
  return true;
}

inline void make_fifo(const std::filesystem::path& p) {
  if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + std::string(std::strerror(errno)));
}

// The node of a Unix socket bound at `p` (it stays after the socket closes).
inline void make_socket(const std::filesystem::path& p) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = p.string();
  if (s < 0 || path.size() >= sizeof addr.sun_path) throw std::runtime_error("no socket at " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int rc = ::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  ::close(s);
  if (rc != 0) throw std::runtime_error("bind failed: " + std::string(std::strerror(errno)));
}

// Every kind of node in `dir`: character devices with the numbers of
// /dev/null, /dev/zero and /dev/full ("null", "zero", "full"), a block device
// ("block"), a FIFO ("fifo"), a folder ("folder") and a socket ("socket").
// When mknod or opening a device fails, `devices` is false, `skipped` says
// why and the device paths name nothing; the others are always made.
struct Nodes {
  std::filesystem::path null_dev, zero_dev, full_dev, block, fifo, folder, socket;
  bool devices = false;
  std::string skipped;
  // The names of the nodes that were made, with `more`, sorted: what the
  // scratch folder must hold after a test's cases.
  std::vector<std::string> names(std::vector<std::string> more = {}) const {
    for (const auto& p : {null_dev, zero_dev, full_dev, block, fifo, folder, socket})
      if (node_kind(p) != "missing") more.push_back(p.filename().string());
    std::sort(more.begin(), more.end());
    return more;
  }
};
inline Nodes make_nodes(const std::filesystem::path& dir) {
  Nodes n;
  n.null_dev = dir / "null";
  n.zero_dev = dir / "zero";
  n.full_dev = dir / "full";
  n.block = dir / "block";
  n.devices = make_char_device(n.null_dev, kNullDevice, n.skipped) &&
              make_char_device(n.zero_dev, kZeroDevice, n.skipped) &&
              make_char_device(n.full_dev, kFullDevice, n.skipped) && make_block_device(n.block, n.skipped);
  if (!n.devices) {
    for (const auto& p : {n.null_dev, n.zero_dev, n.full_dev, n.block}) ::unlink(p.c_str());
    n.skipped = "the cases of devices were skipped: " + n.skipped;
  }
  n.fifo = dir / "fifo";
  make_fifo(n.fifo);
  n.folder = dir / "folder";
  std::filesystem::create_directory(n.folder);
  n.socket = dir / "socket";
  make_socket(n.socket);
  return n;
}

// A reader attached to a FIFO before any writer comes (a writer's
// non-blocking open finds it), reading on a thread until the last writer has
// gone. It holds a write end of its own until finish(), so that reading only
// ends after the writer under test has come and gone.
class FifoReader {
 public:
  explicit FifoReader(const std::filesystem::path& fifo) {
    read_fd_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (read_fd_ < 0) throw std::runtime_error("cannot open the FIFO for reading");
    hold_fd_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (hold_fd_ < 0) throw std::runtime_error("cannot hold the FIFO open");
    ::fcntl(read_fd_, F_SETFL, ::fcntl(read_fd_, F_GETFL) & ~O_NONBLOCK);
    thread_ = std::thread([this] {
      char buf[65536];
      for (;;) {
        const ssize_t n = ::read(read_fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got_.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  ~FifoReader() { (void)finish(); }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

  // Every byte the writers wrote, once they have all closed the FIFO.
  std::string finish() {
    if (hold_fd_ >= 0) ::close(hold_fd_);
    hold_fd_ = -1;
    if (thread_.joinable()) thread_.join();
    if (read_fd_ >= 0) ::close(read_fd_);
    read_fd_ = -1;
    return got_;
  }

 private:
  int read_fd_ = -1, hold_fd_ = -1;
  std::thread thread_;
  std::string got_;
};

// A writer holding a FIFO open, as a test sets one up to show that a reader
// still refuses the FIFO; release() (also on destruction) lets it go.
class FifoHolder {
 public:
  explicit FifoHolder(const std::filesystem::path& fifo, bool hold = true)
      : fd_(hold ? ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1) {}
  ~FifoHolder() { release(); }
  FifoHolder(const FifoHolder&) = delete;
  FifoHolder& operator=(const FifoHolder&) = delete;
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A path as an error names it: the full path, or the word a command line was
// given.
using Shown = std::function<std::string(const std::filesystem::path&)>;
inline std::string shown_full(const std::filesystem::path& p) { return p.string(); }
inline std::string shown_name(const std::filesystem::path& p) { return p.filename().string(); }

// What every writer owes each kind of destination node.
struct OutputCase {
  const char* what;
  std::filesystem::path target;
  bool needs_devices;
  bool reader;        // a FifoReader is attached before the write
  std::string error;  // the OSError's text, or "" when the write succeeds
  std::string node;   // what stands at `target` afterwards (node_kind)
};
inline std::vector<OutputCase> output_cases(const Nodes& n, const Shown& shown) {
  auto q = [&](const std::filesystem::path& p) { return "'" + shown(p) + "'"; };
  return {
      {"a character device", n.null_dev, true, false, "", "char"},
      {"a full character device", n.full_dev, true, false, "[Errno 28] No space left on device: " + q(n.full_dev),
       "char"},
      {"a FIFO with a reader", n.fifo, false, true, "", "fifo"},
      {"a FIFO without a reader", n.fifo, false, false,
       "[Errno 6] No such device or address: " + q(n.fifo) + " (a FIFO without a reader)", "fifo"},
      {"a folder", n.folder, false, false, "[Errno 21] Is a directory: " + q(n.folder), "folder"},
      {"a block device", n.block, true, false, "cannot write over a block device: " + q(n.block), "block"},
      {"a socket", n.socket, false, false, "cannot write over a socket: " + q(n.socket), "socket"},
  };
}

// What every reader owes each kind of input node: an OSError with `error`.
struct InputCase {
  const char* what;
  std::filesystem::path path;
  bool needs_devices;
  bool writer;  // a FifoHolder holds the FIFO open meanwhile
  std::string error;
};
inline std::vector<InputCase> input_cases(const Nodes& n, const Shown& shown) {
  auto refused = [&](const std::filesystem::path& p, const char* kind) {
    return "not a regular file: '" + shown(p) + "' (" + kind + ")";
  };
  return {
      {"a FIFO without a writer", n.fifo, false, false, refused(n.fifo, "a FIFO")},
      {"a FIFO with a writer", n.fifo, false, true, refused(n.fifo, "a FIFO")},
      {"an endless device", n.zero_dev, true, false, refused(n.zero_dev, "a character device")},
      {"a block device", n.block, true, false, refused(n.block, "a block device")},
      {"a socket", n.socket, false, false, refused(n.socket, "a socket")},
      {"a folder", n.folder, false, false, "[Errno 21] Is a directory: '" + shown(n.folder) + "'"},
  };
}

// Runs `fn` and gives true when it returned within `limit`. A call still
// waiting on the FIFO `fifo` by then (an open or a read or a write of it) is
// freed by `release` (which closes what the test holds open) and by opening
// the FIFO at both ends, so that a regression fails the test instead of
// hanging it.
inline bool returns_without_waiting(const std::filesystem::path& fifo, const std::function<void()>& fn,
                                    const std::function<void()>& release = {},
                                    std::chrono::seconds limit = std::chrono::seconds(30)) {
  std::future<void> done = std::async(std::launch::async, fn);
  if (done.wait_for(limit) == std::future_status::ready) {
    done.get();
    return true;
  }
  if (release) release();
  for (;;) {
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::close(fd);
    }
    if (done.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready) break;
  }
  try {
    done.get();
  } catch (...) {
  }
  return false;
}

}  // namespace qmtest
