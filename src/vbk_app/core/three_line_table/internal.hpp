// Internal to three_line_table and its tests: the border model, the schema
// order of table and cell properties, the header rows and the analysis of one
// table. Every element and attribute named here is in the WordprocessingML
// main namespace; "local name" means the name without it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "three_line_table/three_line_table.hpp"
#include "xml/xml.hpp"
#include "zudovudud/run_formats.hpp"

namespace three_line_table {

// Widths in eighths of a point.
inline constexpr std::int64_t _THICK_SZ = 12;  // top and bottom rules, 1.5 pt
inline constexpr std::int64_t _THIN_SZ = 6;    // rule under a header block, 0.75 pt

// Children of w:tblPr that the schema places after w:tblBorders.
inline constexpr std::array<std::string_view, 7> _TBLPR_AFTER_BORDERS = {
    "shd", "tblLayout", "tblCellMar", "tblLook", "tblCaption", "tblDescription", "tblPrChange"};
// Children of w:tcPr that the schema places after w:tcBorders (the tracked
// change records last of all).
inline constexpr std::array<std::string_view, 12> _TCPR_AFTER_BORDERS = {
    "shd",       "noWrap", "tcMar",   "textDirection", "tcFitText", "vAlign",
    "hideMark",  "headers", "cellIns", "cellDel",      "cellMerge", "tcPrChange"};
// Side order of a table border container (w:tblBorders).
inline constexpr std::array<std::string_view, 8> _TBL_BORDER_ORDER = {
    "top", "start", "left", "bottom", "end", "right", "insideH", "insideV"};
inline constexpr std::array<std::string_view, 2> _DIAGONAL_SIDES = {"tl2br", "tr2bl"};
// Side order of a cell border container (w:tcBorders): the table's, then the diagonals.
inline constexpr std::array<std::string_view, 10> _TCPR_BORDER_ORDER = {
    "top", "start", "left", "bottom", "end", "right", "insideH", "insideV", "tl2br", "tr2bl"};
// Longest cell text, in characters, of a row that looks like a header.
inline constexpr std::size_t _HDR_CELL_MAXLEN = 12;

// The reading of one border side: its line style and width (eighths of a point).
struct Border {
  std::string val;
  std::int64_t sz = 0;
  bool operator==(const Border&) const = default;
};

// --- border model --------------------------------------------------------------

// The qualified name of the local name `name`.
std::string _q(std::string_view name);

// The qualified names the module uses most, formed once.
struct Names {
  std::string tbl, tblPr, tblStyle, tblBorders, tr, tblPrEx, tc, tcPr, tcBorders, vMerge, p, t;
  std::string style, styleId, val, sz, space, color;
};
const Names& names();

// The first direct child of `box` named `side`, read as (w:val or "single",
// w:sz as a whole number or 0); nullopt when `box` is null or has no such side.
std::optional<Border> _read_border(const xml::Element* box, std::string_view side);

// The border sides that a table style draws: those of its own w:tblBorders and
// those it inherits along its basedOn chain, the nearest style's side of each
// name winning (within one container, the first side of a name).
class StyleBorders {
 public:
  StyleBorders() = default;
  // The sides of one container (null: none), as a style that inherits nothing.
  StyleBorders(const xml::Element* box);  // NOLINT(google-explicit-constructor): a container stands for its sides

  // The side element named `side` (a local name), or null.
  const xml::Element* side(std::string_view side) const;
  // The side elements, the nearest style's first.
  std::vector<const xml::Element*> elements() const;
  bool empty() const { return sides_.empty(); }

 private:
  friend class TableStyles;
  // Adds the sides of `box` whose names are not here yet.
  void add_missing(const xml::Element* box);
  void add_missing(const StyleBorders& base);
  std::vector<std::pair<std::string_view, const xml::Element*>> sides_;  // local name, side
};
// The side `side` of a style's borders, read as _read_border reads a side;
// nullopt when the style draws no such side.
std::optional<Border> _read_border(const StyleBorders& style, std::string_view side);

// The table styles of one styles part and the borders each draws through its
// basedOn chain, each chain made once from its base's (cycles of basedOn links
// end where they close), so that the tables of a document cost one pass over
// the styles however many there are. `styles_root` (w:styles, or null for no
// styles) must outlive the object and stay unchanged while it is used.
class TableStyles {
 public:
  explicit TableStyles(const xml::Element* styles_root);
  TableStyles(const TableStyles&) = delete;
  TableStyles& operator=(const TableStyles&) = delete;

  // The borders of the style that `tblPr`'s w:tblStyle names (exact id); for a
  // repeated id the first w:style with a w:tblPr counts. Empty when `tblPr` is
  // null, names no style, or the chain draws no side.
  const StyleBorders& borders(const xml::Element* tblPr);

 private:
  struct Style {
    const xml::Element* box = nullptr;  // its own w:tblBorders, or null
    std::optional<std::string> basedOn;
  };
  const StyleBorders& chain(const std::string& style_id);

