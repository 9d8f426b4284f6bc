#include "authoring/publish.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "authoring/validate.h"
#include "core/copy.h"
#include "core/files.h"
#include "core/git.h"
#include "core/interrupt.h"
#include "core/output.h"
#include "core/text.h"
#include "formats/manifest.h"
#include "formats/skill_md.h"
#include "state/caches.h"
#include "state/paths.h"
#include "state/settings.h"

namespace oz::authoring {

using core::Status;

namespace {

constexpr std::string_view kHeads = "refs/heads/";

// The branch the clone checked out, which is the remote's default branch, or (for a remote
// without commits) the unborn branch the first push creates.
std::string clonedBranch(const std::string& clone) {
  auto branch = core::gitSymbolicRefShortHead(clone);
  return branch && !branch->empty() ? *branch : "main";
}

std::string gerritBranch(const std::string& repoURL) {
  auto heads = core::gitLsRemoteHeads(repoURL);
  return heads ? gerritBranchFromHeads(*heads) : "main";
}

// Looks up the skill's origin and builds its plugin entry.
formats::Plugin pluginFor(const formats::SkillMeta& skill, const std::string& repoURL,
                          const std::string& source, const std::string& ref,
                          const std::string& pushBranch) {
  std::string skillSource = source;
  std::string skillRef = ref;
  bool sourceDetected = false;
  if (source.empty() || ref.empty()) {
    auto info = getGitRemoteInfo(skill.Path);
    if (info && !info->remoteURL.empty()) {
      if (source.empty()) {
        skillSource = info->remoteURL;
        sourceDetected = true;
        core::print("Auto-detected source for {}: {}\n", skill.name, skillSource);
      }
      if (ref.empty()) {
        skillRef = info->branch;
        core::print("Auto-detected ref for {}: {}\n", skill.name, skillRef);
      }
    } else {
      core::print("Warning: Could not auto-detect git info for {}, using fallback\n", skill.name);
    }
  }

  formats::Plugin plugin{
      .name = skill.name,
      .source = {.URL = skillSource.empty() ? repoURL : skillSource,
                 .Ref = skillRef.empty() ? "main" : skillRef},
      .skills = std::vector<std::string>{skill.name},
      .description = skill.description,
  };

  // A detected address that installing resolves to the origin repository needs the skill's path
  // inside that repository, which is its name only when it sits at the top level. A skill that is
  // the whole repository has no such path: its entry names the copy published here instead.
  if (sourceDetected && (skillSource.starts_with("http") || skillSource.starts_with("git@"))) {
    auto prefix = core::gitRevParseShowPrefix(skill.Path);
    if (prefix) {
      std::string inside = *prefix;
      while (inside.ends_with('/')) inside.pop_back();
      if (!inside.empty()) {
        plugin.skills = std::vector<std::string>{inside};
      } else {
        plugin.source.URL = repoURL;
        plugin.source.Ref = pushBranch;
      }
    }
  }
  return plugin;
}

// git stages a directory that holds a .git entry as a link to another repository's commit, not as
// files, so a skill copied from the root of its own checkout (or carrying a nested one) would be
// published without its files. Such entries are checkout metadata, never a skill's content.
Status dropGitMetadata(const std::string& copy) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(copy, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename() == ".git") {
      found.push_back(it->path().string());
      it.disable_recursion_pending();
    }
  }
  if (ec) return core::failf("walk {}: {}", copy, ec.message());
  for (const std::string& path : found) {
    if (Status s = core::removeAll(path); !s) return s;
  }
  return {};
}

// Replaces the plugin of the same name where it stands, or appends it, so that the same input
// always writes the same file.
void place(std::vector<formats::Plugin>& plugins, formats::Plugin plugin) {
  for (auto& existing : plugins) {
    if (existing.name == plugin.name) {
      existing = std::move(plugin);
      return;
    }
  }
  plugins.push_back(std::move(plugin));
}

// The development directory as an absolute path when it ends in "." or "..": a skill found there
// takes its name from the directory it really is, and with the path made absolute that name can
// never make a copy target the clone's root or leave it.
core::Result<std::string> developmentDir(const std::string& dir) {
  std::string skillsDir = dir;
  if (skillsDir.empty()) {
    auto cwd = core::currentDir();
    if (!cwd) return core::fail(core::wrap("failed to get current directory", cwd.error()));
    skillsDir = *cwd;
  }
  skillsDir = state::expandPath(skillsDir);
  if (std::string last = core::baseName(skillsDir); last == "." || last == "..") {
    if (!skillsDir.starts_with('/')) {
      auto cwd = core::currentDir();
      if (!cwd) return core::fail(core::wrap("failed to get current directory", cwd.error()));
      skillsDir = core::joinPath(*cwd, skillsDir);
    } else {
      skillsDir = core::cleanPath(skillsDir);
    }
  }
  if (!core::fileExists(skillsDir)) {
    return core::failf("development directory does not exist: {}", skillsDir);
  }
  return skillsDir;
}

