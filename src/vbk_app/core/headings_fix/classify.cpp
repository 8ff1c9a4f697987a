// Paragraph classification: a paragraph's text and own style, the
// table-of-contents tests of the fixer, heading-styled paragraphs, image
// paragraphs and the body flow. Everything here only reads the tree.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "headings_fix/content_patterns.hpp"
#include "headings_fix/headings_fix.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"

namespace headings_fix {

using zudovudud::WR;

namespace patterns {
// A style name that begins with the word "toc": "toc 1", "TOC Heading"; not
// "toc1" or "tocstyle".
const pyc::re::Pattern& toc_style_name() {
  static const pyc::re::Pattern p{R"(^toc\b)", pyc::re::I};
  return p;
}
}  // namespace patterns

namespace {

bool is_w(const xml::Element* el, std::string_view local) {
  return xml::is_named(el, zudovudud::W, local);
}

// The name the style map gives `sid`; "" when it has none.
std::string_view style_name(std::string_view sid, const zudovudud::StyleMap* styles_map) {
  if (!styles_map) return {};
  const zudovudud::StyleRecord* rec = styles_map->get(std::string(sid));
  return rec && rec->name ? std::string_view(*rec->name) : std::string_view();
}

}  // namespace

bool is_toc_instruction(const xml::Element* el) {
  if (!is_w(el, "instrText")) return false;
  const std::string t = xml::text(el);
  return !t.empty() && pyc::contains(pyc::upper(t), "TOC");
}

bool is_image_container(const xml::Element* el) {
  const std::string_view local = xml::local_name(el);
  if (local == "imagedata" || local == "shape") return true;
  return (local == "drawing" || local == "pict") && xml::in_namespace(el, zudovudud::W);
}

std::string _text_of(const xml::Element* el) { return el ? xml::wt_text(el) : std::string(); }

std::optional<std::string> _cur_style_id(const xml::Element* p) {
  const xml::Element* ppr = p ? xml::first_child(p, zudovudud::W, "pPr") : nullptr;
  const xml::Element* ps = ppr ? xml::first_child(ppr, zudovudud::W, "pStyle") : nullptr;
  if (!ps) return std::nullopt;
  return xml::attr(ps, zudovudud::W, "val");
}

bool _is_toc_style(std::optional<std::string_view> sid, const zudovudud::StyleMap* styles_map,
                   const std::set<std::string>* heading_sids) {
  if (!sid || sid->empty()) return false;
  // A template may name its heading styles like contents styles; they stay headings.
  if (heading_sids && heading_sids->count(std::string(*sid))) return false;
  const std::string_view name = style_name(*sid, styles_map);
  if (name.empty()) return false;
  if (patterns::toc_style_name().match(name)) return true;
  if (pyc::contains(name, "目录")) return true;
  return pyc::contains(pyc::lower(name), "table of contents");
}

bool _para_has_toc_field(const xml::Element* p) {
  return p && (is_toc_instruction(p) || xml::find_descendant(p, is_toc_instruction) != nullptr);
}

bool _is_toc_para(const xml::Element* p, const zudovudud::StyleMap* styles_map,
                  const std::set<std::string>* heading_sids) {
  if (zudovudud::is_toc_residue(pyc::strip(_text_of(p)))) return true;
  const std::optional<std::string> sid = _cur_style_id(p);
  if (_is_toc_style(sid, styles_map, heading_sids)) return true;
  return _para_has_toc_field(p);
}

bool _is_heading_para(const xml::Element* p, const zudovudud::StyleMap* styles_map,
                      const std::set<std::string>* heading_sids) {
  const std::optional<std::string> sid = _cur_style_id(p);
  if (!sid || sid->empty()) return false;
  return zudovudud::is_heading_style_id(sid, styles_map, heading_sids) ||
         zudovudud::is_builtin_heading_style(sid, std::nullopt);
}

BodyFlow _body_flow(const xml::Element* root) {
  BodyFlow flow;
  const xml::Element* body = root ? xml::first_child(root, WR + "body") : nullptr;
  if (!body) return flow;
  for (xml::Element* el = xml::first_element(body); el; el = xml::next_element(el)) {
    const FlowKind kind = is_w(el, "p") ? FlowKind::p : is_w(el, "tbl") ? FlowKind::tbl : FlowKind::other;
    flow.push_back({kind, el});
  }
  return flow;
}

bool _has_image(const xml::Element* p) { return p && xml::find_descendant(p, is_image_container) != nullptr; }

bool _has_image_or_toc_field(const xml::Element* p) {
  if (!p) return false;
  if (is_toc_instruction(p)) return true;
  return xml::find_descendant(p, [](const xml::Element* el) {
           return is_image_container(el) || is_toc_instruction(el);
         }) != nullptr;
}

}  // namespace headings_fix
