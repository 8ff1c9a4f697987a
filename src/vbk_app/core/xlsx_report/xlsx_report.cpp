// The .xlsx change report: five literal parts and one worksheet assembled as
// text, the whole package built before the disk is touched.
#include "xlsx_report/xlsx_report.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "pyc/errors.hpp"
#include "pyc/text.hpp"
#include "xlsx_report/internal.hpp"
#include "xml/xml.hpp"
#include "zip/zip.hpp"

namespace xlsx_report {

namespace {

// The parts begin with the declaration and no line feed after it.
const std::string kDecl(xml::kDeclaration);
const std::string kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kOfficeRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string content_types() {
  return kDecl + zip::content_types_xml({{"/xl/workbook.xml", zip::kTypeWorkbook},
                                         {"/xl/worksheets/sheet1.xml", zip::kTypeWorksheet},
                                         {"/xl/styles.xml", zip::kTypeSheetStyles}});
}

std::string package_rels() { return kDecl + zip::relationships_xml({{zip::kRelOfficeDocument, "xl/workbook.xml"}}); }

std::string workbook() {
  return kDecl + "<workbook xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kOfficeRel + "\">" + "<sheets><sheet name=\"" +
         std::string(SHEET_NAME) + "\" sheetId=\"1\" r:id=\"rId1\"/></sheets>" + "</workbook>";
}

std::string workbook_rels() {
  return kDecl +
         zip::relationships_xml({{zip::kRelWorksheet, "worksheets/sheet1.xml"}, {zip::kRelStyles, "styles.xml"}});
}

void append_int(std::string& out, std::uint64_t n) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, res.ptr);
}

// One inline-string cell; `safe` is the text as it is to be shown.
void append_cell(std::string& out, std::string_view letters, std::uint64_t row, int fmt, std::string_view safe) {
  out += "<c r=\"";
  out += letters;
  append_int(out, row);
  out += "\" s=\"";
  append_int(out, static_cast<std::uint64_t>(fmt));
  out += "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">";
  xml::append_escaped(out, safe, xml::kNamedEntities);
  out += "</t></is></c>";
}

// The opening tag of row `r`.
void append_row_start(std::string& out, std::uint64_t r) {
  out += "<row r=\"";
  append_int(out, r);
  out += "\">";
}

void append_one_cell_row(std::string& out, std::uint64_t row, int fmt, std::string_view text) {
  append_row_start(out, row);
  append_cell(out, "A", row, fmt, xml::xml_safe(text));
  out += "</row>";
}

// What the worksheet is written from: where its rows stand, the column
// letters, which columns hold confidences, the display widths of the texts and
// their size.
struct SheetPlan {
  std::uint64_t summary_start = 3;  // row 1 the title, row 2 blank
  std::uint64_t header_row = 0;     // one blank row after the summary
  std::uint64_t data_start = 0;
  std::vector<std::string> letters;
  std::vector<bool> confidence;
  std::vector<std::int64_t> widths;  // before they are kept within _MIN_W.._MAX_W
  std::size_t text_bytes = 0;
};

// Widths first, so that the text can be written in one pass in sheet order.
void measure(const report_docx::ReportData& data, SheetPlan& plan) {
  const std::size_t ncols = data.columns.size();
  plan.widths.assign(ncols, 0);
  plan.text_bytes = data.title.size();
  for (std::size_t i = 0; i < ncols; ++i) {
    plan.widths[i] = _disp_w(data.columns[i].header);
    plan.text_bytes += data.columns[i].header.size();
  }
  for (const std::string& line : data.summary) plan.text_bytes += line.size();
  for (const std::vector<std::string>& row : data.rows) {
    const std::size_t n = std::min(row.size(), ncols);
    for (std::size_t ci = 0; ci < n; ++ci) {
      plan.widths[ci] = std::max(plan.widths[ci], _disp_w(row[ci]));
      plan.text_bytes += row[ci].size();
    }
  }
}

// The plan of `data`, which has at least one column.
SheetPlan plan_sheet(const report_docx::ReportData& data) {
  const std::size_t ncols = data.columns.size();
  SheetPlan plan;
  plan.header_row = data.summary.size() + 4;
  plan.data_start = data.summary.size() + 5;
  plan.letters.resize(ncols);
  plan.confidence.resize(ncols);
  for (std::size_t i = 0; i < ncols; ++i) {
    plan.letters[i] = _col_letter(i);
    plan.confidence[i] = data.columns[i].header == CONFIDENCE_HEADER;
  }
  measure(data, plan);
  return plan;
}

