// "Did you mean ...?": the known name a mistyped one was most likely meant to be.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oz::cli {

// The number of single-byte insertions, deletions, substitutions and swaps of two neighbours
// that turn `a` into `b` (each part of the text edited once at most).
size_t editDistance(std::string_view a, std::string_view b);

// The candidate closest to `typed` within two edits, the first of equals in the list's order;
// none when `typed` is itself a candidate or nothing is that close.
std::optional<std::string> closestName(std::string_view typed,
                                       const std::vector<std::string>& candidates);

}  // namespace oz::cli
