/*
 * Checks the lock around oz's state files: guards nest within one process, shut out other
 * processes, and updates are refused after an interruption. The lock is a file lock on oz.lock, so
 * the tests look at it from outside by running flock on the same file.
 */
#include "state/lock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "core/interrupt.h"
#include "state/registry.h"
#include "state/settings.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"

namespace oz::state {
namespace {

class StateLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("HOME", sb.home);
    // flock creates a missing lock file but not its directory.
    std::filesystem::create_directories(sb.home + "/.oz");
  }
  // Whether another process finds the lock taken (util-linux flock, non-blocking).
  bool heldElsewhere() const {
    // If flock does get the lock it gives it up when it exits, so the probe leaves nothing locked.
    return sb.run({"flock", "-n", sb.home + "/.oz/oz.lock", "true"}).exitCode != 0;
  }
  test::Sandbox sb;
  test::ScopedEnv env;
};

TEST_F(StateLockTest, NestedGuardsKeepTheLockUntilTheOutermostEnds) {
  EXPECT_FALSE(heldElsewhere());
  {
    auto outer = acquireStateLock();
    ASSERT_TRUE(outer) << outer.error().message;
    EXPECT_TRUE(heldElsewhere());
    {
      auto inner = acquireStateLock();
      ASSERT_TRUE(inner) << inner.error().message;
    }
    EXPECT_TRUE(heldElsewhere()) << "an inner guard released the outer one";
    // A locked update inside a held lock neither deadlocks nor lets the lock go.
    ASSERT_TRUE(updateRegistry([](Registry& r) -> core::Status {
      r.skills["a"] = Skill{};
      return {};
    }));
    EXPECT_TRUE(heldElsewhere());
    // The lock passes to the new guard. The emptied one must not release it, neither at the move
    // nor in a way that upsets the release at the end of the block.
    StateLock moved = std::move(*outer);
    EXPECT_TRUE(heldElsewhere());
  }
  EXPECT_FALSE(heldElsewhere());
  // A guard taken after the full release must lock the file anew and not pass as nested in one
  // that is gone.
  auto again = acquireStateLock();
  ASSERT_TRUE(again);
  EXPECT_TRUE(heldElsewhere());
}

// Runs in a child process: the signal it raises must not reach the other tests.
TEST_F(StateLockTest, AfterAnInterruptionNoStateFileChanges) {
  // Written before the interruption, so that there is a file to compare afterwards.
  ASSERT_TRUE(saveConfig(defaultConfig()));
  const std::string settings = test::readText(sb.home + "/.oz/settings.json");
  // The child reports through its exit code: 0 only if both updates failed with "interrupted" and
  // no registry file appeared.
  EXPECT_EXIT(
      {
        core::installInterruptHandlers();
        std::raise(SIGINT);
        auto noChange = [](auto&) -> core::Status { return {}; };
        core::Status registry = updateRegistry(noChange);
        core::Status config = updateConfig(noChange);
        const bool refused = !registry && registry.error().message == "interrupted" && !config &&
                             config.error().message == "interrupted";
        std::exit(refused && !test::exists(sb.home + "/.oz/registry.json") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(test::readText(sb.home + "/.oz/settings.json"), settings);
}

}  // namespace
}  // namespace oz::state
