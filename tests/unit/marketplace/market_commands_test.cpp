/*
 * Checks with a table of sources and expected names how a marketplace gets its name from its
 * address.
 */
#include "marketplace/market_commands.h"

#include <gtest/gtest.h>

namespace oz::marketplace {
namespace {

TEST(MarketCommands, NameIsTheLastPathElementOfTheSource) {
  // Trailing slashes are ignored and ".git" is kept. "git@host:repo" has no slash, so all of it is
  // the name.
  const std::pair<std::string, std::string> cases[] = {
      {"https://github.com/user/skills-repo", "skills-repo"},
      {"https://github.com/user/skills-repo.git", "skills-repo.git"},
      {"ssh://user@gerrit.example.com:29418/project/skills", "skills"},
      {"git@github.com:team/market.git", "market.git"},
      {"/srv/market/", "market"},
      {"/srv/market//", "market"},
      {".", "marketplace"},
      {"/", "marketplace"},
      {"a/.", "marketplace"},
      {"git@host:repo", "git@host:repo"},
      {"file:///tmp/Demo", "Demo"},
  };
  for (const auto& [source, name] : cases) EXPECT_EQ(deriveMarketplaceName(source), name) << source;
}

}  // namespace
}  // namespace oz::marketplace
