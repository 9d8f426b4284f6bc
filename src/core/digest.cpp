#include "core/digest.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/files.h"

namespace oz::core {

namespace {

std::string shown(const unsigned char* hash, unsigned int length) {
  std::string out = "sha256:";
  constexpr std::string_view kHex = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[hash[i] >> 4];
    out += kHex[hash[i] & 0xf];
  }
  return out;
}

constexpr size_t kReadSize = 256 * 1024;

struct Entry {
  std::string path;  // relative, "/"-separated
  bool link = false;
};

using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

void add(EVP_MD_CTX* ctx, std::string_view bytes) {
  EVP_DigestUpdate(ctx, bytes.data(), bytes.size());
}

// Every entry is reached from its directory's descriptor by its name alone: resolving each whole
// path again costs more than reading a small file. The types getdents gives spare a stat of each
// entry; files are stat'ed once they are open.
Status collect(int dirFd, const std::string& root, const std::string& relative,
               std::vector<Entry>& out) {
  const std::string dir = relative.empty() ? root : joinPath(root, relative);
  auto entries = readDirEntries(dirFd, dir);
  if (!entries) return fail(entries.error());
  for (const DirEntry& entry : *entries) {
    std::string path = relative.empty() ? entry.name : relative + "/" + entry.name;
    const unsigned char type = entry.type;
    if (type == DT_DIR) {
      const UniqueFd sub(
          ::openat(dirFd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.get() < 0) return fail(osError("open", joinPath(root, path), errno));
      if (Status s = collect(sub.get(), root, path, out); !s) return s;
    } else if (type == DT_REG || type == DT_LNK) {
      out.push_back({.path = std::move(path), .link = type == DT_LNK});
    }
  }
  return {};
}

// The header and bytes of one regular file. Its size is the one the open file has; what is read
// stops there, so that a file of known size costs no read that only finds its end.
Status addFile(EVP_MD_CTX* ctx, int rootFd, const std::string& root, const Entry& entry,
               std::span<char> buffer) {
  using namespace std::string_view_literals;
  const UniqueFd fd(::openat(rootFd, entry.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return fail(osError("open", joinPath(root, entry.path), errno));
  struct stat info;
  if (::fstat(fd.get(), &info) != 0)
    return fail(osError("lstat", joinPath(root, entry.path), errno));
  add(ctx, "f"sv);
  add(ctx, (info.st_mode & S_IXUSR) != 0 ? "x"sv : "-"sv);
  add(ctx, entry.path);
  add(ctx, "\0"sv);
  add(ctx, std::to_string(info.st_size));
  add(ctx, "\0"sv);
  for (off_t left = info.st_size; left > 0;) {
    const size_t want =
        static_cast<size_t>(std::min<off_t>(left, static_cast<off_t>(buffer.size())));
    const ssize_t n = ::read(fd.get(), buffer.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(osError("read", joinPath(root, entry.path), errno));
    }
    if (n == 0) break;
    add(ctx, std::string_view(buffer.data(), static_cast<size_t>(n)));
    left -= n;
  }
  return {};
}

// The problem of one entry of the type getdents gave (stat'ed for its mode where that matters),
// empty when there is none.
Result<std::string_view> problemOf(int dirFd, const DirEntry& entry, const std::string& path) {
  switch (entry.type) {
    case DT_FIFO:
      return "is a FIFO";
    case DT_SOCK:
      return "is a socket";
    case DT_CHR:
    case DT_BLK:
      return "is a device";
    case DT_REG:
    case DT_DIR:
      break;
    default:
      return "";
  }
  struct stat st;
  if (::fstatat(dirFd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(osError("lstat", path, errno));
  }
  // Only a file's setuid and setgid bits count: a directory inherits setgid from its parent, and
  // neither makes anything run with other rights.
  if ((st.st_mode & S_IWOTH) != 0) return "is world-writable";
  if (S_ISREG(st.st_mode) && (st.st_mode & S_ISUID) != 0) return "is setuid";
  if (S_ISREG(st.st_mode) && (st.st_mode & S_ISGID) != 0) return "is setgid";
  return "";
}

Result<std::optional<UnsafeEntry>> findUnsafeIn(int dirFd, const std::string& root,
                                                const std::string& relative) {
  const std::string dir = relative.empty() ? root : joinPath(root, relative);
  auto entries = readDirEntries(dirFd, dir);
  if (!entries) return fail(entries.error());
  for (const DirEntry& entry : *entries) {
    std::string path = relative.empty() ? entry.name : relative + "/" + entry.name;
    auto problem = problemOf(dirFd, entry, joinPath(root, path));
    if (!problem) return fail(problem.error());
    if (!problem->empty()) return UnsafeEntry{std::move(path), *problem};
    if (entry.type != DT_DIR) continue;
    const UniqueFd sub(
        ::openat(dirFd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.get() < 0) return fail(osError("open", joinPath(root, path), errno));
    auto found = findUnsafeIn(sub.get(), root, path);
    if (!found || *found) return found;
  }
  return std::nullopt;
}

}  // namespace

Result<std::optional<UnsafeEntry>> findUnsafeEntry(const std::string& dir) {
  const UniqueFd rootFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (rootFd.get() < 0) return fail(osError("open", dir, errno));
  return findUnsafeIn(rootFd.get(), dir, "");
}

Result<std::string> directoryDigest(const std::string& dir) {
  const UniqueFd rootFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (rootFd.get() < 0) return fail(osError("open", dir, errno));
  std::vector<Entry> entries;
  if (Status s = collect(rootFd.get(), dir, "", entries); !s) return fail(s.error());
  // The walk sorts names per directory; the digest is defined on whole paths ("a.b" before "a/c").
  std::ranges::sort(entries, {}, &Entry::path);

  Context ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return failf("cannot compute SHA-256");
  }
  // Small enough to stay in the cache between the read and the hash.
  std::vector<char> buffer(kReadSize);
  using namespace std::string_view_literals;
  for (const Entry& entry : entries) {
    if (entry.link) {
      const std::string full = joinPath(dir, entry.path);
      auto target = readLink(full);
      if (!target) return fail(target.error());
      add(ctx.get(), "l"sv);
      add(ctx.get(), entry.path);
      add(ctx.get(), "\0"sv);
      add(ctx.get(), *target);
      add(ctx.get(), "\0"sv);
      continue;
    }
    if (Status s = addFile(ctx.get(), rootFd.get(), dir, entry, buffer); !s) return fail(s.error());
  }
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), hash, &length) != 1) return failf("cannot compute SHA-256");
  return shown(hash, length);
}

std::string textDigest(std::string_view bytes) {
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), hash, &length, EVP_sha256(), nullptr);
  return shown(hash, length);
}

bool isDigest(std::string_view text) {
  constexpr std::string_view kPrefix = "sha256:";
  if (!text.starts_with(kPrefix) || text.size() != kPrefix.size() + 64) return false;
  return std::ranges::all_of(text.substr(kPrefix.size()), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

}  // namespace oz::core
