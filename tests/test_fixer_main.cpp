// The fixer's entry: its argument vector, what it prints (and that it prints
// nothing to the process's standard output), the outputs it refuses, its two
// guarded steps, the change reports as python-docx, openpyxl and LibreOffice
// read them, the README's sample template and thesis end to end, and the
// corpus's theses through the headings-fix program.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "format_checker/format_checker.hpp"
#include "format_profile/format_profile.hpp"
#include "headings_fix/headings_fix.hpp"
#include "pyc/errors.hpp"
#include "pyc/json.hpp"
#include "pyc/proc.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "support/py_oracle.hpp"
#include "support/soffice.hpp"
#include "zip/zip.hpp"

namespace {

namespace fs = std::filesystem;
namespace hf = headings_fix;
using pyc::json::Json;
using qmtest::w_para;
using Args = std::vector<std::string>;

const std::string kUsage =
    "用法: headings-fix 输入.docx 输出.docx [--profile 模板画像.json] [--report 修改明细.docx] [--xlsx 修改明细.xlsx] "
    "[--author 批注署名] [--no-comments] [--no-modify] [--three-line | --no-three-line]\n";

const std::string kThreeLineSection =
    "\n\n## 表格三线化（已自动修正，共 1 张）\n"
    "> 已将含框线 / 竖线的数据表转为学术三线表：仅保留顶线、底线与表头栏目线，去除全部竖线与内部横线。\n"
    "> 单行 / 1×1 布局表（如摘要框）不视为数据表，未改动；已是三线表的表跳过（幂等）。\n";

std::string styles_part() {
  return qmtest::w_part("styles",
                        R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/></w:style>)"
                        R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/>)"
                        R"(<w:basedOn w:val="a"/><w:pPr><w:outlineLvl w:val="0"/></w:pPr></w:style>)");
}

// A chapter title in its style, an unstyled section title, body text with a
// half-width comma, a boxed table and a reference list.
const std::string kBody = w_para("学位论文格式研究") + w_para("第一章 绪论", "Heading1") + w_para("1.1 研究背景") +
                          w_para("本文研究学位论文的格式规范,并给出修复方法。") + qmtest::boxed_table() + w_para("参考文献") +
                          w_para("[1] 张三. 论文格式[J]. 学报, 2020.");

const std::string kChapterDef =
    R"(<w:style xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" w:type="paragraph" )"
    R"(w:styleId="Chapter"><w:name w:val="论文章标题"/><w:pPr><w:outlineLvl w:val="0"/><w:jc w:val="center"/></w:pPr>)"
    R"(<w:rPr><w:rFonts w:eastAsia="黑体"/><w:b/><w:sz w:val="32"/></w:rPr></w:style>)";

// A template's profile whose tables are three-line tables.
Json template_profile() {
  return Json{{"source", "templates/学校/模板.docx"},
              {"headingStyles", {{"1", {{"styleId", "Chapter"}, {"name", "论文章标题"}, {"xml", kChapterDef},
                                        {"outline_level", 1}, {"level", 1}}}}},
              {"tables", {{"threeLine", true}}}};
}

// The thesis and the profile files of one test, in a folder of their own.
struct Fixture {
  qmtest::TempDir dir;
  fs::path src = dir / "in.docx", dst = dir / "out.docx";
  Fixture() {
    qmtest::make_docx(src, kBody,
                      {{"word/_rels/document.xml.rels", qmtest::kStylesRels}, {"word/styles.xml", styles_part()}});
    qmtest::write_bytes(dir / "tmpl.json", template_profile().dump(2));
    qmtest::write_bytes(dir / "null.json", "null");
    qmtest::write_bytes(dir / "empty.json", "{}");
    qmtest::write_bytes(dir / "list.json", "[1]");
  }
  std::string p(const char* name) const { return (dir / name).string(); }
};

struct Outcome {
  int status = 0;
  std::string failure;  // "exit", an error kind, or empty
  std::string message, out, err;
};

Outcome run(const Args& args, const hf::MainLinks& links = {}) {
  std::ostringstream out, err;
  Outcome o;
  try {
    o.status = hf::main(args, out, err, links);
  } catch (const pyc::ExitRequest& r) {
    o.status = r.status;
    o.failure = "exit";
  } catch (const pyc::Error& e) {
    o.status = -1;
    o.failure = e.kind();
    o.message = e.message();
  }
  o.out = out.str();
  o.err = err.str();
  return o;
}

