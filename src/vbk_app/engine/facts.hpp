// Document facts: a small record read back from a .docx (non-empty
// paragraphs, heading and other named styles, run fonts and sizes, body
// first-line indents, table styles, page margins, comment marks, a comments
// part), by which a script or a person judges whether a document really was
// repaired.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "pyc/json.hpp"
#include "xml/xml.hpp"

namespace engine {

// The document facts of the .docx at `path`, members in this order:
// paragraphs_nonempty, heading_style_count, custom_style_count, fonts,
// sizes_pt, body_first_line_indents_in, table_styles, margins_cm,
// comment_reference_count, has_comments_part. When the document cannot be
// opened (also when the engines refuse its package, as main_part_name does),
// instead {"error": "cannot open docx: Kind('message')"}. Never
// throws once the document is open: a value that cannot be read counts as
// absent. Writes nothing.
pyc::json::Json _doc_facts(const std::filesystem::path& path);
// The same, with the tree that the main part of `path` (zudovudud's
// main_part_name) parses to given: `document`, only read.
pyc::json::Json _doc_facts(const std::filesystem::path& path, xml::Element* document);
// The same, with the archive's member names in order given too.
pyc::json::Json _doc_facts(const std::filesystem::path& path, xml::Element* document,
                           const std::vector<std::string>& names);

// The member names of the ZIP archive at `path` in central-directory order;
// empty on any failure.
std::vector<std::string> _zip_names(const std::filesystem::path& path);

}  // namespace engine
