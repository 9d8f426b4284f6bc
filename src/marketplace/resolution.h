// Where a marketplace plugin's files come from. Search, installation and the update lookup all ask
// this one function, so that what search shows, what install clones and what an update checks can
// never disagree.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "formats/manifest.h"

namespace oz::marketplace {

struct PluginResolution {
  // The address to clone: the source's own, or the marketplace's when the plugin lives in the
  // marketplace repository. Empty when neither gives one (install refuses such a plugin).
  std::string repository{};
  std::string ref{};     // branch or tag; empty: the default branch
  std::string commit{};  // a full commit id in lower case to install exactly; empty: the tip of ref
  // The plugin's directory inside the repository, as written in the manifest (joined under the
  // clone with core::joinPath, so "/x" means "x"); empty: the repository root.
  std::string path{};
  // What search shows as the plugin's Source: the source's own address, empty for a plugin inside
  // the marketplace repository.
  std::string searchAddress{};
};

// Resolves a plugin's source against the marketplace it was found in (`marketplaceSource` is the
// configured address of that marketplace).
//
// A source object with a "source" member (PluginSource::Kind) is one of the typed forms of public
// marketplaces: "github" (kGitHubBaseURL + Repo), "url" and "git-subdir" (URL taken as an address
// whatever its prefix; git-subdir adds Path), each with Ref and SHA. Every other source (the path
// string, {url, ref}, {github: {repo, ref}}) resolves exactly as getRepoURLFromSource says, with
// the marketplace's address filling in an empty one; a path string (or any URL that is neither
// "http..." nor "git@...") also names the plugin's directory.
//
// Errors: "unsupported source type %s for plugin %s" for another kind, "invalid commit id %s for
// plugin %s" for a SHA that is not exactly 40 hexadecimal characters, "plugin %s: local source %s
// not allowed in a remote marketplace" when a marketplace reached over the network names a local
// path or file:// address (core::isLocalAddress) as the plugin's repository.
core::Result<PluginResolution> resolvePlugin(const formats::Plugin& plugin,
                                             std::string_view marketplaceSource);

}  // namespace oz::marketplace
