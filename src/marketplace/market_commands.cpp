/*
 * Edits and prints the marketplace list kept in the settings. The editing commands share one
 * pattern: they change the list inside a callback given to state::updateConfig and print the ✓
 * line only when that call succeeds. Lookups and checks run inside the callback too, so they judge
 * the same list that they change. The listing commands only load the settings, while the update
 * command loads them and refreshes manifests one after another, leaving the list itself alone.
 */
#include "marketplace/market_commands.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/files.h"
#include "core/interrupt.h"
#include "core/json.h"
#include "core/output.h"
#include "marketplace/loading.h"
#include "state/settings.h"

namespace oz::marketplace {

using core::Status;
using state::Config;
using state::Marketplace;

namespace {

// A list that was absent in the file becomes an empty one once oz edits it.
std::vector<Marketplace>& marketplacesOf(Config& config) {
  // The optional must be filled before it is dereferenced. The returned reference points into
  // `config`, so it is good only as long as the callback's config is.
  if (!config.marketplaces) config.marketplaces.emplace();
  return *config.marketplaces;
}

// Both comparisons are exact, unlike the duplicate check when adding: a source stored as "a/b" is
// not found by "a/b/".
bool refersTo(const Marketplace& m, const std::string& name) {
  return m.name == name || m.source == name;
}

std::string_view withoutTrailingSlashes(std::string_view source) {
  while (source.ends_with('/')) source.remove_suffix(1);
  // This is a view into the caller's text, which must outlive it. "a/b//" gives "a/b", and "/"
  // gives an empty view.
  return source;
}

}  // namespace

std::string deriveMarketplaceName(std::string_view source) {
  std::string name = core::baseName(source);
  return name == "." || name == "/" ? "marketplace" : name;
}

Status addMarketplace(const std::string& source, const std::optional<std::string>& chosenName) {
  core::print("Adding marketplace: {}\n", source);
  // The name is how install@MARKET, enable and remove refer to it; "/" and "@" would make those
  // forms ambiguous.
  if (chosenName && (chosenName->empty() || chosenName->find_first_of("/@") != std::string::npos)) {
    // Refused before the settings are opened, so a bad name changes nothing.
    return core::failf("invalid marketplace name '{}'", *chosenName);
  }
  std::string name = chosenName ? *chosenName : deriveMarketplaceName(source);
  auto added = state::updateConfig([&](Config& config) -> Status {
    std::vector<Marketplace>& list = marketplacesOf(config);
    // Slashes are dropped for the comparison only: "a/b/" collides with a stored "a/b", yet a new
    // source is saved below exactly as typed.
    const std::string_view wanted = withoutTrailingSlashes(source);
    if (std::ranges::any_of(list, [&](const Marketplace& m) {
          return withoutTrailingSlashes(m.source) == wanted;
        })) {
      return core::failf("marketplace already exists");
    }
    // Many addresses end alike (".../repo"); a second marketplace under the same name would be
    // unreachable by name, and `remove` would take both.
    auto taken = std::ranges::find_if(list, [&](const Marketplace& m) { return m.name == name; });
    // Example: "x/repo" and "y/repo" both derive the name "repo", so the second is refused and the
    // message shows "x/repo" as the holder.
    if (taken != list.end()) {
      return core::failf("marketplace name '{}' is already used by {}; choose another with --name",
                         name, taken->source);
    }
    // Appending keeps the list in the order of adding, which decides the match when enabling or
    // disabling and the order of listings and searches.
    list.push_back({.name = name, .source = source, .enabled = true});
    return {};
  });
  if (!added) return added;
  core::print("✓ Added marketplace: {}\n", name);
  return {};
}

Status listMarketplaces() {
  auto config = state::loadConfig();
  if (!config) return core::fail(config.error());
  // A list that is absent and one that is present but empty get the same hint.
  if (!config->marketplaces || config->marketplaces->empty()) {
    core::print("No marketplaces configured\nUse 'oz market add <source>' to add a marketplace\n");
    return {};
  }
  core::print("Configured Marketplaces:\n{}\n", std::string(60, '-'));
  for (const Marketplace& m : *config->marketplaces) {
    core::print("  {} ({})\n    Source: {}\n\n", m.name, m.enabled ? "enabled" : "disabled",
                m.source);
  }
  return {};
}

Status listMarketplacesJson() {
  auto config = state::loadConfig();
  if (!config) return core::fail(config.error());
  core::JsonValue list = core::JsonValue::makeArray();
  // An absent list becomes an empty vector, so the output is still a valid array, without the hint
  // that the text listing prints.
  for (const Marketplace& m : config->marketplaces.value_or(std::vector<Marketplace>{})) {
    core::JsonValue item = core::JsonValue::makeObject();
    item.add("name", core::JsonValue::makeString(m.name));
    item.add("source", core::JsonValue::makeString(m.source));
    item.add("enabled", core::JsonValue::makeBool(m.enabled));
    list.push(std::move(item));
  }
  core::printJsonDocument(list);
  return {};
}

Status setMarketplaceEnabled(const std::string& name, bool enabled) {
  core::print("{} marketplace: {}\n", enabled ? "Enabling" : "Disabling", name);
  auto changed = state::updateConfig([&](Config& config) -> Status {
    std::vector<Marketplace>& list = marketplacesOf(config);
    // List order decides, not the kind of match: if the first entry has the source "x" and the
    // second the name "x", then "x" changes the first.
    auto it = std::ranges::find_if(list, [&](const Marketplace& m) { return refersTo(m, name); });
    if (it == list.end()) return core::failf("marketplace '{}' not found", name);
    it->enabled = enabled;
    return {};
  });
  if (!changed) return changed;
  core::print("✓ {} marketplace: {}\n", enabled ? "Enabled" : "Disabled", name);
  return {};
}

Status updateMarketplaces(const std::string& name) {
  auto config = state::loadConfig();
  if (!config) return core::fail(config.error());
  const std::vector<Marketplace> list = config->marketplaces.value_or(std::vector<Marketplace>{});
  // Checked before the first clone, so a mistyped name fails at once. An empty name means all
  // enabled marketplaces and skips this check.
  if (!name.empty() &&
      std::ranges::none_of(list, [&](const Marketplace& m) { return refersTo(m, name); })) {
    return core::failf("marketplace '{}' not found", name);
  }
  int failed = 0;
  for (const Marketplace& m : list) {
    // Named, a disabled marketplace is refreshed too: the user may be about to enable it.
    if (name.empty() ? !m.enabled : !refersTo(m, name)) continue;
    auto manifest = refreshMarketplaceConfig(m.source);
    if (!manifest) {
      // An interrupt ends the whole run with this error; otherwise it would count as one failed
      // marketplace and the next clone would start.
      if (core::interrupted()) return core::fail(manifest.error());
      core::print("  ✗ {}: {}\n", m.name, manifest.error().message);
      ++failed;
      continue;
    }
    core::print("  ✓ {}: {} plugins\n", m.name, manifest->plugins ? manifest->plugins->size() : 0);
  }
  // One failure does not stop the others: with three marketplaces and one unreachable, two are
  // refreshed, and the command still fails with a count of 1.
  if (failed > 0) return core::failf("failed to update {} marketplace(s)", failed);
  return {};
}

Status removeMarketplace(const std::string& name) {
  core::print("Removing marketplace: {}\n", name);
  auto removed = state::updateConfig([&](Config& config) -> Status {
    std::vector<Marketplace>& list = marketplacesOf(config);
    // The erase reports how many entries went, so one pass both removes and detects an unknown
    // name; at zero the list is unchanged.
    if (std::erase_if(list, [&](const Marketplace& m) { return refersTo(m, name); }) == 0) {
      return core::failf("marketplace '{}' not found", name);
    }
    return {};
  });
  if (!removed) return removed;
  core::print("✓ Removed marketplace: {}\n", name);
  return {};
}

}  // namespace oz::marketplace
