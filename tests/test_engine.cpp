// The engine runner and the document-job operations: what an entry prints is
// the result whatever status it ends with; a failure passes and leaves
// nothing behind; the operations' argument vectors; the files they write (and
// leave alone); the fixer's attempts and the fix error log; refusing an
// output path that names an input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <span>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "engine/facts.hpp"
#include "format_checker/format_checker.hpp"
#include "format_profile/format_profile.hpp"
#include "ref_reformat/ref_reformat.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "pyc/json.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "support/oracle_table.hpp"
#include "support/node_files.hpp"

namespace fs = std::filesystem;
using engine::FixOptions;

namespace {

void make_thesis(const fs::path& p) { qmtest::make_small_thesis(p); }

// What an entry prints on its own, run directly.
template <typename Main>
std::string direct(Main main, const std::vector<std::string>& argv) {
  // The entry's status is dropped, because the text alone is compared with what an engine
  // operation returns. An entry that throws lets its failure out of here and fails the calling
  // test.
  std::ostringstream out;
  main(std::span<const std::string>(argv), out);
  return out.str();
}

// Lists one level only, bare file names without the folder. A directory iterator gives no fixed
// order, so the names are sorted by byte value, which puts "p.json" before "论文.docx" in the
// expected lists.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Catches std::cout and std::cerr of the process for its lifetime.
class StdCapture {
 public:
  // Swaps the buffers of the two C++ streams only. Text written straight to descriptor 1 goes past
  // this class; Fd1Pipe further down is there for that. The destructor must put the old buffers
  // back before out_ and err_ die, or std::cout would be left pointing at a dead buffer.
  StdCapture() : old_out_(std::cout.rdbuf(out_.rdbuf())), old_err_(std::cerr.rdbuf(err_.rdbuf())) {}
  ~StdCapture() {
    std::cout.rdbuf(old_out_);
    std::cerr.rdbuf(old_err_);
  }
  std::string out() const { return out_.str(); }
  std::string err() const { return err_.str(); }

 private:
  // These two must stay declared before the saved pointers: members are built in declaration
  // order, and the constructor hands out the buffers of out_ and err_ while initialising old_out_
  // and old_err_.
  std::ostringstream out_, err_;
  std::streambuf* old_out_;
  std::streambuf* old_err_;
};

// Points the system temporary folder at `dir` for the test's lifetime.
class TempDirOverride {
 public:
  explicit TempDirOverride(const fs::path& dir) { pyc::set_temp_dir_for_tests(dir); }
  // The empty path drops the override; it does not bring back an earlier one. Two overlapping
  // overrides would therefore both be gone once the inner one ends.
  ~TempDirOverride() { pyc::set_temp_dir_for_tests({}); }
};

// The log's entries: the text split before each line of 60 "=".
std::vector<std::string> log_entries(const std::string& log) {
  // An entry boundary is a line feed followed by the rule, and the + 1 leaves that line feed with
  // the entry before it. With rule + "a\n" + rule + "b\n" the match is at 62, so the first entry
  // is the 63 characters 0 to 62 and the second starts at 63. Text ahead of the first rule would
  // come out as an entry of its own, and an empty log gives none.
  const std::string rule = std::string(60, '=') + "\n";
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < log.size()) {
    std::size_t next = log.find("\n" + rule, pos);
    next = next == std::string::npos ? log.size() : next + 1;
    out.push_back(log.substr(pos, next - pos));
    pos = next;
  }
  return out;
}

// The text's lines split at each line feed ("a\n\n" gives "a", "", "").
std::vector<std::string> split_lf(const std::string& text) {
  // A text with n line feeds gives n + 1 pieces, and the empty text gives one empty piece. An
  // entry that ends in "\n\n" thus shows up as two empty strings at the end, which check_entry
  // counts on.
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t lf = text.find('\n', pos);
    if (lf == std::string::npos) break;
    out.push_back(text.substr(pos, lf - pos));
    pos = lf + 1;
  }
  out.push_back(text.substr(pos));
  return out;
}

// Checks one log entry's shape and returns its lines.
std::vector<std::string> check_entry(const std::string& entry, const std::string& src, const std::string& label,
                                     const std::string& repr, const std::string& last_trace_line) {
  // Compiled once for all calls. The pattern checks the form of the time stamp, since the actual
  // time differs from run to run.
  static const pyc::re::Pattern time_line(R"(时间: [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2})");
  std::vector<std::string> lines = split_lf(entry);
  // Nine is the shortest entry: rule, time, input, mode, exception, trace header, failure line,
  // and the two empty pieces after the final line feeds. Call-chain lines, when there are any, sit
  // between the header at index 5 and the failure, so the tail is indexed from the end.
  EXPECT_GE(lines.size(), 9u) << entry;
  // EXPECT_GE records a failure and carries on, so this return keeps the fixed indexes below from
  // reading past a short vector.
  if (lines.size() < 9) return lines;
  EXPECT_EQ(lines[0], std::string(60, '='));
  EXPECT_TRUE(time_line.fullmatch(lines[1])) << lines[1];
  EXPECT_EQ(lines[2], "输入: " + src);
  EXPECT_EQ(lines[3], "尝试模式: " + label);
  EXPECT_EQ(lines[4], "异常: " + repr);
  EXPECT_EQ(lines[5], "Traceback (most recent call last):");
  // The trace's last line is the failure, then the empty separator line.
  EXPECT_EQ(lines[lines.size() - 3], last_trace_line);
  EXPECT_EQ(lines[lines.size() - 2], "");
  EXPECT_EQ(lines.back(), "");
  EXPECT_TRUE(entry.ends_with(last_trace_line + "\n\n"));
  return lines;
}

class Engine : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so the folder listings compared below hold
  // just what the running test put there.
  qmtest::TempDir tmp;
};

// --- the runner ---------------------------------------------------------------

TEST_F(Engine, RunnerReturnsWhatTheEntryPrintedWhateverItsStatus) {
  struct Case {
    const char* name;
    std::function<void()> end;  // how the entry ends after printing
  };
  // An entry can end by returning or by throwing an exit request. Both count as a normal end for
  // the runner, even with a status such as 2 or -1, and the printed text has to come back
  // unchanged.
  const std::vector<Case> cases = {
      {"status 0", [] {}},
      {"exit request 0", [] { throw pyc::ExitRequest{0}; }},
      {"exit request 1", [] { throw pyc::ExitRequest{1}; }},
      {"exit request 2", [] { throw pyc::ExitRequest{2}; }},
      {"exit request -1", [] { throw pyc::ExitRequest{-1}; }},
  };
  for (const Case& c : cases) {
    std::vector<std::string> seen;
    const engine::Entry entry = [&](std::span<const std::string> argv, std::ostream& out) {
      // The arguments are copied out, because the span is only a view of the vector passed to the
      // runner and may not be used after the call.
      seen.assign(argv.begin(), argv.end());
      out << "第一行\n";
      out << "second line\n";
      c.end();
      return 0;
    };
    StdCapture cap;
    EXPECT_EQ(engine::_run_module_main(entry, {"prog", "a.docx", "--x"}), "第一行\nsecond line\n") << c.name;
    EXPECT_EQ(seen, (std::vector<std::string>{"prog", "a.docx", "--x"})) << c.name;
    // The printed lines must go into the stream handed to the entry alone; anything seen here
    // would mean that the runner also let them through to the process's own output.
    EXPECT_EQ(cap.out(), "") << c.name;
    EXPECT_EQ(cap.err(), "") << c.name;
  }
  // A returned status is not looked at either.
  for (int status : {0, 1, 2, 127, -3}) {
    const engine::Entry entry = [status](std::span<const std::string>, std::ostream& out) {
      out << "line\n";
      return status;
    };
    EXPECT_EQ(engine::_run_module_main(entry, {"prog"}), "line\n") << status;
  }
  // An entry that prints nothing gives the empty text.
  const engine::Entry silent = [](std::span<const std::string>, std::ostream&) { return 1; };
  EXPECT_EQ(engine::_run_module_main(silent, {"prog"}), "");
}

