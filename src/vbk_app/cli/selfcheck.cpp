// The selfcheck subcommand: where the program runs and what it found there.
#include <unistd.h>

#include <filesystem>

#include "buildinfo.hpp"
#include "cli/cli.hpp"
#include "docx_boot.hpp"
#include "docxlib/docxlib.hpp"
#include "engine/engine.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"

namespace cli {

namespace {

// Gathers the process's paths, the build's versions and the results of a few trial calls into one
// JSON object. The trial calls sit in try blocks, so a failing one leaves its trace text in the
// report and the later ones still run. The command returns 0 and "ok" stays true whatever they
// find, so a reader has to look at the single members.
std::string executable_path() { return pyc::readlink_text("/proc/self/exe"); }

std::string argv0() {
  std::string a = docx_boot::process_origins().argv0;
  return a;
}

// Uses the error_code form, so a working directory that has been deleted gives an empty text
// instead of an exception.
std::string cwd_or_empty() {
  std::error_code ec;
  const auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

}  // namespace

int cmd_selfcheck(std::span<const std::string> argv, Streams io) {
  PYC_FRAME("cli.cmd_selfcheck");
  Json info = Json::object();
  info["ok"] = true;
  info["cmd"] = "selfcheck";
  info["runtime"] = std::string("C++20, GCC ") + __VERSION__;
  info["platform"] = "linux";
  info["executable"] = executable_path();
  info["argv0"] = argv0();
  info["cwd"] = cwd_or_empty();
  info["frozen"] = false;
  try {
    info["docx_boot"] = docx_boot::report();
  } catch (const std::exception& e) {
    info["docx_boot"] = _trace(e, 4);
  }
  try {
    info["docx_lib"] = std::string(docxlib::VERSION);
    const std::filesystem::path dir = docxlib::library_dir();
    info["docx_dir"] = dir.string();
    std::error_code ec;
    info["docx_templates_ok"] = std::filesystem::is_regular_file(dir / "templates" / "default-header.xml", ec);
    // The inner try keeps a header failure apart from docx_error: the version, directory and
    // template results stored above stay valid beside it.
    try {
      const docxlib::Document doc = docxlib::Document::new_document();
      const auto sections = doc.sections();
      // Calling front() on an empty list would be undefined behaviour, so that case is turned into
      // an exception that ends up in header_create.
      if (sections.empty()) throw pyc::Error("IndexError", "list index out of range");
      (void)sections.front().header().paragraphs();
      info["header_create"] = "ok";
    } catch (const std::exception& e) {
      info["header_create"] = _trace(e, 8);
    }
  } catch (const std::exception& e) {
    info["docx_error"] = _trace(e, 4);
  }
  try {
    engine::init();
    info["engine_import"] = "ok";
  } catch (const std::exception& e) {
    info["engine_import"] = _trace(e, 4);
  }
  info["app_version"] = std::string(buildinfo::APP_VERSION);
  _emit(info, _json_out(argv), io);
  return 0;
}

}  // namespace cli
