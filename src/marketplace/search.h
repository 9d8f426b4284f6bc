// `oz search`: the plugins of the enabled marketplaces whose name or description contains a query,
// grouped by marketplace, with a grand total.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "formats/manifest.h"

namespace oz::marketplace {

// Prints the listing. A marketplace that cannot be loaded is reported on its own line and skipped;
// disabled marketplaces are never loaded. A plugin matched only through its skills also shows
// those skills and how to install the first. Errors: "please provide a search query or tag"
// (after the first line), the settings' error, "marketplace '%s' not found" for a `marketplace`
// that is not configured.
// With `json`, the results are one JSON array of {"marketplace", "name", "description", "source",
// "skills"} instead (skills: the install names of every entry the plugin lists), and only a
// marketplace that cannot be loaded is reported, on standard error.
core::Status searchSkills(const std::string& query, const std::string& tag,
                          const std::string& marketplace, bool json = false);

// The plugins whose name, description or one of the skill names it lists (last path element)
// contains `query` after full Unicode lower-casing of both, in manifest order; every plugin for an
// empty query. A non-empty `tag` keeps only plugins with a tag, keyword or category equal to it,
// ASCII case ignored.
// The names of the skills `plugin` lists (last path elements) that contain `query`, lower-cased.
std::vector<std::string> matchingSkillNames(const formats::Plugin& plugin,
                                            const std::string& query);

std::vector<formats::Plugin> searchInMarketplace(const formats::MarketplaceConfig& config,
                                                 const std::string& query, const std::string& tag);

}  // namespace oz::marketplace
