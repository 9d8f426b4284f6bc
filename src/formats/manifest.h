// marketplace.json: the records of a marketplace manifest, the reader that takes them from the
// files marketplaces publish (and from the cache), and the writer whose output publishing commits
// and the cache stores. Whatever the reader accepts, the writer's output reads back to the same
// record.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/json_reader.h"

namespace oz::formats {

// Joined directly in front of a GitHub source's "owner/name".
inline constexpr std::string_view kGitHubBaseURL = "https://github.com/";

struct GitHubSource {
  std::string repo;
  std::string ref;

  bool operator==(const GitHubSource&) const = default;
};

// Where a plugin's files come from. URL/Ref/GitHub carry the path, url and github forms; Kind,
// Repo, SHA and Path carry the typed objects of public marketplaces ({"source": "github", "repo":
// ...}), which the marketplace layer resolves. They are written only when set, so manifests that
// do not use them are written exactly as before they existed. Every member has an initializer so
// that `{.Kind = "github", .Repo = "o/n"}` names only what it sets.
struct PluginSource {
  std::string URL{};
  std::string Ref{};
  GitHubSource GitHub{};
  std::string Kind{};
  std::string Repo{};
  std::string SHA{};
  std::string Path{};

  bool operator==(const PluginSource&) const = default;
};

struct Plugin {
  std::string name{};
  PluginSource source{};
  // nullopt when absent or null in the file, written back as null (an explicit [] stays []).
  std::optional<std::vector<std::string>> skills{};
  std::string description{};
  // Labels search filters by; written only when not empty. A value of another shape reads as
  // empty instead of failing the manifest.
  std::vector<std::string> tags{};
  std::vector<std::string> keywords{};
  std::string category{};

  bool operator==(const Plugin&) const = default;
};

struct Owner {
  std::string name;
  std::string email;

  bool operator==(const Owner&) const = default;
};

struct MarketplaceConfig {
  std::string name;
  Owner owner;
  std::string description;
  std::string version;
  std::optional<std::vector<Plugin>> plugins;  // nullopt when absent or null, as for skills

  bool operator==(const MarketplaceConfig&) const = default;
};

// Reads a manifest. Keys match exactly, else without regard to ASCII case; unknown keys are
// ignored; a later duplicate key wins; a value of the wrong type anywhere fails the whole text.
core::Result<MarketplaceConfig> decodeMarketplaceConfig(std::string_view text);

// Decodes one `source` value into `source`. A string sets only URL; null changes nothing; an
// object replaces every field (absent keys give empty ones); anything else is an error.
core::Status decodePluginSource(core::JsonReader& in, PluginSource& source);

// The written form: every key of every record in record order, a source always as an object.
std::string encodeMarketplaceConfig(const MarketplaceConfig& config, core::JsonStyle style);

struct RepoURLAndRef {
  std::string url;  // empty: the plugin lives in the marketplace repository itself
  std::string ref;
};

// The repository and ref a source designates: a URL that is neither "http..." nor "git@..." is a
// path inside the marketplace repository (empty result); else a GitHub repo wins; else URL and Ref.
RepoURLAndRef getRepoURLFromSource(const PluginSource& source);

}  // namespace oz::formats
