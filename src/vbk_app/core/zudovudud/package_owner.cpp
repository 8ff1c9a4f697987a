// The one owner of an open package: the archive opened once, each part parsed
// at most once, and a just-written copy read from what it was written from.
#include <future>
#include <set>
#include <utility>

#include "pyc/beside.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"
#include "zudovudud/zudovudud.hpp"

namespace zudovudud {

namespace {
constexpr std::string_view kStylesPart = "word/styles.xml";
constexpr std::string_view kPackageRelsPart = "_rels/.rels";
constexpr std::string_view kTypeTemplate =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml";
constexpr std::string_view kTypeMacroDocument = "application/vnd.ms-word.document.macroEnabled.main+xml";
constexpr std::string_view kTypeMacroTemplate = "application/vnd.ms-word.template.macroEnabledTemplate.main+xml";

[[noreturn]] void not_a_word_document(const std::string& why) {
  throw pyc::Error("BadZipFile", "not a Word document: " + why);
}

// main_part_name over a package whose parts `root_of` gives (null for a
// missing member) and whose members `has` tells.
template <typename RootOf, typename Has>
std::string find_main_part(RootOf&& root_of, Has&& has) {
  const xml::Element* types = root_of(CONTENT_TYPES_PART);
  if (!types) not_a_word_document("the package has no " + std::string(CONTENT_TYPES_PART));
  const xml::Element* rels = root_of(kPackageRelsPart);
  if (!rels) not_a_word_document("the package has no " + std::string(kPackageRelsPart));
  std::optional<std::string> target;
  bool external = false;
  for (const xml::Element* rel : xml::children(rels, xml::qname(REL_NS, "Relationship"))) {
    if (xml::attr_plain(rel, "Type") != zip::kRelOfficeDocument) continue;
    if (xml::attr_plain(rel, "TargetMode") == "External") {
      external = true;
      continue;
    }
    target = xml::attr_plain(rel, "Target").value_or("");
    break;
  }
  if (!target && external)
    not_a_word_document(std::string(kPackageRelsPart) + " relates the main document to an external address");
  if (!target) not_a_word_document(std::string(kPackageRelsPart) + " names no main document");
  // Targets of the package relationships are relative to the package root.
  std::string name = pyc::normpath("/" + *target);
  while (!name.empty() && name.front() == '/') name.erase(0, 1);
  if (name.empty() || pyc::endswith(*target, "/") || !has(name))
    not_a_word_document("the main document " + pyc::repr(*target) + " named by " + std::string(kPackageRelsPart) +
                        " is not in the package");
  const std::string type = content_type_of(types, name);
  if (type == kTypeMacroDocument || type == kTypeMacroTemplate)
    throw pyc::Error("BadZipFile", "the file is a macro-enabled Word document (.docm or .dotm); macros are not "
                                   "supported: save it in Word as a .docx document");
  if (type == kTypeTemplate)
    throw pyc::Error("BadZipFile",
                     "the file is a Word template (.dotx), not a Word document: save it in Word as a .docx document");
  if (type != zip::kTypeWordDocument)
    not_a_word_document("the main part " + pyc::repr(name) + " has the content type " + pyc::repr(type));
  return name;
}

}  // namespace

std::string main_part_name(Archive& z) {
  std::vector<xml::Document> read;
  return find_main_part(
      [&](std::string_view name) -> const xml::Element* {
        std::optional<xml::Document> doc = _read_zip_xml(z, name, xml::Document::Use::kReadOnly);
        if (!doc) return nullptr;
        read.push_back(std::move(*doc));
        return read.back().root();
      },
      [&](std::string_view name) { return z.has(name); });
}

std::string content_type_of(const xml::Element* types, std::string_view name) {
  const std::string part = pyc::ascii_lower("/" + std::string(name));
  for (const xml::Element* o : xml::children(types, xml::qname(CT_NS, "Override"))) {
    const std::optional<std::string> pn = xml::attr_plain(o, "PartName");
    if (pn && pyc::ascii_lower(*pn) == part) return xml::attr_plain(o, "ContentType").value_or("");
  }
  const std::size_t dot = name.rfind('.');
  const std::size_t slash = name.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  const std::string ext = pyc::ascii_lower(name.substr(dot + 1));
  for (const xml::Element* d : xml::children(types, xml::qname(CT_NS, "Default"))) {
    const std::optional<std::string> e = xml::attr_plain(d, "Extension");
    if (e && pyc::ascii_lower(*e) == ext) return xml::attr_plain(d, "ContentType").value_or("");
  }
  return "";
}

std::string rels_part_of(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
  return std::string(folder) + "_rels/" + std::string(name.substr(folder.size())) + ".rels";
}

struct Package::Impl {
  std::filesystem::path path;
  Use use = Use::kReadOnly;
  std::unique_ptr<Archive> archive;
  std::optional<Written> written;  // what a writer handed over, while it holds
  // The members the writer wrote from memory (trees and texts): never read
  // from the package they were copied from.
  std::set<std::string, std::less<>> own;
  std::vector<std::string> names;  // of the archive, once listed
  bool listed = false;
  std::map<std::string, xml::Document, std::less<>> parsed;
  std::optional<StyleMap> styles;
  std::optional<std::string> main_part;  // its name, once found
  // The paragraph listing and the document view of the main part, made once
  // from the trees above.
  struct Listing {
    std::vector<ParaRecord> records;
    ListingExtras extras;
  };
  std::unique_ptr<Listing> listing;
  std::unique_ptr<DocumentView> view;
  // Trees handed out before the package turned to its file: kept alive for
  // those who hold them.
  std::vector<xml::Document> retired;
  std::uint64_t version = 0;