TEST_F(Engine, RunnerLetsAFailurePassAndDropsThePrintedText) {
  const engine::Entry failing = [](std::span<const std::string>, std::ostream& out) -> int {
    out << "部分输出\n";
    // Flushed before the throw, so the text has surely reached the runner's stream. Its absence
    // from the failure and from the process streams then means it was dropped, not that it was
    // still waiting in a buffer.
    out.flush();
    throw pyc::Error("BadZipFile", "File is not a zip file");
  };
  {
    StdCapture cap;
    try {
      (void)engine::_run_module_main(failing, {"prog", "x.docx"});
      ADD_FAILURE() << "no failure";
    } catch (const pyc::Error& e) {
      EXPECT_EQ(e.kind(), "BadZipFile");
      EXPECT_EQ(e.message(), "File is not a zip file");
      // The failure keeps its own message: the partial output must not be glued onto it, since
      // callers show that message to the user.
      EXPECT_EQ(std::string(e.what()).find("部分输出"), std::string::npos);
    }
    EXPECT_EQ(cap.out(), "");
    EXPECT_EQ(cap.err(), "");
  }
  // A failure that is not an ordinary one passes unchanged too.
  const engine::Entry odd = [](std::span<const std::string>, std::ostream& out) -> int {
    out << "x\n";
    // An int has no common base with pyc::Error or std::exception, so it would be lost or changed
    // by a runner that translates unknown failures. It has to arrive as an int.
    throw 42;
  };
  EXPECT_THROW((void)engine::_run_module_main(odd, {"prog"}), int);
  // The runner is usable again at once: nothing of the failed run is left over.
  const engine::Entry ok = [](std::span<const std::string>, std::ostream& out) {
    out << "ok\n";
    return 0;
  };
  EXPECT_EQ(engine::_run_module_main(ok, {"prog"}), "ok\n");
}

TEST_F(Engine, ModesAndInit) {
  // ASSERT, not EXPECT: the loop below indexes MODES by the length of the wanted list. The
  // comparison is by position, so the order of the modes is fixed as well as their texts.
  ASSERT_EQ(engine::MODES.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"check", "格式体检（不修改，出报告）"},
      {"fix", "一键套标题样式（生成新文档）"},
      {"ref", "参考文献重排（生成新文档）"},
      {"profile", "从模板生成格式画像(.json)"},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(engine::MODES[i].key, want[i].first);
    EXPECT_EQ(engine::MODES[i].label, want[i].second);
  }
  StdCapture cap;
  EXPECT_NO_THROW(engine::init());
  EXPECT_EQ(cap.out(), "");
}

// --- run_check ------------------------------------------------------------------

TEST_F(Engine, RunCheckIsTheCheckersReportWithAndWithoutProfile) {
  const fs::path doc = tmp / "论文.docx";
  make_thesis(doc);
  const fs::path prof = tmp / "p.json";
  // The profile is built from the same thesis and doubles as input for the check with a profile
  // further down. This call also creates p.json, which is why the final listing has two names.
  const std::string profile_text = engine::run_build_profile(doc.string(), prof.string());
  ASSERT_FALSE(profile_text.empty());

  const std::string general = engine::run_check(doc.string());
  // The expected text comes from running the checker directly with the argument vector that
  // run_check has to build. Without a profile the vector ends at the document, with no "--profile"
  // in it.
  EXPECT_EQ(general, direct([](auto argv, auto& out) { return format_checker::main(argv, out); }, {"format_checker", doc.string()}));
  EXPECT_TRUE(general.ends_with("\n"));
  EXPECT_NE(general.find("通用规范体检"), std::string::npos);
  // Absent and empty profile paths both mean general norms.
  EXPECT_EQ(engine::run_check(doc.string(), std::string()), general);
  EXPECT_EQ(engine::run_check(doc.string(), std::nullopt, std::string()), general);

  const std::string with = engine::run_check(doc.string(), prof.string());
  EXPECT_EQ(with, direct([](auto argv, auto& out) { return format_checker::main(argv, out); }, {"format_checker", doc.string(), "--profile", prof.string()}));
  // The two reports must differ, otherwise a run_check that ignored its profile argument could
  // pass. The general-norms heading is the visible mark: present without a profile, absent with
  // one.
  EXPECT_NE(with, general);
  EXPECT_EQ(with.find("通用规范体检"), std::string::npos);
  // Only the given documents are touched: no report file appears.
  EXPECT_EQ(listing(tmp.path()), (std::vector<std::string>{"p.json", "论文.docx"}));
}

TEST_F(Engine, RunCheckWritesTheReportFileExactly) {
  const fs::path doc = tmp / "t.docx";
  make_thesis(doc);
  const fs::path md = tmp / "r.md";
  // The report file exists already, so a write that appended to the old content, or kept any of
  // it, would break the byte comparison.
  qmtest::write_bytes(md, "old content that is longer than nothing\n");
  const std::string report = engine::run_check(doc.string(), std::nullopt, md.string());
  EXPECT_EQ(qmtest::read_bytes(md), report);
  EXPECT_TRUE(report.ends_with("\n"));
  EXPECT_EQ(listing(tmp.path()), (std::vector<std::string>{"r.md", "t.docx"}));

  // A report file in a missing folder: the write failure is raised.
  try {
    (void)engine::run_check(doc.string(), std::nullopt, (tmp / "no" / "r.md").string());
    ADD_FAILURE() << "no failure";
  } catch (const pyc::Error& e) {
    // Either kind is accepted, but the message must carry error number 2, the system's "no such
    // file or directory". The missing folder is not created to make the write work.
    EXPECT_TRUE(e.kind() == "OSError" || e.kind() == "FileNotFoundError") << e.kind();
    EXPECT_TRUE(e.message().starts_with("[Errno 2] ")) << e.message();
  }
}

TEST_F(Engine, RunCheckFailureWritesNoReportFile) {
  const fs::path md = tmp / "r.md";
  // The old content acts as a marker. If the report file were opened for writing before the check
  // had succeeded, "keep" would already be gone when the failure arrives.
  qmtest::write_bytes(md, "keep");
  qmtest::write_bytes(tmp / "a.doc", "not a zip archive at all");
  // Two failures at different depths: a path with nothing behind it, and a file that exists but is
  // no zip archive. They may raise different kinds, so only std::exception is asked for.
  for (const fs::path& bad : {tmp / "missing.docx", tmp / "a.doc"}) {
    EXPECT_THROW((void)engine::run_check(bad.string(), std::nullopt, md.string()), std::exception) << bad;
    EXPECT_EQ(qmtest::read_bytes(md), "keep");
  }
  // A missing profile fails the same way.
  const fs::path doc = tmp / "t.docx";
  make_thesis(doc);
  EXPECT_THROW((void)engine::run_check(doc.string(), (tmp / "none.json").string(), md.string()), std::exception);
  EXPECT_EQ(qmtest::read_bytes(md), "keep");
}

TEST_F(Engine, RunCheckRefusesAReportFileThatNamesAnInput) {
  const fs::path doc = tmp / "t.docx";
  make_thesis(doc);
  const std::string doc_bytes = qmtest::read_bytes(doc);
  const fs::path prof = tmp / "p.json";
  qmtest::write_bytes(prof, "{}");
  // The document by its own spelling, the same document through a "." component, and the profile.
  // The second shows that comparing the raw texts is not enough; the third shows that the profile
  // is protected as well as the document.
  for (const std::string& out : {doc.string(), (tmp / "." / "t.docx").string(), prof.string()}) {
    try {
      (void)engine::run_check(doc.string(), prof.string(), out);
      ADD_FAILURE() << "not refused: " << out;
    } catch (const pyc::Error& e) {
      EXPECT_EQ(e.kind(), "ValueError") << out;
    }
  }
  EXPECT_EQ(qmtest::read_bytes(doc), doc_bytes);
  EXPECT_EQ(qmtest::read_bytes(prof), "{}");
}

// --- run_build_profile ------------------------------------------------------------

TEST_F(Engine, RunBuildProfileWritesExactlyTheExtractorsText) {
  const fs::path tpl = tmp / "模板.docx";
  make_thesis(tpl);
  const fs::path out = tmp / "p.json";
  // Ten thousand bytes of old content: appending would keep them in front of the profile, and
  // writing without truncation would leave a tail of them whenever the new text is shorter.
  qmtest::write_bytes(out, std::string(10000, 'x'));
  const std::string text = engine::run_build_profile(tpl.string(), out.string());
  // The extractor gets the template and no output path, so the file is written by the engine from
  // the captured text. That is what makes it possible to leave the output alone when the extractor
  // fails.
  EXPECT_EQ(text, direct(format_profile::main, {"format-profile", tpl.string()}));
  EXPECT_TRUE(text.ends_with("}\n"));
  EXPECT_EQ(qmtest::read_bytes(out), text);
  EXPECT_EQ(listing(tmp.path()), (std::vector<std::string>{"p.json", "模板.docx"}));
}

