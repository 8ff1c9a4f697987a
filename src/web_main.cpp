// The loopback web front end's own entry: the package start-up, then the
// front end, whose status ends the process.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "api_server/api_server.hpp"
#include "docx_boot.hpp"
#include "pyc/errors.hpp"

int main(int argc, char** argv) {
  // A client that goes away ends its write, not the server.
  std::signal(SIGPIPE, SIG_IGN);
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
