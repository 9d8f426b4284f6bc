/*
 * Scores candidate names against a typed one using a table of edit costs between prefixes.
 * closestName asks editDistance for every candidate and accepts a score only if it beats the best
 * so far, which starts just above the limit.
 */
#include "cli/suggest.h"

#include <algorithm>

namespace oz::cli {

size_t editDistance(std::string_view a, std::string_view b) {
  // Three rows of the table suffice: a swap looks two rows back.
  std::vector<size_t> twoBack(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
      // For "isntall" and "install", row 3, column 3 takes twoBack[1] + 1 = 1, where two
      // substitutions would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        current[j] = std::min(current[j], twoBack[j - 2] + 1);
      }
    }
    // Afterwards twoBack holds row i-1 and previous row i; current is overwritten next.
    std::swap(twoBack, previous);
    std::swap(previous, current);
  }
  return previous[b.size()];
}

std::optional<std::string> closestName(std::string_view typed,
                                       const std::vector<std::string>& candidates) {
  constexpr size_t kMaxEdits = 2;
  if (std::ranges::find(candidates, typed) != candidates.end()) return std::nullopt;
  std::optional<std::string> best;
  size_t bestDistance = kMaxEdits + 1;
  for (const std::string& candidate : candidates) {
    const size_t distance = editDistance(typed, candidate);
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace oz::cli
