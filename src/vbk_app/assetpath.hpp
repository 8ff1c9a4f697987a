// Asset lookup: finds a named asset file (an image, an icon, the CA
// certificate bundle) among a fixed, ordered list of candidate locations, so
// that the program folder's layout, the package layout and a run from the
// working directory all find their files. Nothing here keeps state or raises:
// every call reads argument zero, the executable and the working directory
// anew, and a missing asset is an absent result.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace assetpath {

// The asset files that a complete distribution carries.
inline constexpr std::array<std::string_view, 7> REQUIRED_ASSETS = {
    "brand_mark.png", "icon.png", "icon.ico", "icon.icns", "cacert.pem", "advisor_background.png",
    "seal_advisor.png",
};

// Where a lookup starts from. An empty member means "not known": it adds no
// base folder (and, for `cwd`, relative values cannot be made absolute).
struct Origins {
  std::string package_dir;  // the package folder: "vbk_app" in the executable's folder
  std::string argv0;        // argument zero of the process, as given
  std::string exe;          // the running executable's path
  std::string cwd;          // the current working directory
};

// The current process's origins, read anew: argument zero, the executable
// (/proc/self/exe, which the kernel gives with symbolic links resolved), the
// package folder beside it, and the working directory.
Origins process_origins();

// Argument zero of the process; empty when the process has no arguments or
// they cannot be read.
std::string process_argv0();

// The folder that holds the running executable, symbolic links resolved;
// absent when the executable's path cannot be read.
std::optional<std::filesystem::path> program_dir();

// The base folders: argument zero's folder, the executable's folder and the
// working directory, absolute and lexically normalised, without duplicates
// or empty entries.
std::vector<std::string> _runtime_bases();
std::vector<std::string> _runtime_bases(const Origins& origins);

// The candidate paths for the asset `name`, in probing order, whether or not
// they exist: the package's "assets" folder, the "assets" folder beside it,
// then "assets", "vbk_app/assets" and the folder itself for every base folder.
std::vector<std::filesystem::path> candidates(std::string_view name);
std::vector<std::filesystem::path> candidates(std::string_view name, const Origins& origins);

// The first candidate that is an existing regular file (a symbolic link to
// one counts); absent when there is none.
std::optional<std::filesystem::path> find_asset(std::string_view name);
std::optional<std::filesystem::path> find_asset(std::string_view name, const Origins& origins);

// As find_asset, for files the program trusts (the CA certificate bundle):
// only the candidates that lie inside the executable's real folder are
// probed, never those from the working directory or argument zero, so that a
// file planted in the working folder cannot stand in for it.
std::optional<std::filesystem::path> find_trusted_asset(std::string_view name);
std::optional<std::filesystem::path> find_trusted_asset(std::string_view name, const Origins& origins);

// The names of REQUIRED_ASSETS, in list order, that find_asset does not find;
// "cacert.pem" counts as found only through find_trusted_asset. Empty for a
// complete distribution.
std::vector<std::string> missing_assets();
std::vector<std::string> missing_assets(const Origins& origins);

}  // namespace assetpath
