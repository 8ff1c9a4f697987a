// What the window says of a failure about a file: one table from the kind of
// failure to the advice a student can act on; the technical text follows it.
#include <array>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "gui/gui.hpp"
#include "pyc/errors.hpp"
#include "pyc/text.hpp"

namespace gui {

namespace {

enum class FileFailure { kNotDocx, kEncrypted, kUnwritable, kDiskFull };

struct Advice {
  FileFailure kind;
  std::string_view text;
};

constexpr std::array<Advice, 4> kAdvice = {{
    {FileFailure::kNotDocx, "无法读取：这不是有效的 Word .docx 文件，或文件已损坏。请用 Word / WPS 打开后另存为 .docx 再试。"},
    {FileFailure::kEncrypted, "文档已设置打开密码，请先取消密码再处理。"},
    {FileFailure::kUnwritable, "无法写入所选文件夹，请另选一个位置。"},
    {FileFailure::kDiskFull, "磁盘空间不足，请清理后重试。"},
}};

// The errno of an OSError's text "[Errno 13] …", or -1.
int errno_of(std::string_view message) {
  constexpr std::string_view kHead = "[Errno ";
  if (!pyc::startswith(message, kHead)) return -1;
  int n = 0;
  std::size_t i = kHead.size();
  for (; i < message.size() && message[i] >= '0' && message[i] <= '9' && i < kHead.size() + 6; ++i)
    n = n * 10 + (message[i] - '0');
  return i > kHead.size() && i < message.size() && message[i] == ']' ? n : -1;
}

// True when the file at `path` is an OLE2 compound file holding an encrypted
// Office package (its EncryptedPackage stream): what Word writes for a .docx
// with an opening password.
bool encrypted_package(const std::string& path) {
  if (path.empty()) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string head(1 << 16, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (!pyc::startswith(head, std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))) return false;
  std::string name;  // "EncryptedPackage" in UTF-16LE, as directory entries name streams
  for (char c : std::string_view("EncryptedPackage")) {
    name += c;
    name += '\0';
  }
  return head.find(name) != std::string::npos;
}

std::optional<FileFailure> classify(std::string_view kind, std::string_view message, const std::string& input) {
  const int err = errno_of(message);
  if (err == 28) return FileFailure::kDiskFull;  // ENOSPC
  // EPERM, EACCES, EROFS: a place that refuses writing.
  if (err == 1 || err == 13 || err == 30) return FileFailure::kUnwritable;
  // The package or its main part does not read: no zip archive, a damaged
  // member, no main part, a main part that is not well-formed or not a
  // WordprocessingML document.
  const bool unreadable_package =
      kind == "BadZipFile" || kind == "ParseError" ||
      (kind == "KeyError" && pyc::contains(message, "word/document.xml")) ||
      (kind == "ValueError" && pyc::startswith(message, "word/document.xml: the root element is"));
  if (!unreadable_package) return std::nullopt;
  return encrypted_package(input) ? FileFailure::kEncrypted : FileFailure::kNotDocx;
}

}  // namespace

std::string _failure_text(std::string_view kind, std::string_view message, const std::string& input) {
  const std::string technical = message.empty() ? std::string(kind) : std::string(message);
  const std::optional<FileFailure> failure = classify(kind, message, input);
  if (!failure) return technical;
  for (const Advice& a : kAdvice)
    if (a.kind == *failure) return std::string(a.text) + "\n\n" + technical;
  return technical;
}

std::string _failure_text(const std::exception& e, const std::string& input) {
  return _failure_text(pyc::kind_of(e), pyc::message_of(e), input);
}

}  // namespace gui
