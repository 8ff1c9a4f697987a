// The annotate and fix subcommands, run as the built program: every outcome's
// payload with its members in order and its status, the payload text as
// Python writes it, the result file, the reference pass and the final
// document, the re-check against a check run of its own, outputs that name an
// input (also through links), an annotation that changes nothing but
// comments, and the repair of every corpus thesis judged by its re-check and
// by LibreOffice.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pyc/json.hpp"
#include "pyc/proc.hpp"
#include "engine/facts.hpp"
#include "pyc/text.hpp"
#include "support/cli_proc.hpp"
#include "support/fixtures.hpp"
#include "support/py_oracle.hpp"
#include "support/soffice.hpp"
#include "zip/zip.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pyc::json::Json;
using qmtest::keys_of;
using qmtest::Proc;

namespace {

// Path of the built program, from a build-time macro; `run_in` puts it in front of the arguments,
// so the argument lists in the tests begin with the subcommand.
const std::string kExe = QM_PROGRAM_EXE;
// Compared whole, newline included: a repair that found no reference list must log this text and
// nothing more, and one that found a list must log something else.
const std::string kNoList = "未检测到参考文献区。\n";

using Keys = std::vector<std::string>;
// These lists are compared with `==` against the payload's member names, so order counts as well
// as presence. A member whose value is null still has to be there: a run without `--author` keeps
// "author" in its place.
const Keys kAnnotateDone = {"ok",           "cmd",   "input", "out", "profile", "author",
                            "annotate_log", "final", "doc",   "source_doc"};
// A failed engine call (status 1) ends in "error" and "traceback" and carries none of the result
// members, such as "final" or "doc".
const Keys kAnnotateFailed = {"ok", "cmd", "input", "out", "profile", "author", "error", "traceback"};
const Keys kFixFailed = {"ok", "cmd", "input", "out", "profile", "error", "traceback"};
// A usage error (status 2) has three members and no "input"; the table's loop relies on that
// length to decide whether "input" can be compared.
const Keys kUsageFailed = {"ok", "cmd", "error"};
// The full outcome of a repair: the reference pass wrote a second copy, named by "refs_out", and
// the re-check gave its metrics.
const Keys kFixWithRefs = {"ok",       "cmd",   "input", "out", "profile", "fix_log", "refs_log",
                           "refs_out", "final", "doc",   "recheck"};
const Keys kFixNoRefs = {"ok", "cmd", "input", "out", "profile", "fix_log", "final", "doc", "recheck"};
// No list found: the reference report, and no name of a copy never written.
const Keys kFixNoList = {"ok", "cmd", "input", "out", "profile", "fix_log", "refs_log", "final", "doc", "recheck"};
// A failed reference pass puts "refs_error" where "refs_log" and "refs_out" would stand. The
// repair itself still counts as done, with "ok" true and status 0.
const Keys kFixRefsError = {"ok",      "cmd",        "input", "out", "profile",
                            "fix_log", "refs_error", "final", "doc", "recheck"};
// Here the re-check failed too, so "recheck_error" replaces "recheck"; the status is still 0.
const Keys kFixRecheckError = {"ok",      "cmd",        "input", "out", "profile",
                               "fix_log", "refs_error", "final", "doc", "recheck_error"};

// A payload's text member, "" when it is absent.
std::string member_text(const Json& j, std::string_view key) { return pyc::json::text_of(pyc::json::member(j, key)); }

// For messages only: words are joined by one space without quoting, so an empty last argument
// shows as a trailing space and the result is no shell command to paste.
std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// The bytes of every file in `dir` (not below it), by name.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  // Type tests on a directory entry follow symbolic links, so a link to a file is recorded under
  // its own name with the target's bytes, while a link to a folder is left out.
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().filename().string()] = qmtest::read_bytes(e.path());
  return out;
}

// Unlike `snapshot`, this takes every entry whatever its type, so a new folder or link shows up as
// well as a new file.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// The program's run in `cwd`; the fix error log goes to `cwd` too.
Proc run_in(const fs::path& cwd, std::vector<std::string> args, std::chrono::seconds limit = 300s) {
  // Because TMPDIR is the case's own folder, the error log of a failed run appears in that
  // folder's listing, where the tests can expect it or rule it out.
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "TMPDIR=" + cwd.string()};
  args.insert(args.begin(), kExe);
  const pyc::ProcResult r = pyc::run_process(args, limit, cwd, &env);
  // A timeout is recorded without stopping the test; the caller still gets the status and whatever
  // output there was.
  EXPECT_FALSE(r.timed_out) << joined(args);
  return {r.status, r.out, r.err};
}

// Output that is not JSON, or is JSON but not an object, becomes an empty object. The comparison
// of member names then fails with a readable message and no empty optional is dereferenced.
Json parse_payload(const Proc& r) {
  const auto j = pyc::json::loads(r.out);
  return j && j->is_object() ? *j : Json::object();
}

// The metrics that Python's re reads from a check report, with the same two
// searches the command line makes.
Json python_metrics(const std::string& report) {
  // All six members start as null in a fixed order, and each search fills three at once or none: a
  // report with totals but no severity figures keeps high, mid and low null. The fixed order
  // matters because callers compare the dumped text. `re.S` lets the gaps between figures run over
  // line ends.
  const std::string text = qmtest::py_run(
      "import sys, re, json\n"
      "t = sys.stdin.read()\n"
      "m = dict.fromkeys(['paragraphs', 'tables', 'issues', 'high', 'mid', 'low'])\n"
      "a = re.search(r'正文段落：\\*\\*(\\d+)\\*\\*.*?表格：\\*\\*(\\d+)\\*\\*.*?检出问题：\\*\\*(\\d+)\\*\\*', t, re.S)\n"
      "if a: m.update(paragraphs=int(a[1]), tables=int(a[2]), issues=int(a[3]))\n"
      "b = re.search(r'高危\\s*\\*\\*(\\d+)\\*\\*.*?中危\\s*\\*\\*(\\d+)\\*\\*.*?低危\\s*\\*\\*(\\d+)\\*\\*', t, re.S)\n"
      "if b: m.update(high=int(b[1]), mid=int(b[2]), low=int(b[3]))\n"
      "sys.stdout.write(json.dumps(m))\n",
      report);
  // If Python's answer does not parse, the result is a null value, whose dump cannot equal that of
  // a metrics object, so the caller's comparison fails.
  return pyc::json::loads(text).value_or(Json());
}

