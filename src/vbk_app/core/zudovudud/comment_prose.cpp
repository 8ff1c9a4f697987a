// The comment requirement parser: the Chinese prose of a template comment
// ("黑体小三号，加粗，居中…") read into an element dict, and a page-margin
// comment read into page requirements; sizes and heading levels written with a
// digit (小3号, 2级标题) are read as their Chinese names. Pure functions of
// their text.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pyc/json.hpp"
#include "pyc/num.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"
#include "zudovudud/zudovudud.hpp"

namespace zudovudud {
namespace {

using pyc::json::Json;

// Chinese families recognised without the words 中文字体, in priority order.
constexpr std::array<std::string_view, 10> kKnownZhFonts = {
    "微软雅黑", "方正小标宋", "华文行楷", "华文新魏", "黑体", "宋体", "楷体", "仿宋", "隶书", "幼圆",
};

// Size names in search order: each 小 name before the 号 name of its number.
constexpr std::array<std::string_view, 18> kSizeOrder = {
    "小初", "初号", "小一", "一号", "小二", "二号", "小三", "三号", "小四",
    "四号", "小五", "五号", "小六", "六号", "小七", "七号", "小八", "八号",
};

// Words that, written directly before 加粗 or a page-break phrase, deny it.
constexpr std::array<std::string_view, 9> kNegations = {
    "不", "不要", "不需", "不需要", "不用", "无需", "勿", "非", "取消",
};

// Words after which an amount in points is a spacing, not a font size, and
// the connectives that may stand between such a word and the amount.
constexpr std::array<std::string_view, 7> kSpacingWords = {"固定值", "最小值", "行距", "行间距", "段前", "段后",
                                                          "段前段后均"};
constexpr std::array<std::string_view, 5> kSpacingLinks = {"为", "是", ":", "：", "空"};

bool ends_with_any(std::string_view s, const auto& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return pyc::endswith(s, w); });
}

// True when the text before byte `pos` of `t` ends with a negation.
bool negated_at(std::string_view t, std::size_t pos) { return ends_with_any(t.substr(0, pos), kNegations); }

// True when the amount starting at byte `pos` of `t` follows a spacing word.
bool spacing_amount_at(std::string_view t, std::size_t pos) {
  std::string before = pyc::rstrip(t.substr(0, pos));
  for (std::string_view link : kSpacingLinks) {
    if (pyc::endswith(before, link)) {
      before = pyc::rstrip(std::string_view(before).substr(0, before.size() - link.size()));
      break;
    }
  }
  return ends_with_any(before, kSpacingWords);
}

struct SizeHit {
  std::size_t pos;  // byte offset in the text
  std::string_view name;
};

// The size name that stands leftmost in `t` (at one position the earlier name
// of the search order), or nullopt when `t` names none.
std::optional<SizeHit> leftmost_size_name(std::string_view t) {
  std::optional<SizeHit> best;
  for (std::string_view name : kSizeOrder) {
    const std::size_t p = t.find(name);
    if (p != std::string_view::npos && (!best || p < best->pos)) best = SizeHit{p, name};
  }
  return best;
}

// A captured "\d+" as an integer; nullopt when it does not fit 64 bits.
std::optional<std::int64_t> read_int(std::string_view digits) { return pyc::parse_int(digits); }

// A captured "[\d.]+" as a decimal number; nullopt for "." or "1.2.3".
std::optional<double> read_decimal(std::string_view text) { return pyc::parse_float(text); }

// The Chinese family named after 中文字体为/是/：. A known family standing
// there is taken whole (with a following 简体 or 繁体); otherwise the run of
// CJK characters, cut before a size name, 号 or 加粗. nullopt when nothing is
// left or the words do not occur.
std::optional<std::string> stated_zh_font(std::string_view t) {
  static const pyc::re::Pattern kStated{R"(中文字体(?:为|是|[:：])\s*([\u4e00-\u9fff]{1,4}))"};
  const auto m = kStated.search(t);
  if (!m) return std::nullopt;
  const std::string_view rest = t.substr(m->start(1));

  std::string_view family;
  for (std::string_view f : kKnownZhFonts) {
    if (pyc::startswith(rest, f) && pyc::cp_len(f) > pyc::cp_len(family)) family = f;
  }
  if (!family.empty()) {
    std::string out(family);
    const std::string_view after = rest.substr(family.size());
    for (std::string_view script : {std::string_view("简体"), std::string_view("繁体")}) {
      if (pyc::startswith(after, script)) {
        out += script;
        break;
      }
    }
    return out;
  }

  const std::string_view run = m->group(1);
  std::size_t cut = run.size();
  const auto cut_at = [&](std::string_view word) { cut = std::min(cut, rest.find(word)); };
  for (std::string_view name : kSizeOrder) cut_at(name);
  cut_at("号");
  cut_at("加粗");
  if (cut == 0) return std::nullopt;
  return std::string(run.substr(0, cut));
}

