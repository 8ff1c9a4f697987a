// The numbering removal pass: Word's automatic list numbering of body
// paragraphs becomes plain text. The label Word shows is written as text at
// the start of the paragraph before its w:numPr goes, so no list label is
// lost; where the label cannot be worked out exactly the numbering stays.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "headings_fix/headings_fix.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"

namespace headings_fix {

using zudovudud::WR;

namespace {

constexpr int kLevels = 9;
const std::string kXmlSpace = "{http://www.w3.org/XML/1998/namespace}space";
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
    // label is not certain, so its numbering stays.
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
// worked out (no level text, an unreadable start, legal numbering, its own
// restart rule).
struct Level {
  bool present = false, exact = true;
  std::int64_t start = 0;
  std::string fmt = "decimal", text, suff = "tab";
};

struct ListInstance {
  std::string abstract_id;
  bool exact = true;  // false for a style link or a replaced level
  const std::array<Level, kLevels>* levels = nullptr;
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
  for (const char* no : {"isLgl", "lvlRestart", "pStyle", "legacy"})
    if (xml::first_child(lvl, WR + no)) L.exact = false;
  return L;
}

// The label of each numbered paragraph of the document, as Word counts the
// lists: per abstract definition, each level restarting after a use of a
// level above it, a list instance's start overrides taking effect at its
// first use.
struct Label {
  std::string text;  // the level text with its counters
  std::string suff;  // tab, space or nothing
};

class Labels {
 public:
  Labels(const xml::Element* numbering_root, const std::vector<xml::Element*>& paras) {
    if (!numbering_root) return;
    read(numbering_root);
    // Word shows the first choice of alternate content (a text box drawn
    // both ways); a reader that cannot shows the fallback copy instead and
    // counts it with the rest of the document. Each copy gets its reader's
    // count, and neither advances the other's.
    bool fallback = false;
    for (xml::Element* p : paras) {
      if (under(p, "Fallback")) fallback = true;
      else count(p, true);
    }
    if (!fallback) return;
    state_.clear();
    used_.clear();
    for (xml::Element* p : paras)
      if (!under(p, "Choice")) count(p, under(p, "Fallback"));
  }
  const std::optional<Label>* of(const xml::Element* p) const {
    auto it = labels_.find(p);
    return it == labels_.end() ? nullptr : &it->second;
  }

