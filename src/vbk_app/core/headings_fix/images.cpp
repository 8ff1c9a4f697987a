// Image layout: the width of the text area, floating pictures made inline,
// oversized pictures fitted to the text width, the paragraph format of
// image-only paragraphs, single line spacing for paragraphs that hold an
// inline drawing, and the image pass that applies them.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

#include "headings_fix/content_patterns.hpp"
#include "headings_fix/headings_fix.hpp"
#include "headings_fix/internal.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"
#include "zudovudud/walk_below.hpp"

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

// The drawing's wp:inline or wp:anchor: its first direct child of either.
xml::Element* drawing_container(const xml::Element* drawing_el) {
  for (xml::Element* c : xml::elements(drawing_el))
    if (xml::is(c, zudovudud::WPR + "inline") || xml::is(c, zudovudud::WPR + "anchor")) return c;
  return nullptr;
}

// The size of a container's wp:extent as it reads.
enum class SizeRead { absent, readable, unreadable };
struct ExtentSize {
  SizeRead state = SizeRead::absent;  // absent: no extent, or cx or cy missing or empty
  std::int64_t cx = 0, cy = 0;
  xml::Element* extent = nullptr;
};
ExtentSize extent_size(const xml::Element* container) {
  ExtentSize out;
  out.extent = container ? xml::first_child(container, zudovudud::WPR + "extent") : nullptr;
  if (!out.extent) return out;
  const std::optional<std::string> cx = xml::attr(out.extent, "cx");
  const std::optional<std::string> cy = xml::attr(out.extent, "cy");
  if (!cx || cx->empty() || !cy || cy->empty()) return out;
  const std::optional<std::int64_t> x = pyc::parse_int(*cx), y = pyc::parse_int(*cy);
  if (!x || !y) {
    out.state = SizeRead::unreadable;
    return out;
  }
  out.state = SizeRead::readable;
  out.cx = *x;
  out.cy = *y;
  return out;
}

// The direct children named `qn` of each element of `level`, in order.
std::vector<xml::Element*> children_of_all(const std::vector<xml::Element*>& level, const std::string& qn) {
  std::vector<xml::Element*> out;
  for (const xml::Element* e : level)
    for (xml::Element* c : xml::children(e, qn)) out.push_back(c);
  return out;
}

// A plain picture: the container's a:graphic holds an a:graphicData of the
// picture URI with a pic:pic in it. A group, canvas, shape, chart, SmartArt
// diagram or ink is none.
bool holds_plain_picture(const xml::Element* container) {
  const xml::Element* graphic = container ? xml::first_child(container, zudovudud::AR + "graphic") : nullptr;
  const xml::Element* data = graphic ? xml::first_child(graphic, zudovudud::AR + "graphicData") : nullptr;
  return data && xml::attr(data, "uri") == zudovudud::PIC && xml::first_child(data, zudovudud::PICR + "pic");
}

// True when `p` lies inside a drawing or VML object: a text box's paragraph.
bool inside_object(const xml::Element* p) {
  for (const xml::Element* a = xml::parent(p); a; a = xml::parent(a))
    if (is_w(a, "drawing") || is_w(a, "pict")) return true;
  return false;
}

// The objects of a paragraph's own content (not inside a text box anchored in
// it, an alternate content's fallback copy, a tracked deletion or a move
// away): its w:drawing elements, in document order, and whether it holds VML
// or an embedded object (w:pict, w:object).
struct OwnObjects {
  std::vector<xml::Element*> drawings;
  bool vml_or_object = false;
};
OwnObjects own_objects(const xml::Element* p) {
  OwnObjects out;
  zudovudud::walk_own_content(p, [&](const xml::Element* el) {
    if (!xml::in_namespace(el, zudovudud::W)) return true;
    const std::string_view n = xml::local_name(el);
    if (n == "drawing") {
      out.drawings.push_back(const_cast<xml::Element*>(el));
      return false;
    }
    if (n == "pict" || n == "object") {
      out.vml_or_object = true;
      return false;
    }
    return true;
  });
  return out;
}

// True when the paragraph's line spacing is exact: by the rule of its own
// w:spacing, or, where that states no line, by the rule its style chain or
// the document defaults give (read through `formats`; null: not read).
bool exact_line(const xml::Element* p, zudovudud::ParaFormats* formats) {
  const Names& q = names();
  const xml::Element* ppr = xml::first_child(p, q.pPr);
  const xml::Element* sp = ppr ? xml::first_child(ppr, q.spacing) : nullptr;
  if (sp && xml::attr(sp, q.lineRule) == "exact") return true;
  if (!formats || (sp && xml::attr(sp, q.line))) return false;
  return member(formats->of(p), "lineRule") == "exact";
}

