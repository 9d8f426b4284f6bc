/*
 * Maps settings.json to Config and back through field tables and supplies defaults for what the
 * file leaves empty. decodeConfig gives the record as the text has it, with agent names checked;
 * loadConfig adds the defaults. updateConfig runs load, edit and save under the state lock, so the
 * defaults filled in on loading are written to the file with the next change. networkOptions reads
 * the file by a route of its own that reports no errors.
 */
#include "state/settings.h"

#include <array>

#include "core/files.h"
#include "core/json_record.h"
#include "core/names.h"
#include "state/lock.h"
#include "state/paths.h"

namespace oz::state {

using core::JsonValue;
using core::Result;
using core::Status;

namespace {

using core::JsonRecord;

constexpr std::array kSkillsFields{
    core::jsonText<&SkillsConfig::downloadSkillDir>("downloadSkillDir"),
    core::jsonText<&SkillsConfig::marketplaceDir>("marketplaceDir"),
};
// Section records come before kConfigFields, which takes them as template arguments.
constexpr JsonRecord<SkillsConfig> kSkills{"SkillsConfig", "Config.skills", kSkillsFields,
                                           &SkillsConfig::unknown};

constexpr std::array kPathsFields{
    core::jsonText<&PathsConfig::cacheDir>("cacheDir"),
    core::jsonText<&PathsConfig::tempDir>("tempDir"),
};
constexpr JsonRecord<PathsConfig> kPaths{"PathsConfig", "Config.paths", kPathsFields,
                                         &PathsConfig::unknown};

constexpr std::array kNetworkFields{
    core::jsonInt<&NetworkConfig::timeout>("timeout"),
    core::jsonInt<&NetworkConfig::retry>("retry"),
};
constexpr JsonRecord<NetworkConfig> kNetwork{"NetworkConfig", "Config.network", kNetworkFields,
                                             &NetworkConfig::unknown};

constexpr std::array kAutoUpdateFields{
    core::jsonBool<&AutoUpdateConfig::enabled>("enabled"),
    core::jsonText<&AutoUpdateConfig::interval>("interval"),
};
constexpr JsonRecord<AutoUpdateConfig> kAutoUpdate{"AutoUpdateConfig", "Config.autoUpdate",
                                                   kAutoUpdateFields, &AutoUpdateConfig::unknown};

constexpr std::array kMarketplaceFields{
    core::jsonText<&Marketplace::name>("name"),
    core::jsonText<&Marketplace::source>("source"),
    core::jsonBool<&Marketplace::enabled>("enabled"),
};
constexpr JsonRecord<Marketplace> kMarketplace{"Marketplace", "Config.marketplaces",
                                               kMarketplaceFields, &Marketplace::unknown};

constexpr std::array kAgentFields{
    core::jsonText<&AgentConfig::name>("name"),
    core::jsonText<&AgentConfig::dir>("dir"),
    core::jsonText<&AgentConfig::mode>("mode"),
};
constexpr JsonRecord<AgentConfig> kAgent{"AgentConfig", "Config.agents", kAgentFields,
                                         &AgentConfig::unknown};

// The two lists behave differently when empty. The marketplaces member is optional and is written
// even then, as null or [], while agents disappears from the file once its last entry is gone.
constexpr std::array kConfigFields{
    core::jsonText<&Config::version>("version"),
    core::jsonRecord<&Config::skills, kSkills>("skills"),
    core::jsonRecord<&Config::paths, kPaths>("paths"),
    core::jsonRecord<&Config::network, kNetwork>("network"),
    core::jsonRecord<&Config::autoUpdate, kAutoUpdate>("autoUpdate"),
    core::jsonRecordList<&Config::marketplaces, kMarketplace>("marketplaces"),
    core::jsonRecordVector<&Config::agents, kAgent>("agents", {.omitEmpty = true}),
};
constexpr JsonRecord<Config> kConfig{"Config", "Config", kConfigFields, &Config::unknown};

}  // namespace

const Config& defaultConfig() {
  // Built once, on the first call, and shared afterwards, so its download directory stays as it
  // was found then even if the companion folder appears or goes later.
  static const Config config = [] {
    Config c;
    c.version = "1.0.0";
    c.skills.downloadSkillDir = GetDefaultDownloadSkillDir();
    c.skills.marketplaceDir = ".skills-market";
    c.paths.cacheDir = "~/.oz/cache";
    c.paths.tempDir = "~/.oz/tmp";
    c.network.timeout = 30;
    c.network.retry = 3;
    c.autoUpdate.enabled = true;
    c.autoUpdate.interval = "daily";
    // Set to an empty list rather than left absent, so that saved defaults hold [] and not null.
    c.marketplaces = std::vector<Marketplace>{};
    return c;
  }();
  return config;
}

Result<Config> decodeConfig(std::string_view text) {
  auto config = core::decodeDocument(text, kConfig);
  if (!config) return config;
  // An agent's name reaches the terminal and completion; one entered by hand is held to the rule
  // `oz agent enable` keeps.
  for (const AgentConfig& agent : config->agents) {
    // Checking here makes loadConfig fail, and with it updateConfig before it saves anything.
    // networkOptions takes the same failure as a reason to use its defaults.
    if (Status s = core::checkAgentName(agent.name); !s) return core::fail(s.error());
  }
  return config;
}

Result<Config> loadConfig() {
  auto path = getConfigPath();
  if (!path) return core::fail(path.error());
  // The caller gets its own copy to edit; the shared defaults stay as they are.
  if (!core::fileExists(*path)) return defaultConfig();
  auto text = core::readFile(*path);
  if (!text) return core::fail(text.error());
  auto config = decodeConfig(*text);
  if (!config) return config;

  const Config& defaults = defaultConfig();
  // Asked for again instead of taken from `defaults`, whose value dates from the first
  // defaultConfig call.
  if (config->skills.downloadSkillDir.empty()) {
    config->skills.downloadSkillDir = GetDefaultDownloadSkillDir();
  }
  if (config->skills.marketplaceDir.empty())
    config->skills.marketplaceDir = defaults.skills.marketplaceDir;
  if (config->paths.cacheDir.empty()) config->paths.cacheDir = defaults.paths.cacheDir;
  if (config->paths.tempDir.empty()) config->paths.tempDir = defaults.paths.tempDir;
  // A missing number and a written 0 look the same after decoding, so both get the default:
  // "retry": 0 loads as 3. Negative numbers are kept.
  if (config->network.timeout == 0) config->network.timeout = defaults.network.timeout;
  if (config->network.retry == 0) config->network.retry = defaults.network.retry;
  // A missing section and a written false both give enabled == false, so the interval decides.
  // With false and "weekly" updates stay off; with false and no interval the section counts as
  // unset and becomes true and "daily". If enabled is true, an empty interval stays empty.
  if (!config->autoUpdate.enabled && config->autoUpdate.interval.empty()) {
    config->autoUpdate.enabled = defaults.autoUpdate.enabled;
    config->autoUpdate.interval = defaults.autoUpdate.interval;
  }
  return config;
}

Status saveConfig(const Config& config) {
  auto path = getConfigPath();
  if (!path) return core::fail(path.error());
  return core::writeFileAtomic(*path, core::writeJson(toJson(config), core::JsonStyle::Indented));
}

Status updateConfig(const std::function<Status(Config&)>& change) {
  // Locking before the load means `change` edits the latest saved record. After a successful
  // change to a file that held just {}, the defaults stand in it written out.
  auto lock = acquireStateLock();
  if (!lock) return core::fail(lock.error());
  auto config = loadConfig();
  if (!config) return core::fail(config.error());
  if (auto changed = change(*config); !changed) return changed;
  return saveConfig(*config);
}

core::NetworkOptions networkOptions() {
  core::NetworkOptions options;
  auto home = getHomeDir();
  if (!home) return options;
  // Joined by hand because getConfigPath would create ~/.oz.
  const std::string path = core::joinPath(*home, ".oz/settings.json");
  if (!core::fileExists(path)) return options;
  auto text = core::readFile(path);
  if (!text) return options;
  // decodeConfig rather than loadConfig, so a 0 is still visible below and leaves the default of
  // core::NetworkOptions in place, not the one from defaultConfig.
  auto config = decodeConfig(*text);
  if (!config) return options;
  if (config->network.timeout > 0) options.timeoutSeconds = config->network.timeout;
  // Unlike the timeout, a negative retry is passed on: a timeout of -1 leaves the default, a retry
  // of -1 sets retries to -1.
  if (config->network.retry != 0) options.retries = config->network.retry;
  return options;
}

std::string resolveDownloadSkillDir(const Config& config) {
  return resolveDownloadSkillDir(config.skills.downloadSkillDir);
}

Status mergeJson(Config& config, const JsonValue& object) {
  // Read back from its text, so that a change goes in exactly as the file reader would take it.
  const std::string text = core::writeJson(object, core::JsonStyle::Compact);
  core::JsonReader in(text);
  if (in.peek() != JsonValue::Kind::Object) return core::fail(in.typeError("Config", "Config"));
  // Only members present in the object are assigned: {"network": {"retry": 5}} changes retry and
  // leaves timeout alone.
  return core::decodeMembers(in, config, kConfig);
}

JsonValue toJson(const Config& config) {
  return core::encodeRecord(config, kConfig);
}

// The pointers lead into `config` and are good only while it exists. A new section with unknown
// members needs an entry here and a larger array size, or toKnownJson would still show them.
std::array<core::JsonMembers*, 5> sectionUnknowns(Config& config) {
  return {&config.unknown, &config.skills.unknown, &config.paths.unknown, &config.network.unknown,
          &config.autoUpdate.unknown};
}

JsonValue toKnownJson(const Config& config) {
  // Clearing works through pointers into the record, so it is done on a copy; the caller's record
  // keeps its unknown members for the next save.
  Config known = config;
  for (core::JsonMembers* unknown : sectionUnknowns(known)) unknown->clear();
  // An absent list is skipped, not created, so it is still encoded as null.
  if (known.marketplaces) {
    for (Marketplace& m : *known.marketplaces) m.unknown.clear();
  }
  for (AgentConfig& a : known.agents) a.unknown.clear();
  return toJson(known);
}

}  // namespace oz::state
