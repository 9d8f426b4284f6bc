// The command line as users meet it: help pages, version, where flags may go, the argument
// checks and usage errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "cli/texts.h"
#include "core/text.h"
#include "support/sandbox.h"

namespace oz::test {
namespace {

using Args = std::vector<std::string>;

// A heading starts in column zero and ends with a colon, so an indented option or command line is
// never one. The empty check comes first because line[0] and back() need at least one character.
bool isHeading(const std::string& line) {
  return !line.empty() && line[0] != ' ' && line.back() == ':';
}

// Keeps the page's order and any repeats, so comparing the result with a full list also fails on a
// section that is extra, doubled or out of place.
std::vector<std::string> headings(const std::string& page) {
  std::vector<std::string> found;
  for (const std::string& line : core::split(page, "\n")) {
    if (isHeading(line)) found.push_back(line);
  }
  return found;
}

// The body of a section up to the next heading, with the page's indentation taken off again.
std::string section(const std::string& page, const std::string& heading) {
  std::vector<std::string> lines = core::split(page, "\n");
  auto it = std::ranges::find(lines, heading);
  // A missing section gives a marker naming the heading instead of an empty string, so a failed
  // comparison says what was not found. It also cannot pass for a section that is present but
  // empty.
  if (it == lines.end()) return "<no " + heading + ">";
  std::string body;
  for (++it; it != lines.end() && !isHeading(*it); ++it) {
    // Takes off exactly three spaces and leaves deeper indentation in place: a line with five
    // leading spaces keeps two. Lines with fewer than three, blank ones among them, are copied as
    // they are.
    body += it->starts_with("   ") ? it->substr(3) : *it;
    // Also adds a newline after the last line; the loop below strips it together with the blank
    // lines before the next heading, so callers compare against text without a trailing newline.
    body += '\n';
  }
  while (body.ends_with("\n")) body.pop_back();
  return body;
}

// googletest builds a new fixture for each test, so each gets its own Sandbox. The checks that
// ~/.oz does not exist rely on that: they cover just the runs made in the same test.
class CliTest : public ::testing::Test {
 protected:
  Sandbox sb;
};

TEST_F(CliTest, RootHelpHasEverySectionInOrder) {
  RunResult help = sb.oz({"--help"});
  ASSERT_EQ(help.exitCode, 0) << help.err;
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(headings(help.out),
            (Args{"NAME:", "USAGE:", "VERSION:", "DESCRIPTION:", "COMMANDS:", "GLOBAL OPTIONS:"}));
  EXPECT_EQ(section(help.out, "NAME:"), "oz - oz - AI Agent 技能管理工具");
  EXPECT_EQ(section(help.out, "VERSION:"), "0.1.10-alpha");
  // The companion folder of the next test does not exist here, so the description names the
  // default directory, in its "~" form.
  EXPECT_EQ(section(help.out, "DESCRIPTION:"), cli::getConfigDescription("~/.oz/skills"));

  std::vector<std::string> listed;
  for (const std::string& line : core::split(section(help.out, "COMMANDS:"), "\n")) {
    // Two spaces end the name column, so "install     ..." gives "install" while "help, h", with
    // its single space, stays whole. A line without two spaces in a row is kept entire.
    listed.push_back(line.substr(0, line.find("  ")));
  }
  EXPECT_EQ(listed, (Args{"init", "publish", "install", "update", "outdated", "search", "list",
                          "uninstall", "pin", "doctor", "market", "agent", "lock", "verify",
                          "validate", "config", "completion", "help, h"}));
  // Pins the column width as well as the text: "completion" has 10 letters and two spaces follow,
  // so the 7 letters of "install" need five. A longer command name would shift this line.
  EXPECT_NE(help.out.find("   install     从远程仓库或市场安装技能\n"), std::string::npos);
  EXPECT_NE(section(help.out, "GLOBAL OPTIONS:").find("--version, -v"), std::string::npos);

  // No arguments at all counts as asking for help, and each form must give the same bytes as
  // --help.
  for (Args args : {Args{}, Args{"-h"}, Args{"help"}, Args{"h"}}) {
    RunResult again = sb.oz(args);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, help.out) << ::testing::PrintToString(args);
  }
  EXPECT_FALSE(exists(sb.home + "/.oz")) << "help touches no state";
}

TEST_F(CliTest, RootDescriptionNamesTheCompanionFolderWhenItExists) {
  // The folder alone is enough: the .config/skills below it is not created, yet the description
  // must name it, here as an absolute path.
  std::filesystem::create_directories(sb.home + "/.nuvolan-ai");
  EXPECT_EQ(section(sb.oz({"--help"}).out, "DESCRIPTION:"),
            cli::getConfigDescription(sb.home + "/.nuvolan-ai/.config/skills"));
}

TEST_F(CliTest, EveryCommandHasItsHelpPageFromTheTable) {
  // The table drives the test, so a command added to it is checked with no change here. A path
  // such as "config set" is split into separate arguments, as a shell would pass them.
  for (const cli::CommandText& text : cli::commandTexts()) {
    Args path = core::split(text.path, " ");
    Args args = path;
    args.push_back("--help");
    RunResult help = sb.oz(args);
    SCOPED_TRACE(std::string(text.path));
    ASSERT_EQ(help.exitCode, 0) << help.err;
    EXPECT_EQ(section(help.out, "NAME:"), fmt::format("oz {} - {}", text.path, text.usage));
    // The groups are listed by hand: a new command with subcommands has to be added here, or its
    // COMMANDS section makes the heading comparison fail.
    bool group = text.path == "market" || text.path == "agent" || text.path == "config";
    Args expected = {"NAME:", "USAGE:"};
    if (!text.description.empty()) expected.push_back("DESCRIPTION:");
    if (group) expected.push_back("COMMANDS:");
    // Expected even for a command with no row in flagTexts(). The pushes follow the order of the
    // page, since the lists are compared element by element.
    expected.push_back("OPTIONS:");
    EXPECT_EQ(headings(help.out), expected);
    if (!text.description.empty()) {
      EXPECT_EQ(section(help.out, "DESCRIPTION:"), text.description);
    }
    for (const cli::FlagText& flag : cli::flagTexts()) {
      if (flag.command != text.path) continue;
      // A flag that takes a value shows as "--dir value", a boolean one as "--unpin" alone. The
      // spaces searched for around the entry keep a longer flag with the same beginning from
      // matching.
      std::string entry = fmt::format("--{}{}", flag.name, flag.boolean ? "" : " value");
      EXPECT_NE(help.out.find("   " + entry + "  "), std::string::npos) << entry;
      EXPECT_NE(help.out.find(std::string(flag.usage) + "\n"), std::string::npos) << entry;
    }
  }
  EXPECT_FALSE(exists(sb.home + "/.oz")) << "no help page ran an operation";
}

TEST_F(CliTest, HelpIsTheSamePageWhicheverWayItIsAskedFor) {
  // One leaf, one group and one leaf inside a group.
  for (Args path : {Args{"install"}, Args{"market"}, Args{"config", "set"}}) {
    SCOPED_TRACE(::testing::PrintToString(path));
    Args args = path;
    args.push_back("--help");
    std::string page = sb.oz(args).out;
    // Without this, the comparisons below would also pass if all the forms printed the same wrong
    // thing, such as nothing.
    ASSERT_TRUE(page.starts_with("NAME:\n")) << page;
    args.back() = "-h";
    EXPECT_EQ(sb.oz(args).out, page);
    // Puts the word in front: {"config", "set"} becomes "help config set", which must match
    // "config set --help".
    Args viaHelp = {"help"};
    viaHelp.insert(viaHelp.end(), path.begin(), path.end());
    EXPECT_EQ(sb.oz(viaHelp).out, page);
  }
  // A leaf shows its help for a first argument "help" or "h" and does nothing else; only a group
  // has a real help subcommand.
  const std::pair<Args, Args> leaves[] = {
      {{"market", "add", "help"}, {"market", "add", "--help"}},
      {{"market", "add", "h", "x"}, {"market", "add", "--help"}},
      {{"uninstall", "help"}, {"uninstall", "--help"}},
  };
  for (const auto& [args, asked] : leaves) {
    RunResult r = sb.oz(args);
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, sb.oz(asked).out);
  }
  EXPECT_FALSE(exists(sb.home + "/.oz/settings.json")) << "market add help added nothing";
  // At a group the word is a subcommand, so a command name may follow it. "config h" gives what
  // "config" alone gives.
  EXPECT_EQ(sb.oz({"market", "help", "add"}).out, sb.oz({"market", "add", "--help"}).out);
  EXPECT_EQ(sb.oz({"config", "h"}).out, sb.oz({"config"}).out);
}

