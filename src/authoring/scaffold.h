// The scaffold of a new skill: a directory with a complete SKILL.md (every front matter key an
// author may want, the optional ones commented out), sample files for the optional folders, a
// README and a reference page. The result validates as it stands, so an author starts from a
// working skill and edits it.
#pragma once

#include <string>

#include "core/error.h"

namespace oz::authoring {

// Creates the skill `name` below `dir` (expanded; empty: the current directory). `name` may hold
// path separators: the directories between are created, and the last element names the skill.
// Nothing is created when the last element is empty, "." or "..", or when any of the files the
// scaffold writes is already there: a scaffold never overwrites an author's work.
core::Status initSkill(const std::string& name, const std::string& dir);

}  // namespace oz::authoring
