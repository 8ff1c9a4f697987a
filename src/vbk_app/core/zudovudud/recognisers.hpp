// Part of the zudovudud interface (include zudovudud.hpp, not this file):
// the recognisers that the checker, the fixer and the reference reformatter
// share over a document's paragraph records, so that they judge a paragraph
// alike: a paragraph's own text and heading style, the reference-list
// heading, captions, chapter lines of a hand-typed contents list, the body
// start and the main-text region, what the punctuation repair may change,
// and the reference numbers.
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

// --- a paragraph's own text and style ---------------------------------------------

// Takes a w:p element; gives the texts of its w:t elements in document order,
// those inside a text box (w:txbxContent) anchored in it left out: the text
// box's paragraphs have texts of their own. Not trimmed. A record's `text`.
std::string own_text(const xml::Element* p);

// Takes a paragraph's own style id (null allowed), the style map (null
// allowed) and the template's heading style ids (null allowed); true when the
// style is a heading style: an id among `heading_sids`, a style whose name
// holds "heading" (any letter case) or 标题, or the id Heading1, Heading2 or
// Heading3 (styles that a styles part may lack).
bool is_heading_style_id(std::optional<std::string_view> sid, const StyleMap* styles_map = nullptr,
                         const std::set<std::string>* heading_sids = nullptr);

// Takes the root of a document part; gives, per w:tbl in document order (the
// order of `tables`, root included), the number of w:p elements before it:
// the position that its first paragraph has among the paragraph records.
std::vector<std::size_t> table_positions(const xml::Element* root);

// --- the reference-list heading and captions -----------------------------------

// Takes the paragraph records of a document; gives the index of the first one
// outside tables whose stripped text is_reference_heading accepts, that is
// no table-of-contents matter (is_toc_matter) and that does not read as body
// text (_looks_like_body_despite_heading_style: a sentence that begins with
// 参考文献); without one, the first such record in a table (a form's label
// counts only then); nullopt when there is none.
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
// (CHAP_CAND; contents matter, typed contents lines included, never counts)
// standing at most K_CLUSTER paragraphs from
// another: a contents list typed by hand, never chapter titles.
std::set<std::size_t> _demoted_chapter_indices(const std::vector<ParaRecord>& paras);

// --- the body start and the main-text region ----------------------------------------

// Takes the paragraph records; gives the index of the body start, the first
// chapter heading: a paragraph outside tables and contents matter whose
// stripped text detect_heading reads as level 1, that begins with a chapter
// word (第X章/篇/编), a dotted number, a number and a separator or a Chinese
// ordinal with 、, and that neither reads as body text
// (_looks_like_body_despite_heading_style) nor is a date line (a number
// followed by 年, 月 or 日, as 「20 年 月 日」 on a cover) or a decimal number
// with blanks after its point (「0. 762」); or, for chapter titles that Word
// numbers itself, a paragraph of outline level 0 (ParaRecord::outline_level)
// that is no structural title and passes the same tests but the numbering.
// When the document has a table of contents (in_toc or
// in_toc_field records), the search begins after its last paragraph (a list
// of figures or tables right after it counts with it), and from the first
// record when nothing qualifies there. nullopt when no record qualifies.
std::optional<std::size_t> find_body_start(const std::vector<ParaRecord>& paras);
// The same, and when no record qualifies, the first record (searched as
// above, after the table of contents first) outside tables and contents
// matter that is no structural title and whose text detect_heading gives a
// level (date lines and decimal numbers aside) or holds 20 characters or
// more. The fixer's body start; nullopt when that finds none either.
std::optional<std::size_t> find_body_start_or_fallback(const std::vector<ParaRecord>& paras);

// Where the main text lies: the body start without fallback
// (find_body_start), and the reference-list heading; the region runs from the
// first up to (not including) the second, or to the end when there is no second.
struct TemplateRegion {
  std::optional<std::size_t> first_chap;
  std::optional<std::size_t> ref_start;
  // The region holds at least one paragraph.
  bool non_empty(std::size_t para_count) const {
    if (!first_chap) return false;
    return ref_start ? *first_chap < *ref_start : *first_chap < para_count;
  }
};
// Takes the paragraph records; gives their region: first_chap is
// find_body_start, ref_start is find_ref_start.
TemplateRegion _template_region(const std::vector<ParaRecord>& paras);

// --- what the punctuation repair may change -------------------------------------------

// True when the punctuation repair may change the paragraph of `rec`, if it
// lies in the body zone (after the body start with fallback, before the
// reference heading): it lies in no table, holds no image, has text, is no
// contents matter (is_toc_matter, in_toc_field), no structural title, no
// heading (detect_heading gives it a level, or heading_style) and no caption
// (_is_caption_para).
bool punct_repair_target(const ParaRecord& rec);

// The character positions in `rec.text` that replace_punct_in_paragraph
// would replace, each text node (text_breaks) judged by itself, ascending.
std::vector<std::size_t> punct_repair_positions(const ParaRecord& rec);

// --- reference numbers ---------------------------------------------------------------

// The reference-number mark "[12]" or "［12］" (group 1 holds the digits), compiled
// once; searched for anywhere in a text.
const pyc::re::Pattern& ref_number_re();

// The current calendar year (UTC): the latest year a reference may name.
int current_year();

// The first publication year in `text`: four ASCII digits that are no part
// of a longer run of digits, from 1000 to `latest`; nullopt when there is none.
std::optional<std::string> find_publication_year(std::string_view text, int latest = current_year());

// Takes reference numbers as decimal texts without leading zeros (as
// pyc::parse_int_digits gives them), in any order, repeats allowed; gives the
// first `limit` numbers missing between the smallest and the largest, ascending.
std::vector<std::string> missing_numbers(std::vector<std::string> nums, std::size_t limit);

}  // namespace zudovudud
