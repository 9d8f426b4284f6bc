#include "marketplace/market_commands.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/files.h"
#include "state/settings.h"

namespace oz::marketplace {

using core::Status;
using state::Config;
using state::Marketplace;

namespace {

// A list that was absent in the file becomes an empty one once oz edits it.
std::vector<Marketplace>& marketplacesOf(Config& config) {
  if (!config.marketplaces) config.marketplaces.emplace();
  return *config.marketplaces;
}

bool refersTo(const Marketplace& m, const std::string& name) {
  return m.name == name || m.source == name;
}

}  // namespace

std::string deriveMarketplaceName(std::string_view source) {
  std::string name = core::baseName(source);
  return name == "." || name == "/" ? "marketplace" : name;
}

Status addMarketplace(const std::string& source) {
  fmt::print("Adding marketplace: {}\n", source);
  std::string name = deriveMarketplaceName(source);
  auto added = state::updateConfig([&](Config& config) -> Status {
    std::vector<Marketplace>& list = marketplacesOf(config);
    if (std::ranges::any_of(list, [&](const Marketplace& m) { return m.source == source; })) {
      return core::failf("marketplace already exists");
    }
    list.push_back({.name = name, .source = source, .enabled = true});
    return {};
  });
  if (!added) return added;
  fmt::print("✓ Added marketplace: {}\n", name);
  return {};
}

Status listMarketplaces() {
  auto config = state::loadConfig();
  if (!config) return core::fail(config.error());
  if (!config->marketplaces || config->marketplaces->empty()) {
    fmt::print("No marketplaces configured\nUse 'oz market add <source>' to add a marketplace\n");
    return {};
  }
  fmt::print("Configured Marketplaces:\n{}\n", std::string(60, '-'));
  for (const Marketplace& m : *config->marketplaces) {
    fmt::print("  {} ({})\n    Source: {}\n\n", m.name, m.enabled ? "enabled" : "disabled",
               m.source);
  }
  return {};
}

Status setMarketplaceEnabled(const std::string& name, bool enabled) {
  fmt::print("{} marketplace: {}\n", enabled ? "Enabling" : "Disabling", name);
  auto changed = state::updateConfig([&](Config& config) -> Status {
    std::vector<Marketplace>& list = marketplacesOf(config);
    auto it = std::ranges::find_if(list, [&](const Marketplace& m) { return refersTo(m, name); });
    if (it == list.end()) return core::failf("marketplace '{}' not found", name);
    it->enabled = enabled;
    return {};
  });
  if (!changed) return changed;
  fmt::print("✓ {} marketplace: {}\n", enabled ? "Enabled" : "Disabled", name);
  return {};
}

Status removeMarketplace(const std::string& name) {
  fmt::print("Removing marketplace: {}\n", name);
  auto removed = state::updateConfig([&](Config& config) -> Status {
    std::vector<Marketplace>& list = marketplacesOf(config);
    if (std::erase_if(list, [&](const Marketplace& m) { return refersTo(m, name); }) == 0) {
      return core::failf("marketplace '{}' not found", name);
    }
    return {};
  });
  if (!removed) return removed;
  fmt::print("✓ Removed marketplace: {}\n", name);
  return {};
}

}  // namespace oz::marketplace
