// The write-back: new entry texts in the paragraphs they came from, one
// comment on each replaced entry, and the copy of the package.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pyc/re.hpp"
#include "pyc/text.hpp"
#include "ref_reformat/internal.hpp"
#include "ref_reformat/ref_reformat.hpp"
#include "zudovudud/schema_order.hpp"

namespace ref_reformat {

namespace detail {

const pyc::re::Pattern& number_prefix_re() {
  static const pyc::re::Pattern p(R"(^\s*[\[［]\d+[\]］]\s*)");
  return p;
}

}  // namespace detail

using namespace detail;
using xml::Element;

namespace {

const std::string& W = zudovudud::W;
const std::string kXmlSpace = "{http://www.w3.org/XML/1998/namespace}space";
constexpr std::string_view kMcNs = "http://schemas.openxmlformats.org/markup-compatibility/2006";

bool is_w(const Element* el, std::string_view local) { return xml::is_named(el, W, local); }

template <std::size_t N>
bool is_w_any(const Element* el, const std::string_view (&locals)[N]) {
  return std::any_of(std::begin(locals), std::end(locals), [el](std::string_view local) { return is_w(el, local); });
}

// --- the visible text of a paragraph ---------------------------------------------------

// One visible character of a paragraph: a code point of a w:t's text, or a
// one-character element (w:tab, w:ptab, w:br, w:cr, w:noBreakHyphen, w:sym).
struct Atom {
  Element* el = nullptr;
  Element* run = nullptr;
  Element* link = nullptr;  // the w:hyperlink it lies in, or null
  char32_t cp = 0;
};

struct Visible {
  std::vector<Atom> atoms;
  std::vector<Element*> texts;  // the w:t elements outside field instructions, empty ones included

  std::u32string text() const {
    std::u32string s;
    s.reserve(atoms.size());
    for (const Atom& a : atoms) s += a.cp;
    return s;
  }
};

// What a paragraph holds that shows no text of its own and is not walked
// into: its properties, tracked deletions and moves away, text boxes and
// nested paragraphs, the properties of content controls.
constexpr std::string_view kNotWalked[] = {"pPr", "rPr", "del", "moveFrom", "p", "txbxContent", "sdtPr", "sdtEndPr"};

// A symbol's character code as w:sym writes it in hexadecimal ("F0B7"), or
// nullopt.
std::optional<char32_t> symbol_code(const Element* sym) {
  const std::string hex = xml::attr(sym, zudovudud::WR + "char").value_or("");
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), v, 16);
  if (hex.empty() || ec != std::errc() || end != hex.data() + hex.size()) return std::nullopt;
  if (v == 0 || v >= 0x110000 || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(v);
}

class VisibleReader {
 public:
  explicit VisibleReader(Visible& out) : out_(out) {}

  // The runs below `el` in document order; `link` is the hyperlink around.
  void container(Element* el, Element* link) {
    for (Element* c : xml::elements(el)) {
      if (xml::in_namespace(c, kMcNs)) {
        // Alternate content: Word shows the first choice, never the fallback.
        if (xml::local_name(c) != "Fallback") container(c, link);
      } else if (!xml::in_namespace(c, W) || is_w_any(c, kNotWalked)) {
        continue;
      } else if (is_w(c, "r")) {
        run(c, link);
      } else {
        container(c, is_w(c, "hyperlink") ? c : link);
      }
    }
  }

 private:
  void run(Element* r, Element* link) {
    for (Element* c : xml::elements(r)) {
      if (!xml::in_namespace(c, W)) continue;
      const std::string_view n = xml::local_name(c);
      if (n == "fldChar") {
        field_char(xml::attr(c, zudovudud::WR + "fldCharType").value_or(""));
        continue;
      }
      if (std::find(instruction_.begin(), instruction_.end(), true) != instruction_.end()) continue;
      if (n == "t") {
        out_.texts.push_back(c);
        for (char32_t cp : pyc::to_u32(xml::text(c))) out_.atoms.push_back({c, r, link, cp});
      } else if (n == "tab" || n == "ptab") {
        out_.atoms.push_back({c, r, link, U'\t'});
      } else if (n == "br" || n == "cr") {
        out_.atoms.push_back({c, r, link, U'\n'});
      } else if (n == "noBreakHyphen") {
        out_.atoms.push_back({c, r, link, U'-'});
      } else if (n == "sym") {
        if (const std::optional<char32_t> code = symbol_code(c)) out_.atoms.push_back({c, r, link, *code});
      }
    }
  }
  // A field's instruction lies between its begin and separate characters.
  void field_char(std::string_view type) {
    if (type == "begin") {
      instruction_.push_back(true);
    } else if (type == "separate" && !instruction_.empty()) {
      instruction_.back() = false;
    } else if (type == "end" && !instruction_.empty()) {
      instruction_.pop_back();
    }
  }

