// Group common-problem aggregation. The categories rest on the checker's own
// message wording, never on an institution's values, so that a new template
// leaves them unchanged.
#include "group_report/group_report.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pyc/num.hpp"
#include "pyc/ordered_map.hpp"
#include "pyc/text.hpp"

namespace group_report {

namespace {

// The severity tags of the check report's issue bullets.
constexpr std::array<std::string_view, 4> kSeverities = {"高", "中", "低", "info"};

constexpr std::string_view kInfo = "info";
constexpr std::string_view kOther = "其他";

struct Keyword {
  std::string_view keyword;
  std::string_view category;
};

// Tried in this order; the first keyword found in a message decides. The
// keywords are words of the checker's own messages ("编号疑似跳号" is how the
// heading check reports a skipped section number).
constexpr std::array<Keyword, 23> kClassify = {{
    {"参考文献", "参考文献格式"},
    {"三线表", "三线表规范"},
    {"题注", "图表题注"},
    {"半角标点", "半角标点"},
    {"首行缩进", "正文缩进"},
    {"缩进", "正文缩进"},
    {"页边距", "页边距"},
    {"编号跳号", "章节标题层级"},
    {"编号疑似跳号", "章节标题层级"},
    {"缺少第", "章节标题层级"},
    {"章标题", "章节标题层级"},
    {"章节", "章节标题层级"},
    {"样式", "标题样式"},
    {"字体", "字体规范"},
    {"字号", "字号分层"},
    {"对齐", "对齐方式"},
    {"段前", "段间距"},
    {"段后", "段间距"},
    {"封面", "封面要素"},
    {"摘要", "摘要"},
    {"声明", "声明页"},
    {"致谢", "致谢"},
    {"附录", "附录"},
}};

// The tag "**[" severity "]**" that starts at byte `at` of `line`: its
// severity and the byte just past it, or nothing.
std::optional<std::pair<std::string_view, std::size_t>> tag_at(std::string_view line, std::size_t at) {
  constexpr std::string_view kOpen = "**[";
  constexpr std::string_view kClose = "]**";
  if (line.substr(at, kOpen.size()) != kOpen) return std::nullopt;
  const std::size_t sev_at = at + kOpen.size();
  for (std::string_view sev : kSeverities) {
    if (line.substr(sev_at, sev.size()) == sev &&
        line.substr(sev_at + sev.size(), kClose.size()) == kClose)
      return std::make_pair(sev, sev_at + sev.size() + kClose.size());
  }
  return std::nullopt;
}

// The issue of one trimmed line: the leftmost tag followed by some text that
// is not white space; the message runs from there to the end of the line.
std::optional<Issue> issue_of_line(std::string_view line) {
  for (std::size_t at = line.find("**["); at != std::string_view::npos; at = line.find("**[", at + 1)) {
    const auto tag = tag_at(line, at);
    if (!tag) continue;
    std::string message = pyc::strip(line.substr(tag->second));
    if (!message.empty()) return Issue{std::string(tag->first), std::move(message)};
  }
  return std::nullopt;
}

std::string share_text(std::size_t n, std::int64_t group_size) {
  if (group_size == 0) return "0%";
  const double share = (100.0 * static_cast<double>(n)) / static_cast<double>(group_size);
  return pyc::str(pyc::round_int(share)) + "%";
}

}  // namespace

std::vector<Issue> extract_issues_from_markdown(std::string_view md) {
  std::vector<Issue> issues;
  if (md.empty()) return issues;
  const std::string text = pyc::valid_utf8(md) ? std::string(md) : pyc::sanitize_utf8(md);
  for (const std::string& raw : pyc::splitlines(text)) {
    if (auto issue = issue_of_line(pyc::strip(raw))) issues.push_back(std::move(*issue));
  }
  return issues;
}

std::string classify_issue(std::string_view msg) {
  for (const Keyword& row : kClassify) {
    if (pyc::contains(msg, row.keyword)) return std::string(row.category);
  }
  return std::string(kOther);
}

report_docx::ReportData aggregate(const std::vector<PaperCategories>& paper_categories,
                                  std::optional<std::int64_t> total_papers) {
  const std::int64_t group_size =
      total_papers ? *total_papers : static_cast<std::int64_t>(paper_categories.size());

  // Category -> labels of the theses that show it, categories in the order
  // first met (a thesis's own categories in report order); the set keeps the
  // labels distinct and sorted by code point.
  pyc::OrderedMap<std::string, std::set<std::string>> papers_of;
  for (const PaperCategories& paper : paper_categories) {
    for (const IssueCategory& hit : paper.categories) {
      if (hit.severity == kInfo) continue;
      papers_of[hit.category].insert(paper.label);
    }
  }

  struct Row {
    std::size_t n;
    std::vector<std::string> cells;
  };
  std::vector<Row> rows;
  rows.reserve(papers_of.size());
  for (const auto& [category, labels] : papers_of) {
    const std::vector<std::string> sorted(labels.begin(), labels.end());
    rows.push_back(Row{labels.size(),
                       {category, pyc::str(static_cast<std::int64_t>(labels.size())),
                        share_text(labels.size(), group_size), pyc::join(sorted, "、")}});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.n > b.n; });

  report_docx::ReportData data;
  if (rows.empty()) {
    data.summary.push_back("本组 " + pyc::str(group_size) + " 篇均未检出明显共性问题，可放心。");
  } else {
    std::vector<std::string> top;
    for (std::size_t i = 0; i < rows.size() && i < 3; ++i) {
      const std::vector<std::string>& c = rows[i].cells;
      top.push_back(c[0] + " " + c[1] + "篇(" + c[2] + ")");
    }
    data.summary.push_back("本组共 " + pyc::str(group_size) + " 篇，最突出的共性问题（前 3）：" +
                           pyc::join(top, "；") + "。");
    data.summary.push_back("说明：类别按 checker 固定措辞自动归类，仅供导师把握全组共性、组会汇报参考。");
  }
  data.columns = {{"问题类别", 2400}, {"出现篇数", 1000}, {"占比", 900}, {"涉及论文", 4200}};
  for (Row& row : rows) data.rows.push_back(std::move(row.cells));
  return data;
}

}  // namespace group_report
