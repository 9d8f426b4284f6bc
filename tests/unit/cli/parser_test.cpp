/*
 * Feeds argument lists to runCommandLine over a small command tree whose actions only record that
 * they ran and what they were given. The tests then look at that record and the returned status:
 * which command was chosen, how flags and positionals were split, when help or version replaces
 * the action, and how mistakes are worded. The record is cleared before each run, so a run without
 * an action leaves it empty.
 */
#include "cli/parser.h"

#include <gtest/gtest.h>

#include <optional>

namespace oz::cli {
namespace {

// A small tree shaped like oz's: leaves with string and boolean flags (one of them named like the
// root's version flag), a group with its own leaves, and a leaf whose name is also a plain word
// users pass as an argument.
class ParserTest : public ::testing::Test {
 protected:
  ParserTest() {
    // Builds an action that notes its own name and the invocation. The name is captured by value
    // because the action outlives this call; the fixture is captured by pointer, so the tree must
    // not outlive it.
    auto record = [this](std::string name) {
      return [this, name](const Invocation& in) -> core::Status {
        ran = name;
        seen = in;
        return {};
      };
    };
    auto command = [](std::string name, Action action, std::vector<Command> subcommands = {}) {
      Command c;
      c.name = name;
      c.usage = name + " things";
      c.action = std::move(action);
      c.subcommands = std::move(subcommands);
      return c;
    };
    Command take = command("take", record("take"));
    // The third value marks a flag that takes no argument; dir and version need one. The flags
    // must be set before take is copied into the tree below.
    take.flags = {{"dir", "a directory"}, {"version", "a version"}, {"force", "force it", true}};
    Command grp = command("grp", nullptr,
                          {command("add", record("grp add")), command("list", record("grp list"))});
    root = command("oz", nullptr, {take, command("list", record("list")), grp});
    root.version = "9.9";
  }

  // Puts the program name in front, as in a real argv, and clears the record so that nothing from
  // an earlier run in the same test is mistaken for this one's.
  core::Status run(std::vector<std::string> args) {
    args.insert(args.begin(), "oz");
    ran.reset();
    seen = {};
    return runCommandLine(root, args);
  }

