#include "install/repo_install.h"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "agents/deploy.h"
#include "core/copy.h"
#include "core/digest.h"
#include "core/files.h"
#include "core/git.h"
#include "core/interrupt.h"
#include "core/names.h"
#include "core/output.h"
#include "core/text.h"
#include "formats/skill_md.h"
#include "install/place.h"
#include "install/version.h"
#include "marketplace/plugin_skills.h"
#include "state/lock.h"
#include "state/registry.h"

namespace oz::install {

using core::Status;

namespace {

// One install run: the checkout it copies from and the records it collects on the way.
struct Run {
  RepoAt at;
  std::string cloneDir{};
  std::string target{};
  std::string version{};  // recorded as given
  // A version the user asked to install: the ref checked out, recorded when the skill's own
  // SKILL.md names none.
  std::string checkedOut{};
  std::string headCommit{};                    // the commit whose files were copied, full length
  std::map<std::string, std::string> trees{};  // by skill directory, as readIds found them
  std::string marketplace{};
  std::string plugin{};
  // What the records name as their source when it is not the address cloned: a local repository
  // is cloned through its file:// address and recorded as the path the user knows.
  std::string source{};
  // Copying from a directory of the user's, not from a checkout: there is no commit to name and
  // nothing there may be removed.
  bool fromDirectory = false;
  std::optional<LatestVersion> latest{};       // asked at most once per run
  std::optional<state::Registry> installed{};  // as the run found it, read at most once
  std::vector<std::pair<std::string, state::Skill>> records{};
  StillWanted stillWanted{};
  std::optional<state::StateLock> held{};
  // Skills left alone: for their names, or because their place holds something oz may not replace.
  int refused = 0;

  // Whether the install goes on; with `stillWanted`, from here to the save under the state lock.
  // The copies and the record made under it are local work: `version` is given, so no lookup
  // clones while the lock is held.
  core::Result<bool> stillGoing() {
    if (!stillWanted) return true;
    auto lock = state::acquireStateLock();
    if (!lock) return core::fail(lock.error());
    held = std::move(*lock);
    auto registry = state::loadRegistry();
    if (!registry) return core::fail(registry.error());
    installed = *registry;
    return stillWanted(*registry);
  }

  const state::Registry& registry() {
    if (!installed) installed = state::loadRegistry().value_or(state::Registry{});
    return *installed;
  }

  std::string versionFor(const std::string& skillDir) {
    if (!version.empty()) return version;
    const std::string file = core::joinPath(skillDir, "SKILL.md");
    if (core::fileExists(file) && core::isInside(cloneDir, file)) {
      if (auto meta = formats::parseSkillMeta(file); meta && !meta->version.empty()) {
        return meta->version;
      }
    }
    if (fromDirectory) return "";
    if (!checkedOut.empty()) return checkedOut;
    // A pinned commit is its own version: the repository's latest would describe another state.
    if (!at.commit.empty()) return shortCommit(at.commit);
    if (!latest) {
      auto found = getLatestVersion(at.repository);
      latest = found ? *found : LatestVersion{};
    }
    return latest->version.empty() ? latest->sha : latest->version;
  }

  // The commit and the trees of the skills about to be installed, asked of git together, and
  // before any of them removes the checkout's .git.
  void readIds(const std::vector<std::string>& skillDirs) {
    if (fromDirectory || skillDirs.empty()) return;
    CheckoutIds ids = checkoutIdsOf(cloneDir, skillDirs);
    if (ids.head) headCommit = *ids.head;
    for (size_t i = 0; i < skillDirs.size(); ++i) trees[skillDirs[i]] = std::move(ids.trees[i]);
  }

  // Whether the skill may go to `dest`: only over what oz made there for that name. An update has
  // judged the skill's local changes itself before asking (and --force overrides them there).
  bool mayPlace(const std::string& dest, const std::string& installName) {
    const Place place = judgePlace(dest, installName, registry(), /*edits=*/!stillWanted);
    if (place != Place::Free && place != Place::Ours) {
      reportNotOurs(installName);
      ++refused;
      return false;
    }
    return true;
  }

