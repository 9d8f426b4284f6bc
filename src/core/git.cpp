#include "core/git.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/interrupt.h"
#include "core/output.h"
#include "core/status_line.h"
#include "core/text.h"

namespace oz::core {

namespace {

// Addresses, refs and branches come from users and from other people's manifests. git reads any
// argument that starts with "-" as an option (an address "--upload-pack=..." would run a
// program), and the argument lists stay exactly as they are, so such text is refused instead of
// being shielded with "--".
Status checkArguments(std::initializer_list<std::string_view> arguments) {
  for (std::string_view argument : arguments) {
    if (argument.starts_with('-')) return failf("invalid git argument: {}", argument);
  }
  return {};
}

// A reason quotes the address git was given, which may carry a password or token.
std::string maskUserInfo(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t scheme = text.find("://", pos);
    if (scheme == std::string_view::npos) break;
    const size_t hostStart = scheme + 3;
    size_t hostEnd = text.find_first_of("/ \t'\"", hostStart);
    if (hostEnd == std::string_view::npos) hostEnd = text.size();
    out.append(text.substr(pos, hostStart - pos));
    const std::string_view host = text.substr(hostStart, hostEnd - hostStart);
    if (const size_t at = host.rfind('@'); at != std::string_view::npos) {
      out.append("***").append(host.substr(at));
    } else {
      out.append(host);
    }
    pos = hostEnd;
  }
  out.append(text.substr(pos));
  return out;
}

// "exit status 128" alone cannot tell an unknown host from a missing repository or commit; git's
// own last word can. Its "fatal:"/"error:" line is the reason, else whatever it said last.
std::string failureReason(std::string_view errorOutput) {
  std::string last;
  std::string tagged;
  for (const std::string& raw : split(errorOutput, "\n")) {
    // Progress lines end in "\r" and overwrite each other; only the last state of a line counts.
    std::string_view line = trimSpace(raw);
    if (const size_t cr = line.rfind('\r'); cr != std::string_view::npos) {
      line = trimSpace(line.substr(cr + 1));
    }
    if (line.empty()) continue;
    last = line;
    if (line.starts_with("fatal:") || line.starts_with("error:")) tagged = line;
  }
  return maskUserInfo(tagged.empty() ? last : tagged);
}

// Whether what git said about a failure points at the network rather than at the request: such a
// failure may pass on the next try, while a missing repository, branch or commit, or a refused
// login, will not. Every line counts, since over ssh the last one is only "Could not read from
// remote repository" whatever the cause.
bool transientReason(std::string_view errorOutput) {
  static constexpr std::array kMarks = {
      "could not resolve host",    "temporary failure in name resolution",
      "name or service not known", "unable to connect",
      "failed to connect",         "connection refused",
      "connection reset",          "connection timed out",
      "operation timed out",       "network is unreachable",
      "no route to host",          "early eof",
      "hung up unexpectedly",      "unexpected disconnect",
  };
  std::string text(errorOutput);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  bool transient = false;
  for (const char* mark : kMarks) transient = transient || text.find(mark) != std::string::npos;
  // HTTP statuses as curl and git's smart-http word them: "returned error: 503", "HTTP 502".
  for (std::string_view lead : {"returned error: ", "http "}) {
    for (size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at + 1)) {
      const std::string_view code = std::string_view(text).substr(at + lead.size(), 3);
      if (code.size() != 3 || !std::all_of(code.begin(), code.end(),
                                           [](unsigned char c) { return std::isdigit(c) != 0; }))
        continue;
      if (code == "404") return false;
      transient = transient || code == "429" || code[0] == '5';
    }
  }
  return transient;
}

// Adds git's reason to the runner's error; the runner's error stays attached as the cause and
// says whether the failure is worth another try. With standard error captured into the output,
// the output itself is git's account and is left to the caller. A run stopped at the limit on its
// length says which git `subcommand` it was; that is no failure another try would mend.
Error gitError(const ProcessResult& result, Capture capture, std::string_view subcommand) {
  Error run = result.status.error();
  if (result.overran && !interrupted()) {
    std::string message = fmt::format("git {} {}", subcommand, run.message);
    return wrapError(std::move(message), std::move(run));
  }
  if (interrupted() || result.stalled) return run;
  run.transient =
      transientReason(capture == Capture::Combined ? result.output : result.errorOutput);
  const std::string reason = failureReason(result.errorOutput);
  if (reason.empty()) return run;
  std::string message = run.message + ": " + reason;
  return wrapError(std::move(message), std::move(run));
}

