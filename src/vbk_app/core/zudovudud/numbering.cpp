// The labels of Word's automatic numbering: the list definitions of the
// numbering part read once, then every numbered paragraph counted in document
// order.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pyc/num.hpp"
#include "pyc/text.hpp"
#include "zudovudud/zudovudud.hpp"

namespace zudovudud {

namespace {

constexpr int kLevels = 9;
const std::string kMc = "{http://schemas.openxmlformats.org/markup-compatibility/2006}";

std::optional<std::int64_t> int_val(const xml::Element* el) {
  if (!el) return std::nullopt;
  const std::optional<std::string> v = xml::attr(el, WR + "val");
  return v ? pyc::parse_int(*v) : std::nullopt;
}

std::string roman(std::int64_t n) {
  static const std::pair<int, const char*> kParts[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"},
                                                       {100, "C"},  {90, "XC"},  {50, "L"},  {40, "XL"},
                                                       {10, "X"},   {9, "IX"},   {5, "V"},   {4, "IV"},
                                                       {1, "I"}};
  std::string out;
  for (const auto& [v, s] : kParts)
    while (n >= v) {
      out += s;
      n -= v;
    }
  return out;
}

// 一 to 九十九 as Word counts in Chinese: 十, 十一, 二十, 二十一.
std::string chinese_counting(std::int64_t n) {
  static const char* kDigits[] = {"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
  if (n < 10) return kDigits[n];
  std::string out = n / 10 == 1 ? "" : kDigits[n / 10];
  out += "十";
  if (n % 10) out += kDigits[n % 10];
  return out;
}

// The counter `n` in the number format `fmt`, or nullopt where the form Word
// shows is not known for certain (other formats, values out of range).
std::optional<std::string> format_counter(std::string_view fmt, std::int64_t n) {
  if (n < 0) return std::nullopt;
  if (fmt == "decimal") return pyc::str(n);
  if (fmt == "decimalZero") return (n < 10 ? "0" : "") + pyc::str(n);
  if (fmt == "ideographDigital") {
    static const char* kDigits[] = {"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
    std::string out;
    for (char c : pyc::str(n)) out += kDigits[c - '0'];
    return out;
  }
  if (n == 0) return std::nullopt;
  if (fmt == "upperLetter" || fmt == "lowerLetter") {
    // Word repeats the letter past Z: AA, BB, ...
    const char letter = static_cast<char>((fmt == "upperLetter" ? 'A' : 'a') + (n - 1) % 26);
    if ((n - 1) / 26 >= 100) return std::nullopt;
    return std::string(static_cast<std::size_t>((n - 1) / 26 + 1), letter);
  }
  if (fmt == "upperRoman" || fmt == "lowerRoman") {
    if (n >= 4000) return std::nullopt;
    const std::string r = roman(n);
    return fmt == "upperRoman" ? r : pyc::lower(r);
  }
  if (fmt == "chineseCounting" || fmt == "chineseCountingThousand") {
    if (n >= 100) return std::nullopt;
    return chinese_counting(n);
  }
  if (fmt == "chineseLegalSimplified") {
    // From ten on, 拾 and 壹拾 are both in use for legal figures: such a
    // label is not certain.
    static const char* kLegal[] = {"", "壹", "贰", "叁", "肆", "伍", "陆", "柒", "捌", "玖"};
    if (n > 9) return std::nullopt;
    return kLegal[n];
  }
  if (fmt == "ideographTraditional") {
    static const char* kStems[] = {"", "甲", "乙", "丙", "丁", "戊", "己", "庚", "辛", "壬", "癸"};
    if (n > 10) return std::nullopt;
    return kStems[n];
  }
  return std::nullopt;
}

// One level of a list definition; `exact` false where its label cannot be
// worked out (no level text, an unreadable start, an unknown suffix, legal
// numbering, its own restart rule). A level linked to a paragraph style
// (w:pStyle) is exact or not as the reading's source says.
struct Level {
  bool present = false, exact = true;
  std::int64_t start = 0;
  std::string fmt = "decimal", text, suff = "tab";
  bool linked = false;                // has a w:pStyle
  std::optional<std::string> style;   // that w:pStyle's val
  bool legal = false;                 // w:isLgl: every counter of its text shown in decimal
};

using Levels = std::array<Level, kLevels>;

struct ListInstance {
  std::string abstract_id;
  bool exact = true;  // false for a style link or a replaced level
  const Levels* levels = nullptr;
  std::map<int, std::int64_t> start_overrides;
};

Level read_level(const xml::Element* lvl) {
  Level L;
  L.present = true;
  if (const xml::Element* s = xml::first_child(lvl, WR + "start")) {
    if (std::optional<std::int64_t> v = int_val(s)) L.start = *v;
    else L.exact = false;
  }
  if (const xml::Element* f = xml::first_child(lvl, WR + "numFmt")) L.fmt = xml::attr(f, WR + "val").value_or("");
  if (const xml::Element* t = xml::first_child(lvl, WR + "lvlText"); t && xml::attr(t, WR + "val"))
    L.text = *xml::attr(t, WR + "val");
  else
    L.exact = false;
  if (const xml::Element* s = xml::first_child(lvl, WR + "suff")) L.suff = xml::attr(s, WR + "val").value_or("tab");
  if (L.suff != "tab" && L.suff != "space" && L.suff != "nothing") L.exact = false;
  for (const char* no : {"lvlRestart", "legacy"})
    if (xml::first_child(lvl, WR + no)) L.exact = false;
  L.legal = xml::first_child(lvl, WR + "isLgl") != nullptr;
  if (const xml::Element* ps = xml::first_child(lvl, WR + "pStyle")) {
    L.linked = true;
    L.style = xml::attr(ps, WR + "val");
  }
  return L;
}

// The w:numPr values that a paragraph style gives, its own or its nearest
// base's, each value on its own (null: none along the chain). They point
// into the style map's records.
struct StyleNumPr {
  const std::string* num_id = nullptr;
  const std::string* ilvl = nullptr;
  bool operator==(const StyleNumPr&) const = default;
};

// The basedOn chains of one style map as StyleNumPr, each style's made once
// from its base's (resolve_based_on).
class StyleNumbering {
 public:
  explicit StyleNumbering(const StyleMap& styles) : styles_(styles) {}

  const StyleNumPr& of(std::string_view style_id) {
    const std::size_t n = resolve_based_on(
        style_id, index_, [&](std::string_view id) { return record(id) != nullptr; },
        [&](std::string_view id) -> std::optional<std::string_view> {
          const StyleRecord* rec = record(id);
          if (!rec->basedOn) return std::nullopt;
          return std::string_view(*rec->basedOn);
        },
        [&](std::string_view id, std::size_t base) {
          StyleNumPr own = chains_[base];
          fill(own, *record(id), true);
          if (own == chains_[base]) return base;
          chains_.push_back(own);
          return chains_.size() - 1;
        },
        [&](const std::vector<std::string_view>& cycle) {
          StyleNumPr walked;
          for (std::string_view id : cycle) fill(walked, *record(id), false);
          chains_.push_back(walked);
          return chains_.size() - 1;
        });
    return chains_[n];
  }

 private:
  const StyleRecord* record(std::string_view id) const { return styles_.get(std::string(id)); }
  // Sets what `rec` gives; `over` replaces values already set.
  static void fill(StyleNumPr& out, const StyleRecord& rec, bool over) {
    if (rec.numId && (over || !out.num_id)) out.num_id = &*rec.numId;
    if (rec.ilvl && (over || !out.ilvl)) out.ilvl = &*rec.ilvl;
  }

  const StyleMap& styles_;
  std::deque<StyleNumPr> chains_{StyleNumPr{}};  // [0] is the empty chain
  std::unordered_map<std::string, std::size_t> index_;
};

bool under(const xml::Element* p, std::string_view branch) {
  for (const xml::Element* a = xml::parent(p); a; a = xml::parent(a))
    if (xml::is(a, kMc + std::string(branch))) return true;
  return false;
}

// A level value as written: 0 to 8, else nullopt.
std::optional<int> level_of(std::optional<std::int64_t> v) {
  if (!v || *v < 0 || *v >= kLevels) return std::nullopt;
  return static_cast<int>(*v);
}

// What a paragraph's numbering properties say, its own w:numPr before its
// style chain's: the list instance it takes, the level stated (a level that
// is no value 0 to 8 gives no numbering), the paragraph's style and whether
// that style names a list of its own.
struct StatedNumbering {
  std::string num_id;
  bool level_stated = false;
  int level = 0;
  std::optional<std::string> style_id;
  bool style_numbered = false;
};

// The numbering `p` states: its style read when `read_style` (the default
// paragraph style of `styles` standing in for none), its style's numbering
// through `chains` (null: its own w:numPr alone); nullopt when it states
// none, switches it off (numId 0) or states a level out of range.
std::optional<StatedNumbering> stated_numbering(const xml::Element* p, bool read_style, const StyleMap* styles,
                                                StyleNumbering* chains) {
  const xml::Element* ppr = xml::first_child(p, WR + "pPr");
  const xml::Element* np = ppr ? xml::first_child(ppr, WR + "numPr") : nullptr;
  const xml::Element* own_id = np ? xml::first_child(np, WR + "numId") : nullptr;
  const xml::Element* own_lvl = np ? xml::first_child(np, WR + "ilvl") : nullptr;
  StatedNumbering out;
  StyleNumPr style;
  if (read_style) {
    const xml::Element* ps = ppr ? xml::first_child(ppr, WR + "pStyle") : nullptr;
    out.style_id = ps ? xml::attr(ps, WR + "val") : std::nullopt;
    if ((!out.style_id || out.style_id->empty()) && styles) out.style_id = styles->default_paragraph_style();
    if (chains && out.style_id) style = chains->of(*out.style_id);
  }
  out.style_numbered = style.num_id && pyc::parse_int(*style.num_id) != 0;
  if (own_id) {
    if (int_val(own_id) == 0) return std::nullopt;  // numbering switched off
    out.num_id = xml::attr(own_id, WR + "val").value_or("");
  } else if (out.style_numbered) {
    out.num_id = *style.num_id;
  } else {
    return std::nullopt;
  }
  std::optional<int> lvl;
  if (own_lvl) {
    lvl = level_of(int_val(own_lvl));
  } else if (style.ilvl) {
    lvl = level_of(pyc::parse_int(*style.ilvl));
  } else {
    return out;  // no level stated anywhere
  }
  if (!lvl) return std::nullopt;
  out.level_stated = true;
  out.level = *lvl;
  return out;
}

}  // namespace

struct NumberingLabels::Impl {
  Impl(const xml::Element* numbering_root, const std::vector<const xml::Element*>& paras, const StyleMap* styles,
       Source source)
      : styles_(styles), chain_(source == Source::kStyleChain) {
    if (!numbering_root) return;
    if (chain_ && styles_) style_numbering_.emplace(*styles_);
    read(numbering_root);
    // Word shows the first choice of alternate content (a text box drawn
    // both ways); a reader that cannot shows the fallback copy instead and
    // counts it with the rest of the document. Each copy gets its reader's
    // count, and neither advances the other's.
    bool fallback = false;
    for (const xml::Element* p : paras) {
      if (under(p, "Fallback")) fallback = true;
      else count(p, true);
    }
    if (!fallback) return;
    state_.clear();
    used_.clear();
    for (const xml::Element* p : paras)
      if (!under(p, "Choice")) count(p, under(p, "Fallback"));
  }

  void read(const xml::Element* root) {
    std::unordered_map<std::string, bool> linked;
    for (const xml::Element* an : xml::children(root, WR + "abstractNum")) {
      const std::optional<std::string> id = xml::attr(an, WR + "abstractNumId");
      if (!id || abstracts_.count(*id)) continue;
      Levels& levels = abstracts_[*id];
      linked[*id] = xml::first_child(an, WR + "numStyleLink") || xml::first_child(an, WR + "styleLink");
      for (const xml::Element* lvl : xml::children(an, WR + "lvl")) {
        const std::optional<std::int64_t> il = pyc::parse_int(xml::attr(lvl, WR + "ilvl").value_or(""));
        if (il && *il >= 0 && *il < kLevels && !levels[*il].present) levels[*il] = read_level(lvl);
      }
    }
    for (const xml::Element* num : xml::children(root, WR + "num")) {
      const std::optional<std::string> id = xml::attr(num, WR + "numId");
      if (!id || nums_.count(*id)) continue;
      ListInstance inst;
      const xml::Element* ref = xml::first_child(num, WR + "abstractNumId");
      inst.abstract_id = ref ? xml::attr(ref, WR + "val").value_or("") : "";
      auto an = abstracts_.find(inst.abstract_id);
      if (an == abstracts_.end()) continue;  // dangling: no instance
      inst.levels = &an->second;
      inst.exact = !linked[inst.abstract_id];
      for (const xml::Element* ov : xml::children(num, WR + "lvlOverride")) {
        const std::optional<std::int64_t> il = pyc::parse_int(xml::attr(ov, WR + "ilvl").value_or(""));
        if (!il || *il < 0 || *il >= kLevels || xml::first_child(ov, WR + "lvl")) {
          inst.exact = false;
          continue;
        }
        if (const xml::Element* so = xml::first_child(ov, WR + "startOverride")) {
          if (std::optional<std::int64_t> v = int_val(so)) inst.start_overrides[static_cast<int>(*il)] = *v;
          else inst.exact = false;
        }
      }
      nums_.emplace(*id, std::move(inst));
    }
  }

  // Whether a label of level `L` can be worked out. A level linked to a
  // style is how a style's numbering is tied to its list: read through the
  // style chain it is as exact as any other, read from own numbering alone
  // the link may give paragraphs of that style numbers this reading misses.
  // Legal numbering and style links are read only where the source is the
  // style chain (the fixer's own reading leaves both as they are).
  bool exact(const Level& L) const { return L.exact && (chain_ || (!L.linked && !L.legal)); }

  // The list instance and level that paragraph `p` is counted in; nullopt
  // when it has none or they cannot be read.
  struct Target {
    std::string num_id;
    const ListInstance* inst = nullptr;
    int lvl = 0;
  };
  std::optional<Target> target(const xml::Element* p) {
    const std::optional<StatedNumbering> stated =
        stated_numbering(p, chain_, styles_, style_numbering_ ? &*style_numbering_ : nullptr);
    if (!stated) return std::nullopt;
    Target t;
    t.num_id = stated->num_id;
    auto it = nums_.find(t.num_id);
    if (it == nums_.end()) return std::nullopt;
    t.inst = &it->second;
    if (stated->level_stated) {
      t.lvl = stated->level;
    } else if (stated->style_id) {
      // No level stated anywhere: the level of the list linked to the style.
      for (int k = 0; k < kLevels; ++k)
        if ((*t.inst->levels)[k].present && (*t.inst->levels)[k].style == *stated->style_id) {
          t.lvl = k;
          break;
        }
    }
    return t;
  }

  // Counts the numbered paragraph p; its label is kept when `store`.
  void count(const xml::Element* p, bool store) {
    const std::optional<Target> t = target(p);
    if (!t) return;
    const ListInstance& inst = *t->inst;
    const int lvl = t->lvl;
    State& st = state_[inst.abstract_id];
    if (used_.insert(t->num_id).second)
      for (const auto& [l, v] : inst.start_overrides) {
        st.counter[l].reset();
        st.pending[l] = v;
      }
    auto start_of = [&](int l) { return st.pending[l].value_or((*inst.levels)[l].start); };
    const Level& L = (*inst.levels)[lvl];
    if (!L.present) return;
    // A level used before the levels above it have been counts those as used
    // at their start: the next item above follows on from that start.
    for (int d = 0; d < lvl; ++d)
      if (!st.counter[d]) {
        st.counter[d] = start_of(d);
        st.pending[d].reset();
      }
    st.counter[lvl] = st.counter[lvl] ? *st.counter[lvl] + 1 : start_of(lvl);
    st.pending[lvl].reset();
    for (int d = lvl + 1; d < kLevels; ++d) st.counter[d].reset();
    if (!store) return;

    NumberLabel& out = labels_[p];
    out = NumberLabel{t->num_id, lvl, L.text, L.fmt, std::nullopt, L.suff};
    if (!inst.exact || !exact(L)) return;
    // A bullet, or a level in a format whose form is not known, even where
    // its text shows no counter.
    if (!format_counter(L.fmt, *st.counter[lvl])) return;

    std::string text;
    for (std::size_t i = 0; i < L.text.size(); ++i) {
      const char c = L.text[i];
      if (c == '%' && i + 1 < L.text.size() && L.text[i + 1] >= '1' && L.text[i + 1] <= '9') {
        const int k = L.text[++i] - '1';
        const Level& K = (*inst.levels)[k];
        if (!K.present || !exact(K)) return;
        const std::optional<std::string> shown =
            format_counter(L.legal ? std::string_view("decimal") : std::string_view(K.fmt),
                           st.counter[k].value_or(start_of(k)));
        if (!shown) return;
        text += *shown;
      } else {
        text += c;
      }
    }
    out.text = std::move(text);
  }

  struct State {
    std::array<std::optional<std::int64_t>, kLevels> counter, pending;
  };
  const StyleMap* styles_;
  bool chain_;
  std::optional<StyleNumbering> style_numbering_;
  std::map<std::string, Levels> abstracts_;
  std::map<std::string, ListInstance> nums_;
  std::map<std::string, State> state_;
  std::set<std::string> used_;
  std::unordered_map<const xml::Element*, NumberLabel> labels_;
};

NumberingLabels::NumberingLabels(const xml::Element* numbering_root, const std::vector<const xml::Element*>& paras,
                                 const StyleMap* styles, Source source)
    : impl_(std::make_unique<Impl>(numbering_root, paras, styles, source)) {}
NumberingLabels::~NumberingLabels() = default;
NumberingLabels::NumberingLabels(NumberingLabels&&) noexcept = default;
NumberingLabels& NumberingLabels::operator=(NumberingLabels&&) noexcept = default;

const NumberLabel* NumberingLabels::of(const xml::Element* p) const {
  if (!impl_) return nullptr;
  auto it = impl_->labels_.find(p);
  return it == impl_->labels_.end() ? nullptr : &it->second;
}

namespace {

// The first w:`local` child of `root` whose w:`key` is `id`, or null.
const xml::Element* child_with(const xml::Element* root, std::string_view local, std::string_view key,
                               std::string_view id) {
  for (const xml::Element* c : xml::children(root, WR + std::string(local)))
    if (xml::attr(c, WR + std::string(key)) == id) return c;
  return nullptr;
}

// The abstract definition that list instance `num` takes, a numStyleLink
// followed once to the list its numbering style names; null when dangling.
const xml::Element* abstract_of(const xml::Element* root, const xml::Element* num, const StyleMap* styles) {
  auto abstract_named_by = [root](const xml::Element* n) -> const xml::Element* {
    const xml::Element* ref = xml::first_child(n, WR + "abstractNumId");
    const std::optional<std::string> id = ref ? xml::attr(ref, WR + "val") : std::nullopt;
    return id ? child_with(root, "abstractNum", "abstractNumId", *id) : nullptr;
  };
  const xml::Element* abstract = abstract_named_by(num);
  const xml::Element* link = abstract ? xml::first_child(abstract, WR + "numStyleLink") : nullptr;
  const std::optional<std::string> sid = link ? xml::attr(link, WR + "val") : std::nullopt;
  const StyleRecord* rec = sid && styles ? styles->get(*sid) : nullptr;
  if (rec && rec->numId)
    if (const xml::Element* linked = child_with(root, "num", "numId", *rec->numId))
      if (const xml::Element* target = abstract_named_by(linked)) return target;
  return abstract;
}

}  // namespace

std::optional<ParaNumbering> paragraph_numbering(const xml::Element* p, const xml::Element* numbering_root,
                                                 const StyleMap* styles) {
  if (!numbering_root) return std::nullopt;
  std::optional<StyleNumbering> chains;
  if (styles) chains.emplace(*styles);
  const std::optional<StatedNumbering> stated = stated_numbering(p, styles != nullptr, styles, chains ? &*chains : nullptr);
  if (!stated) return std::nullopt;
  ParaNumbering out;
  out.num_id = stated->num_id;
  out.style_numbered = stated->style_numbered;
  const xml::Element* num = child_with(numbering_root, "num", "numId", out.num_id);
  const xml::Element* abstract = num ? abstract_of(numbering_root, num, styles) : nullptr;
  if (!abstract) return std::nullopt;
  const std::vector<xml::Element*> levels = xml::children(abstract, WR + "lvl");
  auto ilvl_of = [](const xml::Element* el) { return pyc::parse_int(xml::attr(el, WR + "ilvl").value_or("")); };

  std::optional<int> lvl = stated->level;
  if (!stated->level_stated && stated->style_id) {
    // No level stated anywhere: the level of the list linked to the style.
    for (const xml::Element* l : levels) {
      const xml::Element* ps = xml::first_child(l, WR + "pStyle");
      if (ps && xml::attr(ps, WR + "val") == *stated->style_id) {
        lvl = level_of(ilvl_of(l));
        break;
      }
    }
  }
  if (!lvl) return std::nullopt;
  out.ilvl = *lvl;
  for (const xml::Element* ov : xml::children(num, WR + "lvlOverride"))
    if (ilvl_of(ov) == out.ilvl) {
      out.level = xml::first_child(ov, WR + "lvl");
      break;
    }
  if (!out.level)
    for (const xml::Element* l : levels)
      if (ilvl_of(l) == out.ilvl) {
        out.level = l;
        break;
      }
  return out;
}

}  // namespace zudovudud
