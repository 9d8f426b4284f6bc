// Where an installed skill's latest version is to be read, and what that version is: the two
// questions the update check asks and installation never does. Marketplace manifests come through
// the loader and its one-hour cache; every answer about a repository comes from a fresh shallow
// clone ("skills-check-..."), never from the version cache, since an update must see the
// repository as it is now.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/files.h"
#include "formats/manifest.h"
#include "install/checkout.h"
#include "install/version.h"
#include "state/caches.h"

namespace oz::lifecycle {

// What one `oz update` run has fetched so far, shared by the lookups of all its skills, which may
// run on several threads at once: each marketplace manifest is loaded once, and each repository is
// cloned once per ref or commit however many skills it serves. Failures are kept too, so a
// repository that cannot be reached is tried once. No two lookups clone the same repository at
// the same time. The clones are removed when the run's object goes away.
//
// What a check of a repository found at a commit is kept in check-cache.json: when the server
// still names a commit whose findings are kept, a look at its list of refs takes the place of the
// clone. Findings of this run are written there when the run's object goes away.
struct LookupRun {
  LookupRun() = default;
  LookupRun(const LookupRun&) = delete;
  LookupRun& operator=(const LookupRun&) = delete;
  ~LookupRun();

  struct Clone {
    std::mutex making;
    std::optional<core::Result<core::TempDir>> made;
  };
  std::mutex lock;  // over the maps; what their entries point to has locks of its own
  // Manifests load one at a time: they share one cache file.
  std::mutex loadingManifests;
  std::map<std::string, core::Result<formats::MarketplaceConfig>> manifests{};
  std::map<std::string, std::unique_ptr<Clone>> clones{};        // keyed by repository, ref, commit
  std::map<std::string, std::unique_ptr<std::mutex>> cloning{};  // keyed by repository
  // Which commit a repository's ref is at, asked once per run however many skills it serves:
  // keyed by repository and ref; nullopt when the server's list did not tell.
  struct Listing {
    std::mutex asking;
    std::optional<std::optional<std::string>> commit;
  };
  std::map<std::string, std::unique_ptr<Listing>> listings{};
  // Over the three below.
  std::mutex remembering;
  std::optional<state::CheckCache> known{};  // read at the first look
  state::CheckCache learnt{};                // found or used by this run, to be written
};

// Where a marketplace publishes a skill.
struct SkillLocation {
  bool found = false;
  // The plugin's repository as a source with ref: the address, followed by "?ref=REF" when the
  // plugin names a ref.
  std::string repoURL{};
  install::RepoAt at{};  // the same repository, with ref and pinned commit apart
  // The skill's directory in the repository ("." for its root), as install copies it; empty when
  // the plugin has no skill installed under this name.
  std::string pathInRepo{};
  // What the plugin's skill is kept as in check-cache.json, and what was kept for the commit the
  // repository is at now, when it was (then the location was found without a clone).
  std::string keptAs{};
  std::optional<install::LatestVersion> kept{};
};

// The plugin that publishes `skillName`, in the enabled marketplaces in their configured order
// (a marketplace whose manifest cannot be loaded is passed over silently): the first plugin named
// exactly `skillName`; failing that, when `recordSource` is not empty, the first plugin whose
// repository is `recordSource` byte for byte and that installs a skill named `skillName`. The
// plugin's source resolves as install resolves it, and the skill's path is found in a clone of
// the plugin's repository at its ref or commit, the way install finds it (of two entries with the
// same install name, the last), or from what a check kept for the commit the repository is at.
//
// Errors: the settings', and for the plugin named `skillName`: its resolution's, "插件 %s
// 没有有效的源代码地址", and "failed to clone repository: %w".
core::Result<SkillLocation> findSkillInMarketplaces(const std::string& skillName,
                                                    const std::string& recordSource,
                                                    LookupRun& run);

// The latest version of one skill in a repository, from a fresh shallow clone (`run` only keeps
// two of the same repository from being made at once), or from the findings kept for the commit
// that the clone would get, of the ref of
// `repoURL` (see core::splitRefSuffix; "main" when it has none), else of the default branch. The
// skill is the directory `skillPathInRepo` (the root when it is empty); when that does not exist,
// the first top-level directory (byte order of names) whose SKILL.md names the skill exactly, by
// the last element of `skillPathInRepo`. Its SKILL.md version and the short commit id; the version
// is empty when the SKILL.md has none, or none that parses.
//
// Errors: the temporary directory's, "failed to clone repository: %w" (the second clone's error),
// the listing error of the search by name, "skill '%s' not found in repository", and git's when
// there is no version and rev-parse fails.
core::Result<install::LatestVersion> getLatestSkillVersionWithPath(
    LookupRun& run, const std::string& repoURL, const std::string& skillPathInRepo);

// The same for a skill that findSkillInMarketplaces located: what was kept for it when it was
// located without a clone, else its SKILL.md at `pathInRepo` in the run's clone of `at` (made now
// if the lookup did not make it), with the short commit id of that clone. Errors: "failed to clone
// repository: %w", "skill '%s' not found in repository" (%s the path), and git's when there is no
// version and rev-parse fails.
core::Result<install::LatestVersion> getSkillVersionAt(LookupRun& run,
                                                       const SkillLocation& location);

}  // namespace oz::lifecycle
