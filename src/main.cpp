// Program entry: the command line when the first argument names a
// subcommand, else the desktop window.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "docx_boot.hpp"
#include "pyc/errors.hpp"

int main(int argc, char** argv) {
  // A closed pipe ends a write, not the process: the subcommand's status stands.
  std::signal(SIGPIPE, SIG_IGN);
  docx_boot::package_startup(argc, argv);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (cli::wants_cli(args)) {
    try {
      return cli::main(args, cli::Streams{std::cout, std::cerr});
    } catch (const pyc::ExitRequest& r) {
      return r.status;
    } catch (const std::exception& e) {
      std::cout.flush();
      std::cerr << pyc::format_traceback(e) << "\n";
      return 1;
    }
  }
  std::cerr << "quillmarr: 此版本尚未包含桌面窗口；命令行用法：quillmarr check|annotate|fix|profile|selfcheck …\n";
  return 1;
}
