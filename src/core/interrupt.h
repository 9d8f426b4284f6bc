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
// Whether steps on this thread are to stop for a signal: one has arrived and no HoldInterrupts is
// alive on the thread.
bool interrupted();

// The error "interrupted" once a signal has arrived, success otherwise. Long loops call it.
Status checkInterrupted();
// Every step that stops for a signal says so with this error, which also records that it did.
Error interruptedError();

// Steps that must finish once begun (a skill swapped into its place and its record saved, the
// deployments that record lists) run with the signal held back on their thread: while one of these
// is alive there, interrupted() and checkInterrupted() do not report it, and the run acts on it
// once the last one goes. Without it a Ctrl-C could leave new files under the old record.
class HoldInterrupts {
 public:
  HoldInterrupts();
  ~HoldInterrupts();
  HoldInterrupts(const HoldInterrupts&) = delete;
  HoldInterrupts& operator=(const HoldInterrupts&) = delete;
};

// Whether a run that ends with `status` ends as interrupted (128 + the signal): it failed after a
// signal arrived, or some step stopped for the signal, even if what called it went on. A signal
// that no step stopped for came after the last one that could, once the state was saved: the run
// has done all it was asked and ends as it would have without the signal.
bool endsInterrupted(const Status& status);

// The running children, which the handler passes the signal on to: checks run side by side, and
// a signal sent to oz alone must still stop every child. Each child is added once it runs and
// removed once it has been waited for.
void addRunningChild(pid_t pid);
void removeRunningChild(pid_t pid);

}  // namespace oz::core
