// The reference reformatter: finds a thesis's numbered reference list, parses
// each entry into authors, title, document-type code, source and year, and
// rewrites it after GB/T 7714 in a copy of the document, with a Word comment
// on every entry whose text it changed and on every entry it warns about.
// Entries it cannot parse keep their wording and get only a normalisation of
// blanks and punctuation.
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

// The warning of an entry on the main route that has no year, and of every
// entry on the fallback route; the comment of a rewritten entry without one.
inline constexpr std::string_view WARN_NO_YEAR = "此条缺出版年份，请人工核对补全（引擎不编造年份）";
inline constexpr std::string_view WARN_UNSURE = "此条格式解析不确定，已做基本标点/空格归一，请人工核对";
inline constexpr std::string_view _CLEAN_NOTE =
    "此条已按 GB/T 7714 规范化标点与空格，文献内容未改动（如需逐处对照见修改明细）";

// Author and initials of every comment this pass writes.
inline constexpr std::string_view COMMENT_AUTHOR = "Quillmarr·提示";
inline constexpr std::string_view COMMENT_INITIALS = "TS";

// --- the entry parser ----------------------------------------------------------------

// The parts of one entry; each is "" unless found.
struct Fields {
  std::string author;  // before the split period, after _clean_author
  std::string title;
  std::string type;    // the code inside the type marker, suffixes included ("J", "EB/OL")
  std::string source;  // everything after the marker (and its "//"), after _clean
  std::string year;    // the first 19xx/20xx after the marker (in the whole text without one)
  std::string joiner;  // "//" when the marker is followed by one
  bool operator==(const Fields&) const = default;
};

// Takes the text of one entry without its number (null counts as empty);
// gives its parts and a confidence of 0.5, 0.65, 0.75, 0.8, 0.9 or 1.0
// (rounded to two decimals). Never throws.
std::pair<Fields, double> parse_ref(std::optional<std::string_view> raw);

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
// warning or nullopt.
struct RewrittenEntry {
  std::string num;
  std::string old;
  std::string new_text;
  double conf = 0.5;
  std::optional<std::string> warn;
};

// One rewritten entry per entry of `refs`, in order: rebuilt from its parts
// when both authors and type marker were found, else its own text after
// _fallback_normalize with WARN_UNSURE. Never throws.
std::vector<RewrittenEntry> reformat(const std::vector<RefEntry>& refs);

// The fallback's normalisation of a whole entry text: _clean, then one blank
// after every period or ideographic full stop followed by an ASCII letter or
// digit, except between two digits and inside web addresses and DOIs.
std::string _fallback_normalize(std::string_view raw);

// The Markdown reference report of `results` (it ends with a line feed).
std::string _render(const std::vector<RewrittenEntry>& results);

// --- the list extraction ---------------------------------------------------------------

// The entries of a reference list and, beside each, the positions (among the
// paragraph records it was extracted from) of its numbered paragraph and of
// its continuation paragraphs.
struct EntryParas {
  std::size_t numbered = 0;
  std::vector<std::size_t> continuations;
  bool operator==(const EntryParas&) const = default;
};
struct RefList {
  std::vector<RefEntry> entries;
  std::vector<EntryParas> paras;  // one per entry
};

// Takes a document's paragraph records in document order and its style map
// (null: style ids are judged alone); gives the entries of the list under its
// first reference heading that is no contents line, up to a table, a heading
// style, a structural title or a note after an empty paragraph. Empty when
// there is no heading or no entry. Never throws.
RefList extract_refs(const std::vector<zudovudud::ParaRecord>& paras,
                     const zudovudud::StyleMap* styles = nullptr);

// --- the write-back ------------------------------------------------------------------

// Replaces the text of paragraph `p` by `text` in one text element, keeping
// field characters and instructions, drawings, note and comment references,
// bookmarks, range marks, tracked deletions and the containers.
void _set_para_text(xml::Element* p, std::string_view text);
// Removes the text of paragraph `p` as _set_para_text removes it around its
// new text, and removes the paragraph itself when nothing but its properties
// is left (and they hold no section properties). Gives true when it went.
bool _empty_paragraph(xml::Element* p);

// Writes the reformatted copy of the package `doc` to `dst`: the paragraphs
// of `list` (positions among `elements`, the w:p elements of `doc`'s main
// part in document order) that changed or carry a warning in `results` get
// their new text and one comment each; the continuations of a replaced entry
// are emptied. Changes `doc`'s tree (which then goes to the copy's package).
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
