// Inside docxlib (not a public header): the open package with its parts and
// relationships, shared by the document objects.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "docxlib/docxlib.hpp"
#include "xml/xml.hpp"
#include "zip/zip.hpp"

namespace docxlib::detail {

using zudovudud::W;
using zudovudud::WR;
inline const std::string R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline const std::string PR{zip::kRelationshipsNs};
inline const std::string CT{zip::kContentTypesNs};

inline const std::string RT_OFFICE_DOCUMENT = R + "/officeDocument";
inline const std::string RT_STYLES = R + "/styles";
inline const std::string RT_HEADER = R + "/header";
inline const std::string RT_FOOTER = R + "/footer";

inline const std::string CT_STYLES = "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml";
inline const std::string CT_HEADER = "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml";
inline const std::string CT_FOOTER = "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml";

// One part the package has read or made.
struct Part {
  xml::Document doc;
  bool dirty = false;  // written from the tree instead of the stored member
  // The root of a tree that its owner lends in place of `doc` (a package
  // opened for reading only).
  xml::Element* lent = nullptr;
  xml::Element* root() const { return lent ? lent : doc.root(); }
};

// The styles part's lookup table, built once.
struct StyleIndex {
  std::unordered_map<std::string, xml::Element*> by_id;  // the first style of each id
  xml::Element* default_paragraph = nullptr;               // the last one marked default
};

struct Package {
  std::filesystem::path source;
  std::unique_ptr<zip::Reader> zip;
  std::string main;                    // member name of the main document part
  std::map<std::string, Part> parts;   // parts read or made, by member name
  std::vector<std::string> new_parts;  // parts the archive lacks, in the order made
  std::optional<StyleIndex> styles;
  // How the parts are parsed: a package opened for reading only never changes them.
  xml::Document::Use use = xml::Document::Use::kEdit;

  // The parsed part `name` (read on first use). Error("KeyError") when the
  // archive has no such member and it was not made.
  Part& part(const std::string& name);
  bool has_part(const std::string& name) const;
  // Adds a new part; `name` must be free.
  Part& add_part(const std::string& name, xml::Document doc);

  xml::Element* document() { return part(main).root(); }

  // The member name of `part_name`'s relationships part.
  static std::string rels_name(std::string_view part_name);
  // The relationships root of `part_name`, made empty (and new) when missing
  // and `create` is set; null when missing otherwise.
  xml::Element* rels(const std::string& part_name, bool create);
  // The member name that relationship `rid` of `part_name` targets; nullopt
  // when there is no such internal relationship.
  std::optional<std::string> target_by_id(const std::string& part_name, std::string_view rid);
  // The member name that the first internal relationship of `type` targets.
  std::optional<std::string> target_by_type(const std::string& part_name, std::string_view type);
  // Relates `part_name` to the member `target` with `type`; returns the new
  // id (the first free "rId<n>", n from 1).
  std::string relate(const std::string& part_name, std::string_view type, const std::string& target);
  // Declares the content type of a new part.
  void add_override(const std::string& name, std::string_view content_type);
  // The content type of a member by [Content_Types].xml; "" when it names none.
  std::string content_type(const std::string& name);
  // A free member name: folder + "/" + stem + n + ext for the first n from 1.
  std::string next_part_name(std::string_view folder, std::string_view stem, std::string_view ext) const;

  // The styles part, made from the styles template when the main part has
  // none; its index is built on first use.
  const StyleIndex& style_index();
};

// The w:sectPr elements of the main part that make sections, in document order.
std::vector<xml::Element*> section_elements(Package& pkg);

// Member name of a relationship target, from the part that holds it
// ("" for the package itself): relative targets resolve against the part's
// folder, absolute ones against the package root; "." and ".." fold.
std::string resolve_target(std::string_view source_part, std::string_view target);

// A measure attribute in EMU: `native_emu` EMU per unit for a plain integer
// (as pyc::parse_int reads it), or a number followed by mm, cm, in, pt, pc or pi.
// nullopt for anything else.
std::optional<Length> read_length(const std::optional<std::string>& value, Length native_emu);

}  // namespace docxlib::detail
