// Run- and paragraph-property maps, the style map, style chains, effective
// text properties and the measure reader.
#include <cmath>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pyc/num.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"
#include "zip/zip.hpp"
#include "zudovudud/zudovudud.hpp"

namespace zudovudud {
namespace {

using pyc::json::Json;

Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

bool non_empty(const std::optional<std::string>& v) { return v && !v->empty(); }

// The value of `m[key]` when it is a non-empty string, else null.
const std::string* str_value(const PropMap& m, const char* key) {
  if (!m.is_object()) return nullptr;
  auto it = m.find(key);
  if (it == m.end() || !it->is_string()) return nullptr;
  const std::string& s = it->get_ref<const std::string&>();
  return s.empty() ? nullptr : &s;
}

const std::string kEmpty;

const std::string& first_non_empty(std::initializer_list<const std::string*> values) {
  for (const std::string* v : values)
    if (v) return *v;
  return kEmpty;
}

// Qualified names of the property readers, made once.
struct Names {
  const std::string after = WR + "after";
  const std::string afterAutospacing = WR + "afterAutospacing";
  const std::string afterLines = WR + "afterLines";
  const std::string ascii = WR + "ascii";
  const std::string b = WR + "b";
  const std::string before = WR + "before";
  const std::string beforeAutospacing = WR + "beforeAutospacing";
  const std::string beforeLines = WR + "beforeLines";
  const std::string eastAsia = WR + "eastAsia";
  const std::string firstLine = WR + "firstLine";
  const std::string firstLineChars = WR + "firstLineChars";
  const std::string hAnsi = WR + "hAnsi";
  const std::string hanging = WR + "hanging";
  const std::string hangingChars = WR + "hangingChars";
  const std::string ind = WR + "ind";
  const std::string jc = WR + "jc";
  const std::string left = WR + "left";
  const std::string leftChars = WR + "leftChars";
  const std::string line = WR + "line";
  const std::string lineRule = WR + "lineRule";
  const std::string outlineLvl = WR + "outlineLvl";
  const std::string pPr = WR + "pPr";
  const std::string pStyle = WR + "pStyle";
  const std::string rFonts = WR + "rFonts";
  const std::string spacing = WR + "spacing";
  const std::string sz = WR + "sz";
  const std::string val = WR + "val";
};
const Names& names() {
  static const Names n;
  return n;
}

}  // namespace

bool on_off_value(std::optional<std::string_view> val) {
  if (!val) return true;
  const std::string v = pyc::ascii_lower(*val);
  return !(v == "0" || v == "false" || v == "off");
}

namespace {

// Appends `key` to a map that does not hold it yet, without looking for it.
void put(PropMap& d, const char* key, Json value) {
  d.get_ref<PropMap::object_t&>().emplace_back(key, std::move(value));
}

}  // namespace

PropMap _rpr_to_dict(const xml::Element* rpr) {
  const Names& q = names();
  PropMap d = PropMap::object();
  if (!rpr) return d;
  const xml::Element* rf = xml::first_child(rpr, q.rFonts);
  const xml::Element* sz = xml::first_child(rpr, q.sz);
  const xml::Element* b = xml::first_child(rpr, q.b);
  // A map per paragraph: room for its keys, no more.
  d.get_ref<PropMap::object_t&>().reserve((rf ? 3 : 0) + (sz ? 1 : 0) + (b ? 1 : 0));
  if (rf) {
    put(d, "ascii", opt_json(xml::attr(rf, q.ascii)));
    put(d, "eastAsia", opt_json(xml::attr(rf, q.eastAsia)));
    put(d, "hAnsi", opt_json(xml::attr(rf, q.hAnsi)));
  }
  if (sz) put(d, "sz", opt_json(xml::attr(sz, q.val)));
  if (b) {
    const auto v = xml::attr(b, q.val);
    put(d, "bold", on_off_value(v ? std::optional<std::string_view>(*v) : std::nullopt));
  }
  return d;
}

namespace {

// The indentation keys of a w:ind, in one of the three shapes: a hanging indent
// in characters, else in twips, else the first-line keys. `d` holds none of
// them yet.
void add_indentation(PropMap& d, const xml::Element* ind) {
  const Names& q = names();
  const auto hanging_chars = xml::attr(ind, q.hangingChars);
  if (non_empty(hanging_chars)) {
    put(d, "hangingChars", *hanging_chars);
    const auto left_chars = xml::attr(ind, q.leftChars);
    if (non_empty(left_chars)) put(d, "leftChars", *left_chars);
    return;
  }
  const auto hanging = xml::attr(ind, q.hanging);
  if (non_empty(hanging)) {
    put(d, "hanging", *hanging);
    const auto left = xml::attr(ind, q.left);
    if (non_empty(left)) put(d, "left", *left);
    return;
  }
  put(d, "firstLineChars", opt_json(xml::attr(ind, q.firstLineChars)));
  put(d, "firstLine", opt_json(xml::attr(ind, q.firstLine)));
}

}  // namespace

PropMap _ppr_to_dict(const xml::Element* ppr) {
  const Names& q = names();
  PropMap d = PropMap::object();
  if (!ppr) return d;
  const xml::Element* ind = xml::first_child(ppr, q.ind);
  const xml::Element* sp = xml::first_child(ppr, q.spacing);
  const xml::Element* jc = xml::first_child(ppr, q.jc);
  d.get_ref<PropMap::object_t&>().reserve((ind ? 2 : 0) + (sp ? 4 : 0) + (jc ? 1 : 0));
  if (ind) add_indentation(d, ind);
  if (sp) {
    put(d, "line", opt_json(xml::attr(sp, q.line)));
    put(d, "before", opt_json(xml::attr(sp, q.before)));
    put(d, "after", opt_json(xml::attr(sp, q.after)));
    put(d, "lineRule", opt_json(xml::attr(sp, q.lineRule)));
  }
  if (jc) put(d, "jc", opt_json(xml::attr(jc, q.val)));
  return d;
}

StyleMap styles_from_root(const xml::Element* styles_root) {
  StyleMap styles;
  if (!styles_root) return styles;
  std::optional<std::string> default_para;
  for (const xml::Element* st : xml::children(styles_root, WR + "style")) {
    const std::optional<std::string> sid = xml::attr(st, WR + "styleId");
    StyleRecord rec;
    if (const xml::Element* n = xml::first_child(st, WR + "name")) {
      rec.name = xml::attr(n, WR + "val");
    } else {
      rec.name = sid ? *sid : std::string();
    }
    if (const xml::Element* bo = xml::first_child(st, WR + "basedOn")) rec.basedOn = xml::attr(bo, WR + "val");
    rec.rPr = _rpr_to_dict(xml::first_child(st, WR + "rPr"));
    const xml::Element* ppr = xml::first_child(st, WR + "pPr");
    rec.pPr = _ppr_to_dict(ppr);
    if (const xml::Element* ol = ppr ? xml::first_child(ppr, WR + "outlineLvl") : nullptr)
      rec.outlineLvl = xml::attr(ol, WR + "val");
    if (const xml::Element* np = ppr ? xml::first_child(ppr, WR + "numPr") : nullptr) {
      if (const xml::Element* id = xml::first_child(np, WR + "numId")) rec.numId = xml::attr(id, WR + "val");
      if (const xml::Element* il = xml::first_child(np, WR + "ilvl")) rec.ilvl = xml::attr(il, WR + "val");
    }
    styles.set(sid, std::move(rec));

    // A style without w:type is a paragraph style. w:default is an on/off
    // value (Word writes "1"); when several paragraph styles carry it, the
    // last one is the default.
    const auto type = xml::attr(st, WR + "type");
    const auto marked = xml::attr(st, WR + "default");
    if ((!type || *type == "paragraph") && marked && on_off_value(*marked) && non_empty(sid))
      default_para = sid;
  }
  if (default_para) styles.set_default_paragraph_style(*default_para);
  return styles;
}

StyleMap load_styles(const std::filesystem::path& path) {
  Package package(path);
  return package.styles();
}

namespace {

// A chain's keys with their values, as StyleChains keeps them.
using ChainEntries = std::vector<std::pair<std::string_view, const Json*>>;

bool has_key(const ChainEntries& chain, std::string_view key) {
  for (const auto& entry : chain)
    if (entry.first == key) return true;
  return false;
}

// Appends the values that `rec` gives (neither null nor ""; false counts)
// whose keys `chain` lacks, in the order of the style's map.
void add_values(ChainEntries& chain, const StyleRecord& rec) {
  if (!rec.rPr.is_object()) return;
  for (auto it = rec.rPr.begin(); it != rec.rPr.end(); ++it) {
    const Json& v = it.value();
    if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) continue;
    if (!has_key(chain, it.key())) chain.emplace_back(it.key(), &v);
  }
}

}  // namespace

