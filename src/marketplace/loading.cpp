/*
 * Turns a marketplace address into a decoded manifest. The route with an age limit asks the cache
 * first and falls back to the refreshing route, which clones, picks a manifest file, decodes it
 * and stores it for later calls. The store comes last, after each step that can fail.
 */
#include "marketplace/loading.h"

#include <array>

#include "core/files.h"
#include "core/git.h"
#include "state/caches.h"
#include "state/settings.h"

namespace oz::marketplace {

core::Result<formats::MarketplaceConfig> parseMarketplaceConfigWithTTL(const std::string& repoURL,
                                                                       std::chrono::seconds ttl) {
  // A cache that cannot be read only costs a clone.
  if (auto cached = state::getCachedMarketplace(repoURL, ttl); cached && *cached) {
    // The condition tested two layers, that the cache could be read and that it held an entry, so
    // both are unwrapped here.
    return std::move(**cached);
  }
  return refreshMarketplaceConfig(repoURL);
}

core::Result<formats::MarketplaceConfig> refreshMarketplaceConfig(const std::string& repoURL) {
  // The candidate paths and the read below point into this directory, so `clone` must stay in
  // scope until the text is in memory.
  auto clone = core::TempDir::create("skills-marketplace-");
  if (!clone) return core::fail(clone.error());
  if (core::Status s = core::gitCloneShallow(repoURL, clone->path()); !s) {
    return core::fail(core::wrap("failed to clone marketplace", s.error()));
  }
  // Needed only for skills.marketplaceDir, so a settings error shows up after the clone has
  // succeeded.
  auto config = state::loadConfig();
  if (!config) return core::fail(config.error());

  const std::array<std::string, 3> candidates = {
      core::joinPath(clone->path(), config->skills.marketplaceDir, "marketplace.json"),
      core::joinPath(clone->path(), ".claude-plugin", "marketplace.json"),
      core::joinPath(clone->path(), "marketplace.json"),
  };
  const std::string* found = nullptr;
  for (const std::string& candidate : candidates) {
    // A manifest reached through a link out of the clone is not the marketplace's to give.
    if (core::fileExists(candidate) && core::isInside(clone->path(), candidate)) {
      found = &candidate;
      break;
    }
  }
  if (found == nullptr) return core::failf("marketplace.json not found in any known location");

  // The choice is final: a chosen file that cannot be read or decoded ends the load, and later
  // candidates are not tried.
  auto text = core::readFile(*found);
  if (!text) return core::fail(text.error());
  auto manifest = formats::decodeMarketplaceConfig(*text);
  if (!manifest)
    return core::fail(core::wrap("failed to parse marketplace.json", manifest.error()));
  (void)state::cacheMarketplace(repoURL, *manifest);
  // The result of the cache write is dropped because the manifest is already in hand.
  return manifest;
}

core::Result<formats::MarketplaceConfig> parseMarketplaceConfig(const std::string& repoURL) {
  return parseMarketplaceConfigWithTTL(repoURL, kMarketplaceCacheTTL);
}

}  // namespace oz::marketplace
