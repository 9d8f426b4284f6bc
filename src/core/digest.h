// The content digest of an installed skill directory: what lets a lock name exactly the bytes it
// expects, and what tells oz that a skill was edited by hand since it was installed. Computed one
// way only, here, so that a digest recorded at install time and one recomputed later compare.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace oz::core {

// "sha256:" and the lower-case hex SHA-256 of the tree under `dir`. Its entries are taken in byte
// order of their "/"-separated paths relative to `dir`; a regular file adds "f", "x" when its
// owner may execute it else "-", the path, NUL, its size in decimal, NUL and its bytes; a symbolic
// link (never followed) adds "l", the path, NUL, its target, NUL; directories and anything else
// add nothing. Errors: the file system's, for `dir` or any entry that cannot be read.
Result<std::string> directoryDigest(const std::string& dir);

// An entry that makes a skill unsafe whatever its bytes, which the digest does not see: `path`
// relative to the skill's directory, `problem` what is wrong ("is world-writable", "is setuid",
// "is setgid", "is a FIFO", "is a socket", "is a device").
struct UnsafeEntry {
  std::string path;
  std::string_view problem;
};

// The first entry under `dir` (depth first, names in byte order) that anyone may write (a file or
// a directory), that runs with its owner's or group's rights, or that is no content at all (a
// FIFO, a socket, a device); nullopt when there is none. Links are not followed, and their own
// mode means nothing. Errors: the file system's, for a directory that cannot be read.
Result<std::optional<UnsafeEntry>> findUnsafeEntry(const std::string& dir);

// "sha256:" and the lower-case hex SHA-256 of `bytes`.
std::string textDigest(std::string_view bytes);

// Whether `text` is a digest as directoryDigest writes it.
bool isDigest(std::string_view text);

}  // namespace oz::core