  Status installOne(const std::string& skillDir, const std::string& installName) {
    if (Status s = core::checkInterrupted(); !s) return s;
    std::string tree;
    if (auto found = trees.find(skillDir); found != trees.end()) tree = found->second;
    const std::string dest = core::joinPath(target, installName);
    // A copy into the directory being copied would never end.
    if (fromDirectory && core::isInside(skillDir, dest)) {
      return core::failf("cannot install {} into itself: {}", skillDir, dest);
    }
    if (!mayPlace(dest, installName)) return {};
    // The repository itself is the skill (also when reached through a link): its git metadata is
    // no part of it.
    if (!fromDirectory && core::isInside(skillDir, cloneDir) &&
        core::isInside(cloneDir, skillDir)) {
      if (Status s = core::removeAll(core::joinPath(cloneDir, ".git")); !s) return s;
    }
    // Something other than a directory in the way fails as creating the directory would.
    if (core::entryExists(dest) && !core::isDirectory(dest)) {
      if (Status s = core::makeDirs(dest, 0755); !s) return s;
    }
    if (Status s = core::checkSkillSize(skillDir, installName); !s) return s;
    // The version lookup may clone, and treats its failure as "no version"; Ctrl-C during that
    // clone must still end the install here rather than after a line saying it succeeded.
    std::string skillVersion = versionFor(skillDir);
    if (Status s = core::checkInterrupted(); !s) return s;
    const auto leftOut = [&](const std::string& link) {
      core::print("  ⚠ {}: link {} skipped (it leaves the skill)\n", installName, link);
    };
    // The digest is of the staged tree, and from the swap until its record is collected (to be
    // saved whatever happens next) no signal is acted on: new files never stand under an old
    // record.
    std::string digest;
    std::optional<core::HoldInterrupts> swapping;
    Status copied =
        core::copyDirStaged(skillDir, dest, leftOut, [&](const std::string& staged) -> Status {
          auto found = core::directoryDigest(staged);
          if (!found) return core::fail(found.error());
          digest = std::move(*found);
          swapping.emplace();
          return {};
        });
    if (!copied) return core::fail(core::wrap("failed to copy skill files", copied.error()));
    const std::string now = state::currentTimestamp();
    records.emplace_back(installName, state::Skill{.source = recordedSource(),
                                                   .path = dest,
                                                   .version = std::move(skillVersion),
                                                   .sha = shortCommit(headCommit),
                                                   .pinned = false,
                                                   .enabled = true,
                                                   .installedAt = now,
                                                   .updatedAt = now,
                                                   .tree = std::move(tree),
                                                   .commit = headCommit,
                                                   .ref = at.ref,
                                                   .subpath = subpathIn(cloneDir, skillDir),
                                                   .marketplace = marketplace,
                                                   .plugin = plugin,
                                                   .digest = std::move(digest)});
    warnIfReplacingAnotherSource(installName);
    core::print("Installed: {} -> {}\n", installName, dest);
    return {};
  }

  // Two repositories can carry skills of the same name; the user should learn that one now takes
  // the other's place, since update will follow the new source from here on.
  void warnIfReplacingAnotherSource(const std::string& installName) {
    auto found = registry().skills.find(installName);
    if (found == registry().skills.end()) return;
    const std::string& previous = found->second.source;
    if (!previous.empty() && previous != recordedSource()) {
      core::print("  ⚠ replacing {} installed from {}\n", installName, previous);
    }
  }

  const std::string& recordedSource() const { return source.empty() ? at.repository : source; }

  // A name that would reach a folder, a record and a shell's completion: one that is not valid is
  // refused here, before anything is written under it.
  bool refuse(const std::string& installName) {
    Status valid = core::checkSkillName(installName);
    if (valid) return false;
    core::print("  ⚠ {}\n", valid.error().message);
    ++refused;
    return true;
  }

  Status save() const {
    return state::updateRegistry([this](state::Registry& registry) -> Status {
      for (const auto& [name, skill] : records) agents::recordSkill(registry, name, skill);
      return {};
    });
  }

