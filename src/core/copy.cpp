#include "core/copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/files.h"
#include "core/interrupt.h"
#include "core/text.h"

namespace oz::core {

namespace {

// One copy: the tree copied, how its links are treated, and who hears of a link left out.
struct Walk {
  std::string srcRoot;
  // A copy of a tree that is already where it belongs (the old content of a destination) takes
  // its links as they are: the rules below are for what comes from elsewhere.
  bool keepLinks = false;
  const LeftOut* onLeftOut = nullptr;
  mode_t umask = 0;
  // Cleared when the kernel shows it cannot copy between these file systems.
  bool kernelCopy = true;
};

std::string pathUnder(const std::string& root, const std::vector<std::string>& parts) {
  std::string path = root;
  for (const std::string& part : parts) path += "/" + part;
  return path;
}

// Whether a link placed in directory `at` (names below `root`) with target `target` leads to
// something that exists inside the tree. The target is resolved one name at a time against the
// source tree, following the links it passes through, because a purely textual resolution is
// fooled by them: with d -> .. in a subdirectory, "d/../.." cleans to a path inside the tree
// while the system resolves it to the tree's parent. A link passed through is judged by these
// same rules, so it is one that the copy recreates too, and the link resolves the same way at the
// destination as in the source.
bool resolvesInside(const std::string& root, std::vector<std::string> at, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::deque<std::string> pending;
  for (std::string& part : split(target, "/")) pending.push_back(std::move(part));
  int linksFollowed = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(std::move(part));
    const std::string path = pathUnder(root, at);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
      if (++linksFollowed > 40) return false;
      auto next = readLink(path);
      if (!next || next->empty() || next->front() == '/') return false;
      at.pop_back();
      std::vector<std::string> parts = split(*next, "/");
      pending.insert(pending.begin(), parts.begin(), parts.end());
    } else if (!S_ISDIR(st.st_mode) && !pending.empty()) {
      return false;  // a file with more names after it
    }
  }
  return true;
}

// One directory of the copy: open at both ends, so that every entry is reached by its name
// alone rather than by resolving the whole path again.
struct Level {
  int src;  // readable
  int dst;  // O_PATH: creating entries needs no read permission on the directory
  const std::string& srcPath;
  const std::string& dstPath;
  // Whether a file created here gets exactly the mode it is created with, less the umask; a
  // default ACL on the directory would govern the mode instead. Asked once, when first needed.
  std::optional<bool> plainModes{};

  bool createsPlainModes() {
    if (!plainModes) {
      const ssize_t n = ::lgetxattr(dstPath.c_str(), "system.posix_acl_default", nullptr, 0);
      plainModes = n < 0 && (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP);
    }
    return *plainModes;
  }
};

// A directory inside the tree: an existing directory stays as it is; a link standing in its
// place is replaced rather than followed, so the copy never continues outside `dst`.
Status makeDirAt(int at, const char* name, const std::string& dst, mode_t mode) {
  if (::mkdirat(at, name, mode) == 0) return {};
  if (errno != EEXIST) return fail(osError("mkdir", dst, errno));
  struct stat existing;
  if (::fstatat(at, name, &existing, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(osError("mkdir", dst, EEXIST));
  }
  if (S_ISDIR(existing.st_mode)) return {};
  if (!S_ISLNK(existing.st_mode)) return fail(osError("mkdir", dst, ENOTDIR));
  if (::unlinkat(at, name, 0) != 0) return fail(osError("remove", dst, errno));
  if (::mkdirat(at, name, mode) != 0) return fail(osError("mkdir", dst, errno));
  return {};
}

Status copyBytes(int in, int out, const std::string& src, const std::string& dst) {
  Status written;
  Status read = readChunks(in, src, [&](std::string_view chunk) {
    written = writeAll(out, chunk, dst);
    return !written;
  });
  return read ? written : read;
}

// Copies the bytes [at, end) of `in` to the same place in `out`; false in `more` when the source
// ended before `end` (it shrank meanwhile). The kernel moves them (sharing extents where the file
// system can clone them, which it tries first), so they never pass through this process. Whatever
// it cannot do, read and write finish from where it stopped, and they name the side that failed
// in the error.
Status copyExtent(Walk& walk, int in, int out, off_t at, off_t end, const std::string& src,
                  const std::string& dst, bool& more) {
  more = true;
  while (walk.kernelCopy && at < end) {
    constexpr off_t kChunk = off_t{1} << 30;
    loff_t from = at;
    loff_t to = at;
    const ssize_t n =
        ::copy_file_range(in, &from, out, &to, static_cast<size_t>(std::min(end - at, kChunk)), 0);
    if (n == 0) {
      more = false;
      return {};
    }
    if (n > 0) {
      at += n;
      continue;
    }
    // These say the pair of file systems has no kernel copy: no other file of this copy asks.
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
      walk.kernelCopy = false;
    }
    break;
  }
  char buffer[65536];
  while (at < end) {
    const size_t want = static_cast<size_t>(std::min<off_t>(end - at, sizeof buffer));
    const ssize_t n = ::pread(in, buffer, want, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(osError("read", src, errno));
    }
    if (n == 0) {
      more = false;
      return {};
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::pwrite(out, buffer + done, static_cast<size_t>(n - done), at + done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(osError("write", dst, errno));
      }
      done += w;
    }
    at += n;
  }
  return {};
}

