// The diagnosis driver: loads a thesis, resolves its effective fonts and
// sizes, gathers the statistics once and runs every check in a fixed order.
#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format_checker/format_checker.hpp"
#include "format_checker/internal.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "pyc/text.hpp"
#include "zudovudud/zudovudud.hpp"

namespace format_checker {

namespace {

void append(Issues& all, Issues more) {
  all.insert(all.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

bool _has_profile(const Json& profile) { return profile.is_object() && !profile.empty(); }

Diagnosis _diagnose(const std::filesystem::path& path, const Json& profile) {
  zudovudud::Package package(path);
  return _diagnose(package, profile);
}

Diagnosis _diagnose(zudovudud::Package& package, const Json& profile) {
  PYC_FRAME("format_checker._diagnose");
  const xml::Element* root = package.main();
  // A styles part that is there but cannot be read (a bad checksum, a member
  // larger than it says, not well-formed XML) fails the diagnosis as it fails
  // the profile: every judgement would rest on it.
  const xml::Document* styles_doc = package.part("word/styles.xml");
  return _diagnose_parts(root, styles_doc, package.names(), profile);
}

Diagnosis _diagnose_parts(const xml::Element* root, const xml::Document* styles_doc,
                          const std::vector<std::string>& member_names, const Json& profile) {
  // The style map serves the table-of-contents test of the listing and the
  // effective values. Only a failure to make the map of a sound part leaves
  // both without it.
  std::optional<zudovudud::StyleMap> styles;
  try {
    styles = styles_doc ? zudovudud::styles_from_root(styles_doc->root()) : zudovudud::StyleMap();
  } catch (const std::exception&) {
    styles.reset();
  }
  zudovudud::ListingExtras extras;
  Paras paras = zudovudud::paragraphs(root, styles ? &*styles : nullptr, extras);
  // The formatting that Word shows each paragraph, for the judgements; any
  // failure leaves them to the paragraphs' own properties.
  ParaProps para_props;
  if (styles) {
    try {
      zudovudud::effective_text_props(paras, *styles);
    } catch (const std::exception&) {
      // The records keep what was added before the failure.
    }
    try {
      zudovudud::ParaFormats formats(*styles, styles_doc ? styles_doc->root() : nullptr);
      para_props = zudovudud::effective_para_props(extras.formatted, formats);
    } catch (const std::exception&) {
      para_props.clear();
    }
  }
  const ParaProps* judged = para_props.size() == paras.size() ? &para_props : nullptr;

  Diagnosis d;
  d.st = collect_stats(member_names, root, paras, styles ? &*styles : nullptr, judged,
                       styles_doc ? styles_doc->root() : nullptr, &extras);
  const bool templated = _has_profile(profile);
  const Stats& st = d.st;

  Issues& all = d.all_issues;
  append(all, check_headings(paras));
  if (!templated) append(all, check_heading_styles(st));
  append(all, check_three_line(st.tables, st.tables_before_body));
  if (!templated) {
    append(all, check_fonts(st.font_c));
    append(all, check_sizes(st.sz_c));
    append(all, check_indent(st.body_total, st.body_no_indent));
    append(all, check_margins(st.margins));
  }
  append(all, check_punct(paras, st.ref_start));
  append(all, check_references(paras, st.ref_start));
  append(all, check_captions(paras, st.tables, st.tables_before_body));
  d.struct_issues = check_structural_pages(paras, st);
  if (templated) append(all, template_driven_checks(paras, st, profile, judged, styles ? &*styles : nullptr));

  std::stable_sort(all.begin(), all.end(),
                   [](const Issue& a, const Issue& b) { return sev_rank(a.sev) < sev_rank(b.sev); });
  return d;
}

Issues collect_manual_items(const std::filesystem::path& path, const Json& profile) {
  try {
    zudovudud::Package package(path);
    return collect_manual_items(package, profile);
  } catch (const std::exception&) {
    return {};
  }
}

Issues manual_items(const Diagnosis& d) { return _split_issues(d.all_issues).second; }

Issues collect_manual_items(zudovudud::Package& package, const Json& profile) {
  try {
    return manual_items(_diagnose(package, _prepare_profile(profile)));
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace format_checker
