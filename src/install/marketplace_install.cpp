#include "install/marketplace_install.h"

#include <fmt/format.h>

#include <optional>

#include "core/interrupt.h"
#include "install/checkout.h"
#include "install/repo_install.h"
#include "marketplace/loading.h"
#include "marketplace/resolution.h"
#include "state/settings.h"

namespace oz::install {

using core::Status;

Status installFromMarketplace(const std::string& skillName, const std::string& target,
                              const std::string& version, const std::string& marketplaceName) {
  auto config = state::loadConfig();
  if (!config) return core::fail(config.error());
  if (!config->marketplaces || config->marketplaces->empty()) {
    return core::failf("未配置任何 marketplace，请使用 'oz market add <repo>' 添加市场");
  }
  fmt::print("在市场中搜索技能: {}\n", skillName);

  const state::Marketplace* market = nullptr;
  std::optional<formats::Plugin> plugin;
  for (const state::Marketplace& candidate : *config->marketplaces) {
    if (!marketplaceName.empty() && marketplaceName != candidate.name) continue;
    fmt::print("  搜索市场: {}\n", candidate.name);
    auto manifest = marketplace::parseMarketplaceConfig(candidate.source);
    if (!manifest) {
      if (core::interrupted()) return core::fail(manifest.error());
      fmt::print("  ✗ 加载市场失败: {}\n", manifest.error().message);
      continue;
    }
    for (const formats::Plugin& p : manifest->plugins.value_or(std::vector<formats::Plugin>{})) {
      if (p.name == skillName) {
        plugin = p;
        break;
      }
    }
    if (plugin) {
      market = &candidate;
      break;
    }
  }
  if (!plugin) return core::failf("未在市场中找到技能: {}", skillName);
  fmt::print("  ✓ 在市场 '{}' 中找到技能\n", market->name);

  auto resolution = marketplace::resolvePlugin(*plugin, market->source);
  if (!resolution) return core::fail(resolution.error());
  if (resolution->repository.empty()) {
    return core::failf("插件 {} 没有有效的源代码地址", plugin->name);
  }
  const RepoAt at{resolution->repository, resolution->ref, resolution->commit};
  fmt::print("从 {} 安装 (ref: {})...\n", at.repository, shownRef(at));
  return installPluginFromRepo(*plugin, *resolution, target, version);
}

}  // namespace oz::install