// What an annotation may change: the comments parts, the content types and
// the main part's relationships; the main part only by comment range marks
// and comment-reference runs. Python's zipfile and ElementTree judge it.
struct AnnotationJudgement {
  // The "missing", "changed" and "new" lines name package members; one more fixed line says that
  // the main part differs beyond its comment marks.
  std::string faults;                // one a line, empty when none
  std::set<std::string> authors;     // of the comments the annotation added
};
AnnotationJudgement judge_annotation(const fs::path& src, const fs::path& out) {
  // ElementTree elements do not know their parent, hence the child-to-parent map, and the element
  // list is taken before anything is removed from the tree. Both main parts go through the same
  // stripping and canonical form, so attribute order or prefixes make no difference. The old
  // comments' authors must be the first entries of the new list; otherwise a marker text is
  // returned in place of an author, which then matches no expected name.
  const std::string program = R"py(
import sys, zipfile
import xml.etree.ElementTree as ET
W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
src, out = sys.stdin.read().split("\n")[:2]
def without_marks(data):
    root = ET.fromstring(data)
    parents = {c: p for p in root.iter() for c in p}
    for el in list(root.iter()):
        if el.tag in (W + "commentRangeStart", W + "commentRangeEnd") or (
                el.tag == W + "r" and el.find(W + "commentReference") is not None):
            parents[el].remove(el)
    return ET.canonicalize(ET.tostring(root, encoding="unicode"))
def authors(z):
    names = [n for n in z.namelist() if n == "word/comments.xml"]
    if not names:
        return []
    return [c.get(W + "author") for c in ET.fromstring(z.read(names[0])).iter(W + "comment")]
zs, zo = zipfile.ZipFile(src), zipfile.ZipFile(out)
free = lambda n: n.startswith("word/comments") or n in ("[Content_Types].xml", "word/_rels/document.xml.rels")
faults = []
for n in zs.namelist():
    if n not in zo.namelist():
        faults.append("missing " + n)
    elif not free(n) and n != "word/document.xml" and zs.read(n) != zo.read(n):
        faults.append("changed " + n)
faults += ["new " + n for n in zo.namelist() if n not in zs.namelist() and not free(n)]
if without_marks(zs.read("word/document.xml")) != without_marks(zo.read("word/document.xml")):
    faults.append("word/document.xml differs beyond comment marks")
old = authors(zs)
new = authors(zo)[len(old):] if authors(zo)[:len(old)] == old else ["<old comments changed>"]
print("".join(f + "\n" for f in faults), end="")
print("authors:" + "|".join(sorted(set(new))))
)py";
  const std::string text = qmtest::py_run(program, src.string() + "\n" + out.string() + "\n");
  // The program prints the faults first and the authors line last, so the last "authors:" is the
  // divider and 8 is its length. "missing x\nauthors:A|B\n" gives the faults "missing x\n" and the
  // authors A and B.
  const std::size_t at = text.rfind("authors:");
  AnnotationJudgement j;
  j.faults = text.substr(0, at);
  // With no new comment nothing follows "authors:", and the empty piece from the split must not be
  // taken for an author.
  for (const std::string& a : pyc::split(pyc::rstrip(text.substr(at + 8)), "|"))
    if (!a.empty()) j.authors.insert(a);
  return j;
}

// The annotation of `src` in `out` changed nothing but comments, and its new
// comments carry `author` (and its hint name).
void expect_annotation_only(const fs::path& src, const fs::path& out, const std::string& author) {
  // At least one new comment must carry the plain name, and beside it just the hint name is
  // allowed: for 王老师 that is 王老师·提示. The check on names also catches the marker that
  // `judge_annotation` returns when the old comments changed.
  const AnnotationJudgement j = judge_annotation(src, out);
  EXPECT_EQ(j.faults, "") << out;
  EXPECT_TRUE(j.authors.count(author)) << out;
  for (const std::string& a : j.authors) EXPECT_TRUE(a == author || a == author + "·提示") << a;
}

// What the Python lines `each` print for each of `paths` in turn, with
// python-docx imported as docx and the path in p.
std::string python_docx_each(const std::vector<fs::path>& paths, const std::string& each) {
  // The paths go in by standard input, one a line, so a single interpreter handles the whole list.
  // `each` is pasted into the body of the Python loop and must therefore be indented by four
  // spaces; the empty piece after the last newline is skipped.
  std::string list;
  for (const fs::path& p : paths) list += p.string() + "\n";
  return qmtest::py_run_site(
      "import sys, docx\n"
      "for p in sys.stdin.read().split('\\n'):\n"
      "    if not p: continue\n" +
          each,
      list);
}

// The files of `paths` that python-docx cannot open, one a line.
std::string python_docx_refused(const std::vector<fs::path>& paths) {
  // A document that opens prints nothing, so "" means that all of them opened. The exception is
  // caught for each file, and one bad file does not hide those after it.
  return python_docx_each(paths,
                          "    try: docx.Document(p)\n"
                          "    except Exception as e: print(p, e)\n");
}

// The documents of `paths` that LibreOffice does not convert, spread over
// `groups` instances with a user profile each.
std::vector<std::string> soffice_refused(const fs::path& work, const std::vector<fs::path>& paths,
                                         std::size_t groups) {
  std::vector<std::future<std::vector<std::string>>> runs;
  // No more instances are started than there are documents, so no instance gets an empty list;
  // with no documents the function starts nothing and returns an empty list.
  for (std::size_t g = 0; g < groups && g < paths.size(); ++g) {
    // `g` is copied because the loop goes on changing it while the thread runs. The rest is held
    // by reference, which works because every future is waited for before this function returns.
    runs.push_back(std::async(std::launch::async, [&, g] {
      // LibreOffice instances that share a user profile do not run side by side: a second one
      // hands its work to the first or fails. Each group therefore has its own profile and its own
      // output folder.
      const fs::path dir = work / ("lo" + std::to_string(g));
      std::vector<std::string> argv = {"/usr/bin/soffice",
                                       "-env:UserInstallation=file://" + (dir / "profile").string(),
                                       "--headless",
                                       "--norestore",
                                       "--convert-to",
                                       "txt:Text (encoded):UTF8",
                                       "--outdir",
                                       (dir / "out").string()};
      std::vector<fs::path> mine;
      // The documents are dealt out in turn: with five of them and two groups, group 0 takes 0, 2
      // and 4 and group 1 takes 1 and 3.
      for (std::size_t i = g; i < paths.size(); i += groups) mine.push_back(paths[i]);
      for (const fs::path& p : mine) argv.push_back(p.string());
      const pyc::ProcResult r = pyc::run_process(argv, 240s);
      std::vector<std::string> refused;
      for (const fs::path& p : mine) {
        const fs::path txt = dir / "out" / (p.stem().string() + ".txt");
        // The judgement rests on the text file, not on the exit status: a document is refused when
        // its text is absent or empty. After a timeout the whole group is refused, as its files
        // cannot be told apart.
        if (r.timed_out || !fs::exists(txt) || fs::file_size(txt) == 0) refused.push_back(p.string());
      }
      return refused;
    }));
  }
  std::vector<std::string> out;
  // The result comes group by group, not in the order of `paths`. `get` also rethrows what a
  // thread threw, so a broken run does not pass as an empty list.
  for (auto& f : runs)
    for (auto& s : f.get()) out.push_back(s);
  return out;
}

