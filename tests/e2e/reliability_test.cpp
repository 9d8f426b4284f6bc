// oz under pressure, through the real binary: many runs changing one HOME at once, Ctrl-C and
// SIGTERM while git works, a run waiting for another's lock, and what its git children inherit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "state/registry.h"
#include "state/settings.h"
#include "support/oz_test.h"
#include "support/sandbox.h"

namespace oz::test {
namespace {

namespace fs = std::filesystem;

const std::string kWaiting = "Waiting for another oz process to finish...\n";

class ReliabilityTest : public OzTest {
 protected:
  void SetUp() override { fs::create_directories(sb.home + "/.oz"); }

  // A registry record for a skill whose files lie at `path`.
  static std::string record(const std::string& name, const std::string& path) {
    return "\"" + name + "\": {\"source\": \"https://example.com/" + name + ".git\", \"path\": \"" +
           path + "\", \"version\": \"1.0.0\", \"sha\": \"abc12345\", \"pinned\": false, " +
           "\"enabled\": true, \"installedAt\": \"2026-01-02T03:04:05Z\", " +
           "\"updatedAt\": \"2026-01-02T03:04:05Z\"}";
  }
  void writeRegistry(const std::vector<std::string>& records) {
    std::string joined;
    for (const std::string& r : records) joined += (joined.empty() ? "" : ", ") + r;
    writeText(registryFile(), "{\"version\": \"1.0.0\", \"skills\": {" + joined + "}}");
  }
};

// Every kind of changing command at once against one HOME; each change must survive the others.
TEST_F(ReliabilityTest, ConcurrentChangingRunsLoseNothing) {
  std::vector<std::string> records;
  for (const char* name : {"p0", "p1", "p2", "p3", "u0", "u1", "u2"}) {
    const std::string dir = sb.home + "/skills/" + name;
    fs::create_directories(dir);
    writeText(dir + "/SKILL.md", "---\nname: x\n---\n");
    records.push_back(record(name, dir));
  }
  writeRegistry(records);
  std::vector<std::string> repos;
  for (const char* name : {"i0", "i1", "i2"}) {
    GitRepo repo = sb.repo(std::string("repo-") + name);
    repo.skill(name, name, "2.0.0").commit();
    repos.push_back(repo.url());
  }

  std::vector<Args> commands;
  for (int i = 0; i < 4; ++i) {
    commands.push_back({"market", "add", "https://example.com/m" + std::to_string(i) + ".git"});
  }
  commands.push_back({"config", "set", "network.timeout", "42"});
  commands.push_back({"config", "set", "paths.cacheDir", "/cache"});
  for (const char* name : {"p0", "p1", "p2", "p3"}) commands.push_back({"pin", name, "1.0.0"});
  for (const char* name : {"u0", "u1", "u2"}) commands.push_back({"uninstall", name});
  for (const std::string& url : repos) {
    commands.push_back({"install", url, "--target", sb.home + "/skills"});
  }

  std::vector<Background> runs;
  for (const Args& args : commands) runs.push_back(sb.startOz(args));
  for (size_t i = 0; i < runs.size(); ++i) {
    RunResult r = runs[i].wait();
    EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(commands[i]) << "\n" << r.out << r.err;
    EXPECT_TRUE(r.err.empty() || r.err == kWaiting) << r.err;
  }

  auto config = state::decodeConfig(readText(settingsFile()));
  ASSERT_TRUE(config) << config.error().message;
  ASSERT_TRUE(config->marketplaces);
  std::vector<std::string> sources;
  for (const state::Marketplace& m : *config->marketplaces) sources.push_back(m.source);
  std::ranges::sort(sources);
  EXPECT_EQ(sources,
            (std::vector<std::string>{"https://example.com/m0.git", "https://example.com/m1.git",
                                      "https://example.com/m2.git", "https://example.com/m3.git"}));
  EXPECT_EQ(config->network.timeout, 42);
  EXPECT_EQ(config->paths.cacheDir, "/cache");

  auto registry = state::decodeRegistry(readText(registryFile()));
  ASSERT_TRUE(registry) << registry.error().message;
  std::vector<std::string> names;
  for (const auto& [name, skill] : registry->skills) {
    names.push_back(name);
    if (name[0] == 'p') {
      EXPECT_TRUE(skill.pinned) << name;
      EXPECT_EQ(skill.version, "1.0.0") << name;
    }
    if (name[0] == 'i') {
      EXPECT_EQ(skill.version, "2.0.0") << name;
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"i0", "i1", "i2", "p0", "p1", "p2", "p3"}));
  for (const char* name : {"u0", "u1", "u2"}) EXPECT_FALSE(exists(sb.home + "/skills/" + name));
  for (const char* name : {"i0", "i1", "i2"}) {
    EXPECT_TRUE(exists(sb.home + "/skills/" + std::string(name) + "/SKILL.md"));
  }
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

TEST_F(ReliabilityTest, ARunWaitingForTheLockSaysSoAndCtrlCWhileWaitingChangesNothing) {
  const std::string lockPath = sb.home + "/.oz/oz.lock";
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);

