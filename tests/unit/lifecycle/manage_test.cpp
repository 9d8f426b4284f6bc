/*
 * Runs the list, uninstall and pin operations against a registry file in a sandboxed home and
 * checks both what they print and what they leave on disk. Each test seeds registry.json, runs an
 * operation through capture, which hands back its output and status, and then compares the
 * registry or the skill directories. No operation is given a registry path, so HOME has to point
 * into the sandbox before the first one runs. Where a file operation has to fail, the operation
 * runs unprivileged, because permission bits do not stop root.
 */
#include "lifecycle/manage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "core/json.h"
#include "state/registry.h"
#include "support/capture.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"
#include "support/unprivileged.h"

namespace oz::lifecycle {
namespace {

namespace fs = std::filesystem;

using test::capture;
using test::Printed;

class ManageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("HOME", sb.home);
    // Only the directory is made here. A test that writes no registry therefore meets a missing
    // file, not an empty one.
    fs::create_directories(sb.home + "/.oz");
  }
  std::string registryFile() const { return sb.home + "/.oz/registry.json"; }
  void writeRegistry(const std::string& text) const { test::writeText(registryFile(), text); }
  std::string registryText() const { return test::readText(registryFile()); }
  // The registry as the program would write it, to compare whole records.
  static std::string written(const state::Registry& registry) {
    // Uses the program's own serializer and layout, so a comparison with registryText() is byte
    // for byte and a change to any field shows, not only to the one under test.
    return core::writeJson(state::toJson(registry), core::JsonStyle::Indented);
  }

  test::Sandbox sb;
  // Declared after sb and so destroyed before it: the sandbox still exists while the environment
  // object is torn down.
  test::ScopedEnv env;
};

TEST_F(ManageTest, ListShowsRecordsInNameOrder) {
  // beta comes first in the text but Alpha first in the output, as 'A' sorts before 'b' in byte
  // order. The records also differ in gaps: an empty version drops the Version line, while a
  // missing source or path still prints its label.
  writeRegistry(R"({"version": "1.0.0", "skills": {
    "beta": {"source": "https://h/b.git", "path": "/s/beta", "version": ""},
    "Alpha": {"pinned": true, "version": "1.2.0"}}})");
  Printed r = capture(listSkills);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.out, "Installed Skills:\n" + std::string(60, '-') +
                       "\n"
                       "  Alpha [pinned]\n    Source: \n    Path: \n    Version: 1.2.0\n\n"
                       "  beta\n    Source: https://h/b.git\n    Path: /s/beta\n\n");
}

TEST_F(ManageTest, ListWithoutSkills) {
  for (const char* text :
       {"", R"({"version": "1.0.0"})", R"({"skills": null})", R"({"skills": {}})"}) {
    // The empty text stands for no registry file at all. On the first pass there is nothing to
    // delete yet, and fs::remove reports that by returning false instead of throwing.
    if (*text == '\0') {
      fs::remove(registryFile());
    } else {
      writeRegistry(text);
    }
    Printed r = capture(listSkills);
    EXPECT_TRUE(r.status) << text;
    EXPECT_EQ(r.out, "No skills installed\n") << text;
  }
  // A registry that cannot be decoded must not pass for an empty one: the decoder's own message
  // comes back and nothing is printed.
  writeRegistry("{");
  Printed r = capture(listSkills);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message, state::decodeRegistry("{").error().message);
  EXPECT_EQ(r.out, "");
}

