// Whose the directory at a skill's place is, before an install, reinstall or restore puts a skill
// there: oz replaces only what it made and recorded under that name, and only while it still holds
// what was recorded. Everything else at that place is the user's and is left as it is.
#pragma once

#include <string>

#include "state/registry.h"

namespace oz::install {

enum class Place {
  Free,     // nothing there
  Ours,     // the directory recorded for the name, holding what was recorded (or no digest to say)
  Changed,  // the directory recorded for the name, edited since
  NotOurs,  // anything else: a folder of the user's, or one recorded under another name or path
};

// `dest` is where the skill named `name` is about to go; `registry` as the run sees it now.
// Without `edits` (a caller that judged them itself) the recorded directory is Ours whatever it
// holds, and no digest of it is taken.
Place judgePlace(const std::string& dest, const std::string& name, const state::Registry& registry,
                 bool edits = true);

// The lines that say a place was left alone ("  ⚠ NAME exists and is not managed by oz; left as
// it is", "  ⚠ NAME has local changes; skipped (use --force to overwrite)").
void reportNotOurs(const std::string& name);
void reportChanged(const std::string& name);

}  // namespace oz::install
