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
#include "pyc/proc.hpp"
#include "pyc/text.hpp"
#include "zudovudud/zudovudud.hpp"

namespace format_checker {

namespace {

void append(Issues& all, Issues more) {
  all.insert(all.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// A member that should hold a map, a list or a text but holds another
// (non-null) type becomes that type's empty value.
void empty_unless(Json& obj, std::string_view key, bool (Json::*is_type)() const noexcept, const Json& empty) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null() || ((*it).*is_type)()) return;
  *it = empty;
}

void maps_in(Json& obj) {
  if (!obj.is_object()) return;
  for (auto& [key, value] : obj.items())
    if (!value.is_null() && !value.is_object()) value = Json::object();
}

// A count is a number (not a boolean) or a text that reads as one.
bool count_like(const Json& v) {
  if (v.is_boolean()) return false;
  return pyc::json::as_number(v).has_value();
}

}  // namespace

bool _has_profile(const Json& profile) { return profile.is_object() && !profile.empty(); }

Json _prepare_profile(Json profile) {
  if (profile.is_null()) return profile;
  if (!profile.is_object())
    throw pyc::Error("ValueError",
                     std::string("格式画像必须是 JSON 对象（{...}），实为 ") + profile.type_name());
  zudovudud::normalize_heading_styles(profile);

  const Json empty_map = Json::object();
  empty_unless(profile, "source", &Json::is_string, Json(""));
  if (auto it = profile.find("comment_count"); it != profile.end() && !it->is_null() && !count_like(*it)) *it = 0;
  for (std::string_view key : {"headings", "headingStyles", "body", "levels", "page", "tables", "spec"})
    empty_unless(profile, key, &Json::is_object, empty_map);
  empty_unless(profile, "refExample", &Json::is_array, Json::array());
  if (auto it = profile.find("headingStyles"); it != profile.end()) maps_in(*it);
  if (auto it = profile.find("levels"); it != profile.end()) maps_in(*it);
  if (auto it = profile.find("spec"); it != profile.end() && it->is_object()) {
    empty_unless(*it, "cats", &Json::is_object, empty_map);
    empty_unless(*it, "page", &Json::is_object, empty_map);
    if (auto cats = it->find("cats"); cats != it->end()) maps_in(*cats);
  }
  return profile;
}

struct ReuseScope::Kept {
  std::optional<pyc::FileState> file;
  std::string profile;
  Diagnosis d;
};

namespace {

thread_local ReuseScope::Kept* t_kept = nullptr;

}  // namespace

ReuseScope::ReuseScope() : kept_(std::make_unique<Kept>()) { t_kept = kept_.get(); }

ReuseScope::~ReuseScope() {
  if (t_kept == kept_.get()) t_kept = nullptr;
}

bool ReuseScope::active() { return t_kept != nullptr; }

std::optional<pyc::FileState> ReuseScope::kept_file() { return t_kept ? t_kept->file : std::nullopt; }

void ReuseScope::keep(const pyc::FileState& file, const Json& profile, Diagnosis d) {
  Kept* kept = t_kept;
  if (!kept) return;
  kept->d = std::move(d);
  kept->profile = pyc::json::dumps(profile);
  kept->file = file;
}

Diagnosis _diagnose(const std::filesystem::path& path, const Json& profile) {
  ReuseScope::Kept* kept = t_kept;
  if (!kept) return _diagnose_afresh(path, profile);
  const std::optional<pyc::FileState> file = pyc::file_state(path);
  std::string key = pyc::json::dumps(profile);
  if (file && kept->file && *file == *kept->file && key == kept->profile) return kept->d;
  kept->file.reset();
  Diagnosis d = _diagnose_afresh(path, profile);
  // A file that changed while it was read is not kept.
  if (file && pyc::file_state(path) == file) {
    kept->d = d;
    kept->profile = std::move(key);
    kept->file = file;
  }
  return d;
}

Diagnosis _diagnose_afresh(const std::filesystem::path& path, const Json& profile) {
  PYC_FRAME("format_checker._diagnose");
  // The diagnosis only reads the trees.
  constexpr xml::Document::Use kRead = xml::Document::Use::kReadOnly;
  zudovudud::Loaded loaded = zudovudud::load(path, kRead);
  // A styles part that is there but cannot be read (a bad checksum, a member
  // larger than it says, not well-formed XML) fails the diagnosis as it fails
  // the profile: every judgement would rest on it.
  std::optional<xml::Document> styles_doc = zudovudud::_read_zip_xml(*loaded.archive, "word/styles.xml", kRead);
  std::vector<std::string> names;
  names.reserve(loaded.archive->entries().size());
  for (const zip::EntryRecord& e : loaded.archive->entries()) names.push_back(e.name);
  Diagnosis d = _diagnose_parts(loaded.root(), styles_doc ? &*styles_doc : nullptr, names, profile);
  // Another reader of this file in the same job may take the trees.
  zip::PartShelf::put(*loaded.archive, "word/document.xml", std::move(loaded.doc));
  if (styles_doc) zip::PartShelf::put(*loaded.archive, "word/styles.xml", std::move(*styles_doc));
  return d;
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
  pyc::leave_until_exit(paras);
  pyc::leave_until_exit(para_props);
  return d;
}

Issues collect_manual_items(const std::filesystem::path& path, const Json& profile) {
  try {
    const Diagnosis d = _diagnose(path, _prepare_profile(profile));
    return _split_issues(d.all_issues).second;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace format_checker
