// Part of the zudovudud interface (include zudovudud.hpp, not this file):
// the Word comments writer and the punctuation replacement.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "pyc/ordered_map.hpp"
#include "xml/xml.hpp"
#include "zip/zip.hpp"

namespace zudovudud {

// --- Word comments -----------------------------------------------------------

inline const std::string CT_NS{zip::kContentTypesNs};
inline const std::string REL_NS{zip::kRelationshipsNs};
inline const std::string COMMENTS_CT =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml";
inline const std::string COMMENTS_REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments";

inline constexpr std::string_view COMMENTS_PART = "word/comments.xml";
inline constexpr std::string_view CONTENT_TYPES_PART = "[Content_Types].xml";
inline constexpr std::string_view DOC_RELS_PART = "word/_rels/document.xml.rels";
inline constexpr std::string_view DEFAULT_COMMENT_AUTHOR = "Quillmarr";
inline constexpr std::string_view DEFAULT_COMMENT_INITIALS = "WKDL";

// The current time; an empty Clock means std::time.
using Clock = std::function<std::time_t()>;

// The name of the part that holds the comments of z's main document: the
// target of the main document's comments relationship (resolved against
// word/, "/x" from the package root, "../" allowed; an existing member that
// differs only in ASCII letter case is taken by its own name), or
// "word/comments.xml" when there is no such relationship or its target is
// external, leaves the package or names a part that is written anyway (the
// content types, a relationships part, the main document). Throws when the
// relationships part is present but unreadable. Callers that remove earlier
// comments store the reduced part under this name.
std::string comments_part_name(Archive& z);

// The largest comment id in the source package's comments part (never the
// replacement map), at least -1: -1 without a comments part or without a
// usable id. An id is read like int(); a missing, unreadable or out-of-64-bit
// id is skipped. Throws when the comments part is not UTF-8 or not XML.
std::int64_t max_comment_id(Archive& z);

// The comments tree that new comments go into, and the part name under which
// the caller stores it (serialised with to_doc_xml) in its replacement map.
struct CommentsPart {
  xml::Document doc;
  std::string part_name;
  xml::Element* root() const { return doc.root(); }
};

// Makes the new package carry a comments part that Word finds. The tree is
// the map's entry for the comments part when that parses, else the source
// package's comments part, else a bare w:comments. Stores the content types
// and the main document's relationships, each with the comments part
// registered, under "[Content_Types].xml" and "word/_rels/document.xml.rels"
// in `replacements` (always, even when nothing had to be added). Does not
// store the comments part itself. Throws when a source part is not UTF-8 or
// not XML (a bad relationships part only after the content types are stored).
CommentsPart ensure_comments_part(Archive& z, Replacements& replacements);

// Anchors one comment on the paragraph `para_elem` (changed in place): a
// range start after its first w:pPr (or first), a range end and a reference
// run as its last children; and appends the w:comment with `comment_text`,
// `author`, `initials` and the local time of `clock` (written with a trailing
// Z, as Word does) to `comments_root`. Nothing is checked beforehand.
void add_comment_marker(xml::Element* para_elem, std::int64_t comment_id, std::string_view comment_text,
                        xml::Element* comments_root, std::string_view author = DEFAULT_COMMENT_AUTHOR,
                        std::string_view initials = DEFAULT_COMMENT_INITIALS, const Clock& clock = {});

// A comments part written as text, for many comments on a part that holds
// none: the bytes are those that to_doc_xml writes for the tree that
// add_comment_marker would build, without building it. Only a root that is
// written as a bare <w:comments xmlns:w="…"/> (the one ensure_comments_part
// makes) takes this form; for any other, for_root gives nothing and the
// tree is built.
class CommentsText {
 public:
  static std::optional<CommentsText> for_root(const xml::Element* comments_root);
  // The w:comment that add_comment_marker appends to the tree.
  void add(std::string_view id, std::string_view author, std::string_view date, std::string_view initials,
           std::string_view comment_text);
  // The part: what to_doc_xml gives for the root with the comments added.
  std::string part() const;