// A chain is made from its base's: the style's own values first, in the order
// of its map, then those of the base's chain whose keys the style does not
// give, which for a style outside any cycle is exactly the walk from it.
std::size_t StyleChains::derive(const StyleRecord& rec, std::size_t base) {
  Chain own;
  add_values(own, rec);
  if (own.empty()) return base;  // the base's chain, shared
  for (const auto& entry : chains_[base])
    if (!has_key(own, entry.first)) own.push_back(entry);
  chains_.push_back(std::move(own));
  return chains_.size() - 1;
}

const StyleChains::Chain& StyleChains::chain(std::optional<std::string_view> style_id) {
  if (!style_id || style_id->empty()) return chains_[0];
  auto record = [&](std::string_view id) { return styles_.get(std::string(id)); };
  const std::size_t n = resolve_based_on(
      *style_id, index_, [&](std::string_view id) { return record(id) != nullptr; },
      [&](std::string_view id) -> std::optional<std::string_view> {
        const StyleRecord* rec = record(id);
        if (!rec->basedOn) return std::nullopt;
        return std::string_view(*rec->basedOn);
      },
      [&](std::string_view id, std::size_t base) { return derive(*record(id), base); },
      [&](const std::vector<std::string_view>& cycle) {
        Chain walked;
        for (std::string_view id : cycle) add_values(walked, *record(id));
        chains_.push_back(std::move(walked));
        return chains_.size() - 1;
      });
  return chains_[n];
}

