// Validation of a skill's metadata: does its SKILL.md carry the name, version and description
// that installing and publishing rely on? Works on a local directory, or on one skill inside a
// remote repository, which is cloned for the check and removed afterwards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace oz::authoring {

// With a non-empty `skill` and a `path` other than "" and ".", `path` is a repository address
// and the skill is validated there (validateRemoteSkill). Otherwise the local directory `path`
// ("" meaning the current one) is validated and `skill` is ignored. Prints the findings; missing
// fields end with the error "validation failed".
core::Status validateSkill(const std::string& path, const std::string& skill);

// The checks of validateSkill on the skill directory `dir`, printing only what fails: the errors
// of a SKILL.md that is missing or does not parse, or the "Validation errors:" lines and the
// error "validation failed". Publishing runs it on every skill before it starts.
core::Status checkSkillDir(const std::string& dir);

// Sentences about a skill's name and description that agents reading the open skill format may
// refuse, though oz does not: a name that is not 1-64 of a-z, 0-9 and "-" (not first, not last,
// never two in a row), a name other than `dirName` (not compared when empty), a description over
// 1024 characters. An empty name or description is left to the required checks.
std::vector<std::string> formatWarnings(std::string_view name, std::string_view dirName,
                                        std::string_view description);

// Clones `repoURL` (shallow) and validates the directory `skillName` at exactly that path from the
// repository root. A path that leads outside the clone, also through a symbolic link, is refused.
core::Status validateRemoteSkill(const std::string& repoURL, const std::string& skillName);

}  // namespace oz::authoring
