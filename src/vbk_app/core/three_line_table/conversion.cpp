// Converting tables to three-line tables in place. Word draws an edge from the
// first of cell, row exception, table and style that defines it, so the table
// level is set and the row and cell levels are cleared (cell diagonals kept)
// before the header rule is drawn at the cell level.
#include <algorithm>

#include "three_line_table/internal.hpp"
#include "zudovudud/zudovudud.hpp"

namespace three_line_table {

namespace {

bool is_diagonal(const xml::Element* el) {
  static const std::string tl2br = _q("tl2br");
  static const std::string tr2bl = _q("tr2bl");
  return xml::is(el, tl2br) || xml::is(el, tr2bl);
}

void set_table_level(xml::Element* tblPr) {
  xml::Element* box = _ordered_child(tblPr, "tblBorders", _TBLPR_AFTER_BORDERS);
  _write_border(box, "top", "single", _THICK_SZ);
  _write_border(box, "bottom", "single", _THICK_SZ);
  for (std::string_view side : {"left", "right", "insideH", "insideV"}) _write_border(box, side, "nil", 0);
}

// Drops the borders of a row's exceptions, and the exceptions when nothing else is left in them.
void clear_row_level(xml::Element* row) {
  const Names& n = names();
  xml::Element* ex = xml::first_child(row, n.tblPrEx);
  if (!ex) return;
  if (xml::Element* box = xml::first_child(ex, n.tblBorders)) xml::remove(box);
  if (!xml::first_element(ex)) xml::remove(ex);
}

// Drops a cell's borders but its diagonals.
void clear_cell_level(xml::Element* tc) {
  const Names& n = names();
  xml::Element* tcPr = xml::first_child(tc, n.tcPr);
  xml::Element* old = tcPr ? xml::first_child(tcPr, n.tcBorders) : nullptr;
  if (!old) return;
  const std::vector<xml::Element*> kids = xml::elements(old);
  if (std::none_of(kids.begin(), kids.end(), is_diagonal)) {
    xml::remove(old);
    return;
  }
  for (xml::Element* c : kids)
    if (!is_diagonal(c)) xml::remove(c);
  _sort_border_box(old);
}

void draw_header_rule(xml::Element* tc) {
  const Names& n = names();
  xml::Element* tcPr = xml::first_child(tc, n.tcPr);
  if (!tcPr) {
    tcPr = xml::create(tc, n.tcPr);
    xml::insert_at(tc, 0, tcPr);
  }
  xml::Element* cbox = _ordered_child(tcPr, "tcBorders", _TCPR_AFTER_BORDERS);
  _write_border(cbox, "bottom", "single", _THIN_SZ);
}

}  // namespace

Conversion apply_three_line_tables(xml::Element* root, const xml::Element* styles_root) {
  zudovudud::reg_ns();
  const Names& n = names();
  TableStyles styles(styles_root);
  Conversion result;
  // No edit adds or removes a table, so the walk can be collected first.
  for (xml::Element* tbl : xml::iter(root, n.tbl)) {
    xml::Element* tblPr = xml::first_child(tbl, n.tblPr);
    if (!tblPr) continue;
    const std::vector<xml::Element*> rows = xml::children(tbl, n.tr);
    if (rows.size() < 2) continue;
    if (_table_is_three_line(tbl, styles)) continue;

    set_table_level(tblPr);
    for (xml::Element* row : rows) clear_row_level(row);
    for (xml::Element* row : rows)
      for (xml::Element* tc : xml::children(row, n.tc)) clear_cell_level(tc);
    const std::vector<int> hdr_rows = _header_line_rows(rows);
    for (int ri : hdr_rows)
      for (xml::Element* tc : xml::children(rows[ri], n.tc)) draw_header_rule(tc);

    ConvertedTable rec;
    rec.index = static_cast<int>(result.records.size()) + 1;
    rec.rows = static_cast<int>(rows.size());
    rec.cols = static_cast<int>(xml::children(rows.front(), n.tc).size());
    for (int ri : hdr_rows) rec.header_rows.push_back(ri + 1);
    rec.anchor = _row_anchor_p(rows[hdr_rows.front()]);
    result.records.push_back(std::move(rec));
    ++result.count;
  }
  return result;
}

}  // namespace three_line_table
