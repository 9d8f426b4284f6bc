// State files that are not what oz wrote: a link to a device, a FIFO, a file too large to be one
// of ours. Every run must end promptly with a clear error (or carry on, where the file is only a
// cache), never block holding the state lock or read without end.
#include <gtest/gtest.h>
#include <sys/stat.h>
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

}  // namespace
}  // namespace oz::test
