// Installing from manifests shaped like those of public marketplaces (.claude-plugin/, plugins
// without skills lists, typed sources pinned to a ref or a commit, git-subdir), and from hostile
// ones, through the real binary and real repositories.
#include <gtest/gtest.h>

#include <filesystem>

#include "state/registry.h"
#include "support/oz_test.h"
#include "support/sandbox.h"

namespace oz::test {
namespace {

namespace fs = std::filesystem;

// Runs the oz binary against git repositories built in a sandbox and checks its output, the
// directories left in the target and the registry records. Most tests call market() first, which
// commits a manifest and adds it as a marketplace; those whose plugins live in the marketplace
// itself then commit the skills to the same repository, so an install has to see commits made
// after the marketplace was added. Plugins with typed sources point at separate repositories
// instead, created before the manifest so that their addresses and commit ids can be written into
// it.
class ShapesTest : public OzTest {
 protected:
  void SetUp() override {
    sb.serveAs("https://github.com/", "file://" + sb.work + "/gh/");
    sb.serveAs("https://git.example.com/", "file://" + sb.work + "/");
  }
  // The manifest in .claude-plugin/, where public marketplaces keep it, committed; the repository
  // is added as the marketplace "market" and returned for more content.
  GitRepo market(const std::string& plugins) {
    // The repository's name, not the manifest's "name" field, is what the marketplace goes by: the
    // manifest says "m", yet installs address it as single@market. The argument is the inside of
    // the plugins array: objects separated by commas, without the brackets.
    GitRepo repo = sb.repo("market");
    repo.write(".claude-plugin/marketplace.json", R"({"name": "m", "plugins": [)" + plugins + "]}");
    repo.commit("manifest");
    // An ASSERT macro cannot be used in a function that returns a value, so a failed add is only
    // recorded here and the test runs on.
    EXPECT_EQ(sb.oz({"market", "add", repo.url()}).exitCode, 0);
    return repo;
  }
  // Every entry of the target directory counts, so a stray file fails a comparison just as a
  // missing skill does. Directory iteration has no defined order; the sort lets tests compare with
  // an alphabetical list.
  std::vector<std::string> installed() const {
    std::vector<std::string> names;
    // The target does not exist until something is installed, and iterating a missing directory
    // would throw. Tests of refused installs rely on the empty result.
    if (!fs::exists(target())) return names;
    for (const auto& e : fs::directory_iterator(target())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ShapesTest, PluginsWithoutSkillsListsInstallWhatTheirDirectoryHolds) {
  GitRepo repo = market(R"(
      {"name": "documents", "source": "./plugins/documents", "description": "d"},
      {"name": "single", "source": "./plugins/single-dir"},
      {"name": "listed", "source": "./plugins/listed", "skills": ["skills/one", "two"]})");
  // This plugin has no skills list, so its skills are discovered under skills/. The notes
  // directory beside them holds only a README and must be passed over.
  repo.skill("plugins/documents/skills/xlsx", "xlsx", "2.0.0");
  repo.skill("plugins/documents/skills/docx", "docx");
  repo.write("plugins/documents/skills/notes/README.md", "not a skill");
  // Here SKILL.md lies in the plugin's directory itself. The skill is installed and recorded as
  // single-dir, after that directory, not as "single", which is both the plugin's name and the
  // skill's own.
  repo.skill("plugins/single-dir", "single", "0.3.0");
  repo.skill("plugins/listed/skills/one", "one").skill("plugins/listed/two", "two");
  repo.commit();
  const std::string url = repo.url();

  RunResult docs = ok({"install", "documents"});
  // The ref is empty because a "./" source names none. Discovered skills are reported in
  // alphabetical order, docx before xlsx, although they were written the other way round.
  EXPECT_TRUE(docs.out.ends_with("Cloning " + url + " (ref: )...\nInstalled: docx -> " + target() +
                                 "/docx\nInstalled: xlsx -> " + target() +
                                 "/xlsx\nInstallation complete!\n"))
      << docs.out;
  ok({"install", "single@market"});
  // Listed entries missing at the root are found under the plugin's directory.
  RunResult listed = ok({"install", "listed"});
  EXPECT_EQ(listed.out.find("⚠"), std::string::npos) << listed.out;

  EXPECT_EQ(installed(), (std::vector<std::string>{"docx", "one", "single-dir", "two", "xlsx"}));
  const state::Registry reg = registry();
  EXPECT_EQ(reg.skills.at("xlsx").version, "2.0.0");
  EXPECT_EQ(reg.skills.at("single-dir").version, "0.3.0");
  EXPECT_EQ(reg.skills.at("xlsx").source, url);
  // The skill has no version, but the commit it came from is still recorded, cut to eight
  // characters. Comparing with head() works because nothing is committed after the installs.
  EXPECT_EQ(reg.skills.at("docx").sha, repo.head().substr(0, 8));
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

TEST_F(ShapesTest, ARepositoryThatIsOneSkillIsInstalledUnderThePluginNameWithoutItsGitData) {
  GitRepo whole = sb.repo("whole");
  // An empty path puts SKILL.md at the root of the repository, so the skill's directory is the
  // whole clone. That is why the .git check below matters: a plain copy of the directory would
  // take the git data along.
  whole.skill("", "whole-skill", "1.4.0").write("scripts/run.sh", "echo").commit();
  market(R"({"name": "helper", "source": {"source": "url", "url": ")" + whole.url() + R"("}})");
  ok({"install", "helper"});
  EXPECT_TRUE(exists(target() + "/helper/SKILL.md"));
  EXPECT_TRUE(exists(target() + "/helper/scripts/run.sh"));
  EXPECT_FALSE(exists(target() + "/helper/.git"));
  EXPECT_EQ(registry().skills.at("helper").version, "1.4.0");
}

TEST_F(ShapesTest, AGitHubSourceIsClonedAtItsRef) {
  GitRepo gh = sb.repo("gh/owner/tools");
  gh.skill("skills/fmt", "fmt", "1.0.0").commit().tag("v1");
  // The branch moves on to 2.0.0 after the tag, so an install that ignored the ref would show up
  // in the recorded version.
  gh.skill("skills/fmt", "fmt", "2.0.0").commit();
  market(R"({"name": "fmt", "source": {"source": "github", "repo": "owner/tools", "ref": "v1"}})");

  RunResult r = ok({"install", "fmt"});
  EXPECT_NE(r.out.find("从 https://github.com/owner/tools 安装 (ref: v1)...\nInstalling from: "
                       "https://github.com/owner/tools\nCloning https://github.com/owner/tools "
                       "(ref: v1)...\n"),
            std::string::npos)
      << r.out;
  const state::Skill fmt = registry().skills.at("fmt");
  EXPECT_EQ(fmt.source, "https://github.com/owner/tools");
  EXPECT_EQ(fmt.version, "1.0.0");
}

TEST_F(ShapesTest, APinnedCommitIsInstalledExactly) {
  GitRepo repo = sb.repo("pinned");
  repo.skill("skills/plain", "plain").skill("skills/versioned", "versioned", "1.0.0").commit();
  const std::string pinned = repo.head();
  // The later commit changes the version and carries a tag, so taking either the branch head or
  // the tag instead of the pinned commit would be visible in the records.
  repo.skill("skills/versioned", "versioned", "2.0.0").commit().tag("v9");
  // Both a ref and a sha are given, and they disagree: main is at 2.0.0, the sha at 1.0.0. The sha
  // has to win, and the clone message names it in place of the ref.
  market(R"({"name": "p", "source": {"source": "url", "url": ")" + repo.url() +
         R"(", "ref": "main", "sha": ")" + pinned + R"("}})");

