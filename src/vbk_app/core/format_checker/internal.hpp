// Inside the format checker: the helpers its sources share and the pieces of
// the checks, the command line and the driver that its tests call one by one.
// Not part of the interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format_checker/format_checker.hpp"

namespace format_checker {

// From this many paragraphs on, the diagnosis gathers its statistics and runs
// its longer checks side by side: below it a thread costs more than it saves.
inline constexpr std::size_t kSideBySideParagraphs = 4000;

// --- the issue group and message helpers ----------------------------------------

// One issue per distinct message, with its count and a few examples; at most
// `group_limit` messages one by one, the rest summed up in one "低" record.
class _IssueGroup {
 public:
  explicit _IssueGroup(std::size_t max_examples = 3, std::size_t group_limit = 40);
  void add(std::string_view sev, std::string_view key, std::string_view sample = {});
  Issues issues() const;

 private:
  struct Entry {
    std::string sev;
    std::int64_t n = 0;
    std::vector<std::string> samples;
  };
  pyc::OrderedMap<std::string, Entry> groups_;
  std::size_t max_examples_, group_limit_;
};

// The example excerpt of a paragraph text: white space runs become one blank,
// ends trimmed, at most `n` characters (n - 1 and "…" when longer).
std::string _abbrev(std::optional<std::string_view> text, std::size_t n = 14);
// A size in half-points as points, one decimal when needed: 24 is "12",
// 21 is "10.5".
std::string _points_text(std::int64_t half_points);
// Decimal numbers joined by "、".
std::string _fmt_nums(const std::vector<std::int64_t>& nums);

// (automatic items, manual items) of the issues of a diagnosis against
// `profile` (null or {}: general norms), as the repair with the same profile
// treats them: a message naming 封面, 声明, 结构页, 附录 or 原创性声明 is manual;
// so are the findings that repair leaves alone, messages unchanged: under
// general norms the page-margin findings (it sets margins only from a
// profile), and the table-line finding unless the profile's tables.threeLine
// is truthy (it converts tables only then). Input order is kept.
std::pair<Issues, Issues> _split_issues(const Issues& all_issues, const Json& profile);

// --- statistics helpers -------------------------------------------------------------

// The `n` most frequent keys, highest count first, equal counts in
// first-counted order.
std::vector<std::pair<std::string, std::int64_t>> most_common(const Counter& c, std::size_t n);
// Files under word/media/ (folder entries not counted).
std::int64_t _media_count(const std::vector<std::string>& member_names);

// --- template requirement lookups ------------------------------------------------------

// The element dict of a level: profile.levels[key] when non-empty, else
// profile.spec.cats[cat_key] when non-empty, else {}.
Json _eff_level_spec(const Json& profile, std::string_view key, std::string_view cat_key);
// The wanted (w:line, w:lineRule) of an element dict, or (nullopt, nullopt).
// Numbers may be numeric text; an unreadable value gives (nullopt, nullopt).
std::pair<std::optional<std::int64_t>, std::optional<std::string>> _want_line(const Json& cs);
// "12pt" for 24 (number or numeric text), "未设置" for absent or "", else the
// value's text.
std::string _sz_disp(const Json& sz);
// Centimetres (number or numeric text) to whole twips (cm * 1440 / 2.54,
// half to even); nullopt when unreadable.
std::optional<std::int64_t> _cm_to_twips(const Json& cm);
// Twips to the report's text "2.54cm"; a value that is no integer is shown
// as its own text.
std::string _report_cm(const Json& twips);
// Twips to centimetres rounded to two decimals, for the margin symmetry check.
std::optional<double> _margin_cm(const Json& twips);

// --- pieces of the checks ----------------------------------------------------------------

// The numbers of the dotted heading number that `text` begins with ("2.3.1 "
// gives 2, 3, 1; "12、" gives 12; "4.3数据" gives 4, 3): one to four members,
// empty when the text does not begin with one or a unit follows the number
// ("1.5倍").
std::vector<std::int64_t> _heading_numbers(std::string_view text);
// The largest chapter number among (chapter number, text) entries; 0 for none.
std::int64_t _max_chapter(const std::vector<std::pair<std::int64_t, std::string>>& chapters);
// The dotted labels of the `missing` sibling numbers under `parent`, in the
// order given: parent (2, 1) with 3 and 5 gives "2.1.3", "2.1.5".
std::vector<std::string> _missing_sibling_labels(const std::vector<std::int64_t>& parent,
                                                 const std::vector<std::int64_t>& missing);
// The positions of the first eight offending tables (position, reason) in
// list order, joined by "、".
std::string _table_index_list(const std::vector<std::pair<std::int64_t, std::string>>& offending);
// The template comparisons of one heading of `level` 1 to 3 (its style, then
// font, size, alignment, spacing and line spacing) and of one body paragraph
// (font, size, first-line indent, alignment, spacing, line spacing); findings
// go to `group` with `excerpt` as their example. Alignment, spacing, line
// spacing and indent are read from `ppr` (the paragraph's effective
// paragraph-properties map) when given, else from the record's own pPr.
void _template_heading_checks(const ParaRecord& p, int level, const std::string& excerpt, const Json& profile,
                              _IssueGroup& group, const Json* ppr = nullptr);
void _template_body_checks(const ParaRecord& p, const std::string& excerpt, const Json& profile,
                           _IssueGroup& group, const Json* ppr = nullptr);

// --- the command line and the driver ----------------------------------------------------

// Limits on a profile file: its size in bytes and the nesting depth of its
// containers (the top-level object counts as level 1).
using format_profile::kMaxProfileBytes;
using format_profile::kMaxProfileDepth;

// True when `profile` holds requirements: an object with at least one key.
bool _has_profile(const Json& profile);

// The report's margin text of a value in twips: "2.54cm" for 1440, "3.0cm"
// for 1701; a measure with a unit ("1in") converts first; anything else is
// its own text.
std::string _report_margin_text(const Json& twips);

// The Markdown check report of the diagnosis `d` of the thesis at `doc_path`,
// lines joined by line feeds, without a final one.
std::string _check_report(std::string_view doc_path, const Json& profile, const Diagnosis& d);

// The JSON summary object; `profile_read` tells that a profile file was read
// (its value may still be null).
Json _json_summary(std::string_view doc_path, const Json& profile, bool profile_read, const Diagnosis& d);

// The usage text of the command line (it begins and ends with a line feed).
std::string_view _usage_text();

}  // namespace format_checker
