// Part of the zudovudud interface (include zudovudud.hpp, not this file):
// run- and paragraph-property maps, the style map, effective text properties,
// page margins and table edges, the paragraph listing and the
// table-of-contents tests.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pyc/json.hpp"
#include "pyc/ordered_map.hpp"
#include "xml/xml.hpp"

namespace pyc::re {
class Pattern;
}

namespace zudovudud {

// A run-properties or paragraph-properties map: a JSON object whose keys come
// in the documented order; a present key may hold null.
using PropMap = pyc::json::Json;

// --- property maps -----------------------------------------------------------

// The run-properties map of a w:rPr element: `ascii`, `eastAsia`, `hAnsi`
// (together, when w:rFonts is there), `sz` (half-points, raw), `bold`. Values
// are the attribute strings or null; `bold` is a bool. Null gives {}.
PropMap _rpr_to_dict(const xml::Element* rpr);
// The paragraph-properties map of a w:pPr element: one indentation shape
// (`hangingChars`[, `leftChars`] | `hanging`[, `left`] | `firstLineChars`,
// `firstLine`), then `line`, `before`, `after`, `lineRule`, then `jc`. Raw
// strings or null. Null gives {}.
PropMap _ppr_to_dict(const xml::Element* ppr);

// The truth of an on/off attribute value such as w:b's `val`: absent, or
// anything but "0", "false" and "off" (any letter case), is true.
bool on_off_value(std::optional<std::string_view> val);

// --- style map ---------------------------------------------------------------

struct StyleRecord {
  // w:name's `val`; the style id (or "") when there is no w:name; null when
  // w:name has no `val`.
  std::optional<std::string> name;
  std::optional<std::string> basedOn;  // w:basedOn's `val`, or null
  PropMap rPr = PropMap::object();     // map of the style's own w:rPr
  PropMap pPr = PropMap::object();     // map of the style's own w:pPr
  std::optional<std::string> outlineLvl;  // its own w:pPr/w:outlineLvl's `val`, or null
  // Its own w:pPr/w:numPr: w:numId's and w:ilvl's `val`, each null when not given.
  std::optional<std::string> numId, ilvl;
};

// Style id to record, in the order of the styles part; a style without an id
// is kept under the null key, and a repeated id keeps its first place with the
// later record. Also knows the part's default paragraph style.
class StyleMap : public pyc::OrderedMap<std::optional<std::string>, StyleRecord> {
 public:
  // The id of the paragraph style marked w:default="1" (the last one when
  // several are marked), or "Normal" when none is. This is the style of every
  // paragraph that names none; Chinese editions of Word call it "a".
  const std::string& default_paragraph_style() const { return default_paragraph_style_; }
  void set_default_paragraph_style(std::string sid) { default_paragraph_style_ = std::move(sid); }