  Background interrupted = sb.startOz({"market", "add", "https://example.com/first.git"});
  Background patient = sb.startOz({"config", "set", "network.timeout", "7"});
  ASSERT_TRUE(interrupted.waitForErr(kWaiting));
  ASSERT_TRUE(patient.waitForErr(kWaiting));

  interrupted.signal(SIGINT);
  RunResult r = interrupted.wait();
  EXPECT_EQ(r.exitCode, 130);
  EXPECT_EQ(r.out, "Adding marketplace: https://example.com/first.git\n");
  EXPECT_EQ(r.err, kWaiting + "Error: interrupted\n");
  EXPECT_FALSE(exists(settingsFile()));

  ::close(fd);
  r = patient.wait();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "✓ Set network.timeout = 7\n");
  EXPECT_EQ(r.err, kWaiting);
  auto config = state::decodeConfig(readText(settingsFile()));
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->network.timeout, 7);
  EXPECT_FALSE(config->marketplaces && !config->marketplaces->empty());
}

// The signal comes once the new files are in place, while the run waits to record them: the record
// is saved all the same, so that files and record agree (before, verify called the skill modified
// and update refused it from then on). The run has done what it was asked and says so.
TEST_F(ReliabilityTest, ASignalAfterTheSwapStillRecordsTheNewFiles) {
  GitRepo repo = sb.repo("skills");
  repo.skill("alpha", "alpha", "1.0.0").commit();
  ok({"install", repo.url()});
  repo.skill("alpha", "alpha", "2.0.0").write("alpha/new.md", "new").commit();

  const std::string lockPath = sb.home + "/.oz/oz.lock";
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  Background oz = sb.startOz({"install", repo.url()});
  ASSERT_TRUE(oz.waitForErr(kWaiting)) << oz.out();
  EXPECT_TRUE(exists(target() + "/alpha/new.md"));
  oz.signal(SIGTERM);
  ::usleep(200000);
  ::close(fd);
  RunResult r = oz.wait();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err, kWaiting);
  EXPECT_TRUE(r.out.ends_with("Installation complete!\n")) << r.out;
  EXPECT_EQ(registry().skills.at("alpha").version, "2.0.0");
  ok({"verify"});
}