// Writes single automatic line spacing (w:lineRule auto, w:line 240) on the
// paragraph's own w:spacing, its other attributes kept.
void write_single_line(xml::Element* p) {
  const Names& q = names();
  xml::Element* sp = own_ppr_child(p, q.spacing);
  xml::set_attr(sp, q.lineRule, "auto");
  xml::set_attr(sp, q.line, "240");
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
  xml::Element* jc = own_ppr_child(p, q.jc);
  if (xml::attr(jc, q.val) != "center") {
    xml::set_attr(jc, q.val, "center");
    changed = true;
  }
  xml::Element* ppr = xml::parent(jc);

  // Exact spacing clips a picture taller than the line: its own, or one that
  // the paragraph only inherits from its style chain or the defaults.
  if (exact_line(p, formats)) {
    write_single_line(p);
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

bool _scale_oversized_drawing(xml::Element* drawing_el, std::int64_t max_width_emu, xml::Element* container) {
  if (!container) container = drawing_container(drawing_el);
  if (!container) return false;
  const ExtentSize size = extent_size(container);
  if (size.state != SizeRead::readable) return false;
  if (size.cx <= max_width_emu || size.cx <= 0) return false;
  // The height as width × (limit / width) gives it, cut toward zero.
  const double scale = static_cast<double>(max_width_emu) / static_cast<double>(size.cx);
  const std::string new_cx = pyc::str(max_width_emu);
  const std::string new_cy = pyc::str(pyc::trunc_int(static_cast<double>(size.cy) * scale));
  xml::set_attr(size.extent, "cx", new_cx);
  xml::set_attr(size.extent, "cy", new_cy);
  if (xml::Element* eff = xml::first_child(container, zudovudud::WPR + "effectExtent"))
    for (const char* side : {"l", "t", "r", "b"}) xml::set_attr(eff, side, "0");
  // A picture's own size follows its extent; charts, shapes and text boxes
  // have no such chain and keep their inner sizes.
  std::vector<xml::Element*> level = xml::children(container, zudovudud::AR + "graphic");
  for (const std::string& qn : {zudovudud::AR + "graphicData", zudovudud::PICR + "pic", zudovudud::PICR + "spPr",
                                zudovudud::AR + "xfrm", zudovudud::AR + "ext"})
    level = children_of_all(level, qn);
  for (xml::Element* ext : level) {
    xml::set_attr(ext, "cx", new_cx);
    xml::set_attr(ext, "cy", new_cy);
  }
  return true;
}

std::vector<Change> _normalize_images(xml::Element* root, const Json& profile,
                                      const std::unordered_set<const xml::Element*>* skip_paras,
                                      zudovudud::ParaFormats* formats) {
  zudovudud::reg_ns();
  std::vector<Change> out;
  if (!root) return out;
  const std::int64_t max_width = _text_area_width_emu(root, profile);
  // Listed before anything moves, in one walk: the paragraphs, and those
  // that hold a picture (every paragraph above a picture container).
  std::vector<xml::Element*> paras;
  std::unordered_set<const xml::Element*> with_image;
  for (xml::Element* el : xml::iter(root)) {
    if (is_w(el, "p")) {
      paras.push_back(el);
    } else if (is_image_container(el)) {
      for (const xml::Element* a = xml::parent(el); a; a = xml::parent(a))
        if (is_w(a, "p") && !with_image.insert(a).second) break;
    }
  }
  for (xml::Element* p : paras) {
    if (skip_paras && skip_paras->count(p)) continue;
    if (!with_image.count(p)) continue;
    std::vector<std::string> labels;
    const OwnObjects own = own_objects(p);
    // Only plain pictures are converted or shrunk: a group, canvas, shape or
    // chart keeps its layout, and so does what a text box holds. A floating
    // picture goes inline only where it is alone: no text in its paragraph
    // (a text box's included) and no other object whose arrangement with it
    // would break.
    if (!inside_object(p)) {
      std::vector<xml::Element*> pictures;
      bool other_object = own.vml_or_object;
      for (xml::Element* d : own.drawings) {
        if (holds_plain_picture(drawing_container(d))) pictures.push_back(d);
        else other_object = true;
      }
      const bool alone = !other_object && pyc::is_blank(_text_of(p));
      for (xml::Element* d : pictures) {
        // A size that does not read leaves its drawing exactly as it is.
        if (extent_size(drawing_container(d)).state == SizeRead::unreadable) continue;
        if (alone && _convert_anchor_to_inline(d)) labels.emplace_back("浮动→内嵌");
        if (_scale_oversized_drawing(d, max_width)) labels.emplace_back("超宽缩放");
      }
      if (_normalize_image_para_format(p, formats)) labels.emplace_back("段落格式归一化");
    }
    // Exact spacing clips an inline drawing wherever it stands.
    const bool holds_inline = std::any_of(own.drawings.begin(), own.drawings.end(), [](const xml::Element* d) {
      const xml::Element* c = drawing_container(d);
      return c && xml::is(c, zudovudud::WPR + "inline");
    });
    if (holds_inline && exact_line(p, formats)) {
      write_single_line(p);
      labels.emplace_back("固定行距→单倍行距");
    }
    if (labels.empty()) continue;
    std::string text = pyc::cp_prefix(pyc::strip(_text_of(p)), 40);
    if (text.empty()) text = "（图片段落）";
    const std::string joined = pyc::join(labels, " / ");
    Change c;
    c.rec = change_record("image", std::move(text), 0, "原始图片格式", joined, joined, 0.9);
    c.para = p;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace headings_fix