TEST_F(CliTest, ConfigHelpShowsTheWholeSettingsReference) {
  RunResult help = sb.oz({"config", "--help"});
  EXPECT_EQ(section(help.out, "DESCRIPTION:"), cli::configReferenceText());
  // The line above compares the page with the text it is built from, so a changed text would still
  // pass there. The fixed size catches that and must be updated with any edit that alters the
  // length. It counts bytes, not characters.
  EXPECT_EQ(section(help.out, "DESCRIPTION:").size(), 2575u);
  EXPECT_NE(help.out.find("COMMANDS:\n   get      获取配置值\n   set      设置配置值\n   list     "
                          "列出所有配置及当前值\n   reset    重置为默认配置\n   help, h "),
            std::string::npos);
}

TEST_F(CliTest, VersionFlagBelongsToTheRootOnly) {
  for (Args args : {Args{"--version"}, Args{"-v"}}) {
    RunResult r = sb.oz(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "oz version 0.1.10-alpha\n");
    EXPECT_EQ(r.err, "");
  }
  // install's own --version takes a value and reaches the command.
  RunResult install = sb.oz({"install", "my-skill", "--version", "v1.0.0"});
  EXPECT_EQ(install.out, "");
  // With no marketplace configured the command stops with its own error, which shows that the root
  // did not take --version and print the oz version.
  EXPECT_EQ(install.err, "Error: 未配置任何 marketplace，请使用 'oz market add <repo>' 添加市场\n");
  // Below the root, -v is refused rather than answered with the version.
  EXPECT_EQ(sb.oz({"market", "list", "-v"}).exitCode, 1);
}

