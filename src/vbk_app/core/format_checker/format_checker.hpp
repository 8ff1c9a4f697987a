// The format checker: diagnoses a thesis against general academic norms, or
// against a template's format profile, and reports the findings as a Markdown
// check report or a JSON summary. It only reads the thesis.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pyc/fs.hpp"
#include "pyc/json.hpp"
#include "pyc/ordered_map.hpp"
#include "xml/xml.hpp"
#include "zip/zip.hpp"
#include "format_profile/format_profile.hpp"
#include "zudovudud/zudovudud.hpp"

namespace format_checker {

using Json = pyc::json::Json;
using zudovudud::ParaRecord;
using Paras = std::vector<ParaRecord>;

// --- issue records and severities ----------------------------------------------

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

// --- document statistics ---------------------------------------------------------

// Text key to count, in first-counted order.
using Counter = pyc::OrderedMap<std::string, std::int64_t>;

struct Stats {
  // East-Asian font name -> runs of body text showing it (Word's effective
  // font; the spellings of one font counted under the first met)
  Counter font_c;
  Counter sz_c;         // effective run size (half-points, as text) -> runs of body text
  Counter firstline_c;  // first-line indent key ("firstLineChars=200", "firstLine=420", "None") -> paragraphs
  // A contents field builds its entries from outline levels or heading styles.
  bool toc_from_outline = false;
  std::int64_t heading_builtin = 0;
  std::int64_t heading_custom = 0;
  std::int64_t body_total = 0;
  std::int64_t body_no_indent = 0;
  Json margins = Json::object();  // zudovudud::margins
  std::vector<Json> tables;       // three_line_table::table_edges
  // The leading tables that lie before the body start (with fallback): the
  // school's forms of a cover or task book, no data tables.
  std::size_t tables_before_body = 0;
  std::int64_t media = 0;
  std::int64_t para_count = 0;
  // zudovudud::find_ref_start of the paragraphs, for the checks that read it too.
  std::optional<std::size_t> ref_start;
};

// The effective paragraph-properties maps of a thesis's paragraphs
// (zudovudud::effective_para_props), one per paragraph record in the same
// order; the judgements read the formatting that Word shows from them.
using ParaProps = std::vector<zudovudud::PropMap>;

// One pass over the loaded thesis (`z` for its member names, `root` the
// document part, `paras` its paragraph records, `view` the document view made
// from them). The counters read the view: fonts and sizes of the runs of body
// text, heading counts from heading roles, body paragraphs from body-text
// roles with the indent Word shows them. `styles_root` (w:styles, or null)
// adds the table edges that table styles draw to the tables' own. `listed`,
// when given, is what the listing of `paras` gathered of `root` (its
// sections and tables), read instead of walking the tree again.
Stats collect_stats(const zip::Reader& z, const xml::Element* root, const Paras& paras,
                    const zudovudud::DocumentView& view, const xml::Element* styles_root = nullptr,
                    const zudovudud::ListingExtras* listed = nullptr);
// The same with the package's member names, in order, for `z`.
Stats collect_stats(const std::vector<std::string>& member_names, const xml::Element* root, const Paras& paras,
                    const zudovudud::DocumentView& view, const xml::Element* styles_root = nullptr,
                    const zudovudud::ListingExtras* listed = nullptr);

// --- checks ----------------------------------------------------------------------------------

// Chapter numbers (第N章) missing from 1 to the largest, and gaps among dotted section numbers.
Issues check_headings(const Paras& paras);
// The same over the headings of the document view (heading roles, read with
// the labels Word's numbering shows): numbers in table cells, contents lines
// and running text that opens with a number are no headings.
Issues check_headings(const Paras& paras, const zudovudud::DocumentView& view);
// Text headings that use custom styles instead of Word's built-in heading styles.
// Nothing when a contents field builds from outline levels or heading styles
// (Stats::toc_from_outline): Word's contents then finds the headings.
Issues check_heading_styles(const Stats& st);
// Tables with left, right or inside vertical borders (no three-line tables);
// the first `before_body` tables (forms before the body) are passed over.
Issues check_three_line(const std::vector<Json>& tables, std::size_t before_body = 0);
// Three or more East Asian fonts set directly on runs.
Issues check_fonts(const Counter& font_c);
// More than three distinct readable run sizes.
Issues check_sizes(const Counter& sz_c);
// Body paragraphs (all, or over nine in ten) without a first-line indent.
Issues check_indent(std::int64_t body_total, std::int64_t body_no_indent);
// Top and bottom, or left and right, page margins that differ by 0.5 cm or more.
Issues check_margins(const Json& margins);
// Half-width punctuation that the punctuation repair would replace, in the
// paragraphs of the body zone that it would change.
Issues check_punct(const Paras& paras);
// The same with zudovudud::find_ref_start(paras) at hand; with the document
// view `view` (of the same paragraphs), only the paragraphs Word shows as
// body text count, from the view's body start, as the repair replaces them.
Issues check_punct(const Paras& paras, std::optional<std::size_t> ref_start,
                   const zudovudud::DocumentView* view = nullptr);
// Gaps in the reference list's [n] numbering and entries without a publication year.
Issues check_references(const Paras& paras);
// The same with zudovudud::find_ref_start(paras) at hand.
Issues check_references(const Paras& paras, std::optional<std::size_t> ref_start);
// The same over the reference list of the document view (`view`, made from
// `paras`): its entries are the reference-entry paragraphs up to the list's
// end, read with the labels Word's numbering shows; a paragraph without a
// label that continues the entry before it (continues_reference_entry) is
// part of that entry, its year counted there.
Issues check_references(const Paras& paras, const zudovudud::DocumentView& view);
// Fewer "表X-X" captions than tables, the first `before_body` tables (forms
// before the body) not counted.
Issues check_captions(const Paras& paras, const std::vector<Json>& tables, std::size_t before_body = 0);
// Cover, abstract and keywords, declaration, heading styles, acknowledgements
// and appendix of `paras`, read with the roles that the document view `view`
// made from them gives: the cover, the abstract and the declaration are
// looked for before the body start (in the first 30 records when there is
// none); text boxes, contents lines and fallback copies are never structural
// titles; no heading-style hint when the contents field builds from outline
// levels (Stats::toc_from_outline) and no heading carries one. Gives five to
// seven hints (severities 低 and info only) in a fixed order.
Issues check_structural_pages(const Paras& paras, const Stats& st, const zudovudud::DocumentView& view);
// Margins, headings and body paragraphs of the main text against the format
// profile; the paragraphs' formatting from `para_props` when given (one map
// per record), else from their own properties. A paragraph in one of Word's
// built-in heading styles whose text shows no heading number (Word numbers
// it) is no body paragraph; `styles` gives the style names (null: ids alone).
Issues template_driven_checks(const Paras& paras, const Stats& st, const Json& profile,
                              const ParaProps* para_props = nullptr, const zudovudud::StyleMap* styles = nullptr);
// The same judged on the document view: from the body start to the reference
// heading or the back matter, headings by their heading role and level, body
// text by its body-text role, each with the fonts, size and paragraph
// properties Word shows it; forms, contents, text boxes, table cells, code,
// figures and captions are neither. `paras` are the view's records.
Issues template_driven_checks(const Paras& paras, const Stats& st, const Json& profile,
                              const zudovudud::DocumentView& view);

// --- the diagnosis -----------------------------------------------------------------------------

struct Diagnosis {
  Issues all_issues;     // every check but the structural pages, sorted by rank
  Issues struct_issues;  // the structural-page findings in their own order
  Stats st;
};
// Diagnoses the thesis at `path`; `profile` null or {} means general norms.
// Throws what the package's main() throws, and what reading a present styles
// part throws (a damaged member, a part that is not well-formed XML).
Diagnosis _diagnose(const std::filesystem::path& path, const Json& profile);
// The same on an open package, whose trees it only reads.
Diagnosis _diagnose(zudovudud::Package& package, const Json& profile);
// The diagnosis of a thesis held in memory: its main part `root`, its styles
// part (null when it has none) and its member names in order; what
// _diagnose gives for a file of those parts. Only reads the trees.
Diagnosis _diagnose_parts(const xml::Element* root, const xml::Document* styles_doc,
                          const std::vector<std::string>& member_names, const Json& profile);
// The manual items of the thesis's diagnosis; empty when anything fails.
Issues collect_manual_items(const std::filesystem::path& path, const Json& profile = nullptr);
Issues collect_manual_items(zudovudud::Package& package, const Json& profile = nullptr);
// The manual items of a diagnosis made beforehand against `profile` (the
// prepared profile it was made with; null: general norms).
Issues manual_items(const Diagnosis& d, const Json& profile);

// --- the command line ---------------------------------------------------------------------------

// The profile file and the profile as the checks read it: the format
// profile's (both engines read profiles alike).
using format_profile::_prepare_profile;
using format_profile::_read_profile_file;

// "format-checker 论文.docx [--json] [-o report.md] [--profile p.json]": the
// check report (or the JSON summary) on `out`, or the report written to a
// file. Returns 0, or 1 after the usage text; other failures are thrown.
// `diagnose`, when given, stands for the reading of the thesis: it takes the
// prepared profile and gives the thesis's diagnosis (the caller's own open
// package of it), which the report then shows under argv[1]'s name.
using Diagnose = std::function<Diagnosis(const Json& profile)>;
int main(std::span<const std::string> argv, std::ostream& out, const Diagnose& diagnose = {});

}  // namespace format_checker
