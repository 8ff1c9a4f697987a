// Judging one table against the three-line rule, and sampling every table of
// a tree. The conversion's test for a finished table is the same judgement.
#include "three_line_table/internal.hpp"
#include "zudovudud/zudovudud.hpp"

namespace three_line_table {

namespace {

using pyc::json::Json;

// An empty vector gives an empty array, not null.
Json int_list(const std::vector<int>& v) {
  Json a = Json::array();
  for (int x : v) a.push_back(x);
  return a;
}

}  // namespace

// The key "index" appears only when a caller has set it, as sample_table_lines does; a sample
// straight from _analyze_table has none.
Json TableSample::to_json() const {
  Json j = Json::object();
  j["rows"] = rows;
  j["cols"] = cols;
  j["has_top"] = has_top;
  j["has_bottom"] = has_bottom;
  j["has_header_line"] = has_header_line;
  j["header_rows"] = int_list(header_rows);
  j["has_vertical"] = has_vertical;
  j["has_inside_h"] = has_inside_h;
  j["three_line"] = three_line;
  if (index) j["index"] = *index;
  return j;
}

Json ConvertedTable::to_json() const {
  Json j = Json::object();
  j["index"] = index;
  j["rows"] = rows;
  j["cols"] = cols;
  j["header_rows"] = int_list(header_rows);
  return j;
}

// Gathers what the border lookups need once, so that asking for several sides does not walk the
// XML again. cells_ runs parallel to rows_, so one index serves both. style_ points at the object
// that styles.borders returns, which must outlive this one.
TableCells::TableCells(const xml::Element* tbl, TableStyles& styles) {
  const Names& n = names();
  tblPr_ = xml::first_child(tbl, n.tblPr);
  style_ = &styles.borders(tblPr_);
  rows_ = xml::children(tbl, n.tr);
  cells_.reserve(rows_.size());
  for (const xml::Element* row : rows_) cells_.push_back(Row{_row_ex_box(row), _row_tc_prs(row)});
}

// One visible cell border is enough: the first in cell order is returned, and nullopt means no
// cell of the row shows that side. `i` is not checked and must be below the row count.
std::optional<Border> TableCells::row_draws(std::size_t i, std::string_view side) const {
  const Row& row = cells_[i];
  for (const xml::Element* p : row.tc_prs) {
    std::optional<Border> b = _effective_border(tblPr_, *style_, p, side, row.ex_box);
    if (_border_visible(b)) return b;
  }
  return std::nullopt;
}

// Asks the rows from top to bottom and stops at the first hit, so the result stands for one cell
// somewhere in the table, not for an unbroken line.
std::optional<Border> TableCells::draws(std::string_view side) const {
  for (std::size_t i = 0; i < cells_.size(); ++i)
    if (std::optional<Border> b = row_draws(i, side)) return b;
  return std::nullopt;
}

std::optional<TableSample> _analyze_table(const xml::Element* tbl, TableStyles& styles) {
  // A table with fewer than two rows is not judged at all. This also guarantees that row 0 exists
  // and that `last` below cannot wrap around.
  if (xml::children(tbl, names().tr).size() < 2) return std::nullopt;
  const TableCells cells(tbl, styles);
  const std::vector<xml::Element*>& rows = cells.rows();
  const std::size_t last = rows.size() - 1;

  TableSample s;
  s.rows = static_cast<int>(rows.size());
  // Taken from the first row only; later rows with another number of cells do not change it.
  s.cols = static_cast<int>(cells.cell_count(0));
  s.has_top = cells.row_draws(0, "top").has_value();
  s.has_bottom = cells.row_draws(last, "bottom").has_value();
  // One visible left, right or inner vertical border in any row is enough, so outer side lines
  // count as much as those between columns.
  s.has_vertical = cells.draws("left") || cells.draws("right") || cells.draws("insideV");
  s.has_inside_h = cells.draws("insideH").has_value();
  const std::vector<int> hdr_rows = _header_line_rows(rows);
  // Stays true until a listed row shows no bottom border, so with two header rows both need one.
  s.has_header_line = true;
  for (int i : hdr_rows)
    if (!cells.row_draws(static_cast<std::size_t>(i), "bottom")) s.has_header_line = false;
  // The indices are zero-based for row_draws but reported from one: {0, 1} becomes [1, 2].
  for (int i : hdr_rows) s.header_rows.push_back(i + 1);
  s.three_line = s.has_top && s.has_bottom && s.has_header_line && !s.has_vertical && !s.has_inside_h;
  return s;
}

// Builds a TableStyles for this call alone; when judging many tables, pass a shared one to the
// other overload, as sample_table_lines does.
std::optional<TableSample> _analyze_table(const xml::Element* tbl, const xml::Element* styles_root) {
  TableStyles styles(styles_root);
  return _analyze_table(tbl, styles);
}

// A table too small to be judged counts as not three-line.
bool _table_is_three_line(const xml::Element* tbl, TableStyles& styles) {
  std::optional<TableSample> s = _analyze_table(tbl, styles);
  return s && s->three_line;
}

bool _table_is_three_line(const xml::Element* tbl, const xml::Element* styles_root) {
  TableStyles styles(styles_root);
  return _table_is_three_line(tbl, styles);
}

std::vector<TableSample> sample_table_lines(const xml::Element* root, const xml::Element* styles_root) {
  zudovudud::reg_ns();
  TableStyles styles(styles_root);
  std::vector<TableSample> out;
  int number = 0;
  for (const xml::Element* tbl : xml::iter(root, names().tbl)) {
    // Counted before the analysis, so skipped tables keep their number: if the second of three has
    // a single row, the samples carry 1 and 3.
    ++number;
    if (std::optional<TableSample> s = _analyze_table(tbl, styles)) {
      s->index = number;
      out.push_back(std::move(*s));
    }
  }
  return out;
}

// Maps each visible side to its border's `val` and leaves out sides not drawn. Top and bottom come
// from the first and last row, the other sides from the first hit in the whole table. Unlike
// _analyze_table it accepts a single row, which then supplies both top and bottom.
pyc::json::Json _table_edges(const xml::Element* tbl, TableStyles& styles) {
  pyc::json::Json edges = pyc::json::Json::object();
  const TableCells cells(tbl, styles);
  // Must come before `last`, which would wrap around for a table without rows.
  if (cells.rows().empty()) return edges;
  const std::size_t last = cells.rows().size() - 1;
  const std::pair<std::string_view, std::optional<Border>> drawn[] = {
      {"top", cells.row_draws(0, "top")},        {"left", cells.draws("left")},
      {"bottom", cells.row_draws(last, "bottom")}, {"right", cells.draws("right")},
      {"insideH", cells.draws("insideH")},       {"insideV", cells.draws("insideV")},
  };
  for (const auto& [side, b] : drawn)
    if (b) edges[std::string(side)] = b->val;
  return edges;
}

std::vector<pyc::json::Json> table_edges(const std::vector<const xml::Element*>& tbls,
                                         const xml::Element* styles_root) {
  zudovudud::reg_ns();
  TableStyles styles(styles_root);
  std::vector<pyc::json::Json> out;
  out.reserve(tbls.size());
  // A table without visible borders still adds its empty object, so results match `tbls` by
  // position.
  for (const xml::Element* tbl : tbls) out.push_back(_table_edges(tbl, styles));
  return out;
}

std::vector<pyc::json::Json> table_edges(const xml::Element* root, const xml::Element* styles_root) {
  if (!root) return {};
  zudovudud::reg_ns();
  const std::vector<xml::Element*> found = xml::iter(root, names().tbl);
  // A vector of Element* does not convert to one of const Element*, hence the copy through
  // iterators.
  return table_edges(std::vector<const xml::Element*>(found.begin(), found.end()), styles_root);
}

}  // namespace three_line_table