TEST_F(Engine, RunBuildProfileFailureLeavesTheOutputUntouched) {
  qmtest::write_bytes(tmp / "bad.docx", "PK but not really");
  const fs::path out = tmp / "p.json";
  // The third template is the scratch folder itself, which exists but cannot be read as a
  // document.
  for (const fs::path& tpl : {tmp / "missing.docx", tmp / "bad.docx", tmp.path()}) {
    // Written anew in each round, so that every template is tested against known content and
    // damage done by one round cannot hide in the next.
    qmtest::write_bytes(out, "previous profile");
    EXPECT_THROW((void)engine::run_build_profile(tpl.string(), out.string()), std::exception) << tpl;
    EXPECT_EQ(qmtest::read_bytes(out), "previous profile") << tpl;
    // No file appears where none was.
    const fs::path fresh = tmp / "fresh.json";
    EXPECT_THROW((void)engine::run_build_profile(tpl.string(), fresh.string()), std::exception) << tpl;
    EXPECT_FALSE(fs::exists(fresh)) << tpl;
  }
  // Closes the gap the checks by name leave open: a temporary file left by a failed run under some
  // other name would show in the listing.
  EXPECT_EQ(listing(tmp.path()), (std::vector<std::string>{"bad.docx", "p.json"}));
}

TEST_F(Engine, RunBuildProfileRefusesToWriteOverTheTemplate) {
  const fs::path tpl = tmp / "t.docx";
  make_thesis(tpl);
  const std::string bytes = qmtest::read_bytes(tpl);
  fs::create_symlink(tpl, tmp / "link.docx");
  // A hard link is a second name for the same file, with no link to follow. Normalising paths or
  // resolving symbolic links cannot reveal it; the refusal has to compare the files themselves.
  fs::create_hard_link(tpl, tmp / "hard.docx");
  // The folder "sub" is never created, so the system could not look up the path with "sub/.." in
  // it. It is recognised as the template only if the path is also normalised as text.
  for (const std::string& out : {tpl.string(), (tmp / "sub" / ".." / "t.docx").string(),
                                 (tmp / "link.docx").string(), (tmp / "hard.docx").string()}) {
    try {
      (void)engine::run_build_profile(tpl.string(), out);
      ADD_FAILURE() << "not refused: " << out;
    } catch (const pyc::Error& e) {
      EXPECT_EQ(e.kind(), "ValueError") << out;
      // The message quotes the output as the caller spelled it, not a resolved form, so the user
      // can find it among the arguments given.
      EXPECT_NE(e.message().find(out), std::string::npos) << e.message();
    }
    EXPECT_EQ(qmtest::read_bytes(tpl), bytes);
  }
  // The refusal must come before any write: replacing the link by a new regular file would leave
  // the template's bytes intact and still be wrong.
  EXPECT_TRUE(fs::is_symlink(tmp / "link.docx"));
}

// --- outputs and inputs that are not regular files -----------------------------------

// The check report (out_md) and the profile go onto every kind of node: a
// character device or a FIFO with a reader receives exactly the text and stays
// what it was; a full device and a FIFO without a reader fail the job; a
// folder, a block device and a socket are refused. The inputs never change and
// no temporary file stays in the scratch folder or the temporary folder.
TEST_F(Engine, OutputsOntoNodesThatAreNotRegularFiles) {
  // The temporary folder is moved inside the scratch folder, so that files left there can be
  // listed too. It is a subfolder because the two places are checked separately below.
  fs::create_directory(tmp / "temp");
  TempDirOverride temp(tmp / "temp");
  const qmtest::Nodes n = qmtest::make_nodes(tmp.path());
  const fs::path doc = tmp / "t.docx", prof = tmp / "p.json";
  make_thesis(doc);
  // Both expected texts are taken from ordinary runs first. Every round below must then produce
  // the same text, whatever kind of node it writes to.
  const std::string profile_text = engine::run_build_profile(doc.string(), prof.string());
  const std::string report = engine::run_check(doc.string(), prof.string());
  const std::string doc_bytes = qmtest::read_bytes(doc);
  struct Job {
    const char* name;
    std::function<std::string(const fs::path&)> run;
    std::string text;
  };
  const std::vector<Job> jobs = {
      {"run_check", [&](const fs::path& out) { return engine::run_check(doc.string(), prof.string(), out.string()); },
       report},
      {"run_build_profile", [&](const fs::path& out) { return engine::run_build_profile(doc.string(), out.string()); },
       profile_text},
  };
  // Each job runs against each output case. An empty c.error means that the job must succeed and
  // return its text; otherwise it must fail with an OSError carrying that error.
  for (const Job& job : jobs) {
    for (const auto& c : qmtest::output_cases(n, qmtest::shown_full)) {
      if (c.needs_devices && !n.devices) continue;
      SCOPED_TRACE(std::string(job.name) + ": " + c.what);
      std::optional<qmtest::FifoReader> reader;
      // The reader has to be there before the job starts, since opening a FIFO for writing
      // succeeds without waiting only when someone has it open for reading. It lives in an
      // optional because just some cases want one.
      if (c.reader) reader.emplace(n.fifo);
      EXPECT_TRUE(qmtest::returns_without_waiting(n.fifo, [&] {
        if (c.error.empty()) EXPECT_EQ(job.run(c.target), job.text);
        else qmtest::expect_error([&] { (void)job.run(c.target); }, "OSError", c.error);
      })) << "the job waited on the FIFO";
      if (reader) {
        // What the reader collected must equal the returned text exactly, so nothing may be
        // written twice, cut short or sent as a trial write.
        EXPECT_EQ(reader->finish(), job.text);
      }
      // Catches an output written by renaming a finished temporary file over the target: the text
      // would be right, but the device or FIFO would have become a regular file.
      EXPECT_EQ(qmtest::node_kind(c.target), c.node);
      EXPECT_TRUE(qmtest::read_bytes(doc) == doc_bytes);
      EXPECT_EQ(qmtest::read_bytes(prof), profile_text);
      EXPECT_EQ(listing(tmp / "temp"), std::vector<std::string>{});
      EXPECT_EQ(listing(tmp.path()), n.names({"p.json", "t.docx", "temp"}));
      EXPECT_EQ(listing(n.folder), std::vector<std::string>{});
    }
  }
  // Placed after the loops on purpose: the cases that need no device have run by now, and the skip
  // only reports that the others did not.
  if (!n.devices) GTEST_SKIP() << n.skipped;
}

// A FIFO, a device or a folder as the thesis, the template or the profile is
// an error naming it, at once: nothing waits for a FIFO's writer and no device
// is read. The thesis and the template fail in the package layer, the profile
// in the checker's reader.
TEST_F(Engine, InputsThatAreNotRegularFiles) {
  const qmtest::Nodes n = qmtest::make_nodes(tmp.path());
  const fs::path doc = tmp / "t.docx";
  make_thesis(doc);
  const std::string d = doc.string();
  struct Use {
    const char* as;
    std::function<void(const std::string&)> run;
  };
  // The same path is tried in every input role. The second use also names a report file and the
  // third a profile file; neither may exist afterwards, which the listing in the loop checks.
  const std::vector<Use> uses = {
      {"the thesis", [&](const std::string& p) { (void)engine::run_check(p); }},
      {"the thesis, with a report file", [&](const std::string& p) {
         (void)engine::run_check(p, std::nullopt, (tmp / "r.md").string());
       }},
      {"the template", [&](const std::string& p) { (void)engine::run_build_profile(p, (tmp / "p.json").string()); }},
      {"the profile", [&](const std::string& p) { (void)engine::run_check(d, p); }},
  };
  for (const Use& use : uses) {
    for (const auto& c : qmtest::input_cases(n, qmtest::shown_full)) {
      if (c.needs_devices && !n.devices) continue;
      SCOPED_TRACE(std::string(c.what) + " as " + use.as);
      // Built anew for each case, with c.writer choosing how the FIFO is held, and released
      // through the callback given to returns_without_waiting.
      qmtest::FifoHolder holder(n.fifo, c.writer);
      EXPECT_TRUE(qmtest::returns_without_waiting(
          n.fifo, [&] { qmtest::expect_error([&] { use.run(c.path.string()); }, "OSError", c.error); },
          [&] { holder.release(); }))
          << "the job waited on the FIFO";
      EXPECT_EQ(qmtest::node_kind(n.fifo), "fifo");
      // The listing holds the nodes and the thesis only. A job that created r.md or p.json before
      // finding its input unusable would fail here.
      EXPECT_EQ(listing(tmp.path()), n.names({"t.docx"}));
    }
  }
  if (!n.devices) GTEST_SKIP() << n.skipped;
}

// --- refusing outputs that name inputs --------------------------------------------

