// The .docx change report: a title, summary lines and one bordered table,
// written as a package of seven literal parts. The report data (report_data.hpp)
// is shared with the .xlsx writer (xlsx_report).
#pragma once

#include <filesystem>

#include "report_docx/report_data.hpp"

namespace report_docx {

// Writes the report to `out_path` (returned unchanged), creating its folder
// when missing, through a temporary file renamed into place. Throws pyc::Error (ValueError) for empty `columns` before anything is
// written, and the OS error of writing; a failure leaves no partial file and
// any old file untouched.
std::filesystem::path write_change_report(const std::filesystem::path& out_path, const ReportData& data);

}  // namespace report_docx
