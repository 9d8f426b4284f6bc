#include "core/git.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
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
       {cwd, "clone", "--progress", "--depth", "1", "https://h/r.git", "/t/x"}},
      {[] { (void)gitCloneShallowBranch("v1.0", "git@h:r", "/t/x"); },
       {cwd, "clone", "--progress", "--depth", "1", "--branch", "v1.0", "git@h:r", "/t/x"}},
      {[] { (void)gitCloneFull("/local/repo", "/t/x"); },
       {cwd, "clone", "--progress", "/local/repo", "/t/x"}},
      {[] { (void)gitInit("/t/x"); }, {cwd, "init", "/t/x"}},
      {[&] { (void)gitFetchShallowCommit(d, "https://h/r", "0123abcd"); },
       {d, "fetch", "--progress", "--depth", "1", "https://h/r", "0123abcd"}},
      {[&] { (void)gitCheckoutDetach(d, "0123abcd"); }, {d, "checkout", "--detach", "0123abcd"}},
      {[&] { (void)gitRevParseHead(d); }, {d, "rev-parse", "HEAD"}},
      // "--" makes a name that is no object fail rather than pass as a path of the work tree.
      {[&] { (void)gitRevParseObjects(d, {"HEAD", "HEAD:my skill"}); },
       {d, "rev-parse", "HEAD", "HEAD:my skill", "--"}},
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
       {d, "push", "--progress", "origin", "HEAD:refs/for/main"}},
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
      [&] {
        auto ids = gitRevParseObjects(sb.work, {"HEAD", bad});
        return ids ? Status{} : fail(ids.error());
      },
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

// A git that fails with NET_ERR for its first NET_FAILS runs and then succeeds, or (NET_STALL)
// never says a word; each run leaves a line with its GIT_TERMINAL_PROMPT in runs().
class NetworkGitTest : public GitTest {
 protected:
  void SetUp() override {
    GitTest::SetUp();
    fs::create_directories(sb.path("fakebin"));
    test::writeText(sb.path("fakebin/git"),
                    "#!/bin/sh\n"
                    "echo \"prompt=$GIT_TERMINAL_PROMPT\" >> \"$NET_RUNS\"\n"
                    "[ -n \"$NET_STALL\" ] && exec sleep 30\n"
                    "if [ \"$(wc -l < \"$NET_RUNS\")\" -le \"${NET_FAILS:-0}\" ]; then\n"
                    "  printf '%b' \"$NET_ERR\" >&2; exit 128\n"
                    "fi\n");
    fs::permissions(sb.path("fakebin/git"), fs::perms(0755));
    env.set("PATH", sb.path("fakebin") + ":" + std::getenv("PATH"));
    env.set("NET_RUNS", runsFile());
    setNetworkOptionsSource([] { return NetworkOptions{30, 2, std::chrono::milliseconds(0)}; });
  }
  void TearDown() override { setNetworkOptionsSource(nullptr); }
  std::string runsFile() const { return sb.path("runs"); }
  int runs() const {
    if (!test::exists(runsFile())) return 0;
    const std::string text = test::readText(runsFile());
    fs::remove(runsFile());
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
  void failFirst(int count, const std::string& stderrText) {
    env.set("NET_FAILS", std::to_string(count));
    env.set("NET_ERR", stderrText);
  }
};

TEST_F(NetworkGitTest, NetworkFailuresAreTriedAgainAndRequestFailuresAreNot) {
  struct Case {
    std::string stderrText;
    bool transient;
  };
  const std::vector<Case> cases = {
      {"fatal: unable to access 'https://h/r/': Could not resolve host: h\n", true},
      {"ssh: Could not resolve hostname h: Name or service not known\n"
       "fatal: Could not read from remote repository.\n",
       true},
      {"fatal: unable to access 'https://h/r/': Failed to connect to h port 443: Connection "
       "refused\n",
       true},
      {"error: RPC failed; curl 56 Recv failure: Connection reset by peer\nfatal: early EOF\n",
       true},
      {"fatal: the remote end hung up unexpectedly\n", true},
      {"fatal: unable to access 'https://h/r/': The requested URL returned error: 503\n", true},
      {"error: RPC failed; HTTP 429 curl 22 The requested URL returned error: 429\n", true},
      {"fatal: unable to access 'https://h/r/': The requested URL returned error: 404\n", false},
      {"fatal: repository 'https://h/r/' not found\n", false},
      {"fatal: Remote branch main not found in upstream origin\n", false},
      {"fatal: Authentication failed for 'https://h/r/'\n", false},
      {"git@h: Permission denied (publickey).\nfatal: Could not read from remote repository.\n",
       false},
      {"error: Server does not allow request for unadvertised object 0123abcd\n", false},
  };
  for (const Case& c : cases) {
    failFirst(1, c.stderrText);
    ::testing::internal::CaptureStderr();
    Status cloned = gitCloneShallowBranch("main", "https://h/r", sb.path("x"));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(bool(cloned), c.transient) << c.stderrText;
    EXPECT_EQ(runs(), c.transient ? 2 : 1) << c.stderrText;
    EXPECT_EQ(said.starts_with("  ↻ retrying (1/2): exit status 128: "), c.transient) << said;
    if (!cloned) {
      EXPECT_FALSE(rootCause(cloned.error()).transient);
    }
  }
}

TEST_F(NetworkGitTest, RetriesStopAtTheSettingAndSayWhy) {
  const std::string reset = "fatal: the remote end hung up unexpectedly\n";
  failFirst(100, reset);
  ::testing::internal::CaptureStderr();
  auto listed = gitLsRemoteHeads("https://u:secret@h/r");
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(listed);
  EXPECT_EQ(runs(), 3);
  const std::string reason = "exit status 128: fatal: the remote end hung up unexpectedly";
  EXPECT_EQ(listed.error().message, reason);
  EXPECT_TRUE(rootCause(listed.error()).transient);
  EXPECT_EQ(said, "  ↻ retrying (1/2): " + reason + "\n  ↻ retrying (2/2): " + reason + "\n");

  for (std::int64_t retries : {0, -1}) {
    setNetworkOptionsSource([=] {
      return NetworkOptions{30, retries, std::chrono::milliseconds(0)};
    });
    EXPECT_FALSE(gitFetchShallowCommit(sb.work, "https://h/r", "0123abcd"));
    EXPECT_EQ(runs(), 1) << retries;
  }
  // Without a terminal on our input, git must not wait for a password nobody types.
  if (::isatty(0) != 1) {
    (void)gitCloneShallow("https://h/r", sb.path("y"));
    EXPECT_EQ(test::readText(runsFile()), "prompt=0\n");
  }
}

TEST_F(NetworkGitTest, ASilentRunIsStoppedAndTriedAgain) {
  env.set("NET_STALL", "1");
  setNetworkOptionsSource([] { return NetworkOptions{1, 1, std::chrono::milliseconds(0)}; });
  ::testing::internal::CaptureStderr();
  Status cloned = gitCloneShallow("https://me:t0ken@h/r.git", sb.path("x"));
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(cloned);
  const std::string stalled =
      "git clone of https://***@h/r.git made no progress for 1 s "
      "(network.timeout)";
  EXPECT_EQ(cloned.error().message, stalled);
  EXPECT_TRUE(rootCause(cloned.error()).transient);
  EXPECT_EQ(runs(), 2);
  EXPECT_EQ(said, "  ↻ retrying (1/1): " + stalled + "\n");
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
