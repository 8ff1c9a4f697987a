// Program entry. The subcommands arrive with the command line.
#include <csignal>
#include <iostream>

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  (void)argv;
  if (argc > 1) {
    std::cerr << "quillmarr: the command line is not available in this build yet\n";
    return 2;
  }
  std::cerr << "quillmarr: the window is not available in this build yet\n";
  return 1;
}
