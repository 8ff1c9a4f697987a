// The paragraph listing and the table-of-contents tests.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "pyc/beside.hpp"
#include "pyc/num.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"
#include "zudovudud/headings_patterns.hpp"
#include "zudovudud/sections.hpp"
#include "zudovudud/walk_below.hpp"
#include "zudovudud/zudovudud.hpp"

namespace zudovudud {

const pyc::re::Pattern& _measure_pattern();  // styles.cpp

namespace {

using pyc::re::Pattern;

// --- patterns ------------------------------------------------------------------

// A table-of-contents entry: a heading number, a short title without full
// stops, a leader of dots or ellipses, a page number.
const Pattern& toc_line_re() {
  static const Pattern p{
      R"(^\s*(?:第[一二三四五六七八九十百千\d]+[章篇节]|[\d]+(?:\.[\d]+){0,3})[^\.…]{0,80}?[\.…]{3,}\s*\d{1,4}\s*$)"};
  return p;
}
// The TOC field's name in a field instruction.
const Pattern& toc_field_re() {
  static const Pattern p{R"(\bTOC\b)", pyc::re::I};
  return p;
}
// Style ids such as "TOC1", "toc 2".
const Pattern& toc_style_id_re() {
  static const Pattern p{R"(^toc\s*\d*$)", pyc::re::I};
  return p;
}
// Style names such as "toc 1".
const Pattern& toc_style_name_re() {
  static const Pattern p{R"(^toc\b)", pyc::re::I};
  return p;
}
// A TC field's name left in the text.
const Pattern& residue_tc_re() {
  static const Pattern p{R"(TC\s)"};
  return p;
}
// A field's \l switch left in the text.
const Pattern& residue_switch_re() {
  static const Pattern p{R"(\\l[\s"])"};
  return p;
}
// A numbered TOC entry whose tab leader was lost: "1.1 研究背景3".
const Pattern& residue_entry_re() {
  static const Pattern p{
      R"(^(?:\d+(?:\.\d+)*|第[一二三四五六七八九十百千\d]+[章篇节])\s+[^\d\s].*?(?<!\d)\d{1,3}\s*$)"};
  return p;
}
// A title, then leader characters or white space, then a page number in Arabic
// or Roman numerals at the end: the split that _toc_tail_split makes by hand.
const Pattern& toc_tail_re() {
  static const Pattern p{
      R"(^(.*?)([\s.．…⋯‥·・•‧_\-—–－]*)((?<!\d)\d{1,4}|(?<![A-Za-z])(?:[IVXLC]{1,7}|[ivxlc]{1,7})|[\u2160-\u217f])\s*$)"};
  return p;
}

// --- tree helpers ----------------------------------------------------------------

// Visits `root` and every element below it in document order: enter(el) on the
// way down, leave(el) after its subtree. An enter that returns false for an
// element passes over what lies below it.
template <class Enter, class Leave>
void preorder(const xml::Element* root, Enter&& enter, Leave&& leave) {
  if (!root) return;
  const xml::Element* el = root;
  for (;;) {
    bool descend = true;
    if constexpr (std::is_same_v<decltype(enter(el)), bool>) {
      descend = enter(el);
    } else {
      enter(el);
    }
    if (const xml::Element* child = descend ? xml::first_element(el) : nullptr) {
      el = child;
      continue;
    }
    for (;;) {
      leave(el);
      if (el == root) return;
      if (const xml::Element* next = xml::next_element(el)) {
        el = next;
        break;
      }
      el = xml::parent(el);
    }
  }
}

// True when `el` is the WordprocessingML element `local`.
bool is_w(const xml::Element* el, std::string_view local) {
  return xml::is_named(el, W, local);
}

// True when some element below the run is a w:drawing or a w:pict.
bool holds_picture(const xml::Element* run) {
  return xml::find_descendant(run, [](const xml::Element* el) { return is_w(el, "drawing") || is_w(el, "pict"); });
}

// True when the run has a w:t child with text.
bool holds_text(const xml::Element* run) {
  for (const xml::Element* t = xml::first_child(run, WR + "t"); t; t = xml::next_element(t)) {
    if (is_w(t, "t") && !xml::text(t).empty()) return true;
  }
  return false;
}

// True when `el` makes its paragraph an image paragraph: a DrawingML or VML
// container, or a VML image or shape of any namespace (an embedded object).
bool is_image_element(const xml::Element* el) {
  if (is_w(el, "drawing") || is_w(el, "pict")) return true;
  const std::string_view local = xml::local_name(el);
  return (local == "imagedata" || local == "shape") && !xml::ns_uri(el).empty();
}

// Visits the elements below `p` in document order, leaving out what lies
// inside a text box (w:txbxContent) anchored in it: that text belongs to the
// text box's own paragraphs.
template <class Visit>
void own_elements(const xml::Element* p, Visit&& visit) {
  walk_below(p, [&](const xml::Element* el) {
    visit(el);
    return !is_w(el, "txbxContent");
  });
}

// True when a w:instrText at `p` or below names the TOC field.
bool has_toc_field(const xml::Element* p) {
  auto names_toc = [](const xml::Element* el) {
    if (!is_w(el, "instrText")) return false;
    const std::string t = xml::text(el);
    return !t.empty() && toc_field_re().search(t).has_value();
  };
  return names_toc(p) || xml::find_descendant(p, names_toc) != nullptr;
}

// An outline level as written: 0 to 9, nullopt for anything else (Word
// passes over a value it cannot read).
std::optional<int> outline_value(const std::optional<std::string>& val) {
  if (!val) return std::nullopt;
  const std::optional<std::int64_t> v = pyc::parse_int(*val);
  if (!v || *v < 0 || *v > 9) return std::nullopt;
  return static_cast<int>(*v);
}

// The outline level of each paragraph style through its basedOn chain,
// made once per style for one listing.
class OutlineLevels {
 public:
  explicit OutlineLevels(const StyleMap* styles) : styles_(styles) {}

