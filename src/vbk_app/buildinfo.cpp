#include "buildinfo.hpp"

namespace buildinfo {

std::string_view app_version() { return APP_VERSION; }

}  // namespace buildinfo
