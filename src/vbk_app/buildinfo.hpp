// Build information: the one version constant of the application.
#pragma once

#include <string_view>

namespace buildinfo {

// The application's version; the selfcheck and the window show this value.
inline constexpr std::string_view APP_VERSION = "1.1.66";

// The same, for callers that link against the library rather than include it.
std::string_view app_version();

}  // namespace buildinfo
