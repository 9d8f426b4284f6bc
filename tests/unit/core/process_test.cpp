#include "core/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
  // Descriptors that the test runner itself inherited without close-on-exec pass through to any
  // child; count them so the test sees only what oz adds.
  int inherited = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    if (fd > 2 && ::fcntl(fd, F_GETFD) >= 0 && !(::fcntl(fd, F_GETFD) & FD_CLOEXEC)) ++inherited;
  }
  ProcessResult r =
      runProcess({{"sh", "-c", "cat; ls /proc/self/fd | wc -l"}, "", Capture::Stdout});
  ASSERT_TRUE(r.status);
  // 0, 1, 2 and the descriptor ls opens for the listing itself.
  EXPECT_EQ(r.output, std::to_string(4 + inherited) + "\n");
}

}  // namespace
}  // namespace oz::core