std::function<NetworkOptions()>& optionsSource() {
  static std::function<NetworkOptions()> source;
  return source;
}

std::optional<NetworkOptions>& cachedOptions() {
  static std::optional<NetworkOptions> options;
  return options;
}

// Checks that run side by side read the options at the same time.
std::mutex& optionsLock() {
  static std::mutex lock;
  return lock;
}

NetworkOptions networkOptions() {
  const std::lock_guard hold(optionsLock());
  if (!cachedOptions()) {
    NetworkOptions options = optionsSource() ? optionsSource()() : NetworkOptions{};
    if (options.timeoutSeconds <= 0) options.timeoutSeconds = NetworkOptions{}.timeoutSeconds;
    options.firstWait = waitSetting("OZ_RETRY_WAIT_MS", options.firstWait);
    cachedOptions() = options;
  }
  return *cachedOptions();
}

// Whatever transports the user's git configuration allows, an address from a manifest must never
// reach one that runs a command (ext::) or another helper: git speaks only these.
constexpr std::string_view kAllowedProtocols = "GIT_ALLOW_PROTOCOL=https:http:ssh:git:file";

// No git run, local steps included, goes on for longer than this many network timeouts: a server
// that sends progress for ever never stalls, and a step that hangs has nothing to stall on.
constexpr std::int64_t kRunLimitInTimeouts = 30;

ProcessOptions gitOptions(std::vector<std::string> arguments, const std::string& workDir,
                          Capture capture) {
  arguments.insert(arguments.begin(), "git");
  ProcessOptions options{std::move(arguments), workDir, capture};
  options.extraEnv.emplace_back(kAllowedProtocols);
  options.timeLimit = std::chrono::seconds(kRunLimitInTimeouts * networkOptions().timeoutSeconds);
  return options;
}

ProcessResult runGit(std::vector<std::string> arguments, const std::string& workDir,
                     Capture capture) {
  const std::string subcommand = arguments.empty() ? "" : arguments.front();
  ProcessResult result = runProcess(gitOptions(std::move(arguments), workDir, capture));
  if (!result.status) result.status = fail(gitError(result, capture, subcommand));
  return result;
}

Status run(std::vector<std::string> arguments, const std::string& workDir = "") {
  return runGit(std::move(arguments), workDir, Capture::None).status;
}

Result<std::string> output(std::vector<std::string> arguments, const std::string& workDir = "") {
  ProcessResult result = runGit(std::move(arguments), workDir, Capture::Stdout);
  if (!result.status) return fail(result.status.error());
  return std::move(result.output);
}

// Waits before another try; Ctrl-C ends the wait, and the run, at once. The wait is cut into
// short naps because the signal interrupts the sleep of one thread only, and the others must see
// it too.
Status pause(std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kNap{50};
  const Clock::time_point end = Clock::now() + wait;
  for (Clock::time_point now = Clock::now(); now < end && !interrupted(); now = Clock::now()) {
    std::this_thread::sleep_for(std::min<Clock::duration>(end - now, kNap));
  }
  return checkInterrupted();
}

// A run that talks to another machine: `step` (clone, fetch, ls-remote, push) and the address it
// reaches name it in its status line and in a stall's error. A push reaches "origin", whose
// address is looked up in `originOf` only when it is to be shown.
struct Remote {
  std::string step;
  std::string address;
  std::string originOf{};
  // A look that only spares other work when it succeeds is not worth a retry's wait: whatever
  // runs when it fails makes its own tries.
  bool once = false;
};

std::string shownAddress(const Remote& remote) {
  std::string address = remote.address;
  if (address.empty()) {
    auto url = output({"remote", "get-url", "origin"}, remote.originOf);
    address = url ? std::string(trimSpace(*url)) : "origin";
  }
  return maskUserInfo(address);
}

