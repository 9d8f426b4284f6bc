/*
 * Installs single skills out of a sandboxed repository with installSkillFromRepo and checks what
 * that leaves behind: printed lines, files in the target, registry entries and temporary
 * directories. The repository holds lint and fmt in a subdirectory and another skill at its root.
 * lint goes from 1.0.0 to 2.0.0 after the commit kept in pinned, so the recorded version tells
 * which commit an install used.
 */
#include "install/repo_install.h"

#include <gtest/gtest.h>

#include <string>

#include "state/registry.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"

namespace oz::install {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Reinstalling one skill of a repository, as an update of a marketplace skill does.
class InstallSkillFromRepoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.setAll(sb.env());
    repo.skill("tools/skills/lint", "lint", "1.0.0").skill("tools/skills/fmt", "fmt", "1.0.0");
    repo.skill("", "whole", "").commit();
    pinned = repo.head();
    repo.skill("tools/skills/lint", "lint", "2.0.0").commit();
  }
  std::string target() const { return sb.home + "/skills"; }
  test::Sandbox sb;
  test::ScopedEnv env;
  test::GitRepo repo = sb.repo("mono");
  std::string pinned;
};

TEST_F(InstallSkillFromRepoTest, InstallsThatSkillAloneWithTheLinesOfAPathInstall) {
  // The commit outranks the ref: main already has lint 2.0.0, so the 1.0.0 expected below can only
  // come from pinned.
  const RepoAt at{.repository = repo.url(), .ref = "main", .commit = pinned};
  CaptureStdout();
  core::Status done = installSkillFromRepo(at, "tools/skills/lint", "lint", target(), "");
  // The capture is ended before the assertions, since a failed ASSERT returns from the test and
  // would leave stdout redirected for the next one.
  const std::string out = GetCapturedStdout();
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(out, "Installing from: " + repo.url() + "\nCloning " + repo.url() + " (ref: " + pinned +
                     ")...\nInstalled: lint -> " + target() + "/lint\nInstallation complete!\n");
  // fmt sits beside lint in the repository, so its absence shows that neighbours are not installed
  // along with it.
  EXPECT_FALSE(test::exists(target() + "/fmt"));
  auto registry = state::loadRegistry();
  ASSERT_TRUE(registry);
  const state::Skill& lint = registry->skills.at("lint");
  EXPECT_EQ(lint.version, "1.0.0");
  EXPECT_EQ(lint.sha, pinned.substr(0, 8));
  EXPECT_EQ(lint.source, repo.url());
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

TEST_F(InstallSkillFromRepoTest, TheRepositoryRootIsASkillWithoutItsGitData) {
  CaptureStdout();
  // The path "." selects the repository root, and the name passed in becomes the directory under
  // the target.
  core::Status done = installSkillFromRepo({.repository = repo.url()}, ".", "whole", target(), "");
  GetCapturedStdout();
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_TRUE(test::exists(target() + "/whole/SKILL.md"));
  // Skills nested below the root come along as ordinary files of the root skill.
  EXPECT_TRUE(test::exists(target() + "/whole/tools/skills/lint/SKILL.md"));
  EXPECT_FALSE(test::exists(target() + "/whole/.git"));
  // No version of its own: the repository's latest (its first versioned top-level skill: none,
  // no tag) is the tip's short commit.
  EXPECT_EQ(state::loadRegistry()->skills.at("whole").version, repo.head().substr(0, 8));
}

TEST_F(InstallSkillFromRepoTest, AnUnusableSkillIsAnErrorAfterItsWarning) {
  // A path that climbs out of the repository ends the same way as one that does not exist: a
  // warning with the path, then a "not found" error.
  for (const auto& [path, name] : std::vector<std::pair<std::string, std::string>>{
           {"tools/skills/missing", "missing"}, {"../outside", "outside"}}) {
    CaptureStdout();
    core::Status done = installSkillFromRepo({.repository = repo.url()}, path, name, target(), "");
    const std::string out = GetCapturedStdout();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "skill '" + name + "' not found in repository");
    // Neither ref nor commit was given, so the text between the brackets is empty.
    EXPECT_TRUE(out.ends_with(" (ref: )...\n  ⚠ 技能路径不存在: " + path + "\n")) << out;
  }
  // A name that is no plain name is refused, wherever it points.
  CaptureStdout();
  core::Status done =
      installSkillFromRepo({.repository = repo.url()}, "tools", "../x", target(), "");
  const std::string out = GetCapturedStdout();
  ASSERT_FALSE(done);
  // Refusing the name gives a different error from a missing path: here the install was tried and
  // counted as failed.
  EXPECT_EQ(done.error().message, "install failed for 1 skill(s)");
  EXPECT_TRUE(out.ends_with(" (ref: )...\n  ⚠ invalid skill name '../x'\n")) << out;
  // None of the three failed installs above may have written a registry.
  EXPECT_FALSE(test::exists(sb.home + "/.oz/registry.json"));
}

}  // namespace
}  // namespace oz::install
