#include "pyc/proc.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "pyc/errors.hpp"

extern char** environ;

namespace pyc {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    if (pipe2(fd, O_CLOEXEC) != 0) throw Error("OSError", std::string("pipe: ") + std::strerror(errno));
  }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void close_end(int i) {
    if (fd[i] >= 0) close(fd[i]);
    fd[i] = -1;
  }
};

// Spawn attributes and file actions, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    // The child starts with SIGPIPE and SIGINT at their defaults (a parent may
    // ignore SIGPIPE) and with no blocked signals (a front end may block SIGINT
    // in all its threads).
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    sigaddset(&def, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &def);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// A running child of run_process: killed with its group and reaped if the
// caller unwinds before it was waited for.
struct Child {
  pid_t pid = -1;
  bool reaped = false;
  ~Child() {
    if (pid <= 0 || reaped) return;
    kill(-pid, SIGKILL);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }
};

std::vector<char*> c_vector(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

bool executable_file(const std::string& p) {
  struct stat st{};
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

// shutil.which over an explicit search path.
std::optional<std::filesystem::path> which_in(const std::string& name, const std::string& path,
                                              PathEntries entries = PathEntries::kAll) {
  if (name.find('/') != std::string::npos) {
    if (executable_file(name)) return name;
    return std::nullopt;
  }
  if (path.empty()) return std::nullopt;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    // An empty entry names the current folder.
    const std::string dir = end > start ? path.substr(start, end - start) : std::string(".");
    start = end + 1;
    if (entries == PathEntries::kAbsoluteOnly && dir[0] != '/') continue;
    std::string cand = dir + "/" + name;
    if (executable_file(cand)) return cand;
  }
  return std::nullopt;
}

// write() that reports a closed reader as EPIPE without raising SIGPIPE in
// this process, whatever the signal's disposition.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t n) {
  sigset_t pipe_set, old_mask, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t w = write(fd, data, n);
  int saved = errno;
  if (w < 0 && saved == EPIPE && !was_pending) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = saved;
  return w;
}

