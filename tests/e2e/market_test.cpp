// oz market add/list/enable/disable/remove: the list of marketplaces in the settings file.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/oz_test.h"
#include "support/sandbox.h"

namespace oz::test {
namespace {

// The commands are run one after another on a single settings file, and their printed text is
// compared in full or in part. Calls that should succeed go through ok, which checks the status
// and returns the output; calls that should fail go through market, so that the test can examine
// status and error itself. Tests of refused commands read the file before and after, since a
// refusal must leave its bytes alone.
const std::string kDashes(60, '-');

class MarketTest : public OzTest {
 protected:
  // Takes its arguments by value because it puts the word market in front of them, and the caller
  // may still need the original list.
  RunResult market(Args args) const {
    args.insert(args.begin(), "market");
    return sb.oz(args);
  }
  // Hides the ok of the base class: it expects arguments without market and returns the text
  // rather than the whole result. Anything on standard error fails the test, even with status 0.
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
  // The name is the last part of the source exactly as written, so the .git ending stays in it.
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
  // enable accepts the source in place of the name, and the messages repeat whichever was typed.
  EXPECT_EQ(ok({"enable", "https://github.com/user/skills-repo"}),
            "Enabling marketplace: https://github.com/user/skills-repo\n"
            "✓ Enabled marketplace: https://github.com/user/skills-repo\n");

