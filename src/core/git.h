// Every way oz talks to git: one small function per invocation, each with its fixed argument list,
// run through the process runner (never a shell). Text that comes from users or manifests
// (addresses, refs, branches) is checked first, so that none of it can reach git as an option.
//
// Functions whose answer is one value (a commit id, a tag, a branch, a setting) return git's
// standard output trimmed of surrounding white space; listings (status, ls-remote) return it as
// printed. A failed run returns the runner's own error ("exit status 128",
// `exec: "git": executable file not found in $PATH`), followed by ": " and git's reason when it
// gave one: its last "fatal:" or "error:" line, else its last non-empty line on standard error,
// with the user information of any URL in it shown as "***".
//
// Remote runs (clone, fetch, ls-remote, push) read git's progress as it comes: on a terminal it
// feeds one status line; a run that shows no sign of life for the network timeout is stopped and
// fails with "git STEP of ADDRESS made no progress for N s (network.timeout)"; a failure that
// points at the network (that stall, an unreachable host, a dropped connection, HTTP 429 or 5xx)
// is tried again after 1 s, 2 s, 4 s ..., each retry announced on standard error. Failures of
// the request itself (no such repository, branch or commit, a refused login) are final at once.
//
// No git run, remote or local, lasts longer than 30 network timeouts: one still going then (a
// server sending progress for ever) is stopped with all it started and fails, without a retry,
// with "git SUBCOMMAND took longer than N s".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/process.h"

namespace oz::core {

struct NetworkOptions {
  std::int64_t timeoutSeconds = 30;           // 0 or less: the default
  std::int64_t retries = 3;                   // tries after the first; negative: none
  std::chrono::milliseconds firstWait{1000};  // before the first retry, doubled for each next one
};

// Where git runs take their options from. It is asked once, at the first git run, so that
// commands which never run git never read the settings; without a source the defaults apply.
// Setting a source forgets options already taken.
void setNetworkOptionsSource(std::function<NetworkOptions()> source);

// git clone --depth 1 URL DIR (the default branch, tip commit only).
Status gitCloneShallow(const std::string& url, const std::string& dir);
// git clone --depth 1 --branch REF URL DIR (REF a branch or tag name).
Status gitCloneShallowBranch(const std::string& ref, const std::string& url,
                             const std::string& dir);
// git clone URL DIR (full history, for committing and pushing).
Status gitCloneFull(const std::string& url, const std::string& dir);

// Getting one exact commit: git init DIR, then git fetch --depth 1 URL COMMIT in DIR (servers may
// refuse a fetch by commit id; a full clone is the fallback), then git checkout --detach COMMIT.
Status gitInit(const std::string& dir);
Status gitFetchShallowCommit(const std::string& dir, const std::string& url,
                             const std::string& commit);
Status gitCheckoutDetach(const std::string& dir, const std::string& commit);

// git rev-parse HEAD in `dir`: the full commit id.
Result<std::string> gitRevParseHead(const std::string& dir);
// git rev-parse OBJECT... -- in `dir`: the full id of each object, in the order given. Fails as a
// whole when any one of them cannot be named. The objects are names built by oz ("HEAD",
// "HEAD:path"); one that starts with "-" is refused.
Result<std::vector<std::string>> gitRevParseObjects(const std::string& dir,
                                                    const std::vector<std::string>& objects);
// git describe --tags --abbrev=0 in `dir`: the nearest tag; fails when there is none.
Result<std::string> gitDescribeTags(const std::string& dir);
// git --version: success when git can be started and exits with 0.
Status gitVersionCheck();
// git config KEY, in the current directory (user.name, user.email).
Result<std::string> gitConfigGet(const std::string& key);

// git remote get-url origin in `dir`.
Result<std::string> gitRemoteGetUrl(const std::string& dir);
// The full tree id of `subpath` ("." for the root) at HEAD of the checkout `dir`; local only.
Result<std::string> gitTreeId(const std::string& dir, const std::string& subpath);
// git rev-parse --abbrev-ref HEAD in `dir`: the branch name ("HEAD" when detached).
Result<std::string> gitRevParseAbbrevRef(const std::string& dir);
// git symbolic-ref --short HEAD in `dir`: the checked-out branch, also when it has no commit yet.
Result<std::string> gitSymbolicRefShortHead(const std::string& dir);
// git rev-parse --show-prefix in `dir`: the path of `dir` inside its working tree, with its
// trailing "/" ("" at the top). Only the line break is removed: the text is a path.
Result<std::string> gitRevParseShowPrefix(const std::string& dir);

// git add . in `dir`.
Status gitAdd(const std::string& dir);
// git commit -m MESSAGE in `dir`.
Status gitCommit(const std::string& dir, const std::string& message);
// git status --porcelain in `dir`, untrimmed (one line per change; empty: nothing to commit).
Result<std::string> gitStatusPorcelain(const std::string& dir);
// git ls-remote --heads URL, untrimmed (one "<id>\trefs/heads/<branch>" line per branch).
Result<std::string> gitLsRemoteHeads(const std::string& url);
// git ls-remote --heads --tags URL, untrimmed (one "<id>\tREF" line per branch and tag).
Result<std::string> gitLsRemoteHeadsAndTags(const std::string& url);
// git ls-remote URL PATTERN..., untrimmed, tried once however it fails: for a look whose failure
// costs only the work it would have spared.
Result<std::string> gitLsRemoteOnce(const std::string& url,
                                    const std::vector<std::string>& patterns);
// git push origin REFSPEC in `dir` (a branch, or a refspec such as HEAD:refs/for/main).
Status gitPush(const std::string& dir, const std::string& refspec);
// git push --verbose origin BRANCH in `dir`, standard output and error captured together: the
// text is git's own report, returned also (and mainly) when the push fails.
ProcessResult gitPushVerbose(const std::string& dir, const std::string& branch);

}  // namespace oz::core
