// Judging one table against the three-line rule, and sampling every table of
// a tree. The conversion's test for a finished table is the same judgement.
#include <array>

#include "three_line_table/internal.hpp"
#include "zudovudud/zudovudud.hpp"

namespace three_line_table {

namespace {

using pyc::json::Json;

Json int_list(const std::vector<int>& v) {
  Json a = Json::array();
  for (int x : v) a.push_back(x);
  return a;
}

}  // namespace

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

std::optional<TableSample> _analyze_table(const xml::Element* tbl, TableStyles& styles) {
  const Names& n = names();
  const xml::Element* tblPr = xml::first_child(tbl, n.tblPr);
  const std::vector<xml::Element*> rows = xml::children(tbl, n.tr);
  if (rows.size() < 2) return std::nullopt;
  const StyleBorders& style_box = styles.borders(tblPr);

  auto visible = [&](const xml::Element* tcPr, std::string_view side, const xml::Element* row_box) {
    return _border_visible(_effective_border(tblPr, style_box, tcPr, side, row_box));
  };
  // Some cell of the row draws `side`.
  auto row_draws = [&](const xml::Element* row, std::string_view side) {
    const xml::Element* exb = _row_ex_box(row);
    for (const xml::Element* p : _row_tc_prs(row))
      if (visible(p, side, exb)) return true;
    return false;
  };

  TableSample s;
  s.rows = static_cast<int>(rows.size());
  s.cols = static_cast<int>(_row_tc_prs(rows.front()).size());
  s.has_top = row_draws(rows.front(), "top");
  s.has_bottom = row_draws(rows.back(), "bottom");
  for (const xml::Element* row : rows) {
    const xml::Element* exb = _row_ex_box(row);
    for (const xml::Element* p : _row_tc_prs(row)) {
      if (visible(p, "left", exb) || visible(p, "right", exb) || visible(p, "insideV", exb)) s.has_vertical = true;
      if (visible(p, "insideH", exb)) s.has_inside_h = true;
    }
  }
  const std::vector<int> hdr_rows = _header_line_rows(rows);
  s.has_header_line = true;
  for (int i : hdr_rows)
    if (!row_draws(rows[i], "bottom")) s.has_header_line = false;
  for (int i : hdr_rows) s.header_rows.push_back(i + 1);
  s.three_line = s.has_top && s.has_bottom && s.has_header_line && !s.has_vertical && !s.has_inside_h;
  return s;
}

std::optional<TableSample> _analyze_table(const xml::Element* tbl, const xml::Element* styles_root) {
  TableStyles styles(styles_root);
  return _analyze_table(tbl, styles);
}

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
    ++number;
    if (std::optional<TableSample> s = _analyze_table(tbl, styles)) {
      s->index = number;
      out.push_back(std::move(*s));
    }
  }
  return out;
}

std::vector<pyc::json::Json> table_edges(const std::vector<const xml::Element*>& tbls,
                                         const xml::Element* styles_root) {
  static constexpr std::array<std::string_view, 6> kEdges = {"top", "left", "bottom", "right", "insideH", "insideV"};
  zudovudud::reg_ns();
  TableStyles styles(styles_root);
  std::vector<pyc::json::Json> out;
  out.reserve(tbls.size());
  for (const xml::Element* tbl : tbls) {
    pyc::json::Json edges = zudovudud::table_own_edges(tbl);
    const xml::Element* tblPr = xml::first_child(tbl, names().tblPr);
    const StyleBorders& style = styles.borders(tblPr);
    if (!style.empty()) {
      const xml::Element* own = tblPr ? xml::first_child(tblPr, names().tblBorders) : nullptr;
      for (std::string_view side : kEdges) {
        if (own && xml::first_child(own, _q(side))) continue;  // the table's own side decides
        const std::optional<Border> b = _read_border(style, side);
        if (_border_visible(b)) edges[std::string(side)] = b->val;
      }
    }
    out.push_back(std::move(edges));
  }
  return out;
}

std::vector<pyc::json::Json> table_edges(const xml::Element* root, const xml::Element* styles_root) {
  if (!root) return {};
  zudovudud::reg_ns();
  const std::vector<xml::Element*> found = xml::iter(root, names().tbl);
  return table_edges(std::vector<const xml::Element*>(found.begin(), found.end()), styles_root);
}

}  // namespace three_line_table
