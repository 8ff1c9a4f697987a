// Paths the jobs and the exports share: a result's stem, and the inputs no
// result may ever replace.
#include "gui.hpp"
#include "pyc/fs.hpp"
#include "pyc/text.hpp"

namespace gui {

std::string _base_no_ext(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot < start) return std::string(path);
  // A leading run of dots is no extension: ".profile", "..x".
  for (std::size_t i = start; i < dot; ++i)
    if (path[i] != '.') return std::string(path.substr(0, dot));
  return std::string(path);
}

std::optional<std::string> App::_input_target_refusal(const std::string& target, const std::string& thesis) const {
  std::vector<std::string> inputs = thesis_paths;
  if (!thesis.empty()) inputs.push_back(thesis);
  const std::string tpl = pyc::strip(template_path.get());
  if (!tpl.empty()) inputs.push_back(tpl);
  for (const std::string& in : inputs)
    if (pyc::same_file(target, in)) return "不能覆盖原论文或模板：" + pyc::basename(target) + "。";
  return std::nullopt;
}

}  // namespace gui
