// The entry: run the command tree over the process arguments; print any error once as
// "Error: <message>" on standard error and exit 1 (or 128 + signal when interrupted).
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/parser.h"
#include "core/git.h"
#include "core/interrupt.h"
#include "core/output.h"
#include "core/text.h"
#include "state/settings.h"

int main(int argc, char** argv) {
  // Fixes the default download directory for the whole run before anything reads the settings.
  oz::state::defaultConfig();
  oz::core::installInterruptHandlers();
  oz::core::setNetworkOptionsSource(oz::state::networkOptions);
  // Piped into tee or a CI log, progress must show as it happens, not when the run ends.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  std::vector<std::string> args(argv, argv + argc);
  oz::core::Status status = oz::cli::runCommandLine(oz::cli::getRootCommand(), args);

  // Progress printed before the failure must appear before the error line.
  std::fflush(stdout);
  if (oz::core::endsInterrupted(status)) {
    oz::core::print(stderr, "Error: interrupted\n");
    return 128 + oz::core::interruptSignal();
  }
  if (!status) {
    // Some messages of oz's own span lines (a usage hint, the output of a failed push): their line
    // breaks stay, and each line is cleaned like any other.
    const oz::core::Error& error = status.error();
    if (!error.message.empty() || error.exitStatus == 1) {
      std::string shown;
      const char* separator = "";
      for (const std::string& line : oz::core::split(error.message, "\n")) {
        shown += separator + oz::core::printable(line);
        separator = "\n";
      }
      fmt::print(stderr, "Error: {}\n", shown);
    }
    return error.exitStatus;
  }
  return 0;
}
