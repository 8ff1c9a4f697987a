// The reformatter's command line and the list of the module's patterns.
#include "pyc/args.hpp"
#include "pyc/errors.hpp"
#include "pyc/re.hpp"
#include "ref_reformat/internal.hpp"
#include "ref_reformat/ref_reformat.hpp"

namespace ref_reformat {

using namespace detail;

int main(std::span<const std::string> argv, std::ostream& out, const MainLinks& links) {
  PYC_FRAME("ref_reformat.main");
  if (argv.size() < 2) return pyc::args::usage(out, "用法: " + argv[0] + " 输入.docx [-o 输出.docx]", 1);
  const std::string& src = argv[1];
  if (pyc::args::lacks_value(argv, {"-o"})) throw pyc::Error("ValueError", "选项 -o 后缺少输出文件路径");
  const std::optional<std::string> dst = pyc::args::value(argv, "-o");
  const bool write = pyc::args::given(dst);
  // The source is read while the copy is written.
  if (write) pyc::args::refuse_input_as_output(*dst, {src}, "输出文件不能与输入文件相同: ");

  std::shared_ptr<zudovudud::Package> doc =
      links.source ? links.source : std::make_shared<zudovudud::Package>(src, zudovudud::Package::Use::kEdit);
  // The view's paragraphs are the main part's w:p elements in document
  // order, so an entry's position names its paragraph.
  const zudovudud::DocumentView& view = doc->view();
  std::vector<xml::Element*> elements;
  elements.reserve(view.size());
  for (const zudovudud::ParaView& v : view.paras()) elements.push_back(const_cast<xml::Element*>(v.p));
  const RefList list = extract_refs(view);
  if (list.entries.empty()) {
    out << "未检测到参考文献区。\n";
    return 0;
  }
  const std::vector<RewrittenEntry> results = reformat(list.entries);
  out << _render(results) << "\n";
  if (write) {
    std::shared_ptr<zudovudud::Package> written = _replace_in_docx(std::move(doc), elements, list, results, *dst);
    if (links.written) links.written(std::move(written));
    out << "\n已写出重排后文档 -> " << *dst << "\n";
  }
  return 0;
}

std::vector<NamedPattern> _patterns() {
  return {
      {"marker", &marker_re(), ""},
      {"split", &split_re(), ""},
      {"space", &space_re(), ""},
      {"stray_period", &stray_period_re(), ""},
      {"space_before_comma", &space_before_comma_re(), ""},
      {"space_after_comma", &space_after_comma_re(), ""},
      {"doi", &doi_re(), ""},
      {"entry", &entry_re(), "S"},
      {"number_prefix", &number_prefix_re(), ""},
  };
}

}  // namespace ref_reformat
