#include "marketplace/search.h"

#include <fmt/format.h>

#include "core/interrupt.h"
#include "core/text.h"
#include "marketplace/loading.h"
#include "marketplace/resolution.h"
#include "state/settings.h"

namespace oz::marketplace {

std::vector<formats::Plugin> searchInMarketplace(const formats::MarketplaceConfig& config,
                                                 const std::string& query,
                                                 const std::string& /*tag*/) {
  std::vector<formats::Plugin> matches;
  if (!config.plugins) return matches;
  const std::string needle = core::toLowerUnicode(query);
  for (const formats::Plugin& plugin : *config.plugins) {
    if (needle.empty() || core::contains(core::toLowerUnicode(plugin.name), needle) ||
        core::contains(core::toLowerUnicode(plugin.description), needle)) {
      matches.push_back(plugin);
    }
  }
  return matches;
}

core::Status searchSkills(const std::string& query, const std::string& tag,
                          const std::string& marketplace) {
  fmt::print("Searching for: {}\n", query);
  if (query.empty() && tag.empty()) return core::failf("please provide a search query or tag");
  auto config = state::loadConfig();
  if (!config) return core::fail(config.error());

  long long total = 0;
  for (const state::Marketplace& market :
       config->marketplaces.value_or(std::vector<state::Marketplace>{})) {
    if (!marketplace.empty() && marketplace != market.name) continue;
    if (!market.enabled) continue;
    fmt::print("\nSearching in: {}\n", market.name);
    auto manifest = parseMarketplaceConfig(market.source);
    if (!manifest) {
      // After Ctrl-C every further marketplace would fail the same way, and a total would lie.
      if (core::interrupted()) return core::fail(manifest.error());
      fmt::print("  ✗ Failed to load marketplace: {}\n", manifest.error().message);
      continue;
    }
    const std::vector<formats::Plugin> matches = searchInMarketplace(*manifest, query, tag);
    if (matches.empty()) {
      fmt::print("  No results found\n");
      continue;
    }
    fmt::print("  Found {} result(s):\n", matches.size());
    for (const formats::Plugin& plugin : matches) {
      // A plugin whose source cannot be resolved (an unknown kind) shows no address.
      auto resolved = resolvePlugin(plugin, market.source);
      fmt::print("    - {}\n      {}\n      Source: {}\n", plugin.name, plugin.description,
                 resolved ? resolved->searchAddress : "");
    }
    total += static_cast<long long>(matches.size());
  }
  fmt::print("\nTotal: {} skills found\n", total);
  return {};
}

}  // namespace oz::marketplace
