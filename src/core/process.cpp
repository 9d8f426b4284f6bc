#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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

// posix_spawn file actions and attributes, released on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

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

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (watchStdout) {
    posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), 1);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (options.capture == Capture::Combined) {
    posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
  } else {
    posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), 2);
  }
  if (!options.workDir.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, options.workDir.c_str());
  }
  // The child starts with default signal handling and nothing blocked, whatever oz has set up.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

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

  pid_t pid = 0;
  int spawnError = posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(),
                                envp.empty() ? environ : envp.data());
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
