#include "install/checkout.h"

#include <fmt/format.h>

#include "core/files.h"
#include "core/git.h"
#include "core/text.h"

namespace oz::install {

namespace {

// git clone wants an empty directory; what the first attempt left is of no use.
core::Status emptyDirectory(const std::string& dir) {
  auto names = core::readDirNames(dir);
  if (!names) return core::fail(names.error());
  for (const std::string& name : *names) {
    if (core::Status s = core::removeAll(core::joinPath(dir, name)); !s) return s;
  }
  return {};
}

// The commit the server's list of refs names for the branch or tag `ref`, else, with
// `elseDefault`, the tip of the default branch.
std::optional<std::string> listedCommit(const std::string& url, const std::string& ref,
                                        bool elseDefault) {
  std::vector<std::string> patterns;
  if (elseDefault) patterns.emplace_back("HEAD");
  if (!ref.empty()) {
    const std::string tag = "refs/tags/" + ref;
    patterns.insert(patterns.end(), {"refs/heads/" + ref, tag, tag + "^{}"});
  }
  auto list = core::gitLsRemoteOnce(url, patterns);
  if (!list) return std::nullopt;
  return commitInRefList(*list, ref, elseDefault);
}

}  // namespace

core::Status checkoutRepo(const RepoAt& at, const std::string& dir) {
  if (at.commit.empty()) {
    if (at.ref.empty()) return core::gitCloneShallow(at.repository, dir);
    return core::gitCloneShallowBranch(at.ref, at.repository, dir);
  }
  // A shallow clone of a branch would give whatever its tip is now, not the pinned commit.
  if (core::gitInit(dir) && core::gitFetchShallowCommit(dir, at.repository, at.commit) &&
      core::gitCheckoutDetach(dir, at.commit)) {
    return {};
  }
  // Not every server hands out a commit by id; then the whole history is the way to it.
  if (core::Status s = emptyDirectory(dir); !s) return s;
  if (core::Status s = core::gitCloneFull(at.repository, dir); !s) return s;
  return core::gitCheckoutDetach(dir, at.commit);
}

core::Status cloneBranchElseDefault(const std::string& branch, const std::string& url,
                                    const std::string& dir) {
  if (core::gitCloneShallowBranch(branch, url, dir)) return {};
  // git empties a directory it failed to clone into, so the second clone can use it.
  return core::gitCloneShallow(url, dir);
}

std::optional<std::string> commitInRefList(std::string_view list, std::string_view branch,
                                           bool elseDefault) {
  const std::string head = fmt::format("refs/heads/{}", branch);
  const std::string tag = fmt::format("refs/tags/{}", branch);
  const std::string peeled = tag + "^{}";
  // What git clone --branch takes, in its order; an annotated tag stands for the commit it names.
  std::optional<std::string> ids[4];
  for (const std::string& whole : core::split(list, "\n")) {
    const std::string_view line = core::trimSpace(whole);
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, tab);
    const std::string_view ref = line.substr(tab + 1);
    int rank = -1;
    if (ref == head) {
      rank = 0;
    } else if (ref == peeled) {
      rank = 1;
    } else if (ref == tag) {
      rank = 2;
    } else if (ref == "HEAD" && elseDefault) {
      rank = 3;
    }
    if (rank >= 0 && !id.empty()) ids[rank] = std::string(id);
  }
  for (auto& id : ids) {
    if (id) return std::move(*id);
  }
  return std::nullopt;
}

std::optional<std::string> commitOfBranchElseDefault(const std::string& branch,
                                                     const std::string& url) {
  return listedCommit(url, branch, true);
}

std::optional<std::string> commitCheckedOut(const RepoAt& at) {
  if (!at.commit.empty()) return at.commit;
  return listedCommit(at.repository, at.ref, at.ref.empty());
}

std::string subpathIn(const std::string& cloneDir, const std::string& dir) {
  const std::string root = core::cleanPath(cloneDir);
  const std::string inside = core::cleanPath(dir);
  if (inside == root) return ".";
  if (inside.starts_with(root + "/")) return inside.substr(root.size() + 1);
  return "";
}

std::string treeIdOf(const std::string& cloneDir, const std::string& dir) {
  const std::string subpath = subpathIn(cloneDir, dir);
  if (subpath.empty()) return "";
  return core::gitTreeId(cloneDir, subpath).value_or("");
}

CheckoutIds checkoutIdsOf(const std::string& cloneDir, const std::vector<std::string>& dirs) {
  // Each git run costs a process start and a read of the index and packs: tens of milliseconds,
  // as much as copying a small skill.
  std::vector<std::string> objects{"HEAD"};
  std::vector<std::string> subpaths;
  for (const std::string& dir : dirs) {
    subpaths.push_back(subpathIn(cloneDir, dir));
    if (!subpaths.back().empty()) {
      objects.push_back(subpaths.back() == "." ? "HEAD^{tree}" : "HEAD:" + subpaths.back());
    }
  }
  if (auto ids = core::gitRevParseObjects(cloneDir, objects)) {
    CheckoutIds out{.head = std::move(ids->front())};
    size_t next = 1;
    for (const std::string& subpath : subpaths) {
      out.trees.push_back(subpath.empty() ? "" : std::move((*ids)[next++]));
    }
    return out;
  }
  CheckoutIds out{.head = core::gitRevParseHead(cloneDir)};
  for (const std::string& dir : dirs) out.trees.push_back(treeIdOf(cloneDir, dir));
  return out;
}

std::string shownRef(const RepoAt& at) {
  return at.commit.empty() ? at.ref : at.commit;
}

}  // namespace oz::install
