/*
 * Checks the digest of a directory tree from both sides: what must change it and what must not.
 * One small fixture tree is built afresh for most tests, then altered and hashed again. Two
 * expected values were computed outside the program, so they fix the exact byte layout that is
 * hashed; changing that layout breaks them even if the digest still tells trees apart. The last
 * test covers the written form of a digest.
 */
#include "core/digest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/sandbox.h"

namespace oz::core {
namespace {

namespace fs = std::filesystem;

// a.b (644, "ab\n"), a/c (empty), ln -> a.b, run.sh (755, "#!/bin/sh\n"), and an empty directory.
// "a.b" sorts before "a/c" as whole paths, though the directory "a" comes before the file "a.b".
void makeFixture(const std::string& dir) {
  fs::create_directories(dir + "/a");
  fs::create_directories(dir + "/empty");
  test::writeText(dir + "/a.b", "ab\n");
  test::writeText(dir + "/a/c", "");
  test::writeText(dir + "/run.sh", "#!/bin/sh\n");
  ::chmod((dir + "/a.b").c_str(), 0644);
  ::chmod((dir + "/a/c").c_str(), 0600);
  ::chmod((dir + "/run.sh").c_str(), 0755);
  // The target is relative because its text is hashed as it stands: an absolute one would hold the
  // sandbox path and give each fixture directory a different digest.
  fs::create_symlink("a.b", dir + "/ln");
}

TEST(DirectoryDigest, MatchesAnIndependentlyComputedValue) {
  test::Sandbox sb;
  const std::string dir = sb.path("skill");
  // In the byte strings below, \x00 ends at two hex digits, so \x003 is a NUL followed by the size
  // "3", the length of "ab\n"; \x0010 likewise gives the ten bytes of run.sh.
  makeFixture(dir);
  // python3 -c "import hashlib; print(hashlib.sha256(b'f-a.b\x003\x00ab\n' + b'f-a/c\x000\x00'
  //   + b'lln\x00a.b\x00' + b'fxrun.sh\x0010\x00#!/bin/sh\n').hexdigest())"
  EXPECT_EQ(directoryDigest(dir).value(),
            "sha256:475d701652a318e81b8f7f7138ab6b0a342a581894d425dd871323536b32a754");
}

TEST(DirectoryDigest, TakesFilesLargerThanOneReadAndDeepDirectories) {
  test::Sandbox sb;
  const std::string dir = sb.path("skill");
  fs::create_directories(dir + "/x/y/z");
  std::string content;
  // 70000 rounds of ten bytes make the 700000 that stands as the size in the expected record.
  for (int i = 0; i < 70000; ++i) content += "0123456789";
  test::writeText(dir + "/x/y/z/big", content);
  ::chmod((dir + "/x/y/z/big").c_str(), 0644);
  // hashlib.sha256(b'f-x/y/z/big\x00700000\x00' + b'0123456789' * 70000)
  EXPECT_EQ(directoryDigest(dir).value(),
            "sha256:2f647bec2e872f1121265d8cd28facf8b25f2b3a7f94f29a86486140fc2cce56");
}

TEST(DirectoryDigest, SeesEveryChangeThatAltersWhatIsInstalled) {
  struct Case {
    std::string name;
    void (*change)(const std::string& dir);
  };
  const Case cases[] = {
      {"content", [](const std::string& d) { test::writeText(d + "/a/c", "x"); }},
      {"executable bit", [](const std::string& d) { ::chmod((d + "/a.b").c_str(), 0744); }},
      {"link target",
       [](const std::string& d) {
         // The old link has to go first, since create_symlink fails when the name is taken.
         fs::remove(d + "/ln");
         fs::create_symlink("run.sh", d + "/ln");
       }},
      {"new file", [](const std::string& d) { test::writeText(d + "/empty/new", ""); }},
      {"removed file", [](const std::string& d) { fs::remove(d + "/run.sh"); }},
      {"renamed file", [](const std::string& d) { fs::rename(d + "/a/c", d + "/a/d"); }},
  };
  test::Sandbox sb;
  const std::string original = sb.path("original");
  makeFixture(original);
  const std::string before = directoryDigest(original).value();
  for (const Case& c : cases) {
    // A fresh fixture for each case keeps the changes apart; on a shared one, an earlier change
    // could hide that a later one went unseen.
    const std::string dir = sb.path(c.name);
    makeFixture(dir);
    c.change(dir);
    EXPECT_NE(directoryDigest(dir).value(), before) << c.name;
  }
}

TEST(DirectoryDigest, IgnoresWhatTheInstallDoesNotCarry) {
  test::Sandbox sb;
  const std::string a = sb.path("a"), b = sb.path("b");
  makeFixture(a);
  makeFixture(b);
  // Group and other permission bits, and empty directories, differ between checkouts and umasks.
  ::chmod((b + "/a.b").c_str(), 0600);
  // Only files and links leave a record, so even nested empty directories add nothing. The mode
  // 0600 set above also keeps a.b without its owner execute bit, unlike the 0744 of the earlier
  // test.
  fs::create_directories(b + "/more/empty");
  EXPECT_EQ(directoryDigest(a).value(), directoryDigest(b).value());
  EXPECT_FALSE(directoryDigest(sb.path("missing")).has_value());
}

TEST(DirectoryDigest, RecognisesItsOwnForm) {
  // The form is strict: the prefix "sha256:" and exactly 64 lowercase hex digits.
  EXPECT_TRUE(isDigest("sha256:" + std::string(64, 'a')));
  EXPECT_FALSE(isDigest("sha256:" + std::string(64, 'A')));
  EXPECT_FALSE(isDigest("sha256:" + std::string(63, 'a')));
  EXPECT_FALSE(isDigest("sha1:" + std::string(64, 'a')));
  // Text is hashed bare, without the type, path and size that frame a file in a directory digest.
  EXPECT_EQ(textDigest("abc"),
            "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace oz::core
