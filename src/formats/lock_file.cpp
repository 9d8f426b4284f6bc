#include "formats/lock_file.h"

#include <array>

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

constexpr std::array kLockFileFields{
    core::jsonInt<&LockFile::lockVersion>("lockVersion"),
    core::jsonRecordMap<&LockFile::skills, kLockedSkill>("skills"),
};
constexpr core::JsonRecord<LockFile> kLockFile{"LockFile", "LockFile", kLockFileFields};

}  // namespace

core::Result<LockFile> decodeLockFile(std::string_view text) {
  auto lock = core::decodeDocument(text, kLockFile);
  if (!lock) return lock;
  // A lock from a newer oz may mean something this one would restore wrongly.
  if (lock->lockVersion != kLockVersion) {
    return core::failf("unsupported lock version {}", lock->lockVersion);
  }
  return lock;
}

std::string encodeLockFile(const LockFile& lock) {
  std::string text =
      core::writeJson(core::encodeRecord(lock, kLockFile), core::JsonStyle::Indented);
  if (!text.ends_with('\n')) text += '\n';
  return text;
}

}  // namespace oz::formats
