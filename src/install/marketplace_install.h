// `oz install <skill>` and `oz install <skill>@<marketplace>`: the skill is a plugin name, looked
// up in the configured marketplaces in their order (disabled ones too), and what that plugin
// installs comes from the repository its source resolves to.
#pragma once

#include <string>

#include "core/error.h"

namespace oz::install {

// Searches the marketplace named `marketplaceName`, or every configured one, for the plugin named
// exactly `skillName`; the first match wins and later marketplaces are not loaded. A marketplace
// that cannot be loaded is reported and passed over. `target` must exist.
//
// Errors: the settings', "未配置任何 marketplace，请使用 'oz market add <repo>' 添加市场",
// "未在市场中找到技能: %s", the resolution's ("unsupported source type %s for plugin %s", "invalid
// commit id %s for plugin %s"), "插件 %s 没有有效的源代码地址", and those of installPluginFromRepo.
core::Status installFromMarketplace(const std::string& skillName, const std::string& target,
                                    const std::string& version, const std::string& marketplaceName);

}  // namespace oz::install
