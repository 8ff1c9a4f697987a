// Three-line tables: reads the borders that Word draws on every table of a
// document, judges each table against the academic three-line rule (a top and
// a bottom rule, a rule under the header rows, no vertical and no inner
// horizontal lines) and converts tables to that form in place. The checker's
// samples and the fixer's conversion rest on one analysis, so a converted
// table always samples as three-line.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "pyc/json.hpp"
#include "xml/xml.hpp"

namespace zudovudud {
class StyleMap;
}

namespace three_line_table {

// The border reading of one table of at least two rows.
struct TableSample {
  int rows = 0;  // direct w:tr rows
  int cols = 0;  // direct w:tc cells of the first row (a spanning cell counts once)
  bool has_top = false;          // a cell of the first row draws its top
  bool has_bottom = false;       // a cell of the last row draws its bottom
  bool has_header_line = false;  // every header-line row has a cell that draws its bottom
  std::vector<int> header_rows;  // the header-line rows, 1-based, ascending
  bool has_vertical = false;     // some cell draws left, right or insideV
  bool has_inside_h = false;     // some cell draws insideH
  bool three_line = false;
  // 1-based position among all w:tbl of the sampled tree (tables without a
  // sample included); set by sample_table_lines only.
  std::optional<int> index;

  // {rows, cols, has_top, has_bottom, has_header_line, header_rows,
  // has_vertical, has_inside_h, three_line[, index]} in this order.
  pyc::json::Json to_json() const;
};

// One table converted by apply_three_line_tables.
struct ConvertedTable {
  int index = 0;  // 1-based among the tables converted by the same call
  int rows = 0;
  int cols = 0;
  std::vector<int> header_rows;  // rows that received the header rule, 1-based
  // First direct paragraph of a cell of the first header-line row, inside the
  // converted tree (a place for a comment on the table); null when that row
  // has none. Valid while the tree lives.
  xml::Element* anchor = nullptr;

  // {index, rows, cols, header_rows}; the anchor, an element, is left out.
  pyc::json::Json to_json() const;
};

struct Conversion {
  int count = 0;  // always records.size()
  std::vector<ConvertedTable> records;
};

// The parsed "word/styles.xml" of the package at `src_path`; an empty
// document (no root) when the file cannot be opened, is no ZIP archive, lacks
// the part, or the part is not UTF-8 or not well-formed. Never throws.
xml::Document _load_styles_root(const std::filesystem::path& src_path);

// One sample per w:tbl of at least two rows in the subtree of `root` (root
// included), in document order. `styles_root` is the w:styles root or null
// (then table styles are not consulted); a table style draws what it inherits
// along its basedOn chain too. Changes nothing.
std::vector<TableSample> sample_table_lines(const xml::Element* root,
                                            const xml::Element* styles_root = nullptr);

// One map per w:tbl under `root` (root included), in document order: each
// side that the table's cells draw as the border model resolves it (cell,
// row exception, table, table style through its basedOn chain), to the line
// style of the first cell that draws it. "top" is read on the first row,
// "bottom" on the last, "left", "right", "insideH" and "insideV" on every
// row; keys in that order (top, left, bottom, right, insideH, insideV). A
// side set to nil or none is not drawn. `styles_root` (or null: no table
// styles) is the w:styles root.
std::vector<pyc::json::Json> table_edges(const xml::Element* root, const xml::Element* styles_root);
// The same for the given w:tbl elements, one map each, in their order.
std::vector<pyc::json::Json> table_edges(const std::vector<const xml::Element*>& tbls,
                                         const xml::Element* styles_root);

// The key that marks a layout table in the maps of checker_tables.
inline constexpr std::string_view kLayoutKey = "layout";

// The tables that the format checker counts and judges.
struct CheckerTables {
  // One map per table that no tracked deletion removes, in the given order:
  // its table_edges map, and for a layout table (one row of one cell, or
  // cells holding only code or only formulas) kLayoutKey set to true as its
  // last key. A layout table is no data table: it is neither judged against
  // the three-line rule nor needs a caption.
  std::vector<pyc::json::Json> tables;
  // How many of them stand before the body start.
  std::size_t before_body = 0;
};
// The checker's tables of the w:tbl elements `tbls` (document order);
// `para_positions[i]` is the number of paragraphs before tbls[i] and
// `body_start` the index of the body's first paragraph (nullopt: no table
// stands before the body). `styles_root` (w:styles, or null) gives the
// table styles and, with `styles` (its style map; null: made here from
// `styles_root`), the fonts that tell code. Changes nothing.
CheckerTables checker_tables(const std::vector<const xml::Element*>& tbls,
                             const std::vector<std::size_t>& para_positions,
                             std::optional<std::size_t> body_start, const xml::Element* styles_root,
                             const zudovudud::StyleMap* styles);

// Converts, in place, every w:tbl under `root` that has a w:tblPr and at least
// two rows and is not yet three-line: 1.5 pt top and bottom rules, no other
// table-level line, row and cell borders cleared (cell diagonals kept), and a
// 0.75 pt rule under each header block. `styles_root` (or null) serves only
// the test whether a table is already three-line; it is never changed.
Conversion apply_three_line_tables(xml::Element* root, const xml::Element* styles_root = nullptr);

}  // namespace three_line_table