TEST_F(Engine, RefuseInputAsOutput) {
  const fs::path a = tmp / "a.docx";
  qmtest::write_bytes(a, "a");
  qmtest::write_bytes(tmp / "b.docx", "b");
  fs::create_symlink(a, tmp / "sym.docx");
  // This folder must exist for the "/d/../a.docx" case, which the system can then also resolve by
  // itself.
  fs::create_directory(tmp / "d");
  struct Case {
    std::string out, in;
    bool refused;
  };
  const std::string t = tmp.path().string();
  // The refused cases differ in spelling, go through the link from either side, or name one place
  // that does not exist yet. The accepted ones guard against over-eager matching: another file, a
  // name that merely begins with the input's name, a name that differs in case, and an empty text
  // on either side, which stands for no path.
  const std::vector<Case> cases = {
      {t + "/a.docx", t + "/a.docx", true},
      {t + "/./a.docx", t + "/a.docx", true},
      {t + "/d/../a.docx", t + "/a.docx", true},
      {t + "//a.docx", t + "/a.docx", true},
      {t + "/sym.docx", t + "/a.docx", true},
      {t + "/a.docx", t + "/sym.docx", true},
      {t + "/new.json", t + "/new.json", true},  // neither exists yet: same path
      {t + "/b.docx", t + "/a.docx", false},
      {t + "/a.docx.json", t + "/a.docx", false},
      {t + "/A.docx", t + "/a.docx", false},
      {"", t + "/a.docx", false},
      {t + "/a.docx", "", false},
  };
  for (const Case& c : cases) {
    bool refused = false;
    try {
      // One input per call, so the result can be tied to a single pair. The kind is checked as
      // well, because callers tell a refusal from a read or write failure by "ValueError".
      engine::refuse_input_as_output(c.out, {c.in});
    } catch (const pyc::Error& e) {
      refused = true;
      EXPECT_EQ(e.kind(), "ValueError");
    }
    EXPECT_EQ(refused, c.refused) << c.out << " vs " << c.in;
  }
  // Relative and absolute forms of one path.
  const fs::path old_cwd = fs::current_path();
  // The working folder belongs to the whole process, so later tests would be affected if it were
  // not put back. The checks up to the restoring line are EXPECTs, which do not leave the test
  // when they fail.
  fs::current_path(tmp.path());
  bool refused = false;
  try {
    engine::refuse_input_as_output("a.docx", {t + "/a.docx"});
  } catch (const pyc::Error&) {
    refused = true;
  }
  EXPECT_TRUE(refused);
  // Among several inputs, any one counts.
  EXPECT_THROW(engine::refuse_input_as_output("b.docx", {"a.docx", "", "./b.docx"}), pyc::Error);
  EXPECT_NO_THROW(engine::refuse_input_as_output("c.docx", {"a.docx", "b.docx"}));
  fs::current_path(old_cwd);
}

TEST_F(Engine, RefuseInputAsOutputWithoutAWorkingFolder) {
  const fs::path old_cwd = fs::current_path();
  const fs::path gone = tmp / "gone";
  fs::create_directory(gone);
  fs::current_path(gone);
  // Removing the folder the process stands in leaves it without a valid working folder, and asking
  // for the current path fails from here on. The refusal must cope with that instead of letting
  // that failure out.
  fs::remove(gone);
  // Relative paths can no longer be made absolute: the same text is still
  // the same place, different texts are not refused.
  bool same_refused = false;
  try {
    // Both texts are relative and become equal once the leading "./" is normalised away, so they
    // can be matched without knowing the working folder.
    engine::refuse_input_as_output("r.json", {"./r.json"});
  } catch (const pyc::Error& e) {
    same_refused = e.kind() == "ValueError";
  }
  // Starts as true and is cleared only after the call returns, so a throw of pyc::Error counts as
  // a refusal. Both results are kept in variables and checked after the working folder is back.
  bool other_refused = true;
  try {
    // The absolute path ends in the same file name, yet nothing ties the bare "r.json" to that
    // folder any more, so the two count as different places.
    engine::refuse_input_as_output("r.json", {"t.docx", (tmp / "r.json").string()});
    other_refused = false;
  } catch (const pyc::Error&) {
  }
  fs::current_path(old_cwd);
  EXPECT_TRUE(same_refused);
  EXPECT_FALSE(other_refused);
}

// --- the fixer's attempts -----------------------------------------------------------

using V = std::vector<std::string>;

// A repair with every option given.
FixOptions every_option() {
  // Comments and modification are switched off here because those options appear in the argument
  // vector only when off, as "--no-comments" and "--no-modify". Leaving them on would test two
  // options fewer.
  FixOptions all;
  all.profile_path = "p.json";
  all.report_docx = "r.docx";
  all.add_comments = false;
  all.modify = false;
  all.author = "导师";
  all.xlsx_path = "x.xlsx";
  all.three_line = true;
  return all;
}

TEST_F(Engine, FixAttemptsForTheOptionsOfARepair) {
  struct Case {
    const char* name;
    FixOptions opts;
    std::vector<engine::FixAttempt> want;
  };
  // The label names the kind of attempt and ends up in the log. A repair with a change report gets
  // two attempts: first with the report, then the same command without it, so that a failure of
  // the report alone does not cost the repaired document.
  const std::string kNoReport = "模板（无修改报告）";
  const std::string kReport = "模板+修改报告";
  const FixOptions all = every_option();
  FixOptions none_given = all;  // empty texts count as absent
  none_given.profile_path = "";
  none_given.report_docx = "";
  none_given.author = "";
  none_given.xlsx_path = "";
  none_given.add_comments = true;
  none_given.modify = true;
  // The three-line option has three states: absent adds no flag, true adds "--three-line" and
  // false adds "--no-three-line". Absent is therefore not the same as false.
  none_given.three_line = std::nullopt;
  FixOptions no_three = {};
  no_three.three_line = false;
  FixOptions annotate = {};
  annotate.profile_path = "p.json";
  annotate.author = "导师";
  annotate.modify = false;
  FixOptions report_only = {};
  report_only.report_docx = "r.docx";
  const std::vector<Case> cases = {
      {"defaults", {}, {{V{"headings-fix", "s.docx", "d.docx"}, kNoReport}}},
      {"empty texts", none_given, {{V{"headings-fix", "s.docx", "d.docx"}, kNoReport}}},
      {"every option",
       all,
       {{V{"headings-fix", "s.docx", "d.docx", "--profile", "p.json", "--no-comments", "--no-modify", "--author",
           "导师", "--xlsx", "x.xlsx", "--three-line", "--report", "r.docx"},
         kReport},
        {V{"headings-fix", "s.docx", "d.docx", "--profile", "p.json", "--no-comments", "--no-modify", "--author",
           "导师", "--xlsx", "x.xlsx", "--three-line"},
         kNoReport}}},
      {"three-line false", no_three, {{V{"headings-fix", "s.docx", "d.docx", "--no-three-line"}, kNoReport}}},
      {"annotation",
       annotate,
       {{V{"headings-fix", "s.docx", "d.docx", "--profile", "p.json", "--no-modify", "--author", "导师"}, kNoReport}}},
      {"report only",
       report_only,
       {{V{"headings-fix", "s.docx", "d.docx", "--report", "r.docx"}, kReport},
        {V{"headings-fix", "s.docx", "d.docx"}, kNoReport}}},
  };
  for (const Case& c : cases) {
    const auto got = engine::_fix_attempts("s.docx", "d.docx", c.opts);
    // ASSERT, because the loop indexes both lists by the number of attempts returned.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].argv, c.want[i].argv) << c.name << " #" << i;
      EXPECT_EQ(got[i].label, c.want[i].label) << c.name << " #" << i;
    }
  }
}

// Every combination of the options: each given option appears once, in the
// fixed order, with its value; the attempt with the change report is the
// one without it plus "--report" and the path.
TEST_F(Engine, FixAttemptsOverEveryCombination) {
  // Each text option is tried absent, empty and filled. Absent and empty must lead to the same
  // vector.
  const std::vector<std::optional<std::string>> texts = {std::nullopt, std::string(), std::string("v")};
  const std::vector<std::optional<bool>> threes = {std::nullopt, false, true};
  int combos = 0;
  for (const auto& profile : texts)
    for (const auto& report : texts)
      for (const auto& author : texts)
        for (const auto& xlsx : texts)
          for (bool comments : {true, false})
            for (bool modify : {true, false})
              for (const auto& three : threes) {
                FixOptions o;
                // A filled option gets its own letter after the "v": "vp", "vr", "va" and "vx" for
                // profile, report, author and workbook. If two values were swapped in the vector,
                // the comparison would show it; an empty text stays empty.
                o.profile_path = profile ? std::optional<std::string>(*profile + (profile->empty() ? "" : "p"))
                                         : std::nullopt;
                o.report_docx = report ? std::optional<std::string>(*report + (report->empty() ? "" : "r"))
                                       : std::nullopt;
                o.author = author ? std::optional<std::string>(*author + (author->empty() ? "" : "a")) : std::nullopt;
                o.xlsx_path = xlsx ? std::optional<std::string>(*xlsx + (xlsx->empty() ? "" : "x")) : std::nullopt;
                o.add_comments = comments;
                o.modify = modify;
                o.three_line = three;
                // The expected vector is built up in the fixed order: profile, comments, modify,
                // author, workbook, three-line. The report comes last, so the two attempts differ
                // only in their tail.
                V base = {"headings-fix", "s", "d"};
                if (o.profile_path && !o.profile_path->empty()) base.insert(base.end(), {"--profile", "vp"});
                if (!comments) base.push_back("--no-comments");
                if (!modify) base.push_back("--no-modify");
                if (o.author && !o.author->empty()) base.insert(base.end(), {"--author", "va"});
                if (o.xlsx_path && !o.xlsx_path->empty()) base.insert(base.end(), {"--xlsx", "vx"});
                // The first test asks whether the option was given, the starred one what it says.
                // Given as false it still adds a flag.
                if (three) base.push_back(*three ? "--three-line" : "--no-three-line");
                const bool with_report = o.report_docx && !o.report_docx->empty();
                const auto got = engine::_fix_attempts("s", "d", o);
                ASSERT_EQ(got.size(), with_report ? 2u : 1u);
                // The attempt without the report is the last one in either case: the second of two
                // with a report path, the only one otherwise.
                EXPECT_EQ(got.back().argv, base);
                EXPECT_EQ(got.back().label, "模板（无修改报告）");
                if (with_report) {
                  V first = base;
                  first.insert(first.end(), {"--report", "vr"});
                  EXPECT_EQ(got.front().argv, first);
                  EXPECT_EQ(got.front().label, "模板+修改报告");
                }
                ++combos;
              }
  // 3 * 3 * 3 * 3 * 2 * 2 * 3 is 972. The count shows that the nested loops really covered every
  // combination.
  EXPECT_EQ(combos, 3 * 3 * 3 * 3 * 2 * 2 * 3);
}

