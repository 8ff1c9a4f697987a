// Group common-problem aggregation: the issue bullets of a check report, the
// fixed problem category of each message, and the table of the problems that a
// group of theses shares (written by the .xlsx change report).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report_docx/report_data.hpp"

namespace group_report {

// One issue bullet of a check report.
struct Issue {
  std::string severity;  // "高", "中", "低" or "info": the tag between "**[" and "]**"
  std::string message;   // the text after the tag, trimmed
};

// One issue of a thesis as the aggregation counts it: the category of its
// message and the severity of its bullet.
struct IssueCategory {
  std::string category;
  std::string severity;
};

// A thesis (its label, the file name in a batch) and the categories of the
// issues of its check report, in report order; a category may occur more than
// once.
struct PaperCategories {
  std::string label;
  std::vector<IssueCategory> categories;
};

// Every issue bullet of a check report `md`, in report order and from every
// section: each line that holds a severity tag ("**[高]**", "**[中]**",
// "**[低]**" or "**[info]**") with text after it. Lines are trimmed of Unicode
// white space; the dash and icon before the tag are not required. An empty
// text gives an empty list; invalid UTF-8 is read as U+FFFD. Does not throw.
std::vector<Issue> extract_issues_from_markdown(std::string_view md);

// The problem category of an issue message: the category of the first entry of
// the keyword table whose keyword occurs in `msg`, or "其他".
std::string classify_issue(std::string_view msg);

// The group's common problems as report data without a title: per category,
// the number of distinct theses that show it, their share of the group and
// their labels, most frequent first (equal counts in the order first met).
// Issues of severity "info" are positive notes and are not counted.
// `total_papers` is the size of the group (0 allowed: every share is "0%");
// without it, the number of entries of `paper_categories`.
report_docx::ReportData aggregate(const std::vector<PaperCategories>& paper_categories,
                                  std::optional<std::int64_t> total_papers = std::nullopt);

}  // namespace group_report
