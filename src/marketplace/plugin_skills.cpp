#include "marketplace/plugin_skills.h"

#include "core/files.h"
#include "core/names.h"
#include "formats/skill_md.h"

namespace oz::marketplace {

namespace {

// The path relative to the clone, for a path that joinPath put under it; a path that only
// resolves into the clone from outside is not used.
std::optional<std::string> relativeTo(const std::string& cloneDir, const std::string& path) {
  const std::string root = core::cleanPath(cloneDir);
  if (path == root) return ".";
  const std::string prefix = root == "/" ? root : root + "/";
  if (!path.starts_with(prefix)) return std::nullopt;
  return path.substr(prefix.size());
}

// The entry's directory under `base` (a directory inside the repository), when usable.
std::optional<std::string> usableUnder(const std::string& cloneDir, std::string_view base,
                                       std::string_view entry) {
  std::string joined = core::joinPath(cloneDir, base, entry);
  if (!core::fileExists(joined) || !core::isInside(cloneDir, joined)) return std::nullopt;
  return relativeTo(cloneDir, joined);
}

PluginSkills listEntries(const std::vector<std::string>& entries, const std::string& pluginPath,
                         const std::string& cloneDir) {
  PluginSkills result{.listed = true, .skills = {}};
  for (const std::string& entry : entries) {
    PluginSkill skill{.entry = entry, .pathInRepo = "", .installName = core::baseName(entry)};
    // An entry ending in ".", ".." or ".git" names a place or git's own data, not a skill
    // directory; any other name is install's to judge, so that a listed skill it refuses is named
    // as such.
    const std::string& name = skill.installName;
    if (!name.empty() && name != "." && name != ".." && name != ".git" && name != "/") {
      auto path = usableUnder(cloneDir, "", entry);
      if (!path && !pluginPath.empty()) path = usableUnder(cloneDir, pluginPath, entry);
      if (path) {
        skill.pathInRepo = *path;
        skill.found = true;
      }
    }
    result.skills.push_back(std::move(skill));
  }
  return result;
}

PluginSkills discover(const formats::Plugin& plugin, const std::string& pluginPath,
                      const std::string& cloneDir) {
  PluginSkills result;
  const std::string pluginDir = core::joinPath(cloneDir, pluginPath);
  if (!core::isDirectory(pluginDir) || !core::isInside(cloneDir, pluginDir)) return result;

  const std::string skillsDir = core::joinPath(pluginDir, "skills");
  if (core::isDirectory(skillsDir) && core::isInside(cloneDir, skillsDir)) {
    // A listing that fails is a plugin without skills/ for this purpose.
    auto found = formats::findSkills(skillsDir, cloneDir);
    if (found) {
      for (const formats::SkillMeta& meta : *found) {
        auto path = relativeTo(cloneDir, meta.Path);
        if (!path) continue;
        result.skills.push_back(
            {.entry = *path, .pathInRepo = *path, .installName = meta.name, .found = true});
      }
    }
    if (!result.skills.empty()) return result;
  }

  const std::string own = core::joinPath(pluginDir, "SKILL.md");
  if (!core::fileExists(own) || !core::isInside(cloneDir, own)) return result;
  if (!formats::parseSkillMeta(own)) return result;
  auto path = relativeTo(cloneDir, pluginDir);
  if (!path) return result;
  const std::string name = *path == "." ? plugin.name : core::baseName(*path);
  result.skills.push_back(
      {.entry = *path, .pathInRepo = *path, .installName = name, .found = true});
  return result;
}

}  // namespace

PluginSkills listPluginSkills(const formats::Plugin& plugin, const PluginResolution& resolution,
                              const std::string& cloneDir) {
  if (plugin.skills) return listEntries(*plugin.skills, resolution.path, cloneDir);
  return discover(plugin, resolution.path, cloneDir);
}

const PluginSkill* findPluginSkill(const PluginSkills& skills, std::string_view installName) {
  const PluginSkill* match = nullptr;
  for (const PluginSkill& skill : skills.skills) {
    if (skill.found && skill.installName == installName) match = &skill;
  }
  return match;
}

std::optional<std::string> skillDirInClone(const std::string& cloneDir,
                                           std::string_view pathInRepo) {
  std::string joined = core::joinPath(cloneDir, pathInRepo);
  if (!core::fileExists(joined) || !core::isInside(cloneDir, joined)) return std::nullopt;
  if (!relativeTo(cloneDir, joined) || core::baseName(joined) == ".git") return std::nullopt;
  return joined;
}

}  // namespace oz::marketplace
