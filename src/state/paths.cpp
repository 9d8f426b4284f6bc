/*
 * Builds the paths of the state files from $HOME and picks the directory that skills are installed
 * to. Each state file path goes through getConfigDir, so a caller can open or write the file
 * without creating its directory first, and a missing $HOME comes back as an error. The companion
 * lookups report "not there" as an empty string instead, which the download directory functions
 * turn into the fallback.
 */
#include "state/paths.h"

#include <sys/stat.h>

#include <cstdlib>

#include "core/build_info.h"
#include "core/files.h"

namespace oz::state {

using core::Result;

namespace {

// Kept unexpanded because resolveDownloadSkillDir compares it as text with the configured value.
constexpr std::string_view kFallbackDownloadDir = "~/.oz/skills";

Result<std::string> stateFile(std::string_view name) {
  auto dir = getConfigDir();
  if (!dir) return core::fail(dir.error());
  return core::joinPath(*dir, name);
}

}  // namespace

Result<std::string> getHomeDir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return core::failf("$HOME is not defined");
  return std::string(home);
}

Result<std::string> getConfigDir() {
  auto home = getHomeDir();
  if (!home) return core::fail(home.error());
  std::string dir = core::joinPath(*home, ".oz");
  if (auto made = core::makeDirs(dir, 0755); !made) return core::fail(made.error());
  return dir;
}

Result<std::string> getConfigPath() {
  return stateFile("settings.json");
}
Result<std::string> getRegistryPath() {
  return stateFile("registry.json");
}
Result<std::string> getMarketplaceCachePath() {
  return stateFile("marketplace-cache.json");
}
Result<std::string> getVersionCachePath() {
  return stateFile("version-cache.json");
}
Result<std::string> getCheckCachePath() {
  return stateFile("check-cache.json");
}
Result<std::string> getLockPath() {
  return stateFile("oz.lock");
}

std::string expandPath(std::string_view path) {
  if (path.size() < 2 || path.substr(0, 2) != "~/") return std::string(path);
  auto home = getHomeDir();
  // The return type has no room for an error, so an unknown home becomes an empty first part.
  return core::joinPath(home ? *home : std::string(), path.substr(2));
}

std::string getNuvolanAiDir() {
  std::string_view fixed = core::kNuvolanAiHomeDir;
  if (!fixed.empty()) return std::string(fixed);
  auto home = getHomeDir();
  if (!home) return "";
  return core::joinPath(*home, ".nuvolan-ai");
}

std::string getNuvolanAiSkillsDir() {
  std::string dir = getNuvolanAiDir();
  if (dir.empty() || !core::isDirectory(dir)) return "";
  return core::joinPath(dir, ".config", "skills");
}

std::string GetDefaultDownloadSkillDir() {
  std::string companion = getNuvolanAiSkillsDir();
  return companion.empty() ? std::string(kFallbackDownloadDir) : companion;
}

std::string resolveDownloadSkillDir(std::string_view configured) {
  std::string companion = getNuvolanAiSkillsDir();
  // Only the exact fallback text gives way. With the companion present, "~/.oz/skills" becomes the
  // companion folder, while "~/.oz/skills/" or "~/mine" is the user's own choice and is just
  // expanded.
  if (!companion.empty() && configured == kFallbackDownloadDir) return expandPath(companion);
  return expandPath(configured);
}

}  // namespace oz::state