// --- the fix error log ----------------------------------------------------------------

TEST_F(Engine, LogFixErrorAppendsEntriesAndEchoesThem) {
  TempDirOverride override_tmp(tmp.path());
  const fs::path log = tmp / "vbk_fix_error.log";
  // Content that is already there must survive, so the log is opened for appending. The line has
  // no rule in front, and is cut off below so that log_entries does not take it for an entry.
  qmtest::write_bytes(log, "earlier text\n");
  std::ostringstream err;
  engine::_log_fix_error("/论文/a.docx", "模板+修改报告", pyc::Error("ValueError", "bad 'quote'"), err);
  engine::_log_fix_error("b.docx", "模板（无修改报告）", pyc::Error("OSError", "磁盘已满"), err);

  const std::string text = qmtest::read_bytes(log);
  ASSERT_TRUE(text.starts_with("earlier text\n"));
  const auto entries = log_entries(text.substr(std::string("earlier text\n").size()));
  ASSERT_EQ(entries.size(), 2u) << text;
  // The exception line shows the failure in the manner of Python's repr: a message containing a
  // single quote is put in double quotes, while the next one gets single quotes. The trace line
  // carries the message without quotes.
  check_entry(entries[0], "/论文/a.docx", "模板+修改报告", "ValueError(\"bad 'quote'\")", "ValueError: bad 'quote'");
  check_entry(entries[1], "b.docx", "模板（无修改报告）", "OSError('磁盘已满')", "OSError: 磁盘已满");

  // The echo is shorter than the log entry: a heading that names the log file, then the trace.
  // Rule, time, input and mode stay in the log only.
  const std::string echo1 = "[一键修正异常·已记录到 " + log.string() +
                            "]\nTraceback (most recent call last):\nValueError: bad 'quote'\n";
  const std::string echo2 =
      "[一键修正异常·已记录到 " + log.string() + "]\nTraceback (most recent call last):\nOSError: 磁盘已满\n";
  EXPECT_EQ(err.str(), echo1 + echo2);
}

TEST_F(Engine, LogFixErrorCreatesTheLogAndNamesTheCallChain) {
  TempDirOverride override_tmp(tmp.path());
  std::ostringstream err;
  {
    // Both frames are open while the error is built and logged, so the trace has a call chain to
    // show. The inner braces end the frames before the log is read.
    PYC_FRAME("outer.caller");
    PYC_FRAME("engine.run_fix_headings");
    const pyc::Error e("RuntimeError", "x");
    engine::_log_fix_error("s.docx", "模板（无修改报告）", e, err);
  }
  const std::string text = qmtest::read_bytes(tmp / "vbk_fix_error.log");
  ASSERT_EQ(log_entries(text).size(), 1u);
  // The same shape check as for an entry without frames: the chain adds lines between the trace
  // header and the failure, and neither end moves.
  check_entry(text, "s.docx", "模板（无修改报告）", "RuntimeError('x')", "RuntimeError: x");
  EXPECT_NE(text.find("  in engine.run_fix_headings\n"), std::string::npos) << text;
  EXPECT_NE(err.str().find("  in engine.run_fix_headings\n"), std::string::npos);
}

TEST_F(Engine, LogFixErrorSwallowsAnUnwritableTemporaryFolder) {
  // Running as root, permissions do not stop a write: use places that no one
  // can write into (a file in the folder's place, a missing folder, a folder
  // in the log's place).
  qmtest::write_bytes(tmp / "plain", "x");
  // Makes a folder with the log's own name, so that the temporary folder itself is usable but
  // opening the log for writing fails.
  fs::create_directories(tmp / "taken" / "vbk_fix_error.log");
  for (const fs::path& dir : {tmp / "plain", tmp / "missing", tmp / "taken"}) {
    TempDirOverride override_tmp(dir);
    std::ostringstream err;
    EXPECT_NO_THROW(engine::_log_fix_error("s.docx", "模板（无修改报告）", pyc::Error("ValueError", "v"), err));
    // The echo claims that the failure was recorded in the log, so it may appear only after the
    // entry has been written. With no entry, the stream stays empty.
    EXPECT_EQ(err.str(), "") << dir;
    // A repair still fails with its own failure, and nothing is echoed.
    FixOptions o;
    // A report path makes this a two-attempt repair, so logging fails twice in one run. Neither
    // logging failure may replace the missing source's "FileNotFoundError".
    o.report_docx = (tmp / "r.docx").string();
    try {
      (void)engine::run_fix_headings((tmp / "s.docx").string(), (tmp / "d.docx").string(), o, err);
      ADD_FAILURE() << "no failure";
    } catch (const pyc::Error& e) {
      EXPECT_EQ(e.kind(), "FileNotFoundError");
    }
    EXPECT_EQ(err.str(), "") << dir;
  }
  // The logger must not create the missing folder to get its entry written.
  EXPECT_FALSE(fs::exists(tmp / "missing"));
  EXPECT_EQ(qmtest::read_bytes(tmp / "plain"), "x");
}

TEST_F(Engine, LogFixErrorSwallowsAFailingErrorStream) {
  TempDirOverride override_tmp(tmp.path());
  // A buffer that takes nothing: both the single-character and the block write report failure, so
  // the stream goes into its bad state at the first output.
  struct Refusing : std::streambuf {
    int overflow(int) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
  } refusing;
  std::ostream err(&refusing);
  // With these bits set, the stream throws as soon as a write fails, where it would otherwise fail
  // silently. The logger has to catch that too, or it would hide the repair's own failure.
  err.exceptions(std::ios::badbit | std::ios::failbit);
  EXPECT_NO_THROW(engine::_log_fix_error("s.docx", "模板（无修改报告）", pyc::Error("ValueError", "v"), err));
  // The log entry was written before the echo failed.
  EXPECT_EQ(log_entries(qmtest::read_bytes(tmp / "vbk_fix_error.log")).size(), 1u);
}

// --- the repair, annotation and reference operations ----------------------------------

TEST_F(Engine, RunFixHeadingsLogsEveryFailedAttemptAndRaisesTheLast) {
  TempDirOverride override_tmp(tmp.path());
  const fs::path src = tmp / "s.docx";
  make_thesis(src);
  const fs::path log = tmp / "vbk_fix_error.log";
  struct Case {
    const char* name;
    std::optional<std::string> report;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {"with change report", (tmp / "r.docx").string(), {"模板+修改报告", "模板（无修改报告）"}},
      {"without change report", std::nullopt, {"模板（无修改报告）"}},
      {"empty change report path", std::string(), {"模板（无修改报告）"}},
  };
  for (const Case& c : cases) {
    // The log is only ever appended to, so it is removed before each case; otherwise the entries
    // of earlier cases would be counted again.
    fs::remove(log);
    FixOptions o;
    o.report_docx = c.report;
    // The profile is never created, which makes every attempt fail for the same reason, with or
    // without the change report.
    o.profile_path = (tmp / "p.json").string();
    std::ostringstream err;
    try {
      (void)engine::run_fix_headings(src.string(), (tmp / "d.docx").string(), o, err);
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const pyc::Error& e) {
      EXPECT_EQ(e.kind(), "FileNotFoundError") << c.name;  // the profile file is missing
    }
    const auto entries = log_entries(qmtest::read_bytes(log));
    ASSERT_EQ(entries.size(), c.labels.size()) << c.name;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // The line feeds on both sides make the label match a whole line. The index also checks the
      // order: the attempt with the report is logged before the one without.
      EXPECT_NE(entries[i].find("\n尝试模式: " + c.labels[i] + "\n"), std::string::npos) << c.name << i;
      EXPECT_NE(entries[i].find("\n输入: " + src.string() + "\n"), std::string::npos) << c.name << i;
    }
    // One echo per attempt.
    std::size_t echoes = 0;
    // Counts the headings: the position moves on by one after each hit, so the same hit is not
    // found twice. The loop ends when find returns npos.
    for (std::size_t at = 0; (at = err.str().find("[一键修正异常·已记录到 ", at)) != std::string::npos; ++at) ++echoes;
    EXPECT_EQ(echoes, c.labels.size()) << c.name;
    EXPECT_FALSE(fs::exists(tmp / "d.docx")) << c.name;
    EXPECT_FALSE(fs::exists(tmp / "r.docx")) << c.name;
  }
}

