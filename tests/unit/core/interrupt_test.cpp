#include "core/interrupt.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/copy.h"
#include "core/files.h"
#include "core/process.h"
#include "support/sandbox.h"

namespace oz::core {
namespace {

// Each body runs in a child process (a signal, once received, stays received), and says what went
// wrong on standard error before exiting with 1.
[[noreturn]] void finish(const std::string& problems) {
  std::fputs(problems.c_str(), stderr);
  std::exit(problems.empty() ? 0 : 1);
}

std::string expectInterrupted(const Status& status, const std::string& what) {
  if (status) return what + ": succeeded\n";
  if (status.error().message != "interrupted") return what + ": " + status.error().message + "\n";
  return "";
}

TEST(Interrupt, ARunningChildGetsTheSignalAndTheRunEndsInterrupted) {
  // The child signals oz itself and then sleeps far beyond the test's time limit: only the
  // signal passed on to it ends the sleep, whether oz reads its output or not.
  for (Capture capture : {Capture::None, Capture::Stdout, Capture::Combined}) {
    EXPECT_EXIT(
        {
          installInterruptHandlers();
          ProcessResult r =
              runProcess({{"sh", "-c", "kill -INT $PPID; exec sleep 600"}, "", capture});
          std::string problems = expectInterrupted(r.status, "child");
          if (interruptSignal() != SIGINT) problems += "signal not recorded\n";
          // Later signals neither replace the first one nor let a new child start.
          std::raise(SIGTERM);
          if (interruptSignal() != SIGINT) problems += "first signal replaced\n";
          problems += expectInterrupted(runProcess({{"true"}, "", Capture::None}).status, "next");
          finish(problems);
        },
        ::testing::ExitedWithCode(0), "")
        << static_cast<int>(capture);
  }
}

TEST(Interrupt, ACopyStopsAtTheNextEntry) {
  test::Sandbox sb;
  test::writeText(sb.work + "/file", "x");
  const std::string dst = sb.root + "/copy";
  EXPECT_EXIT(
      {
        installInterruptHandlers();
        std::raise(SIGTERM);
        std::string problems = expectInterrupted(copyDirRecursive(sb.work, dst), "copy");
        if (fileExists(dst)) problems += "copy started after the signal\n";
        if (interruptSignal() != SIGTERM) problems += "signal not recorded\n";
        finish(problems);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace oz::core