// Room for the texts, about 64 bytes of markup per cell and row, and the rest.
std::size_t sheet_capacity(const report_docx::ReportData& data, const SheetPlan& plan) {
  const std::size_t ncols = data.columns.size();
  return plan.text_bytes + plan.text_bytes / 8 + 512 + (ncols + data.summary.size()) * 96 +
         data.rows.size() * (32 + ncols * 64);
}

// The header row frozen: the data rows scroll below it.
void append_sheet_views(std::string& out, const SheetPlan& plan) {
  out += "<sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"";
  append_int(out, plan.header_row);
  out += "\" topLeftCell=\"A";
  append_int(out, plan.data_start);
  out += "\" activePane=\"bottomLeft\" state=\"frozen\"/></sheetView></sheetViews>";
}

// One width per column, kept within _MIN_W.._MAX_W.
void append_cols(std::string& out, const SheetPlan& plan) {
  out += "<cols>";
  for (std::size_t i = 0; i < plan.widths.size(); ++i) {
    out += "<col min=\"";
    append_int(out, i + 1);
    out += "\" max=\"";
    append_int(out, i + 1);
    out += "\" width=\"";
    append_int(out, static_cast<std::uint64_t>(std::max(_MIN_W, std::min(_MAX_W, plan.widths[i]))));
    out += "\" customWidth=\"1\"/>";
  }
  out += "</cols>";
}

// The title, the summary lines and the header row.
void append_head_rows(std::string& out, const report_docx::ReportData& data, const SheetPlan& plan) {
  append_one_cell_row(out, 1, kFmtTitle, data.title);
  for (std::uint64_t j = 0; j < data.summary.size(); ++j)
    append_one_cell_row(out, plan.summary_start + j, kFmtSummary, data.summary[j]);
  append_row_start(out, plan.header_row);
  for (std::size_t i = 0; i < plan.letters.size(); ++i)
    append_cell(out, plan.letters[i], plan.header_row, kFmtHeader, xml::xml_safe(data.columns[i].header));
  out += "</row>";
}

// Data row `r`: cells beyond the last column left out, confidences that begin
// with 低 in red.
void append_data_row(std::string& out, const std::vector<std::string>& row, std::uint64_t r, const SheetPlan& plan) {
  append_row_start(out, r);
  const std::size_t n = std::min(row.size(), plan.letters.size());
  for (std::size_t ci = 0; ci < n; ++ci) {
    const std::string safe = xml::xml_safe(row[ci]);
    const bool low = plan.confidence[ci] && pyc::startswith(safe, LOW_PREFIX);
    append_cell(out, plan.letters[ci], r, low ? kFmtDataLow : kFmtData, safe);
  }
  out += "</row>";
}

// The title and each summary line merged across the table. Excel refuses a
// merge of a single cell, so one column gets no merges.
void append_merge_cells(std::string& out, std::uint64_t summary_lines, const SheetPlan& plan) {
  if (plan.letters.size() < 2) return;
  const std::string& last_col = plan.letters.back();
  out += "<mergeCells count=\"";
  append_int(out, summary_lines + 1);
  out += "\"><mergeCell ref=\"A1:" + last_col + "1\"/>";
  for (std::uint64_t r = plan.summary_start; r < plan.summary_start + summary_lines; ++r) {
    out += "<mergeCell ref=\"A";
    append_int(out, r);
    out += ":" + last_col;
    append_int(out, r);
    out += "\"/>";
  }
  out += "</mergeCells>";
}

}  // namespace