// The comment authors of a written document; empty without a comments part.
std::set<std::string> comment_authors(const fs::path& docx) {
  zip::Reader z(docx);
  std::set<std::string> authors;
  if (!z.has("word/comments.xml")) return authors;
  const std::string xml = z.read("word/comments.xml");
  const std::string key = "w:author=\"";
  for (std::size_t at = xml.find(key); at != std::string::npos; at = xml.find(key, at + 1)) {
    const std::size_t from = at + key.size();
    authors.insert(xml.substr(from, xml.find('"', from) - from));
  }
  return authors;
}

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// --- the argument vector --------------------------------------------------------------

TEST(FixerMain, ArgumentTable) {
  struct Row {
    const char* name;
    Args options;                       // after the two paths; "@x" names the fixture's x.json
    bool repaired;                      // the punctuation pass ran
    std::optional<std::string> author;  // the comments' author; nullopt: no comments
    bool three_line;                    // the three-line section is printed
    bool block;                         // the summary block heads the text
  };
  const std::vector<Row> rows = {
      {"defaults", {}, true, "Quillmarr", false, false},
      {"annotation keeps its comments", {"--no-modify", "--three-line"}, false, "Quillmarr", false, false},
      {"repair without comments", {"--no-comments"}, true, std::nullopt, false, false},
      {"an author value that is an option sets both", {"--author", "--no-comments"}, true, std::nullopt, false, false},
      {"an author value that is an option sets both (2)", {"--author", "--no-modify"}, false, "--no-modify", false,
       false},
      {"first occurrence wins", {"--author", "甲", "--author", "乙"}, true, "甲", false, false},
      {"both three-line flags give true", {"--no-three-line", "--three-line"}, true, "Quillmarr", true, false},
      {"the profile decides without a flag", {"--profile", "@tmpl"}, true, "Quillmarr", true, true},
      {"the flag overrides the profile", {"--profile", "@tmpl", "--no-three-line"}, true, "Quillmarr", false, true},
      {"first profile wins", {"--profile", "@empty", "--profile", "@tmpl"}, true, "Quillmarr", false, false},
      {"null profile", {"--profile", "@null"}, true, "Quillmarr", false, false},
      {"empty profile", {"--profile", "@empty", "--three-line"}, true, "Quillmarr", true, false},
      {"an empty report path", {"--report", "", "--xlsx", ""}, true, "Quillmarr", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    Args args = {"headings-fix", f.src.string(), f.dst.string()};
    for (const std::string& a : row.options) args.push_back(a.starts_with("@") ? f.p((a.substr(1) + ".json").c_str()) : a);
    const Outcome o = run(args);
    ASSERT_EQ(o.failure, "") << o.message;
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(contains(o.out, "| 标点修正 |"), row.repaired) << o.out;
    EXPECT_EQ(contains(o.out, "## 表格三线化"), row.three_line) << o.out;
    EXPECT_EQ(o.out.starts_with("### 学校模板画像摘要（来源：`templates/学校/模板.docx`）"), row.block) << o.out;
    if (!row.block) EXPECT_TRUE(o.out.starts_with("# 标题样式套用报告\n")) << o.out;
    EXPECT_FALSE(contains(o.out, "[已生成")) << o.out;
    const std::set<std::string> authors = comment_authors(f.dst);
    if (row.author) {
      EXPECT_TRUE(authors.count(*row.author)) << pyc::join({authors.begin(), authors.end()}, ",");
      for (const std::string& a : authors) EXPECT_TRUE(a == *row.author || a == *row.author + "·提示") << a;
    } else {
      EXPECT_TRUE(authors.empty());
      EXPECT_FALSE(contains(o.out, "条 Word 批注"));
    }
    EXPECT_EQ(listing(f.dir.path()),
              (std::vector<std::string>{"empty.json", "in.docx", "list.json", "null.json", "out.docx", "tmpl.json"}));
  }
}

TEST(FixerMain, UsageErrorsWriteTheUsageLineAndNothingElse) {
  Fixture f;
  const std::string s = f.src.string(), d = f.dst.string();
  const std::vector<Args> cases = {
      {},
      {"headings-fix"},
      {"headings-fix", s},
      {"headings-fix", s, d, "--profile"},
      {"headings-fix", s, d, "--report"},
      {"headings-fix", s, d, "--xlsx"},
      {"headings-fix", s, d, "--no-comments", "--author"},
      {"headings-fix", s, "--profile"},
  };
  for (const Args& args : cases) {
    SCOPED_TRACE(pyc::join(args, " "));
    const Outcome o = run(args);
    EXPECT_EQ(o.failure, "exit");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, kUsage);
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(fs::exists(f.dst));
  }
  EXPECT_EQ(std::string(hf::_usage_text()) + "\n", kUsage);
}

