// Image layout: the width of the text area, floating drawings made inline,
// and the paragraph format of image-only paragraphs.
#include <algorithm>
#include <array>
#include <cmath>

#include "headings_fix/headings_fix.hpp"
#include "headings_fix/internal.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"

namespace headings_fix {

using namespace detail;
using pyc::json::is_set;
using pyc::json::member;

namespace {

constexpr std::int64_t kDefaultSideEmu = 1800 * zudovudud::EMU_PER_TWIP;  // 3.175 cm
constexpr std::int64_t kMinTextWidthEmu = zudovudud::_DEFAULT_TEXT_WIDTH_EMU / 2;

// A profile margin in EMU: a set value read as centimetres; null when it is
// not set or does not read as a finite number.
std::optional<std::int64_t> profile_side_emu(const Json& page, std::string_view key) {
  if (!is_set(page, key)) return std::nullopt;
  const Json& v = member(page, key);
  std::optional<double> cm;
  if (v.is_string()) cm = pyc::parse_float(v.get_ref<const std::string&>());
  else if (v.is_number() || v.is_boolean()) cm = as_double(v);
  if (!cm) return std::nullopt;
  const double emu = *cm * static_cast<double>(zudovudud::EMU_PER_CM);
  if (!(std::fabs(emu) < 4.0e18)) return std::nullopt;  // beyond any page, or not finite
  return pyc::round_int(emu);
}

// An attribute of twips in EMU; null when absent or unreadable.
std::optional<std::int64_t> twips_attr_emu(const xml::Element* el, const std::string& qn) {
  const std::optional<double> tw = measure_attr(el, qn, zudovudud::Unit::Twip);
  if (!tw) return std::nullopt;
  return round_even(*tw * static_cast<double>(zudovudud::EMU_PER_TWIP));
}

// The children of a wp:anchor that an inline drawing keeps.
bool kept_in_inline(const xml::Element* c) {
  static const std::array<std::string, 5> kKept = {zudovudud::WPR + "extent", zudovudud::WPR + "effectExtent",
                                                   zudovudud::WPR + "docPr", zudovudud::WPR + "cNvGraphicFramePr",
                                                   zudovudud::AR + "graphic"};
  const std::string tag = xml::tag(c);
  return std::find(kKept.begin(), kKept.end(), tag) != kKept.end();
}

}  // namespace

std::int64_t _text_area_width_emu(const xml::Element* root, const Json& profile) {
  std::optional<std::int64_t> width, left, right;
  const Json& page = member(member(profile, "spec"), "page");
  if (page.is_object()) {
    left = profile_side_emu(page, "left_cm");
    right = profile_side_emu(page, "right_cm");
  }
  // The document's values come from the main section, the one whose margins
  // the checker reads.
  if (const xml::Element* sect = zudovudud::main_section(root)) {
    const std::string& w = zudovudud::WR;
    width = twips_attr_emu(xml::first_child(sect, w + "pgSz"), w + "w");
    const xml::Element* pg = xml::first_child(sect, w + "pgMar");
    if (!left) left = twips_attr_emu(pg, w + "left");
    if (!right) right = twips_attr_emu(pg, w + "right");
  }
  if (!width) return zudovudud::_DEFAULT_TEXT_WIDTH_EMU;
  return std::max(*width - left.value_or(kDefaultSideEmu) - right.value_or(kDefaultSideEmu), kMinTextWidthEmu);
}

bool _convert_anchor_to_inline(xml::Element* drawing_el) {
  xml::Element* anchor = xml::first_child(drawing_el, zudovudud::WPR + "anchor");
  if (!anchor) return false;
  xml::Element* inl = xml::create(drawing_el, zudovudud::WPR + "inline");
  for (const char* d : {"distT", "distB", "distL", "distR"}) xml::set_attr(inl, d, "0");
  for (xml::Element* c : xml::elements(anchor))
    if (kept_in_inline(c)) xml::append(inl, c);  // moved, not copied
  xml::remove(anchor);
  xml::append(drawing_el, inl);
  return true;
}

bool _normalize_image_para_format(xml::Element* p, zudovudud::ParaFormats* formats) {
  if (!pyc::is_blank(_text_of(p))) return false;
  const Names& q = names();
  bool changed = false;
  xml::Element* ppr = xml::first_child(p, q.pPr);
  if (!ppr) {
    ppr = xml::create(p, q.pPr);
    xml::insert_at(p, 0, ppr);
  }
  if (xml::Element* jc = xml::first_child(ppr, q.jc)) {
    if (xml::attr(jc, q.val) != "center") {
      xml::set_attr(jc, q.val, "center");
      changed = true;
    }
  } else {
    jc = xml::create(ppr, q.jc);
    xml::set_attr(jc, q.val, "center");
    insert_in_sequence(ppr, jc, kPprSeq);
    changed = true;
  }

  xml::Element* sp = xml::first_child(ppr, q.spacing);
  // Exact spacing clips a picture taller than the line: its own, or one that
  // the paragraph only inherits from its style chain or the defaults.
  bool single = sp && xml::attr(sp, q.lineRule) == "exact";
  if (!single && formats && !(sp && xml::attr(sp, q.line))) {
    const zudovudud::PropMap eff = formats->of(p);
    single = member(eff, "lineRule") == "exact";
  }
  if (single) {
    if (!sp) {
      sp = xml::create(ppr, q.spacing);
      insert_in_sequence(ppr, sp, kPprSeq);
    }
    xml::set_attr(sp, q.lineRule, "auto");
    xml::set_attr(sp, q.line, "240");
    changed = true;
  }

  xml::Element* ind = xml::first_child(ppr, q.ind);
  if (!ind) return changed;
  for (const std::string* a : {&q.firstLine, &q.firstLineChars})
    if (xml::remove_attr(ind, *a)) changed = true;
  const auto left_over = xml::attrs(ind);
  const bool w_attr_left = std::any_of(left_over.begin(), left_over.end(), [](const auto& kv) {
    return kv.first.rfind(zudovudud::WR, 0) == 0;
  });
  if (!w_attr_left) {
    xml::remove(ind);
    changed = true;
  }
  return changed;
}

}  // namespace headings_fix
