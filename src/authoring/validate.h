// Validation of a skill's metadata: does its SKILL.md carry the name, version and description
// that installing and publishing rely on? Works on a local directory, or on one skill inside a
// remote repository, which is cloned for the check and removed afterwards.
#pragma once

#include <string>

#include "core/error.h"

namespace oz::authoring {

// With a non-empty `skill` and a `path` other than "" and ".", `path` is a repository address
// and the skill is validated there (validateRemoteSkill). Otherwise the local directory `path`
// ("" meaning the current one) is validated and `skill` is ignored. Prints the findings; missing
// fields end with the error "validation failed".
core::Status validateSkill(const std::string& path, const std::string& skill);

// Clones `repoURL` (shallow) and validates the directory `skillName` at exactly that path from the
// repository root. A path that leads outside the clone, also through a symbolic link, is refused.
core::Status validateRemoteSkill(const std::string& repoURL, const std::string& skillName);

}  // namespace oz::authoring
