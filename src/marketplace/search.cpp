/*
 * Searches the configured marketplaces by text, tag or both and prints the plugins found as text
 * or as one JSON array. For each enabled marketplace the manifest is loaded through the cache,
 * filtered down to the matching plugins and turned into hits that add an address and the skills
 * that matched. Text hits are printed as each marketplace is done, while JSON hits are gathered
 * and printed once at the end. A marketplace that fails to load is reported and skipped.
 */
#include "marketplace/search.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>

#include "core/files.h"
#include "core/interrupt.h"
#include "core/json.h"
#include "core/output.h"
#include "core/text.h"
#include "marketplace/loading.h"
#include "marketplace/resolution.h"
#include "state/settings.h"

namespace oz::marketplace {

namespace {

// Only `text` is lower-cased here, so `needle` must arrive in lower case: "Git" would never be
// found, not even in "Git tools".
bool containsLower(std::string_view text, const std::string& needle) {
  return core::contains(core::toLowerUnicode(text), needle);
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter: std::tolower is undefined for negative values, which a plain char
           // can hold for bytes outside ASCII.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A tag must equal a whole label, unlike query text, which may match a part: "test" fits the label
// "Test" but not "testing".
bool hasTag(const formats::Plugin& plugin, const std::string& tag) {
  auto same = [&](const std::string& label) { return equalsIgnoringAsciiCase(label, tag); };
  return std::ranges::any_of(plugin.tags, same) || std::ranges::any_of(plugin.keywords, same) ||
         (!plugin.category.empty() && same(plugin.category));
}

bool matchesByOwnText(const formats::Plugin& plugin, const std::string& needle) {
  return containsLower(plugin.name, needle) || containsLower(plugin.description, needle);
}

}  // namespace

std::vector<std::string> matchingSkillNames(const formats::Plugin& plugin,
                                            const std::string& query) {
  std::vector<std::string> names;
  // A plugin without a `skills` list yields nothing even if its repository holds skills, since
  // only the manifest is consulted here.
  if (query.empty() || !plugin.skills) return names;
  const std::string needle = core::toLowerUnicode(query);
  for (const std::string& entry : *plugin.skills) {
    // Only the last path element is compared: for "tools/git-log" the query "git" gives "git-log",
    // while "tools" gives nothing.
    std::string name = core::baseName(entry);
    if (containsLower(name, needle)) names.push_back(std::move(name));
  }
  return names;
}

std::vector<formats::Plugin> searchInMarketplace(const formats::MarketplaceConfig& config,
                                                 const std::string& query, const std::string& tag) {
  std::vector<formats::Plugin> matches;
  if (!config.plugins) return matches;
  const std::string needle = core::toLowerUnicode(query);
  for (const formats::Plugin& plugin : *config.plugins) {
    // Tag and query must both hold, and an empty one sets no condition. With both empty every
    // plugin would match, a case searchSkills refuses beforehand.
    if (!tag.empty() && !hasTag(plugin, tag)) continue;
    // The helper for skill names gets the raw `query` because it lower-cases the text itself; the
    // one for the plugin's own text expects `needle`.
    if (needle.empty() || matchesByOwnText(plugin, needle) ||
        !matchingSkillNames(plugin, query).empty()) {
      matches.push_back(plugin);
    }
  }
  return matches;
}

namespace {

// One plugin found, with what both listings show of it.
struct SearchHit {
  // Borrowed from the vector given to hitsOf, so a hit must not outlive that vector.
  const formats::Plugin* plugin = nullptr;
  std::string source{};  // empty when the plugin's source cannot be resolved (an unknown kind)
  // The skills it was found through; empty when its own name or description matched.
  std::vector<std::string> throughSkills{};
};

// `needle` is the query lower-cased.
std::vector<SearchHit> hitsOf(const std::vector<formats::Plugin>& matches,
                              const state::Marketplace& market, const std::string& query,
                              const std::string& needle) {
  std::vector<SearchHit> hits;
  for (const formats::Plugin& plugin : matches) {
    SearchHit& hit = hits.emplace_back();
    // The loop variable has to be a reference: the address of a per-turn copy would dangle after
    // the turn.
    hit.plugin = &plugin;
    // A plugin that fails to resolve stays in the results with an empty source, which is also what
    // one inside the marketplace repository shows.
    if (auto resolved = resolvePlugin(plugin, market.source)) hit.source = resolved->searchAddress;
    // Found through a skill it bundles: the plugin's name alone would not tell what to install.
    if (!needle.empty() && !matchesByOwnText(plugin, needle)) {
      hit.throughSkills = matchingSkillNames(plugin, query);
    }
  }
  return hits;
}

core::JsonValue hitJson(const SearchHit& hit, const std::string& marketplace) {
  core::JsonValue skills = core::JsonValue::makeArray();
  // Lists all the skills in the manifest, not just those that matched the query; a plugin without
  // a list gets an empty array.
  for (const std::string& entry : hit.plugin->skills.value_or(std::vector<std::string>{})) {
    skills.push(core::JsonValue::makeString(core::baseName(entry)));
  }
  core::JsonValue item = core::JsonValue::makeObject();
  item.add("marketplace", core::JsonValue::makeString(marketplace));
  item.add("name", core::JsonValue::makeString(hit.plugin->name));
  item.add("description", core::JsonValue::makeString(hit.plugin->description));
  item.add("source", core::JsonValue::makeString(hit.source));
  item.add("skills", std::move(skills));
  return item;
}

}  // namespace

core::Status searchSkills(const std::string& query, const std::string& tag,
                          const std::string& marketplace, bool json) {
  if (!json) core::print("Searching for: {}\n", query);
  if (query.empty() && tag.empty()) return core::failf("please provide a search query or tag");
  auto config = state::loadConfig();
  if (!config) return core::fail(config.error());
  const std::vector<state::Marketplace> markets =
      config->marketplaces.value_or(std::vector<state::Marketplace>{});
  // Zero results would read as "nothing there" when the name was simply mistyped.
  if (!marketplace.empty() &&
      std::ranges::none_of(markets, [&](const auto& m) { return m.name == marketplace; })) {
    return core::failf("marketplace '{}' not found", marketplace);
  }

  long long total = 0;
  const std::string needle = core::toLowerUnicode(query);
  core::JsonValue found = core::JsonValue::makeArray();
  for (const state::Marketplace& market : markets) {
    // Only the name selects a marketplace here, whereas enabling, updating and removing accept its
    // source too.
    if (!marketplace.empty() && marketplace != market.name) continue;
    if (!market.enabled) continue;
    if (!json) core::print("\nSearching in: {}\n", market.name);
    auto manifest = parseMarketplaceConfig(market.source);
    if (!manifest) {
      // After Ctrl-C every further marketplace would fail the same way, and a total would lie.
      if (core::interrupted()) return core::fail(manifest.error());
      // The text form can leave out the marketplace because its "Searching in" line was just
      // printed. JSON mode prints no such line, so the message names it, and it goes to standard
      // error to keep the document on its own.
      if (json) {
        core::print(stderr, "  ✗ Failed to load marketplace {}: {}\n", market.name,
                    manifest.error().message);
      } else {
        core::print("  ✗ Failed to load marketplace: {}\n", manifest.error().message);
      }
      continue;
    }
    // Kept in a named variable because the hits point into it; passing the call's result straight
    // to hitsOf would leave them dangling.
    const std::vector<formats::Plugin> matches = searchInMarketplace(*manifest, query, tag);
    const std::vector<SearchHit> hits = hitsOf(matches, market, query, needle);
    // A plugin counts once, however many of its skills matched. The sum is shown in text mode
    // only.
    total += static_cast<long long>(hits.size());
    if (json) {
      for (const SearchHit& hit : hits) found.push(hitJson(hit, market.name));
      continue;
    }
    if (hits.empty()) {
      core::print("  No results found\n");
      continue;
    }
    core::print("  Found {} result(s):\n", hits.size());
    for (const SearchHit& hit : hits) {
      core::print("    - {}\n      {}\n      Source: {}\n", hit.plugin->name,
                  hit.plugin->description, hit.source);
      if (!hit.throughSkills.empty()) {
        // The list was checked to be non-empty, so front() is valid. If "git" matches the skills
        // git-log and git-tag in the marketplace "m", both are shown and the hint reads "oz
        // install git-log@m".
        core::print("      Skills: {}\n      Install: oz install {}@{}\n",
                    fmt::to_string(fmt::join(hit.throughSkills, ", ")), hit.throughSkills.front(),
                    market.name);
      }
    }
  }
  if (json) {
    // Printed even when nothing matched or a marketplace failed to load, so a reader of the output
    // gets an array, possibly empty.
    core::printJsonDocument(found);
    return {};
  }
  core::print("\nTotal: {} skills found\n", total);
  // Finding nothing is a success, and so is a search in which some marketplaces could not be
  // loaded.
  return {};
}

}  // namespace oz::marketplace
