// The open package: parts read on first use, relationships, content types,
// opening and saving.
#include <algorithm>
#include <cstdint>
#include <set>

#include "docxlib/internal.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"
#include "zudovudud/zudovudud.hpp"

namespace docxlib::detail {

namespace {

// Reads a Word package part by part and writes it back with little change. Parts are parsed when
// first asked for and cached by member name; relationships lead from the package root to the main
// part and from there to others. Opening checks the main part's content type and root element
// before a Document is handed out, and the paragraphs, tables and sections taken from it share its
// package. Changes reach a saved file through the dirty flag or the list of new parts; other
// members are copied as stored.
constexpr std::string_view kContentTypes = "[Content_Types].xml";

// The main-part content types of WordprocessingML packages: document,
// template, and their macro-enabled forms.
constexpr std::array<std::string_view, 4> kWordMainTypes = {
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml",
    "application/vnd.ms-word.document.macroEnabled.main+xml",
    "application/vnd.ms-word.template.macroEnabledTemplate.main+xml",
};

xml::Document parse_member(zip::Reader& z, const std::string& name, xml::Document::Use use) {
  const zip::EntryRecord* entry = z.find(name);
  if (!entry) throw pyc::Error("KeyError", "There is no item named " + pyc::repr(name) + " in the archive");
  return zip::parse_xml_member(z, *entry, use);
}

std::string folder_of(std::string_view member) {
  const std::size_t slash = member.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(member.substr(0, slash));
}

}  // namespace

// The joined path begins with "/", so ".." folds against the package root. From
// "word/document.xml", the target "../customXml/item1.xml" becomes "/word/../customXml/item1.xml"
// and then "customXml/item1.xml", without the leading slash, as the parts map and the archive
// lookup expect.
std::string resolve_target(std::string_view source_part, std::string_view target) {
  std::string joined;
  if (!target.empty() && target[0] == '/') {
    joined = std::string(target);
  } else {
    joined = "/";
    joined += folder_of(source_part);
    if (joined.back() != '/') joined.push_back('/');
    joined.append(target);
  }
  std::string norm = pyc::normpath(joined);
  while (!norm.empty() && norm[0] == '/') norm.erase(0, 1);
  return norm;
}

std::optional<Length> read_length(const std::optional<std::string>& value, Length native_emu) {
  if (!value) return std::nullopt;
  if (std::optional<std::int64_t> n = pyc::parse_int(*value)) {
    // The bound is tested by division before the product is formed, since signed overflow is
    // undefined. native_emu must be positive: zero would divide by zero and a negative value would
    // turn the comparisons round.
    if (*n > INT64_MAX / native_emu || *n < INT64_MIN / native_emu) return std::nullopt;
    return *n * native_emu;
  }
  struct Unit {
    std::string_view suffix;
    double emu;
  };
  static constexpr Unit kUnits[] = {{"mm", EMU_PER_CM / 10}, {"cm", EMU_PER_CM},      {"in", EMU_PER_INCH},
                                    {"pt", EMU_PER_PT},      {"pc", 12 * EMU_PER_PT}, {"pi", 12 * EMU_PER_PT}};
  const std::string& v = *value;
  if (v.size() < 2) return std::nullopt;
  // The last two bytes must match a unit exactly, so "2.5CM" gives nullopt. "1pc" and "12pt" give
  // the same length, a pica being 12 points.
  const std::string_view suffix = std::string_view(v).substr(v.size() - 2);
  for (const Unit& u : kUnits) {
    if (suffix != u.suffix) continue;
    const std::optional<double> q = pyc::parse_float(std::string_view(v).substr(0, v.size() - 2));
    if (!q) return std::nullopt;
    try {
      return pyc::round_int(*q * u.emu);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::vector<xml::Element*> section_elements(Package& pkg) {
  std::vector<xml::Element*> out;
  // A w:sectPr inside w:sectPrChange records the properties before a tracked change; counting it
  // would add a section that the document does not have.
  for (xml::Element* s : xml::descendants(pkg.document(), WR + "sectPr"))
    if (!xml::is(xml::parent(s), WR + "sectPrChange")) out.push_back(s);
  return out;
}

// Inserting into a std::map moves no other element, so a Part& stays valid while further parts are
// read. A failed parse throws before anything is cached.
Part& Package::part(const std::string& name) {
  auto it = parts.find(name);
  if (it != parts.end()) return it->second;
  Part made{parse_member(*zip, name, use), false};
  return parts.emplace(name, std::move(made)).first->second;
}

bool Package::has_part(const std::string& name) const { return parts.count(name) || zip->has(name); }

Part& Package::add_part(const std::string& name, xml::Document doc) {
  Part& p = parts[name];
  p.doc = std::move(doc);
  p.dirty = true;
  // save() takes parts that the archive lacks from this list alone, in this order. A second call
  // for the same name would list it twice and write it twice.
  new_parts.push_back(name);
  return p;
}

// "word/document.xml" gives "word/_rels/document.xml.rels"; the empty name, which stands for the
// package itself, gives "_rels/.rels".
std::string Package::rels_name(std::string_view part_name) {
  const std::string folder = folder_of(part_name);
  const std::size_t slash = part_name.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? part_name : part_name.substr(slash + 1);
  return (folder.empty() ? std::string() : folder + "/") + "_rels/" + std::string(base) + ".rels";
}

xml::Element* Package::rels(const std::string& part_name, bool create) {
  const std::string name = rels_name(part_name);
  if (has_part(name)) return part(name).root();
  if (!create) return nullptr;
  xml::Document doc = xml::Document::parse(
      std::string(xml::kDeclaration) + "\n<Relationships xmlns=\"" + PR + "\"/>",
      name);
  return add_part(name, std::move(doc)).root();
}

namespace {

// A relationship without TargetMode counts as internal, which is the default in the packaging
// format.
bool is_external(const xml::Element* rel) {
  const std::optional<std::string> mode = xml::attr(rel, "TargetMode");
  return mode && *mode == "External";
}

}  // namespace

std::optional<std::string> Package::target_by_id(const std::string& part_name, std::string_view rid) {
  xml::Element* root = rels(part_name, false);
  if (!root) return std::nullopt;
  for (xml::Element* rel : xml::children(root, "{" + PR + "}Relationship")) {
    if (xml::attr(rel, "Id") != std::optional<std::string>(rid) || is_external(rel)) continue;
    const std::optional<std::string> target = xml::attr(rel, "Target");
    // A matching id without a Target ends the search, whereas target_by_type() passes over such an
    // entry and tries the next.
    if (!target) return std::nullopt;
    return resolve_target(part_name, *target);
  }
  return std::nullopt;
}

std::optional<std::string> Package::target_by_type(const std::string& part_name, std::string_view type) {
  xml::Element* root = rels(part_name, false);
  if (!root) return std::nullopt;
  for (xml::Element* rel : xml::children(root, "{" + PR + "}Relationship")) {
    if (xml::attr(rel, "Type") != std::optional<std::string>(type) || is_external(rel)) continue;
    if (const std::optional<std::string> target = xml::attr(rel, "Target")) return resolve_target(part_name, *target);
  }
  return std::nullopt;
}

std::string Package::relate(const std::string& part_name, std::string_view type, const std::string& target) {
  xml::Element* root = rels(part_name, true);
  std::set<std::string> taken;
  for (xml::Element* rel : xml::children(root, "{" + PR + "}Relationship"))
    if (std::optional<std::string> id = xml::attr(rel, "Id")) taken.insert(*id);
  std::string rid;
  // Gaps are filled: with rId1 and rId3 taken, the new id is rId2. Ids need to be unique within
  // one relationships part only.
  for (std::int64_t n = 1;; ++n) {
    rid = "rId" + pyc::str(n);
    if (!taken.count(rid)) break;
  }
  // Relative to the source part's folder.
  const std::string folder = folder_of(part_name);
  std::string rel_target = target;
  // Written so that resolve_target() leads back to the same member. From "word/document.xml",
  // "word/header1.xml" is stored as "header1.xml", while "customXml/item1.xml" becomes
  // "/customXml/item1.xml"; without the slash it would resolve inside "word". A source at the
  // package root keeps the target as given.
  if (!folder.empty() && pyc::startswith(target, folder + "/")) rel_target = target.substr(folder.size() + 1);
  else if (!folder.empty()) rel_target = "/" + target;
  xml::Element* rel = xml::sub_element(root, "{" + PR + "}Relationship");
  xml::set_attr(rel, "Id", rid);
  xml::set_attr(rel, "Type", type);
  xml::set_attr(rel, "Target", rel_target);
  // Without the flag, save() would copy the stored relationships part and drop the new entry.
  part(rels_name(part_name)).dirty = true;
  return rid;
}

// Appends without looking for an earlier Override of the same name, so call it once for each new
// part. PartName takes a leading "/" that member names here do not have.
void Package::add_override(const std::string& name, std::string_view content_type) {
  Part& ct = part(std::string(kContentTypes));
  xml::Element* o = xml::sub_element(ct.root(), "{" + CT + "}Override");
  xml::set_attr(o, "PartName", "/" + name);
  xml::set_attr(o, "ContentType", content_type);
  ct.dirty = true;
}

std::string Package::content_type(const std::string& name) {
  return zudovudud::content_type_of(part(std::string(kContentTypes)).root(), name);
}

// With "word/header1.xml" and "word/header2.xml" present, the result is "word/header3.xml". Parts
// made in memory count as well, but the name is not reserved: add the part before asking for
// another name.
std::string Package::next_part_name(std::string_view folder, std::string_view stem, std::string_view ext) const {
  const std::string prefix = folder.empty() ? std::string() : std::string(folder) + "/";
  for (std::int64_t n = 1;; ++n) {
    std::string name = prefix + std::string(stem) + pyc::str(n) + std::string(ext);
    if (!has_part(name)) return name;
  }
}

}  // namespace docxlib::detail

namespace docxlib {

using detail::Package;

Document Document::open(const std::filesystem::path& path) { return open(path, xml::Document::Use::kEdit); }

Document Document::open_for_reading(const std::filesystem::path& path, const std::vector<LentPart>& lent) {
  return open(path, xml::Document::Use::kReadOnly, lent);
}

Document Document::open(const std::filesystem::path& path, xml::Document::Use use, const std::vector<LentPart>& lent) {
  PYC_FRAME("docxlib.Document.open");
  zudovudud::reg_ns();
  auto pkg = std::make_shared<Package>();
  pkg->source = path;
  pkg->use = use;
  pkg->zip = std::make_unique<zip::Reader>(path);
  // Lent roots go in before the first part() call, so those members are not parsed again. A null
  // root is left out and its member is read from the archive when needed. The package keeps bare
  // pointers, so the lender's trees must outlive it.
  for (const auto& [name, root] : lent)
    if (root) pkg->parts.emplace(name, detail::Part{xml::Document(), false, root});
  pkg->part(std::string(detail::kContentTypes));
  std::optional<std::string> main = pkg->target_by_type("", detail::RT_OFFICE_DOCUMENT);
  if (!main)
    throw pyc::Error("KeyError", "no relationship of type " + pyc::repr(detail::RT_OFFICE_DOCUMENT) +
                                     " in the package");
  pkg->main = *main;
  const std::string type = pkg->content_type(pkg->main);
  // A member with no declared type yields "" and is refused here too.
  if (std::find(detail::kWordMainTypes.begin(), detail::kWordMainTypes.end(), type) == detail::kWordMainTypes.end())
    throw pyc::Error("ValueError", "file " + pyc::repr(path.string()) + " is not a Word file, content type is " +
                                       pyc::repr(type));
  xml::Element* root = pkg->document();
  if (!xml::is(root, detail::WR + "document"))
    throw pyc::Error("ValueError", "the main part " + pyc::repr(pkg->main) + " holds no w:document");
  return Document(std::move(pkg));
}

Document Document::new_document() {
  const std::filesystem::path path = default_docx_path();
  // Never a path relative to the working folder: the template is a file the program trusts.
  if (path.empty()) throw pyc::Error("FileNotFoundError", "the library's folder is not known");
  return open(path);
}

xml::Element* Document::element() const { return pkg_->document(); }

std::vector<Paragraph> Document::paragraphs() const {
  std::vector<Paragraph> out;
  xml::Element* body = xml::first_child(element(), detail::WR + "body");
  if (!body) return out;
  // Direct children of the body only: paragraphs inside table cells are not in the list.
  for (xml::Element* p : xml::children(body, detail::WR + "p")) out.emplace_back(pkg_, p);
  return out;
}

std::vector<Table> Document::tables() const {
  std::vector<Table> out;
  xml::Element* body = xml::first_child(element(), detail::WR + "body");
  if (!body) return out;
  for (xml::Element* t : xml::children(body, detail::WR + "tbl")) out.emplace_back(pkg_, t);
  return out;
}

std::vector<Section> Document::sections() const {
  std::vector<Section> out;
  // The size before each insertion serves as the section's index, counted from 0.
  for (xml::Element* s : detail::section_elements(*pkg_)) out.emplace_back(pkg_, s, out.size());
  return out;
}

void Document::save(const std::filesystem::path& path) const {
  PYC_FRAME("docxlib.Document.save");
  zudovudud::reg_ns();
  Package& pkg = *pkg_;
  if (pkg.use == xml::Document::Use::kReadOnly)
    throw pyc::Error("ValueError", "a document opened for reading only is never saved");
  zip::Writer out(path);
  // Walking the archive's entries keeps the member order. A part that was parsed but not marked
  // dirty is still copied from its stored bytes, so an edit without the flag does not reach the
  // file.
  for (const zip::EntryRecord& entry : pkg.zip->entries()) {
    auto it = pkg.parts.find(entry.name);
    if (it != pkg.parts.end() && it->second.dirty)
      out.add(entry, zudovudud::to_doc_xml(it->second.root()));
    else
      out.copy_raw(*pkg.zip, entry);
  }
  for (const std::string& name : pkg.new_parts) out.add_new(name, zudovudud::to_doc_xml(pkg.parts.at(name).root()));
  out.commit();
}

}  // namespace docxlib
