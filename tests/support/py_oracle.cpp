#include "support/py_oracle.hpp"

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "pyc/proc.hpp"

namespace qmtest {

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

static std::vector<std::string> oracle_env() {
  std::vector<std::string> env = {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin", "HOME=/tmp"};
  if (const char* tz = std::getenv("TZ")) env.push_back(std::string("TZ=") + tz);
  return env;
}

bool py_available() {
  static const bool ok = [] {
    try {
      auto env = oracle_env();
      auto r = pyc::run_process({"/usr/bin/python3", "-I", "-S", "-c",
                                 "import sys; print('%d.%d' % sys.version_info[:2])"},
                                std::chrono::seconds(30), {}, &env);
      return r.status == 0 && r.out.rfind("3.11", 0) == 0;
    } catch (const std::exception&) {
      return false;
    }
  }();
  return ok;
}

static std::string run_py(std::vector<std::string> argv, std::string_view program,
                          std::string_view stdin_bytes) {
  auto env = oracle_env();
  std::string input(stdin_bytes);
  argv.push_back("-c");
  argv.push_back(std::string(program));
  auto r = pyc::run_process(argv, std::chrono::seconds(300), {}, &env, &input);
  if (r.status != 0 || r.timed_out) {
    throw std::runtime_error("python3 failed (status " + std::to_string(r.status) + "): " + r.err);
  }
  return r.out;
}

std::string py_run(std::string_view program, std::string_view stdin_bytes) {
  return run_py({"/usr/bin/python3", "-I", "-S", "-X", "utf8"}, program, stdin_bytes);
}

std::string py_run_site(std::string_view program, std::string_view stdin_bytes) {
  return run_py({"/usr/bin/python3", "-I", "-X", "utf8"}, program, stdin_bytes);
}

bool py_has_module(std::string_view module) {
  if (!py_available()) return false;
  try {
    py_run_site("import " + std::string(module));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace qmtest
