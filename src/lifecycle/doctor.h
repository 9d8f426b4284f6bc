// `oz doctor`: reads the settings and the registry, looks for the skills directory and for git,
// and reports each on a line of its own. It only reads, and it always succeeds: a broken
// installation is what it is there to describe.
#pragma once

#include "core/error.h"

namespace oz::lifecycle {

core::Status doctorCheck();

}  // namespace oz::lifecycle
