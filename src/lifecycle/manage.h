// The commands that look after installed skills without going to any repository: list them,
// uninstall one (its directory and its registry record), and pin or unpin one so that updates
// leave it alone.
#pragma once

#include <string>

#include "core/error.h"

namespace oz::lifecycle {

// Prints every registry record, in name order.
core::Status listSkills();
// The same records as one JSON array, by name: each record's fields as the registry holds them,
// after "name".
core::Status listSkillsJson();
// Removes the skill's directory (the recorded path, taken literally) and then its record.
core::Status uninstallSkill(const std::string& name);
// Pins the skill. A `version` other than the recorded one is installed first, as `install
// --version` installs it (from the marketplace plugin that provides the skill, else from its
// recorded source), and a failure there is returned with nothing pinned. The line names the
// version then recorded, or the installed commit when there is none. With `unpin`, clears the pin
// and keeps the version.
core::Status pinSkill(const std::string& name, const std::string& version, bool unpin);

}  // namespace oz::lifecycle
