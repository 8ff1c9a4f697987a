// Paragraph properties: the style, alignment, indent, spacing and page break
// of an element dict, each new child at its place in the schema's sequence.
#include <array>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "headings_fix/headings_fix.hpp"
#include "headings_fix/internal.hpp"
#include "pyc/errors.hpp"
#include "pyc/num.hpp"

namespace headings_fix {

using namespace detail;
using pyc::json::is_given;
using pyc::json::is_set;
using pyc::json::member;

namespace {

// Gives the paragraph's w:pPr, making an empty one at index 0 when there is none, because the
// schema wants it before any run. It changes the tree, so callers test ctx.modify first.
xml::Element* ensure_ppr(xml::Element* p) {
  const Names& q = names();
  xml::Element* ppr = xml::first_child(p, q.pPr);
  if (!ppr) {
    ppr = xml::create(p, q.pPr);
    xml::insert_at(p, 0, ppr);
  }
  return ppr;
}

// An existing w:pStyle is overwritten where it stands; a new one goes in at index 0, since the
// schema puts it first in w:pPr.
void set_pstyle(xml::Element* ppr, std::string_view style_val) {
  const Names& q = names();
  xml::Element* ps = xml::first_child(ppr, q.pStyle);
  if (!ps) {
    ps = xml::create(ppr, q.pStyle);
    xml::insert_at(ppr, 0, ps);
  }
  xml::set_attr(ps, q.val, style_val);
}

void remove_first(xml::Element* ppr, const std::string& qn) {
  if (xml::Element* el = xml::first_child(ppr, qn)) xml::remove(el);
}

}  // namespace

void _set_style(const FixContext& ctx, xml::Element* p, std::string_view style_val) {
  if (!ctx.modify) return;
  set_pstyle(ensure_ppr(p), style_val);
}

// Works in three steps: read what the dict asks for, take out the old elements it replaces, then
// build the new ones in a list and insert them together at the end.
void _set_para_format(const FixContext& ctx, xml::Element* p, const Json& spec,
                      std::optional<std::string_view> style_val) {
  if (!ctx.modify) return;
  // Checked before ensure_ppr, so a bad dict throws without leaving an empty w:pPr behind.
  if (!spec.is_object()) throw pyc::Error("TypeError", "element dict must be a map, not " + std::string(spec.type_name()));
  const Names& q = names();
  xml::Element* ppr = ensure_ppr(p);
  if (style_val) set_pstyle(ppr, *style_val);

  const IndentRequest req = indent_request(spec);
  const bool has_indent_spec = req.hanging() || req.first_line;
  const LineSpacing line = _line(spec);
  const bool before = is_given(spec, "before_pt"), after = is_given(spec, "after_pt");
  // With a style to apply, alignment and spacing are rebuilt, with every
  // attribute the dict does not give again gone, so that the style governs.
  // Without one, what the dict does not ask stays as the paragraph has it: a
  // centred caption stays centred, its own spacing before stays.
  std::vector<std::pair<std::string, std::string>> kept_spacing;
  if (style_val || is_set(spec, "align")) remove_first(ppr, q.jc);
  if (xml::Element* old_sp = xml::first_child(ppr, q.spacing)) {
    if (!style_val) {
      // Pairs each old attribute with whether the dict replaces it. With only before_pt given, an
      // old after="60" and line="360" are kept, while before, beforeLines and beforeAutospacing
      // all go: either of the last two left behind would override the new before.
      for (const auto& [qn, given] : {std::pair{&q.line, line.rule.has_value()}, {&q.lineRule, line.rule.has_value()},
                                      {&q.before, before}, {&q.beforeLines, before}, {&q.beforeAutospacing, before},
                                      {&q.after, after}, {&q.afterLines, after}, {&q.afterAutospacing, after}})
        if (!given)
          if (std::optional<std::string> v = xml::attr(old_sp, *qn)) kept_spacing.emplace_back(*qn, std::move(*v));
    }
    xml::remove(old_sp);
  }
  // The old indent is dropped as a whole, never merged with the new one. With no style, no indent
  // asked for and no force_none it stays untouched.
  if (xml::Element* old_ind = xml::first_child(ppr, q.ind); old_ind && (has_indent_spec || style_val || req.force_none))
    xml::remove(old_ind);

  std::vector<xml::Element*> newc;
  if (is_set(spec, "align")) {
    xml::Element* jc = xml::create(ppr, q.jc);
    xml::set_attr(jc, q.val, _align(spec["align"]));
    newc.push_back(jc);
  }
  // A new element's attributes are set together, all of them w: ones given
  // by their local names: the namespace is looked up once.
  const std::string_view w = zudovudud::W;
  using Attr = std::pair<std::string_view, std::string_view>;
  // Holds views only, so the strings behind them must live until set_attrs. Four places suffice:
  // the hanging indent and the spacing each fill at most four.
  std::array<Attr, 4> attrs;
  std::size_t n = 0;
  if (req.hanging()) {
    xml::Element* ind = xml::create(ppr, q.ind);
    std::string left, hanging, h;
    if (req.hanging_cm) {
      const std::int64_t tw = hanging_twips(spec);
      // Left and hanging carry the same width, so the first line starts at the margin and later
      // lines are indented: 420 gives left="420" hanging="420".
      left = pyc::str(tw);
      hanging = pyc::str(unsigned_value(tw));
      attrs[n++] = {"left", left};
      attrs[n++] = {"hanging", hanging};
    }
    if (req.hanging_chars) {
      h = pyc::str(hanging_hundredths(spec));
      attrs[n++] = {"leftChars", h};
      attrs[n++] = {"hangingChars", h};
    }
    xml::set_attrs(ind, w, std::span<const Attr>(attrs.data(), n));
    newc.push_back(ind);
  } else if (req.first_line) {
    // Reached only without a hanging indent, which wins when the dict asks for both.
    xml::Element* ind = xml::create(ppr, q.ind);
    const std::string chars = pyc::str(first_line_hundredths(spec)), twips = pyc::str(first_line_twips(spec));
    attrs = {Attr{"firstLineChars", chars}, Attr{"firstLine", twips}};
    xml::set_attrs(ind, w, std::span<const Attr>(attrs.data(), 2));
    newc.push_back(ind);
  }
  if (line.rule || before || after || !kept_spacing.empty()) {
    xml::Element* sp = xml::create(ppr, q.spacing);
    std::string line_v, before_v, after_v;
    // The count still holds the indent's attributes; without the reset the spacing would write
    // past the array.
    n = 0;
    if (line.rule) {
      line_v = pyc::str(*line.value);
      attrs[n++] = {"line", line_v};
      attrs[n++] = {"lineRule", *line.rule};
    }
    if (before) {
      before_v = pyc::str(space_twips(spec["before_pt"]));
      attrs[n++] = {"before", before_v};
    }
    if (after) {
      after_v = pyc::str(space_twips(spec["after_pt"]));
      attrs[n++] = {"after", after_v};
    }
    xml::set_attrs(sp, w, std::span<const Attr>(attrs.data(), n));
    // No clash with the attributes just set: only those the dict does not give were kept.
    for (const auto& [qn, v] : kept_spacing) xml::set_attr(sp, qn, v);
    newc.push_back(sp);
  }
  if (is_set(spec, "page_break_before")) {
    // The old element goes first so that there is just one. When the dict does not set it, an
    // existing page break stays, even under a new style.
    remove_first(ppr, q.pageBreakBefore);
    newc.push_back(xml::create(ppr, q.pageBreakBefore));
  }
  for (xml::Element* c : newc) insert_in_sequence(ppr, c, kPprSeq);
}

namespace detail {

// Finds the named child or adds an empty one at its schema place for the caller to fill; a missing
// w:pPr is made too.
xml::Element* own_ppr_child(xml::Element* p, const std::string& qn) {
  xml::Element* ppr = ensure_ppr(p);
  xml::Element* c = xml::first_child(ppr, qn);
  if (!c) {
    c = xml::create(ppr, qn);
    insert_in_sequence(ppr, c, kPprSeq);
  }
  return c;
}

}  // namespace detail

}  // namespace headings_fix