TEST(FixerMain, ProfileFilesThatAreRefused) {
  Fixture f;
  qmtest::write_bytes(f.dir / "deep.json", std::string(300, '[') + std::string(300, ']'));
  qmtest::write_bytes(f.dir / "big.json", "{\"a\": \"" + std::string((16u << 20) + 1, 'x') + "\"}");
  qmtest::write_bytes(f.dir / "bad.json", "{");
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"list.json", "ValueError"}, {"deep.json", "ValueError"}, {"big.json", "ValueError"},
      {"bad.json", "JSONDecodeError"}, {"missing.json", "FileNotFoundError"}};
  for (const auto& [name, kind] : cases) {
    SCOPED_TRACE(name);
    const Outcome o = run({"headings-fix", f.src.string(), f.dst.string(), "--profile", f.p(name)});
    EXPECT_EQ(o.failure, kind) << o.message;
    EXPECT_EQ(o.out, "");
    EXPECT_FALSE(fs::exists(f.dst));
  }
  // Members of the wrong type count as empty: the run goes through.
  qmtest::write_bytes(f.dir / "odd.json", R"({"source": "模板.docx", "levels": 5, "headingStyles": []})");
  const Outcome o = run({"headings-fix", f.src.string(), f.dst.string(), "--profile", f.p("odd.json")});
  EXPECT_EQ(o.failure, "") << o.message;
  EXPECT_TRUE(o.out.starts_with("### 学校模板画像摘要（来源：`模板.docx`）")) << o.out;
}

TEST(FixerMain, PathsArePositionalAndTheSwitchIsSetOnEveryRun) {
  Fixture f;
  // An option before the paths is a path, and acts as its option too.
  fs::copy_file(f.src, f.dir / "--no-modify");
  const fs::path cwd = fs::current_path();
  fs::current_path(f.dir.path());
  const Outcome o = run({"headings-fix", "--no-modify", "annotated.docx"});
  fs::current_path(cwd);
  ASSERT_EQ(o.failure, "") << o.message;
  EXPECT_TRUE(contains(o.out, "已写出新文档：annotated.docx（Word 现可一键插入目录）\n")) << o.out;
  EXPECT_FALSE(contains(o.out, "| 标点修正 |")) << o.out;
  EXPECT_TRUE(fs::exists(f.dir / "annotated.docx"));

  // An annotation, then a repair in the same process: the repair repairs.
  const Outcome a = run({"headings-fix", f.src.string(), f.dst.string(), "--no-modify", "--three-line"});
  const Outcome r = run({"headings-fix", f.src.string(), f.dst.string(), "--three-line"});
  EXPECT_FALSE(contains(a.out, "| 标点修正 |"));
  EXPECT_TRUE(contains(r.out, "| 标点修正 |")) << r.out;
  EXPECT_TRUE(contains(r.out, "## 表格三线化")) << r.out;
  EXPECT_FALSE(contains(zip::Reader(f.dst).read("word/document.xml"), "规范,并"));
}

// --- what it prints -----------------------------------------------------------------------

