// The document statistics: the fonts and sizes Word shows in the running text,
// first-line indents, heading and body paragraph counts, margins, table
// borders, media files and the paragraph count, gathered once per diagnosis.
#include <algorithm>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "format_checker/format_checker.hpp"
#include "format_checker/internal.hpp"
#include "pyc/beside.hpp"
#include "pyc/text.hpp"
#include "three_line_table/three_line_table.hpp"
#include "zudovudud/zudovudud.hpp"

namespace format_checker {

namespace {

// The attribute text of a paragraph-properties entry; nullopt when the key is
// absent or null.
const std::string* ppr_text(const Json& ppr, const char* key) {
  if (!ppr.is_object()) return nullptr;
  auto it = ppr.find(key);
  if (it == ppr.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

void count(Counter& c, const std::string& key) { ++c[key]; }

}  // namespace

std::vector<std::pair<std::string, std::int64_t>> most_common(const Counter& c, std::size_t n) {
  std::vector<std::pair<std::string, std::int64_t>> items(c.begin(), c.end());
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (items.size() > n) items.resize(n);
  return items;
}

std::int64_t _media_count(const std::vector<std::string>& member_names) {
  std::int64_t n = 0;
  for (const std::string& name : member_names)
    if (pyc::startswith(name, "word/media/") && !pyc::endswith(name, "/")) ++n;
  return n;
}

Stats collect_stats(const zip::Reader& z, const xml::Element* root, const Paras& paras,
                    const zudovudud::DocumentView& view, const xml::Element* styles_root,
                    const zudovudud::ListingExtras* listed) {
  std::vector<std::string> names;
  names.reserve(z.entries().size());
  for (const zip::EntryRecord& e : z.entries()) names.push_back(e.name);
  return collect_stats(names, root, paras, view, styles_root, listed);
}

namespace {

// Counts `name` (whose canonical name is `canon`) under the spelling of its
// font first met.
void count_font(Counter& c, pyc::OrderedMap<std::string, std::string>& spelling, const std::string& canon,
                const std::string& name) {
  const std::string* first = spelling.get(canon);
  if (!first) {
    spelling.set(canon, name);
    first = spelling.get(canon);
  }
  ++c[*first];
}

// Whether Word indents the paragraph's first line: a value in characters, or
// else in twips, that reads as a measure other than 0.
bool has_first_line_indent(const Json& ppr) {
  for (const char* key : {"firstLineChars", "firstLine"}) {
    const std::string* v = ppr_text(ppr, key);
    const std::optional<double> m = v ? zudovudud::read_measure(*v, zudovudud::Unit::Twip) : std::nullopt;
    if (m && *m != 0) return true;
  }
  return false;
}

bool holds_cjk(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (zudovudud::is_cjk(pyc::next_cp(text, i))) return true;
  return false;
}

// The first-line indent key of a paragraph's own properties: the attribute
// it holds with its value ("firstLineChars=200", "firstLine=420"), or "None".
std::string firstline_key(const Json& ppr) {
  const std::string* flc = ppr_text(ppr, "firstLineChars");
  if (flc && !flc->empty()) return "firstLineChars=" + *flc;
  if (const std::string* fl = ppr_text(ppr, "firstLine")) return "firstLine=" + *fl;
  return "None";
}

}  // namespace

Stats collect_stats(const std::vector<std::string>& member_names, const xml::Element* root, const Paras& paras,
                    const zudovudud::DocumentView& view, const xml::Element* styles_root,
                    const zudovudud::ListingExtras* listed) {
  using zudovudud::Role;
  Stats st;
  st.toc_from_outline = view.has_outline_toc();

  // Three gatherings that share nothing but what they read, side by side on
  // a long document.
  const bool side_by_side = paras.size() >= kSideBySideParagraphs;
  // Fonts and sizes as Word shows them, of the runs of running text alone:
  // headings, captions, forms and code have looks of their own.
  std::future<void> looks = pyc::beside_if(side_by_side, [&view, &st] {
    pyc::OrderedMap<std::string, std::string> spelling;
    std::unordered_map<std::string, std::string> canonical;  // a name as written: its canonical name
    for (const zudovudud::ParaView& v : view.paras()) {
      if (v.role != Role::kBodyText) continue;
      for (const zudovudud::RunView& r : v.runs) {
        if (pyc::strip_view(r.text).empty()) continue;
        // The East-Asian font shows only on Chinese characters.
        if (!r.format.east_asia.empty() && holds_cjk(r.text)) {
          auto it = canonical.find(r.format.east_asia);
          if (it == canonical.end())
            it = canonical.emplace(r.format.east_asia, zudovudud::canonical_font(r.format.east_asia)).first;
          count_font(st.font_c, spelling, it->second, r.format.east_asia);
        }
        if (r.format.sz) count(st.sz_c, pyc::str(static_cast<std::int64_t>(*r.format.sz)));
      }
    }
  });

  // The tables and the margins.
  std::future<void> tables = pyc::beside_if(side_by_side, [&] {
    if (!root) return;
    std::vector<const xml::Element*> tbls;
    std::vector<std::size_t> tbl_positions;
    if (listed) {
      tbls = listed->tables;
      tbl_positions = listed->table_positions;
    } else {
      for (const xml::Element* t : xml::iter(root, zudovudud::WR + "tbl")) tbls.push_back(t);
      tbl_positions = zudovudud::table_positions(root);
    }
    st.margins = listed ? zudovudud::margins_of(listed->spans) : zudovudud::margins(root);
    three_line_table::CheckerTables judged = three_line_table::checker_tables(
        tbls, tbl_positions, zudovudud::find_body_start_or_fallback(paras), styles_root, nullptr);
    st.tables = std::move(judged.tables);
    st.tables_before_body = judged.before_body;
  });

  const std::optional<std::size_t> ref_start = zudovudud::find_ref_start(paras);
  st.ref_start = ref_start;
  const std::size_t n = std::min(paras.size(), view.size());
  for (std::size_t i = 0; i < n; ++i) {
    const ParaRecord& p = paras[i];
    const zudovudud::ParaView& v = view[i];
    if (p.in_toc || v.role == Role::kSkipped) continue;
    count(st.firstline_c, firstline_key(p.pPr));
    if (v.role == Role::kHeading) {
      // A heading Word knows as one (a built-in heading style, or an outline
      // level of its own or through its style) goes into the contents.
      const bool known = v.outline_level.has_value() || zudovudud::is_builtin_heading_style(p.style, std::nullopt);
      ++(known ? st.heading_builtin : st.heading_custom);
    } else if (v.role == Role::kBodyText) {
      ++st.body_total;
      // Whether a body paragraph is indented is what Word shows, the style's
      // indent included.
      if (!has_first_line_indent(v.ppr)) ++st.body_no_indent;
    }
  }
  looks.get();
  tables.get();

  st.media = _media_count(member_names);
  st.para_count = static_cast<std::int64_t>(paras.size());
  return st;
}

}  // namespace format_checker
