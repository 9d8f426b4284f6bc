/*
 * Reads and writes three JSON cache files through one pair of templates, loadTable and saveTable,
 * with a constexpr record per entry type to name its members. decodeTable answers nullopt for
 * damaged text; the decode functions turn that into an empty map, the load functions into an
 * error. Marketplace and version lookups load the whole table, find the source and let isFresh
 * judge its age, and their stores load, replace one entry and save everything. For checks there is
 * only the key, the load and a save that trims the table to its limit.
 */
#include "state/caches.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/build_info.h"
#include "core/files.h"
#include "core/json_record.h"
#include "core/text.h"
#include "state/paths.h"

namespace oz::state {

using core::JsonValue;
using core::Result;
using core::Status;

namespace {

// A value that is not a string goes to core::decodeString, so it meets the same handling as in a
// plain text field.
Status decodeBase64Text(core::JsonReader& in, std::string& out, const core::JsonWhere& where) {
  if (in.peek() != JsonValue::Kind::String) return core::decodeString(in, out, where);
  // Decoded straight from the file's text, with no copy of the encoded form in between.
  // Undecodable data leaves this one entry empty, which reads as a miss; the other entries of the
  // file stay usable.
  auto bytes = core::base64Decode(in.readString());
  out = bytes ? std::move(*bytes) : std::string();
  return {};
}

JsonValue encodeBase64Text(const std::string& bytes) {
  return JsonValue::makeString(core::base64Encode(bytes));
}

constexpr std::array kMarketplaceEntryFields{
    core::jsonText<&MarketplaceCacheEntry::source>("source"),
    core::jsonInt<&MarketplaceCacheEntry::timestamp>("timestamp"),
    core::jsonCustom<&MarketplaceCacheEntry::data, decodeBase64Text, encodeBase64Text>("data"),
};
constexpr core::JsonRecord<MarketplaceCacheEntry> kMarketplaceEntry{
    "MarketplaceCacheEntry", "MarketplaceCacheEntry", kMarketplaceEntryFields};

constexpr std::array kVersionEntryFields{
    core::jsonText<&VersionCacheEntry::source>("source"),
    core::jsonInt<&VersionCacheEntry::timestamp>("timestamp"),
    core::jsonText<&VersionCacheEntry::version>("version"),
    core::jsonText<&VersionCacheEntry::sha>("sha"),
};
constexpr core::JsonRecord<VersionCacheEntry> kVersionEntry{
    "VersionCacheEntry", "VersionCacheEntry", kVersionEntryFields};

// An empty dir is left out of the written entry; the other members are written even when empty.
constexpr std::array kCheckEntryFields{
    core::jsonText<&CheckCacheEntry::source>("source"),
    core::jsonText<&CheckCacheEntry::path>("path"),
    core::jsonText<&CheckCacheEntry::dir>("dir", {.omitEmpty = true}),
    core::jsonText<&CheckCacheEntry::commit>("commit"),
    core::jsonInt<&CheckCacheEntry::timestamp>("timestamp"),
    core::jsonText<&CheckCacheEntry::version>("version"),
    core::jsonText<&CheckCacheEntry::tree>("tree"),
};
constexpr core::JsonRecord<CheckCacheEntry> kCheckEntry{"CheckCacheEntry", "CheckCacheEntry",
                                                        kCheckEntryFields};

// A cache file as a table of entries; nullopt when the file is damaged, which the caches treat as
// empty rather than as an error.
template <class Entry>
std::optional<std::map<std::string, Entry>> decodeTable(std::string_view text,
                                                        const core::JsonRecord<Entry>& record) {
  // Empty text and a JSON null both end as this empty table, not as damage.
  std::map<std::string, Entry> table;
  if (text.empty()) return table;
  core::JsonReader in(text);
  switch (in.peek()) {
    case JsonValue::Kind::Null:
      in.readNull();
      break;
    case JsonValue::Kind::Object: {
      in.enterObject();
      std::string_view key;
      while (in.nextMember(key)) {
        // Copied at once, because key is only a view and decodeRecord moves the reader on.
        std::string name(key);
        Entry entry;
        if (!core::decodeRecord(in, entry, record, "cache entry")) return std::nullopt;
        // When a key occurs twice in the file, the later entry wins.
        table.insert_or_assign(std::move(name), std::move(entry));
      }
      break;
    }
    default:
      return std::nullopt;
  }
  // The reader's failure state is looked at once, after finish(), so a fault found along the way
  // drops the whole table, entries already decoded included.
  in.finish();
  if (in.failed()) return std::nullopt;
  return table;
}

// The table a cache file holds: a missing file is an empty cache; one that does not read as a cache
// is an error, so that no store replaces what it holds.
template <class Entry>
Result<std::map<std::string, Entry>> loadTable(const Result<std::string>& path,
                                               const core::JsonRecord<Entry>& record) {
  // The path arrives as a Result so that callers can pass the path getter's answer straight in;
  // its error comes out here unchanged.
  if (!path) return core::fail(path.error());
  if (!core::fileExists(*path)) return std::map<std::string, Entry>{};
  auto text = core::readFile(*path);
  if (!text) return core::fail(text.error());
  auto table = decodeTable(*text, record);
  if (!table) return core::failf("{}: not a cache oz can read", *path);
  return std::move(*table);
}

template <class Entry>
Status saveTable(const Result<std::string>& path, const std::map<std::string, Entry>& table,
                 const core::JsonRecord<Entry>& record, core::JsonStyle style) {
  if (!path) return core::fail(path.error());
  JsonValue doc = JsonValue::makeObject();
  for (const auto& [key, entry] : table) doc.add(key, core::encodeRecord(entry, record));
  return core::writeFileAtomic(*path, core::writeJson(doc, style));
}

}  // namespace

std::int64_t unixSeconds(CacheClock::time_point now) {
  // Rounds down, not towards zero, so half a second before the epoch gives -1. isFresh relies on
  // this: the part of the second left over is never negative.
  return std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
}

// Compares in two steps, whole seconds first and the fraction after. With a ttl of 300 s and a
// timestamp of 1000, an entry is fresh at 1300.0, since 300 <= 300 - 0, and stale at 1300.5, since
// 300 > 300 - 0.5.
bool isFresh(std::int64_t timestamp, CacheClock::duration ttl, CacheClock::time_point now) {
  using std::chrono::seconds;
  const std::int64_t nowSeconds = unixSeconds(now);
  if (timestamp > nowSeconds) return true;  // stored in the future: never stale
  // Must come before the unsigned comparison below, where a ttl of -1 s would turn into a huge
  // number and make old entries look fresh.
  if (ttl < CacheClock::duration::zero()) return false;
  // Whole seconds since the store, computed without overflow for any stored value; the age is
  // this plus the fraction of the current second.
  const std::uint64_t elapsed =
      static_cast<std::uint64_t>(nowSeconds) - static_cast<std::uint64_t>(timestamp);
  const auto fraction = now.time_since_epoch() - seconds(nowSeconds);
  // Rounding ttl down loses nothing: whole seconds above the floor are above ttl too, as 3 is for
  // 2.5 s. The check also bounds elapsed by ttl, so the signed conversion and the seconds
  // arithmetic after it cannot overflow.
  const auto ttlSeconds = std::chrono::floor<seconds>(ttl).count();
  if (elapsed > static_cast<std::uint64_t>(ttlSeconds)) return false;
  return seconds(static_cast<std::int64_t>(elapsed)) <= ttl - fraction;
}

MarketplaceCache decodeMarketplaceCache(std::string_view text) {
  auto table = decodeTable(text, kMarketplaceEntry);
  return table ? std::move(*table) : MarketplaceCache{};
}

VersionCache decodeVersionCache(std::string_view text) {
  auto table = decodeTable(text, kVersionEntry);
  return table ? std::move(*table) : VersionCache{};
}

CheckCache decodeCheckCache(std::string_view text) {
  auto table = decodeTable(text, kCheckEntry);
  return table ? std::move(*table) : CheckCache{};
}

// Without the length, path "a b" with source "c" and path "a" with source "b c" would both end in
// "a b c"; with it they end in "3:a b c" and "1:a b c".
std::string checkCacheKey(std::string_view source, std::string_view path, std::string_view commit) {
  // The path's length makes where it ends plain, whatever the two texts hold. What a check finds
  // is oz's reading of the commit: another oz reads it anew.
  return fmt::format("{} {} {}:{} {}", commit, core::kVersion, path.size(), path, source);
}

Result<MarketplaceCache> loadMarketplaceCache() {
  return loadTable(getMarketplaceCachePath(), kMarketplaceEntry);
}

Status saveMarketplaceCache(const MarketplaceCache& cache) {
  return saveTable(getMarketplaceCachePath(), cache, kMarketplaceEntry, core::JsonStyle::Indented);
}

Result<VersionCache> loadVersionCache() {
  return loadTable(getVersionCachePath(), kVersionEntry);
}

Status saveVersionCache(const VersionCache& cache) {
  return saveTable(getVersionCachePath(), cache, kVersionEntry, core::JsonStyle::Compact);
}

Result<CheckCache> loadCheckCache() {
  return loadTable(getCheckCachePath(), kCheckEntry);
}

// Takes its own copy of the table, so trimming leaves the caller's map untouched.
Status saveCheckCache(CheckCache cache) {
  if (cache.size() > kCheckCacheSize) {
    // Sorts iterators into cache, not entries, so only the entries that stay are copied. The map
    // must not change until kept is filled.
    std::vector<std::pair<std::int64_t, CheckCache::const_iterator>> byAge;
    byAge.reserve(cache.size());
    for (auto it = cache.cbegin(); it != cache.cend(); ++it) {
      byAge.emplace_back(it->second.timestamp, it);
    }
    // Newest first. The stable sort leaves equal timestamps in the map's key order, which decides
    // ties at the limit the same way on every run.
    std::stable_sort(byAge.begin(), byAge.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    CheckCache kept;
    // The index stays in range because this branch runs only when there are more than
    // kCheckCacheSize entries.
    for (size_t i = 0; i < kCheckCacheSize; ++i) kept.insert(*byAge[i].second);
    cache = std::move(kept);
  }
  return saveTable(getCheckCachePath(), cache, kCheckEntry, core::JsonStyle::Compact);
}

Result<std::optional<formats::MarketplaceConfig>> getCachedMarketplace(std::string_view source,
                                                                       CacheClock::duration ttl,
                                                                       CacheClock::time_point now) {
  auto cache = loadMarketplaceCache();
  if (!cache) return core::fail(cache.error());
  auto it = cache->find(std::string(source));
  // A stale entry is passed over, not removed; it stays in the file until cacheMarketplace stores
  // the same source again.
  if (it == cache->end() || !isFresh(it->second.timestamp, ttl, now)) return std::nullopt;
  auto manifest = formats::decodeMarketplaceConfig(it->second.data);
  // Data that no longer decodes counts as a miss and not an error, which also covers an entry
  // whose base64 text was damaged, if its emptied data is refused as a manifest.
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
    // The miss is told only by its two empty texts, so an entry stored with both empty would look
    // the same to the caller.
    return CachedVersion{};
  }
  return CachedVersion{it->second.version, it->second.sha};
}

// Replaces the source's entry whole, version, sha and timestamp together, so the period of
// kVersionCacheTTL starts again from now.
Status cacheVersion(std::string_view source, std::string_view version, std::string_view sha,
                    CacheClock::time_point now) {
  auto cache = loadVersionCache();
  if (!cache) return core::fail(cache.error());
  std::string key(source);
  (*cache)[key] = VersionCacheEntry{key, unixSeconds(now), std::string(version), std::string(sha)};
  return saveVersionCache(*cache);
}

}  // namespace oz::state
