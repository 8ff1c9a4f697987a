// Heading styles: the level-to-style map of a profile, resolving a wanted
// style id against the document, the requirement a definition states, the
// rewrites of a definition (outline level, indentation, list numbering) and
// its injection into the output's styles part under an id that replaces no
// style of the document's own.
#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "headings_fix/headings_fix.hpp"
#include "headings_fix/internal.hpp"
#include "pyc/errors.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"

namespace headings_fix {

using namespace detail;
using pyc::json::member;

namespace {

// The children of w:style in the schema's sequence (CT_Style).
constexpr std::array<std::string_view, 22> kStyleSeq = {
    "name",       "aliases",        "basedOn", "next",   "link",     "autoRedefine",    "hidden",        "uiPriority",
    "semiHidden", "unhideWhenUsed", "qFormat", "locked", "personal", "personalCompose", "personalReply", "rsid",
    "pPr",        "rPr",            "tblPr",   "trPr",   "tcPr",     "tblStylePr"};

constexpr std::string_view kInjectNotice = "[样式定义注入跳过] ";

void notice(const FixContext& ctx, std::string_view message) {
  if (ctx.err) *ctx.err << kInjectNotice << message << "\n";
}

const std::string& w_style() {
  static const std::string qn = zudovudud::WR + "style";
  return qn;
}

// A definition text parsed: exactly one w:style element of the main
// namespace. Throws pyc::Error("ValueError" or the parser's error) else.
xml::Document parse_style_def(std::string_view text) {
  zudovudud::reg_ns();
  xml::Document d = xml::Document::parse(text, "style definition");
  if (!xml::is(d.root(), w_style()))
    throw pyc::Error("ValueError", "style definition is " + xml::tag(d.root()) + ", not w:style");
  return d;
}

std::string text_error(const std::exception& e) {
  if (const auto* pe = dynamic_cast<const pyc::Error*>(&e)) return pe->kind() + ": " + pe->message();
  return e.what();
}

xml::Element* ensure_style_ppr(xml::Element* style) {
  xml::Element* ppr = xml::first_child(style, names().pPr);
  if (!ppr) {
    ppr = xml::create(style, names().pPr);
    insert_in_sequence(style, ppr, kStyleSeq);
  }
  return ppr;
}

// The level text of step 3: an integer or a real number as the decimal text
// of its integer part, a text unchanged.
std::string level_text(const Json& lvl) {
  if (lvl.is_number_integer() || lvl.is_number_unsigned()) return pyc::str(lvl);
  if (lvl.is_number_float()) return pyc::str(cut(lvl.get<double>()));
  if (lvl.is_string()) return lvl.get<std::string>();
  return pyc::str(lvl);
}

// A style name of a heading of level `n`: "heading n", "标题 n", "headingn",
// "标题n" or "n级标题", trimmed and lower-cased; names of contents styles never.
bool heading_name_of_level(std::optional<std::string_view> name, std::string_view n) {
  const std::string s = pyc::lower(pyc::strip(name.value_or("")));
  if (s.empty() || s.find("toc") != std::string::npos || s.find("目录") != std::string::npos) return false;
  const std::string l(n);
  return s == "heading " + l || s == "标题 " + l || s == "heading" + l || s == "标题" + l || s == l + "级标题";
}

bool same_name(std::optional<std::string_view> a, std::string_view b) {
  const std::string want = pyc::lower(pyc::strip(b));
  return !want.empty() && pyc::lower(pyc::strip(a.value_or(""))) == want;
}

// The document's style `sid` is the entry's own: it has the entry's name or
// a heading name of the entry's level.
bool is_entrys_style(const zudovudud::StyleRecord& rec, const StyleDef& def) {
  if (same_name(rec.name, def.name)) return true;
  return def.level && heading_name_of_level(rec.name, pyc::str(*def.level));
}

// The entry's level: its `level`, else the profile's key read as a number.
std::optional<std::int64_t> entry_level(const Json& entry, std::string_view key) {
  const Json& lv = member(entry, "level");
  if (lv.is_number_integer()) return lv.get<std::int64_t>();
  if (lv.is_number_float() && std::isfinite(lv.get<double>())) return cut(lv.get<double>());
  if (lv.is_string())
    if (auto n = pyc::parse_int(lv.get_ref<const std::string&>())) return n;
  return pyc::parse_int(key);
}

// Removes list numbering from a definition's paragraph properties and from
// the former properties of a tracked change in them.
void drop_numbering(xml::Element* style) {
  const Names& q = names();
  xml::Element* ppr = xml::first_child(style, q.pPr);
  if (!ppr) return;
  for (xml::Element* n : xml::children(ppr, zudovudud::WR + "numPr")) xml::remove(n);
  for (xml::Element* ch : xml::children(ppr, zudovudud::WR + "pPrChange"))
    for (xml::Element* old : xml::children(ch, q.pPr))
      for (xml::Element* n : xml::children(old, zudovudud::WR + "numPr")) xml::remove(n);
}

// Puts a definition's children into the schema's order (templates written
// by other editors do not always keep it); the order of equals is kept and
// names outside the sequence go last.
void schema_order_children(xml::Element* style) {
  std::vector<xml::Element*> kids = xml::elements(style);
  const auto key = [](const xml::Element* c) {
    const int k = seq_position(kStyleSeq, c);
    return k < 0 ? static_cast<int>(kStyleSeq.size()) : k;
  };
  if (std::is_sorted(kids.begin(), kids.end(), [&](auto* a, auto* b) { return key(a) < key(b); })) return;
  std::stable_sort(kids.begin(), kids.end(), [&](auto* a, auto* b) { return key(a) < key(b); });
  for (xml::Element* c : kids) xml::append(style, c);
}

// Gives the definition `style` the id `id`; its w:next that named its
// former id follows. True when the id changed.
bool give_id(xml::Element* style, const std::string& id) {
  const std::string sid_qn = zudovudud::WR + "styleId", next_qn = zudovudud::WR + "next";
  const std::optional<std::string> former = xml::attr(style, sid_qn);
  if (former == id) return false;
  xml::set_attr(style, sid_qn, id);
  if (xml::Element* next = xml::first_child(style, next_qn)) {
    const std::optional<std::string> v = xml::attr(next, names().val);
    if (v && v == former) xml::set_attr(next, names().val, id);
  }
  return true;
}

// The name a definition carries once injected, as the document's style map
// reads it back: its w:name's `val` (null without one), else the id it goes
// under. Unknown when the definition does not read.
struct CarriedName {
  bool known = false;
  bool has_name = false;
  std::optional<std::string> val;
};

CarriedName carried_name(const StyleDef& def) {
  CarriedName out;
  try {
    const xml::Document d = parse_style_def(def.xml);
    out.known = true;
    if (const xml::Element* n = xml::first_child(d.root(), zudovudud::WR + "name")) {
      out.has_name = true;
      out.val = xml::attr(n, names().val);
    }
  } catch (const std::exception&) {
  }
  return out;
}

// The document's style `rec` of id `id` is the definition as a run injected
// it under that id: it carries the definition's name.
bool carries(const zudovudud::StyleRecord& rec, const CarriedName& name, const std::string& id) {
  if (!name.known) return false;
  return name.has_name ? rec.name == name.val : rec.name == id;
}

// The entries of headingStyles that are read: the first kMaxHeadingStyles,
// with a notice on `tell`'s stream (null: none) when there are more.
std::vector<std::pair<std::string, const Json*>> read_entries(const Json& hs, const FixContext* tell) {
  std::vector<std::pair<std::string, const Json*>> out;
  if (!hs.is_object()) return out;
  for (const auto& [key, entry] : hs.items()) {
    if (out.size() == kMaxHeadingStyles) {
      if (tell)
        notice(*tell, "headingStyles: only the first " + pyc::str(static_cast<std::int64_t>(kMaxHeadingStyles)) +
                      " of " + pyc::str(static_cast<std::int64_t>(hs.size())) + " entries are read");
      break;
    }
    out.emplace_back(key, &entry);
  }
  return out;
}

}  // namespace

LevelStyles _style_map_from_profile(const FixContext& ctx, const Json& profile) {
  LevelStyles out;
  for (const auto& [key, entry_ptr] : read_entries(member(profile, "headingStyles"), &ctx)) {
    const Json& entry = *entry_ptr;
    const std::optional<std::int64_t> lvl = pyc::parse_int(key);
    if (!lvl) {
      notice(ctx, "headingStyles key " + pyc::repr(key) + " is not a heading level");
      continue;
    }
    if (!entry.is_object()) {
      notice(ctx, "headingStyles entry " + pyc::repr(key) + " is not a record");
      continue;
    }
    const std::string sid = pyc::json::text_of(member(entry, "styleId"));
    if (!sid.empty()) out[*lvl] = sid;
  }
  return out;
}

NeedDefs _collect_need_defs(const FixContext& ctx, const Json& profile) {
  NeedDefs out;
  // _style_map_from_profile tells of the entries left out.
  for (const auto& [key, entry_ptr] : read_entries(member(profile, "headingStyles"), nullptr)) {
    const Json& entry = *entry_ptr;
    if (!entry.is_object()) continue;  // _style_map_from_profile tells of it
    const std::string sid = pyc::json::text_of(member(entry, "styleId"));
    std::string text = pyc::json::text_of(member(entry, "xml"));
    if (sid.empty() || text.empty()) continue;
    std::string name = pyc::strip(pyc::json::text_of(member(entry, "name")));
    try {
      xml::Document d = parse_style_def(text);
      if (give_id(d.root(), sid)) text = xml::serialize(d.root());
      if (name.empty())
        if (const xml::Element* n = xml::first_child(d.root(), zudovudud::WR + "name"))
          name = xml::attr(n, names().val).value_or("");
      if (const Json& ol = member(entry, "outline_level"); !ol.is_null()) text = inject_outline(text, ol);
      const Json& lv = member(member(profile, "levels"), level_text(member(entry, "level")));
      const Json& type = member(lv, "indent_type");
      const Json& chars = member(lv, "indent_chars");
      if ((type.is_string() && type.get_ref<const std::string&>() == "none") ||
          (chars.is_number() && pyc::json::equals_zero(chars)))
        text = _remove_indent_from_style_xml(text);
    } catch (const std::exception& e) {
      notice(ctx, "headingStyles " + pyc::repr(key) + " (" + sid + "): " + text_error(e));
      continue;
    }
    out.set(sid, StyleDef{std::move(text), std::move(name), entry_level(entry, key)});
  }
  return out;
}

InjectedIds _injected_ids(const zudovudud::StyleMap& doc_styles, const NeedDefs& need_defs) {
  InjectedIds out;
  std::set<std::string> taken;  // ids given to another definition
  for (const auto& [sid, def] : need_defs) taken.insert(sid);
  for (const auto& [sid, def] : need_defs) {
    const CarriedName carried = carried_name(def);
    const zudovudud::StyleRecord* own = doc_styles.get(sid);
    if (!own || is_entrys_style(*own, def) || carries(*own, carried, sid)) {
      out.set(sid, sid);
      continue;
    }
    // The first of "-tpl", "-tpl2", ... that the document lacks or gives to
    // a style of the entry's name, so that the next run finds it again.
    for (int k = 1;; ++k) {
      const std::string fresh = sid + "-tpl" + (k == 1 ? std::string() : pyc::str(std::int64_t{k}));
      if (taken.count(fresh)) continue;
      const zudovudud::StyleRecord* rec = doc_styles.get(fresh);
      if (!rec || same_name(rec->name, def.name) || carries(*rec, carried, fresh)) {
        out.set(sid, fresh);
        taken.insert(fresh);
        break;
      }
    }
  }
  return out;
}

std::string _resolve_heading_style(std::string_view target, const zudovudud::StyleMap* styles_map, const Json& lvl,
                                   const InjectedIds* injected) {
  if (target.empty()) return std::string(target);
  if (injected)
    if (const std::string* id = injected->get(std::string(target))) return *id;
  if (styles_map && styles_map->contains(std::string(target))) return std::string(target);
  if (styles_map) {
    const std::string n = level_text(lvl);
    for (const auto& [sid, rec] : *styles_map)
      if (sid && heading_name_of_level(rec.name, n)) return *sid;
  }
  return std::string(target);
}

std::optional<Json> _style_xml_to_hspec(std::optional<std::string_view> xml_str) {
  if (!xml_str || xml_str->empty()) return std::nullopt;
  xml::Document d;
  try {
    d = parse_style_def(*xml_str);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const Names& q = names();
  Json spec = Json::object();
  if (const xml::Element* rpr = xml::first_child(d.root(), q.rPr)) {
    if (const xml::Element* f = xml::first_child(rpr, q.rFonts)) {
      const std::string ea = xml::attr(f, q.eastAsia).value_or("");
      if (!ea.empty()) spec["zh_font"] = ea;
      std::string latin = xml::attr(f, q.ascii).value_or("");
      if (latin.empty()) latin = xml::attr(f, q.hAnsi).value_or("");
      if (auto en = zudovudud::normalize_en_font(latin)) spec["en_font"] = *en;
    }
    if (const xml::Element* sz = xml::first_child(rpr, q.sz))
      if (auto hp = pyc::parse_int(xml::attr(sz, q.val).value_or(""))) spec["sz"] = *hp;
    if (const xml::Element* b = xml::first_child(rpr, q.b))
      if (zudovudud::on_off_value(xml::attr(b, q.val))) spec["bold"] = true;
  }
  if (const xml::Element* ppr = xml::first_child(d.root(), q.pPr))
    if (const xml::Element* jc = xml::first_child(ppr, q.jc))
      if (const std::string v = xml::attr(jc, q.val).value_or(""); !v.empty()) spec["align"] = _align(Json(v));
  if (spec.empty()) return std::nullopt;
  return spec;
}

std::string inject_outline(std::string_view xml_snippet, const Json& level) {
  xml::Document d = parse_style_def(xml_snippet);
  std::optional<std::int64_t> n;
  if (level.is_number_integer()) n = level.get<std::int64_t>();
  else if (level.is_number_float() && std::isfinite(level.get<double>()) && std::trunc(level.get<double>()) == level.get<double>())
    n = cut(level.get<double>());
  else if (level.is_string()) n = pyc::parse_int(level.get_ref<const std::string&>());
  // A level outside 0 to 9 leaves the definition's own outline level.
  if (!n || *n < 0 || *n > 9) return xml::serialize(d.root());
  xml::Element* ppr = ensure_style_ppr(d.root());
  const std::string qn = zudovudud::WR + "outlineLvl";
  for (xml::Element* o : xml::children(ppr, qn)) xml::remove(o);
  xml::Element* o = xml::create(ppr, qn);
  xml::set_attr(o, names().val, pyc::str(*n == 0 ? std::int64_t{9} : *n - 1));
  insert_in_sequence(ppr, o, kPprSeq);
  return xml::serialize(d.root());
}

std::string _remove_indent_from_style_xml(std::string_view xml_snippet) {
  xml::Document d = parse_style_def(xml_snippet);
  if (xml::Element* ppr = xml::first_child(d.root(), names().pPr))
    if (xml::Element* ind = xml::first_child(ppr, names().ind)) xml::remove(ind);
  return xml::serialize(d.root());
}

StyleDef _minimal_heading_def(std::string_view style_id, std::int64_t level, std::string_view default_para_style) {
  zudovudud::reg_ns();
  const std::string& w = zudovudud::WR;
  xml::Document d = xml::Document::with_root(w_style());
  xml::Element* s = d.root();
  xml::set_attr(s, w + "type", "paragraph");
  xml::set_attr(s, w + "styleId", style_id);
  const std::string name = "heading " + pyc::str(level);
  auto child = [&](xml::Element* parent, const char* local, std::optional<std::string_view> val = std::nullopt) {
    xml::Element* c = xml::sub_element(parent, w + local);
    if (val) xml::set_attr(c, names().val, *val);
    return c;
  };
  child(s, "name", name);
  child(s, "basedOn", default_para_style);
  child(s, "next", default_para_style);
  child(s, "uiPriority", "9");
  child(s, "qFormat");
  xml::Element* ppr = child(s, "pPr");
  child(ppr, "keepNext");
  child(ppr, "keepLines");
  child(ppr, "outlineLvl", pyc::str(level - 1));
  return StyleDef{xml::serialize(s), name, level};
}

std::string _inject_style_defs(const FixContext& ctx, zudovudud::Archive& z, const NeedDefs& need_defs) {
  const std::optional<xml::Document> styles = zudovudud::_read_zip_xml(z, "word/styles.xml");
  return _inject_style_defs(ctx, styles ? styles->root() : nullptr, need_defs);
}

std::string _inject_style_defs(const FixContext& ctx, const xml::Element* styles_root, const NeedDefs& need_defs) {
  zudovudud::reg_ns();
  if (!styles_root) throw pyc::Error("KeyError", "There is no item named 'word/styles.xml' in the archive");
  // The definitions go into a copy: the document's own styles part stays as
  // its other readers know it.
  xml::Document styles = xml::Document::copy_of(styles_root);
  xml::Element* root = styles.root();
  const InjectedIds ids = _injected_ids(zudovudud::styles_from_root(root), need_defs);
  const std::string sid_qn = zudovudud::WR + "styleId";
  for (const auto& [sid, def] : need_defs) {
    xml::Document d;
    try {
      d = parse_style_def(def.xml);
    } catch (const std::exception& e) {
      notice(ctx, sid + ": " + text_error(e));
      continue;
    }
    const std::string& out_id = ids.at(sid);
    xml::Element* el = d.root();
    // The template's id first, so that a w:next naming either follows.
    give_id(el, sid);
    give_id(el, out_id);
    drop_numbering(el);
    schema_order_children(el);
    xml::Element* copy = xml::copy_into(root, el);
    // A replaced style gives its place to the definition, so that a second
    // run over the output keeps the order of the styles part.
    xml::Element* old = nullptr;
    for (xml::Element* s : xml::children(root, w_style()))
      if (xml::attr(s, sid_qn) == out_id) {
        old = s;
        break;
      }
    if (old) {
      xml::insert_before(old, copy);
      xml::remove(old);
    } else {
      xml::append(root, copy);
    }
  }
  return zudovudud::to_doc_xml(root);
}

}  // namespace headings_fix
