#include "state/auto_update_state.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/sandbox.h"
#include "support/scoped_env.h"

namespace oz::state {
namespace {

// The time of a run is recorded in a file that holds what oz wrote, or nothing: a file it cannot
// read may be a newer oz's or the user's, and stays as it is.
TEST(AutoUpdateState, ARecordIsKeptOnlyInAFileThatReads) {
  test::Sandbox sb;
  test::ScopedEnv env;
  env.set("HOME", sb.home);
  const std::string file = sb.home + "/.oz/auto-update.json";
  ASSERT_TRUE(saveLastAutoUpdate(1'700'000'000));
  EXPECT_EQ(loadLastAutoUpdate().value(), 1'700'000'000);

  for (const std::string damaged : {"{\"lastRun\": ", "[]", "{\"lastRun\": 5}"}) {
    test::writeText(file, damaged);
    EXPECT_FALSE(saveLastAutoUpdate(1'700'000'100)) << damaged;
    EXPECT_EQ(test::readText(file), damaged);
  }
}

}  // namespace
}  // namespace oz::state
