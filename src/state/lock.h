// One advisory lock (~/.oz/oz.lock) serialises the load-change-save of state files across oz
// processes, so concurrent runs never lose each other's changes. It is held only around that
// short step, never around a clone. flock() releases it when a holder dies, so a crashed run
// never blocks others; the descriptor is close-on-exec, so no git child holds it.
#pragma once

#include "core/error.h"

namespace oz::state {

class StateLock {
 public:
  StateLock() = default;
  StateLock(StateLock&& other) noexcept;
  StateLock& operator=(StateLock&& other) noexcept;
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  ~StateLock();

 private:
  friend core::Result<StateLock> acquireStateLock();
  explicit StateLock(int fd) : fd_(fd) {}
  void release();
  int fd_ = -1;
  bool owns_ = false;
};

// Takes the lock, waiting for another process that holds it (saying so once on standard error).
// Re-entrant within one process: a nested call returns a guard that releases nothing. Once
// SIGINT or SIGTERM has arrived, before or during the wait, it fails with "interrupted", so an
// interrupted run changes no state file.
core::Result<StateLock> acquireStateLock();

}  // namespace oz::state
