// Issue records: the severity scale, the issue group that folds repeated
// findings into one line each, the excerpt and number-list helpers of the
// messages, and the split into automatic and manual items.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "format_checker/format_checker.hpp"
#include "format_checker/internal.hpp"
#include "pyc/pyc.hpp"

namespace format_checker {

namespace {

struct SevEntry {
  std::string_view sev;
  int rank;
  std::string_view icon;
};

inline constexpr std::array<SevEntry, 4> SEV_TABLE = {{
    {"高", 0, "🔴"},
    {"中", 1, "🟡"},
    {"低", 2, "🟢"},
    {"info", 3, "\u2139\uFE0F"},
}};

// The words that make an issue a manual item, in this order.
inline constexpr std::array<std::string_view, 5> _manual_kw = {"封面", "声明", "结构页", "附录", "原创性声明"};

// How the general norms' margin findings begin; the repair sets margins only
// from a profile.
inline constexpr std::string_view kMarginFinding = "页边距";
// How the table-line finding begins and what it says next to the count.
inline constexpr std::string_view kTableFindingStart = "共 ";
inline constexpr std::string_view kTableFindingWords = "个表格含左右边线或竖线（";

// The findings no repair can mend, whatever the profile: the text's
// chapters and numbers, the reference list's numbers and years and the
// captions a table lacks are the writer's to set. By how they begin, and by
// what the two counting ones say.
inline constexpr std::array<std::string_view, 4> kUnrepairedStarts = {"缺少第", "章节编号疑似不连续", "编号疑似跳号",
                                                                     "参考文献编号不连续"};
inline constexpr std::array<std::string_view, 2> kUnrepairedWords = {"条参考文献未检测到出版年", "部分表可能缺题注"};

// True for a finding that the repair leaves as it is.
bool unrepaired_finding(const Issue& issue) {
  return std::any_of(kUnrepairedStarts.begin(), kUnrepairedStarts.end(),
                     [&](std::string_view s) { return pyc::startswith(issue.msg, s); }) ||
         std::any_of(kUnrepairedWords.begin(), kUnrepairedWords.end(),
                     [&](std::string_view w) { return pyc::contains(issue.msg, w); });
}

// True when the message holds one of the manual words.
bool names_manual_word(const Issue& issue) {
  return std::any_of(_manual_kw.begin(), _manual_kw.end(),
                     [&](std::string_view kw) { return pyc::contains(issue.msg, kw); });
}

// True for the finding of tables with side or inner vertical borders.
bool table_line_finding(const Issue& issue) {
  return pyc::startswith(issue.msg, kTableFindingStart) && pyc::contains(issue.msg, kTableFindingWords);
}

}  // namespace

int sev_rank(std::string_view sev) {
  for (const auto& e : SEV_TABLE)
    if (e.sev == sev) return e.rank;
  return 3;
}

std::string_view sev_icon(std::string_view sev) {
  for (const auto& e : SEV_TABLE)
    if (e.sev == sev) return e.icon;
  return {};
}

_IssueGroup::_IssueGroup(std::size_t max_examples, std::size_t group_limit)
    : max_examples_(max_examples), group_limit_(group_limit) {}

void _IssueGroup::add(std::string_view sev, std::string_view key, std::string_view sample) {
  const std::string k(key);
  Entry* e = groups_.get(k);
  if (e == nullptr) e = &groups_.set(k, Entry{std::string(sev), 0, {}});
  if (sev_rank(sev) < sev_rank(e->sev)) e->sev = std::string(sev);
  e->n += 1;
  if (!sample.empty() && e->samples.size() < max_examples_ &&
      std::find(e->samples.begin(), e->samples.end(), sample) == e->samples.end())
    e->samples.emplace_back(sample);
}

Issues _IssueGroup::issues() const {
  Issues out;
  std::size_t taken = 0;
  for (const auto& [key, e] : groups_) {
    if (taken >= group_limit_) break;
    ++taken;
    std::string msg = key;
    if (e.n <= 1) {
      if (!e.samples.empty()) msg += "（" + e.samples.front() + "）";
    } else {
      std::vector<std::string> quoted;
      quoted.reserve(e.samples.size());
      for (const auto& s : e.samples) quoted.push_back("「" + s + "」");
      const std::string ex = pyc::join(quoted, "、");
      const std::string more = e.n > static_cast<std::int64_t>(e.samples.size()) ? "等 " : " ";
      msg += "：共 " + pyc::str(e.n) + " 处";
      if (!ex.empty()) msg += more + "（例如 " + ex + "）";
    }
    out.push_back(Issue{e.sev, std::move(msg)});
  }
  if (groups_.size() > group_limit_) {
    const auto rest = static_cast<std::int64_t>(groups_.size() - group_limit_);
    out.push_back(Issue{"低", "另有 " + pyc::str(rest) + " 类未逐条列出（多为同类重复），修正后复检即可确认是否清零。"});
  }
  return out;
}

std::string _abbrev(std::optional<std::string_view> text, std::size_t n) {
  const std::string t = pyc::strip(pyc::collapse_space(text.value_or(std::string_view{})));
  if (pyc::cp_len(t) <= n) return t;
  return pyc::cp_slice(t, 0, static_cast<std::ptrdiff_t>(n) - 1) + "…";
}

std::string _fmt_nums(const std::vector<std::int64_t>& nums) {
  std::string out;
  for (std::size_t i = 0; i < nums.size(); ++i) {
    if (i) out += "、";
    out += pyc::str(nums[i]);
  }
  return out;
}

std::pair<Issues, Issues> _split_issues(const Issues& all_issues, const Json& profile) {
  const bool templated = _has_profile(profile);
  const Json& three_line = pyc::json::member(pyc::json::member(profile, "tables"), "threeLine");
  const bool tables_converted = templated && pyc::json::truthy(three_line);
  Issues autos, manual;
  for (const auto& issue : all_issues) {
    const bool is_manual = names_manual_word(issue) || unrepaired_finding(issue) || (!templated && pyc::startswith(issue.msg, kMarginFinding)) ||
                           (!tables_converted && table_line_finding(issue));
    (is_manual ? manual : autos).push_back(issue);
  }
  return {std::move(autos), std::move(manual)};
}

}  // namespace format_checker
