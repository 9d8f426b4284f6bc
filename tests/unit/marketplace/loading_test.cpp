/*
 * Checks how a marketplace manifest is fetched from a repository, where in the clone it is looked
 * for and when a cached copy is used instead. A load consults the cache under the address given,
 * clones if no entry is recent enough, takes the first manifest found and stores it. Since
 * settings and cache live in the sandbox, the environment has to be set before anything is loaded.
 * Most tests tell manifests apart by their name field, which shows which file or which commit was
 * read.
 */
#include "marketplace/loading.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "state/caches.h"
#include "state/settings.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"

namespace oz::marketplace {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The name marks where a manifest came from; the single plugin is the same in all of them.
std::string manifest(const std::string& name) {
  return R"({"name": ")" + name + R"(", "plugins": [{"name": "pdf", "source": "./pdf"}]})";
}

class LoadingTest : public ::testing::Test {
 protected:
  void SetUp() override { env.setAll(sb.env()); }
  void setMarketplaceDir(const std::string& dir) {
    ASSERT_TRUE(state::updateConfig([&](state::Config& c) -> core::Status {
      c.skills.marketplaceDir = dir;
      return {};
    }));
  }
  // PATH without git: whatever still works, works without running it.
  void hideGit() {
    // The directory is left empty and becomes the whole PATH, so a search for git finds nothing.
    fs::create_directories(sb.path("nogit"));
    env.set("PATH", sb.path("nogit"));
  }
  bool cached(const std::string& url) {
    auto hit = state::getCachedMarketplace(url, 1h);
    // A cache that cannot be read counts as no entry, just like a miss.
    return hit && hit->has_value();
  }
  test::Sandbox sb;
  test::ScopedEnv env;
};

TEST_F(LoadingTest, TakesTheFirstOfTheThreeLocations) {
  struct Case {
    std::vector<std::string> dirs;  // where a manifest named after its directory lies
    std::string setting;            // skills.marketplaceDir, empty for the default
    std::string expected;
  };
  // The setting replaces the first location and adds none. With ".market" set, a manifest in
  // .skills-market is ignored and the root one is taken, while .claude-plugin and the root stay as
  // fallbacks. A setting of "/" still ends at the root manifest of the clone.
  const std::vector<Case> cases = {
      {{".skills-market", ".claude-plugin", "."}, "", ".skills-market"},
      {{".claude-plugin", "."}, "", ".claude-plugin"},
      {{"."}, "", "."},
      {{".market", ".skills-market", ".claude-plugin"}, ".market", ".market"},
      {{".skills-market", "."}, ".market", "."},
      {{"."}, "/", "."},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own repository and so its own address; a shared one would be answered
    // from the cache of the case before.
    test::GitRepo repo = sb.repo("market" + std::to_string(n++));
    for (const std::string& dir : c.dirs) repo.write(dir + "/marketplace.json", manifest(dir));
    repo.commit();
    setMarketplaceDir(c.setting);
    auto got = parseMarketplaceConfig(repo.url());
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->name, c.expected) << repo.url();
    ASSERT_TRUE(got->plugins);
    // The plugin source is kept as written in the manifest, not resolved against the repository.
    EXPECT_EQ(got->plugins->at(0).source.URL, "./pdf");
  }
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

TEST_F(LoadingTest, AManifestOutsideTheCloneCountsAsAbsent) {
  // Placed directly in the temporary directory, so that "../outside" leads here from a clone made
  // beside it.
  fs::create_directories(sb.tmp + "/outside");
  test::writeText(sb.tmp + "/outside/marketplace.json", manifest("outside"));
  test::GitRepo repo = sb.repo("hostile");
  repo.write("marketplace.json", manifest("root"));
  fs::create_directories(repo.dir() + "/.claude-plugin");
  // The link sits in the second location, which is tried before the root. If it were followed, the
  // name would be "outside".
  fs::create_symlink(sb.tmp + "/outside/marketplace.json",
                     repo.dir() + "/.claude-plugin/marketplace.json");
  repo.commit();

  // Reached through a link in the repository, or by a setting that climbs out of the clone.
  for (const std::string& setting : {std::string(".skills-market"), std::string("../outside")}) {
    setMarketplaceDir(setting);
    // Both rounds use the same address, so a limit of zero forces a new clone; otherwise the
    // second setting would never be tried.
    auto got = parseMarketplaceConfigWithTTL(repo.url(), 0s);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->name, "root") << setting;
  }
}

TEST_F(LoadingTest, ASecondLoadWithinTheLimitRunsNoGit) {
  test::GitRepo repo = sb.repo("market");
  repo.write("marketplace.json", manifest("first")).commit();
  ASSERT_TRUE(parseMarketplaceConfig(repo.url()));
  // The repository moves on after the first load, so "first" below can only come from the cache.
  repo.write("marketplace.json", manifest("second")).commit();

  hideGit();
  auto again = parseMarketplaceConfig(repo.url());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->name, "first");
  // The key is the address exactly as given.
  EXPECT_FALSE(parseMarketplaceConfig(repo.url() + "/"));
}

TEST_F(LoadingTest, AnOlderEntryIsReplacedByAFreshClone) {
  test::GitRepo repo = sb.repo("market");
  repo.write("marketplace.json", manifest("current")).commit();
  formats::MarketplaceConfig stale;
  stale.name = "stale";
  // Dated 61 minutes back, which is too old for the default limit.
  ASSERT_TRUE(state::cacheMarketplace(repo.url(), stale, state::CacheClock::now() - 61min));

  auto got = parseMarketplaceConfig(repo.url());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->name, "current");
  // The one-minute window shuts out the old entry, so a hit means that the load stored its own
  // result.
  auto refreshed = state::getCachedMarketplace(repo.url(), 1min);
  ASSERT_TRUE(refreshed && *refreshed);
  EXPECT_EQ((*refreshed)->name, "current");
}

TEST_F(LoadingTest, FailuresAreReportedAndLeaveNoCacheEntry) {
  test::GitRepo none = sb.repo("none");
  // The manifest in sub/ lies in none of the searched locations, so the repository counts as
  // having none.
  none.write("README.md", "no manifest").write("sub/marketplace.json", manifest("deep")).commit();
  test::GitRepo broken = sb.repo("broken");
  broken.write(".skills-market/marketplace.json", "{\"name\": ").commit();
  test::GitRepo wrongType = sb.repo("wrong-type");
  // Valid JSON with a number where a source belongs: a wrong type fails like broken syntax.
  wrongType.write("marketplace.json", R"({"plugins": [{"source": 42}]})").commit();

  struct Case {
    std::string url;
    std::string message;  // the beginning of the message
  };
  const std::vector<Case> cases = {
      {none.url(), "marketplace.json not found in any known location"},
      {broken.url(), "failed to parse marketplace.json: "},
      {wrongType.url(), "failed to parse marketplace.json: "},
      {"file://" + sb.path("missing"),
       "failed to clone marketplace: exit status 128: fatal: Could not read from remote "
       "repository."},
      {"--upload-pack=touch x", "failed to clone marketplace: invalid git argument: --upload-pack"},
  };
  // The last address starts with dashes, and git would take it for an option. It is refused with a
  // message of its own instead of an exit status from git.
  for (const Case& c : cases) {
    auto got = parseMarketplaceConfig(c.url);
    ASSERT_FALSE(got) << c.url;
    EXPECT_TRUE(got.error().message.starts_with(c.message)) << got.error().message;
    EXPECT_FALSE(cached(c.url)) << c.url;
  }
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

}  // namespace
}  // namespace oz::marketplace
