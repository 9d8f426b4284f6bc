// Publishing: local skills go into a marketplace repository. The repository is cloned into a
// temporary directory, the skills are copied in, its marketplace.json gets an entry per skill and
// a raised version, and the result is committed and pushed: to the review ref first on a Gerrit
// server, directly to the branch otherwise. Nothing reaches the remote before the push.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace oz::authoring {

// Publishes the skills of the development directory `dir` (empty: the current one) to `repoURL`.
// `source` and `ref` are recorded for every skill when given, else detected from the git checkout
// each skill lives in. `marketplaceDirFlag` overrides the skills.marketplaceDir setting.
core::Status publishSkills(const std::string& repoURL, const std::string& dir,
                           const std::string& source, const std::string& ref,
                           const std::string& marketplaceDirFlag);

// The last element of the address ("/" and "\" both separate, trailing ones ignored), without
// ".git": https://host/team/skills.git gives skills.
std::string getRepoName(std::string_view repoURL);

struct GitUserInfo {
  std::string name;   // empty when git has none configured
  std::string email;  // likewise
};
// The committer identity from git's configuration, as seen from the current directory.
GitUserInfo getGitUserInfo();

struct GitRemoteInfo {
  std::string remoteURL;  // origin's address
  std::string branch;     // the checked-out branch, "HEAD" when detached, a commit id, or empty
};
// Where the checkout containing `dir` comes from. Fails only when origin cannot be read
// ("failed to get git remote: ...").
core::Result<GitRemoteInfo> getGitRemoteInfo(const std::string& dir);

// The next patch version of a three-part version: 1.2.3 gives 1.2.4. Each part is read as a
// leading decimal number (what does not read counts 0); anything without exactly three parts
// gives 1.0.0.
std::string incrementVersion(std::string_view version);

// Review servers are recognised by their address: "gerrit" in it, or Gerrit's SSH port 29418.
bool isGerritRepo(std::string_view repoURL);
// The branch that a Gerrit server's reviews go to, from `git ls-remote --heads` output: "master"
// when the server has it, "main" otherwise.
std::string gerritBranchFromHeads(std::string_view lsRemoteHeads);

}  // namespace oz::authoring
