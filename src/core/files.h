// Paths and files as oz uses them: path joining and cleaning with the usual lexical rules (so an
// absolute right-hand side does not replace the base, unlike std::filesystem's operator/),
// whole-file reads and writes, and temporary clone directories that remove themselves.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace oz::core {

// Lexical cleaning: repeated separators collapsed, "." elements removed, ".." resolved against
// the element before it ("/.." stays "/"); the empty path cleans to ".".
std::string cleanPath(std::string_view path);

// Joins the non-empty parts with "/" and cleans the result; all parts empty gives "".
std::string joinPath(std::initializer_list<std::string_view> parts);
template <class... Parts>
std::string joinPath(const Parts&... parts) {
  return joinPath({std::string_view(parts)...});
}

// Last element of a path, trailing separators ignored ("a/b/" gives "b"); "" gives ".", and a path
// of separators only gives "/".
std::string baseName(std::string_view path);
// Everything but the last element, cleaned ("a/b" gives "a", "b" gives ".").
std::string dirName(std::string_view path);

// True when the file system can report on the path (following links), false on any error.
bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);
// The same without following a final symbolic link: anything at the path counts for
// entryExists, a dangling link included; isDirectoryNoFollow is false for a link to a directory.
bool entryExists(const std::string& path);
bool isDirectoryNoFollow(const std::string& path);

// The names in a directory ("." and ".." left out) in ascending byte order, so that whatever
// walks them does so the same way on every file system.
Result<std::vector<std::string>> readDirNames(const std::string& dir);

// A directory's entries as getdents reports them, read from the open directory `fd` (`path` names
// it in errors): the type (a DT_ value) saves a stat of every entry on file systems that give it;
// where one leaves it out, the entry is stat'ed here (not following links). Ascending byte order of
// names, "." and ".." left out.
struct DirEntry {
  std::string name;
  unsigned char type;
};
Result<std::vector<DirEntry>> readDirEntries(int fd, const std::string& path);

// The process's file-creation mask, which a mode given to open or mkdir is subject to.
mode_t currentUmask();

// The target of the symbolic link `path`, as stored (whatever its length).
Result<std::string> readLink(const std::string& path);

// The most readFile reads: state files and manifests are far smaller, and a bound keeps a file
// that someone swapped for something huge from taking all memory.
inline constexpr std::uint64_t kMaxReadSize = std::uint64_t{64} << 20;

// Reads a whole regular file (following links) of at most kMaxReadSize bytes. Anything else fails
// at once, "PATH: not a regular file" or "PATH: larger than 64 MiB", so that a FIFO or a link to a
// device in place of a state file neither blocks oz nor feeds it without end.
Result<std::string> readFile(const std::string& path);
// Reads a regular file from its start until `enough` says the text read so far suffices (or the
// file ends). For files from other people's repositories: anything but a regular file (a FIFO, a
// link to a device) is refused instead of blocking or feeding oz forever.
Result<std::string> readFileHead(const std::string& path,
                                 const std::function<bool(std::string_view)>& enough);
// Reads `fd` to its end a chunk at a time, handing each chunk to `take`, which returns true to stop
// there. Both this and writeAll go on through interruptions and short writes; `path` names the
// file in their errors ("read PATH: ...", "write PATH: ...").
Status readChunks(int fd, const std::string& path,
                  const std::function<bool(std::string_view)>& take);
Status writeAll(int fd, std::string_view content, const std::string& path);

// Creates the file with `mode` when missing, else truncates it and writes in place.
Status writeFile(const std::string& path, std::string_view content, mode_t mode = 0644);
// Writes a state file so it is never seen half-written: the content goes to a temporary file in
// the same directory (".NAME.tmp-<pid>-<random>"), which then replaces the file by a rename. A new
// file gets `mode`; an existing one keeps its permission bits; a symbolic link is followed and its
// target replaced. Only a regular file is replaced: anything else at the end of the links (a
// device, a FIFO, a directory, a link loop) fails with "PATH: not a regular file", PATH as given,
// before anything is written. Temporary files of the same name that a run which no longer exists
// left there more than a minute ago are removed first.
Status writeFileAtomic(const std::string& path, std::string_view content, mode_t mode = 0644);

// Creates the directory and its missing parents with `mode`; an existing directory is fine.
Status makeDirs(const std::string& path, mode_t mode = 0755);
// Removes a file or a whole tree; a missing path is not an error.
Status removeAll(const std::string& path);
Result<std::string> currentDir();

// The system's temporary directory: $TMPDIR when set and non-empty, else /tmp.
std::string systemTempDir();

// A file descriptor that is closed when the object goes away (or earlier, by reset), so that no
// way out of a function leaks it. -1 holds nothing.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  // Gives up the descriptor without closing it, for a caller that must see what close says.
  int release() { return std::exchange(fd_, -1); }
  // Closes what is held and holds `fd` instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A fresh directory "<system temp>/<prefix><pid>-<random>", removed with everything in it when the
// object goes away, whichever way the operation that owns it ends. A run that is killed cannot
// remove its own, so each new one first removes those with the same prefix whose process no
// longer exists and that are older than a minute.
class TempDir {
 public:
  static Result<TempDir> create(std::string_view prefix);
  // The same made in `parent` ("<parent>/<prefix><pid>-<random>") with permission `mode`: beside
  // the place its content is meant for, so that putting it there is one rename on one file system.
  static Result<TempDir> createIn(const std::string& parent, std::string_view prefix,
                                  mode_t mode = 0700);

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }

 private:
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Renames `from` to `to`. Whatever stands at `to` is exchanged with `from` in one step and then
// removed (or, where the file system cannot exchange, moved aside and removed only once `from` is
// in its place, and put back when that fails), so `to` is never seen half replaced.
Status replaceEntry(const std::string& from, const std::string& to);

// True when `path`, with every symbolic link resolved, lies inside `root` (also resolved) or is
// root itself. A path that does not exist is judged by its nearest existing ancestor.
bool isInside(const std::string& root, const std::string& path);

}  // namespace oz::core
