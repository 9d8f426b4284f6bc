#include "lifecycle/update_lookup.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/git.h"
#include "formats/skill_md.h"
#include "marketplace/loading.h"
#include "marketplace/plugin_skills.h"
#include "marketplace/resolution.h"
#include "state/settings.h"

namespace oz::lifecycle {

using core::Result;
using NoMarketplaces = std::vector<state::Marketplace>;
using NoPlugins = std::vector<formats::Plugin>;

namespace {

// --- URLs -----------------------------------------------------------------------------------
// Only what rebuilding a clone address needs, checked against the URL grammar so that a text
// which merely looks like a URL is left alone rather than rebuilt into something else.

bool isAlpha(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}
bool isControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

// The length of the scheme when `text` starts with one followed by "://", else 0.
size_t schemeLength(std::string_view text) {
  if (text.empty() || !isAlpha(text[0])) return 0;
  size_t i = 1;
  while (i < text.size() &&
         (isAlpha(text[i]) || isDigit(text[i]) || std::string_view("+.-").contains(text[i]))) {
    ++i;
  }
  return text.substr(i).starts_with("://") ? i : 0;
}

// %-escapes decoded (and "+" as a space in a query); nullopt for a "%" without two hex digits,
// and for an escaped control character, which git would not receive as written (a NUL ends an
// argument).
std::optional<std::string> unescape(std::string_view text, bool query) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (text.size() - i < 3) return std::nullopt;
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      const char decoded = static_cast<char>(hi * 16 + lo);
      if (isControl(decoded)) return std::nullopt;
      out.push_back(decoded);
      i += 2;
    } else if (query && text[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool validUserInfo(std::string_view text) {
  return unescape(text, false).has_value() && std::all_of(text.begin(), text.end(), [](char c) {
           return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '%';
         });
}

bool validPort(std::string_view port) {
  if (port.size() > 5 || !std::all_of(port.begin(), port.end(), isDigit)) return false;
  return port.empty() || std::stoi(std::string(port)) <= 65535;
}

// host[:port]: a registered name or an IP address in brackets; no escapes, which no host needs.
bool validHostPort(std::string_view text) {
  std::string_view port;
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    const std::string_view literal = text.substr(1, close - 1);
    if (!std::all_of(literal.begin(), literal.end(),
                     [](char c) { return hexValue(c) >= 0 || c == ':' || c == '.'; })) {
      return false;
    }
    const std::string_view rest = text.substr(close + 1);
    if (rest.empty()) return true;
    if (!rest.starts_with(':')) return false;
    port = rest.substr(1);
  } else {
    const size_t colon = text.find(':');
    const std::string_view host = text.substr(0, colon);
    if (!std::all_of(host.begin(), host.end(),
                     [](char c) { return isUnreserved(c) || isSubDelim(c); })) {
      return false;
    }
    if (colon == std::string_view::npos) return true;
    port = text.substr(colon + 1);
  }
  return validPort(port);
}

struct ParsedURL {
  std::string address{};  // scheme://host[:port]/decoded path
  std::string_view query{};
};

std::optional<ParsedURL> parseURL(std::string_view text, size_t schemeLen) {
  if (std::any_of(text.begin(), text.end(), isControl)) return std::nullopt;
  std::string scheme(text.substr(0, schemeLen));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](char c) { return isAlpha(c) ? static_cast<char>(c | 0x20) : c; });
  std::string_view rest = text.substr(schemeLen + 3);

  // The fragment goes first: a "?" inside it starts no query.
  rest = rest.substr(0, rest.find('#'));
  std::string_view query;
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);

  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    if (!validUserInfo(authority.substr(0, at))) return std::nullopt;
    authority = authority.substr(at + 1);
  }
  if (!validHostPort(authority)) return std::nullopt;
  auto decodedPath = unescape(path, false);
  if (!decodedPath) return std::nullopt;
  return ParsedURL{scheme + "://" + std::string(authority) + *decodedPath, query};
}

// The first value of "ref" in a query; a pair that does not decode is no pair.
std::string refParameter(std::string_view query) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? "" : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    auto key = unescape(pair.substr(0, eq), true);
    if (!key || *key != "ref") continue;
    auto value = unescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (value) return *value;
  }
  return "";
}

// --- Clones and SKILL.md files ------------------------------------------------------------

std::string cloneKey(const install::RepoAt& at) {
  std::string key = at.repository;
  key.append(1, '\0').append(at.ref).append(1, '\0').append(at.commit);
  return key;
}