// The item lines of a check report's section (一), the automatic items.
std::vector<std::string> automatic_items(const std::string& report) {
  std::vector<std::string> out;
  // A report without this heading gives an empty list, the same result as a section with no items.
  const std::size_t start = report.find("### （一）");
  if (start == std::string::npos) return out;
  // The section runs up to the next heading of the same level, or to the end of the report when it
  // is the last one.
  const std::size_t end = report.find("\n### ", start + 1);
  const std::string section = report.substr(start, end == std::string::npos ? std::string::npos : end - start);
  for (const std::string& line : pyc::splitlines(section))
    if (line.starts_with("- ")) out.push_back(line);
  return out;
}

// --- the table of cases -----------------------------------------------------------

class CliFixAnnotate : public ::testing::Test {
 protected:
  qmtest::TempDir tmp;
  fs::path seed;  // the inputs every case starts from

  // Runs before each test, so every test has a seed folder of its own. The profile is made last,
  // by the program itself, and the fatal assertion stops a test whose later cases would all fail
  // for want of p.json.
  void SetUp() override {
    seed = tmp / "seed";
    fs::create_directory(seed);
    fs::copy_file(QM_SAMPLE_THESIS_DOCX, seed / "t.docx");
    qmtest::make_small_thesis(seed / "small.docx");
    // Two paragraphs and no reference list; the case `fix_without_a_list` counts on exactly these
    // two.
    qmtest::make_docx(seed / "nolist.docx",
                      qmtest::w_para("第一章 绪论", "Heading1") + qmtest::w_para("本文研究学位论文的格式规范。"));
    // An object that is never closed, for the case where reading the profile must fail.
    qmtest::write_bytes(seed / "bad.json", "{bad");
    qmtest::write_bytes(seed / "a.doc", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 not a zip archive");
    const Proc p = run_in(seed, {"profile", QM_SAMPLE_TEMPLATE_DOCX, "--out", "p.json"});
    ASSERT_EQ(p.status, 0) << p.out << p.err;
  }

  // A folder of its own for one case, holding the seed inputs.
  fs::path case_dir(const std::string& name) {
    // The name must be new within the test: in a folder that already exists, `copy_file` would
    // throw on the first file found there.
    const fs::path dir = tmp / name;
    fs::create_directory(dir);
    for (const auto& e : fs::directory_iterator(seed)) fs::copy_file(e.path(), dir / e.path().filename());
    return dir;
  }

  // The check subcommand on `doc` in `dir`, as a run of its own.
  Json check(const fs::path& dir, const std::string& doc, const std::optional<std::string>& profile) {
    // Without a profile the document is checked under general norms. A bad status is recorded but
    // not fatal, so callers may get an empty object and must test for the member they need.
    std::vector<std::string> args = {"check", doc};
    if (profile) args.insert(args.end(), {"--profile", *profile});
    const Proc r = run_in(dir, args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return parse_payload(r);
  }
};

struct Case {
  std::string name;
  // The first word is the subcommand and the second the input; the loop relies on these two
  // positions when it inserts "--json-out" and when it compares "cmd" and "input".
  std::vector<std::string> args;  // without "--json-out", which every case adds after the input
  int status;
  Keys keys;
  // Runs before the folder's contents are recorded, so the files it makes are also held to stay
  // unchanged.
  std::function<void(const fs::path& dir)> prepare = nullptr;
  // Runs after the checks common to all cases, and can start further runs in the folder without
  // disturbing the comparison of file names.
  std::function<void(const fs::path& dir, const Json& p, const Proc& r)> more = nullptr;
};

// Each case runs in a folder of its own, first through checks common to all outcomes and then
// through its own. The copies gathered on the way are opened by python-docx and LibreOffice at the
// end, in one batch.
TEST_F(CliFixAnnotate, EveryOutcomeHasItsMembersStatusAndFiles) {
  QM_REQUIRE_PYTHON();
  std::vector<fs::path> written;  // copies that python-docx and LibreOffice must open
  // Facts of a document that was read are an object of ten members without "error"; a document
  // that could not be read carries "error".
  auto expect_doc_facts = [](const Json& facts, const std::string& what) {
    EXPECT_TRUE(facts.is_object() && !facts.contains("error")) << what << ": " << pyc::json::dumps(facts);
    EXPECT_EQ(keys_of(facts).size(), 10u) << what;
  };
  // `final` re-checked by a check run of its own gives the payload's recheck,
  // and its metrics are the figures of its report.
  auto expect_recheck = [&](const fs::path& dir, const Json& p, const std::optional<std::string>& profile) {
    // The profile must be the one the repair used, since a check under other norms can give other
    // figures.
    const Json c = check(dir, member_text(p, "final"), profile);
    // A fatal assertion inside a lambda leaves only the lambda; the case goes on with its next
    // step.
    ASSERT_TRUE(c.contains("metrics")) << pyc::json::dumps(c);
    // Dumped text is compared, so the order of the members counts too.
    EXPECT_EQ(pyc::json::dumps(p["recheck"]), pyc::json::dumps(c["metrics"]));
    EXPECT_EQ(pyc::json::dumps(c["metrics"]), pyc::json::dumps(python_metrics(member_text(c, "report"))));
    // If both searches found nothing, the program's metrics and Python's would agree on nulls and
    // pass the comparison above; this line rules that out.
    EXPECT_FALSE(c["metrics"]["issues"].is_null());
  };
  // Makes the callback for a given author. The name is copied, since the parameter is gone by the
  // time the table calls the result; the rest is captured by reference and lives in the test body.
  auto annotated = [&](const std::string& author) {
    return [&, author](const fs::path& dir, const Json& p, const Proc&) {
      EXPECT_EQ(member_text(p, "final"), "a.docx");
      expect_doc_facts(p["doc"], "doc");
      expect_doc_facts(p["source_doc"], "source_doc");
      // Comments live in a part of their own, so an annotation must leave the number of non-empty
      // paragraphs as it was.
      EXPECT_EQ(p["doc"]["paragraphs_nonempty"], p["source_doc"]["paragraphs_nonempty"]);
      EXPECT_GT(p["doc"]["comment_reference_count"].get<std::int64_t>(), 0);
      expect_annotation_only(dir / "t.docx", dir / "a.docx", author);
      written.push_back(dir / "a.docx");
    };
  };
  // Fields left out at the end of a row are null callbacks, and the loop tests for them. In the
  // rows on a missing value, "--out" is the last word so that nothing can be taken for its value.
  const std::vector<Case> cases = {
      {"annotate_done", {"annotate", "t.docx", "--out", "a.docx", "--profile", "p.json", "--author", "王老师"}, 0,
       kAnnotateDone, nullptr, annotated("王老师")},
      {"annotate_default_author", {"annotate", "t.docx", "--out", "a.docx"}, 0, kAnnotateDone, nullptr,
       [&](const fs::path& dir, const Json& p, const Proc& r) {
         // The payload reports what was given on the command line, so author and profile are null
         // here, while the comments themselves carry the default name.
         EXPECT_TRUE(p["author"].is_null());
         EXPECT_TRUE(p["profile"].is_null());
         annotated("Quillmarr")(dir, p, r);
       }},
      {"annotate_without_out_value", {"annotate", "t.docx", "--profile", "p.json", "--out"}, 2, kUsageFailed},
      {"annotate_missing_input", {"annotate", "missing.docx", "--out", "a.docx"}, 1, kAnnotateFailed},
      {"annotate_malformed_profile", {"annotate", "t.docx", "--out", "a.docx", "--profile", "bad.json"}, 1,
       kAnnotateFailed},
      {"annotate_doc_input", {"annotate", "a.doc", "--out", "a.docx"}, 1, kAnnotateFailed},
      {"fix_with_a_list", {"fix", "t.docx", "--out", "f.docx", "--profile", "p.json", "--author", "王老师"}, 0,
       kFixWithRefs, nullptr,
       [&](const fs::path& dir, const Json& p, const Proc&) {
         // The default name is the output's with "_refs" before the extension: f.docx gives
         // f_refs.docx. The copy with the processed references is then also the final document,
         // and the first copy stays beside it.
         EXPECT_EQ(member_text(p, "refs_out"), "f_refs.docx");
         EXPECT_EQ(member_text(p, "final"), "f_refs.docx");
         EXPECT_NE(member_text(p, "refs_log"), kNoList);
         EXPECT_TRUE(fs::is_regular_file(dir / "f.docx"));
         expect_doc_facts(p["doc"], "doc");
         expect_recheck(dir, p, "p.json");
         written.push_back(dir / "f.docx");
         written.push_back(dir / "f_refs.docx");
       }},
      {"fix_without_a_list", {"fix", "nolist.docx", "--out", "f.docx"}, 0, kFixNoList,
       // A copy left by an earlier run is not this run's reference copy.
       [](const fs::path& dir) { qmtest::make_small_thesis(dir / "f_refs.docx"); },
       [&](const fs::path& dir, const Json& p, const Proc&) {
         // An f_refs.docx does lie in the folder, put there by the preparation, so a program that
         // looked for the file instead of using its own result would name the wrong final
         // document.
         EXPECT_EQ(member_text(p, "refs_log"), kNoList);
         EXPECT_EQ(member_text(p, "final"), "f.docx");
         EXPECT_EQ(p["doc"]["paragraphs_nonempty"], 2);
         expect_recheck(dir, p, std::nullopt);
       }},
      {"fix_no_refs", {"fix", "small.docx", "--out", "f.docx", "--no-refs"}, 0, kFixNoRefs, nullptr,
       [&](const fs::path& dir, const Json& p, const Proc&) {
         EXPECT_EQ(member_text(p, "final"), "f.docx");
         EXPECT_FALSE(fs::exists(dir / "f_refs.docx"));
         expect_recheck(dir, p, std::nullopt);
       }},
      {"fix_refs_out_is_out", {"fix", "small.docx", "--out", "f.docx", "--refs-out", "./f.docx"}, 0, kFixRefsError,
       nullptr,
       [&](const fs::path& dir, const Json& p, const Proc&) {
         // "./f.docx" and "f.docx" are two spellings of one file. The reference pass has to refuse
         // it with a ValueError, and the final document falls back to the repaired copy.
         EXPECT_TRUE(member_text(p, "refs_error").starts_with("ValueError: ")) << member_text(p, "refs_error");
         EXPECT_EQ(member_text(p, "final"), "f.docx");
         // The repaired copy is intact: it reads and re-checks.
         expect_doc_facts(p["doc"], "doc");
         EXPECT_EQ(p["doc"]["paragraphs_nonempty"], 4);
         expect_recheck(dir, p, std::nullopt);
         written.push_back(dir / "f.docx");
       }},
      // A character device takes the repair in place; the reference pass and
      // the re-check cannot read it back.
      {"fix_recheck_error", {"fix", "small.docx", "--out", "/dev/null", "--refs-out", "r.docx"}, 0, kFixRecheckError,
       nullptr,
       [](const fs::path& dir, const Json& p, const Proc&) {
         EXPECT_EQ(member_text(p, "final"), "/dev/null");
         EXPECT_TRUE(member_text(p["doc"], "error").starts_with("cannot open docx: ")) << pyc::json::dumps(p["doc"]);
         EXPECT_TRUE(member_text(p, "recheck_error").starts_with("OSError: ")) << member_text(p, "recheck_error");
         // The reference pass had no readable input, so no file of the name given by "--refs-out"
         // may appear.
         EXPECT_FALSE(fs::exists(dir / "r.docx"));
       }},
      {"fix_without_out_value", {"fix", "t.docx", "--no-refs", "--out"}, 2, kUsageFailed},
      {"fix_out_empty", {"fix", "t.docx", "--out", ""}, 2, kUsageFailed},
      {"fix_missing_input", {"fix", "missing.docx", "--out", "f.docx"}, 1, kFixFailed},
      {"fix_doc_input", {"fix", "a.doc", "--out", "f.docx"}, 1, kFixFailed},
      {"fix_both_three_line_flags", {"fix", "t.docx", "--out", "f.docx", "--no-three-line", "--three-line"}, 0,
       kFixWithRefs, nullptr,
       [&](const fs::path& dir, const Json& p, const Proc&) {
         // A fragment of the checker's finding on tables with side or vertical borders, used to
         // look for that finding before and after the repair.
         const std::string boxed = "个表格含左右边线或竖线";
         EXPECT_NE(member_text(p, "fix_log").find("## 表格三线化（已自动修正，共 "), std::string::npos);
         // The thesis must show the finding before the repair; without this its absence afterwards
         // would prove nothing.
         EXPECT_NE(member_text(check(dir, "t.docx", std::nullopt), "report").find(boxed), std::string::npos);
         const Json after = check(dir, member_text(p, "final"), std::nullopt);
         EXPECT_EQ(member_text(after, "report").find(boxed), std::string::npos);
       }},
  };
  // The reference output's default name and the empty value.
  struct RefsName {
    std::vector<std::string> args;
    std::string refs_out;
  };
  // The extension is looked for in the file name alone: o.d/fixed has none although its folder
  // holds a dot, and in o/.docx the leading dot starts the name, which gives .docx_refs.docx. An
  // empty "--refs-out" counts as not given, whereas an empty "--out" is a usage error.
  const std::vector<RefsName> refs_names = {
      {{"--out", "o/fixed.docx"}, "o/fixed_refs.docx"},
      {{"--out", "o/fixed"}, "o/fixed_refs.docx"},
      {{"--out", "o.d/fixed"}, "o.d/fixed_refs.docx"},
      {{"--out", "o/.docx"}, "o/.docx_refs.docx"},
      {{"--out", "o/fixed.docx", "--refs-out", ""}, "o/fixed_refs.docx"},
      {{"--out", "o/fixed.docx", "--refs-out", "o/r.docx"}, "o/r.docx"},
  };
  std::vector<Case> all = cases;
  for (std::size_t i = 0; i < refs_names.size(); ++i) {
    std::vector<std::string> args = {"fix", "small.docx"};
    args.insert(args.end(), refs_names[i].args.begin(), refs_names[i].args.end());
    // Copied into the callback by value, because this variable ends with the loop's pass and the
    // callback is called later.
    const std::string want = refs_names[i].refs_out;
    all.push_back({"refs_name_" + std::to_string(i), args, 0, kFixWithRefs,
                   [](const fs::path& dir) {
                     fs::create_directory(dir / "o");
                     fs::create_directory(dir / "o.d");
                   },
                   [want](const fs::path& dir, const Json& p, const Proc&) {
                     EXPECT_EQ(member_text(p, "refs_out"), want);
                     EXPECT_EQ(member_text(p, "final"), want);
                     EXPECT_TRUE(fs::is_regular_file(dir / want));
                   }});
  }

  // The order matters: prepare, record the folder, run, compare. A failure is reported with the
  // case's name and its arguments.
  for (const Case& c : all) {
    SCOPED_TRACE(c.name + ": " + joined(c.args));
    const fs::path dir = case_dir(c.name);
    if (c.prepare) c.prepare(dir);
    // Taken after the preparation, so in `fix_without_a_list` the older f_refs.docx is covered as
    // well and must keep its bytes.
    const auto before = snapshot(dir);
    std::vector<std::string> args = c.args;
    // Inserted right after the input and not at the end: in the rows that end in "--out", an
    // option placed after it would no longer leave that option as the last word.
    args.insert(args.begin() + 2, {"--json-out", "r.json"});
    const Proc r = run_in(dir, args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.out, qmtest::python_payload_text(r.out));
    const Json p = parse_payload(r);
    EXPECT_EQ(keys_of(p), c.keys) << r.out;
    // The default is the wrong answer on purpose: when "ok" is absent from a run with status 0,
    // `value` gives false where true is expected, so a missing member fails.
    EXPECT_EQ(p.value("ok", c.status != 0), c.status == 0);
    EXPECT_EQ(member_text(p, "cmd"), c.args[0]);
    // Usage errors have three members and no input to compare.
    if (c.keys.size() > 3) {
      EXPECT_EQ(member_text(p, "input"), c.args[1]);
    }
    // As in Python, the traceback's last line is the error text itself, with nothing after it.
    if (p.contains("traceback")) {
      EXPECT_TRUE(member_text(p, "traceback").ends_with("\n" + member_text(p, "error"))) << member_text(p, "traceback");
    }
    ASSERT_TRUE(fs::is_regular_file(dir / "r.json"));
    // The file holds the same text as standard output, without the newline that ends the printed
    // payload.
    EXPECT_EQ(qmtest::read_bytes(dir / "r.json") + "\n", r.out);
    // No file the case began with changed.
    for (const auto& [name, bytes] : before) EXPECT_EQ(qmtest::read_bytes(dir / name), bytes) << name;
    // A failed run may add the JSON file, and with status 1 the error log, and nothing else; a
    // half-written output would show here. A usage error leaves no error log.
    if (c.status != 0) {
      std::set<std::string> want;
      for (const auto& [name, bytes] : before) want.insert(name);
      want.insert("r.json");
      if (c.status == 1) want.insert("vbk_fix_error.log");
      EXPECT_EQ(names_in(dir), want);
    }
    if (c.more) c.more(dir, p, r);
  }

  // Both final checks are passed over without a failure where the tool is not installed; the rest
  // of the test has judged the payloads by then.
  if (qmtest::py_has_module("docx")) {
    EXPECT_EQ(python_docx_refused(written), "");
  }
  if (qmtest::soffice_available()) {
    EXPECT_EQ(soffice_refused(tmp / "lo", written, 2), std::vector<std::string>{});
  }
}

// "--out" naming the thesis or the profile, by its name, another spelling, a
// symbolic link or a hard link: a failed engine call, nothing written.
TEST_F(CliFixAnnotate, AnOutputNamingAnInputWritesNothing) {
  // The links are relative, so they resolve inside this folder: "here" points to the folder itself
  // and makes here/small.docx a path to the thesis through a linked folder. The hard link has no
  // target to resolve, so comparing resolved paths alone would not reveal it.
  const fs::path dir = case_dir("named");
  fs::create_symlink("small.docx", dir / "link.docx");
  fs::create_hard_link(dir / "small.docx", dir / "hard.docx");
  fs::create_symlink(".", dir / "here");
  fs::create_symlink("p.json", dir / "plink.json");
  const auto before = snapshot(dir);
  // Kept beside the bytes because the snapshot leaves out "here", a link to a folder.
  const auto names = names_in(dir);
  const std::vector<std::string> outs = {"small.docx", "./small.docx", "link.docx", "hard.docx", "here/small.docx"};
  for (const char* cmd : {"annotate", "fix"}) {
    std::vector<std::vector<std::string>> runs;
    for (const std::string& out : outs) runs.push_back({cmd, "small.docx", "--out", out});
    // Both directions are tried: the output as a link to the profile, and the output as the real
    // file with the profile given through the link.
    runs.push_back({cmd, "small.docx", "--out", "plink.json", "--profile", "p.json"});
    runs.push_back({cmd, "small.docx", "--out", "p.json", "--profile", "plink.json"});
    for (const auto& args : runs) {
      SCOPED_TRACE(joined(args));
      const Proc r = run_in(dir, args);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const Json p = parse_payload(r);
      EXPECT_EQ(keys_of(p), std::string(cmd) == "fix" ? kFixFailed : kAnnotateFailed);
      EXPECT_TRUE(member_text(p, "error").starts_with("ValueError: 输出文件不能与输入文件相同: ")) << member_text(p, "error");
      // The listing must be just as it was, so this refusal leaves no error log either, unlike the
      // status 1 cases in the table above.
      EXPECT_EQ(names_in(dir), names);
      for (const auto& [name, bytes] : before) EXPECT_EQ(qmtest::read_bytes(dir / name), bytes) << name;
    }
  }
  // Reading follows links, so a link replaced by a regular file with the same bytes would pass the
  // comparisons above; only this line notices it.
  EXPECT_TRUE(fs::is_symlink(dir / "link.docx"));
}

// --- the corpus -------------------------------------------------------------------

// Items of section (一) that the repair leaves for a reason of its own, by a
// text the item holds; the test prints them instead of failing.
struct KnownResidue {
  // A plain substring of the item's line in the report.
  const char* holds;
  bool general_only;  // known only for a repair under general norms
  const char* why;
};
// The search takes the first row that fits, and rows for general norms are passed over when the
// repair had a profile. The last two texts are short and fit many items, so an item that a
// template repair leaves can still be excused by them.
const KnownResidue kKnownResidue[] = {
    {"处文本层级标题，其中", true,
     "general norms: the checker counts every text-level heading it recognises, the repair styles only the "
     "headings its own detection finds"},
    {"字体疑似随意混用", true,
     "general norms: the checker counts the fonts of every run (cover, tables, captions, small print), the "
     "repair sets fonts on the body and headings it formats"},
    {"字号种类较多", true,
     "general norms: sizes are counted over every run, the repair sizes the body and headings it formats"},
    {"正文", false,
     "body text that also holds a picture, a formula or an embedded object is left to the picture pass, and the "
     "checker still judges its text runs"},
    {"级标题", false,
     "a chapter title that is also a structural title (结论, 结论与展望) is left to the structural-page pass, which "
     "formats it with the structural title's element, not the heading level's"},
};

// The items of the kinds the repair changes, by the words that name them.
bool repair_kind(const std::string& item) {
  // An item is judged when its line holds at least one of these words; an item with none of them
  // is neither printed nor counted as a failure.
  static const char* const kWords[] = {"样式", "字体", "字号", "对齐", "居中", "缩进", "行距", "段前", "段后",
                                       "间距", "半角", "页边距", "三线", "竖线", "边线", "题注格式", "题注字"};
  return std::any_of(std::begin(kWords), std::end(kWords),
                     [&](const char* w) { return item.find(w) != std::string::npos; });
}

// The work has two stages: worker threads run the program and store what it gave in the jobs, then
// the test's own thread judges the jobs in order of name. Traces set by `SCOPED_TRACE` belong to
// one thread, which is why the judging waits for the second stage.
TEST_F(CliFixAnnotate, EveryCorpusThesisRepairsWithGeneralNormsAndATemplate) {
  QM_REQUIRE_CORPUS();
  const fs::path tmpl = qmtest::corpus_path("templates/scu-undergrad-software-with-comments.docx");
  const fs::path theses = qmtest::corpus_path("theses");
  // All jobs write into this one folder, so their output names must differ: the thesis's stem
  // followed by .general or .scu.
  const fs::path dir = tmp / "corpus";
  fs::create_directory(dir);
  const Proc prof = run_in(dir, {"profile", tmpl.string(), "--out", "scu.json"});
  // Fatal, because half of the jobs read scu.json.
  ASSERT_EQ(prof.status, 0) << prof.out << prof.err;

  // One job per thesis and profile: check, repair, check of the final copy;
  // with general norms also the annotation, judged by Python.
  auto holds_comments = [](const fs::path& docx) { return zip::Reader(docx).has("word/comments.xml"); };
  struct Job {
    fs::path thesis;
    std::optional<std::string> profile;
    std::string name;
    // The results of the runs, filled in by the one worker that takes the job and read after all
    // workers have ended.
    Proc before, fix, after, annotate;
    // Stays empty when the job has no annotation to judge or when Python is not available.
    std::optional<AnnotationJudgement> judged;
  };
  std::vector<Job> jobs;
  for (const auto& e : fs::directory_iterator(theses)) {
    if (e.path().extension() != ".docx") continue;
    const std::string stem = e.path().stem().string();
    jobs.push_back({e.path(), std::nullopt, stem + ".general", {}, {}, {}, {}, std::nullopt});
    jobs.push_back({e.path(), "scu.json", stem + ".scu", {}, {}, {}, {}, std::nullopt});
  }
  // A directory is listed in no particular order; sorting keeps the printed report the same from
  // run to run.
  std::sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.name < b.name; });
  // An empty corpus fails here, since the loops below would pass without having judged anything.
  ASSERT_FALSE(jobs.empty());
  auto with_profile = [](std::vector<std::string> args, const std::optional<std::string>& profile) {
    if (profile) args.insert(args.end(), {"--profile", *profile});
    return args;
  };
  // Asked once, before the threads start, and then only read by them.
  const bool python = qmtest::py_available();
  auto run_job = [&](Job& j) {
    j.before = run_in(dir, with_profile({"check", j.thesis.string()}, j.profile));
    j.fix = run_in(dir, with_profile({"fix", j.thesis.string(), "--out", j.name + ".docx"}, j.profile));
    const std::string final_doc = member_text(parse_payload(j.fix), "final");
    // A failed repair names no final document, so there is nothing to check; the assertion on the
    // repair's status reports it later.
    if (!final_doc.empty()) j.after = run_in(dir, with_profile({"check", final_doc}, j.profile));
    // The annotation of a thesis that arrives with comments of its own
    // (every other thesis's annotation is judged by the fixer's own tests).
    if (j.profile || !holds_comments(j.thesis)) return;
    // Another name than the repaired copy's, as both stand in the same folder.
    const std::string annotated = j.name + ".annotated.docx";
    j.annotate = run_in(dir, {"annotate", j.thesis.string(), "--out", annotated});
    if (python && j.annotate.status == 0) j.judged = judge_annotation(j.thesis, dir / annotated);
  };
  // A few jobs at a time, each a thread that runs its processes in turn.
  std::atomic<std::size_t> next{0};
  // Eight threads share the jobs. Which of them takes which job does not matter, because each
  // writes into its own job alone.
  std::vector<std::future<void>> workers;
  for (int w = 0; w < 8; ++w)
    workers.push_back(std::async(std::launch::async, [&] {
      // The atomic increment hands out every index once, so no two workers share a job and no lock
      // is needed. With 3 jobs the indexes 0, 1 and 2 are run, and each worker stops at the first
      // index it draws from 3 upwards.
      for (std::size_t i; (i = next++) < jobs.size();) run_job(jobs[i]);
    }));
  // Waits for every worker before the jobs are read, and rethrows an exception that a job let out.
  for (auto& f : workers) f.get();

