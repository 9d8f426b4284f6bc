/*
 * Hands raw fuzz input to the project's readers and checks what they do with it. Input that a
 * reader refuses normally ends the run quietly; accepted input is, for most targets, written out,
 * read again and compared with the first result. A property that does not hold ends in abort,
 * whose signal lets the driver save the current input. The table at the end ties each function to
 * its command-line name and its dictionary tokens, and the functions keep no state between runs.
 */
#include "fuzz/targets.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/json.h"
#include "core/url.h"
#include "formats/manifest.h"
#include "formats/skill_md.h"
#include "state/caches.h"
#include "state/registry.h"
#include "state/settings.h"

namespace oz::fuzz {

namespace {

// Being noreturn matters to the callers: they dereference the second result right after the check
// that calls this. The abort raises SIGABRT, and the driver's handler writes out the input before
// the process dies.
[[noreturn]] void propertyFailed(const char* what) {
  std::fprintf(stderr, "fuzz property failed: %s\n", what);
  std::abort();
}

// The result is dropped on purpose of the check: only a crash, a sanitizer report or a hang counts
// here, not whether the text was accepted.
void skillMd(std::string_view input) {
  (void)formats::parseSkillMetaText(input);
}

void manifest(std::string_view input) {
  auto decoded = formats::decodeMarketplaceConfig(input);
  if (!decoded) return;
  // Both layouts must carry the same value, so the decoded structures are compared with == and not
  // the texts.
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
  // The input may differ from the written form in spacing alone, so it is no yardstick. The first
  // written text is: decoding and writing it once more must give the same bytes.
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
  // Same fixed-point check as for settings: the first writing sets the form, the second has to
  // repeat it exactly.
  std::string written = core::writeJson(state::toJson(*decoded), core::JsonStyle::Indented);
  auto again = state::decodeRegistry(written);
  if (!again) propertyFailed("a written registry does not read back");
  if (core::writeJson(state::toJson(*again), core::JsonStyle::Indented) != written) {
    propertyFailed("a written registry reads back different");
  }
}

// Both decoders get the same bytes, so one corpus serves the two cache formats. Neither result is
// compared; returning normally is enough.
void caches(std::string_view input) {
  (void)state::decodeMarketplaceCache(input);
  (void)state::decodeVersionCache(input);
}

void json(std::string_view input) {
  auto decoded = core::parseJson(input);
  // The pull reader and the general parser take, read and refuse the same texts alike.
  auto reference = core::parseJsonReference(input);
  // Each result is reduced to accepted or refused first, since one reader taking a text that the
  // other refuses is already a failure.
  if (bool(decoded) != bool(reference)) propertyFailed("the two JSON readers disagree on validity");
  if (!decoded) {
    // When both refuse, the wording has to match too. The return below keeps the later code from
    // reading a value that neither result holds.
    if (decoded.error().message != reference.error().message) {
      propertyFailed("the two JSON readers word an error differently");
    }
    return;
  }
  // The values are compared through their compact text, so a difference shows up only as far as
  // the writer expresses it.
  if (core::writeJson(*decoded, core::JsonStyle::Compact) !=
      core::writeJson(*reference, core::JsonStyle::Compact)) {
    propertyFailed("the two JSON readers read different values");
  }
  std::string written = core::writeJson(*decoded, core::JsonStyle::Compact);
  auto again = core::parseJson(written);
  if (!again) propertyFailed("written JSON does not read back");
  if (core::writeJson(*again, core::JsonStyle::Compact) != written) {
    propertyFailed("written JSON reads back different");
  }
}

// Whether the splitter takes `text` for a URL: a scheme, then "://".
bool looksLikeURL(std::string_view text) {
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (text.empty() || !alpha(text[0])) return false;
  size_t i = 1;
  while (i < text.size() && (alpha(text[i]) || (text[i] >= '0' && text[i] <= '9') ||
                             text[i] == '+' || text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  return text.substr(i).starts_with("://");
}

void refSplit(std::string_view input) {
  const core::RefAddress got = core::splitRefSuffix(input);
  // Both parts are needed: "a?ref=" splits into "a" and an empty ref, which is a change although
  // the ref is empty.
  const bool unchanged = got.address == input && got.ref.empty();
  if (got.address.size() > input.size() || got.ref.size() > input.size()) {
    propertyFailed("a split address or ref is longer than its input");
  }
  if (input.find('?') == std::string_view::npos && !unchanged) {
    propertyFailed("an address without \"?\" was changed");
  }
  if (looksLikeURL(input)) {
    // A URL may come back whole even when it contains "?ref=", so the stricter suffix rules
    // further down are not applied to it.
    if (unchanged) return;
    std::string scheme(input.substr(0, input.find("://") + 3));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!got.address.starts_with(scheme)) propertyFailed("a rebuilt URL lost its scheme");
    // The unsigned parameter matters: where char is signed, bytes from 0x80 up would be negative
    // and pass as control characters.
    auto control = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
    if (std::any_of(got.address.begin(), got.address.end(), control) ||
        std::any_of(got.ref.begin(), got.ref.end(), control)) {
      propertyFailed("a control character reached a clone argument");
    }
    return;
  }
  // Anything else loses exactly its last "?ref=" suffix, and gets it back verbatim.
  if (!unchanged) {
    // The sum alone is not enough. "a?ref=b?ref=c" also adds up when cut into "a" and "b?ref=c";
    // the second check rules that out and leaves "a?ref=b" with "c".
    if (got.address + "?ref=" + got.ref != input) propertyFailed("a split does not add up");
    if (got.ref.find("?ref=") != std::string::npos) propertyFailed("not split at the last ?ref=");
  } else if (input.find("?ref=") != std::string_view::npos) {
    propertyFailed("a ?ref= suffix was not split off");
  }
  // The appended suffix is now the last one, so the whole input must return as the address, even
  // if it holds a "?ref=" itself: "a?ref=b" becomes address "a?ref=b" with ref "v1".
  const core::RefAddress suffixed = core::splitRefSuffix(std::string(input) + "?ref=v1");
  if (suffixed.address != input || suffixed.ref != "v1") {
    propertyFailed("a ref appended to an address does not split back off");
  }
}

}  // namespace

// The list is built on the first call and lives until the program ends, so the driver can keep a
// pointer to one of its elements.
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
      {"json",
       json,
       {"[", "]", "{", "}", ",", ":", "\"", "\\u", "\\ud800", "\\udc00", "null", "1e308", "1e400",
        "-0", "-", "\xFF", "\xEF\xBB\xBF"}},
      {"ref_split", refSplit, {"://",      "?ref=", "?",    "#",        "@",          ":",
                               "/",        "[",     "]",    "%",        "%2F",        "%zz",
                               "+",        "&ref=", "=",    "https://", "SSH://git@", "git@host:",
                               "file:///", "\n",    "\x7f", ":65536"}},
  };
  return all;
}

}  // namespace oz::fuzz