  Visible& out_;
  std::vector<bool> instruction_;  // per open field: before its separate character
};

Visible read_visible(Element* p) {
  Visible v;
  VisibleReader(v).container(p, nullptr);
  return v;
}

// --- the edit ----------------------------------------------------------------------

// What becomes of an old text: which of its characters stay, and what is
// inserted before each of them (ins[i]; ins[size] at the end).
struct Edit {
  std::vector<bool> keep;
  std::vector<std::u32string> ins;
};

// Past this many insertions and removals between the common beginning and
// end, the middle of the old text is replaced as a whole.
constexpr std::size_t kMaxEdits = 1024;

// One step of Myers' walk onto diagonal k (x - y) after d edits, from the
// furthest points `prev` of step d - 1 (prev[k + d - 1], -1 where a diagonal
// was not reached): the x it reaches before following equal characters, or
// -1, and the diagonal it comes from (k + 1: an insertion, k - 1: a removal).
// Moves that leave the n × m grid are not taken.
long myers_step(const std::vector<long>& prev, long d, long k, long n, long m, long& from) {
  auto at = [&](long kk) { return kk < -(d - 1) || kk > d - 1 ? -1 : prev[static_cast<std::size_t>(kk + d - 1)]; };
  const long down = at(k + 1), right = at(k - 1) < 0 ? -1 : at(k - 1) + 1;
  const bool down_ok = down >= 0 && down - k <= m, right_ok = right >= 0 && right <= n;
  if (right_ok && (!down_ok || right > down)) {
    from = k - 1;
    return right;
  }
  from = k + 1;
  return down_ok ? down : -1;
}

// Marks in `e` a shortest edit turning `a` into `b` (Myers' walk on the
// diagonals, O((N+M)·D) time, O(D²) memory), `a` standing at `at` in e's old
// text. False, with nothing marked, when it takes more than kMaxEdits.
bool shortest_edit(std::u32string_view a, std::u32string_view b, std::size_t at, Edit& e) {
  const long n = static_cast<long>(a.size()), m = static_cast<long>(b.size());
  const long dmax = std::min<long>(n + m, static_cast<long>(kMaxEdits));
  // trace[d][k + d]: the furthest x on diagonal k after d edits, -1 where none.
  std::vector<std::vector<long>> trace;
  long found = -1;
  for (long d = 0; d <= dmax && found < 0; ++d) {
    std::vector<long> v(static_cast<std::size_t>(2 * d + 1), -1);
    for (long k = -d; k <= d; k += 2) {
      long from = 0;
      long x = d == 0 ? 0 : myers_step(trace.back(), d, k, n, m, from);
      if (x < 0) continue;
      long y = x - k;
      while (x < n && y < m && a[static_cast<std::size_t>(x)] == b[static_cast<std::size_t>(y)]) ++x, ++y;
      v[static_cast<std::size_t>(k + d)] = x;
      if (x == n && y == m) found = d;
    }
    trace.push_back(std::move(v));
  }
  if (found < 0) return false;
  std::vector<std::pair<std::size_t, char32_t>> inserted;  // (gap, character), last first
  long x = n, y = m;
  for (long d = found; d > 0; --d) {
    const long k = x - y;
    long from = 0;
    const long start = myers_step(trace[static_cast<std::size_t>(d - 1)], d, k, n, m, from);
    while (x > start) {
      --x, --y;
      e.keep[at + static_cast<std::size_t>(x)] = true;
    }
    // The move onto this diagonal: from (x, y - 1) or from (x - 1, y).
    if (from == k + 1) {
      --y;
      inserted.emplace_back(at + static_cast<std::size_t>(x), b[static_cast<std::size_t>(y)]);
    } else {
      --x;
    }
  }
  while (x > 0) {
    --x;
    e.keep[at + static_cast<std::size_t>(x)] = true;
  }
  for (auto it = inserted.rbegin(); it != inserted.rend(); ++it) e.ins[it->first] += it->second;
  return true;
}

Edit diff(std::u32string_view a, std::u32string_view b) {
  Edit e;
  e.keep.assign(a.size(), false);
  e.ins.assign(a.size() + 1, {});
  std::size_t pre = 0;
  while (pre < a.size() && pre < b.size() && a[pre] == b[pre]) e.keep[pre++] = true;
  std::size_t suf = 0;
  while (suf < a.size() - pre && suf < b.size() - pre && a[a.size() - 1 - suf] == b[b.size() - 1 - suf])
    e.keep[a.size() - 1 - suf++] = true;
  const std::u32string_view ma = a.substr(pre, a.size() - pre - suf), mb = b.substr(pre, b.size() - pre - suf);
  if (!shortest_edit(ma, mb, pre, e)) e.ins[pre] = std::u32string(mb);
  return e;
}

bool needs_preserve(std::u32string_view s) { return !s.empty() && (pyc::is_space(s.front()) || pyc::is_space(s.back())); }

void set_t(Element* t, std::u32string_view s) {
  xml::set_text(t, pyc::to_utf8(s));
  if (needs_preserve(s)) xml::set_attr(t, kXmlSpace, "preserve");
}

// What a run may hold and still show nothing: it goes once its text has.
constexpr std::string_view kEmptyRunParts[] = {"rPr", "softHyphen", "lastRenderedPageBreak"};

bool shows_nothing(const Element* run) {
  for (const Element* c : xml::elements(run))
    if (!is_w_any(c, kEmptyRunParts)) return false;
  return true;
}

// Writes `edit` of the visible text `vis` of paragraph `p`, which reads
// `text` afterwards.
class EditWriter {
 public:
  EditWriter(const Visible& vis, const Edit& edit) : vis_(vis), edit_(edit) {}

