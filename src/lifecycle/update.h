// `oz update`: find out which installed skills have a newer version where they came from, and
// reinstall those, leaving pinned skills alone unless forced.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/output.h"
#include "lifecycle/update_lookup.h"
#include "state/registry.h"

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
// `skill` is its record as the run read it. Errors (in `err`): the lookup's, "技能 '%s'
// 未从市场安装，无法检查更新" (no marketplace has it and no source is recorded), and those of
// reading the latest version.
UpdateCheck checkForUpdates(const std::string& skillName, const state::Skill& skill,
                            LookupRun& run);

// An installed skill to check: its name and its record, owned by the caller's registry.
using SkillEntry = std::pair<const std::string, state::Skill>;

// How many checks run at once unless the user says otherwise: a check mostly waits on git and the
// network, not on this machine.
inline constexpr int kDefaultCheckJobs = 8;

// The checks of the skills in `skills`, made ahead on up to `jobs` threads while the caller takes
// them one by one in that order. take() hands over the next check, waiting for it if need be,
// and then shows what that check printed (a retry, say), which was held until its turn; so the
// output is the same as if the checks had run one after another. With one job each check is made
// on the calling thread when it is taken. Once the caller is interrupted no further check starts,
// and take() gives the error "interrupted". Leaving waits for the checks under way.
class ChecksAhead {
 public:
  ChecksAhead(std::vector<const SkillEntry*> skills, int jobs, LookupRun& run);
  ~ChecksAhead();
  ChecksAhead(const ChecksAhead&) = delete;
  ChecksAhead& operator=(const ChecksAhead&) = delete;

  UpdateCheck take();

 private:
  struct Done {
    UpdateCheck check;
    core::HeldOutput output;
  };
  void work();

  std::vector<const SkillEntry*> skills_;
  LookupRun& run_;
  std::vector<std::optional<Done>> done_;
  size_t taken_ = 0;
  std::atomic<size_t> next_ = 0;
  std::atomic<bool> stopping_ = false;
  std::mutex lock_;
  std::condition_variable ready_;
  std::vector<std::thread> workers_;
};

// Checks every installed skill in name order, or only `skillName`, and reinstalls the outdated
// ones; a pinned skill is skipped unless `force`. Up to `jobs` checks run at once; the
// reinstalls run one after another, each in its turn. Prints a line per step and the summary. A
// skill whose check or reinstall fails is reported on its own line and the run goes on; at the end
// such failures make the error "update failed for %d skill(s)". The registry's load error stops
// everything.
core::Status updateSkills(const std::string& skillName, bool force, int jobs = kDefaultCheckJobs);

// What the update check says of one installed skill, as `oz outdated` reports it.
struct OutdatedSkill {
  enum class State { UpToDate, Outdated, Pinned, Failed };
  std::string name{};
  State state = State::UpToDate;
  std::string current{};  // the installed revision as the update lines show it
  std::string latest{};   // empty when not checked (pinned) or when the check failed
  std::string error{};    // the check's error message when it failed
};

// The update check of every installed skill in name order, or only `skillName`, exactly as
// updateSkills makes it (a pinned skill is left unchecked unless `force`; up to `jobs` at once),
// without installing
// anything or writing the registry. Errors: the registry's, "skill '%s' not found" for a
// `skillName` that is not installed, and an interruption.
core::Result<std::vector<OutdatedSkill>> checkInstalledSkills(const std::string& skillName,
                                                              bool force,
                                                              int jobs = kDefaultCheckJobs);

// `oz outdated` and `oz update --dry-run`: checkInstalledSkills with one line per skill. A failed
// check makes the error "update check failed for %d skill(s)"; otherwise, with `exitCode`, an
// outdated skill ends the run with exit status 2. With `json`, the lines are one JSON array of
// {"name", "current", "latest", "status"} ("up-to-date", "outdated", "pinned" or "error", with
// "error" then holding the message); the exit statuses stay.
core::Status outdatedSkills(const std::string& skillName, bool force, bool exitCode,
                            bool json = false, int jobs = kDefaultCheckJobs);

}  // namespace oz::lifecycle
