// The .docx change report: every part is a literal text with the report's
// texts filled in; the package is built whole before the disk is touched.
#include "report_docx/report_docx.hpp"

#include "pyc/errors.hpp"
#include "pyc/num.hpp"
#include "report_docx/internal.hpp"
#include "xml/xml.hpp"
#include "zip/zip.hpp"

namespace report_docx {

namespace {

// Every part begins with the declaration on a line of its own.
const std::string kDecl = std::string(xml::kDeclaration) + "\n";

// Half-point single lines on every edge and between all cells.
std::string borders() {
  // Child order follows the schema's sequence for w:tblBorders: top, left, bottom, right, insideH,
  // insideV. The w:sz attribute counts eighths of a point, so 4 gives the half-point line.
  std::string out = "<w:tblBorders>";
  for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
    out += std::string("<w:") + side + " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>";
  }
  out += "</w:tblBorders>";
  return out;
}

// Part names here start with a slash, while the zip entry names in write_change_report do not. A
// part added there needs its type declared here as well.
std::string content_types() {
  return kDecl + zip::content_types_xml({{"/word/document.xml", zip::kTypeWordDocument},
                                         {"/word/styles.xml", zip::kTypeWordStyles},
                                         {"/docProps/core.xml", zip::kTypeCoreProperties},
                                         {"/docProps/app.xml", zip::kTypeExtendedProperties}});
}

// Targets resolve from the package root, so they carry their folder.
std::string package_rels() {
  return kDecl + zip::relationships_xml({{zip::kRelOfficeDocument, "word/document.xml"},
                                         {zip::kRelCoreProperties, "docProps/core.xml"},
                                         {zip::kRelExtendedProperties, "docProps/app.xml"}});
}

// This target resolves against the folder of word/document.xml, so "styles.xml" means
// word/styles.xml.
std::string document_rels() { return kDecl + zip::relationships_xml({{zip::kRelStyles, "styles.xml"}}); }

// The defaults reach every run that sets nothing of its own: w:sz is in half-points, so 21 makes
// summary and cell text 10.5 pt. The styleId "TableGrid" must stay equal to the w:tblStyle value
// in append_table.
std::string styles() {
  return kDecl + "<w:styles xmlns:w=\"" + W + "\">" +
         "<w:docDefaults><w:rPrDefault><w:rPr>"
         "<w:rFonts w:eastAsia=\"" + std::string(_EASTASIA) + "\" w:ascii=\"" + std::string(_ASCII) +
         "\" w:hAnsi=\"" + std::string(_ASCII) + "\"/>"
         "<w:sz w:val=\"21\"/>"
         "</w:rPr></w:rPrDefault></w:docDefaults>"
         "<w:style w:type=\"table\" w:styleId=\"TableGrid\"><w:name w:val=\"Table Grid\"/><w:tblPr>" +
         borders() + "</w:tblPr></w:style>" + "</w:styles>";
}

// _CORE_TITLE goes in without _esc, unlike the texts in app_props, so it must hold no "&" or "<".
std::string core_props() {
  return kDecl +
         "<cp:coreProperties "
         "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:dcterms=\"http://purl.org/dc/terms/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" +
         "<dc:title>" + std::string(_CORE_TITLE) + "</dc:title>" + "<dc:creator>Quillmarr</dc:creator>" +
         "</cp:coreProperties>";
}

std::string app_props() {
  return kDecl + "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">" +
         "<Application>" + _esc(_APPLICATION) + "</Application>" + "<Company>" + _esc(_COMPANY) + "</Company>" +
         "<Author>" + _esc(_AUTHOR) + "</Author>" + "<Comments>Quillmarr change report; build " +
         _esc(_BUILD_STAMP) + "</Comments>" + "</Properties>";
}

// The paragraph of _para, appended to `out`.
void append_para(std::string& out, std::string_view text, bool bold = false,
                 std::optional<std::int64_t> size = std::nullopt) {
  out += "<w:p><w:r>";
  // Presence of `size` is what counts, not its value. With neither bold nor size the run has no
  // w:rPr and takes the defaults from styles(). Inside w:rPr, w:b has to come before w:sz.
  if (bold || size) {
    out += "<w:rPr>";
    if (bold) out += "<w:b/>";
    if (size) {
      out += "<w:sz w:val=\"";
      out += pyc::str(*size);
      out += "\"/>";
    }
    out += "</w:rPr>";
  }
  // Without xml:space="preserve" a reader may trim leading and trailing blanks, and the one-space
  // paragraph in document() would lose its text.
  out += "<w:t xml:space=\"preserve\">";
  xml::append_escaped(out, xml::xml_safe(text), xml::kMarkupEntities);
  out += "</w:t></w:r></w:p>";
}

// The cell of _cell, appended to `out`.
void append_cell(std::string& out, std::string_view text, std::int64_t width, bool bold = false) {
  // The type "dxa" means twips, 1440 to the inch, so a width of 720 is half an inch. Even an empty
  // text gets its paragraph, because a w:tc must end with one.
  out += "<w:tc><w:tcPr><w:tcW w:w=\"";
  out += pyc::str(width);
  out += "\" w:type=\"dxa\"/></w:tcPr>";
  append_para(out, text, bold);
  out += "</w:tc>";
}

// Writes the grid, a bold header row, then the data rows. The borders stand in the table's own
// properties as well as in the TableGrid style, so the lines do not depend on the style being
// applied.
void append_table(std::string& out, const ReportData& data) {
  const std::vector<Column>& cols = data.columns;
  out += "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"0\" w:type=\"auto\"/>";
  out += borders();
  out += "</w:tblPr><w:tblGrid>";
  for (const Column& c : cols) {
    out += "<w:gridCol w:w=\"";
    out += pyc::str(c.width);
    out += "\"/>";
  }
  out += "</w:tblGrid><w:tr>";
  for (const Column& c : cols) append_cell(out, c.header, c.width, true);
  out += "</w:tr>";
  for (const std::vector<std::string>& row : data.rows) {
    out += "<w:tr>";
    // The columns drive the loop, not the row, so every table row has the same number of cells.
    // With three columns, a row of two texts gets an empty third cell and a row of five loses its
    // last two. The conditional yields a string_view, so no cell text is copied.
    for (std::size_t i = 0; i < cols.size(); ++i) append_cell(out, i < row.size() ? row[i] : std::string_view(), cols[i].width);
    out += "</w:tr>";
  }
  out += "</w:tbl>";
}

// Built in one text: the report's rows make most of it.
std::string document(const ReportData& data) {
  std::string out = kDecl + "<w:document xmlns:w=\"" + W + "\"><w:body>";
  // 28 half-points make the title 14 pt.
  append_para(out, data.title, true, 28);
  for (const std::string& line : data.summary) append_para(out, line);
  // A blank paragraph keeps the table apart from the summary, or from the title when there are no
  // summary lines.
  append_para(out, " ");
  append_table(out, data);
  out += "</w:body></w:document>";
  return out;
}

}  // namespace