 private:
  std::string default_paragraph_style_ = "Normal";
};

// Reads "word/styles.xml" of the package at `path` into a style map; the empty
// map when the package has no styles part. Throws what the package and XML
// layers throw: a missing file, not a ZIP, a part that is not UTF-8 or not
// well-formed.
StyleMap load_styles(const std::filesystem::path& path);
// The style map of an already parsed styles part (its root element, w:styles).
StyleMap styles_from_root(const xml::Element* styles_root);

// Run properties merged along the basedOn chain from `style_id`, the nearer
// style winning; null and "" values are skipped, a false `bold` counts. The
// walk ends at an empty or unknown id and at the first id met twice.
PropMap _style_chain_rpr(std::optional<std::string_view> style_id, const StyleMap& styles);

// The walk that resolves one basedOn chain for a resolver that keeps a chain
// per style id, each made once from its base's chain, so that resolving every
// style takes time linear in the styles however long their chains. From
// `style_id` the walk follows `base_of(id)` (the base id, or nullopt) until an
// empty id, an id that `index` (style id -> chain number) already holds, an
// id that `known(id)` rejects (it gets chain 0, the empty chain) or an id met
// before on this walk. Then it makes the chains backwards: `derive(id, base)`
// makes a style's chain from its base's and gives its number. Where the walk
// met an id again, the links form a cycle: the walk from a member ends just
// before it would come back to itself, and whatever that member would take
// there it gives itself; so `walk_cycle(ids)` makes the chain of the style by
// which the cycle was entered, from the cycle's ids in walk order (that
// style's first), and the other members follow from their bases. Ids must
// stay valid while the walk runs. Gives the number of `style_id`'s chain.
template <class Known, class BaseOf, class Derive, class WalkCycle>
std::size_t resolve_based_on(std::string_view style_id, std::unordered_map<std::string, std::size_t>& index,
                             Known known, BaseOf base_of, Derive derive, WalkCycle walk_cycle) {
  if (style_id.empty()) return 0;
  if (auto it = index.find(std::string(style_id)); it != index.end()) return it->second;
  std::vector<std::string_view> ids;
  std::unordered_map<std::string_view, std::size_t> on_walk;
  std::size_t next = 0;  // the chain the walk ends on
  std::optional<std::size_t> cycle;
  std::optional<std::string_view> cur = style_id;
  while (cur && !cur->empty()) {
    if (auto it = index.find(std::string(*cur)); it != index.end()) {
      next = it->second;
      break;
    }
    if (auto it = on_walk.find(*cur); it != on_walk.end()) {
      cycle = it->second;
      break;
    }
    if (!known(*cur)) {  // an unknown id gives nothing and has no base
      index.emplace(std::string(*cur), 0);
      break;
    }
    on_walk.emplace(*cur, ids.size());
    ids.push_back(*cur);
    cur = base_of(*cur);
  }
  if (cycle) {
    next = walk_cycle(std::vector<std::string_view>(ids.begin() + static_cast<std::ptrdiff_t>(*cycle), ids.end()));
    index[std::string(ids[*cycle])] = next;
  }
  const std::size_t entry_of_cycle = cycle.value_or(ids.size());
  const std::size_t entering = next;
  for (std::size_t j = ids.size(); j-- > 0;) {
    if (j == entry_of_cycle) {
      next = entering;
      continue;
    }
    next = derive(ids[j], next);
    index[std::string(ids[j])] = next;
  }
  return next;
}

// The basedOn chains of one style map, as _style_chain_rpr gives them, each
// style's chain made once from its base's, so that resolving every style of
// the map takes time linear in the map however long its chains. `styles` must
// outlive the object and stay unchanged while it is used.
class StyleChains {
 public:
  explicit StyleChains(const StyleMap& styles) : styles_(styles) {}
  StyleChains(const StyleChains&) = delete;
  StyleChains& operator=(const StyleChains&) = delete;

  // _style_chain_rpr(style_id, styles) as a new map.
  PropMap rpr(std::optional<std::string_view> style_id);
  // The chain's value of `key` (never null or ""); null when the chain has none.
  const pyc::json::Json* value(std::optional<std::string_view> style_id, std::string_view key);

 private:
  // A chain's keys in merge order with their values, which stay in the
  // records of `styles_`.
  using Chain = std::vector<std::pair<std::string_view, const pyc::json::Json*>>;
  const Chain& chain(std::optional<std::string_view> style_id);
  std::size_t derive(const StyleRecord& rec, std::size_t base);

