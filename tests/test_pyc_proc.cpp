// Running programs from an argument vector: arguments, streams, time-outs,
// statuses, working folder, environment, and the PATH look-up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pyc/errors.hpp"
#include "pyc/proc.hpp"
#include "support/fixtures.hpp"

using namespace std::chrono_literals;
using pyc::run_process;

namespace {

std::string kind_of_run(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {},
                        const std::vector<std::string>* env = nullptr) {
  try {
    (void)run_process(argv, 10s, cwd, env);
  } catch (const pyc::Error& e) {
    return e.kind();
  }
  return "<started>";
}

// True once process `pid` has died (gone, or a zombie nobody reaped yet).
bool dead_soon(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Sets PATH for one scope.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (old_) setenv("PATH", old_->c_str(), 1);
    else unsetenv("PATH");
  }

 private:
  std::optional<std::string> old_;
};

void make_executable(const std::filesystem::path& p, const std::string& body, bool exec = true) {
  qmtest::write_bytes(p, body);
  chmod(p.c_str(), exec ? 0755 : 0644);
}

}  // namespace

TEST(Proc, ArgumentsArriveVerbatim) {
  auto r = run_process({"echo", "x; rm -rf /tmp/nothing $(id)"}, 10s);
  EXPECT_EQ(r.out, "x; rm -rf /tmp/nothing $(id)\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.timed_out);
  const std::vector<std::string> args = {"", "a b", "*", "'\"", "$HOME", "\n", "`id`", "a\\b", "\xff\xfe", "-n"};
  std::vector<std::string> argv = {"printf", "%s|"};
  std::string expected;
  for (const auto& a : args) {
    argv.push_back(a);
    expected += a + "|";
  }
  EXPECT_EQ(run_process(argv, 10s).out, expected);
}

TEST(Proc, StandardInput) {
  // Without input: /dev/null, so a reader ends at once.
  auto r = run_process({"cat"}, 10s);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(run_process({"readlink", "/proc/self/fd/0"}, 10s).out, "/dev/null\n");

  // Given input, binary bytes and large enough to fill the pipes both ways.
  const std::string small("a\0b\r\n\xff", 6);
  EXPECT_EQ(run_process({"cat"}, 10s, {}, nullptr, &small).out, small);
  std::string big;
  for (int i = 0; big.size() < 6'000'000; ++i) big += std::to_string(i) + "\n";
  auto echoed = run_process({"cat"}, 60s, {}, nullptr, &big);
  EXPECT_EQ(echoed.out.size(), big.size());
  EXPECT_TRUE(echoed.out == big);
  const std::string empty;
  EXPECT_EQ(run_process({"cat"}, 10s, {}, nullptr, &empty).out, "");
}

TEST(Proc, InputToAProgramThatDoesNotReadIt) {
  // The write meets a closed pipe: an error for run_process, never a SIGPIPE
  // that would end the caller.
  auto old = signal(SIGPIPE, SIG_DFL);
  const std::string big(8'000'000, 'x');
  for (const char* prog : {"true", "false"}) {
    auto r = run_process({prog}, 30s, {}, nullptr, &big);
    EXPECT_EQ(r.status, std::string(prog) == "true" ? 0 : 1);
    EXPECT_FALSE(r.timed_out);
  }
  auto r = run_process({"head", "-c", "3"}, 30s, {}, nullptr, &big);
  EXPECT_EQ(r.out, "xxx");
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  signal(SIGPIPE, old);
}

TEST(Proc, ExitAndSignalStatus) {
  struct Case {
    const char* script;
    int status;
  };
  const Case cases[] = {
      {"exit 0", 0},           {"exit 3", 3},           {"exit 255", 255},
      {"kill -TERM $$", -15},  {"kill -KILL $$", -9},   {"kill -INT $$", -2},
      {"echo out; echo err >&2; exit 7", 7},
  };
  for (const auto& c : cases) {
    auto r = run_process({"sh", "-c", c.script}, 10s);
    EXPECT_EQ(r.status, c.status) << c.script;
    EXPECT_FALSE(r.timed_out) << c.script;
  }
  auto r = run_process({"sh", "-c", "echo out; echo err >&2"}, 10s);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
}

TEST(Proc, LargeOutputsOnBothPipes) {
  // Each order fills one pipe while the other waits: reading only one at a
  // time would deadlock.
  const char* scripts[] = {
      "head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero",
      "head -c 2000000 /dev/zero; head -c 3000000 /dev/zero >&2",
      "(head -c 2000000 /dev/zero &) ; head -c 3000000 /dev/zero >&2; wait",
  };
  for (const char* s : scripts) {
    auto r = run_process({"sh", "-c", s}, 60s);
    EXPECT_EQ(r.out.size(), 2000000u) << s;
    EXPECT_EQ(r.err.size(), 3000000u) << s;
    EXPECT_EQ(r.status, 0) << s;
  }
}

TEST(Proc, TimeoutKillsTheProcessGroup) {
  struct Case {
    const char* script;
    const char* what;
  };
  const Case cases[] = {
      {"sleep 30 & echo $!; wait", "child waits for a grandchild"},
      {"sleep 30 & echo $!", "child gone, grandchild holds the pipes"},
      {"sleep 30 >/dev/null 2>&1 & echo $!; exec >&- 2>&-; wait", "outputs closed, child still running"},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto r = run_process({"sh", "-c", c.script}, 500ms);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.timed_out) << c.what;
    EXPECT_LT(took, 20s) << c.what;
    ASSERT_FALSE(r.out.empty()) << c.what;
    pid_t grandchild = 0;
    std::from_chars(r.out.data(), r.out.data() + r.out.size(), grandchild);
    ASSERT_GT(grandchild, 0) << r.out;
    EXPECT_TRUE(dead_soon(grandchild)) << c.what;
  }
  auto r = run_process({"sleep", "30"}, 200ms);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.status, -9);
  // Output written before the time-out is kept.
  r = run_process({"sh", "-c", "echo early; echo late >&2; sleep 30"}, 500ms);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.out, "early\n");
  EXPECT_EQ(r.err, "late\n");
  // A huge time-out is no time-out.
  r = run_process({"true"}, std::chrono::milliseconds::max());
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
}