Status copySkills(const std::vector<formats::SkillMeta>& skills, const std::string& clone) {
  core::print("Copying skill files...\n");
  for (const formats::SkillMeta& skill : skills) {
    if (Status s = core::checkInterrupted(); !s) return s;
    const std::string context = fmt::format("failed to copy skill {}", skill.name);
    const std::string target = core::joinPath(clone, skill.name);
    // The clone is someone else's repository: a link committed under the skill's name must not
    // carry the copy out of it.
    if (target == core::cleanPath(clone) || !core::isInside(clone, target)) {
      return core::fail(
          core::wrap(context, core::fmtError("{} does not lie inside the repository", target)));
    }
    const auto leftOut = [&](const std::string& link) {
      core::print("  ⚠ {}: link {} skipped (it leaves the skill)\n", skill.name, link);
    };
    if (Status s = core::copyDirRecursive(skill.Path, target, leftOut); !s) {
      return core::fail(core::wrap(context, s.error()));
    }
    if (Status s = dropGitMetadata(target); !s) return core::fail(core::wrap(context, s.error()));
    core::print("  Copied: {}\n", skill.name);
  }
  return {};
}

// Where marketplace.json goes in the clone, its directory made; never outside the clone.
core::Result<std::string> manifestPathIn(const std::string& clone,
                                         const std::string& marketplaceDir) {
  const std::string path = core::joinPath(clone, marketplaceDir, "marketplace.json");
  if (!core::isInside(clone, path)) {
    return core::fail(
        core::wrap("failed to create marketplace directory",
                   core::fmtError("{} does not lie inside the repository", core::dirName(path))));
  }
  if (Status s = core::makeDirs(core::dirName(path), 0755); !s) {
    return core::fail(core::wrap("failed to create marketplace directory", s.error()));
  }
  return path;
}

// The manifest the marketplace has now; without one, an empty one at version 1.0.0. A manifest
// that is there but unreadable is never replaced: writing a new one would delete every other
// plugin of the marketplace with the push.
core::Result<formats::MarketplaceConfig> readManifest(const std::string& path) {
  if (!core::fileExists(path)) {
    formats::MarketplaceConfig none;
    none.version = "1.0.0";
    return none;
  }
  auto text = core::readFile(path);
  if (!text) return core::fail(core::wrap("failed to read marketplace.json", text.error()));
  auto existing = formats::decodeMarketplaceConfig(*text);
  if (!existing)
    return core::fail(core::wrap("failed to parse marketplace.json", existing.error()));
  return existing;
}

Status writeManifest(const std::string& path, const formats::MarketplaceConfig& manifest) {
  std::string encoded = formats::encodeMarketplaceConfig(manifest, core::JsonStyle::Indented);
  if (Status s = core::writeFile(path, encoded, 0644); !s) {
    return core::fail(core::wrap("failed to write marketplace.json", s.error()));
  }
  return {};
}

Status stage(const std::string& clone) {
  if (Status s = core::gitAdd(clone); !s) {
    return core::fail(core::wrap("failed to git add", s.error()));
  }
  return {};
}

// The manifest's version counts releases: it is raised only when the copied skills or the entries
// changed something, so a publish of what is already there makes no commit.
Status commit(const std::string& clone, const std::string& manifestPath,
              formats::MarketplaceConfig& manifest, size_t count) {
  core::print("\nCommitting changes...\n");
  if (Status s = stage(clone); !s) return s;
  auto staged = core::gitStatusPorcelain(clone);
  if (staged && core::trimSpace(*staged).empty()) {
    core::print("No changes to commit\n");
    return {};
  }
  manifest.version = incrementVersion(manifest.version);
  if (Status s = writeManifest(manifestPath, manifest); !s) return s;
  if (Status s = stage(clone); !s) return s;
  const std::string message = fmt::format("Update skills: added {} skill(s)", count);
  if (Status committed = core::gitCommit(clone, message); !committed) {
    if (core::interrupted()) return core::fail(core::interruptedError());
    auto pending = core::gitStatusPorcelain(clone);
    if (pending && !core::trimSpace(*pending).empty()) {
      return core::fail(core::wrap("failed to git commit", committed.error()));
    }
    core::print("No changes to commit\n");
  }
  return {};
}

