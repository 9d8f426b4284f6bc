#include "formats/manifest.h"

namespace oz::formats {

using core::JsonValue;
using core::Result;
using core::Status;

namespace {

Status decodeGitHub(const JsonValue& v, GitHubSource& out) {
  if (auto s = core::expectObject(v, "PluginSource.github"); !s) return s;
  for (const auto& m : v.members) {
    Status s;
    switch (core::matchField(m.key, {"repo", "ref"})) {
      case 0:
        s = core::decodeString(m.value, out.repo, "GitHubSource.repo");
        break;
      case 1:
        s = core::decodeString(m.value, out.ref, "GitHubSource.ref");
        break;
      default:
        break;
    }
    if (!s) return s;
  }
  return {};
}

Status decodeOwner(const JsonValue& v, Owner& out) {
  if (auto s = core::expectObject(v, "MarketplaceConfig.owner"); !s) return s;
  for (const auto& m : v.members) {
    Status s;
    switch (core::matchField(m.key, {"name", "email"})) {
      case 0:
        s = core::decodeString(m.value, out.name, "Owner.name");
        break;
      case 1:
        s = core::decodeString(m.value, out.email, "Owner.email");
        break;
      default:
        break;
    }
    if (!s) return s;
  }
  return {};
}

Status decodeSkillList(const JsonValue& v, std::optional<std::vector<std::string>>& out) {
  if (v.isNull()) {
    out.reset();
    return {};
  }
  if (v.kind != JsonValue::Kind::Array) {
    return core::fail(core::jsonTypeError(v, "Plugin.skills", "[]string"));
  }
  std::vector<std::string> list;
  for (const auto& item : v.items) {
    std::string path;
    if (auto s = core::decodeString(item, path, "Plugin.skills"); !s) return s;
    list.push_back(std::move(path));
  }
  out = std::move(list);
  return {};
}

// Labels are a convenience for search, written by hand in other people's manifests: one of an
// unexpected shape is left out rather than making the whole marketplace unreadable.
std::vector<std::string> lenientStrings(const JsonValue& v) {
  std::vector<std::string> out;
  if (v.kind != JsonValue::Kind::Array) return out;
  for (const auto& item : v.items) {
    if (item.kind != JsonValue::Kind::String) return {};
    out.push_back(item.text);
  }
  return out;
}

Status decodePlugin(const JsonValue& v, Plugin& out) {
  if (auto s = core::expectObject(v, "MarketplaceConfig.plugins"); !s) return s;
  for (const auto& m : v.members) {
    Status s;
    switch (core::matchField(
        m.key, {"name", "source", "skills", "description", "tags", "keywords", "category"})) {
      case 0:
        s = core::decodeString(m.value, out.name, "Plugin.name");
        break;
      case 1:
        s = decodePluginSource(m.value, out.source);
        break;
      case 2:
        s = decodeSkillList(m.value, out.skills);
        break;
      case 3:
        s = core::decodeString(m.value, out.description, "Plugin.description");
        break;
      case 4:
        out.tags = lenientStrings(m.value);
        break;
      case 5:
        out.keywords = lenientStrings(m.value);
        break;
      case 6:
        out.category = m.value.kind == JsonValue::Kind::String ? m.value.text : "";
        break;
      default:
        break;
    }
    if (!s) return s;
  }
  return {};
}

Status decodePlugins(const JsonValue& v, std::optional<std::vector<Plugin>>& out) {
  if (v.isNull()) {
    out.reset();
    return {};
  }
  if (v.kind != JsonValue::Kind::Array) {
    return core::fail(core::jsonTypeError(v, "MarketplaceConfig.plugins", "[]Plugin"));
  }
  std::vector<Plugin> list;
  for (const auto& item : v.items) {
    Plugin plugin;
    if (auto s = decodePlugin(item, plugin); !s) return s;
    list.push_back(std::move(plugin));
  }
  out = std::move(list);
  return {};
}

JsonValue str(const std::string& text) {
  return JsonValue::makeString(text);
}

JsonValue toJson(const PluginSource& source) {
  JsonValue github = JsonValue::makeObject();
  github.add("repo", str(source.GitHub.repo));
  github.add("ref", str(source.GitHub.ref));
  JsonValue v = JsonValue::makeObject();
  v.add("URL", str(source.URL));
  v.add("Ref", str(source.Ref));
  v.add("GitHub", std::move(github));
  // Optional so that every manifest without a typed source keeps its exact written form.
  if (!source.Kind.empty()) v.add("Kind", str(source.Kind));
  if (!source.Repo.empty()) v.add("Repo", str(source.Repo));
  if (!source.SHA.empty()) v.add("SHA", str(source.SHA));
  if (!source.Path.empty()) v.add("Path", str(source.Path));
  return v;
}

JsonValue toJson(const Plugin& plugin) {
  JsonValue v = JsonValue::makeObject();
  v.add("name", str(plugin.name));
  v.add("source", toJson(plugin.source));
  if (plugin.skills) {
    JsonValue skills = JsonValue::makeArray();
    for (const auto& path : *plugin.skills) skills.push(str(path));
    v.add("skills", std::move(skills));
  } else {
    v.add("skills", JsonValue::makeNull());
  }
  v.add("description", str(plugin.description));
  auto strings = [&](const char* key, const std::vector<std::string>& list) {
    if (list.empty()) return;
    JsonValue array = JsonValue::makeArray();
    for (const auto& item : list) array.push(str(item));
    v.add(key, std::move(array));
  };
  strings("tags", plugin.tags);
  strings("keywords", plugin.keywords);
  if (!plugin.category.empty()) v.add("category", str(plugin.category));
  return v;
}

JsonValue toJson(const MarketplaceConfig& config) {
  JsonValue owner = JsonValue::makeObject();
  owner.add("name", str(config.owner.name));
  owner.add("email", str(config.owner.email));
  JsonValue v = JsonValue::makeObject();
  v.add("name", str(config.name));
  v.add("owner", std::move(owner));
  v.add("description", str(config.description));
  v.add("version", str(config.version));
  if (config.plugins) {
    JsonValue plugins = JsonValue::makeArray();
    for (const auto& plugin : *config.plugins) plugins.push(toJson(plugin));
    v.add("plugins", std::move(plugins));
  } else {
    v.add("plugins", JsonValue::makeNull());
  }
  return v;
}

}  // namespace

Status decodePluginSource(const JsonValue& value, PluginSource& source) {
  if (value.isNull()) return {};
  if (value.kind == JsonValue::Kind::String) {
    source.URL = value.text;
    return {};
  }
  if (value.kind != JsonValue::Kind::Object) {
    return core::fail(core::jsonTypeError(value, "Plugin.source", "PluginSource"));
  }
  PluginSource decoded;
  for (const auto& m : value.members) {
    Status s;
    // Public marketplaces name the kind of a typed source "source"; our writer names it "Kind".
    switch (core::matchField(m.key,
                             {"url", "ref", "github", "source", "kind", "repo", "sha", "path"})) {
      case 0:
        s = core::decodeString(m.value, decoded.URL, "PluginSource.url");
        break;
      case 1:
        s = core::decodeString(m.value, decoded.Ref, "PluginSource.ref");
        break;
      case 2:
        s = decodeGitHub(m.value, decoded.GitHub);
        break;
      case 3:
      case 4:
        s = core::decodeString(m.value, decoded.Kind, "PluginSource.source");
        break;
      case 5:
        s = core::decodeString(m.value, decoded.Repo, "PluginSource.repo");
        break;
      case 6:
        s = core::decodeString(m.value, decoded.SHA, "PluginSource.sha");
        break;
      case 7:
        s = core::decodeString(m.value, decoded.Path, "PluginSource.path");
        break;
      default:
        break;
    }
    if (!s) return s;
  }
  source = std::move(decoded);
  return {};
}

Result<MarketplaceConfig> decodeMarketplaceConfig(std::string_view text) {
  auto doc = core::parseJson(text);
  if (!doc) return core::fail(doc.error());
  MarketplaceConfig config;
  if (doc->isNull()) return config;
  if (doc->kind != JsonValue::Kind::Object) {
    return core::fail(core::jsonTypeError(*doc, "MarketplaceConfig", "MarketplaceConfig"));
  }
  for (const auto& m : doc->members) {
    Status s;
    switch (core::matchField(m.key, {"name", "owner", "description", "version", "plugins"})) {
      case 0:
        s = core::decodeString(m.value, config.name, "MarketplaceConfig.name");
        break;
      case 1:
        s = decodeOwner(m.value, config.owner);
        break;
      case 2:
        s = core::decodeString(m.value, config.description, "MarketplaceConfig.description");
        break;
      case 3:
        s = core::decodeString(m.value, config.version, "MarketplaceConfig.version");
        break;
      case 4:
        s = decodePlugins(m.value, config.plugins);
        break;
      default:
        break;
    }
    if (!s) return core::fail(s.error());
  }
  return config;
}

std::string encodeMarketplaceConfig(const MarketplaceConfig& config, core::JsonStyle style) {
  return core::writeJson(toJson(config), style);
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