// A known family that stands before the first size name, when the
// text carries a format signal at all.
std::optional<std::string> implied_zh_font(std::string_view t) {
  const std::optional<SizeHit> size = leftmost_size_name(t);
  const bool signal = pyc::contains(t, "号") || pyc::contains(pyc::lower(t), "pt") || pyc::contains(t, "加粗") ||
                      size.has_value();
  if (!signal) return std::nullopt;
  for (std::string_view f : kKnownZhFonts) {
    const std::size_t p = t.find(f);
    if (p != std::string_view::npos && (!size || p < size->pos)) return std::string(f);
  }
  return std::nullopt;
}

struct Size {
  std::string size;
  std::optional<std::int64_t> sz;
};

// The font size: the leftmost size name, else the first amount in points that is not a
// spacing.
std::optional<Size> font_size(std::string_view t) {
  if (const std::optional<SizeHit> hit = leftmost_size_name(t)) {
    Size s{std::string(hit->name), std::nullopt};
    if (const ChineseSize* row = size_by_name(hit->name)) s.sz = row->half_points;
    return s;
  }
  static const pyc::re::Pattern kPoints{R"((\d+(?:\.\d+)?)\s*[pP][tT])"};
  for (const pyc::re::Match& m : kPoints.finditer(t)) {
    if (spacing_amount_at(t, m.start())) continue;
    const std::optional<double> p = pyc::parse_float(m.group(1));
    // Half-points beyond 64 bits are as unreadable as the number itself.
    if (!p || !(*p * 2 < 0x1p63)) return std::nullopt;
    return Size{pyc::fmt_g(*p) + "pt", pyc::round_int(*p * 2)};
  }
  return std::nullopt;
}

// A first-line indent amount: decimal digits, or one numeral 一 to 十 or 两.
std::optional<std::int64_t> indent_amount(std::string_view n) {
  if (n == "两") return 2;
  if (pyc::is_decimal(n)) return read_int(n);
  return cn2int(n);
}

struct Tier {
  std::int64_t digits;
  double cm;
};

// A tier of a match whose groups are (start number, centimetres); nullopt when
// either is unreadable.
std::optional<Tier> tier_of(const pyc::re::Match& m) {
  const std::optional<std::int64_t> start = read_int(m.group(1));
  const std::optional<double> cm = read_decimal(m.group(2));
  if (!start || !cm) return std::nullopt;
  return Tier{static_cast<std::int64_t>(pyc::str(*start).size()), *cm};
}

std::vector<Tier> hanging_tiers(std::string_view t) {
  static const pyc::re::Pattern kRange{R"(编号\s*(\d+)\s*[-~—–]\s*(?:\d+|以上)?\s*悬挂缩进\s*([\d.]+)\s*厘米)"};
  static const pyc::re::Pattern kAbove{R"(编号\s*(\d+)\s*以上\s*悬挂缩进\s*([\d.]+)\s*厘米)"};
  std::vector<Tier> tiers;
  for (const pyc::re::Match& m : kRange.finditer(t)) {
    if (const std::optional<Tier> tier = tier_of(m)) tiers.push_back(*tier);
  }
  for (const pyc::re::Match& m : kAbove.finditer(t)) {
    const std::optional<Tier> tier = tier_of(m);
    if (!tier) continue;
    const bool known =
        std::any_of(tiers.begin(), tiers.end(), [&](const Tier& x) { return x.digits == tier->digits; });
    if (!known) tiers.push_back(*tier);
  }
  std::stable_sort(tiers.begin(), tiers.end(), [](const Tier& a, const Tier& b) { return a.digits < b.digits; });
  tiers.erase(std::unique(tiers.begin(), tiers.end(), [](const Tier& a, const Tier& b) { return a.digits == b.digits; }),
              tiers.end());
  return tiers;
}

// The integer of group 1 of the first match; nullopt when there is no match
// or its number does not fit 64 bits.
std::optional<std::int64_t> first_int(const pyc::re::Pattern& rx, std::string_view t) {
  const auto m = rx.search(t);
  if (!m) return std::nullopt;
  return read_int(m->group(1));
}

// A line-spacing amount: the integer when the pattern matches and reads, null when
// it does not match, nullopt (no key) when its number does not fit 64 bits.
std::optional<Json> line_amount(const pyc::re::Pattern& rx, std::string_view t) {
  const auto m = rx.search(t);
  if (!m) return Json(nullptr);
  if (const std::optional<std::int64_t> v = read_int(m->group(1))) return Json(*v);
  return std::nullopt;
}

// The Chinese numerals of the digits 1 to 9.
constexpr std::array<std::string_view, 9> kNumerals = {"一", "二", "三", "四", "五", "六", "七", "八", "九"};