  const StyleMap& styles_;
  std::deque<Chain> chains_{Chain{}};  // [0] is the empty chain; chains are shared
  std::unordered_map<std::string, std::size_t> index_;  // style id -> its chain in chains_
};

// --- paragraph records -------------------------------------------------------

struct ParaRecord {
  // The paragraph's own w:t texts (own_text: a text box anchored in it has
  // records of its own), not trimmed.
  std::string text;
  std::optional<std::string> style;  // w:pPr/w:pStyle's `val`, or null
  // Run map of the paragraph's own first run without a picture that shows
  // text (else of its first run without a picture).
  PropMap rpr = PropMap::object();
  PropMap pPr = PropMap::object();   // paragraph map of the paragraph's own w:pPr
  bool in_table = false;
  bool in_toc = false;
  // Set by effective_text_props; "" when nothing gives a value.
  std::optional<std::string> eff_sz;    // half-points
  std::optional<std::string> eff_font;  // East-Asian font name
  // Byte offsets in `text` at which a later w:t's text begins, ascending
  // (empty: one text node); the punctuation repair judges each node alone.
  std::vector<std::size_t> text_breaks;
  // Holds a picture, chart, shape, text box or embedded object.
  bool has_image = false;
  // Its own style is a heading style (is_heading_style_id with the listing's
  // style map).
  bool heading_style = false;
  // Lies inside a table-of-contents field (a TOC field, a list of figures
  // included) or a table-of-contents content control.
  bool in_toc_field = false;
  // The outline level that puts the paragraph into Word's contents and
  // navigation, 0 to 8 (nullopt: body text, 9 included): its own
  // w:outlineLvl, else the nearest in its style's basedOn chain (the default
  // paragraph style's when it names none), else N - 1 for a built-in heading
  // style "heading N" (is_builtin_heading_style) whose definition is missing.
  std::optional<int> outline_level;
};

// The record as a JSON object with the keys text, style, rpr, pPr, in_table,
// in_toc and, once set, eff_sz and eff_font.
pyc::json::Json to_json(const ParaRecord& rec);

// Sets eff_sz and eff_font of every record: its run value, else its style
// chain's, the chain starting at the record's style or, when it has none, at
// the default paragraph style of `styles`; eff_font falls back to the chain's
// `ascii` last. rpr and pPr stay as they are.
void effective_text_props(std::vector<ParaRecord>& paras, const StyleMap& styles);

// One record per w:p at any depth below `root` (root included), in document
// order: table cells, content controls and text boxes included. `styles_map`
// serves only the table-of-contents style test.
std::vector<ParaRecord> paragraphs(const xml::Element* root, const StyleMap* styles_map = nullptr);
// The same records without their formats: rpr and pPr stay empty. What the
// body's start, the reference list's start and the demoted chapter titles
// are found by (they read texts, places and outline levels only).
std::vector<ParaRecord> paragraphs_unformatted(const xml::Element* root, const StyleMap* styles_map = nullptr);

// --- table-of-contents tests ----------------------------------------------

// True when the paragraph `p` (its gathered `text` and style id `style`, null
// allowed) belongs to a table of contents: a TOC style, a TOC field
// instruction inside it, or the shape of a TOC entry.
bool _para_in_toc(const xml::Element* p, std::optional<std::string_view> text,
                  std::optional<std::string_view> style, const StyleMap* styles_map = nullptr);
// True when `sid` is a table-of-contents style id ("TOC1", "toc 2") or names a
// style called so in `styles_map`; ids in `heading_sids` are never TOC styles.
bool is_toc_style_id(std::optional<std::string_view> sid, const StyleMap* styles_map = nullptr,
                     const std::set<std::string>* heading_sids = nullptr);
// True when `text` is left-over table-of-contents, field or bookmark text,
// such as "1 绪论1" or a field's switches.
bool is_toc_residue(std::optional<std::string_view> text);
// The CJK ideograph (U+3400..U+9FFF) that `t` opens with, or 0. A pattern
// anchored at the start on 第, a Chinese numeral or \d cannot match a text
// that opens with another ideograph (none is a decimal digit).
char32_t opening_ideograph(std::string_view t);
// A line split at its end into title, leader (white space and leader
// characters) and page number (up to four digits, up to seven Roman letters
// of one case not glued to a word, or one Roman numeral character), the
// title as short as can be; nullopt when the line does not end so or its
// title holds a line feed.
struct TocTail {
  std::string title, leader, page;
};
std::optional<TocTail> _toc_tail_split(std::string_view text);

// True when the record belongs to a table of contents in any way: in_toc, TOC
// residue, or a reference or structural title followed only by a leader and a
// page number ("参考文献45", "致谢……52", "Abstract......II"). Such lines are
// never the reference heading or a structural title.
bool is_toc_matter(const ParaRecord& rec);

// --- page margins and table edges ------------------------------------------

// One section of the main part: the w:sectPr that ends it (a paragraph's own
// break, or the body's final w:sectPr) and the positions, among all w:p in
// document order as `paragraphs` lists them, of the paragraphs it holds:
// [first, first + count). A w:sectPr kept in a tracked change (w:sectPrChange,
// w:pPrChange) ends no section.
struct SectionSpan {
  xml::Element* sect_pr;
  std::size_t first, count;
};
// What the paragraph listing's walk gathers on the way for other readers of
// the same part.
struct ListingExtras {
  std::vector<SectionSpan> spans;  // section_spans(root)
  // The w:p elements that effective_para_props(root, ...) reads, in order.
  std::vector<const xml::Element*> formatted;
  // Every w:r and every w:tbl (root included) in document order, and for
  // each table the number of paragraph records before it.
  std::vector<const xml::Element*> runs, tables;
  std::vector<std::size_t> table_positions;
};
// paragraphs(root, styles_map), with `extras` gathered on the way.
std::vector<ParaRecord> paragraphs(const xml::Element* root, const StyleMap* styles_map, ListingExtras& extras);
// The sections below `root` in document order; paragraphs after the last
// break of a body without its own w:sectPr belong to none. Empty for null.
std::vector<SectionSpan> section_spans(const xml::Element* root);
// The w:sectPr of the main section, the one that holds the most paragraphs
// (the first of equals), which `margins` reads; null when there is none.
xml::Element* main_section(const xml::Element* root);

// The w:pgMar attributes (top, bottom, left, right, header, footer, gutter, in
// that order, those present) of the main section below `root`: the section
// that holds the most paragraphs (every w:p, table cells and text boxes
// included; the first of equals). A w:sectPr in a paragraph's w:pPr ends a
// section, the body's own w:sectPr the last one. {} when there is no section
// or the main one has no w:pgMar. Raw strings in twips.
PropMap margins(const xml::Element* root);
// The same from the sections of the main part (section_spans, or what
// paragraphs() gathered).
PropMap margins_of(const std::vector<SectionSpan>& spans);
// One map per w:tbl (root included), in document order: the visible edges of
// the table's own w:tblBorders (top, left, bottom, right, insideH, insideV) to
// their `val` as written. A table without such edges gives {}.
std::vector<PropMap> tables(const xml::Element* root);
// The same map for one w:tbl (null: {}).
PropMap table_own_edges(const xml::Element* tbl);

// --- effective paragraph formatting -------------------------------------------

// The paragraph formatting that Word shows, for judgements that compare it
// with a requirement: alignment, line spacing, space before and after and the
// first-line indent, each from the nearest level that states it: the
// paragraph's own w:pPr, else its style and the styles that one is based on
// (the default paragraph style for a paragraph that names none), else the
// document defaults (w:docDefaults/w:pPrDefault). Given as a
// paragraph-properties map (raw strings, the keys of _ppr_to_dict), with a key
// only where some level states its property:
// - `jc`: of the first level whose w:jc has a non-empty val;
// - `line`, `lineRule`: of the first level whose w:spacing has a line (the
//   rule null when that level gives none);
// - `before` (and `after` alike): of the first level whose w:spacing states
//   any of before, beforeLines and beforeAutospacing: its before in twips;
//   in its place `beforeLines` (`afterLines`), that level's value in
//   hundredths of a line, when it gives one, since Word uses the lines over
//   the twips it writes beside them; neither when that level turns automatic
//   spacing on, since Word then sets the space itself;
// - the indentation of the first level whose w:ind has a non-empty
//   hangingChars, hanging, firstLineChars or firstLine, in the shape that
//   _ppr_to_dict gives it (a hanging indent first; firstLineChars over
//   firstLine);
// - last, `outlineLvl`: the val of the first level's w:outlineLvl (0 to 8
//   make the paragraph a heading for Word's contents and navigation).
// Nothing is assumed where no level states a property.
class ParaFormats {
 public:
  // `styles` is the style map of the styles part whose root is `styles_root`
  // (null for a package without one); both must outlive the object and stay
  // unchanged while it is used.
  ParaFormats(const StyleMap& styles, const xml::Element* styles_root);
  ParaFormats(const ParaFormats&) = delete;
  ParaFormats& operator=(const ParaFormats&) = delete;

