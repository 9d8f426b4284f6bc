/*
 * Checks the helpers behind publishing. Version raising, repository names, Gerrit detection and
 * the review branch are pure text functions, tested by tables of input and expected output. The
 * remote and user queries run against a real repository in a sandbox, with the environment pointed
 * at it.
 */
#include "authoring/publish.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/sandbox.h"
#include "support/scoped_env.h"

namespace oz::authoring {
namespace {

namespace fs = std::filesystem;

// Anything but three dot-separated parts restarts at 1.0.0. Within three parts, a part counts by
// its leading number, so 3-beta reads as 3 and gives 4. The first part without a usable number
// reads as zero along with all parts after it: 1.x.3 becomes 1.0.0 and is raised to 1.0.1.
TEST(IncrementVersion, RaisesThePatchOfAThreePartVersion) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"1.2.3", "1.2.4"},
      {"0.9.9", "0.9.10"},
      {"1.2.3-beta", "1.2.4"},
      {"v1.2.3", "0.0.1"},
      {"1.2.x", "1.2.1"},
      {"01.02.03", "1.2.4"},
      {"1.2", "1.0.0"},
      {"1.2.3.4", "1.0.0"},
      {"", "1.0.0"},
      {"1.0.0", "1.0.1"},
      {"+1.-2.3", "1.-2.4"},
      {"1.x.3", "1.0.1"},
      {"..", "0.0.1"},
      {"1..3", "1.0.1"},
      {" 1. 2. 3", "1.2.4"},
      {"1.2.-", "1.2.1"},
      {"99999999999999999999.1.1", "0.0.1"},
      {"1.2.9223372036854775807", "1.2.-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(incrementVersion(c.in), c.out) << c.in;
}

// Slash and backslash both separate elements, and a trailing one does not hide the .git suffix.
TEST(GetRepoName, IsTheLastElementWithoutGit) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://github.com/team/skills.git", "skills"},
      {"git@github.com:team/skills.git", "skills"},
      {"ssh://user@gerrit.example.com:29418/team/skills", "skills"},
      {"https://host/team/skills/", "skills"},
      {"C:\\repos\\market.git\\", "market"},
      {"/srv/git/market", "market"},
      {"market.git", "market"},
  };
  for (const auto& c : cases) EXPECT_EQ(getRepoName(c.in), c.out) << c.in;
}

// The lower-case word gerrit counts anywhere in the URL, path included; otherwise the port 29418
// decides, and 2941 is not enough.
TEST(Gerrit, IsRecognisedByNameOrPort) {
  const struct {
    const char* url;
    bool gerrit;
  } cases[] = {
      {"ssh://review.example.com:29418/team/market", true},
      {"https://gerrit.example.com/team/market", true},
      {"https://git.example.com:8443/gerrit-mirror/market", true},
      {"https://GERRIT.example.com/market", false},
      {"https://github.com/team/market.git", false},
      {"ssh://git.example.com:2941/market", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isGerritRepo(c.url), c.gerrit) << c.url;
}

// The branch is main unless refs/heads/master is listed as a whole name, so master-old,
// feature/master and a tag called master do not count.
TEST(Gerrit, ReviewBranchIsMasterWhenTheServerHasIt) {
  const struct {
    const char* heads;
    const char* branch;
  } cases[] = {
      {"", "main"},
      {"1111\trefs/heads/main\n", "main"},
      {"1111\trefs/heads/main\n2222\trefs/heads/master\n", "master"},
      {"2222\trefs/heads/master\r\n", "master"},
      {"1111\trefs/heads/master-old\n2222\trefs/heads/feature/master\n", "main"},
      {"1111\trefs/heads/master refs/heads/other\n", "master"},
      {"1111\trefs/tags/master\n", "main"},
  };
  for (const auto& c : cases) EXPECT_EQ(gerritBranchFromHeads(c.heads), c.branch) << c.heads;
}

class GitInfoTest : public ::testing::Test {
 protected:
  void SetUp() override { env.setAll(sb.env()); }
  test::Sandbox sb;
  // Declared after the sandbox, so it is destroyed first and the old environment is back before
  // the sandbox goes.
  test::ScopedEnv env;
};

TEST_F(GitInfoTest, RemoteInfoNamesOriginAndWhatIsCheckedOut) {
  test::GitRepo repo = sb.repo("dev");
  fs::create_directories(repo.dir() + "/group/pdf");
  auto noOrigin = getGitRemoteInfo(repo.dir());
  ASSERT_FALSE(noOrigin);
  EXPECT_TRUE(noOrigin.error().message.starts_with("failed to get git remote: exit status"))
      << noOrigin.error().message;

  repo.git({"remote", "add", "origin", "https://example.com/team/dev.git"});
  // Origin is set but nothing is committed yet, which gives an empty branch and no error.
  auto unborn = getGitRemoteInfo(repo.dir() + "/group/pdf");
  ASSERT_TRUE(unborn);
  EXPECT_EQ(unborn->remoteURL, "https://example.com/team/dev.git");
  EXPECT_EQ(unborn->branch, "");

  repo.write("group/pdf/x", "x").commit().branch("topic");
  auto onBranch = getGitRemoteInfo(repo.dir() + "/group/pdf");
  ASSERT_TRUE(onBranch);
  EXPECT_EQ(onBranch->branch, "topic");

  repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(getGitRemoteInfo(repo.dir())->branch, "HEAD");
}

TEST_F(GitInfoTest, UserInfoComesFromGitConfigAndIsEmptyWithoutIt) {
  GitUserInfo configured = getGitUserInfo();
  EXPECT_EQ(configured.name, "Test Author");
  EXPECT_EQ(configured.email, "author@example.com");

  // HOME lies in the sandbox, so no other user's configuration steps in once this file is gone.
  fs::remove(sb.home + "/.gitconfig");
  GitUserInfo none = getGitUserInfo();
  EXPECT_EQ(none.name, "");
  EXPECT_EQ(none.email, "");
}

}  // namespace
}  // namespace oz::authoring
