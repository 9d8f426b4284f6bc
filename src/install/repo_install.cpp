#include "install/repo_install.h"

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <utility>

#include "core/copy.h"
#include "core/files.h"
#include "core/git.h"
#include "core/interrupt.h"
#include "formats/skill_md.h"
#include "install/version.h"
#include "marketplace/plugin_skills.h"
#include "state/registry.h"

namespace oz::install {

using core::Status;

namespace {

// One install run: the checkout it copies from and the records it collects on the way.
struct Run {
  RepoAt at;
  std::string cloneDir{};
  std::string target{};
  std::string version{};
  std::string headSha{};
  std::optional<LatestVersion> latest{};  // asked at most once per run
  std::vector<std::pair<std::string, state::Skill>> records{};

  std::string versionFor(const std::string& skillDir) {
    if (!version.empty()) return version;
    const std::string file = core::joinPath(skillDir, "SKILL.md");
    if (core::fileExists(file) && core::isInside(cloneDir, file)) {
      if (auto meta = formats::parseSkillMeta(file); meta && !meta->version.empty()) {
        return meta->version;
      }
    }
    // A pinned commit is its own version: the repository's latest would describe another state.
    if (!at.commit.empty()) return shortCommit(at.commit);
    if (!latest) {
      auto found = getLatestVersion(at.repository);
      latest = found ? *found : LatestVersion{};
    }
    return latest->version.empty() ? latest->sha : latest->version;
  }

  Status installOne(const std::string& skillDir, const std::string& installName) {
    if (Status s = core::checkInterrupted(); !s) return s;
    // The repository itself is the skill (also when reached through a link): its git metadata is
    // no part of it.
    if (core::isInside(skillDir, cloneDir) && core::isInside(cloneDir, skillDir)) {
      if (Status s = core::removeAll(core::joinPath(cloneDir, ".git")); !s) return s;
    }
    const std::string dest = core::joinPath(target, installName);
    if (Status s = core::makeDirs(dest, 0755); !s) return s;
    if (Status s = core::copyDirRecursive(skillDir, dest); !s) {
      return core::fail(core::wrap("failed to copy skill files", s.error()));
    }
    std::string skillVersion = versionFor(skillDir);
    // The version lookup may clone, and treats its failure as "no version"; Ctrl-C during that
    // clone must still end the install here rather than after a line saying it succeeded.
    if (Status s = core::checkInterrupted(); !s) return s;
    const std::string now = state::currentTimestamp();
    records.emplace_back(installName, state::Skill{.source = at.repository,
                                                   .path = dest,
                                                   .version = std::move(skillVersion),
                                                   .sha = headSha,
                                                   .pinned = false,
                                                   .enabled = true,
                                                   .installedAt = now,
                                                   .updatedAt = now});
    fmt::print("Installed: {} -> {}\n", installName, dest);
    return {};
  }

