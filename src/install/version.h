// Which version a repository is at, and how two version texts are ordered. A version text is
// whatever was found (a SKILL.md version, a tag, a short commit id); only compareVersions gives it
// a structure.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace oz::install {

struct LatestVersion {
  std::string version{};
  std::string sha{};   // short commit id
  std::string tree{};  // full tree id of the skill's directory, when one skill was looked at
};

// The first eight characters of a commit id (the whole text when it is shorter).
std::string shortCommit(std::string_view commitId);

// The latest version of a repository as a whole, from the version cache when it holds a fresh,
// non-empty entry for `repoURL`; otherwise from a shallow clone of `main`, else of the default
// branch: the SKILL.md version of the first top-level directory (byte order of names) that has
// one, else the nearest tag, else the short commit id (then returned as both). Found versions are
// cached under `repoURL` exactly as given.
//
// Errors: the temporary directory's, "failed to clone repository: %w" (the second clone's error),
// and git's when only the commit id is left and rev-parse fails.
core::Result<LatestVersion> getLatestVersion(const std::string& repoURL);

// -1, 0 or 1 as v1 is older than, equal to or newer than v2: a leading "v" is dropped, the texts
// are split at ".", and parts are compared as the signed integers they start with (0 when they do
// not, or are missing, or overflow).
int compareVersions(std::string_view v1, std::string_view v2);

}  // namespace oz::install