  // The end of a run that got this far: the skills put in place are recorded and deployed (to
  // their end, whatever signal comes meanwhile), then the run says how it went.
  Status complete() {
    if (records.empty()) {
      if (Status s = core::checkInterrupted(); !s) return s;
    }
    // A run that refused every skill it found changes nothing, not even the registry's file.
    if (!records.empty() || refused == 0) {
      core::HoldInterrupts saving;
      if (Status s = save(); !s) return s;
    }
    if (refused > 0) return core::failf("install failed for {} skill(s)", refused);
    core::print("Installation complete!\n");
    return {};
  }

  // A run that fails part way still records the skills it already put in place: their files are
  // new, and the records they replaced would call them edited.
  Status abandon(Status failed) {
    if (!records.empty()) {
      core::HoldInterrupts saving;
      (void)save();
    }
    return failed;
  }
};

// Whether `ref` is a branch or tag of `repository`; unknown (nullopt) when git cannot tell.
std::optional<bool> hasRef(const std::string& repository, const std::string& ref) {
  auto listing = core::gitLsRemoteHeadsAndTags(repository);
  if (!listing) return std::nullopt;
  for (const std::string& line : core::split(*listing, "\n")) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string_view name = std::string_view(line).substr(tab + 1);
    if (name == "refs/heads/" + ref || name == "refs/tags/" + ref) return true;
  }
  return false;
}

// `existing` is a checkout of run.at made earlier in the same command, taken instead of cloning.
Status checkout(Run& run, const core::TempDir& clone, const std::string& existing = "") {
  run.cloneDir = existing.empty() ? clone.path() : existing;
  if (!existing.empty()) {
    // Nothing to fetch.
  } else if (Status s = checkoutRepo(run.at, run.cloneDir); !s) {
    // git's reason for a missing branch is worded in the user's language; ls-remote is not.
    if (!run.checkedOut.empty() && !core::interrupted() &&
        hasRef(run.at.repository, run.checkedOut) == false) {
      return core::failf("version {} not found in {}", run.checkedOut, run.at.repository);
    }
    return core::fail(core::wrap("failed to clone repository", s.error()));
  }
  return {};
}

using Select = std::function<marketplace::PluginSkills(const std::string& cloneDir)>;

// What the user asked for with --version: recorded as given (the update's reinstall), or checked
// out in place of the ref (the install command).
void applyVersion(Run& run, const std::string& version, bool versionIsRef) {
  if (!versionIsRef || version.empty()) {
    run.version = version;
    return;
  }
  run.at.ref = version;
  run.at.commit.clear();
  run.checkedOut = version;
}

// The body shared by the path, plugin and single-skill installs. `nothingFound` is the error of a
// run that installs no skill, empty when that is a success; an explicitly empty list always is.
Status installSelected(Run run, const Select& select, const std::string& nothingFound,
                       const std::string& existingClone = "") {
  core::print("Installing from: {}\n", run.at.repository);
  auto clone = core::TempDir::create("skills-install-");
  if (!clone) return core::fail(clone.error());
  core::print("Cloning {} (ref: {})...\n", run.at.repository, shownRef(run.at));
  if (Status s = checkout(run, *clone, existingClone); !s) return s;

  const marketplace::PluginSkills skills = select(run.cloneDir);
  std::vector<std::string> dirs;
  for (const marketplace::PluginSkill& skill : skills.skills) {
    if (skill.found) dirs.push_back(core::joinPath(run.cloneDir, skill.pathInRepo));
  }
  run.readIds(dirs);
  auto going = run.stillGoing();
  if (!going) return core::fail(going.error());
  if (!*going) return {};
  for (const marketplace::PluginSkill& skill : skills.skills) {
    if (!skill.found) {
      core::print("  ⚠ 技能路径不存在: {}\n", skill.entry);
      continue;
    }
    if (run.refuse(skill.installName)) continue;
    const std::string dir = core::joinPath(run.cloneDir, skill.pathInRepo);
    if (Status s = run.installOne(dir, skill.installName); !s) return run.abandon(s);
  }
  const bool explicitlyEmpty = skills.listed && skills.skills.empty();
  if (run.records.empty() && run.refused == 0 && !explicitlyEmpty && !nothingFound.empty()) {
    return core::failf("{}", nothingFound);
  }
  return run.complete();
}

// The name a repository that is one skill gets: the last element of its address, ".git" dropped.
std::string repositoryName(std::string_view repoURL) {
  while (repoURL.ends_with('/')) repoURL.remove_suffix(1);
  if (const size_t cut = repoURL.find_last_of("/:"); cut != std::string_view::npos) {
    repoURL.remove_prefix(cut + 1);
  }
  if (repoURL.ends_with(".git")) repoURL.remove_suffix(4);
  return std::string(repoURL);
}

}  // namespace

