/*
 * Converts a LockFile to and from its JSON text. Two field tables map struct members to JSON names
 * and serve both directions: one describes the document, the other a single skill entry. The
 * document's table hands "skills" to decodeSkills and encodeSkills, which apply the entry table to
 * each named value.
 */
#include "formats/lock_file.h"

#include <array>
#include <map>
#include <string>

#include "core/json_record.h"

namespace oz::formats {

namespace {

constexpr core::JsonFieldOptions kOmitEmpty{.omitEmpty = true};

constexpr std::array kLockedSkillFields{
    core::jsonText<&LockedSkill::source>("source", kOmitEmpty),
    core::jsonText<&LockedSkill::ref>("ref", kOmitEmpty),
    core::jsonText<&LockedSkill::commit>("commit", kOmitEmpty),
    core::jsonText<&LockedSkill::subpath>("subpath", kOmitEmpty),
    core::jsonText<&LockedSkill::version>("version", kOmitEmpty),
    core::jsonText<&LockedSkill::digest>("digest", kOmitEmpty),
    core::jsonText<&LockedSkill::marketplace>("marketplace", kOmitEmpty),
    core::jsonText<&LockedSkill::plugin>("plugin", kOmitEmpty),
    core::jsonBool<&LockedSkill::pinned>("pinned"),
};
constexpr core::JsonRecord<LockedSkill> kLockedSkill{"LockedSkill", "LockedSkill",
                                                     kLockedSkillFields};

// The skills table: a name given twice would leave which entry counts to the reader, so a lock
// that does so is refused whole rather than restored half as its author meant.
core::Status decodeSkills(core::JsonReader& in, std::map<std::string, LockedSkill>& skills,
                          const core::JsonWhere& where) {
  using Item = core::JsonRecordItem<kLockedSkill>;
  // A null table counts as an empty one, and anything the map held is dropped.
  if (in.peek() == core::JsonValue::Kind::Null) {
    in.readNull();
    skills.clear();
    return {};
  }
  if (in.peek() != core::JsonValue::Kind::Object) {
    return core::fail(core::jsonTypeError(in, where, "map[string]LockedSkill"));
  }
  // Expects an empty map: it is not cleared here, so a name already in it would count as a
  // duplicate. After a failure it still holds the entries read before the bad one.
  in.enterObject();
  std::string_view key;
  while (in.nextMember(key)) {
    std::string name(key);
    // Checked before the value is decoded, since emplace would silently keep the first entry.
    if (skills.contains(name)) return core::failf("lock names {} twice", name);
    LockedSkill item{};
    if (auto s = Item::decode(in, item, where); !s) return s;
    skills.emplace(std::move(name), std::move(item));
  }
  return {};
}

// std::map iterates in key order, so skills inserted as "b", "a" are added as "a", "b". An empty
// map gives an empty object, not null.
core::JsonValue encodeSkills(const std::map<std::string, LockedSkill>& skills) {
  core::JsonValue table = core::JsonValue::makeObject();
  for (const auto& [name, item] : skills) table.add(name, core::encodeRecord(item, kLockedSkill));
  return table;
}

constexpr std::array kLockFileFields{
    core::jsonInt<&LockFile::lockVersion>("lockVersion"),
    core::jsonCustom<&LockFile::skills, decodeSkills, encodeSkills>("skills"),
};
constexpr core::JsonRecord<LockFile> kLockFile{"LockFile", "LockFile", kLockFileFields};

}  // namespace

// The version is compared only after the whole document has decoded, so a repeated skill name is
// reported ahead of an unsupported version. Older versions are refused as well as newer ones.
core::Result<LockFile> decodeLockFile(std::string_view text) {
  auto lock = core::decodeDocument(text, kLockFile);
  if (!lock) return lock;
  // A lock from a newer oz may mean something this one would restore wrongly.
  if (lock->lockVersion != kLockVersion) {
    return core::failf("unsupported lock version {}", lock->lockVersion);
  }
  return lock;
}

// Writes lockVersion as the caller set it; decodeLockFile accepts the text only if that is
// kLockVersion.
std::string encodeLockFile(const LockFile& lock) {
  std::string text =
      core::writeJson(core::encodeRecord(lock, kLockFile), core::JsonStyle::Indented);
  if (!text.ends_with('\n')) text += '\n';
  return text;
}

}  // namespace oz::formats