const std::string _STYLES_XML =
    kDecl + "<styleSheet xmlns=\"" + kMainNs + "\">" +
    "<fonts count=\"5\">"
    "<font><sz val=\"11\"/><name val=\"宋体\"/></font>"
    "<font><b/><sz val=\"14\"/><name val=\"宋体\"/></font>"
    "<font><b/><sz val=\"11\"/><color rgb=\"FFFFFFFF\"/><name val=\"宋体\"/></font>"
    "<font><sz val=\"11\"/><color rgb=\"FFFF0000\"/><name val=\"宋体\"/></font>"
    "<font><b/><sz val=\"11\"/><name val=\"宋体\"/></font>"
    "</fonts>"
    "<fills count=\"3\">"
    "<fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill>"
    "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FF9A3B34\"/><bgColor indexed=\"64\"/></patternFill></fill>"
    "</fills>"
    "<borders count=\"2\">"
    "<border><left/><right/><top/><bottom/><diagonal/></border>"
    "<border>"
    "<left style=\"thin\"><color rgb=\"FFD8CDB8\"/></left>"
    "<right style=\"thin\"><color rgb=\"FFD8CDB8\"/></right>"
    "<top style=\"thin\"><color rgb=\"FFD8CDB8\"/></top>"
    "<bottom style=\"thin\"><color rgb=\"FFD8CDB8\"/></bottom>"
    "<diagonal/>"
    "</border>"
    "</borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"6\">"
    "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"
    "<xf numFmtId=\"0\" fontId=\"2\" fillId=\"2\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" applyFill=\"1\" "
    "applyBorder=\"1\" applyAlignment=\"1\"><alignment horizontal=\"center\" vertical=\"center\" wrapText=\"1\"/></xf>"
    "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" applyBorder=\"1\" "
    "applyAlignment=\"1\"><alignment horizontal=\"left\" vertical=\"top\" wrapText=\"1\"/></xf>"
    "<xf numFmtId=\"0\" fontId=\"3\" fillId=\"0\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" applyBorder=\"1\" "
    "applyAlignment=\"1\"><alignment horizontal=\"left\" vertical=\"top\" wrapText=\"1\"/></xf>"
    "<xf numFmtId=\"0\" fontId=\"4\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\" "
    "applyAlignment=\"1\"><alignment horizontal=\"left\" vertical=\"top\" wrapText=\"1\"/></xf>"
    "</cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "</styleSheet>";

std::string _esc(std::string_view s) { return xml::escape(xml::xml_safe(s), xml::kNamedEntities); }

std::string _col_letter(std::size_t idx) {
  std::string letters;
  // n runs as a signed count: the loop ends when (n div 26) - 1 goes below 0.
  long long n = static_cast<long long>(idx);
  while (n >= 0) {
    letters.insert(letters.begin(), static_cast<char>('A' + n % 26));
    n = n / 26 - 1;
  }
  return letters;
}

std::int64_t _disp_w(std::string_view s) {
  std::int64_t w = 0;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b >= 0x20 || b == '\t' || b == '\n' || b == '\r') ++w;
      ++i;
      continue;
    }
    const char32_t cp = pyc::next_cp(s, i);
    if (cp == 0xFFFE || cp == 0xFFFF) continue;
    w += cp > 0x2E80 ? 2 : 1;
  }
  return w;
}

std::string _sheet_xml(const report_docx::ReportData& data) {
  if (data.columns.empty()) throw pyc::Error("ValueError", "a change report needs at least one column");
  const SheetPlan plan = plan_sheet(data);

  std::string out;
  out.reserve(sheet_capacity(data, plan));
  out += kDecl;
  out += "<worksheet xmlns=\"" + kMainNs + "\">";
  append_sheet_views(out, plan);
  out += "<sheetFormatPr defaultRowHeight=\"15\"/>";
  append_cols(out, plan);
  out += "<sheetData>";
  append_head_rows(out, data, plan);
  for (std::size_t ri = 0; ri < data.rows.size(); ++ri) append_data_row(out, data.rows[ri], plan.data_start + ri, plan);
  out += "</sheetData>";
  append_merge_cells(out, data.summary.size(), plan);
  out += "</worksheet>";
  return out;
}

std::array<std::pair<std::string, std::string>, 6> _parts(const report_docx::ReportData& data) {
  std::string sheet = _sheet_xml(data);
  return {{
      {"[Content_Types].xml", content_types()},
      {"_rels/.rels", package_rels()},
      {"xl/workbook.xml", workbook()},
      {"xl/_rels/workbook.xml.rels", workbook_rels()},
      {"xl/styles.xml", _STYLES_XML},
      {"xl/worksheets/sheet1.xml", std::move(sheet)},
  }};
}

std::filesystem::path write_change_report_xlsx(const std::filesystem::path& path,
                                               const report_docx::ReportData& data) {
  PYC_FRAME("xlsx_report.write_change_report_xlsx");
  const auto parts = _parts(data);
  // Reports are large, generated and made on every run: the fast level.
  zip::write_new_package(path, parts, zip::Folders::kCreate, zip::Deflate::kFast);
  return path;
}

}  // namespace xlsx_report
