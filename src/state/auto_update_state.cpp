/*
 * Keeps one time, lastRun, in auto-update.json, as RFC 3339 text on disk and as std::time_t for
 * callers. Loading decodes the record and parses that text; saving decodes the same record first,
 * changes lastRun alone and writes the whole record back. Both go through loadState, so a file
 * that does not decode stops a save before it writes.
 */
#include "state/auto_update_state.h"

#include <array>
#include <string>

#include "core/clock.h"
#include "core/files.h"
#include "core/json_record.h"
#include "state/lock.h"
#include "state/paths.h"

namespace oz::state {

using core::Result;
using core::Status;

namespace {

struct AutoUpdateState {
  std::string lastRun;
  // Members of the file with no entry in kStateFields, held so that encodeRecord can write them
  // back.
  core::JsonMembers unknown;
};

constexpr std::array kStateFields{
    core::jsonText<&AutoUpdateState::lastRun>("lastRun"),
};
constexpr core::JsonRecord<AutoUpdateState> kState{"AutoUpdateState", "AutoUpdateState",
                                                   kStateFields, &AutoUpdateState::unknown};

Result<std::string> statePath() {
  auto dir = getConfigDir();
  if (!dir) return core::fail(dir.error());
  return core::joinPath(*dir, "auto-update.json");
}

Result<AutoUpdateState> loadState(const std::string& path) {
  if (!core::fileExists(path)) return AutoUpdateState{};
  auto text = core::readFile(path);
  if (!text) return core::fail(text.error());
  return core::decodeDocument(*text, kState);
}

}  // namespace

Result<std::optional<std::time_t>> loadLastAutoUpdate() {
  auto path = statePath();
  if (!path) return core::fail(path.error());
  auto state = loadState(*path);
  if (!state) return core::fail(state.error());
  if (state->lastRun.empty()) return std::optional<std::time_t>{};
  auto when = core::parseRfc3339(state->lastRun);
  if (!when) return core::failf("{}: invalid lastRun: {}", *path, state->lastRun);
  return std::optional<std::time_t>{*when};
}

Status saveLastAutoUpdate(std::time_t when) {
  auto path = statePath();
  if (!path) return core::fail(path.error());
  // Taken before loadState and held until return, so no other holder of the lock can change the
  // file between this read and the write.
  auto lock = acquireStateLock();
  if (!lock) return core::fail(lock.error());
  // A file that cannot be read may be a newer oz's or the user's: it stays as it is.
  auto state = loadState(*path);
  if (!state) return core::fail(state.error());
  state->lastRun = core::formatRfc3339(when);
  return core::writeFileAtomic(
      *path, core::writeJson(core::encodeRecord(*state, kState), core::JsonStyle::Indented));
}

}  // namespace oz::state
