#include "core/interrupt.h"

#include <atomic>
#include <csignal>

namespace oz::core {

namespace {

std::atomic<int> gSignal{0};
// More children than slots run only if more than that many threads start git at once, which
// update's job limit keeps from happening; a child without a slot still gets a Ctrl-C typed at the
// terminal, which reaches the whole process group.
constexpr size_t kChildSlots = 64;
std::atomic<pid_t> gChildren[kChildSlots]{};
// A step stopped for the signal; checks on other threads may set it, the handler never does.
std::atomic<bool> gHeeded{false};
thread_local int tHeld = 0;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

extern "C" void onInterrupt(int sig) {
  int expected = 0;
  gSignal.compare_exchange_strong(expected, sig);
  for (std::atomic<pid_t>& slot : gChildren) {
    const pid_t child = slot.load();
    if (child > 0) ::kill(child, sig);
  }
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

bool interrupted() {
  return tHeld == 0 && interruptSignal() != 0;
}

HoldInterrupts::HoldInterrupts() {
  ++tHeld;
}

HoldInterrupts::~HoldInterrupts() {
  --tHeld;
}

Error interruptedError() {
  gHeeded.store(true);
  return Error{"interrupted"};
}

bool endsInterrupted(const Status& status) {
  return interrupted() && (!status || gHeeded.load());
}

Status checkInterrupted() {
  if (interrupted()) return fail(interruptedError());
  return {};
}

void addRunningChild(pid_t pid) {
  for (std::atomic<pid_t>& slot : gChildren) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid)) return;
  }
}

void removeRunningChild(pid_t pid) {
  for (std::atomic<pid_t>& slot : gChildren) {
    pid_t mine = pid;
    if (slot.compare_exchange_strong(mine, 0)) return;
  }
}

}  // namespace oz::core
