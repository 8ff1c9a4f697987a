// Element-dict values: the tolerant number reader, the alignment word, line
// spacing, centimetres, the Latin font, and the conversions shared by the
// writers and the tests.
#include <cmath>

#include "headings_fix/headings_fix.hpp"
#include "headings_fix/internal.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"

namespace headings_fix {

using pyc::json::is_given;
using pyc::json::is_set;
using pyc::json::member;

namespace detail {

// Turns the loosely typed values of an element dict into the numbers and words that Word's
// attributes take, and reads such attributes back from the document. Indents, sizes and spacing
// from the dict pass through _num, then as_double, then cut or round_even, so unreadable input
// ends as a default, 0 or no value. On the document side, attribute readers try plain digits
// before the general reader, and run_facts gathers what a run holds in one walk. The qualified
// names they share are built once, on the first call here, and stay valid afterwards.
const Names& names() {
  static const Names n = [] {
    const std::string& w = zudovudud::WR;
    Names q;
    q.p = w + "p", q.pPr = w + "pPr", q.pStyle = w + "pStyle", q.jc = w + "jc", q.ind = w + "ind";
    q.spacing = w + "spacing", q.pageBreakBefore = w + "pageBreakBefore";
    q.r = w + "r", q.rPr = w + "rPr", q.rFonts = w + "rFonts", q.b = w + "b", q.bCs = w + "bCs";
    q.sz = w + "sz", q.szCs = w + "szCs", q.t = w + "t", q.commentReference = w + "commentReference";
    q.drawing = w + "drawing", q.pict = w + "pict";
    q.val = w + "val", q.eastAsia = w + "eastAsia", q.ascii = w + "ascii", q.hAnsi = w + "hAnsi";
    q.cs = w + "cs", q.hint = w + "hint", q.eastAsiaTheme = w + "eastAsiaTheme";
    q.asciiTheme = w + "asciiTheme", q.hAnsiTheme = w + "hAnsiTheme";
    q.left = w + "left", q.hanging = w + "hanging", q.leftChars = w + "leftChars";
    q.hangingChars = w + "hangingChars", q.firstLine = w + "firstLine", q.firstLineChars = w + "firstLineChars";
    q.line = w + "line", q.lineRule = w + "lineRule", q.before = w + "before", q.after = w + "after";
    q.beforeLines = w + "beforeLines", q.afterLines = w + "afterLines";
    q.beforeAutospacing = w + "beforeAutospacing", q.afterAutospacing = w + "afterAutospacing";
    return q;
  }();
  return n;
}

bool is_w(const xml::Element* el, std::string_view local) {
  return xml::is_named(el, zudovudud::W, local);
}

// Booleans count as 1 and 0. Whatever else is not a number gives 0, which also covers a non-number
// default handed back by _num.
double as_double(const Json& n) {
  if (n.is_boolean()) return n.get<bool>() ? 1.0 : 0.0;
  if (n.is_number()) return n.get<double>();
  return 0.0;
}

namespace {
constexpr double kInt64Bound = 9223372036854775808.0;  // 2**63
// The largest int64 has no exact double and rounds up to 2**63, so the bound itself must stay
// outside. NaN and the infinities fail the first test.
bool fits(double x) { return std::isfinite(x) && x > -kInt64Bound && x < kInt64Bound; }
}  // namespace

// The range test comes before the conversion because C++ leaves turning an out-of-range double
// into an integer undefined; such a value becomes 0 here and in round_even.
std::int64_t cut(double x) { return fits(x) ? pyc::trunc_int(x) : 0; }
std::int64_t round_even(double x) { return fits(x) ? pyc::round_int(x) : 0; }

double num_or_zero(const Json& v) { return as_double(_num(v)); }

std::optional<std::string> font_of(const Json& spec, std::string_view key) {
  if (!is_set(spec, key)) return std::nullopt;
  const Json& v = member(spec, key);
  // A value that is not a string is turned into text first, and a name of blanks alone then counts
  // as not given.
  std::string name = pyc::strip(v.is_string() ? v.get_ref<const std::string&>() : pyc::str(v));
  if (name.empty()) return std::nullopt;
  return name;
}

bool fonts_requested(const Json& spec) { return font_of(spec, "zh_font") || font_of(spec, "en_font"); }

std::optional<std::int64_t> required_size(const Json& spec) {
  if (!is_set(spec, "sz")) return std::nullopt;
  // The size is in half points and loses its fraction: 21.7 asks for 21, while 0.9 becomes 0 and
  // so asks for nothing.
  const std::int64_t hp = cut(num_or_zero(member(spec, "sz")));
  if (hp < 1) return std::nullopt;
  return hp;
}

IndentRequest indent_request(const Json& spec) {
  IndentRequest req;
  req.hanging_cm = is_given(spec, "hanging_cm");
  req.hanging_chars = is_given(spec, "hanging_chars");
  const Json& type = member(spec, "indent_type");
  const bool type_none = type.is_string() && type.get_ref<const std::string&>() == "none";
  // A hanging indent takes precedence over a first-line one. The two hanging fields must be filled
  // before this line, since hanging() is asked of the request still being built.
  req.first_line = !req.hanging() && is_set(spec, "indent_chars") && !type_none;
  // Both the word "none" and an indent_chars of zero ask for the indent to be removed, whether or
  // not a hanging indent is requested.
  req.force_none = type_none || pyc::json::equals_zero(member(spec, "indent_chars"));
  return req;
}

// 567 is 1440 / 2.54 rounded, the twips in a centimetre: 0.75 cm gives 425.25, so 425.
std::int64_t hanging_twips(const Json& spec) { return round_even(num_or_zero(member(spec, "hanging_cm")) * 567); }
std::int64_t hanging_hundredths(const Json& spec) { return round_even(num_or_zero(member(spec, "hanging_chars")) * 100); }
// Word's character units are hundredths of a character, so 2 gives 200. The twips form below
// allows 240 for each character, so the same 2 gives 480.
std::int64_t first_line_hundredths(const Json& spec) { return cut(num_or_zero(member(spec, "indent_chars")) * 100); }
std::int64_t first_line_twips(const Json& spec) {
  return unsigned_value(cut(num_or_zero(member(spec, "indent_chars")) * 240));
}

std::int64_t points_twips(double points) {
  // The fraction goes before the multiplication, so 12.5 points give 12 * 20 = 240 twips, not 250.
  const std::int64_t whole = cut(points);
  // Far beyond any page the product would overflow; such a value reads as 0.
  if (whole > (std::int64_t{1} << 40) || whole < -(std::int64_t{1} << 40)) return 0;
  return whole * 20;
}

std::int64_t space_twips(const Json& points) { return unsigned_value(points_twips(num_or_zero(points))); }

namespace {
// The value of a short text of ASCII digits alone, the form nearly every
// attribute has, read without the pattern: read_measure gives the same.
std::optional<double> plain_digits(std::string_view s) {
  // Fifteen digits stay below 2**53, so the integer cannot overflow and its double is exact.
  // Longer text, signs, blanks and decimal points are left to the general reader.
  if (s.empty() || s.size() > 15) return std::nullopt;
  std::int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return static_cast<double>(n);
}
}  // namespace

std::optional<double> measure_value(const std::optional<std::string>& v, zudovudud::Unit unit) {
  if (!v) return std::nullopt;
  return measure_view(std::string_view(*v), unit);
}

// A missing attribute stays nullopt instead of becoming 0, so the caller can tell it from a stated
// zero.
std::optional<double> measure_view(std::optional<std::string_view> v, zudovudud::Unit unit) {
  if (!v) return std::nullopt;
  if (const std::optional<double> n = plain_digits(*v)) return n;
  return zudovudud::read_measure(*v, unit);
}

std::optional<double> measure_attr(const xml::Element* el, const std::string& qn, zudovudud::Unit unit) {
  if (!el) return std::nullopt;
  return measure_value(xml::attr(el, qn), unit);
}

std::optional<double> number_attr(const xml::Element* el, const std::string& qn) {
  if (!el) return std::nullopt;
  const std::optional<std::string> v = xml::attr(el, qn);
  if (!v) return std::nullopt;
  // Character units have no universal-measure form: a unit makes it unreadable.
  const std::string_view s = *v;
  // Trailing blanks are skipped so that the last real character can be tested: "200 " goes on to
  // be read, "2cm" and blank text do not.
  const std::size_t last = s.find_last_not_of(" \t\r\n");
  if (last == std::string_view::npos || s[last] < '0' || s[last] > '9') return std::nullopt;
  if (const std::optional<double> n = plain_digits(s)) return n;
  return zudovudud::read_measure(s, zudovudud::Unit::Twip);
}

bool is_cjk_text_char(char32_t c) {
  // Punctuation and full-width forms count as well as ideographs, so a lone 「，」 (U+FF0C) is
  // enough.
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

RunFacts run_facts(const xml::Element* r, bool with_cjk) {
  RunFacts f;
  std::string scratch;
  // Every element below the run in document order, each name read once.
  const xml::Element* el = xml::first_element(r);
  while (el) {
    const std::string_view local = xml::local_name(el);
    if ((local == "drawing" || local == "pict") && xml::in_namespace(el, zudovudud::W)) {
      f.image = true;
      // An image ends the walk at once, so the other facts then cover only what stood before it.
      return f;
    }
    // Only a comment reference directly under the run counts, whereas text and images count at any
    // depth.
    if (local == "commentReference" && xml::parent(el) == r && xml::in_namespace(el, zudovudud::W)) {
      // Text is fetched only while a fact is still open: whether some of it is not blank and, if
      // asked, whether it holds a CJK character.
      f.comment_ref = true;
    } else if (local == "t" && (!f.text || (with_cjk && !f.cjk)) && xml::in_namespace(el, zudovudud::W)) {
      const std::string_view text = xml::text_view(el, scratch);
      if (!f.text && !pyc::is_blank(text)) f.text = true;
      // next_cp moves i past the character it reads, so the loop needs no step of its own and
      // stops at the first hit.
      if (with_cjk && !f.cjk)
        for (std::size_t i = 0; i < text.size() && !f.cjk;) f.cjk = is_cjk_text_char(pyc::next_cp(text, i));
    }
    if (const xml::Element* child = xml::first_element(el)) {
      el = child;
      continue;
    }
    // With no child to enter, the walk climbs until an ancestor has a next sibling. Stopping at r
    // keeps it from moving on to the run's own siblings.
    while (el && el != r) {
      if (const xml::Element* next = xml::next_element(el)) {
        el = next;
        break;
      }
      el = xml::parent(el);
    }
    // Back at the run, everything below it has been seen; going round again would restart at its
    // first child without end.
    if (el == r) break;
  }
  return f;
}

bool is_text_run(const xml::Element* r) {
  // A run with an image or a comment reference is no text run even when it also holds words. CJK
  // is not asked for, which spares scanning the characters.
  const RunFacts f = run_facts(r, false);
  return !f.comment_ref && !f.image && f.text;
}

}  // namespace detail

using namespace detail;

namespace {
// Not a Chinese font name. The writers and the tests ask this of the same
// dict paragraph after paragraph: the last answer is kept with its name.
bool is_latin_font(const std::string& name) {
  thread_local std::string last_name;
  thread_local bool last_latin = false;
  // Each thread keeps its own name and answer, so no lock is needed. An empty stored name means
  // nothing is remembered yet.
  if (last_name.empty() || name != last_name) {
    last_latin = !zudovudud::is_cjk_font(name);
    last_name = name;
  }
  return last_latin;
}
}  // namespace

// Booleans pass through unchanged and become 1 or 0 later in as_double. NaN, infinities and null
// give the default, strings are read leniently, and arrays or objects are tried as their text.
Json _num(const Json& value, const Json& def) {
  if (value.is_boolean()) return value;
  if (value.is_number()) return value.is_number_float() && !std::isfinite(value.get<double>()) ? def : value;
  if (value.is_null()) return def;
  if (value.is_string()) return pyc::json::lenient_number(value, def);
  return pyc::json::lenient_number(Json(pyc::str(value)), def);
}

std::string _num_str(const Json& value, std::string_view suffix, const Json& def) {
  const Json n = _num(value, def);
  std::string out = pyc::fmt_g(as_double(n));
  out += suffix;
  return out;
}

// The words are matched exactly, and an unknown word or a value that is no string means justified.
std::string _align(const Json& value) {
  if (!value.is_string()) return "both";
  const std::string& v = value.get_ref<const std::string&>();
  if (v == "center" || v == "居中") return "center";
  // w:jc's "start" and "end" are the left and right of a left-to-right paragraph.
  if (v == "left" || v == "左" || v == "start") return "left";
  if (v == "right" || v == "右" || v == "end") return "right";
  return "both";
}

LineSpacing _line(const Json& spec) {
  const Json& rule = member(spec, "line_rule");
  // The null default keeps an unreadable line_val apart from a real 0. Without a readable value no
  // spacing is returned, even for "single", which does not use the number.
  const Json value = _num(member(spec, "line_val"), nullptr);
  if (value.is_null()) return {};
  const double v = as_double(value);
  auto points = [&](const char* word) { return LineSpacing{word, points_twips(v)}; };
  if (rule.is_string()) {
    const std::string& r = rule.get_ref<const std::string&>();
    if (r == "exact") return points("exact");
    if (r == "atLeast") return points("atLeast");
    // Under "auto" Word counts in 240ths of a line, so the value is taken as it stands: 360 is one
    // and a half lines. The point rules convert instead, 20 points giving 400.
    if (r == "auto") return LineSpacing{"auto", cut(v)};
    if (r == "single") return LineSpacing{"auto", 240};
    return {};
  }
  // A value without a rule is read as exact points, but a zero asks for nothing.
  if (rule.is_null() && v != 0) return points("exact");
  return {};
}

std::optional<std::int64_t> _cm_to_twips(const Json& cm) {
  std::optional<double> x;
  if (cm.is_boolean()) x = cm.get<bool>() ? 1.0 : 0.0;
  else if (cm.is_number()) x = cm.get<double>();
  else if (cm.is_string()) x = pyc::parse_float(cm.get_ref<const std::string&>(), true);
  if (!x) return std::nullopt;
  // This uses the exact ratio, so 10 cm gives 5669 here and 5670 through the rounded factor of
  // hanging_twips.
  const double twips = (*x * 1440) / 2.54;
  // A result outside the int64 range is reported as no value, unlike in cut and round_even, where
  // it becomes 0.
  if (!std::isfinite(twips) || std::fabs(twips) >= kInt64Bound) return std::nullopt;
  return pyc::round_int(twips);
}

std::string _eff_en(const Json& spec) {
  const Json& en = member(spec, "en_font");
  if (en.is_string()) {
    std::string name = pyc::strip(en.get_ref<const std::string&>());
    // A blank name or a Chinese font falls through to the default, so the Latin text is not given
    // a Chinese font.
    if (!name.empty() && is_latin_font(name)) return name;
  }
  return zudovudud::DEFAULT_EN_FONT;
}

}  // namespace headings_fix
