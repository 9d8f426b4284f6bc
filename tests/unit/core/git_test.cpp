#include "core/git.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/files.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"

namespace oz::core {
namespace {

namespace fs = std::filesystem;

Status statusOf(const Result<std::string>& result) {
  if (result) return {};
  return fail(result.error());
}

// Runs git with the sandbox's environment (HOME with its identity, TMPDIR), as oz would.
class GitTest : public ::testing::Test {
 protected:
  void SetUp() override { env.setAll(sb.env()); }
  std::string dir(const std::string& name) const { return sb.path("work/" + name); }
  test::Sandbox sb;
  test::ScopedEnv env;
};

// A stand-in for git on PATH that records where and with what it was run, prints what it is told
// to, and exits as told: the argument lists can be compared exactly.
class FakeGitTest : public GitTest {
 protected:
  void SetUp() override {
    GitTest::SetUp();
    fs::create_directories(bin());
    test::writeText(bin() + "/git",
                    "#!/bin/sh\n"
                    "{ printf 'cwd=%s\\n' \"$(pwd)\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; "
                    "done; } > \"$FAKE_GIT_LOG\"\n"
                    "printf '%s' \"$FAKE_GIT_OUT\"\n"
                    "printf '%b' \"${FAKE_GIT_ERR-on stderr\\\\n}\" >&2\n"
                    "exit ${FAKE_GIT_EXIT:-0}\n");
    fs::permissions(bin() + "/git", fs::perms(0755));
    env.set("PATH", bin());
    env.set("FAKE_GIT_LOG", log());
  }
  std::string bin() const { return sb.path("fakebin"); }
  std::string log() const { return sb.path("git.log"); }
  std::string lastCall() const { return test::exists(log()) ? test::readText(log()) : "(not run)"; }
  void answer(const std::string& out, int exitCode) {
    env.set("FAKE_GIT_OUT", out);
    env.set("FAKE_GIT_EXIT", std::to_string(exitCode));
  }
};

TEST_F(FakeGitTest, EachInvocationHasExactlyItsArgumentsAndDirectory) {
  const std::string cwd = *currentDir();
  const std::string d = sb.work;
  struct Case {
    std::function<void()> call;
    std::vector<std::string> expected;  // working directory first
  };
  const std::vector<Case> cases = {
      {[] { (void)gitCloneShallow("https://h/r.git", "/t/x"); },
       {cwd, "clone", "--depth", "1", "https://h/r.git", "/t/x"}},
      {[] { (void)gitCloneShallowBranch("v1.0", "git@h:r", "/t/x"); },
       {cwd, "clone", "--depth", "1", "--branch", "v1.0", "git@h:r", "/t/x"}},
      {[] { (void)gitCloneFull("/local/repo", "/t/x"); }, {cwd, "clone", "/local/repo", "/t/x"}},
      {[] { (void)gitInit("/t/x"); }, {cwd, "init", "/t/x"}},
      {[&] { (void)gitFetchShallowCommit(d, "https://h/r", "0123abcd"); },
       {d, "fetch", "--depth", "1", "https://h/r", "0123abcd"}},
      {[&] { (void)gitCheckoutDetach(d, "0123abcd"); }, {d, "checkout", "--detach", "0123abcd"}},
      {[&] { (void)gitRevParseHead(d); }, {d, "rev-parse", "HEAD"}},
      {[&] { (void)gitDescribeTags(d); }, {d, "describe", "--tags", "--abbrev=0"}},
      {[] { (void)gitVersionCheck(); }, {cwd, "--version"}},
      {[] { (void)gitConfigGet("user.email"); }, {cwd, "config", "user.email"}},
      {[&] { (void)gitRemoteGetUrl(d); }, {d, "remote", "get-url", "origin"}},
      {[&] { (void)gitRevParseAbbrevRef(d); }, {d, "rev-parse", "--abbrev-ref", "HEAD"}},
      {[&] { (void)gitSymbolicRefShortHead(d); }, {d, "symbolic-ref", "--short", "HEAD"}},
      {[&] { (void)gitRevParseShowPrefix(d); }, {d, "rev-parse", "--show-prefix"}},
      {[&] { (void)gitAdd(d); }, {d, "add", "."}},
      // A message is the value of -m, never an option, whatever it starts with.
      {[&] { (void)gitCommit(d, "-m two words"); }, {d, "commit", "-m", "-m two words"}},
      {[&] { (void)gitStatusPorcelain(d); }, {d, "status", "--porcelain"}},
      {[] { (void)gitLsRemoteHeads("ssh://h:29418/r"); },
       {cwd, "ls-remote", "--heads", "ssh://h:29418/r"}},
      {[&] { (void)gitPush(d, "HEAD:refs/for/main"); },
       {d, "push", "origin", "HEAD:refs/for/main"}},
      {[&] { (void)gitPushVerbose(d, "master"); }, {d, "push", "--verbose", "origin", "master"}},
  };
  for (const Case& c : cases) {
    fs::remove(log());
    c.call();
    std::string expected = "cwd=" + c.expected[0] + "\n";
    for (size_t i = 1; i < c.expected.size(); ++i) expected += c.expected[i] + "\n";
    EXPECT_EQ(lastCall(), expected);
  }
}

TEST_F(FakeGitTest, RefusesOptionLikeArgumentsWithoutRunningGit) {
  const std::string bad = "--upload-pack=touch pwned";
  const std::vector<std::function<Status()>> calls = {
      [&] { return gitCloneShallow(bad, "/t/x"); },
      [&] { return gitCloneShallowBranch(bad, "https://h/r", "/t/x"); },
      [&] { return gitCloneShallowBranch("main", bad, "/t/x"); },
      [&] { return gitCloneShallow("https://h/r", bad); },
      [&] { return gitCloneFull(bad, "/t/x"); },
      [&] { return gitInit(bad); },
      [&] { return gitFetchShallowCommit(sb.work, bad, "0123abcd"); },
      [&] { return gitFetchShallowCommit(sb.work, "https://h/r", bad); },
      [&] { return gitCheckoutDetach(sb.work, bad); },
      [&] { return statusOf(gitLsRemoteHeads(bad)); },
      [&] { return gitPush(sb.work, bad); },
      [&] { return gitPushVerbose(sb.work, bad).status; },
      [&] { return statusOf(gitConfigGet(bad)); },
  };
  for (const auto& call : calls) {
    Status s = call();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "invalid git argument: " + bad);
  }
  EXPECT_EQ(lastCall(), "(not run)");
}

TEST_F(FakeGitTest, OutputIsTrimmedForValuesAndKeptForListingsAndPaths) {
  answer("  0123abcd \n", 0);
  EXPECT_EQ(*gitRevParseHead(sb.work), "0123abcd");
  answer(" M a\n?? b\n", 0);
  EXPECT_EQ(*gitStatusPorcelain(sb.work), " M a\n?? b\n");
  answer(" my skill /\n", 0);
  EXPECT_EQ(*gitRevParseShowPrefix(sb.work), " my skill /");

  // Output mode leaves standard error out of the output; it only explains a failure.
  answer("partial", 3);
  auto failed = gitDescribeTags(sb.work);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "exit status 3: on stderr");

