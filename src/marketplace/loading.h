// Loading a marketplace: from its repository address to its decoded manifest, through a shallow
// clone or, within the age limit, the marketplace cache. Every marketplace lookup of the program
// comes through here.
#pragma once

#include <chrono>
#include <string>

#include "core/error.h"
#include "formats/manifest.h"

namespace oz::marketplace {

// What every caller passes: a marketplace is cloned at most once an hour.
inline constexpr std::chrono::hours kMarketplaceCacheTTL{1};

// A cached manifest no older than `ttl` when there is one (no git at all), else a shallow clone
// of the default branch, the manifest taken from the first of <skills.marketplaceDir>/,
// .claude-plugin/ and the root that holds a marketplace.json lying inside the clone, decoded and
// cached under `repoURL` exactly as given. A failure leaves the cache as it was.
//
// Errors: the temporary directory's, "failed to clone marketplace: %w", the settings' error,
// "marketplace.json not found in any known location", the read error, "failed to parse
// marketplace.json: %w".
core::Result<formats::MarketplaceConfig> parseMarketplaceConfigWithTTL(const std::string& repoURL,
                                                                       std::chrono::seconds ttl);
core::Result<formats::MarketplaceConfig> parseMarketplaceConfig(const std::string& repoURL);
// The same without asking the cache: always a clone, whose manifest replaces the cache entry.
core::Result<formats::MarketplaceConfig> refreshMarketplaceConfig(const std::string& repoURL);

}  // namespace oz::marketplace
