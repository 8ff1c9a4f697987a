// Run properties: the fonts, size and bold of an element dict written as
// direct run formatting, every other run property kept in schema order.
#include <array>
#include <vector>

#include "headings_fix/headings_fix.hpp"
#include "headings_fix/internal.hpp"
#include "pyc/num.hpp"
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
  return xml::find_descendant(r, [](const xml::Element* el) { return is_w(el, "drawing") || is_w(el, "pict"); }) !=
         nullptr;
}

bool _run_has_cjk_text(const xml::Element* r) {
  return xml::find_descendant(r, [](const xml::Element* el) {
           if (!is_w(el, "t")) return false;
           const std::string s = xml::text(el);
           for (std::size_t i = 0; i < s.size();)
             if (is_cjk_text_char(pyc::next_cp(s, i))) return true;
           return false;
         }) != nullptr;
}

namespace detail {

RunPlan run_plan(const Json& spec) {
  RunPlan plan;
  plan.zh = font_of(spec, "zh_font");
  plan.fonts = plan.zh || font_of(spec, "en_font");
  if (plan.fonts) plan.en = _eff_en(spec);
  plan.bold = pyc::json::is_set(spec, "bold");
  plan.size = required_size(spec);
  // An unreadable size writes none, but the run's own size goes all the same.
  plan.touches = plan.fonts || plan.bold || pyc::json::is_set(spec, "sz");
  return plan;
}

namespace {

// True when the run's properties already are what RunWriter would build from
// them, child for child and attribute for attribute, so that rebuilding them
// would give the same tree (a second repair over the fixer's own output).
bool already_written(const RunPlan& plan, const xml::Element* r, const xml::Element* old) {
  // A rebuilt w:rPr stands first, carries no attributes and holds no text.
  if (xml::first_element(r) != old || !xml::text(old).empty() || !xml::attrs(old).empty()) return false;
  const Names& q = names();
  bool fonts = false, bold = false, sz = false, sz_cs = false;
  int last = -1;
  for (const xml::Element* c = xml::first_element(old); c; c = xml::next_element(c)) {
    if (!xml::tail(c).empty()) return false;
    const int key = _rpr_order(xml::ns_uri(c), xml::local_name(c));
    if (key < last) return false;
    last = key;
    if (!managed(c)) continue;
    if (xml::first_element(c) || !xml::text(c).empty()) return false;
    const std::string_view local = xml::local_name(c);
    // The cheap differences first: most runs of a first repair differ there.
    if (local == "rFonts" && (xml::attr(c, q.ascii) != plan.en || (plan.zh && xml::attr(c, q.eastAsia) != *plan.zh)))
      return false;
    if ((local == "sz" || local == "szCs") && (!plan.size || xml::attr(c, q.val) != pyc::str(*plan.size))) return false;
    const std::vector<std::pair<std::string, std::string>> attrs = xml::attrs(c);
    if (local == "rFonts") {
      if (!plan.fonts || fonts) return false;
      fonts = true;
      std::vector<std::pair<std::string, std::string>> want;
      if (plan.zh) want.emplace_back(q.eastAsia, *plan.zh);
      for (const std::string* slot : {&q.ascii, &q.hAnsi, &q.cs}) want.emplace_back(*slot, plan.en);
      if (const std::optional<std::string> hint = xml::attr(c, q.hint)) {
        if (hint->empty()) return false;  // the rebuilt fonts carry no empty hint
        want.emplace_back(q.hint, *hint);
      } else if (_run_has_cjk_text(r)) {
        return false;  // the rebuilt fonts gain the hint
      }
      if (attrs != want) return false;
    } else if (local == "b") {
      if (!plan.bold || bold || !attrs.empty()) return false;
      bold = true;
    } else if (local == "sz" || local == "szCs") {
      bool& seen = local == "sz" ? sz : sz_cs;
      if (!plan.size || seen) return false;
      seen = true;
      if (attrs != std::vector<std::pair<std::string, std::string>>{{q.val, pyc::str(*plan.size)}}) return false;
    } else {
      return false;  // w:bCs is never written
    }
  }
  return fonts == plan.fonts && bold == plan.bold && sz == plan.size.has_value() && sz_cs == plan.size.has_value();
}

}  // namespace

// The managed properties of a plan as a detached w:rPr of `r`'s document,
// the hint left out: each run gets a copy.
xml::Element* build_managed(const RunPlan& plan, const xml::Element* r) {
  const Names& q = names();
  xml::Element* rpr = xml::create(r, q.rPr);
  if (plan.fonts) {
    xml::Element* rf = xml::sub_element(rpr, q.rFonts);
    if (plan.zh) xml::set_attr(rf, q.eastAsia, *plan.zh);
    xml::set_attr(rf, q.ascii, plan.en);
    xml::set_attr(rf, q.hAnsi, plan.en);
    xml::set_attr(rf, q.cs, plan.en);
  }
  if (plan.bold) xml::sub_element(rpr, q.b);
  if (plan.size) {
    const std::string v = pyc::str(*plan.size);
    xml::set_attr(xml::sub_element(rpr, q.sz), q.val, v);
    xml::set_attr(xml::sub_element(rpr, q.szCs), q.val, v);
  }
  return rpr;
}

void RunWriter::write(xml::Element* r) {
  if (!plan_.touches || _run_has_image(r)) return;
  const Names& q = names();
  xml::Element* old = xml::first_child(r, q.rPr);
  if (old && already_written(plan_, r, old)) return;
  std::optional<std::string> old_hint;
  std::vector<xml::Element*> kept;
  if (old) {
    if (const xml::Element* rf = xml::first_child(old, q.rFonts)) old_hint = xml::attr(rf, q.hint);
    for (xml::Element* c = xml::first_element(old); c; c = xml::next_element(c))
      if (!managed(c)) kept.push_back(c);
  }

  // The hint: the old one carried over (an empty one stays away and is not
  // replaced either), else "eastAsia" for CJK text.
  const bool east_asia_hint = plan_.fonts && (old_hint ? *old_hint == "eastAsia" : _run_has_cjk_text(r));
  xml::Element*& proto = managed_[east_asia_hint ? 1 : 0];
  if (!proto) {
    proto = build_managed(plan_, r);
    if (east_asia_hint) xml::set_attr(xml::first_element(proto), q.hint, "eastAsia");
  }
  xml::Element* rpr = xml::copy_into(r, proto);
  if (plan_.fonts && old_hint && !old_hint->empty() && !east_asia_hint)
    xml::set_attr(xml::first_element(rpr), q.hint, *old_hint);
  for (xml::Element* c : kept) _insert_rpr_child(rpr, c);
  if (old) xml::remove(old);
  xml::insert_at(r, 0, rpr);
}

}  // namespace detail

void _set_run_rpr(const FixContext& ctx, xml::Element* r, const Json& spec) {
  if (ctx.modify) RunWriter(run_plan(spec)).write(r);
}

void _format_runs(const FixContext& ctx, xml::Element* p, const Json& spec) {
  if (!ctx.modify) return;
  RunWriter writer(run_plan(spec));
  if (!writer.plan().touches) return;
  for (xml::Element* r : xml::descendants(p, names().r)) {
    // A comment's reference mark keeps its own properties.
    if (xml::first_child(r, names().commentReference)) continue;
    writer.write(r);
  }
}

}  // namespace headings_fix