// Ctrl-C while an agent's copies are made: the run either ends before it saves (no success line,
// exit 130, nothing recorded) or finishes (exit 0), never a success line and then an error; the
// copies it made are the agent's once the enable is run again, not "not managed by oz".
TEST_F(ReliabilityTest, CtrlCWhileEnablingAnAgentEndsBeforeTheSaveOrNotAtAll) {
  GitRepo repo = sb.repo("skills");
  const std::string bulk(1 << 20, 'x');
  for (int i = 0; i < 24; ++i) {
    const std::string name = "s" + std::to_string(i);
    repo.skill(name, name, "1.0.0").write(name + "/bulk.txt", bulk);
  }
  repo.commit();
  ok({"install", repo.url()});

  Background oz = sb.startOz({"agent", "enable", "cursor"});
  for (int i = 0; i < 3000 && oz.out().find("Enabling agent") == std::string::npos; ++i) {
    ::usleep(1000);
  }
  ::usleep(20000);
  oz.signalGroup(SIGINT);
  RunResult r = oz.wait();
  if (r.exitCode == 130) {
    EXPECT_EQ(r.out.find("✓ Enabled"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "Error: interrupted\n");
    for (const auto& [name, skill] : registry().skills) EXPECT_TRUE(skill.deployments.empty());
  } else {
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
  }
  r = ok({"agent", "enable", "cursor"});
  EXPECT_EQ(r.out.find("not managed by oz"), std::string::npos) << r.out;
  for (const auto& [name, skill] : registry().skills) EXPECT_EQ(skill.deployments.size(), 1u);
}

struct InterruptCase {
  const char* what;
  int signal;
  bool wholeGroup;      // as Ctrl-C in a terminal: oz and git both receive it
  int slowClone;        // from which clone of the run on each sleeps until the signal comes
  const char* command;  // "repo", "plugin" (through the marketplaces), "search" or "update"
  int skills = 1;       // installed skills that update checks, each from a repository of its own
};

void PrintTo(const InterruptCase& c, std::ostream* os) {
  *os << c.what;
}

class InterruptTest : public ReliabilityTest,
                      public ::testing::WithParamInterface<InterruptCase> {};

// The clones from the one the case names on sleep in a git wrapper until a signal reaches them, as
// a slow network would keep git busy; the wrapper notes their process ids so that the test can
// tell whether oz waited for them. Update's checks run side by side, so a signal sent to oz alone
// has to reach every clone under way.
TEST_P(InterruptTest, StopsGitRemovesClonesAndChangesNoStateFile) {
  const InterruptCase& c = GetParam();
  // No version in SKILL.md: the install asks the repository for one, with a clone of its own.
  GitRepo repo = sb.repo("skills");
  repo.skill("alpha", "alpha").commit();
  for (const char* name : {"market", "second"}) {
    GitRepo market = sb.repo(name);
    market.write("marketplace.json", R"({"name": "m", "plugins": [{"name": "alpha", "source": )"
                                     R"({"source": "url", "url": ")" +
                                         repo.url() + R"("}}]})");
    market.commit();
    sb.must({OZ_BINARY, "market", "add", market.url()});
  }
  std::vector<std::string> records;
  for (int i = 0; i < c.skills; ++i) {
    const std::string name = i == 0 ? "kept" : "kept" + std::to_string(i);
    std::string kept = record(name, "/s/" + name);
    if (std::string(c.command) == "update") {
      // Installed from a local repository, so that the update check has something to clone.
      const std::string url = i == 0 ? repo.url() : sb.repo("skills" + std::to_string(i)).url();
      kept.replace(kept.find("https://example.com/"), 20 + name.size() + 4, url);
    }
    records.push_back(kept);
  }
  writeRegistry(records);
  const std::string registryBefore = readText(registryFile());
  const std::string settingsBefore = readText(settingsFile());

  const std::string state = sb.path("git-state");
  fs::create_directories(state);
  wrapGit("state=" + state +
          "\n"
          "case \"$1\" in clone|fetch)\n"
          // Checks clone side by side: the count is taken under a lock, or two could read it
          // while a third rewrites it.
          "  until mkdir \"$state/lock\" 2>/dev/null; do sleep 0.01; done\n"
          "  n=$(( $(cat \"$state/clones\" 2>/dev/null || echo 0) + 1 ))\n"
          "  echo $n > \"$state/clones\"\n"
          "  rmdir \"$state/lock\"\n"
          "  if [ $n -ge " +
          std::to_string(c.slowClone) +
          " ]; then\n"
          "    trap 'kill $s 2>/dev/null; exit 1' INT TERM\n"
          "    sleep 60 & s=$!\n"
          "    echo $$ >> \"$state/pids\"\n"
          "    wait $s\n"
          "  fi;;\n"
          "esac\n"
          "exec @GIT@ \"$@\"\n");

  const std::string command = c.command;
  Background oz =
      sb.startOz(command == "repo" ? Args{"install", repo.url(), "--target", sb.home + "/skills"}
                 : command == "plugin" ? Args{"install", "alpha"}
                 : command == "update" ? Args{"update"}
                                       : Args{"search", "alpha"});
  const std::string pidFile = state + "/pids";
  auto sleeping = [&] {
    std::vector<std::string> pids;
    if (!exists(pidFile)) return pids;
    const std::string text = readText(pidFile);
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      pids.push_back(text.substr(at, end - at));
    }
    return pids;
  };
  for (int i = 0; i < 3000 && sleeping().size() < static_cast<size_t>(c.skills); ++i) {
    ::usleep(10000);
  }
  ASSERT_EQ(sleeping().size(), static_cast<size_t>(c.skills)) << oz.out() << oz.err();

  if (c.wholeGroup) {
    oz.signalGroup(c.signal);
  } else {
    oz.signal(c.signal);
  }
  RunResult r = oz.wait(std::chrono::seconds(30));
  EXPECT_EQ(r.exitCode, 128 + c.signal);
  EXPECT_EQ(r.err, "Error: interrupted\n");
  // Nothing after the signal reads as a result: no installed skill, no total, no marketplace
  // reported as broken.
  for (const char* line : {"Installed:", "Installation complete!", "Total:", "Summary:", "✗"}) {
    EXPECT_EQ(r.out.find(line), std::string::npos) << r.out;
  }
  EXPECT_EQ(readText(registryFile()), registryBefore);
  EXPECT_EQ(readText(settingsFile()), settingsBefore);
  EXPECT_TRUE(sb.tempLeftovers().empty()) << ::testing::PrintToString(sb.tempLeftovers());
  // oz waited for its git: the processes are gone, not left running or unreaped.
  for (const std::string& gitPid : sleeping()) {
    EXPECT_FALSE(exists("/proc/" + gitPid)) << "git " << gitPid << " outlived oz";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptTest,
    ::testing::Values(
        InterruptCase{"CtrlCDuringTheClone", SIGINT, true, 1, "repo"},
        InterruptCase{"SigtermToOzAloneDuringTheClone", SIGTERM, false, 1, "repo"},
        InterruptCase{"CtrlCDuringTheVersionLookupClone", SIGINT, false, 2, "repo"},
        InterruptCase{"SigtermWhileAnInstallLoadsAMarketplace", SIGTERM, false, 1, "plugin"},
        InterruptCase{"CtrlCWhileSearchingTheFirstMarketplace", SIGINT, true, 1, "search"},
        InterruptCase{"CtrlCWhileUpdateChecksASkill", SIGINT, true, 3, "update"},
        InterruptCase{"SigtermToOzAloneWhileUpdateChecksFourSkills", SIGTERM, false, 3, "update",
                      4}),
    [](const auto& info) { return std::string(info.param.what); });

