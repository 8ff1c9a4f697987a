// The reference list as the document view reads it: its entries, each opened
// by a label (typed 「[n]」 or 「［n］」, or Word's numbering), and the
// paragraphs that continue them.
#include "pyc/num.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"
#include "ref_reformat/internal.hpp"
#include "ref_reformat/ref_reformat.hpp"

namespace ref_reformat {

namespace detail {

const pyc::re::Pattern& entry_re() {
  static const pyc::re::Pattern p(R"(^[\[［]\s*(\d+)\s*[\]］]\s*(.*))", pyc::re::S);
  return p;
}

}  // namespace detail

using namespace detail;
using zudovudud::ParaView;

namespace {

const pyc::re::Pattern& label_number_re() {
  static const pyc::re::Pattern p(R"(\d+)");
  return p;
}

// The number of Word's label of `v` ("[3]", "3.", "（3）" give 3), or nullopt
// when it has none that shows a number.
std::optional<std::string> word_label_number(const ParaView& v) {
  if (!v.numbering || !v.numbering->text || v.numbering->fmt == "bullet") return std::nullopt;
  const auto m = label_number_re().search(*v.numbering->text);
  if (!m) return std::nullopt;
  return pyc::parse_int_digits(m->group());
}

// True when `text` ends inside a web address or a DOI: its last word holds
// one and ends with no full stop.
bool ends_in_link(std::string_view text) {
  const std::size_t blank = text.find_last_of(' ');
  const std::string word = pyc::ascii_lower(blank == std::string_view::npos ? text : text.substr(blank + 1));
  if (word.empty() || pyc::endswith(word, ".") || pyc::endswith(word, "。")) return false;
  return word.find("://") != std::string::npos || pyc::startswith(word, "www.") || pyc::startswith(word, "doi:") ||
         word.find("10.") != std::string::npos && word.find('/') != std::string::npos;
}

// True when `text` can go on a web address: it opens with a character that
// a link holds and no blank or full stop.
bool goes_on_link(std::string_view text) {
  if (text.empty()) return false;
  const unsigned char c = static_cast<unsigned char>(text.front());
  return c < 0x80 && (std::isalnum(c) || std::string_view("/%?&=#_~-").find(static_cast<char>(c)) != std::string_view::npos);
}

}  // namespace

RefList extract_refs(const zudovudud::DocumentView& view) {
  RefList list;
  const auto start = view.ref_start();
  if (!start) return list;
  const std::size_t end = std::min(view.size(), view.ref_end().value_or(view.size()));
  // After a paragraph that is no part of an entry (a heading-like note, a
  // numbered line without a number), nothing continues the entry before it.
  bool open = false;
  bool all_word = true;
  for (std::size_t i = *start + 1; i < end; ++i) {
    const ParaView& v = view[i];
    if (v.place != zudovudud::Place::kBody || v.role == zudovudud::Role::kEmpty) continue;
    const std::string stripped = pyc::strip(v.text);
    if (v.role != zudovudud::Role::kReferenceEntry || zudovudud::is_reference_heading(stripped)) {
      open = false;
      continue;
    }
    if (const auto m = entry_re().match(stripped)) {
      list.entries.push_back({pyc::parse_int_digits(m->group(1)).value_or("0"), pyc::strip(m->group(2))});
      list.paras.push_back({i, {}, {}, false});
      all_word = false;
      open = true;
      continue;
    }
    if (const auto num = word_label_number(v)) {
      list.entries.push_back({*num, stripped});
      list.paras.push_back({i, {}, {}, true});
      open = true;
      continue;
    }
    if (v.numbering || !open) {
      open = false;
      continue;
    }
    std::string& raw = list.entries.back().raw;
    const std::string join = ends_in_link(raw) && goes_on_link(stripped) ? "" : " ";
    raw += join + stripped;
    list.paras.back().continuations.push_back(i);
    list.paras.back().joins.push_back(join);
  }
  list.word_numbered = !list.entries.empty() && all_word;
  return list;
}

}  // namespace ref_reformat
