// The main job (find, install, keep) against repositories shaped like public marketplaces:
// plugins bundling several skills, skills kept under skills/, marketplaces whose addresses end
// alike, and a skill published a moment ago.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/oz_test.h"
#include "support/sandbox.h"

namespace oz::test {
namespace {

class RealMarketplacesTest : public OzTest {
 protected:
  // A marketplace repository at work/<dir>/repo with its manifest in .claude-plugin/.
  GitRepo market(const std::string& dir, const std::string& plugins) {
    // The last part of each address is "repo" whatever `dir` is, and a marketplace added without
    // --name takes that as its name. Tests that add two of them depend on the clash.
    GitRepo repo = sb.repo(dir + "/repo");
    // `plugins` is pasted between the brackets as it stands, so it must be valid JSON elements
    // separated by commas. Only the manifest is committed here; skills added afterwards need a
    // commit of their own.
    repo.write(".claude-plugin/marketplace.json", R"({"name": "m", "plugins": [)" + plugins + "]}");
    repo.commit("manifest");
    return repo;
  }
};

TEST_F(RealMarketplacesTest, ASkillInsideAPluginIsInstalledAloneByItsName) {
  // document-skills lists its skills one by one, while examples names only a directory, so canvas
  // has to be found by looking inside it.
  GitRepo docs = market("anthropic", R"(
      {"name": "document-skills", "source": "./", "description": "Office documents",
       "skills": ["./skills/pdf", "./skills/xlsx"]},
      {"name": "examples", "source": "./plugins/examples"})");
  docs.skill("skills/pdf", "pdf", "1.1.0").skill("skills/xlsx", "xlsx", "2.0.0");
  docs.skill("plugins/examples/skills/canvas", "canvas", "0.2.0").commit();
  ok({"market", "add", docs.url()});

  RunResult pdf = ok({"install", "pdf"});
  EXPECT_TRUE(pdf.out.starts_with("在市场中搜索技能: pdf\n  搜索市场: repo\n  ✓ 在市场 'repo' "
                                  "中找到技能\n  → pdf is a skill of plugin document-skills\n从 " +
                                  docs.url() + " 安装 (ref: )...\n"))
      << pdf.out;
  // One registry entry shows that asking for pdf did not bring in the plugin's other skill.
  EXPECT_EQ(registry().skills.size(), 1u);
  EXPECT_EQ(registry().skills.at("pdf").version, "1.1.0");
  EXPECT_FALSE(exists(target() + "/xlsx"));

  // Not listed anywhere: discovered in the plugin's directory.
  RunResult canvas = ok({"install", "canvas@repo"});
  EXPECT_NE(canvas.out.find("  → canvas is a skill of plugin examples\n"), std::string::npos);
  EXPECT_EQ(registry().skills.at("canvas").version, "0.2.0");

  fails({"install", "nothing"}, "未在市场中找到技能: nothing");

  // Upper-case PDF finds the lower-case name. The result lists the matching skill alone, leaving
  // out xlsx, with a command that installs just that skill.
  RunResult found = ok({"search", "PDF"});
  EXPECT_NE(found.out.find("    - document-skills\n      Office documents\n      Source: \n"
                           "      Skills: pdf\n      Install: oz install pdf@repo\n"),
            std::string::npos)
      << found.out;
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

TEST_F(RealMarketplacesTest, MarketplacesWhoseAddressesEndAlikeAreKeptApartByName) {
  GitRepo a = market("team-a", R"({"name": "fmt", "source": "./", "skills": ["fmt"],
                                   "tags": ["Style"], "category": "tools"})");
  a.skill("fmt", "fmt", "1.0.0").commit();
  GitRepo b = market("team-b", R"({"name": "fmt", "source": "./", "skills": ["fmt"]})");
  b.skill("fmt", "fmt", "2.0.0").commit();
  ok({"market", "add", a.url()});
  // Both addresses end in /repo, so the default name is already taken. The second marketplace is
  // refused until it is given a name.
  fails({"market", "add", b.url()}, "marketplace name 'repo' is already used by " + a.url() +
                                        "; choose another with --name");
  ok({"market", "add", b.url(), "--name", "team-b"});

  ok({"install", "fmt@team-b"});
  EXPECT_EQ(registry().skills.at("fmt").version, "2.0.0");
  ok({"market", "disable", "team-b"});
  // A disabled marketplace stays known and gets its own message, different from the one for a name
  // that was never added.
  fails({"install", "fmt@team-b"},
        "marketplace 'team-b' is disabled; run 'oz market enable team-b'");
  fails({"install", "fmt@team-c"}, "marketplace 'team-c' not found");

  // Now both marketplaces are disabled, so an install without a marketplace name has nowhere to
  // look.
  ok({"market", "disable", "repo"});
  fails({"install", "fmt"}, "未在市场中找到技能: fmt");
  ok({"market", "enable", "repo"});
  ok({"install", "fmt"});
  EXPECT_EQ(registry().skills.at("fmt").version, "1.0.0");

  // Only the first marketplace is enabled, so one result is expected. "style" finds the tag
  // "Style", and TOOLS matches the category, so --tag covers both fields and ignores case.
  EXPECT_TRUE(ok({"search", "--tag", "style"}).out.ends_with("\nTotal: 1 skills found\n"));
  EXPECT_TRUE(ok({"search", "fmt", "--tag", "TOOLS"}).out.ends_with("\nTotal: 1 skills found\n"));
}

TEST_F(RealMarketplacesTest, MarketUpdateSeesWhatWasJustPushed) {
  GitRepo repo = market("team", R"({"name": "one", "source": "./", "skills": ["one"]})");
  repo.skill("one", "one", "1.0.0").commit();
  ok({"market", "add", repo.url(), "--name", "team"});
  ok({"install", "one"});  // caches the manifest

  repo.write(".claude-plugin/marketplace.json",
             R"({"name": "m", "plugins": [{"name": "one", "source": "./", "skills": ["one"]},
                 {"name": "two", "source": "./", "skills": ["two"]}]})");
  repo.skill("two", "two", "1.0.0").commit();
  // The manifest cached by the first install is still in use, so the pushed plugin stays invisible
  // until the update.
  fails({"install", "two"}, "未在市场中找到技能: two");
  EXPECT_EQ(ok({"market", "update"}).out, "  ✓ team: 2 plugins\n");
  ok({"install", "two"});

