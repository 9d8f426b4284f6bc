// oz agent and the deployments it drives through the real binary: links and copies in the agents'
// folders of the sandbox HOME following install, update, restore and uninstall, a user's own
// skill in the way left alone throughout, and doctor after hand changes.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/oz_test.h"
#include "support/sandbox.h"

namespace oz::test {
namespace {

namespace fs = std::filesystem;

// Folders and helpers for two agents that cover both modes: enabled without options, claude gets
// links and cursor gets copies.
class AgentTest : public OzTest {
 protected:
  std::string claudeDir() const { return sb.home + "/.claude/skills"; }
  std::string cursorDir() const { return sb.home + "/.cursor/skills"; }
  // pdf at `version`, and "mine", which the user also has a skill of their own by that name.
  GitRepo publish(const std::string& version) {
    // A second call commits to the repository of the same name, which is how a test offers an
    // update. Only pdf takes the new version; mine stays at 1.0.0.
    GitRepo repo = sb.repo("skills");
    repo.skill("pdf", "pdf", version).skill("mine", "mine", "1.0.0").commit();
    return repo;
  }
  std::vector<state::Deployment> deploymentsOf(const std::string& skill) const {
    // at() throws for a skill that is not in the registry, so a missing record fails the test
    // instead of passing for an empty list.
    return registry().skills.at(skill).deployments;
  }
};

// Takes pdf through install, update and uninstall with a link and a copy side by side, while the
// user's "mine" blocks one deployment from start to end.
TEST_F(AgentTest, DeploymentsFollowTheSkillAndNeverTouchTheUsersOwn) {
  ok({"agent", "enable", "claude"});
  ok({"agent", "enable", "cursor"});
  // The user's own skill of the same name, at the link agent's deployment path.
  fs::create_directories(claudeDir() + "/mine");
  writeText(claudeDir() + "/mine/SKILL.md", "the user's");

  GitRepo repo = publish("1.0.0");
  RunResult install = ok({"install", repo.url()});
  // The clash is a warning for one agent and skill; the install goes on and still ends as
  // complete.
  EXPECT_NE(install.out.find("  ⚠ claude: " + claudeDir() +
                             "/mine exists and is not managed by oz; left as it is\n"),
            std::string::npos)
      << install.out;
  EXPECT_TRUE(install.out.ends_with("Installation complete!\n"));
  // The link leads to the installed directory itself, so it shows whatever an update puts there.
  // The copy is a real directory and has to be made again.
  EXPECT_EQ(fs::read_symlink(claudeDir() + "/pdf"), target() + "/pdf");
  EXPECT_FALSE(fs::is_symlink(cursorDir() + "/pdf"));
  EXPECT_EQ(readText(cursorDir() + "/pdf/SKILL.md"), readText(target() + "/pdf/SKILL.md"));
  const std::vector<state::Deployment> pdf = deploymentsOf("pdf");
  // An ASSERT, because the indexing below needs both entries to exist.
  ASSERT_EQ(pdf.size(), 2u);
  EXPECT_EQ(pdf[0].agent, "claude");
  EXPECT_EQ(pdf[0].path, claudeDir() + "/pdf");
  EXPECT_EQ(pdf[0].mode, "link");
  EXPECT_EQ(pdf[1].agent, "cursor");
  EXPECT_EQ(pdf[1].mode, "copy");
  ASSERT_EQ(deploymentsOf("mine").size(), 1u) << "nothing recorded where oz made nothing";
  EXPECT_EQ(deploymentsOf("mine")[0].agent, "cursor");

  publish("2.0.0");
  RunResult update = ok({"update", "pdf"});
  // Only the copy is out of date after the update, so cursor is deployed again and claude is not
  // mentioned.
  EXPECT_NE(update.out.find("  → Deployed to cursor: " + cursorDir() + "/pdf\n"), std::string::npos)
      << update.out;
  EXPECT_EQ(update.out.find("Deployed to claude"), std::string::npos) << "the link still fits";
  EXPECT_NE(readText(cursorDir() + "/pdf/SKILL.md").find("version: 2.0.0"), std::string::npos);
  EXPECT_EQ(fs::read_symlink(claudeDir() + "/pdf"), target() + "/pdf");
  // The iterator also lists names that begin with a dot, so a temporary directory left from
  // replacing the copy would show up here.
  for (const auto& entry : fs::directory_iterator(cursorDir())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "staging left behind";
  }

  RunResult uninstall = ok({"uninstall", "pdf"});
  EXPECT_EQ(uninstall.out, "Uninstalling: pdf\nRemoved from claude: " + claudeDir() +
                               "/pdf\nRemoved from cursor: " + cursorDir() +
                               "/pdf\nRemoved files: " + target() + "/pdf\n✓ Uninstalled pdf\n");
  // symlink_status looks at the link itself. Plain exists() would follow it, and since the
  // uninstall has removed the target, a dangling link left behind would look like no link at all.
  EXPECT_FALSE(fs::exists(fs::symlink_status(claudeDir() + "/pdf")));
  EXPECT_FALSE(fs::exists(cursorDir() + "/pdf"));

  // The skill "mine" is still installed, so cursor has one copy to remove. Nothing was recorded
  // for claude, so disabling it removes nothing and the user's file survives.
  EXPECT_EQ(ok({"agent", "disable", "cursor"}).out,
            "Disabling agent: cursor\nRemoved from cursor: " + cursorDir() +
                "/mine\n✓ Disabled agent cursor\n");
  EXPECT_EQ(ok({"agent", "disable", "claude"}).out,
            "Disabling agent: claude\n✓ Disabled agent claude\n");
  EXPECT_EQ(readText(claudeDir() + "/mine/SKILL.md"), "the user's");
  EXPECT_TRUE(deploymentsOf("mine").empty());
  // Empty lists are omitted when the registry is written, so the member name itself is gone with
  // the last deployment.
  EXPECT_EQ(readText(registryFile()).find("deployments"), std::string::npos);
  EXPECT_EQ(readText(settingsFile()).find("agents"), std::string::npos)
      << "the list goes once empty";
}

// Here the user has no skill of their own in the way, so each agent starts with both skills
// deployed.
TEST_F(AgentTest, DoctorReportsDeploymentsChangedByHand) {
  ok({"agent", "enable", "claude"});
  ok({"agent", "enable", "cursor"});
  ok({"install", publish("1.0.0").url()});
  EXPECT_TRUE(ok({"doctor"})
                  .out.ends_with("✓ Agent claude: 2 skills deployed\n"
                                 "✓ Agent cursor: 2 skills deployed\n" +
                                 std::string(40, '-') + "\nDiagnostics complete\n"));

  // Each change leads to one report below: a removed link is "missing", a link to another place is
  // "replaced", a copy with edited content is "replaced" as well, and a copy without its SKILL.md
  // is "broken". Removing a link leaves the installed skill it pointed to untouched.
  fs::remove(claudeDir() + "/pdf");
  fs::remove(claudeDir() + "/mine");
  fs::create_directory_symlink(sb.work, claudeDir() + "/mine");
  writeText(cursorDir() + "/pdf/SKILL.md", "edited");
  fs::remove(cursorDir() + "/mine/SKILL.md");
  const std::string out = ok({"doctor"}).out;
  EXPECT_NE(out.find("○ Automatic updates: "), std::string::npos);
  // The lines are grouped by agent with mine before pdf, not in the order of the changes above.
  EXPECT_TRUE(out.ends_with(
      "✗ Agent claude: " + claudeDir() + "/mine replaced by something oz did not make\n" +
      "✗ Agent claude: " + claudeDir() + "/pdf missing\n" + "✗ Agent cursor: " + cursorDir() +
      "/mine broken\n" + "✗ Agent cursor: " + cursorDir() +
      "/pdf replaced by something oz did not make\n" + std::string(40, '-') +
      "\nDiagnostics complete\n"))
      << out;

  // What is no longer oz's stays where it is, on uninstall as on disable.
  RunResult uninstall = ok({"uninstall", "pdf"});
  EXPECT_NE(uninstall.out.find("  ⚠ cursor: " + cursorDir() +
                               "/pdf is no longer what oz made; left as it is\n"),
            std::string::npos);
  // The skill is uninstalled, yet the edited copy remains with the user's text in it.
  EXPECT_EQ(readText(cursorDir() + "/pdf/SKILL.md"), "edited");
  // Enabling again has nothing to deploy: pdf is uninstalled and the foreign link occupies the
  // place of mine. That is still a success, with a count of 0.
  RunResult again = ok({"agent", "enable", "claude"});
  EXPECT_EQ(again.out,
            "Enabling agent: claude\n  ⚠ claude: " + claudeDir() +
                "/mine exists and is not managed by oz; left as it is\n"
                "✓ Enabled agent claude (link): 0 skills deployed to ~/.claude/skills\n");
  ok({"agent", "disable", "claude"});
  // The link still leads to the place chosen by hand, so disabling did not remove it either.
  EXPECT_EQ(fs::read_symlink(claudeDir() + "/mine"), sb.work);
}

TEST_F(AgentTest, EnableDeploysWhatIsInstalledAndSettingsKeepTheAgentAsGiven) {
  // Installed before any agent is enabled, so the deployments below come from enabling alone.
  ok({"install", publish("1.0.0").url()});

  fs::create_directories(sb.work + "/tool");
  // The relative --dir is taken from the working directory given as the last argument:
  // skills-here, run in work/tool, becomes work/tool/skills-here. The output and the settings show
  // that absolute path.
  RunResult custom =
      sb.oz({"agent", "enable", "tool", "--dir", "skills-here", "--link"}, sb.work + "/tool");
  EXPECT_EQ(custom.exitCode, 0) << custom.err;
  const std::string toolDir = sb.work + "/tool/skills-here";
  EXPECT_EQ(custom.out, "Enabling agent: tool\n  → Deployed to tool: " + toolDir +
                            "/mine\n  → Deployed to tool: " + toolDir +
                            "/pdf\n✓ Enabled agent tool (link): 2 skills deployed to " + toolDir +
                            "\n");
  EXPECT_EQ(fs::read_symlink(toolDir + "/pdf"), target() + "/pdf");

  ok({"agent", "enable", "codex"});
  // The warning depends on both agents being enabled: codex is on already when agents joins it,
  // and codex would then find each skill in two folders.
  EXPECT_NE(ok({"agent", "enable", "agents"})
                .out.find("  ⚠ codex also reads ~/.agents/skills; its skills would be listed "
                          "twice\n"),
            std::string::npos);
  // Agents are saved in the order they were enabled. A directory given with --dir is stored as an
  // absolute path, while a known agent keeps its "~/" form. The comma at the end is there because
  // the entry for agents follows.
  EXPECT_NE(readText(settingsFile()).find(R"(  "marketplaces": [],
  "agents": [
    {
      "name": "tool",
      "dir": ")" + toolDir + R"(",
      "mode": "link"
    },
    {
      "name": "codex",
      "dir": "~/.codex/skills",
      "mode": "link"
    },)"),
            std::string::npos)
      << readText(settingsFile());

  // Enabling again with another mode turns oz's links into copies.
  ok({"agent", "enable", "tool", "--copy"});
  // is_symlink is also false for a path that does not exist, so the next check is needed to show
  // that a copy took the link's place.
  EXPECT_FALSE(fs::is_symlink(toolDir + "/pdf"));
  EXPECT_TRUE(fs::exists(toolDir + "/pdf/SKILL.md"));

  const std::string list = ok({"agent", "list"}).out;
  EXPECT_TRUE(list.starts_with("Agents:\n" + std::string(60, '-') + "\n  agents  ")) << list;
  EXPECT_NE(list.find("  tool      " + toolDir + "  detected  enabled (copy)  2 skills deployed\n"),
            std::string::npos)
      << list;
  // Agents that are not enabled are listed too. The line break right after the path shows that
  // cursor has no status of any kind.
  EXPECT_NE(list.find("  cursor    ~/.cursor/skills\n"), std::string::npos) << list;
}

TEST_F(AgentTest, BadInputWritesNothing) {
  fs::create_directories(sb.home + "/.oz");
  // Loading {} fills in defaults, so any save would make the file longer. Finding exactly {} again
  // after the failures shows that none of them saved.
  writeText(settingsFile(), "{}");
  writeText(sb.work + "/file", "");
  const std::pair<Args, std::string> cases[] = {
      {{"agent", "enable", "vim"},
       "unknown agent 'vim'; known agents: agents, claude, cursor, kiro, roo, cline, codex, "
       "gemini, copilot, opencode"},
      {{"agent", "enable", "claude", "--dir", sb.work + "/file"},
       sb.work + "/file is not a directory"},
      {{"agent", "enable", "claude", "--copy", "--link"}, "--copy 与 --link 不能同时使用"},
      {{"agent", "enable"}, "Agent 名称不能为空"},
      {{"agent", "disable", "claude"}, "agent 'claude' is not enabled"},
      {{"agent", "enable", "x;touch PWN", "--dir", sb.work + "/x"},
       "invalid agent name 'x;touch PWN'"},
      {{"agent", "enable", "x\x1b[2J", "--dir", sb.work + "/x"}, "invalid agent name 'x?'"},
  };
  // Each case pairs the arguments with the expected error. In the last one the name holds a
  // terminal control sequence, which the message shows as a single "?" instead of passing it on to
  // the terminal.
  for (const auto& [args, error] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    fails(args, error);
  }
  EXPECT_EQ(readText(settingsFile()), "{}");
  // The refused commands left no agent folder behind either, not even the ones named with --dir.
  EXPECT_FALSE(fs::exists(sb.home + "/.claude"));
  EXPECT_FALSE(fs::exists(sb.work + "/x"));

  // Settings edited by hand, or written by an older oz, are read by the same rule.
  const std::string hostile = R"j({"agents": [{"name": "a$(touch PWN)", "dir": ")j" + sb.work +
                              R"j(/a", "mode": "copy"}]})j";
  writeText(settingsFile(), hostile);
  fails({"agent", "list"}, "invalid agent name 'a$(touch PWN)'");
  // An install is not about agents, but it reads the same settings and so stops at the same name
  // check.
  fails({"install", "pdf"}, "invalid agent name 'a$(touch PWN)'");
  // The rejected file is kept byte for byte, so the user can still correct the entry by hand.
  EXPECT_EQ(readText(settingsFile()), hostile);
}

TEST_F(AgentTest, RestoreFromALockDeploysToo) {
  ok({"install", publish("1.0.0").url()});
  // The lock is written before cursor is enabled, so the deployment after the restore has to come
  // from the settings and not from the lock.
  ok({"lock", "--output", sb.work + "/oz.lock.json"});
  ok({"agent", "enable", "cursor"});
  // Removes the installed skills, the registry and the copies but keeps settings.json, where
  // cursor is still enabled.
  fs::remove_all(sb.home + "/.oz/skills");
  fs::remove(registryFile());
  fs::remove_all(cursorDir());
  ok({"install", "--lock", sb.work + "/oz.lock.json"});
  EXPECT_TRUE(fs::exists(cursorDir() + "/pdf/SKILL.md"));
  // The registry was deleted, so this entry can only have been recorded by the restore.
  ASSERT_EQ(deploymentsOf("pdf").size(), 1u);
  EXPECT_EQ(deploymentsOf("pdf")[0].agent, "cursor");
}

}  // namespace
}  // namespace oz::test
