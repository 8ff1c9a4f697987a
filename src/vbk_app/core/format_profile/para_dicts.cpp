// Element dicts from real template paragraphs: the paragraph's own style as
// the base, its direct formatting over it, converted like a style definition;
// and the test for the coloured instruction paragraphs of template authors.
#include <optional>
#include <string>
#include <utility>

#include "format_profile/format_profile.hpp"
#include "pyc/text.hpp"

namespace format_profile {

namespace {

const std::string& W() { return zudovudud::WR; }

// The attribute `local` (main namespace) when it exists and is not "".
std::optional<std::string> present(const xml::Element* el, std::string_view local) {
  auto v = xml::attr(el, W() + std::string(local));
  if (v && v->empty()) return std::nullopt;
  return v;
}

// Copies the attribute `local` into `m` when it is present.
bool take(Json& m, const xml::Element* el, const char* local) {
  auto v = present(el, local);
  if (!v) return false;
  m[local] = std::move(*v);
  return true;
}

// `with_lines` also takes the spacing's beforeLines and afterLines.
void read_ppr(const xml::Element* ppr, Json& out, bool with_lines) {
  for (const xml::Element* c : xml::elements(ppr)) {
    if (xml::is(c, W() + "jc")) {
      if (auto v = present(c, "val")) out["jc"] = *v;
    } else if (xml::is(c, W() + "ind")) {
      // One family only: the first whose leading attribute is present.
      if (take(out, c, "hangingChars")) {
        take(out, c, "leftChars");
      } else if (take(out, c, "hanging")) {
        take(out, c, "left");
      } else if (!take(out, c, "firstLineChars")) {
        take(out, c, "firstLine");
      }
    } else if (xml::is(c, W() + "spacing")) {
      take(out, c, "line");
      take(out, c, "before");
      take(out, c, "after");
      take(out, c, "lineRule");
      if (with_lines) {
        take(out, c, "beforeLines");
        take(out, c, "afterLines");
      }
    }
  }
}

void read_rpr(const xml::Element* rpr, Json& out) {
  for (const xml::Element* c : xml::elements(rpr)) {
    if (xml::is(c, W() + "rFonts")) {
      take(out, c, "eastAsia");
      take(out, c, "ascii");
      take(out, c, "hAnsi");
    } else if (xml::is(c, W() + "sz")) {
      if (auto v = present(c, "val")) out["sz"] = *v;
    } else if (xml::is(c, W() + "b")) {
      // An on/off value as the style map reads it: "0", "false" and "off" are
      // off, anything else (no val included) is on.
      const auto v = xml::attr(c, W() + "val");
      out["bold"] = zudovudud::on_off_value(v ? std::optional<std::string_view>(*v) : std::nullopt);
    }
  }
}

// `m` (null or no map: {}) with every non-null value of `over` put over it.
Json overlay(const Json& m, const Json& over) {
  Json out = m.is_object() ? m : Json::object();
  for (auto it = over.begin(); it != over.end(); ++it)
    if (!it->is_null()) out[it.key()] = *it;
  return out;
}

std::pair<Json, Json> direct_fmt(const xml::Element* p, bool with_lines) {
  Json rpr = Json::object();
  Json ppr = Json::object();
  if (!p) return {std::move(rpr), std::move(ppr)};
  for (const xml::Element* c : xml::elements(p)) {
    if (xml::is(c, W() + "pPr")) {
      read_ppr(c, ppr, with_lines);
    } else if (xml::is(c, W() + "r") && rpr.empty()) {
      if (const xml::Element* r = xml::first_child(c, W() + "rPr")) read_rpr(r, rpr);
    }
  }
  return {std::move(rpr), std::move(ppr)};
}

}  // namespace

std::pair<Json, Json> _para_direct_fmt(const xml::Element* p) { return direct_fmt(p, false); }

Json _para_xml_spec(const xml::Element* p, const zudovudud::StyleMap* styles) {
  // The paragraph's space in lines goes along, so that _style_spec reads no
  // twips where Word uses the lines.
  auto [drpr, dppr] = direct_fmt(p, true);
  Json brpr = Json::object();
  Json bppr = Json::object();
  if (p && styles && !styles->empty()) {
    std::string sid;
    if (const xml::Element* ppr = xml::first_child(p, W() + "pPr"))
      if (const xml::Element* ps = xml::first_child(ppr, W() + "pStyle"))
        sid = xml::attr(ps, W() + "val").value_or(std::string());
    // Only the paragraph's own style: no basedOn chain, no default style.
    if (!sid.empty()) {
      if (const zudovudud::StyleRecord* rec = styles->get(sid)) {
        if (rec->rPr.is_object()) brpr = rec->rPr;
        if (rec->pPr.is_object()) bppr = rec->pPr;
      }
    }
  }
  Json info = Json::object();
  info["rPr"] = overlay(brpr, drpr);
  info["pPr"] = overlay(bppr, dppr);
  return _style_spec(info);
}

bool _is_hint_para(const xml::Element* p) {
  if (!p) return false;
  for (const xml::Element* r : xml::descendants(p, W() + "r")) {
    const xml::Element* rpr = xml::first_child(r, W() + "rPr");
    if (!rpr) continue;
    const xml::Element* color = xml::first_child(rpr, W() + "color");
    if (!color) continue;
    // Automatic, black and white are no colour; a theme colour without val is.
    const std::string v = pyc::lower(xml::attr(color, W() + "val").value_or(std::string()));
    if (v != "auto" && v != "000000" && v != "00000000" && v != "ffffff") return true;
  }
  return false;
}

}  // namespace format_profile
