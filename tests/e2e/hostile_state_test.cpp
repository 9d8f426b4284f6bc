// State files that are not what oz wrote: a link to a device, a FIFO, a file too large to be one
// of ours. Every run must end promptly with a clear error (or carry on, where the file is only a
// cache), never block holding the state lock or read without end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

#include "support/oz_test.h"
#include "support/sandbox.h"

namespace oz::test {
namespace {

namespace fs = std::filesystem;

enum class Kind { DeviceLink, Fifo, Huge };

struct HostileCase {
  const char* what;
  const char* file;  // under ~/.oz
  Kind kind;
  Args command;
  const char* problem;  // the error's tail after the path
};

void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.what;
}

// What stands at `path` (not following a link), as a word a failure message can show.
std::string kindOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "nothing";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISCHR(st.st_mode))
    return "device " + std::to_string(major(st.st_rdev)) + "," + std::to_string(minor(st.st_rdev));
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISREG(st.st_mode)) return "file";
  return "other";
}

// Things a state file may be linked to that a write must never replace: a FIFO, and where the
// tests run as root a character device (the numbers of /dev/null), both made in `dir`.
std::vector<std::string> thingsThatAreNoFile(const std::string& dir) {
  std::vector<std::string> things = {dir + "/fifo"};
  EXPECT_EQ(::mkfifo(things[0].c_str(), 0644), 0);
  if (::geteuid() == 0) {
    things.push_back(dir + "/device");
    EXPECT_EQ(::mknod(things[1].c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
  }
  return things;
}

class HostileStateTest : public OzTest, public ::testing::WithParamInterface<HostileCase> {
 protected:
  void SetUp() override { fs::create_directories(sb.home + "/.oz"); }

  void plant(const std::string& path, Kind kind) {
    switch (kind) {
      case Kind::DeviceLink:
        fs::create_symlink("/dev/zero", path);
        break;
      case Kind::Fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        break;
      case Kind::Huge:
        // Sparse: the size is what counts, not the blocks.
        writeText(path, "{");
        fs::resize_file(path, (std::uintmax_t{65} << 20));
        break;
    }
  }
};

TEST_P(HostileStateTest, FailsAtOnceNamingTheFile) {
  const HostileCase& c = GetParam();
  const std::string path = sb.home + "/.oz/" + c.file;
  plant(path, c.kind);
  RunResult r = sb.startOz(c.command).wait(std::chrono::seconds(10));
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "Error: " + path + ": " + c.problem + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileStateTest,
    ::testing::Values(
        HostileCase{"RegistryLinkedToDevZero",
                    "registry.json",
                    Kind::DeviceLink,
                    {"list"},
                    "not a regular file"},
        HostileCase{"RegistryAsFifo",
                    "registry.json",
                    Kind::Fifo,
                    {"uninstall", "x"},
                    "not a regular file"},
        HostileCase{"RegistryOf65MiB", "registry.json", Kind::Huge, {"list"}, "larger than 64 MiB"},
        HostileCase{"SettingsLinkedToDevZero",
                    "settings.json",
                    Kind::DeviceLink,
                    {"config", "list"},
                    "not a regular file"},
        HostileCase{"SettingsAsFifo",
                    "settings.json",
                    Kind::Fifo,
                    {"market", "add", "https://example.com/m.git"},
                    "not a regular file"},
        HostileCase{"SettingsOf65MiB",
                    "settings.json",
                    Kind::Huge,
                    {"market", "list"},
                    "larger than 64 MiB"}),
    [](const auto& info) { return std::string(info.param.what); });

// doctor reports an unreadable file on its line and goes on with the other checks.
TEST_F(HostileStateTest, DoctorReportsAFifoRegistryAndGoesOn) {
  plant(registryFile(), Kind::Fifo);
  RunResult r = sb.startOz({"doctor"}).wait(std::chrono::seconds(10));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("✗ Registry error: " + registryFile() + ": not a regular file\n  → " +
                       registryFile() + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Diagnostics complete"), std::string::npos) << r.out;
}

// The caches only save clones: one that cannot be read is passed over, and the run goes on.
TEST_F(HostileStateTest, UnreadableCachesCostOnlyAClone) {
  GitRepo skills = sb.repo("skills");
  skills.skill("", "alpha", "1.0.0").commit();
  GitRepo market = sb.repo("market");
  market.write("marketplace.json", R"({"name": "m", "plugins": [{"name": "alpha", "source": )"
                                   R"({"source": "url", "url": ")" +
                                       skills.url() + R"("}}]})");
  market.commit();
  ok({"market", "add", market.url()});
  fs::remove(sb.home + "/.oz/marketplace-cache.json");
  plant(sb.home + "/.oz/marketplace-cache.json", Kind::Fifo);
  plant(sb.home + "/.oz/version-cache.json", Kind::DeviceLink);

  RunResult r = sb.startOz({"search", "alpha"}).wait(std::chrono::seconds(10));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("alpha"), std::string::npos) << r.out;
  r = sb.startOz({"install", "alpha"}).wait(std::chrono::seconds(10));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(exists(target() + "/alpha/SKILL.md"));
}

