// Writing a package from another: members in the source's order under their own
// entry records, replaced content in place, new parts appended.
#include <future>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pyc/beside.hpp"
#include "pyc/errors.hpp"
#include "zudovudud/zudovudud.hpp"

namespace zudovudud {

namespace {

// The pieces a tree part is handed over in: large enough that the handing
// over costs nothing beside the writing, small enough to keep both threads busy.
constexpr std::size_t kTreePiece = 256 * 1024;
// Replacements from this size on are compressed on threads of their own.
constexpr std::size_t kCompressAhead = 256 * 1024;

void write_package(Archive& src, const std::filesystem::path& dst_path, const Replacements& replacements,
                   TreePart* tree_part) {
  PYC_FRAME("zudovudud.write_docx_files");
  reg_ns();
  // The new archive goes to a temporary file beside dst_path and replaces it
  // only when complete, so a failure leaves any old file (even the source) as
  // it was; a device or a FIFO at dst_path receives the finished archive in place.
  zip::Writer dst(dst_path);
  auto produce_tree = [tree_part](const zip::Writer::PieceTaker& hand_over) {
    std::string out;
    out.reserve(kTreePiece + kTreePiece / 4);
    out += xml::kDeclaration;
    out += '\n';
    xml::serialize_pieces(out, tree_part->root, tree_part->extent, kTreePiece, hand_over);
  };
  auto is_tree = [tree_part](const zip::EntryRecord& entry) { return tree_part && entry.name == tree_part->name; };
  // The members copied as they are, read and checked ahead while the others
  // are compressed.
  std::vector<const zip::EntryRecord*> raw;
  for (const zip::EntryRecord& entry : src.entries())
    if (!is_tree(entry) && !replacements.get(entry.name)) raw.push_back(&entry);
  zip::RawAhead ahead(src, raw);
  // Large replacements are compressed ahead, each on a thread of its own
  // where one can be had (none is compressed there when writing fails first).
  std::unordered_map<std::string, std::future<zip::Writer::Compressed>> compressed;
  for (const auto& [name, content] : replacements) {
    if (content.size() < kCompressAhead || (tree_part && name == tree_part->name)) continue;
    compressed.emplace(name, pyc::beside([&content = content] { return zip::Writer::compress(content); }));
  }
  auto add = [&](const std::string& name, auto&& plain, auto&& ahead_of) {
    auto it = compressed.find(name);
    if (it == compressed.end()) return plain();
    ahead_of(it->second.get());
  };
  std::unordered_set<std::string> written;
  bool tree_written = false;
  for (const zip::EntryRecord& entry : src.entries()) {
    if (is_tree(entry)) {
      tree_part->size = dst.add_produced(entry, produce_tree);
      tree_written = true;
    } else if (const std::string* content = replacements.get(entry.name)) {
      add(entry.name, [&] { dst.add(entry, *content); },
          [&](const zip::Writer::Compressed& c) { dst.add(entry, *content, c); });
    } else {
      dst.copy_raw(src, entry, ahead);
    }
    written.insert(entry.name);
  }
  for (const auto& [name, content] : replacements) {
    if (written.count(name) || (tree_part && name == tree_part->name)) continue;
    add(name, [&] { dst.add_new(name, content); },
        [&](const zip::Writer::Compressed& c) { dst.add_new(name, content, c); });
  }
  if (tree_part && !tree_written) {
    const std::string text = to_doc_xml(tree_part->root, tree_part->extent);
    tree_part->size = text.size();
    dst.add_new(tree_part->name, text);
  }
  dst.commit();
}

}  // namespace

void write_docx_files(const std::filesystem::path& src_zip_path, const std::filesystem::path& dst_path,
                      const Replacements& replacements) {
  Archive src(src_zip_path);
  write_package(src, dst_path, replacements, nullptr);
}

void write_docx_files(const std::filesystem::path& src_zip_path, const std::filesystem::path& dst_path,
                      const Replacements& replacements, TreePart& tree_part) {
  Archive src(src_zip_path);
  write_package(src, dst_path, replacements, &tree_part);
}

void write_docx_files(Archive& src, const std::filesystem::path& dst_path, const Replacements& replacements,
                      TreePart& tree_part) {
  write_package(src, dst_path, replacements, &tree_part);
}

std::vector<std::string> written_member_names(const zip::Reader& src, const Replacements& replacements,
                                              std::string_view tree_part) {
  std::vector<std::string> names;
  std::unordered_set<std::string_view> in_source;
  for (const zip::EntryRecord& entry : src.entries()) {
    names.push_back(entry.name);
    in_source.insert(entry.name);
  }
  for (const auto& [name, content] : replacements)
    if (!in_source.count(name) && name != tree_part) names.push_back(name);
  if (!tree_part.empty() && !in_source.count(tree_part)) names.emplace_back(tree_part);
  return names;
}

void write_docx(const std::filesystem::path& src_zip_path, const std::filesystem::path& dst_path,
                std::string_view new_document_xml) {
  Replacements replacements;
  replacements.set("word/document.xml", std::string(new_document_xml));
  write_docx_files(src_zip_path, dst_path, replacements);
}

}  // namespace zudovudud
