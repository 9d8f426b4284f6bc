#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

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
  Pipe out;
  Pipe err;
  if ((capture && !openPipe(out)) || (keepErrors && !openPipe(err))) {
    result.status = failf("pipe: {}", std::strerror(errno));
    return result;
  }

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture) {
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

  pid_t pid = 0;
  int spawnError =
      posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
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
  setForegroundChild(pid);
  // A signal that came between the check above and the registration has not reached the child.
  if (interrupted()) ::kill(pid, interruptSignal());

  // Both pipes are drained together: a child that fills one while oz waits on the other would
  // never finish.
  struct Stream {
    UniqueFd* fd;
    std::string* text;
    size_t keep;  // the most that is kept, from the end
  };
  std::vector<Stream> streams;
  if (capture) streams.push_back({&out.read, &result.output, std::string::npos});
  if (keepErrors) streams.push_back({&err.read, &result.errorOutput, kErrorOutputLimit});
  char buffer[65536];
  while (!streams.empty()) {
    std::vector<pollfd> polled;
    for (const Stream& stream : streams) polled.push_back({stream.fd->get(), POLLIN, 0});
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      // After Ctrl-C the output is of no use, and a grandchild that inherited a pipe could keep
      // it open long after the child is gone: stop reading and just wait for the child.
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
      std::string& text = *streams[i].text;
      text.append(buffer, static_cast<size_t>(n));
      if (text.size() > streams[i].keep) text.erase(0, text.size() - streams[i].keep);
    }
  }
  out.read.reset();
  err.read.reset();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  setForegroundChild(0);

  if (interrupted()) {
    result.status = fail(interruptedError());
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