int poll_ms(Clock::time_point until, Clock::time_point now) {
  if (until <= now) return 0;
  auto ms = std::chrono::ceil<milliseconds>(until - now).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

// Output still arriving after a time-out kill is collected this long, for a
// writer that left the process group.
constexpr milliseconds kKillGrace{1000};

// The stages of run_process share one Run: the pipes, the child, the result
// gathered so far and the time limit.
struct Run {
  Pipe out, err, in;
  Child child;
  ProcResult res;
  Clock::time_point deadline{};
  bool killed = false;
  Clock::time_point grace_end{};

  // Ends the time-limited run: kills the child's group, stops feeding input
  // and opens the grace period for late output.
  void kill_group() {
    res.timed_out = true;
    kill(-child.pid, SIGKILL);
    killed = true;
    in.close_end(1);
    grace_end = Clock::now() + kKillGrace;
  }
};

// The program to start: argv[0], or with a replaced environment the program
// looked up along that environment's PATH, as subprocess does. Throws
// FileNotFoundError when that look-up finds nothing.
std::string program_to_run(const std::vector<std::string>& argv, const std::vector<std::string>* env) {
  std::string program = argv[0];
  if (env && program.find('/') == std::string::npos) {
    std::string path = "/bin:/usr/bin";
    for (const auto& kv : *env)
      if (kv.rfind("PATH=", 0) == 0) path = kv.substr(5);
    auto found = which_in(program, path);
    if (!found) throw Error("FileNotFoundError", "cannot run " + program + ": not found on PATH " + path);
    program = found->string();
  }
  return program;
}

// Starts the child in its own process group with the pipes as its standard
// streams (stdin from /dev/null without input) and keeps the parent's ends
// only. Throws FileNotFoundError or OSError when it cannot start.
void spawn_child(Run& run, const std::string& program, const std::vector<std::string>& argv,
                 const std::filesystem::path& cwd, const std::vector<std::string>* env, const std::string* input) {
  SpawnSetup sp;
  if (input) {
    posix_spawn_file_actions_adddup2(&sp.fa, run.in.fd[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&sp.fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&sp.fa, run.out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&sp.fa, run.err.fd[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&sp.fa, 3);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&sp.fa, cwd.c_str());
  posix_spawnattr_setpgroup(&sp.attr, 0);
  posix_spawnattr_setflags(&sp.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  auto args = c_vector(argv);
  std::vector<char*> envp;
  if (env) envp = c_vector(*env);
  Child& child = run.child;
  int rc = env ? posix_spawn(&child.pid, program.c_str(), &sp.fa, &sp.attr, args.data(), envp.data())
               : posix_spawnp(&child.pid, program.c_str(), &sp.fa, &sp.attr, args.data(), environ);
  if (rc != 0) {
    child.pid = -1;
    std::string why = std::strerror(rc);
    std::error_code ec;
    if (rc == ENOENT && !cwd.empty() && !std::filesystem::is_directory(cwd, ec))
      why = "no such directory " + cwd.string();
    throw Error(rc == ENOENT ? "FileNotFoundError" : "OSError", "cannot run " + argv[0] + ": " + why);
  }
  run.out.close_end(1);
  run.err.close_end(1);
  run.in.close_end(0);
}

// The moment `timeout` from now, or the end of time when it lies beyond.
Clock::time_point deadline_after(milliseconds timeout) {
  const auto start = Clock::now();
  return timeout >= std::chrono::duration_cast<milliseconds>(Clock::time_point::max() - start)
             ? Clock::time_point::max()
             : start + timeout;
}

// Feeds `input` (may be null) to the child and collects its output until all
// pipes are closed, killing the group at the deadline and giving up on the
// pipes when the grace period after that ends. Throws OSError when poll fails.
void exchange_data(Run& run, const std::string* input) {
  Pipe& out = run.out;
  Pipe& err = run.err;
  Pipe& in = run.in;
  std::size_t in_pos = 0;
  if (!input || input->empty()) in.close_end(1);
  else fcntl(in.fd[1], F_SETFL, O_NONBLOCK);

  char buf[65536];
  while (out.fd[0] >= 0 || err.fd[0] >= 0 || in.fd[1] >= 0) {
    auto now = Clock::now();
    if (!run.killed && now >= run.deadline) run.kill_group();
    if (run.killed && now >= run.grace_end) break;
    int ms = poll_ms(run.killed ? run.grace_end : run.deadline, now);
    pollfd fds[3];
    int n = 0;
    int idx_out = -1, idx_err = -1, idx_in = -1;
    if (out.fd[0] >= 0) { idx_out = n; fds[n++] = {out.fd[0], POLLIN, 0}; }
    if (err.fd[0] >= 0) { idx_err = n; fds[n++] = {err.fd[0], POLLIN, 0}; }
    if (in.fd[1] >= 0) { idx_in = n; fds[n++] = {in.fd[1], POLLOUT, 0}; }
    int pr = poll(fds, static_cast<nfds_t>(n), ms);
    if (pr < 0) {
      if (errno == EINTR) continue;
      throw Error("OSError", std::string("poll: ") + std::strerror(errno));
    }
    auto drain = [&](int idx, Pipe& p, std::string& dst) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t r = read(p.fd[0], buf, sizeof buf);
      if (r > 0) dst.append(buf, static_cast<std::size_t>(r));
      else if (r == 0 || (errno != EINTR && errno != EAGAIN)) p.close_end(0);
    };
    drain(idx_out, out, run.res.out);
    drain(idx_err, err, run.res.err);
    if (idx_in >= 0 && in.fd[1] >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = write_no_sigpipe(in.fd[1], input->data() + in_pos, input->size() - in_pos);
      if (w > 0) in_pos += static_cast<std::size_t>(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) in.close_end(1);
      if (in_pos >= input->size()) in.close_end(1);
    }
  }
}

// Reaps the child into run.res.status (the exit code, or minus the signal).
// The outputs are closed, but the child may still run: the deadline holds
// until it has exited. Throws OSError when waitpid fails.
void wait_for_exit(Run& run) {
  const pid_t pid = run.child.pid;
  int status = 0;
  auto nap = milliseconds(1);
  for (;;) {
    pid_t r = waitpid(pid, &status, run.killed ? 0 : WNOHANG);
    if (r == pid) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      run.child.reaped = true;  // not ours to wait for any more; never signal a reused id
      throw Error("OSError", std::string("waitpid: ") + std::strerror(e));
    }
    auto now = Clock::now();
    if (now >= run.deadline) {
      run.kill_group();
      continue;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(nap, run.deadline - now));
    nap = std::min(nap * 2, milliseconds(50));
  }
  run.child.reaped = true;
  if (WIFEXITED(status)) run.res.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) run.res.status = -WTERMSIG(status);
}

}  // namespace

ProcResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                       const std::filesystem::path& cwd, const std::vector<std::string>* env,
                       const std::string* input) {
  if (argv.empty()) throw Error("ValueError", "run_process: empty argument vector");
  const std::string program = program_to_run(argv, env);
  Run run;
  spawn_child(run, program, argv, cwd, env, input);
  run.deadline = deadline_after(timeout);
  exchange_data(run, input);
  wait_for_exit(run);
  return std::move(run.res);
}

void spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return;
  SpawnSetup sp;
  posix_spawn_file_actions_addopen(&sp.fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&sp.fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&sp.fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&sp.fa, 3);
  posix_spawnattr_setflags(&sp.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  auto args = c_vector(argv);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &sp.fa, &sp.attr, args.data(), environ);
  if (rc != 0) throw Error(rc == ENOENT ? "FileNotFoundError" : "OSError", "cannot run " + argv[0]);
  std::thread([pid] {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::optional<std::filesystem::path> which(const std::string& name, PathEntries entries) {
  const char* path = std::getenv("PATH");
  return which_in(name, path ? path : "/usr/bin:/bin", entries);
}

// --- what a process of one job leaves to its end ------------------------------

namespace {

struct LeftUntilExit {
  std::mutex mu;
  std::atomic<bool> on{false};
  std::vector<std::unique_ptr<detail::Left>> left;
};

// Never destroyed: what it holds stays reachable to the end.
LeftUntilExit& left_until_exit() {
  static LeftUntilExit* const l = new LeftUntilExit;
  return *l;
}

}  // namespace

void keep_until_exit() { left_until_exit().on = true; }

bool keeping_until_exit() { return left_until_exit().on; }


void detail::keep_left(std::unique_ptr<Left> left) {
  LeftUntilExit& l = left_until_exit();
  std::lock_guard lock(l.mu);
  l.left.push_back(std::move(left));
}

}  // namespace pyc
