// `oz update`: find out which installed skills have a newer version where they came from, and
// reinstall those, leaving pinned skills alone unless forced.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "lifecycle/update_lookup.h"

namespace oz::lifecycle {

// A version text that is a commit id rather than a version: 7 to 40 characters of 0-9a-f with
// at least one letter, so that all-digit versions such as dates stay versions.
bool isCommitLike(std::string_view version);

// Two commit ids name the same commit when one is a prefix of the other (short and full ids mix
// in records). Empty ids name none.
bool sameCommit(std::string_view a, std::string_view b);

// What is installed, or what is there now: a version (may be empty), a commit id, and the tree id
// of the skill's directory (empty when not known).
struct Revision {
  std::string version{};
  std::string sha{};
  std::string tree{};
};

// Whether what was found is newer than what is recorded. Two versions that are not commit ids are
// ordered by install::compareVersions. Otherwise the content decides when both tree ids are known
// (a commit elsewhere in the repository changes nothing of the skill), and else the recorded
// commit (`sha`, else a commit-like `version`) is compared with the latest one; an unknown commit
// on either side is no update.
bool updateAvailable(const Revision& current, const Revision& latest);

// How the update lines name a revision: its version, else its short commit id.
std::string shownRevision(const Revision& revision);

struct UpdateCheck {
  bool hasUpdate = false;
  std::string currentVersion{};  // the recorded version, also when the check failed
  std::string latestVersion{};
  Revision current{};  // as recorded
  Revision latest{};   // as found
  std::optional<core::Error> err{};
  // Where the latest version was read. When it is a directory of a marketplace plugin's
  // repository (pathInRepo set), the update installs the skill from there.
  SkillLocation location{};
};

// Checks one installed skill against where a marketplace publishes it (findSkillInMarketplaces),
// else against its recorded source, where it is the top-level skill of its name.
// Errors (in `err`): the registry's, "skill '%s' not found", the lookup's, "技能 '%s'
// 未从市场安装，无法检查更新" (no marketplace has it and no source is recorded), and those of
// reading the latest version.
UpdateCheck checkForUpdates(const std::string& skillName, LookupRun& run);

// Checks every installed skill in name order, or only `skillName`, and reinstalls the outdated
// ones; a pinned skill is skipped unless `force`. Prints a line per step and the summary. A skill
// whose check or reinstall fails is reported on its own line and the run goes on; at the end such
// failures make the error "update failed for %d skill(s)". The registry's load error stops
// everything.
core::Status updateSkills(const std::string& skillName, bool force);

}  // namespace oz::lifecycle