core::Result<std::vector<formats::SkillMeta>> findRepositorySkills(const std::string& cloneDir,
                                                                   const std::string& repoURL) {
  auto found = formats::findSkills(cloneDir, cloneDir);
  if (!found || !found->empty()) return found;
  // Many repositories keep their skills one level down, or are a single skill themselves.
  const std::string skillsDir = core::joinPath(cloneDir, "skills");
  if (core::isDirectory(skillsDir) && core::isInside(cloneDir, skillsDir)) {
    if (auto nested = formats::findSkills(skillsDir, cloneDir); nested && !nested->empty()) {
      return nested;
    }
  }
  const std::string own = core::joinPath(cloneDir, "SKILL.md");
  if (!core::fileExists(own) || !core::isInside(cloneDir, own)) return found;
  auto meta = formats::parseSkillMeta(own);
  if (!meta) return found;
  meta->name = repositoryName(repoURL);
  meta->Path = cloneDir;
  found->push_back(*meta);
  return found;
}

namespace {

// The skills of the checkout or directory `run.cloneDir`, or only the one named `skill`.
Status installFound(Run& run, const std::string& skill, const std::string& nameSource) {
  auto found = findRepositorySkills(run.cloneDir, nameSource);
  if (!found) return core::fail(found.error());
  if (found->empty()) return core::failf("no skills found in repository");
  std::vector<const formats::SkillMeta*> chosen;
  for (const formats::SkillMeta& meta : *found) {
    if (!skill.empty() && meta.name != skill) continue;
    // findSkills takes no link as a skill; the check keeps the copy inside the clone regardless.
    if (core::isInside(run.cloneDir, meta.Path)) chosen.push_back(&meta);
  }
  std::vector<std::string> dirs;
  for (const formats::SkillMeta* meta : chosen) dirs.push_back(meta->Path);
  run.readIds(dirs);
  auto going = run.stillGoing();
  if (!going) return core::fail(going.error());
  if (!*going) return {};

  const bool matched = !chosen.empty();
  for (const formats::SkillMeta* meta : chosen) {
    if (run.refuse(meta->name)) continue;
    if (Status s = run.installOne(meta->Path, meta->name); !s) return run.abandon(s);
  }
  // Success here would tell the user (and update) that a skill was installed when none was.
  if (!matched && !skill.empty()) return core::failf("skill '{}' not found in repository", skill);
  return run.complete();
}

}  // namespace

Status installFromRepo(const std::string& repoURL, const std::string& skill,
                       const std::string& target, const std::string& version, bool versionIsRef,
                       const StillWanted& stillWanted, const std::string& recordAs) {
  core::print("Installing from: {}\n", repoURL);
  auto clone = core::TempDir::create("skills-install-");
  if (!clone) return core::fail(clone.error());
  core::print("Cloning {}...\n", repoURL);
  Run run{.at = {.repository = repoURL},
          .target = target,
          .source = recordAs,
          .stillWanted = stillWanted};
  applyVersion(run, version, versionIsRef);
  if (Status s = checkout(run, *clone); !s) return s;
  return installFound(run, skill, recordAs.empty() ? repoURL : recordAs);
}

Status installFromDirectory(const std::string& dir, const std::string& skill,
                            const std::string& target, const StillWanted& stillWanted) {
  core::print("Installing from: {}\n", dir);
  Run run{.at = {.repository = dir},
          .cloneDir = dir,
          .target = target,
          .fromDirectory = true,
          .stillWanted = stillWanted};
  return installFound(run, skill, dir);
}

