// Reproducible skill sets: writing the installed skills to a lock file, installing exactly what a
// lock names, and telling which installed skills no longer hold the content they were installed
// with (edited by hand, or gone).
#pragma once

#include <string>

#include "core/error.h"
#include "state/registry.h"

namespace oz::lifecycle {

// Whether the skill has a recorded digest that its directory no longer matches. A skill without a
// digest, or whose directory is gone, has nothing that an update could overwrite.
bool hasLocalChanges(const state::Skill& skill);

// Writes the lock of every installed skill to `output` (empty: oz.lock.json in the current
// directory) atomically; "-" puts it on standard output, with no line besides. Errors: the
// registry's, "cannot lock %s: reinstall it first (oz update %s --force)" for a skill recorded
// without commit or digest (nothing written), the file's.
core::Status lockSkills(const std::string& output);

// Installs every skill of the lock at `lockPath` into `target` (as install settles it), one line
// per skill; a skill whose installed copy in that target already has the locked commit and content
// is left alone. Only what oz recorded at a skill's place is replaced: anything else there is left
// and counts as failed; a recorded skill edited since is skipped unless `force`. The lock file is
// never written. Errors: reading or parsing the lock (a name given twice included; before
// anything is done), and "restore failed for %d skill(s)" after all entries when any failed.
core::Status restoreFromLock(const std::string& lockPath, const std::string& target,
                             bool force = false);

// Recomputes the digest of every installed skill, or only `name`, and prints a line for each. A
// skill holding an unsafe entry (core::findUnsafeEntry) is modified whatever its digest, its line
// naming the entry: "  ✗ pdf: modified (run.sh is world-writable)". Errors: the registry's,
// "skill '%s' not found", "verify failed for %d skill(s)" when any is modified or missing. With
// `json`, one JSON array of {"name", "status"} instead of the lines, the status "ok", "modified",
// "missing" or "unrecorded" (no digest recorded).
core::Status verifySkills(const std::string& name, bool json = false);

}  // namespace oz::lifecycle
