// The profile command: "format-profile 模板.docx [-o profile.json]".
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "format_profile/format_profile.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"

namespace format_profile {

namespace {

constexpr std::string_view kUsage = "用法: format-profile 模板.docx [-o profile.json]";

}  // namespace

int main(std::span<const std::string> argv, std::ostream& out) {
  PYC_FRAME("format_profile.main");
  if (argv.size() < 2) {
    out << kUsage << "\n";
    return 1;
  }
  const std::string& template_path = argv[1];
  std::optional<std::string> out_path;
  if (auto it = std::find(argv.begin(), argv.end(), "-o"); it != argv.end()) {
    if (it + 1 == argv.end()) {
      out << kUsage << "\n";
      return 1;
    }
    out_path = *(it + 1);
  }
  if (out_path && !out_path->empty() && pyc::same_file(*out_path, template_path))
    throw pyc::Error("ValueError", "输出文件不能是模板本身: " + *out_path);

  const Json profile = extract(template_path);
  const std::string text = profile_json_text(profile);
  if (out_path && !out_path->empty()) {
    pyc::write_file_atomic(*out_path, text);
    out << "已写出格式画像 -> " << *out_path << "\n";
  } else {
    out << text << "\n";
  }
  return 0;
}

}  // namespace format_profile