 private:
  void read(const xml::Element* root) {
    std::unordered_map<std::string, bool> linked;
    for (const xml::Element* an : xml::children(root, WR + "abstractNum")) {
      const std::optional<std::string> id = xml::attr(an, WR + "abstractNumId");
      if (!id || abstracts_.count(*id)) continue;
      std::array<Level, kLevels>& levels = abstracts_[*id];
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

  static bool under(const xml::Element* p, std::string_view branch) {
    for (const xml::Element* a = xml::parent(p); a; a = xml::parent(a))
      if (xml::is(a, kMc + std::string(branch))) return true;
    return false;
  }

  // Counts the numbered paragraph p; its label is kept when `store`.
  void count(const xml::Element* p, bool store) {
    const xml::Element* ppr = xml::first_child(p, WR + "pPr");
    const xml::Element* np = ppr ? xml::first_child(ppr, WR + "numPr") : nullptr;
    if (!np) return;
    const xml::Element* nid = xml::first_child(np, WR + "numId");
    const std::optional<std::int64_t> num_value = int_val(nid);
    if (!nid || num_value == 0) return;  // numbering switched off
    std::optional<Label> unkept;
    std::optional<Label>& out = store ? labels_[p] : unkept;
    const std::string id = xml::attr(nid, WR + "val").value_or("");
    auto it = nums_.find(id);
    if (it == nums_.end()) return;
    const ListInstance& inst = it->second;
    std::int64_t lvl = 0;
    if (const xml::Element* il = xml::first_child(np, WR + "ilvl")) {
      const std::optional<std::int64_t> v = int_val(il);
      if (!v || *v < 0 || *v >= kLevels) return;
      lvl = *v;
    }
    State& st = state_[inst.abstract_id];
    if (used_.insert(id).second)
      for (const auto& [l, v] : inst.start_overrides) {
        st.counter[l].reset();
        st.pending[l] = v;
      }
    auto start_of = [&](int l) { return st.pending[l].value_or((*inst.levels)[l].start); };
    const Level& L = (*inst.levels)[lvl];
    if (!L.present) return;
    // A level used before the levels above it have been counts those as used
    // at their start: the next item above follows on from that start.
    for (int d = 0; d < static_cast<int>(lvl); ++d)
      if (!st.counter[d]) {
        st.counter[d] = start_of(d);
        st.pending[d].reset();
      }
    st.counter[lvl] = st.counter[lvl] ? *st.counter[lvl] + 1 : start_of(static_cast<int>(lvl));
    st.pending[lvl].reset();
    for (int d = static_cast<int>(lvl) + 1; d < kLevels; ++d) st.counter[d].reset();
    if (!inst.exact || !L.exact) return;
    // A bullet, or a level in a format whose form is not known, even where
    // its text shows no counter.
    if (!format_counter(L.fmt, *st.counter[lvl])) return;

    std::string text;
    for (std::size_t i = 0; i < L.text.size(); ++i) {
      const char c = L.text[i];
      if (c == '%' && i + 1 < L.text.size() && L.text[i + 1] >= '1' && L.text[i + 1] <= '9') {
        const int k = L.text[++i] - '1';
        const Level& K = (*inst.levels)[k];
        if (!K.present || !K.exact) return;
        const std::optional<std::string> shown = format_counter(K.fmt, st.counter[k].value_or(start_of(k)));
        if (!shown) return;
        text += *shown;
      } else {
        text += c;
      }
    }
    out = Label{std::move(text), L.suff};
  }

  struct State {
    std::array<std::optional<std::int64_t>, kLevels> counter, pending;
  };
  std::map<std::string, std::array<Level, kLevels>> abstracts_;
  std::map<std::string, ListInstance> nums_;
  std::map<std::string, State> state_;
  std::set<std::string> used_;
  std::unordered_map<const xml::Element*, std::optional<Label>> labels_;
};

// The first run of the paragraph that shows text (text boxes aside).
const xml::Element* first_text_run(const xml::Element* p) {
  for (const xml::Element* r : xml::iter(p, WR + "r")) {
    bool in_box = false;
    for (const xml::Element* a = xml::parent(r); a && a != p; a = xml::parent(a))
      if (xml::is(a, WR + "txbxContent")) in_box = true;
    if (!in_box && xml::first_child(r, WR + "t")) return r;
  }
  return nullptr;
}

// Writes the label as one run right after the paragraph properties.
void write_label(xml::Element* p, xml::Element* ppr, const Label& label) {
  xml::Element* run = xml::create(p, WR + "r");
  if (const xml::Element* src = first_text_run(p))
    if (const xml::Element* rpr = xml::first_child(src, WR + "rPr")) xml::append(run, xml::copy_into(p, rpr));
  xml::Element* t = xml::sub_element(run, WR + "t");
  xml::set_text(t, label.text + (label.suff == "space" ? " " : ""));
  xml::set_attr(t, kXmlSpace, "preserve");
  if (label.suff == "tab") xml::sub_element(run, WR + "tab");
  xml::insert_after(ppr, run);
}

bool skipped_matter(const xml::Element* p, const std::string& t, const zudovudud::StyleMap* styles_map,
                    const std::set<std::string>* heading_sids) {
  if (t.empty()) return false;
  return zudovudud::is_toc_residue(t) || _para_has_toc_field(p) ||
         _is_toc_style(_cur_style_id(p), styles_map, heading_sids) || zudovudud::is_structural_title(t);
}

}  // namespace

std::vector<Change> _remove_numbering_pass(xml::Element* root, std::optional<std::size_t> first_chap,
                                           std::optional<std::size_t> ref_start,
                                           const std::unordered_set<const xml::Element*>& tbl_ps,
                                           const CaptionMap& cap_targets, const zudovudud::StyleMap* styles_map,
                                           const std::set<std::string>* heading_sids,
                                           const xml::Element* numbering_root,
                                           const std::vector<xml::Element*>* given) {
  std::vector<Change> out;
  if (!root || !first_chap) return out;
  // Listed, and the labels counted, before anything changes.
  std::vector<xml::Element*> listed;
  if (!given) listed = xml::iter(root, WR + "p");
  const std::vector<xml::Element*>& paras = given ? *given : listed;
  const Labels labels(numbering_root, paras);
  static const std::string ppr_qn = WR + "pPr", numpr_qn = WR + "numPr";
  for (std::size_t idx = 0; idx < paras.size(); ++idx) {
    xml::Element* p = paras[idx];
    // The cheap tests first: most paragraphs have no numbering of their own.
    if (idx <= *first_chap || (ref_start && idx >= *ref_start)) continue;
    xml::Element* ppr = xml::first_child(p, ppr_qn);
    xml::Element* np = ppr ? xml::first_child(ppr, numpr_qn) : nullptr;
    if (!np || tbl_ps.count(p) || _has_image(p)) continue;
    const std::string text = _text_of(p);
    const std::string t = pyc::strip(text);
    if (skipped_matter(p, t, styles_map, heading_sids) || cap_targets.contains(p)) continue;
    if (_is_heading_para(p, styles_map, heading_sids)) continue;
    const std::optional<Label>* label = labels.of(p);
    if (!label || !*label) continue;  // switched off, or no exact label
    // A label that makes the paragraph read as a numbered heading, or as a
    // caption (表5-1 numbered by a list), would make the next run and the
    // checker take it for one.
    const std::string labelled = (*label)->text + ((*label)->suff == "space" ? " " : "") + text;
    if (zudovudud::detect_heading(labelled).level && !zudovudud::_looks_like_body_despite_heading_style(labelled))
      continue;
    if (zudovudud::_is_caption_para(labelled)) continue;
    write_label(p, ppr, **label);
    xml::remove(np);
    Change c;
    c.rec = change_record("numbering", t.empty() ? std::string("（空段）") : pyc::cp_prefix(t, 40), 0,
                          "自动编号(numPr)", "自动编号已转为正文", "自动编号已转为正文", 0.95);
    c.para = p;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace headings_fix
