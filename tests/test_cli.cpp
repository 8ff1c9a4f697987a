// The command line, run as the built program: usage lines, the payloads of
// every outcome with their members in order, the exit statuses, the result
// file, outputs that name inputs, a closed standard output, the selfcheck,
// and check and profile on every real document of the corpus. The dispatcher's
// own helpers (wants_cli, the option reader, the unknown command, _metrics)
// are called in the test process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "format_checker/format_checker.hpp"
#include "format_profile/format_profile.hpp"
#include "pyc/args.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "pyc/json.hpp"
#include "pyc/proc.hpp"
#include "pyc/text.hpp"
#include "support/cli_proc.hpp"
#include "support/fixtures.hpp"
#include "support/py_oracle.hpp"
#include "support/node_files.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pyc::json::Json;

namespace {

const std::string kExe = QM_PROGRAM_EXE;

void make_thesis(const fs::path& p) { qmtest::make_small_thesis(p); }

using qmtest::keys_of;
using qmtest::Proc;

std::string one_line(const Json& j) { return pyc::json::dumps(j); }

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string direct_check(const std::vector<std::string>& argv) {
  std::ostringstream out;
  format_checker::main(argv, out);
  return out.str();
}
std::string direct_profile(const std::vector<std::string>& argv) {
  std::ostringstream out;
  format_profile::main(argv, out);
  return out.str();
}

class Cli : public ::testing::Test {
 protected:
  qmtest::TempDir tmp;
  // The fix error log goes to the test's own folder.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "TMPDIR=" + tmp.path().string()};

  // The program with `args`, working in the test's folder unless told.
  Proc run(std::vector<std::string> args, const fs::path& cwd = {}) {
    args.insert(args.begin(), kExe);
    return run_argv(args, cwd);
  }
  Proc run_argv(const std::vector<std::string>& argv, const fs::path& cwd = {},
                std::chrono::seconds limit = 300s) {
    const pyc::ProcResult r = pyc::run_process(argv, limit, cwd.empty() ? tmp.path() : cwd, &env);
    EXPECT_FALSE(r.timed_out) << "the program did not end within " << limit.count() << " s";
    return {r.status, r.out, r.err};
  }
  // The program with `args`, ended when it waits longer than a check takes
  // (for a FIFO that must never be waited on).
  Proc run_unwaiting(std::vector<std::string> args) {
    args.insert(args.begin(), kExe);
    return run_argv(args, {}, 60s);
  }

  // The payload on standard output: one JSON object and a line feed, the
  // text exactly as Python's json.dumps(..., ensure_ascii=False, indent=2)
  // writes the same value.
  Json payload(const Proc& r) {
    EXPECT_TRUE(r.out.ends_with("}\n")) << r.out << r.err;
    const auto j = pyc::json::loads(r.out);
    EXPECT_TRUE(j && j->is_object()) << r.out << r.err;
    if (!j || !j->is_object()) return Json::object();
    if (qmtest::py_available()) {
      EXPECT_EQ(r.out, qmtest::python_payload_text(r.out));
    }
    EXPECT_EQ(keys_of(*j).at(0), "ok");
    EXPECT_EQ(keys_of(*j).at(1), "cmd");
    return *j;
  }

  // The payload must be exactly `want` (values and member order).
  void expect_payload(const Proc& r, const Json& want, int status, const std::string& what) {
    EXPECT_EQ(r.status, status) << what << "\n" << r.out << r.err;
    EXPECT_EQ(one_line(payload(r)), one_line(want)) << what;
  }

  // An engine failure: the members in order, the error "Kind: message" and
  // a trace of at most six levels that ends with it.
  Json expect_failure(const Proc& r, const std::vector<std::string>& keys, const std::string& kind,
                      const std::string& what) {
    EXPECT_EQ(r.status, 1) << what << "\n" << r.out << r.err;
    const Json p = payload(r);
    EXPECT_EQ(keys_of(p), keys) << what;
    EXPECT_EQ(p.value("ok", true), false) << what;
    const std::string error = p.value("error", "");
    EXPECT_TRUE(error.starts_with(kind + ": ")) << what << ": " << error;
    const std::string tb = p.value("traceback", "");
    EXPECT_TRUE(tb.starts_with("Traceback (most recent call last):\n")) << what << ": " << tb;
    EXPECT_TRUE(tb.ends_with("\n" + error)) << what << ": " << tb;
    std::size_t levels = 0;
    for (std::size_t at = 0; (at = tb.find("\n  in ", at)) != std::string::npos; ++at) ++levels;
    EXPECT_GE(levels, 1u) << what;
    EXPECT_LE(levels, 6u) << what;
    return p;
  }

