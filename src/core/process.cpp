#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string_view>
#include <thread>

#include "core/clock.h"
#include "core/files.h"
#include "core/interrupt.h"

extern char** environ;

namespace oz::core {

namespace {

std::string signalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "interrupt";
    case SIGTERM:
      return "terminated";
    case SIGKILL:
      return "killed";
    case SIGPIPE:
      return "broken pipe";
    default:
      return fmt::format("{}", strsignal(sig));
  }
}

// What the child is to see once started: where its standard streams go (a descriptor, or -1 for
// /dev/null), its directory, program, arguments and environment. All prepared before the fork, so
// that the processes made by it only make system calls.
struct ChildSetup {
  int stdoutFd = -1;
  int stderrFd = -1;  // -1: /dev/null; kCombined: the same as standard output
  const char* workDir = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  pid_t parent = 0;
  int reportFd = -1;  // the errno of a failure to start the program is written here
};

constexpr int kCombined = -2;
// Where the keeper keeps the report descriptor for the program: the one above the standard three.
constexpr int kReportFd = 3;

// Tells the keeper that the run is over: the program and all it started are killed at once. It
// is also the keeper's parent-death signal, so that oz ending, killed included, says the same.
constexpr int kEndAll = SIGUSR1;

[[noreturn]] void startFailed(int reportFd) {
  const int err = errno;
  (void)!::write(reportFd, &err, sizeof err);
  ::_exit(127);
}

// Kills every child of the calling process (a single thread) and says how many there were; -1 when
// the kernel does not list them.
int killChildren() {
  const int fd = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int count = 0;
  pid_t pid = 0;
  bool digits = false;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] >= '0' && buffer[i] <= '9') {
        pid = pid * 10 + (buffer[i] - '0');
        digits = true;
      } else if (digits) {
        ::kill(pid, SIGKILL);
        ++count;
        pid = 0;
        digits = false;
      }
    }
  }
  if (digits) {
    ::kill(pid, SIGKILL);
    ++count;
  }
  ::close(fd);
  return n < 0 ? -1 : count;
}

// Ends the keeper the way the program ended, so that oz reads the program's own exit status or
// signal.
[[noreturn]] void endAs(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    // A copy of oz's memory is no core worth writing.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(sig, SIG_DFL);
    ::kill(::getpid(), sig);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::_exit(128 + sig);  // a signal that does not end a process
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

// The keeper: runs in the process forked by oz, with every signal blocked, and never returns. It
// starts the program, passes on to it the SIGINT and SIGTERM it gets, and once the program has
// ended, kills and reaps whatever it left running: the helpers of a git whose connection stalled,
// a daemon that detached. Being the subreaper of all it starts, the keeper receives each of them
// as its parent ends, however deep it was or whatever group or session it moved to.
//
// A parent-death signal reaches only the keeper, not the processes below it; and a process group
// is killed by nobody once oz is dead. So the keeper, which lives as long as any of them, is what
// kills them when oz is killed.
[[noreturn]] void keepChild(const ChildSetup& setup) {
  // The parent-death signal fires when the thread that forked the keeper ends; that thread waits
  // for the keeper, so it ends before the keeper only when all of oz does.
  if (::prctl(PR_SET_PDEATHSIG, kEndAll) != 0) startFailed(setup.reportFd);
  if (::getppid() != setup.parent) ::_exit(127);  // oz ended before the line above
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) startFailed(setup.reportFd);
  // The program starts with default signal handling, whatever oz has set up (an ignored signal
  // would stay ignored across exec); and an ignored SIGCHLD would never tell the keeper anything.
  for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD}) ::signal(sig, SIG_DFL);

  // The standard descriptors and the report are lifted above them first, so that placing one
  // cannot overwrite another; then everything else of oz's is closed: the keeper lives as long as
  // the program, and a pipe of another run, held open here, would keep that run reading.
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) startFailed(setup.reportFd);
  auto lifted = [&](int fd) {
    const int moved = ::fcntl(fd < 0 ? devNull : fd, F_DUPFD_CLOEXEC, kReportFd + 1);
    if (moved < 0) startFailed(setup.reportFd);
    return moved;
  };
  const int report = lifted(setup.reportFd);
  const int in = lifted(devNull);
  const int out = lifted(setup.stdoutFd);
  const int err = setup.stderrFd == kCombined ? out : lifted(setup.stderrFd);
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
      ::dup3(report, kReportFd, O_CLOEXEC) < 0) {
    startFailed(report);
  }
  if (::close_range(kReportFd + 1, ~0U, 0) != 0) {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    for (rlim_t fd = kReportFd + 1; fd < files.rlim_cur && fd < (rlim_t{1} << 20); ++fd) {
      ::close(static_cast<int>(fd));
    }
  }
  if (setup.workDir != nullptr && ::chdir(setup.workDir) != 0) startFailed(kReportFd);

  const pid_t keeper = ::getpid();
  // vfork: the keeper is a copy of all of oz's memory, which the program need not copy again.
  const pid_t program = ::vfork();
  if (program == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The keeper is never meant to die first; should it be killed, the program goes with it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) startFailed(kReportFd);
    if (::getppid() != keeper) ::_exit(127);
    ::execvpe(setup.argv[0], setup.argv, setup.envp);
    startFailed(kReportFd);
  }
  if (program < 0) startFailed(kReportFd);
  for (int fd = 0; fd <= kReportFd; ++fd) ::close(fd);

  sigset_t watched;
  sigemptyset(&watched);
  for (int sig : {SIGCHLD, SIGINT, SIGTERM, kEndAll}) sigaddset(&watched, sig);
  int status = 0;
  for (bool running = true; running;) {
    siginfo_t info;
    const int sig = ::sigwaitinfo(&watched, &info);
    if (sig == SIGCHLD) {
      // Orphans that end while the program runs are reaped here too.
      int ended = 0;
      for (pid_t pid; (pid = ::waitpid(-1, &ended, WNOHANG)) > 0;) {
        if (pid == program) {
          status = ended;
          running = false;
        }
      }
    } else if (sig == kEndAll) {
      ::kill(program, SIGKILL);
    } else if (sig > 0) {
      ::kill(program, sig);
    }
  }
  // What is left now has no parent but the keeper. Killing one makes its own children the
  // keeper's, so the round goes on until none is left. Without /proc they are left to themselves.
  while (killChildren() > 0) {
    while (::waitpid(-1, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  endAs(status);
}

constexpr size_t kErrorOutputLimit = 64 * 1024;

// A pipe's two ends: the child writes, oz reads.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

bool openPipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
  return true;
}

// The inherited environment with `extra` ("NAME=value") put over it.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view current(*entry);
    const std::string_view name = current.substr(0, current.find('=') + 1);
    bool replaced = false;
    for (const std::string& e : extra) replaced = replaced || e.starts_with(name);
    if (!replaced) env.emplace_back(current);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// A stalled child gets the chance to clean up (git removes its half-made clone) before it is
// killed with all it started. `pid` is the keeper, which passes SIGTERM on.
void stopChild(pid_t pid) {
  ::kill(pid, SIGTERM);
  static const std::chrono::milliseconds grace =
      waitSetting("OZ_STOP_GRACE_MS", std::chrono::seconds(2));
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, kEndAll);
}

