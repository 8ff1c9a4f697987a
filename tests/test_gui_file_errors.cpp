// What the window says of a failure about a file: the advice of its kind
// before the technical text, for the files a student really picks (a text
// file renamed .docx, a truncated or damaged package, an encrypted document,
// one without its main part), through the real window under Xvfb; and the
// table's kinds for the failures of writing.
#include <fstream>

#include "gui_harness.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"

using namespace gui_harness;

namespace {

const std::string kNotDocx = "无法读取：这不是有效的 Word .docx 文件，或文件已损坏。请用 Word / WPS 打开后另存为 .docx 再试。";
const std::string kEncrypted = "文档已设置打开密码，请先取消密码再处理。";
const std::string kUnwritable = "无法写入所选文件夹，请另选一个位置。";
const std::string kDiskFull = "磁盘空间不足，请清理后重试。";

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// An OLE2 compound file that names the streams of an encrypted Office
// package, as Word writes a .docx with an opening password.
std::string encrypted_package() {
  std::string blob("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  blob += std::string(504, '\0');
  for (std::string_view name : {"EncryptionInfo", "EncryptedPackage"}) {
    for (char c : name) {
      blob += c;
      blob += '\0';
    }
    blob += std::string(64, '\0');
  }
  return blob + std::string(2048, '\0');
}

TEST(FailureText, KindsOfWritingAndOthers) {
  struct Case {
    const char* kind;
    const char* message;
    std::string want;
  };
  const Case cases[] = {
      {"PermissionError", "[Errno 13] Permission denied: '/x/a.docx'",
       kUnwritable + "\n\n[Errno 13] Permission denied: '/x/a.docx'"},
      {"OSError", "[Errno 1] Operation not permitted: '/x'", kUnwritable + "\n\n[Errno 1] Operation not permitted: '/x'"},
      {"OSError", "[Errno 30] Read-only file system: '/x'", kUnwritable + "\n\n[Errno 30] Read-only file system: '/x'"},
      {"OSError", "[Errno 28] No space left on device", kDiskFull + "\n\n[Errno 28] No space left on device"},
      {"OSError", "[Errno 2] No such file or directory: '/x'", "[Errno 2] No such file or directory: '/x'"},
      {"BadZipFile", "File is not a zip file", kNotDocx + "\n\nFile is not a zip file"},
      {"KeyError", "There is no item named 'word/styles.xml' in the archive",
       "There is no item named 'word/styles.xml' in the archive"},
      {"RuntimeError", "[Errno 28] in a message of another kind", kDiskFull + "\n\n[Errno 28] in a message of another kind"},
      {"ValueError", "选项 -o 后缺少输出文件路径", "选项 -o 后缺少输出文件路径"},
      {"OSError", "", "OSError"},
  };
  for (const Case& c : cases) EXPECT_EQ(gui::_failure_text(c.kind, c.message), c.want) << c.kind << " " << c.message;
}

// Step ② (the check) over each bad file: the dialog names its case, then the
// technical text on a line of its own; the file stays as it was.
TEST(FailureText, BadFilesThroughTheWindow) {
  QM_REQUIRE_CORPUS();
  const std::string good = qmtest::read_bytes(qmtest::corpus_path("theses/sxu-undergrad-2017.docx"));
  std::string damaged = good;
  {
    // Bytes of the main part's compressed data flipped.
    const std::size_t at = damaged.find("word/document.xml");
    ASSERT_NE(at, std::string::npos);
    for (std::size_t i = at + 120; i < at + 160; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
  }
  struct Case {
    const char* name;
    std::string bytes;
    std::string advice;
    std::string technical_starts;
  };
  const Case cases[] = {
      {"text renamed.docx", "这是一段文字，不是 Word 文档。\n", kNotDocx, "File is not a zip file"},
      {"truncated.docx", good.substr(0, 3000), kNotDocx, "File is not a zip file"},
      {"damaged member.docx", damaged, kNotDocx, "invalid compressed data in file 'word/document.xml'"},
      {"encrypted.docx", encrypted_package(), kEncrypted, "File is not a zip file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path thesis = scratch() / "bad" / c.name;
    write_file(thesis, c.bytes);
    RecordedWindow w;
    gui::App& a = *w;
    a.thesis_paths = {thesis.string()};
    a.thesis_path.set(thesis.string());
    a.step_index = 1;
    a._run_step();
    ASSERT_TRUE(pump_until([&] { return !a.running && tk({"winfo", "manager", a.progress}).empty(); }, 120000));
    pump_ms(60);
    ASSERT_EQ(w.shown.size(), 1u) << pyc::join(a._msgs(), "\n");
    EXPECT_EQ(w.shown[0].first, "处理出错");
    const std::string& text = w.shown[0].second;
    EXPECT_TRUE(pyc::startswith(text, c.advice + "\n\n" + c.technical_starts)) << text;
    EXPECT_EQ(qmtest::read_bytes(thesis), c.bytes);
  }
}

}  // namespace
