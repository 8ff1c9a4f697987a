// The document statistics: directly set fonts and sizes of every run, first-line
// indents, heading and body paragraph counts, margins, table borders, media
// files and the paragraph count, gathered once per diagnosis.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format_checker/format_checker.hpp"
#include "format_checker/internal.hpp"
#include "pyc/text.hpp"
#include "three_line_table/three_line_table.hpp"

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
                    const zudovudud::StyleMap* styles, const ParaProps* para_props,
                    const xml::Element* styles_root, const zudovudud::ListingExtras* listed) {
  std::vector<std::string> names;
  names.reserve(z.entries().size());
  for (const zip::EntryRecord& e : z.entries()) names.push_back(e.name);
  return collect_stats(names, root, paras, styles, para_props, styles_root, listed);
}

Stats collect_stats(const std::vector<std::string>& member_names, const xml::Element* root, const Paras& paras,
                    const zudovudud::StyleMap* styles, const ParaProps* para_props,
                    const xml::Element* styles_root, const zudovudud::ListingExtras* listed) {
  Stats st;

  // The runs' fonts and sizes, and each table with the number of paragraphs
  // before it: as the listing gathered them, else in one walk.
  std::vector<const xml::Element*> tbls;
  std::vector<std::size_t> tbl_positions;
  std::string scratch;
  const auto tally_run = [&](const xml::Element* run) {
    const xml::Element* rpr = xml::first_child(run, zudovudud::W, "rPr");
    if (!rpr) return;
    // A non-empty value of a child of the run's properties, counted.
    const auto tally = [&](Counter& c, std::string_view child, std::string_view attr) {
      const xml::Element* holder = xml::first_child(rpr, zudovudud::W, child);
      if (!holder) return;
      const std::optional<std::string_view> v = xml::attr_view(holder, zudovudud::W, attr, scratch);
      if (v && !v->empty()) count(c, std::string(*v));
    };
    tally(st.font_c, "rFonts", "eastAsia");
    tally(st.sz_c, "sz", "val");
  };
  if (root && listed) {
    for (const xml::Element* run : listed->runs) tally_run(run);
    tbls = listed->tables;
    tbl_positions = listed->table_positions;
  } else if (root) {
    // In pre-order from the root itself, as xml::iter lists them, without the list.
    std::size_t para_no = 0;
    const auto visit = [&](const xml::Element* el) {
      if (xml::ns_uri(el) != zudovudud::W) return false;
      const std::string_view local = xml::local_name(el);
      if (local == "p") {
        ++para_no;
      } else if (local == "tbl") {
        tbls.push_back(el);
        tbl_positions.push_back(para_no);
      } else if (local == "r") {
        tally_run(el);
      }
      return false;
    };
    visit(root);
    xml::find_descendant(root, visit);
  }

  if (para_props && para_props->size() != paras.size()) para_props = nullptr;
  const std::optional<std::size_t> ref_start = zudovudud::find_ref_start(paras);
  st.ref_start = ref_start;
  for (std::size_t i = 0; i < paras.size(); ++i) {
    const ParaRecord& p = paras[i];
    if (p.in_toc) continue;

    const std::string* flc = ppr_text(p.pPr, "firstLineChars");
    const std::string* fl = ppr_text(p.pPr, "firstLine");
    const bool has_flc = flc && !flc->empty();
    std::string key = "None";
    if (has_flc) {
      key = *flc;
    } else if (fl) {
      key = *fl;
    }
    count(st.firstline_c, key);
    // The counter shows the document's own values; whether a body paragraph
    // is indented is what Word shows, the style's indent included.
    const Json& judged = para_props ? (*para_props)[i] : p.pPr;
    const std::string* eff_flc = para_props ? ppr_text(judged, "firstLineChars") : flc;
    const std::string* eff_fl = para_props ? ppr_text(judged, "firstLine") : fl;
    const bool indented = (eff_flc && !eff_flc->empty()) || (eff_fl && !eff_fl->empty());

    bool has_level = zudovudud::detect_heading(pyc::strip_view(p.text)).level.has_value();
    bool styled = styles ? zudovudud::is_builtin_heading_style(p.style, *styles)
                         : zudovudud::is_builtin_heading_style(p.style, std::nullopt);
    bool in_refs = ref_start && i >= *ref_start;

    if (has_level) ++(styled ? st.heading_builtin : st.heading_custom);
    if (!has_level && !styled && !in_refs && !p.in_table) {
      ++st.body_total;
      if (!indented) ++st.body_no_indent;
    }
  }

  if (root) {
    st.margins = listed ? zudovudud::margins_of(listed->spans) : zudovudud::margins(root);
    st.tables = three_line_table::table_edges(tbls, styles_root);
    if (const std::optional<std::size_t> body = zudovudud::find_body_start_or_fallback(paras)) {
      for (const std::size_t pos : tbl_positions)
        if (pos < *body) ++st.tables_before_body;
    }
  }
  st.media = _media_count(member_names);
  st.para_count = static_cast<std::int64_t>(paras.size());
  return st;
}

}  // namespace format_checker
