/*
 * Gives a test a throwaway directory tree with its own environment, starts programs in it and
 * drives the real git to build repositories there. Foreground runs collect output through two
 * pipes and reap the child before returning. Background runs write to files, and the returned
 * Background owns the process until it is waited for or destroyed. Both kinds start through the
 * same spawn helper. A GitRepo runs git through a pointer to its Sandbox, so the Sandbox must
 * outlive it.
 */
#include "support/sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace oz::test {

namespace {

// A death by signal is reported the way a shell does it: SIGKILL, number 9, gives 137.
int exitCodeOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string makeRoot() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp replaces the six X in place, so the template has to be a writable string. An empty
  // TMPDIR counts as unset.
  std::string tmpl =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/oz-test-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Symbolic links in the base are resolved, so paths built from root match what a process is told
  // when it asks for its working directory.
  return fs::canonical(tmpl).string();
}

// Looks the program up on the sandbox's PATH, not on the test runner's.
std::string findProgram(const std::string& program, const std::map<std::string, std::string>& env) {
  // A name with a slash is already a path and is not searched for, as in a shell.
  if (program.find('/') != std::string::npos) return program;
  auto it = env.find("PATH");
  std::stringstream dirs(it == env.end() ? "" : it->second);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  // With no match the bare name goes back, and posix_spawn, which searches no PATH, takes it as a
  // relative path.
  return program;
}

// Starts argv with the sandbox environment; returns the spawn error (0 on success).
int spawnWith(pid_t& pid, const std::vector<std::string>& argv,
              const std::map<std::string, std::string>& env,
              const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attributes) {
  // All strings are stored before a pointer into them is taken. Growing the vector afterwards
  // could move them and leave the pointers dangling.
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  // posix_spawn wants non-const pointers but does not change the strings. Both arrays must end
  // with a null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string program = findProgram(argv[0], env);
  return posix_spawn(&pid, program.c_str(), actions, attributes, args.data(), envp.data());
}

// The exit code stays -1 when the pipes or the process cannot be created, which sets that apart
// from an exit status of the program.
RunResult spawnAndWait(const std::vector<std::string>& argv, const std::string& cwd,
                       const std::map<std::string, std::string>& env) {
  RunResult result;
  int outPipe[2];
  int errPipe[2];
  // Close-on-exec keeps the original pipe ends out of the child. The copies that dup2 makes as 1
  // and 2 do not carry the flag, so they stay open there.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A program that reads standard input gets end of file at once and cannot block the test.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  pid_t pid = 0;
  int rc = spawnWith(pid, argv, env, &actions, nullptr);
  // The parent must also close its own write ends before it reads, or the pipes would never report
  // end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    result.err = std::string("spawn failed: ") + std::strerror(rc);
    return result;
  }

  // Both pipes are watched together. Draining one first could deadlock: the child would block on
  // the other once it is full, and never finish the first.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buffer[65536];
  // Ends once both pipes are finished, which takes every holder of the write ends to close them,
  // descendants of the program included.
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Tests for any event, not just POLLIN, because a closed pipe can be reported as a hang-up
      // alone.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll ignores entries with a negative descriptor, so the finished pipe drops out while
        // the other goes on.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  // Waiting comes after the draining; the other way round, a child with more output than a pipe
  // holds would never exit.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = exitCodeOf(status);
  return result;
}

Background startInBackground(const std::vector<std::string>& argv, const std::string& cwd,
                             const std::map<std::string, std::string>& env,
                             const std::string& outputBase) {
  const std::string outPath = outputBase + ".out";
  const std::string errPath = outputBase + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 means a new group numbered like the child's pid, which is why signals can later go to
  // -pid. The setting takes effect only with the flag on the next line.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);

  pid_t pid = 0;
  int rc = spawnWith(pid, argv, env, &actions, &attributes);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    // Records a test failure but still returns an object. With pid -1 its signals do nothing and
    // its wait returns at once.
    ADD_FAILURE() << "spawn " << argv[0] << ": " << std::strerror(rc);
    return Background(-1, outPath, errPath);
  }
  return Background(pid, outPath, errPath);
}

}  // namespace

