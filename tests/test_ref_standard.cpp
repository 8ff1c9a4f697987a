// The reference reformatter held to GB/T 7714-2015's own numeric examples
// (../shared/corpus/gbt7714/standard-numeric.txt): typed as the standard
// prints them, and with their separators typed as students type them
// (full-width and half-width mixed, blanks after separators missing, type
// marks in lower case or in full-width brackets). An entry comes out exact
// when its new text is the standard's, numbering aside.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "pyc/text.hpp"
#include "ref_reformat/ref_reformat.hpp"
#include "support/fixtures.hpp"
#include "zudovudud/zudovudud.hpp"

namespace {

namespace rr = ref_reformat;

// The "[n] entry" lines of the examples file, in order, as the extraction
// gives them (number, then the text after "[n] ").
std::vector<rr::RefEntry> standard_entries() {
  std::vector<rr::RefEntry> out;
  const std::string text = qmtest::read_bytes(qmtest::corpus_path("gbt7714/standard-numeric.txt"));
  for (const std::string& line : pyc::splitlines(text)) {
    if (!line.starts_with("[")) continue;
    const std::size_t close = line.find("] ");
    if (close == std::string::npos || !pyc::is_decimal(line.substr(1, close - 1))) continue;
    out.push_back({line.substr(1, close - 1), line.substr(close + 2)});
  }
  return out;
}

// --- a student's typing ------------------------------------------------------------------

// A fixed pseudo-random sequence (a linear congruential generator), so that
// every run messes every entry the same way.
struct Dice {
  std::uint32_t state;
  unsigned roll(unsigned sides) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % sides;
  }
};

// Whether a web address or a DOI starts `rest`.
bool starts_link(std::string_view rest) {
  for (std::string_view start : {"http://", "https://", "DOI:", "doi:"})
    if (rest.starts_with(start)) return true;
  return false;
}

// Entry `raw` (number `index` of the list) as a student types it. Outside web
// addresses and DOIs, every ", ", ": " and ". " is typed as it is, in full
// width (「，」 「：」, and 「．」 or 「。」 for the period) or without its
// blank; the parentheses after the type mark are typed in full width or not;
// the closing period is typed 「.」, 「。」 or 「．」; the type mark is typed as
// it is, in lower case, in full-width brackets or both.
std::string mess(std::string_view raw, std::size_t index) {
  Dice dice{static_cast<std::uint32_t>(index * 2654435761u + 7u)};
  // The type mark is the first bracket that holds capitals and slashes only.
  std::size_t open = std::string_view::npos;
  std::size_t mark_close = std::string_view::npos;
  for (std::size_t b = raw.find('['); b != std::string_view::npos; b = raw.find('[', b + 1)) {
    const std::size_t e = raw.find(']', b);
    if (e == std::string_view::npos) break;
    const std::string_view code = raw.substr(b + 1, e - b - 1);
    if (!code.empty() && code.find_first_not_of("ABCDEGJKLMNOPRSZ/") == std::string_view::npos) {
      open = b;
      mark_close = e;
      break;
    }
  }
  const unsigned mark_style = static_cast<unsigned>(index % 4);
  const unsigned end_style = static_cast<unsigned>(index % 3);

  std::string out;
  bool in_link = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == ' ') in_link = false;
    if (!in_link && starts_link(raw.substr(i))) in_link = true;
    const bool last = i + 1 == raw.size();
    if (last && c == '.') {
      out += end_style == 0 ? "." : end_style == 1 ? "。" : "．";
      break;
    }
    if (open != std::string_view::npos && (i == open || i == mark_close)) {
      const bool full = mark_style >= 2;
      out += i == open ? (full ? "［" : "[") : (full ? "］" : "]");
      continue;
    }
    if (open != std::string_view::npos && i > open && i < mark_close) {
      out += (mark_style % 2 == 1 && c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      continue;
    }
    const bool after_mark = mark_close != std::string_view::npos && i > mark_close;
    if (!in_link && after_mark && (c == '(' || c == ')')) {
      out += dice.roll(2) == 0 ? std::string(1, c) : std::string(c == '(' ? "（" : "）");
      continue;
    }
    const bool separator = (c == ',' || c == ':' || c == '.') && i + 1 < raw.size() && raw[i + 1] == ' ';
    // A period closing a web address before its blank separates elements.
    if (separator && (!in_link || c == '.')) {
      const unsigned how = dice.roll(3);
      if (how == 0) {
        out += c;
        continue;  // the blank follows as typed
      }
      if (how == 1) {
        out += c == ',' ? "，" : c == ':' ? "：" : (dice.roll(2) == 0 ? "．" : "。");
      } else {
        out += c;
      }
      ++i;  // the blank is left out
      in_link = false;
      continue;
    }
    out += c;
  }
  return out;
}

// --- what must not be lost ---------------------------------------------------------------

// A letter or digit of any script: ASCII letters and digits, and every code
// point from U+00C0 but the punctuation and symbol blocks and the full-width
// forms other than letters and digits.
bool run_char(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (c < 0xC0 || c == 0xD7 || c == 0xF7) return false;
  if (c >= 0x2000 && c <= 0x2BFF) return false;  // general punctuation, arrows, symbols
  if (c >= 0x3000 && c <= 0x303F) return false;  // CJK symbols and punctuation
  if (c >= 0xFF00 && c <= 0xFF65)                // full-width forms: only letters and digits
    return (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A);
  return true;
}

