// Installing skills out of a git repository: a temporary checkout, each skill directory copied
// into the target directory, and one registry record per skill. Every function here prints its
// progress ("Installing from:", "Cloning ...", "Installed: NAME -> DIR", "Installation
// complete!"), removes its checkout on every way out, and applies the records it collected to the
// registry as it is at the end of the install, all together; an install that fails records
// nothing (skills copied before the failure stay where they are, unrecorded).
//
// A record holds the repository address as cloned, the installed directory, the version, the
// first eight characters of the installed commit (`sha`), not pinned, enabled, and one time stamp
// for installedAt and updatedAt. The version is `version` when given, else the installed skill's
// own SKILL.md version, else (for a pinned commit) that commit's first eight characters, else
// what getLatestVersion reports for the repository (its version, else its commit), else empty.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "formats/manifest.h"
#include "install/checkout.h"
#include "marketplace/resolution.h"

namespace oz::install {

// The skills at the top level of the repository's default branch (directories holding a
// SKILL.md that parses), or only the one named `skill`. `target` must exist.
// Errors: "failed to clone repository: %w", the listing error, "no skills found in repository",
// "skill '%s' not found in repository" (nothing copied or recorded), "failed to copy skill files:
// %w", the destination's, the registry's.
core::Status installFromRepo(const std::string& repoURL, const std::string& skill,
                             const std::string& target, const std::string& version);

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
core::Status installPluginFromRepo(const formats::Plugin& plugin,
                                   const marketplace::PluginResolution& resolution,
                                   const std::string& target, const std::string& version);

// One skill, from the directory `pathInRepo` of `at` (as listPluginSkills reports it; "." for the
// repository root), under `installName`; the other skills of the repository are left alone.
// Prints exactly the lines of installFromRepoWithSkillPath. A path that is not usable gets its
// warning line and the error "skill '%s' not found in repository" with `installName`.
core::Status installSkillFromRepo(const RepoAt& at, const std::string& pathInRepo,
                                  const std::string& installName, const std::string& target,
                                  const std::string& version);

}  // namespace oz::install
