// The thesis imports on the real Tk under Xvfb: the folder import and the
// files picked in the dialog take regular Word documents only, never Word's
// lock files ("~$…"), hidden files (".…") or folders named like documents.
#include <string>
#include <vector>

#include "gui_harness.hpp"
#include "pyc/text.hpp"

using namespace gui_harness;
using gui::call;

namespace {

// The recording dialogs, with the file dialog answered from a queue of its own
// (an empty queue is a cancel).
struct PickingDialogs : RecordingDialogs {
  std::vector<std::vector<std::string>>* files = nullptr;
  std::vector<std::string> open_files(const std::string&, const std::string&, const std::vector<gui::FileType>&,
                                      const std::string&) override {
    if (files->empty()) return {};
    std::vector<std::string> answer = files->front();
    files->erase(files->begin());
    return answer;
  }
};

struct Window {
  std::vector<std::vector<std::string>> files;
  std::unique_ptr<RecordedWindow> w;
  Window() {
    auto d = std::make_unique<PickingDialogs>();
    d->files = &files;
    w = std::make_unique<RecordedWindow>(gui::Hooks{}, std::move(d));
  }
  gui::App& app() { return **w; }
};

// Presses the thesis row's button reading `text`.
void press(gui::App& a, const std::string& text) {
  for (const std::string& d : descendants(a._thesis_box)) {
    const std::string cls = tk({"winfo", "class", d});
    if ((cls == "Button" || cls == "TButton") && cget(d, "-text") == text) {
      call({d, "invoke"});
      return;
    }
  }
  FAIL() << "no button " << text;
}

// A folder holding a lock file, a hidden document, a sub-folder named like a
// document, a PDF and two theses.
struct Folder {
  fs::path dir = scratch() / "论文夹";
  fs::path lock = write_file(dir / "~$a.docx", "lock");
  fs::path hidden = write_file(dir / ".b.docx", "hidden");
  fs::path sub = dir / "x.docx";
  fs::path pdf = write_file(dir / "说明.pdf", "pdf");
  fs::path first = write_file(dir / "甲.docx", "thesis");
  fs::path second = write_file(dir / "B.DOC", "thesis");
  Folder() { fs::create_directories(sub / "inside"); }
};

TEST(Imports, FolderAndDialogTakeRegularThesesOnly) {
  Window win;
  gui::App& a = win.app();
  const Folder f;

  struct Case {
    const char* route;
    std::vector<std::string> want;  // in the order the route gives them
    std::vector<std::pair<std::string, std::string>> shown;
  };
  const std::string skipped_text = "已导入 2 篇论文；以下文件不是可处理的论文，已跳过：\n~$a.docx\n.b.docx\nx.docx\n说明.pdf\n\n"
                                   "只导入 Word 文档（.docx / .doc / .wps）；以 ~$ 开头的是 Word 打开文档时留下的临时文件，"
                                   "以 . 开头的是隐藏文件，都不是论文。";
  for (const Case& c : std::vector<Case>{
           {"选择文件夹…", {f.second.string(), f.first.string()}, {}},  // by the bytes of the names
           {"选择论文…", {f.first.string(), f.second.string()}, {{"部分文件未导入", skipped_text}}},
       }) {
    SCOPED_TRACE(c.route);
    a.thesis_paths = {"/earlier.docx"};
    win.w->shown.clear();
    win.w->picks = {f.dir.string()};
    win.files = {{f.lock.string(), f.hidden.string(), f.first.string(), f.sub.string(), f.pdf.string(),
                  f.second.string()}};
    press(a, c.route);
    EXPECT_EQ(a.thesis_paths, c.want);
    EXPECT_EQ(a.thesis_path.get(), c.want.front());
    EXPECT_EQ(cget(a._thesis_lbl, "-text"), "已选择 2 篇论文");
    EXPECT_EQ(win.w->shown, c.shown);
  }
}

TEST(Imports, NothingImportableKeepsTheSelection) {
  Window win;
  gui::App& a = win.app();
  const fs::path dir = scratch() / "只有临时文件";
  const fs::path lock = write_file(dir / "~$论文.docx", "lock");
  const fs::path hidden = write_file(dir / ".论文.docx", "hidden");
  fs::create_directories(dir / "旧稿.docx");
  const std::vector<std::string> before = {write_file(scratch() / "已选.docx", "thesis").string()};

  struct Case {
    const char* route;
    std::string title, text;
  };
  for (const Case& c : std::vector<Case>{
           {"选择文件夹…", "文件夹内无文档", "该文件夹中没有找到 Word 文档（.docx / .doc / .wps）。\n请确认论文已放在此文件夹下。"},
           {"选择论文…", "未导入论文",
            "所选文件都不是可处理的论文，未导入：\n~$论文.docx\n.论文.docx\n旧稿.docx\n不在.docx\n\n"
            "只导入 Word 文档（.docx / .doc / .wps）；以 ~$ 开头的是 Word 打开文档时留下的临时文件，"
            "以 . 开头的是隐藏文件，都不是论文。"},
       }) {
    SCOPED_TRACE(c.route);
    a.thesis_paths = before;
    a.thesis_path.set(before[0]);
    win.w->shown.clear();
    win.w->picks = {dir.string()};
    win.files = {{lock.string(), hidden.string(), (dir / "旧稿.docx").string(), (dir / "不在.docx").string()}};
    press(a, c.route);
    EXPECT_EQ(a.thesis_paths, before);
    EXPECT_EQ(a.thesis_path.get(), before[0]);
    ASSERT_EQ(win.w->shown.size(), 1u);
    EXPECT_EQ(win.w->shown[0].first, c.title);
    EXPECT_EQ(win.w->shown[0].second, c.text);
  }
}

// A long list of skipped files names the first eight and counts them all.
TEST(Imports, ManySkippedFilesAreCounted) {
  Window win;
  gui::App& a = win.app();
  std::vector<std::string> answer;
  for (int i = 0; i < 10; ++i) answer.push_back(write_file(scratch() / "多" / ("~$" + std::to_string(i) + ".docx"), "l").string());
  answer.push_back(write_file(scratch() / "多" / "论文.docx", "thesis").string());
  win.files = {answer};
  press(a, "选择论文…");
  EXPECT_EQ(a.thesis_paths, std::vector<std::string>{answer.back()});
  ASSERT_EQ(win.w->shown.size(), 1u);
  const std::string& text = win.w->shown[0].second;
  EXPECT_NE(text.find("~$7.docx\n…（共 10 个）\n\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("~$8.docx"), std::string::npos) << text;
}

}  // namespace