  void write(Element* p, std::u32string_view text) {
    const std::size_t n = vis_.atoms.size();
    if (n == 0) {
      if (text.empty()) return;
      Element* run = xml::sub_element(p, zudovudud::WR + "r");
      set_t(xml::sub_element(run, zudovudud::WR + "t"), text);
      return;
    }
    anchor_insertions();
    for (Element* t : vis_.texts) slot(t);
    std::vector<Element*> gone;
    for (std::size_t i = 0; i < n; ++i) {
      const Atom& a = vis_.atoms[i];
      if (is_w(a.el, "t")) {
        std::u32string& s = texts_[slot(a.el)].second;
        s += before_[i];
        if (edit_.keep[i]) s += a.cp;
        s += after_[i];
        continue;
      }
      if (!before_[i].empty()) beside(a.el, before_[i], false);
      if (!after_[i].empty()) beside(a.el, after_[i], true);
      if (!edit_.keep[i]) gone.push_back(a.el);
    }
    for (const auto& [t, s] : texts_) {
      if (s.empty()) xml::remove(t);
      else set_t(t, s);
    }
    for (Element* el : gone) xml::remove(el);
    std::vector<Element*> runs;
    for (const Atom& a : vis_.atoms)
      if (runs.empty() || runs.back() != a.run) runs.push_back(a.run);
    for (Element* t : vis_.texts) runs.push_back(xml::parent(t));
    std::sort(runs.begin(), runs.end());
    runs.erase(std::unique(runs.begin(), runs.end()), runs.end());
    for (Element* run : runs)
      if (shows_nothing(run)) xml::remove(run);
  }

