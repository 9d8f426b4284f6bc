// Runs a program as a child process: found on the search path, given an argument list (never a
// shell), the inherited environment, standard input from /dev/null and a working directory per
// call. Every child is waited for, and nothing it starts outlives it or oz: each program runs
// under a small keeper process of oz's own, which every process the program leaves behind falls
// to (the keeper is their subreaper) and which kills them all once the program has ended, or at
// once when oz ends in any way, killed included. The program stays in oz's process group: in a
// group of its own it would be in the background of the user's terminal, and stopped the moment
// git asks there for a password.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace oz::core {

enum class Capture {
  None,      // standard output discarded, standard error kept aside (errorOutput)
  Stdout,    // standard output captured, standard error kept aside (errorOutput)
  Combined,  // standard output and error captured together, in the order written
};

struct ProcessOptions {
  std::vector<std::string> argv;  // argv[0] is the program, looked up on PATH
  std::string workDir;            // empty: the current directory
  Capture capture = Capture::None;
  // Set in the child's environment over the inherited one, each as "NAME=value".
  std::vector<std::string> extraEnv{};
  // A child that writes nothing on standard output or error for this long is stopped (SIGTERM,
  // then SIGKILL two seconds later) and the run fails as stalled. Zero: no limit.
  std::chrono::seconds stallTimeout{0};
  // A child still running this long after it started is stopped the same way, however much it
  // writes, and the run fails as overran. Zero: no limit.
  std::chrono::seconds timeLimit{0};
  // Called with each piece of standard error as it arrives, when it is kept aside.
  std::function<void(std::string_view)> onErrorOutput{};
};

struct ProcessResult {
  // Success for exit status 0; otherwise "exit status N", "signal: ...", the failure to start
  // (`exec: "git": ...`), or "interrupted" when oz itself received SIGINT or SIGTERM.
  Status status;
  std::string output;  // what was captured, also when the program failed
  // Standard error when it is not part of `output` (its last 64 KiB): kept so that a failure can
  // say why, never shown as it comes.
  std::string errorOutput;
  // The child was stopped for showing no sign of life within `stallTimeout`; `status` then says
  // "no output for N s" and is marked transient.
  bool stalled = false;
  // The child was stopped at `timeLimit`; `status` then says "took longer than N s".
  bool overran = false;
};

ProcessResult runProcess(const ProcessOptions& options);

}  // namespace oz::core
