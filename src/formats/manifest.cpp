#include "formats/manifest.h"

#include <array>

#include "core/json_record.h"

namespace oz::formats {

using core::JsonValue;
using core::Result;
using core::Status;

namespace {

using core::JsonRecord;

constexpr std::array kGitHubFields{
    core::jsonText<&GitHubSource::repo>("repo"),
    core::jsonText<&GitHubSource::ref>("ref"),
};
constexpr JsonRecord<GitHubSource> kGitHub{"GitHubSource", "GitHubSource", kGitHubFields};

// Written under the names of the record's fields ("URL", "GitHub"), read under any case of them.
constexpr std::array kPluginSourceFields{
    core::jsonText<&PluginSource::URL>("URL", {.name = "url"}),
    core::jsonText<&PluginSource::Ref>("Ref", {.name = "ref"}),
    core::jsonRecord<&PluginSource::GitHub, kGitHub>("GitHub", {.name = "github"}),
    // Public marketplaces name the kind of a typed source "source"; our writer names it "Kind".
    core::jsonText<&PluginSource::Kind>("source", {.readOnly = true}),
    // Written only when set, so that every manifest without a typed source keeps its exact form.
    core::jsonText<&PluginSource::Kind>("Kind", {.name = "source", .omitEmpty = true}),
    core::jsonText<&PluginSource::Repo>("Repo", {.name = "repo", .omitEmpty = true}),
    core::jsonText<&PluginSource::SHA>("SHA", {.name = "sha", .omitEmpty = true}),
    core::jsonText<&PluginSource::Path>("Path", {.name = "path", .omitEmpty = true}),
};
constexpr JsonRecord<PluginSource> kPluginSource{"PluginSource", "PluginSource",
                                                 kPluginSourceFields};

Status decodeSource(core::JsonReader& in, PluginSource& source, const core::JsonWhere&) {
  return decodePluginSource(in, source);
}

// The string form is never written: a path comes back as an object whose URL holds it.
JsonValue encodeSource(const PluginSource& source) {
  return core::encodeRecord(source, kPluginSource);
}

// Labels are a convenience for search, written by hand in other people's manifests: one of an
// unexpected shape is left out rather than making the whole marketplace unreadable.
Status decodeLabels(core::JsonReader& in, std::vector<std::string>& out, const core::JsonWhere&) {
  out.clear();
  if (in.peek() != JsonValue::Kind::Array) return {};
  bool odd = false;
  in.enterArray();
  while (in.nextItem()) {
    if (!odd && in.peek() == JsonValue::Kind::String) {
      out.emplace_back(in.readString());
    } else {
      odd = true;
    }
  }
  if (odd) out.clear();
  return {};
}

JsonValue encodeLabels(const std::vector<std::string>& labels) {
  JsonValue list = JsonValue::makeArray();
  for (const std::string& label : labels) list.push(JsonValue::makeString(label));
  return list;
}

Status decodeCategory(core::JsonReader& in, std::string& out, const core::JsonWhere&) {
  if (in.peek() == JsonValue::Kind::String) {
    out = in.readString();
  } else {
    out.clear();
  }
  return {};
}

JsonValue encodeCategory(const std::string& category) {
  return JsonValue::makeString(category);
}

constexpr std::array kPluginFields{
    core::jsonText<&Plugin::name>("name"),
    core::jsonCustom<&Plugin::source, decodeSource, encodeSource>("source"),
    core::jsonTextList<&Plugin::skills>("skills"),
    core::jsonText<&Plugin::description>("description"),
    // Written only when present, so a manifest without labels keeps its exact written form.
    core::jsonCustom<&Plugin::tags, decodeLabels, encodeLabels>("tags", {.omitEmpty = true}),
    core::jsonCustom<&Plugin::keywords, decodeLabels, encodeLabels>("keywords",
                                                                    {.omitEmpty = true}),
    core::jsonCustom<&Plugin::category, decodeCategory, encodeCategory>("category",
                                                                        {.omitEmpty = true}),
};
constexpr JsonRecord<Plugin> kPlugin{"Plugin", "Plugin", kPluginFields};

constexpr std::array kOwnerFields{
    core::jsonText<&Owner::name>("name"),
    core::jsonText<&Owner::email>("email"),
};
constexpr JsonRecord<Owner> kOwner{"Owner", "Owner", kOwnerFields};

constexpr std::array kMarketplaceConfigFields{
    core::jsonText<&MarketplaceConfig::name>("name"),
    core::jsonRecord<&MarketplaceConfig::owner, kOwner>("owner"),
    core::jsonText<&MarketplaceConfig::description>("description"),
    core::jsonText<&MarketplaceConfig::version>("version"),
    core::jsonRecordList<&MarketplaceConfig::plugins, kPlugin>("plugins"),
};
constexpr JsonRecord<MarketplaceConfig> kMarketplaceConfig{"MarketplaceConfig", "MarketplaceConfig",
                                                           kMarketplaceConfigFields};

}  // namespace

Status decodePluginSource(core::JsonReader& in, PluginSource& source) {
  switch (in.peek()) {
    case JsonValue::Kind::Null:
      in.readNull();
      return {};
    case JsonValue::Kind::String:
      source.URL = in.readString();
      return {};
    case JsonValue::Kind::Object:
      break;
    default:
      return core::fail(in.typeError("Plugin.source", "PluginSource"));
  }
  PluginSource decoded;
  if (auto s = core::decodeMembers(in, decoded, kPluginSource); !s) return s;
  source = std::move(decoded);
  return {};
}

Result<MarketplaceConfig> decodeMarketplaceConfig(std::string_view text) {
  return core::decodeDocument(text, kMarketplaceConfig);
}

std::string encodeMarketplaceConfig(const MarketplaceConfig& config, core::JsonStyle style) {
  return core::writeJson(core::encodeRecord(config, kMarketplaceConfig), style);
}

RepoURLAndRef getRepoURLFromSource(const PluginSource& source) {
  const std::string& url = source.URL;
  if (!url.empty() && !url.starts_with("http") && !url.starts_with("git@")) return {};
  if (!source.GitHub.repo.empty()) {
    return {std::string(kGitHubBaseURL) + source.GitHub.repo, source.GitHub.ref};
  }
  return {source.URL, source.Ref};
}

}  // namespace oz::formats
