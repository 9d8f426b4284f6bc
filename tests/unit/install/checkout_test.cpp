/*
 * Drives checkoutRepo and the helpers around it against git repositories built in a sandbox. Tests
 * on the fixture start from a repository with two commits, the older one tagged v1, and read back
 * f.txt or the HEAD id to tell which commit landed. The helpers that answer from a ref listing or
 * a combined run are compared with what a clone or a separate lookup gives, so the short way and
 * the long way must agree.
 */
#include "install/checkout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/git.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"

namespace oz::install {
namespace {

namespace fs = std::filesystem;

class CheckoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.setAll(sb.env());
    repo.write("f.txt", "one").commit().tag("v1");
    // Taken before the next commit moves HEAD, so first stays the id of the commit that holds
    // "one".
    first = repo.head();
    repo.write("f.txt", "two").commit();
  }
  // Asking twice for one name gives the same path, because create_directories accepts a directory
  // that is already there. Tests use this to check out into dir("tip") and then read from it.
  std::string dir(const std::string& name) {
    std::string d = sb.path("out/" + name);
    fs::create_directories(d);
    return d;
  }
  // Declared ahead of repo, whose initializer calls sb.repo; members are built in declaration
  // order.
  test::Sandbox sb;
  test::ScopedEnv env;
  test::GitRepo repo = sb.repo("origin");
  std::string first;
};

TEST_F(CheckoutTest, TheTipOfTheDefaultBranchOrOfARef) {
  ASSERT_TRUE(checkoutRepo({.repository = repo.url()}, dir("tip")));
  EXPECT_EQ(test::readText(dir("tip") + "/f.txt"), "two");
  ASSERT_TRUE(checkoutRepo({.repository = repo.url(), .ref = "v1"}, dir("tag")));
  EXPECT_EQ(test::readText(dir("tag") + "/f.txt"), "one");
  // An unknown ref is an error here, with no fall back to the default branch as in
  // cloneBranchElseDefault.
  EXPECT_FALSE(checkoutRepo({.repository = repo.url(), .ref = "nope"}, dir("nope")));
}

TEST_F(CheckoutTest, TheListOfRefsNamesTheCommitTheBranchElseDefaultCloneGets) {
  // An annotated tag is an object with its own id, so the lookup has to give the commit behind it
  // to match the clone's HEAD.
  repo.git({"tag", "-a", "ann", "-m", "annotated", first});
  // A tag and a branch share this name but sit on different commits, so both helpers must settle
  // the tie the same way.
  repo.git({"tag", "both", first}).branch("both").write("f.txt", "both").commit();
  repo.branch("dev").write("f.txt", "dev").commit();  // the default branch from now on
  int n = 0;
  // By now dev is the default and has a commit of its own, so a name that falls back, such as
  // nope, cannot be mistaken for main.
  for (const std::string name : {"main", "v1", "ann", "both", "dev", "nope", "refs/heads/main"}) {
    const std::string out = dir("clone-" + std::to_string(n++));
    ASSERT_TRUE(cloneBranchElseDefault(name, repo.url(), out)) << name;
    EXPECT_EQ(commitOfBranchElseDefault(name, repo.url()), *core::gitRevParseHead(out)) << name;
  }
  EXPECT_EQ(commitOfBranchElseDefault("main", "file://" + sb.path("none")), std::nullopt);

  // Only the names themselves count, not refs that end the same way.
  const std::string list = "1\trefs/remotes/origin/main\n2\trefs/tags/x/main\n3\tHEAD\n";
  // Neither of the first two refs is a branch or tag called exactly main, so the answer falls
  // through to the HEAD line, 3.
  EXPECT_EQ(commitInRefList(list, "main"), "3");
  // A remote's HEAD is not the plain HEAD, which leaves nothing to fall back to.
  EXPECT_EQ(commitInRefList("1\trefs/remotes/origin/HEAD\n", "main"), std::nullopt);
}