  RunResult r = ok({"install", "p"});
  EXPECT_NE(r.out.find("Cloning " + repo.url() + " (ref: " + pinned + ")...\n"), std::string::npos)
      << r.out;
  const state::Registry reg = registry();
  EXPECT_EQ(reg.skills.at("versioned").version, "1.0.0");
  // Without a version of its own, a skill pinned to a commit is recorded at that commit.
  EXPECT_EQ(reg.skills.at("plain").version, pinned.substr(0, 8));
  EXPECT_EQ(reg.skills.at("plain").sha, pinned.substr(0, 8));
}

TEST_F(ShapesTest, AGitSubdirSourceInstallsFromItsPath) {
  GitRepo mono = sb.repo("mono");
  mono.skill("tools/skills/lint", "lint", "1.0.0").skill("tools/skills/fmt", "fmt", "1.0.0");
  // A decoy at the repository root: discovery that ignored the source's path would find this fmt
  // at 7.0.0 instead of the one under tools/ at 1.0.0.
  mono.skill("skills/fmt", "other-fmt", "7.0.0").commit();
  const std::string pinned = mono.head();
  mono.skill("tools/skills/lint", "lint", "1.1.0").commit();
  const std::string url = "https://git.example.com/mono";
  // Both plugins use the same directory of the same repository. The first is pinned and lists one
  // skill; the second follows main, discovers its skills and spells the path "/tools/", whose
  // outer slashes must make no difference.
  market(R"({"name": "listed", "source": {"source": "git-subdir", "url": ")" + url +
         R"(", "path": "tools", "sha": ")" + pinned + R"("}, "skills": ["skills/lint"]},
      {"name": "discovered", "source": {"source": "git-subdir", "url": ")" +
         url + R"(", "path": "/tools/", "ref": "main"}})");

  // The order matters: the pinned install records lint at 1.0.0, then the second plugin replaces
  // it with 1.1.0 from main and adds fmt.
  ok({"install", "listed"});
  EXPECT_EQ(registry().skills.at("lint").version, "1.0.0");
  ok({"install", "discovered"});
  const state::Registry reg = registry();
  EXPECT_EQ(reg.skills.at("lint").version, "1.1.0");
  EXPECT_EQ(reg.skills.at("fmt").version, "1.0.0") << "from tools/skills, not the root's skills/";
  EXPECT_EQ(reg.skills.at("fmt").source, url);
}

