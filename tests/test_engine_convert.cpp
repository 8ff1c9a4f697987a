// Input normalisation and legacy-format conversion: which inputs pass as
// they are, how the converter is found and run (fake converters on PATH, and
// the real LibreOffice on the corpus's legacy template), its failures and
// their messages, and the conversion folders of each job.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "pyc/proc.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "support/oracle_table.hpp"
#include "support/py_oracle.hpp"
#include "support/soffice.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Success and failure texts are compared in full, so a change of wording in the engine has to be
// made here as well.
const std::string kNote = "已自动将旧格式转换为 .docx 后处理（LibreOffice，原文件未改动）";
const std::string kFiveLines =
    "检测到旧格式文件（.doc / .wps），自动转换未成功。\n"
    "已尝试：LibreOffice（未安装）、本机 Word/WPS（转换结果异常，产物不是合法 .docx）。\n"
    "解决办法（任选其一）：\n"
    "① 安装免费的 LibreOffice（推荐，装好后本软件会自动转换）；\n"
    "② 用 Word 或 WPS 打开该文件，手动执行「另存为 → Word 文档(.docx)」后再用本软件处理。";
// An owned copy of the engine's signature, so tests can append to it or cut it: `substr(0, 7)`
// gives a file too short to match.
const std::string kOle2(engine::_OLE2_MAGIC);

// Sets (or, with nullopt, unsets) an environment variable for its lifetime.
class ScopedEnv {
 public:
  // The old value is copied into a string because the pointer from `getenv` may no longer hold
  // once `setenv` runs. `name` has been moved from by then, so the body reads `name_`.
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) setenv(name_.c_str(), value->c_str(), 1);
    else unsetenv(name_.c_str());
  }
  // An empty `old_` means the variable did not exist before, so it is unset again rather than left
  // behind as an empty string. Nested instances restore correctly because destructors run in
  // reverse order.
  ~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The execute bit matters: the search along PATH passes over a plain file named soffice, as the
// search test below shows.
void make_script(const fs::path& p, const std::string& body) {
  qmtest::write_bytes(p, "#!/bin/sh\n" + body);
  ::chmod(p.c_str(), 0755);
}

// The message of the pyc::Error that `f` throws (its kind to `kind`).
template <class F>
std::string error_of(F&& f, std::string* kind = nullptr) {
  std::string message;
  const std::string k = qmtest::error_kind(f, &message);
  if (kind) *kind = k;
  // An empty kind means nothing was thrown. The placeholder then makes the caller's comparison
  // fail with a readable text, where an empty string could be mistaken for an empty message.
  return k.empty() ? "(no failure)" : message;
}

