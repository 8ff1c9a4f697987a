// `quillmarr check`, `quillmarr annotate`, `quillmarr fix --no-refs` and
// `quillmarr fix` as whole processes, against the parse limit:
// `unzip -p <thesis> word/document.xml | xmllint --noout -` on the same
// thesis, in the same run. The theses: four of the corpus and two generated
// ones, of 10,000 paragraphs and of a main part of at least 12 MiB. The
// commands take turns, so that a change in the machine's load falls on all
// of them alike.
//
// Per thesis the run prints its main part's size, the medians of the real and
// the processor time (user + system) and the peak resident size of each
// command (the maxrss that wait4 reports, the pipeline's being its largest
// process's; each command is started by a fresh, small process of this
// program, as a child's peak counts from its starter's size), then the ratios
// to the parse limit; at the end, the real time ratios and check's memory
// ratio of every thesis in one table. Targets:
// check <= 1.5x, annotate <= 4x, fix (either) <= 5x in real time; peak memory
// of check <= 1.5x xmllint's. A target not met is marked, never fatal.
//
// Arguments: [--runs N] (at least 7) [--large-runs N] (at least 3; the runs
// on generated-large, --runs when not given) [--thesis NAME]... (a corpus
// file name, "generated-10000" or "generated-large"; all when none is named);
// or --write-generated PATH [--thesis NAME], which only writes the generated
// thesis so named (generated-10000 when none is) there.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The generated theses by name and paragraph count; the large one's main part
// is a little over 12 MiB.
struct Generated {
  const char* name;
  int paragraphs;
};
constexpr Generated kGenerated[] = {{"generated-10000", 10000}, {"generated-large", 48000}};
constexpr const char* kLargeName = "generated-large";
const std::vector<std::string> kCorpusTheses = {"bupt-master-2017.docx", "fudan-undergrad-2023.docx",
                                                "swjtu-undergrad-2023.docx", "tongji-master-2017.docx"};

struct Sample {
  double real_ms = 0, cpu_ms = 0, maxrss_kb = 0;
};

double ms(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; }

// Throws std::runtime_error with `what` followed by argv.
[[noreturn]] void fail(const std::string& what, const std::vector<std::string>& argv = {}) {
  std::string message = what;
  for (const std::string& a : argv) message += " " + a;
  throw std::runtime_error(message);
}

// Starts argv in `cwd`, its input from /dev/null and its output to `out`
// (/dev/null when -1). Throws std::runtime_error when it cannot.
pid_t start(const std::vector<std::string>& argv, const fs::path& cwd, int out) {
  std::vector<char*> cargv;
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out < 0)
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  else
    posix_spawn_file_actions_adddup2(&fa, out, 1);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) fail("cannot start", argv);
  return pid;
}

// Waits for `pid`, started from argv; its resource use as wait4 reports it.
// Throws std::runtime_error, naming argv, when it failed.
rusage finish(pid_t pid, const std::vector<std::string>& argv) {
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) fail("cannot wait for", argv);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail("failed (" + std::to_string(status) + "):", argv);
  }
  return ru;
}

// Runs argv in `cwd` with its output to /dev/null; the real time and the
// child's own resource use as wait4 reports it. Throws std::runtime_error on
// a failed command.
Sample run(const std::vector<std::string>& argv, const fs::path& cwd) {
  const auto begin = std::chrono::steady_clock::now();
  const rusage ru = finish(start(argv, cwd, -1), argv);
  const auto end = std::chrono::steady_clock::now();
  Sample s;
  s.real_ms = std::chrono::duration<double, std::milli>(end - begin).count();
  s.cpu_ms = ms(ru.ru_utime) + ms(ru.ru_stime);
  s.maxrss_kb = static_cast<double>(ru.ru_maxrss);
  return s;
}

// The option under which this program runs one command as run() does and
// prints its sample.
constexpr const char* kMeasureChild = "--measure-child";