// The run's checkout of `at`, made on first use.
Result<const core::TempDir*> cloneFor(LookupRun& run, const install::RepoAt& at) {
  const std::string key = cloneKey(at);
  auto it = run.clones.find(key);
  if (it == run.clones.end()) {
    auto made = [&]() -> Result<core::TempDir> {
      auto dir = core::TempDir::create("skills-check-");
      if (!dir) return dir;
      if (core::Status s = install::checkoutRepo(at, dir->path()); !s) {
        return core::fail(core::wrap("failed to clone repository", s.error()));
      }
      return dir;
    }();
    it = run.clones.emplace(key, std::move(made)).first;
  }
  if (!it->second) return core::fail(it->second.error());
  return &*it->second;
}

Result<formats::MarketplaceConfig> manifestFor(LookupRun& run, const std::string& source) {
  auto it = run.manifests.find(source);
  if (it == run.manifests.end()) {
    it = run.manifests
             .emplace(source, marketplace::parseMarketplaceConfigWithTTL(
                                  source, marketplace::kMarketplaceCacheTTL))
             .first;
  }
  return it->second;
}

// A SKILL.md of someone else's repository is read only when it really lies inside the clone.
std::optional<formats::SkillMeta> skillMetaIn(const std::string& cloneDir, const std::string& dir) {
  const std::string file = core::joinPath(dir, "SKILL.md");
  if (!core::fileExists(file) || !core::isInside(cloneDir, file)) return std::nullopt;
  auto meta = formats::parseSkillMeta(file);
  if (!meta) return std::nullopt;
  return *meta;
}

// The first top-level directory (byte order, links to directories not taken) whose SKILL.md
// names the skill; "" when none does.
Result<std::string> findByName(const std::string& cloneDir, const std::string& name,
                               const std::string& listed) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::string> dirs;
  for (fs::directory_iterator it(listed, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (it->is_directory(typeError) && !it->is_symlink(typeError)) {
      dirs.push_back(it->path().filename().string());
    }
  }
  if (ec) return core::failf("open {}: {}", listed, ec.message());
  std::sort(dirs.begin(), dirs.end());
  for (const std::string& entry : dirs) {
    const std::string dir = core::joinPath(listed, entry);
    if (auto meta = skillMetaIn(cloneDir, dir); meta && meta->name == name) return dir;
  }
  return std::string();
}

// The version in the SKILL.md of `skillDir` (empty when there is none) and the clone's commit.
Result<install::LatestVersion> versionIn(const std::string& cloneDir, const std::string& skillDir) {
  auto head = core::gitRevParseHead(cloneDir);
  if (auto meta = skillMetaIn(cloneDir, skillDir); meta && !meta->version.empty()) {
    return install::LatestVersion{meta->version, head ? install::shortCommit(*head) : ""};
  }
  if (!head) return core::fail(head.error());
  return install::LatestVersion{"", install::shortCommit(*head)};
}

// The name install gives a repository that is one skill: its address's last element, no ".git".
std::string repositorySkillName(std::string_view address) {
  while (address.ends_with('/')) address.remove_suffix(1);
  if (const size_t cut = address.find_last_of("/:"); cut != std::string_view::npos) {
    address.remove_prefix(cut + 1);
  }
  if (address.ends_with(".git")) address.remove_suffix(4);
  return std::string(address);
}

bool existsInside(const std::string& cloneDir, const std::string& path) {
  return core::fileExists(path) && core::isInside(cloneDir, path);
}

// The location of a plugin's skill: the plugin's source with ref, and where in its repository
// (at the plugin's ref or commit) install would take the skill from.
Result<SkillLocation> locate(LookupRun& run, const formats::Plugin& plugin,
                             const marketplace::PluginResolution& resolution,
                             const std::string& skillName) {
  SkillLocation location{.found = true,
                         .repoURL = resolution.repository,
                         .at = {resolution.repository, resolution.ref, resolution.commit},
                         .pathInRepo = ""};
  if (!resolution.ref.empty()) location.repoURL += "?ref=" + resolution.ref;
  auto clone = cloneFor(run, location.at);
  if (!clone) return core::fail(clone.error());
  const marketplace::PluginSkills skills =
      marketplace::listPluginSkills(plugin, resolution, (*clone)->path());
  if (const marketplace::PluginSkill* skill = marketplace::findPluginSkill(skills, skillName)) {
    location.pathInRepo = skill->pathInRepo;
  }
  return location;
}

}  // namespace

