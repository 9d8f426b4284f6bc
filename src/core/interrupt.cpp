#include "core/interrupt.h"

#include <atomic>
#include <csignal>

namespace oz::core {

namespace {

std::atomic<int> gSignal{0};
std::atomic<pid_t> gChild{0};
bool gHeeded = false;  // a step stopped for the signal (never touched by the handler)

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

extern "C" void onInterrupt(int sig) {
  int expected = 0;
  gSignal.compare_exchange_strong(expected, sig);
  pid_t child = gChild.load();
  if (child > 0) ::kill(child, sig);
}

}  // namespace

void installInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking read or wait returns, and the caller looks
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

int interruptSignal() {
  return gSignal.load();
}

Error interruptedError() {
  gHeeded = true;
  return Error{"interrupted"};
}

bool endsInterrupted(const Status& status) {
  return interrupted() && (!status || gHeeded);
}

Status checkInterrupted() {
  if (interrupted()) return fail(interruptedError());
  return {};
}

void setForegroundChild(pid_t pid) {
  gChild.store(pid);
}

}  // namespace oz::core