TEST_F(Engine, RunAnnotateMakesOneLoggedAttempt) {
  TempDirOverride override_tmp(tmp.path());
  const fs::path src = tmp / "s.docx";
  make_thesis(src);
  std::ostringstream err;
  // A missing profile file fails the attempt.
  EXPECT_THROW((void)engine::run_annotate(src.string(), (tmp / "d.docx").string(), (tmp / "p.json").string(),
                                          "导师", (tmp / "x.xlsx").string(), err),
               pyc::Error);
  // An annotation takes no change report path, so there is no second attempt to fall back on, and
  // the one entry carries the label without a report.
  const auto entries = log_entries(qmtest::read_bytes(tmp / "vbk_fix_error.log"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].find("\n尝试模式: 模板（无修改报告）\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(tmp / "d.docx"));
}

// The built-in fixer runs with the caller's error stream: the notice of a
// skipped step lands there, the change list is the result, and a failed
// attempt is logged once per attempt.
TEST_F(Engine, RunFixHeadingsRunsTheFixerWithTheCallersErrorStream) {
  TempDirOverride override_tmp(tmp.path());
  // Without a styles part the template's definitions cannot be injected.
  const fs::path src = tmp / "s.docx";
  qmtest::make_docx(src, qmtest::w_para("第一章 绪论") + qmtest::w_para("本文研究格式。"));
  // One style definition as XML. It is put into the profile below through dumps, which adds the
  // quotes and escapes those inside, so that it becomes a valid JSON string.
  const std::string def =
      R"(<w:style xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" w:type="paragraph" )"
      R"(w:styleId="Chapter"><w:name w:val="论文章标题"/></w:style>)";
  qmtest::write_bytes(tmp / "p.json",
                      R"({"source": "模板.docx", "headingStyles": {"1": {"styleId": "Chapter", "name": "论文章标题", "xml": )" +
                          pyc::json::dumps(def) + R"(, "outline_level": 1, "level": 1}}})");
  FixOptions o;
  o.profile_path = (tmp / "p.json").string();
  o.report_docx = (tmp / "r.docx").string();
  o.xlsx_path = (tmp / "x.xlsx").string();
  std::ostringstream err;
  const std::string text = engine::run_fix_headings(src.string(), (tmp / "d.docx").string(), o, err);
  // The three checks fix the order of the returned text: the profile summary first, the style
  // report in the middle, the line about the workbook at the very end.
  EXPECT_TRUE(text.starts_with("### 学校模板画像摘要（来源：`模板.docx`）")) << text;
  EXPECT_NE(text.find("# 标题样式套用报告\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n[已生成 Excel 修改明细] " + o.xlsx_path.value() + "\n")) << text;
  // rfind with start 0 can only match at the front, so the notice must be the first thing on the
  // stream.
  EXPECT_EQ(err.str().rfind("[样式定义注入跳过] ", 0), 0u) << err.str();
  // A skipped step is a notice, not a failure: the first attempt succeeds with all its files, so
  // nothing is logged.
  EXPECT_FALSE(fs::exists(tmp / "vbk_fix_error.log"));
  for (const char* name : {"d.docx", "r.docx", "x.xlsx"}) EXPECT_TRUE(fs::exists(tmp / name)) << name;

  // An annotation afterwards: the same stream, and the text and styles kept.
  std::ostringstream err2;
  // Without a profile there is no summary in front and no style definition to inject. The text
  // starts with the report itself and, unlike the run above, the error stream stays empty.
  const std::string notes = engine::run_annotate(src.string(), (tmp / "a.docx").string(), std::nullopt, "导师",
                                                 std::nullopt, err2);
  EXPECT_TRUE(notes.starts_with("# 标题样式套用报告\n")) << notes;
  EXPECT_EQ(err2.str(), "");
}

TEST_F(Engine, RepairRefusesAnOutputThatNamesAnInputWithoutLogging) {
  TempDirOverride override_tmp(tmp.path());
  const fs::path src = tmp / "s.docx";
  make_thesis(src);
  const std::string bytes = qmtest::read_bytes(src);
  qmtest::write_bytes(tmp / "p.json", "{}");
  // The last output names the profile, which is as much an input of the repair as the source.
  for (const std::string& dst : {src.string(), (tmp / "." / "s.docx").string(), (tmp / "p.json").string()}) {
    std::ostringstream err;
    FixOptions o;
    o.profile_path = (tmp / "p.json").string();
    try {
      (void)engine::run_fix_headings(src.string(), dst, o, err);
      ADD_FAILURE() << "not refused: " << dst;
    } catch (const pyc::Error& e) {
      EXPECT_EQ(e.kind(), "ValueError") << dst;
    }
    // The refusal is raised before the first attempt. As a failed attempt it would be logged and
    // echoed, and with a change report tried twice.
    EXPECT_EQ(err.str(), "");
  }
  for (const std::string& dst : {src.string(), (tmp / "." / "s.docx").string()}) {
    try {
      (void)engine::run_reformat_refs(src.string(), dst);
      ADD_FAILURE() << "not refused: " << dst;
    } catch (const pyc::Error& e) {
      EXPECT_EQ(e.kind(), "ValueError") << dst;
    }
  }
  EXPECT_FALSE(fs::exists(tmp / "vbk_fix_error.log"));
  EXPECT_EQ(qmtest::read_bytes(src), bytes);
  EXPECT_EQ(qmtest::read_bytes(tmp / "p.json"), "{}");
}

TEST_F(Engine, RunReformatRefsReturnsTheEntrysReportAndWritesTheCopy) {
  const fs::path src = tmp / "s.docx";
  make_thesis(src);
  const std::string dst = (tmp / "refs.docx").string();
  // The entry is run alone with the same output path, because the path is part of the report's
  // last line and the two texts could not be equal otherwise.
  const std::string alone = direct([](auto argv, auto& out) { return ref_reformat::main(argv, out); }, {"ref-reformat", src.string(), "-o", dst});
  // The direct run has already written the file. Without this removal, the check that it exists
  // would pass even if the engine wrote nothing.
  fs::remove(dst);
  const std::string report = engine::run_reformat_refs(src.string(), dst);
  EXPECT_EQ(report, alone);
  EXPECT_TRUE(report.starts_with("# 参考文献重排报告（GB/T 7714）\n\n✅ [1] (置信度 1.0)\n")) << report;
  EXPECT_TRUE(report.ends_with("\n\n已写出重排后文档 -> " + dst + "\n")) << report;
  EXPECT_TRUE(fs::exists(dst));
  // A failure of the entry reaches the caller, and nothing is written.
  qmtest::write_bytes(tmp / "bad.docx", "not a zip");
  EXPECT_THROW((void)engine::run_reformat_refs((tmp / "bad.docx").string(), (tmp / "bad_refs.docx").string()),
               std::exception);
  EXPECT_FALSE(fs::exists(tmp / "bad_refs.docx"));
}

}  // namespace

// --- recording fake entries ----------------------------------------------------------

namespace {

// Puts a fake in the place of the entry named `program` for its lifetime.
class FakeEntry {
 public:
  // The name is kept because the destructor needs it to undo the replacement, which it does by
  // passing an empty entry. A name the engine does not know is refused with pyc::Error.
  FakeEntry(std::string program, engine::Entry entry) : program_(std::move(program)) {
    engine::set_entry_for_tests(program_, std::move(entry));
  }
  ~FakeEntry() { engine::set_entry_for_tests(program_, {}); }

