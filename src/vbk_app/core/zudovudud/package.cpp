// Writing a package from another: members in the source's order under their own
// entry records, replaced content in place, new parts appended.
#include <string>
#include <unordered_set>

#include "pyc/errors.hpp"
#include "zudovudud/zudovudud.hpp"

namespace zudovudud {

void write_docx_files(const std::filesystem::path& src_zip_path, const std::filesystem::path& dst_path,
                      const Replacements& replacements) {
  PYC_FRAME("zudovudud.write_docx_files");
  reg_ns();
  zip::Reader src(src_zip_path);
  // The new archive goes to a temporary file beside dst_path and replaces it
  // only when complete, so a failure leaves any old file (even the source) as
  // it was; a device or a FIFO at dst_path receives the finished archive in place.
  zip::Writer dst(dst_path);
  std::unordered_set<std::string> written;
  for (const zip::EntryRecord& entry : src.entries()) {
    if (const std::string* content = replacements.get(entry.name)) {
      dst.add(entry, *content);
    } else {
      dst.copy_raw(src, entry);
    }
    written.insert(entry.name);
  }
  for (const auto& [name, content] : replacements) {
    if (!written.count(name)) dst.add_new(name, content);
  }
  dst.commit();
  src.close();
}

void write_docx(const std::filesystem::path& src_zip_path, const std::filesystem::path& dst_path,
                std::string_view new_document_xml) {
  Replacements replacements;
  replacements.set("word/document.xml", std::string(new_document_xml));
  write_docx_files(src_zip_path, dst_path, replacements);
}

}  // namespace zudovudud