TEST_F(ManageTest, UninstallRemovesTheDirectoryThenTheRecord) {
  const std::string dir = sb.home + "/skills/pdf";
  fs::create_directories(dir + "/scripts");
  test::writeText(dir + "/SKILL.md", "x");
  // The raw string is closed and reopened around dir, because the sandbox path is known only at
  // run time.
  writeRegistry(R"({"version": "1.0.0", "skills": {"pdf": {"path": ")" + dir +
                R"("}, "docx": {"path": "/gone/docx", "version": "2"}}})");

  Printed r = capture([] { return uninstallSkill("pdf"); });
  ASSERT_TRUE(r.status) << r.status.error().message;
  EXPECT_EQ(r.out, "Uninstalling: pdf\nRemoved files: " + dir + "\n✓ Uninstalled pdf\n");
  EXPECT_FALSE(test::exists(dir));
  // Removal stops at the recorded directory; its parent stays even though it is now empty.
  EXPECT_TRUE(test::exists(sb.home + "/skills"));
  auto registry = state::loadRegistry();
  // Fatal on purpose: at("docx") below throws if the wrong record was dropped.
  ASSERT_EQ(registry->skills.size(), 1u);
  EXPECT_EQ(registry->skills.at("docx").version, "2");

  // A directory already deleted by hand: the record still goes, without a "Removed files" line.
  r = capture([] { return uninstallSkill("docx"); });
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.out, "Uninstalling: docx\n✓ Uninstalled docx\n");
  EXPECT_TRUE(state::loadRegistry()->skills.empty());
}

TEST_F(ManageTest, UninstallRefusesARelativeRecordedPath) {
  // Relative to whichever directory the install ran in: here it would name other directories
  // ("~" is not expanded either), so nothing is removed and the record stays.
  fs::create_directories(sb.work + "/~/pdf");
  // Both directories exist under the working directory, one below a directory literally named "~",
  // so a path wrongly resolved against it would delete something the checks at the end look for.
  fs::create_directories(sb.work + "/pdf");
  for (const std::string path : {"~/pdf", "pdf"}) {
    writeRegistry(R"({"skills": {"pdf": {"path": ")" + path + R"("}}})");
    const std::string before = registryText();
    const fs::path cwd = fs::current_path();
    fs::current_path(sb.work);
    Printed r = capture([] { return uninstallSkill("pdf"); });
    // The working directory belongs to the whole process, so it is put back before the assertions,
    // which may leave the test early.
    fs::current_path(cwd);
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message,
              "recorded path " + path + " is relative; remove it by hand");
    EXPECT_EQ(registryText(), before);
  }
  EXPECT_TRUE(test::exists(sb.work + "/~/pdf"));
  EXPECT_TRUE(test::exists(sb.work + "/pdf"));
}

// The record goes before the files: files that cannot be removed are reported, and the skill is
// uninstalled all the same.
TEST_F(ManageTest, UninstallDropsTheRecordEvenWhenFilesCannotBeRemoved) {
  const std::string dir = sb.home + "/skills/pdf";
  fs::create_directories(dir + "/locked");
  // Written before the chmod below. Deleting an entry needs write permission on the directory
  // holding it, so mode 0555 on locked protects this file, and with it every directory above up to
  // dir.
  test::writeText(dir + "/locked/file", "x");
  ::chmod((dir + "/locked").c_str(), 0555);
  writeRegistry(R"({"skills": {"pdf": {"path": ")" + dir + R"("}, "other": {}}})");

  // The output and the status are folded into one string: the printed text, then "ok" or the error
  // message.
  std::string result = test::runUnprivileged(sb.root, [] {
    Printed r = capture([] { return uninstallSkill("pdf"); });
    return r.out + (r.status ? "ok" : r.status.error().message);
  });
  // Only the two ends of the warning are compared. The part between them, which continues the path
  // after dir, is left open.
  EXPECT_TRUE(
      result.starts_with("Uninstalling: pdf\n  ⚠ could not remove " + dir + ": remove " + dir))
      << result;
  // The closing "ok" is the status: files left behind produce a warning, not a failure.
  EXPECT_TRUE(result.ends_with(": Permission denied\n✓ Uninstalled pdf\nok")) << result;
  auto after = state::loadRegistry();
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_FALSE(after->skills.contains("pdf"));
  EXPECT_TRUE(after->skills.contains("other"));
  EXPECT_TRUE(test::exists(dir + "/locked/file"));
}

