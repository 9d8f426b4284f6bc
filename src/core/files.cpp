#include "core/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace oz::core {

namespace {

// Follows a chain of symbolic links to the path that finally holds the file (which may not exist).
std::string resolveLinkChain(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return path;
    path = target.is_absolute() ? target.string() : joinPath(dirName(path), target.string());
  }
  return path;
}

// Appends what `fd` holds to `content` until the end, or until `enough` is satisfied.
Status readInto(int fd, const std::string& path, std::string& content,
                const std::function<bool(std::string_view)>& enough) {
  return readChunks(fd, path, [&](std::string_view chunk) {
    content.append(chunk);
    return enough && enough(content);
  });
}

// "<prefix><pid>-XXXXXX": the owner's process id in the name lets a later run tell what a killed
// run left behind from what a running one is still working in.
std::string ownedTemplate(const std::string& dir, std::string_view prefix) {
  return joinPath(dir, fmt::format("{}{}-XXXXXX", prefix, ::getpid()));
}

// The process id in a name made by ownedTemplate with `prefix`, or 0 for any other name.
pid_t ownerOf(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return 0;
  name.remove_prefix(prefix.size());
  const size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9) return 0;
  pid_t pid = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

bool processExists(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Removes the entries of `dir` that ownedTemplate made with `prefix` for a process that is gone.
// Only those untouched for a minute: a process in another pid namespace sharing the directory
// looks gone from here while its entry is fresh.
void sweepLeftovers(const std::string& dir, std::string_view prefix) {
  auto names = readDirNames(dir);
  if (!names) return;
  const auto now = std::chrono::system_clock::now();
  for (const std::string& name : *names) {
    const pid_t owner = ownerOf(name, prefix);
    if (owner <= 0 || owner == ::getpid() || processExists(owner)) continue;
    const std::string path = joinPath(dir, name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    if (now - modified < std::chrono::minutes(1)) continue;
    (void)removeAll(path);
  }
}

}  // namespace

mode_t currentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

Result<std::string> readLink(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return fail(osError("readlink", path, errno));
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  size_t r = 0;
  size_t dotdot = 0;  // out[:dotdot] can no longer be backtracked over
  if (rooted) {
    out.push_back('/');
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      while (r < n && path[r] != '/') out.push_back(path[r++]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  bool any = false;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (any) joined.push_back('/');
    joined.append(part);
    any = true;
  }
  if (!any) return "";
  return cleanPath(joined);
}

std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

std::string dirName(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view dir =
      slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  return cleanPath(dir);
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool entryExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool isDirectoryNoFollow(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<std::vector<DirEntry>> readDirEntries(int fd, const std::string& path) {
  std::vector<DirEntry> entries;
  alignas(8) char buffer[32768];
  for (;;) {
    const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(osError("read", path, errno));
    }
    if (n == 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") entries.push_back({std::string(name), entry->d_type});
    }
  }
  // Byte order, so that a walk goes the same way (and stops at the same entry) everywhere.
  std::ranges::sort(entries, {}, &DirEntry::name);
  // A file system that leaves types out costs a stat of each entry, here rather than in each walk.
  for (DirEntry& entry : entries) {
    if (entry.type != DT_UNKNOWN) continue;
    struct stat st;
    if (::fstatat(fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(osError("lstat", joinPath(path, entry.name), errno));
    }
    entry.type = IFTODT(st.st_mode);
  }
  return entries;
}

Result<std::vector<std::string>> readDirNames(const std::string& dir) {
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> handle(::opendir(dir.c_str()));
  if (!handle) return fail(osError("open", dir, errno));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(osError("read", dir, errno));
      break;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

Status writeAll(int fd, std::string_view content, const std::string& path) {
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(osError("write", path, errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

Status readChunks(int fd, const std::string& path,
                  const std::function<bool(std::string_view)>& take) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(osError("read", path, errno));
    }
    if (n == 0 || take(std::string_view(buffer, static_cast<size_t>(n)))) return {};
  }
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

// Opens a file that oz means to read whole, refusing anything but a regular file (a link to one
// is followed). O_NONBLOCK: opening a FIFO must not wait for a writer before the check refuses it.
Result<UniqueFd> openRegular(const std::string& path, off_t& size) {
  UniqueFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.get() < 0) return fail(osError("open", path, errno));
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return fail(osError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return fail(osError("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return failf("{}: not a regular file", path);
  size = st.st_size;
  return file;
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
  off_t size = 0;
  auto file = openRegular(path, size);
  if (!file) return fail(file.error());
  auto tooLarge = [&] { return failf("{}: larger than {} MiB", path, kMaxReadSize >> 20); };
  if (static_cast<std::uint64_t>(size) > kMaxReadSize) return tooLarge();
  // Read straight into the string, a byte past the size seen: a file that grew while it was read
  // shows it by filling that byte, and the bound holds for what is read, not only what fstat saw.
  const size_t most = static_cast<size_t>(kMaxReadSize) + 1;
  size_t room = static_cast<size_t>(size) + 1;
  size_t length = 0;
  bool ended = false;
  int readErrno = 0;
  std::string content;
  while (!ended && readErrno == 0 && length <= kMaxReadSize) {
    content.resize_and_overwrite(room, [&](char* data, size_t) {
      while (length < room) {
        const ssize_t n = ::read(file->get(), data + length, room - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          readErrno = errno;
          break;
        }
        if (n == 0) {
          ended = true;
          break;
        }
        length += static_cast<size_t>(n);
      }
      return length;
    });
    room = std::min(room * 2, most);
  }
  if (readErrno != 0) return fail(osError("read", path, readErrno));
  if (length > kMaxReadSize) return tooLarge();
  return content;
}

Result<std::string> readFileHead(const std::string& path,
                                 const std::function<bool(std::string_view)>& enough) {
  off_t size = 0;
  auto file = openRegular(path, size);
  if (!file) return fail(file.error());
  std::string content;
  if (Status s = readInto(file->get(), path, content, enough); !s) return fail(s.error());
  return content;
}

Status writeFile(const std::string& path, std::string_view content, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(osError("open", path, errno));
  Status written = writeAll(fd, content, path);
  if (::close(fd) != 0 && written) return fail(osError("close", path, errno));
  return written;
}

Status writeFileAtomic(const std::string& path, std::string_view content, mode_t mode) {
  const std::string target = resolveLinkChain(path);
  // The rename replaces whatever the links end at: a device or a FIFO there is not ours to replace,
  // nor is a link the chain gave up on.
  struct stat st;
  const bool exists = ::lstat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return failf("{}: not a regular file", path);
  const mode_t finalMode = exists ? st.st_mode & 07777 : mode & ~currentUmask();

  const std::string dir = dirName(target);
  const std::string prefix = fmt::format(".{}.tmp-", baseName(target));
  sweepLeftovers(dir, prefix);
  std::string tmpl = ownedTemplate(dir, prefix);
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return fail(osError("open", tmpl, errno));
  auto discard = [&](Error error) -> Status {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return fail(std::move(error));
  };
  if (Status s = writeAll(fd, content, tmpl); !s) return discard(s.error());
  if (::fchmod(fd, finalMode) != 0) return discard(osError("chmod", tmpl, errno));
  if (::fsync(fd) != 0) return discard(osError("sync", tmpl, errno));
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return fail(osError("close", tmpl, err));
  }
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return fail(osError("rename", target, err));
  }
  return {};
}

Status makeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return failf("mkdir : {}", std::strerror(ENOENT));
  if (isDirectory(path)) return {};
  std::string current;
  std::string cleaned = cleanPath(path);
  size_t pos = 0;
  if (cleaned[0] == '/') {
    current.push_back('/');
    pos = 1;
  }
  while (pos <= cleaned.size()) {
    size_t next = cleaned.find('/', pos);
    if (next == std::string::npos) next = cleaned.size();
    std::string element = cleaned.substr(pos, next - pos);
    pos = next + 1;
    if (element.empty()) continue;
    if (!current.empty() && current.back() != '/') current.push_back('/');
    current += element;
    if (::mkdir(current.c_str(), mode) != 0) {
      int err = errno;
      if (err == EEXIST && isDirectory(current)) continue;
      return fail(osError("mkdir", current, err == EEXIST ? ENOTDIR : err));
    }
  }
  return {};
}

Status removeAll(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return failf("remove {}: {}", path, ec.message());
  return {};
}

Result<std::string> currentDir() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return failf("getwd: {}", ec.message());
  return cwd.string();
}

std::string systemTempDir() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0') return tmp;
  return "/tmp";
}

Result<TempDir> TempDir::create(std::string_view prefix) {
  const std::string dir = systemTempDir();
  sweepLeftovers(dir, prefix);
  std::string tmpl = ownedTemplate(dir, prefix);
  if (::mkdtemp(tmpl.data()) == nullptr) return fail(osError("mkdtemp", tmpl, errno));
  return TempDir(std::move(tmpl));
}

Result<TempDir> TempDir::createIn(const std::string& parent, std::string_view prefix, mode_t mode) {
  sweepLeftovers(parent, prefix);
  std::string tmpl = ownedTemplate(parent, prefix);
  if (::mkdtemp(tmpl.data()) == nullptr) return fail(osError("mkdtemp", tmpl, errno));
  TempDir dir(std::move(tmpl));
  if (::chmod(dir.path().c_str(), mode) != 0) return fail(osError("chmod", dir.path(), errno));
  return dir;
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) (void)removeAll(path_);
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() {
  if (!path_.empty()) (void)removeAll(path_);
}

Status replaceEntry(const std::string& from, const std::string& to) {
  // One exchange leaves no moment without an entry at `to`, nor the old one stranded aside should
  // oz be killed; where the file system cannot exchange, the old entry is moved aside first.
  if (entryExists(to)) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
      return removeAll(from);
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      return fail(osError("rename", from, errno));
    }
  }
  std::string aside;
  if (entryExists(to)) {
    aside = from + ".old";
    if (std::rename(to.c_str(), aside.c_str()) != 0) return fail(osError("rename", to, errno));
  }
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    const int err = errno;
    if (!aside.empty()) (void)std::rename(aside.c_str(), to.c_str());
    return fail(osError("rename", from, err));
  }
  if (!aside.empty()) return removeAll(aside);
  return {};
}

bool isInside(const std::string& root, const std::string& path) {
  std::error_code ec;
  fs::path base = fs::weakly_canonical(root, ec);
  if (ec) return false;
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return false;
  auto b = base.begin();
  auto p = resolved.begin();
  for (; b != base.end(); ++b, ++p) {
    if (b->empty() && std::next(b) == base.end()) break;  // trailing separator of the root
    if (p == resolved.end() || *p != *b) return false;
  }
  return true;
}

}  // namespace oz::core
