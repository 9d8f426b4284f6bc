// The install command's argument (a repository address, a skill, or skill@marketplace) and the
// dispatcher that `oz install` and `oz update` both go through.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "install/repo_install.h"

namespace oz::install {

struct InstallArg {
  std::string repoURL{};
  std::string skillName{};
  std::string marketplace{};
};

// Empty: all empty. Containing "://" or starting with "git@": a repository address. Exactly one
// "@": skill@marketplace (either may be empty). Anything else, two or more "@" included: a skill.
InstallArg parseInstallArg(const std::string& arg);

// An install argument that names a local directory rather than a skill: it begins with "/",
// "./", "../" or "~/", or is "." or "..".
bool isLocalPath(std::string_view arg);

// Whether the directory `dir` is a git repository of its own (a working tree's top or a bare
// repository), as opposed to a plain directory, perhaps inside one.
bool isGitRepository(const std::string& dir);

// The directory installs write to: `target` with "~/" expanded, else the configured download
// directory, made absolute against the current one and created.
core::Result<std::string> settleTarget(const std::string& target);

// Checks that the registry loads (its error stops the install before anything happens), settles
// the target directory (`target` with "~/" expanded, else the configured download directory) and
// creates it, then installs from `repoURL` when given (after printing "Installing from: %s"), else
// the skill `skill` from the marketplaces (`marketplace` limits the search to one). A relative
// directory is made absolute against the current one first. `version` is recorded as given, or,
// with `versionIsRef` (the install command), the branch or tag to install.
// Error without either: "请指定技能名称 (--skill) 或提供仓库地址" (the target directory exists by
// then). A `repoURL` that isLocalPath is a directory, made absolute ("no such directory: %s" with
// the path as given): a git repository is cloned through its file:// address, anything else is
// installed from the directory as it stands (no `version` then); either way the absolute path is
// the recorded source.
core::Status installSkills(const std::string& repoURL, const std::string& skill,
                           const std::string& target, const std::string& version,
                           const std::string& marketplace, bool versionIsRef = false,
                           const StillWanted& stillWanted = {});

}  // namespace oz::install