  // Adding an address where nothing exists succeeds; the failure appears at the update, which
  // names the marketplace and counts it.
  ok({"market", "add", "file://" + sb.path("gone"), "--name", "gone"});
  RunResult r = fails({"market", "update"}, "failed to update 1 marketplace(s)");
  EXPECT_NE(r.out.find("  ✗ gone: failed to clone marketplace: exit status 128: fatal: "),
            std::string::npos)
      << r.out;
  fails({"market", "update", "nope"}, "marketplace 'nope' not found");
}

TEST_F(RealMarketplacesTest, RepositoriesWithSkillsUnderSkillsOrAtTheRoot) {
  GitRepo nested = sb.repo("nested");
  nested.skill("skills/pdf", "pdf", "1.0.0").skill("skills/docx", "docx").commit();
  ok({"install", nested.url(), "--skill", "pdf"});
  EXPECT_TRUE(exists(target() + "/pdf/SKILL.md"));
  EXPECT_FALSE(exists(target() + "/docx"));

  GitRepo single = sb.repo("single-skill");
  single.skill("", "whatever", "0.4.0").commit();
  // The trailing slash must not become part of the name: the skill is registered as single-skill
  // after the repository, not as "whatever" from its own file.
  ok({"install", single.url() + "/"});
  EXPECT_EQ(registry().skills.at("single-skill").version, "0.4.0");
  EXPECT_FALSE(exists(target() + "/single-skill/.git"));
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

TEST_F(RealMarketplacesTest, PipedOutputShowsEachLineWhileTheCommandRuns) {
  GitRepo repo = sb.repo("skills");
  repo.skill("alpha", "alpha", "1.0.0").commit();
  // git waits until the test has seen the first line, so the line cannot come from the exit.
  const std::string gate = sb.path("gate");
  // The wrapper holds every git call until the gate file exists and then hands over to the real
  // git with the same arguments.
  wrapGit("while [ ! -e '" + gate + "' ]; do sleep 0.05; done\nexec @GIT@ \"$@\"\n");
  Background run = sb.startOz({"install", repo.url()});
  bool seen = false;
  // At most 600 rounds of 50 ms, about 30 seconds, so a line that never comes fails the test
  // instead of hanging it.
  for (int i = 0; i < 600 && !seen; ++i) {
    seen = run.out().find("Cloning " + repo.url()) != std::string::npos;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The gate is opened whether or not the line was seen. Otherwise git would wait forever, and
  // run.wait() with it.
  writeText(gate, "");
  EXPECT_TRUE(seen) << run.out();
  EXPECT_EQ(run.wait().exitCode, 0);
}

}  // namespace
}  // namespace oz::test