  std::unordered_map<std::string, Style> styles_;         // style id -> the w:style that counts
  std::deque<StyleBorders> chains_{StyleBorders{}};       // [0] is the empty chain; chains are shared
  std::unordered_map<std::string, std::size_t> index_;    // style id -> its chain in chains_
};
// True for a reading whose line style, lower-cased, is neither "nil" nor "none".
bool _border_visible(const std::optional<Border>& border);
// Replaces the side `side` of `box` by a new element carrying w:val = `val`
// and, unless `val` is "nil" or "none", w:sz = `sz`, w:space "0" and w:color
// "auto"; then puts `box` into schema order.
void _write_border(xml::Element* box, std::string_view side, std::string_view val, std::int64_t sz);
// The borders of the style that `tblPr`'s w:tblStyle names, through its
// basedOn chain, as TableStyles gives them; empty when either argument is null
// or there is none. Reads the whole styles part: for many tables make one
// TableStyles instead.
StyleBorders _table_style_borders(const xml::Element* styles_root, const xml::Element* tblPr);
// The w:tblBorders of the row's w:tblPrEx, or null.
xml::Element* _row_ex_box(const xml::Element* row_el);
// One entry per direct w:tc of the row: its w:tcPr, or null.
std::vector<xml::Element*> _row_tc_prs(const xml::Element* row_el);
// The border drawn on the side `side` of a cell: the first of the cell's
// w:tcBorders, the row exception `row_box`, the table's w:tblBorders and the
// style's `style_box` that has the side, whatever its line style; nullopt when
// none has it. Side names are taken literally at every level.
std::optional<Border> _effective_border(const xml::Element* tblPr, const StyleBorders& style_box,
                                        const xml::Element* tcPr, std::string_view side,
                                        const xml::Element* row_box = nullptr);

// --- schema order --------------------------------------------------------------

// The first direct child of `parent` named `tag`, left where it stands; or a
// new empty one inserted right before the first child named in `after_tags`
// (appended when there is none).
xml::Element* _ordered_child(xml::Element* parent, std::string_view tag,
                             std::span<const std::string_view> after_tags);
// Reorders the children of a border container by side (cell order for a
// w:tcBorders, table order otherwise); children outside the order go last.
// Stable: children of equal rank keep their relative order.
void _sort_border_box(xml::Element* box);

// --- header rows ---------------------------------------------------------------

// "restart" when a cell of the row opens a vertical merge, "continue" when none
// opens one and some cell carries a merge mark, "" otherwise.
std::string _row_vmerge_state(const xml::Element* row_el);
// True when some cell text is non-empty and none is longer than _HDR_CELL_MAXLEN.
bool _row_looks_header(const xml::Element* row_el);
// The 0-based last rows of the header blocks of a table's rows, ascending,
// never the last row; {0} when no block ends before it. Never empty.
std::vector<int> _header_line_rows(const std::vector<xml::Element*>& rows);
// The first direct w:p of the row's cells, looking at the cells in order; null when none.
xml::Element* _row_anchor_p(const xml::Element* row_el);

// --- analysis -------------------------------------------------------------------

// The cells of one table as the border model reads them: for each direct row
// its exception borders and its cells' properties, with the table's own
// properties and its style's borders. Elements must outlive the object.
class TableCells {
 public:
  // `tbl` a w:tbl; its style's borders come from `styles`.
  TableCells(const xml::Element* tbl, TableStyles& styles);

  const std::vector<xml::Element*>& rows() const { return rows_; }
  // The cells of row `i` (0-based, below rows().size()).
  std::size_t cell_count(std::size_t i) const { return cells_[i].tc_prs.size(); }
  // The effective border of `side` of the first cell of row `i` that draws
  // it, or nullopt when no cell of the row draws it.
  std::optional<Border> row_draws(std::size_t i, std::string_view side) const;
  // The same over every row, in order.
  std::optional<Border> draws(std::string_view side) const;

 private:
  struct Row {
    const xml::Element* ex_box = nullptr;  // _row_ex_box
    std::vector<xml::Element*> tc_prs;     // _row_tc_prs
  };
  const xml::Element* tblPr_ = nullptr;
  const StyleBorders* style_ = nullptr;
  std::vector<xml::Element*> rows_;
  std::vector<Row> cells_;
};

// The sample of one w:tbl (without index), or nullopt for fewer than two rows;
// table styles are read from `styles` (or the styles part `styles_root`, or
// not at all for null).
std::optional<TableSample> _analyze_table(const xml::Element* tbl, TableStyles& styles);
std::optional<TableSample> _analyze_table(const xml::Element* tbl, const xml::Element* styles_root);
bool _table_is_three_line(const xml::Element* tbl, TableStyles& styles);
bool _table_is_three_line(const xml::Element* tbl, const xml::Element* styles_root);
// The sides the cells of `tbl` draw, as table_edges gives them for one table.
pyc::json::Json _table_edges(const xml::Element* tbl, TableStyles& styles);

// --- the checker's tables ---------------------------------------------------------

// True when a tracked deletion removes the table: it lies inside a w:del, or
// inside a row whose w:trPr carries w:del, or each of its own rows (one at
// least) carries w:del.
bool _in_tracked_deletion(const xml::Element* tbl);
// True for a table that lays out a page rather than holding data: one row of
// one cell; or cells whose visible text is all in runs set in a monospace
// font (code) or in formulas (m:oMath, m:oMathPara), with some code or some
// formula. `formats` resolves the runs' fonts.
bool _is_layout_table(const xml::Element* tbl, zudovudud::RunFormats& formats);

}  // namespace three_line_table
