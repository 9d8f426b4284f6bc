// ~/.oz/auto-update.json: when the last automatic update completed. Kept apart from the settings
// so that recording a run never rewrites a file the user edits by hand.
#pragma once

#include <ctime>
#include <optional>

#include "core/error.h"

namespace oz::state {

// The time of the last completed automatic update; none when it never ran (no file, or no time
// in it). A damaged file is an error.
core::Result<std::optional<std::time_t>> loadLastAutoUpdate();

// Records `when` under the state lock, replacing the file at once (never half-written) and
// keeping members it does not know. A file that cannot be read is left as it is: its error.
core::Status saveLastAutoUpdate(std::time_t when);

}  // namespace oz::state