Status installFromRepoWithSkillPath(const std::string& repoURL,
                                    const std::vector<std::string>& skillPaths,
                                    const std::string& target, const std::string& version,
                                    const std::string& ref) {
  const formats::Plugin plugin{.name = "", .source = {}, .skills = skillPaths, .description = ""};
  const marketplace::PluginResolution resolution{.repository = repoURL, .ref = ref};
  return installSelected(
      {.at = {.repository = repoURL, .ref = ref}, .target = target, .version = version},
      [&](const std::string& cloneDir) {
        return marketplace::listPluginSkills(plugin, resolution, cloneDir);
      },
      "");
}

namespace {

// A run at the plugin's repository and ref, recorded as coming from its marketplace.
Run pluginRun(const formats::Plugin& plugin, const marketplace::PluginResolution& resolution,
              const std::string& target, const std::string& marketplaceName,
              const StillWanted& stillWanted) {
  return Run{.at = {.repository = resolution.repository,
                    .ref = resolution.ref,
                    .commit = resolution.commit},
             .target = target,
             .marketplace = marketplaceName,
             .plugin = plugin.name,
             .stillWanted = stillWanted};
}

}  // namespace

Status installPluginFromRepo(const formats::Plugin& plugin,
                             const marketplace::PluginResolution& resolution,
                             const std::string& target, const std::string& version,
                             bool versionIsRef, const std::string& marketplaceName,
                             const StillWanted& stillWanted) {
  Run run = pluginRun(plugin, resolution, target, marketplaceName, stillWanted);
  applyVersion(run, version, versionIsRef);
  return installSelected(
      std::move(run),
      [&](const std::string& cloneDir) {
        return marketplace::listPluginSkills(plugin, resolution, cloneDir);
      },
      fmt::format("no skills found for plugin {}", plugin.name));
}

Status installPluginSkill(const formats::Plugin& plugin,
                          const marketplace::PluginResolution& resolution,
                          const std::string& installName, const std::string& target,
                          const std::string& version, bool versionIsRef,
                          const std::string& existingClone, const std::string& marketplaceName,
                          const StillWanted& stillWanted) {
  Run run = pluginRun(plugin, resolution, target, marketplaceName, stillWanted);
  applyVersion(run, version, versionIsRef);
  // A checkout made at another ref than the one asked for now is of no use.
  const std::string reuse = run.checkedOut.empty() ? existingClone : "";
  return installSelected(
      std::move(run),
      [&](const std::string& cloneDir) {
        marketplace::PluginSkills all = marketplace::listPluginSkills(plugin, resolution, cloneDir);
        marketplace::PluginSkills chosen{.listed = false, .skills = {}};
        if (const marketplace::PluginSkill* skill =
                marketplace::findPluginSkill(all, installName)) {
          chosen.skills.push_back(*skill);
        } else {
          // Listed but missing: the install says so, as for any listed path.
          for (const marketplace::PluginSkill& skill : all.skills) {
            if (skill.installName == installName) chosen.skills.push_back(skill);
          }
        }
        return chosen;
      },
      fmt::format("skill '{}' not found in repository", installName), reuse);
}

Status installSkillFromRepo(const RepoAt& at, const std::string& pathInRepo,
                            const std::string& installName, const std::string& target,
                            const std::string& version, bool versionIsRef,
                            const std::string& marketplaceName, const std::string& pluginName,
                            const StillWanted& stillWanted) {
  Run run{.at = at,
          .target = target,
          .marketplace = marketplaceName,
          .plugin = pluginName,
          .stillWanted = stillWanted};
  applyVersion(run, version, versionIsRef);
  return installSelected(
      std::move(run),
      [&](const std::string& cloneDir) {
        marketplace::PluginSkill skill{.entry = pathInRepo, .installName = installName};
        if (marketplace::skillDirInClone(cloneDir, pathInRepo)) {
          skill.pathInRepo = core::cleanPath(pathInRepo);
          skill.found = true;
        }
        return marketplace::PluginSkills{.listed = false, .skills = {skill}};
      },
      fmt::format("skill '{}' not found in repository", installName));
}

}  // namespace oz::install