 private:
  // Each insertion goes to the kept character before it, or at the start to
  // the one after; a separator inserted where a hyperlink's text ends goes
  // outside it, to the character after. With nothing kept it takes the place
  // of the first character.
  void anchor_insertions() {
    const std::size_t n = vis_.atoms.size();
    before_.assign(n, {});
    after_.assign(n, {});
    std::optional<std::size_t> prev;
    std::vector<std::optional<std::size_t>> next(n + 1);
    for (std::size_t i = n; i-- > 0;) next[i] = edit_.keep[i] ? std::optional<std::size_t>(i) : next[i + 1];
    for (std::size_t g = 0; g <= n; ++g) {
      if (g > 0 && edit_.keep[g - 1]) prev = g - 1;
      const std::u32string& ins = edit_.ins[g];
      if (ins.empty()) continue;
      const std::optional<std::size_t> after_it = next[g];
      if (prev && after_it && vis_.atoms[*prev].link && vis_.atoms[*prev].link != vis_.atoms[*after_it].link) {
        before_[*after_it] += ins;
      } else if (prev) {
        after_[*prev] += ins;
      } else {
        before_[after_it.value_or(0)] += ins;
      }
    }
  }

  std::size_t slot(Element* t) {
    auto [it, added] = index_.emplace(t, texts_.size());
    if (added) texts_.emplace_back(t, std::u32string());
    return it->second;
  }

  // Puts `s` into the run of the one-character element `el`, right after
  // (or before) it: into the neighbouring w:t when there is one, else into
  // a new w:t.
  void beside(Element* el, const std::u32string& s, bool after) {
    Element* sib = after ? xml::next_element(el) : xml::prev_element(el);
    if (sib && is_w(sib, "t") && index_.count(sib)) {
      std::u32string& text = texts_[index_.at(sib)].second;
      text = after ? s + text : text + s;
      return;
    }
    Element* t = xml::create(el, zudovudud::WR + "t");
    if (after) xml::insert_after(el, t);
    else xml::insert_before(el, t);
    texts_[slot(t)].second = s;
  }

  const Visible& vis_;
  const Edit& edit_;
  std::vector<std::u32string> before_, after_;
  std::vector<std::pair<Element*, std::u32string>> texts_;  // every w:t written, in order
  std::unordered_map<Element*, std::size_t> index_;
};

// The paragraph-properties children that the schema puts before w:numPr,
// and those it puts after w:ind (CT_PPr).
constexpr std::string_view kBeforeNumPr[] = {"pStyle", "keepNext", "keepLines", "pageBreakBefore", "framePr",
                                             "widowControl"};
constexpr std::string_view kAfterInd[] = {"contextualSpacing", "mirrorIndents", "suppressOverlap", "jc",
                                          "textDirection",     "textAlignment", "textboxTightWrap", "outlineLvl",
                                          "divId",             "cnfStyle",      "rPr",              "sectPr",
                                          "pPrChange"};

// The measures of w:ind, each with the attributes that state it (in twips
// and in hundredths of a character).
constexpr std::array<std::array<std::string_view, 2>, 6> kIndentMeasures = {{{"left", "start"},
                                                                          {"leftChars", "startChars"},
                                                                          {"right", "end"},
                                                                          {"rightChars", "endChars"},
                                                                          {"firstLine", "hanging"},
                                                                          {"firstLineChars", "hangingChars"}}};

// True when the paragraph holds nothing but properties without a section's.
bool only_properties(const Element* p) {
  for (const Element* child : xml::elements(p))
    if (!is_w(child, "pPr") || xml::first_child(child, zudovudud::WR + "sectPr")) return false;
  return true;
}

// The runs of a paragraph and of its inline containers, at any depth, that
// show text; tracked deletions are left as they are.
void collect_runs(Element* el, std::vector<Element*>& runs) {
  for (Element* child : xml::elements(el)) {
    if (is_w(child, "r")) {
      runs.push_back(child);
    } else if (!is_w(child, "pPr") && !is_w(child, "del") && !is_w(child, "moveFrom")) {
      collect_runs(child, runs);
    }
  }
}

// The children of a run that show text.
constexpr std::string_view kTextContent[] = {"t", "tab", "br", "cr", "sym", "noBreakHyphen", "softHyphen"};

// Removes the text content of `run`, and the run itself when nothing but its
// properties is left.
void clear_run(Element* run) {
  bool kept = false;
  for (Element* child : xml::elements(run)) {
    if (is_w_any(child, kTextContent)) {
      xml::remove(child);
    } else if (!is_w(child, "rPr")) {
      kept = true;
    }
  }
  if (!kept) xml::remove(run);
}

}  // namespace

std::string _para_text(Element* p) { return pyc::to_utf8(read_visible(p).text()); }

