// The reference list: its heading, where it ends, its entries and their
// continuation paragraphs.
#include "pyc/num.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"
#include "ref_reformat/internal.hpp"
#include "ref_reformat/ref_reformat.hpp"

namespace ref_reformat {

namespace detail {

// Looked for in the style id only, never in the style's name.
const pyc::re::Pattern& heading_style_re() {
  static const pyc::re::Pattern p(R"(标题\s*\d)");
  return p;
}
// A short structural title with an optional numbering prefix, tested on the
// text without white space.
const pyc::re::Pattern& structural_re() {
  static const pyc::re::Pattern p(
      R"(^(?:第?[0-9一二三四五六七八九十百]+[\.、\s]*)?(?:结论|致谢|附录|目录|摘要|abstract|conclusion|acknowledg|appendix|reference|bibliograph))",
      pyc::re::I);
  return p;
}
const pyc::re::Pattern& entry_re() {
  static const pyc::re::Pattern p(R"(^\[(\d+)\]\s*(.*))", pyc::re::S);
  return p;
}

}  // namespace detail

using namespace detail;
using zudovudud::ParaRecord;

namespace {

// Structural titles are short: at most this many characters once their
// white space is removed.
constexpr std::size_t kStructuralTitleMax = 24;

bool is_structural_stop(std::string_view stripped) {
  const std::string t = pyc::remove_space(stripped);
  return !t.empty() && pyc::cp_len(t) <= kStructuralTitleMax && structural_re().match(t).has_value();
}

std::optional<std::size_t> list_heading(const std::vector<ParaRecord>& paras) {
  // A contents line such as 「参考文献45」 is never the heading.
  for (std::size_t i = 0; i < paras.size(); ++i)
    if (zudovudud::is_reference_heading(paras[i].text) && !zudovudud::is_toc_matter(paras[i])) return i;
  return std::nullopt;
}

bool heading_styled(const ParaRecord& rec, const zudovudud::StyleMap* styles) {
  if (styles) return zudovudud::is_builtin_heading_style(rec.style, *styles);
  return zudovudud::is_builtin_heading_style(rec.style, std::nullopt);
}

}  // namespace

RefList extract_refs(const std::vector<ParaRecord>& paras, const zudovudud::StyleMap* styles) {
  RefList list;
  const auto heading = list_heading(paras);
  if (!heading) return list;
  bool after_empty = false;
  for (std::size_t i = *heading + 1; i < paras.size(); ++i) {
    const ParaRecord& rec = paras[i];
    if (rec.in_table) break;
    if (rec.style && !rec.style->empty() && heading_style_re().search(*rec.style)) break;
    // Chinese Word names its heading styles "1", "2"...: a following chapter
    // ends the list, while a hint under the heading that carries a heading
    // style does not.
    if (!list.entries.empty() && heading_styled(rec, styles)) break;
    const std::string stripped = pyc::strip(rec.text);
    if (is_structural_stop(stripped)) break;
    if (stripped.empty()) {
      after_empty = true;
      continue;
    }
    // A second heading inside the list keeps its text: neither entry nor
    // continuation.
    if (zudovudud::is_reference_heading(stripped)) continue;
    if (const auto m = entry_re().match(stripped)) {
      list.entries.push_back({pyc::parse_int_digits(m->group(1)).value_or("0"), pyc::strip(m->group(2))});
      list.paras.push_back({i, {}});
      after_empty = false;
      continue;
    }
    if (list.entries.empty()) continue;  // a note under the heading
    // A note below the list, set apart by an empty paragraph, is no part of
    // the last entry.
    if (after_empty) break;
    list.entries.back().raw += " " + stripped;
    list.paras.back().continuations.push_back(i);
  }
  return list;
}

}  // namespace ref_reformat
