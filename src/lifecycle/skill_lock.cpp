/*
 * Carries the set of installed skills into a lock and back, and compares skill directories with
 * their recorded digests. lockSkills copies registry records into lock entries. restoreFromLock
 * goes the other way: it vets an entry, judges what stands at its place in the target, and only
 * then lets restoreOne fetch, stage, check, swap in and record it. A failed entry is reported and
 * counted while the rest go on, but an interrupt ends the run. The digest that restoreOne records
 * is the one hasLocalChanges and verifySkills later measure the directory against.
 */
#include "lifecycle/skill_lock.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "agents/deploy.h"
#include "core/copy.h"
#include "core/digest.h"
#include "core/files.h"
#include "core/interrupt.h"
#include "core/json.h"
#include "core/names.h"
#include "core/output.h"
#include "formats/lock_file.h"
#include "install/checkout.h"
#include "install/dispatch.h"
#include "install/place.h"
#include "install/version.h"
#include "marketplace/plugin_skills.h"

namespace oz::lifecycle {

using core::Status;

namespace {

// Accepts either case, and also an empty text, so the caller checks the length itself.
bool isHex(std::string_view text) {
  return std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Changes only A to F, which is enough for an id that passed isHex: 'C' is 67, and 67 - 65 + 97
// gives 99, 'c'. Commits are compared as text, so an id in capitals would otherwise never equal a
// recorded one.
std::string lowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// What makes an entry unusable before anything is fetched; empty when it is usable.
std::string entryProblem(const std::string& name, const formats::LockedSkill& entry) {
  // The name comes first because it becomes part of the paths of both the staging directory and
  // the destination.
  if (Status s = core::checkSkillName(name); !s) return s.error().message;
  if (entry.source.empty()) return "no source";
  if (entry.commit.size() != 40 || !isHex(entry.commit)) {
    return fmt::format("commit '{}' is not a full commit id", entry.commit);
  }
  if (!core::isDigest(entry.digest)) return fmt::format("digest '{}' is not sha256", entry.digest);
  const std::string clean = core::cleanPath(entry.subpath.empty() ? "." : entry.subpath);
  // The slash in "../" matters: a directory called "..notes" inside the repository passes, while
  // ".." and "../notes" are refused.
  if (clean.starts_with('/') || clean == ".." || clean.starts_with("../")) {
    return fmt::format("subpath '{}' leaves the repository", entry.subpath);
  }
  return "";
}

// Fetches, stages, checks and puts in place one entry; returns the problem to report, empty when
// it was restored and recorded.
std::string restoreOne(const std::string& name, const formats::LockedSkill& entry,
                       const std::string& target) {
  // The lowered form is what gets recorded, so that a later restore of the same lock finds the
  // commit equal and leaves the skill alone.
  const std::string commit = lowerCase(entry.commit);
  auto clone = core::TempDir::create("skills-restore-");
  if (!clone) return clone.error().message;
  core::print("Restoring {} from {} ({})...\n", name, entry.source, install::shortCommit(commit));
  const install::RepoAt at{.repository = entry.source, .ref = entry.ref, .commit = commit};
  if (Status s = install::checkoutRepo(at, clone->path()); !s) {
    return core::wrap("failed to clone repository", s.error()).message;
  }
  const std::string subpath = entry.subpath.empty() ? "." : entry.subpath;
  auto dir = marketplace::skillDirInClone(clone->path(), subpath);
  if (!dir) return fmt::format("subpath '{}' not found in the repository", subpath);
  // The repository itself is the skill: its git metadata is no part of it.
  if (core::isInside(*dir, clone->path())) {
    // Done before the size check and the copy, so that the metadata counts towards neither the
    // size nor the digest.
    if (Status s = core::removeAll(core::joinPath(clone->path(), ".git")); !s) {
      return s.error().message;
    }
  }
  if (Status s = core::checkSkillSize(*dir, name); !s) return s.error().message;
  auto staged = core::TempDir::createIn(target, "." + name + ".restore-", 0755);
  if (!staged) return staged.error().message;
  if (Status s = core::copyDirRecursive(*dir, staged->path()); !s) {
    return core::wrap("failed to copy skill files", s.error()).message;
  }
  // Taken from the staged copy rather than the clone: what is compared with the lock is the very
  // set of files about to be swapped in. On a mismatch the function returns with the destination
  // untouched.
  auto found = core::directoryDigest(staged->path());
  if (!found) return found.error().message;
  if (*found != entry.digest) {
    return fmt::format("content does not match the lock (expected {}, found {})", entry.digest,
                       *found);
  }
  const std::string dest = core::joinPath(target, name);
  // From the swap until the record is saved (and deployed) no signal is acted on: new files never
  // stand under an old record.
  core::HoldInterrupts swapping;
  if (Status s = core::replaceEntry(staged->path(), dest); !s) return s.error().message;

  Status saved = state::updateRegistry([&](state::Registry& registry) -> Status {
    // Creates an empty record when the name is new, so a first install and a replacement take the
    // same path; `before` is then empty as well.
    state::Skill& skill = registry.skills[name];
    const state::Skill before = skill;
    const std::string now = state::currentTimestamp();
    // The install time survives a restore in the same place. A skill recorded at /a/pdf and now
    // restored to /b/pdf counts as newly installed there.
    if (skill.installedAt.empty() || skill.path != dest) skill.installedAt = now;
    skill.source = entry.source;
    skill.path = dest;
    skill.version = entry.version;
    skill.sha = install::shortCommit(commit);
    skill.pinned = entry.pinned;
    skill.enabled = true;
    skill.updatedAt = now;
    skill.commit = commit;
    skill.ref = entry.ref;
    skill.subpath = subpath;
    skill.marketplace = entry.marketplace;
    skill.plugin = entry.plugin;
    skill.digest = *found;
    // Comes after the fields above are set, since it is handed the new record along with the
    // former one.
    agents::deployToEnabledAgents(name, skill, before);
    return {};
  });
  if (!saved) return saved.error().message;
  return "";
}

}  // namespace

bool hasLocalChanges(const state::Skill& skill) {
  if (skill.digest.empty() || !core::isDirectory(skill.path)) return false;
  auto now = core::directoryDigest(skill.path);
  // A directory whose digest cannot be computed counts as changed, so an update without --force
  // keeps its hands off it.
  return !now || *now != skill.digest;
}

Status lockSkills(const std::string& output) {
  auto registry = state::loadRegistry();
  if (!registry) return core::fail(registry.error());
  formats::LockFile lock{.lockVersion = formats::kLockVersion};
  for (const auto& [name, skill] : registry->skills) {
    if (skill.commit.empty() || skill.digest.empty()) {
      return core::failf("cannot lock {}: reinstall it first (oz update {} --force)", name, name);
    }
    // The path and the timestamps stay out: the lock says what to install, and the target given to
    // the restore says where.
    lock.skills[name] = {.source = skill.source,
                         .ref = skill.ref,
                         .commit = skill.commit,
                         .subpath = skill.subpath,
                         .version = skill.version,
                         .digest = skill.digest,
                         .marketplace = skill.marketplace,
                         .plugin = skill.plugin,
                         .pinned = skill.pinned};
  }
  if (output == "-") {
    // The lock alone, so that standard output can be piped or redirected as the file.
    const std::string text = formats::encodeLockFile(lock);
    // A write may only fill the buffer, so a full disk or a closed pipe can first show in the
    // flush; both results are needed.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
      return core::fail(core::osError("write", "standard output", errno));
    }
    return {};
  }
  const std::string path = output.empty() ? "oz.lock.json" : output;
  if (Status s = core::writeFileAtomic(path, formats::encodeLockFile(lock)); !s) return s;
  core::print("Locked {} skill(s) in {}\n", lock.skills.size(), path);
  return {};
}

Status restoreFromLock(const std::string& lockPath, const std::string& target, bool force) {
  auto text = core::readFile(lockPath);
  if (!text) return core::fail(text.error());
  auto lock = formats::decodeLockFile(*text);
  if (!lock)
    return core::fail(core::wrap(fmt::format("invalid lock file {}", lockPath), lock.error()));
  // Every entry is judged against this one snapshot. Restores made in the loop do not show in it,
  // which does not matter because the lock holds each name once.
  auto registry = state::loadRegistry();
  if (!registry) return core::fail(registry.error());
  auto dir = install::settleTarget(target);
  if (!dir) return core::fail(dir.error());

  int failed = 0;
  for (const auto& [name, entry] : lock->skills) {
    if (Status s = core::checkInterrupted(); !s) return s;
    std::string problem = entryProblem(name, entry);
    if (problem.empty()) {
      // What counts is the skill's place in this target, not a copy recorded elsewhere.
      const std::string dest = core::joinPath(*dir, name);
      // In the cases below `continue` goes on to the next entry, while `break` only leaves the
      // switch and so leads to restoreOne. NotOurs counts as a failure even with `force`; a
      // skipped Changed does not, so the run can still succeed.
      switch (install::judgePlace(dest, name, *registry)) {
        case install::Place::NotOurs:
          install::reportNotOurs(name);
          ++failed;
          continue;
        case install::Place::Changed:
          if (force) break;
          install::reportChanged(name);
          continue;
        case install::Place::Ours: {
          // A recorded digest was just found to match the directory; only older records need a
          // look at the content.
          const state::Skill& installed = registry->skills.at(name);
          const bool sameContent = installed.digest.empty()
                                       ? core::directoryDigest(dest) == entry.digest
                                       : installed.digest == entry.digest;
          // Both must match: two commits can hold the same content for a skill, and then it is
          // restored so that its record names the locked commit.
          if (installed.commit == lowerCase(entry.commit) && sameContent) {
            core::print("  ✓ {} unchanged\n", name);
            continue;
          }
          break;
        }
        case install::Place::Free:
          break;
      }
      problem = restoreOne(name, entry, *dir);
      // Asked before the problem is reported, so that a fetch cut short by Ctrl-C ends the run
      // instead of counting as a failed skill.
      if (core::interrupted()) return core::fail(core::interruptedError());
    }
    if (!problem.empty()) {
      core::print("  ✗ {}: {}\n", name, problem);
      ++failed;
      continue;
    }
    core::print("  ✓ {} restored\n", name);
  }
  if (failed > 0) return core::failf("restore failed for {} skill(s)", failed);
  return {};
}

Status verifySkills(const std::string& name, bool json) {
  auto registry = state::loadRegistry();
  if (!registry) return core::fail(registry.error());
  // Without this the loop would match nothing and a mistyped name would pass as verified.
  if (!name.empty() && !registry->skills.contains(name)) {
    return core::failf("skill '{}' not found", name);
  }
  int bad = 0;
  core::JsonValue list = core::JsonValue::makeArray();
  for (const auto& [skillName, skill] : registry->skills) {
    if (!name.empty() && skillName != name) continue;
    std::string_view state = "ok";
    std::string unsafe;
    // The order decides the status: a skill with neither directory nor digest is missing, not
    // unrecorded, and one without a digest is not searched for unsafe entries.
    if (!core::isDirectory(skill.path)) {
      state = "missing";
    } else if (skill.digest.empty()) {
      state = "unrecorded";
    } else if (auto found = core::findUnsafeEntry(skill.path); found && *found) {
      // The digest keeps to bytes and links; modes and kinds that make the skill unsafe are not
      // what was installed either.
      state = "modified";
      // Shown only in the plain listing; the JSON item says just "modified".
      unsafe = fmt::format("{} {}", (*found)->path, (*found)->problem);
    } else if (core::directoryDigest(skill.path) != skill.digest) {
      state = "modified";
    }
    // An unrecorded skill is reported but does not make the command fail.
    if (state == "missing" || state == "modified") ++bad;
    if (json) {
      core::JsonValue item = core::JsonValue::makeObject();
      item.add("name", core::JsonValue::makeString(skillName));
      item.add("status", core::JsonValue::makeString(std::string(state)));
      list.push(std::move(item));
    } else if (state == "ok") {
      core::print("  ✓ {}\n", skillName);
    } else if (state == "unrecorded") {
      core::print("  ○ {}: no digest recorded\n", skillName);
    } else if (!unsafe.empty()) {
      core::print("  ✗ {}: {} ({})\n", skillName, state, unsafe);
    } else {
      core::print("  ✗ {}: {}\n", skillName, state);
    }
  }
  // Printed before the failure is returned, so a script gets the whole list along with the error.
  if (json) core::printJsonDocument(list);
  if (bad > 0) return core::failf("verify failed for {} skill(s)", bad);
  return {};
}

}  // namespace oz::lifecycle
