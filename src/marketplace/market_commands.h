// `oz market add/list/enable/disable/remove`: the list of marketplaces in the settings file. None
// of them contacts a repository; a marketplace is first cloned when it is searched or installed
// from.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace oz::marketplace {

// The name a new marketplace gets: the last path element of its source, trailing "/" dropped and
// nothing else removed (".git" stays); "." and "/" give "marketplace".
std::string deriveMarketplaceName(std::string_view source);

core::Status addMarketplace(const std::string& source);
core::Status listMarketplaces();
// `name` may be a marketplace's name or its source; the first match changes.
core::Status setMarketplaceEnabled(const std::string& name, bool enabled);
// `name` may be a name or a source; every match goes, so a shared name removes all its holders.
core::Status removeMarketplace(const std::string& name);

}  // namespace oz::marketplace
