/*
 * Checks how the JSON settings are loaded, decoded, saved and updated, and how paths that depend
 * on the home directory are expanded. The fixture points HOME at a sandbox, so its tests put files
 * there, call the settings functions and then check the returned config or the text on disk.
 * Decoder messages are tested without the fixture because decodeConfig takes the text directly.
 * HOME belongs to the whole process, so fixture tests must not run at the same time on several
 * threads.
 */
#include "state/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "state/paths.h"
#include "support/sandbox.h"

namespace oz::state {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  // The sandbox member is built before SetUp runs, so its path is ready here. The final 1
  // overwrites an existing HOME, which also undoes what an earlier test did to it.
  void SetUp() override { setenv("HOME", sb.home.c_str(), 1); }
  std::string settingsFile() const { return sb.home + "/.oz/settings.json"; }
  void writeSettings(const std::string& text) {
    // A test may write before any load has made the directory. An existing directory is not an
    // error, so loops can call this repeatedly.
    std::filesystem::create_directories(sb.home + "/.oz");
    test::writeText(settingsFile(), text);
  }
  test::Sandbox sb;
};

TEST_F(SettingsTest, MissingFileGivesDefaultsAndCreatesOnlyTheDirectory) {
  auto config = loadConfig();
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->version, "1.0.0");
  EXPECT_EQ(config->skills.downloadSkillDir, "~/.oz/skills");
  // The list is optional: the defaults hold a present list, while a file that omits it leaves it
  // absent.
  ASSERT_TRUE(config->marketplaces.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(sb.home + "/.oz"));
  EXPECT_FALSE(test::exists(settingsFile()));
}

TEST_F(SettingsTest, FillsEmptyValuesButNotVersionOrList) {
  // Both texts decode to a config with nothing set, and loading then fills in most members.
  // Version and the list stay empty, so callers can't rely on either after a load.
  for (std::string text : {"{}", "null"}) {
    writeSettings(text);
    auto config = loadConfig();
    ASSERT_TRUE(config) << text;
    EXPECT_EQ(config->version, "");
    EXPECT_EQ(config->skills.marketplaceDir, ".skills-market");
    EXPECT_EQ(config->paths.cacheDir, "~/.oz/cache");
    EXPECT_EQ(config->network.timeout, 30);
    EXPECT_TRUE(config->autoUpdate.enabled);
    EXPECT_EQ(config->autoUpdate.interval, "daily");
    EXPECT_FALSE(config->marketplaces.has_value());
  }
  // Zero counts as empty, so a timeout of 0 becomes 30, but a retry of -1 is kept. An explicit
  // false survives here beside a given interval, whereas {} yields true.
  writeSettings(
      R"({"network": {"timeout": 0, "retry": -1}, "autoUpdate": {"enabled": false, "interval": "weekly"}})");
  auto config = loadConfig();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->network.timeout, 30);
  EXPECT_EQ(config->network.retry, -1);
  EXPECT_FALSE(config->autoUpdate.enabled);
  EXPECT_EQ(config->autoUpdate.interval, "weekly");
  EXPECT_EQ(test::readText(settingsFile()).find("30"), std::string::npos) << "loading never writes";
}

TEST_F(SettingsTest, ReadsNamesWithoutRegardToCaseLaterWinning) {
  // Both spellings reach the same member, so "b" replaces "a". The unknown member is skipped,
  // nested array included.
  writeSettings(
      R"({"SKILLS": {"MarketplaceDir": "a"}, "skills": {"marketplaceDir": "b"}, "Network": {"Timeout": 5}, "extra": {"x": [1]}})");
  auto config = loadConfig();
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->skills.marketplaceDir, "b");
  EXPECT_EQ(config->network.timeout, 5);
}

TEST_F(SettingsTest, WrongTypesAndBrokenFilesAreErrors) {
  // 9223372036854775808 is one more than the largest int64. An empty file is an error, unlike a
  // missing file or one holding null.
  for (std::string text : {R"({"network": {"timeout": "30"}})", R"({"network": {"timeout": 1.5}})",
                           R"({"network": {"retry": 9223372036854775808}})", R"({"skills": []})",
                           R"({"marketplaces": {}})", "[]", "{", ""}) {
    writeSettings(text);
    EXPECT_FALSE(loadConfig()) << text;
  }
}

TEST(SettingsDecode, WrongTypesNameTheMember) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Messages use the declared member names, so "Network" is reported as Config.network. List
  // elements add no index to the path, and numbers are quoted by value while strings are not.
  for (Case c : {
           Case{R"({"network": {"timeout": "30"}})",
                "string into Config.network.timeout of type int64"},
           Case{R"({"Network": {"retry": 1.5}})",
                "number 1.5 into Config.network.retry of type int64"},
           Case{R"({"skills": {"marketplaceDir": 1}})",
                "number 1 into Config.skills.marketplaceDir of type string"},
           Case{R"({"paths": []})", "array into Config.paths of type object"},
           Case{R"({"autoUpdate": {"enabled": "no"}})",
                "string into Config.autoUpdate.enabled of type bool"},
           Case{R"({"marketplaces": {}})", "object into Config.marketplaces of type []Marketplace"},
           Case{R"({"marketplaces": [{"enabled": 1}]})",
                "number 1 into Config.marketplaces.enabled of type bool"},
           Case{R"({"marketplaces": ["x"]})", "string into Config.marketplaces of type object"},
           Case{R"({"version": false})", "bool into Config.version of type string"},
           Case{"7", "number 7 into Config of type Config"},
       }) {
    auto config = decodeConfig(c.text);
    ASSERT_FALSE(config) << c.text;
    EXPECT_EQ(config.error().message, std::string("json: cannot unmarshal ") + c.error);
  }
}

