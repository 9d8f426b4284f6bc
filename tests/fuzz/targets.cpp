#include "fuzz/targets.h"

#include <cstdio>
#include <cstdlib>

#include "core/json.h"
#include "formats/manifest.h"
#include "formats/skill_md.h"
#include "state/caches.h"
#include "state/registry.h"
#include "state/settings.h"

namespace oz::fuzz {

namespace {

[[noreturn]] void propertyFailed(const char* what) {
  std::fprintf(stderr, "fuzz property failed: %s\n", what);
  std::abort();
}

void skillMd(std::string_view input) {
  (void)formats::parseSkillMetaText(input);
}

void manifest(std::string_view input) {
  auto decoded = formats::decodeMarketplaceConfig(input);
  if (!decoded) return;
  for (auto style : {core::JsonStyle::Compact, core::JsonStyle::Indented}) {
    auto again =
        formats::decodeMarketplaceConfig(formats::encodeMarketplaceConfig(*decoded, style));
    if (!again) propertyFailed("a written manifest does not read back");
    if (!(*again == *decoded)) propertyFailed("a written manifest reads back different");
  }
}

void settings(std::string_view input) {
  auto decoded = state::decodeConfig(input);
  if (!decoded) return;
  std::string written = core::writeJson(state::toJson(*decoded), core::JsonStyle::Indented);
  auto again = state::decodeConfig(written);
  if (!again) propertyFailed("written settings do not read back");
  if (core::writeJson(state::toJson(*again), core::JsonStyle::Indented) != written) {
    propertyFailed("written settings read back different");
  }
}

void registry(std::string_view input) {
  auto decoded = state::decodeRegistry(input);
  if (!decoded) return;
  std::string written = core::writeJson(state::toJson(*decoded), core::JsonStyle::Indented);
  auto again = state::decodeRegistry(written);
  if (!again) propertyFailed("a written registry does not read back");
  if (core::writeJson(state::toJson(*again), core::JsonStyle::Indented) != written) {
    propertyFailed("a written registry reads back different");
  }
}

void caches(std::string_view input) {
  (void)state::decodeMarketplaceCache(input);
  (void)state::decodeVersionCache(input);
}

void json(std::string_view input) {
  auto decoded = core::parseJson(input);
  if (!decoded) return;
  std::string written = core::writeJson(*decoded, core::JsonStyle::Compact);
  auto again = core::parseJson(written);
  if (!again) propertyFailed("written JSON does not read back");
  if (core::writeJson(*again, core::JsonStyle::Compact) != written) {
    propertyFailed("written JSON reads back different");
  }
}

}  // namespace

const std::vector<Target>& targets() {
  static const std::vector<Target> all = {
      {"skill_md", skillMd, {"---\n",       "---\r\n", "name: ", "version: ", "tags: [",
                             "tags:\n  - ", "&a ",     "*a",     "!!str ",    "'",
                             "\"",          "~",       "null",   "- ",        "? ",
                             ": ",          "{",       "}",      "[",         "]",
                             "\n...\n",     "\t",      "#",      "<<: *a\n",  "\xEF\xBB\xBF"}},
      {"manifest",
       manifest,
       {"\"source\":", "\"plugins\":[", "\"skills\":[",
        "\"github\":{\"repo\":", "\"URL\":", "\"Kind\":", "\"sha\":", "\"path\":", "null", "[]",
        "{}", "\\u0000", "\\ud800", "1e400", "\"\\u003c\"", "true"}},
      {"settings",
       settings,
       {"\"skills\":{", "\"network\":{\"timeout\":", "\"marketplaces\":[", "\"enabled\":", "null",
        "9223372036854775808", "-0", "1.0", "\"", "{}", "[]"}},
      {"registry",
       registry,
       {"\"skills\":{", "\"version\":", "\"pinned\":true", "\"sha\":", "null", "{}",
        "\"\\u2028\""}},
      {"caches",
       caches,
       {"\"timestamp\":", "\"data\":\"", "\"version\":", "\"sha\":", "====", "null", "{}",
        "-9223372036854775808"}},
      {"json", json, {"[", "]", "{", "}", ",", ":", "\"", "\\u", "null", "1e308", "-", "\xFF"}},
  };
  return all;
}

}  // namespace oz::fuzz