// An install right after a publish must see the new skill, not the manifest cached an hour ago.
// A change that waits for review is not in the branch yet: the entry goes, and the next lookup
// reads whatever the branch holds. Failures cost only a clone later.
void refreshCache(const std::string& repoURL, const std::vector<state::Marketplace>& configured,
                  const formats::MarketplaceConfig* pushed) {
  auto trimmed = [](std::string_view s) {
    while (s.ends_with('/')) s.remove_suffix(1);
    return s;
  };
  std::vector<std::string> keys = {repoURL};
  for (const state::Marketplace& m : configured) {
    if (m.source != repoURL && trimmed(m.source) == trimmed(repoURL)) keys.push_back(m.source);
  }
  if (pushed != nullptr) {
    for (const std::string& key : keys) (void)state::cacheMarketplace(key, *pushed);
    return;
  }
  auto cache = state::loadMarketplaceCache();
  if (!cache) return;
  for (const std::string& key : keys) cache->erase(key);
  (void)state::saveMarketplaceCache(*cache);
}

// Whether the push reached the branch itself (true) or only a review (refs/for/...).
core::Result<bool> push(const std::string& clone, const std::string& branch, bool gerrit,
                        size_t count) {
  core::print("Pushing to remote...\n");
  Status first;
  if (gerrit) {
    core::print("  (Gerrit detected, trying refs/for/{})\n", branch);
    first = core::gitPush(clone, "HEAD:refs/for/" + branch);
  } else {
    core::print("  Pushing to branch: {}\n", branch);
    first = core::gitPush(clone, branch);
  }
  if (first) {
    core::print("\n✓ Successfully published {} skill(s)\n", count);
    return !gerrit;
  }
  if (core::interrupted()) return core::fail(core::interruptedError());

  if (gerrit) {
    core::print("  refs/for/{} failed, trying direct branch push...\n", branch);
    if (core::gitPush(clone, branch)) {
      core::print("  Direct push succeeded\n");
      core::print("\n✓ Successfully published {} skill(s)\n", count);
      return true;
    }
    if (core::interrupted()) return core::fail(core::interruptedError());
  }
  // Run once more only to show the user git's own account of the refusal.
  core::ProcessResult report = core::gitPushVerbose(clone, branch);
  // git's report keeps its lines, each cleaned: whatever the server says there, git has put it on
  // lines of their own that begin "remote:".
  return core::failf("failed to git push{}: {}\nOutput: {}", gerrit ? " (both methods)" : "",
                     core::Lines{first.error().message}, core::Lines{report.output});
}

}  // namespace

