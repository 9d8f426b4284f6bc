// oz.lock.json: the skills of one machine, each at the exact commit and content it was installed
// at, so that another machine (or a CI agent) can install the same bytes. The writer's output
// depends only on the set of skills: names in byte order, fixed member order, no time stamps.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/error.h"

namespace oz::formats {

inline constexpr std::int64_t kLockVersion = 1;

struct LockedSkill {
  std::string source{};
  std::string ref{};
  std::string commit{};
  std::string subpath{};
  std::string version{};
  std::string digest{};
  std::string marketplace{};
  std::string plugin{};
  bool pinned = false;
};

struct LockFile {
  std::int64_t lockVersion = 0;
  std::map<std::string, LockedSkill> skills{};
};

// Errors: the JSON reader's, and "unsupported lock version %d" for a version other than
// kLockVersion (a missing one included).
core::Result<LockFile> decodeLockFile(std::string_view text);
// Two-space indentation and a final line break; empty texts are left out, `pinned` never is.
std::string encodeLockFile(const LockFile& lock);

}  // namespace oz::formats
