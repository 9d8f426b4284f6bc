#include "state/config_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "core/json.h"
#include "core/output.h"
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

// The member named exactly `name` of an object, or null when there is none.
const JsonValue* findMember(const JsonValue& object, std::string_view name) {
  if (object.kind != JsonValue::Kind::Object) return nullptr;
  auto it = std::ranges::find(object.members, name, &core::JsonMember::key);
  return it == object.members.end() ? nullptr : &it->value;
}

// Walks the settings as the file shows them, matching names exactly.
Result<JsonValue> selectValue(const Config& config, const std::string& key) {
  JsonValue current = toKnownJson(config);
  std::string section;  // the member `current` came from; empty at the top
  for (const std::string& part : core::split(key, ".")) {
    if (current.kind != JsonValue::Kind::Object)
      return core::failf("cannot access nested key: {}", part);
    const JsonValue* next = findMember(current, part);
    if (next == nullptr) {
      if (section.empty()) return core::failf("unknown config key: {}", part);
      return core::failf("unknown config key: {}.{}", section, part);
    }
    section = part;
    JsonValue value = *next;
    current = std::move(value);
  }
  return current;
}

// Reads what `config set` stores for a number: a leading decimal integer, else 0.
std::int64_t leadingInteger(std::string_view text) {
  long long value = 0;
  return core::parseLeadingInt64(text, value) ? value : 0;
}

// Decimal digits only, holding a number of at least 1 that the file can keep.
bool positiveWhole(std::string_view text) {
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value >= 1;
}

bool retryCount(std::string_view text) {
  return text == "-1" || positiveWhole(text);
}

bool onOff(std::string_view text) {
  return text == "true" || text == "false" || text == "1" || text == "0";
}

bool interval(std::string_view text) {
  if (text == "hourly" || text == "daily" || text == "weekly" || text == "monthly") return true;
  return (text.ends_with('h') || text.ends_with('d')) &&
         positiveWhole(text.substr(0, text.size() - 1));
}

// Settings whose text is read into a number, a switch or a schedule. Before these checks, any
// text was taken and read as far as it went, so a typo was stored as 0 or false after a line
// saying it was set.
struct ValueRule {
  std::string_view key;
  bool (*accepts)(std::string_view);
  std::string_view expected;
};
constexpr std::array kValueRules{
    ValueRule{"network.timeout", positiveWhole, "a whole number of 1 or more is expected"},
    // 0 is refused: loading reads it as "unset" and puts the default 3 back.
    ValueRule{"network.retry", retryCount,
              "a whole number of 1 or more, or -1 for none, is expected"},
    ValueRule{"autoUpdate.enabled", onOff, "true or false is expected"},
    ValueRule{"autoUpdate.interval", interval,
              "hourly, daily, weekly, monthly or a number followed by h or d is expected"},
};

Status checkValue(const std::string& setting, const std::string& value) {
  for (const ValueRule& rule : kValueRules) {
    if (rule.key == setting && !rule.accepts(value)) {
      return core::failf("invalid value for {}: {} ({})", setting, value, rule.expected);
    }
  }
  return {};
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
      core::print("(resolved: {})\n", resolved);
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
    // The sections are the objects of the settings file, and the kind a member has there says how
    // the text is read; the change then goes in as the file reader would read it.
    JsonValue file = toKnownJson(config);
    const JsonValue* sectionValue = findMember(file, section);
    if (sectionValue == nullptr || sectionValue->kind != JsonValue::Kind::Object) {
      return core::failf("unknown section: {}", section);
    }
    const JsonValue* current = findMember(*sectionValue, member);
    if (current != nullptr) {
      if (Status s = checkValue(section + "." + member, value); !s) return s;
    }
    JsonValue typed;
    if (current != nullptr && current->kind == JsonValue::Kind::Number) {
      typed = JsonValue::makeInt(leadingInteger(value));
    } else if (current != nullptr && current->kind == JsonValue::Kind::Bool) {
      typed = JsonValue::makeBool(value == "true" || value == "1");
    } else if (current != nullptr && current->kind == JsonValue::Kind::String) {
      // Directories lose one pair of quotes a shell may have left on them; the other texts are
      // taken as typed.
      if (section == "skills" || section == "paths") shown = unwrapQuotes(value);
      typed = JsonValue::makeString(shown);
    } else {
      return core::failf("unknown key: {}.{}", section, member);
    }
    JsonValue change = JsonValue::makeObject();
    change.add(section, JsonValue::makeObject().add(member, std::move(typed)));
    return mergeJson(config, change);
  });
  if (!changed) return changed;
  core::print("✓ Set {} = {}\n", key, shown);
  return {};
}

Status listConfig() {
  auto loaded = loadConfig();
  if (!loaded) return core::fail(loaded.error());
  const Config& c = *loaded;
  core::print("Current Configuration:\n{}\n", std::string(60, '='));
  core::print("\n[skills]\n");
  core::print("  downloadSkillDir:    {}\n", c.skills.downloadSkillDir);
  if (std::string resolved = resolvedDirIfDifferent(c); !resolved.empty()) {
    core::print("  (resolved:           {})\n", resolved);
  }
  core::print("  marketplaceDir: {}\n", c.skills.marketplaceDir);
  core::print("\n[paths]\n");
  core::print("  cacheDir: {}\n", c.paths.cacheDir);
  core::print("  tempDir:  {}\n", c.paths.tempDir);
  core::print("\n[network]\n");
  core::print("  timeout: {}\n", c.network.timeout);
  core::print("  retry:   {}\n", c.network.retry);
  core::print("\n[autoUpdate]\n");
  core::print("  enabled:  {}\n", c.autoUpdate.enabled);
  core::print("  interval: {}\n", c.autoUpdate.interval);
  core::print("\n[marketplaces]\n");
  if (!c.marketplaces || c.marketplaces->empty()) {
    core::print("  (none)\n");
  } else {
    for (const Marketplace& m : *c.marketplaces)
      core::print("  - {}: {} ({})\n", m.name, m.source, m.enabled);
  }
  return {};
}

Status resetConfig() {
  auto lock = acquireStateLock();
  if (!lock) return core::fail(lock.error());
  Config config = defaultConfig();
  // A settings file that cannot be read is exactly what a reset is for, so it only costs the
  // marketplaces it held.
  if (auto current = loadConfig()) {
    if (current->marketplaces) config.marketplaces = std::move(current->marketplaces);
    // Agents are where skills are deployed, not values to reset; what this oz does not know is
    // not its to drop.
    config.agents = std::move(current->agents);
    const auto kept = sectionUnknowns(*current);
    const auto fresh = sectionUnknowns(config);
    for (size_t i = 0; i < kept.size(); ++i) *fresh[i] = std::move(*kept[i]);
  }
  if (auto saved = saveConfig(config); !saved) return saved;
  core::print("✓ Configuration reset to default\n");
  return {};
}

}  // namespace oz::state