  // The effective map of the paragraph `p` (a w:p).
  PropMap of(const xml::Element* p);

  // The elements that state each property (w:jc, w:spacing for the line, the
  // space before and after, w:ind, w:outlineLvl), or null.
  using Levels = std::array<const xml::Element*, 6>;

 private:
  const Levels& chain(std::string_view style_id);

  const StyleMap& styles_;
  std::unordered_map<std::string, const xml::Element*> ppr_;  // style id -> its own w:pPr
  Levels defaults_{};
  std::deque<Levels> chains_{Levels{}};                  // [0] is the empty chain; chains are shared
  std::unordered_map<std::string, std::size_t> index_;   // style id -> its chain in chains_
};

// The effective maps of every w:p below `root` (root included), one per
// paragraph record of `paragraphs`, in the same order.
std::vector<PropMap> effective_para_props(const xml::Element* root, ParaFormats& formats);
// The same for the paragraphs that a listing gathered (ListingExtras::formatted).
std::vector<PropMap> effective_para_props(const std::vector<const xml::Element*>& paras, ParaFormats& formats);

// --- measures ----------------------------------------------------------------

enum class Unit { Twip, HalfPoint, EighthPoint };

// A WordprocessingML measure read in `native` units: a plain number is taken
// as it stands; a number with mm, cm, in, pt, pc or pi converts (1 in = 72 pt,
// 1 pc = 1 pi = 12 pt). Anything else (empty, garbage, another unit, not
// finite) is not stated: nullopt. Never throws.
std::optional<double> read_measure(std::optional<std::string_view> value, Unit native);

// The patterns of this module by name, for tests that hold them to a reference
// engine.
std::vector<std::pair<std::string_view, const pyc::re::Pattern*>> _patterns();

}  // namespace zudovudud