PropMap StyleChains::rpr(std::optional<std::string_view> style_id) {
  PropMap out = PropMap::object();
  for (const auto& [key, value] : chain(style_id)) out[std::string(key)] = *value;
  return out;
}

const Json* StyleChains::value(std::optional<std::string_view> style_id, std::string_view key) {
  for (const auto& [k, v] : chain(style_id))
    if (k == key) return v;
  return nullptr;
}

PropMap _style_chain_rpr(std::optional<std::string_view> style_id, const StyleMap& styles) {
  return StyleChains(styles).rpr(style_id);
}

void effective_text_props(std::vector<ParaRecord>& paras, const StyleMap& styles) {
  StyleChains chains(styles);
  const std::string& fallback = styles.default_paragraph_style();
  // A chain's value when it is a non-empty string.
  auto chain_str = [&](const std::string& sid, std::string_view key) -> const std::string* {
    const Json* v = chains.value(sid, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
  };
  for (ParaRecord& rec : paras) {
    const std::string& sid = (rec.style && !rec.style->empty()) ? *rec.style : fallback;
    rec.eff_sz = first_non_empty({str_value(rec.rpr, "sz"), chain_str(sid, "sz")});
    rec.eff_font = first_non_empty(
        {str_value(rec.rpr, "eastAsia"), chain_str(sid, "eastAsia"), chain_str(sid, "ascii")});
  }
}

// --- effective paragraph formatting -------------------------------------------

namespace {

enum Property : std::size_t { kJc, kLine, kBefore, kAfter, kInd, kOutline };

// Whether the w: attribute `local` of `el` has a non-empty value.
bool has_value(const xml::Element* el, std::string_view local) {
  std::string scratch;
  const std::optional<std::string_view> v = xml::attr_view(el, W, local, scratch);
  return v && !v->empty();
}

// The elements of a w:pPr that state each property, or null.
ParaFormats::Levels stated_by(const xml::Element* ppr) {
  ParaFormats::Levels out{};
  if (!ppr) return out;
  if (const xml::Element* jc = xml::first_child(ppr, W, "jc"); jc && has_value(jc, "val")) out[kJc] = jc;
  if (const xml::Element* sp = xml::first_child(ppr, W, "spacing")) {
    if (has_value(sp, "line")) out[kLine] = sp;
    if (has_value(sp, "before") || has_value(sp, "beforeLines") || has_value(sp, "beforeAutospacing"))
      out[kBefore] = sp;
    if (has_value(sp, "after") || has_value(sp, "afterLines") || has_value(sp, "afterAutospacing")) out[kAfter] = sp;
  }
  if (const xml::Element* ind = xml::first_child(ppr, W, "ind")) {
    if (has_value(ind, "hangingChars") || has_value(ind, "hanging") || has_value(ind, "firstLineChars") ||
        has_value(ind, "firstLine"))
      out[kInd] = ind;
  }
  if (const xml::Element* ol = xml::first_child(ppr, W, "outlineLvl"); ol && has_value(ol, "val")) out[kOutline] = ol;
  return out;
}

// The space before or after that a w:spacing states, under `key` (twips) or
// `lines_key` (hundredths of a line): nothing when Word spaces the paragraph
// itself (automatic spacing); else its lines when it gives them, since Word
// uses them over the twips it writes beside them; else its twips.
void add_space(PropMap& d, const char* key, const char* lines_key, const xml::Element* sp, const std::string& twips,
               const std::string& lines, const std::string& autospacing) {
  const auto automatic = xml::attr(sp, autospacing);
  if (non_empty(automatic) && on_off_value(*automatic)) return;
  if (auto v = xml::attr(sp, lines); non_empty(v)) {
    put(d, lines_key, std::move(*v));
    return;
  }
  if (auto v = xml::attr(sp, twips); non_empty(v)) put(d, key, std::move(*v));
}

}  // namespace

ParaFormats::ParaFormats(const StyleMap& styles, const xml::Element* styles_root) : styles_(styles) {
  if (!styles_root) return;
  const Names& q = names();
  // As in the style map, a later style of a repeated id replaces the earlier.
  for (const xml::Element* st : xml::children(styles_root, WR + "style")) {
    const std::optional<std::string> sid = xml::attr(st, WR + "styleId");
    if (sid) ppr_[*sid] = xml::first_child(st, q.pPr);
  }
  if (const xml::Element* dd = xml::first_child(styles_root, WR + "docDefaults"))
    if (const xml::Element* pd = xml::first_child(dd, WR + "pPrDefault")) defaults_ = stated_by(xml::first_child(pd, q.pPr));
}

// A style's chain takes each property from the style itself, else from its
// base's chain.
const ParaFormats::Levels& ParaFormats::chain(std::string_view style_id) {
  auto own = [&](std::string_view id) {
    auto it = ppr_.find(std::string(id));
    return stated_by(it == ppr_.end() ? nullptr : it->second);
  };
  const std::size_t n = resolve_based_on(
      style_id, index_, [&](std::string_view id) { return styles_.get(std::string(id)) != nullptr; },
      [&](std::string_view id) -> std::optional<std::string_view> {
        const StyleRecord* rec = styles_.get(std::string(id));
        if (!rec->basedOn) return std::nullopt;
        return std::string_view(*rec->basedOn);
      },
      [&](std::string_view id, std::size_t base) {
        Levels levels = own(id);
        if (levels == Levels{}) return base;  // the base's chain, shared
        for (std::size_t k = 0; k < levels.size(); ++k)
          if (!levels[k]) levels[k] = chains_[base][k];
        chains_.push_back(levels);
        return chains_.size() - 1;
      },
      [&](const std::vector<std::string_view>& cycle) {
        Levels walked{};
        for (std::string_view id : cycle) {
          const Levels levels = own(id);
          for (std::size_t k = 0; k < levels.size(); ++k)
            if (!walked[k]) walked[k] = levels[k];
        }
        chains_.push_back(walked);
        return chains_.size() - 1;
      });
  return chains_[n];
}

PropMap ParaFormats::of(const xml::Element* p) {
  const Names& q = names();
  const xml::Element* ppr = p ? xml::first_child(p, W, "pPr") : nullptr;
  Levels levels = stated_by(ppr);
  std::optional<std::string> sid;
  if (const xml::Element* ps = ppr ? xml::first_child(ppr, W, "pStyle") : nullptr) sid = xml::attr(ps, W, "val");
  const Levels& style = chain(non_empty(sid) ? std::string_view(*sid) : std::string_view(styles_.default_paragraph_style()));
  for (std::size_t k = 0; k < levels.size(); ++k) {
    if (!levels[k]) levels[k] = style[k];
    if (!levels[k]) levels[k] = defaults_[k];
  }

  // The keys in the order of _ppr_to_dict.
  PropMap d = PropMap::object();
  // Room for the most keys each level gives, no more: a document holds a map per paragraph.
  d.get_ref<PropMap::object_t&>().reserve((levels[kInd] ? 2 : 0) + (levels[kLine] ? 2 : 0) + (levels[kBefore] ? 1 : 0) +
                                          (levels[kAfter] ? 1 : 0) + (levels[kJc] ? 1 : 0) +
                                          (levels[kOutline] ? 1 : 0));
  if (levels[kInd]) add_indentation(d, levels[kInd]);
  if (levels[kLine]) put(d, "line", *xml::attr(levels[kLine], q.line));
  if (levels[kBefore])
    add_space(d, "before", "beforeLines", levels[kBefore], q.before, q.beforeLines, q.beforeAutospacing);
  if (levels[kAfter]) add_space(d, "after", "afterLines", levels[kAfter], q.after, q.afterLines, q.afterAutospacing);
  if (levels[kLine]) put(d, "lineRule", opt_json(xml::attr(levels[kLine], q.lineRule)));
  if (levels[kJc]) put(d, "jc", *xml::attr(levels[kJc], q.val));
  if (levels[kOutline]) put(d, "outlineLvl", *xml::attr(levels[kOutline], q.val));
  return d;
}

std::vector<PropMap> effective_para_props(const std::vector<const xml::Element*>& paras, ParaFormats& formats) {
  std::vector<PropMap> out;
  out.reserve(paras.size());
  for (const xml::Element* p : paras) out.push_back(formats.of(p));
  return out;
}

std::vector<PropMap> effective_para_props(const xml::Element* root, ParaFormats& formats) {
  std::vector<PropMap> out;
  if (!root) return out;
  // Every w:p in document order, as the listing walks them; the property
  // elements hold no paragraphs, so their subtrees (a run's properties are
  // most of a document's elements) are not walked.
  const std::string_view w_ns = std::string_view(WR).substr(1, WR.size() - 2);
  const xml::Element* el = root;
  while (el) {
    bool descend = true;
    if (const std::string_view n = xml::local_name(el); n.size() <= 7 && xml::in_namespace(el, w_ns)) {
      switch (n.size()) {
        case 1:
          if (n == "p") out.push_back(formats.of(el));
          descend = n != "t";
          break;
        case 3:
          descend = n != "rPr" && n != "pPr";
          break;
        case 4:
          descend = n != "tcPr" && n != "trPr";
          break;
        case 5:
          descend = n != "tblPr";
          break;
        case 7:
          descend = n != "tblGrid";
          break;
        default:
          break;
      }
    }
    const xml::Element* next = descend ? xml::first_element(el) : nullptr;
    while (!next && el && el != root) {
      next = xml::next_element(el);
      if (!next) el = xml::parent(el);
    }
    if (el == root && !next) break;
    el = next;
  }
  return out;
}

pyc::json::Json to_json(const ParaRecord& rec) {
  Json j = Json::object();
  j["text"] = rec.text;
  j["style"] = opt_json(rec.style);
  j["rpr"] = rec.rpr;
  j["pPr"] = rec.pPr;
  j["in_table"] = rec.in_table;
  j["in_toc"] = rec.in_toc;
  if (rec.eff_sz) j["eff_sz"] = *rec.eff_sz;
  if (rec.eff_font) j["eff_font"] = *rec.eff_font;
  return j;
}

// --- measures ----------------------------------------------------------------

namespace {
const pyc::re::Pattern& measure_re() {
  static const pyc::re::Pattern p{R"(^(-?[0-9]+(?:\.[0-9]+)?)(mm|cm|in|pt|pc|pi)?$)"};
  return p;
}
}  // namespace

// Listed with the module's other patterns (paragraphs.cpp).
const pyc::re::Pattern& _measure_pattern() { return measure_re(); }

std::optional<double> read_measure(std::optional<std::string_view> value, Unit native) {
  if (!value) return std::nullopt;
  // XML white space around a value is not part of it.
  std::string_view v = *value;
  auto xml_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!v.empty() && xml_space(v.front())) v.remove_prefix(1);
  while (!v.empty() && xml_space(v.back())) v.remove_suffix(1);
  const auto m = measure_re().fullmatch(v);
  if (!m) return std::nullopt;
  const auto number = pyc::parse_float(m->group(1));
  if (!number) return std::nullopt;
  const double x = *number;
  const std::string_view unit = m->group(2);
  if (unit.empty()) return x;
  // Native units per point and per inch; centimetres and millimetres go
  // through the inch of 2.54 cm.
  double per_pt = 8, per_in = 576;
  if (native == Unit::Twip) {
    per_pt = 20;
    per_in = 1440;
  } else if (native == Unit::HalfPoint) {
    per_pt = 2;
    per_in = 144;
  }
  double out;
  if (unit == "pt") {
    out = x * per_pt;
  } else if (unit == "in") {
    out = x * per_in;
  } else if (unit == "pc" || unit == "pi") {
    out = x * (12 * per_pt);
  } else if (unit == "cm") {
    out = (x * per_in) / 2.54;
  } else {  // mm
    out = (x * per_in) / 25.4;
  }
  if (!std::isfinite(out)) return std::nullopt;
  return out;
}

}  // namespace zudovudud
