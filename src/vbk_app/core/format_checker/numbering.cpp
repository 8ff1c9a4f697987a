// Heading numbering: continuity of the chapter numbers (第N章) and gaps among
// the dotted section numbers under one parent.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "format_checker/format_checker.hpp"
#include "format_checker/internal.hpp"
#include "pyc/num.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"

namespace format_checker {

namespace {

inline constexpr std::size_t GAP_MIN_SIBLINGS = 3;
inline constexpr std::size_t GAP_MAX_MISSING = 2;
inline constexpr std::int64_t GAP_MAX_SPAN = 30;
// How many missing chapter numbers the "中" message quotes.
inline constexpr std::size_t CHAPTER_LIST_MAX = 5;

const pyc::re::Pattern& chapter_title_re() {
  static const pyc::re::Pattern p{R"(^第([0-9一二三四五六七八九十]+)章)"};
  return p;
}

// A dotted number of one to four parts, then a separator, or at once a
// Chinese character or a letter ("4.3数据存储", as the toolkit's heading
// detection reads it). A number that a unit or measure word follows at once
// ("1.5倍行距", "3种", "20%") begins no numbered line.
const pyc::re::Pattern& dotted_number_re() {
  static const pyc::re::Pattern p{
      R"(^(?!\d{1,3}(?:\.\d{1,3}){0,3}[倍个种次年月日万亿元米克岁号行页字%％]))"
      R"((\d{1,3})(?:\.(\d{1,3}))?(?:\.(\d{1,3}))?(?:\.(\d{1,3}))?(?:[\s、.．]|[^\W\d_]))"};
  return p;
}

std::string join_numbers(const std::vector<std::int64_t>& nums, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < nums.size(); ++i) {
    if (i) out += sep;
    out += pyc::str(nums[i]);
  }
  return out;
}

// The numbers 1..maxc absent from `present`: how many there are, and the first
// `limit` of them ascending. The walk passes only present numbers, so a huge
// maxc costs nothing; maxc itself is present, so the walk ends below it.
std::pair<std::int64_t, std::vector<std::int64_t>> missing_chapters(const std::set<std::int64_t>& present,
                                                                    std::int64_t maxc, std::size_t limit) {
  std::int64_t in_range = 0;
  for (std::int64_t c : present)
    if (c >= 1 && c <= maxc) ++in_range;
  std::int64_t count = maxc > 0 ? maxc - in_range : 0;
  std::size_t want = static_cast<std::uint64_t>(count) < limit ? static_cast<std::size_t>(count) : limit;
  std::vector<std::int64_t> first;
  for (std::int64_t c = 1; first.size() < want; ++c)
    if (!present.count(c)) first.push_back(c);
  return {count, first};
}

}  // namespace

std::vector<std::int64_t> _heading_numbers(std::string_view text) {
  std::vector<std::int64_t> nums;
  auto m = dotted_number_re().match(text);
  if (!m) return nums;
  for (int g = 1; g <= 4; ++g) {
    if (!m->matched(g)) continue;
    // One to three decimal digits of any script: always readable.
    if (auto v = pyc::parse_int(m->group(g))) nums.push_back(*v);
  }
  return nums;
}

std::int64_t _max_chapter(const std::vector<std::pair<std::int64_t, std::string>>& chapters) {
  std::int64_t best = 0;
  bool first = true;
  for (const auto& [num, text] : chapters) {
    if (first || num > best) best = num;
    first = false;
  }
  return best;
}

std::vector<std::string> _missing_sibling_labels(const std::vector<std::int64_t>& parent,
                                                 const std::vector<std::int64_t>& missing) {
  std::vector<std::string> labels;
  labels.reserve(missing.size());
  for (std::int64_t g : missing) {
    std::vector<std::int64_t> full = parent;
    full.push_back(g);
    labels.push_back(join_numbers(full, "."));
  }
  return labels;
}

namespace {

// The numbering findings of the headings whose texts `each(visit)` gives in
// document order (visit takes the paragraph's text).
template <class Each>
Issues heading_numbering_issues(Each&& each) {
  std::vector<std::pair<std::int64_t, std::string>> chapters;
  // Parents in first-seen order with the last numbers of their children.
  std::vector<std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>>> siblings;
  std::map<std::vector<std::int64_t>, std::size_t> parent_index;

  each([&](std::string_view text) {
    const std::string_view t = pyc::strip_view(text);
    if (t.empty() || zudovudud::is_toc_residue(t)) return;
    // Both patterns are anchored: on 第, and on a digit.
    const char32_t opening = zudovudud::opening_ideograph(t);
    if (opening == U'第')
      if (auto m = chapter_title_re().match(t)) chapters.emplace_back(zudovudud::cn2int(m->group(1)), std::string(t));
    if (opening) return;
    std::vector<std::int64_t> nums = _heading_numbers(t);
    if (nums.size() >= 2) {
      std::int64_t last = nums.back();
      nums.pop_back();
      auto [it, fresh] = parent_index.emplace(nums, siblings.size());
      if (fresh) siblings.emplace_back(std::move(nums), std::vector<std::int64_t>{});
      siblings[it->second].second.push_back(last);
    }
  });

  Issues out;
  if (!chapters.empty()) {
    std::int64_t maxc = _max_chapter(chapters);
    std::set<std::int64_t> present;
    for (const auto& ch : chapters) present.insert(ch.first);
    auto [count, first] = missing_chapters(present, maxc, CHAPTER_LIST_MAX);
    std::string span = "1–" + pyc::str(maxc);
    if (count >= 1 && count <= 2) {
      for (std::int64_t c : first)
        out.push_back({"高", "缺少第" + pyc::str(c) + "章标题（检测到章节跨度 " + span + " 但有缺）"});
    } else if (count > 2) {
      out.push_back({"中", "章节编号疑似不连续：" + span + " 中缺 " + pyc::str(count) + " 章（" + _fmt_nums(first) +
                               "等），请人工核对目录。"});
    }
  }

  for (const auto& [parent, lasts] : siblings) {
    std::set<std::int64_t> s(lasts.begin(), lasts.end());
    if (s.size() < GAP_MIN_SIBLINGS) continue;
    std::int64_t lo = *s.begin(), hi = *s.rbegin();
    if (hi - lo + 1 > GAP_MAX_SPAN) continue;
    std::vector<std::int64_t> gaps;
    for (std::int64_t g = lo; g <= hi; ++g)
      if (!s.count(g)) gaps.push_back(g);
    if (gaps.empty() || gaps.size() > GAP_MAX_MISSING) continue;
    std::string P = join_numbers(parent, ".");
    out.push_back({"低", "编号疑似跳号：" + P + " 下从 " + P + "." + pyc::str(lo) + " 到 " + P + "." + pyc::str(hi) +
                             "，未见 " + pyc::join(_missing_sibling_labels(parent, gaps), "、") +
                             "（若该层本就如此请忽略）。"});
  }
  return out;
}

}  // namespace

Issues check_headings(const Paras& paras) {
  return heading_numbering_issues([&](auto&& visit) {
    for (const ParaRecord& p : paras)
      if (!p.in_toc) visit(p.text);
  });
}

Issues check_headings(const Paras& paras, const zudovudud::DocumentView& view) {
  (void)paras;
  return heading_numbering_issues([&](auto&& visit) {
    for (const zudovudud::ParaView& v : view.paras())
      if (v.role == zudovudud::Role::kHeading) visit(v.labelled);
  });
}

}  // namespace format_checker