  EXPECT_EQ(ok({"remove", "git@github.com:team/market.git"}),
            "Removing marketplace: git@github.com:team/market.git\n"
            "✓ Removed marketplace: git@github.com:team/market.git\n");
  EXPECT_EQ(ok({"remove", "skills-repo"}),
            "Removing marketplace: skills-repo\n✓ Removed marketplace: skills-repo\n");
  // ends_with also fixes the end of the file: nothing, not even a newline, follows the closing
  // brace.
  EXPECT_TRUE(readText(settingsFile()).ends_with("\"marketplaces\": []\n}"))
      << "an empty list, not null";
  EXPECT_EQ(ok({"list"}),
            "No marketplaces configured\nUse 'oz market add <source>' to add a marketplace\n");
}

TEST_F(MarketTest, SourcesAndNamesAreUnique) {
  ok({"add", "/srv/team-a/skills"});
  const std::string before = readText(settingsFile());
  struct Case {
    Args args;
    std::string err;
  };
  // Trailing slashes do not make a source new. /srv/team-b/skills is a new source, but its derived
  // name, skills, is taken, and asking for that name with --name fails in the same way. A name
  // that is empty or contains a slash or an at sign is refused.
  const std::vector<Case> cases = {
      {{"add", "/srv/team-a/skills"}, "marketplace already exists"},
      {{"add", "/srv/team-a/skills//"}, "marketplace already exists"},
      {{"add", "/srv/team-b/skills"},
       "marketplace name 'skills' is already used by /srv/team-a/skills; choose another with "
       "--name"},
      {{"add", "/srv/team-c/x", "--name", "skills"},
       "marketplace name 'skills' is already used by /srv/team-a/skills; choose another with "
       "--name"},
      {{"add", "/srv/team-c/x", "--name", ""}, "invalid marketplace name ''"},
      {{"add", "/srv/team-c/x", "--name", "a/b"}, "invalid marketplace name 'a/b'"},
      {{"add", "/srv/team-c/x", "--name", "a@b"}, "invalid marketplace name 'a@b'"},
  };
  for (const Case& c : cases) {
    RunResult r = market(c.args);
    EXPECT_EQ(r.exitCode, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
  }
  EXPECT_EQ(readText(settingsFile()), before);

  // The source refused above for its name is accepted once --name gives it a free one.
  EXPECT_EQ(ok({"add", "/srv/team-b/skills", "--name", "team-b"}),
            "Adding marketplace: /srv/team-b/skills\n✓ Added marketplace: team-b\n");
  EXPECT_NE(ok({"list"}).find("  team-b (enabled)\n    Source: /srv/team-b/skills\n"),
            std::string::npos);
}

TEST_F(MarketTest, SettingsWithDuplicateNamesKeepWorking) {
  std::filesystem::create_directories(sb.home + "/.oz");
  // Written by hand because add refuses a second marketplace with the same name.
  writeText(settingsFile(), R"({"marketplaces": [
      {"name": "skills", "source": "/srv/team-a/skills", "enabled": true},
      {"name": "skills", "source": "/srv/team-b/skills", "enabled": true},
      {"name": "other", "source": "/srv/other", "enabled": true}]})");
  // disable changes the first holder of a name; remove drops every one.
  ok({"disable", "skills"});
  EXPECT_EQ(ok({"list"}), "Configured Marketplaces:\n" + kDashes +
                              "\n"
                              "  skills (disabled)\n    Source: /srv/team-a/skills\n\n"
                              "  skills (enabled)\n    Source: /srv/team-b/skills\n\n"
                              "  other (enabled)\n    Source: /srv/other\n\n");
  // Both holders go, the disabled and the enabled one, while other stays.
  ok({"remove", "skills"});
  EXPECT_EQ(ok({"list"}), "Configured Marketplaces:\n" + kDashes +
                              "\n  other (enabled)\n    Source: /srv/other\n\n");
}

TEST_F(MarketTest, UnknownNamesFailAndLeaveTheFileAlone) {
  ok({"add", "/srv/Team"});
  std::string before = readText(settingsFile());
  // Near misses of the stored entry, whose name is Team: another case in the name, another case in
  // the source, and a trailing space. Names and sources must match exactly.
  const std::pair<Args, std::string> cases[] = {
      {{"enable", "team"}, "Enabling marketplace: team\n"},
      {{"disable", "/srv/team"}, "Disabling marketplace: /srv/team\n"},
      {{"remove", "Team "}, "Removing marketplace: Team \n"},
  };
  for (const auto& [args, progress] : cases) {
    RunResult r = market(args);
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(r.exitCode, 1);
    // The progress line is printed before the lookup fails, so it appears on standard output even
    // for an unknown name.
    EXPECT_EQ(r.out, progress);
    EXPECT_EQ(r.err, "Error: marketplace '" + args[1] + "' not found\n");
  }
  EXPECT_EQ(readText(settingsFile()), before);
}

TEST_F(MarketTest, ChangesKeepTheOtherSettings) {
  std::filesystem::create_directories(sb.home + "/.oz");
  // Members a newer oz wrote come back after the known ones, at the level they were found.
  writeText(settingsFile(),
            R"({"network": {"timeout": 7, "proxy": "p"}, "marketplaces": null, "extra": [1]})");
  // A single dot has no last part to serve as a name, so the entry below is called marketplace.
  ok({"add", "."});
  // The whole file is compared. Known members absent from the input are written with defaults,
  // such as retry 3, while timeout keeps its 7 and proxy follows the known members of network.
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
    "retry": 3,
    "proxy": "p"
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
  ],
  "extra": [
    1
  ]
})");
}

TEST_F(MarketTest, ProgressComesBeforeTheErrorOfADamagedFile) {
  std::filesystem::create_directories(sb.home + "/.oz");
  writeText(settingsFile(), "[1, 2");
  // One stream for both, as a terminal shows them.
  RunResult r = sb.run({"sh", "-c", "\"$0\" market add /srv/x 2>&1", OZ_BINARY});
  EXPECT_EQ(r.exitCode, 1);
  // In the merged stream the order is visible: progress text still held in a buffer when the error
  // is written would come out second and fail this check.
  EXPECT_TRUE(r.out.starts_with("Adding marketplace: /srv/x\nError: ")) << r.out;
  // A file that cannot be parsed is left as it was, not replaced by fresh settings.
  EXPECT_EQ(readText(settingsFile()), "[1, 2");
}

}  // namespace
}  // namespace oz::test
