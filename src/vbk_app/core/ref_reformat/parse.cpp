// The entry parser, the reading of an entry's separators before it, and the
// two text clean-ups it shares with the rendering.
#include <algorithm>
#include <array>

#include "pyc/num.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"
#include "ref_reformat/internal.hpp"
#include "ref_reformat/ref_reformat.hpp"

namespace ref_reformat {

namespace detail {

// A type mark as students type it: one or two letters of either case and
// their medium suffixes between brackets of either width, the ASCII blanks
// after it and an optional "//" (the form of a contribution to a host
// publication). Whether the letters name a GB/T 7714 code is known_code's.
const pyc::re::Pattern& marker_re() {
  static const pyc::re::Pattern p(R"([\[［]([A-Za-z]{1,2}(?:/[A-Za-z]{2})*)[\]］][ ]*(//)?)");
  return p;
}
// The period between authors and title, after the separators were read: one
// that a blank follows, not before a lower-case ASCII letter (an abbreviation
// in running text) or before another period.
const pyc::re::Pattern& split_re() {
  static const pyc::re::Pattern p(R"([.。](?=\s+[^a-z\s.。]))");
  return p;
}
// A DOI's prefix: the directory indicator 10, a period, the registrant code
// and its slash.
const pyc::re::Pattern& doi_re() {
  static const pyc::re::Pattern p(R"(10\.[0-9]+/)");
  return p;
}
const pyc::re::Pattern& space_re() {
  static const pyc::re::Pattern p(R"(\s+)");
  return p;
}
const pyc::re::Pattern& stray_period_re() {
  static const pyc::re::Pattern p(R"(([,，、;；:：])\s*[.。]+)");
  return p;
}
const pyc::re::Pattern& space_before_comma_re() {
  static const pyc::re::Pattern p(R"(\s+([,，;；]))");
  return p;
}
const pyc::re::Pattern& space_after_comma_re() {
  static const pyc::re::Pattern p(R"(([,，;；])\s+)");
  return p;
}

}  // namespace detail

using namespace detail;

namespace {

// Line feeds and every run of white space become one blank; trimmed.
std::string one_line(std::string_view text) { return pyc::strip(space_re().sub(" ", text)); }

// --- characters ----------------------------------------------------------------------

bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// The letters and digits of Latin words, numbers and names: ASCII, the Latin,
// Greek and Cyrillic letters, and the full-width ASCII letters and digits.
bool latin_word(char32_t c) {
  if (c < 0x80) return ascii_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) || (c >= 0x370 && c <= 0x52F) ||
         (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A);
}

// The characters of Chinese, Japanese and Korean words (their punctuation,
// U+3000 to U+303F, excluded).
bool cjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x2FFF) || (c >= 0x3040 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || c >= 0x20000;
}

// What a period's blank goes before: a word, a number, or an opening bracket
// or quotation mark.
bool word_start(char32_t c) {
  constexpr std::u32string_view kOpening = U"([{（［【《〈「『“‘";
  return latin_word(c) || cjk(c) || kOpening.find(c) != std::u32string_view::npos;
}

// What no blank goes before: the end, a blank, a closing bracket or
// quotation mark, a separator or a slash.
bool closing(char32_t c) {
  constexpr std::u32string_view kClosing = U" )]}）］】》〉」』”’,.;:!?，。；：！？、．/";
  return c == 0 || kClosing.find(c) != std::u32string_view::npos;
}

// The code point that ends just before byte `at` of `s` (0 at the start).
char32_t cp_before(std::string_view s, std::size_t at) {
  std::size_t i = at;
  while (i > 0 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) --i;
  if (i == 0) return 0;
  --i;
  return pyc::next_cp(s, i);
}

// The code point that starts at byte `at` of `s` (0 at the end).
char32_t cp_at(std::string_view s, std::size_t at) { return at < s.size() ? pyc::next_cp(s, at) : 0; }

// --- web addresses and DOIs ----------------------------------------------------------

// Where a web address, a DOI or an arXiv identifier begins, as typed in
// reference lists (in lower case).
constexpr std::string_view kLinkStarts[] = {"http://", "https://", "ftp://", "www.", "doi:", "arxiv:"};

