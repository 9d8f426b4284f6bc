// Where oz keeps its state (~/.oz) and where it installs skills: the companion agent's skills
// folder when the agent's home (~/.nuvolan-ai) exists, ~/.oz/skills otherwise. Every function looks
// at the file system afresh; the path functions also make sure ~/.oz exists.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace oz::state {

// $HOME; unset or empty is an error (there is no fallback to the password database).
core::Result<std::string> getHomeDir();

core::Result<std::string> getConfigDir();             // ~/.oz, created with 0755 when missing
core::Result<std::string> getConfigPath();            // ~/.oz/settings.json
core::Result<std::string> getRegistryPath();          // ~/.oz/registry.json
core::Result<std::string> getMarketplaceCachePath();  // ~/.oz/marketplace-cache.json
core::Result<std::string> getVersionCachePath();      // ~/.oz/version-cache.json
core::Result<std::string> getCheckCachePath();        // ~/.oz/check-cache.json
core::Result<std::string> getLockPath();              // ~/.oz/oz.lock

// Expands exactly the prefix "~/" to the home directory (joined and cleaned); anything else,
// including "~", "~user" and "~\\", is returned unchanged and uncleaned.
std::string expandPath(std::string_view path);

// The companion's home: the build-time directory when one was fixed, else ~/.nuvolan-ai; empty
// when the home directory is unknown.
std::string getNuvolanAiDir();
// The companion's skills folder (<home>/.config/skills) when its home is a directory, else empty.
std::string getNuvolanAiSkillsDir();
// The companion skills folder when present, else the literal "~/.oz/skills" (not expanded).
std::string GetDefaultDownloadSkillDir();
// The effective download directory for a configured value: the fallback literal "~/.oz/skills"
// gives way to the companion folder when that exists; anything else is only expanded.
std::string resolveDownloadSkillDir(std::string_view configured);

}  // namespace oz::state
