// Build tool: packs a folder of literal package parts into a .docx.
//
//   pack_docx <parts folder> <output.docx>
//
// Every regular file below the folder becomes one member, named by its path
// relative to the folder, in ascending byte order of the names (which puts
// "[Content_Types].xml" and "_rels/.rels" first). Parts ending in .xml or
// .rels must be well-formed XML. Members are deflated and carry a fixed date,
// so that the same parts always give the same bytes. The output is written
// through a temporary file and renamed into place.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "pyc/text.hpp"
#include "xml/xml.hpp"
#include "zip/zip.hpp"

namespace fs = std::filesystem;

namespace {

// 1980-01-01 00:00:00 in DOS form: the date in the high 16 bits, the time in the low.
constexpr std::uint32_t kFixedDosDate = ((0u << 9) | (1u << 5) | 1u) << 16;

std::vector<std::string> member_names(const fs::path& root) {
  std::vector<std::string> names;
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    if (it->is_symlink()) throw pyc::Error("ValueError", "symbolic link in the parts folder: " + it->path().string());
    if (it->is_directory()) continue;
    if (!it->is_regular_file()) throw pyc::Error("ValueError", "not a regular file: " + it->path().string());
    names.push_back(it->path().lexically_relative(root).generic_string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: pack_docx <parts folder> <output.docx>\n";
    return 2;
  }
  try {
    const fs::path root = argv[1];
    const std::vector<std::string> names = member_names(root);
    if (names.empty()) throw pyc::Error("ValueError", "no parts in " + root.string());
    zip::Writer out(argv[2]);
    for (const std::string& name : names) {
      const std::string content = pyc::read_file(root / name);
      if (pyc::endswith(name, ".xml") || pyc::endswith(name, ".rels")) xml::Document::parse(content, name);
      zip::EntryRecord record;
      record.name = name;
      record.version_made_by = (3 << 8) | 20;
      record.method = 8;
      record.dos_date = kFixedDosDate;
      record.external_attr = 0100644u << 16;
      out.add(record, content);
    }
    out.commit();
  } catch (const std::exception& e) {
    std::cerr << "pack_docx: " << pyc::describe(e) << "\n";
    return 1;
  }
  return 0;
}
