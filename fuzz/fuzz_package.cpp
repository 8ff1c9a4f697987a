// Fuzz target of the package reader: the bytes as a .docx, read through the
// ZIP reader (every member read and checked) and opened as the toolkit opens
// a document (each XML part parsed, the main part, the styles, the paragraph
// records and the document view). The errors the readers declare
// (pyc::Error) are the expected answer to a damaged package; anything else
// that escapes, and every sanitizer report, is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "input_file.hpp"
#include "pyc/errors.hpp"
#include "zip/zip.hpp"
#include "zudovudud/zudovudud.hpp"

namespace {

// A member larger than this is refused by the reader under test here: it
// keeps one input's work within the fuzzer's time and memory limits.
constexpr std::uint64_t kMemberLimit = std::uint64_t{16} << 20;

bool is_xml_name(const std::string& name) { return name.ends_with(".xml") || name.ends_with(".rels"); }

void read_members(const std::filesystem::path& path) {
  zip::Reader z(path);
  for (const zip::EntryRecord& e : z.entries()) {
    try {
      if (e.is_dir()) continue;
      if (is_xml_name(e.name))
        (void)zip::parse_xml_member(z, e, xml::Document::Use::kReadOnly);
      else
        (void)z.read(e, kMemberLimit);
    } catch (const pyc::Error&) {
    }
  }
}

void open_package(const std::filesystem::path& path) {
  zudovudud::Package pkg(path, zudovudud::Package::Use::kReadOnly);
  for (const std::string& name : pkg.names()) {
    if (!is_xml_name(name)) continue;
    try {
      (void)pkg.part(name);
    } catch (const pyc::Error&) {
    }
  }
  try {
    (void)pkg.main();
    (void)pkg.styles();
    (void)pkg.records();
    (void)pkg.view();
  } catch (const pyc::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path path = qm_fuzz::as_file(data, size);
  try {
    read_members(path);
  } catch (const pyc::Error&) {
  }
  try {
    open_package(path);
  } catch (const pyc::Error&) {
  }
  return 0;
}
