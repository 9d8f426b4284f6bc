// oz market add/list/enable/disable/remove: the list of marketplaces in the settings file.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/oz_test.h"
#include "support/sandbox.h"

namespace oz::test {
namespace {

const std::string kDashes(60, '-');

class MarketTest : public OzTest {
 protected:
  RunResult market(Args args) const {
    args.insert(args.begin(), "market");
    return sb.oz(args);
  }
  std::string ok(const Args& args) const {
    RunResult r = market(args);
    EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(args) << ": " << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }
};

TEST_F(MarketTest, AddListEnableDisableRemove) {
  EXPECT_EQ(ok({"list"}),
            "No marketplaces configured\nUse 'oz market add <source>' to add a marketplace\n");
  EXPECT_FALSE(exists(settingsFile())) << "listing writes nothing";

  EXPECT_EQ(ok({"add", "https://github.com/user/skills-repo"}),
            "Adding marketplace: https://github.com/user/skills-repo\n✓ Added marketplace: "
            "skills-repo\n");
  EXPECT_EQ(
      ok({"add", "git@github.com:team/market.git"}),
      "Adding marketplace: git@github.com:team/market.git\n✓ Added marketplace: market.git\n");
  EXPECT_EQ(ok({"list"}),
            "Configured Marketplaces:\n" + kDashes +
                "\n"
                "  skills-repo (enabled)\n    Source: https://github.com/user/skills-repo\n\n"
                "  market.git (enabled)\n    Source: git@github.com:team/market.git\n\n");

  EXPECT_EQ(ok({"disable", "skills-repo"}),
            "Disabling marketplace: skills-repo\n✓ Disabled marketplace: skills-repo\n");
  EXPECT_NE(ok({"list"}).find("  skills-repo (disabled)\n"), std::string::npos);
  EXPECT_EQ(ok({"disable", "skills-repo"}),
            "Disabling marketplace: skills-repo\n✓ Disabled marketplace: skills-repo\n")
      << "disabling twice is fine";
  EXPECT_EQ(ok({"enable", "https://github.com/user/skills-repo"}),
            "Enabling marketplace: https://github.com/user/skills-repo\n"
            "✓ Enabled marketplace: https://github.com/user/skills-repo\n");

  EXPECT_EQ(ok({"remove", "git@github.com:team/market.git"}),
            "Removing marketplace: git@github.com:team/market.git\n"
            "✓ Removed marketplace: git@github.com:team/market.git\n");
  EXPECT_EQ(ok({"remove", "skills-repo"}),
            "Removing marketplace: skills-repo\n✓ Removed marketplace: skills-repo\n");
  EXPECT_TRUE(readText(settingsFile()).ends_with("\"marketplaces\": []\n}"))
      << "an empty list, not null";
  EXPECT_EQ(ok({"list"}),
            "No marketplaces configured\nUse 'oz market add <source>' to add a marketplace\n");
}

TEST_F(MarketTest, SourcesAreUniqueAsTypedNamesAreNot) {
  ok({"add", "/srv/team-a/skills"});
  RunResult again = market({"add", "/srv/team-a/skills"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.out, "Adding marketplace: /srv/team-a/skills\n");
  EXPECT_EQ(again.err, "Error: marketplace already exists\n");
  EXPECT_EQ(ok({"add", "/srv/team-a/skills/"}),
            "Adding marketplace: /srv/team-a/skills/\n✓ Added marketplace: skills\n");
  ok({"add", "/srv/team-b/skills"});

  // disable changes the first holder of a name; remove drops every one.
  ok({"disable", "skills"});
  EXPECT_EQ(ok({"list"}), "Configured Marketplaces:\n" + kDashes +
                              "\n"
                              "  skills (disabled)\n    Source: /srv/team-a/skills\n\n"
                              "  skills (enabled)\n    Source: /srv/team-a/skills/\n\n"
                              "  skills (enabled)\n    Source: /srv/team-b/skills\n\n");
  ok({"add", "/srv/other"});
  ok({"remove", "skills"});
  EXPECT_EQ(ok({"list"}), "Configured Marketplaces:\n" + kDashes +
                              "\n  other (enabled)\n    Source: /srv/other\n\n");
}

TEST_F(MarketTest, UnknownNamesFailAndLeaveTheFileAlone) {
  ok({"add", "/srv/Team"});
  std::string before = readText(settingsFile());
  const std::pair<Args, std::string> cases[] = {
      {{"enable", "team"}, "Enabling marketplace: team\n"},
      {{"disable", "/srv/team"}, "Disabling marketplace: /srv/team\n"},
      {{"remove", "Team "}, "Removing marketplace: Team \n"},
  };
  for (const auto& [args, progress] : cases) {
    RunResult r = market(args);
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, progress);
    EXPECT_EQ(r.err, "Error: marketplace '" + args[1] + "' not found\n");
  }
  EXPECT_EQ(readText(settingsFile()), before);
}

TEST_F(MarketTest, ChangesKeepTheOtherSettings) {
  std::filesystem::create_directories(sb.home + "/.oz");
  writeText(settingsFile(), R"({"network": {"timeout": 7}, "marketplaces": null, "extra": 1})");
  ok({"add", "."});
  EXPECT_EQ(readText(settingsFile()), R"({
  "version": "",
  "skills": {
    "downloadSkillDir": "~/.oz/skills",
    "marketplaceDir": ".skills-market"
  },
  "paths": {
    "cacheDir": "~/.oz/cache",
    "tempDir": "~/.oz/tmp"
  },
  "network": {
    "timeout": 7,
    "retry": 3
  },
  "autoUpdate": {
    "enabled": true,
    "interval": "daily"
  },
  "marketplaces": [
    {
      "name": "marketplace",
      "source": ".",
      "enabled": true
    }
  ]
})");
}

TEST_F(MarketTest, ProgressComesBeforeTheErrorOfADamagedFile) {
  std::filesystem::create_directories(sb.home + "/.oz");
  writeText(settingsFile(), "[1, 2");
  // One stream for both, as a terminal shows them.
  RunResult r = sb.run({"sh", "-c", "\"$0\" market add /srv/x 2>&1", OZ_BINARY});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.starts_with("Adding marketplace: /srv/x\nError: ")) << r.out;
  EXPECT_EQ(readText(settingsFile()), "[1, 2");
}

}  // namespace
}  // namespace oz::test