  // The verbose push exists to bring git's report back from a failed push.
  answer("To origin\n", 1);
  ProcessResult pushed = gitPushVerbose(sb.work, "main");
  ASSERT_FALSE(pushed.status);
  EXPECT_EQ(pushed.status.error().message, "exit status 1");
  EXPECT_EQ(pushed.output, "To origin\non stderr\n");
}

TEST_F(FakeGitTest, AFailureCarriesGitsLastWordWithoutCredentials) {
  struct Case {
    std::string stderrText;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", "exit status 128"},
      {"\n  \n", "exit status 128"},
      {"hint: a\nfatal: repository 'https://me:t0ken@h.example/r/' does not exist\nhint: b\n",
       "exit status 128: fatal: repository 'https://***@h.example/r/' does not exist"},
      {"error: first\nfatal: second\nwarning: third\n", "exit status 128: fatal: second"},
      {"fatal: early\nerror: ssh://git@h:29418/p and http://plain/x\n",
       "exit status 128: error: ssh://***@h:29418/p and http://plain/x"},
      {"remote: something odd\n\n", "exit status 128: remote: something odd"},
      {"Receiving objects:  50%\rReceiving objects: 100%\n",
       "exit status 128: Receiving objects: 100%"},
  };
  for (const Case& c : cases) {
    answer("", 128);
    env.set("FAKE_GIT_ERR", c.stderrText);
    Status cloned = gitCloneShallow("https://h.example/r", "/t/x");
    ASSERT_FALSE(cloned);
    EXPECT_EQ(cloned.error().message, c.message) << c.stderrText;
    EXPECT_EQ(gitLsRemoteHeads("https://h.example/r").error().message, c.message);
  }
}

TEST_F(GitTest, MissingGitIsTheRunnersStartFailure) {
  fs::create_directories(sb.path("empty"));
  env.set("PATH", sb.path("empty"));
  const std::string notFound = "exec: \"git\": executable file not found in $PATH";
  ASSERT_FALSE(gitVersionCheck());
  EXPECT_EQ(gitVersionCheck().error().message, notFound);
  Status cloned = gitCloneShallow("https://h/r", sb.path("x"));
  ASSERT_FALSE(cloned);
  EXPECT_EQ(cloned.error().message, notFound);
  EXPECT_EQ(gitConfigGet("user.name").error().message, notFound);
}

