// The profile command: "format-profile 模板.docx [-o profile.json]".
#include "format_profile/format_profile.hpp"
#include "pyc/args.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"

namespace format_profile {

namespace {

constexpr std::string_view kUsage = "用法: format-profile 模板.docx [-o profile.json]";

}  // namespace

int main(std::span<const std::string> argv, std::ostream& out) {
  PYC_FRAME("format_profile.main");
  // The template is taken by position as argv[1], so this size check must come before that read,
  // and -o has to follow the template.
  if (argv.size() < 2 || pyc::args::lacks_value(argv, {"-o"})) return pyc::args::usage(out, kUsage, 1);
  const std::string& template_path = argv[1];
  const auto out_path = pyc::args::value(argv, "-o");
  const bool write_file = pyc::args::given(out_path);
  if (write_file) pyc::args::refuse_input_as_output(*out_path, {template_path}, "输出文件不能是模板本身: ");

  // Extraction and serialisation both finish before anything is written, so an exception here
  // leaves an existing output file as it was.
  const Json profile = extract(template_path);
  const std::string text = profile_json_text(profile);
  if (write_file) {
    pyc::write_file_atomic(*out_path, text);
    out << "已写出格式画像 -> " << *out_path << "\n";
  } else {
    // Only the console copy gains a newline; the file holds exactly the serialised text.
    out << text << "\n";
  }
  return 0;
}

}  // namespace format_profile