// The numeral of the decimal digit (any script) that `m` captured, when its
// value is from 1 to `top`; else the digit as it stands.
std::string numeral_of(const pyc::re::Match& m, int top) {
  const std::string_view digit = m.group(1);
  std::size_t i = 0;
  const int v = pyc::digit_value(pyc::next_cp(digit, i));
  return v >= 1 && v <= top ? std::string(kNumerals[static_cast<std::size_t>(v - 1)]) : std::string(digit);
}

}  // namespace

std::string spell_digit_forms(std::string_view text) {
  // One digit that is no part of a longer number: before 号 a size (小3号 is
  // 小三, 5号字 五号; sizes run to 八号), before 级标题 or 级节 a heading
  // level (2级标题).
  static const pyc::re::Pattern kSize{R"((?<![\d.])(\d)(?=号))"};
  static const pyc::re::Pattern kLevel{R"((?<![\d.])(\d)(?=级(?:标题|节)))"};
  const std::string sizes = kSize.sub([](const pyc::re::Match& m) { return numeral_of(m, 8); }, text);
  return kLevel.sub([](const pyc::re::Match& m) { return numeral_of(m, 9); }, sizes);
}

namespace {

// The stages of parse_comment_spec, in the order their keys enter the dict;
// each reads the whole text `t` and adds what it finds to `spec`.

// Fonts: the Chinese family (stated, else implied) and the Western family.
void read_fonts(std::string_view t, Json& spec) {
  std::optional<std::string> zh_font = stated_zh_font(t);
  if (!zh_font) zh_font = implied_zh_font(t);
  if (zh_font) spec["zh_font"] = *zh_font;
  static const pyc::re::Pattern kEnFont{R"(西文字体(?:为|是|[:：])\s*([A-Za-z ]+?)(?:[，,。；;]|$))"};
  if (const auto m = kEnFont.search(t)) {
    // A run of blanks alone names no family.
    const std::string en = pyc::strip_chars(m->group(1), " ");
    if (!en.empty()) spec["en_font"] = en;
  }
}

// Size and weight: bold unless every 加粗 is negated.
void read_size_and_weight(std::string_view t, Json& spec) {
  if (const std::optional<Size> size = font_size(t)) {
    spec["size"] = size->size;
    if (size->sz) spec["sz"] = *size->sz;
  }
  if (pyc::contains(t, "加粗")) {
    bool all_negated = true;
    for (std::size_t p = t.find("加粗"); p != std::string_view::npos; p = t.find("加粗", p + 1)) {
      if (!negated_at(t, p)) all_negated = false;
    }
    spec["bold"] = !all_negated;
  }
}

// Outline level: a numbered level, or 0 for body text.
void read_outline_level(std::string_view t, Json& spec) {
  static const pyc::re::Pattern kOutline{R"(大纲级别\s*([0-9一二三四五])\s*级)"};
  if (const auto m = kOutline.search(t)) {
    spec["outline_level"] = cn2int(m->group(1));
  } else if (pyc::contains(t, "大纲级别正文文本") || pyc::contains(t, "大纲级别正文")) {
    spec["outline_level"] = 0;
  }
}

// Alignment: centred, else justified, else left, else right, as named.
void read_alignment(std::string_view t, Json& spec) {
  if (pyc::contains(t, "居中")) {
    spec["align"] = "center";
  } else if (pyc::contains(t, "两端对齐")) {
    spec["align"] = "both";
  } else if (pyc::contains(t, "左对齐")) {
    spec["align"] = "left";
  } else if (pyc::contains(t, "右对齐")) {
    spec["align"] = "right";
  }
}

// Indents: the first-line indent, the hanging indent in centimetres and in
// characters, and the hanging tiers of numbered entries.
void read_indents(std::string_view t, Json& spec) {
  static const pyc::re::Pattern kFirstLine{R"(首行缩进\s*(\d+|[一二三四五六七八九十两])\s*个?\s*字符)"};
  if (pyc::contains(t, "首行缩进")) {
    const auto m = kFirstLine.search(t);
    if (!m) {
      spec["indent_chars"] = nullptr;
    } else if (const std::optional<std::int64_t> n = indent_amount(m->group(1))) {
      spec["indent_chars"] = *n;
    }
    spec["indent_type"] = "first";
  } else if (pyc::contains(t, "无缩进")) {
    spec["indent_chars"] = 0;
    spec["indent_type"] = "none";
  }
  static const pyc::re::Pattern kHangingCm{R"(悬挂缩进\s*([\d.]+)\s*厘米)"};
  static const pyc::re::Pattern kHangingChars{R"(悬挂缩进\s*([\d.]+)\s*字符)"};
  if (const auto m = kHangingCm.search(t)) {
    if (const std::optional<double> v = read_decimal(m->group(1))) spec["hanging_cm"] = *v;
  }
  if (const auto m = kHangingChars.search(t)) {
    if (const std::optional<double> v = read_decimal(m->group(1))) spec["hanging_chars"] = *v;
  }
  if (const std::vector<Tier> tiers = hanging_tiers(t); !tiers.empty()) {
    Json list = Json::array();
    for (const Tier& tier : tiers) list.push_back(Json{{"digits", tier.digits}, {"cm", tier.cm}});
    spec["hanging_tiers"] = std::move(list);
  }
}

// Spacing before and after; 段前段后均 overrides both.
void read_paragraph_spacing(std::string_view t, Json& spec) {
  static const pyc::re::Pattern kBefore{R"(段前\s*空?\s*(\d+)\s*(?:磅|[pP][tT]))"};
  static const pyc::re::Pattern kAfter{R"(段后\s*空?\s*(\d+)\s*(?:磅|[pP][tT]))"};
  static const pyc::re::Pattern kBoth{R"(段前段后均\s*空?\s*(\d+)\s*(?:磅|[pP][tT]))"};
  std::optional<std::int64_t> before = first_int(kBefore, t);
  std::optional<std::int64_t> after = first_int(kAfter, t);
  if (const std::optional<std::int64_t> both = first_int(kBoth, t)) before = after = both;
  if (before) spec["before_pt"] = *before;
  if (after) spec["after_pt"] = *after;
}

// Line spacing: single, exact or at least, with the amount of the latter two.
void read_line_spacing(std::string_view t, Json& spec) {
  static const pyc::re::Pattern kExact{R"(固定值\s*(\d+)\s*(?:磅|[pP][tT]))"};
  static const pyc::re::Pattern kAtLeast{R"(最小值\s*(\d+)\s*(?:磅|[pP][tT]))"};
  const auto set_line = [&](std::string_view rule, const pyc::re::Pattern* amount) {
    spec["line_rule"] = std::string(rule);
    if (!amount) return;
    if (std::optional<Json> v = line_amount(*amount, t)) spec["line_val"] = std::move(*v);
  };
  if (pyc::contains(t, "单倍行距")) {
    set_line("single", nullptr);
  } else if (pyc::contains(t, "固定值")) {
    set_line("exact", &kExact);
  } else if (pyc::contains(t, "最小值")) {
    set_line("atLeast", &kAtLeast);
  }
}

// Page break before: a new-page phrase that is not negated.
void read_page_break(std::string_view t, Json& spec) {
  static const pyc::re::Pattern kPageBreak{R"(另起.?一页|另起页|新起.?一页)"};
  for (const pyc::re::Match& m : kPageBreak.finditer(t)) {
    if (!negated_at(t, m.start())) {
      spec["page_break_before"] = true;
      break;
    }
  }
}

}  // namespace

