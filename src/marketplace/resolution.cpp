#include "marketplace/resolution.h"

#include <algorithm>
#include <cctype>

#include "core/url.h"

namespace oz::marketplace {

namespace {

bool isCommitId(std::string_view text) {
  return text.size() == 40 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

std::string lowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

core::Result<PluginResolution> resolveTyped(const formats::Plugin& plugin) {
  const formats::PluginSource& source = plugin.source;
  PluginResolution resolved;
  if (source.Kind == "github") {
    // An empty repo names no repository: the base address alone would be cloned otherwise.
    if (!source.Repo.empty())
      resolved.repository = std::string(formats::kGitHubBaseURL) + source.Repo;
  } else if (source.Kind == "url" || source.Kind == "git-subdir") {
    resolved.repository = source.URL;
    if (source.Kind == "git-subdir") resolved.path = source.Path;
  } else {
    return core::failf("unsupported source type {} for plugin {}", source.Kind, plugin.name);
  }
  if (!source.SHA.empty()) {
    if (!isCommitId(source.SHA)) {
      return core::failf("invalid commit id {} for plugin {}", source.SHA, plugin.name);
    }
    // git names commits in lower case; the recorded short id must compare equal to rev-parse's.
    resolved.commit = lowerAscii(source.SHA);
  }
  resolved.ref = source.Ref;
  resolved.searchAddress = resolved.repository;
  return resolved;
}

core::Result<PluginResolution> resolveFrom(const formats::Plugin& plugin,
                                           std::string_view marketplaceSource) {
  if (!plugin.source.Kind.empty()) return resolveTyped(plugin);

  const formats::RepoURLAndRef repo = formats::getRepoURLFromSource(plugin.source);
  PluginResolution resolved;
  resolved.searchAddress = repo.url;
  resolved.repository = repo.url.empty() ? std::string(marketplaceSource) : repo.url;
  resolved.ref = repo.ref;
  // The one case in which the source's URL is a directory of the marketplace repository.
  const std::string& url = plugin.source.URL;
  if (!url.empty() && !url.starts_with("http") && !url.starts_with("git@")) resolved.path = url;
  return resolved;
}

}  // namespace

core::Result<PluginResolution> resolvePlugin(const formats::Plugin& plugin,
                                             std::string_view marketplaceSource) {
  auto resolved = resolveFrom(plugin, marketplaceSource);
  // A manifest fetched from a server is someone else's word: it may not send oz to copy what lies
  // on the user's own disk.
  if (resolved && resolved->repository != marketplaceSource &&
      !core::isLocalAddress(marketplaceSource) && core::isLocalAddress(resolved->repository)) {
    return core::failf("plugin {}: local source {} not allowed in a remote marketplace",
                       plugin.name, resolved->repository);
  }
  return resolved;
}

}  // namespace oz::marketplace
