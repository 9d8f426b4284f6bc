// oz search through the real binary, against marketplace repositories made for each test.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/oz_test.h"
#include "support/sandbox.h"

namespace oz::test {
namespace {

namespace fs = std::filesystem;

// Builds small marketplace repositories, registers them with the real binary and compares what
// search prints with exact text. Tests call market() first, since each marketplace added becomes a
// section of the output, in the order of adding. Later steps change the surroundings (a
// marketplace disabled, a repository deleted, git replaced, a registry written by hand) and run
// again against the same sandbox home.
class SearchTest : public OzTest {
 protected:
  // `plugins` is pasted between the brackets of the JSON array, so it must be comma-separated
  // objects without brackets of its own. The repository is returned so that a test can delete it
  // later.
  GitRepo market(const std::string& name, const std::string& plugins) {
    GitRepo repo = sb.repo(name);
    repo.write("marketplace.json", R"({"name": ")" + name + R"(", "plugins": [)" + plugins + "]}");
    repo.commit();
    EXPECT_EQ(sb.oz({"market", "add", repo.url()}).exitCode, 0);
    return repo;
  }
};

// The query "pdf" finds four of the five: pdf-tools by name, notes, typed and npm by description.
// Only "png" finds images. The sources differ in form on purpose: a github repo prints as a full
// URL without its ref, a url prints unchanged, and a relative path or npm package prints as an
// empty Source.
const std::string kTeamPlugins = R"(
    {"name": "pdf-tools", "source": "./plugins/pdf", "description": "Fill PDF forms"},
    {"name": "notes", "source": {"github": {"repo": "team/notes", "ref": "v1"}},
     "description": "Turns pdf pages into notes"},
    {"name": "typed", "source": {"source": "url", "url": "ssh://h/typed.git"},
     "description": "PDF, typed"},
    {"name": "npm", "source": {"source": "npm", "package": "x"}, "description": "pdf via npm"},
    {"name": "images", "source": {"url": "https://h/img.git"}, "description": "PNG"})";

TEST_F(SearchTest, ListsMatchesPerMarketplaceWithTheirSourceAndATotal) {
  market("team", kTeamPlugins);
  ASSERT_EQ(sb.oz({"market", "add", "file://" + sb.path("gone/broken")}).exitCode, 0);
  // Disabled, and unloadable: loading it would print a failure.
  ASSERT_EQ(sb.oz({"market", "add", "file://" + sb.path("gone/off")}).exitCode, 0);
  ASSERT_EQ(sb.oz({"market", "disable", "off"}).exitCode, 0);
  // Added after the broken marketplace, so its section shows that a failed load doesn't end the
  // search. The total is 4 + 0 + 1 = 5.
  market("other", R"({"name": "PDF-Reader", "source": "./r", "description": ""})");

  RunResult r = ok({"search", "PDF"});
  EXPECT_EQ(r.out,
            "Searching for: PDF\n"
            "\nSearching in: team\n"
            "  Found 4 result(s):\n"
            "    - pdf-tools\n      Fill PDF forms\n      Source: \n"
            "    - notes\n      Turns pdf pages into notes\n"
            "      Source: https://github.com/team/notes\n"
            "    - typed\n      PDF, typed\n      Source: ssh://h/typed.git\n"
            "    - npm\n      pdf via npm\n      Source: \n"
            "\nSearching in: broken\n"
            "  ✗ Failed to load marketplace: failed to clone marketplace: exit status 128: "
            "fatal: Could not read from remote repository.\n"
            "\nSearching in: other\n"
            "  Found 1 result(s):\n"
            "    - PDF-Reader\n      \n      Source: \n"
            "\nTotal: 5 skills found\n");
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

TEST_F(SearchTest, QueryTagAndMarketplaceSelection) {
  market("team", kTeamPlugins);
  // Non-ASCII text on both sides: "σοφ" must find "Σοφία", which folding only ASCII letters would
  // miss. The entry has no source, and its Source line is still printed, empty.
  market("greek", R"({"name": "Σοφία", "description": "Ärger mit Umlauten"})");
  struct Case {
    Args args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"search", "png", "--marketplace", "team"},
       "Searching for: png\n\nSearching in: team\n  Found 1 result(s):\n    - images\n      PNG\n"
       "      Source: https://h/img.git\n\nTotal: 1 skills found\n"},
      {{"search", "σοφ", "--marketplace", "greek"},
       "Searching for: σοφ\n\nSearching in: greek\n  Found 1 result(s):\n    - Σοφία\n"
       "      Ärger mit Umlauten\n      Source: \n\nTotal: 1 skills found\n"},
      {{"search", "zzz"},
       "Searching for: zzz\n\nSearching in: team\n  No results found\n\nSearching in: greek\n"
       "  No results found\n\nTotal: 0 skills found\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ok(c.args).out, c.out) << ::testing::PrintToString(c.args);

  // Matches through the description "Ärger", with the case reversed in every letter.
  RunResult umlaut = ok({"search", "äRGER"});
  EXPECT_NE(umlaut.out.find("    - Σοφία\n"), std::string::npos) << umlaut.out;
  // No plugin here carries tags, keywords or a category.
  EXPECT_TRUE(ok({"search", "--tag", "anything"}).out.ends_with("\nTotal: 0 skills found\n"));
  // The heading is printed before the marketplace is looked up, so it stays on standard output,
  // with no total after it.
  RunResult unknown =
      fails({"search", "pdf", "--marketplace", "nobody"}, "marketplace 'nobody' not found");
  EXPECT_EQ(unknown.out, "Searching for: pdf\n");
}

TEST_F(SearchTest, WithoutMarketplacesOrWithoutAQuery) {
  // Having no marketplaces is an empty result, while having neither query nor tag is an error.
  EXPECT_EQ(ok({"search", "pdf"}).out, "Searching for: pdf\n\nTotal: 0 skills found\n");
  RunResult r = sb.oz({"search"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Searching for: \n");
  EXPECT_EQ(r.err, "Error: please provide a search query or tag\n");
}

TEST_F(SearchTest, ASecondSearchWithinTheHourRunsNoGit) {
  GitRepo team = market("team", kTeamPlugins);
  // Has to run before the repository is deleted, as it needs the real git to load the marketplace.
  const std::string first = ok({"search", "pdf"}).out;
  fs::remove_all(team.dir());
  // A git that would only log its calls: nothing may call it.
  wrapGit("echo \"$@\" >> " + sb.path("git.log") + "\nexit 1\n");

  // Equal output alone could hide a git call whose failure was ignored; the missing log rules that
  // out.
  EXPECT_EQ(ok({"search", "pdf"}).out, first);
  EXPECT_FALSE(exists(sb.path("git.log")));
}

// Names and descriptions are other people's text: on the way to the terminal an escape sequence
// or a line break in them becomes "?", while the files oz keeps hold them byte for byte.
TEST_F(SearchTest, HostileNamesAndDescriptionsReachTheTerminalDefused) {
  market("team", R"({"name": "pdf\u001b]0;owned\u0007", "source": "./p",
                     "description": "\u001b[2Jgone\nInstalled: fake"})");
  RunResult r = ok({"search", "pdf"});
  EXPECT_NE(r.out.find("    - pdf?\n      ?gone?Installed: fake\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);

  const std::string path = sb.home + "/s/x";
  // Written directly, so the record's name holds an escape sequence without any install.
  writeText(registryFile(),
            "{\"version\": \"1.0.0\", \"skills\": {\"x\\u001b[2J\": {\"source\": "
            "\"https://h/x.git\\nInstalled: fake\", \"path\": \"" +
                path + "\", \"version\": \"1.0.0\"}}}");
  r = ok({"list"});
  EXPECT_NE(r.out.find("  x?\n    Source: https://h/x.git?Installed: fake\n"), std::string::npos)
      << r.out;
  // The name is given with its real ESC byte, as the registry key has it, not as the "x?" that
  // list shows. Pinning saves the registry again, so the check below reads what oz itself wrote.
  ok({"pin", "x\x1b[2J"});
  EXPECT_NE(readText(registryFile()).find("\"x\\u001b[2J\""), std::string::npos)
      << readText(registryFile());
}

}  // namespace
}  // namespace oz::test