Json parse_comment_spec(std::optional<std::string_view> text) {
  const std::string spelt = spell_digit_forms(text.value_or(std::string_view()));
  const std::string_view t = spelt;
  Json spec = Json::object();
  read_fonts(t, spec);
  read_size_and_weight(t, spec);
  read_outline_level(t, spec);
  read_alignment(t, spec);
  read_indents(t, spec);
  read_paragraph_spacing(t, spec);
  read_line_spacing(t, spec);
  read_page_break(t, spec);
  return spec;
}

Json parse_page_spec(std::optional<std::string_view> text) {
  const std::string_view t = text.value_or(std::string_view());
  static const pyc::re::Pattern kTop{R"(上[—\-~]?\s*([\d.]+)\s*cm)"};
  static const pyc::re::Pattern kBottom{R"(下[—\-~]?\s*([\d.]+)\s*cm)"};
  static const pyc::re::Pattern kLeft{R"(左[—\-~]?\s*([\d.]+)\s*cm)"};
  static const pyc::re::Pattern kRight{R"(右[—\-~]?\s*([\d.]+)\s*cm)"};
  static const pyc::re::Pattern kHeader{R"(页眉[边距]?\s*([\d.]+)\s*cm)"};
  static const pyc::re::Pattern kFooter{R"(页脚[边距]?\s*([\d.]+)\s*cm)"};
  const std::array<std::pair<std::string_view, const pyc::re::Pattern*>, 6> keys = {{
      {"top_cm", &kTop},
      {"bottom_cm", &kBottom},
      {"left_cm", &kLeft},
      {"right_cm", &kRight},
      {"header_cm", &kHeader},
      {"footer_cm", &kFooter},
  }};
  Json page = Json::object();
  for (const auto& [key, rx] : keys) {
    const auto m = rx->search(t);
    if (!m) continue;
    if (const std::optional<double> v = read_decimal(m->group(1))) page[std::string(key)] = *v;
  }
  return page;
}

}  // namespace zudovudud
