// The tables the format checker counts and judges: those no tracked deletion
// removes, with their drawn sides and whether they lay out the page (a framed
// box, a code listing, a formula) rather than hold data.
#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pyc/text.hpp"
#include "three_line_table/internal.hpp"
#include "zudovudud/zudovudud.hpp"

namespace three_line_table {

namespace {

constexpr std::string_view kMathNs = "http://schemas.openxmlformats.org/officeDocument/2006/math";
constexpr std::string_view kMcNs = "http://schemas.openxmlformats.org/markup-compatibility/2006";

bool row_deleted(const xml::Element* tr) {
  const xml::Element* pr = xml::first_child(tr, zudovudud::W, "trPr");
  return pr && xml::first_child(pr, zudovudud::W, "del");
}

// The w:pStyle of the paragraph that holds `r`, or nullopt.
std::optional<std::string> para_style(const xml::Element* r) {
  for (const xml::Element* a = xml::parent(r); a; a = xml::parent(a)) {
    if (!xml::is_named(a, zudovudud::W, "p")) continue;
    const xml::Element* ppr = xml::first_child(a, zudovudud::W, "pPr");
    const xml::Element* ps = ppr ? xml::first_child(ppr, zudovudud::W, "pStyle") : nullptr;
    return ps ? xml::attr(ps, zudovudud::W, "val") : std::nullopt;
  }
  return std::nullopt;
}

// The text of a run's own w:t children.
std::string run_text(const xml::Element* r) {
  std::string text, scratch;
  for (const xml::Element* c = xml::first_child(r, zudovudud::W, "t"); c; c = xml::next_element(c))
    if (xml::is_named(c, zudovudud::W, "t")) text += xml::text_view(c, scratch);
  return text;
}

}  // namespace

bool _in_tracked_deletion(const xml::Element* tbl) {
  const std::vector<xml::Element*> rows = xml::children(tbl, names().tr);
  if (!rows.empty() && std::all_of(rows.begin(), rows.end(), row_deleted)) return true;
  for (const xml::Element* a = xml::parent(tbl); a; a = xml::parent(a))
    if (xml::is_named(a, zudovudud::W, "del") || (xml::is_named(a, zudovudud::W, "tr") && row_deleted(a)))
      return true;
  return false;
}

bool _is_layout_table(const xml::Element* tbl, zudovudud::RunFormats& formats) {
  const std::vector<xml::Element*> rows = xml::children(tbl, names().tr);
  if (rows.size() == 1 && xml::children(rows.front(), names().tc).size() == 1) return true;
  // What Word shows of the cells: a tracked deletion, a move away and the
  // fallback copy of alternate content show nothing; a formula's letters are
  // the formula's.
  bool code = false, formula = false;
  const xml::Element* hidden = nullptr;  // the subtree last left out
  for (const xml::Element* el = xml::next_in_subtree(tbl, tbl); el; el = xml::next_in_subtree(el, tbl)) {
    if (hidden && xml::is_ancestor(hidden, el)) continue;
    hidden = nullptr;
    if (xml::in_namespace(el, zudovudud::W)) {
      const std::string_view n = xml::local_name(el);
      if (n == "r") {
        hidden = el;
        if (pyc::strip_view(run_text(el)).empty()) continue;
        const std::optional<std::string> style = para_style(el);
        const zudovudud::RunFormat f = formats.of(el, style ? std::optional<std::string_view>(*style) : std::nullopt);
        if (!zudovudud::is_monospace_font(f.ascii) && !zudovudud::is_monospace_font(f.east_asia)) return false;
        code = true;
      } else if (n == "del" || n == "moveFrom" || n == "pPr" || n == "rPr" || n == "tblPr" || n == "trPr" ||
                 n == "tcPr") {
        hidden = el;
      }
    } else if (xml::in_namespace(el, kMathNs)) {
      if (xml::local_name(el) == "oMath" || xml::local_name(el) == "oMathPara") formula = true;
      hidden = el;
    } else if (xml::in_namespace(el, kMcNs) && xml::local_name(el) == "Fallback") {
      hidden = el;
    }
  }
  return code || formula;
}

CheckerTables checker_tables(const std::vector<const xml::Element*>& tbls,
                             const std::vector<std::size_t>& para_positions,
                             std::optional<std::size_t> body_start, const xml::Element* styles_root,
                             const zudovudud::StyleMap* styles) {
  zudovudud::reg_ns();
  CheckerTables out;
  if (tbls.empty()) return out;
  TableStyles table_styles(styles_root);
  // A style map that cannot be made leaves the runs' own fonts and the defaults.
  std::optional<zudovudud::StyleMap> own_styles;
  if (!styles) {
    try {
      own_styles = styles_root ? zudovudud::styles_from_root(styles_root) : zudovudud::StyleMap();
    } catch (const std::exception&) {
      own_styles = zudovudud::StyleMap();
    }
    styles = &*own_styles;
  }
  zudovudud::RunFormats formats(*styles, styles_root, nullptr);

  for (std::size_t i = 0; i < tbls.size(); ++i) {
    const xml::Element* tbl = tbls[i];
    if (_in_tracked_deletion(tbl)) continue;
    pyc::json::Json edges = _table_edges(tbl, table_styles);
    if (_is_layout_table(tbl, formats)) edges[std::string(kLayoutKey)] = true;
    out.tables.push_back(std::move(edges));
    if (body_start && i < para_positions.size() && para_positions[i] < *body_start) ++out.before_body;
  }
  return out;
}

}  // namespace three_line_table
