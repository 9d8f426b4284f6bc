#include "state/config_command.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/json.h"
#include "core/text.h"
#include "state/lock.h"
#include "state/paths.h"
#include "state/settings.h"

namespace oz::state {

using core::JsonValue;
using core::Result;
using core::Status;

namespace {

// The stored value differs from the effective one only when the fallback gives way to the
// companion's skills folder; only then is the effective one worth a line of its own.
std::string resolvedDirIfDifferent(const Config& config) {
  std::string effective = resolveDownloadSkillDir(config);
  return effective == expandPath(config.skills.downloadSkillDir) ? std::string() : effective;
}

// Walks the settings as the file shows them, matching names exactly.
Result<JsonValue> selectValue(const Config& config, const std::string& key) {
  JsonValue current = toJson(config);
  std::string section;  // the member `current` came from; empty at the top
  for (const std::string& part : core::split(key, ".")) {
    if (current.kind != JsonValue::Kind::Object)
      return core::failf("cannot access nested key: {}", part);
    auto it = std::ranges::find(current.members, part, &core::JsonMember::key);
    if (it == current.members.end()) {
      if (section.empty()) return core::failf("unknown config key: {}", part);
      return core::failf("unknown config key: {}.{}", section, part);
    }
    section = part;
    JsonValue next = std::move(it->value);
    current = std::move(next);
  }
  return current;
}

// Reads what `config set` stores for a number: a leading decimal integer, else 0.
std::int64_t leadingInteger(std::string_view text) {
  long long value = 0;
  return core::parseLeadingInt64(text, value) ? value : 0;
}

}  // namespace

std::string unwrapQuotes(std::string_view value) {
  if (value.size() >= 2 && value.front() == value.back() &&
      (value.front() == '"' || value.front() == '\'')) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

Status getConfig(const std::string& key) {
  if (key.empty()) return listConfig();
  auto config = loadConfig();
  if (!config) return core::fail(config.error());
  auto value = selectValue(*config, key);
  if (!value) return core::fail(value.error());
  fmt::print("{}\n", core::writeJson(*value, core::JsonStyle::Indented));
  if (key == "skills.downloadSkillDir") {
    if (std::string resolved = resolvedDirIfDifferent(*config); !resolved.empty()) {
      fmt::print("(resolved: {})\n", resolved);
    }
  }
  return {};
}

Status setConfig(const std::string& key, const std::string& value) {
  if (key.empty() || value.empty()) return core::failf("key and value are required");
  std::string shown = value;
  auto changed = updateConfig([&](Config& config) -> Status {
    std::vector<std::string> parts = core::split(key, ".");
    if (parts.size() < 2) {
      return core::failf("invalid key format. use: section.key (e.g., skills.downloadSkillDir)");
    }
    // Anything between the section and the member is ignored: skills.x.marketplaceDir sets
    // skills.marketplaceDir.
    const std::string& section = parts.front();
    const std::string& member = parts.back();
    // Directories lose one pair of quotes a shell may have left on them; the other members
    // take the text as typed.
    auto setText = [&](std::string* field) -> Status {
      if (field == nullptr) return core::failf("unknown key: {}.{}", section, member);
      *field = unwrapQuotes(value);
      shown = *field;
      return {};
    };
    auto setNumber = [&](std::int64_t* field) -> Status {
      if (field == nullptr) return core::failf("unknown key: {}.{}", section, member);
      *field = leadingInteger(value);
      return {};
    };
    if (section == "skills") {
      return setText(member == "downloadSkillDir" ? &config.skills.downloadSkillDir
                     : member == "marketplaceDir" ? &config.skills.marketplaceDir
                                                  : nullptr);
    }
    if (section == "paths") {
      return setText(member == "cacheDir"  ? &config.paths.cacheDir
                     : member == "tempDir" ? &config.paths.tempDir
                                           : nullptr);
    }
    if (section == "network") {
      return setNumber(member == "timeout" ? &config.network.timeout
                       : member == "retry" ? &config.network.retry
                                           : nullptr);
    }
    if (section == "autoUpdate") {
      if (member == "enabled") {
        config.autoUpdate.enabled = value == "true" || value == "1";
      } else if (member == "interval") {
        config.autoUpdate.interval = value;
      } else {
        return core::failf("unknown key: autoUpdate.{}", member);
      }
      return {};
    }
    return core::failf("unknown section: {}", section);
  });
  if (!changed) return changed;
  fmt::print("✓ Set {} = {}\n", key, shown);
  return {};
}

Status listConfig() {
  auto loaded = loadConfig();
  if (!loaded) return core::fail(loaded.error());
  const Config& c = *loaded;
  fmt::print("Current Configuration:\n{}\n", std::string(60, '='));
  fmt::print("\n[skills]\n");
  fmt::print("  downloadSkillDir:    {}\n", c.skills.downloadSkillDir);
  if (std::string resolved = resolvedDirIfDifferent(c); !resolved.empty()) {
    fmt::print("  (resolved:           {})\n", resolved);
  }
  fmt::print("  marketplaceDir: {}\n", c.skills.marketplaceDir);
  fmt::print("\n[paths]\n");
  fmt::print("  cacheDir: {}\n", c.paths.cacheDir);
  fmt::print("  tempDir:  {}\n", c.paths.tempDir);
  fmt::print("\n[network]\n");
  fmt::print("  timeout: {}\n", c.network.timeout);
  fmt::print("  retry:   {}\n", c.network.retry);
  fmt::print("\n[autoUpdate]\n");
  fmt::print("  enabled:  {}\n", c.autoUpdate.enabled);
  fmt::print("  interval: {}\n", c.autoUpdate.interval);
  fmt::print("\n[marketplaces]\n");
  if (!c.marketplaces || c.marketplaces->empty()) {
    fmt::print("  (none)\n");
  } else {
    for (const Marketplace& m : *c.marketplaces)
      fmt::print("  - {}: {} ({})\n", m.name, m.source, m.enabled);
  }
  return {};
}

Status resetConfig() {
  auto lock = acquireStateLock();
  if (!lock) return core::fail(lock.error());
  Config config = defaultConfig();
  // A settings file that cannot be read is exactly what a reset is for, so it only costs the
  // marketplaces it held.
  if (auto current = loadConfig(); current && current->marketplaces) {
    config.marketplaces = std::move(current->marketplaces);
  }
  if (auto saved = saveConfig(config); !saved) return saved;
  fmt::print("✓ Configuration reset to default\n");
  return {};
}

}  // namespace oz::state