  Status save() const {
    return state::updateRegistry([this](state::Registry& registry) -> Status {
      for (const auto& [name, skill] : records) registry.skills[name] = skill;
      return {};
    });
  }
};

// After the checkout, `headSha` is what the records carry: the commit whose files were copied.
Status checkout(Run& run, const core::TempDir& clone) {
  run.cloneDir = clone.path();
  if (Status s = checkoutRepo(run.at, run.cloneDir); !s) {
    return core::fail(core::wrap("failed to clone repository", s.error()));
  }
  if (auto head = core::gitRevParseHead(run.cloneDir)) run.headSha = shortCommit(*head);
  return {};
}

using Select = std::function<marketplace::PluginSkills(const std::string& cloneDir)>;

// The body shared by the path, plugin and single-skill installs. `nothingFound` is the error of a
// run that installs no skill, empty when that is a success; an explicitly empty list always is.
Status installSelected(const RepoAt& at, const Select& select, const std::string& target,
                       const std::string& version, const std::string& nothingFound) {
  fmt::print("Installing from: {}\n", at.repository);
  auto clone = core::TempDir::create("skills-install-");
  if (!clone) return core::fail(clone.error());
  fmt::print("Cloning {} (ref: {})...\n", at.repository, shownRef(at));
  Run run{.at = at, .target = target, .version = version};
  if (Status s = checkout(run, *clone); !s) return s;

  const marketplace::PluginSkills skills = select(run.cloneDir);
  for (const marketplace::PluginSkill& skill : skills.skills) {
    if (!skill.found) {
      fmt::print("  ⚠ 技能路径不存在: {}\n", skill.entry);
      continue;
    }
    const std::string dir = core::joinPath(run.cloneDir, skill.pathInRepo);
    if (Status s = run.installOne(dir, skill.installName); !s) return s;
  }
  const bool explicitlyEmpty = skills.listed && skills.skills.empty();
  if (run.records.empty() && !explicitlyEmpty && !nothingFound.empty()) {
    return core::fail(core::Error{nothingFound});
  }
  if (Status s = run.save(); !s) return s;
  fmt::print("Installation complete!\n");
  return {};
}

}  // namespace

Status installFromRepo(const std::string& repoURL, const std::string& skill,
                       const std::string& target, const std::string& version) {
  fmt::print("Installing from: {}\n", repoURL);
  auto clone = core::TempDir::create("skills-install-");
  if (!clone) return core::fail(clone.error());
  fmt::print("Cloning {}...\n", repoURL);
  Run run{.at = {.repository = repoURL}, .target = target, .version = version};
  if (Status s = checkout(run, *clone); !s) return s;

  auto found = formats::findSkills(run.cloneDir, run.cloneDir);
  if (!found) return core::fail(found.error());
  if (found->empty()) return core::failf("no skills found in repository");

  bool matched = false;
  for (const formats::SkillMeta& meta : *found) {
    if (!skill.empty() && meta.name != skill) continue;
    // findSkills takes no link as a skill; the check keeps the copy inside the clone regardless.
    if (!core::isInside(run.cloneDir, meta.Path)) continue;
    matched = true;
    if (Status s = run.installOne(meta.Path, meta.name); !s) return s;
  }
  // Success here would tell the user (and update) that a skill was installed when none was.
  if (!matched && !skill.empty()) return core::failf("skill '{}' not found in repository", skill);
  if (Status s = run.save(); !s) return s;
  fmt::print("Installation complete!\n");
  return {};
}

Status installFromRepoWithSkillPath(const std::string& repoURL,
                                    const std::vector<std::string>& skillPaths,
                                    const std::string& target, const std::string& version,
                                    const std::string& ref) {
  const formats::Plugin plugin{.name = "", .source = {}, .skills = skillPaths, .description = ""};
  const marketplace::PluginResolution resolution{.repository = repoURL, .ref = ref};
  return installSelected(
      {.repository = repoURL, .ref = ref},
      [&](const std::string& cloneDir) {
        return marketplace::listPluginSkills(plugin, resolution, cloneDir);
      },
      target, version, "");
}

Status installPluginFromRepo(const formats::Plugin& plugin,
                             const marketplace::PluginResolution& resolution,
                             const std::string& target, const std::string& version) {
  return installSelected(
      {.repository = resolution.repository, .ref = resolution.ref, .commit = resolution.commit},
      [&](const std::string& cloneDir) {
        return marketplace::listPluginSkills(plugin, resolution, cloneDir);
      },
      target, version, fmt::format("no skills found for plugin {}", plugin.name));
}

Status installSkillFromRepo(const RepoAt& at, const std::string& pathInRepo,
                            const std::string& installName, const std::string& target,
                            const std::string& version) {
  return installSelected(
      at,
      [&](const std::string& cloneDir) {
        marketplace::PluginSkill skill{.entry = pathInRepo, .installName = installName};
        if (marketplace::isInstallName(installName) &&
            marketplace::skillDirInClone(cloneDir, pathInRepo)) {
          skill.pathInRepo = core::cleanPath(pathInRepo);
          skill.found = true;
        }
        return marketplace::PluginSkills{.listed = false, .skills = {skill}};
      },
      target, version, fmt::format("skill '{}' not found in repository", installName));
}

}  // namespace oz::install