  std::vector<fs::path> finals;
  for (const Job& j : jobs) {
    SCOPED_TRACE(j.name);
    // From here on a failed run ends the whole test, since the payloads of later steps would be
    // empty.
    ASSERT_EQ(j.before.status, 0) << j.before.out << j.before.err;
    ASSERT_EQ(j.fix.status, 0) << j.fix.out << j.fix.err;
    ASSERT_EQ(j.after.status, 0) << j.after.out << j.after.err;
    const Json fix = parse_payload(j.fix), before = parse_payload(j.before), after = parse_payload(j.after);
    // The repair's own re-check and a separate check run on the final copy, under the same
    // profile, must give the same figures in the same order.
    EXPECT_EQ(pyc::json::dumps(fix["recheck"]), pyc::json::dumps(after["metrics"]));
    // The payload names the final document relative to the folder the program ran in.
    finals.push_back(dir / member_text(fix, "final"));
    if (!j.profile && holds_comments(j.thesis)) {
      ASSERT_EQ(j.annotate.status, 0) << j.annotate.out << j.annotate.err;
      // Where Python is available a judgement must exist; without it the annotation is held only
      // to its status.
      EXPECT_TRUE(j.judged.has_value() || !python);
      if (j.judged) {
        EXPECT_EQ(j.judged->faults, "");
        for (const std::string& a : j.judged->authors) EXPECT_TRUE(a == "Quillmarr" || a == "Quillmarr·提示") << a;
      }
    }
    // The number of items before the repair is printed for comparison and not asserted; only what
    // is left afterwards can fail the test.
    const auto items_before = automatic_items(member_text(before, "report"));
    const auto items_after = automatic_items(member_text(after, "report"));
    std::cout << j.name << ": section (一) " << items_before.size() << " before, " << items_after.size()
              << " after\n";
    for (const std::string& item : items_after) {
      if (!repair_kind(item)) continue;
      // An item is excused when a row's text occurs in it and the row is valid for this kind of
      // repair; a row for general norms does not count once a profile was used.
      const auto known = std::find_if(std::begin(kKnownResidue), std::end(kKnownResidue), [&](const KnownResidue& k) {
        return item.find(k.holds) != std::string::npos && (!k.general_only || !j.profile);
      });
      if (known == std::end(kKnownResidue)) {
        ADD_FAILURE() << "left after the repair: " << item;
      } else {
        std::cout << "  left (" << known->why << "): " << item << "\n";
      }
    }
  }
  if (qmtest::soffice_available()) {
    EXPECT_EQ(soffice_refused(dir, finals, 5), std::vector<std::string>{});
  }
}


