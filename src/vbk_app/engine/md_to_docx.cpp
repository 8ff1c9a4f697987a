#include "engine/md_to_docx.hpp"

#include "pyc/text.hpp"
#include "zip/zip.hpp"

namespace engine {

namespace {

constexpr std::string_view kXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

const std::string kContentTypes = std::string(kXmlDecl) +
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "<Override PartName=\"/word/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
    "</Types>";

const std::string kPackageRels = std::string(kXmlDecl) +
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>"
    "</Relationships>";

const std::string kDocumentRels = std::string(kXmlDecl) +
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/>"
    "</Relationships>";

// Normal takes Calibri and 宋体 at 10.5 pt; the headings inherit the fonts.
const std::string kStyles = std::string(kXmlDecl) + "<w:styles xmlns:w=\"" + std::string(kW) + "\">" +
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

// Code points that XML 1.0 allows in character data.
bool xml_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// `s` (valid UTF-8) without the code points that XML cannot hold.
std::string drop_non_xml(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const char32_t c = pyc::next_cp(s, i);
    if (xml_char(c)) out.append(s.substr(start, i - start));
  }
  return out;
}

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

std::string esc(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (char c : t) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c); break;
    }
  }
  return out;
}

void md_to_docx(std::string_view md_text, const std::filesystem::path& out_docx) {
  std::string body;
  for (const std::string& line : pyc::splitlines(pyc::sanitize_utf8(md_text))) {
    const std::string s = pyc::strip(drop_non_xml(line));
    if (!s.empty()) body += paragraph(s);
  }
  const std::string document = std::string(kXmlDecl) + "<w:document xmlns:w=\"" + std::string(kW) +
                               "\"><w:body>" + body + std::string(kSectPr) + "</w:body></w:document>";

  // The writer builds the package beside `out_docx` and renames it over the
  // old file only once it is complete.
  zip::Writer w(out_docx);
  w.add_new("[Content_Types].xml", kContentTypes);
  w.add_new("_rels/.rels", kPackageRels);
  w.add_new("word/document.xml", document);
  w.add_new("word/styles.xml", kStyles);
  w.add_new("word/_rels/document.xml.rels", kDocumentRels);
  w.commit();
}

}  // namespace engine