  // The level that the paragraph with own w:pPr `ppr` and style `sid` takes;
  // nullopt for body text.
  std::optional<int> of(const xml::Element* ppr, const std::optional<std::string>& sid) {
    std::optional<int> level;
    if (const xml::Element* ol = ppr ? xml::first_child(ppr, WR + "outlineLvl") : nullptr)
      level = outline_value(xml::attr(ol, WR + "val"));
    if (!level) {
      const std::string id = sid && !sid->empty() ? *sid : styles_ ? styles_->default_paragraph_style() : "";
      level = chain(id);
    }
    if (level && *level > 8) return std::nullopt;
    return level;
  }

 private:
  std::optional<int> chain(const std::string& id) {
    if (id.empty()) return std::nullopt;
    if (auto it = memo_.find(id); it != memo_.end()) return it->second;
    std::optional<int> level;
    std::set<std::string> seen;
    for (std::string cur = id; !cur.empty() && seen.insert(cur).second;) {
      const StyleRecord* rec = styles_ ? styles_->get(cur) : nullptr;
      if (!rec) break;
      if ((level = outline_value(rec->outlineLvl))) break;
      cur = rec->basedOn.value_or("");
    }
    // A built-in heading style that the styles part does not define (or
    // defines without its level) keeps Word's level for it.
    if (!level) level = builtin_level(id);
    memo_.emplace(id, level);
    return level;
  }

  std::optional<int> builtin_level(const std::string& id) const {
    const StyleRecord* rec = styles_ ? styles_->get(id) : nullptr;
    const std::string name = rec && rec->name ? pyc::lower(*rec->name) : "";
    if (is_builtin_heading_style(id, std::nullopt) && id.size() == 8 && id.back() >= '1' && id.back() <= '9')
      return id.back() - '1';
    if (!name.empty() && is_builtin_heading_style(std::nullopt, name)) return name.back() - '1';
    return std::nullopt;
  }

