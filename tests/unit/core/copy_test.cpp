#include "core/copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/digest.h"
#include "core/files.h"
#include "support/sandbox.h"
#include "support/unprivileged.h"

namespace oz::core {
namespace {

namespace fs = std::filesystem;

class CopyTest : public ::testing::Test {
 protected:
  std::string src(const std::string& rel = "") const { return sb.path("src" + suffix(rel)); }
  std::string dst(const std::string& rel = "") const { return sb.path("dst" + suffix(rel)); }
  std::string outside(const std::string& rel = "") const {
    return sb.path("outside" + suffix(rel));
  }

  void write(const std::string& path, const std::string& content, mode_t mode = 0644) const {
    fs::create_directories(fs::path(path).parent_path());
    test::writeText(path, content);
    ::chmod(path.c_str(), mode);
  }
  static mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
  static bool isLink(const std::string& path) { return fs::is_symlink(fs::symlink_status(path)); }

  test::Sandbox sb;

 private:
  static std::string suffix(const std::string& rel) { return rel.empty() ? "" : "/" + rel; }
};

TEST_F(CopyTest, CopiesFilesAndDirectoriesWithPermissionBitsOntoAMissingDestination) {
  write(src("SKILL.md"), "---\nname: x\n---\n");
  write(src("scripts/run.sh"), "#!/bin/sh\n", 0750);
  write(src(".hidden"), "h");
  write(src(".git/HEAD"), "ref: refs/heads/main\n", 0444);
  write(src("shared.txt"), "s", 0666);  // bits the umask takes from a new file must come back
  write(src("scripts/shared.sh"), "s", 0777);
  fs::create_directories(src("empty/nested"));
  ::chmod(src("scripts").c_str(), 0750);
  ASSERT_EQ(::mkfifo(src("pipe").c_str(), 0644), 0);  // opening it would wait for a writer

  ASSERT_TRUE(copyDirRecursive(src(), dst("a/b")));
  EXPECT_FALSE(test::exists(dst("a/b/pipe")));
  EXPECT_EQ(test::readText(dst("a/b/SKILL.md")), "---\nname: x\n---\n");
  EXPECT_EQ(test::readText(dst("a/b/.hidden")), "h");
  EXPECT_EQ(test::readText(dst("a/b/.git/HEAD")), "ref: refs/heads/main\n");
  EXPECT_TRUE(fs::is_directory(dst("a/b/empty/nested")));
  EXPECT_EQ(modeOf(dst("a/b/scripts/run.sh")), 0750u);
  EXPECT_EQ(modeOf(dst("a/b/scripts")), 0750u);
  EXPECT_EQ(modeOf(dst("a/b/.git/HEAD")), 0444u);
  EXPECT_EQ(modeOf(dst("a/b/shared.txt")), 0666u);
  EXPECT_EQ(modeOf(dst("a/b/scripts/shared.sh")), 0777u);
}

// Content arrives byte for byte whether the kernel copies it or, between file systems it cannot
// copy across, read and write do; sizes around the chunk boundaries of both.
TEST_F(CopyTest, CopiesContentExactlyOnOneFileSystemAndAcrossTwo) {
  const size_t sizes[] = {0, 1, 65535, 65536, 65537, (size_t{1} << 20) + 3};
  std::vector<std::string> sources = {src()};
  std::optional<TempDir> other;
  struct stat here {
  }, shm{};
  if (::stat(sb.root.c_str(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 &&
      here.st_dev != shm.st_dev) {
    if (auto made = TempDir::createIn("/dev/shm", "oz-copy-test-")) {
      other.emplace(std::move(*made));
      sources.push_back(other->path());
    }
  }
  for (const std::string& from : sources) {
    for (size_t size : sizes) {
      std::string content(size, '\0');
      for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7919 + size) % 251);
      write(from + "/f" + std::to_string(size), content);
    }
    const std::string to = dst(baseName(from));
    ASSERT_TRUE(copyDirRecursive(from, to)) << from;
    for (size_t size : sizes) {
      const std::string name = "/f" + std::to_string(size);
      EXPECT_EQ(test::readText(to + name), test::readText(from + name)) << from << name;
      EXPECT_EQ(fs::file_size(to + name), size) << from << name;
    }
  }
}

// A sparse file costs the copy only its data: its holes stay holes, wherever they fall (here a
// file that ends in one and one that ends in data), on one file system and across two.
TEST_F(CopyTest, KeepsTheHolesOfSparseFiles) {
  constexpr off_t kMiB = off_t{1} << 20;
  struct Sparse {
    std::string name;
    std::vector<off_t> data;  // where 4 KiB of data lie
    off_t size;
  };
  const Sparse files[] = {{"ends-in-hole", {0, 32 * kMiB}, 64 * kMiB},
                          {"ends-in-data", {16 * kMiB - 4096}, 16 * kMiB}};
  std::vector<std::string> sources = {src()};
  std::optional<TempDir> other;
  struct stat here {
  }, shm{};
  if (::stat(sb.root.c_str(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 &&
      here.st_dev != shm.st_dev) {
    if (auto made = TempDir::createIn("/dev/shm", "oz-copy-test-")) {
      other.emplace(std::move(*made));
      sources.push_back(other->path());
    }
  }
  const auto blocks = [](const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_blocks;
  };
  for (const std::string& from : sources) {
    fs::create_directories(from);
    for (const Sparse& file : files) {
      const UniqueFd fd{::open((from + "/" + file.name).c_str(), O_WRONLY | O_CREAT, 0644)};
      ASSERT_GE(fd.get(), 0);
      for (off_t at : file.data) {
        const std::string bytes(4096, static_cast<char>('a' + at % 23));
        ASSERT_EQ(::pwrite(fd.get(), bytes.data(), bytes.size(), at), 4096);
      }
      ASSERT_EQ(::ftruncate(fd.get(), file.size), 0);
    }
    const std::string to = dst(baseName(from));
    ASSERT_TRUE(copyDirRecursive(from, to)) << from;
    // The same names, sizes and bytes.
    EXPECT_EQ(directoryDigest(to).value(), directoryDigest(from).value()) << from;
    for (const Sparse& file : files) {
      const std::string name = "/" + file.name;
      EXPECT_EQ(fs::file_size(to + name), static_cast<uintmax_t>(file.size)) << from << name;
      // Blocks of 512 bytes: what the data takes, rounded up to the file system's blocks.
      EXPECT_LT(blocks(to + name) * 512, kMiB) << from << name;
    }
  }
}

// What a skill's files claim counts, each regular file once, links not followed (a copy never
// takes more than that); the limit itself is allowed.
TEST_F(CopyTest, ASkillMayClaimUpToOneGiB) {
  write(src("SKILL.md"), "x");
  write(src("sub/data.bin"), "");
  fs::resize_file(src("sub/data.bin"), kMaxSkillSize - 1);
  fs::create_symlink("sub/data.bin", src("again"));
  fs::create_symlink(src("sub"), src("sub-again"));
  EXPECT_TRUE(checkSkillSize(src(), "s"));
  fs::resize_file(src("sub/data.bin"), kMaxSkillSize);
  Status s = checkSkillSize(src(), "s");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "skill s is larger than 1 GiB");
  EXPECT_EQ(checkSkillSize(src("gone"), "s").error().message,
            "open " + src("gone") + ": No such file or directory");
}

TEST_F(CopyTest, OverlaysAnEarlierCopy) {
  write(src("SKILL.md"), "new");
  write(src("docs/guide.md"), "guide");
  write(dst("SKILL.md"), "an older and longer text");
  write(dst("docs/removed-upstream.md"), "kept");
  ::chmod(dst("docs").c_str(), 0700);

  ASSERT_TRUE(copyDirRecursive(src(), dst()));
  EXPECT_EQ(test::readText(dst("SKILL.md")), "new");
  EXPECT_EQ(test::readText(dst("docs/guide.md")), "guide");
  EXPECT_EQ(test::readText(dst("docs/removed-upstream.md")), "kept");
  EXPECT_EQ(modeOf(dst("docs")), 0700u);  // an existing directory keeps its own bits
}

TEST_F(CopyTest, MissingSourceFailsBeforeCreatingAnything) {
  Status s = copyDirRecursive(src("absent"), dst("a/b"));
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message.find(src("absent")), std::string::npos) << s.error().message;
  EXPECT_FALSE(test::exists(dst()));
}

TEST_F(CopyTest, StopsAtTheFirstErrorInByteOrder) {
  // "b" cannot be written because a directory stands in its place: everything before it in byte
  // order (uppercase first) is copied, nothing after it.
  for (const char* name : {"A", "a", "b", "c"}) write(src(name), name);
  write(src("a-dir/inner"), "x");
  fs::create_directories(dst("b"));

  Status s = copyDirRecursive(src(), dst());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "open " + dst("b") + ": Is a directory");
  EXPECT_TRUE(test::exists(dst("A")));
  EXPECT_TRUE(test::exists(dst("a")));
  EXPECT_TRUE(test::exists(dst("a-dir/inner")));
  EXPECT_FALSE(test::exists(dst("c")));
}

TEST_F(CopyTest, PermissionFailures) {
  // A read-only file is copied with its bits, so a second copy cannot open it for writing; an
  // unreadable directory ends the copy before its destination is made.
  write(src("ro/locked.txt"), "v1", 0444);
  write(dst("unused"), "");
  write(sb.path("src2/ok.txt"), "ok");
  fs::create_directories(sb.path("src2/sealed/inner"));
  ::chmod(sb.path("src2/sealed").c_str(), 0);

  std::string result = test::runUnprivileged(sb.root, [&] {
    std::string out;
    Status first = copyDirRecursive(src(), dst());
    out += first ? "first ok;" : "first failed: " + first.error().message + ";";
    Status second = copyDirRecursive(src(), dst());
    out += second ? "second ok;" : "second: " + second.error().message + ";";
    Status sealed = copyDirRecursive(sb.path("src2"), sb.path("dst2"));
    out += sealed ? "sealed ok;" : "sealed: " + sealed.error().message + ";";
    out += test::exists(sb.path("dst2/sealed")) ? "sealed made" : "sealed not made";
    return out;
  });
  EXPECT_EQ(result, "first ok;second: open " + dst("ro/locked.txt") +
                        ": Permission denied;sealed: open " + sb.path("src2/sealed") +
                        ": Permission denied;sealed not made");
  EXPECT_EQ(modeOf(dst("ro/locked.txt")), 0444u);
  EXPECT_EQ(test::readText(dst("ro/locked.txt")), "v1");
  EXPECT_TRUE(test::exists(sb.path("dst2/ok.txt")));
}

TEST_F(CopyTest, KeepsOnlyLinksThatStayInsideTheTree) {
  write(outside("secret"), "secret");
  write(src("file"), "inside");
  write(src("sub/data"), "data");
  const std::string kept[][2] = {
      {"rel", "sub/data"},       {"sub/back", "../file"},
      {"sub/root", ".."},         // the tree's own root
      {"sub/via", "root/file"},   // through another kept link
      {"zlater", "sub/zz/leaf"},  // to an entry copied after the link
  };
  write(src("sub/zz/leaf"), "leaf");
  write(src("sub/outside/secret"), "decoy");  // where a textual resolution of sub/trick lands
  const std::string dropped[][2] = {
      {"abs", "/etc"},
      {"abs-inside", src("file")},  // absolute, even though it names a file of the tree
      {"up", "../outside/secret"},
      {"updir", "../outside"},
      {"sub/deep", "../../outside/secret"},
      {"sub/trick", "root/../outside/secret"},  // cleans to "outside/secret" inside, resolves out
      {"sub/trick2", "root/.."},
      {"dangling", "no-such-file"},
      {"loop", "loop"},
      {"sub/through-file", "../file/x"},
  };
  for (const auto& [at, target] : kept) fs::create_symlink(target, src(at));
  for (const auto& [at, target] : dropped) fs::create_symlink(target, src(at));

  std::set<std::string> reported;
  ASSERT_TRUE(copyDirRecursive(src(), dst(), [&](const std::string& link) {
    EXPECT_TRUE(reported.insert(link).second) << link;
  }));
  std::set<std::string> leftOut;
  for (const auto& [at, target] : dropped) leftOut.insert(at);
  EXPECT_EQ(reported, leftOut);
  for (const auto& [at, target] : kept) {
    ASSERT_TRUE(isLink(dst(at))) << at;
    EXPECT_EQ(fs::read_symlink(dst(at)).string(), target) << at;
  }
  for (const auto& [at, target] : dropped) EXPECT_FALSE(test::exists(dst(at))) << at;
  EXPECT_EQ(test::readText(dst("sub/via")), "inside");
  for (const auto& entry : fs::recursive_directory_iterator(dst())) {
    if (entry.is_regular_file()) {
      EXPECT_NE(test::readText(entry.path()), "secret") << entry.path();
    }
  }
}

TEST_F(CopyTest, NeverWritesThroughALinkAtTheDestination) {
  write(outside("victim"), "untouched");
  fs::create_directories(outside("victim-dir"));
  write(src("file"), "new");
  write(src("dir/inner"), "new");
  write(src("link"), "new");
  fs::remove(src("link"));
  fs::create_symlink("file", src("link"));
  fs::create_directories(dst());
  fs::create_symlink(outside("victim"), dst("file"));
  fs::create_symlink(outside("victim-dir"), dst("dir"));
  fs::create_symlink(outside("victim"), dst("link"));

  ASSERT_TRUE(copyDirRecursive(src(), dst()));
  EXPECT_EQ(test::readText(outside("victim")), "untouched");
  EXPECT_TRUE(fs::is_empty(outside("victim-dir")));
  EXPECT_FALSE(isLink(dst("file")));
  EXPECT_EQ(test::readText(dst("file")), "new");
  EXPECT_FALSE(isLink(dst("dir")));
  EXPECT_EQ(test::readText(dst("dir/inner")), "new");
  EXPECT_EQ(fs::read_symlink(dst("link")).string(), "file");
}

// The staged copy gives the overlay's result, the destination's own links and mode included, and
// leaves nothing beside it.
TEST_F(CopyTest, StagedCopyOverlaysTheDestinationAndReplacesItWhole) {
  const std::string skills = sb.path("skills");
  const std::string pdf = skills + "/pdf";
  write(src("SKILL.md"), "new");
  write(src("docs/guide.md"), "guide");
  fs::create_symlink("/etc", src("escape"));
  write(pdf + "/SKILL.md", "an older and longer text");
  write(pdf + "/notes.md", "the user's");
  fs::create_symlink(outside(), pdf + "/data");  // the user's own link, leading out
  ::chmod(pdf.c_str(), 0700);
  fs::create_directory_symlink(pdf, skills + "/alias");

  std::vector<std::string> reported;
  for (const std::string& dest : {pdf, skills + "/alias"}) {
    ASSERT_TRUE(copyDirStaged(src(), dest, [&](const std::string& l) { reported.push_back(l); }));
    EXPECT_EQ(test::readText(pdf + "/SKILL.md"), "new");
    EXPECT_EQ(test::readText(pdf + "/docs/guide.md"), "guide");
    EXPECT_EQ(test::readText(pdf + "/notes.md"), "the user's");
    EXPECT_EQ(fs::read_symlink(pdf + "/data"), outside());
    EXPECT_FALSE(test::exists(pdf + "/escape"));
    EXPECT_EQ(modeOf(pdf), 0700u);
    EXPECT_TRUE(isLink(skills + "/alias"));
    EXPECT_EQ(*readDirNames(skills), (std::vector<std::string>{"alias", "pdf"}));
  }
  EXPECT_EQ(reported, (std::vector<std::string>{"escape", "escape"}));

  ASSERT_TRUE(copyDirStaged(src(), skills + "/fresh"));
  EXPECT_EQ(modeOf(skills + "/fresh"), 0755u & ~0022u);
  write(skills + "/file", "");
  EXPECT_EQ(copyDirStaged(src(), skills + "/file").error().message,
            "mkdir " + skills + "/file: Not a directory");
}

// A copy that fails half way (a file that cannot be read stands in for a full disk) leaves an
// existing destination as it was, a new one not made, and no staging directory behind.
TEST_F(CopyTest, AFailedStagedCopyLeavesTheDestinationAsItWas) {
  const std::string skills = sb.path("skills");
  write(src("SKILL.md"), "new");
  write(src("a-first"), "copied before the failure");
  write(src("z-locked"), "unreadable", 0);
  write(skills + "/pdf/SKILL.md", "old");

  std::string result = test::runUnprivileged(sb.root, [&] {
    std::string out;
    for (const char* name : {"pdf", "fresh"}) {
      Status s = copyDirStaged(src(), skills + "/" + name);
      out += s ? "copied;" : s.error().message + ";";
    }
    const auto names = readDirNames(skills);
    for (const std::string& name : names.value_or(std::vector<std::string>{})) out += name + " ";
    return out + test::readText(skills + "/pdf/SKILL.md");
  });
  const std::string denied = "open " + src("z-locked") + ": Permission denied;";
  EXPECT_EQ(result, denied + denied + "pdf old");
  EXPECT_FALSE(test::exists(skills + "/pdf/a-first"));
}

}  // namespace
}  // namespace oz::core
