// The reference reformatter: finds a thesis's numbered reference list, parses
// each entry into authors, title, document-type code, source and year, and
// rewrites it after GB/T 7714 in a copy of the document, with a Word comment
// on every entry whose text it changed and on every entry it warns about.
// Entries it cannot parse are kept as typed but for their white space and
// their closing full stop.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xml/xml.hpp"
#include "zudovudud/zudovudud.hpp"

namespace pyc::re {
class Pattern;
}

namespace ref_reformat {

inline constexpr std::string_view VERSION = "1.3.8";

// The warning of an entry on the main route that has no year, of an entry on
// the fallback route whose text changed and of one kept exactly as typed; the
// comment of a rewritten entry without one whose content stays.
inline constexpr std::string_view WARN_NO_YEAR = "此条缺出版年份，请人工核对补全（引擎不编造年份）";
inline constexpr std::string_view WARN_UNSURE = "此条格式解析不确定，已做基本标点/空格归一，请人工核对";
inline constexpr std::string_view WARN_UNSURE_KEPT = "此条格式解析不确定，已保留原文未作改动，请人工核对";
// The warning of an entry whose paragraph holds the next entry as well (「… 2016. [8] 王玉海 …」): kept as typed.
inline constexpr std::string_view WARN_TWO_ENTRIES = "此段还含有下一条文献，已保留原文未作改动，请将两条分成两段后再核对";
inline constexpr std::string_view _CLEAN_NOTE =
    "此条已按 GB/T 7714 规范化标点与空格，文献内容未改动（如需逐处对照见修改明细）";

// The comment of an entry of a list that Word numbered whose text stays: its
// number is typed now, so that the numbers cannot drift.
inline constexpr std::string_view NOTE_NUMBER_TYPED =
    "此条的 Word 自动编号已改为文字编号，文献内容未改动（编号不再随自动编号变动）";

// Author and initials of every comment this pass writes.
inline constexpr std::string_view COMMENT_AUTHOR = "Quillmarr·提示";
inline constexpr std::string_view COMMENT_INITIALS = "TS";

// --- the entry parser ----------------------------------------------------------------

// The parts of one entry; each is "" unless found.
struct Fields {
  std::string author;  // before the split period, after _clean_author
  std::string title;
  std::string type;    // the code inside the type marker in upper case, suffixes included ("J", "EB/OL")
  std::string source;  // everything after the marker (and its "//"), separators read, after _clean
  std::string year;    // the first year after the marker (in the whole text without one)
  std::string joiner;  // "//" when the marker is followed by one
  std::string typed_marker;  // the marker as typed, brackets included ("［j］")
  bool operator==(const Fields&) const = default;
};

// Takes the text of one entry without its number (null counts as empty) and
// the latest year it may name; gives its parts and a confidence of 0.5, 0.65,
// 0.75, 0.8, 0.9 or 1.0 (rounded to two decimals). The separators are read
// first, as GB/T 7714 writes them: full-width 「，；：。．」 and half-width ones
// without a blank become the half-width mark, no blank before it and one
// after it where the entry goes on, but never inside a run of Latin letters,
// digits and periods, a web address or a DOI, nor after "//" (the source
// follows it directly). The marker is a GB/T 7714-2015 type code
// (J, M, C, D, N, R, S, P, G, Z, K, EB, A, DB, CP, CM, DS) with medium
// suffixes (/OL, /CD, /MT, /DK), in either case, between brackets of either
// width. A year is four ASCII digits that stand alone among digits, 1000 to
// `latest_year`. Never throws.
std::pair<Fields, double> parse_ref(std::optional<std::string_view> raw, int latest_year = zudovudud::current_year());

// White space collapsed to one blank, the periods after a comma-like mark
// removed, trimmed; null gives "".
std::string _clean(std::optional<std::string_view> text);
// _clean, then no white space before and exactly one blank after a comma or
// semicolon (either width) that white space followed.
std::string _clean_author(std::string_view author);

// --- rendering and the report ------------------------------------------------------------

// One entry as the list extraction gives it: its number as written between
// the brackets, read by value and held as decimal digits without leading
// zeros ("[007]" gives "7", "[00]" gives "0"), and its text after the number.
struct RefEntry {
  std::string num;
  std::string raw;
  bool operator==(const RefEntry&) const = default;
};

// One rewritten entry: `old` is the input's `raw`, `new_text` the whole new
// text with its bracketed number, `conf` parse_ref's confidence, `warn` the
// warning or nullopt, `note` the comment of an entry rewritten without a
// warning ("": _CLEAN_NOTE, only blanks and separators changed; else what
// else changed). A warning on the main route names such a change too.
struct RewrittenEntry {
  std::string num;
  std::string old;
  std::string new_text;
  double conf = 0.5;
  std::optional<std::string> warn;
  std::string note;
};

// One rewritten entry per entry of `refs`, in order: rebuilt from its parts
// (parse_ref with `latest_year`) when both authors and type marker were
// found, else its own text after _fallback_normalize with WARN_UNSURE, or
// WARN_UNSURE_KEPT when that left it as it was. An entry whose text holds
// the next number's label after a full stop or a blank (two entries typed
// in one paragraph) keeps its text as typed, with WARN_TWO_ENTRIES. Never
// throws.
std::vector<RewrittenEntry> reformat(const std::vector<RefEntry>& refs, int latest_year = zudovudud::current_year());

// The fallback's normalisation of a whole entry text: the entry as typed,
// its white space collapsed to single blanks and trimmed, and a closing
// 「。」 or 「．」 made "."; no full stop is added where none closes it.
std::string _fallback_normalize(std::string_view raw);

// The Markdown reference report of `results` (it ends with a line feed).
std::string _render(const std::vector<RewrittenEntry>& results);

// --- the list extraction ---------------------------------------------------------------

// The entries of a reference list and, beside each, the positions (among the
// paragraphs of the document view it was extracted from, which are the w:p
// elements in document order) of its numbered paragraph and of its
// continuation paragraphs, with what joins each continuation's text to the
// text before it in the entry's `raw` (" ", or "" inside a web address
// broken over two lines).
struct EntryParas {
  std::size_t numbered = 0;
  std::vector<std::size_t> continuations;
  std::vector<std::string> joins;  // one per continuation
  bool word_label = false;         // the label is Word's numbering, not typed
  bool operator==(const EntryParas&) const = default;
};
struct RefList {
  std::vector<RefEntry> entries;
  std::vector<EntryParas> paras;  // one per entry
  bool word_numbered = false;     // every entry's label is Word's numbering
};

// The entries of the reference list of `view` (between its reference heading
// and the list's end): a paragraph of the list whose text opens with 「[n]」 or
// 「［n］」, or that Word numbers with a label that shows a number, opens an
// entry (`raw` is its text after a typed label, its whole text after Word's);
// a paragraph without a label continues the entry before it, unless a
// paragraph that is no entry (a heading-like note, a second reference
// heading, a numbered line without a number) stands between them. Empty when
// there is no list or no entry. Never throws.
RefList extract_refs(const zudovudud::DocumentView& view);

// --- the write-back ------------------------------------------------------------------

// The visible text of paragraph `p`: the texts of its runs (w:t) with their
// tabs, breaks, non-breaking hyphens and symbols as characters, those inside
// hyperlinks, tracked insertions, content controls, smart tags and simple
// fields included; tracked deletions, field instructions and text boxes left
// out.
std::string _para_text(xml::Element* p);
// Makes the visible text of paragraph `p` read `text`, character by
// character (a shortest edit on code points): a character that stays keeps
// its run and run properties, an inserted one goes into the run of the kept
// character before it (at the start, after it; at a hyperlink's end, the one
// after it, so the link's text stays its own), a removed one leaves its run,
// and a run left showing nothing goes. Field characters and instructions,
// drawings, note and comment references, bookmarks, range marks, tracked
// deletions and the containers stay. A text element beginning or ending with
// white space gets xml:space="preserve". A paragraph without visible text
// gets `text` in a new run at its end.
void _set_para_text(xml::Element* p, std::string_view text);
// Removes the text of paragraph `p` (its runs' text content, and the runs
// left with nothing but properties), and removes the paragraph itself when
// nothing but its properties is left (and they hold no section properties).
// Gives true when it went.
bool _empty_paragraph(xml::Element* p);
// Moves the content of continuation paragraph `cont` (every child but its
// w:pPr, in order) to the end of paragraph `p`, after `join` ("" for none) in
// a run of the format of p's last visible character; then removes `cont`
// as _empty_paragraph does. Gives true when it went.
bool _merge_continuation(xml::Element* p, xml::Element* cont, std::string_view join);
// Takes Word's numbering off paragraph `p` (numbering part root and style
// map: null when absent), keeping its look: its own w:numPr goes, or, when
// its paragraph style numbers it, becomes a w:numPr of w:numId 0; each
// measure of its level's indent (left, right, first line; in twips and in
// characters) that its own w:ind does not state becomes its own. A paragraph
// that shows no numbering is left as it is.
void _drop_numbering(xml::Element* p, const xml::Element* numbering_root, const zudovudud::StyleMap* styles);

// Writes the reformatted copy of the package `doc` to `dst`: the paragraphs
// of `list` (positions among `elements`, the w:p elements of `doc`'s main
// part in document order) whose body changed or that carry a warning in
// `results` get their new text (_set_para_text) and one comment each (the
// warning, else the entry's note, else _CLEAN_NOTE); the continuations of a
// written entry are merged into it. In a list that Word numbers throughout,
// every entry is written once one is, with its typed label and without
// Word's numbering (_drop_numbering); a Word-labelled entry of a mixed list
// keeps its numbering and gets its new text without the label. Changes
// `doc`'s tree (which then goes to the copy's package).
// Gives the package of the copy as written. Throws what reading the comments
// parts and writing the package throw.
std::shared_ptr<zudovudud::Package> _replace_in_docx(std::shared_ptr<zudovudud::Package> doc,
                                                     const std::vector<xml::Element*>& elements, const RefList& list,
                                                     const std::vector<RewrittenEntry>& results,
                                                     const std::filesystem::path& dst,
                                                     const zudovudud::Clock& clock = {});

// --- the command line ------------------------------------------------------------------

// "ref-reformat 输入.docx [-o 输出.docx]": prints the report of the input's
// reference list (or 未检测到参考文献区。) on `out` and, with an output path,
// writes the reformatted copy there when the list has an entry. Returns 0, or
// 1 after the usage line. Throws ValueError for "-o" without a value and for
// an output that names the input (before anything is read or written), and
// what loading and writing throw.
// What the reformatter's entry is given by the one who runs it: the input
// already open (null: opened from the path), and a taker of the copy's
// package once it is written.
struct MainLinks {
  std::shared_ptr<zudovudud::Package> source;
  std::function<void(std::shared_ptr<zudovudud::Package> written)> written;
};
int main(std::span<const std::string> argv, std::ostream& out, const MainLinks& links = {});

// The patterns of this module by name with their flags ("I", "S" or ""), for
// the tests that hold them to Python's re.
struct NamedPattern {
  std::string_view name;
  const pyc::re::Pattern* pattern;
  std::string_view flags;
};
std::vector<NamedPattern> _patterns();

}  // namespace ref_reformat
