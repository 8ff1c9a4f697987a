// The .xlsx change report: the report data of report_docx as a workbook with
// the one sheet "修改明细" — title and summary merged across the table, a
// frozen header row, column widths fitted to the texts, and low-confidence
// values of a "置信度" column in red.
#pragma once

#include <filesystem>

#include "report_docx/report_data.hpp"

namespace xlsx_report {

// Writes `data` as a workbook to `path` (returned unchanged), creating its
// folder when missing; the package goes to a temporary file beside `path` that
// is renamed into place. Every cell is text (never a formula or a number);
// invalid UTF-8 becomes U+FFFD, characters that XML 1.0 forbids are dropped,
// and cells beyond the last column are left out. The column widths of `data`
// are not used. Throws pyc::Error (ValueError) for empty `columns` before
// anything is written, and the OS error of writing; a failure leaves no
// partial file and any old file untouched.
std::filesystem::path write_change_report_xlsx(const std::filesystem::path& path,
                                               const report_docx::ReportData& data);

}  // namespace xlsx_report
