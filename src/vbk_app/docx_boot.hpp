// The Word-library template boot: finds the "docx/templates" folder near the
// program and makes the document library read its five default-part
// templates from there, since the library's own readers look in a folder
// that an installed program does not have. It never guesses: when no such
// folder is found it changes nothing and records why. Runs once at start-up;
// the selfcheck shows its report.
//
// The templates are files the program trusts, so they are looked for only in
// the executable's real folder (argument zero's spelling of it counts when it
// names that very folder), never beside a link to the program, in the working
// folder or through a name found on PATH.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pyc/json.hpp"

namespace docx_boot {

using Json = pyc::json::Json;

// Records the process's argument vector for the boot. Without a call the
// boot reads argument zero from the kernel's record of the command line.
void set_process_args(int argc, char** argv);

// The package start-up that every entry of the program runs first: records
// the argument vector and runs apply(), dropping any failure without a word
// (the selfcheck's report shows what happened).
void package_startup(int argc, char** argv) noexcept;

// Replaces the library's template readers by readers of the templates
// folder found under the program folders, or under `base_dir` alone when one
// is given. Returns the number of readers replaced (0 to 5). After the first
// run a call without `base_dir` only returns that run's count; a call with
// `base_dir` (even an empty one, which searches the program folders) always
// runs anew. Never throws for a missing folder; the report says what happened.
int apply(std::optional<std::string> base_dir = std::nullopt);

// The boot report, a new record: program_dirs (the base folders, computed
// now), templates_dir, patched and reasons of the last run, and templates_ok
// (the byte count of the header template as the library reads it now, or an
// "error: ..." text).
Json report();

// --- inside the boot (exposed for tests) ---------------------------------------

// One replaced reader: the part class and reader names under which the
// library knows it, and the template file it reads.
struct ReaderRow {
  std::string_view part_class;
  std::string_view reader;
  std::string_view file;
};
inline constexpr std::array<ReaderRow, 5> _READERS = {{
    {"HeaderPart", "_default_header_xml", "default-header.xml"},
    {"FooterPart", "_default_footer_xml", "default-footer.xml"},
    {"SettingsPart", "_default_settings_xml", "default-settings.xml"},
    {"StylesPart", "_default_styles_xml", "default-styles.xml"},
    {"CommentsPart", "_default_comments_xml", "default-comments.xml"},
}};
// A folder is the templates folder only when both are regular files in it.
inline constexpr std::array<std::string_view, 2> _MUST_HAVE = {"default-header.xml", "default-footer.xml"};

// Where the base folders come from; an empty member is not known.
struct Origins {
  std::string argv0;  // argument zero, as given
  std::string exe;    // the running executable (symbolic links resolved)
  std::string cwd;    // the working folder, only to make relative paths absolute
};
Origins process_origins();

// The base folders, absolute, lexically normalised, without duplicates:
// argument zero's folder when argument zero holds a "/", leads to the same
// file as `exe` and its folder is the executable's real folder, then the
// executable's folder.
std::vector<std::string> _program_dirs();
std::vector<std::string> _program_dirs(const Origins& origins);
// True when every name of _MUST_HAVE is a regular file in `folder`; false on
// any error.
bool _looks_like_templates(const std::string& folder);
// base/docx/templates for the first base where it passes; else the first
// folder named exactly "templates" that passes, walking each base top-down
// to at most five levels below it without entering symbolic links; else "".
std::string _find_templates_dir(const std::vector<std::string>& bases);
// Puts a caching reader of `templates_dir`/file in place for every row the
// library knows, appending to `reasons` for every row it cannot replace.
// Returns "<part class>.<reader>" per replaced row, in row order.
std::vector<std::string> _patch_readers(const std::string& templates_dir, std::vector<std::string>& reasons);
std::vector<std::string> _patch_readers(const std::string& templates_dir, std::vector<std::string>& reasons,
                                        const std::vector<ReaderRow>& rows);
// The byte count of the header template read through the library, or
// "error: Kind('message')".
Json _verify();

// Forgets every run (the flag, the record) and the recorded arguments, and
// puts the library's own readers back, as in a new process.
void _reset_for_tests();

}  // namespace docx_boot