// append_para does the same two steps straight into its output; a change to one belongs in the
// other too.
std::string _esc(std::string_view s) { return xml::escape(xml::xml_safe(s), xml::kMarkupEntities); }

// Shares append_para with document(), so a fragment obtained here is identical to the one in the
// report.
std::string _para(std::string_view text, bool bold, std::optional<std::int64_t> size) {
  std::string out;
  append_para(out, text, bold, size);
  return out;
}

std::string _cell(std::string_view text, std::int64_t width, bool bold) {
  std::string out;
  append_cell(out, text, width, bold);
  return out;
}

std::filesystem::path write_change_report(const std::filesystem::path& out_path, const ReportData& data) {
  // Without columns the table would have rows holding no cell, which is not a valid w:tr.
  if (data.columns.empty()) throw pyc::Error("ValueError", "a change report needs at least one column");

  // Every part is complete before write_new_package is called, so an exception while building
  // leaves the disk alone. The names must agree with content_types() and with the relationship
  // targets; the relationships of word/document.xml have to sit in word/_rels under that part's
  // name plus ".rels".
  const zip::Part parts[] = {
      {"[Content_Types].xml", content_types()},
      {"_rels/.rels", package_rels()},
      {"word/document.xml", document(data)},
      {"word/styles.xml", styles()},
      {"word/_rels/document.xml.rels", document_rels()},
      {"docProps/core.xml", core_props()},
      {"docProps/app.xml", app_props()},
  };
  // Reports are large, generated and made on every run: the fast level.
  zip::write_new_package(out_path, parts, zip::Folders::kCreate, zip::Deflate::kFast);
  return out_path;
}

}  // namespace report_docx
