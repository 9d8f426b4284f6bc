// The two lookup caches in ~/.oz, which spare a clone when the same marketplace or repository was
// looked up a moment ago: marketplace-cache.json (decoded manifests, indented) and
// version-cache.json (latest version and commit, compact on one line). A cache is only a shortcut:
// a damaged file reads as empty and is rewritten at the next store, and an entry lost to a
// concurrent run only costs a clone.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "formats/manifest.h"

namespace oz::state {

using CacheClock = std::chrono::system_clock;

struct MarketplaceCacheEntry {
  std::string source;
  std::int64_t timestamp = 0;  // whole seconds since the Unix epoch
  std::string data;            // the manifest's compact written form
};

struct VersionCacheEntry {
  std::string source;
  std::int64_t timestamp = 0;
  std::string version;
  std::string sha;
};

// Keyed by the source text exactly as callers pass it; std::map writes keys in byte order.
using MarketplaceCache = std::map<std::string, MarketplaceCacheEntry>;
using VersionCache = std::map<std::string, VersionCacheEntry>;

inline constexpr std::chrono::seconds kVersionCacheTTL{300};

// A cache file's text as a table; a damaged file reads as an empty cache, never as an error.
MarketplaceCache decodeMarketplaceCache(std::string_view text);
VersionCache decodeVersionCache(std::string_view text);

core::Result<MarketplaceCache> loadMarketplaceCache();
core::Status saveMarketplaceCache(const MarketplaceCache& cache);
core::Result<VersionCache> loadVersionCache();
core::Status saveVersionCache(const VersionCache& cache);

// True when an entry stored at `timestamp` is at most `ttl` old at `now` (a future one always is).
bool isFresh(std::int64_t timestamp, CacheClock::duration ttl, CacheClock::time_point now);

// nullopt is a miss: no entry, an entry older than ttl, or data that is not a manifest.
core::Result<std::optional<formats::MarketplaceConfig>> getCachedMarketplace(
    std::string_view source, CacheClock::duration ttl,
    CacheClock::time_point now = CacheClock::now());
core::Status cacheMarketplace(std::string_view source, const formats::MarketplaceConfig& manifest,
                              CacheClock::time_point now = CacheClock::now());

struct CachedVersion {
  std::string version;  // both empty on a miss
  std::string sha;
};

// Fresh for kVersionCacheTTL, inclusive.
core::Result<CachedVersion> getCachedVersion(std::string_view source,
                                             CacheClock::time_point now = CacheClock::now());
core::Status cacheVersion(std::string_view source, std::string_view version, std::string_view sha,
                          CacheClock::time_point now = CacheClock::now());

}  // namespace oz::state
