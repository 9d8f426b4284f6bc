#include "state/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/interrupt.h"
#include "state/paths.h"

namespace oz::state {

namespace {

int gDepth = 0;  // nesting of held guards in this process
bool gToldWaiting = false;

}  // namespace

StateLock::StateLock(StateLock&& other) noexcept : fd_(other.fd_), owns_(other.owns_) {
  other.fd_ = -1;
  other.owns_ = false;
}

StateLock& StateLock::operator=(StateLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    owns_ = other.owns_;
    other.fd_ = -1;
    other.owns_ = false;
  }
  return *this;
}

StateLock::~StateLock() {
  release();
}

void StateLock::release() {
  if (!owns_) return;
  owns_ = false;
  if (--gDepth == 0 && fd_ >= 0) ::close(fd_);  // closing drops the flock
  fd_ = -1;
}

core::Result<StateLock> acquireStateLock() {
  static int heldFd = -1;
  if (gDepth > 0) {
    StateLock nested(heldFd);
    nested.owns_ = true;
    ++gDepth;
    return nested;
  }
  // After Ctrl-C no state file changes any more: the run is ending, and what it did so far stays
  // unrecorded rather than recorded as a success the user asked to stop.
  if (core::interrupted()) return core::fail(core::interruptedError());
  auto path = getLockPath();
  if (!path) return core::fail(path.error());
  int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return core::fail(core::osError("open", *path, errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      int err = errno;
      ::close(fd);
      return core::fail(core::osError("lock", *path, err));
    }
    if (!gToldWaiting) {
      gToldWaiting = true;
      std::fflush(stdout);  // what was printed so far comes before this note
      std::fputs("Waiting for another oz process to finish...\n", stderr);
      std::fflush(stderr);
    }
    // The handler has no SA_RESTART, so a signal ends the blocking flock with EINTR. One that lands
    // in the instant between the check and the call only waits for the holder to finish.
    for (;;) {
      if (core::interrupted()) {
        ::close(fd);
        return core::fail(core::interruptedError());
      }
      if (::flock(fd, LOCK_EX) == 0) break;
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return core::fail(core::osError("lock", *path, err));
    }
  }
  heldFd = fd;
  StateLock lock(fd);
  lock.owns_ = true;
  gDepth = 1;
  return lock;
}

}  // namespace oz::state
