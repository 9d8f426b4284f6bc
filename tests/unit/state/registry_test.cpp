#include "state/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "support/sandbox.h"

namespace oz::state {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", sb.home.c_str(), 1);
    std::filesystem::create_directories(sb.home + "/.oz");
  }
  std::string file() const { return sb.home + "/.oz/registry.json"; }
  test::Sandbox sb;
};

TEST_F(RegistryTest, MissingFileIsEmptyAndFirstSaveWritesVersion) {
  auto registry = loadRegistry();
  ASSERT_TRUE(registry);
  EXPECT_EQ(registry->version, "1.0.0");
  EXPECT_TRUE(registry->skills.empty());
  EXPECT_FALSE(test::exists(file()));
  ASSERT_TRUE(saveRegistry(*registry));
  EXPECT_EQ(test::readText(file()), "{\n  \"version\": \"1.0.0\",\n  \"skills\": {}\n}");
}

TEST_F(RegistryTest, WritesSkillsSortedByteWise) {
  Registry registry{"1.0.0", {}};
  registry.skills["beta"] = Skill{"https://x/r", "/s/beta", "1.0", "", false, true, "t1", "t1"};
  registry.skills["Zeta"] = Skill{};
  registry.skills["alpha"] = Skill{};
  ASSERT_TRUE(saveRegistry(registry));
  std::string text = test::readText(file());
  EXPECT_LT(text.find("\"Zeta\""), text.find("\"alpha\""));
  EXPECT_LT(text.find("\"alpha\""), text.find("\"beta\""));
  EXPECT_NE(
      text.find(
          "    \"beta\": {\n      \"source\": \"https://x/r\",\n      \"path\": \"/s/beta\",\n"
          "      \"version\": \"1.0\",\n      \"sha\": \"\",\n      \"pinned\": false,\n"
          "      \"enabled\": true,\n      \"installedAt\": \"t1\",\n      \"updatedAt\": \"t1\"\n "
          "   }"),
      std::string::npos)
      << text;
}

TEST_F(RegistryTest, ReadsPartialFilesAndRejectsWrongTypes) {
  test::writeText(file(), R"({"version": "1.0.0"})");
  auto registry = loadRegistry();
  ASSERT_TRUE(registry);
  EXPECT_TRUE(registry->skills.empty());
  test::writeText(file(), R"({"Skills": {"a": {"PINNED": true}}, "skills": null})");
  ASSERT_TRUE(loadRegistry());
  EXPECT_TRUE(loadRegistry()->skills.empty());
  test::writeText(file(), R"({"skills": {"a": {"pinned": "yes"}}})");
  EXPECT_FALSE(loadRegistry());
  test::writeText(file(), "not json");
  EXPECT_FALSE(loadRegistry());
}

TEST_F(RegistryTest, TimestampsAreUtcWholeSeconds) {
  EXPECT_TRUE(
      std::regex_match(currentTimestamp(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

}  // namespace
}  // namespace oz::state
