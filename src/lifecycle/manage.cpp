#include "lifecycle/manage.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <string_view>

#include "agents/deploy.h"
#include "core/files.h"
#include "core/json.h"
#include "core/output.h"
#include "install/dispatch.h"
#include "install/repo_install.h"
#include "install/version.h"
#include "lifecycle/update_lookup.h"
#include "state/lock.h"
#include "state/paths.h"
#include "state/registry.h"

namespace oz::lifecycle {

using core::Status;

Status listSkills() {
  auto registry = state::loadRegistry();
  if (!registry) return core::fail(registry.error());
  if (registry->skills.empty()) {
    core::print("No skills installed\n");
    return {};
  }
  // Standard output flushes every line; a listing is not progress, so it goes out in large writes
  // (not one: a buffer the size of a long listing costs more to fill than the writes it saves).
  constexpr size_t kWriteSize = 64 * 1024;
  fmt::memory_buffer out;
  out.reserve(kWriteSize + 4096);
  // Past the line-buffered stream, which would cut each piece at its lines.
  auto write = [&] {
    std::fflush(stdout);
    (void)core::writeAll(STDOUT_FILENO, std::string_view(out.data(), out.size()), "stdout");
    out.clear();
  };
  core::printTo(out, "Installed Skills:\n{}\n", std::string(60, '-'));
  for (const auto& [name, skill] : registry->skills) {
    core::printTo(out, "  {}{}\n", name, skill.pinned ? " [pinned]" : "");
    core::printTo(out, "    Source: {}\n", skill.source);
    core::printTo(out, "    Path: {}\n", skill.path);
    if (!skill.version.empty()) core::printTo(out, "    Version: {}\n", skill.version);
    core::printTo(out, "\n");
    if (out.size() >= kWriteSize) write();
  }
  write();
  return {};
}

Status listSkillsJson() {
  auto registry = state::loadRegistry();
  if (!registry) return core::fail(registry.error());
  core::JsonValue list = core::JsonValue::makeArray();
  for (const auto& [name, skill] : registry->skills) {
    core::JsonValue item = core::JsonValue::makeObject();
    item.add("name", core::JsonValue::makeString(name));
    for (core::JsonMember& field : state::toJson(skill).members) {
      // A member of that name kept from a newer registry must not make the key ambiguous.
      if (field.key != "name") item.members.push_back(std::move(field));
    }
    list.push(std::move(item));
  }
  core::printJsonDocument(list);
  return {};
}

Status uninstallSkill(const std::string& name) {
  core::print("Uninstalling: {}\n", name);
  // The record goes first: once it is gone no update can bring the skill back, and files that
  // cannot be removed are then only clutter, not a skill that is half there. The lock is held to
  // the end, so that a run that installs the name again after this one cannot lose its files to it.
  auto lock = state::acquireStateLock();
  if (!lock) return core::fail(lock.error());
  state::Skill removed;
  Status done = state::updateRegistry([&](state::Registry& registry) -> Status {
    auto found = registry.skills.find(name);
    if (found == registry.skills.end()) return core::failf("skill '{}' not found", name);
    const std::string& path = found->second.path;
    // Relative to a directory nobody remembers: removing it from here could hit anything.
    if (!path.empty() && !path.starts_with('/')) {
      return core::failf("recorded path {} is relative; remove it by hand", path);
    }
    removed = std::move(found->second);
    registry.skills.erase(found);
    return {};
  });
  if (!done) return done;
  // Copies a killed run made but never recorded go with the skill as well.
  if (auto config = state::loadConfig()) {
    agents::adoptDeployments(name, removed, agents::enabledAgents(*config));
  }
  agents::undeploySkill(removed);
  // Anything at the skill's place counts, so that a link left dangling there is cleaned up too;
  // removing a link never touches what it points to.
  const std::string& path = removed.path;
  if (!path.empty() && core::entryExists(path)) {
    if (Status gone = core::removeAll(path); !gone) {
      core::print("  ⚠ could not remove {}: {}\n", path, gone.error().message);
    } else {
      core::print("Removed files: {}\n", path);
    }
  }
  core::print("✓ Uninstalled {}\n", name);
  return {};
}

namespace {

// The tag or branch `version` of the skill, from where update would look for it: the directory of
// the marketplace plugin that provides it, else the repository it was installed from.
Status installVersion(const std::string& name, const state::Skill& skill,
                      const std::string& version) {
  LookupRun run;
  auto location = findSkillInMarketplaces(name, skill.source, run);
  if (!location) return core::fail(location.error());
  const std::string target = state::expandPath(core::dirName(skill.path));
  if (location->found && !location->pathInRepo.empty()) {
    if (Status s = core::makeDirs(target, 0755); !s) return s;
    return install::installSkillFromRepo(location->at, location->pathInRepo, name, target, version,
                                         true, skill.marketplace, skill.plugin);
  }
  if (skill.source.empty()) {
    return core::failf("cannot install version {} of {}: no source is recorded", version, name);
  }
  return install::installSkills(skill.source, name, target, version, "", true);
}

}  // namespace

Status pinSkill(const std::string& name, const std::string& version, bool unpin) {
  core::print("Pinning skill: {}\n", name);
  auto registry = state::loadRegistry();
  if (!registry) return core::fail(registry.error());
  auto found = registry->skills.find(name);
  if (found == registry->skills.end()) return core::failf("skill '{}' not found", name);
  // A pin records what is installed: a version that is not installed yet is installed first, so
  // that the record never names a version over another one's files.
  if (!unpin && !version.empty() && version != found->second.version) {
    if (Status s = installVersion(name, found->second, version); !s) return s;
  }

  std::string pinned;
  Status done = state::updateRegistry([&](state::Registry& current) -> Status {
    auto record = current.skills.find(name);
    if (record == current.skills.end()) return core::failf("skill '{}' not found", name);
    state::Skill& skill = record->second;
    skill.pinned = !unpin;
    pinned = skill.version.empty() ? install::shortCommit(skill.sha) : skill.version;
    return {};
  });
  // Said only once the registry is saved: a save that fails must not follow a success line.
  if (!done) return done;
  if (unpin) {
    core::print("✓ Unpinned {}\n", name);
  } else {
    core::print("✓ Pinned {} to version {}\n", name, pinned);
  }
  return {};
}

}  // namespace oz::lifecycle
