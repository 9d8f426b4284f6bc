// oz outdated and oz update --dry-run: the update check without its consequences, and the exit
// statuses scripts read it by.
#include <gtest/gtest.h>

#include "core/json.h"
#include "state/registry.h"
#include "support/oz_test.h"
#include "support/sandbox.h"

namespace oz::test {
namespace {

// Installs three skills from one repository, moves the repository on and checks what the update
// check prints, which exit status it gives and that it leaves the registry as it was. With
// --exit-code the status is 0 when nothing is stale, 2 when an update is available and 1 when a
// check failed. The tests build on installThree(); orphan() supplies a record whose check cannot
// succeed.
class OutdatedTest : public OzTest {
 protected:
  // A record that names no source: its update check fails.
  state::Skill orphan() const {
    state::Skill skill;
    skill.path = target() + "/orphan";
    skill.version = "1";
    return skill;
  }
  // alpha stays, beta moves on, gamma moves on but is pinned.
  GitRepo installThree() {
    GitRepo repo = sb.repo("skills");
    repo.skill("alpha", "alpha", "1.0.0").skill("beta", "beta", "1.0.0");
    repo.skill("gamma", "gamma", "1.0.0").commit();
    ok({"install", repo.url()});
    ok({"pin", "gamma"});
    return repo;
  }
};

TEST_F(OutdatedTest, ReportsEachSkillAndChangesNothing) {
  EXPECT_EQ(ok({"outdated", "--exit-code"}).out, "") << "nothing installed";

  GitRepo repo = installThree();
  const std::string upToDate =
      "  alpha: up to date (1.0.0)\n  beta: up to date (1.0.0)\n  gamma: pinned (1.0.0)\n";
  EXPECT_EQ(ok({"outdated", "--exit-code"}).out, upToDate);

  // gamma moves on as well, yet the expected text still shows it as pinned at 1.0.0; only beta
  // counts as stale.
  repo.skill("beta", "beta", "1.1.0").skill("gamma", "gamma", "2.0.0").commit();
  // Kept as raw text, so that the comparison at the end notices any rewrite of the file.
  const std::string registryBefore = readText(registryFile());
  const std::string stale =
      "  alpha: up to date (1.0.0)\n  beta: 1.0.0 -> 1.1.0\n  gamma: pinned (1.0.0)\n";
  EXPECT_EQ(ok({"outdated"}).out, stale) << "exit 0 without --exit-code";
  EXPECT_EQ(ok({"update", "--dry-run"}).out, stale);
  for (const Args& args :
       {Args{"outdated", "--exit-code"}, Args{"update", "--dry-run", "--exit-code"}}) {
    RunResult r = sb.oz(args);
    EXPECT_EQ(r.exitCode, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, stale);
    EXPECT_EQ(r.err, "");
  }
  // Naming a skill limits the check to it: beta is still stale, but the status is 0.
  EXPECT_EQ(ok({"outdated", "alpha", "--exit-code"}).out, "  alpha: up to date (1.0.0)\n");
  EXPECT_EQ(ok({"update", "gamma", "--dry-run", "--force"}).out, "  gamma: 1.0.0 -> 2.0.0\n")
      << "forced, a pinned skill is checked as update would";
  EXPECT_EQ(readText(registryFile()), registryBefore);
  EXPECT_NE(readText(target() + "/beta/SKILL.md").find("1.0.0"), std::string::npos);
}

TEST_F(OutdatedTest, AFailedCheckIsReportedAndFailsTheRun) {
  installThree();
  state::Registry reg = registry();
  reg.skills["orphan"] = orphan();
  // The record is written straight into the registry file, because an install from a repository
  // would have recorded a source.
  writeText(registryFile(), core::writeJson(state::toJson(reg), core::JsonStyle::Indented));

  RunResult r = sb.oz({"outdated", "--exit-code"});
  // One failed check does not stop the others: each skill gets its line on standard output, and
  // the count of failures goes to standard error.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out,
            "  alpha: up to date (1.0.0)\n  beta: up to date (1.0.0)\n  gamma: pinned (1.0.0)\n"
            "  ✗ orphan: 技能 'orphan' 未从市场安装，无法检查更新\n");
  EXPECT_EQ(r.err, "Error: update check failed for 1 skill(s)\n");
}

TEST_F(OutdatedTest, UsageMistakesAreErrors) {
  installThree();
  fails({"outdated", "nosuch"}, "skill 'nosuch' not found");
  fails({"update", "--exit-code"}, "--exit-code goes with --dry-run");
  fails({"update", "--dry-run", "--auto"}, "--dry-run and --auto do not go together");
}

}  // namespace
}  // namespace oz::test
