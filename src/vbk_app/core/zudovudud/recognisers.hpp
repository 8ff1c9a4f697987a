// Part of the zudovudud interface (include zudovudud.hpp, not this file):
// the recognisers that the checker, the fixer and the reference reformatter
// share over a document's paragraph records, so that they judge a paragraph
// alike: the reference-list heading, captions, chapter lines of a hand-typed
// contents list, the main-text region and the reference numbers.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zudovudud/styles_paragraphs.hpp"

namespace pyc::re {
class Pattern;
}

namespace zudovudud {

// --- the reference-list heading and captions -----------------------------------

// Takes the paragraph records of a document; gives the index of the first one
// whose stripped text is_reference_heading accepts and that is no
// table-of-contents matter (is_toc_matter), or nullopt when there is none.
std::optional<std::size_t> find_ref_start(const std::vector<ParaRecord>& paras);

// Takes a paragraph text (null counts as empty); true when, stripped, it is at
// most 60 characters and begins as a table or figure caption (表 1, Table 1,
// 图 1, Fig. 1, with an optional 续) or as a source or note line under one.
bool _is_caption_para(std::optional<std::string_view> text);

// --- chapter lines that are no chapter titles ------------------------------------

// A chapter-like line: 第 + numeral or digits + 章/篇/编/节 at the start.
inline constexpr std::string_view CHAP_CAND = R"(^第[一二三四五六七八九十百千\d]+[章篇编节])";
// Candidates at most this many paragraphs apart form a cluster.
inline constexpr std::size_t K_CLUSTER = 3;

// Takes the paragraph records; gives the positions of the chapter-like lines
// (CHAP_CAND, outside the contents) standing at most K_CLUSTER paragraphs from
// another: a contents list typed by hand, never chapter titles.
std::set<std::size_t> _demoted_chapter_indices(const std::vector<ParaRecord>& paras);

// --- the main-text region ----------------------------------------------------------

// Where the main text lies: the first level-1 heading outside the table of
// contents, and the reference-list heading; the region runs from the first up
// to (not including) the second, or to the end when there is no second.
struct TemplateRegion {
  std::optional<std::size_t> first_chap;
  std::optional<std::size_t> ref_start;
  // The region holds at least one paragraph.
  bool non_empty(std::size_t para_count) const {
    if (!first_chap) return false;
    return ref_start ? *first_chap < *ref_start : *first_chap < para_count;
  }
};
// Takes the paragraph records; gives their region: first_chap is the first
// record outside the contents (not in_toc, not empty, no contents residue)
// whose text detect_heading reads as level 1, ref_start is find_ref_start.
TemplateRegion _template_region(const std::vector<ParaRecord>& paras);

// --- reference numbers ---------------------------------------------------------------

// The reference-number mark "[12]" (group 1 holds the digits) and a
// publication year 19xx or 20xx, compiled once; both are searched for
// anywhere in a text.
const pyc::re::Pattern& ref_number_re();
const pyc::re::Pattern& ref_year_re();

// Takes reference numbers as decimal texts without leading zeros (as
// pyc::parse_int_digits gives them), in any order, repeats allowed; gives the
// first `limit` numbers missing between the smallest and the largest, ascending.
std::vector<std::string> missing_numbers(std::vector<std::string> nums, std::size_t limit);

}  // namespace zudovudud
