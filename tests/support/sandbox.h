// End-to-end fixture: a private HOME and TMPDIR per test, a runner for the real oz binary, and a
// builder of real git repositories (commits, tags, branches, bare remotes, hooks) served through
// file:// URLs, which git clones like a remote (a plain path would make git copy the repository
// locally and ignore --depth). Nothing here touches the real HOME or needs the network.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace oz::test {

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

class GitRepo;

// A program started in the background, for tests that act on it while it runs (signals, a held
// lock). It leads a process group of its own, so that signalGroup reaches it and its children the
// way Ctrl-C in a terminal does; its output goes to files, readable at any time.
class Background {
 public:
  Background(pid_t pid, std::string outPath, std::string errPath)
      : pid_(pid), outPath_(std::move(outPath)), errPath_(std::move(errPath)) {}
  Background(Background&& other) noexcept;
  Background& operator=(Background&&) = delete;
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  // A process the test did not wait for is killed with its group and reaped.
  ~Background();

  pid_t pid() const { return pid_; }
  void signal(int sig) const;       // the process alone, as `kill` would
  void signalGroup(int sig) const;  // the process and its children, as a terminal's Ctrl-C does
  std::string out() const;          // standard output so far
  std::string err() const;          // standard error so far
  // Polls (every 10 ms, up to `limit`) until standard error contains `text`.
  bool waitForErr(const std::string& text,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // Waits for the exit. One still running after `limit` is killed; its exitCode is then -1.
  RunResult wait(std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  pid_t pid_;
  std::string outPath_;
  std::string errPath_;
};

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::string root;     // everything below is removed with the sandbox
  std::string home;     // HOME of every process started here
  std::string tmp;      // TMPDIR of every process started here
  std::string work;     // working repositories and scratch files
  std::string remotes;  // bare repositories

  // Runs the oz binary under test with the sandbox's environment.
  RunResult oz(const std::vector<std::string>& args, const std::string& cwd = "") const;
  // Runs any program (looked up on PATH) with the sandbox's environment.
  RunResult run(const std::vector<std::string>& argv, const std::string& cwd = "") const;
  // Starts the oz binary under test, or any program, without waiting for it.
  Background startOz(const std::vector<std::string>& args, const std::string& cwd = "") const;
  Background start(const std::vector<std::string>& argv, const std::string& cwd = "") const;
  // Like run, but fails the current test when the program does not exit with 0.
  std::string must(const std::vector<std::string>& argv, const std::string& cwd = "") const;

  void setEnv(const std::string& name, const std::string& value) { env_[name] = value; }
  void unsetEnv(const std::string& name) { env_.erase(name); }
  std::map<std::string, std::string> env() const { return env_; }

  // A new non-bare repository work/<name> on branch main, with no commit yet.
  GitRepo repo(const std::string& name) const;
  // A new empty bare repository remotes/<name>.git; `branch` names its unborn HEAD.
  std::string bareRemote(const std::string& name, const std::string& branch = "main") const;
  // Makes git read every address that starts with `prefix` from `fileUrlPrefix` instead
  // (url.<base>.insteadOf in the sandbox's global git config).
  void serveAs(const std::string& prefix, const std::string& fileUrlPrefix) const;

  // Entries of the sandbox's TMPDIR whose names start with "skills-" (temporary clones left over).
  std::vector<std::string> tempLeftovers() const;

  std::string path(const std::string& relative) const;  // root joined with relative

 private:
  std::map<std::string, std::string> env_;
};

class GitRepo {
 public:
  GitRepo(const Sandbox* sandbox, std::string dir) : sandbox_(sandbox), dir_(std::move(dir)) {}

  const std::string& dir() const { return dir_; }
  std::string url() const { return "file://" + dir_; }

  GitRepo& write(const std::string& relative, const std::string& content);
  GitRepo& remove(const std::string& relative);
  // A SKILL.md with the given front matter fields (empty ones are left out) and a short body.
  GitRepo& skill(const std::string& dir, const std::string& name, const std::string& version = "",
                 const std::string& description = "A test skill");
  GitRepo& commit(const std::string& message = "change");
  GitRepo& tag(const std::string& name);
  GitRepo& branch(const std::string& name);    // creates and switches to it
  GitRepo& checkout(const std::string& name);  // switches to an existing branch
  GitRepo& git(const std::vector<std::string>& args);
  std::string head() const;  // full commit id of HEAD

 private:
  const Sandbox* sandbox_;
  std::string dir_;
};

std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& content);
bool exists(const std::string& path);

}  // namespace oz::test
