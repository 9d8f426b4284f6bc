#include "core/copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <filesystem>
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

// A directory inside the tree: an existing directory stays as it is; a link standing in its
// place is replaced rather than followed, so the copy never continues outside `dst`.
Status makeDir(const std::string& dst, mode_t mode) {
  struct stat existing;
  if (::lstat(dst.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return {};
    if (!S_ISLNK(existing.st_mode)) return fail(osError("mkdir", dst, ENOTDIR));
    if (::unlink(dst.c_str()) != 0) return fail(osError("remove", dst, errno));
  }
  if (::mkdir(dst.c_str(), mode) != 0) return fail(osError("mkdir", dst, errno));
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

Status copyFile(const std::string& src, const std::string& dst, const struct stat& st, bool root) {
  // Inside the tree neither side is opened through a link: the source was examined as a file,
  // and a link at the destination is replaced by the file.
  const int noFollow = root ? 0 : O_NOFOLLOW;
  if (!root) {
    struct stat existing;
    if (::lstat(dst.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode) &&
        ::unlink(dst.c_str()) != 0) {
      return fail(osError("remove", dst, errno));
    }
  }
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC | noFollow);
  if (in < 0) return fail(osError("open", src, errno));
  const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | noFollow, 0666);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return fail(osError("open", dst, err));
  }
  Status copied = copyBytes(in, out, src, dst);
  if (copied && ::fchmod(out, st.st_mode & 07777) != 0) copied = fail(osError("chmod", dst, errno));
  ::close(in);
  if (::close(out) != 0 && copied) copied = fail(osError("close", dst, errno));
  return copied;
}

Status copyLink(const Walk& walk, const std::string& src, const std::string& dst,
                const std::vector<std::string>& at) {
  auto target = readLink(src);
  if (!target) return fail(target.error());
  std::vector<std::string> parent(at.begin(), at.end() - 1);
  if (!walk.keepLinks && !resolvesInside(walk.srcRoot, std::move(parent), *target)) {
    if (walk.onLeftOut != nullptr && *walk.onLeftOut) {
      (*walk.onLeftOut)(pathUnder(".", at).substr(2));
    }
    return {};
  }

  struct stat existing;
  if (::lstat(dst.c_str(), &existing) == 0) {
    // A directory is never removed (it may hold files that only the destination has).
    if (S_ISDIR(existing.st_mode)) return fail(osError("symlink", dst, EEXIST));
    if (::unlink(dst.c_str()) != 0) return fail(osError("remove", dst, errno));
  }
  if (::symlink(target->c_str(), dst.c_str()) != 0) return fail(osError("symlink", dst, errno));
  return {};
}

Status copyEntry(const Walk& walk, const std::string& src, const std::string& dst,
                 const struct stat& st, std::vector<std::string>& at, bool root);

Status copyDir(const Walk& walk, const std::string& src, const std::string& dst,
               const struct stat& st, std::vector<std::string>& at, bool root) {
  auto names = readDirNames(src);
  if (!names) return fail(names.error());

  const mode_t mode = st.st_mode & 07777;
  if (root) {
    if (Status s = makeDirs(dst, mode); !s) return s;
  } else if (Status s = makeDir(dst, mode); !s) {
    return s;
  }

  for (const std::string& name : *names) {
    const std::string childSrc = joinPath(src, name);
    struct stat child;
    if (::lstat(childSrc.c_str(), &child) != 0) return fail(osError("lstat", childSrc, errno));
    at.push_back(name);
    Status s = copyEntry(walk, childSrc, joinPath(dst, name), child, at, false);
    at.pop_back();
    if (!s) return s;
  }
  return {};
}

Status copyEntry(const Walk& walk, const std::string& src, const std::string& dst,
                 const struct stat& st, std::vector<std::string>& at, bool root) {
  if (Status s = checkInterrupted(); !s) return s;
  if (S_ISDIR(st.st_mode)) return copyDir(walk, src, dst, st, at, root);
  if (S_ISREG(st.st_mode)) return copyFile(src, dst, st, root);
  if (S_ISLNK(st.st_mode)) return copyLink(walk, src, dst, at);
  return {};  // opening a pipe would block, and a device or socket is no skill content
}

Status copyTree(const std::string& src, const std::string& dst, const Walk& walk) {
  // The root is the caller's choice and is followed when it is a link; only what lies inside it
  // is subject to the link rules.
  struct stat st;
  if (::stat(src.c_str(), &st) != 0) return fail(osError("stat", src, errno));
  std::vector<std::string> at;
  return copyEntry(walk, src, dst, st, at, true);
}

}  // namespace

Status copyDirRecursive(const std::string& src, const std::string& dst, const LeftOut& onLeftOut) {
  return copyTree(src, dst, Walk{.srcRoot = src, .keepLinks = false, .onLeftOut = &onLeftOut});
}

Status copyDirStaged(const std::string& src, const std::string& dst, const LeftOut& onLeftOut) {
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
  if (copied) copied = replaceEntry(stage->path(), place);
  if (copied) return {};
  // The user knows the destination, not the staging directory beside it.
  Error error = copied.error();
  for (size_t at; (at = error.message.find(stage->path())) != std::string::npos;) {
    error.message.replace(at, stage->path().size(), dst);
  }
  return fail(std::move(error));
}

}  // namespace oz::core