  const StyleMap* styles_;
  std::unordered_map<std::string, std::optional<int>> memo_;
};

// `formats` false leaves the record's rpr and pPr empty.
ParaRecord make_record(const xml::Element* p, bool in_table, const StyleMap* styles_map, OutlineLevels& outlines,
                       bool formats) {
  static const std::string ppr_qn = WR + "pPr";
  static const std::string pstyle_qn = WR + "pStyle";
  static const std::string rpr_qn = WR + "rPr";
  static const std::string val_qn = WR + "val";
  ParaRecord rec;
  // One walk over the paragraph's own content: its text node by node, the
  // run that stands for it (the first without a picture that shows text,
  // else the first without a picture; a run of only a field character, a
  // comment reference or a break says nothing about the size of the visible
  // text) and whether it holds an image.
  const xml::Element* first_plain = nullptr;
  const xml::Element* with_text = nullptr;
  own_elements(p, [&](const xml::Element* el) {
    // Each name read once; an image element has one of four local names.
    const std::string_view n = xml::local_name(el);
    const bool w = (n == "t" || n == "r") && xml::in_namespace(el, W);
    if (w && n == "t") {
      std::string scratch;
      const std::string_view t = xml::text_view(el, scratch);
      if (t.empty()) return;
      if (!rec.text.empty()) rec.text_breaks.push_back(rec.text.size());
      rec.text += t;
    } else if (w) {
      if (!formats || with_text || holds_picture(el)) return;
      if (!first_plain) first_plain = el;
      if (holds_text(el)) with_text = el;
    } else if (!rec.has_image && (n == "drawing" || n == "pict" || n == "imagedata" || n == "shape") &&
               is_image_element(el)) {
      rec.has_image = true;
    }
  });
  if (const xml::Element* ppr = xml::first_child(p, ppr_qn)) {
    if (const xml::Element* ps = xml::first_child(ppr, pstyle_qn)) rec.style = xml::attr(ps, val_qn);
    if (formats) rec.pPr = _ppr_to_dict(ppr);
  }
  rec.outline_level = outlines.of(xml::first_child(p, ppr_qn), rec.style);
  const xml::Element* run = with_text ? with_text : first_plain;
  if (formats) rec.rpr = _rpr_to_dict(run ? xml::first_child(run, rpr_qn) : nullptr);
  rec.in_table = in_table;
  rec.in_toc = _para_in_toc(p, rec.text, rec.style, styles_map);
  rec.heading_style = is_heading_style_id(rec.style, styles_map);
  return rec;
}

// The fields open at a point of the document, for telling which paragraphs
// lie inside a table-of-contents field. Word writes a complex field as
// fldChar begin, instrText pieces, fldChar separate, the result, fldChar
// end, and its result may run over many paragraphs; fields nest (the
// PAGEREF of each contents entry inside the TOC field).
class TocFieldTracker {
 public:
  // Takes one element met in document order; true when it opens a
  // table-of-contents field, so that the paragraph holding it lies inside one.
  bool see(const xml::Element* el) {
    if (is_w(el, "fldChar")) {
      static const std::string type_qn = WR + "fldCharType";
      const std::string type = xml::attr(el, type_qn).value_or("");
      if (type == "begin") {
        fields_.push_back(Field{});
      } else if (!fields_.empty() && (type == "separate" || type == "end")) {
        const bool opened = decide(fields_.back());
        if (type == "end") {
          if (fields_.back().toc) --toc_open_;
          fields_.pop_back();
        }
        return opened;
      }
    } else if (is_w(el, "instrText")) {
      if (!fields_.empty() && !fields_.back().decided) fields_.back().instr += xml::text(el);
    } else if (is_w(el, "fldSimple")) {
      static const std::string instr_qn = WR + "instr";
      return names_toc(xml::attr(el, instr_qn).value_or(""));
    }
    return false;
  }
  // True while a table-of-contents field is open.
  bool inside() const { return toc_open_ > 0; }