ProcessResult runRemote(const Remote& remote, std::vector<std::string> arguments,
                        const std::string& workDir, Capture capture) {
  const NetworkOptions network = networkOptions();
  ProcessOptions options = gitOptions(std::move(arguments), workDir, capture);
  options.stallTimeout = std::chrono::seconds(network.timeoutSeconds);
  // git asks for a missing password on the terminal even with no input of ours; with no one at a
  // terminal that question would wait for ever.
  if (::isatty(STDIN_FILENO) != 1) options.extraEnv.push_back("GIT_TERMINAL_PROMPT=0");
  std::optional<std::string> address;
  auto where = [&] {
    if (!address) address = shownAddress(remote);
    return *address;
  };
  const std::int64_t retries = remote.once ? 0 : std::max<std::int64_t>(network.retries, 0);
  for (std::int64_t attempt = 0;; ++attempt) {
    ProcessResult result;
    {
      StatusLine line(StatusLine::wanted() ? fmt::format("git {} {}", remote.step, where()) : "");
      if (line.shown() && capture != Capture::Combined) {
        options.onErrorOutput = [&line](std::string_view piece) { line.feed(piece); };
      }
      result = runProcess(options);
      options.onErrorOutput = nullptr;
    }
    if (result.status) return result;
    Error error = gitError(result, capture, remote.step);
    if (result.stalled) {
      error = wrapError(fmt::format("git {} of {} made no progress for {} s (network.timeout)",
                                    remote.step, where(), network.timeoutSeconds),
                        std::move(error));
    }
    result.status = fail(error);
    if (interrupted() || !rootCause(error).transient || attempt >= retries) return result;
    core::print(stderr, "  ↻ retrying ({}/{}): {}\n", attempt + 1, retries, error.message);
    std::fflush(stderr);
    if (Status waited =
            pause(network.firstWait * (std::int64_t{1} << std::min<std::int64_t>(attempt, 20)));
        !waited) {
      result.status = waited;
      return result;
    }
  }
}

Status runRemoteStatus(const Remote& remote, std::vector<std::string> arguments,
                       const std::string& workDir = "") {
  return runRemote(remote, std::move(arguments), workDir, Capture::None).status;
}

Result<std::string> remoteOutput(const Remote& remote, std::vector<std::string> arguments) {
  ProcessResult result = runRemote(remote, std::move(arguments), "", Capture::Stdout);
  if (!result.status) return fail(result.status.error());
  return std::move(result.output);
}

Result<std::string> trimmedOutput(std::vector<std::string> arguments,
                                  const std::string& workDir = "") {
  auto text = output(std::move(arguments), workDir);
  if (!text) return text;
  return std::string(trimSpace(*text));
}

}  // namespace

Status gitCloneShallow(const std::string& url, const std::string& dir) {
  if (Status s = checkArguments({url, dir}); !s) return s;
  return runRemoteStatus({"clone", url}, {"clone", "--progress", "--depth", "1", url, dir});
}

Status gitCloneShallowBranch(const std::string& ref, const std::string& url,
                             const std::string& dir) {
  if (Status s = checkArguments({ref, url, dir}); !s) return s;
  return runRemoteStatus({"clone", url},
                         {"clone", "--progress", "--depth", "1", "--branch", ref, url, dir});
}

Status gitCloneFull(const std::string& url, const std::string& dir) {
  if (Status s = checkArguments({url, dir}); !s) return s;
  return runRemoteStatus({"clone", url}, {"clone", "--progress", url, dir});
}

Status gitInit(const std::string& dir) {
  if (Status s = checkArguments({dir}); !s) return s;
  return run({"init", dir});
}

Status gitFetchShallowCommit(const std::string& dir, const std::string& url,
                             const std::string& commit) {
  if (Status s = checkArguments({url, commit}); !s) return s;
  return runRemoteStatus({"fetch", url}, {"fetch", "--progress", "--depth", "1", url, commit}, dir);
}

Status gitCheckoutDetach(const std::string& dir, const std::string& commit) {
  if (Status s = checkArguments({commit}); !s) return s;
  return run({"checkout", "--detach", commit}, dir);
}

Result<std::string> gitRevParseHead(const std::string& dir) {
  return trimmedOutput({"rev-parse", "HEAD"}, dir);
}

