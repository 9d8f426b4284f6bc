#include "state/settings.h"

#include "core/files.h"
#include "state/lock.h"
#include "state/paths.h"

namespace oz::state {

using core::JsonValue;
using core::Result;
using core::Status;

namespace {

Status decodeSkills(const JsonValue& v, SkillsConfig& out) {
  if (auto s = core::expectObject(v, "Config.skills"); !s) return s;
  for (const auto& m : v.members) {
    Status s;
    switch (core::matchField(m.key, {"downloadSkillDir", "marketplaceDir"})) {
      case 0:
        s = core::decodeString(m.value, out.downloadSkillDir, "Config.skills.downloadSkillDir");
        break;
      case 1:
        s = core::decodeString(m.value, out.marketplaceDir, "Config.skills.marketplaceDir");
        break;
      default:
        break;
    }
    if (!s) return s;
  }
  return {};
}

Status decodePaths(const JsonValue& v, PathsConfig& out) {
  if (auto s = core::expectObject(v, "Config.paths"); !s) return s;
  for (const auto& m : v.members) {
    Status s;
    switch (core::matchField(m.key, {"cacheDir", "tempDir"})) {
      case 0:
        s = core::decodeString(m.value, out.cacheDir, "Config.paths.cacheDir");
        break;
      case 1:
        s = core::decodeString(m.value, out.tempDir, "Config.paths.tempDir");
        break;
      default:
        break;
    }
    if (!s) return s;
  }
  return {};
}

Status decodeNetwork(const JsonValue& v, NetworkConfig& out) {
  if (auto s = core::expectObject(v, "Config.network"); !s) return s;
  for (const auto& m : v.members) {
    Status s;
    switch (core::matchField(m.key, {"timeout", "retry"})) {
      case 0:
        s = core::decodeInt64(m.value, out.timeout, "Config.network.timeout");
        break;
      case 1:
        s = core::decodeInt64(m.value, out.retry, "Config.network.retry");
        break;
      default:
        break;
    }
    if (!s) return s;
  }
  return {};
}

Status decodeAutoUpdate(const JsonValue& v, AutoUpdateConfig& out) {
  if (auto s = core::expectObject(v, "Config.autoUpdate"); !s) return s;
  for (const auto& m : v.members) {
    Status s;
    switch (core::matchField(m.key, {"enabled", "interval"})) {
      case 0:
        s = core::decodeBool(m.value, out.enabled, "Config.autoUpdate.enabled");
        break;
      case 1:
        s = core::decodeString(m.value, out.interval, "Config.autoUpdate.interval");
        break;
      default:
        break;
    }
    if (!s) return s;
  }
  return {};
}

Status decodeMarketplace(const JsonValue& v, Marketplace& out) {
  if (auto s = core::expectObject(v, "Config.marketplaces"); !s) return s;
  for (const auto& m : v.members) {
    Status s;
    switch (core::matchField(m.key, {"name", "source", "enabled"})) {
      case 0:
        s = core::decodeString(m.value, out.name, "Config.marketplaces.name");
        break;
      case 1:
        s = core::decodeString(m.value, out.source, "Config.marketplaces.source");
        break;
      case 2:
        s = core::decodeBool(m.value, out.enabled, "Config.marketplaces.enabled");
        break;
      default:
        break;
    }
    if (!s) return s;
  }
  return {};
}

Status decodeMarketplaces(const JsonValue& v, std::optional<std::vector<Marketplace>>& out) {
  if (v.isNull()) {
    out.reset();
    return {};
  }
  if (v.kind != JsonValue::Kind::Array) {
    return core::fail(core::jsonTypeError(v, "Config.marketplaces", "[]Marketplace"));
  }
  std::vector<Marketplace> list;
  for (const auto& item : v.items) {
    Marketplace m;
    if (auto s = decodeMarketplace(item, m); !s) return s;
    list.push_back(std::move(m));
  }
  out = std::move(list);
  return {};
}

}  // namespace

const Config& defaultConfig() {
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
    c.marketplaces = std::vector<Marketplace>{};
    return c;
  }();
  return config;
}