 private:
  struct Field {
    std::string instr;
    bool decided = false;
    bool toc = false;
  };
  // The field's name is the first word of its instruction.
  static bool names_toc(std::string_view instr) {
    const std::vector<std::string> words = pyc::split(instr, 1);
    return !words.empty() && pyc::upper(words.front()) == "TOC";
  }
  bool decide(Field& f) {
    if (f.decided) return false;
    f.decided = true;
    f.toc = names_toc(f.instr);
    if (f.toc) ++toc_open_;
    return f.toc;
  }
  std::vector<Field> fields_;
  int toc_open_ = 0;
};

// True when `sdt` is a content control that Word made for a table of
// contents (its building-block gallery is "Table of Contents").
bool is_toc_control(const xml::Element* sdt) {
  static const std::string pr_qn = WR + "sdtPr", obj_qn = WR + "docPartObj", gallery_qn = WR + "docPartGallery",
                           val_qn = WR + "val";
  const xml::Element* gallery = xml::first_child(xml::first_child(xml::first_child(sdt, pr_qn), obj_qn), gallery_qn);
  return gallery && xml::attr(gallery, val_qn).value_or("") == "Table of Contents";
}

// Leader characters besides white space; an ellipsis alone is a leader.
bool is_dot_leader(char32_t c) {
  switch (c) {
    case U'.': case U'．': case U'·': case U'・': case U'•': case U'‧':
    case U'_': case U'-': case U'—': case U'–': case U'－':
      return true;
    default:
      return false;
  }
}
bool is_ellipsis(char32_t c) { return c == U'…' || c == U'⋯' || c == U'‥'; }
bool in_leader(char32_t c) { return pyc::is_space(c) || is_dot_leader(c) || is_ellipsis(c); }

bool is_leader(std::u32string_view s) {
  int dots = 0;
  for (char32_t c : s) {
    if (is_ellipsis(c)) return true;
    if (is_dot_leader(c)) ++dots;
  }
  return dots >= 2;
}

bool ascii_letter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
bool upper_roman(char32_t c) { return c == U'I' || c == U'V' || c == U'X' || c == U'L' || c == U'C'; }
bool lower_roman(char32_t c) { return c == U'i' || c == U'v' || c == U'x' || c == U'l' || c == U'c'; }

}  // namespace

std::vector<std::pair<std::string_view, const pyc::re::Pattern*>> _patterns() {
  return {
      {"toc_line", &toc_line_re()},
      {"toc_field", &toc_field_re()},
      {"toc_style_id", &toc_style_id_re()},
      {"toc_style_name", &toc_style_name_re()},
      {"residue_tc", &residue_tc_re()},
      {"residue_switch", &residue_switch_re()},
      {"residue_entry", &residue_entry_re()},
      {"toc_tail", &toc_tail_re()},
      {"measure", &_measure_pattern()},
  };
}

namespace {

// The elements whose subtrees effective_para_props does not walk: property
// elements and texts, which hold no paragraphs.
bool opaque_to_formats(std::string_view local) {
  return local == "t" || local == "rPr" || local == "pPr" || local == "tcPr" || local == "trPr" ||
         local == "tblPr" || local == "tblGrid";
}

// The properties below which nothing the listing gathers can stand: no
// paragraph it formats, run, table, field or section boundary. (A w:pPr is
// walked: it may hold the w:sectPr that ends a section.)
bool holds_nothing_listed(std::string_view local) {
  return local == "rPr" || local == "tblPr" || local == "tcPr" || local == "trPr" || local == "tblGrid";
}

// A large document's records are made in a few stretches side by side, each
// with an outline resolver of its own (a resolver keeps its chains for one
// thread).
constexpr std::size_t kRecordsPerStretch = 2000;
constexpr std::size_t kMaxRecordStretches = 4;

// The paragraph records, and what `extras` asks for when given. One walk in
// document order finds the paragraphs and what only that order tells (in a
// table, inside a contents field, the sections, the extras); the records
// themselves, which each rest on their paragraph alone, are made after it.
std::vector<ParaRecord> records_of(const xml::Element* root, const StyleMap* styles_map, ListingExtras* extras,
                                   bool formats = true) {
  struct Found {
    const xml::Element* p;
    bool in_table;
    bool in_toc_field;
  };
  std::vector<Found> found;
  std::optional<SectionTracker> spans;
  if (extras) spans.emplace(root);
  int opaque_open = 0;  // enclosing elements that effective_para_props does not walk
  int tables_open = 0;             // w:tbl elements enclosing the current one (root included)
  std::vector<std::size_t> open;   // records of the w:p elements enclosing the current one
  std::vector<bool> controls;      // per enclosing w:sdt: a table-of-contents control
  int toc_controls = 0;
  TocFieldTracker fields;
  // Only w: elements count, and each name is looked at once.
  preorder(
      root,
      [&](const xml::Element* el) -> bool {
        if (!xml::in_namespace(el, W)) return true;
        const std::string_view n = xml::local_name(el);
        if (extras) {
          spans->enter(el, n);
          if (opaque_to_formats(n)) {
            ++opaque_open;
          } else if (n == "p" && opaque_open == 0) {
            extras->formatted.push_back(el);
          } else if (n == "r") {
            extras->runs.push_back(el);
          } else if (n == "tbl") {
            extras->tables.push_back(el);
            extras->table_positions.push_back(found.size());
          }
        }
        if (n == "tbl") {
          ++tables_open;
        } else if (n == "p") {
          found.push_back(Found{el, tables_open > 0, fields.inside() || toc_controls > 0});
          open.push_back(found.size() - 1);
        } else if (n == "sdt") {
          controls.push_back(is_toc_control(el));
          if (controls.back()) ++toc_controls;
        } else if ((n == "fldChar" || n == "instrText" || n == "fldSimple") && fields.see(el) && !open.empty()) {
          found[open.back()].in_toc_field = true;
        }
        // Properties hold no paragraph, run, table or field: a large share
        // of a document's elements lies below them.
        return !holds_nothing_listed(n);
      },
      [&](const xml::Element* el) {
        if (!xml::in_namespace(el, W)) return;
        const std::string_view n = xml::local_name(el);
        if (extras) {
          spans->leave(el, n);
          if (opaque_to_formats(n)) --opaque_open;
        }
        if (n == "tbl") {
          --tables_open;
        } else if (n == "p") {
          open.pop_back();
        } else if (n == "sdt") {
          if (controls.back()) --toc_controls;
          controls.pop_back();
        }
      });
  if (extras) extras->spans = spans->take();

  std::vector<ParaRecord> out(found.size());
  const auto make_stretch = [&](std::size_t first, std::size_t last) {
    OutlineLevels outlines(styles_map);
    for (std::size_t i = first; i < last; ++i) {
      out[i] = make_record(found[i].p, found[i].in_table, styles_map, outlines, formats);
      out[i].in_toc_field = found[i].in_toc_field;
    }
  };
  pyc::in_stretches(found.size(), pyc::stretch_count(found.size(), kRecordsPerStretch, kMaxRecordStretches),
                    make_stretch);
  return out;
}

}  // namespace

