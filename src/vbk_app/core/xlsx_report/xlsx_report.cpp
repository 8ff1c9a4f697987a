// The .xlsx change report: five literal parts and one worksheet assembled as
// text, the whole package built before the disk is touched.
#include "xlsx_report/xlsx_report.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <vector>

#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "pyc/text.hpp"
#include "xlsx_report/internal.hpp"
#include "xml/xml.hpp"
#include "zip/zip.hpp"

namespace xlsx_report {

namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
const std::string kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
const std::string kOfficeRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string content_types() {
  return kDecl +
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/xl/workbook.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
         "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
         "<Override PartName=\"/xl/styles.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
         "</Types>";
}

std::string package_rels() {
  return kDecl + "<Relationships xmlns=\"" + kRelNs + "\">" + "<Relationship Id=\"rId1\" Type=\"" + kOfficeRel +
         "/officeDocument\" Target=\"xl/workbook.xml\"/>" + "</Relationships>";
}

std::string workbook() {
  return kDecl + "<workbook xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kOfficeRel + "\">" + "<sheets><sheet name=\"" +
         std::string(SHEET_NAME) + "\" sheetId=\"1\" r:id=\"rId1\"/></sheets>" + "</workbook>";
}

std::string workbook_rels() {
  return kDecl + "<Relationships xmlns=\"" + kRelNs + "\">" + "<Relationship Id=\"rId1\" Type=\"" + kOfficeRel +
         "/worksheet\" Target=\"worksheets/sheet1.xml\"/>" + "<Relationship Id=\"rId2\" Type=\"" + kOfficeRel +
         "/styles\" Target=\"styles.xml\"/>" + "</Relationships>";
}

void append_int(std::string& out, std::uint64_t n) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, res.ptr);
}

// Appends `safe` (already free of what XML forbids) with the five entities.
void append_escaped(std::string& out, std::string_view safe) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < safe.size(); ++i) {
    std::string_view entity;
    switch (safe[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&apos;"; break;
      default: continue;
    }
    out.append(safe.data() + start, i - start);
    out += entity;
    start = i + 1;
  }
  out.append(safe.data() + start, safe.size() - start);
}

// One inline-string cell; `safe` is the text as it is to be shown.
void append_cell(std::string& out, std::string_view letters, std::uint64_t row, int fmt, std::string_view safe) {
  out += "<c r=\"";
  out += letters;
  append_int(out, row);
  out += "\" s=\"";
  append_int(out, static_cast<std::uint64_t>(fmt));
  out += "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">";
  append_escaped(out, safe);
  out += "</t></is></c>";
}

void append_one_cell_row(std::string& out, std::uint64_t row, int fmt, std::string_view text) {
  out += "<row r=\"";
  append_int(out, row);
  out += "\">";
  append_cell(out, "A", row, fmt, xml::xml_safe(text));
  out += "</row>";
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

std::string _esc(std::string_view s) {
  const std::string safe = xml::xml_safe(s);
  std::string out;
  out.reserve(safe.size() + 16);
  append_escaped(out, safe);
  return out;
}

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
  const std::size_t ncols = data.columns.size();
  if (ncols == 0) throw pyc::Error("ValueError", "a change report needs at least one column");

  std::vector<std::string> col_letters(ncols);
  for (std::size_t i = 0; i < ncols; ++i) col_letters[i] = _col_letter(i);
  const std::string& last_col = col_letters.back();

  const std::uint64_t k = data.summary.size();
  const std::uint64_t summary_start = 3;
  const std::uint64_t header_row = k + 4;
  const std::uint64_t data_start = k + 5;

  std::vector<std::int64_t> widths(ncols);
  std::vector<bool> confidence(ncols);
  for (std::size_t i = 0; i < ncols; ++i) confidence[i] = data.columns[i].header == CONFIDENCE_HEADER;

  // Widths first, so that the text can be written in one pass in sheet order.
  std::size_t text_bytes = data.title.size();
  for (std::size_t i = 0; i < ncols; ++i) {
    widths[i] = _disp_w(data.columns[i].header);
    text_bytes += data.columns[i].header.size();
  }
  for (const std::string& line : data.summary) text_bytes += line.size();
  for (const std::vector<std::string>& row : data.rows) {
    const std::size_t n = std::min(row.size(), ncols);
    for (std::size_t ci = 0; ci < n; ++ci) {
      widths[ci] = std::max(widths[ci], _disp_w(row[ci]));
      text_bytes += row[ci].size();
    }
  }

  std::string out;
  // Room for the texts, about 64 bytes of markup per cell and row, and the rest.
  out.reserve(text_bytes + text_bytes / 8 + 512 + (ncols + k) * 96 +
              data.rows.size() * (32 + ncols * 64));
  out += kDecl;
  out += "<worksheet xmlns=\"" + kMainNs + "\">";
  out += "<sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"";
  append_int(out, header_row);
  out += "\" topLeftCell=\"A";
  append_int(out, data_start);
  out += "\" activePane=\"bottomLeft\" state=\"frozen\"/></sheetView></sheetViews>";
  out += "<sheetFormatPr defaultRowHeight=\"15\"/>";
  out += "<cols>";
  for (std::size_t i = 0; i < ncols; ++i) {
    out += "<col min=\"";
    append_int(out, i + 1);
    out += "\" max=\"";
    append_int(out, i + 1);
    out += "\" width=\"";
    append_int(out, static_cast<std::uint64_t>(std::max(_MIN_W, std::min(_MAX_W, widths[i]))));
    out += "\" customWidth=\"1\"/>";
  }
  out += "</cols>";
  out += "<sheetData>";

  append_one_cell_row(out, 1, kFmtTitle, data.title);
  for (std::uint64_t j = 0; j < k; ++j) append_one_cell_row(out, summary_start + j, kFmtSummary, data.summary[j]);

  out += "<row r=\"";
  append_int(out, header_row);
  out += "\">";
  for (std::size_t i = 0; i < ncols; ++i)
    append_cell(out, col_letters[i], header_row, kFmtHeader, xml::xml_safe(data.columns[i].header));
  out += "</row>";

  for (std::size_t ri = 0; ri < data.rows.size(); ++ri) {
    const std::vector<std::string>& row = data.rows[ri];
    const std::uint64_t r = data_start + ri;
    out += "<row r=\"";
    append_int(out, r);
    out += "\">";
    const std::size_t n = std::min(row.size(), ncols);
    for (std::size_t ci = 0; ci < n; ++ci) {
      const std::string safe = xml::xml_safe(row[ci]);
      const bool low = confidence[ci] && pyc::startswith(safe, LOW_PREFIX);
      append_cell(out, col_letters[ci], r, low ? kFmtDataLow : kFmtData, safe);
    }
    out += "</row>";
  }
  out += "</sheetData>";
  // Excel refuses a merge of a single cell, so one column gets no merges.
  if (ncols > 1) {
    out += "<mergeCells count=\"";
    append_int(out, k + 1);
    out += "\"><mergeCell ref=\"A1:" + last_col + "1\"/>";
    for (std::uint64_t r = summary_start; r < summary_start + k; ++r) {
      out += "<mergeCell ref=\"A";
      append_int(out, r);
      out += ":" + last_col;
      append_int(out, r);
      out += "\"/>";
    }
    out += "</mergeCells>";
  }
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

  const std::filesystem::path folder = std::filesystem::path(pyc::abspath(path.native())).parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw pyc::os_error(ec.value(), folder);

  zip::Writer writer(path);
  for (const auto& [name, content] : parts) writer.add_new(name, content);
  writer.commit();
  return path;
}

}  // namespace xlsx_report
