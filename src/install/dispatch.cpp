#include "install/dispatch.h"

#include <fmt/format.h>

#include "core/files.h"
#include "core/names.h"
#include "core/output.h"
#include "core/text.h"
#include "install/marketplace_install.h"
#include "install/repo_install.h"
#include "state/paths.h"
#include "state/registry.h"
#include "state/settings.h"

namespace oz::install {

InstallArg parseInstallArg(const std::string& arg) {
  if (arg.empty()) return {};
  if (core::contains(arg, "://") || arg.starts_with("git@")) return {.repoURL = arg};
  if (core::contains(arg, "@")) {
    std::vector<std::string> parts = core::split(arg, "@");
    if (parts.size() == 2) return {.skillName = parts[0], .marketplace = parts[1]};
  }
  return {.skillName = arg};
}

bool isLocalPath(std::string_view arg) {
  return arg == "." || arg == ".." || arg.starts_with("/") || arg.starts_with("./") ||
         arg.starts_with("../") || arg.starts_with("~/");
}

bool isGitRepository(const std::string& dir) {
  if (core::entryExists(core::joinPath(dir, ".git"))) return true;
  return core::fileExists(core::joinPath(dir, "HEAD")) &&
         core::isDirectory(core::joinPath(dir, "objects")) &&
         core::isDirectory(core::joinPath(dir, "refs"));
}

namespace {

core::Result<std::string> absoluteDirectory(const std::string& path) {
  std::string dir = state::expandPath(path);
  if (!dir.starts_with('/')) {
    auto cwd = core::currentDir();
    if (!cwd) return core::fail(cwd.error());
    dir = core::joinPath(*cwd, dir);
  }
  dir = core::cleanPath(dir);
  if (!core::isDirectory(dir)) return core::failf("no such directory: {}", path);
  return dir;
}

// `dir` is absolute and exists.
core::Status installFromLocalPath(const std::string& dir, const std::string& skill,
                                  const std::string& target, const std::string& version,
                                  bool versionIsRef, const StillWanted& stillWanted) {
  if (isGitRepository(dir)) {
    // A plain path would make git copy the whole repository; file:// clones it shallow.
    return installFromRepo("file://" + dir, skill, target, version, versionIsRef, stillWanted, dir);
  }
  // An update passes the version it found, which the directory's SKILL.md gives again.
  if (versionIsRef && !version.empty()) {
    return core::failf("{} is not a git repository; it has no version {}", dir, version);
  }
  return installFromDirectory(dir, skill, target, stillWanted);
}

}  // namespace

core::Result<std::string> settleTarget(const std::string& target) {
  std::string dir;
  if (!target.empty()) {
    dir = state::expandPath(target);
  } else {
    auto config = state::loadConfig();
    if (!config) return core::fail(config.error());
    dir = state::resolveDownloadSkillDir(*config);
  }
  // A relative path recorded in the registry would mean another directory to every later command
  // run elsewhere (uninstall would delete the wrong one).
  if (!dir.empty() && !dir.starts_with('/')) {
    auto cwd = core::currentDir();
    if (!cwd) return core::fail(cwd.error());
    dir = core::joinPath(*cwd, dir);
  }
  if (core::Status s = core::makeDirs(dir, 0755); !s) return core::fail(s.error());
  return dir;
}

core::Status installSkills(const std::string& repoURL, const std::string& skill,
                           const std::string& target, const std::string& version,
                           const std::string& marketplace, bool versionIsRef,
                           const StillWanted& stillWanted) {
  // A name asked for is found only among valid ones; one that can never be is said at once.
  if (!skill.empty()) {
    if (core::Status s = core::checkSkillName(skill); !s) return s;
  }
  // The records are applied to the registry as it is when the install ends; a registry that does
  // not load now would not load then either, so nothing is started.
  if (auto registry = state::loadRegistry(); !registry) return core::fail(registry.error());

  // A mistyped path must not leave a new target directory behind.
  std::string localDir;
  if (isLocalPath(repoURL)) {
    auto dir = absoluteDirectory(repoURL);
    if (!dir) return core::fail(dir.error());
    localDir = std::move(*dir);
  }
  auto settled = settleTarget(target);
  if (!settled) return core::fail(settled.error());
  const std::string& dir = *settled;
  if (!repoURL.empty()) {
    core::print("Installing from: {}\n", repoURL);
    if (!localDir.empty()) {
      return installFromLocalPath(localDir, skill, dir, version, versionIsRef, stillWanted);
    }
    return installFromRepo(repoURL, skill, dir, version, versionIsRef, stillWanted);
  }
  if (!skill.empty()) {
    return installFromMarketplace(skill, dir, version, marketplace, versionIsRef, stillWanted);
  }
  return core::failf("请指定技能名称 (--skill) 或提供仓库地址");
}

}  // namespace oz::install
