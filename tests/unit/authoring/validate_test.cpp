/*
 * Runs validateSkill on skills written into a sandbox and compares its printed report and returned
 * status. Local skills are given by directory with an empty second argument; remote ones by
 * repository URL and skill name. The tests tell warnings, which leave a skill valid, from errors,
 * which do not, and check that a freshly scaffolded skill passes and that a remote check stays
 * inside its clone.
 */
#include "authoring/validate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "authoring/scaffold.h"
#include "support/capture.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"

namespace oz::authoring {
namespace {

namespace fs = std::filesystem;

using test::capture;
using test::Printed;

class ValidateTest : public ::testing::Test {
 protected:
  void SetUp() override { env.setAll(sb.env()); }
  // The directory is called pdf whatever the front matter says, so any other name in it draws the
  // mismatch warning. Each call replaces the SKILL.md of the call before.
  std::string skillWith(const std::string& frontMatter) const {
    const std::string dir = sb.work + "/pdf";
    fs::create_directories(dir);
    test::writeText(dir + "/SKILL.md", "---\n" + frontMatter + "---\n\n# Body\n");
    return dir;
  }
  test::Sandbox sb;
  test::ScopedEnv env;
};

struct LocalCase {
  const char* label;
  const char* frontMatter;
  const char* report;  // what follows "Validating skill at: ..."
  const char* error;   // empty: valid
};

TEST_F(ValidateTest, LocalSkillReportsItsFieldsOrWhatIsMissing) {
  // Optional fields that are missing or empty get no line in the report, as with tags: [].
  // Required fields are only compared with the empty string: a name of one space passes, but draws
  // two warnings, which are printed before the verdict. A version of 1.0 must come out as written,
  // not as a number cut to 1.
  const LocalCase cases[] = {
      {"all fields",
       "name: pdf\nversion: 1.2.0\ndescription: Reads PDFs\nauthor: Ann\ntags: [a, b]\n",
       "✓ Skill is valid\n  Name: pdf\n  Version: 1.2.0\n  Description: Reads PDFs\n  Author: Ann\n"
       "  Tags: a, b\n",
       ""},
      {"no author, no tags, version as written",
       "name: other-name\nversion: 1.0\ndescription: D\ntags: []\nlicense: MIT\n",
       "  ⚠ name other-name differs from its directory name pdf\n"
       "✓ Skill is valid\n  Name: other-name\n  Version: 1.0\n  Description: D\n",
       ""},
      {"white space is a value", "name: \" \"\nversion: \"1\"\ndescription: \" \"\n",
       "  ⚠ name   is not 1-64 lower-case letters, digits and hyphens (no hyphen first, last or "
       "twice in a row)\n  ⚠ name   differs from its directory name pdf\n"
       "✓ Skill is valid\n  Name:  \n  Version: 1\n  Description:  \n",
       ""},
      {"all three missing", "author: Ann\n",
       "Validation errors:\n  - name is required\n  - version is required\n"
       "  - description is required\n",
       "validation failed"},
      {"version missing", "name: pdf\ndescription: D\n",
       "Validation errors:\n  - version is required\n", "validation failed"},
  };
  for (const LocalCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string dir = skillWith(c.frontMatter);
    Printed r = capture([&] { return validateSkill(dir, ""); });
    // The whole output is compared, so the order of the lines and the absence of extra warnings
    // count too.
    EXPECT_EQ(r.out, "Validating skill at: " + dir + "\n" + c.report);
    if (*c.error == '\0') {
      EXPECT_TRUE(r.status) << r.status.error().message;
    } else {
      ASSERT_FALSE(r.status);
      EXPECT_EQ(r.status.error().message, c.error);
    }
  }
}

TEST_F(ValidateTest, MissingOrUnreadableSkillFileIsAnError) {
  const std::string dir = sb.work + "/empty";
  fs::create_directories(dir);
  // The path is cleaned before it is printed or used: the trailing /./ appears neither in the
  // report nor in the error.
  Printed missing = capture([&] { return validateSkill(dir + "/./", ""); });
  ASSERT_FALSE(missing.status);
  EXPECT_EQ(missing.out, "Validating skill at: " + dir + "\n");
  EXPECT_EQ(missing.status.error().message, "SKILL.md not found at " + dir + "/SKILL.md");

  test::writeText(dir + "/SKILL.md", "# no front matter\n");
  Printed broken = capture([&] { return validateSkill(dir, ""); });
  ASSERT_FALSE(broken.status);
  EXPECT_EQ(broken.status.error().message, "failed to parse SKILL.md: no YAML frontmatter found");
}

// Ties the two commands together: a change to the template that breaks a rule of the validator
// fails here. The name is the last element, pdf, which matches its directory and so draws no
// warning.
TEST_F(ValidateTest, ScaffoldValidatesUnchanged) {
  ASSERT_TRUE(capture([&] { return initSkill("group/pdf", sb.work); }).status);
  Printed r = capture([&] { return validateSkill(sb.work + "/group/pdf", ""); });
  ASSERT_TRUE(r.status) << r.out;
  EXPECT_EQ(r.out, "Validating skill at: " + sb.work +
                       "/group/pdf\n✓ Skill is valid\n  Name: pdf\n  Version: 1.0.0\n"
                       "  Description: 技能的功能描述，说明何时使用此技能\n  Author: tester\n");
}

// The repository is someone else's: neither the skill name nor a link it commits may lead the
// check to a file outside the clone.
TEST_F(ValidateTest, RemoteSkillOutsideTheCloneIsRefused) {
  const std::string outside = sb.work + "/outside";
  fs::create_directories(outside);
  // The file is valid, so only its location can be the reason for a refusal. Its name, secret,
  // serves as a marker that must not turn up in the output.
  test::writeText(outside + "/SKILL.md", "---\nname: secret\nversion: 1\ndescription: d\n---\n");
  test::GitRepo repo = sb.repo("repo");
  repo.skill("pdf", "pdf", "1.0.0");
  fs::create_symlink(outside, repo.dir() + "/linked");
  // Here the directory is real and only the SKILL.md in it is a link, so checking the directory
  // alone would not be enough.
  fs::create_directories(repo.dir() + "/file-link");
  fs::create_symlink(outside + "/SKILL.md", repo.dir() + "/file-link/SKILL.md");
  // The links have to be committed, since the check works on a clone of the repository.
  repo.commit();

  for (const std::string name : {"linked", "file-link", "../../work/outside"}) {
    SCOPED_TRACE(name);
    Printed r = capture([&] { return validateSkill(repo.url(), name); });
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message, "skill '" + name + "' lies outside the repository");
    EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;
  }
  // The clone must be removed on the failing path as well.
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

}  // namespace
}  // namespace oz::authoring
