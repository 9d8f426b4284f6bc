// The settings file ~/.oz/settings.json: the user's settings and the configured marketplaces.
// Every change is load, change in memory, save the whole record (updateConfig).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace oz::state {

struct SkillsConfig {
  std::string downloadSkillDir;
  std::string marketplaceDir;
};

struct PathsConfig {
  std::string cacheDir;
  std::string tempDir;
};

struct NetworkConfig {
  std::int64_t timeout = 0;
  std::int64_t retry = 0;
};

struct AutoUpdateConfig {
  bool enabled = false;
  std::string interval;
};

struct Marketplace {
  std::string name;
  std::string source;
  bool enabled = false;
};

struct Config {
  std::string version;
  SkillsConfig skills;
  PathsConfig paths;
  NetworkConfig network;
  AutoUpdateConfig autoUpdate;
  // Absent (no member, or null, in the file) stays distinguishable from an empty list: the first
  // is written back as null, the second as [].
  std::optional<std::vector<Marketplace>> marketplaces;
};

// The process-wide defaults. The first call fixes the download directory from
// GetDefaultDownloadSkillDir; main makes that call before any command runs.
const Config& defaultConfig();

// Reads the settings and fills empty values with defaults; a missing file gives defaultConfig().
core::Result<Config> loadConfig();
// Writes the whole record (two-space indentation, no final line break), never half-written.
core::Status saveConfig(const Config& config);
// Loads, lets `change` edit the record, and saves it, unless `change` fails: then its error is
// returned and nothing is written. Concurrent oz runs do not lose each other's changes.
core::Status updateConfig(const std::function<core::Status(Config&)>& change);

// The settings effective download directory (resolveDownloadSkillDir of the configured one).
std::string resolveDownloadSkillDir(const Config& config);

// JSON forms, in file order, as the settings file and `config get` write them.
core::JsonValue toJson(const Config& config);
core::JsonValue toJson(const SkillsConfig& skills);
core::JsonValue toJson(const PathsConfig& paths);
core::JsonValue toJson(const NetworkConfig& network);
core::JsonValue toJson(const AutoUpdateConfig& autoUpdate);
core::JsonValue toJson(const std::optional<std::vector<Marketplace>>& marketplaces);

// Decodes settings JSON text into a record with nothing filled in (the reader's rules: names
// without regard to case, unknown members ignored, wrong types an error).
core::Result<Config> decodeConfig(std::string_view text);

}  // namespace oz::state
