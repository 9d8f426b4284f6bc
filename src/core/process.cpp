#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string_view>
#include <thread>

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
// that the child only makes system calls.
struct ChildSetup {
  int stdoutFd = -1;
  int stderrFd = -1;  // -1: /dev/null; kCombined: the same as standard output
  const char* workDir = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  pid_t parent = 0;
  int reportFd = -1;  // the child writes its errno here when it cannot start the program
};

constexpr int kCombined = -2;

[[noreturn]] void childFailed(const ChildSetup& setup) {
  const int err = errno;
  (void)!::write(setup.reportFd, &err, sizeof err);
  ::_exit(127);
}

// Runs in the child between fork and exec.
[[noreturn]] void startChild(const ChildSetup& setup) {
  // The child starts with default signal handling and nothing blocked, whatever oz has set up.
  for (int sig : {SIGINT, SIGTERM, SIGPIPE}) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // However oz ends, killed included, its git ends with it rather than working on for nobody.
  // SIGKILL, because a program that handles a gentler signal may take its time or ignore it; git's
  // own helpers end when their pipes to it close.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) childFailed(setup);
  if (::getppid() != setup.parent) ::_exit(127);  // oz ended before the line above

  // Moved above the standard descriptors first, so that placing one cannot overwrite another.
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) childFailed(setup);
  auto lifted = [&](int fd) {
    const int moved = ::fcntl(fd < 0 ? devNull : fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) childFailed(setup);
    return moved;
  };
  const int in = lifted(devNull);
  const int out = lifted(setup.stdoutFd);
  const int err = setup.stderrFd == kCombined ? out : lifted(setup.stderrFd);
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) childFailed(setup);
  if (setup.workDir != nullptr && ::chdir(setup.workDir) != 0) childFailed(setup);
  ::execvpe(setup.argv[0], setup.argv, setup.envp);
  childFailed(setup);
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
// killed.
void stopChild(pid_t pid) {
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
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
  if (pid == 0) startChild(setup);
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
  Clock::time_point lastSign = Clock::now();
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
  if (result.stalled) stopChild(pid);
  out.read.reset();
  err.read.reset();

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
