/*
 * Forks a child that gives up root if it has it, runs the body there and sends the resulting text
 * back through a pipe. A failed setup step in the child travels the same way as the body's own
 * text, so the caller gets one string either way.
 */
#include "support/unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace fs = std::filesystem;

namespace oz::test {

namespace {

constexpr uid_t kNobody = 65534;

std::string dropPrivileges(const std::string& tree) {
  if (::geteuid() != 0) return "";
  std::error_code ec;
  if (::lchown(tree.c_str(), kNobody, kNobody) != 0) return "chown failed";
  for (auto it = fs::recursive_directory_iterator(tree, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (::lchown(it->path().c_str(), kNobody, kNobody) != 0) return "chown failed";
  }
  if (ec) return "walk failed: " + ec.message();
  // The user id goes last: once it has changed, the process may no longer change its groups.
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
    return "cannot drop privileges";
  }
  if (::access(tree.c_str(), R_OK | W_OK | X_OK) != 0) return "tree not reachable unprivileged";
  return "";
}

}  // namespace

std::string runUnprivileged(const std::string& tree, const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    std::string result = dropPrivileges(tree);
    if (result.empty()) result = body();
    for (size_t done = 0; done < result.size();) {
      ssize_t n = ::write(fds[1], result.data() + done, result.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::_exit(0);  // skips the parent's exit handlers (and the leak check of its heap)
  }
  ::close(fds[1]);
  std::string result;
  char buffer[4096];
  // Reading to the end comes before waitpid, since a text larger than the pipe holds would block
  // the child in write while the parent waited for its exit.
  for (;;) {
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

}  // namespace oz::test
