// list, uninstall, pin and doctor through the real binary, on registries written by hand.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/oz_test.h"
#include "support/sandbox.h"

namespace oz::test {
namespace {

// Each test puts a registry in place by hand or starts without one, runs a command and compares
// its output, and where the command writes, the registry text as well. The helpers build that JSON
// from strings, which lets a record point at files that do not exist. Paths such as /s/pdf are
// enough where only the record matters; tests about files create real directories in the sandbox.
class ManageTest : public OzTest {
 protected:
  // The tests write into .oz before the program has run, so the directory has to exist first.
  void SetUp() override { std::filesystem::create_directories(sb.home + "/.oz"); }
  // Takes the inside of the skills object: entries from skillJson, joined by commas by the caller.
  void writeRegistry(const std::string& skills) {
    writeText(registryFile(), "{\"version\": \"1.0.0\", \"skills\": {" + skills + "}}");
  }
  // Nothing is escaped, so arguments must not contain quotes or backslashes. The fixed times let a
  // test notice when a command rewrites them.
  std::string skillJson(const std::string& name, const std::string& path,
                        const std::string& version, bool pinned) {
    return "\"" + name + "\": {\"source\": \"https://example.com/r.git\", \"path\": \"" + path +
           "\", \"version\": \"" + version +
           "\", \"sha\": \"abc12345\", \"pinned\": " + (pinned ? "true" : "false") +
           ", \"enabled\": true, \"installedAt\": \"2026-01-02T03:04:05Z\", \"updatedAt\": "
           "\"2026-01-02T03:04:05Z\"}";
  }
};

TEST_F(ManageTest, ListShowsRecordsSortedByName) {
  EXPECT_EQ(sb.oz({"list"}).out, "No skills installed\n");
  // zeta is written first, so alpha can lead the output only through sorting. Its empty version
  // also shows that the Version line is then left out.
  writeRegistry(skillJson("zeta", "/s/zeta", "", false) + "," +
                skillJson("alpha", "/s/alpha", "1.2.0", true));
  RunResult r = sb.oz({"list"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "Installed Skills:\n" + std::string(60, '-') +
                "\n  alpha [pinned]\n    Source: https://example.com/r.git\n    Path: /s/alpha\n"
                "    Version: 1.2.0\n\n  zeta\n    Source: https://example.com/r.git\n"
                "    Path: /s/zeta\n\n");
}

TEST_F(ManageTest, UninstallRemovesFilesAndRecord) {
  std::string dir = sb.home + "/skills/pdf";
  std::filesystem::create_directories(dir + "/sub");
  writeText(dir + "/SKILL.md", "x");
  // The path of gone was never created, which sets up the later uninstall of a record without
  // files.
  writeRegistry(skillJson("pdf", dir, "1.0.0", false) + "," +
                skillJson("gone", sb.home + "/nothing", "", false));

  // The word help in place of a skill name prints help and exits with 0, so it is tried while pdf
  // is still installed.
  RunResult help = sb.oz({"uninstall", "help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(exists(dir)) << "help must not uninstall";

  RunResult r = sb.oz({"uninstall", "pdf", "gone"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Uninstalling: pdf\nRemoved files: " + dir + "\n✓ Uninstalled pdf\n");
  EXPECT_FALSE(exists(dir));
  std::string registry = readText(registryFile());
  // The quotes are part of the search, so it matches the key and not a path that happens to
  // contain pdf.
  EXPECT_EQ(registry.find("\"pdf\""), std::string::npos);
  EXPECT_NE(registry.find("\"gone\""), std::string::npos) << "only the first argument counts";

  // Files already deleted by hand: the record still goes, silently.
  r = sb.oz({"uninstall", "gone"});
  EXPECT_EQ(r.out, "Uninstalling: gone\n✓ Uninstalled gone\n");

  // A missing record is an error with status 1, unlike missing files, which are passed over.
  r = sb.oz({"uninstall", "PDF"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: skill 'PDF' not found\n");
}

TEST_F(ManageTest, PinAndUnpinChangeOnlyTheirFields) {
  writeRegistry(skillJson("pdf", "/s/pdf", "1.0.0", false));
  RunResult r = sb.oz({"pin", "pdf"});
  EXPECT_EQ(r.out, "Pinning skill: pdf\n✓ Pinned pdf to version 1.0.0\n");
  std::string text = readText(registryFile());
  EXPECT_NE(text.find("\"version\": \"1.0.0\""), std::string::npos);
  EXPECT_NE(text.find("\"pinned\": true"), std::string::npos);

  r = sb.oz({"pin", "pdf", "1.0.0"});
  EXPECT_EQ(r.out, "Pinning skill: pdf\n✓ Pinned pdf to version 1.0.0\n");

  // With --unpin the version argument has no effect: 9.9.9 is accepted, and the record still says
  // 1.0.0 afterwards.
  r = sb.oz({"pin", "pdf", "9.9.9", "--unpin"});
  EXPECT_EQ(r.out, "Pinning skill: pdf\n✓ Unpinned pdf\n");
  text = readText(registryFile());
  EXPECT_NE(text.find("\"version\": \"1.0.0\""), std::string::npos);
  EXPECT_NE(text.find("\"pinned\": false"), std::string::npos);
  // Pinning does not count as an update of the skill, so the time written by skillJson must
  // survive both commands.
  EXPECT_NE(text.find("\"updatedAt\": \"2026-01-02T03:04:05Z\""), std::string::npos);
  EXPECT_NE(text.find("\"sha\": \"abc12345\""), std::string::npos);

  EXPECT_EQ(sb.oz({"pin"}).err, "Error: 技能名称不能为空\n");
  EXPECT_EQ(sb.oz({"pin", "nope"}).err, "Error: skill 'nope' not found\n");
}

TEST_F(ManageTest, DoctorReportsEveryCheckAndAlwaysSucceeds) {
  RunResult r = sb.oz({"doctor"});
  std::string line(40, '-');
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Running diagnostics...\n" + line +
                       "\n✓ Config loaded: 1.0.0\n✓ Registry loaded: 0 skills\n"
                       "○ Skills directory not found: " +
                       sb.home +
                       "/.oz/skills\n✓ Git installed\n✓ Installed skills present: 0\n"
                       "○ Automatic updates: daily, never run; schedule 'oz update --auto'\n" +
                       line + "\nDiagnostics complete\n");

  // Two kinds of damage: the settings do not parse, while the registry is valid JSON but an array
  // where an object belongs.
  writeText(sb.home + "/.oz/settings.json", "{broken");
  writeText(registryFile(), "[]");
  std::filesystem::create_directories(sb.home + "/.oz/skills");
  // Set only now because the first run expects to find git; no git was put at this path.
  sb.setEnv("PATH", sb.path("empty-bin"));
  r = sb.oz({"doctor"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("✗ Config error: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  → " + settingsFile() + "\n✗ Registry error: "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n  → " + registryFile() + "\n✓ Skills directory"), std::string::npos)
      << r.out;
  // The text lacks its final s on purpose, so it excludes both the summary and the lines for
  // single skills.
  EXPECT_EQ(r.out.find("Installed skill"), std::string::npos) << "no registry, no skill lines";
  EXPECT_NE(r.out.find("✓ Skills directory exists: " + sb.home + "/.oz/skills\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("✗ Git not found\n"), std::string::npos);
  EXPECT_NE(r.out.find("Diagnostics complete\n"), std::string::npos);
}

TEST_F(ManageTest, DoctorNamesInstalledSkillsWhoseFilesAreGone) {
  const std::string dir = target();
  for (const char* name : {"alpha", "beta", "gamma"}) {
    std::filesystem::create_directories(dir + "/" + name);
    writeText(dir + "/" + name + "/SKILL.md", "---\nname: x\n---\n");
  }
  // Records with nothing but a path are enough for doctor. They are out of order here, while the
  // report below goes by name.
  writeText(registryFile(), R"({"skills": {
    "gamma": {"path": ")" + dir +
                                R"(/gamma"},
    "alpha": {"path": ")" + dir +
                                R"(/alpha"},
    "beta": {"path": ")" + dir + R"(/beta"}}})");
  EXPECT_NE(ok({"doctor"})
                .out.find("✓ Git installed\n✓ Installed skills present: 3\n○ Automatic updates"),
            std::string::npos);

  // Two different losses: gamma loses its whole directory, alpha only its SKILL.md. Each has its
  // own message, and beta stays intact.
  std::filesystem::remove_all(dir + "/gamma");
  std::filesystem::remove(dir + "/alpha/SKILL.md");
  RunResult r = ok({"doctor"});
  // The match runs from the git line to the updates line without a gap, so it also proves that
  // beta gets no line.
  EXPECT_NE(r.out.find("✓ Git installed\n"
                       "✗ Installed skill alpha: no SKILL.md in " +
                       dir +
                       "/alpha\n"
                       "✗ Installed skill gamma: missing: " +
                       dir +
                       "/gamma\n"
                       "○ Automatic updates"),
            std::string::npos)
      << r.out;
  // The count of present skills is printed only when none is damaged; it does not appear as a
  // partial 1.
  EXPECT_EQ(r.out.find("Installed skills present"), std::string::npos);
}

}  // namespace
}  // namespace oz::test
