/*
 * Judges by the registry's record, first its path and then its digest, whether what stands at a
 * skill's destination may be replaced.
 */
#include "install/place.h"

#include "core/digest.h"
#include "core/files.h"
#include "core/output.h"
#include "state/paths.h"

namespace oz::install {

Place judgePlace(const std::string& dest, const std::string& name, const state::Registry& registry,
                 bool edits) {
  if (!core::entryExists(dest)) return Place::Free;
  auto found = registry.skills.find(name);
  if (found == registry.skills.end() || found->second.path.empty()) return Place::NotOurs;
  const state::Skill& skill = found->second;
  // Both sides are normalized first, so a record of "~/s/pdf" matches the destination
  // "/home/u/s/pdf" when that is the home directory.
  if (core::cleanPath(state::expandPath(skill.path)) != core::cleanPath(dest)) {
    return Place::NotOurs;
  }
  // Records from before digests were kept cannot tell an edit; they stay replaceable as they were.
  if (skill.digest.empty() || !edits) return Place::Ours;
  // A digest that cannot be taken counts as Changed, so a directory that cannot be checked is not
  // taken for ours.
  auto now = core::directoryDigest(dest);
  return now && *now == skill.digest ? Place::Ours : Place::Changed;
}

void reportNotOurs(const std::string& name) {
  core::print("  ⚠ {} exists and is not managed by oz; left as it is\n", name);
}

void reportChanged(const std::string& name) {
  core::print("  ⚠ {} has local changes; skipped (use --force to overwrite)\n", name);
}

}  // namespace oz::install
