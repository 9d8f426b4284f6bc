#include "lifecycle/doctor.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "agents/agent_commands.h"
#include "core/files.h"
#include "core/git.h"
#include "core/output.h"
#include "lifecycle/auto_update.h"
#include "state/paths.h"
#include "state/registry.h"
#include "state/settings.h"

namespace oz::lifecycle {

namespace {

// What the checks have read so far; a later check looks at what an earlier one loaded instead of
// reading it again.
struct Findings {
  core::Result<state::Config> config;
  core::Result<state::Registry> registry;
};

// A broken file is repaired by hand, so its line says which file it is.
void printFileOf(core::Result<std::string> (*pathOf)()) {
  if (auto path = pathOf()) core::print("  → {}\n", *path);
}

void checkConfig(const Findings& found) {
  if (found.config) {
    core::print("✓ Config loaded: {}\n", found.config->version);
  } else {
    core::print("✗ Config error: {}\n", found.config.error().message);
    printFileOf(state::getConfigPath);
  }
}

void checkRegistry(const Findings& found) {
  if (found.registry) {
    core::print("✓ Registry loaded: {} skills\n", found.registry->skills.size());
  } else {
    core::print("✗ Registry error: {}\n", found.registry.error().message);
    printFileOf(state::getRegistryPath);
  }
}

void checkSkillsDirectory(const Findings& found) {
  // Damaged settings still leave a directory worth looking at: the default one, which is where
  // oz installs once the settings file is repaired or removed. The error line above already says
  // the settings could not be read.
  const std::string skillsDir =
      state::resolveDownloadSkillDir(found.config ? *found.config : state::defaultConfig());
  if (core::fileExists(skillsDir)) {
    core::print("✓ Skills directory exists: {}\n", skillsDir);
  } else {
    core::print("○ Skills directory not found: {}\n", skillsDir);
  }
}

void checkGit(const Findings&) {
  if (core::gitVersionCheck()) {
    core::print("✓ Git installed\n");
  } else {
    core::print("✗ Git not found\n");
  }
}

// A skill directory deleted or emptied by hand still has its record, so list and update would go
// on describing a skill that is not there.
void checkInstalledSkills(const Findings& found) {
  if (!found.registry) return;
  bool allPresent = true;
  for (const auto& [name, skill] : found.registry->skills) {
    std::optional<std::string> problem;
    if (skill.path.empty() || !core::fileExists(skill.path)) {
      problem = "missing: " + skill.path;
    } else if (!core::fileExists(core::joinPath(skill.path, "SKILL.md"))) {
      problem = "no SKILL.md in " + skill.path;
    }
    if (problem) {
      core::print("✗ Installed skill {}: {}\n", name, *problem);
      allPresent = false;
    }
  }
  if (allPresent) {
    core::print("✓ Installed skills present: {}\n", found.registry->skills.size());
  }
}

void checkAutoUpdate(const Findings& found) {
  core::print("{}\n", autoUpdateDoctorLine(found.config ? *found.config : state::defaultConfig()));
}

void checkAgents(const Findings& found) {
  if (!found.config || !found.registry) return;
  for (const std::string& line : agents::agentDoctorLines(*found.config, *found.registry)) {
    core::print("{}\n", line);
  }
}

// In the order the lines appear; a new check goes in as one more entry.
constexpr void (*kChecks[])(const Findings&) = {
    checkConfig,          checkRegistry,   checkSkillsDirectory, checkGit,
    checkInstalledSkills, checkAutoUpdate, checkAgents,
};

}  // namespace

core::Status doctorCheck() {
  const std::string rule(40, '-');
  core::print("Running diagnostics...\n{}\n", rule);
  // Both are read before the first line so that every check sees the same state.
  const Findings found{state::loadConfig(), state::loadRegistry()};
  for (auto check : kChecks) check(found);
  core::print("{}\nDiagnostics complete\n", rule);
  return {};
}

}  // namespace oz::lifecycle
