// Internal to xlsx_report and its tests: the fixed parts, the measures and the
// builders from which the workbook is made.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "report_docx/report_data.hpp"

namespace xlsx_report {

inline constexpr std::string_view SHEET_NAME = "修改明细";
// The header whose values beginning with 低 are shown in red.
inline constexpr std::string_view CONFIDENCE_HEADER = "置信度";
inline constexpr std::string_view LOW_PREFIX = "低";

// Column widths, in the spreadsheet's character units.
inline constexpr std::int64_t _MIN_W = 8;
inline constexpr std::int64_t _MAX_W = 46;

// Cell formats: indexes into cellXfs of _STYLES_XML.
inline constexpr int kFmtTitle = 1;
inline constexpr int kFmtHeader = 2;
inline constexpr int kFmtData = 3;
inline constexpr int kFmtDataLow = 4;
inline constexpr int kFmtSummary = 5;

// The whole part xl/styles.xml: five fonts (all 宋体), three fills, two
// borders and the six cell formats above.
extern const std::string _STYLES_XML;

// `s` as XML text: invalid UTF-8 replaced by U+FFFD, characters that XML 1.0
// forbids dropped, then &, <, >, " and ' written as entities.
std::string _esc(std::string_view s);

// The letters of the 0-based column `idx`: 0 A, 25 Z, 26 AA, 702 AAA.
std::string _col_letter(std::size_t idx);

// Estimated display width of `s` as it is written: each code point above
// U+2E80 counts 2, every other 1; an invalid UTF-8 subpart counts as the
// U+FFFD that replaces it, and characters that XML 1.0 forbids count nothing.
std::int64_t _disp_w(std::string_view s);

// The worksheet text for `data` (which must have at least one column).
std::string _sheet_xml(const report_docx::ReportData& data);

// The six parts of the package, as (member name, text), in the order they are
// stored. Throws pyc::Error (ValueError) for empty `columns`.
std::array<std::pair<std::string, std::string>, 6> _parts(const report_docx::ReportData& data);

}  // namespace xlsx_report
