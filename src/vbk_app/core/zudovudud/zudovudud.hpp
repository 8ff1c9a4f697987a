// The document toolkit: .docx packages part by part, the fixed namespaces and
// their prefixes, and the typographic vocabulary (fonts, Chinese size names,
// drawing units). Every document engine reads and writes documents through it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

#include "pyc/ordered_map.hpp"
#include "xml/xml.hpp"
#include "zip/zip.hpp"

namespace zudovudud {

// --- namespaces ------------------------------------------------------------
inline const std::string W{xml::kWordMainNs};
inline const std::string WP = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
inline const std::string A = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline const std::string PIC = "http://schemas.openxmlformats.org/drawingml/2006/picture";
inline const std::string WR = "{" + W + "}";
inline const std::string WPR = "{" + WP + "}";
inline const std::string AR = "{" + A + "}";
inline const std::string PICR = "{" + PIC + "}";

// Registers the prefixes w, wp, a and pic for the four namespaces; idempotent.
void reg_ns();

// --- packages ----------------------------------------------------------------
using Archive = zip::Reader;

// An open package and its parsed main document. The archive stays open for
// further parts and closes with the value.
struct Loaded {
  std::unique_ptr<Archive> archive;
  xml::Document doc;
  xml::Element* root() const { return doc.root(); }
};

// Opens the package at `path` and parses "word/document.xml". Errors reach the
// caller: a missing file, not a ZIP, no main part, a main part that is not
// UTF-8 or not well-formed, or whose root is not w:document (ValueError).
// A reader that never changes the tree passes xml::Document::Use::kReadOnly.
Loaded load(const std::filesystem::path& path, xml::Document::Use use = xml::Document::Use::kEdit);

// The parsed part `name` of `z`, or nullopt when the archive has no such member.
std::optional<xml::Document> _read_zip_xml(Archive& z, std::string_view name,
                                           xml::Document::Use use = xml::Document::Use::kEdit);

// The written text of a part: the XML declaration, one line feed, the tree.
std::string to_doc_xml(const xml::Element* root);
// The same, noting the written tree's extent (xml::parses_back).
std::string to_doc_xml(const xml::Element* root, xml::Extent& extent);

// The w:style child of the template's styles part whose w:styleId equals `sid`
// (case-sensitive), serialised without declaration; "" when there is none.
std::string style_xml(const std::filesystem::path& path, std::string_view sid);
// The same from an already parsed styles part (its root, or null: "").
std::string style_xml(const xml::Element* styles_root, std::string_view sid);

// Part name to new content (text is UTF-8; bytes are written unchanged).
using Replacements = pyc::OrderedMap<std::string, std::string>;

// Writes a new package at `dst_path` from `src_zip_path`: source members in
// central-directory order under their own entry records, replaced content
// where `replacements` names a member, then the remaining replacements as new
// deflated members. Written through a temporary file and renamed into place;
// on failure nothing is left at `dst_path` (or the old file stays), so the
// destination may even be the source. A character device or a FIFO receives
// the finished package in place; a folder, a block device or a socket is
// refused before anything is written (zip::Writer).
void write_docx_files(const std::filesystem::path& src_zip_path,
                      const std::filesystem::path& dst_path, const Replacements& replacements);
// A part written from a tree, as to_doc_xml writes it, while the package is
// written (zip::Writer::add_produced): the text is never held whole.
struct TreePart {
  std::string name;
  const xml::Element* root = nullptr;
  // Filled in by the writing: the written text's extent and size in bytes.
  xml::Extent extent;
  std::uint64_t size = 0;
};
// write_docx_files with `tree_part` in the place of its member (a new member
// after the replacements when the source has none); a replacement of the
// same name is not written.
void write_docx_files(const std::filesystem::path& src_zip_path, const std::filesystem::path& dst_path,
                      const Replacements& replacements, TreePart& tree_part);
// The same from the open archive `src` (read, never changed).
void write_docx_files(Archive& src, const std::filesystem::path& dst_path, const Replacements& replacements,
                      TreePart& tree_part);
// The member names, in order, of the package that write_docx_files writes
// from `src` with `replacements` and a tree part named `tree_part` ("": none).
std::vector<std::string> written_member_names(const zip::Reader& src, const Replacements& replacements,
                                              std::string_view tree_part = {});
void write_docx(const std::filesystem::path& src_zip_path, const std::filesystem::path& dst_path,
                std::string_view new_document_xml);

// --- fonts, Chinese sizes and units ----------------------------------------
inline const std::string DEFAULT_EN_FONT = "Times New Roman";

// True when `name` names a Chinese font (exact set or a known fragment).
bool is_cjk_font(std::optional<std::string_view> name);
// nullopt for an absent, empty or Chinese name; else `name` unchanged.
std::optional<std::string> normalize_en_font(std::optional<std::string_view> name);
// True when the code point `c` is a Chinese ideograph: U+3400..U+9FFF (the
// extension A and unified blocks).
constexpr bool is_cjk(char32_t c) { return c >= 0x3400 && c <= 0x9FFF; }
// True when the first character of `ch` is_cjk; false for "".
bool _is_cjk(std::string_view ch);

struct ChineseSize {
  std::string_view name;
  int half_points;
  double points;
  bool whole;  // points is a whole number (shown as 12, not 12.0)
};
// The sixteen size names from 初号 to 八号, in that order.
extern const std::array<ChineseSize, 16> SIZE_MAP;
// The entry named `name`, or null.
const ChineseSize* size_by_name(std::string_view name);

// Lengths in EMU (English Metric Units) per inch, centimetre, point and twip.
inline constexpr std::int64_t EMU_PER_INCH = 914400;
inline constexpr std::int64_t EMU_PER_CM = 360000;
inline constexpr std::int64_t EMU_PER_PT = 12700;
inline constexpr std::int64_t EMU_PER_TWIP = 635;
inline constexpr std::int64_t _DEFAULT_TEXT_WIDTH_EMU = 5277600;

}  // namespace zudovudud

#include "zudovudud/styles_paragraphs.hpp"
#include "zudovudud/headings.hpp"
#include "zudovudud/recognisers.hpp"
#include "zudovudud/comments_punct.hpp"
#include "zudovudud/template_comments.hpp"
#include "zudovudud/package.hpp"
#include "zudovudud/run_formats.hpp"
#include "zudovudud/numbering.hpp"
#include "zudovudud/view.hpp"