TEST(FixerMain, PrintedTextOfARunWithAProfileAndBothReports) {
  Fixture f;
  const fs::path report = f.dir / "明细.docx", xlsx = f.dir / "明细.xlsx";
  const Outcome o = run({"headings-fix", f.src.string(), f.dst.string(), "--profile", f.p("tmpl.json"), "--report",
                         report.string(), "--xlsx", xlsx.string(), "--author", "导师"});
  ASSERT_EQ(o.failure, "") << o.message;
  EXPECT_EQ(o.status, 0);

  // The same run made by hand: the fix into a file of the same name, its
  // manual items, the change list, the block in front.
  fs::create_directory(f.dir / "twin");
  const fs::path twin = f.dir / "twin" / "out.docx";
  hf::FixContext ctx;
  ctx.author = "导师";
  const hf::FixResult r = hf::fix(ctx, f.src, twin, template_profile());
  ASSERT_EQ(r.tl_count, 1u);
  // No checker is linked to the run: it lists no manual items.
  const hf::ManualItems manual;
  const std::string expected = format_profile::profile_summary_block(template_profile()) +
                               hf::_render(r.applied, r.low_conf, r.skipped_residue, r.style_info, twin, manual) +
                               kThreeLineSection + "\n" + "\n[已生成修改明细报告] " + report.string() + "\n" +
                               "\n[已生成 Excel 修改明细] " + xlsx.string() + "\n";
  EXPECT_EQ(o.out, expected);
  EXPECT_TRUE(fs::exists(report));
  EXPECT_TRUE(fs::exists(xlsx));
  EXPECT_EQ(o.err, "");
}

TEST(FixerMain, GuardedStepsThatFailLeaveTheirPartOut) {
  Fixture f;
  const Args args = {"headings-fix", f.src.string(), f.dst.string(), "--profile", f.p("tmpl.json"),
                     "--xlsx", f.p("x.xlsx")};
  hf::MainLinks hooks;
  hooks.manual_items = [](zudovudud::Package&, const Json&) { return hf::ManualItems{{"高", "封面缺少学号"}}; };
  hooks.summary_block = [](const Json&) { return std::string("BLOCK\n"); };
  const Outcome with = run(args, hooks);
  ASSERT_EQ(with.failure, "") << with.message;
  EXPECT_TRUE(with.out.starts_with("BLOCK\n# 标题样式套用报告\n")) << with.out;
  EXPECT_TRUE(contains(with.out, "## 待手动处理（本工具暂不自动修正，共 1 项）")) << with.out;
  EXPECT_TRUE(contains(with.out, "- **[高]** 封面缺少学号")) << with.out;

  hooks.manual_items = [](zudovudud::Package&, const Json&) -> hf::ManualItems {
    throw pyc::Error("OSError", "检查器读不了输出文件");
  };
  hooks.summary_block = [](const Json&) -> std::string { throw pyc::Error("ValueError", "画像损坏"); };
  const Outcome without = run(args, hooks);
  ASSERT_EQ(without.failure, "") << without.message;
  EXPECT_EQ(without.status, 0);
  EXPECT_TRUE(without.out.starts_with("# 标题样式套用报告\n")) << without.out;
  EXPECT_FALSE(contains(without.out, "待手动处理")) << without.out;
  EXPECT_EQ(without.err, "");
  // The workbook has no manual rows either.
  EXPECT_FALSE(contains(zip::Reader(f.dir / "x.xlsx").read("xl/worksheets/sheet1.xml"), "待手动处理"));
}

TEST(FixerMain, CharactersXmlForbidsNeverReachTheReports) {
  hf::MainLinks hooks;
  hooks.manual_items = [](zudovudud::Package&, const Json&) { return hf::ManualItems{{"高", "封面\x01缺少\x0b学号"}}; };
  Fixture f;
  const Outcome o = run({"headings-fix", f.src.string(), f.dst.string(), "--report", f.p("r.docx"), "--xlsx",
                         f.p("x.xlsx")},
                        hooks);
  ASSERT_EQ(o.failure, "") << o.message;
  const std::string doc = zip::Reader(f.dir / "r.docx").read("word/document.xml");
  const std::string sheet = zip::Reader(f.dir / "x.xlsx").read("xl/worksheets/sheet1.xml");
  for (const std::string* part : {&doc, &sheet}) {
    EXPECT_TRUE(contains(*part, "封面缺少学号"));
    EXPECT_EQ(part->find_first_of("\x01\x0b"), std::string::npos);
  }
}