// A lock file given on the command line is read the same careful way.
TEST_F(HostileStateTest, RestoreRefusesAFifoLockFile) {
  const std::string lock = sb.path("oz.lock.json");
  plant(lock, Kind::Fifo);
  RunResult r = sb.startOz({"install", "--lock", lock}).wait(std::chrono::seconds(10));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: " + lock + ": not a regular file\n");
}

// A write replaces only a regular file: through a link to a FIFO or a device it refuses, naming the
// path it was given, and what the link leads to stays what it was.
TEST_F(HostileStateTest, WritesThroughALinkReplaceNothingButAFile) {
  for (const std::string& thing : thingsThatAreNoFile(sb.work)) {
    SCOPED_TRACE(thing);
    const std::string was = kindOf(thing);
    fs::remove(settingsFile());
    fs::create_symlink(thing, settingsFile());
    RunResult r = sb.startOz({"config", "reset"}).wait(std::chrono::seconds(10));
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(r.err, "Error: " + settingsFile() + ": not a regular file\n");
    EXPECT_EQ(r.out, "");

    const std::string lock = sb.path("team.lock.json");
    fs::create_symlink(thing, lock);
    for (const std::string& output : {thing, lock}) {
      r = sb.startOz({"lock", "--output", output}).wait(std::chrono::seconds(10));
      EXPECT_EQ(r.exitCode, 1) << r.out;
      EXPECT_EQ(r.err, "Error: " + output + ": not a regular file\n");
    }
    fs::remove(lock);
    EXPECT_EQ(kindOf(thing), was);
    EXPECT_TRUE(sb.tempLeftovers().empty());
    for (const auto& entry : fs::directory_iterator(sb.work)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    }
  }
}

// The check cache only saves clones: what stands in its place and does not read as one is passed
// over for the run and left as it is.
TEST_F(HostileStateTest, UpdateLeavesACheckCacheItCannotRead) {
  GitRepo skills = sb.repo("skills");
  skills.skill("", "alpha", "1.0.0").commit();
  ok({"install", skills.url()});
  const std::string cache = sb.home + "/.oz/check-cache.json";
  ok({"update"});
  ASSERT_EQ(kindOf(cache), "file");

  const std::string damaged = "{\"kept\": \"by someone else\"}";
  const std::vector<std::string> things = thingsThatAreNoFile(sb.work);
  std::vector<std::string> plants = {"damaged", "fifo"};
  for (const std::string& thing : things) plants.push_back(thing);
  for (const std::string& plant : plants) {
    SCOPED_TRACE(plant);
    fs::remove(cache);
    if (plant == "damaged") {
      writeText(cache, damaged);
    } else if (plant == "fifo") {
      ASSERT_EQ(::mkfifo(cache.c_str(), 0644), 0);
    } else {
      fs::create_symlink(plant, cache);
    }
    const std::string was = plant.starts_with("/") ? kindOf(plant) : kindOf(cache);
    RunResult r = sb.startOz({"update"}).wait(std::chrono::seconds(20));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Summary: 0 updated, 1 up to date, 0 skipped"), std::string::npos)
        << r.out;
    if (plant == "damaged") {
      EXPECT_EQ(readText(cache), damaged);
    } else if (plant == "fifo") {
      EXPECT_EQ(kindOf(cache), "fifo");
    } else {
      EXPECT_EQ(kindOf(cache), "link");
      EXPECT_EQ(kindOf(plant), was);
    }
  }
}

}  // namespace
}  // namespace oz::test
