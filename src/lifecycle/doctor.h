// `oz doctor`: reads the settings and the registry, looks for the skills directory, for git and
// for the directory of every installed skill, and reports each on a line of its own. It only reads, and it always succeeds: a broken
// installation is what it is there to describe.
#pragma once

#include "core/error.h"

namespace oz::lifecycle {

core::Status doctorCheck();

}  // namespace oz::lifecycle
