// The border model (reading, judging and writing border sides, and the border
// that Word draws on a cell side) and the schema order of table and cell
// properties.
#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pyc/num.hpp"
#include "pyc/text.hpp"
#include "three_line_table/internal.hpp"
#include "zip/zip.hpp"
#include "zudovudud/schema_order.hpp"
#include "zudovudud/zudovudud.hpp"

namespace three_line_table {

// Reads border sides out of the XML, settles which level supplies a side, and writes sides back. A
// lookup goes through the cell, row and table containers and falls back to the style's
// StyleBorders, which TableStyles builds on demand and keeps for later tables. StyleBorders holds
// pointers into the styles tree, not copies, so that tree has to stay alive and unchanged. Writing
// goes through _write_border, which hands the box to _sort_border_box after each change.
std::string _q(std::string_view name) { return zudovudud::WR + std::string(name); }

const Names& names() {
  // The initialisers are matched to the fields of Names by position. All are strings, so a swapped
  // pair would still compile; keep this list in the order of the struct.
  static const Names n{_q("tbl"),     _q("tblPr"),   _q("tblStyle"), _q("tblBorders"), _q("tr"),
                       _q("tblPrEx"), _q("tc"),      _q("tcPr"),     _q("tcBorders"),  _q("vMerge"),
                       _q("p"),       _q("t"),       _q("style"),    _q("styleId"),    _q("val"),
                       _q("sz"),      _q("space"),   _q("color")};
  return n;
}

namespace {

// The qualified name of one of the ten sides of a cell, formed once; null for another name.
const std::string* known_side(std::string_view side) {
  // Entry i is the qualified form of _TCPR_BORDER_ORDER[i], and the search below relies on that
  // pairing. The cell order includes all eight table sides, so table and row containers are served
  // too.
  static const std::array<std::string, 10> known = [] {
    std::array<std::string, 10> a;
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = _q(_TCPR_BORDER_ORDER[i]);
    return a;
  }();
  for (std::size_t i = 0; i < known.size(); ++i)
    if (_TCPR_BORDER_ORDER[i] == side) return &known[i];
  return nullptr;
}

}  // namespace

// A missing styles part and a standard exception while reading both end in an empty document, so a
// caller cannot tell them apart.
xml::Document _load_styles_root(const std::filesystem::path& src_path) {
  try {
    zudovudud::Archive z(src_path);
    std::optional<xml::Document> styles = zudovudud::_read_zip_xml(z, "word/styles.xml");
    return styles ? std::move(*styles) : xml::Document();
  } catch (const std::exception&) {
    return xml::Document();
  }
}

namespace {

// One side element read as (w:val or "single", w:sz as a whole number or 0).
Border read_side(const xml::Element* el) {
  const Names& n = names();
  Border b;
  // A missing, empty or unparsable w:sz leaves a width of 0 and does not make the side count as
  // absent.
  if (std::optional<std::string> sz = xml::attr(el, n.sz); sz && !sz->empty())
    b.sz = pyc::parse_int(*sz).value_or(0);
  std::optional<std::string> val = xml::attr(el, n.val);
  b.val = (val && !val->empty()) ? std::move(*val) : std::string("single");
  return b;
}

}  // namespace

// nullopt means the side is not defined here, which differs from a side defined as "nil": the
// first lets _effective_border go on to the next level, the second stops it.
std::optional<Border> _read_border(const xml::Element* box, std::string_view side) {
  if (!box) return std::nullopt;
  std::string built;
  const std::string* qn = known_side(side);
  // The built name is kept in a variable of the outer scope because qn points at it until the
  // lookup below is done.
  if (!qn) qn = &(built = _q(side));
  const xml::Element* el = xml::first_child(box, *qn);
  if (!el) return std::nullopt;
  return read_side(el);
}

std::optional<Border> _read_border(const StyleBorders& style, std::string_view side) {
  const xml::Element* el = style.side(side);
  if (!el) return std::nullopt;
  return read_side(el);
}

// --- table style borders -------------------------------------------------------

StyleBorders::StyleBorders(const xml::Element* box) { add_missing(box); }

void StyleBorders::add_missing(const xml::Element* box) {
  if (!box) return;
  const std::string_view w_ns = std::string_view(zudovudud::WR).substr(1, zudovudud::WR.size() - 2);
  for (const xml::Element* c : xml::elements(box)) {
    // Sides are stored by local name alone, so an element of another namespace called "top" would
    // otherwise pass for a border side.
    if (xml::ns_uri(c) != w_ns) continue;
    const std::string_view name = xml::local_name(c);
    if (!side(name)) sides_.emplace_back(name, c);
  }
}

// Sides already present win, so the nearer style must be added before its base.
void StyleBorders::add_missing(const StyleBorders& base) {
  for (const auto& [name, el] : base.sides_)
    if (!side(name)) sides_.emplace_back(name, el);
}

const xml::Element* StyleBorders::side(std::string_view side) const {
  for (const auto& [name, el] : sides_)
    if (name == side) return el;
  return nullptr;
}

std::vector<const xml::Element*> StyleBorders::elements() const {
  std::vector<const xml::Element*> out;
  for (const auto& entry : sides_) out.push_back(entry.second);
  return out;
}

TableStyles::TableStyles(const xml::Element* styles_root) {
  if (!styles_root) return;
  const Names& n = names();
  static const std::string kBasedOn = _q("basedOn");
  // Of the styles that share an id, the first with a w:tblPr counts; without
  // one, the first of the id still leads on through its basedOn.
  std::unordered_map<std::string, bool> with_tblpr;
  // With three styles of one id, the first lacking w:tblPr and the others having it, the first is
  // recorded, the second replaces it and the third is skipped.
  for (const xml::Element* st : xml::children(styles_root, n.style)) {
    std::optional<std::string> sid = xml::attr(st, n.styleId);
    if (!sid || sid->empty()) continue;
    const xml::Element* pr = xml::first_child(st, n.tblPr);
    auto [it, fresh] = with_tblpr.try_emplace(*sid, pr != nullptr);
    if (!fresh && (it->second || !pr)) continue;
    it->second = pr != nullptr;
    Style& rec = styles_[*sid];
    rec.box = pr ? xml::first_child(pr, n.tblBorders) : nullptr;
    // The record may still hold the link of an earlier style with the same id, which must not
    // survive when this one has no w:basedOn.
    rec.basedOn.reset();
    if (const xml::Element* bo = xml::first_child(st, kBasedOn)) rec.basedOn = xml::attr(bo, n.val);
  }
}

// The returned reference stays valid while further chains are made, because adding at the end of a
// deque does not move its elements.
const StyleBorders& TableStyles::borders(const xml::Element* tblPr) {
  if (!tblPr || styles_.empty()) return chains_[0];
  const Names& n = names();
  const xml::Element* st = xml::first_child(tblPr, n.tblStyle);
  if (!st) return chains_[0];
  const std::optional<std::string> sid = xml::attr(st, n.val);
  if (!sid || sid->empty()) return chains_[0];
  return chain(*sid);
}

// A style's borders are its own sides, then those of its base's chain that it
// does not draw itself; each chain is made once (zudovudud::resolve_based_on).
const StyleBorders& TableStyles::chain(const std::string& style_id) {
  // The lookup is dereferenced unchecked, so the id must be a key of styles_.
  auto style = [&](std::string_view id) -> const Style& { return styles_.find(std::string(id))->second; };
  const std::size_t n = zudovudud::resolve_based_on(
      style_id, index_, [&](std::string_view id) { return styles_.count(std::string(id)) != 0; },
      [&](std::string_view id) -> std::optional<std::string_view> {
        const Style& st = style(id);
        if (!st.basedOn) return std::nullopt;
        return std::string_view(*st.basedOn);
      },
      [&](std::string_view id, std::size_t base) {
        const Style& st = style(id);
        if (!st.box || !xml::first_element(st.box)) return base;  // the base's chain, shared
        // If the style draws top and its base chain has top and bottom, the result is the style's
        // own top and the base's bottom.
        StyleBorders own(st.box);
        own.add_missing(chains_[base]);
        chains_.push_back(std::move(own));
        return chains_.size() - 1;
      },
      [&](const std::vector<std::string_view>& cycle) {
        // The styles of a cycle are merged into one chain, where the earliest id in the list that
        // has a side supplies it.
        StyleBorders walked;
        for (std::string_view id : cycle) walked.add_missing(style(id).box);
        chains_.push_back(std::move(walked));
        return chains_.size() - 1;
      });
  return chains_[n];
}

// Width plays no part: "single" with size 0 counts as visible, while "NIL" does not.
bool _border_visible(const std::optional<Border>& border) {
  if (!border) return false;
  const std::string v = pyc::lower(border->val);
  return v != "nil" && v != "none";
}

void _write_border(xml::Element* box, std::string_view side, std::string_view val, std::int64_t sz) {
  const std::string qn = _q(side);
  // The old side is removed rather than edited, so none of its other attributes carry over to the
  // new one.
  if (xml::Element* old = xml::first_child(box, qn)) xml::remove(old);
  xml::Element* el = xml::sub_element(box, qn);
  const Names& n = names();
  xml::set_attr(el, n.val, val);
  if (val != "nil" && val != "none") {
    xml::set_attr(el, n.sz, pyc::str(sz));
    xml::set_attr(el, n.space, "0");
    xml::set_attr(el, n.color, "auto");
  }
  // The new side was appended last. In a box holding bottom and right, a new top only comes first
  // through this sort.
  _sort_border_box(box);
}

// The result is a copy because the local TableStyles ends here; the elements it points to belong
// to the tree of styles_root.
StyleBorders _table_style_borders(const xml::Element* styles_root, const xml::Element* tblPr) {
  if (!styles_root || !tblPr) return {};
  TableStyles styles(styles_root);
  return styles.borders(tblPr);
}

xml::Element* _row_ex_box(const xml::Element* row_el) {
  const Names& n = names();
  const xml::Element* ex = xml::first_child(row_el, n.tblPrEx);
  return ex ? xml::first_child(ex, n.tblBorders) : nullptr;
}

// A cell without w:tcPr keeps its place as a null entry, so the size is the cell count and indexes
// match cell positions.
std::vector<xml::Element*> _row_tc_prs(const xml::Element* row_el) {
  const Names& n = names();
  std::vector<xml::Element*> out;
  // Direct children are distinct nodes, so no cell is met twice.
  for (const xml::Element* tc : xml::children(row_el, n.tc)) out.push_back(xml::first_child(tc, n.tcPr));
  return out;
}

std::optional<Border> _effective_border(const xml::Element* tblPr, const StyleBorders& style_box,
                                        const xml::Element* tcPr, std::string_view side,
                                        const xml::Element* row_box) {
  const Names& n = names();
  const xml::Element* levels[] = {tcPr ? xml::first_child(tcPr, n.tcBorders) : nullptr, row_box,
                                  tblPr ? xml::first_child(tblPr, n.tblBorders) : nullptr};
  // A cell bottom of "nil" over a table bottom of "single" returns "nil": the cell switches the
  // line off, and the table is not asked.
  for (const xml::Element* box : levels)
    if (std::optional<Border> b = _read_border(box, side)) return b;
  return _read_border(style_box, side);
}

// For w:tblBorders in a w:tblPr holding tblStyle and tblLook, the new element goes between them,
// since only tblLook is listed as a follower.
xml::Element* _ordered_child(xml::Element* parent, std::string_view tag,
                             std::span<const std::string_view> after_tags) {
  const std::string qn = _q(tag);
  if (xml::Element* el = xml::first_child(parent, qn)) return el;
  std::vector<std::string> followers;
  for (std::string_view t : after_tags) followers.push_back(_q(t));
  xml::Element* el = xml::create(parent, qn);
  // Before the first child that the schema puts after it.
  zudovudud::insert_by_key(parent, el, [&](const xml::Element* c) {
    return c != el && std::find(followers.begin(), followers.end(), xml::tag(c)) != followers.end() ? 1 : 0;
  });
  return el;
}

void _sort_border_box(xml::Element* box) {
  constexpr int kUnlisted = 999;
  const bool cell = xml::is(box, names().tcBorders);
  using Order = std::span<const std::string_view>;
  const Order order = cell ? Order(_TCPR_BORDER_ORDER) : Order(_TBL_BORDER_ORDER);
  // The namespace name inside the braces of WR.
  const std::string_view w_ns = std::string_view(zudovudud::WR).substr(1, zudovudud::WR.size() - 2);
  std::vector<std::pair<int, xml::Element*>> ranked;
  for (xml::Element* c : xml::elements(box)) {
    // Diagonals are ranked only in a cell box; in a table box they stay unlisted and go behind the
    // known sides.
    int rank = kUnlisted;
    if (xml::ns_uri(c) == w_ns) {
      auto it = std::find(order.begin(), order.end(), xml::local_name(c));
      if (it != order.end()) rank = static_cast<int>(it - order.begin());
    }
    ranked.emplace_back(rank, c);
  }
  // Children bottom, insideH, top get ranks 3, 6, 0 and come out as top, bottom, insideH.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Appending moves each child to the end, so appending all in sorted order
  // leaves them in that order.
  for (const auto& [rank, c] : ranked) xml::append(box, c);
}

}  // namespace three_line_table