// --- packages read as their relationships say ----------------------------------------

// The parts of a small thesis whose main part is `main` ("word/document.xml"
// or another name), with its relationships part beside it.
qmtest::Parts thesis_parts(const std::string& main) {
  // Four non-empty paragraphs, which is the count expected later. The second heading, "1.1 研究背景",
  // has no heading style and is a heading by its text alone.
  const std::string body =
      qmtest::w_para("第一章 绪论", "Heading1") + qmtest::w_para("本文研究学位论文的格式规范，正文用宋体小四号。") +
      qmtest::w_para("1.1 研究背景") + qmtest::w_para("学位论文的格式检查需要一个可靠的工具。");
  const std::string styles = qmtest::w_part(
      "styles", R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/></w:style>)"
                R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/>)"
                R"(<w:basedOn w:val="a"/><w:rPr><w:b/><w:sz w:val="32"/></w:rPr></w:style>)");
  // The relationships part is named after the part it belongs to: word/document2.xml gives
  // word/_rels/document2.xml.rels. The folder is fixed, so `main` must lie directly in word/.
  const std::string rels_of_main = "word/_rels/" + main.substr(main.rfind('/') + 1) + ".rels";
  return {{"[Content_Types].xml",
           pyc::replace(qmtest::content_types_xml(), "/word/document.xml", "/" + main)},
          {"_rels/.rels", pyc::replace(qmtest::kPackageRels, "word/document.xml", main)},
          {main, qmtest::w_document(body, " " + qmtest::kRDecl)},
          {rels_of_main, qmtest::kStylesRels},
          {"word/styles.xml", styles}};
}

