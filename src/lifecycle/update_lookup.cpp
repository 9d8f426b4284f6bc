#include "lifecycle/update_lookup.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/digest.h"
#include "core/git.h"
#include "core/url.h"
#include "formats/skill_md.h"
#include "marketplace/loading.h"
#include "marketplace/plugin_skills.h"
#include "marketplace/resolution.h"
#include "state/settings.h"

namespace oz::lifecycle {

using core::Result;
using NoMarketplaces = std::vector<state::Marketplace>;
using NoPlugins = std::vector<formats::Plugin>;

namespace {

std::string cloneKey(const install::RepoAt& at) {
  std::string key = at.repository;
  key.append(1, '\0').append(at.ref).append(1, '\0').append(at.commit);
  return key;
}

// Held while a clone of `repository` is made.
std::unique_lock<std::mutex> cloningOf(LookupRun& run, const std::string& repository) {
  std::mutex* cloning = nullptr;
  {
    const std::lock_guard hold(run.lock);
    auto& entry = run.cloning[repository];
    if (!entry) entry = std::make_unique<std::mutex>();
    cloning = entry.get();
  }
  return std::unique_lock(*cloning);
}

// The run's checkout of `at`, made on first use; a lookup that needs it meanwhile waits for it.
Result<const core::TempDir*> cloneFor(LookupRun& run, const install::RepoAt& at) {
  LookupRun::Clone* clone = nullptr;
  {
    const std::lock_guard hold(run.lock);
    auto& entry = run.clones[cloneKey(at)];
    if (!entry) entry = std::make_unique<LookupRun::Clone>();
    clone = entry.get();
  }
  const std::lock_guard making(clone->making);
  if (!clone->made) {
    clone->made = [&]() -> Result<core::TempDir> {
      auto dir = core::TempDir::create("skills-check-");
      if (!dir) return dir;
      const auto cloning = cloningOf(run, at.repository);
      if (core::Status s = install::checkoutRepo(at, dir->path()); !s) {
        return core::fail(core::wrap("failed to clone repository", s.error()));
      }
      return dir;
    }();
  }
  if (!*clone->made) return core::fail(clone->made->error());
  return &**clone->made;
}

// Entries are never changed once made, so the one returned may be read without the lock.
const Result<formats::MarketplaceConfig>& manifestFor(LookupRun& run, const std::string& source) {
  const std::lock_guard loading(run.loadingManifests);
  {
    const std::lock_guard hold(run.lock);
    if (auto it = run.manifests.find(source); it != run.manifests.end()) return it->second;
  }
  auto manifest =
      marketplace::parseMarketplaceConfigWithTTL(source, marketplace::kMarketplaceCacheTTL);
  const std::lock_guard hold(run.lock);
  return run.manifests.emplace(source, std::move(manifest)).first->second;
}

// A SKILL.md of someone else's repository is read only when it really lies inside the clone.
std::optional<formats::SkillMeta> skillMetaIn(const std::string& cloneDir, const std::string& dir) {
  const std::string file = core::joinPath(dir, "SKILL.md");
  if (!core::fileExists(file) || !core::isInside(cloneDir, file)) return std::nullopt;
  auto meta = formats::parseSkillMeta(file);
  if (!meta) return std::nullopt;
  return *meta;
}

// The first top-level directory (byte order, links to directories not taken) whose SKILL.md
// names the skill; "" when none does.
Result<std::string> findByName(const std::string& cloneDir, const std::string& name,
                               const std::string& listed) {
  auto entries = core::readDirNames(listed);
  if (!entries) return core::fail(entries.error());
  for (const std::string& entry : *entries) {
    const std::string dir = core::joinPath(listed, entry);
    if (!core::isDirectoryNoFollow(dir)) continue;
    if (auto meta = skillMetaIn(cloneDir, dir); meta && meta->name == name) return dir;
  }
  return std::string();
}

// The version in the SKILL.md of `skillDir` (empty when there is none) and the clone's commit,
// whose full id goes to `commit` when there is one.
Result<install::LatestVersion> versionIn(const std::string& cloneDir, const std::string& skillDir,
                                         std::string* commit = nullptr) {
  install::CheckoutIds ids = install::checkoutIdsOf(cloneDir, {skillDir});
  const core::Result<std::string>& head = ids.head;
  if (head && commit) *commit = *head;
  std::string tree = std::move(ids.trees.front());
  if (auto meta = skillMetaIn(cloneDir, skillDir); meta && !meta->version.empty()) {
    return install::LatestVersion{meta->version, head ? install::shortCommit(*head) : "",
                                  std::move(tree)};
  }
  if (!head) return core::fail(head.error());
  return install::LatestVersion{"", install::shortCommit(*head), std::move(tree)};
}

// The name install gives a repository that is one skill: its address's last element, no ".git".
std::string repositorySkillName(std::string_view address) {
  while (address.ends_with('/')) address.remove_suffix(1);
  if (const size_t cut = address.find_last_of("/:"); cut != std::string_view::npos) {
    address.remove_prefix(cut + 1);
  }
  if (address.ends_with(".git")) address.remove_suffix(4);
  return std::string(address);
}

bool existsInside(const std::string& cloneDir, const std::string& path) {
  return core::fileExists(path) && core::isInside(cloneDir, path);
}

// The run's copy of check-cache.json, read at the first look; a file that cannot be read is no
// finding at all. Called with `remembering` held.
const state::CheckCache& knownFindings(LookupRun& run) {
  if (!run.known) {
    auto cache = state::loadCheckCache();
    run.known = cache ? std::move(*cache) : state::CheckCache{};
  }
  return *run.known;
}

// The commit `ask` tells, asked once per run for each `key`.
std::optional<std::string> remoteCommit(LookupRun& run, const std::string& key,
                                        const std::function<std::optional<std::string>()>& ask) {
  LookupRun::Listing* listing = nullptr;
  {
    const std::lock_guard hold(run.lock);
    auto& entry = run.listings[key];
    if (!entry) entry = std::make_unique<LookupRun::Listing>();
    listing = entry.get();
  }
  const std::lock_guard asking(listing->asking);
  if (!listing->commit) listing->commit = ask();
  return *listing->commit;
}

// Whether a check kept anything for `path` in `address`.
bool keptAny(LookupRun& run, const std::string& address, const std::string& path) {
  const std::lock_guard hold(run.remembering);
  const auto& known = knownFindings(run);
  return std::any_of(known.begin(), known.end(), [&](const auto& item) {
    return item.second.source == address && item.second.path == path;
  });
}

// What a check of `path` in `address` kept for `commit`.
std::optional<state::CheckCacheEntry> keptAt(LookupRun& run, const std::string& address,
                                             const std::string& path, const std::string& commit) {
  const std::lock_guard hold(run.remembering);
  const std::string key = state::checkCacheKey(address, path, commit);
  const auto& known = knownFindings(run);
  auto it = known.find(key);
  if (it == known.end() || it->second.source != address || it->second.path != path ||
      it->second.commit != commit) {
    return std::nullopt;
  }
  state::CheckCacheEntry used = it->second;
  // Kept findings that are still used are kept on; the file is not written for every look.
  constexpr std::int64_t kDay = 24 * 60 * 60;
  if (const std::int64_t now = state::unixSeconds();
      now - used.timestamp >= kDay || now < used.timestamp) {
    used.timestamp = now;
    run.learnt.insert_or_assign(key, used);
  }
  return used;
}

// What a check of `path` in `address` kept for the commit the repository is at now, which `ask`
// tells (asked once per run for each `listing`): nothing when nothing is kept for `path`, since the
// question would then spare no clone.
std::optional<state::CheckCacheEntry> keptAtRemote(
    LookupRun& run, const std::string& address, const std::string& path, const std::string& listing,
    const std::function<std::optional<std::string>()>& ask) {
  if (!keptAny(run, address, path)) return std::nullopt;
  const std::optional<std::string> commit = remoteCommit(run, listing, ask);
  if (!commit) return std::nullopt;
  return keptAt(run, address, path, *commit);
}

install::LatestVersion latestOf(const state::CheckCacheEntry& kept) {
  return {kept.version, install::shortCommit(kept.commit), kept.tree};
}

void keepFindings(LookupRun& run, const std::string& address, const std::string& path,
                  const std::string& commit, const install::LatestVersion& found,
                  const std::string& dir = "") {
  const std::lock_guard hold(run.remembering);
  run.learnt.insert_or_assign(
      state::checkCacheKey(address, path, commit),
      state::CheckCacheEntry{address, path, dir, commit, state::unixSeconds(), found.version,
                             found.tree});
}

// What a plugin's skill is kept as: everything its location depends on besides the repository's
// content, which the commit stands for.
std::string pluginKey(const formats::Plugin& plugin,
                      const marketplace::PluginResolution& resolution,
                      const std::string& skillName) {
  formats::MarketplaceConfig alone;
  alone.plugins = std::vector<formats::Plugin>{plugin};
  const std::string described =
      fmt::format("{}\n{}\n{}\n{}", skillName, resolution.ref, resolution.path,
                  formats::encodeMarketplaceConfig(alone, core::JsonStyle::Compact));
  return fmt::format("plugin {} {}", skillName, core::textDigest(described));
}

// The location of a plugin's skill: the plugin's source with ref, and where in its repository
// (at the plugin's ref or commit) install would take the skill from.
Result<SkillLocation> locate(LookupRun& run, const formats::Plugin& plugin,
                             const marketplace::PluginResolution& resolution,
                             const std::string& skillName) {
  SkillLocation location{.found = true,
                         .repoURL = resolution.repository,
                         .at = {resolution.repository, resolution.ref, resolution.commit},
                         .pathInRepo = ""};
  if (!resolution.ref.empty()) location.repoURL += "?ref=" + resolution.ref;
  location.keptAs = pluginKey(plugin, resolution, skillName);
  const install::RepoAt& at = location.at;
  if (auto kept = keptAtRemote(run, at.repository, location.keptAs,
                               "checkout" + std::string(1, '\0') + cloneKey(at),
                               [&] { return install::commitCheckedOut(at); })) {
    location.pathInRepo = kept->dir;
    location.kept = latestOf(*kept);
    return location;
  }
  auto clone = cloneFor(run, location.at);
  if (!clone) return core::fail(clone.error());
  const marketplace::PluginSkills skills =
      marketplace::listPluginSkills(plugin, resolution, (*clone)->path());
  if (const marketplace::PluginSkill* skill = marketplace::findPluginSkill(skills, skillName)) {
    location.pathInRepo = skill->pathInRepo;
  }
  return location;
}

}  // namespace

LookupRun::~LookupRun() {
  if (learnt.empty()) return;
  // Read again: another run may have kept findings meanwhile. A cache that cannot be read is left
  // as it is, and one that cannot be written costs the next run its clones, nothing else.
  auto cache = state::loadCheckCache();
  if (!cache) return;
  for (auto& [key, entry] : learnt) cache->insert_or_assign(key, std::move(entry));
  (void)state::saveCheckCache(std::move(*cache));
}

Result<SkillLocation> findSkillInMarketplaces(const std::string& skillName,
                                              const std::string& recordSource, LookupRun& run) {
  auto config = state::loadConfig();
  if (!config) return core::fail(config.error());
  struct Loaded {
    std::string source;  // the marketplace's
    std::vector<formats::Plugin> plugins;
  };
  std::vector<Loaded> loaded;
  for (const state::Marketplace& market : config->marketplaces.value_or(NoMarketplaces{})) {
    if (!market.enabled) continue;
    const auto& manifest = manifestFor(run, market.source);
    if (manifest) loaded.push_back({market.source, manifest->plugins.value_or(NoPlugins{})});
  }

  for (const Loaded& market : loaded) {
    for (const formats::Plugin& plugin : market.plugins) {
      if (plugin.name != skillName) continue;
      auto resolution = marketplace::resolvePlugin(plugin, market.source);
      if (!resolution) return core::fail(resolution.error());
      if (resolution->repository.empty()) {
        return core::failf("插件 {} 没有有效的源代码地址", plugin.name);
      }
      return locate(run, plugin, *resolution, skillName);
    }
  }

  if (recordSource.empty()) return SkillLocation{};
  for (const Loaded& market : loaded) {
    for (const formats::Plugin& plugin : market.plugins) {
      auto resolution = marketplace::resolvePlugin(plugin, market.source);
      if (!resolution || resolution->repository != recordSource) continue;
      // A repository that cannot be cloned now cannot show that it serves the skill.
      auto location = locate(run, plugin, *resolution, skillName);
      if (location && !location->pathInRepo.empty()) return location;
    }
  }
  return SkillLocation{};
}

Result<install::LatestVersion> getLatestSkillVersionWithPath(LookupRun& run,
                                                             const std::string& repoURL,
                                                             const std::string& skillPathInRepo) {
  const core::RefAddress source = core::splitRefSuffix(repoURL);
  const std::string branch = source.ref.empty() ? "main" : source.ref;
  std::string listing = "branch else default";
  listing.append(1, '\0').append(source.address).append(1, '\0').append(branch);
  if (auto kept = keptAtRemote(run, source.address, skillPathInRepo, listing, [&] {
        return install::commitOfBranchElseDefault(branch, source.address);
      })) {
    return latestOf(*kept);
  }
  auto clone = core::TempDir::create("skills-check-");
  if (!clone) return core::fail(clone.error());
  const std::string& dir = clone->path();
  {
    const auto cloning = cloningOf(run, source.address);
    if (core::Status s = install::cloneBranchElseDefault(branch, source.address, dir); !s) {
      return core::fail(core::wrap("failed to clone repository", s.error()));
    }
  }

  std::string name = core::baseName(skillPathInRepo);
  if (name.empty() || name == ".") name = skillPathInRepo;
  std::string candidate = skillPathInRepo.empty() ? dir : core::joinPath(dir, skillPathInRepo);
  if (!existsInside(dir, candidate)) {
    auto byName = findByName(dir, name, dir);
    if (!byName) return core::fail(byName.error());
    // The same places install looks in: skills/, then the repository itself as one skill.
    const std::string skillsDir = core::joinPath(dir, "skills");
    if (byName->empty() && core::isDirectory(skillsDir) && existsInside(dir, skillsDir)) {
      byName = findByName(dir, name, skillsDir);
      if (!byName) return core::fail(byName.error());
    }
    if (byName->empty()) {
      auto root = skillMetaIn(dir, dir);
      if (root && (root->name == name || repositorySkillName(source.address) == name)) {
        byName = dir;
      }
    }
    if (byName->empty()) return core::failf("skill '{}' not found in repository", name);
    candidate = *byName;
  }
  std::string commit;
  auto found = versionIn(dir, candidate, &commit);
  if (found && !commit.empty()) keepFindings(run, source.address, skillPathInRepo, commit, *found);
  return found;
}

Result<install::LatestVersion> getSkillVersionAt(LookupRun& run, const SkillLocation& location) {
  if (location.kept) return *location.kept;
  const std::string& pathInRepo = location.pathInRepo;
  auto clone = cloneFor(run, location.at);
  if (!clone) return core::fail(clone.error());
  const std::string& dir = (*clone)->path();
  auto skillDir = marketplace::skillDirInClone(dir, pathInRepo);
  if (!skillDir) return core::failf("skill '{}' not found in repository", pathInRepo);
  std::string commit;
  auto found = versionIn(dir, *skillDir, &commit);
  if (found && !commit.empty() && !location.keptAs.empty()) {
    keepFindings(run, location.at.repository, location.keptAs, commit, *found, pathInRepo);
  }
  return found;
}

}  // namespace oz::lifecycle
