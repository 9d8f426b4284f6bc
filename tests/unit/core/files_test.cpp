/*
 * Exercises the path, file and text helpers against a real file system, with a new sandbox
 * directory for each test that touches the disk. The file tests share a pattern: lay out entries,
 * make one call, then look at the result and at what else lies in the directory, because a stray
 * temporary or a followed link is as much a failure as wrong content. Paths and text are checked
 * by plain input and output pairs.
 */
#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "core/text.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"

namespace oz::core {
namespace {

TEST(Paths, CleanAndJoinFollowLexicalRules) {
  struct Case {
    std::string in, want;
  };
  // Cleaning works on the text alone: ".." at the root vanishes, while leading ".." of a relative
  // path stays because nothing is left to cancel it. In "a/../.." the first pair cancels out and
  // one ".." remains.
  for (const Case& c :
       {Case{"", "."}, Case{"a//b/./c/..", "a/b"}, Case{"/../x", "/x"}, Case{"../../a", "../../a"},
        Case{"a/../..", ".."}, Case{"/", "/"}, Case{"./x/../y", "y"}, Case{"a/b/", "a/b"}}) {
    EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
  }
  // A later absolute part is appended, not taken as a new root. Joining does not confine the
  // result, though: "../x" climbs out of /tmp/clone, so containment needs isInside.
  EXPECT_EQ(joinPath("/home/u", "/etc/passwd"), "/home/u/etc/passwd");
  EXPECT_EQ(joinPath("/tmp/clone", "../x"), "/tmp/x");
  EXPECT_EQ(joinPath("", "a", "", "b"), "a/b");
  // Empty parts are skipped, and when nothing remains the result is empty, not the "." that
  // cleanPath gives for "".
  EXPECT_EQ(joinPath("", ""), "");
  EXPECT_EQ(baseName("skills/pdf/"), "pdf");
  EXPECT_EQ(baseName(""), ".");
  EXPECT_EQ(baseName("///"), "/");
  EXPECT_EQ(dirName("a/b"), "a");
  EXPECT_EQ(dirName("b"), ".");
}

TEST(Files, AtomicWriteKeepsModeAndFollowsLinks) {
  test::Sandbox sb;
  std::string target = sb.path("real.json");
  std::string link = sb.path("link.json");
  ASSERT_TRUE(writeFile(target, "old", 0600));
  std::filesystem::create_symlink(target, link);
  // Writing through the link must replace the file it points to. A rename onto the link's own name
  // would turn it into a regular file and leave the target with "old".
  ASSERT_TRUE(writeFileAtomic(link, "new"));
  EXPECT_EQ(test::readText(target), "new");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string fresh = sb.path("fresh.json");
  ASSERT_TRUE(writeFileAtomic(fresh, "x"));
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~0022u);
  // No temporary file is left beside the state files.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(sb.root)) ++entries;
  EXPECT_EQ(entries, 7);  // home tmp work remotes real link fresh
}

// A rename over a device or a FIFO would replace it: whatever stands at the end of the links is
// left as it is, the directory holding it gains no temporary file, and the error names the path as
// given.
TEST(Files, AtomicWriteReplacesNothingButARegularFile) {
  test::Sandbox sb;
  const std::string dir = sb.path("state");
  std::filesystem::create_directories(dir);
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::filesystem::create_directories(dir + "/sub");
  std::filesystem::create_symlink("fifo", dir + "/to-fifo");
  std::filesystem::create_symlink("to-fifo", dir + "/to-to-fifo");
  std::filesystem::create_symlink("sub", dir + "/to-dir");
  // A link to itself never reaches a file, so it must be refused like the others.
  std::filesystem::create_symlink("loop", dir + "/loop");
  std::vector<std::string> paths = {fifo,         dir + "/to-fifo", dir + "/to-to-fifo",
                                    dir + "/sub", dir + "/to-dir",  dir + "/loop"};
  // Only root may make a device node; this one (the numbers of /dev/null) lives in the sandbox.
  const std::string device = dir + "/device";
  const dev_t numbers = makedev(1, 3);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0600, numbers), 0);
    std::filesystem::create_symlink(device, dir + "/to-device");
    paths.insert(paths.end(), {device, dir + "/to-device"});
  }
  // Sorted, because directory_iterator gives no fixed order and two listings of the same directory
  // have to compare equal.
  const auto listing = [&] {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().string());
    std::ranges::sort(names);
    return names;
  };
  // Taken once all entries exist, so that each refused write below can be compared with the same
  // state.
  const std::vector<std::string> before = listing();
  for (const std::string& path : paths) {
    Status s = writeFileAtomic(path, "{}");
    ASSERT_FALSE(s) << path;
    EXPECT_EQ(s.error().message, path + ": not a regular file");
    EXPECT_EQ(listing(), before) << path;
  }
  struct stat st;
  // lstat looks at the entry without opening it; opening a FIFO for reading would wait for a
  // writer.
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  if (root) {
    ASSERT_EQ(::lstat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, numbers);
  }
}