TEST(FixerMain, NothingReachesTheProcessStandardOutput) {
  Fixture f;
  std::cout.flush();
  std::fflush(stdout);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  const int saved = ::dup(1);
  ::dup2(fds[1], 1);
  const Outcome o = run({"headings-fix", f.src.string(), f.dst.string(), "--profile", f.p("tmpl.json"), "--report",
                         f.p("r.docx"), "--xlsx", f.p("x.xlsx")});
  const Outcome u = run({"headings-fix"});
  std::cout.flush();
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(fds[1]);
  char buf[256];
  const ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  EXPECT_LE(n, 0) << std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_EQ(o.failure, "") << o.message;
  EXPECT_TRUE(contains(o.out, "[已生成 Excel 修改明细] "));
  EXPECT_EQ(u.out, kUsage);
}

// --- refused outputs ----------------------------------------------------------------------

TEST(FixerMain, OutputsNeverReplaceAnInputOrEachOther) {
  Fixture f;
  const std::string s = f.src.string(), d = f.dst.string(), p = f.p("tmpl.json");
  const std::string dot_src = (f.dir / "." / "in.docx").string();
  const std::vector<Args> cases = {
      {"headings-fix", s, s},
      {"headings-fix", s, dot_src},
      {"headings-fix", s, p, "--profile", p},
      {"headings-fix", s, d, "--report", s},
      {"headings-fix", s, d, "--report", d},
      {"headings-fix", s, d, "--profile", p, "--report", p},
      {"headings-fix", s, d, "--xlsx", dot_src},
      {"headings-fix", s, d, "--xlsx", d},
      {"headings-fix", s, d, "--profile", p, "--xlsx", p},
      {"headings-fix", s, d, "--report", f.p("r.x"), "--xlsx", f.p("r.x")},
  };
  const std::string src_bytes = qmtest::read_bytes(f.src), profile_bytes = qmtest::read_bytes(p);
  const std::vector<std::string> before = listing(f.dir.path());
  for (const Args& args : cases) {
    SCOPED_TRACE(pyc::join(args, " "));
    const Outcome o = run(args);
    EXPECT_EQ(o.failure, "ValueError") << o.message;
    EXPECT_FALSE(o.message.empty());
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(qmtest::read_bytes(f.src), src_bytes);
    EXPECT_EQ(qmtest::read_bytes(p), profile_bytes);
    EXPECT_EQ(listing(f.dir.path()), before);
  }
}

// --- real readers -------------------------------------------------------------------------

// Reads each {docx, xlsx} job with python-docx and openpyxl: the report's
// paragraphs (text and whether the first run is bold), its tables' rows, and
// the workbook's sheet names, merged ranges, frozen pane, rows and the cells
// written in red. With "same", also whether two documents show the same
// paragraph texts, styles and direct formatting (comment runs aside).
const char* const kReadersPy = R"PY(
import json, sys
import docx, openpyxl

def read_docx(path):
    d = docx.Document(path)
    paras = [{'text': p.text, 'bold': bool(p.runs and p.runs[0].bold)} for p in d.paragraphs]
    tables = [[[c.text for c in row.cells] for row in t.rows] for t in d.tables]
    return {'paras': paras, 'tables': tables}

def read_xlsx(path):
    wb = openpyxl.load_workbook(path)
    ws = wb.worksheets[0]
    rows = [[c.value for c in row] for row in ws.iter_rows()]
    red = [c.coordinate for row in ws.iter_rows() for c in row
           if c.font is not None and c.font.color is not None and c.font.color.rgb == 'FFFF0000']
    return {'sheets': wb.sheetnames, 'merged': sorted(str(r) for r in ws.merged_cells.ranges),
            'freeze': ws.freeze_panes, 'rows': rows, 'red': red}

def look(path):
    d = docx.Document(path)
    out = []
    for p in d.paragraphs:
        f = p.paragraph_format
        runs = [(r.text, r.font.name, r.font.size, r.bold, r.italic) for r in p.runs if r.text]
        out.append((p.text, p.style.name if p.style is not None else None, str(f.alignment), f.first_line_indent,
                    f.left_indent, f.line_spacing, f.space_before, f.space_after, runs))
    return out

# Opens a report and a workbook as a reader would and counts their rows,
# without reading every cell.
def open_both(job):
    d = docx.Document(job['docx'])
    wb = openpyxl.load_workbook(job['xlsx'])
    return {'title': d.paragraphs[0].text, 'rows': [len(t.rows) for t in d.tables], 'sheets': wb.sheetnames,
            'max_row': wb.worksheets[0].max_row}

