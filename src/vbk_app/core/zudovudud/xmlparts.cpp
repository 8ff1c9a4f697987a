// Reading parts of a package as element trees and writing trees back as part text.
#include <string>

#include "pyc/errors.hpp"
#include "zudovudud/zudovudud.hpp"

namespace zudovudud {

namespace {
// Package members become parsed trees here, and trees become part text. A missing main document is
// an error in load, while a missing optional part comes back as nullopt or, for a style lookup, as
// an empty string. The functions that serialise call reg_ns first, so callers need not register
// prefixes themselves.
constexpr std::string_view kDocumentPart = "word/document.xml";
constexpr std::string_view kStylesPart = "word/styles.xml";

xml::Document parse_member(Archive& z, const zip::EntryRecord& entry, xml::Document::Use use) {
  return zip::parse_xml_member(z, entry, use);
}
}  // namespace

void reg_ns() {
  const std::pair<std::string_view, std::string_view> prefixes[] = {{W, "w"}, {WP, "wp"}, {A, "a"}, {PIC, "pic"}};
  xml::register_prefixes(prefixes);
}

Loaded load(const std::filesystem::path& path, xml::Document::Use use) {
  auto archive = std::make_unique<Archive>(path);
  const zip::EntryRecord* entry = archive->find(kDocumentPart);
  if (!entry)
    throw pyc::Error("KeyError", "There is no item named '" + std::string(kDocumentPart) + "' in the archive");
  xml::Document doc = parse_member(*archive, *entry, use);
  // Any other root (another vocabulary, the Strict namespace, a bare body) is
  // no document Word opens, and every reader would find it empty.
  if (xml::tag(doc.root()) != WR + "document")
    throw pyc::Error("ValueError", std::string(kDocumentPart) + ": the root element is " + xml::tag(doc.root()) +
                                       ", not w:document of the namespace " + W);
  // The archive moves out together with the tree, so the caller can read further parts without
  // reopening the package.
  return Loaded{std::move(archive), std::move(doc)};
}

std::optional<xml::Document> _read_zip_xml(Archive& z, std::string_view name, xml::Document::Use use) {
  const zip::EntryRecord* entry = z.find(name);
  if (!entry) return std::nullopt;
  return parse_member(z, *entry, use);
}

std::string to_doc_xml(const xml::Element* root) {
  // The overload needs somewhere to record the extent; this caller has no use for it.
  xml::Extent unused;
  return to_doc_xml(root, unused);
}

std::string to_doc_xml(const xml::Element* root, xml::Extent& extent) {
  reg_ns();
  std::string out;
  // Only a starting capacity: longer parts make the string grow.
  out.reserve(4096);
  out += xml::kDeclaration;
  out += '\n';
  xml::serialize_to(out, root, extent);
  return out;
}

std::string style_xml(const std::filesystem::path& path, std::string_view sid) {
  reg_ns();
  Archive z(path);
  std::optional<xml::Document> styles = _read_zip_xml(z, kStylesPart);
  // The tree is read after this close, so it must not depend on the open archive.
  z.close();
  if (!styles) return "";
  return style_xml(styles->root(), sid);
}

std::string style_xml(const xml::Element* styles_root, std::string_view sid) {
  reg_ns();
  if (!styles_root) return "";
  for (const xml::Element* style : xml::children(styles_root, WR + "style")) {
    std::optional<std::string> id = xml::attr(style, WR + "styleId");
    // A style without a styleId never matches, even for an empty sid. With duplicate ids the first
    // in document order wins.
    if (id && *id == sid) return xml::serialize(style);
  }
  return "";
}

}  // namespace zudovudud
