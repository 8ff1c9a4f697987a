// A paragraph as Word shows it, in the properties a repair judges and
// records, and the words a record tells them in.
#include "headings_fix/shown_look.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "headings_fix/internal.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"
#include "zudovudud/walk_below.hpp"

namespace headings_fix::detail {

using pyc::json::is_given;
using pyc::json::is_set;
using pyc::json::member;

namespace {

// Shared by LookReader::of() and remove_leading_blank(), so the blank that is noticed in front of
// a text and the blank that is stripped from it are judged alike.
bool white(char32_t c) { return c == U' ' || c == U'\t' || c == U'\u3000' || c == U'\u00a0' || pyc::is_space(c); }

// A number of tenths (or hundredths with `places` 2) without trailing zeros:
// 2, 1.5, 0.25.
std::string decimal(double x, int places = 1) {
  const double scale = places == 2 ? 100.0 : 10.0;
  // Rounding to a whole number of tenths or hundredths comes first, and the digits are then split
  // off with integers: 0.25 with two places gives 25, so whole is 0 and frac is 25.
  const std::int64_t n = pyc::round_int(x * scale);
  const std::int64_t whole = n / static_cast<std::int64_t>(scale);
  std::int64_t frac = std::llabs(n % static_cast<std::int64_t>(scale));
  // Integer division drops the sign when the whole part is 0, so it is put back by hand: -0.5
  // gives n = -5 and whole = 0, and comes out as "-0.5".
  std::string out = (n < 0 && whole == 0 ? "-" : "") + pyc::str(whole);
  if (frac == 0) return out;
  std::string f = pyc::str(frac);
  // Without the padding 1.05 would read as 1.5, since its frac is just 5.
  if (places == 2 && frac < 10) f = "0" + f;
  while (!f.empty() && f.back() == '0') f.pop_back();
  return out + "." + f;
}

std::string points_words(std::int64_t half_points) { return decimal(half_points / 2.0) + "pt"; }

// Gives nullopt for a property that is absent or not a string, so each caller picks its own
// default.
std::optional<double> ppr_measure(const zudovudud::PropMap& ppr, const char* key) {
  if (!ppr.is_object()) return std::nullopt;
  auto it = ppr.find(key);
  if (it == ppr.end() || !it->is_string()) return std::nullopt;
  return zudovudud::read_measure(it->get_ref<const std::string&>(), zudovudud::Unit::Twip);
}

std::string ppr_text(const zudovudud::PropMap& ppr, const char* key) {
  if (!ppr.is_object()) return {};
  auto it = ppr.find(key);
  return it != ppr.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

int common_size(const Look& look) {
  std::map<int, std::size_t> count;
  int best = 20;
  std::size_t most = 0;
  for (const LookRun& r : look.runs) {
    const int sz = r.format.sz.value_or(20);
    // The count is of runs, not of characters. A later size must exceed the best count, not just
    // equal it: runs of 24, 21, 21, 24 give 21, which reaches two first.
    if (++count[sz] > most) {
      most = count[sz];
      best = sz;
    }
  }
  return best;
}

namespace {

// Keeps the order of first appearance. A paragraph that mixes two fonts or sizes gives both,
// joined, and so can't equal the single value wanted() asks for.
std::string joined_distinct(const std::vector<std::string>& items) {
  std::vector<std::string> seen;
  for (const std::string& s : items)
    if (std::find(seen.begin(), seen.end(), s) == seen.end()) seen.push_back(s);
  return pyc::join(seen, "、");
}

std::string indent_words(std::optional<double> chars) {
  const double c = chars.value_or(0.0);
  // Below 0.05 the number would round to 0 in decimal(), so it is told as no indent instead of an
  // indent of 0 characters. A missing indent ends here too.
  if (std::fabs(c) < 0.05) return "无缩进";
  return c > 0 ? "首行缩进" + decimal(c) + "字符" : "悬挂缩进" + decimal(-c) + "字符";
}

// A missing or unlisted value falls through to left. shown() and wanted() both use this mapping,
// so "right" and "end" compare as equal.
std::string align_words(std::string_view jc) {
  if (jc == "center") return "居中";
  if (jc == "both") return "两端对齐";
  if (jc == "distribute") return "分散对齐";
  if (jc == "right" || jc == "end") return "右对齐";
  return "左对齐";
}

std::string space_words(const zudovudud::PropMap& ppr, const char* twips_key, const char* lines_key,
                        std::string_view label) {
  // A nonzero spacing in lines wins over the one in twips: 50 hundredths give 0.5行, while 240
  // twips give 12磅. wanted() words spacing in points only, so a spacing shown in lines counts as
  // different from any value the spec asks.
  if (auto lines = ppr_measure(ppr, lines_key); lines && *lines != 0)
    return std::string(label) + decimal(*lines / 100.0, 2) + "行";
  const double tw = ppr_measure(ppr, twips_key).value_or(0.0);
  return std::string(label) + decimal(tw / 20.0) + "磅";
}

// The unit of `value` depends on the rule: twips for exact and atLeast (400 is 20磅), 240ths of a
// line otherwise (360 is 1.5倍).
std::string line_words(std::string_view rule, double value) {
  if (rule == "exact") return "行距固定值" + decimal(value / 20.0) + "磅";
  if (rule == "atLeast") return "行距最小值" + decimal(value / 20.0) + "磅";
  if (value == 240) return "行距单倍";
  return "行距" + decimal(value / 240.0, 2) + "倍";
}

}  // namespace

bool latin_alnum(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

std::vector<xml::Element*> own_runs(xml::Element* p) {
  std::vector<xml::Element*> out;
  zudovudud::walk_own_content(p, [&](const xml::Element* el) {
    if (xml::in_namespace(el, zudovudud::W) && xml::local_name(el) == "r") {
      // The cast is sound because `p` came in as non-const; remove_leading_blank() edits the tree
      // through these pointers. Returning false keeps the walk from going down into a run already
      // taken.
      out.push_back(const_cast<xml::Element*>(el));
      return false;
    }
    return true;
  });
  return out;
}

LookReader::LookReader(const zudovudud::StyleMap& styles, const xml::Element* styles_root,
                       const xml::Element* theme_root)
    : paras_(styles, styles_root), runs_(styles, styles_root, theme_root) {}

Look LookReader::of(xml::Element* p) {
  Look look;
  look.ppr = paras_.of(p);
  const std::optional<std::string> style = _cur_style_id(p);
  // Stays true across runs until the first content that shows, so just one element decides
  // leading_blank. An empty w:t leaves it true.
  bool first = true;
  for (xml::Element* r : own_runs(p)) {
    std::string text;
    for (const xml::Element* c = xml::first_element(r); c; c = xml::next_element(c)) {
      if (!xml::in_namespace(c, zudovudud::W)) continue;
      const std::string_view n = xml::local_name(c);
      if (n == "t") {
        const std::string t = xml::text(c);
        if (first && !t.empty()) {
          std::size_t at = 0;
          look.leading_blank = white(pyc::next_cp(t, at));
          first = false;
        }
        text += t;
      } else if (n == "tab" || n == "ptab") {
        if (first) look.leading_blank = true;
        first = false;
      } else if (n == "br" || n == "cr" || n == "drawing" || n == "pict" || n == "object" || n == "sym") {
        // A break, picture or symbol counts as the opening of the paragraph, so white space after
        // it is not leading.
        first = false;
      }
    }
    // This comes after the children were read, so a blank run can still set leading_blank, but its
    // font, size and bold don't enter the judgement.
    if (pyc::strip(text).empty()) continue;
    LookRun lr;
    lr.format = runs_.of(r, style ? std::optional<std::string_view>(*style) : std::nullopt);
    for (std::size_t i = 0; i < text.size();) {
      const char32_t c = pyc::next_cp(text, i);
      // Both flags can be set on one run; mixed text is then judged for its East Asian and its
      // Latin font.
      if (is_cjk_text_char(c)) lr.cjk = true;
      if (latin_alnum(c)) lr.latin = true;
    }
    look.runs.push_back(std::move(lr));
  }
  return look;
}

// The words are also what gets compared: look_needs_fix() and both difference functions test these
// strings for equality. Any change of wording, rounding or default here must be matched in
// wanted(), or paragraphs that already fit will be reported as different.
std::string shown(const Look& look, Prop prop) {
  std::vector<std::string> items;
  switch (prop) {
    case Prop::kEastAsia:
      for (const LookRun& r : look.runs)
        if (r.cjk) items.push_back(r.format.east_asia.empty() ? "（未设置）" : zudovudud::canonical_font(r.format.east_asia));
      return items.empty() ? std::string() : "字体" + joined_distinct(items);
    case Prop::kLatin:
      for (const LookRun& r : look.runs)
        if (r.latin) items.push_back(r.format.ascii.empty() ? "（未设置）" : zudovudud::canonical_font(r.format.ascii));
      return items.empty() ? std::string() : "西文字体" + joined_distinct(items);
    case Prop::kSize:
      for (const LookRun& r : look.runs) items.push_back(points_words(r.format.sz.value_or(20)));
      return items.empty() ? std::string() : "字号" + joined_distinct(items);
    case Prop::kIndent:
      // An indent is told in characters, so its conversion needs a font size; the paragraph's most
      // common one stands for all its runs.
      return indent_words(zudovudud::first_line_chars(look.ppr, common_size(look)));
    case Prop::kAlign:
      return align_words(ppr_text(look.ppr, "jc"));
    case Prop::kBefore:
      return space_words(look.ppr, "before", "beforeLines", "段前");
    case Prop::kAfter:
      return space_words(look.ppr, "after", "afterLines", "段后");
    case Prop::kLine: {
      const std::string rule = ppr_text(look.ppr, "lineRule");
      // With neither rule nor value stated the paragraph shows as 行距单倍, from "auto" and 240.
      return line_words(rule.empty() ? "auto" : rule, ppr_measure(look.ppr, "line").value_or(240.0));
    }
    case Prop::kBold: {
      if (look.runs.empty()) return {};
      std::size_t bold = 0;
      for (const LookRun& r : look.runs) bold += r.format.bold ? 1 : 0;
      return bold == 0 ? "不加粗" : bold == look.runs.size() ? "加粗" : "部分加粗";
    }
  }
  return {};
}

// nullopt tells callers to skip the property. Fonts, size and bold also depend on `look`: where no
// run could show them shown() gives "", which would never equal the request, so nothing is asked
// there.
std::optional<std::string> wanted(const Json& spec, Prop prop, const Look& look) {
  const auto any_cjk = std::any_of(look.runs.begin(), look.runs.end(), [](const LookRun& r) { return r.cjk; });
  const auto any_latin = std::any_of(look.runs.begin(), look.runs.end(), [](const LookRun& r) { return r.latin; });
  switch (prop) {
    case Prop::kEastAsia: {
      const std::optional<std::string> zh = font_of(spec, "zh_font");
      if (!zh || !any_cjk) return std::nullopt;
      return "字体" + zudovudud::canonical_font(*zh);
    }
    case Prop::kLatin:
      if (!fonts_requested(spec) || !any_latin) return std::nullopt;
      return "西文字体" + zudovudud::canonical_font(_eff_en(spec));
    case Prop::kSize: {
      const std::optional<std::int64_t> sz = is_set(spec, "sz") ? required_size(spec) : std::nullopt;
      if (!sz || look.runs.empty()) return std::nullopt;
      return "字号" + points_words(*sz);
    }
    case Prop::kIndent: {
      const IndentRequest req = indent_request(spec);
      // Tested before the other two, so a request with a hanging indent is not judged here even if
      // it also sets a first-line one.
      if (req.hanging()) return std::nullopt;
      // Hundredths of a character become characters: 200 gives 首行缩进2字符.
      if (req.first_line) return indent_words(first_line_hundredths(spec) / 100.0);
      if (req.force_none) return std::string("无缩进");
      return std::nullopt;
    }
    case Prop::kAlign:
      if (!is_set(spec, "align")) return std::nullopt;
      return align_words(_align(spec["align"]));
    case Prop::kBefore:
    case Prop::kAfter: {
      const char* key = prop == Prop::kBefore ? "before_pt" : "after_pt";
      if (!is_given(spec, key)) return std::nullopt;
      return std::string(prop == Prop::kBefore ? "段前" : "段后") + decimal(space_twips(spec[key]) / 20.0) + "磅";
    }
    case Prop::kLine: {
      // Either key is enough to ask _line(), but a comparison needs both a rule and a value in its
      // answer.
      if (!is_set(spec, "line_rule") && !is_set(spec, "line_val")) return std::nullopt;
      const LineSpacing line = _line(spec);
      if (!line.rule || !line.value) return std::nullopt;
      return line_words(*line.rule, static_cast<double>(*line.value));
    }
    case Prop::kBold:
      if (!is_set(spec, "bold") || look.runs.empty()) return std::nullopt;
      return std::string("加粗");
  }
  return std::nullopt;
}

bool meets(Prop prop, const std::string& shown_value, const std::string& wanted_value) {
  if (prop == Prop::kBold && wanted_value == "加粗") return shown_value != "不加粗";
  return shown_value == wanted_value;
}

bool look_needs_fix(const Look& look, const Json& spec) {
  for (Prop prop : kProps) {
    const std::optional<std::string> want = wanted(spec, prop, look);
    if (want && !meets(prop, shown(look, prop), *want)) return true;
  }
  // Every property may already match while typed blanks still add to the indent, so this is tested
  // on its own. A hanging indent is left out, as in wanted().
  return look.leading_blank && indent_request(spec).first_line && !indent_request(spec).hanging();
}

// Compares what is shown, not the stored properties: a size going from unset to 20 half-points
// reads 10pt on both sides and gives no entry.
std::vector<Difference> differences(const Look& before, const Look& after) {
  std::vector<Difference> out;
  for (Prop prop : kProps) {
    std::string b = shown(before, prop), a = shown(after, prop);
    if (b != a) out.push_back({std::move(b), std::move(a)});
  }
  return out;
}

std::vector<Difference> predicted_differences(const Look& look, const Json& spec) {
  std::vector<Difference> out;
  for (Prop prop : kProps) {
    const std::optional<std::string> want = wanted(spec, prop, look);
    if (!want) continue;
    std::string now = shown(look, prop);
    // Plain inequality instead of meets(): 部分加粗 is no reason to repair a paragraph, but if it is
    // repaired the change to 加粗 is told.
    if (now != *want) out.push_back({std::move(now), *want});
  }
  return out;
}

// Drops no entry, so the nth part here and the nth part of after_words() tell the same property.
std::string before_words(const std::vector<Difference>& d) {
  std::vector<std::string> parts;
  for (const Difference& x : d) parts.push_back(x.before);
  return pyc::join(parts, " / ");
}
std::string after_words(const std::vector<Difference>& d) {
  std::vector<std::string> parts;
  for (const Difference& x : d) parts.push_back(x.after);
  return pyc::join(parts, " / ");
}

namespace {

// True when nothing but its properties is left of the run.
bool bare_run(const xml::Element* r) {
  // A run with no children at all counts as bare too.
  for (const xml::Element* c = xml::first_element(r); c; c = xml::next_element(c))
    if (!(xml::in_namespace(c, zudovudud::W) && xml::local_name(c) == "rPr")) return false;
  return true;
}

}  // namespace

bool remove_leading_blank(xml::Element* p, bool modify) {
  bool removed = false;
  // own_runs() returns a finished list, so removing a run inside the loop doesn't disturb the
  // walk.
  for (xml::Element* r : own_runs(p)) {
    bool done = false;
    xml::Element* c = xml::first_element(r);
    while (c && !done) {
      // Taken before `c` can be removed from the tree.
      xml::Element* next = xml::next_element(c);
      // An element of another namespace gets an empty name and ends the search below, as visible
      // content does.
      const std::string_view n = xml::in_namespace(c, zudovudud::W) ? xml::local_name(c) : std::string_view();
      if (n == "tab") {
        if (modify) xml::remove(c);
        removed = true;
      } else if (n == "t") {
        const std::string t = xml::text(c);
        // Both are byte offsets, and `keep` ends up as the length of the leading white space. For
        // two U+3000 before 标题 in UTF-8 it is 6 of 12 bytes, and the text from byte 6 on stays.
        std::size_t at = 0, keep = 0;
        while (at < t.size()) {
          std::size_t i = at;
          if (!white(pyc::next_cp(t, i))) break;
          at = keep = i;
        }
        if (keep > 0) {
          // A text of white space only goes with its element.
          if (modify && keep == t.size()) xml::remove(c);
          else if (modify) xml::set_text(c, std::string_view(t).substr(keep));
          removed = true;
        }
        // Text that is empty or all white doesn't end the search; the next element may hold more
        // leading blanks. It is computed from `keep`, not from the tree, so a dry run takes the
        // same path as a real one.
        done = keep < t.size();
      } else if (!(n == "rPr" || n == "lastRenderedPageBreak" || n == "bookmarkStart" || n == "bookmarkEnd" ||
                   n == "proofErr")) {
        done = true;
      }
      c = next;
    }
    // A run the white space was all of goes too.
    if (modify && removed && bare_run(r)) xml::remove(r);
    // Otherwise the search goes on into the next run: a run with just a tab, followed by one
    // opening with U+3000, loses both.
    if (done) return removed;
  }
  // Reached when no visible content was met, so a paragraph of nothing but tabs and blanks is
  // emptied of them.
  return removed;
}

}  // namespace headings_fix::detail
