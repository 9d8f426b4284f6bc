// The settings file ~/.oz/settings.json: the user's settings and the configured marketplaces.
// Every change is load, change in memory, save the whole record (updateConfig).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/git.h"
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

// network.timeout and network.retry as remote git runs take them: read without creating ~/.oz,
// a timeout of 0 or less meaning the default, and the defaults when the file is missing or
// unreadable (the command that reads the settings itself reports that).
core::NetworkOptions networkOptions();

// The settings effective download directory (resolveDownloadSkillDir of the configured one).
std::string resolveDownloadSkillDir(const Config& config);

// The settings as the file holds them, members in file order; `config get` and `config set`
// address them in this form.
core::JsonValue toJson(const Config& config);

// Reads the members of `object` into `config` as the file reader would (nested sections member by
// member), leaving everything else as it is.
core::Status mergeJson(Config& config, const core::JsonValue& object);

// Decodes settings JSON text into a record with nothing filled in (the reader's rules: names
// without regard to case, unknown members ignored, wrong types an error).
core::Result<Config> decodeConfig(std::string_view text);

}  // namespace oz::state
