// oz config get/set/list/reset against a real settings file.
#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "support/oz_test.h"
#include "support/sandbox.h"

namespace oz::test {
namespace {

// Compared byte for byte with the file oz writes, so key order, the two-space indentation and the
// missing newline at the end all count. Several tests build their expected file by replacing a
// piece of this text, and rely on "30" and "[]" each occurring once.
const std::string kDefaults = R"({
  "version": "1.0.0",
  "skills": {
    "downloadSkillDir": "~/.oz/skills",
    "marketplaceDir": ".skills-market"
  },
  "paths": {
    "cacheDir": "~/.oz/cache",
    "tempDir": "~/.oz/tmp"
  },
  "network": {
    "timeout": 30,
    "retry": 3
  },
  "autoUpdate": {
    "enabled": true,
    "interval": "daily"
  },
  "marketplaces": []
})";

// The ok declared here hides an inherited function of that name, so within these tests a call also
// demands an empty standard error and gives back the output.
class ConfigTest : public OzTest {
 protected:
  // Writes the file directly, so a test can start from content that config set would refuse, such
  // as a timeout of 0 or broken JSON. The directory is created first because a new sandbox has no
  // ~/.oz yet.
  void writeSettings(const std::string& text) const {
    std::filesystem::create_directories(sb.home + "/.oz");
    writeText(settingsFile(), text);
  }
  // Runs oz and expects it to succeed, returning its standard output.
  std::string ok(const Args& args) const {
    RunResult r = sb.oz(args);
    // EXPECT, not ASSERT: a function that returns a value cannot use ASSERT, so after a failure
    // the test goes on with whatever was printed.
    EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(args) << ": " << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }
};

TEST_F(ConfigTest, GetPrintsValuesAsJson) {
  // Zero and -1 are treated differently: a timeout of 0 reads as unset and gives the default 30,
  // while a retry of -1 is a real value and comes back unchanged.
  writeSettings(
      R"({"network": {"timeout": 0, "retry": -1}, "marketplaces": [{"name": "a<b", "source": "s", "enabled": true}]})");
  EXPECT_EQ(ok({"config", "get", "network.timeout"}), "30\n") << "the filled default";
  EXPECT_EQ(ok({"config", "get", "network.retry"}), "-1\n");
  EXPECT_EQ(ok({"config", "get", "version"}), "\"\"\n") << "a file without version keeps it empty";
  EXPECT_EQ(ok({"config", "get", "autoUpdate.enabled"}), "true\n");
  // The file has no skills section, so the whole object comes from the defaults.
  EXPECT_EQ(ok({"config", "get", "skills"}),
            "{\n  \"downloadSkillDir\": \"~/.oz/skills\",\n  \"marketplaceDir\": "
            "\".skills-market\"\n}\n");
  EXPECT_EQ(ok({"config", "get", "marketplaces"}),
            "[\n  {\n    \"name\": \"a\\u003cb\",\n    \"source\": \"s\",\n    \"enabled\": true\n "
            " }\n]\n");

  // No file and a file without the key are different cases. Without a file the full defaults
  // apply, with version "1.0.0" and an empty list; with "{}" the version is empty, as above, and
  // the list is null.
  std::filesystem::remove(settingsFile());
  EXPECT_EQ(ok({"config", "get", "version"}), "\"1.0.0\"\n");
  EXPECT_EQ(ok({"config", "get", "marketplaces"}), "[]\n");
  writeSettings("{}");
  EXPECT_EQ(ok({"config", "get", "marketplaces"}), "null\n");
  EXPECT_EQ(ok({"config", "get"}), ok({"config", "list"})) << "no key lists everything";
  EXPECT_EQ(readText(settingsFile()), "{}") << "reading never writes";
}

