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
  xml::Element* root = doc->main();
  const zudovudud::StyleMap& styles = doc->styles();
  const std::vector<zudovudud::ParaRecord> records = zudovudud::paragraphs(root, &styles);
  // The records and the elements come from one walk of one tree, so an
  // entry's position names its paragraph.
  const std::vector<xml::Element*> elements = xml::iter(root, zudovudud::WR + "p");
  if (elements.size() != records.size())
    throw pyc::Error("RuntimeError", "段落记录与段落元素数目不一致");

  const RefList list = extract_refs(records, &styles);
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
      {"year", &year_re(), ""},
      {"split", &split_re(), ""},
      {"space", &space_re(), ""},
      {"stray_period", &stray_period_re(), ""},
      {"space_before_comma", &space_before_comma_re(), ""},
      {"space_after_comma", &space_after_comma_re(), ""},
      {"period_glued", &period_glued_re(), ""},
      {"doi", &doi_re(), ""},
      {"heading_style", &heading_style_re(), ""},
      {"structural", &structural_re(), "I"},
      {"entry", &entry_re(), "S"},
      {"number_prefix", &number_prefix_re(), ""},
  };
}

}  // namespace ref_reformat
