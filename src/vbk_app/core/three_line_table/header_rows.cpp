// Header blocks of a table: rows joined by vertical merges whose cell texts are
// short, the rows under which the header rule goes, and the paragraph that can
// carry a comment about it. Shading, colour and bold face play no part.
#include <algorithm>
#include <string>

#include "pyc/text.hpp"
#include "three_line_table/internal.hpp"

namespace three_line_table {

std::string _row_vmerge_state(const xml::Element* row_el) {
  const Names& n = names();
  bool any = false;
  for (const xml::Element* tc : xml::children(row_el, n.tc)) {
    const xml::Element* tcPr = xml::first_child(tc, n.tcPr);
    if (!tcPr) continue;
    const xml::Element* vm = xml::first_child(tcPr, n.vMerge);
    if (!vm) continue;
    // A merge mark without a value continues the merge above it.
    std::optional<std::string> val = xml::attr(vm, n.val);
    if (val && *val == "restart") return "restart";
    any = true;
  }
  return any ? "continue" : "";
}

bool _row_looks_header(const xml::Element* row_el) {
  std::size_t longest = 0;
  bool any = false;
  for (const xml::Element* tc : xml::children(row_el, names().tc)) {
    const std::string text = pyc::strip(xml::wt_text(tc));
    if (text.empty()) continue;
    any = true;
    longest = std::max(longest, pyc::cp_len(text));
  }
  return any && longest <= _HDR_CELL_MAXLEN;
}

std::vector<int> _header_line_rows(const std::vector<xml::Element*>& rows) {
  const int total = static_cast<int>(rows.size());
  std::vector<int> starts{0};
  for (int i = 1; i < total; ++i)
    if (_row_vmerge_state(rows[i]) == "restart" && _row_looks_header(rows[i])) starts.push_back(i);
  std::vector<int> ends;
  for (int s : starts) {
    int j = s + 1;
    while (j < total && _row_vmerge_state(rows[j]) == "continue" && _row_looks_header(rows[j])) ++j;
    ends.push_back(j - 1);
  }
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  // The last row carries the bottom rule and is never a header-line row.
  std::erase_if(ends, [total](int e) { return e >= total - 1; });
  if (ends.empty()) ends.push_back(0);
  return ends;
}

xml::Element* _row_anchor_p(const xml::Element* row_el) {
  const Names& n = names();
  for (const xml::Element* tc : xml::children(row_el, n.tc))
    if (xml::Element* p = xml::first_child(tc, n.p)) return p;
  return nullptr;
}

}  // namespace three_line_table