TEST_F(ConfigTest, GetRejectsUnknownAndNestedKeys) {
  // Keys are case-sensitive. An unknown section is reported by its own name, "bogus" for
  // "bogus.x", but an unknown key in a known section by the full path. Going below a plain value
  // or into the list reports the part that could not be reached, so "marketplaces.0" names "0".
  const std::pair<std::string, std::string> cases[] = {
      {"Skills", "unknown config key: Skills"},
      {"bogus.x", "unknown config key: bogus"},
      {"skills.", "unknown config key: skills."},
      {"skills.DownloadSkillDir", "unknown config key: skills.DownloadSkillDir"},
      {"paths.x", "unknown config key: paths.x"},
      {"network.x", "unknown config key: network.x"},
      {"autoUpdate.x", "unknown config key: autoUpdate.x"},
      {"network.timeout.x", "cannot access nested key: x"},
      {"version.x", "cannot access nested key: x"},
      {"marketplaces.0", "cannot access nested key: 0"},
  };
  for (const auto& [key, message] : cases) {
    RunResult r = sb.oz({"config", "get", key});
    EXPECT_EQ(r.exitCode, 1) << key;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + message + "\n");
  }
}

TEST_F(ConfigTest, TheFallbackDirectoryShowsWhereSkillsReallyGo) {
  std::filesystem::create_directories(sb.home + "/.nuvolan-ai");
  std::string companion = sb.home + "/.nuvolan-ai/.config/skills";
  // The file holds exactly the default string, and the companion folder exists. In that case
  // skills go to the companion folder, so the stored value is printed first and the real directory
  // on a second line.
  writeSettings(R"({"skills": {"downloadSkillDir": "~/.oz/skills"}})");
  EXPECT_EQ(ok({"config", "get", "skills.downloadSkillDir"}),
            "\"~/.oz/skills\"\n(resolved: " + companion + ")\n");
  EXPECT_NE(ok({"config", "list"})
                .find("  downloadSkillDir:    ~/.oz/skills\n  (resolved:           " + companion +
                      ")\n  marketplaceDir: .skills-market\n"),
            std::string::npos);

  // A value the user chose is used as it is, so there is nothing to resolve.
  writeSettings(R"({"skills": {"downloadSkillDir": "~/.oz/skills/"}})");
  EXPECT_EQ(ok({"config", "get", "skills.downloadSkillDir"}), "\"~/.oz/skills/\"\n");
  // Without a file the default already is the companion folder.
  std::filesystem::remove(settingsFile());
  EXPECT_EQ(ok({"config", "get", "skills.downloadSkillDir"}), "\"" + companion + "\"\n");
}

TEST_F(ConfigTest, ListShowsEverySetting) {
  // The skills, paths and network sections are left out on purpose, so the listing must fill them
  // with defaults beside the values that are set.
  writeSettings(R"({"marketplaces": [{"name": "team", "source": "https://x/team", "enabled": true},
                                      {"name": "old", "source": "/srv/old", "enabled": false}],
                    "autoUpdate": {"enabled": false, "interval": "weekly"}})");
  // Marketplaces keep the order of the file, and a disabled one is listed too, with its enabled
  // state in brackets.
  EXPECT_EQ(ok({"config", "list"}),
            "Current Configuration:\n" + std::string(60, '=') +
                "\n\n[skills]\n"
                "  downloadSkillDir:    ~/.oz/skills\n"
                "  marketplaceDir: .skills-market\n\n"
                "[paths]\n  cacheDir: ~/.oz/cache\n  tempDir:  ~/.oz/tmp\n\n"
                "[network]\n  timeout: 30\n  retry:   3\n\n"
                "[autoUpdate]\n  enabled:  false\n  interval: weekly\n\n"
                "[marketplaces]\n"
                "  - team: https://x/team (true)\n"
                "  - old: /srv/old (false)\n");
  std::filesystem::remove(settingsFile());
  // Checking the end of the output is enough here: an empty list must show a placeholder and not a
  // bare heading.
  EXPECT_TRUE(ok({"config", "list"}).ends_with("[marketplaces]\n  (none)\n"));
}