// True while the process runs (a zombie no longer counts).
bool alive(pid_t pid) {
  // Signal 0 delivers nothing and only checks that the process exists. A zombie still passes this
  // check, which is why its state is read next.
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The stat line reads like "123 (sh) Z 1". The command name may itself hold spaces or brackets,
  // so the last ")" is sought and the state letter is two places on: here ")" is at 7 and "Z" at
  // 9.
  const std::size_t close = line.rfind(')');
  // An unreadable or cut-off line counts as running. If the process vanished after the first
  // check, the answer is wrong only once, and the caller's next poll gets false from `kill`.
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

// Works byte by byte, so a character of several bytes comes back whole: "%E4%B8%B4" yields the
// three UTF-8 bytes of "临". A "%" with fewer than two characters after it is copied as it stands.
std::string percent_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      unsigned v = 0;
      std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
      out.push_back(static_cast<char>(v));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// A scratch folder as the temporary folder, a PATH of the test's choosing
// and no fixed converter locations, for one test.
class Convert : public ::testing::Test {
 protected:
  qmtest::TempDir tmp;
  fs::path temp, bin, docs;
  std::optional<ScopedEnv> path_env;

  void SetUp() override {
    // The space and the non-ASCII characters are deliberate: they force the profile URL to be
    // percent-encoded, which the argument test checks.
    temp = tmp / "临时 temp";
    bin = tmp / "bin";
    docs = tmp / "docs";
    for (const fs::path& d : {temp, bin, docs}) fs::create_directory(d);
    pyc::set_temp_dir_for_tests(temp);
    engine::ConvertSettings s;
    // Without this, a converter installed at one of the default places could be found even when a
    // test's PATH holds none.
    s.fixed_locations.clear();
    engine::set_convert_settings_for_tests(s);
    // `bin` comes first so that a fake soffice wins over an installed one. The system folders stay
    // because the fake scripts call tools such as cat, cp and ls.
    path_env.emplace("PATH", bin.string() + ":/usr/bin:/bin");
  }
  void TearDown() override {
    // Empties the process-wide list first, so folders recorded by one test are not carried into
    // the next.
    engine::cleanup_conv_dirs();
    engine::set_convert_settings_for_tests(std::nullopt);
    pyc::set_temp_dir_for_tests({});
    path_env.reset();
  }
  void set_timeout(std::chrono::seconds t) {
    // This replaces the settings from SetUp as a whole, so the fixed locations must be cleared
    // again or the defaults would come back with the new limit.
    engine::ConvertSettings s;
    s.fixed_locations.clear();
    s.timeout = t;
    engine::set_convert_settings_for_tests(s);
  }
  // A fake "soffice" in bin: records its arguments, one a line, in
  // args.txt, then runs `body` ($6 is the output folder).
  void fake_soffice(const std::string& body) {
    // The arguments are -env, --headless, --convert-to, docx, --outdir, the output folder and the
    // input, which makes the folder $6. Each run overwrites args.txt, so it holds the latest call
    // only. Paths are put in single quotes, so they must not contain one.
    make_script(bin / "soffice",
                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (tmp / "args.txt").string() + "'\n" + body);
  }
  std::vector<std::string> recorded_args() const {
    return pyc::split(qmtest::read_bytes(tmp / "args.txt"), "\n");
  }
  // The default bytes carry the signature, so such a file counts as legacy whatever its name,
  // unless it ends in .docx. Passing other bytes leaves the decision to the extension.
  fs::path legacy(const std::string& name, const std::string& bytes = kOle2 + "rest of a compound file") {
    const fs::path p = docs / name;
    qmtest::write_bytes(p, bytes);
    return p;
  }
  // Fake converters copy this package into their output folder, since the engine accepts only a
  // result that is a valid docx.
  fs::path small_docx(const std::string& name) {
    const fs::path p = docs / name;
    qmtest::make_docx(p, qmtest::w_para("正文"));
    return p;
  }
};

// --- what passes unchanged, and the signature --------------------------------------

TEST_F(Convert, InputsThatPassUnchangedAndInputsThatAreNoFile) {
  // No converter anywhere: every row here must get by without one.
  path_env.emplace("PATH", "/nonexistent");
  struct Case {
    std::string name, bytes;
  };
  // The rows fix the order of the decision: a .docx name in any letter case passes even over
  // legacy content, and other names pass only if neither the extension nor the full signature
  // marks them as legacy.
  const std::vector<Case> cases = {
      {"a.docx", "PK\x03\x04 whatever"},
      {"B.DOCX", "PK"},
      {"legacy-named.docx", kOle2 + "a Word 97 file with the wrong name"},
      {"notes.txt", "plain text"},
      {"noext", "plain text without an extension"},
      {"short.dat", kOle2.substr(0, 7)},
      {".doc", "a file whose whole name is .doc has no extension"},
      {"论文 v2.Docx", "x"},
  };
  for (const Case& c : cases) {
    const fs::path p = docs / c.name;
    qmtest::write_bytes(p, c.bytes);
    const engine::NormalizedInput got = engine::normalize_input(p.string());
    EXPECT_EQ(got.path, p.string()) << c.name;
    EXPECT_EQ(got.note, std::nullopt) << c.name;
    EXPECT_EQ(qmtest::read_bytes(p), c.bytes) << c.name;
  }
  // A relative path comes back exactly as given.
  const fs::path old_cwd = fs::current_path();
  // The file a.docx is left over from the loop above. The working folder belongs to the whole
  // process, so it is put back before the other checks.
  fs::current_path(docs);
  EXPECT_EQ(engine::normalize_input("./a.docx").path, "./a.docx");
  fs::current_path(old_cwd);
  // A folder and a missing file are no file.
  for (const fs::path& p : {docs, docs / "missing.doc", docs / "a.docx" / "x"}) {
    std::string kind;
    EXPECT_EQ(error_of([&] { (void)engine::normalize_input(p.string()); }, &kind), "文件不存在：" + p.string());
    EXPECT_EQ(kind, "FileNotFoundError");
  }
  EXPECT_EQ(qmtest::dir_names(temp), std::vector<std::string>{});
}

TEST_F(Convert, SignatureAndPackageTests) {
  const fs::path docx = small_docx("ok.docx");
  // The part name differs from word/document.xml only in one capital letter, so this row shows
  // that the lookup is case-sensitive.
  qmtest::make_package(docs / "nodoc.docx", {{"[Content_Types].xml", "<Types/>"}, {"word/Document.xml", "<x/>"}});
  struct Case {
    fs::path path;
    bool ole2, docx;
  };
  // Both tests look at content and ignore the name: a package called zip-named.doc is still a
  // valid docx. An empty file, a missing path and a folder give false and do not throw.
  const std::vector<Case> cases = {
      {legacy("magic.bin", kOle2), true, false},
      {legacy("magic+.bin"), true, false},
      {legacy("seven.bin", kOle2.substr(0, 7)), false, false},
      {legacy("empty.bin", ""), false, false},
      {legacy("other.bin", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE0 nearly"), false, false},
      {docx, false, true},
      {docs / "nodoc.docx", false, false},
      {legacy("zip-named.doc", qmtest::read_bytes(docx)), false, true},
      {docs / "missing", false, false},
      {docs, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine::_looks_like_ole2(c.path.string()), c.ole2) << c.path;
    EXPECT_EQ(engine::_is_valid_docx(c.path.string()), c.docx) << c.path;
  }
}

// --- finding the converter -------------------------------------------------------------

TEST_F(Convert, FindSofficeSearchesAbsolutePathEntriesThenTheFixedLocations) {
  const fs::path a = tmp / "a", b = tmp / "b", fixed = tmp / "fixed";
  for (const fs::path& d : {a, b, fixed}) fs::create_directory(d);
  make_script(a / "libreoffice", "exit 0\n");
  make_script(b / "soffice", "exit 0\n");
  // A file of the preferred name without execute permission. With only this folder on PATH the
  // search must pass over it and settle for libreoffice.
  qmtest::write_bytes(a / "soffice", "not executable");
  fs::create_directory(tmp / "a" / "soffice.d");
  qmtest::write_bytes(fixed / "soffice", "a fixed location needs no execute permission");
  const fs::path old_cwd = fs::current_path();
  fs::current_path(tmp.path());
  make_script(tmp / "soffice", "exit 0\n");  // in the working folder
  struct Case {
    std::string path;
    std::vector<std::string> fixed;
    std::optional<std::string> found;
  };
  // The first row shows that one name is sought through the whole PATH before the next name is
  // tried. Going folder by folder would return a/libreoffice, as that folder comes first. The
  // third row shows that PATH comes before the fixed locations.
  const std::vector<Case> cases = {
      {a.string() + ":" + b.string(), {}, (b / "soffice").string()},  // soffice before libreoffice
      {a.string(), {}, (a / "libreoffice").string()},
      {b.string(), {(fixed / "soffice").string()}, (b / "soffice").string()},
      {"/nonexistent", {(tmp / "none").string(), (fixed / "soffice").string()}, (fixed / "soffice").string()},
      {"/nonexistent", {(fixed).string()}, std::nullopt},  // a folder is no program
      {":.:bin/..:" + std::string("/nonexistent"), {}, std::nullopt},  // never the working folder
      {"", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    ScopedEnv env("PATH", c.path);
    engine::ConvertSettings s;
    s.fixed_locations = c.fixed;
    engine::set_convert_settings_for_tests(s);
    EXPECT_EQ(engine::find_soffice(), c.found) << c.path;
  }
  fs::current_path(old_cwd);
}

TEST_F(Convert, WithoutLibreOfficeALegacyInputFailsWithTheFiveLines) {
  // A fake soffice in the working folder, reachable only through an empty or
  // "." entry, must never run.
  make_script(docs / "soffice", "touch '" + (tmp / "ran").string() + "'\n");
  const fs::path old_cwd = fs::current_path();
  fs::current_path(docs);
  for (const std::string& path : {std::string(":/nonexistent"), std::string(".:/nonexistent"), std::string("")}) {
    ScopedEnv env("PATH", path);
    // Two inputs are legacy by extension, one without any signature and one in capitals. The other
    // two, c.dat and d, are legacy by signature alone.
    for (const fs::path& in : {legacy("a.doc", "any bytes"), legacy("b.WPS"), legacy("c.dat"), legacy("d")}) {
      std::string kind;
      EXPECT_EQ(error_of([&] { (void)engine::normalize_input(in.string()); }, &kind), kFiveLines) << in;
      EXPECT_EQ(kind, "RuntimeError");
    }
  }
  fs::current_path(old_cwd);
  // The planted script would create this file, so its absence proves that the script was never
  // started.
  EXPECT_FALSE(fs::exists(tmp / "ran"));
  EXPECT_EQ(qmtest::dir_names(temp), std::vector<std::string>{});
  // The office-automation route answers at once and makes nothing.
  const auto [conv, note] = engine::_convert_doc_via_ms_app((docs / "a.doc").string(), docs.string());
  EXPECT_EQ(conv, std::nullopt);
  EXPECT_EQ(note, std::nullopt);
  EXPECT_EQ(qmtest::dir_names(temp), std::vector<std::string>{});
}

// --- running a fake converter ----------------------------------------------------------

TEST_F(Convert, TheConverterGetsAnAbsoluteInputAndAPrivateProfile) {
  const fs::path docx = small_docx("made.docx");
  // While it runs the profile folder exists, 0700, apart from the output
  // folder, which stays empty but for the output.
  fake_soffice("ls -ld '" + temp.string() + "'/vbk_lo_profile_* | cut -c1-10 > '" + (tmp / "mode.txt").string() +
               "'\nls -A \"$6\" > '" + (tmp / "outdir.txt").string() + "'\ncp '" + docx.string() +
               "' \"$6/-env:x.docx\"\n");
  // The name looks like a converter option. Handed over as given it could be read as one, which
  // the absolute path prevents.
  const fs::path in = legacy("-env:x.doc");
  const std::string bytes = qmtest::read_bytes(in);
  const fs::path old_cwd = fs::current_path();
  fs::current_path(docs);
  engine::ConvDirs job;
  const engine::NormalizedInput got = engine::normalize_input("-env:x.doc", &job);
  fs::current_path(old_cwd);

  const std::vector<std::string> args = recorded_args();
  ASSERT_EQ(args.size(), 8u) << qmtest::read_bytes(tmp / "args.txt");  // 7 arguments and the final line feed
  // Fatal, because the next line reads element 0.
  ASSERT_EQ(job.listed().size(), 1u);
  const std::string out_dir = job.listed()[0];
  EXPECT_TRUE(args[0].starts_with("-env:UserInstallation=file://")) << args[0];
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()),
            (std::vector<std::string>{"--headless", "--convert-to", "docx", "--outdir", out_dir,
                                      docs.string() + "/-env:x.doc", ""}));
  // The profile's URL is percent-encoded ("临时 temp") and names a folder
  // in the temporary folder that is gone now.
  const std::string url = args[0].substr(std::string("-env:UserInstallation=file://").size());
  EXPECT_EQ(url.find(' '), std::string::npos);
  const fs::path profile = percent_decode(url);
  EXPECT_EQ(profile.parent_path(), temp);
  EXPECT_TRUE(profile.filename().string().starts_with("vbk_lo_profile_"));
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_EQ(qmtest::read_bytes(tmp / "mode.txt"), "drwx------\n");
  // The listing was taken before the copy, so an empty result also shows that the profile is not
  // placed inside the output folder.
  EXPECT_EQ(qmtest::read_bytes(tmp / "outdir.txt"), "");

  EXPECT_EQ(got.path, out_dir + "/-env:x.docx");
  EXPECT_EQ(got.note, kNote);
  EXPECT_TRUE(fs::path(out_dir).filename().string().starts_with("vbk_conv_"));
  EXPECT_EQ(fs::status(out_dir).permissions(), fs::perms::owner_all);
  EXPECT_TRUE(engine::_is_valid_docx(got.path));
  EXPECT_EQ(qmtest::read_bytes(in), bytes);
  // No output or lock file may appear beside the user's document.
  EXPECT_EQ(qmtest::dir_names(docs), (std::vector<std::string>{"-env:x.doc", "made.docx"}));
  // The job's own list holds it, not the process-wide one.
  EXPECT_EQ(engine::_conv_dirs().listed(), std::vector<std::string>{});
  engine::cleanup_conv_dirs(&job);
  EXPECT_EQ(qmtest::dir_names(temp), std::vector<std::string>{});
}

TEST_F(Convert, ConverterFailuresAndTheirMessages) {
  const fs::path docx = small_docx("made.docx");
  // Each of these characters takes three bytes in UTF-8, 3000 in all, so a cut at 600 bytes would
  // not match one at 600 characters.
  const std::string thousand = pyc::join(std::vector<std::string>(1000, "错"), "");
  // The blanks around the text must be stripped before the cut. Otherwise the three leading ones
  // would use up three of the 600 places.
  qmtest::write_bytes(tmp / "long.txt", " \n\t" + thousand + "  \n");
  const std::string long_file = (tmp / "long.txt").string();
  struct Case {
    const char* name;
    std::string body;
    std::string message;  // empty: the conversion succeeds
  };
  // Standard error is preferred, and standard output serves only when standard error is entirely
  // empty. In the "exit 3" row blanks alone still count as standard error, so "out" is not
  // reported and the detail is empty. Each undecodable byte becomes one replacement character.
  const std::vector<Case> cases = {
      {"exit 0, nothing written", "exit 0\n", "LibreOffice 未生成 .docx 文件，请确认文件未损坏。"},
      {"exit 0, another kind of file", "echo x > \"$6/a.odt\"\nexit 0\n",
       "LibreOffice 未生成 .docx 文件，请确认文件未损坏。"},
      {"exit 1, long standard error", "cat '" + long_file + "' >&2\necho ignored\nexit 1\n",
       "LibreOffice 转换失败：" + pyc::cp_prefix(thousand, 600)},
      {"exit 1, only standard output", "cat '" + long_file + "'\nexit 1\n",
       "LibreOffice 转换失败：" + pyc::cp_prefix(thousand, 600)},
      {"exit 3, blank standard error", "echo '   ' >&2\necho out\nexit 3\n", "LibreOffice 转换失败："},
      {"exit 1, silent", "exit 1\n", "LibreOffice 转换失败："},
      {"killed by a signal", "kill -9 $$\n", "LibreOffice 转换失败："},
      {"exit 1, bytes that are not UTF-8", "printf 'bad \\377\\376 end' >&2\nexit 1\n",
       "LibreOffice 转换失败：bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
      {"exit 0, bytes that are not UTF-8, a docx in any case",
       "printf '\\377\\200' ; printf '\\377' >&2\ncp '" + docx.string() + "' \"$6/OUT.DOCX\"\n", ""},
  };
  for (const Case& c : cases) {
    fake_soffice(c.body);
    engine::ConvDirs job;
    const fs::path in = legacy("t.doc");
    if (c.message.empty()) {
      const auto got = engine::normalize_input(in.string(), &job);
      EXPECT_TRUE(got.path.ends_with("/OUT.DOCX")) << c.name;
      EXPECT_EQ(got.note, kNote) << c.name;
    } else {
      std::string kind;
      EXPECT_EQ(error_of([&] { (void)engine::normalize_input(in.string(), &job); }, &kind), c.message) << c.name;
      EXPECT_EQ(kind, "RuntimeError") << c.name;
    }
    // The folder was listed before the converter ran: the cleanup removes it
    // whatever the outcome; no profile folder outlives the run.
    ASSERT_EQ(job.listed().size(), 1u) << c.name;
    // The one entry left is the output folder.
    EXPECT_EQ(qmtest::dir_names(temp).size(), 1u) << c.name;
    job.cleanup();
    EXPECT_EQ(qmtest::dir_names(temp), std::vector<std::string>{}) << c.name;
  }
}

TEST_F(Convert, AConverterThatCannotStart) {
  // The program is passed straight to the conversion, because the search would skip a file without
  // execute permission. The start itself then fails and the system's reason must reach the
  // message.
  qmtest::write_bytes(tmp / "noexec", "");
  engine::ConvDirs job;
  const std::string prog = (tmp / "noexec").string();
  const std::string msg =
      error_of([&] { (void)engine::_convert_doc_to_docx(legacy("a.doc").string(), prog, docs.string(), &job); });
  EXPECT_TRUE(msg.starts_with("调用 LibreOffice 失败：")) << msg;
  EXPECT_NE(msg.find(prog), std::string::npos) << msg;
  EXPECT_NE(msg.find("Permission denied"), std::string::npos) << msg;
  job.cleanup();
  EXPECT_EQ(qmtest::dir_names(temp), std::vector<std::string>{});
}

TEST_F(Convert, TheTimeOutKillsTheConverterAndItsChildren) {
  set_timeout(2s);
  const fs::path pids = tmp / "pids";
  // The converter starts a grandchild that keeps the output pipes open, and
  // both sleep far past the limit.
  fake_soffice("echo $$ > '" + pids.string() + "'\nsleep 300 &\necho $! >> '" + pids.string() +
               "'\necho started\nsleep 300\n");
  engine::ConvDirs job;
  const auto start = std::chrono::steady_clock::now();
  const std::string msg = error_of([&] { (void)engine::normalize_input(legacy("slow.doc").string(), &job); });
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(msg, "调用 LibreOffice 失败：转换超过 2 秒仍未结束，已终止。");
  // Far above the 2-second limit to allow for slow machines, yet far below the 300-second sleeps.
  // Waiting for the grandchild to close the pipes would break it.
  EXPECT_LT(took, 20s);
  // The two numbers are the script's own process and its background sleep.
  const std::vector<std::string> ids = pyc::split(qmtest::read_bytes(pids));
  ASSERT_EQ(ids.size(), 2u);
  for (const std::string& id : ids) {
    pid_t pid = 0;
    std::from_chars(id.data(), id.data() + id.size(), pid);
    bool gone = false;
    // A killed process may take a moment to disappear, so this polls up to 200 times at 10 ms,
    // about 2 seconds.
    for (int i = 0; i < 200 && !gone; ++i) {
      gone = !alive(pid);
      if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << "still running: " << id;
  }
  job.cleanup();
  EXPECT_EQ(qmtest::dir_names(temp), std::vector<std::string>{});
}

// --- conversion folders -------------------------------------------------------------------

TEST_F(Convert, ConversionFoldersBelongToTheirJob) {
  const fs::path docx = small_docx("made.docx");
  fake_soffice("cp '" + docx.string() + "' \"$6/out.docx\"\n");
  const fs::path in = legacy("t.doc");
  engine::ConvDirs a;
  const std::string from_a = engine::normalize_input(in.string(), &a).path;
  std::string from_b;
  {
    engine::ConvDirs b;
    from_b = engine::normalize_input(in.string(), &b).path;
    // One job's cleanup leaves the other's converted file readable.
    engine::cleanup_conv_dirs(&a);
    EXPECT_FALSE(fs::exists(from_a));
    EXPECT_TRUE(engine::_is_valid_docx(from_b));
  }
  // A job's list that goes away removes what it still holds.
  EXPECT_FALSE(fs::exists(fs::path(from_b).parent_path()));

  // Without a list the process-wide one is used; its cleanup removes its
  // folders newest first, copes with one deleted by hand, and never follows
  // a link listed in it.
  const std::string first = engine::normalize_input(in.string()).path;
  const std::string second = engine::normalize_input(in.string()).path;
  // Folders are listed in the order they were made, which the two comparisons below rely on.
  const std::vector<std::string> listed = engine::_conv_dirs().listed();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(fs::path(first).parent_path().string(), listed[0]);
  EXPECT_EQ(fs::path(second).parent_path().string(), listed[1]);
  fs::remove_all(listed[0]);
  fs::create_directory(tmp / "victim");
  qmtest::write_bytes(tmp / "victim" / "keep.txt", "keep");
  // The link sits in the temporary folder under a conversion folder's prefix. Cleanup has to
  // remove the link itself and leave the target's content, so keep.txt must survive while the
  // temporary folder ends up empty.
  fs::create_directory_symlink(tmp / "victim", temp / "vbk_conv_link");
  engine::_track_conv_dir((temp / "vbk_conv_link").string());
  EXPECT_NO_THROW(engine::cleanup_conv_dirs());
  EXPECT_EQ(engine::_conv_dirs().listed(), std::vector<std::string>{});
  EXPECT_EQ(qmtest::dir_names(temp), std::vector<std::string>{});
  EXPECT_EQ(qmtest::read_bytes(tmp / "victim" / "keep.txt"), "keep");
  // With the list already empty, a repeated cleanup must do nothing.
  EXPECT_NO_THROW(engine::cleanup_conv_dirs());
  EXPECT_TRUE(fs::exists(in));
}

// --- the real LibreOffice ----------------------------------------------------------------

// Whether python-docx opens the package and finds paragraphs, and the
// number of comments in its comments part.
std::string python_docx_view(const std::string& docx) {
  // The path travels on standard input, so spaces and non-ASCII characters need no quoting. A
  // package without a comments part prints 0 as its count.
  return qmtest::py_run_site(
      "import sys, docx\n"
      "d = docx.Document(sys.stdin.read())\n"
      "ns = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'\n"
      "n = 0\n"
      "for rel in d.part.rels.values():\n"
      "    if rel.reltype.endswith('/comments'):\n"
      "        from lxml import etree\n"
      "        n = len(etree.fromstring(rel.target_part.blob).findall(ns + 'comment'))\n"
      "print(len(d.paragraphs) > 0, n)\n",
      docx);
}

class RealConvert : public Convert {
 protected:
  void SetUp() override {
    Convert::SetUp();
    // Drops `bin` from PATH. `emplace` first destroys the earlier object, which restores the
    // original PATH, and only then saves it again, so TearDown still returns to the true original.
    path_env.emplace("PATH", "/usr/bin:/bin");
  }
};

TEST_F(RealConvert, TheLegacyTemplateBecomesADocxWithItsComments) {
  QM_REQUIRE_SOFFICE();
  QM_REQUIRE_CORPUS();
  QM_REQUIRE_PYTHON();
  const fs::path source = qmtest::corpus_path("templates/dlnu-master-2023-legacy.doc");
  const std::string bytes = qmtest::read_bytes(source);
  // The first name takes the extension route and also has a space and non-ASCII characters. The
  // second can only be recognised by its signature.
  for (const char* name : {"模板 legacy.doc", "by-signature.dat"}) {
    SCOPED_TRACE(name);
    const fs::path copy = docs / name;
    fs::copy_file(source, copy);
    engine::ConvDirs job;
    const engine::NormalizedInput got = engine::normalize_input(copy.string(), &job);
    EXPECT_EQ(got.note, kNote);
    EXPECT_TRUE(fs::path(got.path).parent_path().filename().string().starts_with("vbk_conv_")) << got.path;
    EXPECT_TRUE(engine::_is_valid_docx(got.path));
    EXPECT_EQ(python_docx_view(got.path), "True 39\n");
    EXPECT_EQ(qmtest::read_bytes(copy), bytes);
    job.cleanup();
    EXPECT_EQ(qmtest::dir_names(temp), std::vector<std::string>{});
  }
  EXPECT_EQ(qmtest::read_bytes(source), bytes);
}

TEST_F(RealConvert, ARunningLibreOfficeOfTheSameHomeDoesNotTakeTheRequest) {
  QM_REQUIRE_SOFFICE();
  QM_REQUIRE_CORPUS();
  QM_REQUIRE_PYTHON();
  const fs::path home = tmp / "home";
  fs::create_directory(home);
  // Set before the instance starts, so that it and the later conversion inherit the same home and
  // would share a default profile.
  ScopedEnv home_env("HOME", home.string());
  // A headless instance in its own session holds the default profile.
  const fs::path pid_file = tmp / "office.pid";
  // `setsid` gives the shell its own session and process group, and `exec` keeps its process
  // number. The number in the file therefore names the whole group, which the last line kills.
  pyc::spawn_detached({"setsid", "sh", "-c",
                       "echo $$ > '" + pid_file.string() + "'; exec /usr/bin/soffice --headless --norestore"});
  bool held = false;
  // Waits at most 600 times 50 ms, 30 seconds, for the lock file in either of two places.
  // Converting earlier would not test the clash.
  for (int i = 0; i < 600 && !held; ++i) {
    std::error_code ec;
    held = fs::exists(home / ".config" / "libreoffice" / "4" / "user" / ".lock", ec) ||
           fs::exists(home / ".config" / "libreoffice" / "4" / ".lock", ec);
    if (!held) std::this_thread::sleep_for(50ms);
  }
  // Not fatal on purpose: a return here would skip the kill at the end and leave the instance
  // running.
  EXPECT_TRUE(held) << "the running instance never locked its profile";
  const fs::path copy = docs / "t.doc";
  fs::copy_file(qmtest::corpus_path("templates/dlnu-master-2023-legacy.doc"), copy);
  engine::ConvDirs job;
  std::string converted;
  // If this throws, `converted` stays empty and the validity check fails too, while the test still
  // goes on to its cleanup.
  EXPECT_NO_THROW(converted = engine::normalize_input(copy.string(), &job).path);
  EXPECT_TRUE(engine::_is_valid_docx(converted));
  job.cleanup();
  EXPECT_EQ(qmtest::dir_names(temp), std::vector<std::string>{});
  const std::string pid = pyc::strip(qmtest::read_bytes(pid_file));
  pid_t office = 0;
  std::from_chars(pid.data(), pid.data() + pid.size(), office);
  // The guard matters because a number that could not be read leaves 0, and `kill` with 0 would
  // hit the test's own group, while -1 would reach every process it may signal.
  if (office > 1) ::kill(-office, SIGKILL);
}

}  // namespace