// As run(), but from a fresh process of this program. A child's peak resident
// size is at least that of the process that starts it, when it starts; this
// one's grows past a small thesis's parse (it writes the generated theses),
// while a fresh one's stays near 5 MB. Throws std::runtime_error on a failed
// command.
Sample measure(const std::vector<std::string>& argv, const fs::path& cwd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    fail("cannot make a pipe for", argv);
  }
  std::vector<std::string> helper = {"/proc/self/exe", kMeasureChild, cwd.string()};
  helper.insert(helper.end(), argv.begin(), argv.end());
  const pid_t pid = start(helper, cwd, fds[1]);
  close(fds[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n > 0)
      text.append(buf, static_cast<std::size_t>(n));
    else if (errno != EINTR)
      break;
  }
  close(fds[0]);
  finish(pid, helper);
  const std::vector<std::string> fields = pyc::split(text);
  std::vector<double> v;
  for (const std::string& f : fields)
    if (const auto d = pyc::parse_float(f)) v.push_back(*d);
  if (v.size() != 3 || fields.size() != 3) {
    fail("unreadable sample \"" + text + "\" of", argv);
  }
  return {v[0], v[1], v[2]};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// --- the generated thesis ------------------------------------------------------

std::string run_xml(const std::string& text, const std::string& rpr = "") {
  return "<w:r>" + (rpr.empty() ? "" : "<w:rPr>" + rpr + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + text +
         "</w:t></w:r>";
}

std::string para_xml(const std::string& style, const std::string& ppr, const std::vector<std::string>& runs) {
  std::string p = "<w:p>";
  if (!style.empty() || !ppr.empty())
    p += "<w:pPr>" + (style.empty() ? "" : "<w:pStyle w:val=\"" + style + "\"/>") + ppr + "</w:pPr>";
  for (const std::string& r : runs) p += r;
  return p + "</w:p>";
}

std::string generated_styles() {
  std::string s =
      "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Times New Roman\" w:eastAsia=\"宋体\"/>"
      "<w:sz w:val=\"21\"/></w:rPr></w:rPrDefault></w:docDefaults>"
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
      "<w:pPr><w:spacing w:line=\"360\" w:lineRule=\"auto\"/></w:pPr><w:rPr><w:sz w:val=\"24\"/></w:rPr></w:style>";
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    s += "<w:style w:type=\"paragraph\" w:styleId=\"Heading" + n + "\"><w:name w:val=\"heading " + n +
         "\"/><w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:pPr><w:keepNext/><w:outlineLvl w:val=\"" +
         std::to_string(i - 1) + "\"/></w:pPr><w:rPr><w:rFonts w:eastAsia=\"黑体\"/><w:b/><w:sz w:val=\"" +
         std::to_string(36 - 4 * i) + "\"/></w:rPr></w:style>";
  }
  s += "<w:style w:type=\"paragraph\" w:styleId=\"Caption\"><w:name w:val=\"caption\"/>"
       "<w:basedOn w:val=\"Normal\"/><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:rPr><w:sz w:val=\"21\"/></w:rPr>"
       "</w:style>";
  return w_part("styles", s);
}

