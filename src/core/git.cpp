#include "core/git.h"

#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "core/interrupt.h"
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

ProcessResult runGit(std::vector<std::string> arguments, const std::string& workDir,
                     Capture capture) {
  arguments.insert(arguments.begin(), "git");
  ProcessResult result = runProcess({std::move(arguments), workDir, capture});
  if (!result.status && !interrupted()) {
    const std::string reason = failureReason(result.errorOutput);
    if (!reason.empty()) {
      Error& error = result.status.error();
      error.message += ": " + reason;
    }
  }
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

Result<std::string> trimmedOutput(std::vector<std::string> arguments,
                                  const std::string& workDir = "") {
  auto text = output(std::move(arguments), workDir);
  if (!text) return text;
  return std::string(trimSpace(*text));
}

}  // namespace

Status gitCloneShallow(const std::string& url, const std::string& dir) {
  if (Status s = checkArguments({url, dir}); !s) return s;
  return run({"clone", "--depth", "1", url, dir});
}

Status gitCloneShallowBranch(const std::string& ref, const std::string& url,
                             const std::string& dir) {
  if (Status s = checkArguments({ref, url, dir}); !s) return s;
  return run({"clone", "--depth", "1", "--branch", ref, url, dir});
}

Status gitCloneFull(const std::string& url, const std::string& dir) {
  if (Status s = checkArguments({url, dir}); !s) return s;
  return run({"clone", url, dir});
}

Status gitInit(const std::string& dir) {
  if (Status s = checkArguments({dir}); !s) return s;
  return run({"init", dir});
}

Status gitFetchShallowCommit(const std::string& dir, const std::string& url,
                             const std::string& commit) {
  if (Status s = checkArguments({url, commit}); !s) return s;
  return run({"fetch", "--depth", "1", url, commit}, dir);
}

Status gitCheckoutDetach(const std::string& dir, const std::string& commit) {
  if (Status s = checkArguments({commit}); !s) return s;
  return run({"checkout", "--detach", commit}, dir);
}

Result<std::string> gitRevParseHead(const std::string& dir) {
  return trimmedOutput({"rev-parse", "HEAD"}, dir);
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
  return output({"ls-remote", "--heads", url});
}

Result<std::string> gitLsRemoteHeadsAndTags(const std::string& url) {
  if (Status s = checkArguments({url}); !s) return fail(s.error());
  return output({"ls-remote", "--heads", "--tags", url});
}

Status gitPush(const std::string& dir, const std::string& refspec) {
  if (Status s = checkArguments({refspec}); !s) return s;
  return run({"push", "origin", refspec}, dir);
}

ProcessResult gitPushVerbose(const std::string& dir, const std::string& branch) {
  if (Status s = checkArguments({branch}); !s) return {s, "", ""};
  return runGit({"push", "--verbose", "origin", branch}, dir, Capture::Combined);
}

}  // namespace oz::core