res = []
for job in json.load(sys.stdin):
    r = {}
    if 'open' in job:
        res.append(open_both(job['open']))
        continue
    if 'docx' in job: r['docx'] = read_docx(job['docx'])
    if 'xlsx' in job: r['xlsx'] = read_xlsx(job['xlsx'])
    if 'same' in job: r['same'] = look(job['same'][0]) == look(job['same'][1])
    res.append(r)
print(json.dumps(res, ensure_ascii=False))
)PY";

Json read_with_python(const Json& jobs) { return Json::parse(qmtest::py_run_site(kReadersPy, jobs.dump())); }

TEST(FixerMainReaders, ReportsAsPythonAndLibreOfficeReadThem) {
  QM_REQUIRE_PYTHON();
  QM_REQUIRE_PYTHON_DOCX();
  hf::MainLinks hooks;
  hooks.manual_items = [](zudovudud::Package&, const Json&) {
    return hf::ManualItems{{"低", "附录编号不连续"}, {"高", "缺少原创性声明"}};
  };
  Fixture f;
  const fs::path report = f.dir / "r.docx", xlsx = f.dir / "x.xlsx";
  const Outcome o = run({"headings-fix", f.src.string(), f.dst.string(), "--profile", f.p("tmpl.json"), "--report",
                         report.string(), "--xlsx", xlsx.string()},
                        hooks);
  ASSERT_EQ(o.failure, "") << o.message;

  // What both reports must show: the data of the same run made by hand.
  const hf::FixResult r = hf::fix(hf::FixContext{}, f.src, f.dir / "twin.docx", template_profile());
  const report_docx::ReportData data = hf::_build_report_data(r.applied, r.low_conf, r.skipped_residue, r.style_info,
                                                              {{"低", "附录编号不连续"}, {"高", "缺少原创性声明"}});
  const std::size_t records = r.applied.size() + r.low_conf.size();
  ASSERT_GT(records, 2u);

  const Json got = read_with_python(Json::array({{{"docx", report.string()}, {"xlsx", xlsx.string()}}}))[0];
  const Json& doc = got["docx"];
  ASSERT_GE(doc["paras"].size(), data.summary.size() + 1);
  EXPECT_EQ(doc["paras"][0]["text"], "论文格式修改明细（标题与正文）");
  EXPECT_TRUE(doc["paras"][0]["bold"].get<bool>());
  for (std::size_t i = 0; i < data.summary.size(); ++i) EXPECT_EQ(doc["paras"][i + 1]["text"], data.summary[i]) << i;
  ASSERT_EQ(doc["tables"].size(), 1u);
  const Json& table = doc["tables"][0];
  ASSERT_EQ(table.size(), records + 3);
  EXPECT_EQ(table[0], Json::array({"序号", "类型", "修改前", "修改后", "内容摘要", "置信度"}));
  for (std::size_t i = 0; i < data.rows.size(); ++i) EXPECT_EQ(table[i + 1], Json(data.rows[i])) << i;
  EXPECT_EQ(table[records + 1], Json::array({std::to_string(records + 1), "待手动处理", "—", "需对照模板手动处理",
                                             "附录编号不连续", "低"}));
  EXPECT_EQ(table[records + 2][5], "高");

  const Json& wb = got["xlsx"];
  EXPECT_EQ(wb["sheets"], Json::array({"修改明细"}));
  const std::size_t header_row = 4 + data.summary.size();
  EXPECT_EQ(wb["freeze"], "A" + std::to_string(header_row + 1));
  EXPECT_TRUE(std::find(wb["merged"].begin(), wb["merged"].end(), Json("A1:F1")) != wb["merged"].end())
      << wb["merged"].dump();
  EXPECT_EQ(wb["rows"][0][0], "论文格式修改明细（标题与正文）");
  EXPECT_EQ(wb["rows"][header_row - 1], Json::array({"序号", "类型", "修改前", "修改后", "内容摘要", "置信度"}));
  std::set<std::string> low, red(wb["red"].begin(), wb["red"].end());
  for (std::size_t i = 0; i < data.rows.size(); ++i)
    if (data.rows[i][5].starts_with("低")) low.insert("F" + std::to_string(header_row + 1 + i));
  EXPECT_FALSE(low.empty());
  EXPECT_EQ(red, low);

  QM_REQUIRE_SOFFICE();
  const pyc::ProcResult lo = pyc::run_process(
      {"/usr/bin/soffice", "-env:UserInstallation=file://" + (f.dir / "lo-profile").string(), "--headless",
       "--norestore", "--convert-to", "pdf", "--outdir", (f.dir / "lo").string(), report.string(), xlsx.string()},
      std::chrono::seconds(240));
  ASSERT_FALSE(lo.timed_out);
  EXPECT_EQ(lo.status, 0) << lo.err;
  EXPECT_GT(fs::file_size(f.dir / "lo" / "r.pdf"), 0u) << lo.out << lo.err;
  EXPECT_GT(fs::file_size(f.dir / "lo" / "x.pdf"), 0u) << lo.out << lo.err;
}

