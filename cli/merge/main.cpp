// zorvane-merge: merges PST files and other mail, contact and calendar sources into one PST file
// from the command line.
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "cli/merge/merge_command.h"
#include "cli/merge/password_source.h"
#include "cli/merge/stop_signals.h"
#include "rdo/register.h"

namespace {

bool Colourful(int fd) {
  const char* term = std::getenv("TERM");
  return ::isatty(fd) != 0 && std::getenv("NO_COLOR") == nullptr &&
         (term == nullptr || std::strcmp(term, "dumb") != 0);
}

int Columns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe (say, output into `head`) ends writes, not the merge.
  std::signal(SIGPIPE, SIG_IGN);
  zorvane::rdo::RegisterStoreLibrary();

  zorvane::cli::Console console;
  console.out = &std::cout;
  console.err = &std::cerr;
  console.colour = Colourful(STDOUT_FILENO);
  console.progress = Colourful(STDERR_FILENO);
  console.width = Columns(STDERR_FILENO);
  // Passwords are typed only by someone at the terminal the input comes from.
  std::unique_ptr<zorvane::cli::TerminalSecretReader> terminal;
  if (::isatty(STDIN_FILENO) != 0) terminal = zorvane::cli::TerminalSecretReader::Open();
  console.terminal = terminal.get();
  zorvane::cli::StopSignals stop_signals;
  console.stop_signals = &stop_signals;
  return zorvane::cli::MergeMain(argc, argv, console);
}
