// `oz search`: the plugins of the enabled marketplaces whose name or description contains a query,
// grouped by marketplace, with a grand total.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "formats/manifest.h"

namespace oz::marketplace {

// Prints the listing. A marketplace that cannot be loaded is reported on its own line and skipped;
// disabled marketplaces are never loaded. Errors: "please provide a search query or tag" (after
// the first line), the settings' error.
core::Status searchSkills(const std::string& query, const std::string& tag,
                          const std::string& marketplace);

// The plugins whose name, else description, contains `query` after full Unicode lower-casing of
// both, in manifest order; every plugin for an empty query. Plugins carry no tags, so `tag` only
// makes an empty query acceptable to searchSkills.
std::vector<formats::Plugin> searchInMarketplace(const formats::MarketplaceConfig& config,
                                                 const std::string& query, const std::string& tag);

}  // namespace oz::marketplace
