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
  std::string out = "<w:tblBorders>";
  for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
    out += std::string("<w:") + side + " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>";
  }
  out += "</w:tblBorders>";
  return out;
}

std::string content_types() {
  return kDecl + zip::content_types_xml({{"/word/document.xml", zip::kTypeWordDocument},
                                         {"/word/styles.xml", zip::kTypeWordStyles},
                                         {"/docProps/core.xml", zip::kTypeCoreProperties},
                                         {"/docProps/app.xml", zip::kTypeExtendedProperties}});
}

std::string package_rels() {
  return kDecl + zip::relationships_xml({{zip::kRelOfficeDocument, "word/document.xml"},
                                         {zip::kRelCoreProperties, "docProps/core.xml"},
                                         {zip::kRelExtendedProperties, "docProps/app.xml"}});
}

std::string document_rels() { return kDecl + zip::relationships_xml({{zip::kRelStyles, "styles.xml"}}); }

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

std::string table(const ReportData& data) {
  const std::vector<Column>& cols = data.columns;
  std::string header = "<w:tr>";
  for (const Column& c : cols) header += _cell(c.header, c.width, true);
  header += "</w:tr>";

  std::string body;
  for (const std::vector<std::string>& row : data.rows) {
    body += "<w:tr>";
    for (std::size_t i = 0; i < cols.size(); ++i) body += _cell(i < row.size() ? row[i] : std::string(), cols[i].width);
    body += "</w:tr>";
  }

  std::string grid = "<w:tblGrid>";
  for (const Column& c : cols) grid += "<w:gridCol w:w=\"" + pyc::str(c.width) + "\"/>";
  grid += "</w:tblGrid>";

  return "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"0\" w:type=\"auto\"/>" + borders() +
         "</w:tblPr>" + grid + header + body + "</w:tbl>";
}

std::string document(const ReportData& data) {
  std::string paras = _para(data.title, true, 28);
  for (const std::string& line : data.summary) paras += _para(line);
  paras += _para(" ");
  return kDecl + "<w:document xmlns:w=\"" + W + "\"><w:body>" + paras + table(data) + "</w:body></w:document>";
}

}  // namespace

std::string _esc(std::string_view s) { return xml::escape(xml::xml_safe(s), xml::kMarkupEntities); }

std::string _para(std::string_view text, bool bold, std::optional<std::int64_t> size) {
  std::string rpr;
  if (bold || size) {
    rpr = "<w:rPr>";
    if (bold) rpr += "<w:b/>";
    if (size) rpr += "<w:sz w:val=\"" + pyc::str(*size) + "\"/>";
    rpr += "</w:rPr>";
  }
  return "<w:p><w:r>" + rpr + "<w:t xml:space=\"preserve\">" + _esc(text) + "</w:t></w:r></w:p>";
}

std::string _cell(std::string_view text, std::int64_t width, bool bold) {
  return "<w:tc><w:tcPr><w:tcW w:w=\"" + pyc::str(width) + "\" w:type=\"dxa\"/></w:tcPr>" + _para(text, bold) +
         "</w:tc>";
}

std::filesystem::path write_change_report(const std::filesystem::path& out_path, const ReportData& data) {
  if (data.columns.empty()) throw pyc::Error("ValueError", "a change report needs at least one column");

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
