// The format checker: diagnoses a thesis against general academic norms, or
// against a template's format profile, and reports the findings as a Markdown
// check report or a JSON summary. It only reads the thesis.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pyc/json.hpp"
#include "pyc/ordered_map.hpp"
#include "xml/xml.hpp"
#include "zip/zip.hpp"
#include "zudovudud/zudovudud.hpp"

namespace format_checker {

using Json = pyc::json::Json;
using zudovudud::ParaRecord;
using Paras = std::vector<ParaRecord>;

// --- issue records, severities and the issue group ----------------------------

// One finding: a severity ("高", "中", "低" or "info") and a complete message.
struct Issue {
  std::string sev;
  std::string msg;
  bool operator==(const Issue&) const = default;
};
using Issues = std::vector<Issue>;

// SEV_ORDER: 高 0, 中 1, 低 2, info 3; any other severity ranks 3.
int sev_rank(std::string_view sev);
// SEV_ICON: 🔴 🟡 🟢 ℹ️; "" for a severity outside the scale.
std::string_view sev_icon(std::string_view sev);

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
// Decimal numbers joined by "、".
std::string _fmt_nums(const std::vector<std::int64_t>& nums);

// (automatic items, manual items): a message naming 封面, 声明, 结构页, 附录 or
// 原创性声明 is manual. Input order is kept.
std::pair<Issues, Issues> _split_issues(const Issues& all_issues);

// --- document statistics ---------------------------------------------------------

// Text key to count, in first-counted order.
using Counter = pyc::OrderedMap<std::string, std::int64_t>;
// The `n` most frequent keys, highest count first, equal counts in
// first-counted order.
std::vector<std::pair<std::string, std::int64_t>> most_common(const Counter& c, std::size_t n);

struct Stats {
  Counter font_c;       // East Asian font name -> runs setting it directly
  Counter sz_c;         // run size text (half-points) -> runs
  Counter firstline_c;  // first-line indent key -> paragraphs outside contents
  std::int64_t heading_builtin = 0;
  std::int64_t heading_custom = 0;
  std::int64_t body_total = 0;
  std::int64_t body_no_indent = 0;
  Json margins = Json::object();  // zudovudud::margins
  std::vector<Json> tables;       // zudovudud::tables
  std::int64_t media = 0;
  std::int64_t para_count = 0;
};

// One pass over the loaded thesis (`z` for its member names, `root` the
// document part, `paras` its paragraph records).
Stats collect_stats(const zip::Reader& z, const xml::Element* root, const Paras& paras);
// Files under word/media/ (folder entries not counted).
std::int64_t _media_count(const std::vector<std::string>& member_names);

// --- shared small operations --------------------------------------------------------

// Index of the reference-list heading: the first paragraph whose text the
// toolkit's is_reference_heading accepts and that is no table-of-contents
// matter (zudovudud::is_toc_matter); nullopt when there is none.
std::optional<std::size_t> find_ref_start(const Paras& paras);
// True for a short (at most 60 characters) table or figure caption, or a
// source or note line under one.
bool _is_caption_para(std::optional<std::string_view> text);
// A chapter number in digits or Chinese numerals as an integer (0 when none).
std::int64_t cn2int(std::optional<std::string_view> s);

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

// --- checks ----------------------------------------------------------------------------------

Issues check_headings(const Paras& paras);
// Positions of chapter-like lines standing at most 3 paragraphs from another
// (a contents list typed by hand): never chapter titles.
std::set<std::size_t> _demoted_chapter_indices(const Paras& paras);
// The numbers of the dotted heading number that `text` begins with ("2.3.1 "
// gives 2, 3, 1; "12、" gives 12): one to four members, empty when the text
// does not begin with one.
std::vector<std::int64_t> _heading_numbers(std::string_view text);
// The largest chapter number among (chapter number, text) entries; 0 for none.
std::int64_t _max_chapter(const std::vector<std::pair<std::int64_t, std::string>>& chapters);
// The dotted labels of the `missing` sibling numbers under `parent`, in the
// order given: parent (2, 1) with 3 and 5 gives "2.1.3", "2.1.5".
std::vector<std::string> _missing_sibling_labels(const std::vector<std::int64_t>& parent,
                                                 const std::vector<std::int64_t>& missing);
Issues check_heading_styles(const Stats& st);
// The positions of the first eight offending tables (position, reason) in
// list order, joined by "、".
std::string _table_index_list(const std::vector<std::pair<std::int64_t, std::string>>& offending);
Issues check_three_line(const std::vector<Json>& tables);
Issues check_fonts(const Counter& font_c);
Issues check_sizes(const Counter& sz_c);
Issues check_indent(std::int64_t body_total, std::int64_t body_no_indent);
Issues check_margins(const Json& margins);
Issues check_punct(const Paras& paras);
Issues check_references(const Paras& paras);
Issues check_captions(const Paras& paras, const std::vector<Json>& tables);
Issues check_structural_pages(const Paras& paras, const Stats& st);
Issues template_driven_checks(const Paras& paras, const Stats& st, const Json& profile);
void _template_heading_checks(const ParaRecord& p, int level, const std::string& excerpt, const Json& profile,
                              _IssueGroup& group);
void _template_body_checks(const ParaRecord& p, const std::string& excerpt, const Json& profile,
                           _IssueGroup& group);

// --- the diagnosis -----------------------------------------------------------------------------

struct Diagnosis {
  Issues all_issues;     // every check but the structural pages, sorted by rank
  Issues struct_issues;  // the structural-page findings in their own order
  Stats st;
};
// Diagnoses the thesis at `path`; `profile` null or {} means general norms.
// Throws what the toolkit's load throws.
Diagnosis _diagnose(const std::filesystem::path& path, const Json& profile);
// The manual items of the thesis's diagnosis; empty when anything fails.
Issues collect_manual_items(const std::filesystem::path& path, const Json& profile = nullptr);

// --- the command line ---------------------------------------------------------------------------

// "format-checker 论文.docx [--json] [-o report.md] [--profile p.json]": the
// check report (or the JSON summary) on `out`, or the report written to a
// file. Returns 0, or 1 after the usage text; other failures are thrown.
int main(std::span<const std::string> argv, std::ostream& out);

}  // namespace format_checker