TEST(Files, TempDirIsRemovedWithItsContent) {
  test::Sandbox sb;
  setenv("TMPDIR", sb.tmp.c_str(), 1);
  std::string path;
  {
    auto dir = TempDir::create("skills-test-");
    ASSERT_TRUE(dir);
    // The path is copied out because the TempDir ends with this block, and its removal is checked
    // afterwards.
    path = dir->path();
    EXPECT_EQ(path.rfind(sb.tmp + "/skills-test-", 0), 0u);
    ASSERT_TRUE(makeDirs(path + "/a/b"));
    // A read-only file must not stop the cleanup: on POSIX, removing an entry depends on the
    // permissions of its directory, not of the file.
    ASSERT_TRUE(writeFile(path + "/a/b/f", "x", 0444));
  }
  EXPECT_FALSE(fileExists(path));
  unsetenv("TMPDIR");
}

// What a killed run left goes when the next run makes one of the same kind: only entries of that
// kind whose owner is gone and that have been left alone for a minute.
TEST(Files, NewTemporariesSweepTheLeftoversOfRunsThatAreGone) {
  test::Sandbox sb;
  const std::string gone = test::readText("/proc/sys/kernel/pid_max");  // never a live pid
  // The text from /proc ends in a newline, which must not get into the file names.
  const std::string dead = gone.substr(0, gone.find('\n'));
  const std::string alive = std::to_string(::getppid());
  auto leave = [](const std::string& path, bool old) {
    // The subdirectory makes a sweep remove a tree, not just an empty directory. It is made before
    // the time is set back, since creating an entry renews the modification time of its parent.
    ASSERT_TRUE(makeDirs(path + "/objects"));
    if (old) {
      std::filesystem::last_write_time(
          path, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2));
    }
  };
  struct Case {
    std::string name;
    bool old, swept;
  };
  const std::vector<Case> clones = {
      {"skills-install-" + dead + "-a1B2c3", true, true},
      {"skills-install-" + dead + "-a1B2c3.old", true, true},
      {"skills-install-" + dead + "-young1", false, false},
      {"skills-install-" + alive + "-a1B2c3", true, false},
      {"skills-install-a1B2c3", true, false},  // no owner to ask
      {"skills-install-x" + dead + "-a1B2c3", true, false},
      {"skills-version-" + dead + "-a1B2c3", true, false},  // another kind
  };
  for (const Case& c : clones) leave(sb.path("tmp/" + c.name), c.old);
  // These lie in the sandbox root, not in tmp, because an atomic write keeps its temporary beside
  // its target and sweeps there. Writing registry.json clears only leftovers bearing that name, so
  // the one for settings.json stays.
  leave(sb.path(".registry.json.tmp-" + dead + "-a1B2c3"), true);
  leave(sb.path(".settings.json.tmp-" + dead + "-a1B2c3"), true);

  test::ScopedEnv env;
  env.set("TMPDIR", sb.tmp);
  // The sweep happens inside create, so all the leftovers have to be in place before this call.
  auto made = TempDir::create("skills-install-");
  ASSERT_TRUE(made);
  EXPECT_EQ(baseName(made->path()).rfind("skills-install-" + std::to_string(::getpid()) + "-", 0),
            0u);
  for (const Case& c : clones)
    EXPECT_EQ(test::exists(sb.path("tmp/" + c.name)), !c.swept) << c.name;

  ASSERT_TRUE(writeFileAtomic(sb.path("registry.json"), "{}"));
  EXPECT_FALSE(test::exists(sb.path(".registry.json.tmp-" + dead + "-a1B2c3")));
  EXPECT_TRUE(test::exists(sb.path(".settings.json.tmp-" + dead + "-a1B2c3")));
}