// A thesis of exactly `n` paragraphs (table cells' included): title page,
// abstract, chapters of sections of body paragraphs of several runs, tables
// with their captions, a reference list and the acknowledgements.
std::string generated_document(int n) {
  std::string s = "<w:body>";
  int count = 0;
  auto add = [&](const std::string& p) {
    s += p;
    ++count;
  };
  const std::string song = "<w:rFonts w:eastAsia=\"宋体\"/><w:sz w:val=\"24\"/>";
  const std::string indent = "<w:ind w:firstLineChars=\"200\"/>";
  const int refs = 30;
  add(para_xml("", "<w:jc w:val=\"center\"/>", {run_xml("某某大学硕士学位论文", song)}));
  add(para_xml("Heading1", "", {run_xml("摘要")}));
  add(para_xml("", indent, {run_xml("本文研究学位论文的格式，"), run_xml("提出一种检查方法。", song)}));
  add(para_xml("", "", {run_xml("关键词："), run_xml("格式；论文")}));
  const int body_end = n - refs - 2;
  for (int ch = 1; count < body_end; ++ch) {
    add(para_xml("Heading1", "", {run_xml("第" + std::to_string(ch) + "章 研究方法")}));
    for (int sec = 1; sec <= 6 && count < body_end; ++sec) {
      const std::string num = std::to_string(ch) + "." + std::to_string(sec);
      add(para_xml("Heading2", "", {run_xml(num + " 问题的提出")}));
      for (int k = 0; k < 12 && count < body_end; ++k) {
        if (k == 5 && count + 6 <= body_end) {
          add(para_xml("Caption", "", {run_xml("表" + num + " 实验数据")}));
          s += "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr>";
          for (int row = 0; row < 2; ++row) {
            s += "<w:tr>";
            for (int col = 0; col < 2; ++col) s += "<w:tc>" + para_xml("", "", {run_xml(std::to_string(row * 2 + col))}) + "</w:tc>";
            s += "</w:tr>";
            count += 2;
          }
          s += "</w:tbl>";
        } else {
          add(para_xml("", k % 3 ? indent : "",
                       {run_xml("这是正文段落，", song), run_xml("说明研究的方法与结果（见文献[" + std::to_string(k + 1) + "]）。"),
                        run_xml("English words, 12.5 kg and 3.0%.", k % 2 ? song : "")}));
        }
      }
    }
  }
  add(para_xml("Heading1", "", {run_xml("参考文献")}));
  for (int i = 1; i <= refs && count < n - 1; ++i)
    add(para_xml("", "", {run_xml("[" + std::to_string(i) + "] 作者. 题名[J]. 期刊, 2020, 3(2): 1-9.")}));
  while (count < n) add(para_xml("Heading1", "", {run_xml("致谢")}));
  s += "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
       "<w:pgMar w:top=\"1440\" w:bottom=\"1440\" w:left=\"1800\" w:right=\"1800\"/></w:sectPr>";
  return w_part("document", s + "</w:body>");
}

// Writes a generated thesis of `paragraphs` paragraphs as a package at `path`.
void write_generated(const fs::path& path, int paragraphs) {
  write_package(path,
                {{"[Content_Types].xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Types "
                  "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                  "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                  "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                  "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
                  "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
                  "<Override PartName=\"/word/styles.xml\" ContentType=\"application/"
                  "vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/></Types>"},
                 {"_rels/.rels",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
                  "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
                  "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                  "Target=\"word/document.xml\"/></Relationships>"},
                 {"word/_rels/document.xml.rels",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
                  "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
                  "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
                  "Target=\"styles.xml\"/></Relationships>"},
                 {"word/document.xml", generated_document(paragraphs)},
                 {"word/styles.xml", generated_styles()}});
}

// --- the run ------------------------------------------------------------------

// One command measured on a thesis, with its targets as ratios to the parse
// limit (none where zero).
struct Command {
  std::string label;
  std::vector<std::string> argv;
  double real_target = 0, memory_target = 0;
  std::vector<Sample> samples;

  Command(std::string label, std::vector<std::string> argv, double real_target = 0, double memory_target = 0)
      : label(std::move(label)), argv(std::move(argv)), real_target(real_target), memory_target(memory_target) {}

  double median_of(double Sample::*field) const {
    std::vector<double> v;
    for (const Sample& s : samples) v.push_back(s.*field);
    return median(v);
  }
  // The median of `field` over that of `limit`.
  double ratio(const Command& limit, double Sample::*field) const {
    return median_of(field) / limit.median_of(field);
  }
};