TEST_F(ManageTest, PinAndUnpinChangeOnlyThePin) {
  writeRegistry(
      R"({"version": "1.0.0", "skills": {"pdf": {"source": "https://h/r", "path": "/s/pdf",
    "version": "1.0.0", "sha": "abc12345", "enabled": true, "installedAt": "2025-01-01T00:00:00Z",
    "updatedAt": "2025-02-01T00:00:00Z"}, "other": {"version": "3"}}})");
  // Loaded from the same file and then edited in step with each command, so each comparison allows
  // exactly the changes made here.
  state::Registry expected = *state::loadRegistry();
  // A reference into expected: setting pdf.pinned below changes what written(expected) returns.
  state::Skill& pdf = expected.skills.at("pdf");

  // The recorded version is what is installed: pinning it installs nothing.
  Printed r = capture([] { return pinSkill("pdf", "1.0.0", false); });
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.out, "Pinning skill: pdf\n✓ Pinned pdf to version 1.0.0\n");
  pdf.pinned = true;
  EXPECT_EQ(registryText(), written(expected));

  // An empty version means the recorded one, hence 1.0.0 in the message. Pinning a skill that is
  // already pinned leaves the file byte for byte the same.
  r = capture([] { return pinSkill("pdf", "", false); });
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.out, "Pinning skill: pdf\n✓ Pinned pdf to version 1.0.0\n");
  EXPECT_EQ(registryText(), written(expected));

  // The last argument asks for unpinning, and the version is then ignored: 9.9.9 is neither
  // installed nor recorded.
  r = capture([] { return pinSkill("pdf", "9.9.9", true); });
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.out, "Pinning skill: pdf\n✓ Unpinned pdf\n");
  pdf.pinned = false;
  EXPECT_EQ(registryText(), written(expected));
}

TEST_F(ManageTest, PinSaysNothingOfSuccessWhenTheRegistryCannotBeSaved) {
  writeRegistry(R"({"skills": {"pdf": {"version": "1.0.0"}}})");
  const std::string before = registryText();
  // Created while the directory is still writable, so that a need to create this file cannot be
  // what stops the pin.
  test::writeText(sb.home + "/.oz/oz.lock", "");
  ::chmod((sb.home + "/.oz").c_str(), 0555);  // no new file: the registry's replacement fails

  std::string result = test::runUnprivileged(sb.root, [] {
    Printed r = capture([] { return pinSkill("pdf", "1.0.0", false); });
    return r.out + (r.status ? "ok" : "error: " + r.status.error().message);
  });
  // The error follows the heading directly, so the "✓ Pinned" line is printed only once the
  // registry has been saved.
  EXPECT_TRUE(result.starts_with("Pinning skill: pdf\nerror: open ")) << result;
  ::chmod((sb.home + "/.oz").c_str(), 0755);
  EXPECT_EQ(registryText(), before);
}

TEST_F(ManageTest, UnknownNamesAndUnreadableRegistriesChangeNothing) {
  struct Case {
    std::string registry;
    std::string name;
    std::string error;
  };
  // The first case differs from the record only in case, so names match exactly. A missing and a
  // null skills object both read as no skills, while broken JSON gives the decoder's message
  // instead of "not found".
  const Case cases[] = {
      {R"({"skills": {"pdf": {"path": "/nowhere"}}})", "PDF", "skill 'PDF' not found"},
      {R"({"version": "1.0.0"})", "pdf", "skill 'pdf' not found"},
      {R"({"skills": null})", "pdf", "skill 'pdf' not found"},
      {"{", "pdf", state::decodeRegistry("{").error().message},
  };
  for (const Case& c : cases) {
    writeRegistry(c.registry);
    Printed u = capture([&] { return uninstallSkill(c.name); });
    ASSERT_FALSE(u.status) << c.registry;
    EXPECT_EQ(u.status.error().message, c.error);
    // The heading is printed before the registry is consulted, so it appears even when the command
    // fails.
    EXPECT_EQ(u.out, "Uninstalling: " + c.name + "\n");
    Printed p = capture([&] { return pinSkill(c.name, "1.0", false); });
    ASSERT_FALSE(p.status) << c.registry;
    EXPECT_EQ(p.status.error().message, c.error);
    EXPECT_EQ(p.out, "Pinning skill: " + c.name + "\n");
    // One check after both commands: neither may rewrite the file, not even to reformat it or fill
    // in defaults.
    EXPECT_EQ(registryText(), c.registry);
  }
}

}  // namespace
}  // namespace oz::lifecycle
