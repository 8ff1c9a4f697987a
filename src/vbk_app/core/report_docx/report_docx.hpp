// The .docx change report: a title, summary lines and one bordered table,
// written as a package of seven literal parts. The report data is shared with
// the .xlsx writer (xlsx_report).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace report_docx {

struct Column {
  std::string header;
  std::int64_t width = 0;  // twips; the .docx table only
};

// What a change report shows. Texts are UTF-8; invalid bytes become U+FFFD
// and characters that XML 1.0 forbids are dropped when written. Callers write
// numbers in their text form (pyc::str).
struct ReportData {
  std::string title;
  std::vector<std::string> summary;
  std::vector<Column> columns;                 // at least one
  std::vector<std::vector<std::string>> rows;  // cells by column position
};

// Writes the report to `out_path` (returned unchanged) through a temporary file renamed into
// place. Throws pyc::Error (ValueError) for empty `columns` before anything is
// written, and the OS error of writing; a failure leaves no partial file and
// any old file untouched.
std::filesystem::path write_change_report(const std::filesystem::path& out_path, const ReportData& data);

}  // namespace report_docx
