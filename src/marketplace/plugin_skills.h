// Which skills a marketplace plugin installs, read from a clone of the repository that its source
// resolves to. Installation copies exactly these, and the update lookup finds a registered skill
// among them by its install name, so the two agree on every manifest shape.
//
// A plugin with a `skills` list (even an empty one) installs its entries: each is a path from the
// repository root, tried once more under the plugin's directory when it is not usable at the root.
// A plugin without one installs what lies in its directory: <dir>/skills/*/SKILL.md in byte order
// of names, else <dir>/SKILL.md as one skill, named after the directory, or after the plugin when
// the directory is the repository root. Only SKILL.md files that parse count, as for `install
// <repo>`.
//
// The clone is other people's input: a path that climbs out of it, or that reaches outside it
// through a symbolic link (the skill directory itself or a link on the way), is not usable, and no
// SKILL.md outside the clone is ever read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/manifest.h"
#include "marketplace/resolution.h"

namespace oz::marketplace {

struct PluginSkill {
  // The `skills` entry as written; for a discovered skill, its directory inside the repository.
  std::string entry{};
  // Where the skill lies, relative to the repository root and cleaned ("." for the root itself);
  // empty when the entry is not usable.
  std::string pathInRepo{};
  // The name it is installed and recorded under: the last element of the entry, or of the
  // discovered directory. Install refuses one that is not core::isValidName.
  std::string installName{};
  // false: the entry names nothing usable (which includes a listed entry whose name is not
  // valid), and install warns about it
  bool found = false;
};

struct PluginSkills {
  bool listed = false;  // the plugin has a `skills` list; discovery was not used
  // Listed: one per entry, in list order, usable or not. Discovered: the usable ones only.
  std::vector<PluginSkill> skills{};
};

// The skills `plugin` installs from `cloneDir`, a checkout of resolution.repository.
PluginSkills listPluginSkills(const formats::Plugin& plugin, const PluginResolution& resolution,
                              const std::string& cloneDir);

// The usable skill installed under `installName`; when several have that name, the last one,
// whose record an install keeps. nullptr when there is none.
const PluginSkill* findPluginSkill(const PluginSkills& skills, std::string_view installName);

// The directory `pathInRepo` names inside the clone (joined with core::joinPath) when it exists
// and, with every link resolved, lies inside the clone, and is not git's metadata (a last element
// ".git"); nullopt otherwise.
std::optional<std::string> skillDirInClone(const std::string& cloneDir,
                                           std::string_view pathInRepo);

}  // namespace oz::marketplace
