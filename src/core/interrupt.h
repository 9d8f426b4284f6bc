// Ctrl-C and SIGTERM end a run cleanly instead of killing it: the handler only records the signal
// and passes it on to the child processes that are running, the child's failure travels up as the
// error "interrupted", every temporary directory is removed on the way out, and main exits with
// 128 + the signal's number.
#pragma once

#include <sys/types.h>

#include "core/error.h"

namespace oz::core {

void installInterruptHandlers();

// The signal that interrupted the run, or 0.
int interruptSignal();
inline bool interrupted() {
  return interruptSignal() != 0;
}

// The error "interrupted" once a signal has arrived, success otherwise. Long loops call it.
Status checkInterrupted();
Error interruptedError();

// The running children, which the handler passes the signal on to: checks run side by side, and
// a signal sent to oz alone must still stop every child. Each child is added once it runs and
// removed once it has been waited for.
void addRunningChild(pid_t pid);
void removeRunningChild(pid_t pid);

}  // namespace oz::core
