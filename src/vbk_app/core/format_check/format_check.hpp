// The older profile check: one thesis compared with the heading, body, margin
// and table entries of a school template's format profile, plus a look at the
// numbering and the entries of its reference list. Gives findings with
// suggested fixes, renders them as a Markdown report, and has its own command
// line ("format-check 客户论文.docx profile.json [-o 报告.md]"). It only reads
// the thesis.
#pragma once

#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pyc/json.hpp"
#include "zudovudud/zudovudud.hpp"

namespace format_check {

using Json = pyc::json::Json;

// One finding.
struct Issue {
  std::string sev;  // "高", "中" or "低"
  std::string cat;  // "标题层级", "标题样式", "正文", "页边距", "表格" or "参考文献"
  std::string msg;  // the finding with its evidence
  std::string fix;  // the suggested remedy
  bool operator==(const Issue&) const = default;
};

// "一级标题", "二级标题", "三级标题" for levels 1 to 3, "标题" for any other.
std::string _lvl_name(int lvl);

// The reference findings over the texts of `paras` joined by line feeds: from
// the first "参考文献" on, 4000 characters are read; a gap in the [n] numbers
// gives one finding (at most 20 missing numbers named, then ", …"), and every
// [n] entry without a year or without a type mark such as [J] one more each.
std::vector<Issue> _check_refs(const std::vector<zudovudud::ParaRecord>& paras);

// The findings for the thesis at `client_path` against `profile`, in the order
// heading, body, margin, table and reference passes produce them. Reads the
// profile keys `headings` (level "1".."3" to {size, font}), `body` ({size}),
// `page` (top, bottom, left, right in twips) and `tables` ({threeLine}); a
// member that is absent or of the wrong type counts as empty, and sizes and
// margins given as numbers or numeric text compare by value.
// Headings and body text are the paragraphs that the document view shows as
// such (contents lines, table cells, text boxes, captions, code, figures and
// front matter are neither), headings read with Word's numbering labels at
// the view's level; their size and East-Asian font are the ones Word shows
// (those of most of their characters), fonts compare under their aliases
// (SimSun is 宋体), and sizes are reported in points ("10.5pt").
// Throws pyc::Error("TypeError") when `profile` is not a JSON object, and what
// zudovudud::Package throws for a thesis that cannot be opened (as
// zudovudud::load does).
std::vector<Issue> check(const std::filesystem::path& client_path, const Json& profile);

// The Markdown report of `issues` for the thesis at `client_path` (only its
// file name is shown). Sorts `issues` in place, stably, by severity (高, 中,
// 低, then anything else). Without findings the text ends without a line feed.
std::string _render(std::vector<Issue>& issues, std::string_view client_path);

// The command line; argv[0] is the program name, then the thesis, the profile
// and optionally "-o" with a report path. Prints the report and a line feed on
// `out`; with a non-empty report path it also writes the report (temporary
// file, renamed into place) and prints an empty line and "已写出报告 -> <path>".
// Returns 0, or 1 after printing the usage line when an argument is missing.
// Throws pyc::Error when the report path names the thesis or the profile
// (before anything is read or written), when the profile cannot be read or is
// no JSON object, when the thesis cannot be opened, and when the report file
// cannot be written (after the report was printed).
int main(std::span<const std::string> argv, std::ostream& out);

}  // namespace format_check