// Whether the keeper `pid` has ended by `deadline` (it is not reaped). Without a process
// descriptor to wait on, or once oz is interrupted, it is waited for without a limit.
bool endsBy(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  const UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (process.get() < 0) return true;
  for (;;) {
    const auto left = std::max<std::int64_t>(
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count(),
        0);
    pollfd p{process.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready > 0 || (ready < 0 && errno != EINTR) || interrupted()) return true;
    if (ready == 0 && left == 0) return false;
  }
}

}  // namespace

ProcessResult runProcess(const ProcessOptions& options) {
  ProcessResult result;
  if (options.argv.empty()) {
    result.status = failf("exec: no program given");
    return result;
  }
  if (Status s = checkInterrupted(); !s) {
    result.status = s;
    return result;
  }

  if (!options.workDir.empty() && !isDirectory(options.workDir)) {
    result.status = failf("chdir {}: no such directory", options.workDir);
    return result;
  }

  const bool capture = options.capture != Capture::None;
  const bool keepErrors = options.capture != Capture::Combined;
  // A stall is judged by both streams, so standard output is read even when it is not kept.
  const bool watchStdout = capture || options.stallTimeout.count() > 0;
  Pipe out;
  Pipe err;
  if ((watchStdout && !openPipe(out)) || (keepErrors && !openPipe(err))) {
    result.status = failf("pipe: {}", std::strerror(errno));
    return result;
  }

  std::vector<char*> argv;
  argv.reserve(options.argv.size() + 1);
  for (const std::string& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  std::vector<char*> envp;
  if (!options.extraEnv.empty()) {
    envText = childEnvironment(options.extraEnv);
    for (std::string& entry : envText) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }
  Pipe report;
  if (!openPipe(report)) {
    result.status = failf("pipe: {}", std::strerror(errno));
    return result;
  }
  const ChildSetup setup{
      .stdoutFd = watchStdout ? out.write.get() : -1,
      .stderrFd = options.capture == Capture::Combined ? kCombined : err.write.get(),
      .workDir = options.workDir.empty() ? nullptr : options.workDir.c_str(),
      .argv = argv.data(),
      .envp = envp.empty() ? environ : envp.data(),
      .parent = ::getpid(),
      .reportFd = report.write.get(),
  };

  // Signals wait until the child has its own handling: oz's handler must not run in the child.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) keepChild(setup);
  const int forkError = errno;
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  report.write.reset();
  int spawnError = 0;
  if (pid < 0) {
    spawnError = forkError;
  } else {
    // The report pipe closes on exec: nothing read means the program runs.
    ssize_t n;
    while ((n = ::read(report.read.get(), &spawnError, sizeof spawnError)) < 0 && errno == EINTR) {
    }
    if (n != sizeof spawnError) spawnError = 0;
    if (spawnError != 0) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  // Only the child may hold the write ends now, or the reading below would never see an end.
  out.write.reset();
  err.write.reset();
  if (spawnError != 0) {
    if (spawnError == ENOENT) {
      result.status = failf("exec: \"{}\": executable file not found in $PATH", options.argv[0]);
    } else {
      result.status = failf("exec: \"{}\": {}", options.argv[0], std::strerror(spawnError));
    }
    return result;
  }
  addRunningChild(pid);
  // A signal that came between the check above and the registration has not reached the child.
  if (interrupted()) ::kill(pid, interruptSignal());

  // Both pipes are drained together: a child that fills one while oz waits on the other would
  // never finish.
  struct Stream {
    UniqueFd* fd;
    std::string* text;  // null: read and dropped
    size_t keep;        // the most that is kept, from the end
    bool isErrors;
  };
  std::vector<Stream> streams;
  if (watchStdout) {
    streams.push_back({&out.read, capture ? &result.output : nullptr, std::string::npos, false});
  }
  if (keepErrors) streams.push_back({&err.read, &result.errorOutput, kErrorOutputLimit, true});
  using Clock = std::chrono::steady_clock;
  const bool limited = options.stallTimeout.count() > 0;
  const bool timed = options.timeLimit.count() > 0;
  Clock::time_point lastSign = Clock::now();
  const Clock::time_point deadline = lastSign + options.timeLimit;
  char buffer[65536];
  // The signal interrupts the poll of one thread only; a child run by another thread is seen to
  // be interrupted at the next glance.
  constexpr std::chrono::milliseconds kGlance{100};
  while (!streams.empty()) {
    // After Ctrl-C the output is of no use, and a grandchild that inherited a pipe could keep it
    // open long after the child is gone: stop reading and just wait for the child.
    if (interrupted()) break;
    std::vector<pollfd> polled;
    for (const Stream& stream : streams) polled.push_back({stream.fd->get(), POLLIN, 0});
    auto wait = std::chrono::duration_cast<Clock::duration>(kGlance);
    if (limited) {
      const auto left = lastSign + options.stallTimeout - Clock::now();
      if (left <= Clock::duration::zero()) {
        result.stalled = true;
        break;
      }
      wait = std::min(wait, left);
    }
    if (timed) {
      const auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) {
        result.overran = true;
        break;
      }
      wait = std::min(wait, left);
    }
    const int ready =
        ::poll(polled.data(), polled.size(),
               static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
    if (ready == 0) continue;
    if (ready < 0) {
      if (errno == EINTR && !interrupted()) continue;
      break;
    }
    for (size_t i = polled.size(); i-- > 0;) {
      if (polled[i].revents == 0) continue;
      ssize_t n = ::read(streams[i].fd->get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR && !interrupted()) continue;
      if (n <= 0) {
        streams[i].fd->reset();
        streams.erase(streams.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      lastSign = Clock::now();
      const std::string_view piece(buffer, static_cast<size_t>(n));
      if (streams[i].isErrors && options.onErrorOutput) options.onErrorOutput(piece);
      if (streams[i].text == nullptr) continue;
      std::string& text = *streams[i].text;
      text.append(piece);
      if (text.size() > streams[i].keep) text.erase(0, text.size() - streams[i].keep);
    }
  }
  // A stalled child's own children may hold the pipes open long after it is gone: the reading
  // stops here, and only the child is waited for.
  if (result.stalled || result.overran) stopChild(pid);
  out.read.reset();
  err.read.reset();
  // A child may close its output and still go on.
  if (timed && !result.stalled && !result.overran && !endsBy(pid, deadline)) {
    result.overran = true;
    stopChild(pid);
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  removeRunningChild(pid);

  if (interrupted()) {
    result.status = fail(interruptedError());
  } else if (result.stalled) {
    Error stalled = fmtError("no output for {} s", options.stallTimeout.count());
    stalled.transient = true;
    result.status = fail(std::move(stalled));
  } else if (result.overran) {
    result.status = failf("took longer than {} s", options.timeLimit.count());
  } else if (status == -1) {
    result.status = failf("wait: {}", std::strerror(errno));
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    result.status = {};
  } else if (WIFEXITED(status)) {
    result.status = failf("exit status {}", WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    result.status = failf("signal: {}", signalName(WTERMSIG(status)));
  } else {
    result.status = failf("exit status {}", status);
  }
  return result;
}

}  // namespace oz::core
