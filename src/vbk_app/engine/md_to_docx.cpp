#include "engine/md_to_docx.hpp"

#include <utility>

#include "pyc/text.hpp"
#include "xml/xml.hpp"
#include "zip/zip.hpp"

namespace engine {

namespace {

// Every part begins with the declaration on a line of its own.
const std::string kXmlDecl = std::string(xml::kDeclaration) + "\n";
constexpr std::string_view kW = xml::kWordMainNs;

// What esc() writes as entities.
constexpr xml::Entities kEntities = xml::kMarkupEntities | xml::kQuot;

const std::string kContentTypes =
    kXmlDecl + zip::content_types_xml({{"/word/document.xml", zip::kTypeWordDocument},
                                       {"/word/styles.xml", zip::kTypeWordStyles}});

const std::string kPackageRels = kXmlDecl + zip::relationships_xml({{zip::kRelOfficeDocument, "word/document.xml"}});

const std::string kDocumentRels = kXmlDecl + zip::relationships_xml({{zip::kRelStyles, "styles.xml"}});

// Normal takes Calibri and 宋体 at 10.5 pt; the headings inherit the fonts.
const std::string kStyles = kXmlDecl + "<w:styles xmlns:w=\"" + std::string(kW) + "\">" +
    "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
    "<w:rPr><w:rFonts w:ascii=\"Calibri\" w:eastAsia=\"宋体\"/><w:sz w:val=\"21\"/></w:rPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>"
    "<w:basedOn w:val=\"Normal\"/><w:rPr><w:b/><w:sz w:val=\"32\"/></w:rPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Heading2\"><w:name w:val=\"heading 2\"/>"
    "<w:basedOn w:val=\"Normal\"/><w:rPr><w:b/><w:sz w:val=\"26\"/></w:rPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Heading3\"><w:name w:val=\"heading 3\"/>"
    "<w:basedOn w:val=\"Normal\"/><w:rPr><w:b/><w:sz w:val=\"22\"/></w:rPr></w:style>"
    "</w:styles>";

// A4 portrait with 2.54 cm margins, in twips.
constexpr std::string_view kSectPr =
    "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
    "<w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" w:header=\"720\" "
    "w:footer=\"720\" w:gutter=\"0\"/></w:sectPr>";

struct Heading {
  std::string_view marker, style;
};
// Tested in this order: the first marker that begins the line wins.
constexpr Heading kHeadings[] = {{"### ", "Heading3"}, {"## ", "Heading2"}, {"# ", "Heading1"}};

// One paragraph of the body for the stripped, non-empty line `s`.
std::string paragraph(const std::string& s) {
  std::string_view style;
  std::string text = s;
  for (const Heading& h : kHeadings) {
    if (pyc::startswith(s, h.marker)) {
      style = h.style;
      text = s.substr(h.marker.size());
      break;
    }
  }
  text = pyc::replace(pyc::replace(text, "**", ""), "`", "");
  // A list marker is never a heading marker, and removing "**" and "`"
  // cannot touch the marker's two characters.
  if (pyc::startswith(s, "- ") || pyc::startswith(s, "* ")) text = "• " + text.substr(2);

  std::string out = "<w:p>";
  if (!style.empty()) out += "<w:pPr><w:pStyle w:val=\"" + std::string(style) + "\"/></w:pPr>";
  out += "<w:r><w:t xml:space=\"preserve\">" + esc(text) + "</w:t></w:r></w:p>";
  return out;
}

}  // namespace

std::string esc(std::string_view t) { return xml::escape(t, kEntities); }

void md_to_docx(std::string_view md_text, const std::filesystem::path& out_docx) {
  std::string body;
  for (const std::string& line : pyc::splitlines(pyc::sanitize_utf8(md_text))) {
    const std::string s = pyc::strip(xml::xml_safe(line));
    if (!s.empty()) body += paragraph(s);
  }
  std::string document = kXmlDecl + "<w:document xmlns:w=\"" + std::string(kW) + "\"><w:body>" + body +
                         std::string(kSectPr) + "</w:body></w:document>";

  // The package is built beside `out_docx` and renamed over the old file only
  // once it is complete.
  const zip::Part parts[] = {
      {"[Content_Types].xml", kContentTypes},
      {"_rels/.rels", kPackageRels},
      {"word/document.xml", std::move(document)},
      {"word/styles.xml", kStyles},
      {"word/_rels/document.xml.rels", kDocumentRels},
  };
  zip::write_new_package(out_docx, parts);
}

}  // namespace engine