// Byte ranges of `t` (white space collapsed to single blanks) that hold a web
// address or a DOI, in order: from a link start, or from a DOI's prefix, to
// the end of its run of non-blank text or to the first character outside
// ASCII, which no address typed in a list holds (「。DOI:」 after an address
// starts another).
std::vector<std::pair<std::size_t, std::size_t>> link_spans(std::string_view t) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t b = 0;
  while (b < t.size()) {
    std::size_t e = t.find(' ', b);
    if (e == std::string_view::npos) e = t.size();
    const std::size_t run_start = b;
    const std::string_view run = t.substr(b, e - b);
    b = e + 1;
    // Every link start holds a colon or a period.
    if (run.find_first_of(":.") == std::string_view::npos) continue;
    const std::string lower = pyc::ascii_lower(run);
    for (std::size_t from = 0; from < run.size();) {
      std::size_t first = std::string::npos;
      for (std::string_view start : kLinkStarts) first = std::min(first, lower.find(start, from));
      if (const auto doi = doi_re().search(run, from)) first = std::min(first, doi->start());
      if (first == std::string::npos) break;
      std::size_t end = first;
      while (end < run.size() && static_cast<unsigned char>(run[end]) < 0x80) ++end;
      spans.emplace_back(run_start + first, run_start + end);
      from = end;
    }
  }
  return spans;
}

// --- separators ----------------------------------------------------------------------

bool any_of(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }

// Takes a piece of an entry, white space collapsed to single blanks, and
// whether it is the source (what follows the type mark) or the head (authors
// and title); gives it with its element separators as GB/T 7714 writes them:
// 「，；：」 as 「,;:」 and 「。．」 as 「.」, no blank before them, one blank
// after them unless the end, a blank or a closing mark follows (after a
// period: only where a word or an opening mark follows); in the source
// 「（）」 as 「()」. Never a blank inside a run of Latin letters, digits and
// periods ("U.S.", "Vue.js", "200610171314.3"), after a period that a blank
// precedes (".NET"), between the digits around a half-width comma or colon of
// the head ("1,2-二氯乙烷", "1:50000"), or inside a web address, DOI or
// arXiv identifier.
std::string read_separators(std::string_view t, bool source) {
  const auto spans = link_spans(t);
  std::size_t next_span = 0;
  std::string out;
  out.reserve(t.size() + t.size() / 8);
  std::size_t i = 0;
  char32_t prev = 0;  // the code point of `t` before i
  while (i < t.size()) {
    while (next_span < spans.size() && spans[next_span].second <= i) ++next_span;
    if (next_span < spans.size() && i >= spans[next_span].first) {
      out.append(t.substr(i, spans[next_span].second - i));
      i = spans[next_span].second;
      prev = cp_before(t, i);
      continue;
    }
    std::size_t after = i;
    const char32_t c = pyc::next_cp(t, after);
    const char32_t next = cp_at(t, after);
    const bool word_next = word_start(next);
    if (c == ' ') {
      // No blank before a separator.
      const bool closing_period = next == '.' && (after + 1 >= t.size() || t[after + 1] == ' ');
      if (!any_of(next, U",，;；:：。．") && !closing_period) out += ' ';
    } else if (any_of(c, U",，;；:：")) {
      const bool full = c >= 0x80;
      out += c == U'，' ? ',' : c == U'；' ? ';' : c == U'：' ? ':' : static_cast<char>(c);
      const bool between_digits = !source && !full && ascii_digit(prev) && ascii_digit(next);
      if (!closing(next) && !between_digits) out += ' ';
    } else if (c == U'。' || c == U'．') {
      out += '.';
      if (word_next && !(ascii_digit(prev) && ascii_digit(next))) out += ' ';
    } else if (c == '.') {
      out += '.';
      const bool inside_run = latin_word(prev) && latin_word(next);
      if (word_next && prev != 0 && prev != ' ' && !inside_run) out += ' ';
    } else if (source && (c == U'（' || c == U'）')) {
      out += c == U'（' ? '(' : ')';
    } else {
      out.append(t.substr(i, after - i));
    }
    i = after;
    prev = c;
  }
  return out;
}

