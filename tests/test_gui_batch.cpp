// Batches on the real Tk under Xvfb and the real engine: a check batch of 20
// corpus copies in three folders with two name clashes, a delivery batch in
// mode "both", the batch export's cancel, refusals and move across file
// systems, the batch of each delivery mode kept apart, and the done dialog of
// a batch with a failed thesis.
#include <sys/stat.h>

#include <set>

#include "engine/engine.hpp"
#include "gui_harness.hpp"
#include "pyc/fs.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "support/soffice.hpp"

using namespace gui_harness;
using gui::call;
using pyc::json::Json;

namespace {

using Window = RecordedWindow;

const std::vector<std::string> CORPUS = {
    "bupt-master-2017.docx",   "fudan-undergrad-2023.docx", "hhit-undergrad-2017.docx",
    "hust-undergrad-template-demo.docx", "jxust-undergrad-2016.docx", "swjtu-undergrad-2023.docx",
    "sxu-undergrad-2017.docx", "szu-undergrad-2018.docx",   "tongji-master-2017.docx",
    "xupt-undergrad-2020.docx"};

fs::path copy_as(const std::string& corpus_name, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(qmtest::corpus_path("theses/" + corpus_name), to, fs::copy_options::overwrite_existing);
  return to;
}

// Twenty copies of `corpus` (in turn) in three folders under `in`, with two
// name clashes: 论文.docx in two folders, X.docx beside X.DOCX; the others
// "第N篇" and, when `corpus_names`, the corpus file's name.
std::vector<std::string> twenty_with_clashes(const std::vector<std::string>& corpus, const fs::path& in,
                                             bool corpus_names) {
  std::vector<std::string> theses;
  for (std::size_t i = 0; i < 20; ++i) {
    const std::string& c = corpus[i % corpus.size()];
    fs::path to;
    if (i == 0) to = in / "一" / "论文.docx";
    else if (i == 1) to = in / "二" / "论文.docx";  // the same name in another folder
    else if (i == 2) to = in / "三" / "X.docx";
    else if (i == 3) to = in / "三" / "X.DOCX";     // beside itself, the extension in capitals
    else
      to = in / std::string(i % 3 == 0 ? "一" : i % 3 == 1 ? "二" : "三") /
           ("第" + std::to_string(i) + (corpus_names ? "篇 " + c : "篇.docx"));
    theses.push_back(copy_as(c, to).string());
  }
  return theses;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

std::string py(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-I", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = pyc::run_process(argv, std::chrono::seconds(300));
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The workbook's sheet as JSON rows of texts, read by openpyxl.
Json sheet(const fs::path& xlsx) {
  return pyc::json::loads_or_throw(
      py("import json,sys,openpyxl\nws=openpyxl.load_workbook(sys.argv[1]).active\n"
         "print(json.dumps([[c if c is not None else '' for c in r] for r in ws.iter_rows(values_only=True)],"
         "ensure_ascii=False))",
         {xlsx.string()}));
}

// Runs the current step (a batch) and waits until its display is off; the
// completion's chooser is answered from `w.picks`.
void run_batch(Window& w, int timeout_ms = 600000) {
  gui::App& a = *w;
  a._run_step();
  ASSERT_TRUE(pump_until([&] { return !a.running && tk({"winfo", "manager", a.progress}).empty(); }, timeout_ms))
      << pyc::join(a._msgs(), "\n");
  pump_ms(60);
}

std::string sha_of(const fs::path& p) { return qmtest::read_bytes(p); }

TEST(BatchBases, ClashesNumberedInThesisOrder) {
  const std::vector<std::string> tails = {"_格式检查报告.docx"};
  const std::vector<std::string> reserved = {"汇总_检查明细.xlsx", "汇总_修改明细.xlsx", "汇总_全组共性问题.xlsx"};
  EXPECT_EQ(gui::_batch_bases({"/a/论文.docx", "/b/论文.docx", "/c/X.docx", "/c/X.DOCX", "/c/x.doc", "/d/Y.docx"},
                              tails, reserved),
            (std::vector<std::string>{"论文", "论文(2)", "X", "X(2)", "x(3)", "Y"}));
  // A thesis whose own name is an earlier result's.
  EXPECT_EQ(gui::_batch_bases({"/a/A.docx", "/a/A_格式检查报告.docx", "/b/A(2).docx", "/b/a.docx"}, tails, reserved),
            (std::vector<std::string>{"A", "A_格式检查报告", "A(2)", "a(3)"}));
  // The summary workbooks' names are taken from the start.
  EXPECT_EQ(gui::_batch_bases({"/a/汇总.docx"}, {"_检查明细.xlsx"}, reserved), (std::vector<std::string>{"汇总(2)"}));
}

TEST(Batch, CheckBatchOfTwentyInThreeFolders) {
  QM_REQUIRE_CORPUS();
  Window w;
  gui::App& a = *w;
  std::vector<std::string> theses;
  const fs::path in = scratch() / "in";
  theses = twenty_with_clashes(CORPUS, in, true);
  std::vector<std::string> before;
  for (const auto& t : theses) before.push_back(sha_of(t));
  a.thesis_paths = theses;
  a.thesis_path.set(theses[0]);
  a.step_index = 1;
  const fs::path out = scratch() / "out" / "新建" / "检查";  // made with its parents
  w.picks = {out.string()};
  const fs::path log = record_xdg_open();
  std::string text;
  answer_modal("批量检查完成", "打开输出文件夹", &text);
  run_batch(w);
  ASSERT_TRUE(pump_until([&] { return !text.empty(); }, 10000)) << pyc::join(a._msgs(), "\n");
  EXPECT_TRUE(pyc::startswith(text, "已批量检查 20 篇论文，每篇的格式检查报告（_格式检查报告.docx）已保存在：\n" + out.string()))
      << text;
  EXPECT_EQ(a.step_index, 2);
  EXPECT_FALSE(fs::exists(a._batch_tmp["check"]));
  EXPECT_TRUE(pump_until([&] { return fs::exists(log); }, 5000));
  EXPECT_EQ(read_lines(log), std::vector<std::string>{out.string()});

  const std::set<std::string> names = names_in(out);
  EXPECT_EQ(names.size(), 22u);
  for (const char* n : {"论文_格式检查报告.docx", "论文(2)_格式检查报告.docx", "X_格式检查报告.docx",
                        "X(2)_格式检查报告.docx", "汇总_检查明细.xlsx", "汇总_全组共性问题.xlsx"})
    EXPECT_EQ(names.count(n), 1u) << n;
  // Every report opens in python-docx.
  std::vector<std::string> reports;
  for (const std::string& n : names)
    if (pyc::endswith(n, ".docx")) reports.push_back((out / n).string());
  EXPECT_EQ(pyc::strip(py("import docx,sys\nprint(sum(1 for p in sys.argv[1:] if docx.Document(p).paragraphs))",
                          reports)),
            "20");
  // The summary: title, three lines, the header, 20 rows in order; a clash's row names its own file.
  const Json rows = sheet(out / "汇总_检查明细.xlsx");
  ASSERT_GE(rows.size(), 25u);
  EXPECT_EQ(rows[0][0], "批量检查汇总（Quillmarr·导师版）");
  // Row 2 and the row after the summary are blank.
  EXPECT_EQ(rows[2][0], "批量检查模式：生成批注副本");
  EXPECT_EQ(rows[3][0], "共 20 篇，署名：Quillmarr·导师版");
  EXPECT_EQ(rows[4][0], "每篇的检查报告已生成于本文件夹");
  std::size_t header = 4;
  while (header < rows.size() && rows[header][0] != "序号") ++header;
  ASSERT_LT(header + 20, rows.size() + 1);
  EXPECT_EQ(rows[header], Json::array({"序号", "原文件名", "交付方式", "输出文件", "说明"}));
  for (std::size_t i = 0; i < 20; ++i) {
    const Json& r = rows[header + 1 + i];
    EXPECT_EQ(r[0], std::to_string(i + 1));
    EXPECT_EQ(r[1], pyc::basename(theses[i]));
    EXPECT_EQ(r[2], "格式检查");
    EXPECT_EQ(r[4], "检查报告已生成");
  }
  EXPECT_EQ(rows[header + 2][3], "检查报告：论文(2)_格式检查报告.docx");
  EXPECT_EQ(rows[header + 4][3], "检查报告：X(2)_格式检查报告.docx");
  // The group workbook: its labels are distinct.
  const Json group = sheet(out / "汇总_全组共性问题.xlsx");
  EXPECT_EQ(group[0][0], "全组共性问题总表（Quillmarr·导师版）");
  const std::string all = pyc::json::dumps(group);
  EXPECT_NE(all.find("论文(2).docx"), std::string::npos);
  EXPECT_NE(all.find("X(2).DOCX"), std::string::npos);
  for (std::size_t i = 0; i < theses.size(); ++i) EXPECT_EQ(sha_of(theses[i]), before[i]) << theses[i];

  // LibreOffice reads both workbooks.
  QM_REQUIRE_SOFFICE();
  for (const char* n : {"汇总_检查明细.xlsx", "汇总_全组共性问题.xlsx"}) {
    auto r = qmtest::soffice_convert(scratch() / "lo", "pdf", scratch() / "pdf", out / n);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(names_in(scratch() / "pdf").size(), 2u);
}

TEST(Batch, DeliveryBothRowsFilesAndExport) {
  QM_REQUIRE_CORPUS();
  Window w;
  gui::App& a = *w;
  const fs::path in = scratch() / "in";
  const std::vector<std::string> theses = {copy_as("fudan-undergrad-2023.docx", in / "甲" / "论文.docx").string(),
                                           (in / "不在.docx").string(),
                                           copy_as("hust-undergrad-template-demo.docx", in / "乙" / "论文.docx").string()};
  const std::string before0 = sha_of(theses[0]), before2 = sha_of(theses[2]);
  a.thesis_paths = theses;
  a.thesis_path.set(theses[0]);
  a.step_index = 2;
  a._set_fix_mode("both");
  a.author_var.set("");
  // Cancelled first: the folder stays and its path is named.
  run_batch(w);
  ASSERT_EQ(w.shown.size(), 1u) << pyc::join(a._msgs(), "\n");
  const std::string tmp = a._batch_tmp["both"];
  EXPECT_EQ(w.shown[0].first, "未导出");
  EXPECT_EQ(w.shown[0].second,
            "未选择保存位置，本次结果暂存在临时文件夹：\n" + tmp + "\n\n如需导出，请点「保存结果」重新选择保存位置。");
  EXPECT_TRUE(fs::is_directory(tmp));
  EXPECT_EQ(a._fix_phase["both"], "fixed");
  EXPECT_EQ(cget(a._next_btn, "-text"), "保存结果");

  const std::set<std::string> want = {
      "论文_批注副本.docx",        "论文_批注副本_修改明细.xlsx",   "论文_已修正.docx",
      "论文_已修正_修改报告.docx",  "论文_已修正_修改明细.xlsx",     "论文_已修正_检查报告.docx",
      "论文(2)_批注副本.docx",     "论文(2)_批注副本_修改明细.xlsx", "论文(2)_已修正.docx",
      "论文(2)_已修正_修改报告.docx", "论文(2)_已修正_修改明细.xlsx", "论文(2)_已修正_检查报告.docx",
      "汇总_修改明细.xlsx",        "汇总_全组共性问题.xlsx"};
  EXPECT_EQ(names_in(tmp), want);
  const Json rows = sheet(fs::path(tmp) / "汇总_修改明细.xlsx");
  EXPECT_EQ(rows[0][0], "批量处理汇总（Quillmarr·导师版）");
  EXPECT_EQ(rows[2][0], "批量处理模式：批注副本 + 已修正");
  EXPECT_EQ(rows[3][0], "共 3 篇，署名：Quillmarr·导师版");
  EXPECT_EQ(rows[4][0], "每篇的逐条修改/批注明细见同名 _修改明细.xlsx");
  std::size_t header = 4;
  while (header < rows.size() && rows[header][0] != "序号") ++header;
  ASSERT_EQ(rows.size(), header + 6) << pyc::json::dumps(rows);
  const std::vector<std::vector<std::string>> want_rows = {
      {"1", "论文.docx", "批注副本 + 已修正", "批注副本：论文_批注副本.docx", "明细见 论文_批注副本_修改明细.xlsx"},
      {"1", "论文.docx", "批注副本 + 已修正", "修正稿：论文_已修正.docx", "明细见 论文_已修正_修改明细.xlsx"},
      {"2", "不在.docx", "批注副本 + 已修正", "（处理失败）", "错误：文件不存在：" + theses[1]},
      {"3", "论文.docx", "批注副本 + 已修正", "批注副本：论文(2)_批注副本.docx", "明细见 论文(2)_批注副本_修改明细.xlsx"},
      {"3", "论文.docx", "批注副本 + 已修正", "修正稿：论文(2)_已修正.docx", "明细见 论文(2)_已修正_修改明细.xlsx"}};
  for (std::size_t i = 0; i < want_rows.size(); ++i) EXPECT_EQ(rows[header + 1 + i], Json(want_rows[i])) << i;
  std::vector<std::string> docs;
  for (const std::string& n : want)
    if (pyc::endswith(n, ".docx")) docs.push_back((fs::path(tmp) / n).string());
  EXPECT_EQ(pyc::strip(py("import docx,sys\nprint(sum(1 for p in sys.argv[1:] if docx.Document(p).paragraphs))", docs)),
            std::to_string(docs.size()));

  // Refused: into the batch folder itself, below it, and where a result would replace a thesis.
  write_file(in / "丙" / "论文_已修正.docx", "someone's thesis");
  a.thesis_paths.push_back((in / "丙" / "论文_已修正.docx").string());
  for (const auto& [target, text] : std::vector<std::pair<std::string, std::string>>{
           {tmp, "不能导出到临时文件夹：" + tmp + "。"},
           {(fs::path(tmp) / "sub").string(), "不能导出到临时文件夹：" + tmp + "。"},
           {(in / "丙").string(), "不能覆盖原论文或模板：论文_已修正.docx。"}}) {
    SCOPED_TRACE(target);
    w.shown.clear();
    w.picks = {target};
    a._export_batch_fix();
    ASSERT_EQ(w.shown.size(), 1u);
    EXPECT_EQ(w.shown[0].first, "导出失败");
    EXPECT_TRUE(pyc::startswith(w.shown[0].second, text)) << w.shown[0].second;
    EXPECT_EQ(names_in(tmp), want);
  }
  EXPECT_EQ(qmtest::read_bytes(in / "丙" / "论文_已修正.docx"), "someone's thesis");

  // "保存结果" exports it, across file systems when /dev/shm is another one.
  struct stat shm {}, tmpst {};
  const bool other_fs = ::stat("/dev/shm", &shm) == 0 && ::stat(pyc::temp_dir().c_str(), &tmpst) == 0 &&
                        shm.st_dev != tmpst.st_dev;
  const fs::path target = other_fs ? fs::path("/dev/shm") / ("qm_batch_" + std::to_string(::getpid())) / "结果"
                                   : scratch() / "结果";
  w.shown.clear();
  w.picks = {target.string()};
  std::string text;
  answer_modal("批量处理完成", "完成", &text, "batch-done");
  a._export_batch_fix();
  ASSERT_TRUE(pump_until([&] { return !text.empty(); }, 10000));
  // The missing thesis is told: no Word package of a file, so its technical text alone.
  EXPECT_EQ(text, "已批量处理 3 篇论文：完成 2 篇，失败 1 篇。\n\n处理失败：不在.docx\n原因：文件不存在：" + theses[1] +
                      "\n\n请按原因处理失败的论文后再试；逐篇情况见「汇总_修改明细.xlsx」。\n\n完成的论文，其结果保存在：\n" +
                      target.string() + "\n\n全程在本机完成，原文件未改动。");
  EXPECT_EQ(names_in(target), want);
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(a._fix_phase["both"], "saved");
  EXPECT_EQ(a._exported["both"], std::vector<std::string>{target.string()});
  EXPECT_TRUE(a._all_done);
  EXPECT_EQ(sha_of(theses[0]), before0);
  EXPECT_EQ(sha_of(theses[2]), before2);
  if (other_fs) fs::remove_all(target.parent_path());
  else std::cout << "[  NOTE    ] /dev/shm is on the temporary folder's file system: the move across them was skipped\n";
}

// A check batch and a delivery batch of a thesis and a text file renamed
// .docx: the done dialog counts one done and one failed and names the failed
// file with what to do about it; the workbook keeps the technical text.
TEST(Batch, DoneDialogTellsTheFailedThesis) {
  QM_REQUIRE_CORPUS();
  Window w;
  gui::App& a = *w;
  const fs::path in = scratch() / "in";
  const std::string good = copy_as("hust-undergrad-template-demo.docx", in / "好.docx").string();
  const std::string bad = write_file(in / "坏.docx", "这只是一个改了扩展名的文本文件\n").string();
  const std::string advice =
      "无法读取：这不是有效的 Word .docx 文件，或文件已损坏。请用 Word / WPS 打开后另存为 .docx 再试。";
  struct Case {
    const char* name;
    int step;
    std::string title, head, summary, tail;
    std::vector<std::string> made;
  };
  for (const Case& c : std::vector<Case>{
           {"check", 1, "批量检查完成", "已批量检查 2 篇论文：", "汇总_检查明细.xlsx",
            "\n\n完成的论文，其格式检查报告（_格式检查报告.docx）已保存在：\n%s\n\n另含「汇总_全组共性问题.xlsx」（共性问题汇总）。"
            "\n\n如需按学校要求进一步修正，请点「下一步」进入交付方式选择。",
            {"好_格式检查报告.docx"}},
           {"annotate", 2, "批量处理完成", "已批量处理 2 篇论文：", "汇总_修改明细.xlsx",
            "\n\n完成的论文，其结果保存在：\n%s\n\n全程在本机完成，原文件未改动。",
            {"好_批注副本.docx", "好_批注副本_修改明细.xlsx"}},
       }) {
    SCOPED_TRACE(c.name);
    a.thesis_paths = {bad, good};
    a.thesis_path.set(bad);
    a.step_index = c.step;
    a._set_fix_mode("annotate");
    const fs::path out = scratch() / "out" / c.name;
    w.picks = {out.string()};
    std::string text;
    answer_modal(c.title, "完成", &text, std::string("batch-failed-") + c.name);
    run_batch(w);
    ASSERT_TRUE(pump_until([&] { return !text.empty(); }, 10000)) << pyc::join(a._msgs(), "\n");
    std::string tail = c.tail;
    tail.replace(tail.find("%s"), 2, out.string());
    EXPECT_EQ(text, c.head + "完成 1 篇，失败 1 篇。\n\n处理失败：坏.docx\n原因：" + advice +
                        "\n\nFile is not a zip file\n\n请按原因处理失败的论文后再试；逐篇情况见「" + c.summary + "」。" + tail);
    const std::set<std::string> names = names_in(out);
    for (const std::string& m : c.made) EXPECT_EQ(names.count(m), 1u) << m;
    const Json rows = sheet(out / c.summary);
    std::size_t header = 4;
    while (header < rows.size() && rows[header][0] != "序号") ++header;
    ASSERT_LT(header + 1, rows.size());
    EXPECT_EQ(rows[header + 1], Json::array({"1", "坏.docx", "生成批注副本", "（处理失败）", "错误：File is not a zip file"}));
  }
  EXPECT_EQ(qmtest::read_bytes(bad), "这只是一个改了扩展名的文本文件\n");
}

// Twenty theses in mode "both", two name clashes among them: 40 rows
// numbered in pairs, 120 result files under distinct names, every document
// readable, no input changed.
TEST(Batch, DeliveryBothOfTwenty) {
  QM_REQUIRE_CORPUS();
  Window w;
  gui::App& a = *w;
  const std::vector<std::string> small = {"fudan-undergrad-2023.docx", "hust-undergrad-template-demo.docx",
                                          "xupt-undergrad-2020.docx", "tongji-master-2017.docx"};
  std::vector<std::string> theses;
  const fs::path in = scratch() / "in";
  theses = twenty_with_clashes(small, in, false);
  std::vector<std::string> before;
  for (const auto& t : theses) before.push_back(sha_of(t));
  a.thesis_paths = theses;
  a.thesis_path.set(theses[0]);
  a.step_index = 2;
  a._set_fix_mode("both");
  run_batch(w, 1200000);  // cancelled: the results stay in the batch folder
  const fs::path tmp = a._batch_tmp["both"];
  ASSERT_TRUE(fs::is_directory(tmp)) << pyc::join(a._msgs(), "\n");
  const std::set<std::string> names = names_in(tmp);
  EXPECT_EQ(names.size(), 122u);
  for (const char* n : {"论文(2)_已修正.docx", "X(2)_批注副本.docx", "X(2)_已修正_检查报告.docx"})
    EXPECT_EQ(names.count(n), 1u) << n;
  const Json rows = sheet(tmp / "汇总_修改明细.xlsx");
  std::size_t header = 5;
  while (header < rows.size() && rows[header][0] != "序号") ++header;
  ASSERT_EQ(rows.size(), header + 41);
  for (std::size_t r = 0; r < 40; ++r) {
    EXPECT_EQ(rows[header + 1 + r][0], std::to_string(r / 2 + 1)) << r;
    EXPECT_EQ(rows[header + 1 + r][3].get<std::string>().rfind(r % 2 == 0 ? "批注副本：" : "修正稿：", 0), 0u) << r;
  }
  std::vector<std::string> docs;
  for (const std::string& n : names)
    if (pyc::endswith(n, ".docx")) docs.push_back((tmp / n).string());
  EXPECT_EQ(docs.size(), 80u);
  EXPECT_EQ(pyc::strip(py("import docx,sys\nprint(sum(1 for p in sys.argv[1:] if docx.Document(p).paragraphs))", docs)),
            "80");
  for (std::size_t i = 0; i < theses.size(); ++i) EXPECT_EQ(sha_of(theses[i]), before[i]) << theses[i];
}

// An "annotate" batch cancelled, a "fix" batch exported, back to "annotate":
// "保存结果" exports the annotate batch. The confirmation page opens once per batch.
TEST(Batch, EachDeliveryModeKeepsItsBatch) {
  QM_REQUIRE_CORPUS();
  Window w;
  gui::App& a = *w;
  const fs::path in = scratch() / "in";
  a.thesis_paths = {copy_as("hust-undergrad-template-demo.docx", in / "一.docx").string(),
                    copy_as("fudan-undergrad-2023.docx", in / "二.docx").string()};
  a.thesis_path.set(a.thesis_paths[0]);
  // A template's profile not yet confirmed: the page, abandoned, once for the batch.
  const fs::path profile = scratch() / "profile.json";
  engine::run_build_profile(qmtest::corpus_path("templates/scu-undergrad-software-with-comments.docx").string(),
                            profile.string());
  a.profile_path.set(profile.string());
  a._profile_confirmed = false;
  std::string page_text;
  answer_modal("学校模板要求 · 请确认", "放弃（不使用画像）", &page_text);
  a.step_index = 2;
  a._set_fix_mode("annotate");
  run_batch(w);
  EXPECT_FALSE(page_text.empty());
  EXPECT_EQ(a.profile_path.get(), "");  // abandoned: the general norms, shown as such
  const std::string annotate_tmp = a._batch_tmp["annotate"];
  ASSERT_TRUE(fs::is_directory(annotate_tmp));
  EXPECT_EQ(names_in(annotate_tmp).count("一_批注副本.docx"), 1u);

  a._set_fix_mode("fix");
  const fs::path fix_out = scratch() / "fix-out";
  w.picks = {fix_out.string()};
  std::string done;
  answer_modal("批量处理完成", "完成", &done);
  run_batch(w);
  ASSERT_TRUE(pump_until([&] { return !done.empty(); }, 10000));
  EXPECT_EQ(names_in(fix_out).count("一_已修正.docx"), 1u);
  EXPECT_EQ(a._fix_phase["fix"], "saved");

  // The annotate batch is still "fixed"; the wizard offers "再处理一篇" once any
  // export finished, so its "保存结果" command is called as such.
  a._set_fix_mode("annotate");
  EXPECT_EQ(a._fix_phase["annotate"], "fixed");
  const fs::path annotate_out = scratch() / "annotate-out";
  w.picks = {annotate_out.string()};
  std::string done2;
  answer_modal("批量处理完成", "完成", &done2);
  a._export_batch_fix();
  ASSERT_TRUE(pump_until([&] { return !done2.empty(); }, 10000));
  EXPECT_EQ(names_in(annotate_out).count("一_批注副本.docx"), 1u);
  EXPECT_EQ(names_in(annotate_out).count("一_已修正.docx"), 0u);
  EXPECT_FALSE(fs::exists(annotate_tmp));
}

}  // namespace
