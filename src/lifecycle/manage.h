// The commands that look after installed skills without going to any repository: list them,
// uninstall one (its directory and its registry record), and pin or unpin one so that updates
// leave it alone.
#pragma once

#include <string>

#include "core/error.h"

namespace oz::lifecycle {

// Prints every registry record, in name order.
core::Status listSkills();
// Removes the skill's directory (the recorded path, taken literally) and then its record.
core::Status uninstallSkill(const std::string& name);
// Pins the skill, to `version` when that is not empty; with `unpin`, clears the pin and the
// recorded version instead.
core::Status pinSkill(const std::string& name, const std::string& version, bool unpin);

}  // namespace oz::lifecycle