// Whether process `pid` still runs: gone, or a zombie nobody reaped, counts as ended.
bool running(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');
  return close != std::string::npos && line.substr(close + 2, 1) != "Z";
}

// oz killed outright while its git works: git ends with it, and the clone it leaves behind is
// removed by the next run that clones, once it is old enough to be nobody's work.
TEST_F(ReliabilityTest, AKilledRunTakesItsGitAlongAndTheNextRunRemovesItsClone) {
  GitRepo repo = sb.repo("skills");
  repo.skill("alpha", "alpha", "1.0.0").commit();
  const std::string state = sb.path("git-state");
  fs::create_directories(state);
  wrapGit("if [ \"$1\" = clone ] && [ ! -e " + state + "/pid ]; then\n" +
          "  @GIT@ \"$@\" || exit\n"
          "  echo $$ > " +
          state + "/pid.tmp && mv " + state + "/pid.tmp " + state + "/pid\n" +
          "  exec sleep 60\n"
          "fi\n"
          "exec @GIT@ \"$@\"\n");

  Background oz = sb.startOz({"install", repo.url(), "--target", sb.home + "/skills"});
  const std::string pidFile = state + "/pid";
  for (int i = 0; i < 3000 && !exists(pidFile); ++i) ::usleep(10000);
  ASSERT_TRUE(exists(pidFile)) << oz.out() << oz.err();
  const std::string git = readText(pidFile).substr(0, readText(pidFile).find('\n'));
  oz.signal(SIGKILL);
  EXPECT_EQ(oz.wait().exitCode, 128 + SIGKILL);
  for (int i = 0; i < 500 && running(git); ++i) ::usleep(10000);
  EXPECT_FALSE(running(git)) << "git " << git << " outlived oz";

  const std::vector<std::string> left = sb.tempLeftovers();
  ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
  EXPECT_TRUE(exists(sb.tmp + "/" + left[0] + "/alpha/SKILL.md"));
  fs::last_write_time(sb.tmp + "/" + left[0],
                      fs::file_time_type::clock::now() - std::chrono::minutes(2));

  RunResult r = sb.oz({"install", repo.url(), "--target", sb.home + "/skills"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(sb.tempLeftovers().empty()) << ::testing::PrintToString(sb.tempLeftovers());
}

struct MeanwhileCase {
  const char* what;
  Args change;          // run while the update's reinstall clone is held
  const char* version;  // the record's version afterwards; "" when it is gone
};

void PrintTo(const MeanwhileCase& c, std::ostream* os) {
  *os << c.what;
}

class ChangeDuringUpdateTest : public ReliabilityTest,
                               public ::testing::WithParamInterface<MeanwhileCase> {};

// An update holds in the clone of its reinstall (the second clone of the run) while another run
// changes the skill and says so; the update must leave that change as it is.
TEST_P(ChangeDuringUpdateTest, TheChangeStandsAndTheUpdateSkipsTheSkill) {
  const MeanwhileCase& c = GetParam();
  GitRepo repo = sb.repo("skills");
  repo.skill("s5", "s5", "0.9.0").commit().tag("0.9.0");
  repo.skill("s5", "s5", "1.0.0").commit();
  ASSERT_EQ(sb.oz({"install", repo.url()}).exitCode, 0);
  repo.skill("s5", "s5", "2.0.0").commit();

  const std::string state = sb.path("git-state");
  fs::create_directories(state);
  wrapGit("state=" + state +
          "\n"
          "if [ \"$1\" = clone ]; then\n"
          "  n=$(( $(cat \"$state/clones\" 2>/dev/null || echo 0) + 1 ))\n"
          "  echo $n > \"$state/clones\"\n"
          "  if [ $n = 2 ]; then\n"
          "    touch \"$state/held\"\n"
          "    i=0; while [ ! -e \"$state/release\" ] && [ $i -lt 600 ]; do sleep 0.05; "
          "i=$((i+1)); done\n"
          "  fi\n"
          "fi\n"
          "exec @GIT@ \"$@\"\n");

  Background update = sb.startOz({"update", "s5"});
  for (int i = 0; i < 3000 && !exists(state + "/held"); ++i) ::usleep(10000);
  ASSERT_TRUE(exists(state + "/held")) << update.out() << update.err();
  RunResult changed = sb.oz(c.change);
  EXPECT_EQ(changed.exitCode, 0) << changed.out << changed.err;
  EXPECT_NE(changed.out.find("✓"), std::string::npos) << changed.out;
  writeText(state + "/release", "");

  RunResult r = update.wait(std::chrono::seconds(60));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("  → Updating s5...\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  ⚠ s5 changed while updating; left as it is\n\nSummary: 0 updated, 0 "
                       "up to date, 1 skipped\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Installed:"), std::string::npos) << r.out;

  const state::Registry after = registry();
  const std::string dir = sb.home + "/.oz/skills/s5";
  if (std::string(c.version).empty()) {
    EXPECT_FALSE(after.skills.contains("s5"));
    EXPECT_FALSE(exists(dir));
  } else {
    ASSERT_TRUE(after.skills.contains("s5"));
    EXPECT_TRUE(after.skills.at("s5").pinned);
    EXPECT_EQ(after.skills.at("s5").version, c.version);
    EXPECT_NE(readText(dir + "/SKILL.md").find(std::string("version: ") + c.version + "\n"),
              std::string::npos);
  }
  EXPECT_TRUE(sb.tempLeftovers().empty()) << ::testing::PrintToString(sb.tempLeftovers());
}

INSTANTIATE_TEST_SUITE_P(
    Meanwhile, ChangeDuringUpdateTest,
    ::testing::Values(MeanwhileCase{"Pin", {"pin", "s5"}, "1.0.0"},
                      MeanwhileCase{"PinToAnotherVersion", {"pin", "s5", "0.9.0"}, "0.9.0"},
                      MeanwhileCase{"Uninstall", {"uninstall", "s5"}, ""}),
    [](const auto& info) { return std::string(info.param.what); });

// git and everything it starts see only standard input, output and error from oz: no lock file,
// state file, pipe or directory handle of oz's. A wrapper lists its own descriptors before it
// runs git; a run of the wrapper straight from the test gives the list to compare with (it may
// hold more: descriptors the test runner was given, which oz does not pass on either).
TEST_F(ReliabilityTest, GitChildrenInheritNoDescriptorsFromOz) {
  GitRepo plugin = sb.repo("plugin");
  plugin.skill("", "tool").skill("extra", "extra").commit();
  GitRepo market = sb.repo("market");
  market.write(
      ".claude-plugin/marketplace.json",
      R"({"name": "m", "plugins": [{"name": "tool", "source": {"source": "url", "url": ")" +
          plugin.url() + R"("}}]})");
  market.commit();
  const std::string log = sb.path("fds.log");
  wrapGit("echo \"$(ls /proc/$$/fd | sort -n | tr '\\n' ' ')($1)\" >> " + log +
          "\nexec @GIT@ \"$@\"\n");
  sb.must({"git", "--version"});
  std::string expected = readText(log);
  ASSERT_FALSE(expected.empty());
  expected = expected.substr(0, expected.find('('));
  fs::remove(log);

  for (const Args& args :
       {Args{"market", "add", market.url()}, Args{"search", "tool"}, Args{"install", "tool"},
        Args{"install", plugin.url(), "--target", sb.home + "/skills"}, Args{"doctor"}}) {
    RunResult r = sb.oz(args);
    EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(args) << "\n" << r.out << r.err;
  }
  const std::string seen = readText(log);
  std::set<std::string> commands;
  for (size_t at = 0; at < seen.size(); at = seen.find('\n', at) + 1) {
    const std::string line = seen.substr(at, seen.find('\n', at) - at);
    const size_t paren = line.find('(');
    std::istringstream fds(line.substr(0, paren));
    for (std::string fd; fds >> fd;) {
      EXPECT_NE((" " + expected).find(" " + fd + " "), std::string::npos)
          << "git " << line.substr(paren) << " has descriptor " << fd << " (" << line << ")";
    }
    commands.insert(line.substr(paren));
  }
  // The runs above reach git in each of the ways oz starts it.
  EXPECT_EQ(commands,
            (std::set<std::string>{"(--version)", "(clone)", "(describe)", "(rev-parse)"}));
}

}  // namespace
}  // namespace oz::test
