// Getting a repository's files as an install needs them: the tip of the default branch, the tip of
// a branch or tag, or exactly one commit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace oz::install {

struct RepoAt {
  std::string repository{};
  std::string ref{};  // branch or tag; empty: the default branch
  // A full commit id; when set, it alone decides what is checked out.
  std::string commit{};
};

// Fills `dir`, an empty directory. A commit is fetched alone (shallow, by its id); a server that
// refuses that gets a full clone, and the commit is then checked out of it. Otherwise a shallow
// clone of the ref or the default branch. Returns git's error of the step that failed, unwrapped.
core::Status checkoutRepo(const RepoAt& at, const std::string& dir);

// A shallow clone of `branch` into `dir`, an empty directory, else of the default branch: how the
// version checks read a repository whose sources name no ref. Returns the second clone's error,
// unwrapped; the first one's says only that the branch is not there.
core::Status cloneBranchElseDefault(const std::string& branch, const std::string& url,
                                    const std::string& dir);

// The commit cloneBranchElseDefault would check out now, told by the server's list of refs alone
// (git ls-remote, tried once), which costs a small part of a clone: the tip of the branch
// `branch`, else the commit of the tag `branch`, else the tip of the default branch. nullopt when
// the list cannot be had or does not tell (a server that names no default branch, say).
std::optional<std::string> commitOfBranchElseDefault(const std::string& branch,
                                                     const std::string& url);
// The commit checkoutRepo(at, ...) would check out now: the pinned commit, else told by the
// server's list of refs as above, with no default branch in place of a ref that is not there.
std::optional<std::string> commitCheckedOut(const RepoAt& at);
// What the two read from such a list ("<id>\t<ref>" lines) already in hand; the tip of the
// default branch stands in for a `branch` that is neither branch nor tag only with `elseDefault`.
std::optional<std::string> commitInRefList(std::string_view list, std::string_view branch,
                                           bool elseDefault = true);

// Where `dir` lies in the checkout `cloneDir`, "/"-separated, "." for the checkout itself; empty
// when it lies elsewhere.
std::string subpathIn(const std::string& cloneDir, const std::string& dir);

// The full git tree id of the directory `dir` of the checkout `cloneDir` at HEAD (the root tree
// for the checkout itself); empty when git cannot name it (a path through a link, say).
std::string treeIdOf(const std::string& cloneDir, const std::string& dir);

// What the records of a checkout name: its commit at HEAD and, for each of `dirs` in order, what
// treeIdOf would give.
struct CheckoutIds {
  core::Result<std::string> head;
  std::vector<std::string> trees{};
};

// The ids above in one git run; when that run fails (no commit, a path git cannot name), one run
// per id, so that each id and each error is exactly what it would be on its own.
CheckoutIds checkoutIdsOf(const std::string& cloneDir, const std::vector<std::string>& dirs);

// What the progress lines show after "ref:": the commit when one is pinned, else the ref.
std::string shownRef(const RepoAt& at);

}  // namespace oz::install