// The bound is on the size: a file of exactly the limit is read, through a link too; one byte
// more is refused without reading it.
TEST(Files, ReadFileTakesRegularFilesUpToTheLimit) {
  test::Sandbox sb;
  const std::string big = sb.path("big");
  ASSERT_TRUE(writeFile(big, ""));
  // Growing the file this way writes no data, so on file systems with sparse files the 64 MiB take
  // almost no disk space.
  std::filesystem::resize_file(big, kMaxReadSize);
  std::filesystem::create_symlink(big, sb.path("link"));
  auto text = readFile(sb.path("link"));
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(text->size(), kMaxReadSize);
  std::filesystem::resize_file(big, kMaxReadSize + 1);
  EXPECT_EQ(readFile(big).error().message, big + ": larger than 64 MiB");
  EXPECT_EQ(readFile(sb.root).error().message, "read " + sb.root + ": Is a directory");
}

// A directory stands where a link was and the other way round, nothing of the old one left over;
// a rename that cannot happen leaves the old entry where it was.
TEST(Files, ReplaceEntrySwapsDirectoriesAndLinksWhole) {
  test::Sandbox sb;
  const std::string dest = sb.path("skills/pdf");
  // The child makes the directory non-empty, which a plain rename could not replace with a link.
  ASSERT_TRUE(makeDirs(dest + "/old"));
  std::filesystem::create_directory_symlink(sb.root, sb.path("link"));
  ASSERT_TRUE(replaceEntry(sb.path("link"), dest));
  // The link leads to a directory, so a check that followed it would answer true here.
  EXPECT_FALSE(isDirectoryNoFollow(dest));
  EXPECT_EQ(std::filesystem::read_symlink(dest), sb.root);

  // Staged beside its destination, because a rename works only within one file system.
  auto staged = TempDir::createIn(sb.path("skills"), ".pdf.new-", 0755);
  ASSERT_TRUE(staged);
  EXPECT_EQ(std::filesystem::status(staged->path()).permissions(), std::filesystem::perms(0755));
  ASSERT_TRUE(writeFile(staged->path() + "/SKILL.md", "x"));
  ASSERT_TRUE(replaceEntry(staged->path(), dest));
  EXPECT_TRUE(isDirectoryNoFollow(dest));
  EXPECT_TRUE(fileExists(dest + "/SKILL.md"));
  // Besides the new directory nothing may remain, neither the staging name nor the link that was
  // replaced.
  EXPECT_EQ(*readDirNames(sb.path("skills")), std::vector<std::string>{"pdf"});

  EXPECT_FALSE(replaceEntry(sb.path("missing"), dest));
  EXPECT_TRUE(fileExists(dest + "/SKILL.md"));
}

TEST(Files, MakeDirsReportsAFileInTheWay) {
  test::Sandbox sb;
  ASSERT_TRUE(writeFile(sb.path("blocker"), ""));
  EXPECT_FALSE(makeDirs(sb.path("blocker/sub")));
  EXPECT_TRUE(makeDirs(sb.path("x/y/z")));
  EXPECT_TRUE(isDirectory(sb.path("x/y/z")));
}

TEST(Files, IsInsideResolvesLinks) {
  test::Sandbox sb;
  std::filesystem::create_directories(sb.path("clone/skills"));
  std::filesystem::create_symlink(sb.home, sb.path("clone/out"));
  EXPECT_TRUE(isInside(sb.path("clone"), sb.path("clone/skills")));
  EXPECT_TRUE(isInside(sb.path("clone"), sb.path("clone")));
  EXPECT_FALSE(isInside(sb.path("clone"), sb.path("clone/out")));
  // The ".." is resolved before judging: this path begins with the clone's own path yet names its
  // sibling. Likewise "clone2" shares the leading text, so comparing strings without a separator
  // would wrongly accept it.
  EXPECT_FALSE(isInside(sb.path("clone"), sb.path("clone/../work")));
  EXPECT_FALSE(isInside(sb.path("clone"), sb.path("clone2")));
}

