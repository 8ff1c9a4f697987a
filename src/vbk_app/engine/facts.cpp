/*
 * Gathers a JSON record of a Word file's formatting: heading and custom style counts, fonts,
 * sizes, indents, table styles, first-section margins and comment traces. The public overloads all
 * lead to one routine, which opens the document, walks its paragraphs once, then adds tables,
 * member names and margins. A caller that already holds the parsed main part or the member names
 * can hand them in. A file that cannot be opened yields an object holding just an error text, so
 * readers of the record must look for that key first.
 */
#include "engine/facts.hpp"

#include <optional>
#include <set>

#include "docxlib/docxlib.hpp"
#include "pyc/errors.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"
#include "xml/xml.hpp"
#include "zip/zip.hpp"
#include "zudovudud/zudovudud.hpp"

namespace engine {

using pyc::json::Json;

namespace {

const std::string& kW = zudovudud::WR;

// How many body paragraph indents the record keeps.
constexpr std::size_t kMaxIndents = 8;
// A body paragraph takes part in the indent list only above this many characters.
constexpr std::size_t kBodyMinChars = 20;

// Gives the style id that the table refers to, not its display name. A missing element and a
// failed read both give null, so the resulting array still has one entry per table, in document
// order.
Json table_style(const docxlib::Table& table) {
  try {
    const xml::Element* tbl_pr = xml::first_child(table.element(), kW + "tblPr");
    if (!tbl_pr) return nullptr;
    const xml::Element* style = xml::first_child(tbl_pr, kW + "tblStyle");
    if (!style) return nullptr;
    const std::optional<std::string> val = xml::attr(style, kW + "val");
    if (!val) return nullptr;
    return *val;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The first section's margins in centimetres, or {} when any is missing.
Json margins_cm(const docxlib::Document& doc) {
  try {
    const std::vector<docxlib::Section> sections = doc.sections();
    if (sections.empty()) return Json::object();
    const docxlib::Section& s = sections.front();
    const std::optional<docxlib::Length> values[] = {s.top_margin(), s.bottom_margin(), s.left_margin(),
                                                     s.right_margin()};
    // Same order as the values above, since one index walks both arrays.
    const char* names[] = {"top", "bottom", "left", "right"};
    Json out = Json::object();
    for (std::size_t i = 0; i < 4; ++i) {
      if (!values[i]) return Json::object();
      // Lengths are in EMU, 360000 to the centimetre: 914400 becomes 2.54.
      out[names[i]] = pyc::round_to(static_cast<double>(*values[i]) / static_cast<double>(docxlib::EMU_PER_CM), 2);
    }
    return out;
  } catch (const std::exception&) {
    return Json::object();
  }
}

}  // namespace

// An unreadable archive gives an empty list, which the caller then counts as having no comments
// part.
std::vector<std::string> _zip_names(const std::filesystem::path& path) {
  try {
    zip::Reader z(path);
    std::vector<std::string> names;
    names.reserve(z.entries().size());
    for (const zip::EntryRecord& e : z.entries()) names.push_back(e.name);
    z.close();
    return names;
  } catch (const std::exception&) {
    return {};
  }
}

namespace {

// The facts of `path`, whose main part parses to `document` when that is
// given, with its member names when `names` is given.
Json facts_of(const std::filesystem::path& path, xml::Element* document, const std::vector<std::string>* names) {
  std::optional<docxlib::Document> opened;
  try {
    // The package is read as the engines read it: the same main part, the
    // same refusals.
    zip::Reader z(path);
    const std::string main = zudovudud::main_part_name(z);
    z.close();
    std::vector<docxlib::Document::LentPart> lent;
    // The lent tree is paired with the main part name found in this very file, so it must be the
    // parse of that part and must outlive the call.
    if (document) lent.emplace_back(main, document);
    opened.emplace(docxlib::Document::open_for_reading(path, lent));
  } catch (const std::exception& e) {
    Json err = Json::object();
    err["error"] = "cannot open docx: " + pyc::repr_error(e);
    return err;
  }
  const docxlib::Document& doc = *opened;

  std::int64_t nonempty = 0, heading = 0, custom = 0, comment_refs = 0;
  // Sorted sets drop duplicates and make the output order independent of where a font or size
  // first appears.
  std::set<std::string> fonts;
  std::set<double> sizes;
  std::set<docxlib::Length> sizes_seen;  // each size rounded once: most runs share a few
  Json indents = Json::array();
  for (const docxlib::Paragraph& p : doc.paragraphs()) {
    const std::string t = pyc::strip(p.text());
    // Paragraphs that are blank after stripping take no part in any count below, comment
    // references included.
    if (t.empty()) continue;
    ++nonempty;

    std::string sid, name;
    try {
      if (std::optional<docxlib::Style> style = p.style()) {
        sid = style->style_id.value_or("");
        name = style->name.value_or("");
      }
    } catch (const std::exception&) {
      // Both are cleared because the id may already be set when the name fails; the paragraph then
      // counts as neither heading nor custom.
      sid.clear();
      name.clear();
    }
    // An id such as "Heading1" matches without a space, while a name needs one, as in "heading 1".
    if (pyc::startswith(pyc::lower(sid), "heading") || pyc::startswith(pyc::lower(name), "heading ")) {
      ++heading;
    } else if (!name.empty() && name != "Normal") {
      ++custom;
    }

    for (const docxlib::Run& r : p.runs()) {
      if (std::optional<std::string> font = r.font_name(); font && !font->empty()) fonts.insert(*font);
      if (std::optional<docxlib::Length> size = r.font_size(); size && *size != 0 && sizes_seen.insert(*size).second)
        sizes.insert(pyc::round_to(static_cast<double>(*size) / static_cast<double>(docxlib::EMU_PER_PT), 1));
    }

    // Exactly 20 characters is still too short. A paragraph without its own indent value is
    // recorded as null rather than skipped, so it takes one of the eight places kept.
    if (name == "Normal" && pyc::cp_len(t) > kBodyMinChars) {
      if (std::optional<docxlib::Length> fli = p.first_line_indent())
        indents.push_back(pyc::round_to(static_cast<double>(*fli) / static_cast<double>(docxlib::EMU_PER_INCH), 2));
      else
        indents.push_back(nullptr);
    }

    comment_refs += static_cast<std::int64_t>(xml::descendants(p.element(), kW + "commentReference").size());
  }

  Json tables = Json::array();
  for (const docxlib::Table& t : doc.tables()) tables.push_back(table_style(t));

  bool has_comments = false;
  // The prefix also matches related members such as "word/commentsExtended.xml".
  for (const std::string& n : names ? *names : _zip_names(path))
    has_comments = has_comments || pyc::startswith(n, "word/comments");

  Json facts = Json::object();
  facts["paragraphs_nonempty"] = nonempty;
  facts["heading_style_count"] = heading;
  facts["custom_style_count"] = custom;
  facts["fonts"] = Json(std::vector<std::string>(fonts.begin(), fonts.end()));
  facts["sizes_pt"] = Json(std::vector<double>(sizes.begin(), sizes.end()));
  Json first = Json::array();
  for (std::size_t i = 0; i < indents.size() && i < kMaxIndents; ++i) first.push_back(indents[i]);
  facts["body_first_line_indents_in"] = first;
  facts["table_styles"] = tables;
  facts["margins_cm"] = margins_cm(doc);
  facts["comment_reference_count"] = comment_refs;
  facts["has_comments_part"] = has_comments;
  return facts;
}

}  // namespace

Json _doc_facts(const std::filesystem::path& path) {
  PYC_FRAME("engine._doc_facts");
  return facts_of(path, nullptr, nullptr);
}

Json _doc_facts(const std::filesystem::path& path, xml::Element* document) {
  PYC_FRAME("engine._doc_facts");
  return facts_of(path, document, nullptr);
}

// A null tree falls back to the file's own main part, while the given names are still used.
Json _doc_facts(const std::filesystem::path& path, xml::Element* document, const std::vector<std::string>& names) {
  PYC_FRAME("engine._doc_facts");
  return facts_of(path, document, &names);
}

}  // namespace engine