std::vector<ParaRecord> paragraphs(const xml::Element* root, const StyleMap* styles_map) {
  return records_of(root, styles_map, nullptr);
}

std::vector<ParaRecord> paragraphs_unformatted(const xml::Element* root, const StyleMap* styles_map) {
  return records_of(root, styles_map, nullptr, false);
}

std::vector<ParaRecord> paragraphs(const xml::Element* root, const StyleMap* styles_map, ListingExtras& extras) {
  extras = ListingExtras{};
  return records_of(root, styles_map, &extras);
}

std::string own_text(const xml::Element* p) {
  std::string text;
  own_elements(p, [&text](const xml::Element* el) {
    if (is_w(el, "t")) text += xml::text(el);
  });
  return text;
}

std::vector<std::size_t> table_positions(const xml::Element* root) {
  std::vector<std::size_t> positions;
  std::size_t paras = 0;
  preorder(
      root,
      [&](const xml::Element* el) {
        if (is_w(el, "tbl")) {
          positions.push_back(paras);
        } else if (is_w(el, "p")) {
          ++paras;
        }
      },
      [](const xml::Element*) {});
  return positions;
}

bool is_toc_style_id(std::optional<std::string_view> sid, const StyleMap* styles_map,
                     const std::set<std::string>* heading_sids) {
  if (!sid || sid->empty()) return false;
  if (heading_sids && heading_sids->count(std::string(*sid))) return false;
  if (toc_style_id_re().match(*sid)) return true;
  std::string nm;
  if (styles_map) {
    if (const StyleRecord* rec = styles_map->get(std::string(*sid)))
      if (rec->name) nm = *rec->name;
  }
  if (toc_style_name_re().match(nm)) return true;
  if (pyc::contains(nm, "目录")) return true;
  return pyc::contains(pyc::lower(nm), "table of contents");
}

namespace {

// Whether `text` holds three leader marks in a row ('.' or '…'), which every
// contents line that toc_line_re() matches holds: most texts are spared it.
bool has_leader_run(std::string_view text) {
  int run = 0;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    if (text[i] == '.') {
      ++i;
    } else if (text[i] == '\xE2' && i + 2 < n && text[i + 1] == '\x80' && text[i + 2] == '\xA6') {  // U+2026
      i += 3;
    } else {
      run = 0;
      ++i;
      continue;
    }
    if (++run == 3) return true;
  }
  return false;
}

}  // namespace