// Only the data of a file is copied, extent by extent as SEEK_DATA and SEEK_HOLE find it; its
// holes stay holes, so a sparse file of many gigabytes costs the disk no more than it did.
Status copyContent(Walk& walk, int in, int out, off_t size, const std::string& src,
                   const std::string& dst) {
  // A size of 0 may be a file whose length is only known by reading it.
  if (size == 0) return copyBytes(in, out, src, dst);
  off_t at = 0;
  for (;;) {
    off_t data = ::lseek(in, at, SEEK_DATA);
    off_t hole = -1;
    if (data < 0 && errno == ENXIO) break;  // nothing but a hole from `at` on
    if (data >= 0) hole = ::lseek(in, data, SEEK_HOLE);
    if (data < 0 || hole < 0) {
      // A file system that cannot tell: the rest is taken as data.
      if (errno != EINVAL && errno != EOPNOTSUPP) return fail(osError("read", src, errno));
      data = at;
      hole = std::max(size, at);
    }
    bool more = true;
    if (Status s = copyExtent(walk, in, out, data, hole, src, dst, more); !s) return s;
    at = hole;
    if (!more || hole <= data) break;
  }
  // The holes at the end, and the size the file has now.
  const off_t length = ::lseek(in, 0, SEEK_END);
  if (length < 0) return fail(osError("read", src, errno));
  if (::ftruncate(out, length) != 0) return fail(osError("write", dst, errno));
  return {};
}

