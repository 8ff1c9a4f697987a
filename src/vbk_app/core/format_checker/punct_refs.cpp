// Punctuation and reference-list checks: the half-width marks that the
// punctuation repair would replace in the body, and the numbering and years
// of the reference list.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format_checker/format_checker.hpp"
#include "pyc/num.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"

namespace format_checker {

namespace {

constexpr std::size_t kMaxPunctExamples = 5;
// Characters before the mark in an example; the mark and 7 more follow.
constexpr std::size_t kExampleBefore = 8;
constexpr std::size_t kExampleAfter = 8;
// Paragraphs after the reference heading that are read as the list.
constexpr std::size_t kRefWindow = 199;
constexpr std::size_t kMaxMissingShown = 10;

// The chapter heading that ends a reference list read paragraph by paragraph.
const pyc::re::Pattern& chapter_re() {
  static const pyc::re::Pattern p{R"(^第[0-9一二三四五六七八九十]+章)"};
  return p;
}

// True when a paragraph of the reference list opens an entry: Word numbers
// it, or its text begins with a typed label ([n], n. n、, (n), in half or
// full width).
bool opens_entry(const zudovudud::ParaView& v) {
  static const pyc::re::Pattern kTypedLabel{R"(^\s*(?:[\[［]\s*\d+\s*[\]］]|\d+[\.．、](?!\d)|[（(]\d+[）)]))"};
  return v.numbering != nullptr || kTypedLabel.match(v.text).has_value();
}

// Takes the texts of the reference entries (stripped, none empty), in order;
// a text without a bracketed number is no entry. Gives the numbering gap
// issue, then the issue of entries without a year, each when there is one.
Issues judge_entries(const std::vector<std::string>& texts) {
  const pyc::re::Pattern& kEntryNum = zudovudud::ref_number_re();
  std::vector<std::string> nums;
  std::int64_t entries = 0;
  std::int64_t no_year = 0;
  for (const std::string& t : texts) {
    const std::optional<pyc::re::Match> m = kEntryNum.search(t);
    if (!m) continue;
    const std::optional<std::string> num = pyc::parse_int_digits(m->group(1));
    if (!num) continue;
    nums.push_back(*num);
    ++entries;
    if (!zudovudud::find_publication_year(t)) ++no_year;
  }

  Issues out;
  if (!nums.empty()) {
    const std::vector<std::string> missing = zudovudud::missing_numbers(std::move(nums), kMaxMissingShown);
    if (!missing.empty())
      out.push_back({"中", "参考文献编号不连续，缺 [n]：[" + pyc::join(missing, ", ") + "]"});
  }
  if (no_year > 0)
    out.push_back({"低", "有 " + pyc::str(no_year) + "/" + pyc::str(entries) +
                            " 条参考文献未检测到出版年（GB/T 7714 通常需含年份）"});
  return out;
}

}  // namespace

Issues check_punct(const Paras& paras) { return check_punct(paras, zudovudud::find_ref_start(paras)); }

Issues check_punct(const Paras& paras, std::optional<std::size_t> ref_start, const zudovudud::DocumentView* view) {
  if (view && view->size() != paras.size()) view = nullptr;
  // The body zone of the repair: after the body start, before the reference
  // heading; with no body start the repair changes nothing.
  const std::optional<std::size_t> body = view && view->body_start() ? view->body_start()
                                                                     : zudovudud::find_body_start_or_fallback(paras);
  if (!body) return {};
  if (view && view->ref_start()) ref_start = view->ref_start();
  const std::size_t end = std::min(ref_start.value_or(paras.size()), paras.size());
  std::int64_t count = 0;
  std::vector<std::string> examples;
  for (std::size_t idx = *body + 1; idx < end; ++idx) {
    const ParaRecord& p = paras[idx];
    if (view && (*view)[idx].role != zudovudud::Role::kBodyText) continue;
    // The marks first: most paragraphs hold none, and the test of what the
    // paragraph is costs more.
    const std::vector<std::size_t> marks = zudovudud::punct_repair_positions(p);
    if (marks.empty() || !zudovudud::punct_repair_target(p)) continue;
    count += static_cast<std::int64_t>(marks.size());
    const std::u32string t = pyc::to_u32(p.text);
    const std::size_t n = t.size();
    for (const std::size_t i : marks) {
      if (examples.size() >= kMaxPunctExamples) break;
      const std::size_t a = i >= kExampleBefore ? i - kExampleBefore : 0;
      const std::size_t b = std::min(n, i + kExampleAfter);
      std::u32string ex = t.substr(a, b - a);
      std::replace(ex.begin(), ex.end(), U'\n', U' ');
      examples.push_back(pyc::to_utf8(ex));
    }
  }
  if (count == 0) return {};
  return {Issue{"中", "中文正文检测到 " + pyc::str(count) + " 处半角标点（应为全角 ，。；：！？（））。示例：" +
                          pyc::join(examples, " │ ")}};
}

Issues check_references(const Paras& paras) { return check_references(paras, zudovudud::find_ref_start(paras)); }

Issues check_references(const Paras& paras, std::optional<std::size_t> ref_start) {
  if (!ref_start) return {};
  const std::size_t first = *ref_start + 1;
  const std::size_t last = std::min(paras.size(), first + kRefWindow);
  std::vector<std::string> texts;
  for (std::size_t idx = first; idx < last; ++idx) {
    std::string t = pyc::strip(paras[idx].text);
    if (t.empty()) continue;
    if (chapter_re().match(t)) break;
    texts.push_back(std::move(t));
  }
  return judge_entries(texts);
}

Issues check_references(const Paras& /*paras*/, const zudovudud::DocumentView& view) {
  const std::optional<std::size_t> ref_start = view.ref_start();
  if (!ref_start) return {};
  const std::size_t end = std::min(view.size(), view.ref_end().value_or(view.size()));

  // Each entry's lines joined by line feeds: neither a number nor a year is
  // read across two lines. In a list whose first entry has no label, each
  // paragraph is an entry of its own, as the view reads it.
  std::vector<std::string> entries;
  std::string previous;  // the line read last: the last line of entries.back()
  std::optional<bool> labelled_list;
  for (std::size_t idx = *ref_start + 1; idx < end; ++idx) {
    const zudovudud::ParaView& v = view[idx];
    if (v.role != zudovudud::Role::kReferenceEntry) continue;
    std::string t = pyc::strip(v.labelled);
    if (t.empty()) continue;
    if (chapter_re().match(t)) break;
    const bool label = opens_entry(v);
    if (!labelled_list) labelled_list = label;
    if (*labelled_list && !label && !entries.empty() && zudovudud::continues_reference_entry(previous, t)) {
      entries.back() += '\n';
      entries.back() += t;
    } else {
      entries.push_back(t);
    }
    previous = std::move(t);
  }
  return judge_entries(entries);
}

}  // namespace format_checker
