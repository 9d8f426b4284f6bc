#include "lifecycle/manage.h"

#include <fmt/format.h>

#include "core/files.h"
#include "state/registry.h"

namespace oz::lifecycle {

using core::Status;

Status listSkills() {
  auto registry = state::loadRegistry();
  if (!registry) return core::fail(registry.error());
  if (registry->skills.empty()) {
    fmt::print("No skills installed\n");
    return {};
  }
  fmt::print("Installed Skills:\n{}\n", std::string(60, '-'));
  for (const auto& [name, skill] : registry->skills) {
    fmt::print("  {}{}\n", name, skill.pinned ? " [pinned]" : "");
    fmt::print("    Source: {}\n", skill.source);
    fmt::print("    Path: {}\n", skill.path);
    if (!skill.version.empty()) fmt::print("    Version: {}\n", skill.version);
    fmt::print("\n");
  }
  return {};
}

Status uninstallSkill(const std::string& name) {
  fmt::print("Uninstalling: {}\n", name);
  Status done = state::updateRegistry([&](state::Registry& registry) -> Status {
    auto found = registry.skills.find(name);
    if (found == registry.skills.end()) return core::failf("skill '{}' not found", name);
    const std::string& path = found->second.path;
    // Relative to a directory nobody remembers: removing it from here could hit anything.
    if (!path.empty() && !path.starts_with('/')) {
      return core::failf("recorded path {} is relative; remove it by hand", path);
    }
    // Anything at the skill's place counts, so that a link left dangling there is cleaned up too;
    // removing a link never touches what it points to.
    if (!path.empty() && core::entryExists(path)) {
      if (Status removed = core::removeAll(path); !removed) {
        return core::fail(core::wrap("failed to remove skill files", removed.error()));
      }
      fmt::print("Removed files: {}\n", path);
    }
    registry.skills.erase(found);
    return {};
  });
  if (!done) return done;
  fmt::print("✓ Uninstalled {}\n", name);
  return {};
}

Status pinSkill(const std::string& name, const std::string& version, bool unpin) {
  fmt::print("Pinning skill: {}\n", name);
  Status done = state::updateRegistry([&](state::Registry& registry) -> Status {
    auto found = registry.skills.find(name);
    if (found == registry.skills.end()) return core::failf("skill '{}' not found", name);
    state::Skill& skill = found->second;
    if (unpin) {
      skill.pinned = false;
      skill.version.clear();
    } else {
      skill.pinned = true;
      if (!version.empty()) skill.version = version;
    }
    return {};
  });
  // Said only once the registry is saved: a save that fails must not follow a success line.
  if (!done) return done;
  if (unpin) {
    fmt::print("✓ Unpinned {}\n", name);
  } else {
    fmt::print("✓ Pinned {} to version {}\n", name, version);
  }
  return {};
}

}  // namespace oz::lifecycle
