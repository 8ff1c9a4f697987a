// The diagnosis driver: loads a thesis, resolves its effective fonts and
// sizes, gathers the statistics once and runs every check in a fixed order.
#include <algorithm>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format_checker/format_checker.hpp"
#include "format_checker/internal.hpp"
#include "pyc/beside.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "pyc/text.hpp"
#include "zudovudud/zudovudud.hpp"

namespace format_checker {

namespace {

// The profile's three-line verdict is false: the template's sampled tables
// are boxed.
bool profile_wants_boxed_tables(const Json& profile) {
  const Json& three = pyc::json::member(pyc::json::member(profile, "tables"), "threeLine");
  return three.is_boolean() && !three.get<bool>();
}

void append(Issues& all, Issues more) {
  all.insert(all.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

bool _has_profile(const Json& profile) { return profile.is_object() && !profile.empty(); }

Diagnosis _diagnose(const std::filesystem::path& path, const Json& profile) {
  zudovudud::Package package(path);
  return _diagnose(package, profile);
}

namespace {

// The diagnosis of a listed document: `paras` with what the listing gathered
// (`extras`), its view and the styles part's root (null: none, or it did not
// read).
Diagnosis diagnose_listed(const xml::Element* root, const Paras& paras, const zudovudud::ListingExtras& extras,
                          const zudovudud::DocumentView& view, const xml::Element* styles_root, const std::vector<std::string>& member_names,
                          const Json& profile) {
  const bool templated = _has_profile(profile);
  Diagnosis d;
  d.st = collect_stats(member_names, root, paras, view, styles_root, &extras);
  const Stats& st = d.st;

  // The checks read what is gathered and nothing else: on a long document
  // the longer ones run side by side, and their findings are joined in the
  // fixed order.
  const bool side_by_side = paras.size() >= kSideBySideParagraphs;
  std::vector<std::future<Issues>> found;
  const auto later = [&found, side_by_side](auto work) {
    found.push_back(pyc::beside_if(side_by_side, std::move(work)));
  };
  // The short ones run here, in their turn.
  const auto here = [&found](auto work) { found.push_back(pyc::beside_if(false, std::move(work))); };
  later([&] { return check_headings(paras, view); });
  if (!templated) here([&] { return check_heading_styles(st); });
  // A template whose own tables are boxed asks for no three-line tables.
  if (!templated || !profile_wants_boxed_tables(profile))
    here([&] { return check_three_line(st.tables, st.tables_before_body); });
  if (!templated) {
    here([&] { return check_fonts(st.font_c); });
    here([&] { return check_sizes(st.sz_c); });
    here([&] { return check_indent(st.body_total, st.body_no_indent); });
    here([&] { return check_margins(st.margins); });
  }
  later([&] { return check_punct(paras, st.ref_start, &view); });
  later([&] { return check_references(paras, view); });
  later([&] { return check_captions(paras, st.tables, st.tables_before_body); });
  std::future<Issues> structural =
      pyc::beside_if(side_by_side, [&] { return check_structural_pages(paras, st, view); });
  if (templated) later([&] { return template_driven_checks(paras, st, profile, view); });

  // Every check ends before a failure is passed on: the first in order.
  Issues& all = d.all_issues;
  std::exception_ptr failed;
  for (std::future<Issues>& f : found) {
    try {
      append(all, f.get());
    } catch (...) {
      if (!failed) failed = std::current_exception();
    }
  }
  try {
    d.struct_issues = structural.get();
  } catch (...) {
    if (!failed) failed = std::current_exception();
  }
  if (failed) std::rethrow_exception(failed);

  std::stable_sort(all.begin(), all.end(),
                   [](const Issue& a, const Issue& b) { return sev_rank(a.sev) < sev_rank(b.sev); });
  return d;
}

}  // namespace

Diagnosis _diagnose(zudovudud::Package& package, const Json& profile) {
  PYC_FRAME("format_checker._diagnose");
  const xml::Element* root = package.main();
  // A styles part that is there but cannot be read (a bad checksum, a member
  // larger than it says, not well-formed XML) fails the diagnosis as it fails
  // the profile: every judgement would rest on it.
  const xml::Document* styles_doc = package.part("word/styles.xml");
  // Only a failure to make the map of a sound part leaves the judgements
  // without the styles.
  const xml::Element* styles_root = nullptr;
  try {
    package.styles();
    styles_root = styles_doc ? styles_doc->root() : nullptr;
  } catch (const std::exception&) {
    styles_root = nullptr;
  }
  // The view first: the records are listed beside its reading of the tree.
  const zudovudud::DocumentView& view = package.view();
  return diagnose_listed(root, package.records(), package.listing_extras(), view, styles_root, package.names(),
                         profile);
}

Diagnosis _diagnose_parts(const xml::Element* root, const xml::Document* styles_doc,
                          const std::vector<std::string>& member_names, const Json& profile) {
  std::optional<zudovudud::StyleMap> styles;
  try {
    styles = styles_doc ? zudovudud::styles_from_root(styles_doc->root()) : zudovudud::StyleMap();
  } catch (const std::exception&) {
    styles.reset();
  }
  zudovudud::ListingExtras extras;
  Paras paras = zudovudud::paragraphs(root, styles ? &*styles : nullptr, extras);
  const xml::Element* styles_root = styles && styles_doc ? styles_doc->root() : nullptr;
  const zudovudud::StyleMap no_styles;
  const zudovudud::DocumentView view(root, paras, styles ? *styles : no_styles, styles_root, nullptr, nullptr);
  return diagnose_listed(root, paras, extras, view, styles_root, member_names, profile);
}

Issues collect_manual_items(const std::filesystem::path& path, const Json& profile) {
  try {
    zudovudud::Package package(path);
    return collect_manual_items(package, profile);
  } catch (const std::exception&) {
    return {};
  }
}

Issues manual_items(const Diagnosis& d, const Json& profile) { return _split_issues(d.all_issues, profile).second; }

Issues collect_manual_items(zudovudud::Package& package, const Json& profile) {
  try {
    const Json prepared = _prepare_profile(profile);
    return manual_items(_diagnose(package, prepared), prepared);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace format_checker
