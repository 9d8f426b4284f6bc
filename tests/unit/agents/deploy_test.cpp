#include "agents/deploy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/capture.h"
#include "support/sandbox.h"

namespace oz::agents {
namespace {

namespace fs = std::filesystem;

using test::capture;

class DeployTest : public ::testing::Test {
 protected:
  void SetUp() override {
    skill.path = sb.path("installed/pdf");
    fs::create_directories(skill.path);
    test::writeText(skill.path + "/SKILL.md", "pdf");
  }
  // Runs deploySkill, returning what it printed.
  std::string deploy(const state::Skill& before, const Agent& agent) {
    return capture([&] {
             deploySkill("pdf", skill, before, std::span(&agent, 1));
             return core::Status{};
           })
        .out;
  }

  test::Sandbox sb;
  state::Skill skill;
};

// The agent's folder was changed in the settings: oz's link in the old folder goes, a new one is
// made, and what oz made for other agents is carried over untouched.
TEST_F(DeployTest, AMovedAgentFolderTakesItsDeploymentAlong) {
  const Agent agent{.name = "claude", .dir = sb.path("new"), .mode = "link"};
  fs::create_directories(sb.path("old"));
  fs::create_directory_symlink(skill.path, sb.path("old/pdf"));
  state::Skill before = skill;
  const state::Deployment other{.agent = "cursor", .path = sb.path("c/pdf"), .mode = "copy"};
  before.deployments = {{.agent = "claude", .path = sb.path("old/pdf"), .mode = "link"}, other};

  EXPECT_EQ(deploy(before, agent), "Removed from claude: " + sb.path("old/pdf") +
                                       "\n  → Deployed to claude: " + sb.path("new/pdf") + "\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(sb.path("old/pdf"))));
  EXPECT_EQ(fs::read_symlink(sb.path("new/pdf")), skill.path);
  ASSERT_EQ(skill.deployments.size(), 2u);
  EXPECT_EQ(skill.deployments[0].path, other.path);
  EXPECT_EQ(skill.deployments[1].path, sb.path("new/pdf"));
  EXPECT_EQ(inspectDeployment(skill.deployments[1], skill), DeploymentState::Intact);
}

// Without its installed directory a skill has nothing to deploy, and its links point nowhere.
TEST_F(DeployTest, AMissingInstalledDirectoryDeploysNothingAndBreaksLinks) {
  const Agent agent{.name = "claude", .dir = sb.path("agent"), .mode = "link"};
  deploy(skill, agent);
  ASSERT_EQ(skill.deployments.size(), 1u);
  const state::Deployment link = skill.deployments[0];
  fs::remove_all(skill.path);
  EXPECT_EQ(inspectDeployment(link, skill), DeploymentState::Broken);

  fs::remove(link.path);
  state::Skill fresh;
  fresh.path = skill.path;
  EXPECT_EQ(deploy(fresh, agent),
            "  ⚠ claude: installed directory " + skill.path + " is missing\n");
  EXPECT_TRUE(skill.deployments.empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(link.path)));
}

}  // namespace
}  // namespace oz::agents