  fs::path log_path() const { return tmp / "vbk_fix_error.log"; }
};

// --- dispatcher helpers, in this process -----------------------------------------

TEST(CliHelpers, WantsCli) {
  using A = std::vector<std::string>;
  const std::vector<std::pair<A, bool>> cases = {
      {{}, false},
      {{"selfcheck"}, true},
      {{"check", "a.docx"}, true},
      {{"annotate"}, true},
      {{"fix"}, true},
      {{"profile"}, true},
      {{"thesis.docx"}, false},
      {{"thesis.docx", "check"}, false},
      {{"Fix"}, false},
      {{"Check"}, false},
      {{"--help"}, false},
      {{"check "}, false},
      {{""}, false},
  };
  for (const auto& [argv, want] : cases) EXPECT_EQ(cli::wants_cli(argv), want) << (argv.empty() ? "" : argv[0]);
}

TEST(CliHelpers, Opt) {
  using A = std::vector<std::string>;
  struct Case {
    A argv;
    const char* name;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {{"a.docx", "--out"}, "--out", std::nullopt},
      {{"a.docx", "--out", "--profile", "p.json"}, "--out", "--profile"},
      {{"a.docx", "--out", "x.docx", "--out", "y.docx"}, "--out", "x.docx"},
      {{"a.docx"}, "--out", std::nullopt},
      {{"a.docx", "--out", ""}, "--out", ""},
      {{"a.docx", "--out=x.docx"}, "--out", std::nullopt},
      {{"--out", "x"}, "--out", "x"},
      {{}, "--out", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pyc::args::value(c.argv, c.name), c.want);
}

TEST(CliHelpers, UnknownCommand) {
  std::ostringstream out, err;
  const std::vector<std::string> argv = {"frob", "x"};
  EXPECT_EQ(cli::main(argv, cli::Streams{out, err}), 2);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "unknown command: frob (available: check, fix, profile, selfcheck, annotate)\n");
  std::ostringstream out2, err2;
  EXPECT_EQ(cli::main(std::vector<std::string>{}, cli::Streams{out2, err2}), 2);
}

// _metrics against the same two searches made by Python's re.
TEST(CliHelpers, Metrics) {
  const std::vector<std::string> reports = {
      "",
      "- 正文段落：**12** ｜ 可选表格：**3** ｜ 图片：**1** ｜ 检出问题：**7**\n"
      "- 严重程度分布：🔴高危 **1** · 🟡中危 **2** · 🟢低危 **4**\n",
      // No issue: no severity line.
      "# 报告\n\n- 正文段落：**5** ｜ 可选表格：**0** ｜ 图片：**0** ｜ 检出问题：**0**\n\n- 🟢 **[低]** 未检测到\n",
      // Only the severity line.
      "- 严重程度分布：🔴高危 **0** · 🟡中危 **10** · 🟢低危 **0**\n",
      // Spread over lines: "." matches line ends.
      "正文段落：**1**\n\n表格：**2**\n检出问题：**3**\n高危\n**4**\n中危 **5**\n\n低危\u3000**6**",
      // The first match counts.
      "正文段落：**1** 表格：**2** 检出问题：**3** / 正文段落：**9** 表格：**9** 检出问题：**9**",
      // Unicode digits.
      "正文段落：**１２** ｜ 可选表格：**٣** ｜ 检出问题：**0**",
      // Broken forms.
      "正文段落：**x** ｜ 可选表格：**0** ｜ 检出问题：**0**",
      "正文段落：**1** ｜ 可选表格：**2**",
      "高危 **1** 中危 **2**",
  };
  for (const std::string& r : reports) {
    const Json m = cli::_metrics(r);
    EXPECT_EQ(keys_of(m), (std::vector<std::string>{"paragraphs", "tables", "issues", "high", "mid", "low"}));
    if (!qmtest::py_available()) continue;
    const std::string want = qmtest::py_run(
        "import sys, re, json\n"
        "t = sys.stdin.read()\n"
        "m = dict.fromkeys(['paragraphs', 'tables', 'issues', 'high', 'mid', 'low'])\n"
        "a = re.search(r'正文段落：\\*\\*(\\d+)\\*\\*.*?表格：\\*\\*(\\d+)\\*\\*.*?检出问题：\\*\\*(\\d+)\\*\\*', t, re.S)\n"
        "if a: m['paragraphs'], m['tables'], m['issues'] = (int(g) for g in a.groups())\n"
        "b = re.search(r'高危\\s*\\*\\*(\\d+)\\*\\*.*?中危\\s*\\*\\*(\\d+)\\*\\*.*?低危\\s*\\*\\*(\\d+)\\*\\*', t, re.S)\n"
        "if b: m['high'], m['mid'], m['low'] = (int(g) for g in b.groups())\n"
        "sys.stdout.write(json.dumps(m, ensure_ascii=False))\n",
        r);
    EXPECT_EQ(one_line(m), want) << r;
  }
}

// --- usage, not found, missing --out -------------------------------------------

TEST_F(Cli, NoArgumentsGiveTheUsageLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"check", "usage: check <docx> [--profile p.json] [--json-out f]"},
      {"annotate", "usage: annotate <docx> --out dst [--profile p.json] [--author 导师名] [--json-out f]"},
      {"fix", "usage: fix <docx> --out dst [--profile p.json] [--no-refs] [--json-out f]"},
      {"profile", "usage: profile <template.docx> --out p.json [--json-out f]"},
  };
  for (const auto& [cmd, usage] : cases) {
    const Proc r = run({cmd});
    EXPECT_EQ(r.status, 2) << cmd;
    EXPECT_EQ(r.out, "") << cmd;
    EXPECT_EQ(r.err, usage + "\n") << cmd;
  }
  EXPECT_TRUE(listing(tmp.path()).empty());
}

TEST_F(Cli, ArgumentErrorsGiveAFailurePayloadAndStatus2) {
  fs::create_directory(tmp / "sub");
  auto fail = [](const char* cmd, const std::string& error) {
    Json j = Json::object();
    j["ok"] = false;
    j["cmd"] = cmd;
    j["error"] = error;
    return j;
  };
  struct Case {
    std::vector<std::string> args;
    Json want;
  };
  const std::vector<Case> cases = {
      {{"check", "missing.docx"}, fail("check", "not found: missing.docx")},
      {{"check", "sub"}, fail("check", "not found: sub")},
      {{"check", ""}, fail("check", "not found: ")},
      {{"check", "missing.docx", "--profile", "p.json"}, fail("check", "not found: missing.docx")},
      {{"profile", "--out", "p.json"}, fail("profile", "not found: --out")},
      {{"profile", "t.docx", "--out"}, fail("profile", "--out is required")},
      {{"profile", "t.docx", "--out", ""}, fail("profile", "--out is required")},
      {{"profile", "missing.docx", "--out", "p.json"}, fail("profile", "not found: missing.docx")},
      {{"profile", "sub", "--out", "p.json"}, fail("profile", "not found: sub")},
      {{"annotate", "x.docx"}, fail("annotate", "--out is required")},
      {{"annotate", "x.docx", "--out"}, fail("annotate", "--out is required")},
      {{"annotate", "x.docx", "--out", "", "--author", "a"}, fail("annotate", "--out is required")},
      {{"fix", "x.docx"}, fail("fix", "--out is required")},
      {{"fix", "x.docx", "--profile", "p.json", "--out"}, fail("fix", "--out is required")},
  };
  for (const Case& c : cases) {
    const Proc r = run(c.args);
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    expect_payload(r, c.want, 2, what);
    EXPECT_EQ(r.err, "") << what;
  }
  // Nothing was written.
  EXPECT_EQ(listing(tmp.path()), (std::vector<std::string>{"sub"}));
}

// --- engine failures ---------------------------------------------------------------