Result<std::vector<std::string>> gitRevParseObjects(const std::string& dir,
                                                    const std::vector<std::string>& objects) {
  std::vector<std::string> arguments{"rev-parse"};
  for (const std::string& object : objects) {
    if (Status s = checkArguments({object}); !s) return fail(s.error());
    arguments.push_back(object);
  }
  // Without "--" a name that is no object but happens to be a file in the work tree would be
  // echoed back as a path instead of failing.
  arguments.emplace_back("--");
  auto text = output(std::move(arguments), dir);
  if (!text) return fail(text.error());
  std::vector<std::string> ids;
  for (const std::string& line : split(trimSpace(*text), "\n")) {
    std::string_view id = trimSpace(line);
    if (id == "--") break;
    ids.emplace_back(id);
  }
  if (ids.size() != objects.size())
    return failf("git rev-parse named {} of {} objects", ids.size(), objects.size());
  return ids;
}

Result<std::string> gitTreeId(const std::string& dir, const std::string& subpath) {
  // "HEAD..." can never be taken for an option.
  const std::string object = subpath == "." ? "HEAD^{tree}" : "HEAD:" + subpath;
  return trimmedOutput({"rev-parse", "--verify", "--quiet", object}, dir);
}

Result<std::string> gitDescribeTags(const std::string& dir) {
  return trimmedOutput({"describe", "--tags", "--abbrev=0"}, dir);
}

Status gitVersionCheck() {
  return run({"--version"});
}

Result<std::string> gitConfigGet(const std::string& key) {
  if (Status s = checkArguments({key}); !s) return fail(s.error());
  return trimmedOutput({"config", key});
}

Result<std::string> gitRemoteGetUrl(const std::string& dir) {
  return trimmedOutput({"remote", "get-url", "origin"}, dir);
}

Result<std::string> gitRevParseAbbrevRef(const std::string& dir) {
  return trimmedOutput({"rev-parse", "--abbrev-ref", "HEAD"}, dir);
}

Result<std::string> gitSymbolicRefShortHead(const std::string& dir) {
  return trimmedOutput({"symbolic-ref", "--short", "HEAD"}, dir);
}

Result<std::string> gitRevParseShowPrefix(const std::string& dir) {
  auto text = output({"rev-parse", "--show-prefix"}, dir);
  if (!text) return text;
  if (text->ends_with('\n')) text->pop_back();
  if (text->ends_with('\r')) text->pop_back();
  return text;
}

Status gitAdd(const std::string& dir) {
  return run({"add", "."}, dir);
}

Status gitCommit(const std::string& dir, const std::string& message) {
  return run({"commit", "-m", message}, dir);
}

Result<std::string> gitStatusPorcelain(const std::string& dir) {
  return output({"status", "--porcelain"}, dir);
}

Result<std::string> gitLsRemoteHeads(const std::string& url) {
  if (Status s = checkArguments({url}); !s) return fail(s.error());
  return remoteOutput({"ls-remote", url}, {"ls-remote", "--heads", url});
}

Result<std::string> gitLsRemoteHeadsAndTags(const std::string& url) {
  if (Status s = checkArguments({url}); !s) return fail(s.error());
  return remoteOutput({"ls-remote", url}, {"ls-remote", "--heads", "--tags", url});
}

Result<std::string> gitLsRemoteOnce(const std::string& url,
                                    const std::vector<std::string>& patterns) {
  if (Status s = checkArguments({url}); !s) return fail(s.error());
  std::vector<std::string> arguments{"ls-remote", url};
  for (const std::string& pattern : patterns) {
    if (Status s = checkArguments({pattern}); !s) return fail(s.error());
    arguments.push_back(pattern);
  }
  return remoteOutput({.step = "ls-remote", .address = url, .once = true}, std::move(arguments));
}

Status gitPush(const std::string& dir, const std::string& refspec) {
  if (Status s = checkArguments({refspec}); !s) return s;
  return runRemoteStatus({"push", "", dir}, {"push", "--progress", "origin", refspec}, dir);
}

ProcessResult gitPushVerbose(const std::string& dir, const std::string& branch) {
  if (Status s = checkArguments({branch}); !s) return {s, "", ""};
  return runRemote({"push", "", dir}, {"push", "--verbose", "origin", branch}, dir,
                   Capture::Combined);
}

void setNetworkOptionsSource(std::function<NetworkOptions()> source) {
  optionsSource() = std::move(source);
  cachedOptions().reset();
}

}  // namespace oz::core
