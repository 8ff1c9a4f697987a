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

// Streams a member's inflated chunks from the Reader straight into the XML parser, and builds new
// packages from texts and parts held in memory. The chunks reach the parser before the member's
// size and CRC have been checked, since Reader does that at the end. The two text builders only
// return strings, which a caller can pass as parts to write_new_package().
xml::Document parse_xml_member(Reader& z, const EntryRecord& entry, xml::Document::Use use) {
  std::optional<xml::Document> doc = xml::Document::parse_pieces(
      [&](const xml::Document::PieceSink& sink) { z.read_pieces(entry, kMaxXmlPartBytes, sink); }, use);
  if (doc) return std::move(*doc);
  // Reads the member a second time, whole, so its bytes count twice towards the Reader's total
  // limit.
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
    // Ids follow list order from rId1, so reordering the list renumbers them.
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
    // A bare name such as "a.xlsx" has an empty parent_path(); making it absolute first gives a
    // real folder.
    const std::filesystem::path folder = std::filesystem::path(pyc::abspath(path.native())).parent_path();
    std::error_code ec;
    // A folder that already exists leaves ec clear.
    std::filesystem::create_directories(folder, ec);
    if (ec) throw pyc::os_error(ec.value(), folder);
  }
  Writer writer(path);
  // If this throws, commit() is skipped and the Writer's destructor closes the archive with
  // further writes discarded.
  for (const auto& [name, content] : parts) writer.add_new(name, content, deflate);
  writer.commit();
}

}  // namespace zip