Status publishSkills(const std::string& repoURL, const std::string& dir, const std::string& source,
                     const std::string& ref, const std::string& marketplaceDirFlag) {
  core::print("Publishing skills to: {}\n", repoURL);
  auto config = state::loadConfig();
  if (!config) return core::fail(core::wrap("failed to load config", config.error()));

  auto skillsDir = developmentDir(dir);
  if (!skillsDir) return core::fail(skillsDir.error());
  auto skills = formats::findSkillsInDir(*skillsDir);
  if (!skills) return core::fail(core::wrap("failed to find skills", skills.error()));
  if (skills->empty()) {
    core::print("No skills found to publish\n");
    return {};
  }
  core::print("Found {} skill(s) to publish\n", skills->size());
  // A skill that validate refuses would reach every installer of the marketplace as it is.
  for (const formats::SkillMeta& skill : *skills) {
    if (Status s = checkSkillDir(skill.Path); !s) {
      return core::fail(core::wrap(fmt::format("skill {}", skill.name), s.error()));
    }
  }

  auto tmpDir = core::TempDir::create("skills-publish-");
  if (!tmpDir) return core::fail(core::wrap("failed to create temp directory", tmpDir.error()));
  const std::string& clone = tmpDir->path();
  core::print("Cloning repository...\n");
  if (Status s = core::gitCloneFull(repoURL, clone); !s) {
    return core::fail(core::wrap("failed to clone repository", s.error()));
  }
  if (Status s = copySkills(*skills, clone); !s) return s;

  auto marketplacePath = manifestPathIn(
      clone, marketplaceDirFlag.empty() ? config->skills.marketplaceDir : marketplaceDirFlag);
  if (!marketplacePath) return core::fail(marketplacePath.error());
  GitUserInfo owner = getGitUserInfo();
  auto existing = readManifest(*marketplacePath);
  if (!existing) return core::fail(existing.error());

  const bool gerrit = isGerritRepo(repoURL);
  const std::string pushBranch = gerrit ? gerritBranch(repoURL) : clonedBranch(clone);
  std::vector<formats::Plugin> plugins;
  for (auto& plugin : existing->plugins.value_or(std::vector<formats::Plugin>{})) {
    place(plugins, std::move(plugin));
  }
  for (const formats::SkillMeta& skill : *skills) {
    place(plugins, pluginFor(skill, repoURL, source, ref, pushBranch));
  }
  // git's configuration names the owner; the manifest's own fills in only what it leaves empty.
  formats::MarketplaceConfig manifest{
      .name = getRepoName(repoURL),
      .owner = {.name = owner.name.empty() ? existing->owner.name : owner.name,
                .email = owner.email.empty() ? existing->owner.email : owner.email},
      .description = "Skills collection",
      .version = existing->version,
      .plugins = std::move(plugins),
  };
  if (Status s = writeManifest(*marketplacePath, manifest); !s) return s;
  core::print("Updated: {}\n", *marketplacePath);

  if (Status s = commit(clone, *marketplacePath, manifest, skills->size()); !s) return s;
  auto pushed = push(clone, pushBranch, gerrit, skills->size());
  if (!pushed) return core::fail(pushed.error());
  refreshCache(repoURL, config->marketplaces.value_or(std::vector<state::Marketplace>{}),
               *pushed ? &manifest : nullptr);
  return {};
}

std::string getRepoName(std::string_view repoURL) {
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  while (!repoURL.empty() && separator(repoURL.back())) repoURL.remove_suffix(1);
  size_t cut = repoURL.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? repoURL : repoURL.substr(cut + 1);
  if (last.ends_with(".git")) last.remove_suffix(4);
  return std::string(last);
}

GitUserInfo getGitUserInfo() {
  auto name = core::gitConfigGet("user.name");
  auto email = core::gitConfigGet("user.email");
  return {name.value_or(""), email.value_or("")};
}

core::Result<GitRemoteInfo> getGitRemoteInfo(const std::string& dir) {
  auto url = core::gitRemoteGetUrl(dir);
  if (!url) return core::fail(core::wrap("failed to get git remote", url.error()));
  GitRemoteInfo info{.remoteURL = *url, .branch = ""};
  if (auto branch = core::gitRevParseAbbrevRef(dir)) {
    info.branch = *branch;
  } else if (auto commit = core::gitRevParseHead(dir)) {
    info.branch = *commit;
  }
  return info;
}

std::string incrementVersion(std::string_view version) {
  if (core::split(version, ".").size() != 3) return "1.0.0";
  long long parts[3] = {0, 0, 0};
  std::string_view rest = version;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (!rest.starts_with('.')) break;
      rest.remove_prefix(1);
    }
    // Spaces before a number are passed over, as a scanf-style reading does, but a line break is
    // not: it ends the one line a version is.
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t\v\f\r"), rest.size()));
    const size_t used = core::scanLeadingInt64(rest, parts[i]);
    if (used == 0) break;
    rest.remove_prefix(used);
  }
  // Wraps like the fixed-width integer it is, instead of overflowing.
  long long patch = static_cast<long long>(static_cast<unsigned long long>(parts[2]) + 1);
  return fmt::format("{}.{}.{}", parts[0], parts[1], patch);
}

bool isGerritRepo(std::string_view repoURL) {
  return core::contains(repoURL, ":29418") || core::contains(repoURL, "gerrit");
}

std::string gerritBranchFromHeads(std::string_view lsRemoteHeads) {
  for (const std::string& line : core::split(lsRemoteHeads, "\n")) {
    size_t at = line.find(kHeads);
    if (at == std::string::npos) continue;
    std::string_view branch = std::string_view(line).substr(at + kHeads.size());
    if (size_t next = branch.find(kHeads); next != std::string_view::npos) {
      branch = branch.substr(0, next);
    }
    branch = core::trimSpace(branch);
    if (branch.starts_with(kHeads)) branch.remove_prefix(kHeads.size());
    if (branch == "master") return "master";
  }
  return "main";
}

}  // namespace oz::authoring