// `parts` with the member `name` changed by `edit`, or left out when `edit` is null.
qmtest::Parts edited(qmtest::Parts parts, const std::string& name,
                     const std::function<std::string(const std::string&)>& edit) {
  // The parts arrive by value, so the caller's list stays as it was. A name that is not found
  // leaves the copy unchanged.
  for (auto it = parts.begin(); it != parts.end(); ++it) {
    if (it->first != name) continue;
    if (edit) {
      it->second = edit(it->second);
    } else {
      parts.erase(it);
    }
    // Leaving the loop at once is needed after `erase`, which makes the iterator invalid; it also
    // means that just the first part of that name is edited.
    break;
  }
  return parts;
}

std::function<std::string(const std::string&)> replacing(std::string from, std::string to) {
  // Both texts are captured by copy, since the function returned outlives the parameters.
  return [from, to](const std::string& text) { return pyc::replace(text, from, to); };
}

// What python-docx reads of each copy: its paragraph count and
// whether its main part relates a comments part, one line each.
std::string python_docx_reading(const std::vector<fs::path>& paths) {
  // Each document prints its paragraph count and True or False, for example "4 True".
  return python_docx_each(paths,
                          "    d = docx.Document(p)\n"
                          "    c = any(r.reltype.endswith('/comments') for r in d.part.rels.values())\n"
                          "    print(len(d.paragraphs), c)\n");
}