  Archive& open() {
    if (!archive) archive = std::make_unique<Archive>(path);
    return *archive;
  }
  const std::vector<std::string>& list() {
    if (written) return written->names;
    if (!listed) {
      const Archive& z = open();
      names.reserve(z.entries().size());
      for (const zip::EntryRecord& e : z.entries()) names.push_back(e.name);
      listed = true;
    }
    return names;
  }
  bool lists(std::string_view name) {
    for (const std::string& n : list())
      if (n == name) return true;
    return false;
  }
  void forget_readings() {
    view.reset();
    listing.reset();
  }
  // Forgets what the writer handed over: the file is read from now on.
  void forget_written() {
    if (!written) return;
    for (auto& [name, doc] : parsed) retired.push_back(std::move(doc));
    for (auto& [name, doc] : written->trees) retired.push_back(std::move(doc));
    parsed.clear();
    styles.reset();
    main_part.reset();
    forget_readings();
    written.reset();
    ++version;
  }
};

Package::Package(const std::filesystem::path& path, Use use) : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  impl_->use = use;
  impl_->open();
}

Package::Package(Written written, Use use) : impl_(std::make_unique<Impl>()) {
  impl_->path = written.path;
  impl_->use = use;
  for (const auto& [name, doc] : written.trees) impl_->own.insert(name);
  for (const auto& [name, text] : written.texts) impl_->own.insert(name);
  if (!written.tree_part.empty()) impl_->own.insert(written.tree_part);
  impl_->written = std::move(written);
  refresh();
}

Package::~Package() = default;
Package::Package(Package&&) noexcept = default;
Package& Package::operator=(Package&&) noexcept = default;

const std::filesystem::path& Package::path() const { return impl_->path; }

bool Package::from_written() const { return impl_->written.has_value(); }

std::uint64_t Package::version() const { return impl_->version; }

void Package::refresh() {
  Impl& m = *impl_;
  if (m.written && m.written->state && pyc::file_state(m.path) != m.written->state) m.forget_written();
}

bool Package::finish_writing(std::optional<pyc::FileState> state, const std::vector<std::string>& not_as_written) {
  Impl& m = *impl_;
  if (!m.written) return false;
  if (!state) {
    m.forget_written();
    return false;
  }
  m.written->state = state;
  bool whole = true;
  for (const std::string& name : not_as_written) {
    // The tree stays alive for those who hold it; the member is read from the file.
    for (auto* held : {&m.written->trees, &m.parsed}) {
      if (auto it = held->find(name); it != held->end()) {
        m.retired.push_back(std::move(it->second));
        held->erase(it);
        whole = false;
      }
    }
    if (name == kStylesPart) m.styles.reset();
  }
  if (!whole) m.forget_readings();
  if (!whole) ++m.version;
  refresh();
  return whole && m.written.has_value();
}

const std::vector<std::string>& Package::names() { return impl_->list(); }

bool Package::has(std::string_view name) { return impl_->lists(name); }

Archive& Package::archive() {
  Impl& m = *impl_;
  if (m.written) {
    // The copy is opened only for what it cannot give from memory; a file
    // that is no longer the one written is read as it is now.
    Archive& z = m.open();
    if (z.identity() != m.written->state) m.forget_written();
    return z;
  }
  return m.open();
}

