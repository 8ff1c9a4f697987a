// The driver's structural pages pass: notes on the keywords lines, then the
// titles of the abstracts, keywords, acknowledgements and appendix, each
// formatted with its title element, and the paragraphs under the abstract
// and acknowledgements titles with the category's body element.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "headings_fix/driver_passes.hpp"
#include "headings_fix/headings_fix.hpp"
#include "pyc/ordered_map.hpp"
#include "pyc/text.hpp"
#include "zudovudud/zudovudud.hpp"

namespace headings_fix {

using namespace detail;

namespace {

bool is_front_matter(std::string_view cat) {
  return cat == "abstract" || cat == "keywords" || cat == "en_abstract" || cat == "en_keywords";
}

// A contents line as this pass tells it: a contents style by name (the
// template's heading styles not spared) or a contents field.
bool is_contents_line(const FixState& st, const xml::Element* p) {
  return _is_toc_style(_cur_style_id(p), &st.styles_map) || _para_has_toc_field(p);
}

// True when the line is table-of-contents matter for the toolkit: a
// contents entry such as 「致谢……52」 or 「Abstract II」 is no title.
bool is_toc_matter_line(const FixState& st, const xml::Element* p, const std::string& text) {
  zudovudud::ParaRecord rec;
  rec.text = text;
  rec.style = _cur_style_id(p);
  rec.in_toc = zudovudud::_para_in_toc(p, rec.text, rec.style, &st.styles_map);
  return zudovudud::is_toc_matter(rec);
}

// Where the body under a title ends: a numbered heading of levels 1 to 6, a
// reference heading, any structural title or a keywords line.
bool ends_structural_body(const std::string& text) {
  const std::optional<int> level = zudovudud::detect_heading(text).level;
  if (level && *level >= 1 && *level <= 6) return true;
  if (zudovudud::is_reference_heading(text)) return true;
  if (zudovudud::classify_structural_title(text)) return true;
  return _is_keywords_line(text);
}

struct StructTitle {
  std::size_t index;
  std::string_view cat;
  const Json* spec;
  xml::Element* p;
  std::string text;
};

}  // namespace

void _structural_pages_pass(FixState& st) {
  if (!st.has_profile()) return;
  const Json& levels = pyc::json::member(st.profile, "levels");
  if (!levels.is_object() || levels.empty()) return;
  const std::size_t n = st.paras_list.size();

  // Keywords lines are noted, never formatted: the label's bold is the
  // writer's to check.
  if (st.add_comments()) {
    for (xml::Element* p : st.paras_list) {
      if (st.tbl_ps.count(p)) continue;
      const std::string kt = trimmed_text(p);
      if (!kt.empty() && _is_keywords_line(kt))
        st.changes.push_back(pass_change("keywords_note", kt, "", "", "", 0.9, p));
    }
  }

  pyc::OrderedMap<std::string_view, const Json*> struct_specs;
  for (std::string_view cat : zudovudud::STRUCTURAL_CATEGORIES)
    if (const Json* spec = _level_entry(st.profile, cat)) struct_specs.set(cat, spec);
  if (struct_specs.empty()) return;

  bool seen_en_abstract = false;
  std::vector<StructTitle> titles;
  for (std::size_t i = 0; i < n; ++i) {
    xml::Element* p = st.paras_list[i];
    if (st.tbl_ps.count(p) || is_contents_line(st, p)) continue;
    std::string text = trimmed_text(p);
    if (text.empty()) continue;
    const std::optional<std::string_view> cat = zudovudud::classify_structural_title(text, seen_en_abstract);
    if (!cat || is_toc_matter_line(st, p, text)) continue;
    // Counted before the tests below: a skipped English abstract title still
    // makes the keywords title after it an English one.
    if (*cat == "en_abstract") seen_en_abstract = true;
    const Json* const* spec = struct_specs.get(*cat);
    if (!spec) continue;
    if (is_front_matter(*cat)) {
      if (st.first_chap && i >= *st.first_chap) continue;
    } else if (st.ref_start && i <= *st.ref_start) {
      continue;
    }
    titles.push_back({i, *cat, *spec, p, std::move(text)});
  }

  for (std::size_t k = 0; k < titles.size(); ++k) {
    const StructTitle& t = titles[k];
    const Json* tspec = _level_entry(st.profile, std::string(t.cat) + "_title");
    if (tspec && _para_needs_fix(t.p, *tspec)) format_and_record(st, t.p, *tspec, "structural_title", t.text, 0.9);
    if (t.cat == "appendix") {
      // The appendix body is the writer's own; the note says so every run.
      st.changes.push_back(pass_change("appendix_note", t.text, "", "", "", 0.9, t.p));
      continue;
    }
    if (t.cat == "keywords" || t.cat == "en_keywords") continue;

    const std::optional<std::size_t> next =
        k + 1 < titles.size() ? std::optional<std::size_t>(titles[k + 1].index) : std::nullopt;
    // A front matter body never reaches into the first chapter.
    std::size_t end = next ? *next : n;
    if (is_front_matter(t.cat) && st.first_chap && end > *st.first_chap) end = *st.first_chap;
    for (std::size_t cp = t.index + 1; cp < end && cp < n; ++cp) {
      xml::Element* p = st.paras_list[cp];
      if (st.tbl_ps.count(p) || is_contents_line(st, p)) continue;
      const std::string text = trimmed_text(p);
      if (text.empty() || _has_image(p)) continue;
      // A heading Word shows ends the body too (its look is the main pass's).
      if (ends_structural_body(text) ||
          (st.view && cp < st.view->size() && (*st.view)[cp].role == zudovudud::Role::kHeading))
        break;
      if (_para_needs_fix(p, *t.spec)) format_and_record(st, p, *t.spec, "structural", text, 0.9);
    }
  }
}

}  // namespace headings_fix