TEST_F(ConfigTest, FirstSetWritesTheWholeFile) {
  // The sandbox has no settings file yet, so this one change must create it with the other
  // defaults written out as well.
  EXPECT_EQ(ok({"config", "set", "network.timeout", "60"}), "✓ Set network.timeout = 60\n");
  std::string expected = kDefaults;
  // The first "30" in the text is the timeout, so this swaps those two characters and leaves the
  // rest of the file as it was.
  expected.replace(expected.find("30"), 2, "60");
  EXPECT_EQ(readText(settingsFile()), expected);
}

TEST_F(ConfigTest, SetStoresEachKindOfValue) {
  struct Case {
    Args set;
    std::string printed;  // after "✓ Set "
    std::string key;      // to read back
    std::string stored;   // as `config get` prints it
  };
  // The confirmation repeats the text given, less one pair of surrounding quotes, while the file
  // holds the converted value: "007" is echoed as 007 but stored as 7, and "0" becomes false. In a
  // key of three parts the first and last decide, so skills.extra.marketplaceDir sets
  // skills.marketplaceDir. The value -1 is accepted without a "--" before it, although it starts
  // like a flag.
  const Case cases[] = {
      {{"skills.downloadSkillDir", "/my/skills"},
       "skills.downloadSkillDir = /my/skills",
       "skills.downloadSkillDir",
       "\"/my/skills\""},
      {{"skills.extra.marketplaceDir", ".market"},
       "skills.extra.marketplaceDir = .market",
       "skills.marketplaceDir",
       "\".market\""},
      {{"paths.cacheDir", "\"/c d\""}, "paths.cacheDir = /c d", "paths.cacheDir", "\"/c d\""},
      {{"paths.tempDir", "'/t'"}, "paths.tempDir = /t", "paths.tempDir", "\"/t\""},
      {{"autoUpdate.interval", "36h"},
       "autoUpdate.interval = 36h",
       "autoUpdate.interval",
       "\"36h\""},
      {{"autoUpdate.interval", "weekly"},
       "autoUpdate.interval = weekly",
       "autoUpdate.interval",
       "\"weekly\""},
      {{"network.timeout", "007"}, "network.timeout = 007", "network.timeout", "7"},
      {{"network.retry", "-1"}, "network.retry = -1", "network.retry", "-1"},
      {{"autoUpdate.enabled", "0"}, "autoUpdate.enabled = 0", "autoUpdate.enabled", "false"},
      {{"autoUpdate.enabled", "1"}, "autoUpdate.enabled = 1", "autoUpdate.enabled", "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.set));
    Args args = {"config", "set"};
    args.insert(args.end(), c.set.begin(), c.set.end());
    EXPECT_EQ(ok(args), "✓ Set " + c.printed + "\n");
    // Read back at once, because the cases share one file and later ones overwrite earlier ones:
    // the interval is "36h" first and then "weekly".
    EXPECT_EQ(ok({"config", "get", c.key}), c.stored + "\n");
  }
}

TEST_F(ConfigTest, SetRefusesValuesTheSettingCannotHold) {
  const std::string number = "(a whole number of 1 or more is expected)";
  const std::string retry = "(a whole number of 1 or more, or -1 for none, is expected)";
  const std::string flag = "(true or false is expected)";
  const std::string schedule =
      "(hourly, daily, weekly, monthly or a number followed by h or d is expected)";
  // Numbers must be digits throughout, with no plus sign, space or trailing text, and the one of
  // twenty digits is too large even for 64 bits. Quotes are not stripped from an interval as they
  // are from a path, so "\"weekly\"" is refused. "0d" fails for its zero, "h" for its missing
  // number and "12m" for its unit.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"network.timeout", "abc", number},
      {"network.timeout", "0", number},
      {"network.timeout", "-5", number},
      {"network.timeout", "+5", number},
      {"network.timeout", " 5", number},
      {"network.timeout", "12abc", number},
      {"network.timeout", "99999999999999999999", number},
      {"network.retry", "0", retry},
      {"network.retry", "-2", retry},
      {"network.retry", "abc", retry},
      {"autoUpdate.enabled", "maybe", flag},
      {"autoUpdate.enabled", "TRUE", flag},
      {"autoUpdate.enabled", "yes", flag},
      {"autoUpdate.interval", "\"weekly\"", schedule},
      {"autoUpdate.interval", "0d", schedule},
      {"autoUpdate.interval", "h", schedule},
      {"autoUpdate.interval", "12m", schedule},
      {"autoUpdate.interval", "Daily", schedule},
  };
  // Starting from known text lets one comparison after the loop cover all the refused values.
  writeSettings(kDefaults);
  for (const auto& [key, value, expected] : cases) {
    RunResult r = sb.oz({"config", "set", key, value});
    SCOPED_TRACE(key + " " + value);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // The message repeats the value as typed, then says what would be accepted.
    EXPECT_EQ(r.err, "Error: invalid value for " + key + ": " + value + " " + expected + "\n");
  }
  EXPECT_EQ(readText(settingsFile()), kDefaults) << "nothing is written on error";
}

