#include "state/caches.h"

#include <cstdint>

#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "state/paths.h"

namespace oz::state {

using core::JsonValue;
using core::Result;
using core::Status;

namespace {

std::int64_t unixSeconds(CacheClock::time_point now) {
  return std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
}

// The cache file's text, or "" when there is none: a missing file is an empty cache.
Result<std::string> readCacheFile(const Result<std::string>& path) {
  if (!path) return core::fail(path.error());
  if (!core::fileExists(*path)) return std::string();
  return core::readFile(*path);
}

// Decodes a cache file into (key, entry object) pairs; nullopt when the file is damaged, which
// the caches treat as empty rather than as an error.
template <class Entry, class DecodeEntry>
std::optional<std::map<std::string, Entry>> decodeTable(std::string_view text, DecodeEntry decode) {
  std::map<std::string, Entry> table;
  if (text.empty()) return table;
  auto doc = core::parseJson(text);
  if (!doc) return std::nullopt;
  if (doc->isNull()) return table;
  if (doc->kind != JsonValue::Kind::Object) return std::nullopt;
  for (const auto& m : doc->members) {
    Entry entry;
    if (!core::expectObject(m.value, "cache entry")) return std::nullopt;
    for (const auto& field : m.value.members) {
      if (!decode(field, entry)) return std::nullopt;
    }
    table[m.key] = std::move(entry);
  }
  return table;
}

// Writes a cache table: each entry's source and time stamp, then its own members.
template <class Entry, class AddMembers>
Status saveTable(const Result<std::string>& path, const std::map<std::string, Entry>& table,
                 core::JsonStyle style, AddMembers addMembers) {
  if (!path) return core::fail(path.error());
  JsonValue doc = JsonValue::makeObject();
  for (const auto& [key, entry] : table) {
    JsonValue v = JsonValue::makeObject();
    v.add("source", JsonValue::makeString(entry.source));
    v.add("timestamp", JsonValue::makeInt(entry.timestamp));
    addMembers(entry, v);
    doc.add(key, std::move(v));
  }
  return core::writeFileAtomic(*path, core::writeJson(doc, style));
}

Status decodeMarketplaceEntryField(const core::JsonMember& m, MarketplaceCacheEntry& e) {
  switch (core::matchField(m.key, {"source", "timestamp", "data"})) {
    case 0:
      return core::decodeString(m.value, e.source, "MarketplaceCacheEntry.source");
    case 1:
      return core::decodeInt64(m.value, e.timestamp, "MarketplaceCacheEntry.timestamp");
    case 2: {
      std::string encoded;
      if (auto s = core::decodeString(m.value, encoded, "MarketplaceCacheEntry.data"); !s) return s;
      // Undecodable data leaves this one entry empty, which reads as a miss; the other entries
      // of the file stay usable.
      auto bytes = core::base64Decode(encoded);
      e.data = bytes ? std::move(*bytes) : std::string();
      return {};
    }
    default:
      return {};
  }
}

Status decodeVersionEntryField(const core::JsonMember& m, VersionCacheEntry& e) {
  switch (core::matchField(m.key, {"source", "timestamp", "version", "sha"})) {
    case 0:
      return core::decodeString(m.value, e.source, "VersionCacheEntry.source");
    case 1:
      return core::decodeInt64(m.value, e.timestamp, "VersionCacheEntry.timestamp");
    case 2:
      return core::decodeString(m.value, e.version, "VersionCacheEntry.version");
    case 3:
      return core::decodeString(m.value, e.sha, "VersionCacheEntry.sha");
    default:
      return {};
  }
}

}  // namespace

bool isFresh(std::int64_t timestamp, CacheClock::duration ttl, CacheClock::time_point now) {
  using std::chrono::seconds;
  const std::int64_t nowSeconds = unixSeconds(now);
  if (timestamp > nowSeconds) return true;  // stored in the future: never stale
  if (ttl < CacheClock::duration::zero()) return false;
  // Whole seconds since the store, computed without overflow for any stored value; the age is
  // this plus the fraction of the current second.
  const std::uint64_t elapsed =
      static_cast<std::uint64_t>(nowSeconds) - static_cast<std::uint64_t>(timestamp);
  const auto fraction = now.time_since_epoch() - seconds(nowSeconds);
  const auto ttlSeconds = std::chrono::floor<seconds>(ttl).count();
  if (elapsed > static_cast<std::uint64_t>(ttlSeconds)) return false;
  return seconds(static_cast<std::int64_t>(elapsed)) <= ttl - fraction;
}

MarketplaceCache decodeMarketplaceCache(std::string_view text) {
  auto table = decodeTable<MarketplaceCacheEntry>(text, decodeMarketplaceEntryField);
  return table ? std::move(*table) : MarketplaceCache{};
}

VersionCache decodeVersionCache(std::string_view text) {
  auto table = decodeTable<VersionCacheEntry>(text, decodeVersionEntryField);
  return table ? std::move(*table) : VersionCache{};
}

Result<MarketplaceCache> loadMarketplaceCache() {
  auto text = readCacheFile(getMarketplaceCachePath());
  if (!text) return core::fail(text.error());
  return decodeMarketplaceCache(*text);
}

Status saveMarketplaceCache(const MarketplaceCache& cache) {
  return saveTable(getMarketplaceCachePath(), cache, core::JsonStyle::Indented,
                   [](const MarketplaceCacheEntry& entry, JsonValue& v) {
                     v.add("data", JsonValue::makeString(core::base64Encode(entry.data)));
                   });
}

Result<VersionCache> loadVersionCache() {
  auto text = readCacheFile(getVersionCachePath());
  if (!text) return core::fail(text.error());
  return decodeVersionCache(*text);
}

Status saveVersionCache(const VersionCache& cache) {
  return saveTable(getVersionCachePath(), cache, core::JsonStyle::Compact,
                   [](const VersionCacheEntry& entry, JsonValue& v) {
                     v.add("version", JsonValue::makeString(entry.version));
                     v.add("sha", JsonValue::makeString(entry.sha));
                   });
}

Result<std::optional<formats::MarketplaceConfig>> getCachedMarketplace(std::string_view source,
                                                                       CacheClock::duration ttl,
                                                                       CacheClock::time_point now) {
  auto cache = loadMarketplaceCache();
  if (!cache) return core::fail(cache.error());
  auto it = cache->find(std::string(source));
  if (it == cache->end() || !isFresh(it->second.timestamp, ttl, now)) return std::nullopt;
  auto manifest = formats::decodeMarketplaceConfig(it->second.data);
  if (!manifest) return std::nullopt;
  return std::move(*manifest);
}

Status cacheMarketplace(std::string_view source, const formats::MarketplaceConfig& manifest,
                        CacheClock::time_point now) {
  auto cache = loadMarketplaceCache();
  if (!cache) return core::fail(cache.error());
  std::string key(source);
  (*cache)[key] = MarketplaceCacheEntry{
      key, unixSeconds(now), formats::encodeMarketplaceConfig(manifest, core::JsonStyle::Compact)};
  return saveMarketplaceCache(*cache);
}

Result<CachedVersion> getCachedVersion(std::string_view source, CacheClock::time_point now) {
  auto cache = loadVersionCache();
  if (!cache) return core::fail(cache.error());
  auto it = cache->find(std::string(source));
  if (it == cache->end() || !isFresh(it->second.timestamp, kVersionCacheTTL, now)) {
    return CachedVersion{};
  }
  return CachedVersion{it->second.version, it->second.sha};
}

Status cacheVersion(std::string_view source, std::string_view version, std::string_view sha,
                    CacheClock::time_point now) {
  auto cache = loadVersionCache();
  if (!cache) return core::fail(cache.error());
  std::string key(source);
  (*cache)[key] = VersionCacheEntry{key, unixSeconds(now), std::string(version), std::string(sha)};
  return saveVersionCache(*cache);
}

}  // namespace oz::state