TEST_F(Cli, CheckFailuresAreStatus1WithATrace) {
  const fs::path doc = tmp / "t.docx";
  make_thesis(doc);
  qmtest::write_bytes(tmp / "a.doc", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 not a zip archive");
  qmtest::write_bytes(tmp / "bad.json", "{bad");
  qmtest::write_bytes(tmp / "arr.json", "[1, 2]");
  const std::vector<std::string> keys = {"ok", "cmd", "input", "profile", "error", "traceback"};
  struct Case {
    std::vector<std::string> args;
    std::string kind;
    Json profile;
  };
  const std::vector<Case> cases = {
      {{"check", "a.doc"}, "BadZipFile", nullptr},
      {{"check", "t.docx", "--profile", "none.json"}, "FileNotFoundError", "none.json"},
      {{"check", "t.docx", "--profile", "bad.json"}, "JSONDecodeError", "bad.json"},
      {{"check", "t.docx", "--profile", "arr.json"}, "ValueError", "arr.json"},
  };
  for (const Case& c : cases) {
    const Json p = expect_failure(run(c.args), keys, c.kind, c.args[1] + " " + c.kind);
    EXPECT_EQ(p.value("input", ""), c.args[1]);
    EXPECT_EQ(one_line(p["profile"]), one_line(c.profile));
    EXPECT_TRUE(p["traceback"].get<std::string>().starts_with("Traceback (most recent call last):\n  in cli.cmd_check\n"))
        << p["traceback"];
  }
  // A legacy Word file is not converted: it fails in the engine.
  const fs::path legacy = qmtest::corpus_path("templates/dlnu-master-2023-legacy.doc");
  if (fs::exists(legacy)) {
    fs::copy_file(legacy, tmp / "legacy.doc");
    const Proc r = run({"check", "legacy.doc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(keys_of(payload(r)), keys);
  }
  std::vector<std::string> want = {"a.doc", "arr.json", "bad.json", "t.docx"};
  if (fs::exists(legacy)) want.insert(want.begin() + 3, "legacy.doc");
  EXPECT_EQ(listing(tmp.path()), want);
}

TEST_F(Cli, AnnotateAndFixFailuresAreLoggedAndStatus1) {
  make_thesis(tmp / "t.docx");
  qmtest::write_bytes(tmp / "bad.docx", "PK\x03\x04 truncated");
  // annotate, with and without an author; a missing input is status 1 too.
  {
    const Json p = expect_failure(run({"annotate", "bad.docx", "--out", "a.docx", "--author", "导师"}),
                                  {"ok", "cmd", "input", "out", "profile", "author", "error", "traceback"},
                                  "BadZipFile", "annotate");
    EXPECT_EQ(p.value("input", ""), "bad.docx");
    EXPECT_EQ(p.value("out", ""), "a.docx");
    EXPECT_TRUE(p["profile"].is_null());
    EXPECT_EQ(p.value("author", ""), "导师");
  }
  {
    const Proc r = run({"annotate", "missing.docx", "--out", "a.docx", "--profile", "p.json"});
    const Json p = expect_failure(r, {"ok", "cmd", "input", "out", "profile", "author", "error", "traceback"},
                                  "FileNotFoundError", "annotate missing");
    EXPECT_TRUE(p["author"].is_null());
    EXPECT_EQ(p.value("profile", ""), "p.json");
    // The engine's echo of its log entry.
    EXPECT_EQ(r.err.find("[一键修正异常·已记录到 " + log_path().string() + "]\n"), 0u) << r.err;
  }
  // fix, every option that it reads.
  {
    const Proc r = run({"fix", "t.docx", "--out", "f.docx", "--profile", "p.json", "--author", "导师", "--three-line",
                       "--no-three-line", "--refs-out", "r.docx"});
    const Json p = expect_failure(r, {"ok", "cmd", "input", "out", "profile", "error", "traceback"},
                                  "FileNotFoundError", "fix");  // p.json is missing
    EXPECT_EQ(p.value("out", ""), "f.docx");
    EXPECT_NE(p["traceback"].get<std::string>().find("\n  in cli.cmd_fix\n"), std::string::npos);
  }
  // One log entry per run, each labelled as the attempt without the change report.
  const std::string log = qmtest::read_bytes(log_path());
  std::size_t entries = 0;
  for (std::size_t at = 0; (at = log.find(std::string(60, '=') + "\n", at)) != std::string::npos; ++at) ++entries;
  EXPECT_EQ(entries, 3u) << log;
  EXPECT_NE(log.find("\n尝试模式: 模板（无修改报告）\n"), std::string::npos);
  EXPECT_EQ(log.find("模板+修改报告"), std::string::npos);
  // Nothing beside the input and the log.
  EXPECT_EQ(listing(tmp.path()), (std::vector<std::string>{"bad.docx", "t.docx", "vbk_fix_error.log"}));
}

TEST_F(Cli, ProfileFailuresAreStatus1) {
  qmtest::write_bytes(tmp / "bad.docx", "PK\x03\x04 truncated");
  make_thesis(tmp / "t.docx");
  const std::vector<std::string> keys = {"ok", "cmd", "error", "traceback"};
  expect_failure(run({"profile", "bad.docx", "--out", "p.json"}), keys, "BadZipFile", "bad template");
  EXPECT_FALSE(fs::exists(tmp / "p.json"));
  // An output file that cannot be written.
  const Proc r = run({"profile", "t.docx", "--out", "no/such/p.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(keys_of(payload(r)), keys);
  EXPECT_EQ(listing(tmp.path()), (std::vector<std::string>{"bad.docx", "t.docx"}));
}

// --- successful runs -------------------------------------------------------------------

TEST_F(Cli, CheckReportIsTheCheckersOwn) {
  const fs::path doc = tmp / "论文 一.docx";
  make_thesis(doc);
  // Relative input, kept as given.
  const Proc rel = run({"check", "论文 一.docx"});
  ASSERT_EQ(rel.status, 0) << rel.out << rel.err;
  const Json p = payload(rel);
  EXPECT_EQ(keys_of(p), (std::vector<std::string>{"ok", "cmd", "input", "profile", "metrics", "report"}));
  EXPECT_EQ(p["ok"], true);
  EXPECT_EQ(p["cmd"], "check");
  EXPECT_EQ(p["input"], "论文 一.docx");
  EXPECT_TRUE(p["profile"].is_null());
  const std::string report = p["report"].get<std::string>();
  EXPECT_EQ(one_line(p["metrics"]), one_line(cli::_metrics(report)));
  // Chinese stands as itself; the report's line ends as \n.
  EXPECT_NE(rel.out.find("\"input\": \"论文 一.docx\""), std::string::npos);
  EXPECT_EQ(rel.out.find("\\u"), std::string::npos);
  EXPECT_NE(rel.out.find("\\n"), std::string::npos);
  EXPECT_EQ(rel.err, "");

  // The same text as the checker's entry on the same file.
  const Proc abs = run({"check", doc.string()});
  ASSERT_EQ(abs.status, 0);
  EXPECT_EQ(payload(abs)["report"].get<std::string>(), direct_check({"format_checker", doc.string()}));

  // With a profile made by the profile subcommand.
  ASSERT_EQ(run({"profile", doc.string(), "--out", "p.json"}).status, 0);
  const Proc with = run({"check", doc.string(), "--profile", "p.json"});
  ASSERT_EQ(with.status, 0) << with.out;
  const Json pw = payload(with);
  EXPECT_EQ(pw["profile"], "p.json");
  EXPECT_EQ(pw["report"].get<std::string>(),
            direct_check({"format_checker", doc.string(), "--profile", (tmp / "p.json").string()}));
  EXPECT_NE(pw["report"], p["report"]);
  EXPECT_EQ(listing(tmp.path()), (std::vector<std::string>{"p.json", "论文 一.docx"}));
}

TEST_F(Cli, CheckWithoutIssuesHasNoSeverityFigures) {
  qmtest::make_docx(tmp / "one.docx", "<w:p><w:r><w:t>正文</w:t></w:r></w:p>");
  const Proc r = run({"check", "one.docx"});
  ASSERT_EQ(r.status, 0);
  const Json p = payload(r);
  ASSERT_EQ(p["report"].get<std::string>().find("严重程度分布"), std::string::npos) << "fixture has issues";
  EXPECT_EQ(one_line(p["metrics"]),
            R"({"paragraphs": 1, "tables": 0, "issues": 0, "high": null, "mid": null, "low": null})");
}

TEST_F(Cli, ProfilePayloadCarriesTheSummaryAndTheText) {
  QM_REQUIRE_PYTHON();
  std::vector<fs::path> templates = {tmp / "模板.docx"};
  make_thesis(templates[0]);
  for (const char* name : {"templates/sjtu-undergrad-2026-with-comments.docx", "templates/dlnu-master-2018-sample.docx"})
    if (fs::exists(qmtest::corpus_path(name))) templates.push_back(qmtest::corpus_path(name));
  for (const fs::path& tpl : templates) {
    const Proc r = run({"profile", tpl.string(), "--out", "p.json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Json p = payload(r);
    EXPECT_EQ(keys_of(p), (std::vector<std::string>{"ok", "cmd", "template", "out", "brief", "profile_text"}));
    EXPECT_EQ(p["template"], tpl.string());
    EXPECT_EQ(p["out"], "p.json");
    const std::string file = qmtest::read_bytes(tmp / "p.json");
    EXPECT_EQ(p["profile_text"].get<std::string>(), file);
    EXPECT_EQ(file, direct_profile({"format-profile", tpl.string()}));
    // The summary as the profile says it.
    const std::string want = qmtest::py_run(
        "import sys, json\n"
        "p = json.loads(sys.stdin.read())\n"
        "b = {'heading_levels': sorted((p.get('headingStyles') or {}).keys()),\n"
        "     'has_body': bool(p.get('body')),\n"
        "     'body_style': (p.get('body') or {}).get('styleId'),\n"
        "     'levels': sorted((p.get('levels') or {}).keys()),\n"
        "     'annotation_count': p.get('comment_count', 0)}\n"
        "sys.stdout.write(json.dumps(b, ensure_ascii=False))\n",
        file);
    EXPECT_EQ(one_line(p["brief"]), want) << tpl;
  }
  const fs::path sjtu = qmtest::corpus_path("templates/sjtu-undergrad-2026-with-comments.docx");
  if (fs::exists(sjtu)) {
    const Json p = payload(run({"profile", sjtu.string(), "--out", "s.json"}));
    EXPECT_EQ(p["brief"]["annotation_count"], 8);  // the template's 8 comments
  }
}

// --- the result file -----------------------------------------------------------------------

TEST_F(Cli, JsonOutReceivesThePayloadWithoutTheFinalLineFeed) {
  make_thesis(tmp / "t.docx");
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{"check", "t.docx", "--json-out", "r.json"}, 0},
      {{"check", "missing.docx", "--json-out", "r.json"}, 2},
      {{"check", "t.docx", "--json-out", "r.json", "--profile", "none.json"}, 1},
      {{"profile", "t.docx", "--json-out", "r.json", "--out", "p.json"}, 0},
      {{"profile", "t.docx", "--json-out", "r.json"}, 2},
      {{"annotate", "t.docx", "--out", "a.docx", "--json-out", "r.json"}, 0},
      {{"fix", "t.docx", "--out", "f.docx", "--json-out", "r.json"}, 0},
      {{"selfcheck", "--json-out", "r.json"}, 0},
  };
  for (const Case& c : cases) {
    fs::remove(tmp / "r.json");
    const Proc r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1];
    payload(r);
    ASSERT_TRUE(fs::exists(tmp / "r.json")) << c.args[0];
    EXPECT_EQ(qmtest::read_bytes(tmp / "r.json") + "\n", r.out) << c.args[0] << " " << c.args[1];
  }
}

TEST_F(Cli, JsonOutThatCannotBeWrittenIsReportedOnly) {
  make_thesis(tmp / "t.docx");
  fs::create_directory(tmp / "dir");
  struct Case {
    std::vector<std::string> args;
    std::string path;
    int status;
    std::string errno_text;
  };
  const std::vector<Case> cases = {
      {{"check", "t.docx"}, "nodir/r.json", 0, "[Errno 2] No such file or directory: 'nodir/r.json'"},
      {{"check", "missing.docx"}, "nodir/r.json", 2, "[Errno 2] No such file or directory: 'nodir/r.json'"},
      {{"selfcheck"}, "nodir/r.json", 0, "[Errno 2] No such file or directory: 'nodir/r.json'"},
      {{"check", "t.docx"}, "dir", 0, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--json-out", c.path});
    const Proc r = run(args);
    EXPECT_EQ(r.status, c.status) << c.path;
    payload(r);
    EXPECT_TRUE(r.err.starts_with("cannot write " + c.path + ": ")) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
    if (!c.errno_text.empty()) {
      EXPECT_EQ(r.err, "cannot write " + c.path + ": " + c.errno_text + "\n");
    }
  }
  EXPECT_FALSE(fs::exists(tmp / "nodir"));
  EXPECT_TRUE(fs::is_empty(tmp / "dir"));
  // "--json-out" as the last word: no file.
  const Proc r = run({"check", "t.docx", "--json-out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(listing(tmp.path()), (std::vector<std::string>{"dir", "t.docx"}));
}

TEST_F(Cli, JsonOutThroughALinkAndToAStream) {
  make_thesis(tmp / "t.docx");
  // A symbolic link is written through and stays a link.
  qmtest::write_bytes(tmp / "real.json", "old");
  fs::create_symlink("real.json", tmp / "link.json");
  const Proc r = run({"check", "t.docx", "--json-out", "link.json"});
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(fs::is_symlink(tmp / "link.json"));
  EXPECT_EQ(qmtest::read_bytes(tmp / "real.json") + "\n", r.out);
  // A stream (here the captured standard error) receives the payload itself.
  const Proc s = run({"check", "missing.docx", "--json-out", "/dev/stderr"});
  EXPECT_EQ(s.status, 2);
  EXPECT_EQ(s.err + "\n", s.out);
}

TEST_F(Cli, OutputsThatNameAnInputAreRefusedBeforeAnythingIsWritten) {
  make_thesis(tmp / "t.docx");
  make_thesis(tmp / "t_refs.docx");
  qmtest::write_bytes(tmp / "p.json", "{}");
  const std::string thesis = qmtest::read_bytes(tmp / "t.docx");
  // Made apart, the two packages may carry different times: each keeps its own bytes.
  const std::string refs_thesis = qmtest::read_bytes(tmp / "t_refs.docx");
  auto refused = [](const char* cmd, const std::string& path) {
    Json j = Json::object();
    j["ok"] = false;
    j["cmd"] = cmd;
    j["error"] = "--json-out must not name an input: " + path;
    return j;
  };
  // The result file may not land on a file of the command.
  const std::vector<std::pair<std::vector<std::string>, Json>> json_cases = {
      {{"check", "t.docx", "--json-out", "t.docx"}, refused("check", "t.docx")},
      {{"check", "t.docx", "--json-out", "./t.docx"}, refused("check", "./t.docx")},
      {{"check", "t.docx", "--profile", "p.json", "--json-out", "p.json"}, refused("check", "p.json")},
      {{"profile", "t.docx", "--out", "x.json", "--json-out", "t.docx"}, refused("profile", "t.docx")},
      {{"profile", "t.docx", "--out", "x.json", "--json-out", "x.json"}, refused("profile", "x.json")},
      {{"annotate", "t.docx", "--out", "a.docx", "--json-out", "t.docx"}, refused("annotate", "t.docx")},
      {{"fix", "t.docx", "--out", "f.docx", "--profile", "p.json", "--json-out", "p.json"}, refused("fix", "p.json")},
      {{"fix", "t.docx", "--out", "f.docx", "--json-out", "f_refs.docx"}, refused("fix", "f_refs.docx")},
  };
  for (const auto& [args, want] : json_cases) expect_payload(run(args), want, 2, args.back());

  // Output documents that name an input: the engine refuses (status 1).
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> keys;
  };
  const std::vector<std::string> fix_keys = {"ok", "cmd", "input", "out", "profile", "error", "traceback"};
  const std::vector<Case> cases = {
      {{"profile", "t.docx", "--out", "t.docx"}, {"ok", "cmd", "error", "traceback"}},
      {{"profile", "t.docx", "--out", "./t.docx"}, {"ok", "cmd", "error", "traceback"}},
      {{"annotate", "t.docx", "--out", "t.docx"},
       {"ok", "cmd", "input", "out", "profile", "author", "error", "traceback"}},
      {{"annotate", "t.docx", "--out", "p.json", "--profile", "p.json"},
       {"ok", "cmd", "input", "out", "profile", "author", "error", "traceback"}},
      {{"fix", "t.docx", "--out", "./t.docx"}, fix_keys},
      {{"fix", "t.docx", "--out", "f.docx", "--refs-out", "t.docx"}, fix_keys},
      {{"fix", "t.docx", "--out", "f.docx", "--profile", "p.json", "--refs-out", "p.json"}, fix_keys},
      // The default reference output (t_refs.docx) is the input itself.
      {{"fix", "t_refs.docx", "--out", "t.docx.tmp/../t.docx"}, fix_keys},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    const Json p = expect_failure(run(c.args), c.keys, "ValueError", what);
    EXPECT_NE(p.value("error", "").find("输出文件不能与输入文件相同"), std::string::npos) << what;
  }
  EXPECT_EQ(qmtest::read_bytes(tmp / "t.docx"), thesis);
  EXPECT_EQ(qmtest::read_bytes(tmp / "t_refs.docx"), refs_thesis);
  EXPECT_EQ(qmtest::read_bytes(tmp / "p.json"), "{}");
  // No attempt was made, so nothing was logged, and nothing new exists.
  EXPECT_EQ(listing(tmp.path()), (std::vector<std::string>{"p.json", "t.docx", "t_refs.docx"}));

  // Without the reference pass, --refs-out is not an output.
  const Proc r = run({"fix", "t.docx", "--out", "f.docx", "--no-refs", "--refs-out", "t.docx"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(payload(r).value("ok", false), true);
}

// --- outputs and inputs that are not regular files -------------------------------------

// "profile T --out NODE" for every kind of node: a character device or a FIFO
// with a reader receives the profile text and stays what it was (the brief is
// empty: a node is not read back); a full device and a FIFO without a reader
// fail the run (status 1, ok false), never answering ok; a folder, a block
// device and a socket are refused. The template never changes and no
// temporary file stays (the scratch folder is the program's TMPDIR too).
TEST_F(Cli, ProfileOntoNodesThatAreNotRegularFiles) {
  const qmtest::Nodes n = qmtest::make_nodes(tmp.path());
  make_thesis(tmp / "t.docx");
  const std::string tpl_bytes = qmtest::read_bytes(tmp / "t.docx");
  const std::string text = direct_profile({"format-profile", (tmp / "t.docx").string()});
  for (const auto& c : qmtest::output_cases(n, qmtest::shown_name)) {
    if (c.needs_devices && !n.devices) continue;
    SCOPED_TRACE(c.what);
    const std::string out = c.target.filename().string();
    std::optional<qmtest::FifoReader> reader;
    if (c.reader) reader.emplace(n.fifo);
    const Proc r = run_unwaiting({"profile", "t.docx", "--out", out});
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      const Json p = payload(r);
      EXPECT_EQ(p.value("ok", false), true);
      EXPECT_EQ(p.value("out", ""), out);
      EXPECT_EQ(one_line(p["brief"]), "{}");
      EXPECT_EQ(p.value("profile_text", ""), text);
    } else {
      const Json p = expect_failure(r, {"ok", "cmd", "error", "traceback"}, "OSError", c.what);
      EXPECT_EQ(p.value("error", ""), "OSError: " + c.error);
    }
    if (reader) {
      EXPECT_EQ(reader->finish(), text);
    }
    EXPECT_EQ(qmtest::node_kind(c.target), c.node);
    EXPECT_TRUE(qmtest::read_bytes(tmp / "t.docx") == tpl_bytes);
    EXPECT_EQ(listing(tmp.path()), n.names({"t.docx"}));
    EXPECT_TRUE(fs::is_empty(n.folder));
  }
  if (!n.devices) GTEST_SKIP() << n.skipped;
}

// A FIFO, a device or a folder as the thesis or the template is "not found"
// (status 2), as the profile an error naming it (status 1); the program never
// waits on the FIFO and reads no device.
TEST_F(Cli, InputsThatAreNotRegularFiles) {
  const qmtest::Nodes n = qmtest::make_nodes(tmp.path());
  make_thesis(tmp / "t.docx");
  const std::string doc_bytes = qmtest::read_bytes(tmp / "t.docx");
  for (const auto& c : qmtest::input_cases(n, qmtest::shown_name)) {
    if (c.needs_devices && !n.devices) continue;
    const std::string node = c.path.filename().string();
    SCOPED_TRACE(c.what);
    qmtest::FifoHolder holder(n.fifo, c.writer);
    expect_payload(run_unwaiting({"check", node}), Json{{"ok", false}, {"cmd", "check"}, {"error", "not found: " + node}},
                   2, "the thesis");
    expect_payload(run_unwaiting({"profile", node, "--out", "p.json"}),
                   Json{{"ok", false}, {"cmd", "profile"}, {"error", "not found: " + node}}, 2, "the template");
    const Json p = expect_failure(run_unwaiting({"check", "t.docx", "--profile", node}),
                                  {"ok", "cmd", "input", "profile", "error", "traceback"}, "OSError", "the profile");
    EXPECT_EQ(p.value("error", ""), "OSError: " + c.error);
    EXPECT_EQ(p.value("profile", ""), node);
    EXPECT_EQ(qmtest::node_kind(n.fifo), "fifo");
    EXPECT_TRUE(qmtest::read_bytes(tmp / "t.docx") == doc_bytes);
    EXPECT_EQ(listing(tmp.path()), n.names({"t.docx"}));
  }
  if (!n.devices) GTEST_SKIP() << n.skipped;
}

// "--json-out" keeps its own rule on every kind of node: written in place (a
// FIFO's reader receives the payload), and a failure goes to standard error
// while the status stays the subcommand's.
TEST_F(Cli, JsonOutOntoNodesThatAreNotRegularFiles) {
  const qmtest::Nodes n = qmtest::make_nodes(tmp.path());
  make_thesis(tmp / "t.docx");
  for (const auto& c : qmtest::output_cases(n, qmtest::shown_name)) {
    if (c.needs_devices && !n.devices) continue;
    const std::string name = c.target.filename().string();
    SCOPED_TRACE(c.what);
    std::optional<qmtest::FifoReader> reader;
    if (c.reader) reader.emplace(n.fifo);
    const Proc r = run_unwaiting({"check", "missing.docx", "--json-out", name});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.error.empty() ? "" : "cannot write " + name + ": " + c.error + "\n");
    if (reader) {
      EXPECT_EQ(reader->finish() + "\n", r.out);
    }
    EXPECT_EQ(qmtest::node_kind(c.target), c.node);
    EXPECT_EQ(listing(tmp.path()), n.names({"t.docx"}));
  }
  if (!n.devices) GTEST_SKIP() << n.skipped;
}

// --- streams -----------------------------------------------------------------------------

namespace {

// Starts the program with `args` and `env` in the folder `cwd`, its signals
// at their defaults and its outputs discarded; returns its process id.
pid_t start_program(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& cwd) {
  std::vector<std::string> argv = {kExe};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> arg_ptrs, env_ptrs;
  for (auto& a : argv) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  for (auto& e : env_copy) env_ptrs.push_back(e.data());
  env_ptrs.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    ::execve(kExe.c_str(), arg_ptrs.data(), env_ptrs.data());
    ::_exit(127);
  }
  return pid;
}

// Whether process `pid` holds a file open in `dir` (an unnamed one included).
bool holds_a_file_in(pid_t pid, const fs::path& dir) {
  std::error_code ec;
  const std::string prefix = dir.string() + "/";
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    if (pyc::readlink_text(e.path().c_str()).starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

// A fix ended by a signal while it writes its copy: for every terminating
// signal the program can catch, the status is 128 + the signal's number and
// the output folder holds nothing, neither a temporary file nor a part of
// the copy.
TEST_F(Cli, SignalsWhileAFixWritesLeaveNothingBehind) {
  // Many members, so that the copy takes a while to write.
  qmtest::Parts media;
  for (int i = 0; i < 40000; ++i) media.push_back({"word/media/m" + std::to_string(i) + ".bin", std::to_string(i)});
  qmtest::make_docx(tmp / "t.docx", "<w:p><w:r><w:t>正文</w:t></w:r></w:p>", media);
  fs::create_directory(tmp / "out");
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    const pid_t pid = start_program({"fix", "t.docx", "--out", "out/f.docx"}, env, tmp.path());
    ASSERT_GT(pid, 0);
    int status = 0;
    bool writing = false;
    for (auto until = std::chrono::steady_clock::now() + 120s; !writing && std::chrono::steady_clock::now() < until;) {
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      writing = holds_a_file_in(pid, tmp / "out");
      if (!writing) ::usleep(1000);
    }
    if (!writing) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "the fix never wrote its copy";
    }
    ::kill(pid, sig);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WIFEXITED(status)) EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    EXPECT_EQ(listing(tmp / "out"), std::vector<std::string>{});
  }
}

TEST_F(Cli, AClosedOutputKeepsTheSubcommandsStatus) {
  make_thesis(tmp / "t.docx");
  const fs::path status = tmp / "status";
  struct Case {
    std::string doc;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{"t.docx", "0\n"}, {"missing.docx", "2\n"}}) {
    // The reader takes one byte and goes; the status is the program's own.
    const Proc sh = run_argv({"/bin/sh", "-c", "{ \"$0\" check \"$1\" --json-out r.json; echo $? >\"$2\"; } | head -c1",
                             kExe, c.doc, status.string()});
    EXPECT_EQ(sh.status, 0) << sh.err;
    EXPECT_EQ(sh.out.size(), 1u);
    EXPECT_EQ(qmtest::read_bytes(status), c.want) << c.doc << sh.err;
    // The result file was written whole.
    const Proc plain = run({"check", c.doc});
    EXPECT_EQ(qmtest::read_bytes(tmp / "r.json") + "\n", plain.out) << c.doc;
  }
  // Standard output closed altogether.
  const Proc closed = run_argv({"/bin/sh", "-c", "\"$0\" check \"$1\" >&-; echo $?", kExe, "t.docx"});
  EXPECT_EQ(closed.out, "0\n") << closed.err;
}

// --- selfcheck -------------------------------------------------------------------------------

TEST_F(Cli, SelfcheckReportsTheProgramsSurroundings) {
  const Proc r = run({"selfcheck"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json p = payload(r);
  EXPECT_EQ(keys_of(p), (std::vector<std::string>{"ok", "cmd", "runtime", "platform", "executable", "argv0", "cwd",
                                                  "frozen", "docx_boot", "docx_lib", "docx_dir", "docx_templates_ok",
                                                  "header_create", "engine_import", "app_version"}));
  const fs::path program_dir = fs::canonical(kExe).parent_path();
  EXPECT_EQ(p["ok"], true);
  EXPECT_EQ(p["cmd"], "selfcheck");
  EXPECT_TRUE(p["runtime"].is_string() && !p["runtime"].get<std::string>().empty());
  EXPECT_EQ(p["platform"], "linux");
  EXPECT_EQ(p["executable"], fs::canonical(kExe).string());
  EXPECT_EQ(p["argv0"], kExe);
  EXPECT_EQ(p["cwd"], fs::canonical(tmp.path()).string());
  EXPECT_EQ(p["frozen"], false);
  const Json& boot = p["docx_boot"];
  ASSERT_TRUE(boot.is_object()) << boot;
  EXPECT_EQ(boot["templates_dir"], (program_dir / "docx" / "templates").string());
  EXPECT_EQ(boot["patched"].size(), 5u);
  EXPECT_EQ(boot["reasons"], Json::array());
  EXPECT_TRUE(boot["templates_ok"].is_number_integer() && boot["templates_ok"].get<int>() > 0) << boot;
  EXPECT_TRUE(p["docx_lib"].is_string());
  EXPECT_TRUE(p["docx_dir"].is_string());
  EXPECT_EQ(p["docx_templates_ok"], true);
  EXPECT_EQ(p["header_create"], "ok");
  EXPECT_EQ(p["engine_import"], "ok");
  EXPECT_EQ(p["app_version"], "1.1.66");
  EXPECT_EQ(r.err, "");
  // Words it does not read change nothing.
  EXPECT_EQ(run({"selfcheck", "--verbose", "x"}).out, r.out);
  EXPECT_TRUE(listing(tmp.path()).empty());
}

TEST_F(Cli, WithoutAWorkingFolder) {
  fs::create_directory(tmp / "gone");
  const Proc r = run_argv({"/bin/sh", "-c", "cd \"$1\" && rmdir \"$PWD\" && exec \"$0\" selfcheck", kExe,
                          (tmp / "gone").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json p = payload(r);
  EXPECT_EQ(p["cwd"], "");
  EXPECT_EQ(p["header_create"], "ok");
  EXPECT_EQ(p["engine_import"], "ok");
  // A relative result file there cannot be written; the payload still comes.
  const Proc j = run_argv({"/bin/sh", "-c", "mkdir g && cd g && rmdir \"$PWD\" && exec \"$0\" selfcheck --json-out r.json",
                          kExe});
  EXPECT_EQ(j.status, 0);
  EXPECT_EQ(payload(j)["cwd"], "");
  EXPECT_TRUE(j.err.starts_with("cannot write r.json: ")) << j.err;
  // The same for a check: a relative result file is no input.
  make_thesis(tmp / "t.docx");
  const Proc c = run_argv({"/bin/sh", "-c",
                           "mkdir g && cd g && rmdir \"$PWD\" && exec \"$0\" check \"$1\" --json-out r.json", kExe,
                           (tmp / "t.docx").string()});
  EXPECT_EQ(c.status, 0) << c.out;
  EXPECT_EQ(payload(c)["ok"], true);
  EXPECT_TRUE(c.err.starts_with("cannot write r.json: ")) << c.err;
}

TEST_F(Cli, FileNamesThatAreNotUtf8) {
  make_thesis(tmp / "t.docx");
  fs::copy_file(tmp / "t.docx", tmp / "\xFE.docx");
  const Proc missing = run({"check", "\xFF.docx"});
  expect_payload(missing, Json{{"ok", false}, {"cmd", "check"}, {"error", "not found: \xEF\xBF\xBD.docx"}}, 2,
                 "missing");
  const Proc found = run({"check", "\xFE.docx"});
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(payload(found)["input"], "\xEF\xBF\xBD.docx");
  // The selfcheck never fails: a working folder of any name.
  fs::create_directory(tmp / "d\xFF");
  const Proc self = run({"selfcheck"}, tmp / "d\xFF");
  EXPECT_EQ(self.status, 0) << self.err;
  EXPECT_EQ(payload(self)["cwd"], pyc::sanitize_utf8(fs::canonical(tmp / "d\xFF").string()));
}

// Decoy template folders: in the working folder and beside a link to the program.
void plant_decoys(const fs::path& root) {
  for (const fs::path& base : {root / "bin", root / "work"}) {
    fs::create_directories(base / "docx" / "templates");
    for (const char* f : {"default-header.xml", "default-footer.xml"})
      qmtest::write_bytes(base / "docx" / "templates" / f, "<decoy/>");
  }
  fs::create_symlink(kExe, root / "bin" / "quillmarr");
}

TEST_F(Cli, TemplatesAreNotTakenFromTheWorkingFolder) {
  plant_decoys(tmp.path());
  const Proc r = run({"selfcheck"}, tmp / "work");
  ASSERT_EQ(r.status, 0) << r.err;
  const Json p = payload(r);
  const fs::path program_dir = fs::canonical(kExe).parent_path();
  EXPECT_EQ(p["docx_boot"]["templates_dir"], (program_dir / "docx" / "templates").string());
  EXPECT_EQ(p["header_create"], "ok");
  // Started through a link, the program still knows its real file.
  const Proc l = run_argv({(tmp / "bin" / "quillmarr").string(), "selfcheck"}, tmp / "work");
  ASSERT_EQ(l.status, 0) << l.err;
  const Json pl = payload(l);
  EXPECT_EQ(pl["argv0"], (tmp / "bin" / "quillmarr").string());
  EXPECT_EQ(pl["executable"], fs::canonical(kExe).string());
}

// Trusted files come only from the executable's real folder, so a link to the
// program in another folder does not make that folder's templates trusted.
TEST_F(Cli, TemplatesAreNotTakenBesideALinkToTheProgram) {
  plant_decoys(tmp.path());
  const Proc r = run_argv({(tmp / "bin" / "quillmarr").string(), "selfcheck"}, tmp / "work");
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path program_dir = fs::canonical(kExe).parent_path();
  EXPECT_EQ(payload(r)["docx_boot"]["templates_dir"], (program_dir / "docx" / "templates").string());
}

// --- the corpus --------------------------------------------------------------------------------

TEST_F(Cli, CheckAndProfileOnEveryCorpusDocument) {
  const fs::path root = qmtest::corpus_path("");
  std::vector<fs::path> docs;
  if (fs::is_directory(root))
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file() && e.path().extension() == ".docx") docs.push_back(e.path());
  if (docs.empty()) GTEST_SKIP() << "no corpus at " << root;
  std::sort(docs.begin(), docs.end());
  for (const fs::path& doc : docs) {
    const Proc c = run({"check", doc.string()});
    EXPECT_EQ(c.status, 0) << doc << c.err;
    const Json pc = payload(c);
    EXPECT_EQ(pc.value("ok", false), true) << doc;
    EXPECT_TRUE(pc["metrics"]["paragraphs"].is_number_integer()) << doc;
    EXPECT_EQ(pc["report"].get<std::string>(), direct_check({"format_checker", doc.string()})) << doc;

    const Proc pr = run({"profile", doc.string(), "--out", "p.json"});
    EXPECT_EQ(pr.status, 0) << doc << pr.err;
    const Json pp = payload(pr);
    EXPECT_EQ(pp.value("ok", false), true) << doc;
    EXPECT_FALSE(pp["brief"].empty()) << doc;
    EXPECT_EQ(pp["profile_text"].get<std::string>(), qmtest::read_bytes(tmp / "p.json")) << doc;
    EXPECT_TRUE(pyc::json::loads(qmtest::read_bytes(tmp / "p.json"))) << doc;
  }
}

// A styles part cut in half and a main part that is no Word document fail
// check and profile alike (status 1, the part named), and nothing is written.
TEST_F(Cli, DamagedStylesAndForeignDocumentFailCheckAndProfile) {
  const std::string styles = qmtest::w_part(
      "styles", "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"a\"><w:name w:val=\"Normal\"/>"
                "<w:rPr><w:sz w:val=\"24\"/></w:rPr></w:style><w:style w:type=\"paragraph\" w:styleId=\"1\">"
                "<w:name w:val=\"heading 1\"/><w:basedOn w:val=\"a\"/></w:style>");
  const std::string body = qmtest::w_para("第一章 绪论", "1") + qmtest::w_para("正文。");
  qmtest::make_docx(tmp / "half.docx", body, {{"word/styles.xml", styles.substr(0, styles.size() / 2)}});
  qmtest::make_package(tmp / "foreign.docx", {{"[Content_Types].xml", qmtest::content_types_xml()},
                                              {"_rels/.rels", qmtest::kPackageRels},
                                              {"word/document.xml", qmtest::w_part("body", body)},
                                              {"word/styles.xml", styles}});
  struct Case {
    const char* doc;
    const char* kind;
    const char* message;  // the start of the error's message
  };
  const Case cases[] = {{"half.docx", "ParseError", "word/styles.xml: "},
                        {"foreign.docx", "ValueError", "word/document.xml: the root element is {"}};
  for (const Case& c : cases) {
    const std::string before = qmtest::read_bytes(tmp / c.doc);
    const Json check = expect_failure(run({"check", c.doc}), {"ok", "cmd", "input", "profile", "error", "traceback"},
                                      c.kind, std::string("check ") + c.doc);
    const std::string error = std::string(c.kind) + ": " + c.message;
    EXPECT_TRUE(check.value("error", "").starts_with(error)) << check.value("error", "");
    const Json profile =
        expect_failure(run({"profile", c.doc, "--out", "p.json"}), {"ok", "cmd", "error", "traceback"}, c.kind,
                       std::string("profile ") + c.doc);
    EXPECT_TRUE(profile.value("error", "").starts_with(error)) << profile.value("error", "");
    EXPECT_EQ(qmtest::read_bytes(tmp / c.doc), before);
  }
  EXPECT_EQ(listing(tmp.path()), (std::vector<std::string>{"foreign.docx", "half.docx"}));
}

}  // namespace