// The parse limit and the program's commands on the thesis at `path`, each
// writing its copy (if any) into `dir`.
std::vector<Command> commands(const fs::path& path, const fs::path& dir) {
  const std::string in = path.string();
  const std::string exe = QM_PROGRAM_EXE;
  return {{"unzip | xmllint", {"/bin/sh", "-c", "unzip -p \"$0\" word/document.xml | xmllint --noout -", in}},
          {"quillmarr check", {exe, "check", in}, 1.5, 1.5},
          {"quillmarr annotate", {exe, "annotate", in, "--out", (dir / "annotated.docx").string()}, 4},
          {"quillmarr fix --no-refs", {exe, "fix", in, "--out", (dir / "fixed-no-refs.docx").string(), "--no-refs"}, 5},
          {"quillmarr fix", {exe, "fix", in, "--out", (dir / "fixed.docx").string()}, 5}};
}

// "  (target <= T)" or that and "  NOT MET", or nothing without a target.
std::string verdict(double ratio, double target) {
  if (target == 0) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "  (target <= %g)%s", target, ratio <= target ? "" : "  NOT MET");
  return buf;
}

// The medians of each command, then each program command's ratios to the
// parse limit (the first command).
void print_thesis(const std::vector<Command>& cmds) {
  std::printf("  %-26s %12s %12s %12s\n", "medians", "real ms", "cpu ms", "maxrss KB");
  for (const Command& c : cmds)
    std::printf("  %-26s %12.1f %12.1f %12.0f\n", c.label.c_str(), c.median_of(&Sample::real_ms),
                c.median_of(&Sample::cpu_ms), c.median_of(&Sample::maxrss_kb));
  const Command& limit = cmds[0];
  std::printf("  %-26s %12s %12s %12s\n", "ratios to the parse limit", "real", "cpu", "memory");
  for (std::size_t i = 1; i < cmds.size(); ++i) {
    const Command& c = cmds[i];
    const double real = c.ratio(limit, &Sample::real_ms);
    const double cpu = c.ratio(limit, &Sample::cpu_ms);
    const double mem = c.ratio(limit, &Sample::maxrss_kb);
    std::printf("  %-26s %12.2f %12.2f %12.2f   real%s", c.label.c_str(), real, cpu, mem,
                verdict(real, c.real_target).c_str());
    if (c.memory_target != 0) std::printf("; memory%s", verdict(mem, c.memory_target).c_str());
    std::printf("\n");
  }
}

// The size of the main part of the package at `path`, in bytes.
std::uint64_t main_part_size(const fs::path& path) {
  const zip::Reader z(path);
  const zip::EntryRecord* e = z.find("word/document.xml");
  return e ? e->uncompressed_size : 0;
}

const Generated* generated(const std::string& name) {
  for (const Generated& g : kGenerated)
    if (name == g.name) return &g;
  return nullptr;
}

// The value of `--flag N` at least `floor`; throws std::runtime_error on a
// bad N.
int count_arg(const char* flag, const char* text, int floor) {
  const auto v = pyc::parse_int(text);
  if (!v || *v < floor || *v > 1000) {
    fail(std::string(flag) + " takes a whole number from " + std::to_string(floor) + " to 1000");
  }
  return static_cast<int>(*v);
}

}  // namespace

