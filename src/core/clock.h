// Wall-clock time as oz writes and reads it: RFC 3339 in UTC with whole seconds ("...Z"). The
// clock can be fixed through the environment variable OZ_NOW, so that whatever depends on the
// time of day (an automatic update being due) can be shown and tested at a chosen moment.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace oz::core {

// OZ_NOW when set (failing with "invalid OZ_NOW: %s" when it is not RFC 3339), else the clock.
Result<std::time_t> currentTime();

// A wait oz makes on its own (before a retry, for a stopped git to clean up): `usual`, or the whole
// number of milliseconds in the environment variable `name` when it holds one. Tests shorten the
// waits this way (OZ_RETRY_WAIT_MS, OZ_STOP_GRACE_MS) instead of sleeping through them.
std::chrono::milliseconds waitSetting(const char* name, std::chrono::milliseconds usual);

std::string formatRfc3339(std::time_t when);
// "2026-01-02T03:04:05Z", or with a fraction of a second and/or an offset such as "+02:00".
std::optional<std::time_t> parseRfc3339(std::string_view text);

}  // namespace oz::core
