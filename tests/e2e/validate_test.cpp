// oz validate: a local skill directory, or one skill inside a remote repository.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "support/sandbox.h"

namespace oz::test {
namespace {

// Temporary clone names end in a random suffix.
std::string stable(const std::string& text) {
  // The pattern stops at a slash, so only the name of the clone's directory is replaced:
  // "skills-validate-a1-B2/group/pdf" becomes "skills-validate-X/group/pdf", and the path of the
  // skill can still be compared.
  return std::regex_replace(text, std::regex("skills-validate-[A-Za-z0-9-]+"), "skills-validate-X");
}

// googletest builds a new fixture for each test, so each one starts with its own sandbox.
class ValidateTest : public ::testing::Test {
 protected:
  Sandbox sb;
};

TEST_F(ValidateTest, CurrentDirectoryIsTheDefaultAndSkillFlagIsIgnoredLocally) {
  GitRepo dir = sb.repo("pdf");
  // The version is left unquoted on purpose of the check below: it has to come out as 1.10, which
  // reading it as a number would turn into 1.1. The license is accepted but not printed.
  dir.write("SKILL.md",
            "---\nname: pdf-tools\nversion: 1.10\ndescription: Reads PDFs\nauthor: Ann\n"
            "tags: [pdf, docs]\nlicense: MIT\n---\n");
  const std::string valid =
      "Validating skill at: " + dir.dir() +
      "\n  ⚠ name pdf-tools differs from its directory name pdf"
      "\n✓ Skill is valid\n  Name: pdf-tools\n  Version: 1.10\n  Description: Reads PDFs\n"
      "  Author: Ann\n  Tags: pdf, docs\n";
  // The command runs inside the skill's directory, so no path and "." mean the same, and "--skill
  // x" changes nothing although no such skill exists.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"validate"}, std::vector<std::string>{"validate", "--skill", "x"},
        std::vector<std::string>{"validate", ".", "--skill", "x"}}) {
    RunResult r = sb.oz(args, dir.dir());
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, valid);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(ValidateTest, MissingFieldsAreListedBeforeTheFailure) {
  // All missing fields are reported in one run rather than only the first. An empty tags list is
  // no error.
  writeText(sb.work + "/SKILL.md", "---\ntags: []\n---\n");
  RunResult r = sb.oz({"validate", sb.work});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Validating skill at: " + sb.work +
                       "\nValidation errors:\n  - name is required\n  - version is required\n"
                       "  - description is required\n");
  EXPECT_EQ(r.err, "Error: validation failed\n");
}

TEST_F(ValidateTest, NamesAndDescriptionsOtherAgentsMayRefuseAreWarnedAbout) {
  const std::string format =
      " is not 1-64 lower-case letters, digits and hyphens (no hyphen first, last or twice in a "
      "row)";
  // Most names equal their directory, so that only the rule being tested can warn; docs breaks
  // just that match. The lengths sit at the limits: a name of 65 letters is one too many. A
  // description of 1023 letters and "é" is 1025 bytes in UTF-8 but 1024 characters, so it passes.
  const struct {
    std::string dir, name, description;
    std::vector<std::string> warnings;
  } cases[] = {
      {"pdf-2", "pdf-2", "d", {}},
      {"My_Skill", "My_Skill", "d", {"name My_Skill" + format}},
      {"a--b", "a--b", "d", {"name a--b" + format}},
      {"-a", "-a", "d", {"name -a" + format}},
      {"a-", "a-", "d", {"name a-" + format}},
      {std::string(65, 'a'), std::string(65, 'a'), "d", {"name " + std::string(65, 'a') + format}},
      {"docs", "pdf", "d", {"name pdf differs from its directory name docs"}},
      {"long", "long", std::string(1024, 'x'), {}},
      {"longer", "longer", std::string(1023, 'x') + "é", {}},
      {"longest",
       "longest",
       std::string(1025, 'x'),
       {"description has 1025 characters, more than the 1024 expected"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    const std::string dir = sb.work + "/" + c.dir;
    std::filesystem::create_directories(dir);
    writeText(dir + "/SKILL.md", "---\nname: \"" + c.name + "\"\nversion: 1.0.0\ndescription: " +
                                     c.description + "\n---\n");
    RunResult r = sb.oz({"validate", dir});
    EXPECT_EQ(r.exitCode, 0) << "warnings never fail the check";
    std::string lines;
    // Without warnings this stays empty, and the success line must then follow the heading
    // directly, so an unexpected warning fails the test too.
    for (const std::string& w : c.warnings) lines += "  ⚠ " + w + "\n";
    EXPECT_TRUE(
        r.out.starts_with("Validating skill at: " + dir + "\n" + lines + "✓ Skill is valid\n"))
        << r.out;
  }
}

TEST_F(ValidateTest, AddressWithoutSkillIsALocalPath) {
  // Without --skill the address is joined to the working directory as a relative path, where the
  // double slash after "https:" becomes a single one.
  RunResult r = sb.oz({"validate", "https://example.com/team/skills.git"}, sb.work);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: SKILL.md not found at " + sb.work +
                       "/https:/example.com/team/skills.git/SKILL.md\n");
}

TEST_F(ValidateTest, RemoteSkillIsCheckedAtExactlyItsPathInAShallowClone) {
  GitRepo repo = sb.repo("skills");
  repo.skill("group/pdf", "pdf", "2.0.0", "Reads PDFs").commit();

  RunResult found = sb.oz({"validate", repo.url(), "--skill", "group/pdf"});
  EXPECT_EQ(found.exitCode, 0) << found.err;
  EXPECT_EQ(stable(found.out), "Validating skill 'group/pdf' from: " + repo.url() +
                                   "\nCloning repository...\nValidating skill at: " + sb.tmp +
                                   "/skills-validate-X/group/pdf\n✓ Skill is valid\n  Name: pdf\n"
                                   "  Version: 2.0.0\n  Description: Reads PDFs\n");

  // The skill exists only as group/pdf, so asking for pdf fails: the path is taken from the root
  // of the repository and not searched for deeper down.
  RunResult shallower = sb.oz({"validate", repo.url(), "--skill", "pdf"});
  EXPECT_EQ(shallower.exitCode, 1);
  EXPECT_EQ(shallower.out,
            "Validating skill 'pdf' from: " + repo.url() + "\nCloning repository...\n");
  EXPECT_EQ(shallower.err, "Error: skill 'pdf' not found in repository\n");

  RunResult unreachable = sb.oz({"validate", "file://" + sb.remotes + "/none.git", "--skill", "x"});
  EXPECT_EQ(unreachable.exitCode, 1);
  EXPECT_EQ(unreachable.err,
            "Error: failed to clone repository: exit status 128: fatal: Could not read from "
            "remote repository.\n");

  // Checked last, so it covers the successful run, the skill that was not found and the clone that
  // failed.
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

}  // namespace
}  // namespace oz::test
