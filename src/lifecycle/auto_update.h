// `oz update --auto`: the update run a scheduler (cron, a systemd timer) starts often, which does
// the work only when autoUpdate.enabled is on and autoUpdate.interval has passed since the last
// completed automatic run, and otherwise says why not without running git.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "lifecycle/update.h"
#include "state/settings.h"

namespace oz::lifecycle {

// Seconds in an interval: "hourly", "daily", "weekly", "monthly" (30 days), or digits followed by
// "h" or "d" ("12h", "3d"); none for anything else.
std::optional<std::int64_t> parseUpdateInterval(std::string_view interval);

// Runs updateSkills(skillName, force, jobs) when due and then records the time the run started, so
// that a scheduler firing at the same hour each day finds it due again. A run that fails or is
// interrupted is not recorded.
core::Status autoUpdateSkills(const std::string& skillName, bool force,
                              int jobs = kDefaultCheckJobs);

// The doctor's line about automatic updates under `settings`, without its line break.
std::string autoUpdateDoctorLine(const state::Config& settings);

}  // namespace oz::lifecycle
