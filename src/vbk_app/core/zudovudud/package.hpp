// Part of the zudovudud interface (include zudovudud.hpp, not this file): the
// one owner of an open package. A document is opened once; each part is
// parsed at most once, on first use, and the same tree is handed to every
// reader of the job (the checker, the fixer, the reference pass, the profile
// extraction, the facts). A package that a writer has just written keeps the
// trees and texts it was written from, so that reading it back costs nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pyc/fs.hpp"
#include "pyc/ordered_map.hpp"
#include "xml/xml.hpp"
#include "zip/zip.hpp"

namespace zudovudud {

class StyleMap;
class DocumentView;
struct ParaRecord;
struct ListingExtras;
using Archive = zip::Reader;
using Replacements = pyc::OrderedMap<std::string, std::string>;

// The name of the main document part of the package `z`, as its
// relationships say: the target of the root relationship of the
// officeDocument type in "_rels/.rels", a member of `z` that
// "[Content_Types].xml" gives the Word document main type. Throws BadZipFile,
// the kind of an encrypted member's refusal, whose message says why the file
// is not a Word document: either part is missing, no such relationship, one
// to an external address, to a folder or to a member that is not there, a
// macro-enabled document or template, a template (.dotx), any other type; and
// what reading the two parts throws.
std::string main_part_name(Archive& z);

// The content type that the content types part (its root `types`) gives the
// part `name`: its Override (part names compared without ASCII case), else
// the Default of its extension (compared so too), else "".
std::string content_type_of(const xml::Element* types, std::string_view name);

// The relationships part of the part `name`: "word/_rels/document.xml.rels"
// for "word/document.xml".
std::string rels_part_of(std::string_view name);

class Package {
 public:
  using Use = xml::Document::Use;

  // Opens the archive at `path` and lists its members (zip::Reader's errors:
  // a missing file, not a ZIP, a forged directory). Parts are parsed for
  // `use`: kReadOnly for a reader that never changes a tree, kEdit for a repair.
  explicit Package(const std::filesystem::path& path, Use use = Use::kReadOnly);
  ~Package();
  Package(Package&&) noexcept;
  Package& operator=(Package&&) noexcept;
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  // What a writer hands over of a copy it writes at `path`: the member names
  // in written order, the texts it wrote for members replaced or added, the
  // trees it serialised (each only when its text parses back as that very
  // tree, xml::parses_back), and the package whose members it copied as they
  // are (read from there instead of the copy). `state` is the copy's file
  // state right after the writing; nullopt while the copy is being written
  // (see finish_writing).
  struct Written {
    std::filesystem::path path;
    std::optional<pyc::FileState> state;
    std::vector<std::string> names;
    Replacements texts;
    std::map<std::string, xml::Document, std::less<>> trees;
    std::string tree_part;  // the member written from a tree, held or not
    std::shared_ptr<Package> copied_from;
  };
  // The package of such a copy. While the file at its path keeps the state
  // written, it reads from what was handed over; once the file has changed
  // (or is gone), it forgets all that and reads the file anew, as a package
  // opened from the path would.
  explicit Package(Written written, Use use = Use::kReadOnly);

  const std::filesystem::path& path() const;
  // Whether this package still reads from what a writer handed over (see
  // Written) rather than from its file.
  bool from_written() const;
  // A written package whose file no longer holds the state written (or is
  // gone) forgets what was handed over and reads the file from now on; trees
  // already handed out stay valid until the package goes. Any other package,
  // and one still being written, is left as it is.
  void refresh();
  // Ends the writing of a package made while its copy was being written
  // (Written::state nullopt): the copy's state once written (nullopt: it
  // could not be read), and the members among the handed-over trees whose
  // text does not parse back as the tree. Those trees, and everything when
  // the state is unknown, no longer stand for the file. Gives whether all
  // that was handed over still stands for it. Readers of the package must
  // have finished before.
  bool finish_writing(std::optional<pyc::FileState> state, const std::vector<std::string>& not_as_written = {});

  // Counts the times the package stopped standing for what it was handed
  // (see refresh and finish_writing): what was read of it under another
  // count may be other than what it gives now.
  std::uint64_t version() const;

  // The member names in the archive's order.
  const std::vector<std::string>& names();
  bool has(std::string_view name);

  // The archive itself, opened on first use for a written package.
  Archive& archive();

  // The part `name` parsed, once, or null when there is no such member.
  // Throws what the package and XML layers throw for a damaged member or a
  // part that is not well-formed. The tree belongs to the package; an edit
  // package's trees may be changed by its user.
  xml::Document* part(std::string_view name);
  const xml::Element* part_root(std::string_view name);

  // The name of the main document part, found once as main_part_name finds
  // it (from what a writer handed over, for a written package). Throws what
  // main_part_name throws.
  const std::string& main_part();
  // The main document part, parsed: ValueError for a root other than
  // w:document, and what main_part() and part() throw.
  xml::Element* main();
  // The style map of "word/styles.xml" (empty without that part), made once.
  // Throws what part() throws for the styles part.
  const StyleMap& styles();

  // The paragraph records of the main part (paragraphs() with the style map,
  // or without it when the styles part does not read) and what the listing
  // gathered on the way, made once. Throws what main() throws. A reader may
  // add the effective keys (effective_text_props) to the records.
  std::vector<ParaRecord>& records();
  const ListingExtras& listing_extras();
  // The document as Word shows it, made once from the records and the
  // styles, numbering and theme parts. Throws what main() throws. It reads
  // the trees as they are when it is made: a repair that changes them makes
  // it stale.
  const DocumentView& view();

  // The main part's tree taken out of the package (it leaves the package
  // without it; a later main() parses the member again).
  xml::Document take_main();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zudovudud
