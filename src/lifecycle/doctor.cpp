#include "lifecycle/doctor.h"

#include <fmt/format.h>

#include <string>

#include "core/files.h"
#include "core/git.h"
#include "lifecycle/auto_update.h"
#include "state/registry.h"
#include "state/settings.h"

namespace oz::lifecycle {

core::Status doctorCheck() {
  const std::string rule(40, '-');
  fmt::print("Running diagnostics...\n{}\n", rule);

  auto config = state::loadConfig();
  if (config) {
    fmt::print("✓ Config loaded: {}\n", config->version);
  } else {
    fmt::print("✗ Config error: {}\n", config.error().message);
  }

  if (auto registry = state::loadRegistry()) {
    fmt::print("✓ Registry loaded: {} skills\n", registry->skills.size());
  } else {
    fmt::print("✗ Registry error: {}\n", registry.error().message);
  }

  // Damaged settings still leave a directory worth looking at: the default one, which is where
  // oz installs once the settings file is repaired or removed. The error line above already says
  // the settings could not be read.
  const std::string skillsDir =
      state::resolveDownloadSkillDir(config ? *config : state::defaultConfig());
  if (core::fileExists(skillsDir)) {
    fmt::print("✓ Skills directory exists: {}\n", skillsDir);
  } else {
    fmt::print("○ Skills directory not found: {}\n", skillsDir);
  }

  if (core::gitVersionCheck()) {
    fmt::print("✓ Git installed\n");
  } else {
    fmt::print("✗ Git not found\n");
  }

  fmt::print("{}\n", autoUpdateDoctorLine());

  fmt::print("{}\nDiagnostics complete\n", rule);
  return {};
}

}  // namespace oz::lifecycle