TEST_F(ConfigTest, SetRejectsBadKeysAndWritesNothing) {
  // An empty value counts as a missing one. A key without a dot fails on its format, and an
  // unknown section is reported before its key is looked at. "version" is a single value and not a
  // section, so "version.x" fails as an unknown section.
  const std::pair<Args, std::string> cases[] = {
      {{"skills.downloadSkillDir"}, "key and value are required"},
      {{"skills.downloadSkillDir", ""}, "key and value are required"},
      {{}, "key and value are required"},
      {{"skills", "x"}, "invalid key format. use: section.key (e.g., skills.downloadSkillDir)"},
      {{"bogus.x", "1"}, "unknown section: bogus"},
      {{"Skills.marketplaceDir", "1"}, "unknown section: Skills"},
      {{"skills.x", "1"}, "unknown key: skills.x"},
      {{"paths.x", "1"}, "unknown key: paths.x"},
      {{"network.x", "1"}, "unknown key: network.x"},
      {{"autoUpdate.x", "1"}, "unknown key: autoUpdate.x"},
      {{"version.x", "2"}, "unknown section: version"},
  };
  for (const auto& [tail, message] : cases) {
    Args args = {"config", "set"};
    args.insert(args.end(), tail.begin(), tail.end());
    RunResult r = sb.oz(args);
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + message + "\n");
  }
  // A successful first set would have created the file with all the defaults, so its absence shows
  // that each of these stopped before saving.
  EXPECT_FALSE(exists(settingsFile()));
}

TEST_F(ConfigTest, ResetRestoresDefaultsButKeepsMarketplaces) {
  ok({"market", "add", "https://example.com/team/skills"});
  // The name "skills" was not given: it is the last segment of the URL added above. Disabling it
  // gives the entry a state other than the one it was added with, so the test can see that reset
  // keeps that too.
  ok({"market", "disable", "skills"});
  ok({"config", "set", "network.timeout", "99"});
  ok({"config", "set", "skills.downloadSkillDir", "/elsewhere"});
  EXPECT_EQ(ok({"config", "reset"}), "✓ Configuration reset to default\n");
  std::string expected = kDefaults;
  // "[]" occurs once in the defaults, as the marketplace list, so the entry goes exactly there.
  // The timeout and the directory set above must be back at their defaults.
  expected.replace(expected.find("[]"), 2,
                   "[\n    {\n      \"name\": \"skills\",\n      \"source\": "
                   "\"https://example.com/team/skills\",\n"
                   "      \"enabled\": false\n    }\n  ]");
  EXPECT_EQ(readText(settingsFile()), expected);

  // A list that was never written becomes an empty one.
  writeSettings(R"({"network": {"timeout": 5}})");
  ok({"config", "reset"});
  // The version is restored as well: the file written above has none, and the result must contain
  // "1.0.0".
  EXPECT_EQ(readText(settingsFile()), kDefaults);
}

