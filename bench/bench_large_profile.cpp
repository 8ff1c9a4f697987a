// A profile of 400,000 members (10 MB, under the 16 MiB cap) read and used
// for a check, and the peak memory of a check on a 20 MB document part:
//
// - reading the profile file, against python3's json.load of the same file
//   (timed inside Python, in the same run);
// - the check of a thesis with that profile less the same check with a
//   profile of the same known members only, against the same json.load;
// - the peak resident memory of a check process on a package whose document
//   part is 20 MB, against `xmllint --noout` on that part.
//
// At the end the run prints the ratios. Targets: reading at most 3x the
// json.load; the extra cost of the check at most 3x the json.load; the peak
// memory at most 2x.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "format_checker/format_checker.hpp"
#include "format_checker/internal.hpp"
#include "pyc/fs.hpp"
#include "pyc/json.hpp"
#include "pyc/num.hpp"
#include "pyc/proc.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kProfileMembers = 400000;
constexpr std::size_t kLargePartBytes = 20u << 20;
constexpr const char* kChildFlag = "--qm-check-child";

// The known members: the requirements a template's comments give.
const std::string kKnown = R"("source": "模板.docx", "comment_count": 12,
  "headingStyles": {"1": {"styleId": "Heading1", "name": "heading 1"},
                    "2": {"styleId": "Heading2", "name": "heading 2"}},
  "page": {"top": "1417", "bottom": "1417", "left": "1701", "right": "1417"},
  "refExample": [])";
const std::string kLevels = R"("1": {"zh_font": "黑体", "sz": 30, "align": "center", "before_pt": 24, "after_pt": 18,
         "line_rule": "exact", "line_val": 20},
  "2": {"zh_font": "黑体", "sz": 28, "line_rule": "exact", "line_val": 20},
  "body": {"zh_font": "宋体", "sz": 24, "align": "both", "line_rule": "exact", "line_val": 20, "indent_chars": 2})";
const std::string kSpec = R"("page": {"top_cm": 2.5, "bottom_cm": 2.5, "left_cm": 3.0, "right_cm": 2.5}, "cats": {})";

// `n` members that no reader knows, each followed by ", ".
std::string unknown_members(int n, int first) {
  std::string s;
  for (int i = first; i < first + n; ++i)
    s += "\"member" + std::to_string(i) + "\": \"value" + std::to_string(i) + "\", ";
  return s;
}

// The profile text: the known members, with `extra` unknown ones spread over
// the top level (half) and the maps "levels" and "spec" (a quarter each),
// each in front of the known ones.
std::string profile_text(int extra) {
  std::string s = "{";
  s += unknown_members(extra / 2, 0);
  s += kKnown;
  s += ", \"levels\": {";
  s += unknown_members(extra / 4, extra);
  s += kLevels;
  s += "}, \"spec\": {";
  s += unknown_members(extra / 4, 2 * extra);
  s += kSpec;
  return s + "}}";
}

