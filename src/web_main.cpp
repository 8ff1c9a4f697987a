// The loopback web front end's own entry: the package start-up, then the
// front end, whose status ends the process.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "api_server/api_server.hpp"
#include "docx_boot.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"

int main(int argc, char** argv) {
  // A client that goes away ends its write, not the server.
  std::signal(SIGPIPE, SIG_IGN);
  // A kill, a closed terminal or a quit ends the server as the program ends:
  // no temporary file left, status 128 + the signal's number. SIGINT, held
  // blocked while the server runs, still stops it in order.
  pyc::end_cleanly_on_termination();
  docx_boot::package_startup(argc, argv);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    return api_server::main(args);
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << pyc::format_traceback(e) << "\n";
    return 1;
  }
}
