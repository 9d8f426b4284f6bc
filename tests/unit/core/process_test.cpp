#include "core/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "support/sandbox.h"

namespace oz::core {
namespace {

TEST(Process, CapturesOutputInEachMode) {
  ProcessOptions opts{{"sh", "-c", "echo out; echo err >&2"}, "", Capture::Stdout};
  ProcessResult r = runProcess(opts);
  EXPECT_TRUE(r.status);
  EXPECT_EQ(r.output, "out\n");
  opts.capture = Capture::Combined;
  r = runProcess(opts);
  EXPECT_EQ(r.output, "out\nerr\n");
}

TEST(Process, ReportsExitStatusMissingProgramAndWorkDir) {
  ProcessResult r = runProcess({{"sh", "-c", "echo partial; exit 3"}, "", Capture::Stdout});
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message, "exit status 3");
  EXPECT_EQ(r.output, "partial\n");
  r = runProcess({{"no-such-program-oz"}, "", Capture::None});
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message,
            "exec: \"no-such-program-oz\": executable file not found in $PATH");
  r = runProcess({{"pwd"}, "/no/such/dir", Capture::Stdout});
  EXPECT_FALSE(r.status);
  r = runProcess({{"pwd"}, "/", Capture::Stdout});
  EXPECT_EQ(r.output, "/\n");
}

TEST(Process, ChildGetsNoStdinAndNoDescriptorsOfOurs) {
  // Not even one that the test runner itself inherited without close-on-exec.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  ProcessResult r =
      runProcess({{"sh", "-c", "cat; ls /proc/self/fd | wc -l"}, "", Capture::Stdout});
  ::close(stray);
  ASSERT_TRUE(r.status);
  // 0, 1, 2 and the descriptor ls opens for the listing itself.
  EXPECT_EQ(r.output, "4\n");
}

// Whatever the program leaves running ends with it: a child in the background, one in a session
// of its own, one whose parent has gone. Each prints its process id and lets go of the output.
TEST(Process, NothingTheProgramStartedOutlivesIt) {
  ProcessResult r = runProcess({{"sh", "-c",
                                 "sleep 600 >/dev/null 2>&1 & echo $!\n"
                                 "setsid sleep 600 >/dev/null 2>&1 & echo $!\n"
                                 "sh -c 'sleep 600 >/dev/null 2>&1 & echo $!'"},
                                "",
                                Capture::Stdout});
  ASSERT_TRUE(r.status) << r.status.error().message;
  int count = 0;
  for (size_t at = 0, end; (end = r.output.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string pid = r.output.substr(at, end - at);
    EXPECT_FALSE(test::exists("/proc/" + pid)) << "sleep " << pid << " outlived its program";
    ::kill(std::stoi(pid), SIGKILL);
    ++count;
  }
  EXPECT_EQ(count, 3) << r.output;
}

TEST(Process, ARunIsStoppedAtItsTimeLimit) {
  // Output that never stops keeps the stall clock from running out; a program that has closed
  // its output and goes on is stopped too.
  for (const char* script : {"while :; do echo .; sleep 0.1; done", "exec >&- 2>&-; sleep 600"}) {
    ProcessOptions options{{"sh", "-c", script}, "", Capture::Stdout};
    options.stallTimeout = std::chrono::seconds(1);
    options.timeLimit = std::chrono::seconds(2);
    ProcessResult r = runProcess(options);
    ASSERT_FALSE(r.status) << script;
    EXPECT_EQ(r.status.error().message, "took longer than 2 s") << script;
    EXPECT_TRUE(r.overran) << script;
    EXPECT_FALSE(r.stalled) << script;
    EXPECT_FALSE(rootCause(r.status.error()).transient) << script;
  }
}

}  // namespace
}  // namespace oz::core
