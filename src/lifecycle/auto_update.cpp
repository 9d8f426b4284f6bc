/*
 * Decides whether a scheduled update is due, runs it, and describes the same schedule for
 * diagnostics. Settings supply the switch and the interval text, which becomes seconds; the saved
 * time of the last run plus those seconds gives the next due time. The update and the doctor line
 * share that parser and that stored time, so they agree on validity and on the next due time.
 */
#include "lifecycle/auto_update.h"

#include <fmt/format.h>

#include <ctime>
#include <limits>

#include "core/clock.h"
#include "core/output.h"
#include "lifecycle/update.h"
#include "state/auto_update_state.h"
#include "state/settings.h"

namespace oz::lifecycle {

namespace {

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;

}  // namespace

std::optional<std::int64_t> parseUpdateInterval(std::string_view interval) {
  if (interval == "hourly") return kHour;
  if (interval == "daily") return kDay;
  if (interval == "weekly") return 7 * kDay;
  if (interval == "monthly") return 30 * kDay;
  // A lone "h" or "d" must stop here: the digit loop would run zero times and yield an interval of
  // 0.
  if (interval.size() < 2) return std::nullopt;
  const char unit = interval.back();
  if (unit != 'h' && unit != 'd') return std::nullopt;
  const std::int64_t scale = unit == 'h' ? kHour : kDay;
  std::int64_t count = 0;
  for (const char c : interval.substr(0, interval.size() - 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tested before the digit is added: passing means count * 10 + 9 is at most max / scale, so
    // neither the next line nor the final multiplication can overflow. "12h" goes 1, 12, then 12 *
    // 3600 = 43200.
    if (count > (std::numeric_limits<std::int64_t>::max() / scale - 9) / 10) return std::nullopt;
    count = count * 10 + (c - '0');
  }
  return count * scale;
}

core::Status autoUpdateSkills(const std::string& skillName, bool force, int jobs) {
  auto config = state::loadConfig();
  if (!config) return core::fail(config.error());
  if (!config->autoUpdate.enabled) {
    core::print("Automatic updates are disabled (autoUpdate.enabled)\n");
    return {};
  }
  auto interval = parseUpdateInterval(config->autoUpdate.interval);
  if (!interval) return core::failf("invalid autoUpdate.interval: {}", config->autoUpdate.interval);
  auto now = core::currentTime();
  if (!now) return core::fail(now.error());
  auto last = state::loadLastAutoUpdate();
  if (!last) return core::fail(last.error());
  // No stored time means due at once. Reaching the due time exactly also counts: daily after a run
  // at 1000 is refused at 87399 and runs at 87400.
  if (*last && *now < **last + *interval) {
    core::print("Automatic update not due (last run {}, next after {})\n",
                core::formatRfc3339(**last), core::formatRfc3339(**last + *interval));
    return {};
  }
  if (core::Status updated = updateSkills(skillName, force, jobs); !updated) return updated;
  // A failed save is returned as the error even though the skills were already updated.
  return state::saveLastAutoUpdate(*now);
}

std::string autoUpdateDoctorLine(const state::Config& settings) {
  if (!settings.autoUpdate.enabled) return "○ Automatic updates: disabled";
  const std::string& name = settings.autoUpdate.interval;
  auto interval = parseUpdateInterval(name);
  if (!interval) return fmt::format("✗ Automatic updates: invalid autoUpdate.interval: {}", name);
  auto last = state::loadLastAutoUpdate();
  if (!last) return fmt::format("✗ Automatic updates: {}", last.error().message);
  // The outer result was a read error; the inner optional is empty when no run was recorded.
  if (!*last)
    return fmt::format("○ Automatic updates: {}, never run; schedule 'oz update --auto'", name);
  return fmt::format("✓ Automatic updates: {}, last run {}, next after {}", name,
                     core::formatRfc3339(**last), core::formatRfc3339(**last + *interval));
}

}  // namespace oz::lifecycle