TEST_F(GitTest, ClonesShallowByBranchOrTagAndInFull) {
  test::GitRepo repo = sb.repo("origin");
  repo.write("a.txt", "one").commit("first").tag("v1");
  repo.write("a.txt", "two").commit("second");
  repo.branch("dev").write("dev.txt", "dev").commit("on dev").checkout("main");
  const std::string second = repo.head();

  ASSERT_TRUE(gitCloneShallow(repo.url(), dir("shallow")));
  EXPECT_EQ(test::readText(dir("shallow") + "/a.txt"), "two");
  EXPECT_TRUE(test::exists(dir("shallow") + "/.git"));
  EXPECT_EQ(*gitRevParseHead(dir("shallow")), second);
  EXPECT_EQ(sb.must({"git", "rev-list", "--count", "HEAD"}, dir("shallow")), "1\n");

  ASSERT_TRUE(gitCloneShallowBranch("dev", repo.url(), dir("dev")));
  EXPECT_TRUE(test::exists(dir("dev") + "/dev.txt"));
  ASSERT_TRUE(gitCloneShallowBranch("v1", repo.url(), dir("tag")));
  EXPECT_EQ(test::readText(dir("tag") + "/a.txt"), "one");
  Status missing = gitCloneShallowBranch("no-such-ref", repo.url(), dir("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "exit status 128: fatal: Remote branch no-such-ref not found in upstream origin");

  // A clone fills the empty directory that the caller made for it.
  fs::create_directories(dir("full"));
  ASSERT_TRUE(gitCloneFull(repo.url(), dir("full")));
  EXPECT_EQ(sb.must({"git", "rev-list", "--count", "HEAD"}, dir("full")), "2\n");
  EXPECT_EQ(*gitDescribeTags(dir("full")), "v1");
  EXPECT_EQ(*gitRemoteGetUrl(dir("full")), repo.url());
  EXPECT_EQ(*gitRevParseAbbrevRef(dir("full")), "main");

  // A shallow clone has no tag below its tip; without any tag describe fails.
  EXPECT_FALSE(gitDescribeTags(dir("shallow")));
  EXPECT_EQ(gitCloneShallow(sb.path("no-such-repo"), dir("none")).error().message,
            "exit status 128: fatal: repository '" + sb.path("no-such-repo") + "' does not exist");
}

TEST_F(GitTest, ReadsIdentityBranchAndPrefix) {
  EXPECT_EQ(*gitConfigGet("user.name"), "Test Author");
  EXPECT_FALSE(gitConfigGet("user.signingkey"));

  test::GitRepo repo = sb.repo("dev");
  repo.skill("skills/pdf", "pdf").commit();
  EXPECT_EQ(*gitRevParseShowPrefix(repo.dir() + "/skills/pdf"), "skills/pdf/");
  EXPECT_EQ(*gitRevParseShowPrefix(repo.dir()), "");
  EXPECT_FALSE(gitRemoteGetUrl(repo.dir()));

  // The unborn branch of an empty remote is named by the clone, as a first publish needs.
  const std::string remote = sb.bareRemote("empty", "master");
  ASSERT_TRUE(gitCloneFull("file://" + remote, dir("empty")));
  EXPECT_EQ(*gitSymbolicRefShortHead(dir("empty")), "master");
  EXPECT_FALSE(gitRevParseAbbrevRef(dir("empty")));
}

TEST_F(GitTest, CommitsAndPushesToARemote) {
  const std::string remote = sb.bareRemote("market");
  const std::string url = "file://" + remote;
  const std::string clone = dir("clone");
  ASSERT_TRUE(gitCloneFull(url, clone));
  test::writeText(clone + "/marketplace.json", "{}");
  EXPECT_EQ(*gitStatusPorcelain(clone), "?? marketplace.json\n");
  ASSERT_TRUE(gitAdd(clone));
  ASSERT_TRUE(gitCommit(clone, "Update skills: added 1 skill(s)"));
  EXPECT_EQ(*gitStatusPorcelain(clone), "");
  EXPECT_FALSE(gitCommit(clone, "nothing to commit"));

  EXPECT_EQ(*gitLsRemoteHeads(url), "");
  ASSERT_TRUE(gitPush(clone, "main"));
  EXPECT_NE(gitLsRemoteHeads(url)->find("\trefs/heads/main\n"), std::string::npos);

  ProcessResult rejected = gitPushVerbose(clone, "no-such-branch");
  EXPECT_FALSE(rejected.status);
  EXPECT_NE(rejected.output.find("no-such-branch"), std::string::npos) << rejected.output;
}

}  // namespace
}  // namespace oz::core