  Command root;
  // Empty means that no action ran, which the help and error tests rely on.
  std::optional<std::string> ran;
  Invocation seen;
};

TEST_F(ParserTest, FlagsAndPositionalsInAnyOrder) {
  using Args = std::vector<std::string>;
  struct Case {
    Args argv;
    Args args;
    std::string dir;
    std::string version;
    bool force;
  };
  // A value may follow its flag or an equals sign, and only the first equals sign splits:
  // --dir=a=b gives a=b. A repeated flag keeps its last value. A lone dash and -1 are positionals,
  // but -x is one only after --, which turns all that follows into positionals. An empty argument
  // is kept as a positional.
  const Case cases[] = {
      {{"take", "a", "--dir", "/d"}, {"a"}, "/d", "", false},
      {{"take", "--dir", "/d", "a"}, {"a"}, "/d", "", false},
      {{"take", "--dir=/d", "a", "b", "c"}, {"a", "b", "c"}, "/d", "", false},
      {{"take", "a", "--force", "b"}, {"a", "b"}, "", "", true},
      {{"take", "--version", "v1", "a"}, {"a"}, "", "v1", false},  // not the root's version flag
      {{"take", "--dir", "x", "--dir", "y"}, {}, "y", "", false},
      {{"take", "a", "--", "--dir", "-x", "help"}, {"a", "--dir", "-x", "help"}, "", "", false},
      {{"take", "--", "-x"}, {"-x"}, "", "", false},
      {{"take", "--dir=", "", "-1", "-"}, {"", "-1", "-"}, "", "", false},
      {{"take", "--dir=", "a"}, {"a"}, "", "", false},
      {{"take", "--dir=a=b"}, {}, "a=b", "", false},
      {{"take", "++", "b"}, {"++", "b"}, "", "", false},
      {{"take", "list", "grp"}, {"list", "grp"}, "", "", false},  // one command per level
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    ASSERT_TRUE(run(c.argv));
    // Stops here on a mismatch, since the record would then belong to another command or to none.
    ASSERT_EQ(ran, "take");
    EXPECT_EQ(seen.args, c.args);
    EXPECT_EQ(seen.flag("dir"), c.dir);
    EXPECT_EQ(seen.flag("version"), c.version);
    EXPECT_EQ(seen.isSet("force"), c.force);
  }
  // The record is still that of the last case, which had two arguments, so index 5 is past the
  // end.
  EXPECT_EQ(seen.arg(5), "") << "an argument not given reads as empty";
}

// Once add is chosen, list is an ordinary argument, although the group has a leaf of that name. At
// the top level the same word picks the root's own list.
TEST_F(ParserTest, GroupsChooseExactlyOneSubcommand) {
  ASSERT_TRUE(run({"grp", "add", "list", "x"}));
  EXPECT_EQ(ran, "grp add");
  EXPECT_EQ(seen.args, (std::vector<std::string>{"list", "x"}));
  ASSERT_TRUE(run({"list"}));
  EXPECT_EQ(ran, "list");
}

// Help can be asked for by flag, by a first word help or h at any level, or by naming no command
// at all, as with a bare grp. Words left over after the command, such as x in h grp add x, are
// ignored. All of these count as success.
TEST_F(ParserTest, HelpAndVersionRunNoAction) {
  for (std::vector<std::string> argv : {std::vector<std::string>{},
                                        {"--help"},
                                        {"-h"},
                                        {"help"},
                                        {"h"},
                                        {"help", "take"},
                                        {"h", "grp", "add", "x"},
                                        {"take", "help"},
                                        {"take", "h", "more"},
                                        {"take", "a", "--help"},
                                        {"grp"},
                                        {"grp", "help", "list"},
                                        {"grp", "add", "-h"},
                                        {"-v"},
                                        {"--version"},
                                        {"list", "--help"}}) {
    SCOPED_TRACE(::testing::PrintToString(argv));
    EXPECT_TRUE(run(argv));
    EXPECT_FALSE(ran.has_value());
  }
  // Only the first argument names help.
  ASSERT_TRUE(run({"take", "a", "help"}));
  EXPECT_EQ(ran, "take");
}

TEST_F(ParserTest, UsageErrorsNameTheProblemAndWhereToLook) {
  struct Case {
    std::vector<std::string> argv;
    std::string message;
  };
  // A message has the problem, then a suggestion if some known name is close, then a hint with the
  // deepest command reached: grp bogus points to oz grp --help. For an unknown flag with a value,
  // the message quotes all of --forse=1, yet the suggestion is found from the flag's name alone.
  // The built-in help and --help are suggested like declared names.
  const Case cases[] = {
      {{"take", "--bogus"}, "unknown flag: --bogus\nRun 'oz take --help' for usage."},
      {{"take", "-v"}, "unknown flag: -v\nRun 'oz take --help' for usage."},
      {{"list", "--force"}, "unknown flag: --force\nRun 'oz list --help' for usage."},
      {{"take", "--dir"}, "flag needs a value: --dir\nRun 'oz take --help' for usage."},
      {{"bogus"}, "unknown command: bogus\nRun 'oz --help' for usage."},
      {{"bogus", "take"}, "unknown command: bogus\nRun 'oz --help' for usage."},
      {{"grp", "bogus"}, "unknown command: bogus\nRun 'oz grp --help' for usage."},
      {{"help", "grp", "bogus"}, "unknown command: bogus\nRun 'oz grp --help' for usage."},
      {{"--", "take"}, "unknown command: take\nRun 'oz --help' for usage."},
      {{"tkae"}, "unknown command: tkae\nDid you mean 'take'?\nRun 'oz --help' for usage."},
      {{"hlp"}, "unknown command: hlp\nDid you mean 'help'?\nRun 'oz --help' for usage."},
      {{"grp", "lst", "x"},
       "unknown command: lst\nDid you mean 'list'?\nRun 'oz grp --help' for usage."},
      {{"help", "grp", "ad"},
       "unknown command: ad\nDid you mean 'add'?\nRun 'oz grp --help' for usage."},
      {{"take", "--forse=1"},
       "unknown flag: --forse=1\nDid you mean '--force'?\nRun 'oz take --help' for usage."},
      {{"take", "--hepl"},
       "unknown flag: --hepl\nDid you mean '--help'?\nRun 'oz take --help' for usage."},
      {{"--verison"},
       "unknown flag: --verison\nDid you mean '--version'?\nRun 'oz --help' for usage."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    auto status = run(c.argv);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, c.message);
    // A usage error must be found before the action starts, so that a mistyped flag never leaves a
    // command half done.
    EXPECT_FALSE(ran.has_value());
  }
}

TEST_F(ParserTest, ActionErrorsComeBackUnchanged) {
  // Index 1 is the root's list, by the order in the constructor. GoogleTest builds a new fixture
  // for each test, so the swap does not reach the others.
  root.subcommands[1].action = [](const Invocation&) -> core::Status {
    return core::failf("line one\nline two");
  };
  auto status = run({"list"});
  ASSERT_FALSE(status);
  // Unlike a usage error, the action's message gets no hint about --help added.
  EXPECT_EQ(status.error().message, "line one\nline two");
}

}  // namespace
}  // namespace oz::cli