TEST(Proc, WorkingFolder) {
  qmtest::TempDir tmp;
  std::filesystem::create_directory(tmp / "sub dir");
  const auto where = std::filesystem::canonical(tmp / "sub dir");
  EXPECT_EQ(run_process({"pwd", "-P"}, 10s, where).out, where.string() + "\n");
  qmtest::write_bytes(where / "f.txt", "inside");
  EXPECT_EQ(run_process({"cat", "f.txt"}, 10s, where).out, "inside");
  EXPECT_EQ(kind_of_run({"pwd"}, tmp / "absent"), "FileNotFoundError");
}

TEST(Proc, Environment) {
  const std::vector<std::string> env = {"A=1", "B=x y", "PATH=/usr/bin:/bin"};
  EXPECT_EQ(run_process({"/usr/bin/env"}, 10s, {}, &env).out, "A=1\nB=x y\nPATH=/usr/bin:/bin\n");
  const std::vector<std::string> none;
  EXPECT_EQ(run_process({"/usr/bin/env"}, 10s, {}, &none).out, "");
  // A replaced environment's PATH decides where the program is found.
  EXPECT_EQ(run_process({"env"}, 10s, {}, &env).status, 0);
  qmtest::TempDir tmp;
  make_executable(tmp / "tool", "#!/bin/sh\necho from tmp\n");
  const std::vector<std::string> tool_env = {"PATH=" + tmp.path().string()};
  EXPECT_EQ(run_process({"tool"}, 10s, {}, &tool_env).out, "from tmp\n");
  const std::vector<std::string> empty_path = {"PATH=/nonexistent"};
  EXPECT_EQ(kind_of_run({"echo", "x"}, {}, &empty_path), "FileNotFoundError");
  // The inherited environment is passed on when none is given.
  setenv("QM_PROC_TEST", "inherited", 1);
  EXPECT_EQ(run_process({"sh", "-c", "echo $QM_PROC_TEST"}, 10s).out, "inherited\n");
  unsetenv("QM_PROC_TEST");
}

TEST(Proc, MissingProgramsAndBadArguments) {
  EXPECT_EQ(kind_of_run({"/nonexistent/program"}), "FileNotFoundError");
  EXPECT_EQ(kind_of_run({"no-such-program-qm-h3"}), "FileNotFoundError");
  EXPECT_EQ(kind_of_run({""}), "FileNotFoundError");
  EXPECT_EQ(kind_of_run({}), "ValueError");
  qmtest::TempDir tmp;
  make_executable(tmp / "plain", "data", false);
  EXPECT_EQ(kind_of_run({(tmp / "plain").string()}), "OSError");
  EXPECT_THROW(pyc::spawn_detached({"no-such-program-qm-h3"}), pyc::Error);
}

TEST(Proc, InheritedDescriptorsAreClosed) {
  int fd = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(fd, 0);
  int high = fcntl(fd, F_DUPFD, 100);
  ASSERT_GE(high, 100);
  auto r = run_process({"ls", "/proc/self/fd"}, 10s);
  close(high);
  close(fd);
  EXPECT_EQ(r.out.find(std::to_string(high)), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 0);
}