xml::Document* Package::part(std::string_view name) {
  Impl& m = *impl_;
  if (auto it = m.parsed.find(name); it != m.parsed.end()) return &it->second;
  if (m.written) {
    Written& w = *m.written;
    if (auto it = w.trees.find(name); it != w.trees.end()) {
      auto node = w.trees.extract(it);
      return &m.parsed.emplace(std::move(node.key()), std::move(node.mapped())).first->second;
    }
    if (const std::string* text = w.texts.get(std::string(name)))
      return &m.parsed.emplace(std::string(name), xml::Document::parse(*text, name, m.use)).first->second;
    if (!m.lists(name)) return nullptr;
    // A member copied as it is: the same bytes as in the package it came from.
    if (w.copied_from && !m.own.count(name) && w.copied_from->has(name)) return w.copied_from->part(name);
  }
  Archive& z = archive();
  const zip::EntryRecord* entry = z.find(name);
  if (!entry) return nullptr;
  return &m.parsed.emplace(std::string(name), zip::parse_xml_member(z, *entry, m.use)).first->second;
}

const xml::Element* Package::part_root(std::string_view name) {
  const xml::Document* doc = part(name);
  return doc ? doc->root() : nullptr;
}

const std::string& Package::main_part() {
  Impl& m = *impl_;
  if (!m.main_part)
    m.main_part = find_main_part([this](std::string_view name) { return part_root(name); },
                                 [this](std::string_view name) { return has(name); });
  return *m.main_part;
}

xml::Element* Package::main() {
  const std::string& name = main_part();
  xml::Document* doc = part(name);
  if (!doc) throw pyc::Error("KeyError", "There is no item named " + pyc::repr(name) + " in the archive");
  // Any other root (another vocabulary, the Strict namespace, a bare body) is
  // no document Word opens, and every reader would find it empty.
  if (xml::tag(doc->root()) != WR + "document")
    throw pyc::Error("ValueError",
                     name + ": the root element is " + xml::tag(doc->root()) + ", not w:document of the namespace " + W);
  return doc->root();
}

const StyleMap& Package::styles() {
  Impl& m = *impl_;
  if (!m.styles) {
    const xml::Element* root = part_root(kStylesPart);
    m.styles = root ? styles_from_root(root) : StyleMap{};
  }
  return *m.styles;
}

xml::Document Package::take_main() {
  main();
  impl_->forget_readings();
  auto node = impl_->parsed.extract(impl_->parsed.find(main_part()));
  return std::move(node.mapped());
}

namespace {
constexpr std::string_view kNumberingPart = "word/numbering.xml";
constexpr std::string_view kThemePart = "word/theme/theme1.xml";
}  // namespace

std::vector<ParaRecord>& Package::records() {
  Impl& m = *impl_;
  if (!m.listing) {
    const xml::Element* root = main();
    // A styles part that cannot be read leaves the listing without style
    // names, as the checker's judgements are left without them.
    const StyleMap* styles_map = nullptr;
    try {
      styles_map = &styles();
    } catch (const std::exception&) {
      styles_map = nullptr;
    }
    auto listing = std::make_unique<Impl::Listing>();
    listing->records = paragraphs(root, styles_map, listing->extras);
    m.listing = std::move(listing);
  }
  return m.listing->records;
}

const ListingExtras& Package::listing_extras() {
  records();
  return impl_->listing->extras;
}

const DocumentView& Package::view() {
  Impl& m = *impl_;
  if (!m.view) {
    const xml::Element* root = main();
    static const StyleMap kNoStyles;
    const StyleMap* styles_map = &kNoStyles;
    const xml::Element* styles_root = nullptr;
    try {
      styles_map = &styles();
      styles_root = part_root(kStylesPart);
    } catch (const std::exception&) {
      styles_map = &kNoStyles;
      styles_root = nullptr;
    }
    // The numbering and the theme only add to what the view shows: a part
    // that does not read is left out.
    auto optional_root = [&](std::string_view name) -> const xml::Element* {
      try {
        return part_root(name);
      } catch (const std::exception&) {
        return nullptr;
      }
    };
    const xml::Element* numbering_root = optional_root(kNumberingPart);
    const xml::Element* theme_root = optional_root(kThemePart);
    // Every part is read by now: the listing may be made beside the view's
    // own reading of the tree, which neither changes.
    const StyleMap* listing_styles = styles_map == &kNoStyles ? nullptr : styles_map;
    std::future<void> listed;
    if (!m.listing)
      listed = pyc::beside([&m, root, listing_styles] {
        auto listing = std::make_unique<Impl::Listing>();
        listing->records = paragraphs(root, listing_styles, listing->extras);
        m.listing = std::move(listing);
      });
    m.view = std::make_unique<DocumentView>(
        root,
        [&]() -> const std::vector<ParaRecord>& {
          if (listed.valid()) listed.get();
          return m.listing->records;
        },
        *styles_map, styles_root, numbering_root, theme_root);
  }
  return *m.view;
}

}  // namespace zudovudud
