// The entry: run the command tree over the process arguments; print any error once as
// "Error: <message>" on standard error and exit 1 (or 128 + signal when interrupted).
#include <fmt/format.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/parser.h"
#include "core/git.h"
#include "core/interrupt.h"
#include "core/output.h"
#include "state/settings.h"

namespace {

// A large registry or marketplace cache becomes tens of thousands of small records. Page by page,
// the faults of a growing heap cost more than the work done in it (more so on a virtual machine):
// the heap grows in large steps, keeps what it freed for the rest of the run and, where the kernel
// offers them on request, is made of huge pages. What is never touched costs nothing.
void tuneHeap() {
  constexpr size_t kStep = size_t{32} << 20;
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kStep));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kStep));
  ::mallopt(M_TOP_PAD, static_cast<int>(kStep));
  const auto from = reinterpret_cast<uintptr_t>(::sbrk(0));
  // Grows the heap by a step now (volatile: the pair must not be optimised away).
  void* volatile first = std::malloc(256 << 10);
  std::free(first);
  const auto to = reinterpret_cast<uintptr_t>(::sbrk(0));
  const uintptr_t start = (from + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = to & ~(kHuge - 1);
  if (end > start) {
    (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  }
}

}  // namespace

int main(int argc, char** argv) {
  tuneHeap();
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
    // breaks stay, and each line is cleaned like any other. Text from outside had its own line
    // breaks cleaned when it was put into the message.
    const oz::core::Error& error = status.error();
    if (!error.message.empty() || error.exitStatus == 1) {
      fmt::print(stderr, "Error: {}\n", oz::core::Lines{error.message});
    }
    return error.exitStatus;
  }
  return 0;
}
