#include "lifecycle/update.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "core/digest.h"
#include "core/files.h"
#include "core/interrupt.h"
#include "core/json.h"
#include "core/output.h"
#include "install/dispatch.h"
#include "install/place.h"
#include "install/repo_install.h"
#include "install/version.h"
#include "lifecycle/skill_lock.h"
#include "state/paths.h"
#include "state/registry.h"

namespace oz::lifecycle {

using core::Status;

bool isCommitLike(std::string_view version) {
  if (version.size() < 7 || version.size() > 40) return false;
  bool letter = false;
  for (char c : version) {
    if (c >= 'a' && c <= 'f') {
      letter = true;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return letter;
}

bool sameCommit(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  return a.size() <= b.size() ? b.starts_with(a) : a.starts_with(b);
}

bool updateAvailable(const Revision& current, const Revision& latest) {
  if (!current.version.empty() && !latest.version.empty() && !isCommitLike(current.version) &&
      !isCommitLike(latest.version)) {
    return install::compareVersions(current.version, latest.version) < 0;
  }
  if (!current.tree.empty() && !latest.tree.empty()) return current.tree != latest.tree;
  std::string commit = current.sha;
  if (commit.empty() && isCommitLike(current.version)) commit = current.version;
  if (commit.empty() || latest.sha.empty()) return false;
  return !sameCommit(commit, latest.sha);
}

std::string shownRevision(const Revision& revision) {
  if (!revision.version.empty()) return revision.version;
  // A plain directory's skill without a version has no commit either; its content digest is what
  // tells one state of it from another.
  if (revision.sha.empty() && core::isDigest(revision.tree)) {
    return revision.tree.substr(0, std::string_view("sha256:").size() + 7);
  }
  return install::shortCommit(revision.sha);
}

namespace {

// A skill installed from a local directory that is no repository: what that directory holds now,
// found as install finds it, with its content digest standing in for the tree id.
core::Result<install::LatestVersion> directoryVersion(const std::string& dir,
                                                      const std::string& skillName) {
  if (!core::isDirectory(dir)) return core::failf("no such directory: {}", dir);
  auto found = install::findRepositorySkills(dir, dir);
  if (!found) return core::fail(found.error());
  for (const formats::SkillMeta& meta : *found) {
    if (meta.name != skillName) continue;
    auto digest = core::directoryDigest(meta.Path);
    if (!digest) return core::fail(digest.error());
    return install::LatestVersion{.version = meta.version, .sha = "", .tree = *digest};
  }
  return core::failf("skill '{}' not found in {}", skillName, dir);
}

}  // namespace

UpdateCheck checkForUpdates(const std::string& skillName, const state::Skill& skill,
                            LookupRun& run) {
  UpdateCheck check;
  auto failed = [&check](core::Error error) {
    check.err = std::move(error);
    return check;
  };
  check.currentVersion = skill.version;

  auto location = findSkillInMarketplaces(skillName, skill.source, run);
  if (!location) return failed(location.error());
  check.location = *location;

  core::Result<install::LatestVersion> latest;
  const bool fromDirectory = !location->found && install::isLocalPath(skill.source) &&
                             !install::isGitRepository(skill.source);
  if (fromDirectory) {
    latest = directoryVersion(skill.source, skillName);
  } else if (location->found && !location->pathInRepo.empty()) {
    latest = getSkillVersionAt(run, *location);
  } else if (location->found) {
    latest = getLatestSkillVersionWithPath(run, location->repoURL, "");
  } else if (skill.source.empty()) {
    return failed(core::fmtError("技能 '{}' 未从市场安装，无法检查更新", skillName));
  } else {
    latest = getLatestSkillVersionWithPath(run, skill.source, skillName);
  }
  if (!latest) return failed(latest.error());

  check.latestVersion = latest->version;
  check.current = {skill.version, skill.sha, fromDirectory ? skill.digest : skill.tree};
  check.latest = {latest->version, latest->sha, latest->tree};
  check.hasUpdate = updateAvailable(check.current, check.latest);
  return check;
}

ChecksAhead::ChecksAhead(std::vector<const SkillEntry*> skills, int jobs, LookupRun& run)
    : skills_(std::move(skills)), run_(run), done_(skills_.size()) {
  // Past a few dozen, more threads only crowd the machine and the server; and the interrupt
  // handler knows only so many children.
  constexpr int kMostJobs = 32;
  jobs = std::min(jobs, kMostJobs);
  const size_t threads = jobs > 1 ? std::min(static_cast<size_t>(jobs), skills_.size()) : 0;
  for (size_t i = 0; i < threads; ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer threads, or none: take() makes what no thread has started
    }
  }
}

ChecksAhead::~ChecksAhead() {
  stopping_ = true;
  for (std::thread& worker : workers_) worker.join();
}

void ChecksAhead::work() {
  while (!stopping_ && !core::interrupted()) {
    const size_t i = next_++;
    if (i >= skills_.size()) return;
    Done done;
    {
      const core::HoldOutput hold(done.output);
      done.check = checkForUpdates(skills_[i]->first, skills_[i]->second, run_);
    }
    const std::lock_guard guard(lock_);
    done_[i] = std::move(done);
    ready_.notify_all();
  }
}

UpdateCheck ChecksAhead::take() {
  const size_t i = taken_++;
  std::optional<Done> done;
  if (workers_.empty()) {
    if (core::interrupted()) return UpdateCheck{.err = core::interruptedError()};
    return checkForUpdates(skills_[i]->first, skills_[i]->second, run_);
  }
  {
    std::unique_lock guard(lock_);
    // A check that no thread will start any more once the run is interrupted is not waited for;
    // the wait wakes now and then to see that.
    while (!done_[i]) {
      if (core::interrupted()) return UpdateCheck{.err = core::interruptedError()};
      ready_.wait_for(guard, std::chrono::milliseconds(100));
    }
    done = std::move(done_[i]);
  }
  done->output.release();
  return std::move(done->check);
}

namespace {

// The records to check, in name order: every skill or only `skillName`, pinned ones only with
// `force`. Each check reads the record as the run read it, not the registry again: with many skills
// those reads added up to more than the checks. A record changed meanwhile is caught when its
// reinstall looks again under the lock.
std::vector<const SkillEntry*> skillsToCheck(const state::Registry& registry,
                                             const std::string& skillName, bool force) {
  std::vector<const SkillEntry*> checked;
  for (const SkillEntry& entry : registry.skills) {
    if ((skillName.empty() || skillName == entry.first) && (force || !entry.second.pinned))
      checked.push_back(&entry);
  }
  return checked;
}

// A skill found at a path of a marketplace plugin's repository comes from there again, alone;
// everything else goes the way of any install of its recorded source. The record takes what the
// check found: left to itself, the install would ask the version cache, which may still hold
// what the repository was before this update.
//
// The reinstall goes ahead only while the record is still the one checked: a pin, an uninstall or
// another install made meanwhile reported success to its user and stands (`changed` says so).
Status reinstall(const std::string& name, const state::Skill& skill, const UpdateCheck& check,
                 bool& changed) {
  const install::StillWanted unchanged = [&](const state::Registry& now) {
    auto record = now.skills.find(name);
    changed = record == now.skills.end() || !state::sameRecord(record->second, skill);
    return !changed;
  };
  const std::string target = core::dirName(skill.path);
  const std::string version = shownRevision(check.latest);
  const SkillLocation& from = check.location;
  if (!from.found || from.pathInRepo.empty()) {
    return install::installSkills(skill.source, name, target, version, "", false, unchanged);
  }
  const std::string dir = state::expandPath(target);
  if (Status s = core::makeDirs(dir, 0755); !s) return s;
  // The skill still comes from the same plugin: its record keeps saying so.
  return install::installSkillFromRepo(from.at, from.pathInRepo, name, dir, version, false,
                                       skill.marketplace, skill.plugin, unchanged);
}

}  // namespace

Status updateSkills(const std::string& skillName, bool force, int jobs) {
  core::print("Updating skills...\n");
  auto registry = state::loadRegistry();
  if (!registry) return core::fail(registry.error());

  LookupRun run;
  ChecksAhead checks(skillsToCheck(*registry, skillName, force), jobs, run);
  int updated = 0, upToDate = 0, skipped = 0, failed = 0;
  // std::map walks the names in byte order.
  for (const auto& [name, skill] : registry->skills) {
    if (!skillName.empty() && skillName != name) continue;
    if (Status s = core::checkInterrupted(); !s) return s;
    if (skill.pinned && !force) {
      core::print("Skipping {} (pinned)\n", name);
      ++skipped;
      continue;
    }
    core::print("Checking {}...\n", name);
    const UpdateCheck check = checks.take();
    // Ctrl-C ends the run where it is: a failure it caused is no verdict on the skill.
    if (Status s = core::checkInterrupted(); !s) return s;
    if (check.err) {
      core::print("  ✗ Error checking updates: {}\n", check.err->message);
      ++failed;
      continue;
    }
    if (!check.hasUpdate) {
      core::print("  ✓ Up to date ({})\n", shownRevision(check.current));
      ++upToDate;
      continue;
    }
    core::print("  → Update available: {} -> {}\n", shownRevision(check.current),
                shownRevision(check.latest));
    // Hand edits would be lost without a word; --force is the user saying they may go.
    if (!force && hasLocalChanges(skill)) {
      install::reportChanged(name);
      ++skipped;
      continue;
    }
    core::print("  → Updating {}...\n", name);
    bool changed = false;
    if (Status s = reinstall(name, skill, check, changed); !s) {
      if (core::interrupted()) return core::fail(core::interruptedError());
      core::print("  ✗ Update failed: {}\n", s.error().message);
      ++failed;
      continue;
    }
    if (changed) {
      core::print("  ⚠ {} changed while updating; left as it is\n", name);
      ++skipped;
      continue;
    }
    core::print("  ✓ Updated to {}\n", shownRevision(check.latest));
    ++updated;
  }
  core::print("\nSummary: {} updated, {} up to date, {} skipped\n", updated, upToDate, skipped);
  // Scripts and schedulers learn of stale skills from the exit status, not from the text.
  if (failed > 0) return core::failf("update failed for {} skill(s)", failed);
  return {};
}

core::Result<std::vector<OutdatedSkill>> checkInstalledSkills(const std::string& skillName,
                                                              bool force, int jobs) {
  auto registry = state::loadRegistry();
  if (!registry) return core::fail(registry.error());
  // A name that matches nothing would read as "all up to date" to a script.
  if (!skillName.empty() && !registry->skills.contains(skillName)) {
    return core::failf("skill '{}' not found", skillName);
  }
  LookupRun run;
  ChecksAhead checks(skillsToCheck(*registry, skillName, force), jobs, run);
  std::vector<OutdatedSkill> results;
  for (const auto& [name, skill] : registry->skills) {
    if (!skillName.empty() && skillName != name) continue;
    if (Status s = core::checkInterrupted(); !s) return core::fail(s.error());
    OutdatedSkill& result = results.emplace_back();
    result.name = name;
    result.current = shownRevision({skill.version, skill.sha, skill.tree});
    if (skill.pinned && !force) {
      result.state = OutdatedSkill::State::Pinned;
      continue;
    }
    const UpdateCheck check = checks.take();
    if (Status s = core::checkInterrupted(); !s) return core::fail(s.error());
    if (check.err) {
      result.state = OutdatedSkill::State::Failed;
      result.error = check.err->message;
      continue;
    }
    result.current = shownRevision(check.current);
    result.latest = shownRevision(check.latest);
    result.state =
        check.hasUpdate ? OutdatedSkill::State::Outdated : OutdatedSkill::State::UpToDate;
  }
  return results;
}

namespace {

std::string_view stateName(OutdatedSkill::State state) {
  switch (state) {
    case OutdatedSkill::State::UpToDate:
      return "up-to-date";
    case OutdatedSkill::State::Outdated:
      return "outdated";
    case OutdatedSkill::State::Pinned:
      return "pinned";
    case OutdatedSkill::State::Failed:
      return "error";
  }
  return "";
}

void printOutdatedJson(const std::vector<OutdatedSkill>& results) {
  core::JsonValue list = core::JsonValue::makeArray();
  for (const OutdatedSkill& r : results) {
    core::JsonValue item = core::JsonValue::makeObject();
    item.add("name", core::JsonValue::makeString(r.name));
    item.add("current", core::JsonValue::makeString(r.current));
    item.add("latest", core::JsonValue::makeString(r.latest));
    item.add("status", core::JsonValue::makeString(std::string(stateName(r.state))));
    if (r.state == OutdatedSkill::State::Failed) {
      item.add("error", core::JsonValue::makeString(r.error));
    }
    list.push(std::move(item));
  }
  core::printJsonDocument(list);
}

void printOutdatedLine(const OutdatedSkill& r) {
  switch (r.state) {
    case OutdatedSkill::State::UpToDate:
      core::print("  {}: up to date ({})\n", r.name, r.current);
      break;
    case OutdatedSkill::State::Outdated:
      core::print("  {}: {} -> {}\n", r.name, r.current, r.latest);
      break;
    case OutdatedSkill::State::Pinned:
      core::print("  {}: pinned ({})\n", r.name, r.current);
      break;
    case OutdatedSkill::State::Failed:
      core::print("  ✗ {}: {}\n", r.name, r.error);
      break;
  }
}

}  // namespace

Status outdatedSkills(const std::string& skillName, bool force, bool exitCode, bool json,
                      int jobs) {
  auto results = checkInstalledSkills(skillName, force, jobs);
  if (!results) return core::fail(results.error());
  if (json) printOutdatedJson(*results);
  int failed = 0, outdated = 0;
  for (const OutdatedSkill& r : *results) {
    if (!json) printOutdatedLine(r);
    failed += r.state == OutdatedSkill::State::Failed ? 1 : 0;
    outdated += r.state == OutdatedSkill::State::Outdated ? 1 : 0;
  }
  if (failed > 0) return core::failf("update check failed for {} skill(s)", failed);
  if (exitCode && outdated > 0) return core::exitWith(2);
  return {};
}

}  // namespace oz::lifecycle