TEST_F(SettingsTest, SavesTheExactLayout) {
  Config config = defaultConfig();
  config.marketplaces->push_back({"team", "https://example.com/a?x=<1>&y", true});
  ASSERT_TRUE(saveConfig(config));
  EXPECT_EQ(test::readText(settingsFile()),
            "{\n"
            "  \"version\": \"1.0.0\",\n"
            "  \"skills\": {\n"
            "    \"downloadSkillDir\": \"~/.oz/skills\",\n"
            "    \"marketplaceDir\": \".skills-market\"\n"
            "  },\n"
            "  \"paths\": {\n"
            "    \"cacheDir\": \"~/.oz/cache\",\n"
            "    \"tempDir\": \"~/.oz/tmp\"\n"
            "  },\n"
            "  \"network\": {\n"
            "    \"timeout\": 30,\n"
            "    \"retry\": 3\n"
            "  },\n"
            "  \"autoUpdate\": {\n"
            "    \"enabled\": true,\n"
            "    \"interval\": \"daily\"\n"
            "  },\n"
            "  \"marketplaces\": [\n"
            "    {\n"
            "      \"name\": \"team\",\n"
            "      \"source\": \"https://example.com/a?x=\\u003c1\\u003e\\u0026y\",\n"
            "      \"enabled\": true\n"
            "    }\n"
            "  ]\n"
            "}");
  // An absent list is saved as null, not as [], so the difference survives a round trip.
  writeSettings("{}");
  ASSERT_TRUE(saveConfig(*loadConfig()));
  EXPECT_NE(test::readText(settingsFile()).find("\"marketplaces\": null\n}"), std::string::npos);
}

TEST_F(SettingsTest, UpdateConfigWritesNothingWhenTheChangeFails) {
  // The callback's error must stop the update before saving, so not even a file of defaults
  // appears.
  auto failed = updateConfig([](Config&) -> core::Status { return core::failf("no"); });
  ASSERT_FALSE(failed);
  EXPECT_FALSE(test::exists(settingsFile()));
  ASSERT_TRUE(updateConfig([](Config& c) -> core::Status {
    c.paths.tempDir = "/x";
    return {};
  }));
  EXPECT_EQ(loadConfig()->paths.tempDir, "/x");
}

TEST_F(SettingsTest, HomeProblemsFailEveryStateAccess) {
  unsetenv("HOME");
  EXPECT_FALSE(loadConfig());
  setenv("HOME", "", 1);
  EXPECT_FALSE(getConfigDir());
  // HOME has to be valid again, or the next checks would fail because of it and not because a
  // regular file occupies the directory's place.
  setenv("HOME", sb.home.c_str(), 1);
  test::writeText(sb.home + "/.oz", "a file in the way");
  EXPECT_FALSE(loadConfig());
  EXPECT_FALSE(saveConfig(defaultConfig()));
}

TEST_F(SettingsTest, PathExpansionAndTheCompanionDirectory) {
  // Only a leading "~/" is expanded, and the result is then normalised: "~/a//b/../c" ends in
  // /a/c. Other forms come back unchanged, even with ".." inside.
  EXPECT_EQ(expandPath("~/"), sb.home);
  EXPECT_EQ(expandPath("~/a//b/../c"), sb.home + "/a/c");
  EXPECT_EQ(expandPath("./x/../y"), "./x/../y");
  EXPECT_EQ(expandPath("~"), "~");
  EXPECT_EQ(expandPath("~user/x"), "~user/x");

  EXPECT_EQ(resolveDownloadSkillDir("~/.oz/skills"), sb.home + "/.oz/skills");
  test::writeText(sb.home + "/.nuvolan-ai", "");  // a regular file is no companion
  EXPECT_EQ(getNuvolanAiSkillsDir(), "");
  // The regular file must go first, since a directory can't be created over it.
  std::filesystem::remove(sb.home + "/.nuvolan-ai");
  std::filesystem::create_directories(sb.home + "/.nuvolan-ai");
  std::string companion = sb.home + "/.nuvolan-ai/.config/skills";
  EXPECT_EQ(GetDefaultDownloadSkillDir(), companion);
  // The companion directory replaces only the exact default text. A trailing slash is enough to
  // make it an ordinary path, which is expanded as usual.
  EXPECT_EQ(resolveDownloadSkillDir("~/.oz/skills"), companion);
  EXPECT_EQ(resolveDownloadSkillDir("~/.oz/skills/"), sb.home + "/.oz/skills");
  EXPECT_EQ(resolveDownloadSkillDir("/opt/s"), "/opt/s");
}

}  // namespace
}  // namespace oz::state