 private:
  std::string program_;
};

// A fake entry that records every argument vector; `fail(argv)` names the
// failure to throw, "" to print "done <n>" and end normally.
struct Recorder {
  // The entry captures `this`, so a recorder has to outlive the fake it is installed in and must
  // not be moved meanwhile. The tests declare the recorder first, and locals are destroyed in
  // reverse order.
  std::vector<V> calls;
  std::function<std::string(const V&)> fail = [](const V&) { return std::string(); };
  engine::Entry entry() {
    return [this](std::span<const std::string> argv, std::ostream& out) {
      // The call is recorded before anything is printed, so the numbers in the output start at 1
      // and failed calls are counted too.
      calls.emplace_back(argv.begin(), argv.end());
      // Printed before a possible failure, to show that the text of a failed attempt does not end
      // up in the result of the next one.
      out << "printed by call " << calls.size() << "\n";
      const std::string why = fail(calls.back());
      if (!why.empty()) throw pyc::Error("RuntimeError", why);
      out << "done " << calls.size() << "\n";
      return 0;
    };
  }
};

// Sends descriptor 1 into a pipe for its lifetime; restore() gives what
// arrived.
class Fd1Pipe {
 public:
  Fd1Pipe() {
    EXPECT_EQ(::pipe(fds_), 0);
    // Both layers of buffering are emptied before the switch; text still waiting from earlier
    // would otherwise arrive in the pipe and look like output of the code under test.
    std::cout.flush();
    std::fflush(stdout);
    saved_ = ::dup(1);
    ::dup2(fds_[1], 1);
  }
  ~Fd1Pipe() { restore(); }
  // Runs once: saved_ turns to -1, and later calls, the destructor's included, return the text
  // already collected. Nothing drains the pipe before this point, so the code in between must
  // print less than a pipe can hold.
  std::string restore() {
    if (saved_ < 0) return got_;
    // Flushed while descriptor 1 is still the pipe, so that buffered output counts as caught and
    // does not go to the real output afterwards.
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    saved_ = -1;
    ::close(fds_[1]);
    char buf[4096];
    // The loop ends when read returns 0, which needs every writing end closed. One went when dup2
    // replaced descriptor 1, the other with the close just before; with one left open, this would
    // wait for ever.
    for (ssize_t n; (n = ::read(fds_[0], buf, sizeof buf)) > 0;) got_.append(buf, static_cast<std::size_t>(n));
    ::close(fds_[0]);
    return got_;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::string got_;
};

}  // namespace

TEST_F(Engine, RecordingFakesSeeEveryOperationsExactVector) {
  TempDirOverride override_tmp(tmp.path());
  Recorder fixer, refs, checker, profile;
  // Each fake has a recorder of its own, so the call numbers in the expected texts count per
  // program: the fixer reaches 3, while the other three stay at 1.
  FakeEntry f("headings-fix", fixer.entry()), r("ref-reformat", refs.entry()), c("format_checker", checker.entry()),
      p("format-profile", profile.entry());
  const FixOptions all = every_option();
  std::ostringstream err;
  // The pipe also catches output that does not go through std::cout. Every operation has to hand
  // its text back and print nothing itself.
  Fd1Pipe fd1;
  EXPECT_EQ(engine::run_fix_headings("s.docx", "d.docx", all, err), "printed by call 1\ndone 1\n");
  EXPECT_EQ(engine::run_annotate("s.docx", "d.docx", "p.json", "导师", "x.xlsx", err), "printed by call 2\ndone 2\n");
  EXPECT_EQ(engine::run_annotate("s.docx", "d.docx", std::nullopt, "", std::nullopt, err),
            "printed by call 3\ndone 3\n");
  EXPECT_EQ(engine::run_reformat_refs("s.docx", (tmp / "o.docx").string()), "printed by call 1\ndone 1\n");
  EXPECT_EQ(engine::run_check("s.docx", "p.json"), "printed by call 1\ndone 1\n");
  EXPECT_EQ(engine::run_build_profile("t.docx", (tmp / "o.json").string()), "printed by call 1\ndone 1\n");
  EXPECT_EQ(fd1.restore(), "");
  EXPECT_EQ(err.str(), "");
  // The second and third calls are annotations: they add "--no-modify" but keep the comments, so
  // "--no-comments" is missing. In the third, the empty author counts as absent and no "--author"
  // is passed.
  EXPECT_EQ(fixer.calls,
            (std::vector<V>{{"headings-fix", "s.docx", "d.docx", "--profile", "p.json", "--no-comments", "--no-modify",
                             "--author", "导师", "--xlsx", "x.xlsx", "--three-line", "--report", "r.docx"},
                            {"headings-fix", "s.docx", "d.docx", "--profile", "p.json", "--no-modify", "--author",
                             "导师", "--xlsx", "x.xlsx"},
                            {"headings-fix", "s.docx", "d.docx", "--no-modify"}}));
  EXPECT_EQ(refs.calls, (std::vector<V>{{"ref-reformat", "s.docx", "-o", (tmp / "o.docx").string()}}));
  EXPECT_EQ(checker.calls, (std::vector<V>{{"format_checker", "s.docx", "--profile", "p.json"}}));
  EXPECT_EQ(profile.calls, (std::vector<V>{{"format-profile", "t.docx"}}));
  EXPECT_FALSE(fs::exists(tmp / "vbk_fix_error.log"));
  // The program names are matched exactly: with an underscore in place of the hyphen it is an
  // unknown entry, and a mistyped fake fails loudly instead of leaving the real program in place.
  EXPECT_THROW(engine::set_entry_for_tests("headings_fix", {}), pyc::Error);
}

TEST_F(Engine, FailedAttemptsAreLoggedAndTheLastIsRaised) {
  TempDirOverride override_tmp(tmp.path());
  const fs::path log = tmp / "vbk_fix_error.log";
  struct Case {
    const char* name;
    bool report, annotate;
    std::function<std::string(const V&)> fail;
    std::vector<std::pair<std::string, std::string>> logged;  // label and failure of each entry
    std::string result;                                        // or the raised message
    std::size_t calls;
  };
  // Fails just for the attempt that has the report in its vector, so the second attempt gets
  // through.
  const auto report_fails = [](const V& v) {
    return std::find(v.begin(), v.end(), "--report") != v.end() ? std::string("report broke") : std::string();
  };
  // The number of words tells which attempt a message came from: program, source and output make
  // 3, the report flag with its path makes 5, and an annotation with "--no-modify" makes 4.
  const auto always = [](const V& v) { return "attempt of " + std::to_string(v.size()) + " words"; };
  const std::vector<Case> cases = {
      {"the report-only attempt fails", true, false, report_fails, {{"模板+修改报告", "report broke"}},
       "printed by call 2\ndone 2\n", 2},
      {"both fail", true, false, always,
       {{"模板+修改报告", "attempt of 5 words"}, {"模板（无修改报告）", "attempt of 3 words"}}, "attempt of 3 words", 2},
      {"the only attempt fails", false, false, always, {{"模板（无修改报告）", "attempt of 3 words"}},
       "attempt of 3 words", 1},
      {"annotation fails once", false, true, always, {{"模板（无修改报告）", "attempt of 4 words"}},
       "attempt of 4 words", 1},
  };
  for (const Case& c : cases) {
    fs::remove(log);
    Recorder fixer;
    fixer.fail = c.fail;
    FakeEntry f("headings-fix", fixer.entry());
    FixOptions o;
    if (c.report) o.report_docx = "r.docx";
    std::ostringstream err;
    std::string got;
    try {
      // The result is either the returned text or, through the handler below, the message of the
      // raised failure. After a successful second attempt only the second call's output is
      // returned; after two failures the second message is raised.
      got = c.annotate ? engine::run_annotate("s.docx", "d.docx", std::nullopt, std::nullopt, std::nullopt, err)
                       : engine::run_fix_headings("s.docx", "d.docx", o, err);
    } catch (const pyc::Error& e) {
      got = e.message();
    }
    EXPECT_EQ(got, c.result) << c.name;
    EXPECT_EQ(fixer.calls.size(), c.calls) << c.name;
    const auto entries = log_entries(qmtest::read_bytes(log));
    ASSERT_EQ(entries.size(), c.logged.size()) << c.name;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& [label, why] = c.logged[i];
      check_entry(entries[i], "s.docx", label, "RuntimeError('" + why + "')", "RuntimeError: " + why);
      EXPECT_NE(err.str().find("RuntimeError: " + why + "\n"), std::string::npos) << c.name;
    }
  }
}

// --- the fix error log in a shared temporary folder --------------------------------------

