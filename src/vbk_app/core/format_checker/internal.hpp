// Inside the format checker: the pieces of the command line and the driver
// that tests and the benchmark call one by one. Not part of the interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "format_checker/format_checker.hpp"

namespace format_checker {

// Limits on a profile file: its size in bytes and the nesting depth of its
// containers (the top-level object counts as level 1).
inline constexpr std::uintmax_t kMaxProfileBytes = 16u << 20;
inline constexpr int kMaxProfileDepth = 256;

// The value of the profile file at `path`: null or an object. Throws
// Error("ValueError") for a file over kMaxProfileBytes, containers nested
// deeper than kMaxProfileDepth and a top level that is neither null nor an
// object; Error("UnicodeDecodeError") for text that is not UTF-8;
// Error("JSONDecodeError") for text that is not JSON; the file errors of
// pyc (FileNotFoundError, OSError).
Json _read_profile_file(const std::filesystem::path& path);

// The profile as the checks read it: heading styles normalised, and every
// member the checker or the summary block reads as a map, a list, a text or
// a number replaced by its empty value when it has another type. Null stays
// null. Throws Error("ValueError") for a profile that is neither null nor an
// object.
Json _prepare_profile(Json profile);

// True when `profile` holds requirements: an object with at least one key.
bool _has_profile(const Json& profile);

// The report's margin text of a value in twips: "2.54cm" for 1440, "3.0cm"
// for 1701; a measure with a unit ("1in") converts first; anything else is
// its own text.
std::string _report_margin_text(const Json& twips);

// The Markdown check report of the diagnosis `d` of the thesis at `doc_path`,
// lines joined by line feeds, without a final one.
std::string _check_report(std::string_view doc_path, const Json& profile, const Diagnosis& d);

// The JSON summary object; `profile_read` tells that a profile file was read
// (its value may still be null).
Json _json_summary(std::string_view doc_path, const Json& profile, bool profile_read, const Diagnosis& d);

// The usage text of the command line (it begins and ends with a line feed).
std::string_view _usage_text();

// Where the template-driven checks look: the first level-1 heading outside
// the table of contents, and the reference-list heading; the region runs from
// the first up to (not including) the second.
struct TemplateRegion {
  std::optional<std::size_t> first_chap;
  std::optional<std::size_t> ref_start;
  // The region holds at least one paragraph.
  bool non_empty(std::size_t para_count) const {
    if (!first_chap) return false;
    return ref_start ? *first_chap < *ref_start : *first_chap < para_count;
  }
};
TemplateRegion _template_region(const Paras& paras);

}  // namespace format_checker