Sandbox::Sandbox() {
  root = makeRoot();
  home = root + "/home";
  tmp = root + "/tmp";
  work = root + "/work";
  remotes = root + "/remotes";
  for (const auto& d : {home, tmp, work, remotes}) fs::create_directories(d);

  // PATH is taken over because git and the shell come from the machine. Apart from the sanitizer
  // options, the other variables are set here, and nothing else of the runner's environment
  // reaches the child.
  const char* path = std::getenv("PATH");
  env_["PATH"] = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  env_["HOME"] = home;
  env_["TMPDIR"] = tmp;
  env_["USER"] = "tester";
  env_["LANG"] = "C.UTF-8";
  env_["LC_ALL"] = "C.UTF-8";
  // Keeps the machine-wide git configuration out, and the next setting makes git fail instead of
  // asking for credentials.
  env_["GIT_CONFIG_NOSYSTEM"] = "1";
  env_["GIT_TERMINAL_PROMPT"] = "0";
  // Retries and a stopped git's clean-up wait as they would for a user, only shorter: the tests
  // check what happens, not how long it takes.
  env_["OZ_RETRY_WAIT_MS"] = "20";
  env_["OZ_STOP_GRACE_MS"] = "300";
  // Sanitizer reports must fail the test run, and leak checks are part of it.
  if (const char* asan = std::getenv("ASAN_OPTIONS")) env_["ASAN_OPTIONS"] = asan;
  if (const char* ubsan = std::getenv("UBSAN_OPTIONS")) env_["UBSAN_OPTIONS"] = ubsan;

  // git refuses to commit without an identity, hence the user section. The protocol entry allows
  // file addresses also where git would restrict them by default, as for submodules.
  writeText(home + "/.gitconfig",
            "[user]\n\tname = Test Author\n\temail = author@example.com\n"
            "[init]\n\tdefaultBranch = main\n"
            "[protocol \"file\"]\n\tallow = always\n"
            "[advice]\n\tdetachedHead = false\n");
}

Sandbox::~Sandbox() {
  // The overload with an error code is used so that a failed removal does not throw out of the
  // destructor.
  std::error_code ec;
  // git makes its object files read-only; removal only needs the directories writable.
  fs::remove_all(root, ec);
}

RunResult Sandbox::oz(const std::vector<std::string>& args, const std::string& cwd) const {
  std::vector<std::string> argv{OZ_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawnAndWait(argv, cwd, env_);
}

Background Sandbox::startOz(const std::vector<std::string>& args, const std::string& cwd) const {
  std::vector<std::string> argv{OZ_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return start(argv, cwd);
}

Background Sandbox::start(const std::vector<std::string>& argv, const std::string& cwd) const {
  // The counter is shared by all sandboxes and raised before use, so every start gets its own pair
  // of output files, beginning with background-1.
  static int started = 0;
  return startInBackground(argv, cwd, env_, root + "/background-" + std::to_string(++started));
}

Background::Background(Background&& other) noexcept
    : pid_(other.pid_), outPath_(std::move(other.outPath_)), errPath_(std::move(other.errPath_)) {
  // Hands over ownership: without this, the destructor of the moved-from object would kill the
  // process.
  other.pid_ = -1;
}

Background::~Background() {
  // The guard covers finished, moved-from and failed starts. It also matters for kill: a pid of 0
  // would hit the test runner's own group.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void Background::signal(int sig) const {
  // Without the check, a pid of -1 would send the signal to every process the user may signal.
  if (pid_ > 0) ::kill(pid_, sig);
}

void Background::signalGroup(int sig) const {
  if (pid_ > 0) ::kill(-pid_, sig);
}

std::string Background::out() const {
  return readText(outPath_);
}
std::string Background::err() const {
  return readText(errPath_);
}

bool Background::waitForErr(const std::string& text, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The text is looked for before the clock, so even a limit of zero gets one look. The whole file
  // is read again each time, and an exit of the program does not cut the wait short.
  while (err().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::usleep(10000);
  }
  return true;
}

RunResult Background::wait(std::chrono::milliseconds limit) {
  RunResult result;
  if (pid_ <= 0) return result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    // Returns 0 while the process still runs, so the loop can watch the deadline between polls.
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      result.exitCode = exitCodeOf(status);
      break;
    }
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid_, SIGKILL);
      // The killed process is reaped without storing its status, which leaves the exit code at -1.
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
      ADD_FAILURE() << "process " << pid_ << " still running after " << limit.count() << " ms";
      break;
    }
    ::usleep(5000);
  }
  // The pid is forgotten once reaped, since the system may give it to another process. Later
  // signals and the destructor then do nothing, and a second wait returns an empty result.
  pid_ = -1;
  result.out = out();
  result.err = err();
  return result;
}