 private:
  CommentsText() = default;
  std::string comments_;
};

// add_comment_marker with the w:comment written to `comments` as text.
void add_comment_marker(xml::Element* para_elem, std::int64_t comment_id, std::string_view comment_text,
                        CommentsText& comments, std::string_view author, std::string_view initials,
                        const Clock& clock);

// The source package's comments part at `part_name`, or a new bare w:comments.
xml::Document _ensure_comments_xml(Archive& z, std::string_view part_name = COMMENTS_PART);
// Appends an Override for `part_name` with the comments content type to the
// Types tree unless one names that part (ASCII letters compared without case).
void _ensure_content_types_comments(xml::Element* ct_root, std::string_view part_name = "/word/comments.xml");
// Makes sure the Relationships tree holds a comments relationship: returns
// the id of the first existing one with a non-empty id, nullopt (adding
// nothing) when the existing ones have none, else appends one to
// "comments.xml" under the smallest free id "rId<n>" and returns that id.
std::optional<std::string> _ensure_doc_rels_comments(xml::Element* rels_root);

// --- punctuation replacement -------------------------------------------------

// Replacement kind to the number of marks replaced, in the order of the first
// replacement of each kind; a kind is present only when it was replaced.
using PunctCounts = pyc::OrderedMap<std::string, std::int64_t>;

struct PunctLabel {
  std::string_view key;
  std::string_view label;
};
// The six kinds in the summary's order, with their Chinese labels.
inline constexpr std::array<PunctLabel, 6> PUNCT_LABELS = {{
    {"comma", "半角逗号→全角逗号"},
    {"semicolon", "半角分号→全角分号"},
    {"colon", "半角冒号→全角冒号"},
    {"question", "半角问号→全角问号"},
    {"exclaim", "半角感叹号→全角感叹号"},
    {"parenthesis", "半角括号→全角括号"},
}};

struct PunctResult {
  std::optional<std::string> text;
  PunctCounts counts;
};

// Replaces , ; : ? ! right after a CJK ideograph (U+3400..U+9FFF) by their
// full-width forms, and a pair of ( ) whose inner text holds an ideograph.
// A ( right after an ASCII letter, digit or underscore opens code, as in
// map.setCurrentCity("荆州"): from it to its matching ) nothing is replaced.
// One character for one character; everything else is kept byte for byte.
// Null or empty text comes back as it was, with no counts.
PunctResult replace_punct_in_text(std::optional<std::string_view> text);

// Applies replace_punct_in_text to every w:t below the paragraph `p`, each by
// itself, rewriting only those that changed; returns the summed counts.
// `text_after`, when given, receives the paragraph's text afterwards (the
// texts of its w:t in document order).
PunctCounts replace_punct_in_paragraph(xml::Element* p, std::string* text_after = nullptr);

// Counts by kind kept without a map, for a pass that replaces paragraph
// after paragraph: n[k] counts the kind PUNCT_LABELS[k], and the first
// `kinds` entries of `order` name the kinds present in the order of their
// first replacement.
struct PunctTally {
  std::array<std::int64_t, PUNCT_LABELS.size()> n{};
  std::array<std::size_t, PUNCT_LABELS.size()> order{};
  std::size_t kinds = 0;

  bool empty() const { return kinds == 0; }
  void add(std::size_t kind, std::int64_t count) {
    if (n[kind] == 0) order[kinds++] = kind;
    n[kind] += count;
  }
  void add(const PunctTally& other) {
    for (std::size_t k = 0; k < other.kinds; ++k) add(other.order[k], other.n[other.order[k]]);
  }
  PunctCounts counts() const;  // the same counts as a map
  std::int64_t total() const;
};

// True when `text` holds one of the half-width marks that the replacement
// may change (, ; : ? ! ( )); a text without any is left as it is.
bool has_half_width_mark(std::string_view text) noexcept;

// replace_punct_in_paragraph on a paragraph whose w:t elements, in document
// order, the caller has already listed in `ts`.
PunctTally replace_punct_in_texts(std::span<xml::Element* const> ts, std::string* text_after = nullptr);

// "半角逗号→全角逗号 ×3；半角分号→全角分号 ×1": the present kinds in the fixed
// order of PUNCT_LABELS; other keys are ignored; "" when none is present.
std::string punct_counts_summary(const PunctCounts& counts);
std::string punct_counts_summary(const PunctTally& counts);

// The sum of all counts (0 for an empty map).
std::int64_t punct_total(const PunctCounts& counts);

}  // namespace zudovudud
