// The Word-document object library: a .docx as objects (the body's
// paragraphs with their runs and styles, the body's tables, the sections with
// their page geometry and headers and footers), a blank document made from the
// library's own "default.docx", and the five default-part templates that the
// library reads when a document lacks such a part, whose readers can be
// replaced. Built on the package, XML and toolkit layers; reading never
// changes the file, and a document is written only by save().
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xml/xml.hpp"
#include "zudovudud/zudovudud.hpp"

namespace docxlib {

// The library's name and version, as the selfcheck reports them.
inline constexpr std::string_view NAME = "docxlib";
inline constexpr std::string_view VERSION = "1.0";

// Lengths are integers in EMU (English Metric Units), the toolkit's units.
using Length = std::int64_t;
using zudovudud::EMU_PER_CM;
using zudovudud::EMU_PER_INCH;
using zudovudud::EMU_PER_PT;
using zudovudud::EMU_PER_TWIP;

// --- where the library lives -------------------------------------------------

// The library's folder: "docx" in the folder of the running executable
// (symbolic links resolved), unless set_library_dir_for_tests named another.
// Its sub-folder "templates" holds "default.docx" and the part templates.
// Empty when the executable's path cannot be read.
std::filesystem::path library_dir();
// Makes library_dir() return `dir`; an empty path restores the default.
void set_library_dir_for_tests(const std::filesystem::path& dir);
// library_dir()/"templates"/"default.docx"; empty when library_dir() is.
std::filesystem::path default_docx_path();

// --- default-part templates --------------------------------------------------

enum class PartKind { Header, Footer, Settings, Styles, Comments };

// One replaceable template reader: the part class and reader names under
// which it is known, and its template file.
struct TemplateSlot {
  PartKind kind;
  std::string_view part_class;
  std::string_view reader;
  std::string_view file;
};
inline constexpr std::array<TemplateSlot, 5> TEMPLATE_SLOTS = {{
    {PartKind::Header, "HeaderPart", "_default_header_xml", "default-header.xml"},
    {PartKind::Footer, "FooterPart", "_default_footer_xml", "default-footer.xml"},
    {PartKind::Settings, "SettingsPart", "_default_settings_xml", "default-settings.xml"},
    {PartKind::Styles, "StylesPart", "_default_styles_xml", "default-styles.xml"},
    {PartKind::Comments, "CommentsPart", "_default_comments_xml", "default-comments.xml"},
}};
// The slot known as `part_class`.`reader`, or null.
const TemplateSlot* find_template_slot(std::string_view part_class, std::string_view reader);
const TemplateSlot& template_slot(PartKind kind);

// A template reader gives the template's bytes (XML text) or throws.
using TemplateReader = std::function<std::string()>;

// The library's own reader: reads library_dir()/"parts"/".."/"templates"/file.
// The kernel resolves ".." only when the "parts" folder exists, which it does
// not beside an installed program, so there it throws
// Error("FileNotFoundError"); other failures are Error("OSError").
std::string library_template(PartKind kind);
// Puts `reader` in place for `kind`; an empty function restores the
// library's own. Thread-safe; takes effect for every later read.
void set_template_reader(PartKind kind, TemplateReader reader);
// The template's bytes from the reader in place for `kind`; throws what the
// reader throws.
std::string read_template(PartKind kind);

// --- documents -----------------------------------------------------------------

namespace detail {
struct Package;
}
using PackagePtr = std::shared_ptr<detail::Package>;

enum class StyleType { Paragraph, Character, Table, Numbering };

struct Style {
  std::optional<std::string> style_id;  // w:styleId
  // w:name's value in Word's interface spelling ("heading 1" gives
  // "Heading 1", likewise caption, header, footer); nullopt without w:name.
  std::optional<std::string> name;
  StyleType type = StyleType::Paragraph;  // w:type; paragraph when unstated
  xml::Element* element = nullptr;
};

// Objects below are views into their document: they stay valid as long as
// any object of the same document lives. A document and its objects are used
// by one thread at a time.

class Run {
 public:
  Run(PackagePtr pkg, xml::Element* r) : pkg_(std::move(pkg)), el_(r) {}
  xml::Element* element() const { return el_; }
  // The texts of its w:t children, "\t" for w:tab, "\n" for w:br and w:cr.
  std::string text() const;
  // The ascii slot of w:rFonts in the run's own properties; nullopt when
  // unset (inherited).
  std::optional<std::string> font_name() const;
  // w:sz of the run's own properties (half-points or a measure with a unit);
  // nullopt when unset or unreadable.
  std::optional<Length> font_size() const;
  // w:b of the run's own properties; nullopt when unset.
  std::optional<bool> bold() const;

