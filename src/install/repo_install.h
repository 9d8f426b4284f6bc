// Installing skills out of a git repository: a temporary checkout, each skill directory copied
// into the target directory, and one registry record per skill. Every function here prints its
// progress ("Installing from:", "Cloning ...", "Installed: NAME -> DIR", "Installation
// complete!"), removes its checkout on every way out, and applies the records it collected to the
// registry as it is at the end of the install, all together; an install that fails records
// nothing (skills copied before the failure stay where they are, unrecorded).
//
// A record holds the repository address as cloned, the installed directory, the version, the
// first eight characters of the installed commit (`sha`), not pinned, enabled, and one time stamp
// for installedAt and updatedAt; and, so that a lock can reproduce it, the full commit, the ref
// asked for, the skill's directory in the repository, the marketplace and plugin it came from (for
// the plugin installs, when given) and the digest of the installed directory. The version is
// `version` when given, else the installed skill's own SKILL.md version, else (for a pinned commit)
// that commit's first eight characters, else what getLatestVersion reports for the repository (its
// version, else its commit), else empty.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "formats/manifest.h"
#include "formats/skill_md.h"
#include "install/checkout.h"
#include "marketplace/resolution.h"

namespace oz::state {
struct Registry;
}

namespace oz::install {

// Asked, when given, once the checkout is made: whether the install is still wanted, judged on
// the registry as it is then. From that question to the saved records the install holds the state
// lock, so no other run changes what it judged; false ends the install there, successfully, with
// nothing copied or recorded. An update passes one so that it never undoes a change made while it
// cloned.
using StillWanted = std::function<bool(const state::Registry&)>;

// The skills a repository carries: its top-level directories holding a SKILL.md that parses; when
// there are none, those under skills/; when there are none either, the repository itself when its
// root holds a SKILL.md that parses, named after the last element of `repoURL` without ".git".
core::Result<std::vector<formats::SkillMeta>> findRepositorySkills(const std::string& cloneDir,
                                                                   const std::string& repoURL);

// The skills of the repository's default branch (findRepositorySkills), or only the one named
// `skill`. `target` must exist. With `versionIsRef`, a non-empty `version` is the branch or tag
// cloned ("version %s not found in %s" when the repository has neither), and recorded only when
// the skill's SKILL.md names no version; otherwise it is recorded as given.
// Errors: "failed to clone repository: %w", the listing error, "no skills found in repository",
// "skill '%s' not found in repository" (nothing copied or recorded), "failed to copy skill files:
// %w", the destination's, the registry's. A skill whose name is not core::isValidName is refused
// with "  ⚠ invalid skill name '%s'" and nothing written for it; the others are installed and
// recorded, and the run ends with "install failed for %d skill(s)" (this holds for every install
// below).
// `recordAs`, when not empty, is recorded as the skills' source instead of `repoURL`.
core::Status installFromRepo(const std::string& repoURL, const std::string& skill,
                             const std::string& target, const std::string& version,
                             bool versionIsRef = false, const StillWanted& stillWanted = {},
                             const std::string& recordAs = "");

// The skills of a local directory that is no repository, found as in a repository and copied as
// they stand, or only the one named `skill`. Recorded with `dir` as their source, their SKILL.md
// version and no commit. Errors as for installFromRepo, and "cannot install %s into itself: %s"
// when the target lies inside a skill's directory.
core::Status installFromDirectory(const std::string& dir, const std::string& skill,
                                  const std::string& target, const StillWanted& stillWanted = {});

// The skill directories at `skillPaths` (from the repository root) at `ref` (empty: the default
// branch). Each is installed under its last element; one that is missing, climbs out of the
// repository or leaves it through a link gets the line "  ⚠ 技能路径不存在: PATH" instead, and an
// install in which that holds for every path (or of no path) still succeeds.
core::Status installFromRepoWithSkillPath(const std::string& repoURL,
                                          const std::vector<std::string>& skillPaths,
                                          const std::string& target, const std::string& version,
                                          const std::string& ref);

// What a marketplace plugin installs (marketplace::listPluginSkills) from the repository, ref and
// commit of its resolution, with the same lines and records as installFromRepoWithSkillPath. A
// plugin that yields no skill (none discovered, or every listed entry unusable) fails with "no
// skills found for plugin %s" after its warnings, without "Installation complete!" and without
// recording anything; an explicitly empty `skills` list succeeds.
// `version` as for installFromRepo; checked out, it replaces the resolution's ref and commit.
core::Status installPluginFromRepo(const formats::Plugin& plugin,
                                   const marketplace::PluginResolution& resolution,
                                   const std::string& target, const std::string& version,
                                   bool versionIsRef = false,
                                   const std::string& marketplaceName = "",
                                   const StillWanted& stillWanted = {});

// Only the skill of `plugin` installed under `installName`, with the lines of
// installPluginFromRepo; a listed entry of that name that is missing gets its warning line.
// `existingClone`, when not empty, is a checkout of the resolution made earlier in the same
// command, used instead of cloning again (not when `version` is checked out).
// Errors: those of installPluginFromRepo, "skill '%s' not found in repository" for a plugin that
// has no usable skill of that name.
core::Status installPluginSkill(const formats::Plugin& plugin,
                                const marketplace::PluginResolution& resolution,
                                const std::string& installName, const std::string& target,
                                const std::string& version, bool versionIsRef,
                                const std::string& existingClone,
                                const std::string& marketplaceName = "",
                                const StillWanted& stillWanted = {});

// One skill, from the directory `pathInRepo` of `at` (as listPluginSkills reports it; "." for the
// repository root), under `installName`; the other skills of the repository are left alone.
// Prints exactly the lines of installFromRepoWithSkillPath. A path that is not usable gets its
// warning line and the error "skill '%s' not found in repository" with `installName`.
// `version` and `versionIsRef` as for installFromRepo.
core::Status installSkillFromRepo(const RepoAt& at, const std::string& pathInRepo,
                                  const std::string& installName, const std::string& target,
                                  const std::string& version, bool versionIsRef = false,
                                  const std::string& marketplaceName = "",
                                  const std::string& pluginName = "",
                                  const StillWanted& stillWanted = {});

}  // namespace oz::install
