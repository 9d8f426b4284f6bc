/*
 * Turns a requested name into one plugin, or one skill of a plugin, and hands it to the repository
 * installer. Plugin names are compared as each manifest is read, so a match there ends the
 * loading; without one, the manifests kept so far are searched for a skill of that name. The
 * outcome travels as a Match, whose empty or filled skill decides between installPluginFromRepo
 * and installPluginSkill. Its marketplace pointer and checkout path borrow from the configuration
 * and the clone map, both locals of installFromMarketplace, so a Match must not outlive that call.
 */
#include "install/marketplace_install.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>

#include "core/files.h"
#include "core/interrupt.h"
#include "core/output.h"
#include "install/checkout.h"
#include "install/repo_install.h"
#include "marketplace/loading.h"
#include "marketplace/plugin_skills.h"
#include "marketplace/resolution.h"
#include "state/settings.h"

namespace oz::install {

using core::Status;

namespace {

// The pointer refers into the configuration's marketplace list, which must stay unmodified while
// this is in use; the plugins are held by value.
struct Loaded {
  const state::Marketplace* market;
  std::vector<formats::Plugin> plugins;
};

struct Match {
  const state::Marketplace* market = nullptr;
  formats::Plugin plugin{};
  std::string skill{};          // empty: the whole plugin
  std::string existingClone{};  // a checkout of the plugin's repository made by the lookup
};

// NAME@MARKET names a marketplace the user expects to be searched; saying "not found" about the
// skill would send them looking in the wrong place.
Status checkNamedMarketplace(const std::vector<state::Marketplace>& markets,
                             const std::string& name) {
  // A disabled entry does not end the search, since a later one of the same name may be enabled.
  bool configured = false;
  for (const state::Marketplace& m : markets) {
    if (m.name != name) continue;
    if (m.enabled) return {};
    configured = true;
  }
  if (configured) {
    return core::failf("marketplace '{}' is disabled; run 'oz market enable {}'", name, name);
  }
  return core::failf("marketplace '{}' not found", name);
}

// Compares the last path element of each entry, so "skills/pdf" provides "pdf". A plugin without a
// list gives false here and is left for the cloning pass.
bool listsSkill(const formats::Plugin& plugin, const std::string& name) {
  return plugin.skills && std::ranges::any_of(*plugin.skills, [&](const std::string& entry) {
           return core::baseName(entry) == name;
         });
}

// The NUL separators keep the fields apart: ref "a" with no commit and commit "a" with no ref give
// different keys. The count form of append is needed because a "\0" literal would append nothing.
std::string cloneKey(const RepoAt& at) {
  std::string key = at.repository;
  key.append(1, '\0').append(at.ref).append(1, '\0').append(at.commit);
  return key;
}

// The first plugin that provides a skill installed as `name`: listed names first, from the
// manifests alone; then the plugins without a list, each repository cloned once.
std::optional<Match> findPluginOfSkill(const std::vector<Loaded>& loaded, const std::string& name,
                                       std::map<std::string, core::Result<core::TempDir>>& clones) {
  // This pass covers every loaded marketplace before anything is cloned, so a listed skill in a
  // later marketplace wins over an unlisted one in an earlier.
  for (const Loaded& market : loaded) {
    for (const formats::Plugin& plugin : market.plugins) {
      if (listsSkill(plugin, name)) return Match{market.market, plugin, name, ""};
    }
  }
  for (const Loaded& market : loaded) {
    for (const formats::Plugin& plugin : market.plugins) {
      // A list, even an empty one, was already settled by the first pass.
      if (plugin.skills) continue;
      // nullopt can thus mean interrupted as well as not found; the caller must check for the
      // interrupt first.
      if (core::interrupted()) return std::nullopt;
      auto resolution = marketplace::resolvePlugin(plugin, market.market->source);
      if (!resolution || resolution->repository.empty()) continue;
      const RepoAt at{resolution->repository, resolution->ref, resolution->commit};
      auto it = clones.find(cloneKey(at));
      if (it == clones.end()) {
        // A failed clone is stored too, so another plugin with the same repository, ref and commit
        // does not try it again.
        auto made = [&]() -> core::Result<core::TempDir> {
          auto dir = core::TempDir::create("skills-install-");
          if (!dir) return dir;
          if (Status s = checkoutRepo(at, dir->path()); !s) return core::fail(s.error());
          return dir;
        }();
        it = clones.emplace(cloneKey(at), std::move(made)).first;
      }
      // A repository that cannot be cloned now cannot show what it provides.
      if (!it->second) continue;
      // Asked per plugin even when the checkout is shared, because the answer depends on the
      // plugin and its resolution too.
      const marketplace::PluginSkills skills =
          marketplace::listPluginSkills(plugin, *resolution, it->second->path());
      if (marketplace::findPluginSkill(skills, name)) {
        return Match{market.market, plugin, name, it->second->path()};
      }
    }
  }
  return std::nullopt;
}

}  // namespace

Status installFromMarketplace(const std::string& skillName, const std::string& target,
                              const std::string& version, const std::string& marketplaceName,
                              bool versionIsRef, const StillWanted& stillWanted) {
  auto config = state::loadConfig();
  if (!config) return core::fail(config.error());
  if (!config->marketplaces || config->marketplaces->empty()) {
    return core::failf("未配置任何 marketplace，请使用 'oz market add <repo>' 添加市场");
  }
  if (!marketplaceName.empty()) {
    if (Status s = checkNamedMarketplace(*config->marketplaces, marketplaceName); !s) return s;
  }
  core::print("在市场中搜索技能: {}\n", skillName);

  std::vector<Loaded> loaded;
  std::optional<Match> match;
  for (const state::Marketplace& candidate : *config->marketplaces) {
    if (!marketplaceName.empty() && marketplaceName != candidate.name) continue;
    // `market disable` promises that install passes a disabled marketplace over.
    if (!candidate.enabled) continue;
    core::print("  搜索市场: {}\n", candidate.name);
    auto manifest = marketplace::parseMarketplaceConfig(candidate.source);
    if (!manifest) {
      // After an interrupt the error ends the install; otherwise the loop would go on to the next
      // marketplace.
      if (core::interrupted()) return core::fail(manifest.error());
      core::print("  ✗ 加载市场失败: {}\n", manifest.error().message);
      continue;
    }
    std::vector<formats::Plugin> plugins =
        manifest->plugins.value_or(std::vector<formats::Plugin>{});
    auto named = std::ranges::find_if(
        plugins, [&](const formats::Plugin& p) { return p.name == skillName; });
    // The plugin is copied into the match because the list it sits in ends with this iteration.
    if (named != plugins.end()) {
      match = Match{&candidate, *named, "", ""};
      break;
    }
    loaded.push_back({&candidate, std::move(plugins)});
  }

  // Declared out here so that the checkout named by existingClone is still owned while
  // installPluginSkill copies from it.
  std::map<std::string, core::Result<core::TempDir>> clones;
  if (!match) match = findPluginOfSkill(loaded, skillName, clones);
  if (core::Status s = core::checkInterrupted(); !s) return s;
  if (!match) return core::failf("未在市场中找到技能: {}", skillName);
  core::print("  ✓ 在市场 '{}' 中找到技能\n", match->market->name);
  if (!match->skill.empty()) {
    core::print("  → {} is a skill of plugin {}\n", match->skill, match->plugin.name);
  }

  auto resolution = marketplace::resolvePlugin(match->plugin, match->market->source);
  if (!resolution) return core::fail(resolution.error());
  if (resolution->repository.empty()) {
    return core::failf("插件 {} 没有有效的源代码地址", match->plugin.name);
  }
  // Serves the progress line alone: the installers get the resolution and version and apply the
  // same rule themselves. With ref "main", a pinned commit and a requested "v2", the line shows
  // "v2", as the commit is dropped.
  RepoAt at{resolution->repository, resolution->ref, resolution->commit};
  if (versionIsRef && !version.empty()) at = {resolution->repository, version, ""};
  core::print("从 {} 安装 (ref: {})...\n", at.repository, shownRef(at));
  if (match->skill.empty()) {
    return installPluginFromRepo(match->plugin, *resolution, target, version, versionIsRef,
                                 match->market->name, stillWanted);
  }
  return installPluginSkill(match->plugin, *resolution, match->skill, target, version, versionIsRef,
                            match->existingClone, match->market->name, stillWanted);
}

}  // namespace oz::install