// --- the README's samples ----------------------------------------------------------------

// The manual items of a check report's section (二), as (severity, message).
hf::ManualItems section_two(const std::string& report) {
  hf::ManualItems items;
  const std::size_t from = report.find("### （二）需手动处理");
  const std::size_t to = report.find("\n## ", from);
  const std::string section = report.substr(from, to - from);
  for (const std::string& line : pyc::splitlines(section)) {
    const std::size_t open = line.find("**[");
    if (!line.starts_with("- ") || open == std::string::npos) continue;
    const std::size_t close = line.find("]** ", open);
    items.emplace_back(line.substr(open + 3, close - open - 3), line.substr(close + 4));
  }
  return items;
}

TEST(FixerMainExamples, SampleTemplateAndThesisEndToEnd) {
  QM_REQUIRE_PYTHON();
  QM_REQUIRE_PYTHON_DOCX();
  qmtest::TempDir dir;
  const fs::path thesis = QM_SAMPLE_THESIS_DOCX, profile = dir / "profile.json";
  std::ostringstream sink;
  ASSERT_EQ(format_profile::main(Args{"format-profile", QM_SAMPLE_TEMPLATE_DOCX, "-o", profile.string()}, sink), 0);

  const fs::path fixed = dir / "fixed.docx", report = dir / "r.docx", xlsx = dir / "x.xlsx";
  // The checker gives the run its manual items, as the engine links it.
  hf::MainLinks checker;
  checker.manual_items = [](zudovudud::Package& written, const Json& p) {
    hf::ManualItems items;
    for (format_checker::Issue& i : format_checker::collect_manual_items(written, p))
      items.emplace_back(std::move(i.sev), std::move(i.msg));
    return items;
  };
  const Outcome o = run({"headings-fix", thesis.string(), fixed.string(), "--profile", profile.string(), "--report",
                         report.string(), "--xlsx", xlsx.string()},
                        checker);
  ASSERT_EQ(o.failure, "") << o.message;
  EXPECT_TRUE(o.out.starts_with("### 学校模板画像摘要（来源：`")) << o.out.substr(0, 200);

  const fs::path annotated = dir / "annotated.docx";
  const Outcome a = run({"headings-fix", thesis.string(), annotated.string(), "--profile", profile.string(),
                         "--no-modify", "--xlsx", (dir / "a.xlsx").string()});
  ASSERT_EQ(a.failure, "") << a.message;
  EXPECT_TRUE(a.out.starts_with("### 学校模板画像摘要（来源：`")) << a.out.substr(0, 200);
  EXPECT_TRUE(contains(a.out, "条 Word 批注")) << a.out;
  {
    zip::Reader in(thesis), out(annotated);
    EXPECT_EQ(out.read("word/styles.xml"), in.read("word/styles.xml"));
  }

  // A second repair over the repaired copy.
  const fs::path again = dir / "again.docx";
  const Outcome second = run({"headings-fix", fixed.string(), again.string(), "--profile", profile.string()});
  ASSERT_EQ(second.failure, "") << second.message;
  EXPECT_TRUE(contains(second.out, "条记录、")) << second.out;
  EXPECT_TRUE(contains(second.out, " 处：标题 0 / 正文 0 / ")) << second.out;
  std::ostringstream err;
  const hf::FixResult r2 = hf::fix(hf::FixContext{true, &err}, fixed, dir / "again2.docx",
                                   format_checker::_read_profile_file(profile));
  for (const std::vector<hf::Change>* list : {&r2.applied, &r2.low_conf})
    for (const hf::Change& c : *list) {
      const std::string kind = c.rec.value("kind", "");
      EXPECT_TRUE(kind == "suspected_caption" || kind.ends_with("_note")) << c.rec.dump();
    }

  // The manual rows are section (二) of the check report of the written document.
  std::ostringstream check;
  ASSERT_EQ(format_checker::main(Args{"format_checker", fixed.string(), "--profile", profile.string()}, check), 0);
  const hf::ManualItems want = section_two(check.str());
  const Json got = read_with_python(Json::array({{{"docx", report.string()}, {"xlsx", xlsx.string()}},
                                                 {{"same", Json::array({thesis.string(), annotated.string()})}}}));
  hf::ManualItems rows;
  for (const Json& row : got[0]["docx"]["tables"][0])
    if (row[1] == "待手动处理") rows.emplace_back(row[5].get<std::string>(), row[4].get<std::string>());
  EXPECT_EQ(rows, want);
  // Annotation-only: the text and formatting as they were.
  EXPECT_TRUE(got[1]["same"].get<bool>());
}

