/*
 * Runs resolvePlugin over tables of sources and checks the repository, ref, commit, path and
 * search address it derives, or the exact text of its error. A row pairs a source with its
 * outcome, and one loop per table does the calls. What a source may name depends on the second
 * argument, the address of the marketplace: the table of accepted shapes uses one on the local
 * disk, the refusals a remote one, and the last test mixes both.
 */
#include "marketplace/resolution.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oz::marketplace {
namespace {

using formats::PluginSource;

// Remote because of its https prefix, so typed sources resolved against it may not be local.
const std::string kMarket = "https://git.example.com/team/market.git";
const std::string kLocalMarket = "/srv/team/market.git";
// Forty lower-case hexadecimal digits, the full form that a commit id must have; one refusal below
// is made by adding a digit to it.
const std::string kSha = "0123456789abcdef0123456789abcdef01234567";

struct Case {
  std::string what;
  PluginSource source;
  // Rows fill this by position: repository, ref, commit, path, searchAddress.
  PluginResolution expected;
};

// Without a Kind, an https or scp-like URL is a repository of its own, a GitHub object wins over
// it, and another URL is a path inside the marketplace's repository. Such a path loses its ref and
// has no search address: "plugins/pdf" at "v1" gives kLocalMarket with an empty ref, while an
// empty source keeps its ref "dev". With a Kind of url or git-subdir the URL is the repository
// whatever its prefix, and the SHA counts.
TEST(ResolvePluginTest, EachSourceShapeGivesRepositoryRefCommitPathAndShownAddress) {
  // On the local disk, so that local sources are allowed too.
  const std::vector<Case> cases = {
      // The specified shapes, exactly as getRepoURLFromSource resolves them.
      {"path", {.URL = "./plugins/pdf"}, {kLocalMarket, "", "", "./plugins/pdf", ""}},
      {"path with a ref",
       {.URL = "plugins/pdf", .Ref = "v1"},
       {kLocalMarket, "", "", "plugins/pdf", ""}},
      {"ssh url counts as a path",
       {.URL = "ssh://h/r.git", .Ref = "v1"},
       {kLocalMarket, "", "", "ssh://h/r.git", ""}},
      {"url",
       {.URL = "https://h/r.git", .Ref = "v1"},
       {"https://h/r.git", "v1", "", "", "https://h/r.git"}},
      {"scp-like url", {.URL = "git@h:r.git"}, {"git@h:r.git", "", "", "", "git@h:r.git"}},
      {"github object wins over url",
       {.URL = "https://h/r.git", .Ref = "x", .GitHub = {"team/repo", "stable"}},
       {"https://github.com/team/repo", "stable", "", "", "https://github.com/team/repo"}},
      {"empty object with a ref", {.Ref = "dev"}, {kLocalMarket, "dev", "", "", ""}},
      // A sha outside a typed source is not part of the specified shapes.
      {"untyped sha ignored",
       {.URL = "https://h/r.git", .SHA = "not-a-sha"},
       {"https://h/r.git", "", "", "", "https://h/r.git"}},
      // The typed shapes of public marketplaces.
      {"typed github",
       {.Ref = "v2", .Kind = "github", .Repo = "owner/name"},
       {"https://github.com/owner/name", "v2", "", "", "https://github.com/owner/name"}},
      {"typed url with sha, any prefix",
       {.URL = "file:///srv/r.git", .Kind = "url", .SHA = kSha},
       {"file:///srv/r.git", "", kSha, "", "file:///srv/r.git"}},
      {"typed url that is a local path",
       {.URL = "../elsewhere/repo", .Ref = "main", .Kind = "url"},
       {"../elsewhere/repo", "main", "", "", "../elsewhere/repo"}},
      {"git-subdir",
       {.URL = "ssh://h/r.git", .Ref = "v3", .Kind = "git-subdir", .SHA = kSha, .Path = "skills"},
       {"ssh://h/r.git", "v3", kSha, "skills", "ssh://h/r.git"}},
      {"upper-case sha is lowered",
       {.URL = "https://h/r", .Kind = "url", .SHA = "ABCDEF0123456789ABCDEF0123456789ABCDEF01"},
       {"https://h/r", "", "abcdef0123456789abcdef0123456789abcdef01", "", "https://h/r"}},
      {"typed github without repo names nothing", {.Kind = "github"}, {"", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    auto got = resolvePlugin({.name = "p", .source = c.source, .skills = {}, .description = ""},
                             kLocalMarket);
    // Stops at the first row that fails to resolve, because the checks below dereference the
    // result.
    ASSERT_TRUE(got) << c.what << ": " << got.error().message;
    EXPECT_EQ(got->repository, c.expected.repository) << c.what;
    EXPECT_EQ(got->ref, c.expected.ref) << c.what;
    EXPECT_EQ(got->commit, c.expected.commit) << c.what;
    EXPECT_EQ(got->path, c.expected.path) << c.what;
    EXPECT_EQ(got->searchAddress, c.expected.searchAddress) << c.what;
  }
}

// A path source takes its repository from the marketplace address. An empty address is passed on
// as an empty repository and is not an error, so success alone does not mean that there is
// something to fetch.
TEST(ResolvePluginTest, AnEmptyMarketplaceAddressLeavesAnInRepositoryPluginWithoutOne) {
  auto got =
      resolvePlugin({.name = "p", .source = {.URL = "./p"}, .skills = {}, .description = ""}, "");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->repository, "");
}

// Kinds are compared with regard to case, so "GitHub" is as unknown as "npm". The three bad ids
// have 8 digits, 41 digits, and 40 characters of which the first is no hexadecimal digit.
TEST(ResolvePluginTest, RefusesUnknownKindsAndMalformedCommitIds) {
  const std::vector<std::pair<PluginSource, std::string>> cases = {
      {{.Kind = "npm"}, "unsupported source type npm for plugin pdf"},
      {{.URL = "https://h/r", .Kind = "GitHub"}, "unsupported source type GitHub for plugin pdf"},
      {{.URL = "https://h/r", .Kind = "url", .SHA = "0123abcd"},
       "invalid commit id 0123abcd for plugin pdf"},
      {{.URL = "https://h/r", .Kind = "url", .SHA = kSha + "0"},
       "invalid commit id " + kSha + "0 for plugin pdf"},
      {{.Kind = "github", .Repo = "o/n", .SHA = "g123456789abcdef0123456789abcdef01234567"},
       "invalid commit id g123456789abcdef0123456789abcdef01234567 for plugin pdf"},
  };
  for (const auto& [source, message] : cases) {
    auto got =
        resolvePlugin({.name = "pdf", .source = source, .skills = {}, .description = ""}, kMarket);
    ASSERT_FALSE(got) << message;
    EXPECT_EQ(got.error().message, message);
  }
}

// A marketplace fetched over the network may point only at other network addresses; one on the
// user's own disk may point anywhere.
TEST(ResolvePluginTest, ARemoteMarketplaceMayNotNameALocalSource) {
  struct AddressCase {
    std::string market;
    std::string url;
    bool allowed;
  };
  // Local sources appear here as file URLs, absolute paths and relative paths. The same forms make
  // a marketplace local, as the last two rows show for a file URL and an absolute path.
  const AddressCase cases[] = {
      {kMarket, "file:///home/u/.ssh", false},
      {kMarket, "/home/u/secret", false},
      {kMarket, "../up", false},
      {"git@h:team/market.git", "file:///etc", false},
      {"ssh://h/market.git", "relative/dir", false},
      {kMarket, "https://h/r.git", true},
      {kMarket, "git@h:r.git", true},
      {kMarket, "ssh://h/r.git", true},
      {kMarket, "git://h/r.git", true},
      {kMarket, "ext::sh -c x", true},  // git itself refuses the transport
      {"file:///srv/market", "/home/u/skills", true},
      {"/srv/market", "file:///home/u/skills", true},
  };
  for (const AddressCase& c : cases) {
    // The Kind is what makes the URL an address of its own. Without it "relative/dir" would be a
    // path inside the marketplace's repository, which is allowed.
    formats::Plugin plugin{.name = "p", .source = {.URL = c.url, .Kind = "url"}};
    auto resolved = resolvePlugin(plugin, c.market);
    EXPECT_EQ(resolved.has_value(), c.allowed) << c.market << " -> " << c.url;
    // The error may be read only when there is no value; a row that resolved against expectation
    // has been reported just above.
    if (!c.allowed && !resolved) {
      EXPECT_EQ(resolved.error().message,
                "plugin p: local source " + c.url + " not allowed in a remote marketplace");
    }
  }
  // A plugin inside the marketplace's own repository is not another address.
  formats::Plugin inside{.name = "p", .source = {.URL = "./plugins/p"}};
  EXPECT_TRUE(resolvePlugin(inside, kMarket));
}

}  // namespace
}  // namespace oz::marketplace