 private:
  PackagePtr pkg_;
  xml::Element* el_;
};

class Paragraph {
 public:
  Paragraph(PackagePtr pkg, xml::Element* p) : pkg_(std::move(pkg)), el_(p) {}
  xml::Element* element() const { return el_; }
  // The text of its runs and of the runs of its hyperlinks, in order.
  std::string text() const;
  // Its direct w:r children (runs inside hyperlinks are not among them).
  std::vector<Run> runs() const;
  // The paragraph style it names, else (no name, an unknown id, or a style
  // of another type) the document's default paragraph style; nullopt when
  // the document has none. A document without a styles part gets one from
  // the styles template first. Throws when the styles part cannot be read or
  // made (a missing template, XML that is not well-formed).
  std::optional<Style> style() const;
  // Its own first-line indent from w:pPr/w:ind: minus w:hanging when that is
  // set, else w:firstLine; nullopt when neither is set or the value that
  // counts is unreadable. Character-unit indents are not read.
  std::optional<Length> first_line_indent() const;

 private:
  PackagePtr pkg_;
  xml::Element* el_;
};

class Table {
 public:
  Table(PackagePtr pkg, xml::Element* tbl) : pkg_(std::move(pkg)), el_(tbl) {}
  xml::Element* element() const { return el_; }

 private:
  PackagePtr pkg_;
  xml::Element* el_;
};

// The default (odd-page) header or footer of a section.
class HeaderFooter {
 public:
  HeaderFooter(PackagePtr pkg, std::size_t section_index, bool footer)
      : pkg_(std::move(pkg)), index_(section_index), footer_(footer) {}
  // True when the section has no header (footer) of its own and shows the
  // previous section's.
  bool is_linked_to_previous() const;
  // The paragraphs of the header (footer) that the section shows: its own,
  // else the nearest previous section's; when no section up to this one has
  // one, a new part is made from the header (footer) template and given to
  // the first section, which the sections up to this one then all show. Throws what the template reader or the XML parser throws,
  // leaving the document unchanged, and Error("KeyError") for a reference to
  // a part that the package lacks.
  std::vector<Paragraph> paragraphs() const;

 private:
  PackagePtr pkg_;
  std::size_t index_;
  bool footer_;
};

class Section {
 public:
  Section(PackagePtr pkg, xml::Element* sect_pr, std::size_t index)
      : pkg_(std::move(pkg)), el_(sect_pr), index_(index) {}
  xml::Element* element() const { return el_; }
  // w:pgMar and w:pgSz values; nullopt when unset or unreadable.
  std::optional<Length> top_margin() const;
  std::optional<Length> bottom_margin() const;
  std::optional<Length> left_margin() const;
  std::optional<Length> right_margin() const;
  std::optional<Length> page_width() const;
  std::optional<Length> page_height() const;
  HeaderFooter header() const { return HeaderFooter(pkg_, index_, false); }
  HeaderFooter footer() const { return HeaderFooter(pkg_, index_, true); }

 private:
  PackagePtr pkg_;
  xml::Element* el_;
  std::size_t index_;
};

class Document {
 public:
  // Opens the .docx at `path`. Throws Error("FileNotFoundError"/"OSError")
  // for the file, Error("BadZipFile") for what is no ZIP archive,
  // Error("KeyError") for a missing content-types part, main-document
  // relationship or main part, Error("ValueError") for a package whose main
  // part is no WordprocessingML document, Error("ParseError") for XML that
  // is not well-formed.
  static Document open(const std::filesystem::path& path);
  // As open(), for a document that is only read: its parts are parsed
  // quicker, and it must never be changed; save() refuses it. Parts that
  // their owner lends stand in place of the archive's members of those names:
  // each the tree that its member parses to, kept alive and unchanged by its
  // owner while the document lives.
  using LentPart = std::pair<std::string, xml::Element*>;
  static Document open_for_reading(const std::filesystem::path& path, const std::vector<LentPart>& lent = {});
  // A new document: default_docx_path() opened. Throws as open(), and
  // Error("FileNotFoundError") when the library's folder is not known.
  static Document new_document();

  xml::Element* element() const;  // w:document
  // The paragraphs and tables directly in the body, in document order.
  std::vector<Paragraph> paragraphs() const;
  std::vector<Table> tables() const;
  // One per w:sectPr in document order (at any depth; those inside a
  // tracked change of section properties excepted).
  std::vector<Section> sections() const;
  // Writes the document as a new package at `path` (through a temporary
  // file renamed into place): the members of the opened package in their
  // order, changed parts with their new text, new parts last. Throws what the
  // package layer throws; on failure nothing is left at `path`.
  void save(const std::filesystem::path& path) const;

 private:
  explicit Document(PackagePtr pkg) : pkg_(std::move(pkg)) {}
  static Document open(const std::filesystem::path& path, xml::Document::Use use,
                       const std::vector<LentPart>& lent = {});
  PackagePtr pkg_;
};

}  // namespace docxlib