// --- the type mark and the year --------------------------------------------------------

// Whether `code` (upper case, suffixes included) is a GB/T 7714-2015 type
// code with medium suffixes, or the older K.
bool known_code(std::string_view code) {
  constexpr std::array<std::string_view, 17> kTypes = {"M", "C",  "G",  "N",  "J",  "D",  "R", "S", "P",
                                                       "DB", "CP", "EB", "A", "CM", "DS", "Z", "K"};
  constexpr std::array<std::string_view, 4> kMedia = {"OL", "CD", "MT", "DK"};
  const std::size_t slash = code.find('/');
  if (std::find(kTypes.begin(), kTypes.end(), code.substr(0, slash)) == kTypes.end()) return false;
  for (std::size_t at = slash; at != std::string_view::npos;) {
    const std::size_t end = code.find('/', at + 1);
    const std::string_view medium = code.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
    if (std::find(kMedia.begin(), kMedia.end(), medium) == kMedia.end()) return false;
    at = end;
  }
  return true;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return out;
}

// The first type mark of `text` whose letters name a known code.
std::optional<pyc::re::Match> find_marker(std::string_view text) {
  for (std::size_t pos = 0; pos <= text.size();) {
    auto m = marker_re().search(text, pos);
    if (!m) return std::nullopt;
    if (known_code(ascii_upper(m->group(1)))) return m;
    pos = m->start() + 1;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return std::nullopt;
}

// The first year of `text`, 1000 to `latest_year`, or "".
std::string find_year(std::string_view text, int latest_year) {
  return zudovudud::find_publication_year(text, latest_year).value_or("");
}

}  // namespace

std::string _clean(std::optional<std::string_view> text) {
  if (!text || text->empty()) return "";
  const std::string t = one_line(*text);
  return pyc::strip(stray_period_re().sub(R"(\1)", t));
}

std::string _clean_author(std::string_view author) {
  std::string a = _clean(author);
  a = space_before_comma_re().sub(R"(\1)", a);
  a = space_after_comma_re().sub(R"(\1 )", a);
  return pyc::strip(a);
}

std::pair<Fields, double> parse_ref(std::optional<std::string_view> raw, int latest_year) {
  const std::string text = one_line(raw.value_or(""));
  Fields f;
  double conf = 0.5;

  std::string head;
  std::string tail;
  const auto marker = find_marker(text);
  if (marker) {
    f.type = ascii_upper(marker->group(1));
    f.joiner = std::string(marker->group(2));
    // From the opening bracket to the closing one, which is "]" or "］".
    const std::size_t close = marker->end(1) + (text[marker->end(1)] == ']' ? 1 : std::string_view("］").size());
    f.typed_marker = text.substr(marker->start(), close - marker->start());
    conf += 0.15;
    head = read_separators(pyc::strip(std::string_view(text).substr(0, marker->start())), false);
    tail = read_separators(pyc::strip(std::string_view(text).substr(marker->end())), true);
  } else {
    head = read_separators(text, false);
  }

  f.year = find_year(marker ? tail : text, latest_year);
  if (!f.year.empty()) conf += 0.15;

  if (!head.empty()) {
    if (const auto period = split_re().search(head)) {
      const std::string a = pyc::strip(std::string_view(head).substr(0, period->start()));
      const std::string t = pyc::strip(std::string_view(head).substr(period->end()));
      if (!a.empty() && !t.empty()) {
        f.author = _clean_author(a);
        f.title = pyc::rstrip_chars(t, ".。 ");
        conf += 0.15;
      }
    } else {
      f.title = _clean(head);
    }
  }

  if (!tail.empty()) f.source = _clean(tail);

  if (!f.author.empty() && !f.title.empty() && !f.type.empty()) {
    conf = std::min(conf + 0.2, 1.0);
  } else if (!f.title.empty() && !f.type.empty()) {
    conf = std::min(conf + 0.1, 1.0);
  }
  return {std::move(f), pyc::round_to(conf, 2)};
}

}  // namespace ref_reformat