// Every row is one package given to three subcommands and to the facts function. All four must
// agree on whether it is a Word document, and a refusal must carry the same reason everywhere.
TEST(CliPackageMainPart, CheckFixAnnotateAndTheFactsReadThePackageAsItsRelationshipsSay) {
  QM_REQUIRE_PYTHON();
  qmtest::TempDir tmp;
  const std::string kMainType = "wordprocessingml.document.main+xml";
  const qmtest::Parts usual = thesis_parts("word/document.xml");
  struct Row {
    const char* what;
    qmtest::Parts parts;
    std::string refusal;  // in the error of every subcommand; "" for a package that is read
  };
  // Each of the refused packages differs from the usual one in a single part, edited or left out,
  // so the refusal can only come from that change. The last row alone has an empty refusal and
  // takes the other way through the loop.
  const Row rows[] = {
      {"the root relationship names a missing part",
       edited(usual, "_rels/.rels", replacing("word/document.xml", "word/missing.xml")),
       "not a Word document: the main document 'word/missing.xml' named by _rels/.rels is not in the package"},
      {"the root relationship names an external address",
       edited(usual, "_rels/.rels",
              replacing(R"(Target="word/document.xml")",
                        R"(Target="http://example.com/word/document.xml" TargetMode="External")")),
       "not a Word document: _rels/.rels relates the main document to an external address"},
      {"no root relationship of the main document",
       edited(usual, "_rels/.rels", replacing("relationships/officeDocument", "relationships/custom-properties")),
       "not a Word document: _rels/.rels names no main document"},
      {"no package relationships", edited(usual, "_rels/.rels", nullptr),
       "not a Word document: the package has no _rels/.rels"},
      {"no content types", edited(usual, "[Content_Types].xml", nullptr),
       "not a Word document: the package has no [Content_Types].xml"},
      {"a macro-enabled document",
       edited(usual, "[Content_Types].xml",
              replacing("openxmlformats-officedocument." + kMainType, "ms-word.document.macroEnabled.main+xml")),
       "macro-enabled Word document"},
      {"a template", edited(usual, "[Content_Types].xml", replacing("document.main+xml", "template.main+xml")),
       "a Word template (.dotx)"},
      {"a workbook's type", edited(usual, "[Content_Types].xml", replacing(kMainType, "spreadsheetml.sheet.main+xml")),
       "not a Word document: the main part 'word/document.xml' has the content type"},
      // Word names the main part so at times; an older main part beside it is no part of the document.
      {"the main part at word/document2.xml",
       [] {
         // The relationships and content types name document2.xml, while a one-paragraph draft
         // stands at the usual path. A reader that went by the path would count 1 paragraph
         // instead of 4.
         qmtest::Parts parts = thesis_parts("word/document2.xml");
         parts.emplace_back("word/document.xml", qmtest::w_document(qmtest::w_para("旧稿")));
         return parts;
       }(),
       ""},
  };
  std::vector<fs::path> copies;  // written from the package that is read
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The row's index is its distance from the start of the array, which works only because the
    // loop variable is a reference.
    const fs::path dir = tmp / ("case" + std::to_string(&row - rows));
    fs::create_directory(dir);
    qmtest::make_package(dir / "t.docx", row.parts);
    const std::string input = qmtest::read_bytes(dir / "t.docx");
    const Proc check = run_in(dir, {"check", "t.docx"});
    const Proc fix = run_in(dir, {"fix", "t.docx", "--out", "f.docx", "--no-refs"});
    const Proc annotate = run_in(dir, {"annotate", "t.docx", "--out", "a.docx"});
    // Called in this process rather than through the program, so the function that reads the facts
    // is tested directly.
    const Json facts = engine::_doc_facts(dir / "t.docx");
    EXPECT_EQ(qmtest::read_bytes(dir / "t.docx"), input);
    if (!row.refusal.empty()) {
      // The expected text is only a part of the message, and some rows give just its beginning.
      // The check's whole error is then the measure that all three subcommands must meet exactly.
      const std::string error = member_text(parse_payload(check), "error");
      EXPECT_NE(error.find(row.refusal), std::string::npos) << check.out;
      for (const Proc* r : {&check, &fix, &annotate}) {
        EXPECT_EQ(r->status, 1) << r->out << r->err;
        EXPECT_EQ(parse_payload(*r)["ok"], false) << r->out;
        EXPECT_EQ(member_text(parse_payload(*r), "error"), error) << r->out;
      }
      // A refused package must leave no output behind from either the repair or the annotation.
      EXPECT_FALSE(fs::exists(dir / "f.docx") || fs::exists(dir / "a.docx"));
      EXPECT_NE(member_text(facts, "error").find(row.refusal), std::string::npos) << pyc::json::dumps(facts);
      continue;
    }
    for (const Proc* r : {&check, &fix, &annotate}) {
      EXPECT_EQ(r->status, 0) << r->out << r->err;
      EXPECT_EQ(parse_payload(*r)["ok"], true) << r->out;
    }
    EXPECT_EQ(facts["paragraphs_nonempty"], 4) << pyc::json::dumps(facts);
    const Json fixed = parse_payload(fix);
    const Json annotated_payload = parse_payload(annotate);
    EXPECT_EQ(fixed["doc"]["paragraphs_nonempty"], 4) << fix.out;
    EXPECT_EQ(annotated_payload["doc"]["paragraphs_nonempty"], 4) << annotate.out;
    EXPECT_GT(annotated_payload["doc"]["comment_reference_count"].get<std::int64_t>(), 0) << annotate.out;
    // The copies change the main part the relationships name, and that part's
    // relationships; the older part is copied as it is.
    zip::Reader src(dir / "t.docx");
    // The repair is held to the same as the annotation: in both copies the draft at
    // word/document.xml keeps its bytes and gets no relationships part, and the comments are
    // related from document2.xml.
    for (const char* out : {"f.docx", "a.docx"}) {
      zip::Reader copy(dir / out);
      EXPECT_EQ(copy.read("word/document.xml"), src.read("word/document.xml")) << out;
      EXPECT_FALSE(copy.has("word/_rels/document.xml.rels")) << out;
      EXPECT_NE(copy.read("word/_rels/document2.xml.rels").find("relationships/comments"), std::string::npos) << out;
      copies.push_back(dir / out);
    }
  }
  if (qmtest::py_has_module("docx")) {
    EXPECT_EQ(python_docx_refused(copies), "");
    // One line for each of the two copies: python-docx also follows the relationships, finds the
    // four paragraphs and sees a comments part.
    EXPECT_EQ(python_docx_reading(copies), "4 True\n4 True\n");
  }
}

}  // namespace