std::string run(const std::string& text, const std::string& rpr) {
  return "<w:r><w:rPr>" + rpr + "</w:rPr><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}

std::string para(const std::string& style, const std::string& ppr, const std::string& body, int runs,
                 const std::string& rpr) {
  std::string p = "<w:p><w:pPr>" + (style.empty() ? "" : "<w:pStyle w:val=\"" + style + "\"/>") + ppr + "</w:pPr>";
  for (int i = 0; i < runs; ++i) p += run(body, rpr);
  return p + "</w:p>";
}

// A thesis body of chapters, sections and indented body paragraphs, about
// `target` bytes long.
std::string document_part(std::size_t target) {
  const std::string song = "<w:rFonts w:eastAsia=\"宋体\"/><w:sz w:val=\"24\"/>";
  const std::string hei = "<w:rFonts w:eastAsia=\"黑体\"/><w:sz w:val=\"30\"/>";
  const std::string indent = "<w:ind w:firstLineChars=\"200\"/><w:spacing w:line=\"400\" w:lineRule=\"exact\"/>";
  std::string s = "<w:body>" + para("", "<w:jc w:val=\"center\"/>", "摘要", 1, hei);
  for (int ch = 1; s.size() < target; ++ch) {
    s += para("Heading1", "", "第" + std::to_string(ch) + "章 研究方法", 1, hei);
    for (int sec = 1; sec <= 5; ++sec) {
      s += para("Heading2", "", std::to_string(ch) + "." + std::to_string(sec) + " 问题的提出", 1, hei);
      for (int k = 0; k < 8; ++k) s += para("", indent, "这是正文段落，说明研究的方法与结果。", 4, song);
    }
  }
  s += para("", "<w:jc w:val=\"center\"/>", "参考文献", 1, hei);
  s += para("", "", "[1] 作者. 题名[J]. 期刊, 2020.", 1, song);
  s += "<w:sectPr><w:pgMar w:top=\"1701\" w:bottom=\"1440\" w:left=\"1701\" w:right=\"1417\"/></w:sectPr>";
  return w_part("document", s + "</w:body>");
}

std::string styles_part() {
  std::string s = "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"a\"><w:name w:val=\"Normal\"/>"
                  "<w:rPr><w:rFonts w:eastAsia=\"宋体\"/><w:sz w:val=\"24\"/></w:rPr></w:style>";
  for (int i = 1; i <= 2; ++i)
    s += "<w:style w:type=\"paragraph\" w:styleId=\"Heading" + std::to_string(i) + "\"><w:name w:val=\"heading " +
         std::to_string(i) +
         "\"/><w:basedOn w:val=\"a\"/><w:rPr><w:rFonts w:eastAsia=\"黑体\"/><w:b/></w:rPr></w:style>";
  return w_part("styles", s);
}

struct Fixture {
  ScratchDir dir{"qm-bench-large-profile-"};
  fs::path small_profile = dir.path / "small.json";
  fs::path large_profile = dir.path / "large.json";
  fs::path thesis = dir.path / "thesis.docx";
  fs::path large_thesis = dir.path / "large-thesis.docx";
  fs::path large_part = dir.path / "document.xml";
  std::size_t profile_bytes = 0;
  Fixture() {
    pyc::write_file_atomic(small_profile, profile_text(0));
    const std::string large = profile_text(kProfileMembers);
    profile_bytes = large.size();
    pyc::write_file_atomic(large_profile, large);
    write_package(thesis, {{"word/document.xml", document_part(1u << 20)}, {"word/styles.xml", styles_part()}});
    const std::string part = document_part(kLargePartBytes);
    pyc::write_file_atomic(large_part, part);
    write_package(large_thesis, {{"word/document.xml", part}, {"word/styles.xml", styles_part()}});
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The checker's command line on `thesis` with `profile`, its report
// discarded. Throws what the checker throws.
void check(const fs::path& thesis, const std::optional<fs::path>& profile) {
  std::vector<std::string> argv = {"format_checker", thesis.string()};
  if (profile) argv.insert(argv.end(), {"--profile", profile->string()});
  std::ostringstream out;
  if (format_checker::main(argv, out) != 0) throw std::runtime_error("the checker printed its usage");
  benchmark::DoNotOptimize(out.str().size());
}

void BM_ReadLargeProfile(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    format_checker::Json p = format_checker::_read_profile_file(f.large_profile);
    benchmark::DoNotOptimize(p.size());
  }
  state.counters["MB"] = static_cast<double>(f.profile_bytes) / 1e6;
}

// python3's json.load of the file, timed inside Python (its start-up is not counted).
void BM_PythonJsonLoad(benchmark::State& state) {
  Fixture& f = fixture();
  const std::vector<std::string> argv = {
      "/usr/bin/python3", "-I", "-S", "-X", "utf8", "-c",
      "import json, sys, time\n"
      "t = time.perf_counter()\n"
      "with open(sys.argv[1], encoding='utf-8') as fh: v = json.load(fh)\n"
      "print(repr(time.perf_counter() - t), len(v))\n",
      f.large_profile.string()};
  for (auto _ : state) {
    const pyc::ProcResult r = pyc::run_process(argv, 120s);
    const std::optional<double> secs =
        r.status == 0 ? pyc::parse_float(r.out.substr(0, r.out.find(' '))) : std::nullopt;
    if (!secs) {
      state.SkipWithError(("python3 failed: " + r.err).c_str());
      break;
    }
    state.SetIterationTime(*secs);
  }
}

void BM_CheckSmallProfile(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) check(f.thesis, f.small_profile);
}

void BM_CheckLargeProfile(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) check(f.thesis, f.large_profile);
}

// What the large profile adds to a check: each iteration times the check with
// each profile and counts the difference.
void BM_CheckLargeProfileExtra(benchmark::State& state) {
  Fixture& f = fixture();
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    check(f.thesis, f.large_profile);
    const auto t1 = Clock::now();
    check(f.thesis, f.small_profile);
    const auto t2 = Clock::now();
    const double extra = std::chrono::duration<double>((t1 - t0) - (t2 - t1)).count();
    state.SetIterationTime(extra > 0 ? extra : 1e-9);
  }
}

// Peak resident memory (KiB) of a child running `argv`, its output discarded.
std::optional<long> peak_rss_kib(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  int status = 0;
  struct rusage ru {};
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return ru.ru_maxrss;
}

struct Peaks {
  std::optional<long> check, xmllint;
};
Peaks& peaks() {
  static Peaks p;
  return p;
}

// The check runs in a child: this program again, told to run the checker.
void BM_PeakRssCheck(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    peaks().check = peak_rss_kib({"/proc/self/exe", kChildFlag, f.large_thesis.string()});
    if (!peaks().check) {
      state.SkipWithError("the check child failed");
      break;
    }
  }
  if (peaks().check) state.counters["peak_MiB"] = static_cast<double>(*peaks().check) / 1024;
}

void BM_PeakRssXmllint(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    peaks().xmllint = peak_rss_kib({"/usr/bin/xmllint", "--noout", f.large_part.string()});
    if (!peaks().xmllint) {
      state.SkipWithError("xmllint failed");
      break;
    }
  }
  if (peaks().xmllint) state.counters["peak_MiB"] = static_cast<double>(*peaks().xmllint) / 1024;
}

}  // namespace

BENCHMARK(BM_ReadLargeProfile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PythonJsonLoad)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_CheckSmallProfile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckLargeProfile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckLargeProfileExtra)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_PeakRssCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PeakRssXmllint)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == kChildFlag) {
    try {
      check(argv[2], std::nullopt);
    } catch (const std::exception& e) {
      std::cerr << e.what() << "\n";
      return 1;
    }
    return 0;
  }
  fixture();
  const int rc = run_with_ratios(
      argc, argv,
      {{"BM_ReadLargeProfile", "BM_PythonJsonLoad", "reading the 400,000-member profile / python3 json.load", 3},
       {"BM_CheckLargeProfileExtra", "BM_PythonJsonLoad",
        "(check with it - check with the small profile) / python3 json.load", 3}});
  if (peaks().check && peaks().xmllint)
    std::cout << "peak RSS of the check / xmllint --noout on the 20 MB part = "
              << static_cast<double>(*peaks().check) / static_cast<double>(*peaks().xmllint) << " (target <= 2)\n";
  return rc;
}
