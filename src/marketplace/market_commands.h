// `oz market add/list/enable/disable/remove/update`: the list of marketplaces in the settings
// file. Only update contacts a repository; otherwise a marketplace is first cloned when it is
// searched or installed from.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace oz::marketplace {

// The name a new marketplace gets: the last path element of its source, trailing "/" dropped and
// nothing else removed (".git" stays); "." and "/" give "marketplace".
std::string deriveMarketplaceName(std::string_view source);

// `chosenName` replaces the derived name (--name); empty or holding "/" or "@", it is refused
// with "invalid marketplace name '%s'". Errors also: "marketplace already exists" for a source
// configured already (trailing "/" ignored on both sides), "marketplace name '%s' is already used
// by %s; choose another with --name".
core::Status addMarketplace(const std::string& source,
                            const std::optional<std::string>& chosenName = std::nullopt);
// `oz market update [NAME]`: the manifest of every enabled marketplace, or of those `name` refers
// to (by name or source, enabled or not), loaded from its repository now and cached; one line
// each, "  ✓ NAME: N plugins" or "  ✗ NAME: ERROR". Errors: "marketplace '%s' not found",
// "failed to update %d marketplace(s)" after the lines.
core::Status updateMarketplaces(const std::string& name);
core::Status listMarketplaces();
// The same as one JSON array of {"name", "source", "enabled"}, in the configured order.
core::Status listMarketplacesJson();
// `name` may be a marketplace's name or its source; the first match changes.
core::Status setMarketplaceEnabled(const std::string& name, bool enabled);
// `name` may be a name or a source; every match goes, so a shared name removes all its holders.
core::Status removeMarketplace(const std::string& name);

}  // namespace oz::marketplace
