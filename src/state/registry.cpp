/*
 * Turns registry.json into a Registry and back through tables that tie struct members to their
 * JSON names, so reading, writing and comparing records share one description of the format.
 * Changes go through updateRegistry, which holds the state lock from load to save. loadRegistry
 * and saveRegistry take no lock themselves.
 */
#include "state/registry.h"

#include <array>
#include <ctime>

#include "core/files.h"
#include "state/lock.h"
#include "state/paths.h"

namespace oz::state {

using core::JsonValue;
using core::Result;
using core::Status;

namespace {

constexpr std::array kDeploymentFields{
    core::jsonText<&Deployment::agent>("agent"),
    core::jsonText<&Deployment::path>("path"),
    core::jsonText<&Deployment::mode>("mode"),
    core::jsonText<&Deployment::digest>("digest", {.omitEmpty = true}),
};
// Has to be defined before kSkillFields, which takes it as a template argument. The last argument
// names the member that holds whatever the table does not list.
constexpr core::JsonRecord<Deployment> kDeployment{"Deployment", "Skill.deployments",
                                                   kDeploymentFields, &Deployment::unknown};

// A member marked omitEmpty is left out of the file while it is empty, so a skill recorded without
// one gains no blank entry when the registry is rewritten.
constexpr std::array kSkillFields{
    core::jsonText<&Skill::source>("source"),
    core::jsonText<&Skill::path>("path"),
    core::jsonText<&Skill::version>("version"),
    core::jsonText<&Skill::sha>("sha"),
    core::jsonText<&Skill::tree>("tree", {.omitEmpty = true}),
    core::jsonBool<&Skill::pinned>("pinned"),
    core::jsonBool<&Skill::enabled>("enabled"),
    core::jsonText<&Skill::installedAt>("installedAt"),
    core::jsonText<&Skill::updatedAt>("updatedAt"),
    core::jsonText<&Skill::commit>("commit", {.omitEmpty = true}),
    core::jsonText<&Skill::ref>("ref", {.omitEmpty = true}),
    core::jsonText<&Skill::subpath>("subpath", {.omitEmpty = true}),
    core::jsonText<&Skill::marketplace>("marketplace", {.omitEmpty = true}),
    core::jsonText<&Skill::plugin>("plugin", {.omitEmpty = true}),
    core::jsonText<&Skill::digest>("digest", {.omitEmpty = true}),
    core::jsonRecordVector<&Skill::deployments, kDeployment>("deployments", {.omitEmpty = true}),
};
constexpr core::JsonRecord<Skill> kSkill{"Skill", "Skill", kSkillFields, &Skill::unknown};

constexpr std::array kRegistryFields{
    core::jsonText<&Registry::version>("version"),
    core::jsonRecordMap<&Registry::skills, kSkill>("skills"),
};
constexpr core::JsonRecord<Registry> kRegistry{"Registry", "Registry", kRegistryFields,
                                               &Registry::unknown};

}  // namespace

Result<Registry> decodeRegistry(std::string_view text) {
  return core::decodeDocument(text, kRegistry);
}

Result<Registry> loadRegistry() {
  auto path = getRegistryPath();
  if (!path) return core::fail(path.error());
  // Only a missing file counts as an empty registry. One that exists but cannot be read or decoded
  // is an error, which stops updateRegistry before it saves over the file.
  if (!core::fileExists(*path)) {
    Registry empty;
    empty.version = "1.0.0";
    return empty;
  }
  auto text = core::readFile(*path);
  if (!text) return core::fail(text.error());
  return decodeRegistry(*text);
}

bool sameRecord(const Skill& a, const Skill& b) {
  // Comparing encoded text means that a member added to kSkillFields is compared too, with no
  // change here.
  return core::writeJson(core::encodeRecord(a, kSkill), core::JsonStyle::Compact) ==
         core::writeJson(core::encodeRecord(b, kSkill), core::JsonStyle::Compact);
}

JsonValue toJson(const Registry& registry) {
  return core::encodeRecord(registry, kRegistry);
}

JsonValue toJson(const Skill& skill) {
  return core::encodeRecord(skill, kSkill);
}

Status saveRegistry(const Registry& registry) {
  auto path = getRegistryPath();
  if (!path) return core::fail(path.error());
  return core::writeFileAtomic(*path, core::writeJson(toJson(registry), core::JsonStyle::Indented));
}

Status updateRegistry(const std::function<Status(Registry&)>& change) {
  // The lock comes before the load: two runs adding one skill each could otherwise both start from
  // the same file, and the later save would drop the other's skill. `change` has to edit the
  // registry it is given. A nested updateRegistry would get the lock, but this call's save would
  // then overwrite its result.
  auto lock = acquireStateLock();
  if (!lock) return core::fail(lock.error());
  auto registry = loadRegistry();
  if (!registry) return core::fail(registry.error());
  if (auto changed = change(*registry); !changed) return changed;
  return saveRegistry(*registry);
}

std::string currentTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // With a four-digit year the text takes 20 characters and a terminator.
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buffer;
}

}  // namespace oz::state
