// oz install through the real binary: from a repository address, and from marketplaces whose
// plugins use the path, {url, ref} and {github} sources, against real git repositories.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "state/registry.h"
#include "support/oz_test.h"
#include "support/sandbox.h"

namespace oz::test {
namespace {

namespace fs = std::filesystem;

// Adds to the shared fixture a way to set up a marketplace, so that a test needs to state just its
// plugin entries.
class InstallTest : public OzTest {
 protected:
  // A marketplace repository whose manifest lies in .skills-market/, added with `market add`.
  GitRepo market(const std::string& name, const std::string& plugins) {
    // `plugins` is pasted raw between the brackets of the manifest, so several entries must bring
    // their own commas. Callers may commit skills to the returned repository after `market add`;
    // an install sees them because it clones again.
    GitRepo repo = sb.repo(name);
    repo.write(".skills-market/marketplace.json",
               R"({"name": ")" + name + R"(", "plugins": [)" + plugins + "]}");
    repo.commit("manifest");
    // An ASSERT would not compile here: it returns without a value, and this function returns a
    // repository.
    EXPECT_EQ(sb.oz({"market", "add", repo.url()}).exitCode, 0);
    return repo;
  }
};

// Used with `regex_match`, which must cover the whole string, so fractions of a second or a
// numeric offset in place of `Z` would fail.
const std::regex kTimestamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");

TEST_F(InstallTest, ARepositoryInstallsEveryTopLevelSkillAndRecordsEach) {
  GitRepo repo = sb.repo("skills");
  repo.skill("beta", "beta").skill("alpha", "alpha", "1.0.0").write("alpha/sub/notes.txt", "n");
  // Neither `inner`, two levels down, nor `root`, in the repository's own folder, counts as a
  // top-level skill. Their versions 5.0.0 and 6.0.0 and the tag v2.0.0 are there to be passed over
  // when beta's version is chosen below.
  repo.skill("deep/inner", "inner", "5.0.0").skill("", "root", "6.0.0").commit().tag("v2.0.0");
  const std::string url = repo.url();

  RunResult r = ok({"install", url});
  // beta was created before alpha, yet alpha is installed first: the order follows the names, not
  // the repository's history.
  EXPECT_EQ(r.out, "Installing from: " + url + "\nInstalling from: " + url + "\nCloning " + url +
                       "...\nInstalled: alpha -> " + target() + "/alpha\nInstalled: beta -> " +
                       target() + "/beta\nInstallation complete!\n");
  EXPECT_EQ(readText(target() + "/alpha/sub/notes.txt"), "n");
  EXPECT_FALSE(exists(target() + "/inner"));
  EXPECT_FALSE(exists(target() + "/deep"));

  const state::Registry reg = registry();
  ASSERT_EQ(reg.skills.size(), 2u);
  const state::Skill& alpha = reg.skills.at("alpha");
  EXPECT_EQ(alpha.source, url);
  EXPECT_EQ(alpha.path, target() + "/alpha");
  EXPECT_EQ(alpha.version, "1.0.0");
  // The record holds the first eight characters of the commit id, not the full one.
  EXPECT_EQ(alpha.sha, repo.head().substr(0, 8));
  EXPECT_FALSE(alpha.pinned);
  EXPECT_TRUE(alpha.enabled);
  EXPECT_TRUE(std::regex_match(alpha.installedAt, kTimestamp)) << alpha.installedAt;
  EXPECT_EQ(alpha.updatedAt, alpha.installedAt);
  // A skill without a version of its own gets the repository's (its first versioned skill).
  EXPECT_EQ(reg.skills.at("beta").version, "1.0.0");
  // The temporary clone must be gone once the command ends, after failures as well as successes;
  // later tests check this too.
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

// The fallbacks for a repository in which no skill names a version: first the tag on the commit,
// here v3.1.0, then the first eight characters of the commit id, which makes `version` and `sha`
// equal.
TEST_F(InstallTest, ARepositoryWithoutVersionsRecordsItsTagElseItsCommit) {
  GitRepo tagged = sb.repo("tagged");
  tagged.skill("pdf", "pdf").commit().tag("v3.1.0");
  ok({"install", tagged.url()});
  EXPECT_EQ(registry().skills.at("pdf").version, "v3.1.0");

  GitRepo plain = sb.repo("plain");
  plain.skill("doc", "doc").commit();
  ok({"install", plain.url()});
  EXPECT_EQ(registry().skills.at("doc").version, plain.head().substr(0, 8));
  EXPECT_EQ(registry().skills.at("doc").sha, plain.head().substr(0, 8));
}

TEST_F(InstallTest, SkillFlagLimitsTheInstallAndAnUnknownSkillIsAnError) {
  GitRepo repo = sb.repo("skills");
  repo.skill("alpha", "alpha", "1.0.0").skill("beta", "beta", "2.0.0").commit();

  RunResult one = ok({"install", repo.url(), "--skill", "beta"});
  EXPECT_EQ(one.out.find("alpha"), std::string::npos);
  EXPECT_EQ(registry().skills.size(), 1u);
  EXPECT_EQ(registry().skills.at("beta").version, "2.0.0");

  // The failing runs below are compared with this text, so that even a rewrite with different
  // formatting would show.
  const std::string before = readText(registryFile());
  // `Alpha` differs from an existing skill only by case, which shows that names are matched
  // exactly.
  for (const std::string name : {"gamma", "Alpha"}) {
    RunResult r = sb.oz({"install", repo.url(), "--skill", name});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error: skill '" + name + "' not found in repository\n");
    EXPECT_EQ(r.out.find("Installed"), std::string::npos);
  }
  EXPECT_EQ(readText(registryFile()), before);
  EXPECT_FALSE(exists(target() + "/alpha"));
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

TEST_F(InstallTest, AGivenVersionIsInstalledAndTheTargetIsExpandedAndCreated) {
  GitRepo repo = sb.repo("skills");
  repo.skill("alpha", "alpha", "1.0.0").skill("beta", "beta").commit().tag("v2");
  // This commit comes after the tag v2. Had the default branch been installed instead, alpha would
  // be 3.0.0 and new.txt would be there.
  repo.skill("alpha", "alpha", "3.0.0").write("alpha/new.txt", "after v2").commit();
  ok({"install", repo.url(), "--version", "v2", "--target", "~/custom/dir"});
  const std::string dir = sb.home + "/custom/dir";
  EXPECT_TRUE(exists(dir + "/alpha/SKILL.md"));
  EXPECT_FALSE(exists(dir + "/alpha/new.txt"));
  // The skill's own version at v2 where it names one, else the version asked for.
  EXPECT_EQ(registry().skills.at("alpha").version, "1.0.0");
  // Without `--version`, a skill that names none took the repository's version, which came from
  // alpha in the first test. Here the version asked for goes before that, so beta gets v2 and not
  // 1.0.0.
  EXPECT_EQ(registry().skills.at("beta").version, "v2");
  for (const auto& [name, skill] : registry().skills) EXPECT_EQ(skill.path, dir + "/" + name);

  const std::string before = readText(registryFile());
  // The version is looked for before anything is recorded or copied, so an unknown one leaves the
  // registry and alpha's place under the new target untouched.
  fails({"install", repo.url(), "--version", "v0.9.0", "--target", "~/other"},
        "version v0.9.0 not found in " + repo.url());
  EXPECT_EQ(readText(registryFile()), before);
  EXPECT_FALSE(exists(sb.home + "/other/alpha"));
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

TEST_F(InstallTest, ARelativeTargetIsRecordedAbsolute) {
  GitRepo repo = sb.repo("skills");
  repo.skill("alpha", "alpha", "1.0.0").commit();
  // A decoy at the same relative path below another folder. If the registry held `rel/alpha` as
  // typed, the uninstall run from `elsewhere` would remove this folder and leave the real one.
  std::filesystem::create_directories(sb.path("elsewhere/rel/alpha"));
  RunResult r = sb.oz({"install", repo.url(), "--target", "rel"}, sb.work);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(registry().skills.at("alpha").path, sb.work + "/rel/alpha");
  // Run from a different working directory on purpose: only an absolute path in the record leads
  // back to the folder below `work`.
  RunResult gone = sb.oz({"uninstall", "alpha"}, sb.path("elsewhere"));
  EXPECT_EQ(gone.exitCode, 0) << gone.err;
  EXPECT_FALSE(exists(sb.work + "/rel/alpha"));
  EXPECT_TRUE(exists(sb.path("elsewhere/rel/alpha")));
}

TEST_F(InstallTest, AReinstallReplacesTheRecordAndOverlaysTheFiles) {
  GitRepo repo = sb.repo("skills");
  repo.skill("pdf", "pdf", "1.0.0").write("pdf/old.txt", "old").commit();
  ok({"install", repo.url()});
  // Pinned first, so that the check after the reinstall can show the pin being lost with the old
  // record.
  ASSERT_EQ(sb.oz({"pin", "pdf"}).exitCode, 0);
  ASSERT_TRUE(registry().skills.at("pdf").pinned);

  // old.txt is deleted in the repository but stays in the installed folder: the new files are laid
  // over the old ones, and what the source dropped is not removed.
  repo.remove("pdf/old.txt").skill("pdf", "pdf", "1.1.0").write("pdf/new.txt", "new").commit();
  RunResult again = ok({"install", repo.url()});
  EXPECT_EQ(again.out.find("replacing"), std::string::npos) << "the same source replaces quietly";
  const state::Skill pdf = registry().skills.at("pdf");
  EXPECT_FALSE(pdf.pinned);
  EXPECT_EQ(pdf.version, "1.1.0");
  EXPECT_EQ(pdf.sha, repo.head().substr(0, 8));
  EXPECT_TRUE(exists(target() + "/pdf/old.txt"));
  EXPECT_TRUE(exists(target() + "/pdf/new.txt"));
}

// Skills are keyed by name alone, so two repositories offering `pdf` compete for one record. The
// later install wins, and the warning stands directly before its `Installed` line.
TEST_F(InstallTest, ASkillOfAnotherSourceIsReplacedWithAWarning) {
  GitRepo first = sb.repo("first");
  first.skill("pdf", "pdf", "1.0.0").commit();
  GitRepo second = sb.repo("second");
  second.skill("pdf", "pdf", "2.0.0").commit();
  ok({"install", first.url()});
  RunResult r = ok({"install", second.url()});
  EXPECT_NE(
      r.out.find("\n  ⚠ replacing pdf installed from " + first.url() + "\nInstalled: pdf -> "),
      std::string::npos)
      << r.out;
  EXPECT_EQ(registry().skills.at("pdf").source, second.url());
}

TEST_F(InstallTest, RepositoryErrors) {
  // Both skills lie two folders deep, so the repository has skills but none at its top level.
  GitRepo empty = sb.repo("empty");
  empty.skill("a/b", "deep").skill("other/c", "nested").commit();
  struct Case {
    Args args;
    std::string err;
  };
  // The expected text carries git's exit status and its fatal line. In the last case the host
  // begins with dashes, and git's message shows that it was read as part of an address and not as
  // an option.
  const std::vector<Case> cases = {
      {{"install", empty.url()}, "no skills found in repository"},
      {{"install", "file://" + sb.path("missing")},
       "failed to clone repository: exit status 128: fatal: Could not read from remote "
       "repository."},
      {{"install", "https://--upload-pack=x"},
       "failed to clone repository: exit status 128: fatal: unable to access "
       "'https://--upload-pack=x/': URL using bad/illegal format or missing URL"},
  };
  for (const Case& c : cases) {
    RunResult r = sb.oz(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
  }
  // These failures come before any record is written, so the registry file is not even created.
  EXPECT_FALSE(exists(registryFile()));
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

TEST_F(InstallTest, WithoutARepositoryOrSkillTheTargetIsCreatedAndTheCommandFails) {
  // `@team` names a marketplace but leaves the skill part empty, so it counts the same as giving
  // nothing.
  for (const Args& args : {Args{"install"}, Args{"install", "@team"}}) {
    RunResult r = sb.oz(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: 请指定技能名称 (--skill) 或提供仓库地址\n");
  }
  // The download folder is created before the arguments are found wanting, so it exists although
  // the command failed.
  EXPECT_TRUE(fs::is_directory(target()));
}

TEST_F(InstallTest, ARegistryThatDoesNotLoadStopsTheInstallBeforeAnything) {
  GitRepo repo = sb.repo("skills");
  repo.skill("pdf", "pdf").commit();
  fs::create_directories(sb.home + "/.oz");
  // Valid JSON in which `skills` has the wrong type, so the failure is in reading the registry's
  // shape and not in the syntax.
  writeText(registryFile(), "{\"skills\": 42}");
  RunResult r = sb.oz({"install", repo.url()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Error: "), std::string::npos);
  // Unlike a missing argument, which leaves the target folder created, an unreadable registry
  // stops the command before that step.
  EXPECT_FALSE(exists(target()));
  // The broken file is kept as it was, for its owner to repair; a fresh registry written over it
  // would lose the content.
  EXPECT_EQ(readText(registryFile()), "{\"skills\": 42}");
}

TEST_F(InstallTest, NothingFromOutsideTheCloneReachesTheDownloadDirectory) {
  fs::create_directories(sb.path("outside/stolen"));
  writeText(sb.path("outside/stolen/SKILL.md"), "---\nname: stolen\nversion: 6.6.6\n---\n");
  writeText(sb.path("outside/secret.txt"), "secret");
  GitRepo repo = sb.repo("hostile");
  repo.skill("good", "good").write("good/inside.txt", "fine");
  // Four links cover the different cases: a top-level folder that is a link, a link out of a good
  // skill, a link that stays within the skill, and a real folder whose SKILL.md is itself a link
  // to the outside.
  fs::create_symlink(sb.path("outside/stolen"), repo.dir() + "/linked-dir");
  fs::create_symlink(sb.path("outside/secret.txt"), repo.dir() + "/good/secret.txt");
  fs::create_symlink("inside.txt", repo.dir() + "/good/alias.txt");
  fs::create_directories(repo.dir() + "/linked-file");
  fs::create_symlink(sb.path("outside/stolen/SKILL.md"), repo.dir() + "/linked-file/SKILL.md");
  repo.commit();

  RunResult r = ok({"install", repo.url()});
  // One bad link costs just that link: it is named in a warning and the skill holding it still
  // installs.
  EXPECT_NE(r.out.find("  ⚠ good: link secret.txt skipped (it leaves the skill)\nInstalled: good"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(registry().skills.size(), 1u);
  // Built beside its place and moved in: nothing else is left in the download directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(target()), fs::directory_iterator()), 1);
  EXPECT_TRUE(exists(target() + "/good/inside.txt"));
  // The link that stays within the skill is kept as a link and not turned into a copy of its
  // target.
  EXPECT_TRUE(fs::is_symlink(target() + "/good/alias.txt"));
  EXPECT_FALSE(exists(target() + "/good/secret.txt"));
  EXPECT_FALSE(exists(target() + "/linked-dir"));
  EXPECT_FALSE(exists(target() + "/linked-file"));
}

// --- From a marketplace, with the sources every manifest has always been able to use. ---

// A skill's name becomes a folder, a record, and a word that completion hands to a shell: a
// repository's folder, a manifest's entry or a name asked for that is not a plain name is refused,
// nothing is written for it, and the skills beside it still install.
TEST_F(InstallTest, ASkillWhoseNameIsNoPlainNameIsRefusedAndTheOthersInstall) {
  // A legal folder name on disk. A shell given it unquoted would end one command at the semicolon
  // and run `touch PWNC`, the file looked for at the end of the test.
  const std::string hostile = "p;touch${IFS}PWNC";
  GitRepo repo = sb.repo("skills");
  repo.skill(hostile, "pwn", "1.0.0").skill("alpha", "alpha", "1.0.0").commit();
  const std::string url = repo.url();

  RunResult r = sb.oz({"install", url});
  EXPECT_EQ(r.exitCode, 1);
  // alpha is installed and reported first, the refused name after it. The skipped skill still
  // makes the exit code 1, and the last error line gives the number that failed.
  EXPECT_EQ(r.out, "Installing from: " + url + "\nInstalling from: " + url + "\nCloning " + url +
                       "...\nInstalled: alpha -> " + target() + "/alpha\n  ⚠ invalid skill name '" +
                       hostile + "'\n");
  EXPECT_EQ(r.err, "Error: install failed for 1 skill(s)\n");
  // A directory iterator gives its entries in no set order. The full comparison is therefore made
  // while there is one entry, and later checks use the count.
  auto installed = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(target())) {
      names.push_back(entry.path().filename());
    }
    return names;
  };
  EXPECT_EQ(installed(), std::vector<std::string>{"alpha"});
  EXPECT_EQ(registry().skills.size(), 1u);

  // The same from the folder itself, and from a marketplace whose plugin lists it.
  RunResult local = sb.oz({"install", repo.dir()});
  EXPECT_EQ(local.exitCode, 1);
  EXPECT_NE(local.out.find("  ⚠ invalid skill name '" + hostile + "'\n"), std::string::npos);
  // The manifest lists the refused name before `beta`, so beta's arrival proves that the loop goes
  // on after a refusal.
  GitRepo team = market(
      "team", R"({"name": "tools", "source": "./", "skills": [")" + hostile + R"(", "beta"]})");
  team.skill(hostile, "pwn").skill("beta", "beta").commit();
  RunResult plugin = sb.oz({"install", "tools@team"});
  EXPECT_EQ(plugin.exitCode, 1);
  EXPECT_NE(plugin.out.find("  ⚠ invalid skill name '" + hostile + "'\n"), std::string::npos)
      << plugin.out;
  EXPECT_EQ(plugin.err, "Error: install failed for 1 skill(s)\n");
  // alpha from the repository and beta from the marketplace.
  EXPECT_EQ(installed().size(), 2u);
  EXPECT_FALSE(registry().skills.contains(hostile));

  // Asked for by name, it can never be installed: said at once, with the name shown cleaned.
  fails({"install", url, "--skill", hostile}, "invalid skill name '" + hostile + "'");
  // The escape character and the `[2J` after it are shown as a single `?`, so the message cannot
  // clear the terminal it is printed on. The `@team` part is not quoted.
  fails({"install", "a\x1b[2Jb@team"}, "invalid skill name 'a?b'");
  EXPECT_EQ(installed().size(), 2u);
  EXPECT_FALSE(exists(sb.work + "/PWNC"));
}

TEST_F(InstallTest, APathSourceInstallsTheListedPathsFromTheMarketplaceRepository) {
  // The skill paths start at the repository's root, not at the `./plugins/pdf` of `source`. The
  // third path resolves to the root itself: `skills/pdf-tools/..` is `skills`, and one more step
  // up is the repository. It is reported like a path that does not exist.
  GitRepo team = market("team", R"({"name": "pdf", "source": "./plugins/pdf",
      "skills": ["skills/pdf-tools", "skills/missing", "skills/pdf-tools/../.."]})");
  team.skill("skills/pdf-tools", "pdf", "1.2.0").commit();
  const std::string url = team.url();

  RunResult r = ok({"install", "pdf@team"});
  // Paths that cannot be used give warnings and no failure, so the run still ends as complete. The
  // empty `(ref: )` means that the source names no ref.
  EXPECT_EQ(r.out, "在市场中搜索技能: pdf\n  搜索市场: team\n  ✓ 在市场 'team' 中找到技能\n从 " +
                       url + " 安装 (ref: )...\nInstalling from: " + url + "\nCloning " + url +
                       " (ref: )...\nInstalled: pdf-tools -> " + target() +
                       "/pdf-tools\n  ⚠ 技能路径不存在: skills/missing\n"
                       "  ⚠ 技能路径不存在: skills/pdf-tools/../..\nInstallation complete!\n");
  // The record is keyed by the folder name, not by the plugin's name or the name inside SKILL.md,
  // which are both `pdf`.
  const state::Skill skill = registry().skills.at("pdf-tools");
  EXPECT_EQ(skill.source, url);
  EXPECT_EQ(skill.version, "1.2.0");
  EXPECT_EQ(skill.sha, team.head().substr(0, 8));
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

TEST_F(InstallTest, TheFirstMarketplaceInOrderWinsAndLaterOnesAreNotLoaded) {
  // `market add` accepts an address that cannot be cloned, and the marketplace is called after the
  // last part of that address. The trouble shows when it is loaded.
  ASSERT_EQ(sb.oz({"market", "add", "file://" + sb.path("gone/broken")}).exitCode, 0);
  GitRepo first = market("first", R"({"name": "pdf", "source": "./", "skills": ["pdf"]})");
  first.skill("pdf", "pdf", "1.0.0").commit();
  ASSERT_EQ(sb.oz({"market", "add", "file://" + sb.path("gone/later")}).exitCode, 0);

  RunResult r = ok({"install", "pdf"});
  // The output is cut where the install itself starts, leaving the search. A marketplace that
  // fails to load is reported and passed over, and `later` does not appear because the search
  // ended at `first`.
  EXPECT_EQ(r.out.substr(0, r.out.find("从 ")),
            "在市场中搜索技能: pdf\n  搜索市场: broken\n  ✗ 加载市场失败: failed to clone "
            "marketplace: exit status 128: fatal: Could not read from remote repository.\n  "
            "搜索市场: first\n  ✓ 在市场 'first' 中找到技能\n");
  EXPECT_EQ(registry().skills.at("pdf").source, first.url());
}

TEST_F(InstallTest, MarketplaceLookupErrors) {
  RunResult none = sb.oz({"install", "pdf"});
  EXPECT_EQ(none.err, "Error: 未配置任何 marketplace，请使用 'oz market add <repo>' 添加市场\n");
  EXPECT_FALSE(exists(registryFile()));

  market("team", R"({"name": "pdf", "source": "./", "skills": []})");
  struct Case {
    Args args;
    std::string out;
    std::string err;
  };
  // An unknown marketplace fails before the search prints anything. `PDF` shows that plugin names
  // are matched by case, and the last case shows that `--skill` replaces the name before the `@`
  // while the marketplace after it still applies.
  const std::vector<Case> cases = {
      {{"install", "pdf@other"}, "", "marketplace 'other' not found"},
      {{"install", "PDF"}, "在市场中搜索技能: PDF\n  搜索市场: team\n", "未在市场中找到技能: PDF"},
      {{"install", "other@team", "--skill", "nope"},
       "在市场中搜索技能: nope\n  搜索市场: team\n",
       "未在市场中找到技能: nope"},
  };
  for (const Case& c : cases) {
    RunResult r = sb.oz(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
  }
}

TEST_F(InstallTest, AnEmptySkillsListIsASuccessThatInstallsNothing) {
  market("team", R"({"name": "pdf", "source": "./", "skills": []})");
  RunResult r = ok({"install", "--skill", "pdf"});
  // The completion line directly follows the clone line, so no skill was installed and no warning
  // given in between.
  EXPECT_TRUE(r.out.ends_with(" (ref: )...\nInstallation complete!\n")) << r.out;
  EXPECT_TRUE(registry().skills.empty());
}

TEST_F(InstallTest, UrlAndGitHubSourcesCloneTheirRepositoryAtTheirRef) {
  GitRepo tools = sb.repo("tools");
  tools.skill("skills/fmt", "fmt", "1.0.0").commit();
  // Going back to `main` matters: a clone that ignored the ref would get the default branch and
  // version 1.0.0, where `stable` has 1.5.0.
  tools.branch("stable").skill("skills/fmt", "fmt", "1.5.0").commit().checkout("main");
  GitRepo gh = sb.repo("gh/team/repo");
  gh.skill("lint", "lint", "0.9.0").commit().tag("v0.9");
  gh.skill("lint", "lint", "1.0.0").commit();
  // Requests below GitHub's address are served from the local `gh` folder, so `team/repo` must
  // match the path under which the repository was created above.
  sb.serveAs("https://github.com/", "file://" + sb.work + "/gh/");
  // Only an address starting with "http" or "git@" names another repository in these sources.
  sb.serveAs("https://git.example.com/", "file://" + sb.work + "/");
  const std::string toolsURL = "https://git.example.com/tools";

  market("team", R"({"name": "fmt", "source": {"url": ")" + toolsURL +
                     R"(", "ref": "stable"}, "skills": ["skills/fmt"]},
      {"name": "lint", "source": {"github": {"repo": "team/repo", "ref": "v0.9"}},
       "skills": ["lint"]})");

  RunResult fmt = ok({"install", "fmt@team"});
  EXPECT_NE(fmt.out.find("从 " + toolsURL + " 安装 (ref: stable)...\n"), std::string::npos);
  EXPECT_NE(fmt.out.find("Cloning " + toolsURL + " (ref: stable)...\n"), std::string::npos);
  EXPECT_EQ(registry().skills.at("fmt").version, "1.5.0");
  // The record keeps the address from the manifest, not the local one that served it, since later
  // updates start from it.
  EXPECT_EQ(registry().skills.at("fmt").source, toolsURL);

  // Without `@team` the configured marketplaces are searched for the name.
  ok({"install", "lint"});
  const state::Skill lint = registry().skills.at("lint");
  EXPECT_EQ(lint.source, "https://github.com/team/repo");
  // The tag v0.9 has 0.9.0 while the newest commit has 1.0.0, so this value proves that the ref
  // was used.
  EXPECT_EQ(lint.version, "0.9.0");
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

TEST_F(InstallTest, ARefTheRepositoryLacksFailsTheClone) {
  GitRepo tools = sb.repo("tools");
  tools.skill("fmt", "fmt").commit();
  sb.serveAs("https://git.example.com/", "file://" + sb.work + "/");
  market("team",
         R"({"name": "fmt", "source": {"url": "https://git.example.com/tools", "ref": "nope"},
             "skills": ["fmt"]})");
  RunResult r = sb.oz({"install", "fmt"});
  EXPECT_EQ(r.exitCode, 1);
  // A ref that is missing is an error; there is no quiet fallback to the default branch, which
  // does have the skill.
  EXPECT_EQ(r.err,
            "Error: failed to clone repository: exit status 128: fatal: Remote branch nope not "
            "found in upstream origin\n");
  EXPECT_FALSE(exists(registryFile()));
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

}  // namespace
}  // namespace oz::test
