// `oz config get/set/list/reset`: show and change ~/.oz/settings.json from the command line.
// Settings are addressed as section.member with names matched exactly; output goes to stdout.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace oz::state {

// Removes one pair of matching outer quotes, double or single; anything else is kept as it is.
std::string unwrapQuotes(std::string_view value);

// Prints one setting, a section or the marketplace list as JSON; an empty key lists everything.
core::Status getConfig(const std::string& key);
core::Status setConfig(const std::string& key, const std::string& value);
core::Status listConfig();
// Everything back to the defaults except the configured marketplaces, which the user would
// otherwise have to add again one by one. Works on a damaged settings file, which it replaces.
core::Status resetConfig();

}  // namespace oz::state
