#include "pyc/fs.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pyc/errors.hpp"
#include "support/fixtures.hpp"
#include "support/oracle_table.hpp"
#include "support/py_oracle.hpp"
#include "support/node_files.hpp"

namespace fs = std::filesystem;
using qmtest::dir_names;
using qmtest::expect_error;
using qmtest::split_lines;
using qmtest::split_tabs;
using qmtest::TempDir;

namespace {

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Sets (or, with nullopt, removes) environment variables for one scope.
class EnvGuard {
 public:
  void set(const char* name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace

// --- os.path ---------------------------------------------------------------------

TEST(PycOsPath, MatchesPythonTable) {
  const auto rows = qmtest::read_oracle_lines("os_path.tsv");
  ASSERT_GT(rows.size(), 40u);
  for (const auto& row : rows) {
    const auto f = split_tabs(row);
    ASSERT_EQ(f.size(), 6u) << row;
    SCOPED_TRACE("path '" + f[0] + "'");
    const auto [root, ext] = pyc::splitext(f[0]);
    EXPECT_EQ(root, f[1]);
    EXPECT_EQ(ext, f[2]);
    EXPECT_EQ(pyc::basename(f[0]), f[3]);
    EXPECT_EQ(pyc::dirname(f[0]), f[4]);
    EXPECT_EQ(pyc::normpath(f[0]), f[5]);
  }
}

TEST(PycOsPath, GeneratorReproducesTable) {
  QM_REQUIRE_PYTHON();
  const fs::path dir = qmtest::oracle_dir();
  EXPECT_EQ(qmtest::py_run(qmtest::read_bytes(dir / "gen_os_path.py")), qmtest::read_bytes(dir / "os_path.tsv"));
}

TEST(PycOsPath, AbspathUsesTheWorkingFolder) {
  TempDir tmp;
  fs::create_directories(tmp / "sub");
  struct Cwd {
    fs::path old = fs::current_path();
    ~Cwd() { fs::current_path(old); }
  } restore;
  fs::current_path(tmp / "sub");
  const std::string base = tmp.path().string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x.docx", base + "/sub/x.docx"}, {"", base + "/sub"},          {".", base + "/sub"},
      {"../a//b/", base + "/a/b"},      {"/abs/../p", "/p"},           {"//two", "//two"},
      {"///three", "/three"},          {"a/./b/../c", base + "/sub/a/c"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(pyc::abspath(in), want) << in;
  if (qmtest::py_available()) {
    std::string prog = "import os\nos.chdir('" + (tmp / "sub").string() + "')\n";
    for (const auto& c : cases) prog += "print(os.path.abspath('" + c.first + "'))\n";
    const auto got = split_lines(qmtest::py_run(prog));
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].second) << cases[i].first;
  }
}

// --- writing files -----------------------------------------------------------------

TEST(PycWriteFileAtomic, WritesReplacesAndTakesThePlainCreateMode) {
  TempDir tmp;
  const fs::path target = tmp / "out.txt";
  const mode_t old_mask = ::umask(022);
  pyc::write_file_atomic(target, std::string("a\0b\r\n", 5));
  EXPECT_EQ(qmtest::read_bytes(target), std::string("a\0b\r\n", 5));
  EXPECT_EQ(mode_of(target), 0644u);

  ::umask(077);
  pyc::write_file_atomic(target, "second");
  EXPECT_EQ(qmtest::read_bytes(target), "second");
  EXPECT_EQ(mode_of(target), 0600u);
  ::umask(old_mask);

  pyc::write_file_atomic(target, "");
  EXPECT_EQ(qmtest::read_bytes(target), "");

  // A symlink at the target is replaced, not followed.
  qmtest::write_bytes(tmp / "real.txt", "keep me");
  fs::create_symlink(tmp / "real.txt", tmp / "link.txt");
  pyc::write_file_atomic(tmp / "link.txt", "new");
  EXPECT_FALSE(fs::is_symlink(tmp / "link.txt"));
  EXPECT_EQ(qmtest::read_bytes(tmp / "link.txt"), "new");
  EXPECT_EQ(qmtest::read_bytes(tmp / "real.txt"), "keep me");
  EXPECT_EQ(dir_names(tmp.path()), (std::vector<std::string>{"link.txt", "out.txt", "real.txt"}));
}

// A process ended by a signal while it writes: the handler removes the
// temporary files still open beside their targets and nothing else, so the old
// target and the finished ones stay whole.
TEST(PycWriteFileAtomic, InterruptedWriterLeavesNoTemporaryFile) {
  TempDir tmp;
  qmtest::write_bytes(tmp / "old.txt", "old content");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct sigaction sa {};
    sa.sa_handler = [](int) {
      pyc::unlink_pending_temporaries();
      ::_exit(130);
    };
    ::sigaction(SIGINT, &sa, nullptr);
    pyc::write_file_atomic(tmp / "done.txt", "finished");
    pyc::AtomicFile a(tmp / "old.txt");
    pyc::AtomicFile b(tmp / "new.txt");
    (void)::write(a.fd(), "half", 4);
    ::raise(SIGINT);
    ::_exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_EQ(dir_names(tmp.path()), (std::vector<std::string>{"done.txt", "old.txt"}));
  EXPECT_EQ(qmtest::read_bytes(tmp / "old.txt"), "old content");
  EXPECT_EQ(qmtest::read_bytes(tmp / "done.txt"), "finished");
}

TEST(PycWriteFileAtomic, FailureLeavesTargetAndNoTemporaryFile) {
  TempDir tmp;
  qmtest::write_bytes(tmp / "file", "plain file");
  fs::create_directories(tmp / "dir");
  qmtest::write_bytes(tmp / "dir" / "inside", "x");
  struct Case {
    const char* what;
    fs::path target;
  };
  const std::vector<Case> cases = {
      {"missing folder", tmp / "missing" / "out.txt"},
      {"folder is a file", tmp / "file" / "out.txt"},
      {"target is a folder", tmp / "dir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_error([&] { pyc::write_file_atomic(c.target, "data"); }, "OSError", c.target.string());
  }
  EXPECT_EQ(dir_names(tmp.path()), (std::vector<std::string>{"dir", "file"}));
  EXPECT_EQ(dir_names(tmp / "dir"), std::vector<std::string>{"inside"});
  EXPECT_EQ(qmtest::read_bytes(tmp / "file"), "plain file");

  // A write that fails half way (file size limit) keeps the old target.
  qmtest::write_bytes(tmp / "old.txt", "old content");
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 1000;
  auto* old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  std::string kind;
  try {
    pyc::write_file_atomic(tmp / "old.txt", std::string(100000, 'n'));
  } catch (const pyc::Error& e) {
    threw = true;
    kind = e.kind();
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(threw);
  EXPECT_EQ(kind, "OSError");
  EXPECT_EQ(qmtest::read_bytes(tmp / "old.txt"), "old content");
  EXPECT_EQ(dir_names(tmp.path()), (std::vector<std::string>{"dir", "file", "old.txt"}));
}

// Whether `dir`'s file system makes unnamed files (O_TMPFILE).
bool unnamed_files_work(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Makes temporary files named (or lets them be unnamed) for one scope.
struct NamedTemporaries {
  explicit NamedTemporaries(bool named) { pyc::set_named_temporaries_for_tests(named); }
  ~NamedTemporaries() { pyc::set_named_temporaries_for_tests(false); }
};

TEST(PycAtomicFile, CommitRenamesAndAbandonRemoves) {
  TempDir tmp;
  const NamedTemporaries named(true);
  const fs::path target = tmp / "t.bin";
  {
    pyc::AtomicFile f(target);
    EXPECT_EQ(f.temp_path().parent_path(), tmp.path());
    EXPECT_TRUE(fs::exists(f.temp_path()));
    ASSERT_EQ(::write(f.fd(), "abc", 3), 3);
  }
  EXPECT_EQ(dir_names(tmp.path()), std::vector<std::string>{});

  {
    pyc::AtomicFile f(target);
    ASSERT_EQ(::write(f.fd(), "abc", 3), 3);
    f.commit();
    expect_error([&] { f.commit(); }, "ValueError", "already committed");
  }
  EXPECT_EQ(qmtest::read_bytes(target), "abc");

  {
    // A released descriptor is the caller's to close; commit() only renames.
    pyc::AtomicFile f(target);
    int fd = f.release_fd();
    EXPECT_EQ(f.fd(), -1);
    ASSERT_EQ(::write(fd, "xyz!", 4), 4);
    ::close(fd);
    f.commit();
  }
  EXPECT_EQ(qmtest::read_bytes(target), "xyz!");
  EXPECT_EQ(dir_names(tmp.path()), std::vector<std::string>{"t.bin"});

  // Two writers of one target get distinct temporary files.
  pyc::AtomicFile a(target), b(target);
  EXPECT_NE(a.temp_path(), b.temp_path());
}

// Where the file system makes unnamed files, the temporary file has no name
// until commit() links it into place: nothing shows beside the target while
// it is written, an abandoned one leaves nothing, and a committed one
// replaces the target with the mode a new file gets.
TEST(PycAtomicFile, UnnamedTemporaryIsLinkedIntoPlaceAtCommit) {
  TempDir tmp;
  if (!unnamed_files_work(tmp.path())) GTEST_SKIP() << "the file system makes no unnamed files";
  const fs::path target = tmp / "t.bin";
  {
    pyc::AtomicFile f(target);
    EXPECT_TRUE(f.temp_path().empty());
    ASSERT_EQ(::write(f.fd(), "abc", 3), 3);
    EXPECT_EQ(dir_names(tmp.path()), std::vector<std::string>{});
  }
  EXPECT_EQ(dir_names(tmp.path()), std::vector<std::string>{});

  qmtest::write_bytes(target, "old");
  ::chmod(target.c_str(), 0644);
  const mode_t old_mask = ::umask(077);
  {
    // A released descriptor closed before commit() still has its content linked.
    pyc::AtomicFile f(target);
    const int fd = f.release_fd();
    ASSERT_EQ(::write(fd, "xyz!", 4), 4);
    ::close(fd);
    EXPECT_EQ(qmtest::read_bytes(target), "old");
    f.commit();
    EXPECT_EQ(f.temp_path().parent_path(), tmp.path());
  }
  ::umask(old_mask);
  EXPECT_EQ(qmtest::read_bytes(target), "xyz!");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(dir_names(tmp.path()), std::vector<std::string>{"t.bin"});

  // Many writers of one target at once: each commit replaces it whole.
  std::vector<std::unique_ptr<pyc::AtomicFile>> files;
  for (int i = 0; i < 20; ++i) {
    files.push_back(std::make_unique<pyc::AtomicFile>(target));
    const std::string text = "writer " + std::to_string(i);
    ASSERT_EQ(::write(files.back()->fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  for (int i = 0; i < 20; ++i) {
    files[static_cast<std::size_t>(i)]->commit();
    EXPECT_EQ(qmtest::read_bytes(target), "writer " + std::to_string(i));
  }
  files.clear();
  EXPECT_EQ(dir_names(tmp.path()), std::vector<std::string>{"t.bin"});
}

namespace {

// A child that takes the program's signal set-up (after setting `ignored` to
// be ignored, when given), writes one file whole and two halfway, tells the
// parent through `ready` and waits to be ended.
[[noreturn]] void writer_waiting_for_a_signal(const fs::path& dir, int ready, int ignored) {
  if (ignored) ::signal(ignored, SIG_IGN);
  pyc::end_cleanly_on_termination();
  pyc::write_file_atomic(dir / "done.txt", "finished");
  pyc::AtomicFile a(dir / "old.txt");
  pyc::AtomicFile b(dir / "new.txt");
  const std::string half(1 << 20, 'h');
  (void)::write(a.fd(), half.data(), half.size());
  (void)::write(ready, "r", 1);
  for (;;) ::pause();
}

struct Ended {
  bool exited = false;
  int status = -1;  // the exit status, or the signal that ended it
};

// Starts the writer, sends it `signals` in order once it is ready (after
// `check_while_writing` has looked at the folder) and waits for its end.
Ended signal_writer(const fs::path& dir, const std::vector<int>& signals, int ignored,
                    const std::function<void()>& check_while_writing) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    writer_waiting_for_a_signal(dir, pipe_fds[1], ignored);
  }
  ::close(pipe_fds[1]);
  char c = 0;
  EXPECT_EQ(::read(pipe_fds[0], &c, 1), 1);
  ::close(pipe_fds[0]);
  check_while_writing();
  for (const int sig : signals) {
    ::kill(pid, sig);
    // An ignored signal is given time to be (not) acted on before the next.
    if (&sig != &signals.back()) ::usleep(100 * 1000);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status)) return {true, WEXITSTATUS(status)};
  return {false, WIFSIGNALED(status) ? WTERMSIG(status) : -1};
}

}  // namespace

// Every terminating signal a process can catch ends the program's writer
// with 128 + its number and removes the temporary files it still writes,
// named ones included; a signal the parent ignores stays ignored; a kill
// (which no handler sees) leaves nothing where the temporary files are
// unnamed. The old target and the finished file stay whole.
TEST(PycWriteFileAtomic, TerminatingSignalsLeaveNoTemporaryFile) {
  struct Case {
    const char* what;
    std::vector<int> signals;
    int ignored;
    bool named;
    int status;  // 128 + the signal for an exit, else the ending signal
  };
  const std::vector<Case> cases = {
      {"interrupt", {SIGINT}, 0, true, 128 + SIGINT},
      {"terminate", {SIGTERM}, 0, true, 128 + SIGTERM},
      {"hang-up", {SIGHUP}, 0, true, 128 + SIGHUP},
      {"quit", {SIGQUIT}, 0, true, 128 + SIGQUIT},
      {"terminate, unnamed", {SIGTERM}, 0, false, 128 + SIGTERM},
      {"ignored hang-up, then terminate", {SIGHUP, SIGTERM}, SIGHUP, true, 128 + SIGTERM},
      {"kill, unnamed", {SIGKILL}, 0, false, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    if (!c.named && !unnamed_files_work(tmp.path())) {
      std::cout << "[ SKIPPED  ] " << c.what << ": the file system makes no unnamed files\n";
      continue;
    }
    const NamedTemporaries named(c.named);
    qmtest::write_bytes(tmp / "old.txt", "old content");
    const Ended ended = signal_writer(tmp.path(), c.signals, c.ignored, [&] {
      // The named temporary files are there to be removed.
      EXPECT_EQ(dir_names(tmp.path()).size(), c.named ? 4u : 2u);
    });
    EXPECT_EQ(ended.exited, c.signals.back() != SIGKILL);
    EXPECT_EQ(ended.status, c.status);
    EXPECT_EQ(dir_names(tmp.path()), (std::vector<std::string>{"done.txt", "old.txt"}));
    EXPECT_EQ(qmtest::read_bytes(tmp / "old.txt"), "old content");
    EXPECT_EQ(qmtest::read_bytes(tmp / "done.txt"), "finished");
  }
}

// Every output looks at its destination first. A character device or a FIFO
// is written in place, once, and stays what it was; a full device and a FIFO
// without a reader are errors, never success; a folder, a block device and a
// socket are refused; a last link is replaced (or, when asked, followed). No
// temporary file stays in the scratch folder or in the temporary folder.
TEST(PycWriteFileAtomic, DestinationsThatAreNotRegularFiles) {
  TempDir tmp;
  fs::create_directory(tmp / "temp");
  pyc::set_temp_dir_for_tests(tmp / "temp");
  const qmtest::Nodes n = qmtest::make_nodes(tmp.path());
  std::string bytes;  // more than a pipe holds, so that the writer waits for its reader
  for (int i = 0; bytes.size() < 300000; ++i) bytes += "line " + std::to_string(i) + " of the content\n";
  const fs::path link = tmp / "link";
  using pyc::LastLink;
  struct Case {
    qmtest::OutputCase row;
    LastLink links = LastLink::kReplace;
    fs::path link_to = {};  // row.target is a link to this
  };
  std::vector<Case> cases;
  for (const auto& row : qmtest::output_cases(n, qmtest::shown_full)) cases.push_back({row});
  const std::vector<Case> links = {
      {{"a link to a device, replaced", link, true, false, "", "file"}, LastLink::kReplace, n.full_dev},
      {{"a link to a FIFO, replaced", link, false, false, "", "file"}, LastLink::kReplace, n.fifo},
      {{"a link to a FIFO with a reader, followed", link, false, true, "", "link"}, LastLink::kFollow, n.fifo},
      {{"a link to a full device, followed", link, true, false, "[Errno 28] No space left on device", "link"},
       LastLink::kFollow, n.full_dev},
      {{"a link to a folder, followed", link, false, false, "[Errno 21] Is a directory", "link"}, LastLink::kFollow,
       n.folder},
  };
  cases.insert(cases.end(), links.begin(), links.end());
  // The streaming form writes, then patches its start: the content is
  // seekable until it reaches the node.
  const std::vector<std::pair<const char*, std::function<void(const fs::path&, LastLink)>>> writers = {
      {"write_file_atomic", [&](const fs::path& p, LastLink l) { pyc::write_file_atomic(p, bytes, l); }},
      {"AtomicFile",
       [&](const fs::path& p, LastLink l) {
         pyc::AtomicFile f(p, l);
         const std::string draft = "XXXX" + bytes.substr(4);
         ASSERT_EQ(::write(f.fd(), draft.data(), draft.size()), static_cast<ssize_t>(draft.size()));
         ASSERT_EQ(::pwrite(f.fd(), bytes.data(), 4, 0), 4);
         f.commit();
       }},
  };
  for (const auto& [writer, write] : writers) {
    for (const Case& c : cases) {
      const qmtest::OutputCase& row = c.row;
      if (row.needs_devices && !n.devices) continue;
      SCOPED_TRACE(std::string(writer) + ": " + row.what);
      if (!c.link_to.empty()) fs::create_symlink(c.link_to, link);
      const std::string link_to_kind = qmtest::node_kind(c.link_to);
      std::optional<qmtest::FifoReader> reader;
      if (row.reader) reader.emplace(n.fifo);
      const bool returned = qmtest::returns_without_waiting(n.fifo, [&] {
        if (row.error.empty()) write(row.target, c.links);
        else expect_error([&] { write(row.target, c.links); }, "OSError", row.error);
      });
      EXPECT_TRUE(returned) << "the writer waited on the FIFO";
      if (reader) {
        EXPECT_EQ(reader->finish(), bytes);
      }
      EXPECT_EQ(qmtest::node_kind(row.target), row.node);
      if (row.node == "file") {
        EXPECT_EQ(qmtest::read_bytes(row.target), bytes);
      }
      if (!c.link_to.empty()) {
        EXPECT_EQ(qmtest::node_kind(c.link_to), link_to_kind);
        fs::remove(link);
      }
      EXPECT_EQ(dir_names(tmp / "temp"), std::vector<std::string>{});
      EXPECT_EQ(dir_names(tmp.path()), n.names({"temp"}));
      EXPECT_EQ(dir_names(n.folder), std::vector<std::string>{});
    }
  }
  pyc::set_temp_dir_for_tests({});
  if (!n.devices) GTEST_SKIP() << n.skipped;
}

// --- reading files -------------------------------------------------------------------

TEST(PycReadFile, BytesUniversalNewlinesAndErrors) {
  TempDir tmp;
  qmtest::write_bytes(tmp / "t.txt", std::string("a\r\nb\rc\n\0\r\r\n\r", 12));
  EXPECT_EQ(pyc::read_file(tmp / "t.txt"), std::string("a\r\nb\rc\n\0\r\r\n\r", 12));
  EXPECT_EQ(pyc::read_text_universal(tmp / "t.txt"), std::string("a\nb\nc\n\0\n\n\n", 10));
  expect_error([&] { pyc::read_file(tmp / "missing.txt"); }, "FileNotFoundError",
               "[Errno 2] No such file or directory: '" + (tmp / "missing.txt").string() + "'");
  expect_error([&] { pyc::read_file(tmp.path()); }, "OSError", "[Errno 21] Is a directory");
}

// Only a regular file is read: a FIFO (with or without a writer), a device,
// a folder or a socket is an error naming it, at once, and a FIFO is never
// waited on. The first `max_bytes` are all that is read.
TEST(PycReadFile, OnlyRegularFilesAreRead) {
  TempDir tmp;
  const qmtest::Nodes n = qmtest::make_nodes(tmp.path());
  fs::create_symlink(n.fifo, tmp / "link");
  std::vector<qmtest::InputCase> cases = qmtest::input_cases(n, qmtest::shown_full);
  const std::string link_text = "not a regular file: '" + (tmp / "link").string() + "' (a FIFO)";
  cases.push_back({"a link to a FIFO", tmp / "link", false, false, link_text});
  cases.push_back({"an empty device", n.null_dev, true, false,
                   "not a regular file: '" + n.null_dev.string() + "' (a character device)"});
  for (const auto& c : cases) {
    if (c.needs_devices && !n.devices) continue;
    SCOPED_TRACE(c.what);
    qmtest::FifoHolder holder(n.fifo, c.writer);
    const bool returned = qmtest::returns_without_waiting(
        n.fifo,
        [&] {
          // Bounded, so that a device read by mistake still ends.
          expect_error([&] { pyc::read_file(c.path, 1 << 20); }, "OSError", c.error);
          if (c.path != n.zero_dev) expect_error([&] { pyc::read_text_universal(c.path); }, "OSError", c.error);
        },
        [&] { holder.release(); });
    EXPECT_TRUE(returned) << "the reader waited";
    EXPECT_EQ(qmtest::node_kind(n.fifo), "fifo");
    EXPECT_EQ(dir_names(tmp.path()), n.names({"link"}));
  }
  qmtest::write_bytes(tmp / "t.txt", "abcdef");
  EXPECT_EQ(pyc::read_file(tmp / "t.txt", 3), "abc");
  EXPECT_EQ(pyc::read_file(tmp / "t.txt", 0), "");
  EXPECT_EQ(pyc::read_file(tmp / "t.txt", 6), "abcdef");
  EXPECT_EQ(pyc::read_file(tmp / "t.txt", 100), "abcdef");
  if (!n.devices) GTEST_SKIP() << n.skipped;
}

// --- temporary folders -------------------------------------------------------------------

TEST(PycTempDir, FollowsPythonsCandidateRule) {
  QM_REQUIRE_PYTHON();
  TempDir tmp;
  fs::create_directories(tmp / "a");
  fs::create_directories(tmp / "b");
  qmtest::write_bytes(tmp / "plain", "x");
  const std::string t = tmp.path().string();
  struct Case {
    std::optional<std::string> tmpdir, temp, tmpvar;
  };
  const std::vector<Case> cases = {
      {t + "/a", t + "/b", std::nullopt},
      {t + "/missing", t + "/b", t + "/a"},
      {t + "/plain", std::nullopt, t + "/a"},
      {std::string(""), t + "/b", std::nullopt},
      {t + "/a/../b/", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {t + "/missing", t + "/plain", std::nullopt},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.set("TMPDIR", c.tmpdir);
    env.set("TEMP", c.temp);
    env.set("TMP", c.tmpvar);
    pyc::set_temp_dir_for_tests({});  // probe again under this environment
    const std::string ours = pyc::temp_dir().string();
    std::string prog = "import os, tempfile\n";
    for (const auto& [name, value] : {std::pair{"TMPDIR", c.tmpdir}, {"TEMP", c.temp}, {"TMP", c.tmpvar}}) {
      if (value) prog += "os.environ['" + std::string(name) + "'] = '" + *value + "'\n";
      else prog += "os.environ.pop('" + std::string(name) + "', None)\n";
    }
    prog += "print(tempfile.gettempdir())\n";
    EXPECT_EQ(ours + "\n", qmtest::py_run(prog)) << (c.tmpdir ? *c.tmpdir : "(unset)");
  }
  pyc::set_temp_dir_for_tests({});
}

TEST(PycTempDir, OverrideAndPrivateFolders) {
  TempDir tmp;
  pyc::set_temp_dir_for_tests(tmp.path());
  EXPECT_EQ(pyc::temp_dir(), tmp.path());
  const fs::path d = pyc::make_temp_dir("quillmarr-");
  EXPECT_EQ(d.parent_path(), tmp.path());
  EXPECT_EQ(d.filename().string().rfind("quillmarr-", 0), 0u);
  EXPECT_EQ(d.filename().string().size(), std::string("quillmarr-").size() + 6);
  EXPECT_TRUE(fs::is_directory(d));
  EXPECT_EQ(mode_of(d), 0700u);
  EXPECT_NE(pyc::make_temp_dir("quillmarr-"), d);

  pyc::set_temp_dir_for_tests(tmp / "gone");
  expect_error([] { pyc::make_temp_dir("x"); }, "OSError", "gone");
  pyc::set_temp_dir_for_tests({});
}

TEST(PycOsError, PythonsTextWithoutLocale) {
  EXPECT_EQ(pyc::os_error_text(ENOENT, "/no/such"), "[Errno 2] No such file or directory: '/no/such'");
  EXPECT_EQ(pyc::os_error_text(EACCES, "it's"), "[Errno 13] Permission denied: \"it's\"");
  EXPECT_EQ(pyc::os_error_text(ENOSPC, {}), "[Errno 28] No space left on device");
  EXPECT_EQ(pyc::os_error(ENOENT, "x").kind(), "FileNotFoundError");
  EXPECT_EQ(pyc::os_error(EISDIR, "x").kind(), "OSError");
}

// A file's state stays while nothing touches the file, and moves when a
// new file of the same length is put in its place; only regular files have one.
TEST(PycFileState, MovesWithEveryWriteAndOnlyForRegularFiles) {
  qmtest::TempDir tmp;
  const std::filesystem::path f = tmp / "a.bin";
  qmtest::write_bytes(f, "one");
  const std::optional<pyc::FileState> first = pyc::file_state(f);
  ASSERT_TRUE(first);
  EXPECT_EQ(pyc::file_state(f), first);
  const int fd = ::open(f.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(pyc::file_state(fd), first);
  ::close(fd);
  qmtest::write_bytes(tmp / "b.bin", "two");  // same length, put in place as a writer does
  std::filesystem::rename(tmp / "b.bin", f);
  EXPECT_NE(pyc::file_state(f), first);
  EXPECT_FALSE(pyc::file_state(tmp.path()));
  EXPECT_FALSE(pyc::file_state(tmp / "missing"));
}
