/*
 * Runs doctorCheck on a sandboxed home directory and compares the report it prints. The lines come
 * in a fixed order: settings, registry, skills directory, git, installed skills, automatic
 * updates. Tests prepare the state by writing settings.json, registry.json and auto-update.json
 * under .oz before the call, and a check that finds trouble prints its line without stopping the
 * later ones.
 */
#include "lifecycle/doctor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "state/registry.h"
#include "state/settings.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"

namespace oz::lifecycle {
namespace {

namespace fs = std::filesystem;

class DoctorTest : public ::testing::Test {
 protected:
  void SetUp() override { env.setAll(sb.env()); }

  // Runs the doctor, which must succeed whatever it finds, and returns what it printed.
  std::string doctor() {
    ::testing::internal::CaptureStdout();
    core::Status status = doctorCheck();
    // Text still held in the stdio buffer has to reach the capture before it is read back.
    std::fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(status);
    return out;
  }
  // Wraps the given check lines in the fixed header, rules and footer. It also adds the never-run
  // line, so it only suits tests that leave automatic updates at their default and record no run.
  static std::string report(const std::string& checks) {
    const std::string rule(40, '-');
    return "Running diagnostics...\n" + rule + "\n" + checks + kNeverRun + rule +
           "\nDiagnostics complete\n";
  }
  // Expected when the settings give no interval and no run is on record: the default is daily.
  static constexpr const char* kNeverRun =
      "○ Automatic updates: daily, never run; schedule 'oz update --auto'\n";

  test::Sandbox sb;
  test::ScopedEnv env;
};

TEST_F(DoctorTest, FreshInstallation) {
  const std::string skills = sb.home + "/.oz/skills";
  // Nothing has been written yet, and absent settings and registry files count as defaults, not
  // errors.
  EXPECT_EQ(doctor(), report("✓ Config loaded: 1.0.0\n✓ Registry loaded: 0 skills\n"
                             "○ Skills directory not found: " +
                             skills + "\n✓ Git installed\n✓ Installed skills present: 0\n"));
  fs::create_directories(skills + "/a");
  // An empty SKILL.md is enough for skill a to count as present.
  test::writeText(skills + "/a/SKILL.md", "");
  // b has no path, which is why its line below ends right after "missing: ". The line for b takes
  // the place of the count of present skills, and a gets no line of its own.
  test::writeText(sb.home + "/.oz/registry.json",
                  R"({"skills": {"a": {"path": ")" + skills + R"(/a"}, "b": {}}})");
  EXPECT_EQ(doctor(), report("✓ Config loaded: 1.0.0\n✓ Registry loaded: 2 skills\n"
                             "✓ Skills directory exists: " +
                             skills + "\n✓ Git installed\n✗ Installed skill b: missing: \n"));
}

TEST_F(DoctorTest, DamagedFilesAndNoGitAreReportedAndTheRestStillRuns) {
  fs::create_directories(sb.home + "/.oz");
  test::writeText(sb.home + "/.oz/settings.json", "{\"version\": ");
  test::writeText(sb.home + "/.oz/registry.json", "[1,");
  fs::create_directories(sb.path("nogit"));
  env.set("PATH", sb.path("nogit"));

  // The expected messages come from the decoders themselves, fed the same broken text, so the test
  // does not depend on their wording. With the registry unreadable, the report has no line about
  // installed skills.
  const std::string configError = state::decodeConfig("{\"version\": ").error().message;
  const std::string registryError = state::decodeRegistry("[1,").error().message;
  // With the settings unreadable, the default download directory is the one examined.
  EXPECT_EQ(doctor(), report("✗ Config error: " + configError + "\n  → " + sb.home +
                             "/.oz/settings.json\n✗ Registry error: " + registryError + "\n  → " +
                             sb.home + "/.oz/registry.json\n○ Skills directory not found: " +
                             sb.home + "/.oz/skills\n✗ Git not found\n"));
}

TEST_F(DoctorTest, ReportsWhatTheFilesSayEvenWhenSparse) {
  // No version in the settings is shown as nothing; a plain file counts as the skills directory.
  const std::string file = sb.work + "/not-a-dir";
  test::writeText(file, "");
  fs::create_directories(sb.home + "/.oz");
  test::writeText(sb.home + "/.oz/settings.json",
                  R"({"skills": {"downloadSkillDir": ")" + file + R"("}})");
  // A registry without a skills key is valid and counts as 0 skills.
  test::writeText(sb.home + "/.oz/registry.json", R"({"version": "1.0.0"})");
  EXPECT_EQ(doctor(), report("✓ Config loaded: \n✓ Registry loaded: 0 skills\n"
                             "✓ Skills directory exists: " +
                             file + "\n✓ Git installed\n✓ Installed skills present: 0\n"));
}

TEST_F(DoctorTest, SaysWhetherAutomaticUpdatesAreOnAndWhenTheyAreDue) {
  struct Case {
    std::string autoUpdate;
    std::string lastRun;  // empty: no record of a run
    std::string line;
  };
  // Disabled wins over a recorded run, and an interval that was never run has no due time. For 12h
  // the due time is the last run plus the interval: 10:00 + 12 h = 22:00. An unknown interval is
  // reported with its text.
  const std::vector<Case> cases = {
      {R"({"enabled": false, "interval": "daily"})", "2026-03-01T10:00:00Z",
       "○ Automatic updates: disabled"},
      {R"({"enabled": true, "interval": "weekly"})", "",
       "○ Automatic updates: weekly, never run; schedule 'oz update --auto'"},
      {R"({"enabled": true, "interval": "12h"})", "2026-03-01T10:00:00Z",
       "✓ Automatic updates: 12h, last run 2026-03-01T10:00:00Z, next after "
       "2026-03-01T22:00:00Z"},
      {R"({"enabled": true, "interval": "fortnightly"})", "",
       "✗ Automatic updates: invalid autoUpdate.interval: fortnightly"},
  };
  fs::create_directories(sb.home + "/.oz");
  for (const Case& c : cases) {
    test::writeText(sb.home + "/.oz/settings.json", R"({"autoUpdate": )" + c.autoUpdate + "}");
    // The rows share one sandbox, so the record of an earlier row must go first. Removing a file
    // that is not there is no error.
    fs::remove(sb.home + "/.oz/auto-update.json");
    if (!c.lastRun.empty()) {
      test::writeText(sb.home + "/.oz/auto-update.json", R"({"lastRun": ")" + c.lastRun + "\"}");
    }
    const std::string out = doctor();
    // The search text takes in the line before and the dash that opens the closing rule, so the
    // updates line must match in full and stand directly between them.
    EXPECT_NE(out.find("✓ Installed skills present: 0\n" + c.line + "\n-"), std::string::npos)
        << out;
  }
}

}  // namespace
}  // namespace oz::lifecycle
