// New OOXML packages: the texts of [Content_Types].xml and of .rels parts, and
// writing given parts as a new package.
#include <optional>
#include <system_error>
#include <vector>

#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "pyc/num.hpp"
#include "xml/xml.hpp"
#include "zip/zip.hpp"

namespace zip {

struct PartShelf::Shelved {
  pyc::FileState file;  // the reader's identity
  std::string name;
  xml::Document doc;
};

namespace {

thread_local std::vector<PartShelf::Shelved>* t_shelf = nullptr;

// The shelved tree of `name` in the file `z` reads, taken off the shelf.
std::optional<xml::Document> take_shelved(const Reader& z, std::string_view name) {
  if (!t_shelf || t_shelf->empty() || !z.identity()) return std::nullopt;
  for (auto it = t_shelf->begin(); it != t_shelf->end(); ++it) {
    if (it->name != name || it->file != *z.identity()) continue;
    xml::Document doc = std::move(it->doc);
    t_shelf->erase(it);
    return doc;
  }
  return std::nullopt;
}

}  // namespace

PartShelf::PartShelf() : kept_(std::make_unique<std::vector<Shelved>>()) { t_shelf = kept_.get(); }

PartShelf::~PartShelf() {
  if (t_shelf == kept_.get()) t_shelf = nullptr;
}

void PartShelf::put(const Reader& z, std::string_view name, xml::Document doc) {
  if (z.identity()) put_written(*z.identity(), name, std::move(doc));
}

void PartShelf::put_written(const pyc::FileState& file, std::string_view name, xml::Document doc) {
  if (!t_shelf || !doc) return;
  std::erase_if(*t_shelf, [&](const Shelved& s) { return s.name == name; });
  t_shelf->push_back(Shelved{file, std::string(name), std::move(doc)});
}

xml::Document parse_xml_member(Reader& z, const EntryRecord& entry, xml::Document::Use use) {
  if (use == xml::Document::Use::kReadOnly)
    if (std::optional<xml::Document> shelved = take_shelved(z, entry.name)) return std::move(*shelved);
  std::optional<xml::Document> doc = xml::Document::parse_pieces(
      [&](const xml::Document::PieceSink& sink) { z.read_pieces(entry, kMaxXmlPartBytes, sink); }, use);
  if (doc) return std::move(*doc);
  return xml::Document::parse(z.read(entry, kMaxXmlPartBytes), entry.name, use);
}

namespace {

// ` name="value"`, the value escaped as serialize() escapes attribute values.
void append_attr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  xml::append_escaped(out, value, xml::kAttrEntities);
  out += '"';
}

}  // namespace

std::string content_types_xml(std::initializer_list<ContentType> overrides) {
  std::string out = "<Types xmlns=\"";
  out += kContentTypesNs;
  out += "\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  for (const ContentType& entry : overrides) {
    out += "<Override";
    append_attr(out, "PartName", entry.part_name);
    append_attr(out, "ContentType", entry.content_type);
    out += "/>";
  }
  out += "</Types>";
  return out;
}

std::string relationships_xml(std::initializer_list<Relationship> relationships) {
  std::string out = "<Relationships xmlns=\"";
  out += kRelationshipsNs;
  out += "\">";
  std::int64_t id = 0;
  for (const Relationship& rel : relationships) {
    out += "<Relationship";
    append_attr(out, "Id", "rId" + pyc::str(++id));
    append_attr(out, "Type", rel.type);
    append_attr(out, "Target", rel.target);
    out += "/>";
  }
  out += "</Relationships>";
  return out;
}

void write_new_package(const std::filesystem::path& path, std::span<const Part> parts, Folders folders,
                       Deflate deflate) {
  if (folders == Folders::kCreate) {
    const std::filesystem::path folder = std::filesystem::path(pyc::abspath(path.native())).parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw pyc::os_error(ec.value(), folder);
  }
  Writer writer(path);
  for (const auto& [name, content] : parts) writer.add_new(name, content, deflate);
  writer.commit();
}

}  // namespace zip
