// The network settings at work through the real binary: a git wrapper first on PATH stalls or
// fails the way a bad network does, and oz has to stop, try again or give up as the settings say;
// update --auto runs on a fixed clock; the status line appears only on a terminal.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/oz_test.h"
#include "support/sandbox.h"

namespace oz::test {
namespace {

namespace fs = std::filesystem;

class NetworkTest : public OzTest {
 protected:
  void SetUp() override { fs::create_directories(sb.home + "/.oz"); }
  void network(int timeout, int retry) {
    writeText(settingsFile(), "{\"network\": {\"timeout\": " + std::to_string(timeout) +
                                  ", \"retry\": " + std::to_string(retry) + "}}");
  }
  // Clones fail with `reason` while the count file holds fewer than `times` lines.
  void failClones(int times, const std::string& reason) {
    if (!exists(sb.path("bin/git"))) {
      wrapGit("if [ \"$1\" = clone ]; then\n  echo run >> " + sb.path("clones") +
              "\n  if [ \"$(wc -l < " + sb.path("clones") +
              ")\" -le \"$FAIL_TIMES\" ]; then echo \"$FAIL_REASON\" >&2; exit 128; fi\n"
              "fi\nexec @GIT@ \"$@\"\n");
    }
    fs::remove(sb.path("clones"));
    sb.setEnv("FAIL_TIMES", std::to_string(times));
    sb.setEnv("FAIL_REASON", reason);
  }
  int clones() const {
    return exists(sb.path("clones")) ? static_cast<int>(readText(sb.path("clones")).size() / 4) : 0;
  }
  GitRepo skillRepo() {
    GitRepo repo = sb.repo("repo");
    repo.skill("pdf", "pdf", "1.0.0").commit();
    return repo;
  }
};

TEST_F(NetworkTest, ANetworkFailureIsTriedAgainAndTheInstallGoesOn) {
  GitRepo repo = skillRepo();
  network(30, 2);
  const std::string reason = "fatal: unable to access https://h/r/: Could not resolve host: h";
  failClones(2, reason);
  RunResult r = sb.oz({"install", repo.url()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "  ↻ retrying (1/2): exit status 128: " + reason +
                       "\n  ↻ retrying (2/2): exit status 128: " + reason + "\n");
  EXPECT_TRUE(exists(target() + "/pdf/SKILL.md"));
}

TEST_F(NetworkTest, ARequestFailureAndTheBranchFallbackAreNeverRetried) {
  GitRepo repo = skillRepo();
  network(30, 3);
  failClones(100, "fatal: repository 'x' not found");
  RunResult r = sb.oz({"install", repo.url()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.find("retrying"), std::string::npos) << r.err;
  EXPECT_EQ(clones(), 1);

  // A repository without "main": the version lookup's --branch main fails and the default
  // branch is cloned next, with no wait and no word in between.
  failClones(0, "");
  GitRepo trunk = sb.repo("trunk");
  trunk.git({"checkout", "-b", "trunk"}).skill("doc", "doc").commit();
  ok({"install", trunk.url()});
}

TEST_F(NetworkTest, ASilentCloneIsStoppedAfterTheTimeout) {
  GitRepo repo = skillRepo();
  network(1, -1);
  wrapGit("[ \"$1\" = clone ] && exec sleep 30\nexec @GIT@ \"$@\"\n");
  RunResult r = sb.oz({"install", "file://u:pw@" + repo.dir()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find(": git clone of file://***@" + repo.dir() +
                       " made no progress for 1 s (network.timeout)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(sb.tempLeftovers(), std::vector<std::string>{});
}

TEST_F(NetworkTest, UpdateAutoRunsOnlyWhenDue) {
  // A plain update is what the automatic one runs, and it does not count as one.
  const std::string ran = ok({"update"}).out;
  sb.setEnv("OZ_NOW", "2026-03-01T10:00:00Z");
  EXPECT_EQ(ok({"update", "--auto"}).out, ran);
  sb.setEnv("OZ_NOW", "2026-03-02T09:59:59Z");
  EXPECT_EQ(ok({"update", "--auto"}).out,
            "Automatic update not due (last run 2026-03-01T10:00:00Z, next after "
            "2026-03-02T10:00:00Z)\n");
  EXPECT_NE(ok({"doctor"})
                .out.find("✓ Automatic updates: daily, last run 2026-03-01T10:00:00Z, "
                          "next after 2026-03-02T10:00:00Z\n"),
            std::string::npos);
  // A failed run is not a completed one: the next call is still due.
  sb.setEnv("OZ_NOW", "2026-03-02T10:00:00Z");
  writeText(registryFile(), "[");
  EXPECT_EQ(sb.oz({"update", "--auto"}).exitCode, 1);
  fs::remove(registryFile());
  EXPECT_EQ(ok({"update", "--auto"}).out, ran);

  writeText(settingsFile(), R"({"autoUpdate": {"enabled": true, "interval": "fortnightly"}})");
  fails({"update", "--auto"}, "invalid autoUpdate.interval: fortnightly");
  writeText(settingsFile(), R"({"autoUpdate": {"enabled": false, "interval": "fortnightly"}})");
  EXPECT_EQ(ok({"update", "--auto"}).out, "Automatic updates are disabled (autoUpdate.enabled)\n");
}

TEST_F(NetworkTest, TheStatusLineIsDrawnOnATerminalOnly) {
  GitRepo repo = skillRepo();
  const std::string erase = "\r\033[K";
  sb.setEnv("TERM", "xterm");
  // Piped: nothing beyond what oz always printed.
  EXPECT_EQ(ok({"install", repo.url()}).err, "");
  // On a terminal (script gives oz one): the line names the step and address, and is erased.
  RunResult tty =
      sb.run({"script", "-qec", std::string(OZ_BINARY) + " install " + repo.url(), "/dev/null"});
  EXPECT_EQ(tty.exitCode, 0);
  const size_t drawn = tty.out.find(erase + "git clone " + repo.url());
  ASSERT_NE(drawn, std::string::npos) << tty.out;
  EXPECT_NE(tty.out.find(erase, drawn + 1), std::string::npos) << tty.out;
  sb.setEnv("TERM", "dumb");
  tty = sb.run({"script", "-qec", std::string(OZ_BINARY) + " install " + repo.url(), "/dev/null"});
  EXPECT_EQ(tty.out.find(erase), std::string::npos) << tty.out;
}

}  // namespace
}  // namespace oz::test
