#include "install/version.h"

#include <algorithm>

#include "core/files.h"
#include "core/git.h"
#include "core/text.h"
#include "formats/skill_md.h"
#include "install/checkout.h"
#include "state/caches.h"

namespace oz::install {

namespace {

// rev-parse is not checked where a version was already found: after a successful clone it cannot
// fail, and an empty commit id is the honest answer if it somehow does.
std::string headShort(const std::string& dir) {
  auto head = core::gitRevParseHead(dir);
  return head ? shortCommit(*head) : "";
}

LatestVersion found(const std::string& repoURL, std::string version, std::string sha) {
  (void)state::cacheVersion(repoURL, version, sha);
  return {std::move(version), std::move(sha)};
}

}  // namespace

std::string shortCommit(std::string_view commitId) {
  return std::string(commitId.substr(0, std::min<size_t>(commitId.size(), 8)));
}

core::Result<LatestVersion> getLatestVersion(const std::string& repoURL) {
  if (auto cached = state::getCachedVersion(repoURL); cached && !cached->version.empty()) {
    return LatestVersion{cached->version, cached->sha};
  }
  auto clone = core::TempDir::create("skills-version-");
  if (!clone) return core::fail(clone.error());
  const std::string& dir = clone->path();
  if (core::Status s = cloneBranchElseDefault("main", repoURL, dir); !s) {
    return core::fail(core::wrap("failed to clone repository", s.error()));
  }

  // SKILL.md files are read only inside the clone; a listing that fails finds nothing here.
  if (auto skills = formats::findSkills(dir, dir)) {
    for (const formats::SkillMeta& skill : *skills) {
      if (!skill.version.empty()) return found(repoURL, skill.version, headShort(dir));
    }
  }
  if (auto tag = core::gitDescribeTags(dir); tag && !tag->empty()) {
    return found(repoURL, *tag, headShort(dir));
  }
  auto head = core::gitRevParseHead(dir);
  if (!head) return core::fail(head.error());
  const std::string sha = shortCommit(*head);
  return found(repoURL, sha, sha);
}

int compareVersions(std::string_view v1, std::string_view v2) {
  if (v1.starts_with('v')) v1.remove_prefix(1);
  if (v2.starts_with('v')) v2.remove_prefix(1);
  const std::vector<std::string> a = core::split(v1, ".");
  const std::vector<std::string> b = core::split(v2, ".");
  auto number = [](const std::vector<std::string>& parts, size_t i) {
    long long n = 0;
    if (i >= parts.size() || !core::parseLeadingInt64(parts[i], n)) return 0LL;
    return n;
  };
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const long long x = number(a, i);
    const long long y = number(b, i);
    if (x < y) return -1;
    if (x > y) return 1;
  }
  return 0;
}

}  // namespace oz::install