TEST(Proc, ChildStartsWithDefaultSignals) {
  // The caller ignores SIGPIPE and blocks SIGINT, as the front ends do; the
  // child must see neither.
  auto old_pipe = signal(SIGPIPE, SIG_IGN);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  auto r = run_process({"grep", "-E", "^Sig(Ign|Blk)", "/proc/self/status"}, 10s);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  signal(SIGPIPE, old_pipe);
  auto field = [&](const std::string& name) -> unsigned long long {
    auto at = r.out.find(name + ":\t");
    if (at == std::string::npos) return ~0ull;
    unsigned long long v = ~0ull;
    const char* p = r.out.data() + at + name.size() + 2;
    std::from_chars(p, r.out.data() + r.out.size(), v, 16);
    return v;
  };
  EXPECT_EQ(field("SigIgn") & (1ull << (SIGPIPE - 1)), 0u) << r.out;
  EXPECT_EQ(field("SigBlk"), 0u) << r.out;
}

TEST(Proc, SpawnDetached) {
  qmtest::TempDir tmp;
  const auto flag = tmp / "done";
  pyc::spawn_detached({"sh", "-c", "echo ran > \"$1\"", "sh", flag.string()});
  bool seen = false;
  for (int i = 0; i < 500 && !seen; ++i) {
    std::error_code ec;
    seen = std::filesystem::file_size(flag, ec) == 4;
    if (!seen) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(seen);
}

TEST(Proc, Which) {
  auto sh = pyc::which("sh");
  ASSERT_TRUE(sh);
  EXPECT_EQ(sh->filename(), "sh");
  EXPECT_EQ(access(sh->c_str(), X_OK), 0);
  EXPECT_EQ(pyc::which("no-such-program-qm-h3"), std::nullopt);

  qmtest::TempDir tmp;
  std::filesystem::create_directory(tmp / "first");
  std::filesystem::create_directory(tmp / "second");
  std::filesystem::create_directory(tmp / "second" / "dirx");
  make_executable(tmp / "first" / "tool", "#!/bin/sh\n");
  make_executable(tmp / "second" / "tool", "#!/bin/sh\n");
  make_executable(tmp / "second" / "only2", "#!/bin/sh\n");
  make_executable(tmp / "first" / "plain", "text", false);
  make_executable(tmp / "second" / "plain", "#!/bin/sh\n");
  std::filesystem::create_directory(tmp / "first" / "only2");  // a folder is skipped
  {
    ScopedPath path((tmp / "first").string() + ":" + (tmp / "second").string());
    struct Case {
      const char* name;
      std::optional<std::filesystem::path> found;
    };
    const Case cases[] = {
        {"tool", tmp / "first" / "tool"},
        {"only2", tmp / "second" / "only2"},
        {"plain", tmp / "second" / "plain"},  // not executable in the first folder
        {"dirx", std::nullopt},
        {"sh", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pyc::which(c.name), c.found) << c.name;
    // A name with a slash is checked as it is.
    EXPECT_EQ(pyc::which((tmp / "first" / "tool").string()), tmp / "first" / "tool");
    EXPECT_EQ(pyc::which((tmp / "first" / "plain").string()), std::nullopt);
  }
  {
    // An empty PATH finds nothing, not even in the current folder.
    ScopedPath path("");
    const auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(tmp / "first");
    EXPECT_EQ(pyc::which("tool"), std::nullopt);
    EXPECT_EQ(pyc::which("sh"), std::nullopt);
    std::filesystem::current_path(old_cwd);
  }
}

// What a process of one job leaves to its end is kept whole and never
// destroyed; before keep_until_exit() it is destroyed at once. Both leave
// the caller's value empty. The switch is for the whole process: the kept
// half runs in a child.
TEST(LeaveUntilExit, DestroysAtOnceUnlessTheProcessKeeps) {
  struct Counted {
    std::shared_ptr<int> alive = std::make_shared<int>(7);
  };
  Counted value;
  std::weak_ptr<int> watch = value.alive;
  ASSERT_FALSE(pyc::keeping_until_exit());
  pyc::leave_until_exit(value);
  EXPECT_EQ(value.alive, nullptr);
  EXPECT_TRUE(watch.expired());

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    pyc::keep_until_exit();
    Counted kept;
    std::weak_ptr<int> w = kept.alive;
    pyc::leave_until_exit(kept);
    const bool ok = pyc::keeping_until_exit() && kept.alive == nullptr && !w.expired() && *w.lock() == 7;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(pyc::keeping_until_exit());
}