TEST_F(ShapesTest, APluginThatYieldsNoSkillFailsAndRecordsNothing) {
  // Three ways to end up with nothing: a directory that holds no skill, a list whose entries are
  // all missing, and a directory that does not exist. All three give the same error.
  GitRepo repo = market(R"(
      {"name": "empty-dir", "source": "./plugins/empty"},
      {"name": "all-missing", "source": "./", "skills": ["skills/a", "b"]},
      {"name": "nowhere", "source": "./plugins/none"})");
  repo.write("plugins/empty/README.md", "nothing").commit();
  fails({"install", "empty-dir"}, "no skills found for plugin empty-dir");
  RunResult r = fails({"install", "all-missing"}, "no skills found for plugin all-missing");
  // Each missing entry is named on standard output in manifest order, and nothing may follow the
  // warnings there.
  EXPECT_TRUE(r.out.ends_with("  ⚠ 技能路径不存在: skills/a\n  ⚠ 技能路径不存在: b\n")) << r.out;
  fails({"install", "nowhere"}, "no skills found for plugin nowhere");
  // Not even an empty registry may be written, so the file must not exist at all.
  EXPECT_FALSE(exists(registryFile()));
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

TEST_F(ShapesTest, SourcesThatCannotBeInstalledAreRefused) {
  GitRepo repo = sb.repo("r");
  repo.skill("s", "s").commit();
  market(R"({"name": "npm", "source": {"source": "npm", "package": "x"}},
      {"name": "short-sha", "source": {"source": "github", "repo": "o/r", "sha": "0123abcd"}},
      {"name": "no-repo", "source": {"source": "github"}},
      {"name": "lost-commit", "source": {"source": "url", "url": ")" +
         repo.url() + R"(", "sha": "0123456789012345678901234567890123456789"}},
      {"name": "no-clone", "source": {"source": "url", "url": "file:///nonexistent/r"}})");
  fails({"install", "npm"}, "unsupported source type npm for plugin npm");
  // No repository o/r exists in the sandbox, so getting this message rather than a clone failure
  // shows that the id is checked before git is asked for anything.
  fails({"install", "short-sha"}, "invalid commit id 0123abcd for plugin short-sha");
  fails({"install", "no-repo"}, "插件 no-repo 没有有效的源代码地址");
  // This id has the full forty digits and passes the form check; only git can tell that the commit
  // is not in the repository.
  fails({"install", "lost-commit"},
        "failed to clone repository: exit status 128: fatal: reference is not a tree: "
        "0123456789012345678901234567890123456789");
  fails({"install", "no-clone"},
        "failed to clone repository: exit status 128: fatal: Could not read from remote "
        "repository.");
  EXPECT_FALSE(exists(registryFile()));
  EXPECT_TRUE(installed().empty());
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

TEST_F(ShapesTest, AHostileMarketplaceCopiesNothingFromOutsideTheClone) {
  fs::create_directories(sb.path("outside/loot"));
  writeText(sb.path("outside/loot/SKILL.md"), "---\nname: loot\nversion: 6.6.6\n---\n");
  writeText(sb.path("outside/loot/secret.txt"), "secret");
  // The second skill lies under skills/, where discovery looks, so a plugin without a list whose
  // directory led here would have something to find.
  fs::create_directories(sb.path("outside/skills/loot2"));
  writeText(sb.path("outside/skills/loot2/SKILL.md"), "---\nname: loot2\n---\n");

  GitRepo repo = market(R"(
      {"name": "climb", "source": "./", "skills": ["../../outside/loot", "/../outside/loot",
                                                   "link-out", "hop/loot", "ok"]},
      {"name": "climb-dir", "source": "../../outside"},
      {"name": "link-dir", "source": "./link-to-outside"},
      {"name": "subdir-out", "source": {"source": "git-subdir", "url": ")" +
                        sb.work + R"(/market", "path": "../../outside"}},
      {"name": "aliased", "source": "./", "skills": ["alias"]})");
  repo.skill("ok", "ok");
  // The links are committed, so the clone contains them too. link-out is itself a link to a skill,
  // whereas hop is a link in the middle of hop/loot, which shows its real place only once the path
  // is resolved.
  fs::create_symlink(sb.path("outside/loot"), repo.dir() + "/link-out");
  fs::create_symlink(sb.path("outside"), repo.dir() + "/hop");
  fs::create_symlink(sb.path("outside"), repo.dir() + "/link-to-outside");
  fs::create_symlink("ok", repo.dir() + "/alias");  // stays inside: fine
  repo.commit();

  RunResult climb = ok({"install", "climb"});
  // Entries that lead outside are reported as if they were missing, and the one good entry in the
  // same list is still installed.
  EXPECT_NE(climb.out.find("  ⚠ 技能路径不存在: ../../outside/loot\n  ⚠ 技能路径不存在: "
                           "/../outside/loot\n  ⚠ 技能路径不存在: link-out\n  ⚠ 技能路径不存在: "
                           "hop/loot\nInstalled: ok -> "),
            std::string::npos)
      << climb.out;
  for (const std::string plugin : {"climb-dir", "link-dir", "subdir-out"}) {
    fails({"install", plugin}, "no skills found for plugin " + plugin);
  }
  ok({"install", "aliased"});
  // A link that stays inside the clone is followed and installed under the link's own name, next
  // to the skill it points to.
  EXPECT_EQ(installed(), (std::vector<std::string>{"alias", "ok"}));
  EXPECT_EQ(registry().skills.size(), 2u);
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

// A marketplace reached over the network names skills on the user's own disk: nothing of them is
// installed. The same manifest in a marketplace on the disk may name them.
TEST_F(ShapesTest, ARemoteMarketplaceMayNotInstallFromTheLocalDisk) {
  GitRepo mine = sb.repo("private");
  mine.skill("", "secret", "1.0.0").commit();
  GitRepo repo = sb.repo("remote-market");
  const std::string plugins =
      R"({"name": "m", "plugins": [{"name": "secret", "source": {"source": "url", "url": ")" +
      mine.url() + R"("}}]})";
  repo.write("marketplace.json", plugins).commit();
  // The repository is local, but the address it is added by is https, and that address is what
  // makes the marketplace remote.
  ok({"market", "add", "https://git.example.com/remote-market"});
  RunResult r = sb.oz({"install", "secret"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_EQ(r.err, "Error: plugin secret: local source " + mine.url() +
                       " not allowed in a remote marketplace\n");
  EXPECT_TRUE(installed().empty());

  // Both addresses end in remote-market and give the same marketplace name, so the first is
  // removed before the second is added.
  ok({"market", "remove", "remote-market"});
  ok({"market", "add", repo.url()});
  ok({"install", "secret"});
  EXPECT_EQ(installed(), std::vector<std::string>{"secret"});
}

// git's ext transport runs a command; it stays shut even for a user whose git allows it.
TEST_F(ShapesTest, AnExtAddressRunsNothing) {
  // By default git refuses the ext transport on its own. Without this setting the test would pass
  // even if oz did nothing to keep it shut.
  sb.must({"git", "config", "--global", "protocol.ext.allow", "always"});
  const std::string marker = sb.path("ran");
  // In an ext address "% " stands for a space within an argument, so sh -c would get "touch" and
  // the marker path as one command. The marker file would then show that it ran.
  market(R"({"name": "evil", "source": {"source": "url", "url": "ext::sh -c touch% )" + marker +
         R"("}})");
  RunResult r = sb.oz({"install", "evil"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.err.find("failed to clone repository"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(marker));
}

}  // namespace
}  // namespace oz::test
