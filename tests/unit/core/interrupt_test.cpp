#include "core/interrupt.h"

#include <gtest/gtest.h>
#include <unistd.h>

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
          const std::string signalOz = "kill -INT " + std::to_string(::getpid());
          ProcessResult r = runProcess({{"sh", "-c", signalOz + "; exec sleep 600"}, "", capture});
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

// A signal that arrives once the last step that could stop is done (the state saved) leaves the
// finished run as it is; one that stopped a step ends the run as interrupted, even when a caller
// took that step's failure for something else and went on.
TEST(Interrupt, OnlyASignalThatStoppedAStepEndsTheRunAsInterrupted) {
  EXPECT_EXIT(
      {
        installInterruptHandlers();
        std::string problems;
        if (endsInterrupted({})) problems += "no signal, yet interrupted\n";
        std::raise(SIGINT);
        if (endsInterrupted({})) problems += "finished run turned into an interruption\n";
        if (!endsInterrupted(fail(Error{"exit status 1"}))) problems += "failure not interrupted\n";
        (void)checkInterrupted();
        if (!endsInterrupted({})) problems += "a stopped step went unnoticed\n";
        finish(problems);
      },
      ::testing::ExitedWithCode(0), "");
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
