// The registry of installed skills, ~/.oz/registry.json: where each skill came from, where it
// lies, which version it is and whether it is pinned.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json_record.h"

namespace oz::state {

// Something oz made in an agent's skills directory for an installed skill.
struct Deployment {
  std::string agent;
  std::string path;  // absolute
  std::string mode;  // "link" or "copy"
  // A copy's core::directoryDigest when oz made it: while the copy still has it, it is oz's own.
  std::string digest{};
  core::JsonMembers unknown{};
};

struct Skill {
  std::string source;
  std::string path;
  std::string version;
  std::string sha;
  bool pinned = false;
  bool enabled = false;
  std::string installedAt;
  std::string updatedAt;
  // The git tree id of the skill's directory in the commit it was installed from: the same
  // content has the same id whatever else the repository's commits change.
  std::string tree{};
  // What a lock needs to reproduce the install exactly; empty for skills installed before oz
  // recorded them.
  std::string commit{};   // the full id of the commit copied
  std::string ref{};      // the branch or tag asked for
  std::string subpath{};  // the skill's directory in its repository, "." for the root
  std::string marketplace{};
  std::string plugin{};
  std::string digest{};  // core::directoryDigest of the installed directory
  std::vector<Deployment> deployments{};
  core::JsonMembers unknown{};  // members this version does not know, written back as read
};

struct Registry {
  std::string version;
  std::map<std::string, Skill> skills;  // std::map orders names bytewise, as the file is written
  core::JsonMembers unknown{};
};

// A missing file gives an empty registry with version "1.0.0" (the file is not created).
core::Result<Registry> loadRegistry();
core::Status saveRegistry(const Registry& registry);
// Loads the registry as it is now, lets `change` edit it and saves it, unless `change` fails (its
// error is returned, nothing written). Concurrent oz runs do not lose each other's changes.
core::Status updateRegistry(const std::function<core::Status(Registry&)>& change);

// Whether two records say the same in every member, unknown ones included: a reinstall, a pin or
// any other change since `a` was read makes them differ.
bool sameRecord(const Skill& a, const Skill& b);

core::Result<Registry> decodeRegistry(std::string_view text);
core::JsonValue toJson(const Registry& registry);
// One record as the registry file holds it under its name.
core::JsonValue toJson(const Skill& skill);

// The current time as the registry writes it: RFC 3339, UTC, whole seconds, "Z".
std::string currentTimestamp();

}  // namespace oz::state
