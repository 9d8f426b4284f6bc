/*
 * Checks the search over a marketplace's plugins. A query matches part of a name, description or
 * listed skill, while a tag must equal a whole tag, keyword or category, both without regard to
 * case. An empty query or tag sets no condition, and matches come back in manifest order, since
 * whole name lists are compared.
 */
#include "marketplace/search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oz::marketplace {
namespace {

formats::MarketplaceConfig market() {
  formats::MarketplaceConfig m;
  // Only the last plugin's skill path contains "pdf", so finding it proves that listed skills are
  // searched.
  m.plugins = std::vector<formats::Plugin>{
      {"pdf-tools", {}, std::nullopt, "Read documents"},
      {"notes", {}, std::nullopt, "Summarise PDF files"},
      {"Äpfel", {}, std::nullopt, "Obst"},
      {"greek", {}, std::nullopt, "ΣΟΦΙΑ in capitals"},
      {"skills-only", {}, std::vector<std::string>{"skills/pdf"}, "nothing to see"},
  };
  return m;
}

std::vector<std::string> names(const std::vector<formats::Plugin>& plugins) {
  std::vector<std::string> out;
  for (const auto& p : plugins) out.push_back(p.name);
  return out;
}

TEST(SearchInMarketplaceTest, MatchesNameOrDescriptionWithoutRegardToCase) {
  // Case is folded beyond ASCII, as the umlaut and the Greek rows need.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"PDF", {"pdf-tools", "notes", "skills-only"}},  // name, description, listed skill names
      {"äPFEL", {"Äpfel"}},
      {"σοφια", {"greek"}},
      {"ΣΟΦΊΑ", {}},  // an accent is a different letter
      {"read DOC", {"pdf-tools"}},
      {"zzz", {}},
      {"", {"pdf-tools", "notes", "Äpfel", "greek", "skills-only"}},
  };
  for (const auto& [query, expected] : cases) {
    EXPECT_EQ(names(searchInMarketplace(market(), query, "")), expected) << query;
  }
  EXPECT_TRUE(searchInMarketplace(market(), "", "anything").empty());
  // A manifest whose plugins were never set finds nothing and does not fail.
  EXPECT_TRUE(searchInMarketplace(formats::MarketplaceConfig{}, "pdf", "").empty());
}

// Plugin c carries the tag as its category but drops out of the "pdf" search, as its description
// is "other".
TEST(SearchInMarketplaceTest, ATagMatchesATagKeywordOrCategoryAndNarrowsTheQuery) {
  formats::MarketplaceConfig m;
  m.plugins = std::vector<formats::Plugin>{
      {.name = "a", .description = "pdf", .tags = {"Docs", "x"}},
      {.name = "b", .description = "pdf", .keywords = {"docs"}},
      {.name = "c", .description = "other", .category = "DOCS"},
      {.name = "d", .description = "pdf", .tags = {"docs-extra"}, .category = "misc"},
  };
  EXPECT_EQ(names(searchInMarketplace(m, "", "docs")), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(names(searchInMarketplace(m, "pdf", "docs")), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(searchInMarketplace(m, "", "doc").empty());
}

}  // namespace
}  // namespace oz::marketplace
