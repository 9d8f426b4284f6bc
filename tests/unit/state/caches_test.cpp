/*
 * Exercises the marketplace, version and check caches, which are JSON files in .oz under the home
 * directory, and the rule that decides whether an entry is still fresh. Most calls pass the time
 * as an argument, so entries age by arithmetic on kT0 and no test has to wait. Getters separate
 * two outcomes: an error when the file cannot be read as a cache, and a miss when it can but holds
 * no usable entry.
 */
#include "state/caches.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "core/text.h"
#include "support/sandbox.h"

namespace oz::state {
namespace {

using namespace std::chrono_literals;

// 2023-11-14T22:13:20Z, plus a fraction of a second where a test needs one.
const CacheClock::time_point kT0{std::chrono::seconds(1'700'000'000)};

// The plugins cover what a round trip could lose: three kinds of source, and skills that are
// listed, unset or an empty list. The last two compare as different, so the cache must keep them
// apart.
formats::MarketplaceConfig sampleManifest() {
  formats::MarketplaceConfig m;
  m.name = "team";
  m.plugins = std::vector<formats::Plugin>{
      {"pdf", {.URL = "./plugins/pdf"}, std::vector<std::string>{"skills/pdf"}, "PDF <tools>"},
      {"gh", {.GitHub = {"team/repo", "stable"}}, std::nullopt, ""},
      {"typed", {.Kind = "github", .Repo = "o/n", .SHA = "abc"}, std::vector<std::string>{}, ""},
  };
  return m;
}

class CachesTest : public ::testing::Test {
 protected:
  // The caches find their files through HOME. Setting it before each test also undoes the unsetenv
  // in the last one.
  void SetUp() override { setenv("HOME", sb.home.c_str(), 1); }
  std::string marketFile() const { return sb.home + "/.oz/marketplace-cache.json"; }
  std::string versionFile() const { return sb.home + "/.oz/version-cache.json"; }
  test::Sandbox sb;
};

TEST_F(CachesTest, MarketplaceCacheIsIndentedWithBase64OfTheCompactManifest) {
  formats::MarketplaceConfig small;
  small.name = "m";
  ASSERT_TRUE(cacheMarketplace("https://b/r", small, kT0 + 900ms));
  ASSERT_TRUE(cacheMarketplace("Upper", small, kT0 + 5s));
  // Plugins that were never set are encoded as null, which differs from an empty list.
  const std::string data = core::base64Encode(
      R"({"name":"m","owner":{"name":"","email":""},"description":"","version":"","plugins":null})");
  EXPECT_EQ(test::readText(marketFile()),
            "{\n"
            "  \"Upper\": {\n"
            "    \"source\": \"Upper\",\n"
            "    \"timestamp\": 1700000005,\n"
            "    \"data\": \"" +
                data +
                "\"\n"
                "  },\n"
                "  \"https://b/r\": {\n"
                "    \"source\": \"https://b/r\",\n"
                "    \"timestamp\": 1700000000,\n"
                "    \"data\": \"" +
                data +
                "\"\n"
                "  }\n"
                "}");
  ASSERT_TRUE(saveMarketplaceCache({}));
  EXPECT_EQ(test::readText(marketFile()), "{}");
}

TEST_F(CachesTest, VersionCacheIsOneCompactLine) {
  ASSERT_TRUE(cacheVersion("https://x/<r>", "1.2.0", "abcdef12", kT0));
  ASSERT_TRUE(cacheVersion("B", "", "", kT0 + 1s));
  EXPECT_EQ(
      test::readText(versionFile()),
      R"({"B":{"source":"B","timestamp":1700000001,"version":"","sha":""},)"
      R"("https://x/\u003cr\u003e":{"source":"https://x/\u003cr\u003e","timestamp":1700000000,)"
      R"("version":"1.2.0","sha":"abcdef12"}})");
}

// An entry is fresh while now minus its stored time is at most the ttl. With a ttl of 1h, an age
// of exactly 1h passes and one more nanosecond fails, so the age must not be rounded to seconds
// before it is compared.
TEST_F(CachesTest, FreshnessLimitsAreInclusiveAtFullPrecision) {
  struct Case {
    std::int64_t stored;
    CacheClock::duration ttl;
    CacheClock::time_point now;
    bool fresh;
  };
  const std::int64_t t0 = 1'700'000'000;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // The rows with kMax and kMin guard the arithmetic. Subtracting kMin from the present overflows
  // 64 bits, and either limit overflows when converted from seconds to the clock's finer unit. An
  // entry at kMin must still be too old for the longest ttl, and one at kMax must count as lying
  // in the future.
  const Case cases[] = {
      {t0, 1h, kT0 + 1h, true},
      {t0, 1h, kT0 + 1h + 1ns, false},
      {t0, 1h, kT0 + 1h + 1s, false},
      {t0, 0s, kT0, true},
      {t0, 0s, kT0 + 1ns, false},
      {t0 + 1, 0s, kT0 + 999ms, true},  // in the future
      {kMax, 0s, kT0, true},
      {kMin, 1h, kT0, false},
      {kMin, CacheClock::duration::max(), kT0, false},
      {0, CacheClock::duration::max(), kT0, true},
      {t0, -1s, kT0 + 1ns, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isFresh(c.stored, c.ttl, c.now), c.fresh)
        << c.stored << " ttl " << c.ttl.count() << " now " << c.now.time_since_epoch().count();
  }
}

TEST_F(CachesTest, GettersHonourTheirLimits) {
  // Stored half a second into a second: the entry counts as half a second older than it is.
  ASSERT_TRUE(cacheMarketplace("m", sampleManifest(), kT0 + 500ms));
  // value() unwraps the read itself; what is tested is the optional inside, which is empty on a
  // miss. The stored time was cut to kT0, so the age here is exactly 1h.
  EXPECT_TRUE(getCachedMarketplace("m", 1h, kT0 + 1h).value());
  EXPECT_FALSE(getCachedMarketplace("m", 1h, kT0 + 1h + 1s).value());
  // Truly 1h old, but counted as 1h and 500ms, hence a miss.
  EXPECT_FALSE(getCachedMarketplace("m", 1h, kT0 + 1h + 500ms).value());
  // A clock that was set back makes the age negative, and the entry stays fresh.
  EXPECT_TRUE(getCachedMarketplace("m", 1h, kT0 - 24h).value());
  EXPECT_FALSE(getCachedMarketplace("other", 1h, kT0).value());

  ASSERT_TRUE(cacheVersion("r", "1.0", "abc", kT0));
  // Versions have a fixed limit of 300 seconds, inclusive. A miss is a value with empty strings,
  // so callers must look at the fields.
  EXPECT_EQ(getCachedVersion("r", kT0 + 300s)->version, "1.0");
  EXPECT_EQ(getCachedVersion("r", kT0 + 300s)->sha, "abc");
  EXPECT_EQ(getCachedVersion("r", kT0 + 301s)->version, "");
  EXPECT_EQ(getCachedVersion("r", kT0 + 301s)->sha, "");
  EXPECT_EQ(getCachedVersion("r", kT0 - 1h)->version, "1.0");
  EXPECT_EQ(getCachedVersion("R", kT0)->version, "");
}

// A store must carry over what the file already holds. The second store of "a" replaces its
// version, sha and timestamp together and leaves "b" alone.
TEST_F(CachesTest, StoresKeepOtherEntriesAndReplaceTheirOwn) {
  ASSERT_TRUE(cacheVersion("a", "1", "s1", kT0));
  ASSERT_TRUE(cacheVersion("b", "2", "s2", kT0));
  ASSERT_TRUE(cacheVersion("a", "3", "s3", kT0 + 10s));
  auto cache = loadVersionCache();
  ASSERT_TRUE(cache);
  ASSERT_EQ(cache->size(), 2u);
  EXPECT_EQ(cache->at("a").version, "3");
  EXPECT_EQ(cache->at("a").timestamp, 1'700'000'010);
  EXPECT_EQ(cache->at("b").sha, "s2");
}

TEST_F(CachesTest, ManifestsReadBackAsStored) {
  ASSERT_TRUE(cacheMarketplace("m", sampleManifest(), kT0));
  auto got = getCachedMarketplace("m", 1h, kT0);
  ASSERT_TRUE(got);
  ASSERT_TRUE(*got);
  EXPECT_EQ(**got, sampleManifest());
}

// A cache file that does not read as one is a miss, and stays as it is: it may be the user's, or a
// newer oz's, and a store would lose what it holds.
TEST_F(CachesTest, DamagedFilesAreMissesAndAreLeftAsTheyAre) {
  ASSERT_TRUE(cacheMarketplace("m", sampleManifest(), kT0));
  std::string whole = test::readText(marketFile());
  // Cut-off JSON, two wrong types at the top level, a wrong type inside an entry, and an entry
  // that is no object. One bad entry of this sort makes the whole file unreadable.
  const std::string damaged[] = {whole.substr(0, whole.size() / 2), "[1]", "\"x\"",
                                 R"({"m": {"timestamp": "soon"}})", R"({"m": 5})"};
  for (const auto& text : damaged) {
    test::writeText(marketFile(), text);
    EXPECT_FALSE(loadMarketplaceCache()) << text;
    // value_or turns an error into a miss, so the check holds for both.
    EXPECT_FALSE(getCachedMarketplace("m", 1h, kT0).value_or(std::nullopt)) << text;
    EXPECT_FALSE(cacheMarketplace("n", sampleManifest(), kT0)) << text;
    EXPECT_EQ(test::readText(marketFile()), text);
  }
  // An empty file is an empty cache, as no file is, and so is null.
  test::writeText(marketFile(), "null");
  ASSERT_TRUE(cacheMarketplace("n", sampleManifest(), kT0));
  EXPECT_EQ(loadMarketplaceCache().value().size(), 1u);
  test::writeText(marketFile(), "");
  ASSERT_TRUE(cacheMarketplace("n", sampleManifest(), kT0));
  EXPECT_EQ(loadMarketplaceCache().value().size(), 1u);

  // The version can be made out in this cut-off text, yet it must not be served.
  const std::string partial = R"({"a":{"source":"a","timestamp":1700000000,"version":"1")";
  test::writeText(versionFile(), partial);
  EXPECT_EQ(getCachedVersion("a", kT0).value_or(CachedVersion{}).version, "");
  EXPECT_FALSE(cacheVersion("b", "2", "s", kT0));
  EXPECT_EQ(test::readText(versionFile()), partial);
}

TEST_F(CachesTest, DataThatIsNoManifestIsAMissForThatEntryOnly) {
  ASSERT_TRUE(cacheMarketplace("good", sampleManifest(), kT0));
  std::string text = test::readText(marketFile());
  // Goes in just after the opening brace, and the trailing comma joins it to the good entry. The
  // four entries carry the time kT0, so it is their data and not their age that makes them misses:
  // no valid base64, JSON of the wrong shape, empty, and absent.
  text.insert(
      1,
      R"("bad64": {"source": "bad64", "timestamp": 1700000000, "data": "%%%"},)"
      R"("notjson": {"Source": "notjson", "TIMESTAMP": 1700000000, "Data": ")" +
          core::base64Encode("{\"plugins\": 5}") +
          R"("}, "empty": {"timestamp": 1700000000, "data": ""}, "nodata": {"timestamp": 1700000000},)");
  test::writeText(marketFile(), text);
  for (std::string key : {"bad64", "notjson", "empty", "nodata"}) {
    auto got = getCachedMarketplace(key, 1h, kT0);
    // The file as a whole still reads, so there is no error here, only an empty optional inside.
    ASSERT_TRUE(got) << key;
    EXPECT_FALSE(*got) << key;
  }
  EXPECT_TRUE(getCachedMarketplace("good", 1h, kT0).value());
}

TEST_F(CachesTest, CheckCacheKeepsTheMostRecentlyUsedAndDoesNotReadDamage) {
  CheckCache cache;
  const auto entry = [](int i) {
    return CheckCacheEntry{
        "file:///r" + std::to_string(i), "s", "", std::string(40, 'a'), 1'700'000'000 + i % 2000,
        "1.0." + std::to_string(i),      "t"};
  };
  // Two entries share each timestamp but the last: of equal ones, the first keys stay.
  for (int i = 0; i < static_cast<int>(kCheckCacheSize) + 3; ++i) {
    CheckCacheEntry e = entry(i);
    e.timestamp = 1'700'000'000 + i / 2;
    cache.emplace(checkCacheKey(e.source, e.path, e.commit + std::to_string(i)), e);
  }
  ASSERT_TRUE(saveCheckCache(cache));
  auto kept = loadCheckCache();
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), kCheckCacheSize);
  for (const auto& [key, e] : *kept) EXPECT_GE(e.timestamp, 1'700'000'000 + 1) << key;
  EXPECT_EQ(kept->begin()->second, cache.at(kept->begin()->first));

  const std::string file = sb.home + "/.oz/check-cache.json";
  for (std::string damaged : {"{\"k\": [1]}", "[]", "{\"k\": {\"timestamp\": \"x\"}"}) {
    test::writeText(file, damaged);
    EXPECT_FALSE(loadCheckCache()) << damaged;
    // The decoder gives an empty map for damage that the loader reports as an error, so its
    // callers cannot tell damage from an empty cache.
    EXPECT_TRUE(decodeCheckCache(damaged).empty()) << damaged;
  }
  // Joined with spaces, both triples would read "a b c id"; the key must keep its parts apart, or
  // two sources would share one entry.
  EXPECT_NE(checkCacheKey("a b", "c", "id"), checkCacheKey("a", "b c", "id"));
}

// Without HOME there is no file to look in, and even the getters report an error and not a miss.
TEST_F(CachesTest, AnUnknownHomeIsAnErrorForEveryOperation) {
  unsetenv("HOME");
  EXPECT_FALSE(loadMarketplaceCache());
  EXPECT_FALSE(getCachedMarketplace("m", 1h));
  EXPECT_FALSE(cacheMarketplace("m", {}));
  EXPECT_FALSE(getCachedVersion("r"));
  EXPECT_FALSE(cacheVersion("r", "1", "s"));
  EXPECT_FALSE(loadCheckCache());
  EXPECT_FALSE(saveCheckCache({}));
}

}  // namespace
}  // namespace oz::state