// The run; returns the exit status. Throws std::runtime_error on a failed
// command or a bad argument, the scratch folder removed.
int run_main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == kMeasureChild) {
    const Sample s = run(std::vector<std::string>(argv + 3, argv + argc), argv[2]);
    std::printf("%.17g %.17g %.17g\n", s.real_ms, s.cpu_ms, s.maxrss_kb);
    return 0;
  }
  int runs = 7, large_runs = 0;
  std::vector<std::string> wanted;
  std::string write_to;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = count_arg("--runs", argv[++i], 7);
    } else if (a == "--large-runs" && i + 1 < argc) {
      large_runs = count_arg("--large-runs", argv[++i], 3);
    } else if (a == "--thesis" && i + 1 < argc) {
      wanted.push_back(argv[++i]);
    } else if (a == "--write-generated" && i + 1 < argc) {
      write_to = argv[++i];
    } else {
      std::cerr << "usage: " << argv[0] << " [--runs N] [--large-runs N] [--thesis NAME]...\n"
                << "       " << argv[0] << " --write-generated PATH [--thesis generated-NAME]\n";
      return 1;
    }
  }
  if (large_runs == 0) large_runs = runs;
  if (!write_to.empty()) {  // for a profile of a generated thesis
    const Generated* g = generated(wanted.empty() ? kGenerated[0].name : wanted[0]);
    if (g == nullptr || wanted.size() > 1) {
      std::cerr << "--write-generated takes one generated thesis's name\n";
      return 1;
    }
    write_generated(write_to, g->paragraphs);
    std::printf("%s: %d paragraphs, main part %llu bytes\n", write_to.c_str(), g->paragraphs,
                static_cast<unsigned long long>(main_part_size(write_to)));
    return 0;
  }
  ScratchDir dir("qm-bench-whole-");
  std::vector<std::pair<std::string, fs::path>> theses;
  const fs::path corpus = QM_CORPUS_THESES_DIR;
  auto want = [&](const std::string& name) {
    return wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end();
  };
  for (const std::string& name : kCorpusTheses)
    if (want(name)) theses.emplace_back(name, corpus / name);
  for (const std::string& name : wanted)
    if (!generated(name) && std::find(kCorpusTheses.begin(), kCorpusTheses.end(), name) == kCorpusTheses.end())
      theses.emplace_back(name, corpus / name);
  for (const auto& [name, path] : theses)
    if (!fs::is_regular_file(path)) {
      std::cerr << "no thesis " << path << "\n";
      return 1;
    }
  for (const Generated& g : kGenerated)
    if (want(g.name)) {
      const fs::path gen = dir.path / (std::string(g.name) + ".docx");
      write_generated(gen, g.paragraphs);
      theses.emplace_back(g.name, gen);
    }
  // Each thesis's real time ratios and check's memory ratio, each with its
  // target, for the summary.
  std::vector<std::pair<std::string, std::vector<std::pair<double, double>>>> summary;
  std::printf("the commands take turns; a warm-up turn first, then the runs\n");
  for (const auto& [name, path] : theses) {
    const int n = name == kLargeName ? large_runs : runs;
    std::vector<Command> cmds = commands(path, dir.path);
    for (Command& c : cmds) measure(c.argv, dir.path);  // warm the caches
    for (int i = 0; i < n; ++i)
      for (Command& c : cmds) c.samples.push_back(measure(c.argv, dir.path));
    const std::uint64_t size = main_part_size(path);
    std::printf("\n%s: main part %llu bytes (%.2f MiB); medians of %d runs\n", name.c_str(),
                static_cast<unsigned long long>(size), static_cast<double>(size) / (1024.0 * 1024.0), n);
    print_thesis(cmds);
    std::vector<std::pair<double, double>> row;
    for (std::size_t i = 1; i < cmds.size(); ++i) row.emplace_back(cmds[i].ratio(cmds[0], &Sample::real_ms), cmds[i].real_target);
    row.emplace_back(cmds[1].ratio(cmds[0], &Sample::maxrss_kb), cmds[1].memory_target);
    summary.emplace_back(name, row);
    std::fflush(stdout);
  }
  // The summary, as a markdown table of ratios to the parse limit.
  const std::vector<Command> heads = commands("", dir.path);
  std::printf("\n| thesis |");
  for (std::size_t i = 1; i < heads.size(); ++i)
    std::printf(" %s, real (<= %g) |", heads[i].label.c_str(), heads[i].real_target);
  std::printf(" %s, memory (<= %g) |\n|---|", heads[1].label.c_str(), heads[1].memory_target);
  for (std::size_t i = 1; i <= heads.size(); ++i) std::printf("---:|");
  std::printf("\n");
  for (const auto& [name, row] : summary) {
    std::printf("| %s |", name.c_str());
    for (const auto& [r, target] : row) std::printf(" %.2f%s |", r, r <= target ? "" : " NOT MET");
    std::printf("\n");
  }
  return 0;
}

int main(int argc, char** argv) {
  try {
    return run_main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << argv[0] << ": " << e.what() << "\n";
    return 1;
  }
}
