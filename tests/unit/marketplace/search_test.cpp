#include "marketplace/search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oz::marketplace {
namespace {

formats::MarketplaceConfig market() {
  formats::MarketplaceConfig m;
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
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"PDF", {"pdf-tools", "notes"}},  // name, then description; the skills list is not searched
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
  // The tag does not filter: plugins carry none.
  EXPECT_EQ(names(searchInMarketplace(market(), "", "anything")).size(), 5u);
  EXPECT_TRUE(searchInMarketplace(formats::MarketplaceConfig{}, "pdf", "").empty());
}

}  // namespace
}  // namespace oz::marketplace
