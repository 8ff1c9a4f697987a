// LibreOffice headless as an independent reader of what we write.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "pyc/proc.hpp"
#include "support/py_oracle.hpp"

namespace qmtest {

inline bool soffice_available() { return std::filesystem::exists("/usr/bin/soffice"); }

// Converts `in` to the format `to` (a --convert-to argument) in `outdir`,
// with a private user profile under `profile` so runs never share state.
inline pyc::ProcResult soffice_convert(const std::filesystem::path& profile, const std::string& to,
                                       const std::filesystem::path& outdir, const std::filesystem::path& in) {
  return pyc::run_process({"/usr/bin/soffice", "-env:UserInstallation=file://" + profile.string(), "--headless",
                           "--norestore", "--convert-to", to, "--outdir", outdir.string(), in.string()},
                          std::chrono::seconds(240));
}

}  // namespace qmtest

// Skips a test without LibreOffice; in CI its absence is a failure.
#define QM_REQUIRE_SOFFICE()                                                   \
  do {                                                                         \
    if (!qmtest::soffice_available()) {                                        \
      if (qmtest::in_ci()) FAIL() << "/usr/bin/soffice is required in CI";     \
      GTEST_SKIP() << "LibreOffice (/usr/bin/soffice) is not installed";       \
    }                                                                          \
  } while (0)