TEST_F(CliTest, ArgumentChecksFailBeforeAnythingRuns) {
  // An empty string counts as missing, after "--" too, and a flag's value is not taken for the
  // argument: "--dir /tmp/x" leaves init without a name.
  const std::pair<Args, std::string> cases[] = {
      {{"init"}, "技能名称不能为空"},
      {{"init", "--dir", "/tmp/x"}, "技能名称不能为空"},
      {{"uninstall"}, "技能名称不能为空"},
      {{"uninstall", ""}, "技能名称不能为空"},
      {{"pin", "--unpin"}, "技能名称不能为空"},
      {{"publish", "--dir", "."}, "仓库地址不能为空"},
      {{"market", "add"}, "市场源地址不能为空"},
      {{"market", "enable"}, "市场名称不能为空"},
      {{"market", "disable"}, "市场名称不能为空"},
      {{"market", "remove", "--", ""}, "市场名称不能为空"},
  };
  for (const auto& [args, message] : cases) {
    RunResult r = sb.oz(args);
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(r.exitCode, 1);
    // Commands announce their work on standard output, as in "Uninstalling: doctor", so nothing
    // may appear there when the check stops them first.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + message + "\n");
  }
  EXPECT_FALSE(exists(sb.home + "/.oz"));
}

TEST_F(CliTest, FlagsMayComeBeforeOrAfterTheArgument) {
  // Covers both spellings of a value, "--dir x" and "--dir=x". Each run writes to its own
  // directory, so the files below show which of them worked.
  for (Args args : {Args{"init", "my-skill", "--dir", sb.work + "/after"},
                    Args{"init", "--dir=" + sb.work + "/before", "my-skill"}}) {
    RunResult r = sb.oz(args);
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
  EXPECT_TRUE(exists(sb.work + "/after/my-skill/SKILL.md"));
  EXPECT_TRUE(exists(sb.work + "/before/my-skill/SKILL.md"));
  // An empty development directory ends publishing before any git work.
  std::filesystem::create_directories(sb.work + "/empty");
  // "s" belongs to --source, so "repo" between the two flags is the argument; the first output
  // line shows which word was taken.
  RunResult published = sb.oz({"publish", "--source", "s", "repo", "--ref=r"}, sb.work + "/empty");
  EXPECT_EQ(published.exitCode, 0) << published.err;
  EXPECT_EQ(published.out, "Publishing skills to: repo\nNo skills found to publish\n");

  // Nothing is installed: pin's own error, naming the skill, shows the positional argument was
  // found wherever the flag stood.
  for (Args args : {Args{"pin", "my-skill", "--unpin"}, Args{"pin", "--unpin", "my-skill", "v1"}}) {
    RunResult r = sb.oz(args);
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error: skill 'my-skill' not found\n");
  }
  // After "--" nothing is a flag.
  RunResult added = sb.oz({"market", "add", "--", "--odd-source"});
  EXPECT_EQ(added.exitCode, 0) << added.err;
  EXPECT_EQ(added.out, "Adding marketplace: --odd-source\n✓ Added marketplace: --odd-source\n");
}

TEST_F(CliTest, OneCommandPerLevelSoCommandNamesCanBeArguments) {
  // Adds a marketplace named "list", also the name of a market subcommand, and ignores the words
  // after it. The removal below needs this entry, hence the ASSERT.
  ASSERT_EQ(sb.oz({"market", "add", "list", "extra", "args"}).exitCode, 0);
  RunResult removed = sb.oz({"market", "remove", "list"});
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  EXPECT_EQ(removed.out, "Removing marketplace: list\n✓ Removed marketplace: list\n");
  RunResult get = sb.oz({"config", "get", "list"});
  // The error about the key comes from config get itself, so "list" was not run as the config
  // subcommand of that name.
  EXPECT_EQ(get.err, "Error: unknown config key: list\n");
  RunResult uninstall = sb.oz({"uninstall", "doctor"});
  EXPECT_EQ(uninstall.out, "Uninstalling: doctor\n");
  EXPECT_EQ(uninstall.err, "Error: skill 'doctor' not found\n");
}

TEST_F(CliTest, UsageErrorsExitOneAndWriteNothing) {
  // The last line names the deepest command reached: "config bogus" points to 'oz config --help',
  // "bogus" to 'oz --help'. A suggestion appears for a near miss such as "instal", and none for
  // "bogus".
  const std::pair<Args, std::string> cases[] = {
      {{"--bogus"}, "Error: unknown flag: --bogus\nRun 'oz --help' for usage.\n"},
      {{"bogus"}, "Error: unknown command: bogus\nRun 'oz --help' for usage.\n"},
      {{"market", "add", "x", "--bogus"},
       "Error: unknown flag: --bogus\nRun 'oz market add --help' for usage.\n"},
      {{"config", "bogus"}, "Error: unknown command: bogus\nRun 'oz config --help' for usage.\n"},
      {{"help", "bogus"}, "Error: unknown command: bogus\nRun 'oz --help' for usage.\n"},
      {{"init", "x", "--dir"},
       "Error: flag needs a value: --dir\nRun 'oz init --help' for usage.\n"},
      {{"instal", "pdf"},
       "Error: unknown command: instal\nDid you mean 'install'?\nRun 'oz --help' for usage.\n"},
      {{"market", "lsit"},
       "Error: unknown command: lsit\nDid you mean 'list'?\nRun 'oz market --help' for usage.\n"},
      {{"update", "--dryrun"},
       "Error: unknown flag: --dryrun\nDid you mean '--dry-run'?\nRun 'oz update --help' for "
       "usage.\n"},
  };
  for (const auto& [args, err] : cases) {
    RunResult r = sb.oz(args);
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
  }
  EXPECT_FALSE(exists(sb.home + "/.oz"));
}

}  // namespace
}  // namespace oz::test
