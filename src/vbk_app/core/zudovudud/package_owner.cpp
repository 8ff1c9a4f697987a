// The one owner of an open package: the archive opened once, each part parsed
// at most once, and a just-written copy read from what it was written from.
#include <future>
#include <set>
#include <utility>

#include "pyc/beside.hpp"
#include "pyc/errors.hpp"
#include "zudovudud/zudovudud.hpp"

namespace zudovudud {

namespace {
constexpr std::string_view kDocumentPart = "word/document.xml";
constexpr std::string_view kStylesPart = "word/styles.xml";
}  // namespace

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

xml::Element* Package::main() {
  const bool present = has(kDocumentPart);
  xml::Document* doc = present ? part(kDocumentPart) : nullptr;
  if (!doc)
    throw pyc::Error("KeyError", "There is no item named '" + std::string(kDocumentPart) + "' in the archive");
  // Any other root (another vocabulary, the Strict namespace, a bare body) is
  // no document Word opens, and every reader would find it empty.
  if (xml::tag(doc->root()) != WR + "document")
    throw pyc::Error("ValueError", std::string(kDocumentPart) + ": the root element is " + xml::tag(doc->root()) +
                                       ", not w:document of the namespace " + W);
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
  auto node = impl_->parsed.extract(impl_->parsed.find(kDocumentPart));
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
