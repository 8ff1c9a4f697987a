// Run properties: the fonts, size and bold of an element dict written as
// direct run formatting, every other run property kept in schema order.
#include <array>
#include <vector>

#include "headings_fix/headings_fix.hpp"
#include "headings_fix/internal.hpp"
#include "pyc/text.hpp"

namespace headings_fix {

using namespace detail;

namespace {

// The children of w:rPr in the order that the schema's run-properties
// sequence gives them.
constexpr std::array<std::string_view, 39> kRprSeq = {
    "rStyle",  "rFonts", "b",         "bCs",        "i",         "iCs",      "caps",      "smallCaps",
    "strike",  "dstrike", "outline",  "shadow",     "emboss",    "imprint",  "noProof",   "snapToGrid",
    "vanish",  "webHidden", "color",  "spacing",    "w",         "kern",     "position",  "sz",
    "szCs",    "highlight", "u",      "effect",     "bdr",       "shd",      "fitText",   "vertAlign",
    "rtl",     "cs",      "em",       "lang",       "eastAsianLayout", "specVanish", "oMath"};
// Any other child sorts after the listed ones, w:rPrChange after everything.
constexpr int kOtherKey = static_cast<int>(kRprSeq.size());
constexpr int kChangeKey = kOtherKey + 1;

// The run properties that the writer rebuilds; every other one is kept.
bool managed(const xml::Element* child) {
  if (xml::ns_uri(child) != zudovudud::W) return false;
  const std::string_view n = xml::local_name(child);
  return n == "rFonts" || n == "b" || n == "bCs" || n == "sz" || n == "szCs";
}

bool is_cjk_text_char(char32_t c) {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

}  // namespace

int _rpr_order(std::string_view ns, std::string_view local) {
  if (ns != zudovudud::W) return kOtherKey;
  if (local == "rPrChange") return kChangeKey;
  for (std::size_t i = 0; i < kRprSeq.size(); ++i)
    if (kRprSeq[i] == local) return static_cast<int>(i);
  return kOtherKey;
}

void _insert_rpr_child(xml::Element* rpr, xml::Element* child) {
  const int key = _rpr_order(xml::ns_uri(child), xml::local_name(child));
  for (xml::Element* c = xml::first_element(rpr); c; c = xml::next_element(c)) {
    if (c == child) continue;
    if (_rpr_order(xml::ns_uri(c), xml::local_name(c)) > key) {
      xml::insert_before(c, child);
      return;
    }
  }
  xml::append(rpr, child);
}

bool _run_has_image(const xml::Element* r) {
  const Names& q = names();
  return xml::find_descendant(r, [&](const xml::Element* el) {
           return xml::is(el, q.drawing) || xml::is(el, q.pict);
         }) != nullptr;
}

bool _run_has_cjk_text(const xml::Element* r) {
  for (const xml::Element* t : xml::descendants(r, names().t)) {
    const std::string s = xml::text(t);
    for (std::size_t i = 0; i < s.size();)
      if (is_cjk_text_char(pyc::next_cp(s, i))) return true;
  }
  return false;
}

void _set_run_rpr(const FixContext& ctx, xml::Element* r, const Json& spec) {
  if (!ctx.modify || _run_has_image(r)) return;
  const std::optional<std::string> zh = font_of(spec, "zh_font");
  const bool fonts = zh || font_of(spec, "en_font");
  const bool bold = pyc::json::is_set(spec, "bold");
  const bool size_key = pyc::json::is_set(spec, "sz");
  if (!fonts && !bold && !size_key) return;

  const Names& q = names();
  xml::Element* old = xml::first_child(r, q.rPr);
  std::optional<std::string> old_hint;
  std::vector<xml::Element*> kept;
  if (old) {
    if (const xml::Element* rf = xml::first_child(old, q.rFonts)) old_hint = xml::attr(rf, q.hint);
    for (xml::Element* c = xml::first_element(old); c; c = xml::next_element(c))
      if (!managed(c)) kept.push_back(c);
  }

  xml::Element* rpr = xml::create(r, q.rPr);
  if (fonts) {
    xml::Element* rf = xml::sub_element(rpr, q.rFonts);
    if (zh) xml::set_attr(rf, q.eastAsia, *zh);
    const std::string en = _eff_en(spec);
    xml::set_attr(rf, q.ascii, en);
    xml::set_attr(rf, q.hAnsi, en);
    xml::set_attr(rf, q.cs, en);
    if (old_hint) {
      // An empty hint stays away and is not replaced either.
      if (!old_hint->empty()) xml::set_attr(rf, q.hint, *old_hint);
    } else if (_run_has_cjk_text(r)) {
      xml::set_attr(rf, q.hint, "eastAsia");
    }
  }
  if (bold) xml::sub_element(rpr, q.b);
  if (const std::optional<std::int64_t> hp = required_size(spec)) {
    const std::string v = pyc::str(*hp);
    xml::set_attr(xml::sub_element(rpr, q.sz), q.val, v);
    xml::set_attr(xml::sub_element(rpr, q.szCs), q.val, v);
  }
  for (xml::Element* c : kept) _insert_rpr_child(rpr, c);
  if (old) xml::remove(old);
  xml::insert_at(r, 0, rpr);
}

void _format_runs(const FixContext& ctx, xml::Element* p, const Json& spec) {
  if (!ctx.modify) return;
  const Names& q = names();
  for (xml::Element* r : xml::descendants(p, q.r)) {
    if (xml::first_child(r, q.commentReference)) continue;
    _set_run_rpr(ctx, r, spec);
  }
}

}  // namespace headings_fix
