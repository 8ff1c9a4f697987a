// The report writer: turns a Markdown report (check report, change list,
// reference report) into a minimal Word package written from literal XML
// parts, without the document library.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace engine {

// Writes `md_text` as a .docx package at `out_docx`, replacing any file there
// once the new package is complete. One paragraph per non-blank line, after
// the line is stripped: "# ", "## " and "### " give the styles Heading1 to
// Heading3 with the marker cut; "- " and "* " lines begin with "• "; every
// "**" and "`" is removed; all other Markdown stays text. Invalid UTF-8
// becomes U+FFFD and characters that XML cannot hold are dropped.
// Throws pyc::Error ("OSError", "FileNotFoundError") when the package cannot be
// written; an existing file at `out_docx` is then left as it was.
void md_to_docx(std::string_view md_text, const std::filesystem::path& out_docx);

// `t` with "&", "<", ">" and the double quotation mark written as entities
// (the ampersand first, so no entity is escaped twice); the apostrophe stays.
std::string esc(std::string_view t);

}  // namespace engine