TEST_F(Engine, FixErrorLogUnderTmpdirHasItsShapeAndMode) {
  const fs::path dir = tmp / "shared tmp";
  fs::create_directory(dir);
  // The value is copied into a string at once, since the pointer from getenv may no longer be
  // valid after setenv. An optional keeps an unset variable apart from an empty one.
  const char* old = std::getenv("TMPDIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("TMPDIR", dir.c_str(), 1);
  // Clearing the override makes the temporary folder be determined again, this time from the
  // changed TMPDIR. The same call after the variable is put back keeps later tests from using this
  // test's folder.
  pyc::set_temp_dir_for_tests({});  // probe TMPDIR anew
  Recorder fixer;
  fixer.fail = [](const V&) { return std::string("坏了"); };
  FakeEntry f("headings-fix", fixer.entry());
  FixOptions o;
  o.report_docx = "r.docx";
  std::ostringstream err;
  EXPECT_THROW((void)engine::run_fix_headings("论文.docx", "d.docx", o, err), pyc::Error);
  if (saved) setenv("TMPDIR", saved->c_str(), 1);
  else unsetenv("TMPDIR");
  pyc::set_temp_dir_for_tests({});

  const fs::path log = dir / "vbk_fix_error.log";
  const std::string text = qmtest::read_bytes(log);
  const auto entries = log_entries(text);
  ASSERT_EQ(entries.size(), 2u);
  check_entry(entries[0], "论文.docx", "模板+修改报告", "RuntimeError('坏了')", "RuntimeError: 坏了");
  check_entry(entries[1], "论文.docx", "模板（无修改报告）", "RuntimeError('坏了')", "RuntimeError: 坏了");
  struct stat st{};
  // lstat looks at the name itself and does not follow a link, so the mode is that of the log in
  // this folder.
  ASSERT_EQ(::lstat(log.c_str(), &st), 0);
  // The mask covers all permission bits and the special ones. 0600 lets only the owner read and
  // write: the log holds paths and messages, and others can look into a shared folder.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(err.str().starts_with("[一键修正异常·已记录到 " + log.string() + "]\n")) << err.str();
}

TEST_F(Engine, FixErrorLogThatIsALinkOrAnotherUsersIsLeftAlone) {
  TempDirOverride override_tmp(tmp.path());
  const fs::path log = tmp / "vbk_fix_error.log";
  const fs::path victim = tmp / "victim.txt";
  Recorder fixer;
  fixer.fail = [](const V&) { return std::string("repair failed"); };
  FakeEntry f("headings-fix", fixer.entry());
  struct Case {
    const char* name;
    // Each case puts something else in the log's place: a link to an existing file, a link to a
    // missing one, a file owned by user 65534, or a FIFO. Changing the owner needs root, and root
    // could write to that file all the same, so the logger has to look at the owner and not wait
    // for a permission error.
    std::function<bool()> plant;  // false: the case cannot be set up here
    std::string victim_path;
  };
  const std::vector<Case> cases = {
      {"a link to a victim", [&] { fs::create_symlink(victim, log); return true; }, victim.string()},
      {"a dangling link", [&] { fs::create_symlink(tmp / "new.txt", log); return true; }, (tmp / "new.txt").string()},
      {"another user's log",
       [&] {
         qmtest::write_bytes(log, "victim text\n");
         return ::geteuid() == 0 && ::chown(log.c_str(), 65534, 65534) == 0;
       },
       log.string()},
      {"a FIFO", [&] { return ::mkfifo(log.c_str(), 0600) == 0; }, log.string()},
  };
  for (const Case& c : cases) {
    // Removing a link removes the link, not the file behind it. The file a dangling link points to
    // is removed as well, so each case starts from the same state.
    fs::remove(log);
    fs::remove(tmp / "new.txt");
    qmtest::write_bytes(victim, "victim text\n");
    if (!c.plant()) {
      ADD_FAILURE() << c.name << ": cannot be set up (the suite runs as root)";
      continue;
    }
    // The test for a regular file comes before the read, because reading the planted FIFO would
    // wait for a writer. A missing file and a FIFO both give "(none)", so a file created through
    // the dangling link would show as a change.
    const std::string before = fs::exists(c.victim_path) && fs::is_regular_file(c.victim_path)
                                   ? qmtest::read_bytes(c.victim_path) : std::string("(none)");
    std::ostringstream err;
    try {
      (void)engine::run_fix_headings("s.docx", "d.docx", FixOptions{}, err);
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const pyc::Error& e) {
      EXPECT_EQ(e.message(), "repair failed") << c.name;
    }
    const std::string after = fs::exists(c.victim_path) && fs::is_regular_file(c.victim_path)
                                  ? qmtest::read_bytes(c.victim_path) : std::string("(none)");
    EXPECT_EQ(after, before) << c.name;
    // No entry was written, so nothing is echoed either, and the caller still gets the repair's
    // own failure.
    EXPECT_EQ(err.str(), "") << c.name;
  }
  // The FIFO from the last case would otherwise remain in the folder.
  fs::remove(log);
}

// --- whether the reference pass wrote its copy --------------------------------------------

TEST_F(Engine, RunReformatRefsTellsWhetherThisCallWroteTheCopy) {
  const fs::path with_list = tmp / "refs.docx", without = tmp / "plain.docx";
  make_thesis(with_list);
  // A document without a reference list: the entry ends normally but writes no copy, which is what
  // the flag has to tell apart from success with a copy.
  qmtest::make_docx(without, qmtest::w_para("只有正文，没有参考文献。"));
  const std::string dst = (tmp / "out.docx").string();
  bool written = false;
  (void)engine::run_reformat_refs(with_list.string(), dst, written);
  EXPECT_TRUE(written);
  const std::string first = qmtest::read_bytes(dst);
  // A stale copy from the earlier call is no new copy.
  const std::string notice = engine::run_reformat_refs(without.string(), dst, written);
  // The file from the first call still lies at the output path, so its existence proves nothing.
  // The flag must speak of this call alone, and the old bytes must stay.
  EXPECT_FALSE(written) << notice;
  EXPECT_EQ(qmtest::read_bytes(dst), first);
  // Written again over the stale copy, even with the same bytes.
  (void)engine::run_reformat_refs(with_list.string(), dst, written);
  // The flag must not be worked out by comparing contents: the source is the same as in the first
  // call, so the new copy may well equal the old one.
  EXPECT_TRUE(written);
  // No copy, nothing there.
  fs::remove(dst);
  (void)engine::run_reformat_refs(without.string(), dst, written);
  EXPECT_FALSE(written);
  EXPECT_FALSE(fs::exists(dst));
  // A failure leaves the flag false.
  written = true;
  // The flag was set to true just before, so it can only be false afterwards if the call clears it
  // before failing.
  EXPECT_THROW((void)engine::run_reformat_refs((tmp / "missing.docx").string(), dst, written), std::exception);
  EXPECT_FALSE(written);
}

// A repair job reads each copy as the step before it wrote it, from memory:
// what it reports of the final copy (facts, re-check) is what the files on
// disk give, read afresh step by step; with the reference copy renamed over
// the repaired one, the final copy is read from its file under its new name.
TEST(FixJob, EveryStepReadsTheCopyItsStepBeforeWroteAsTheFileGivesIt) {
  QM_REQUIRE_CORPUS();
  qmtest::TempDir tmp;
  const fs::path thesis = tmp / "t.docx";
  fs::copy_file(qmtest::corpus_path("theses/hhit-undergrad-2017.docx"), thesis);
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "reference copy renamed over the repaired one" : "two copies");
    // With replacement, the reference copy is written as "r_ref.docx" and then takes over the name
    // "r.docx". Otherwise "f.docx" and "f_refs.docx" both remain.
    const fs::path dst = tmp / (replace ? "r.docx" : "f.docx");
    const fs::path refs = tmp / (replace ? "r_ref.docx" : "f_refs.docx");
    engine::FixJob job;
    job.src = thesis.string();
    job.dst = dst.string();
    job.refs_out = refs.string();
    job.refs_replace_out = replace;
    job.facts = true;
    std::ostringstream err;
    const engine::FixJobResult r = engine::run_fix_job(job, err);
    // ASSERT, since without a reference copy the comparisons below would look at the wrong final
    // file. The one on the re-check matters too: its value is read through the optional later.
    ASSERT_TRUE(r.refs_written);
    EXPECT_FALSE(r.refs_error);
    ASSERT_TRUE(r.recheck);
    const fs::path final_path = replace ? dst : refs;
    EXPECT_EQ(r.final, final_path.string());
    // After the rename, nothing is left under the reference copy's own name; without it, both
    // copies stay.
    EXPECT_EQ(fs::exists(refs), !replace);
    // The facts are compared through their JSON text, against facts read afresh from the file.
    // Stale facts, taken from the copy as it was before the reference pass, would differ from what
    // is on disk.
    EXPECT_EQ(pyc::json::dumps(r.facts), pyc::json::dumps(engine::_doc_facts(final_path)));
    // The re-check inside the job must equal a check run now on the final file. No profile is set
    // in the job, so none is given here.
    EXPECT_EQ(*r.recheck, engine::run_check(final_path.string()));
    EXPECT_NE(r.fix_log.find("标题样式套用报告"), std::string::npos);
  }
}