RunResult Sandbox::run(const std::vector<std::string>& argv, const std::string& cwd) const {
  return spawnAndWait(argv, cwd, env_);
}

std::string Sandbox::must(const std::vector<std::string>& argv, const std::string& cwd) const {
  RunResult r = run(argv, cwd);
  std::string joined;
  for (const auto& a : argv) joined += a + " ";
  // A non-fatal check: the test is marked failed but runs on, and the caller still gets whatever
  // was printed.
  EXPECT_EQ(r.exitCode, 0) << joined << "\n" << r.out << r.err;
  return r.out;
}

GitRepo Sandbox::repo(const std::string& name) const {
  std::string dir = work + "/" + name;
  fs::create_directories(dir);
  must({"git", "init", "-q", "-b", "main", dir});
  return GitRepo(this, dir);
}

std::string Sandbox::bareRemote(const std::string& name, const std::string& branch) const {
  std::string dir = remotes + "/" + name + ".git";
  must({"git", "init", "-q", "--bare", "-b", branch, dir});
  return dir;
}

void Sandbox::serveAs(const std::string& prefix, const std::string& fileUrlPrefix) const {
  // HOME points into the sandbox, so --global edits its own .gitconfig. With --add, earlier
  // entries stay, and several prefixes can lead to the same base.
  must({"git", "config", "--global", "--add", "url." + fileUrlPrefix + ".insteadOf", prefix});
}

std::vector<std::string> Sandbox::tempLeftovers() const {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(tmp)) {
    std::string name = entry.path().filename().string();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (name.rfind("skills-", 0) == 0) found.push_back(name);
  }
  return found;
}

std::string Sandbox::path(const std::string& relative) const {
  return root + "/" + relative;
}

GitRepo& GitRepo::write(const std::string& relative, const std::string& content) {
  std::string full = dir_ + "/" + relative;
  fs::create_directories(fs::path(full).parent_path());
  writeText(full, content);
  return *this;
}

GitRepo& GitRepo::remove(const std::string& relative) {
  // Takes a file or a whole directory, and a missing path is no error. The removal enters history
  // with the next commit.
  fs::remove_all(dir_ + "/" + relative);
  return *this;
}

GitRepo& GitRepo::skill(const std::string& dir, const std::string& name, const std::string& version,
                        const std::string& description) {
  std::string text = "---\n";
  if (!name.empty()) text += "name: " + name + "\n";
  if (!version.empty()) text += "version: " + version + "\n";
  if (!description.empty()) text += "description: " + description + "\n";
  // Without a name the heading falls back to the directory. Field values are written unquoted, so
  // characters special to YAML reach the parser as such.
  text += "---\n\n# " + (name.empty() ? dir : name) + "\n\nInstructions.\n";
  return write(dir.empty() ? "SKILL.md" : dir + "/SKILL.md", text);
}

GitRepo& GitRepo::commit(const std::string& message) {
  sandbox_->must({"git", "add", "-A"}, dir_);
  // An empty commit is allowed so that each call moves HEAD, even when no file has changed.
  sandbox_->must({"git", "commit", "-q", "--allow-empty", "-m", message}, dir_);
  return *this;
}

GitRepo& GitRepo::tag(const std::string& name) {
  return git({"tag", name});
}

GitRepo& GitRepo::branch(const std::string& name) {
  return git({"checkout", "-q", "-b", name});
}

GitRepo& GitRepo::checkout(const std::string& name) {
  return git({"checkout", "-q", name});
}

GitRepo& GitRepo::git(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  sandbox_->must(argv, dir_);
  return *this;
}

// The trailing line break is stripped so that the id can be compared directly with a stored one.
std::string GitRepo::head() const {
  std::string out = sandbox_->must({"git", "rev-parse", "HEAD"}, dir_);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string readText(const std::string& path) {
  // A file that cannot be opened reads as an empty string, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeText(const std::string& path, const std::string& content) {
  // Replaces earlier content. The directory must exist already, which is why GitRepo::write
  // creates it first.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool exists(const std::string& path) {
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling symbolic link counts as existing.
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace oz::test
