/*
 * Checks how the newest version of an installed skill is read from its repository, and how a skill
 * is traced back to a marketplace plugin. Real git repositories in a sandbox play the remote side.
 * A LookupRun carries what a series of lookups shares: the version tests start a new one for each
 * call and so see the repository afresh, while the marketplace test keeps one and counts the
 * clones and manifests it holds. Clones occupy temporary directories until the run lets go of
 * them, which the leftover checks confirm.
 */
#include "lifecycle/update_lookup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "state/settings.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"

namespace oz::lifecycle {
namespace {

namespace fs = std::filesystem;

class UpdateLookupTest : public ::testing::Test {
 protected:
  void SetUp() override { env.setAll(sb.env()); }
  install::LatestVersion latest(const std::string& url, const std::string& path) {
    LookupRun run;
    auto got = getLatestSkillVersionWithPath(run, url, path);
    EXPECT_TRUE(got) << url << " " << path << ": " << got.error().message;
    // A failed lookup is recorded above and gives an empty result, so the test goes on, and the
    // caller's comparison with a real version fails as well.
    return got ? *got : install::LatestVersion{};
  }
  std::string errorOf(const std::string& url, const std::string& path) {
    LookupRun run;
    auto got = getLatestSkillVersionWithPath(run, url, path);
    // The fixed text makes an unexpected success show up as a mismatch in the caller's comparison.
    return got ? "no error" : got.error().message;
  }
  void configure(const std::vector<state::Marketplace>& markets) {
    ASSERT_TRUE(state::updateConfig([&](state::Config& config) -> core::Status {
      // Replaces the whole list, so only the marketplaces named by the test are configured.
      config.marketplaces = markets;
      return {};
    }));
  }
  test::Sandbox sb;
  test::ScopedEnv env;
};

TEST_F(UpdateLookupTest, TheRefOfTheSourceElseTheDefaultBranch) {
  test::GitRepo repo = sb.repo("tools");
  repo.skill("skills/pdf", "pdf", "1.0.0").commit();
  // Lookups report the first eight characters of a commit id, so the full id is cut to match.
  const std::string mainHead = repo.head().substr(0, 8);
  repo.branch("release").skill("skills/pdf", "pdf", "2.0.0").commit();
  const std::string releaseHead = repo.head().substr(0, 8);
  // A clone takes its default branch from the HEAD of the repository it copies, so main has to be
  // checked out again before the lookups.
  repo.checkout("main");

  EXPECT_EQ(latest(repo.url(), "skills/pdf").version, "1.0.0");
  EXPECT_EQ(latest(repo.url(), "skills/pdf").sha, mainHead);
  const install::LatestVersion release = latest(repo.url() + "?ref=release", "skills/pdf");
  EXPECT_EQ(release.version, "2.0.0");
  EXPECT_EQ(release.sha, releaseHead);
  // A ref that does not exist is no error: the answer is 1.0.0 from main, as if no ref had been
  // given.
  EXPECT_EQ(latest(repo.url() + "?ref=gone", "skills/pdf").version, "1.0.0");

  // A repository without main is read from its default branch.
  test::GitRepo trunk = sb.repo("trunk");
  // The empty path puts the skill at the root of the repository, and the empty path in the lookup
  // below finds it there.
  trunk.git({"checkout", "-q", "-b", "trunk"}).skill("", "root", "0.3.0").commit();
  EXPECT_EQ(latest(trunk.url(), "").version, "0.3.0");
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

TEST_F(UpdateLookupTest, TheSkillAtItsPathElseByItsFrontMatterName) {
  test::GitRepo repo = sb.repo("tools");
  repo.skill("", "root", "0.5.0");
  repo.skill("skills/pdf", "pdf", "1.0.0");
  // Three directories compete for "docs". a-other sorts first but says "Docs" and is passed over,
  // so 9.0.0 must not appear; b-writer comes before c-writer, which gives 3.0.0.
  repo.skill("b-writer", "docs", "3.0.0").skill("a-other", "Docs", "9.0.0");
  repo.skill("c-writer", "docs", "4.0.0");
  repo.skill("plain", "plain").commit();
  const std::string head = repo.head().substr(0, 8);

  EXPECT_EQ(latest(repo.url(), "skills/pdf").version, "1.0.0");
  EXPECT_EQ(latest(repo.url(), "skills/pdf/").version, "1.0.0");
  // The top level is searched first, in byte order, and names match exactly.
  EXPECT_EQ(latest(repo.url(), "skills/docs").version, "3.0.0");
  // Then skills/, then the repository itself under the name install gives it.
  EXPECT_EQ(latest(repo.url(), "pdf").version, "1.0.0");
  // The root skill calls itself "root" in its front matter, yet it is found as "tools", the name
  // of the repository.
  EXPECT_EQ(latest(repo.url(), "tools").version, "0.5.0");
  EXPECT_EQ(latest(repo.url(), "").version, "0.5.0");
  // Front matter without a version is still a hit: the version stays empty and the commit is
  // reported, which leaves something to compare.
  const install::LatestVersion plain = latest(repo.url(), "plain");
  EXPECT_EQ(plain.version, "");
  EXPECT_EQ(plain.sha, head);

  // The message names only the last element of the path, the name that was searched for.
  EXPECT_EQ(errorOf(repo.url(), "skills/none"), "skill 'none' not found in repository");
  EXPECT_EQ(errorOf(repo.url(), "Pdf"), "skill 'Pdf' not found in repository");
  EXPECT_EQ(errorOf("file://" + sb.path("nowhere"), "pdf"),
            "failed to clone repository: exit status 128: fatal: Could not read from remote "
            "repository.");
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

TEST_F(UpdateLookupTest, NoSkillMdOutsideTheCloneIsRead) {
  fs::create_directories(sb.path("outside/loot"));
  test::writeText(sb.path("outside/loot/SKILL.md"), "---\nname: loot\nversion: 6.6.6\n---\n");
  test::GitRepo repo = sb.repo("hostile");
  repo.skill("real", "real", "1.0.0");
  // The link is committed, so the clone contains it too and it leads to the same directory
  // outside. If it were followed, version 6.6.6 would come back instead of an error.
  fs::create_symlink(sb.path("outside/loot"), repo.dir() + "/linked");
  repo.commit();
  EXPECT_EQ(errorOf(repo.url(), "linked"), "skill 'linked' not found in repository");
  // The name search runs for "loot" here, which is the front matter name behind the link, so the
  // search by name does not follow the link either.
  EXPECT_EQ(errorOf(repo.url(), "../../outside/loot"), "skill 'loot' not found in repository");
}

TEST_F(UpdateLookupTest, FindsThePluginNamedLikeTheSkillElseOneThatInstallsIt) {
  sb.serveAs("https://github.com/", "file://" + sb.work + "/gh/");
  test::GitRepo gh = sb.repo("gh/team/repo");
  gh.skill("skills/fmt", "fmt", "1.0.0").commit().branch("stable").commit();

  test::GitRepo market = sb.repo("market");
  market.write(".claude-plugin/marketplace.json", R"({"plugins": [
      {"name": "pdf", "source": "./", "skills": ["skills/pdf", "old/pdf"]},
      {"name": "documents", "source": "./plugins/documents"},
      {"name": "tool", "source": "./", "skills": ["skills/tool-kit"]},
      {"name": "fmt", "source": {"github": {"repo": "team/repo", "ref": "stable"}},
       "skills": ["skills/fmt"]}]})");
  market.skill("skills/pdf", "pdf").skill("old/pdf", "pdf").skill("skills/tool-kit", "tool-kit");
  market.skill("plugins/documents/skills/xlsx", "xlsx").commit();
  // Offers a plugin "pdf" as well and is configured first, so its address would turn up in the
  // result if the enabled flag were ignored.
  test::GitRepo disabled = sb.repo("disabled");
  disabled.write("marketplace.json", R"({"plugins": [{"name": "pdf", "source": "./"}]})");
  disabled.commit();
  configure({{"disabled", disabled.url(), false},
             {"broken", "file://" + sb.path("nowhere"), true},
             {"market", market.url(), true}});

  LookupRun run;
  auto find = [&](const std::string& name, const std::string& source) {
    auto got = findSkillInMarketplaces(name, source, run);
    EXPECT_TRUE(got) << name << ": " << got.error().message;
    return got ? *got : SkillLocation{};
  };
  // The recorded source matches no marketplace, but a plugin with the skill's own name is accepted
  // without comparing sources.
  SkillLocation pdf = find("pdf", "https://elsewhere.example/pdf");
  EXPECT_TRUE(pdf.found);
  EXPECT_EQ(pdf.repoURL, market.url());
  EXPECT_EQ(pdf.at.repository, market.url());
  EXPECT_EQ(pdf.pathInRepo, "old/pdf") << "the last entry of an install name wins";

  SkillLocation fmt = find("fmt", "");
  EXPECT_EQ(fmt.repoURL, "https://github.com/team/repo?ref=stable");
  EXPECT_EQ(fmt.at.ref, "stable");
  EXPECT_EQ(fmt.pathInRepo, "skills/fmt");

  // The plugin named like the skill counts even when it installs no skill of that name.
  SkillLocation tool = find("tool", "");
  EXPECT_TRUE(tool.found);
  EXPECT_EQ(tool.pathInRepo, "");

  // No plugin has the name: the plugin of the recorded repository that installs it.
  SkillLocation xlsx = find("xlsx", market.url());
  EXPECT_TRUE(xlsx.found);
  EXPECT_EQ(xlsx.repoURL, market.url());
  EXPECT_EQ(xlsx.pathInRepo, "plugins/documents/skills/xlsx");
  EXPECT_FALSE(find("xlsx", "").found);
  EXPECT_FALSE(find("xlsx", market.url() + "/").found) << "sources compare byte for byte";
  // The plugin "tool" does install tool-kit, but from the market repository, not from this one.
  EXPECT_FALSE(find("tool-kit", gh.url()).found);
  EXPECT_FALSE(find("nothing", market.url()).found);

  // One clone per repository and ref, and the broken marketplace tried once, for the whole run.
  EXPECT_EQ(run.clones.size(), 2u);
  EXPECT_EQ(run.manifests.size(), 2u);
  EXPECT_TRUE(sb.tempLeftovers().size() == 2u);
  // Dropping the clones deletes their directories; until then the run keeps them for reuse.
  run.clones.clear();
  EXPECT_TRUE(sb.tempLeftovers().empty());

  test::writeText(sb.home + "/.oz/settings.json", "{broken");
  // Unreadable settings are an error, not "not found", even though the run still holds manifests
  // from before.
  EXPECT_FALSE(findSkillInMarketplaces("pdf", "", run));
}

}  // namespace
}  // namespace oz::lifecycle
