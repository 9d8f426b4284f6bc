/*
 * Runs initSkill in a sandbox and checks both what it prints and what it leaves on disk. The tests
 * cover how a skill name, the base directory, HOME and USER shape the generated files, and the
 * refusals: existing files, names without a final directory name, and a directory that cannot be
 * made. Refusals of the first two kinds are also checked for leaving the tree as it was.
 */
#include "authoring/scaffold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/skill_md.h"
#include "support/capture.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"

namespace oz::authoring {
namespace {

namespace fs = std::filesystem;

using test::capture;
using test::Printed;

// Paths relative to the skill directory. The overwrite test plants each of them in turn, so a
// scaffold file not listed here is not covered by it.
const std::vector<std::string> kFiles = {
    "SKILL.md",         "README.md",    "examples/example-1.md", "templates/template-1.md",
    "scripts/skill.sh", "reference.md",
};

// Lists files and directories at every depth, relative to dir. Directory iteration has no fixed
// order, so the list is sorted to let two snapshots be compared with ==.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    found.push_back(fs::relative(entry.path(), dir).string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

class ScaffoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // HOME decides where a leading tilde leads, and USER becomes the author in the metadata.
    env.set("HOME", sb.home);
    env.set("USER", "alice");
  }
  test::Sandbox sb;
  test::ScopedEnv env;
};

TEST_F(ScaffoldTest, NestedNameUsesItsLastElementInTheMetadataAndTheWholeNameInTheScript) {
  Printed r = capture([&] { return initSkill("group/pdf", sb.work); });
  ASSERT_TRUE(r.status) << r.status.error().message;
  const std::string skillDir = sb.work + "/group/pdf";
  EXPECT_TRUE(
      r.out.starts_with("Initializing skill: group/pdf\n✓ Skill 'group/pdf' initialized at " +
                        skillDir + "\n\n  目录结构:\n    group/pdf/\n"))
      << r.out;

  // Reading the file back through the parser shows that the template is valid front matter, not
  // just the right text.
  auto meta = formats::parseSkillMeta(skillDir + "/SKILL.md");
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(*meta, (formats::SkillMeta{.name = "pdf",
                                       .version = "1.0.0",
                                       .description = "技能的功能描述，说明何时使用此技能",
                                       .author = "alice",
                                       .license = "MIT"}));
  EXPECT_TRUE(test::readText(skillDir + "/README.md").starts_with("# pdf\n"));
  EXPECT_TRUE(test::readText(skillDir + "/reference.md").starts_with("# pdf 参考文档\n"));
  EXPECT_TRUE(
      test::readText(skillDir + "/scripts/skill.sh")
          .starts_with("#!/bin/bash\n# group/pdf 脚本\n\necho \"Running group/pdf skill...\"\n"));
}

TEST_F(ScaffoldTest, AuthorIsAnonymousWhenUserIsUnsetOrEmpty) {
  for (std::optional<std::string> user :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(user ? "empty" : "unset");
    if (user) {
      env.set("USER", *user);
    } else {
      env.unset("USER");
    }
    // Each round needs its own base, because a second init in the same place would be refused over
    // the first one's files.
    const std::string base = sb.work + (user ? "/empty" : "/unset");
    ASSERT_TRUE(capture([&] { return initSkill("pdf", base); }).status);
    auto meta = formats::parseSkillMeta(base + "/pdf/SKILL.md");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->author, "anonymous");
  }
}

// No shell is involved here, so initSkill itself has to expand the tilde.
TEST_F(ScaffoldTest, DirBeginningWithTildeIsBelowHome) {
  Printed r = capture([&] { return initSkill("pdf", "~/skills"); });
  ASSERT_TRUE(r.status) << r.status.error().message;
  EXPECT_TRUE(fs::is_regular_file(sb.home + "/skills/pdf/SKILL.md"));
  EXPECT_NE(r.out.find("initialized at " + sb.home + "/skills/pdf\n"), std::string::npos);
}

// Running init again on an edited skill must not throw the edits away.
TEST_F(ScaffoldTest, RefusesWhenAnyScaffoldFileExistsAndChangesNothing) {
  for (const std::string& file : kFiles) {
    SCOPED_TRACE(file);
    // The six file names differ, so each round gets a fresh base that holds only the planted file:
    // examples/example-1.md is tested below work/example-1.md.
    const std::string base = sb.work + "/" + fs::path(file).filename().string();
    const std::string existing = base + "/pdf/" + file;
    fs::create_directories(fs::path(existing).parent_path());
    test::writeText(existing, "mine");
    // Comparing the whole tree also catches directories or sibling files created before the
    // refusal, so the check for existing files has to come before the first write.
    const auto before = entries(base);

    Printed r = capture([&] { return initSkill("pdf", base); });
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message, "refusing to overwrite existing file: " + existing);
    EXPECT_EQ(test::readText(existing), "mine");
    EXPECT_EQ(entries(base), before);
  }
}

TEST_F(ScaffoldTest, RejectsNamesWithoutADirectoryNameAtTheEnd) {
  for (const std::string name : {"group/", ".", "..", "group/..", "group/."}) {
    SCOPED_TRACE(name);
    const std::string base = sb.work + "/base";
    fs::create_directories(base);
    Printed r = capture([&] { return initSkill(name, base); });
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message,
              "invalid skill name '" + name + "': it must end with a directory name");
    // Looks at work and not just base, because a name such as .. would put files beside or above
    // base. The single entry expected is base itself.
    EXPECT_TRUE(entries(sb.work).size() == 1) << "nothing but the base directory";
  }
}

TEST_F(ScaffoldTest, SkillDirectoryThatCannotBeCreatedIsReported) {
  // A plain file where a parent directory is needed makes creation fail even for root, which a
  // permission bit would not.
  test::writeText(sb.work + "/taken", "a file");
  Printed r = capture([&] { return initSkill("taken/pdf", sb.work); });
  ASSERT_FALSE(r.status);
  EXPECT_TRUE(r.status.error().message.starts_with("failed to create skill directory: "))
      << r.status.error().message;
}

}  // namespace
}  // namespace oz::authoring
