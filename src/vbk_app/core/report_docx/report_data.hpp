// The data of a change report, apart from how it is written: the fixer and the
// group report produce it, the .docx writer (report_docx) and the .xlsx writer
// (xlsx_report) read it. A header of its own, so that a producer includes no
// writer.
#pragma once

#include <cstdint>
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

}  // namespace report_docx
