// The settings file ~/.oz/settings.json: the user's settings and the configured marketplaces.
// Every change is load, change in memory, save the whole record (updateConfig).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/git.h"
#include "core/json.h"
#include "core/json_record.h"

namespace oz::state {

// Each record keeps the members it does not know (`unknown`) and writes them back after its own,
// so that settings a newer oz wrote survive this one's rewrites.
struct SkillsConfig {
  std::string downloadSkillDir;
  std::string marketplaceDir;
  core::JsonMembers unknown{};
};

struct PathsConfig {
  std::string cacheDir;
  std::string tempDir;
  core::JsonMembers unknown{};
};

struct NetworkConfig {
  std::int64_t timeout = 0;
  std::int64_t retry = 0;
  core::JsonMembers unknown{};
};

struct AutoUpdateConfig {
  bool enabled = false;
  std::string interval;
  core::JsonMembers unknown{};
};

struct Marketplace {
  std::string name;
  std::string source;
  bool enabled = false;
  core::JsonMembers unknown{};
};

// An agent that installed skills are deployed to. Being listed is being enabled.
struct AgentConfig {
  std::string name;
  std::string dir;   // its skills directory as the user gave it ("~/" kept)
  std::string mode;  // "link" or "copy"
  core::JsonMembers unknown{};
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
  std::vector<AgentConfig> agents{};  // written only when not empty
  core::JsonMembers unknown{};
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

// network.timeout and network.retry as git runs take them: read without creating ~/.oz,
// a timeout of 0 or less meaning the default, and the defaults when the file is missing or
// unreadable (the command that reads the settings itself reports that).
core::NetworkOptions networkOptions();

// The settings effective download directory (resolveDownloadSkillDir of the configured one).
std::string resolveDownloadSkillDir(const Config& config);

// The settings as the file holds them, members in file order.
core::JsonValue toJson(const Config& config);
// The same without the members this oz does not know: what `config get` and `config set` address.
core::JsonValue toKnownJson(const Config& config);
// Where the settings file's object and each of its sections keep the members this oz does not
// know (the marketplaces' and agents' own are with them).
std::array<core::JsonMembers*, 5> sectionUnknowns(Config& config);

// Reads the members of `object` into `config` as the file reader would (nested sections member by
// member), leaving everything else as it is.
core::Status mergeJson(Config& config, const core::JsonValue& object);

// Decodes settings JSON text into a record with nothing filled in (the reader's rules: names
// without regard to case, unknown members ignored, wrong types an error); an agent whose name is
// not core::isValidName is the error "invalid agent name '%s'".
core::Result<Config> decodeConfig(std::string_view text);

}  // namespace oz::state
