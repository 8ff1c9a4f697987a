// The older check's Markdown report and its command line.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "format_check/format_check.hpp"
#include "pyc/args.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "pyc/json.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"

namespace format_check {

namespace {

// Turns the findings of the check into a Markdown report and runs the command line around it. A
// report path that names an input is refused before anything is read; then the profile is loaded,
// the thesis checked, the report printed and, last, written to the file. Exceptions are not caught
// here and reach the caller.
constexpr std::string_view kUsage = "用法: format-check 客户论文.docx profile.json [-o 报告.md]";

// Lower ranks come first in the report; a severity outside the three known ones gets 3 and lands
// at the end.
int sev_rank(std::string_view sev) {
  if (sev == "高") return 0;
  if (sev == "中") return 1;
  if (sev == "低") return 2;
  return 3;
}

Json read_profile(const std::filesystem::path& path) {
  const std::string text = pyc::read_text_universal(path);
  // Tested before parsing, so a wrongly encoded file is reported as such and not as a JSON error.
  // The path is sanitized for the message because a file name may itself hold invalid bytes.
  if (!pyc::valid_utf8(text))
    throw pyc::Error("UnicodeDecodeError", "格式画像文件不是 UTF-8 文本: " + pyc::sanitize_utf8(path.string()));
  return pyc::json::loads_or_throw(text);
}

}  // namespace

std::string _render(std::vector<Issue>& issues, std::string_view client_path) {
  std::vector<std::string> lines = {"# 格式诊断报告（对照学校模板）", "", "论文：" + pyc::basename(client_path), ""};
  if (issues.empty()) {
    lines.push_back("✅ 未发现明显格式规范问题。");
    return pyc::join(lines, "\n");
  }
  // Stability keeps the order of the passes within one severity: findings 中 a, 高 b, 中 c come out
  // as b, a, c. The numbers are given after the sort, so they follow the printed order.
  std::stable_sort(issues.begin(), issues.end(),
                   [](const Issue& a, const Issue& b) { return sev_rank(a.sev) < sev_rank(b.sev); });
  lines.push_back("共 " + pyc::str(static_cast<std::int64_t>(issues.size())) + " 项问题：");
  lines.push_back("");
  std::int64_t n = 0;
  for (const Issue& it : issues) {
    lines.push_back("**" + pyc::str(++n) + ". [" + it.sev + "] " + it.cat + "** — " + it.msg);
    lines.push_back("   → 修正：" + it.fix);
    lines.push_back("");
  }
  return pyc::join(lines, "\n");
}

int main(std::span<const std::string> argv, std::ostream& out) {
  PYC_FRAME("format_check.main");
  // The program name counts as a word, so three words mean that the thesis and the profile are
  // both there.
  if (argv.size() < 3) return pyc::args::usage(out, kUsage, 1);
  // The options are looked for after the program's name.
  const pyc::args::Words words = argv.subspan(1);
  if (pyc::args::lacks_value(words, {"-o"})) return pyc::args::usage(out, kUsage, 1);
  const std::string& client_path = argv[1];
  const std::string& profile_path = argv[2];
  const auto report_path = pyc::args::value(words, "-o");
  const bool write = pyc::args::given(report_path);
  if (write)
    pyc::args::refuse_input_as_output(*report_path, {client_path, profile_path}, "报告文件不能是输入文件本身: ");

  const Json profile = read_profile(profile_path);
  std::vector<Issue> issues = check(client_path, profile);
  const std::string report = _render(issues, client_path);
  out << report << "\n";
  // Written after printing, so the report is already on the output stream if the file cannot be
  // written.
  if (write) {
    pyc::write_file_atomic(*report_path, report);
    out << "\n已写出报告 -> " << *report_path << "\n";
  }
  return 0;
}

}  // namespace format_check
