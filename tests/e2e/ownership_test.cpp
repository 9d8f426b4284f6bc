// What oz may replace, through the real binary: only a skill it installed and recorded at that
// place, holding what it recorded. A user's own folder in the way is left as it is by install,
// reinstall and restore alike; a restore honours local edits as update does; copies a killed run
// made for an agent are recognised by their content and kept in step.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/oz_test.h"
#include "support/sandbox.h"

namespace oz::test {
namespace {

namespace fs = std::filesystem;

class OwnershipTest : public OzTest {
 protected:
  std::string lockFile() const { return sb.work + "/oz.lock.json"; }
  GitRepo twoSkills() {
    GitRepo repo = sb.repo("skills");
    repo.skill("alpha", "alpha", "1.0.0").skill("notes", "notes", "1.0.0").commit();
    return repo;
  }
};

// The user's own folder sits where a skill would go: install, restore with --target and the
// uninstall that used to follow all leave it untouched; the other skill still installs.
TEST_F(OwnershipTest, AUsersFolderAtTheSkillsPlaceIsNeverMergedIntoOrDeleted) {
  GitRepo repo = twoSkills();
  const std::string dir = sb.path("team-skills");
  fs::create_directories(dir + "/alpha");
  writeText(dir + "/alpha/mine.txt", "the user's own");

  RunResult r = sb.oz({"install", repo.url(), "--target", dir});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("  ⚠ alpha exists and is not managed by oz; left as it is\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Installation complete!"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "Error: install failed for 1 skill(s)\n");
  EXPECT_EQ(readText(dir + "/alpha/mine.txt"), "the user's own");
  EXPECT_FALSE(exists(dir + "/alpha/SKILL.md"));
  EXPECT_FALSE(registry().skills.contains("alpha"));
  EXPECT_TRUE(exists(dir + "/notes/SKILL.md"));
  EXPECT_TRUE(registry().skills.contains("notes"));
  fails({"uninstall", "alpha"}, "skill 'alpha' not found");
  EXPECT_EQ(readText(dir + "/alpha/mine.txt"), "the user's own");

  // The same from a lock: the user's notes/ in another target survives the restore.
  ok({"lock", "--output", lockFile()});
  const std::string other = sb.path("other");
  fs::create_directories(other + "/notes");
  writeText(other + "/notes/diary.txt", "mine");
  r = sb.oz({"install", "--lock", lockFile(), "--target", other});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "  ⚠ notes exists and is not managed by oz; left as it is\n");
  EXPECT_EQ(r.err, "Error: restore failed for 1 skill(s)\n");
  EXPECT_EQ(readText(other + "/notes/diary.txt"), "mine");
  EXPECT_FALSE(exists(other + "/notes/SKILL.md"));
  EXPECT_EQ(registry().skills.at("notes").path, dir + "/notes");
}

// A restore into another target looks at that target: the skill recorded elsewhere is no reason
// to call it unchanged.
TEST_F(OwnershipTest, ARestoreWithATargetComparesWhatIsInThatTarget) {
  ok({"install", twoSkills().url()});
  ok({"lock", "--output", lockFile()});
  const std::string other = sb.path("other");
  RunResult r = ok({"install", "--lock", lockFile(), "--target", other});
  EXPECT_NE(r.out.find("  ✓ notes restored\n"), std::string::npos) << r.out;
  EXPECT_TRUE(exists(other + "/notes/SKILL.md"));
  EXPECT_EQ(registry().skills.at("notes").path, other + "/notes");
  r = ok({"install", "--lock", lockFile(), "--target", other});
  EXPECT_EQ(r.out, "  ✓ alpha unchanged\n  ✓ notes unchanged\n");
}

TEST_F(OwnershipTest, ARestoreSkipsLocalChangesUnlessForced) {
  ok({"install", twoSkills().url()});
  ok({"lock", "--output", lockFile()});
  const std::string edited = target() + "/notes/SKILL.md";
  writeText(edited, readText(edited) + "my own line\n");

  RunResult r = ok({"install", "--lock", lockFile()});
  EXPECT_EQ(r.out,
            "  ✓ alpha unchanged\n"
            "  ⚠ notes has local changes; skipped (use --force to overwrite)\n");
  EXPECT_NE(readText(edited).find("my own line"), std::string::npos);

  r = ok({"install", "--lock", lockFile(), "--force"});
  EXPECT_NE(r.out.find("  ✓ notes restored\n"), std::string::npos) << r.out;
  EXPECT_EQ(readText(edited).find("my own line"), std::string::npos);
  ok({"verify"});
  fails({"install", "--force", "notes"}, "--force is used with --lock only");
}

// A reinstall over a skill edited by hand keeps the edits, as update does without --force.
TEST_F(OwnershipTest, AnInstallOverLocalChangesLeavesThem) {
  GitRepo repo = twoSkills();
  ok({"install", repo.url(), "--skill", "notes"});
  const std::string edited = target() + "/notes/SKILL.md";
  writeText(edited, readText(edited) + "my own line\n");
  RunResult r = sb.oz({"install", repo.url(), "--skill", "notes"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("  ⚠ notes exists and is not managed by oz; left as it is\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(readText(edited).find("my own line"), std::string::npos);
  // update --force is how the user says the edits may go.
  repo.skill("notes", "notes", "2.0.0").commit();
  r = ok({"update", "notes", "--force"});
  EXPECT_NE(r.out.find("  ✓ Updated to 2.0.0\n"), std::string::npos) << r.out;
  ok({"verify"});
}

TEST_F(OwnershipTest, ALockThatNamesASkillTwiceDoesNothing) {
  ok({"install", twoSkills().url()});
  ok({"lock", "--output", lockFile()});
  std::string lock = readText(lockFile());
  const size_t from = lock.find("    \"notes\": {");
  const size_t to = lock.find("}", from) + 1;
  const std::string entry = lock.substr(from, to - from);
  lock.insert(to, ",\n" + entry);
  writeText(lockFile(), lock);
  fs::remove_all(target());
  RunResult r = sb.oz({"install", "--lock", lockFile()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: invalid lock file " + lockFile() + ": lock names notes twice\n");
  EXPECT_FALSE(exists(target() + "/alpha"));
}

// A run killed while it deployed leaves copies it never recorded. Their content is exactly the
// installed skill's, so the next enable records them instead of calling them the user's, and
// uninstall takes them along.
TEST_F(OwnershipTest, CopiesAKilledDeploymentLeftAreTakenBack) {
  ok({"install", twoSkills().url()});
  const std::string cursor = sb.home + "/.cursor/skills";
  fs::create_directories(cursor);
  fs::copy(target() + "/alpha", cursor + "/alpha", fs::copy_options::recursive);
  fs::create_directories(cursor + "/notes");
  writeText(cursor + "/notes/SKILL.md", "the user's own notes skill\n");

  RunResult r = ok({"agent", "enable", "cursor"});
  EXPECT_EQ(r.out.find("alpha exists and is not managed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  ⚠ cursor: " + cursor + "/notes exists and is not managed by oz"),
            std::string::npos)
      << r.out;
  ASSERT_EQ(registry().skills.at("alpha").deployments.size(), 1u);
  EXPECT_TRUE(registry().skills.at("notes").deployments.empty());

  // The record of the copy lost (as when the run that updated it was killed): uninstall still
  // knows it by its content.
  std::string text = readText(registryFile());
  const size_t digest = text.find("\"digest\"", text.find("\"deployments\""));
  ASSERT_NE(digest, std::string::npos);
  text.replace(text.find("sha256:", digest), 14, "sha256:0000000");
  writeText(registryFile(), text);
  r = ok({"uninstall", "alpha"});
  EXPECT_NE(r.out.find("Removed from cursor: " + cursor + "/alpha"), std::string::npos) << r.out;
  EXPECT_FALSE(exists(cursor + "/alpha"));
  EXPECT_EQ(readText(cursor + "/notes/SKILL.md"), "the user's own notes skill\n");
}

}  // namespace
}  // namespace oz::test
