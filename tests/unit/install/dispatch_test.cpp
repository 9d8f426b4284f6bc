/*
 * Runs parseInstallArg over a table and compares all three result fields in each row, so a value
 * that lands in the wrong field is caught as well.
 */
#include "install/dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oz::install {
namespace {

TEST(ParseInstallArgTest, SplitsTheArgumentIntoRepositorySkillAndMarketplace) {
  struct Case {
    std::string arg, repoURL, skillName, marketplace;
  };
  const std::vector<Case> cases = {
      {"", "", "", ""},
      {"https://h/team/repo.git", "https://h/team/repo.git", "", ""},
      {"ssh://git@h:29418/r", "ssh://git@h:29418/r", "", ""},
      {"file:///srv/a@b", "file:///srv/a@b", "", ""},
      {"git@github.com:team/repo.git", "git@github.com:team/repo.git", "", ""},
      {"pdf", "", "pdf", ""},
      {"pdf@team", "", "pdf", "team"},
      {"pdf@", "", "pdf", ""},
      {"@team", "", "", "team"},
      {"@", "", "", ""},
      {"a@b@c", "", "a@b@c", ""},
      {"/srv/repos/skills", "", "/srv/repos/skills", ""},
      {"user@host:team/repo.git", "", "user", "host:team/repo.git"},
  };
  for (const Case& c : cases) {
    const InstallArg got = parseInstallArg(c.arg);
    EXPECT_EQ(got.repoURL, c.repoURL) << c.arg;
    EXPECT_EQ(got.skillName, c.skillName) << c.arg;
    EXPECT_EQ(got.marketplace, c.marketplace) << c.arg;
  }
}

}  // namespace
}  // namespace oz::install