Result<Config> decodeConfig(std::string_view text) {
  auto doc = core::parseJson(text);
  if (!doc) return core::fail(doc.error());
  Config config;
  if (doc->isNull()) return config;
  if (doc->kind != JsonValue::Kind::Object) {
    return core::fail(core::jsonTypeError(*doc, "Config", "Config"));
  }
  for (const auto& m : doc->members) {
    Status s;
    switch (core::matchField(
        m.key, {"version", "skills", "paths", "network", "autoUpdate", "marketplaces"})) {
      case 0:
        s = core::decodeString(m.value, config.version, "Config.version");
        break;
      case 1:
        s = decodeSkills(m.value, config.skills);
        break;
      case 2:
        s = decodePaths(m.value, config.paths);
        break;
      case 3:
        s = decodeNetwork(m.value, config.network);
        break;
      case 4:
        s = decodeAutoUpdate(m.value, config.autoUpdate);
        break;
      case 5:
        s = decodeMarketplaces(m.value, config.marketplaces);
        break;
      default:
        break;
    }
    if (!s) return core::fail(s.error());
  }
  return config;
}

Result<Config> loadConfig() {
  auto path = getConfigPath();
  if (!path) return core::fail(path.error());
  if (!core::fileExists(*path)) return defaultConfig();
  auto text = core::readFile(*path);
  if (!text) return core::fail(text.error());
  auto config = decodeConfig(*text);
  if (!config) return config;

  const Config& defaults = defaultConfig();
  if (config->skills.downloadSkillDir.empty()) {
    config->skills.downloadSkillDir = GetDefaultDownloadSkillDir();
  }
  if (config->skills.marketplaceDir.empty())
    config->skills.marketplaceDir = defaults.skills.marketplaceDir;
  if (config->paths.cacheDir.empty()) config->paths.cacheDir = defaults.paths.cacheDir;
  if (config->paths.tempDir.empty()) config->paths.tempDir = defaults.paths.tempDir;
  if (config->network.timeout == 0) config->network.timeout = defaults.network.timeout;
  if (config->network.retry == 0) config->network.retry = defaults.network.retry;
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
  auto lock = acquireStateLock();
  if (!lock) return core::fail(lock.error());
  auto config = loadConfig();
  if (!config) return core::fail(config.error());
  if (auto changed = change(*config); !changed) return changed;
  return saveConfig(*config);
}

std::string resolveDownloadSkillDir(const Config& config) {
  return resolveDownloadSkillDir(config.skills.downloadSkillDir);
}

JsonValue toJson(const SkillsConfig& skills) {
  JsonValue v = JsonValue::makeObject();
  v.add("downloadSkillDir", JsonValue::makeString(skills.downloadSkillDir));
  v.add("marketplaceDir", JsonValue::makeString(skills.marketplaceDir));
  return v;
}

JsonValue toJson(const PathsConfig& paths) {
  JsonValue v = JsonValue::makeObject();
  v.add("cacheDir", JsonValue::makeString(paths.cacheDir));
  v.add("tempDir", JsonValue::makeString(paths.tempDir));
  return v;
}

JsonValue toJson(const NetworkConfig& network) {
  JsonValue v = JsonValue::makeObject();
  v.add("timeout", JsonValue::makeInt(network.timeout));
  v.add("retry", JsonValue::makeInt(network.retry));
  return v;
}

JsonValue toJson(const AutoUpdateConfig& autoUpdate) {
  JsonValue v = JsonValue::makeObject();
  v.add("enabled", JsonValue::makeBool(autoUpdate.enabled));
  v.add("interval", JsonValue::makeString(autoUpdate.interval));
  return v;
}

JsonValue toJson(const std::optional<std::vector<Marketplace>>& marketplaces) {
  if (!marketplaces) return JsonValue::makeNull();
  JsonValue list = JsonValue::makeArray();
  for (const Marketplace& m : *marketplaces) {
    JsonValue item = JsonValue::makeObject();
    item.add("name", JsonValue::makeString(m.name));
    item.add("source", JsonValue::makeString(m.source));
    item.add("enabled", JsonValue::makeBool(m.enabled));
    list.push(std::move(item));
  }
  return list;
}

JsonValue toJson(const Config& config) {
  JsonValue v = JsonValue::makeObject();
  v.add("version", JsonValue::makeString(config.version));
  v.add("skills", toJson(config.skills));
  v.add("paths", toJson(config.paths));
  v.add("network", toJson(config.network));
  v.add("autoUpdate", toJson(config.autoUpdate));
  v.add("marketplaces", toJson(config.marketplaces));
  return v;
}

}  // namespace oz::state