// The runs of letters and digits of `text`, full-width folded to half-width
// and ASCII in lower case.
std::vector<std::string> runs(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = pyc::next_cp(text, i);
    if (!run_char(c)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
      continue;
    }
    if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    pyc::append_utf8(cur, c);
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// The runs of ASCII letters and digits joined by periods inside them
// ("U.S", "200610171314.3", "github.com"): none may gain a blank.
std::vector<std::string> dotted_runs(std::string_view text) {
  std::vector<std::string> out;
  auto alnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  std::size_t i = 0;
  while (i < text.size()) {
    if (!alnum(text[i])) {
      ++i;
      continue;
    }
    std::size_t e = i;
    bool dotted = false;
    while (e < text.size() && (alnum(text[e]) || (text[e] == '.' && e + 1 < text.size() && alnum(text[e + 1])))) {
      dotted = dotted || text[e] == '.';
      ++e;
    }
    if (dotted) out.emplace_back(text.substr(i, e - i));
    i = e;
  }
  return out;
}

// Everything of the new text after its "[n] ".
std::string body(const rr::RewrittenEntry& r) { return r.new_text.substr(r.new_text.find("] ") + 2); }

// Expects `out` (a new text without its "[n] ") to hold the runs of
// letters and digits of `typed` in order, and every dotted run of it as it
// was typed.
void expect_kept(std::string_view typed, std::string_view out, const std::string& where) {
  EXPECT_EQ(runs(out), runs(typed)) << where << "\n -> " << out;
  std::size_t at = 0;
  for (const std::string& run : dotted_runs(typed)) {
    const std::size_t found = out.find(run, at);
    EXPECT_NE(found, std::string_view::npos) << where << ": " << run << " lost in " << out;
    if (found != std::string_view::npos) at = found + run.size();
  }
}

struct Tally {
  std::size_t exact = 0;
  std::vector<std::string> misses;
};

// Reformats `typed` (one per standard entry) and counts the entries that
// come out as the standard prints them; every entry keeps its runs.
Tally tally(const std::vector<rr::RefEntry>& standard, const std::vector<rr::RefEntry>& typed, const char* what) {
  Tally t;
  const std::vector<rr::RewrittenEntry> got = rr::reformat(typed);
  EXPECT_EQ(got.size(), standard.size());
  for (std::size_t k = 0; k < got.size() && k < standard.size(); ++k) {
    const std::string where = std::string(what) + " [" + typed[k].num + "] " + typed[k].raw;
    EXPECT_TRUE(got[k].new_text.starts_with("[" + typed[k].num + "] ")) << where;
    if (body(got[k]) == standard[k].raw) {
      ++t.exact;
    } else {
      t.misses.push_back("[" + typed[k].num + "] " + typed[k].raw + "\n     -> " + got[k].new_text);
    }
    expect_kept(typed[k].raw, body(got[k]), where);
  }
  std::cout << what << ": " << t.exact << " of " << standard.size() << " exact\n";
  for (const std::string& m : t.misses) std::cout << "  miss " << m << "\n";
  return t;
}

TEST(StandardExamples, TypedAsPrinted) {
  QM_REQUIRE_CORPUS();
  const std::vector<rr::RefEntry> standard = standard_entries();
  ASSERT_EQ(standard.size(), 117u);
  EXPECT_GE(tally(standard, standard, "clean").exact, 112u);
}

// The standard's entries as mess types them, each by its place in the list.
std::vector<rr::RefEntry> messed_entries(const std::vector<rr::RefEntry>& standard) {
  std::vector<rr::RefEntry> messed;
  for (std::size_t k = 0; k < standard.size(); ++k) messed.push_back({standard[k].num, mess(standard[k].raw, k)});
  return messed;
}

TEST(StandardExamples, TypedAsStudentsTypeThem) {
  QM_REQUIRE_CORPUS();
  const std::vector<rr::RefEntry> standard = standard_entries();
  ASSERT_EQ(standard.size(), 117u);
  const std::vector<rr::RefEntry> messed = messed_entries(standard);
  std::size_t changed = 0;
  std::string all;
  for (std::size_t k = 0; k < standard.size(); ++k) {
    changed += messed[k].raw != standard[k].raw;
    all += messed[k].raw + "\n";
  }
  // The messing reaches nearly every entry, and types every kind of mess.
  EXPECT_GE(changed, 110u);
  for (std::string_view typed : {"，", "：", "．", "。", "（", "）", "［", "］", ",2", ":北", ".北", "[j]", "[m/ol]", "［M］"})
    EXPECT_TRUE(pyc::contains(all, typed)) << typed;
  EXPECT_GE(tally(standard, messed, "messed").exact, 90u);
}

// The reference lists of the corpus theses, as typed by their authors: the
// rewrite loses no letter, digit or dotted run of any entry.
TEST(CorpusLists, EveryEntryKeepsItsRuns) {
  QM_REQUIRE_CORPUS();
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(qmtest::corpus_path("theses"))) {
    if (e.path().extension() != ".docx") continue;
    zudovudud::Package doc(e.path(), zudovudud::Package::Use::kReadOnly);
    const rr::RefList list = rr::extract_refs(doc.view());
    const std::vector<rr::RewrittenEntry> got = rr::reformat(list.entries);
    ASSERT_EQ(got.size(), list.entries.size());
    for (std::size_t k = 0; k < got.size(); ++k)
      expect_kept(list.entries[k].raw, body(got[k]), e.path().filename().string() + " [" + got[k].num + "]");
    entries += got.size();
  }
  EXPECT_GT(entries, 100u);
}

}  // namespace