void _set_para_text(Element* p, std::string_view text) {
  zudovudud::reg_ns();
  const Visible vis = read_visible(p);
  const std::u32string old = vis.text(), neu = pyc::to_u32(text);
  if (old == neu) return;
  const Edit edit = diff(old, neu);
  EditWriter(vis, edit).write(p, neu);
}

bool _empty_paragraph(Element* p) {
  std::vector<Element*> runs;
  collect_runs(p, runs);
  for (Element* run : runs) clear_run(run);
  if (!only_properties(p) || !xml::parent(p)) return false;
  xml::remove(p);
  return true;
}

bool _merge_continuation(Element* p, Element* cont, std::string_view join) {
  zudovudud::reg_ns();
  if (!join.empty()) {
    const Visible vis = read_visible(p);
    Element* run = xml::sub_element(p, zudovudud::WR + "r");
    if (!vis.atoms.empty())
      if (const Element* rpr = xml::first_child(vis.atoms.back().run, zudovudud::WR + "rPr"))
        xml::append(run, xml::copy_into(p, rpr));
    set_t(xml::sub_element(run, zudovudud::WR + "t"), pyc::to_u32(join));
  }
  for (Element* child : xml::elements(cont))
    if (!is_w(child, "pPr")) xml::append(p, child);
  return _empty_paragraph(cont);
}

void _drop_numbering(Element* p, const Element* numbering_root, const zudovudud::StyleMap* styles) {
  zudovudud::reg_ns();
  const std::optional<zudovudud::ParaNumbering> numbering = zudovudud::paragraph_numbering(p, numbering_root, styles);
  if (!numbering) return;
  Element* ppr = xml::first_child(p, zudovudud::WR + "pPr");
  if (!ppr) {
    ppr = xml::create(p, zudovudud::WR + "pPr");
    xml::insert_at(p, 0, ppr);
  }
  Element* num_pr = xml::first_child(ppr, zudovudud::WR + "numPr");
  if (numbering->style_numbered) {
    // Without a numPr of its own the style's list would number it again.
    if (!num_pr) {
      num_pr = xml::create(p, zudovudud::WR + "numPr");
      zudovudud::insert_by_key(ppr, num_pr, [](const Element* el) {
        return is_w(el, "numPr") ? 1 : is_w_any(el, kBeforeNumPr) ? 0 : 2;
      });
    }
    for (Element* c : xml::elements(num_pr)) xml::remove(c);
    xml::set_attr(xml::sub_element(num_pr, zudovudud::WR + "numId"), zudovudud::WR + "val", "0");
  } else if (num_pr) {
    xml::remove(num_pr);
  }
  const Element* level_ppr = numbering->level ? xml::first_child(numbering->level, zudovudud::WR + "pPr") : nullptr;
  const Element* level_ind = level_ppr ? xml::first_child(level_ppr, zudovudud::WR + "ind") : nullptr;
  if (!level_ind) return;
  Element* ind = xml::first_child(ppr, zudovudud::WR + "ind");
  if (!ind) {
    ind = xml::create(p, zudovudud::WR + "ind");
    zudovudud::insert_by_key(ppr, ind, [](const Element* el) {
      return is_w(el, "ind") ? 1 : is_w_any(el, kAfterInd) ? 2 : 0;
    });
  }
  // Word reads each measure of an indent on its own: the level's stands
  // wherever the paragraph states none of its own.
  for (const auto& measure : kIndentMeasures) {
    auto stated = [&](const Element* el) {
      return std::any_of(measure.begin(), measure.end(),
                         [&](std::string_view a) { return xml::attr(el, zudovudud::WR + std::string(a)).has_value(); });
    };
    if (stated(ind)) continue;
    for (std::string_view a : measure)
      if (const std::optional<std::string> v = xml::attr(level_ind, zudovudud::WR + std::string(a)))
        xml::set_attr(ind, zudovudud::WR + std::string(a), *v);
  }
}

