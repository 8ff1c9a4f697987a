// The Python oracle: /usr/bin/python3 judges "what Python does" in tests only.
#pragma once

#include <string>
#include <string_view>

namespace qmtest {

// /usr/bin/python3 runs and says 3.11.
bool py_available();
// Runs `program` with `-I -S -X utf8` in a cleared environment (LC_ALL=C.UTF-8,
// PATH=/usr/bin:/bin, TZ passed on), feeding `stdin_bytes`; returns stdout.
// Throws std::runtime_error with stderr on a non-zero exit.
std::string py_run(std::string_view program, std::string_view stdin_bytes = {});
// The same with the site module loaded, so that Debian's python3-docx and
// python3-openpyxl can be imported.
std::string py_run_site(std::string_view program, std::string_view stdin_bytes = {});
// python3-docx / openpyxl importable.
bool py_has_module(std::string_view module);

// Skips the current test when Python is missing, fails under CI=true.
#define QM_REQUIRE_PYTHON()                                                          \
  do {                                                                               \
    if (!::qmtest::py_available()) {                                                 \
      if (::qmtest::in_ci()) FAIL() << "/usr/bin/python3 (3.11) is required in CI"; \
      GTEST_SKIP() << "/usr/bin/python3 (3.11) is not available";                    \
    }                                                                                \
  } while (0)

// Skips the test when python3-docx cannot be imported; in CI that fails it.
#define QM_REQUIRE_PYTHON_DOCX()                                      \
  do {                                                                \
    if (!::qmtest::py_has_module("docx")) {                           \
      if (::qmtest::in_ci()) FAIL() << "python3-docx is required in CI"; \
      GTEST_SKIP() << "python3-docx is not installed";                \
    }                                                                 \
  } while (0)

bool in_ci();

}  // namespace qmtest
