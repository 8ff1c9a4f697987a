// Program entry: the command line when the first argument names a
// subcommand, else the desktop window; a closed window ends with status 0.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#ifdef QM_MIMALLOC
#include <mimalloc.h>
#endif

#include "cli/cli.hpp"
#include "gui/gui.hpp"
#include "docx_boot.hpp"
#include "pyc/fs.hpp"
#include "pyc/proc.hpp"
#include "pyc/errors.hpp"
#include "xml/xml.hpp"

namespace {

constexpr const char* TOOLKIT_MISSING =
    "无法启动：当前环境缺少 Tcl/Tk 图形库。\n\n"
    "请使用官方安装包重新安装本软件（勾选 tcl/tk 组件），\n"
    "或下载本软件官方发布的 Windows / macOS / Linux 版本。";

// Ends the command line's process: its results are written, closed and
// renamed into place by now, so once the output is flushed the process ends
// without running the destructors of what it still holds. A sanitized build
// returns normally, so that its leak check runs.
int end_cli(int status) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return status;
#else
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
#endif
}

// Runs a front end: an exit request gives its status, any other failure its
// trace on standard error and status 1.
template <class Run>
int guarded(Run&& run) {
  try {
    return run();
  } catch (const pyc::ExitRequest& r) {
    return r.status;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << pyc::format_traceback(e) << "\n";
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe ends a write, not the process: the subcommand's status stands.
  std::signal(SIGPIPE, SIG_IGN);
  // Ctrl-C from the terminal, a kill, a closed terminal or a quit, at any
  // point: the process ends with status 128 + the signal's number, and
  // nothing (no window in particular) follows; a result still being written
  // leaves no temporary file beside its target. A signal that the caller
  // ignores (an interrupt of a job started in the background) stays ignored.
  pyc::end_cleanly_on_termination();
  docx_boot::package_startup(argc, argv);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (cli::wants_cli(args)) {
    // The command line runs one job and ends: the parsed trees and the
    // records made of them are left to the end of the process rather than
    // freed one node at a time.
    xml::keep_trees_until_exit();
    pyc::keep_until_exit();
#ifdef QM_MIMALLOC
    // A repair builds and rewrites trees several times the thesis's size:
    // its allocator takes memory from the system in large pages, one page
    // fault per 2 MiB rather than per 4 KiB. A check keeps small pages,
    // which hold its peak memory lowest.
    if (cli::rewrites_thesis(args)) mi_option_enable(mi_option_large_os_pages);
#endif
    const int status = guarded([&] { return cli::main(args, cli::Streams{std::cout, std::cerr}); });
    return end_cli(status);
  }
  const int status = guarded([] {
    try {
      return gui::main();
    } catch (const gui::ToolkitMissing&) {
      std::cerr << TOOLKIT_MISSING << "\n";
      return 1;
    }
  });
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // Detached threads (the update check, a background extraction) may still
  // run: no static destructor may run under them.
  std::_Exit(status);
}