TEST_F(CheckoutTest, ACommitIsCheckedOutExactlyWhateverTheRefSays) {
  const std::string out = dir("exact");
  ASSERT_TRUE(checkoutRepo({.repository = repo.url(), .ref = "main", .commit = first}, out));
  EXPECT_EQ(test::readText(out + "/f.txt"), "one");
  EXPECT_EQ(*core::gitRevParseHead(out), first);
  // Only that commit was fetched.
  EXPECT_EQ(sb.must({"git", "rev-list", "--count", "HEAD"}, out), "1\n");
}

TEST_F(CheckoutTest, AServerThatRefusesAFetchByIdGetsAFullClone) {
  // The original protocol lets a server refuse commits that no branch or tag names.
  sb.must({"git", "config", "--global", "protocol.version", "0"});
  // Once the next commit is made, no branch or tag names this one, which is the kind of id the
  // server may refuse.
  const std::string second = repo.head();
  repo.write("f.txt", "three").commit();
  const std::string out = dir("fallback");
  ASSERT_TRUE(checkoutRepo({.repository = repo.url(), .commit = second}, out));
  EXPECT_EQ(test::readText(out + "/f.txt"), "two");
  EXPECT_EQ(*core::gitRevParseHead(out), second);
  // The commits with one, two and three are all there, so the whole history came and not just the
  // wanted commit.
  EXPECT_EQ(sb.must({"git", "rev-list", "--count", "--all"}, out), "3\n");
}

TEST_F(CheckoutTest, ACommitTheRepositoryLacksFails) {
  // Forty hex digits make a well-formed id, so the checkout fails because the commit is absent and
  // not because of its shape.
  const std::string unknown(40, 'a');
  EXPECT_FALSE(checkoutRepo({.repository = repo.url(), .commit = unknown}, dir("unknown")));
  EXPECT_FALSE(
      checkoutRepo({.repository = "file://" + sb.path("missing"), .commit = first}, dir("gone")));
}

// One git run names the commit and the trees; whatever it cannot name, each id is still what its
// own run gives, and an error is that run's error.
TEST_F(CheckoutTest, IdsInOneRunAreThoseOfOneRunEach) {
  repo.skill("skills/pdf", "pdf").commit();
  const std::string out = dir("ids");
  ASSERT_TRUE(checkoutRepo({.repository = repo.url()}, out));
  fs::create_directories(out + "/untracked");
  // The last path lies outside the checkout, so HEAD has no tree for it.
  const std::vector<std::string> named = {out, out + "/skills/pdf", sb.path("elsewhere")};
  // The second list puts the directory without a tree in the middle: the id after it must neither
  // be lost nor shift. The empty list must still give the head.
  const std::vector<std::vector<std::string>> cases = {
      named,
      {out + "/skills/pdf", out + "/untracked", out},
      {},
  };
  for (const std::vector<std::string>& dirs : cases) {
    const CheckoutIds ids = checkoutIdsOf(out, dirs);
    EXPECT_EQ(ids.head.value_or("?"), repo.head());
    std::vector<std::string> each;
    for (const std::string& d : dirs) each.push_back(treeIdOf(out, d));
    EXPECT_EQ(ids.trees, each);
  }
  const CheckoutIds ids = checkoutIdsOf(out, named);
  // Cutting at 40 characters drops the newline that git prints after the id.
  EXPECT_EQ(ids.trees[1], sb.must({"git", "rev-parse", "HEAD:skills/pdf"}, out).substr(0, 40));
  EXPECT_EQ(ids.trees[2], "");

  const std::string empty = dir("empty");
  sb.must({"git", "init", "-q", empty});
  // Before the first commit there is no HEAD to resolve, yet trees keeps one entry, an empty
  // string, for the directory asked about.
  const CheckoutIds none = checkoutIdsOf(empty, {empty});
  ASSERT_FALSE(none.head);
  EXPECT_EQ(none.head.error().message, core::gitRevParseHead(empty).error().message);
  EXPECT_EQ(none.trees, std::vector<std::string>{""});
}

TEST(ShownRefTest, TheCommitWhenPinnedElseTheRef) {
  EXPECT_EQ(shownRef({.repository = "r", .ref = "v1", .commit = "abc"}), "abc");
  EXPECT_EQ(shownRef({.repository = "r", .ref = "v1"}), "v1");
  EXPECT_EQ(shownRef({.repository = "r"}), "");
}

}  // namespace
}  // namespace oz::install