bool _para_in_toc(const xml::Element* p, std::optional<std::string_view> text,
                  std::optional<std::string_view> style, const StyleMap* styles_map) {
  if (style && !style->empty() && is_toc_style_id(style, styles_map)) return true;
  if (p && has_toc_field(p)) return true;
  const std::string_view t = text ? *text : std::string_view();
  return has_leader_run(t) && toc_line_re().match(t).has_value();
}

char32_t opening_ideograph(std::string_view t) { return heading_patterns::opening_ideograph(t); }

bool is_toc_residue(std::optional<std::string_view> text) {
  const std::string_view t = text ? *text : std::string_view();
  // The plain searches first spare most texts the patterns.
  if (pyc::contains(t, "TC") && residue_tc_re().search(t)) return true;
  if (pyc::contains(t, "\"Chapter")) return true;
  if (pyc::contains(t, "Chapter ")) return true;
  if (pyc::contains(t, "\\l") && residue_switch_re().search(t)) return true;
  // An entry opens with a number or 第 (an ideograph is no white space to strip).
  if (const char32_t c = heading_patterns::opening_ideograph(t); c && c != U'第') return false;
  const std::string s = pyc::strip(t);
  return residue_entry_re().match(s).has_value();
}

std::optional<TocTail> _toc_tail_split(std::string_view text) {
  const std::u32string s = pyc::to_u32(text);
  std::size_t end = s.size();
  while (end > 0 && pyc::is_space(s[end - 1])) --end;
  if (end == 0) return std::nullopt;
  const char32_t last = s[end - 1];
  std::size_t page = end;
  if (pyc::digit_value(last) >= 0) {
    while (page > 0 && pyc::digit_value(s[page - 1]) >= 0) --page;
    if (end - page > 4) return std::nullopt;
  } else if (upper_roman(last) || lower_roman(last)) {
    const bool upper = upper_roman(last);
    while (page > 0 && (upper ? upper_roman(s[page - 1]) : lower_roman(s[page - 1]))) --page;
    if (end - page > 7 || (page > 0 && ascii_letter(s[page - 1]))) return std::nullopt;
  } else if (last >= 0x2160 && last <= 0x217F) {  // Roman numeral characters
    page = end - 1;
  } else {
    return std::nullopt;
  }
  std::size_t title = page;
  while (title > 0 && in_leader(s[title - 1])) --title;
  for (std::size_t i = 0; i < title; ++i)
    if (s[i] == U'\n') return std::nullopt;
  const std::u32string_view v(s);
  return TocTail{pyc::to_utf8(v.substr(0, title)), pyc::to_utf8(v.substr(title, page - title)),
                 pyc::to_utf8(v.substr(page, end - page))};
}

namespace {

// Whether the text's last character that is no white space may end a page
// number (a digit, a Roman letter or numeral): what _toc_tail_split needs
// first, tested without decoding the whole text.
bool may_end_page_number(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t at = start;
    const char32_t c = pyc::next_cp(text, at);
    if (!pyc::is_space(c))
      return pyc::digit_value(c) >= 0 || upper_roman(c) || lower_roman(c) || (c >= 0x2160 && c <= 0x217F);
    end = start;
  }
  return false;
}

}  // namespace

bool is_toc_matter(const ParaRecord& rec) {
  if (rec.in_toc || is_toc_residue(rec.text)) return true;
  if (!may_end_page_number(rec.text)) return false;
  const auto tail = _toc_tail_split(rec.text);
  if (!tail) return false;
  const bool leader = is_leader(pyc::to_u32(tail->leader));
  std::size_t first = 0;
  const bool arabic = pyc::digit_value(pyc::next_cp(tail->page, first)) >= 0;
  const std::string title = pyc::strip(tail->title);
  if (title.empty()) return false;
  if (!leader) {
    // Without a leader only a short title glued to (or set apart by blanks
    // from) a page number of up to three digits counts; an appendix title
    // takes a number of its own ("附录1", "Appendix 2").
    if (!arabic || pyc::cp_len(tail->page) > 3 || pyc::cp_len(title) > 30) return false;
    const std::string norm = pyc::lower(pyc::remove_space(title));
    if (norm == "附录" || norm == "appendix" || norm == "appendices") return false;
  } else if (pyc::cp_len(title) > 80) {
    return false;
  }
  return is_reference_heading(title) || is_structural_title(title);
}

}  // namespace zudovudud
