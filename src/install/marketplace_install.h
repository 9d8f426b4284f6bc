// `oz install <skill>` and `oz install <skill>@<marketplace>`: the skill is a plugin name, or the
// name of one skill a plugin provides, looked up in the enabled marketplaces in their order; what
// is installed comes from the repository the plugin's source resolves to.
#pragma once

#include <string>

#include "core/error.h"
#include "install/repo_install.h"

namespace oz::install {

// Searches the enabled marketplaces named `marketplaceName`, or every enabled one, for the plugin
// named exactly `skillName`; the first match wins and later marketplaces are not loaded. A
// marketplace that cannot be loaded is reported and passed over. Without such a plugin, the first
// plugin (marketplace order, then manifest order) that provides a skill installed as `skillName`
// installs that skill alone: plugins listing it are found from the manifests alone, and only when
// none does are the plugins without a `skills` list looked into, each repository cloned once.
// `target` must exist; `version` and `versionIsRef` as for installFromRepo.
//
// Errors: the settings', "未配置任何 marketplace，请使用 'oz market add <repo>' 添加市场",
// "marketplace '%s' not found" and "marketplace '%s' is disabled; run 'oz market enable %s'" for
// `marketplaceName`, "未在市场中找到技能: %s", the resolution's ("unsupported source type %s for
// plugin %s", "invalid commit id %s for plugin %s"), "插件 %s 没有有效的源代码地址", and those of
// installPluginFromRepo.
core::Status installFromMarketplace(const std::string& skillName, const std::string& target,
                                    const std::string& version, const std::string& marketplaceName,
                                    bool versionIsRef = false, const StillWanted& stillWanted = {});

}  // namespace oz::install
