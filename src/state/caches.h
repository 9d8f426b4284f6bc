// The lookup caches in ~/.oz, which spare a clone when the same marketplace or repository was
// looked up a moment ago: marketplace-cache.json (decoded manifests, indented) and
// version-cache.json (latest version and commit, compact on one line); and check-cache.json, what
// update checks found at a commit, which spares the clone whenever the server still names that
// commit (compact on one line). A cache is only a shortcut: a file that cannot be read as one
// (damaged, unreadable, not a regular file) is passed over and left as it is, and an entry lost to
// a concurrent run only costs a clone.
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

// What an update check found for one skill in one repository at one commit. Nothing in a commit
// changes, so an entry never grows stale; the file only keeps the kCheckCacheSize entries stored
// or used most recently.
struct CheckCacheEntry {
  std::string source;          // the repository's address
  std::string path;            // what the check looked for: the skill's path or name, or plugin
  std::string dir;             // where a plugin's skill was found in the repository
  std::string commit;          // full commit id
  std::int64_t timestamp = 0;  // when last stored or used
  std::string version;         // the skill's SKILL.md version there, possibly empty
  std::string tree;            // the skill directory's tree id there, possibly empty
  bool operator==(const CheckCacheEntry&) const = default;
};
using CheckCache = std::map<std::string, CheckCacheEntry>;

inline constexpr std::chrono::seconds kVersionCacheTTL{300};
inline constexpr size_t kCheckCacheSize = 1024;

// Whole seconds since the Unix epoch, as entries are stamped.
std::int64_t unixSeconds(CacheClock::time_point now = CacheClock::now());

// A cache file's text as a table; a damaged file reads as an empty cache, never as an error.
MarketplaceCache decodeMarketplaceCache(std::string_view text);
VersionCache decodeVersionCache(std::string_view text);

CheckCache decodeCheckCache(std::string_view text);

// The table key of a check's entry: one key per source, path and commit, and per version of oz.
std::string checkCacheKey(std::string_view source, std::string_view path, std::string_view commit);

// A missing file is an empty cache; one that cannot be read as a cache is an error, and each store
// below fails with it before writing anything.
core::Result<MarketplaceCache> loadMarketplaceCache();
core::Status saveMarketplaceCache(const MarketplaceCache& cache);
core::Result<VersionCache> loadVersionCache();
core::Status saveVersionCache(const VersionCache& cache);
core::Result<CheckCache> loadCheckCache();
// Keeps the kCheckCacheSize entries with the latest timestamps (of equal ones, the first keys).
core::Status saveCheckCache(CheckCache cache);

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