RefAddress splitRefSuffix(std::string_view repoURL) {
  const RefAddress unchanged{std::string(repoURL), ""};
  if (repoURL.find('?') == std::string_view::npos) return unchanged;
  if (const size_t schemeLen = schemeLength(repoURL)) {
    auto parsed = parseURL(repoURL, schemeLen);
    if (!parsed) return unchanged;
    return {std::move(parsed->address), refParameter(parsed->query)};
  }
  // An scp-like address or a local path has no query; the suffix is the lookup's own.
  constexpr std::string_view kSuffix = "?ref=";
  const size_t at = repoURL.rfind(kSuffix);
  if (at == std::string_view::npos) return unchanged;
  return {std::string(repoURL.substr(0, at)), std::string(repoURL.substr(at + kSuffix.size()))};
}

Result<SkillLocation> findSkillInMarketplaces(const std::string& skillName,
                                              const std::string& recordSource, LookupRun& run) {
  auto config = state::loadConfig();
  if (!config) return core::fail(config.error());
  struct Loaded {
    std::string source;  // the marketplace's
    std::vector<formats::Plugin> plugins;
  };
  std::vector<Loaded> loaded;
  for (const state::Marketplace& market : config->marketplaces.value_or(NoMarketplaces{})) {
    if (!market.enabled) continue;
    auto manifest = manifestFor(run, market.source);
    if (manifest) loaded.push_back({market.source, manifest->plugins.value_or(NoPlugins{})});
  }

  for (const Loaded& market : loaded) {
    for (const formats::Plugin& plugin : market.plugins) {
      if (plugin.name != skillName) continue;
      auto resolution = marketplace::resolvePlugin(plugin, market.source);
      if (!resolution) return core::fail(resolution.error());
      if (resolution->repository.empty()) {
        return core::failf("插件 {} 没有有效的源代码地址", plugin.name);
      }
      return locate(run, plugin, *resolution, skillName);
    }
  }

  if (recordSource.empty()) return SkillLocation{};
  for (const Loaded& market : loaded) {
    for (const formats::Plugin& plugin : market.plugins) {
      auto resolution = marketplace::resolvePlugin(plugin, market.source);
      if (!resolution || resolution->repository != recordSource) continue;
      // A repository that cannot be cloned now cannot show that it serves the skill.
      auto location = locate(run, plugin, *resolution, skillName);
      if (location && !location->pathInRepo.empty()) return location;
    }
  }
  return SkillLocation{};
}

Result<install::LatestVersion> getLatestSkillVersionWithPath(const std::string& repoURL,
                                                             const std::string& skillPathInRepo) {
  const RefAddress source = splitRefSuffix(repoURL);
  auto clone = core::TempDir::create("skills-check-");
  if (!clone) return core::fail(clone.error());
  const std::string& dir = clone->path();
  if (!core::gitCloneShallowBranch(source.ref.empty() ? "main" : source.ref, source.address, dir)) {
    // git empties a directory it failed to clone into, so the second clone can use it.
    if (core::Status s = core::gitCloneShallow(source.address, dir); !s) {
      return core::fail(core::wrap("failed to clone repository", s.error()));
    }
  }

  std::string name = core::baseName(skillPathInRepo);
  if (name.empty() || name == ".") name = skillPathInRepo;
  std::string candidate = skillPathInRepo.empty() ? dir : core::joinPath(dir, skillPathInRepo);
  if (!existsInside(dir, candidate)) {
    auto byName = findByName(dir, name, dir);
    if (!byName) return core::fail(byName.error());
    // The same places install looks in: skills/, then the repository itself as one skill.
    const std::string skillsDir = core::joinPath(dir, "skills");
    if (byName->empty() && core::isDirectory(skillsDir) && existsInside(dir, skillsDir)) {
      byName = findByName(dir, name, skillsDir);
      if (!byName) return core::fail(byName.error());
    }
    if (byName->empty()) {
      auto root = skillMetaIn(dir, dir);
      if (root && (root->name == name || repositorySkillName(source.address) == name)) {
        byName = dir;
      }
    }
    if (byName->empty()) return core::failf("skill '{}' not found in repository", name);
    candidate = *byName;
  }
  return versionIn(dir, candidate);
}

Result<install::LatestVersion> getSkillVersionAt(LookupRun& run, const install::RepoAt& at,
                                                 const std::string& pathInRepo) {
  auto clone = cloneFor(run, at);
  if (!clone) return core::fail(clone.error());
  const std::string& dir = (*clone)->path();
  auto skillDir = marketplace::skillDirInClone(dir, pathInRepo);
  if (!skillDir) return core::failf("skill '{}' not found in repository", pathInRepo);
  return versionIn(dir, *skillDir);
}

}  // namespace oz::lifecycle
