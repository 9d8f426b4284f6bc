/*
 * Covers comparing version strings, shortening commit ids and finding the latest version of a
 * repository. getLatestVersion runs against sandboxed repositories to pin its order of sources: a
 * top-level skill's version, then a tag, then the short commit, with main looked at before the
 * default branch. Results are cached under the URL text, so a test that changes a repository and
 * asks again has to spell the URL differently.
 */
#include "install/version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "state/caches.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"

namespace oz::install {
namespace {

namespace fs = std::filesystem;

TEST(CompareVersionsTest, OrdersPartByPartAsNumbers) {
  struct Case {
    std::string v1, v2;
    int expected;
  };
  // A missing or empty part counts as 0, and so does one that is no number or overflows. Only one
  // small v is stripped: V2.0 therefore reads as 0.0 and ranks below 1.0, and vv1 equals 0. A sign
  // or leading space is read with the number, which puts 1.-1 below 1.0 and makes 1.+2 equal 1.2.
  const std::vector<Case> cases = {
      {"1.10.0", "1.9.9", 1}, {"v1.2.0", "1.2", 0},    {"1.0.0-beta", "1.0.0", 0},
      {"2", "10", -1},        {"V2.0", "1.0", -1},     {"", "0.0", 0},
      {"1.x", "1.0", 0},      {"1.-1", "1.0", -1},     {"1..2", "1.0.2", 0},
      {"vv1", "0", 0},        {" 3", "2", 1},          {"1.99999999999999999999", "1.0", 0},
      {"1.+2", "1.2", 0},     {"0.0.1", "0.0.0.9", 1}, {"1.2.3", "1.2.3", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareVersions(c.v1, c.v2), c.expected) << c.v1 << " vs " << c.v2;
    // Swapping the arguments must flip the sign, so each row also tests the opposite direction.
    EXPECT_EQ(compareVersions(c.v2, c.v1), -c.expected) << c.v2 << " vs " << c.v1;
  }
}

TEST(ShortCommitTest, NeverReadsPastTheEnd) {
  EXPECT_EQ(shortCommit("0123456789abcdef"), "01234567");
  EXPECT_EQ(shortCommit("abc"), "abc");
  EXPECT_EQ(shortCommit(""), "");
}

class LatestVersionTest : public ::testing::Test {
 protected:
  void SetUp() override { env.setAll(sb.env()); }
  // Points PATH at an empty directory so that git cannot be found. Call it after the repository is
  // built, because building one needs git.
  void hideGit() {
    fs::create_directories(sb.path("nogit"));
    env.set("PATH", sb.path("nogit"));
  }
  // On failure this records the error and returns an empty LatestVersion, so the test goes on
  // without reading a value that is not there.
  LatestVersion latest(const std::string& url) {
    auto got = getLatestVersion(url);
    EXPECT_TRUE(got) << url << ": " << got.error().message;
    return got ? *got : LatestVersion{};
  }
  test::Sandbox sb;
  test::ScopedEnv env;
};

TEST_F(LatestVersionTest, TheFirstVersionedTopLevelSkillInByteOrderDecides) {
  test::GitRepo repo = sb.repo("skills");
  // Capitals sort before small letters in byte order, so Zeta comes first but is passed over for
  // having no version, and alpha beats beta. The root skill, the nested one and the tag do not
  // count while a top-level skill has a version.
  repo.skill("beta", "beta", "2.0.0").skill("alpha", "alpha", "1.0.0").skill("Zeta", "z", "");
  repo.skill("", "root", "9.0.0").skill("deep/er", "deep", "8.0.0").commit().tag("v5");
  const LatestVersion got = latest(repo.url());
  EXPECT_EQ(got.version, "1.0.0");
  EXPECT_EQ(got.sha, repo.head().substr(0, 8));

  // Now that Zeta has a version it decides, even though 0.1 is the lowest: position matters, not
  // size.
  repo.skill("Zeta", "z", "0.1").commit();
  EXPECT_EQ(latest(repo.url() + "/").version, "0.1");  // another text is another cache key
}

TEST_F(LatestVersionTest, WithoutASkillVersionTheTagElseTheShortCommit) {
  test::GitRepo tagged = sb.repo("tagged");
  // Both versions sit in places that are not looked at, the root and two levels down, so the tag
  // is used.
  tagged.skill("", "root", "9.0.0").skill("a/b", "deep", "8.0.0").commit().tag("v1.2.0");
  EXPECT_EQ(latest(tagged.url()).version, "v1.2.0");

  test::GitRepo bare = sb.repo("bare");
  bare.skill("plain", "plain", "").commit();
  const LatestVersion got = latest(bare.url());
  EXPECT_EQ(got.version, bare.head().substr(0, 8));
  EXPECT_EQ(got.sha, got.version);
}

TEST_F(LatestVersionTest, MainFirstThenTheDefaultBranch) {
  test::GitRepo both = sb.repo("both");
  both.skill("s", "s", "1.0.0").commit();
  both.branch("dev").skill("s", "s", "2.0.0").commit();  // dev is checked out: the default
  EXPECT_EQ(latest(both.url()).version, "1.0.0");

  test::GitRepo trunk = sb.repo("trunk");
  // Renaming main leaves trunk as the only branch, which forces the fall back to the default.
  trunk.skill("s", "s", "3.0.0").commit().git({"branch", "-m", "main", "trunk"});
  EXPECT_EQ(latest(trunk.url()).version, "3.0.0");
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

TEST_F(LatestVersionTest, ASecondLookupWithinFiveMinutesRunsNoGit) {
  test::GitRepo repo = sb.repo("cached");
  repo.skill("s", "s", "1.0.0").commit();
  const LatestVersion first = latest(repo.url());
  // With git out of reach, only the cache can answer the second lookup.
  hideGit();
  const LatestVersion second = latest(repo.url());
  EXPECT_EQ(second.version, first.version);
  EXPECT_EQ(second.sha, first.sha);
}

TEST_F(LatestVersionTest, ASkillFileLinkedFromOutsideIsNotRead) {
  // The front matter is valid on purpose: if the link were followed, 6.6.6 would win over the tag
  // v1.
  test::writeText(sb.path("outside.md"), "---\nname: x\nversion: 6.6.6\n---\n");
  test::GitRepo repo = sb.repo("linked");
  fs::create_directories(repo.dir() + "/evil");
  fs::create_symlink(sb.path("outside.md"), repo.dir() + "/evil/SKILL.md");
  repo.commit().tag("v1");
  EXPECT_EQ(latest(repo.url()).version, "v1");
}

TEST_F(LatestVersionTest, ACloneFailureIsReportedAndNotCached) {
  const std::string url = "file://" + sb.path("missing");
  auto got = getLatestVersion(url);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message,
            "failed to clone repository: exit status 128: fatal: Could not read from remote "
            "repository.");
  // The cache lookup itself succeeds; an empty version is how it shows that nothing was stored for
  // this URL.
  auto cached = state::getCachedVersion(url);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->version, "");
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

}  // namespace
}  // namespace oz::install