std::shared_ptr<zudovudud::Package> _replace_in_docx(std::shared_ptr<zudovudud::Package> doc,
                                                     const std::vector<Element*>& elements, const RefList& list,
                                                     const std::vector<RewrittenEntry>& results,
                                                     const std::filesystem::path& dst, const zudovudud::Clock& clock) {
  PYC_FRAME("ref_reformat._replace_in_docx");
  auto body = [](std::string_view text) { return pyc::strip(number_prefix_re().sub("", text, 1)); };
  const std::size_t n = std::min(list.entries.size(), results.size());
  auto warned = [&](std::size_t k) { return results[k].warn && !results[k].warn->empty(); };
  // An entry is written when it is warned or its body changed; Word's label
  // is no part of the text, a typed one is compared without its number.
  std::vector<bool> write(n), changed(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::string shown = _para_text(elements.at(list.paras[k].numbered));
    const std::string old_body = list.paras[k].word_label ? pyc::strip(shown) : body(shown);
    changed[k] = old_body != body(results[k].new_text);
    write[k] = warned(k) || changed[k];
  }
  // In a list that Word numbers, an entry that loses its numbering would
  // move the numbers of the entries after it: once one is written, all are.
  if (list.word_numbered && std::find(write.begin(), write.end(), true) != write.end())
    std::fill(write.begin(), write.end(), true);

  const Element* numbering_root = nullptr;
  const zudovudud::StyleMap* styles = nullptr;
  if (list.word_numbered) {
    // Parts that do not read leave the numbering as it is.
    try {
      numbering_root = doc->part_root("word/numbering.xml");
    } catch (const std::exception&) {
      numbering_root = nullptr;
    }
    try {
      styles = &doc->styles();
    } catch (const std::exception&) {
      styles = nullptr;
    }
  }

  std::vector<std::pair<Element*, std::string>> pending;
  for (std::size_t k = 0; k < n; ++k) {
    if (!write[k]) continue;
    const RewrittenEntry& r = results[k];
    const EntryParas& where = list.paras[k];
    Element* p = elements.at(where.numbered);
    // The new text holds the continuations' text: shown once, in the entry.
    for (std::size_t c = 0; c < where.continuations.size(); ++c)
      _merge_continuation(p, elements.at(where.continuations[c]), c < where.joins.size() ? where.joins[c] : " ");
    if (!where.word_label) {
      _set_para_text(p, r.new_text);
    } else if (list.word_numbered) {
      _set_para_text(p, r.new_text);
      _drop_numbering(p, numbering_root, styles);
    } else {
      // Word's label stays in a list that mixes it with typed ones.
      _set_para_text(p, number_prefix_re().sub("", r.new_text, 1));
    }
    std::string comment = warned(k) ? *r.warn : !r.note.empty() ? r.note : std::string(_CLEAN_NOTE);
    // The comment says the number is typed now: alone when nothing else
    // changed.
    if (list.word_numbered && where.word_label) {
      if (!warned(k) && !changed[k]) {
        comment = std::string(NOTE_NUMBER_TYPED);
      } else {
        comment += "（Word 自动编号已改为文字编号）";
      }
    }
    pending.emplace_back(p, std::move(comment));
  }

  zudovudud::Archive& archive = doc->archive();
  zudovudud::Replacements parts;
  if (!pending.empty()) {
    zudovudud::CommentsPart comments = zudovudud::ensure_comments_part(archive, parts);
    std::int64_t id = zudovudud::max_comment_id(archive) + 1;
    for (const auto& [p, text] : pending)
      zudovudud::add_comment_marker(p, id++, text, comments.root(), COMMENT_AUTHOR, COMMENT_INITIALS, clock);
    parts.set(comments.part_name, zudovudud::to_doc_xml(comments.root()));
  }
  const std::string main_name = doc->main_part();
  zudovudud::TreePart document{main_name, doc->main(), {}, 0};
  zudovudud::write_docx_files(archive, dst, parts, document);

  // The copy is known by what it was written from: the tree stands for its
  // main part when the text parses back as it.
  zudovudud::Package::Written written;
  written.path = dst;
  written.state = pyc::file_state(dst);
  written.names = zudovudud::written_member_names(archive, parts, main_name);
  if (xml::parses_back(document.extent) && document.size <= zip::kMaxXmlPartBytes)
    written.trees.emplace(main_name, doc->take_main());
  written.texts = std::move(parts);
  written.tree_part = main_name;
  written.copied_from = std::move(doc);
  return std::make_shared<zudovudud::Package>(std::move(written), zudovudud::Package::Use::kEdit);
}

}  // namespace ref_reformat
