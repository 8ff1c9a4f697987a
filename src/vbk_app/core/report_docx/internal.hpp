// Internal to report_docx and its tests: the names and fragments from which
// the parts of the change report are built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "report_docx/report_docx.hpp"
#include "xml/xml.hpp"

namespace report_docx {

inline const std::string W{xml::kWordMainNs};
inline constexpr std::string_view _EASTASIA = "宋体";
inline constexpr std::string_view _ASCII = "Calibri";

inline constexpr std::string_view _APPLICATION = "Quillmarr v1.3.5";
inline constexpr std::string_view _COMPANY = "Quillmarr";
inline constexpr std::string_view _AUTHOR = "Quillmarr";
// Names the writer's build in the extended properties; fixed, so that equal
// report data gives equal parts.
inline constexpr std::string_view _BUILD_STAMP = "report-docx 1.3.5";
// The core properties' title, whatever the report's own title.
inline constexpr std::string_view _CORE_TITLE = "论文格式修改明细";

// `s` as element content: invalid UTF-8 replaced by U+FFFD, characters that
// XML 1.0 forbids dropped, then "&", "<" and ">" escaped (quotes stay).
std::string _esc(std::string_view s);

// One w:p holding one run with `text`; bold and a size in half-points give the
// run a w:rPr.
std::string _para(std::string_view text, bool bold = false, std::optional<std::int64_t> size = std::nullopt);

// One w:tc of `width` twips holding one paragraph with `text`.
std::string _cell(std::string_view text, std::int64_t width, bool bold = false);

}  // namespace report_docx