TEST(Files, DirectoryNamesInByteOrderAndEntriesJudgedWithoutFollowingLinks) {
  test::Sandbox sb;
  const std::string dir = sb.path("listed");
  ASSERT_TRUE(makeDirs(dir + "/b-dir"));
  ASSERT_TRUE(writeFile(dir + "/a-file", ""));
  ASSERT_TRUE(writeFile(dir + "/B", ""));
  ASSERT_TRUE(writeFile(dir + "/.hidden", ""));
  std::filesystem::create_symlink(dir + "/b-dir", dir + "/c-link");
  std::filesystem::create_symlink(dir + "/gone", dir + "/d-dangling");

  auto names = readDirNames(dir);
  ASSERT_TRUE(names) << names.error().message;
  // Byte order puts "." (0x2E) before "B" (0x42) and "B" before "a" (0x61), whatever the locale.
  EXPECT_EQ(*names,
            (std::vector<std::string>{".hidden", "B", "a-file", "b-dir", "c-link", "d-dangling"}));
  auto missing = readDirNames(dir + "/gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open " + dir + "/gone: No such file or directory");

  struct Case {
    std::string name;
    bool exists, directory;
  };
  for (const Case& c : std::vector<Case>{{"a-file", true, false},
                                         {"b-dir", true, true},
                                         {"c-link", true, false},
                                         {"d-dangling", true, false},
                                         {"gone", false, false}}) {
    // The entry itself is judged: a dangling link exists although its target does not, and a link
    // to a directory is not a directory.
    EXPECT_EQ(entryExists(dir + "/" + c.name), c.exists) << c.name;
    EXPECT_EQ(isDirectoryNoFollow(dir + "/" + c.name), c.directory) << c.name;
  }
}

TEST(Text, LowerCasesUnicodeAndParsesLeadingIntegers) {
  EXPECT_EQ(toLowerUnicode("ÄBΣ-PDF"), "äbσ-pdf");
  long long n = 0;
  EXPECT_TRUE(parseLeadingInt64("  -12abc", n));
  EXPECT_EQ(n, -12);
  EXPECT_FALSE(parseLeadingInt64("abc", n));
  // Twenty nines exceed the 64-bit maximum of about 9.2e18; overflow is reported as failure, not
  // clamped.
  EXPECT_FALSE(parseLeadingInt64("99999999999999999999", n));
  // The scanner says where the number ended, and leaves the target alone when there is none.
  EXPECT_EQ(scanLeadingInt64("+7.2", n), 2u);
  EXPECT_EQ(n, 7);
  // The sign and 19 digits make 20 characters, and the scan stops at the dot. The minimum has no
  // positive counterpart in 64 bits, so reading the digits as a positive number first and then
  // negating would overflow.
  EXPECT_EQ(scanLeadingInt64("-9223372036854775808.", n), 20u);
  EXPECT_EQ(n, LLONG_MIN);
  // Unlike parseLeadingInt64, the scanner skips no blanks. A lone sign is no number either, and n
  // still holding the minimum shows that neither call wrote to it.
  EXPECT_EQ(scanLeadingInt64(" 5", n), 0u);
  EXPECT_EQ(scanLeadingInt64("-", n), 0u);
  EXPECT_EQ(n, LLONG_MIN);
  // Sixteen bytes are five groups of three and one byte over, hence the two padding signs.
  EXPECT_EQ(base64Encode("any carnal pleas"), "YW55IGNhcm5hbCBwbGVhcw==");
  EXPECT_EQ(base64Decode("YW55IGNhcm5hbCBwbGVhcw==").value(), "any carnal pleas");
  EXPECT_FALSE(base64Decode("YW55*"));
}

}  // namespace
}  // namespace oz::core
