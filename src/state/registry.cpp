#include "state/registry.h"

#include <ctime>

#include "core/files.h"
#include "state/lock.h"
#include "state/paths.h"

namespace oz::state {

using core::JsonValue;
using core::Result;
using core::Status;

namespace {

Status decodeSkill(const JsonValue& v, Skill& out) {
  if (auto s = core::expectObject(v, "Registry.skills"); !s) return s;
  for (const auto& m : v.members) {
    Status s;
    switch (core::matchField(m.key, {"source", "path", "version", "sha", "pinned", "enabled",
                                     "installedAt", "updatedAt"})) {
      case 0:
        s = core::decodeString(m.value, out.source, "Skill.source");
        break;
      case 1:
        s = core::decodeString(m.value, out.path, "Skill.path");
        break;
      case 2:
        s = core::decodeString(m.value, out.version, "Skill.version");
        break;
      case 3:
        s = core::decodeString(m.value, out.sha, "Skill.sha");
        break;
      case 4:
        s = core::decodeBool(m.value, out.pinned, "Skill.pinned");
        break;
      case 5:
        s = core::decodeBool(m.value, out.enabled, "Skill.enabled");
        break;
      case 6:
        s = core::decodeString(m.value, out.installedAt, "Skill.installedAt");
        break;
      case 7:
        s = core::decodeString(m.value, out.updatedAt, "Skill.updatedAt");
        break;
      default:
        break;
    }
    if (!s) return s;
  }
  return {};
}

}  // namespace

Result<Registry> decodeRegistry(std::string_view text) {
  auto doc = core::parseJson(text);
  if (!doc) return core::fail(doc.error());
  Registry registry;
  if (doc->isNull()) return registry;
  if (doc->kind != JsonValue::Kind::Object) {
    return core::fail(core::jsonTypeError(*doc, "Registry", "Registry"));
  }
  for (const auto& m : doc->members) {
    switch (core::matchField(m.key, {"version", "skills"})) {
      case 0:
        if (auto s = core::decodeString(m.value, registry.version, "Registry.version"); !s) {
          return core::fail(s.error());
        }
        break;
      case 1:
        if (m.value.isNull()) {
          registry.skills.clear();
          break;
        }
        if (m.value.kind != JsonValue::Kind::Object) {
          return core::fail(core::jsonTypeError(m.value, "Registry.skills", "map[string]Skill"));
        }
        for (const auto& entry : m.value.members) {
          Skill skill;
          if (auto s = decodeSkill(entry.value, skill); !s) return core::fail(s.error());
          registry.skills[entry.key] = std::move(skill);
        }
        break;
      default:
        break;
    }
  }
  return registry;
}

Result<Registry> loadRegistry() {
  auto path = getRegistryPath();
  if (!path) return core::fail(path.error());
  if (!core::fileExists(*path)) return Registry{"1.0.0", {}};
  auto text = core::readFile(*path);
  if (!text) return core::fail(text.error());
  return decodeRegistry(*text);
}

JsonValue toJson(const Registry& registry) {
  JsonValue skills = JsonValue::makeObject();
  for (const auto& [name, skill] : registry.skills) {
    JsonValue v = JsonValue::makeObject();
    v.add("source", JsonValue::makeString(skill.source));
    v.add("path", JsonValue::makeString(skill.path));
    v.add("version", JsonValue::makeString(skill.version));
    v.add("sha", JsonValue::makeString(skill.sha));
    v.add("pinned", JsonValue::makeBool(skill.pinned));
    v.add("enabled", JsonValue::makeBool(skill.enabled));
    v.add("installedAt", JsonValue::makeString(skill.installedAt));
    v.add("updatedAt", JsonValue::makeString(skill.updatedAt));
    skills.add(name, std::move(v));
  }
  JsonValue v = JsonValue::makeObject();
  v.add("version", JsonValue::makeString(registry.version));
  v.add("skills", std::move(skills));
  return v;
}

Status saveRegistry(const Registry& registry) {
  auto path = getRegistryPath();
  if (!path) return core::fail(path.error());
  return core::writeFileAtomic(*path, core::writeJson(toJson(registry), core::JsonStyle::Indented));
}

Status updateRegistry(const std::function<Status(Registry&)>& change) {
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
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buffer;
}

}  // namespace oz::state