TEST_F(ConfigTest, ResetKeepsTheAgentsAndWhatItDoesNotKnow) {
  // Mixes a known setting, timeout, with an unknown one in the same section, proxy, and adds an
  // unknown key at the top level. Reset must bring back the first and carry the others over.
  writeSettings(
      R"({"network": {"timeout": 5, "proxy": "p"}, "agents": [{"name": "claude", "dir": "/a", "mode": "link"}], "extra": 1})");
  ok({"config", "reset"});
  std::string expected = kDefaults;
  // 15 is the length of the text searched for, its newline included. The unknown key follows the
  // known ones of its section, so the retry line gains a comma.
  expected.replace(expected.find("    \"retry\": 3\n"), 15,
                   "    \"retry\": 3,\n    \"proxy\": \"p\"\n");
  // The inner closing braces are indented, so the last newline directly followed by "}" is the end
  // of the whole object. The agents and the unknown key go in just before it, after marketplaces.
  expected.replace(
      expected.rfind("\n}"), 2,
      ",\n  \"agents\": [\n    {\n      \"name\": \"claude\",\n      \"dir\": \"/a\",\n"
      "      \"mode\": \"link\"\n    }\n  ],\n  \"extra\": 1\n}");
  EXPECT_EQ(readText(settingsFile()), expected);
}

TEST_F(ConfigTest, DamagedSettingsFailEveryCommandButReset) {
  // Two kinds of damage: JSON that breaks off in the middle, and well-formed JSON with a string
  // where a number belongs.
  for (std::string damaged :
       {std::string("{\"skills\": "), std::string(R"({"network": {"timeout": "30"}})")}) {
    writeSettings(damaged);
    // Reading and writing commands are both here, and the market ones too, since they use the same
    // settings file.
    for (Args args : {Args{"config", "get", "version"}, Args{"config", "set", "network.retry", "1"},
                      Args{"config", "list"}, Args{"market", "list"}, Args{"market", "add", "x"},
                      Args{"market", "remove", "x"}}) {
      RunResult r = sb.oz(args);
      SCOPED_TRACE(::testing::PrintToString(args));
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
      // Exactly one newline means the error is a single line.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      // A command that cannot read the file must leave it as it is; otherwise a set or an add
      // would replace the user's settings with defaults.
      EXPECT_EQ(readText(settingsFile()), damaged);
    }
    // Reset has to work without a readable file, as it is the way out of this state. Nothing here
    // is worth keeping, so the result is the plain defaults.
    EXPECT_EQ(ok({"config", "reset"}), "✓ Configuration reset to default\n");
    EXPECT_EQ(readText(settingsFile()), kDefaults);
  }
}

TEST_F(ConfigTest, AnOzFileInHomeFailsStateAccessClearly) {
  // With a regular file in its place, the ~/.oz directory can be neither read nor created, so even
  // reset has to fail here, unlike in the test above.
  writeText(sb.home + "/.oz", "not a directory");
  for (Args args : {Args{"config", "list"}, Args{"config", "reset"},
                    Args{"config", "set", "network.retry", "1"}, Args{"market", "list"}}) {
    RunResult r = sb.oz(args);
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(r.exitCode, 1);
    // Only the path is required in the message, not its exact wording.
    EXPECT_NE(r.err.find(".oz"), std::string::npos) << r.err;
  }
  // The file in the way must survive: no command may delete or overwrite it to make room for the
  // directory.
  EXPECT_EQ(readText(sb.home + "/.oz"), "not a directory");
}

}  // namespace
}  // namespace oz::test