// The root, when the caller names a file: both paths as given, links followed.
Status copyRootFile(Walk& walk, const std::string& src, const std::string& dst,
                    const struct stat& st) {
  const UniqueFd in{::open(src.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.get() < 0) return fail(osError("open", src, errno));
  UniqueFd out{::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (out.get() < 0) return fail(osError("open", dst, errno));
  Status copied = copyContent(walk, in.get(), out.get(), st.st_size, src, dst);
  if (copied && ::fchmod(out.get(), st.st_mode & 07777) != 0) {
    copied = fail(osError("chmod", dst, errno));
  }
  if (::close(out.release()) != 0 && copied) copied = fail(osError("close", dst, errno));
  return copied;
}

// Neither side is opened through a link: the source must be the file its directory lists, and
// a link at the destination is replaced by the file.
Status copyFileAt(Walk& walk, Level& level, const char* name, const std::string& src,
                  const std::string& dst) {
  // O_NONBLOCK: a pipe put in the file's place since the listing must not hold the copy up.
  const UniqueFd in{::openat(level.src, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (in.get() < 0) return fail(osError("open", src, errno));
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return fail(osError("stat", src, errno));
  if (!S_ISREG(st.st_mode)) return {};
  const mode_t mode = st.st_mode & 07777;

  // Most destinations are new: created with their final mode, nothing there to examine first.
  bool created = true;
  UniqueFd out{
      ::openat(level.dst, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode)};
  if (out.get() < 0 && errno == EEXIST) {
    created = false;
    struct stat existing;
    if (::fstatat(level.dst, name, &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(existing.st_mode) && ::unlinkat(level.dst, name, 0) != 0) {
      return fail(osError("remove", dst, errno));
    }
    out = UniqueFd{
        ::openat(level.dst, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666)};
  }
  if (out.get() < 0) return fail(osError("open", dst, errno));

  Status copied = copyContent(walk, in.get(), out.get(), st.st_size, src, dst);
  // The umask (or a default ACL) may have taken bits from a new file's mode, and an existing file
  // keeps its own until told.
  const bool exact = created && (mode & (07000 | walk.umask)) == 0 && level.createsPlainModes();
  if (copied && !exact && ::fchmod(out.get(), mode) != 0) {
    copied = fail(osError("chmod", dst, errno));
  }
  if (::close(out.release()) != 0 && copied) copied = fail(osError("close", dst, errno));
  return copied;
}

Status copyLinkAt(const Walk& walk, const Level& level, const char* name, const std::string& src,
                  const std::string& dst, const std::vector<std::string>& at) {
  auto target = readLink(src);
  if (!target) return fail(target.error());
  std::vector<std::string> parent(at.begin(), at.end() - 1);
  if (!walk.keepLinks && !resolvesInside(walk.srcRoot, std::move(parent), *target)) {
    if (walk.onLeftOut != nullptr && *walk.onLeftOut) {
      (*walk.onLeftOut)(pathUnder(".", at).substr(2));
    }
    return {};
  }

  if (::symlinkat(target->c_str(), level.dst, name) == 0) return {};
  if (errno != EEXIST) return fail(osError("symlink", dst, errno));
  struct stat existing;
  if (::fstatat(level.dst, name, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    // A directory is never removed (it may hold files that only the destination has).
    if (S_ISDIR(existing.st_mode)) return fail(osError("symlink", dst, EEXIST));
    if (::unlinkat(level.dst, name, 0) != 0) return fail(osError("remove", dst, errno));
  }
  if (::symlinkat(target->c_str(), level.dst, name) != 0) {
    return fail(osError("symlink", dst, errno));
  }
  return {};
}

Status copyEntries(Walk& walk, Level& level, const std::vector<DirEntry>& entries,
                   std::vector<std::string>& at);

Status copyDirAt(Walk& walk, Level& parent, const char* name, const std::string& src,
                 const std::string& dst, std::vector<std::string>& at) {
  const UniqueFd in{::openat(parent.src, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (in.get() < 0) return fail(osError("open", src, errno));
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return fail(osError("stat", src, errno));
  // The whole listing comes before the destination is made: a directory that cannot be read
  // leaves nothing behind.
  auto entries = readDirEntries(in.get(), src);
  if (!entries) return fail(entries.error());
  if (Status s = makeDirAt(parent.dst, name, dst, st.st_mode & 07777); !s) return s;
  const UniqueFd out{::openat(parent.dst, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (out.get() < 0) return fail(osError("open", dst, errno));
  Level level{.src = in.get(), .dst = out.get(), .srcPath = src, .dstPath = dst};
  return copyEntries(walk, level, *entries, at);
}

Status copyEntries(Walk& walk, Level& level, const std::vector<DirEntry>& entries,
                   std::vector<std::string>& at) {
  for (const DirEntry& entry : entries) {
    if (Status s = checkInterrupted(); !s) return s;
    const std::string src = joinPath(level.srcPath, entry.name);
    const std::string dst = joinPath(level.dstPath, entry.name);
    const char* name = entry.name.c_str();
    const unsigned char type = entry.type;
    at.push_back(entry.name);
    Status s;
    if (type == DT_DIR) {
      s = copyDirAt(walk, level, name, src, dst, at);
    } else if (type == DT_REG) {
      s = copyFileAt(walk, level, name, src, dst);
    } else if (type == DT_LNK) {
      s = copyLinkAt(walk, level, name, src, dst, at);
    }
    // Anything else is left out: opening a pipe would block, and a device or socket is no skill
    // content.
    at.pop_back();
    if (!s) return s;
  }
  return {};
}

Status copyTree(const std::string& src, const std::string& dst, Walk walk) {
  if (Status s = checkInterrupted(); !s) return s;
  // The root is the caller's choice and is followed when it is a link; only what lies inside it
  // is subject to the link rules.
  struct stat st;
  if (::stat(src.c_str(), &st) != 0) return fail(osError("stat", src, errno));
  walk.umask = currentUmask();
  if (S_ISREG(st.st_mode)) return copyRootFile(walk, src, dst, st);
  if (!S_ISDIR(st.st_mode)) return {};

  const UniqueFd in{::open(src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (in.get() < 0) return fail(osError("open", src, errno));
  auto entries = readDirEntries(in.get(), src);
  if (!entries) return fail(entries.error());
  if (Status s = makeDirs(dst, st.st_mode & 07777); !s) return s;
  const UniqueFd out{::open(dst.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (out.get() < 0) return fail(osError("open", dst, errno));
  Level level{.src = in.get(), .dst = out.get(), .srcPath = src, .dstPath = dst};
  std::vector<std::string> at;
  return copyEntries(walk, level, *entries, at);
}

}  // namespace

Status copyDirRecursive(const std::string& src, const std::string& dst, const LeftOut& onLeftOut) {
  return copyTree(src, dst, Walk{.srcRoot = src, .keepLinks = false, .onLeftOut = &onLeftOut});
}

Status copyDirStaged(const std::string& src, const std::string& dst, const LeftOut& onLeftOut,
                     const BeforeSwap& beforeSwap) {
  // A destination reached through a link stays a link; the directory it leads to is replaced.
  std::string place = dst;
  if (!isDirectoryNoFollow(dst) && isDirectory(dst)) {
    std::error_code ec;
    place = std::filesystem::canonical(dst, ec).string();
    if (ec) return failf("{}: {}", dst, ec.message());
  }
  const std::string parent = dirName(place);
  if (Status s = makeDirs(parent, 0755); !s) return s;
  struct stat old;
  const bool existed = ::stat(place.c_str(), &old) == 0;
  if (existed && !S_ISDIR(old.st_mode)) return fail(osError("mkdir", dst, ENOTDIR));
  const mode_t mode = existed ? old.st_mode & 07777 : 0755 & ~currentUmask();

  auto stage = TempDir::createIn(parent, "." + baseName(place) + ".stage-", mode);
  if (!stage) return fail(stage.error());
  Status copied;
  if (existed) {
    copied = copyTree(place, stage->path(), Walk{.srcRoot = place, .keepLinks = true});
  }
  if (copied) copied = copyDirRecursive(src, stage->path(), onLeftOut);
  if (copied && beforeSwap) copied = beforeSwap(stage->path());
  if (copied) copied = replaceEntry(stage->path(), place);
  if (copied) return {};
  // The user knows the destination, not the staging directory beside it.
  Error error = copied.error();
  for (size_t at; (at = error.message.find(stage->path())) != std::string::npos;) {
    error.message.replace(at, stage->path().size(), dst);
  }
  return fail(std::move(error));
}

namespace {

// Adds the apparent sizes of the regular files under the open directory `fd` (named `path` in
// errors) to `total`, and stops as soon as that passes kMaxSkillSize.
Status addSizes(int fd, const std::string& path, std::uint64_t& total) {
  auto entries = readDirEntries(fd, path);
  if (!entries) return fail(entries.error());
  for (const DirEntry& entry : *entries) {
    if (total > kMaxSkillSize) return {};
    const char* name = entry.name.c_str();
    if (entry.type == DT_DIR) {
      const UniqueFd sub{::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
      const std::string subPath = joinPath(path, entry.name);
      if (sub.get() < 0) return fail(osError("open", subPath, errno));
      if (Status s = addSizes(sub.get(), subPath, total); !s) return s;
    } else if (entry.type == DT_REG) {
      struct stat st;
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(osError("lstat", joinPath(path, entry.name), errno));
      }
      if (S_ISREG(st.st_mode)) total += static_cast<std::uint64_t>(st.st_size);
    }
  }
  return {};
}

}  // namespace

Status checkSkillSize(const std::string& dir, std::string_view name) {
  const UniqueFd fd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (fd.get() < 0) return fail(osError("open", dir, errno));
  std::uint64_t total = 0;
  if (Status s = addSizes(fd.get(), dir, total); !s) return s;
  if (total > kMaxSkillSize) return failf("skill {} is larger than 1 GiB", name);
  return {};
}

}  // namespace oz::core