// --- the corpus through the program ------------------------------------------------------

TEST(FixerMainCorpus, EveryThesisWithAndWithoutAProfile) {
  QM_REQUIRE_CORPUS();
  QM_REQUIRE_PYTHON();
  QM_REQUIRE_PYTHON_DOCX();
  qmtest::TempDir dir;
  const fs::path profile = dir / "profile.json";
  qmtest::write_bytes(profile, format_profile::profile_json_text(format_profile::extract(
                                   qmtest::corpus_path("templates/sjtu-undergrad-2026-with-comments.docx"))));
  std::vector<fs::path> theses;
  for (const auto& e : fs::directory_iterator(qmtest::corpus_path("theses")))
    if (e.path().extension() == ".docx") theses.push_back(e.path());
  std::sort(theses.begin(), theses.end());
  ASSERT_FALSE(theses.empty());
  // The runs, four at a time.
  struct Job {
    std::string name;
    Args args;
    bool with_profile;
    pyc::ProcResult result;
  };
  std::vector<Job> runs;
  for (const fs::path& t : theses) {
    for (const bool with_profile : {false, true}) {
      const std::string k = std::to_string(runs.size());
      Args args = {QM_HEADINGS_FIX_EXE, t.string(), (dir / (k + ".docx")).string(), "--report",
                   (dir / (k + "-r.docx")).string(), "--xlsx", (dir / (k + ".xlsx")).string()};
      if (with_profile) args.insert(args.end(), {"--profile", profile.string()});
      runs.push_back({t.filename().string() + (with_profile ? " with profile" : " general"), args, with_profile, {}});
    }
  }
  for (std::size_t from = 0; from < runs.size(); from += 4) {
    std::vector<std::future<pyc::ProcResult>> batch;
    for (std::size_t i = from; i < std::min(from + 4, runs.size()); ++i)
      batch.push_back(std::async(std::launch::async, [&runs, i] {
        return pyc::run_process(runs[i].args, std::chrono::seconds(300));
      }));
    for (std::size_t i = from; i < std::min(from + 4, runs.size()); ++i) runs[i].result = batch[i - from].get();
  }
  Json jobs = Json::array();
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i].name);
    const pyc::ProcResult& r = runs[i].result;
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "# 标题样式套用报告\n")) << r.out;
    EXPECT_EQ(r.out.starts_with("### 学校模板画像摘要（来源：`"), runs[i].with_profile);
    const std::string k = std::to_string(i);
    jobs.push_back({{"open", {{"docx", (dir / (k + "-r.docx")).string()}, {"xlsx", (dir / (k + ".xlsx")).string()}}}});
  }
  const Json got = read_with_python(jobs);
  ASSERT_EQ(got.size(), jobs.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(runs[i].name);
    EXPECT_EQ(got[i]["title"], "论文格式修改明细（标题与正文）");
    ASSERT_EQ(got[i]["rows"].size(), 1u);
    EXPECT_GE(got[i]["rows"][0].get<int>(), 1);
    EXPECT_EQ(got[i]["sheets"], Json::array({"修改明细"}));
    EXPECT_GT(got[i]["max_row"].get<int>(), 4);
  }
}

}  // namespace
