/*
 * Checks two functions against tables of worked examples: editDistance, which counts the edits
 * between two words, and closestName, which builds a suggestion for a mistyped command name.
 */
#include "cli/suggest.h"

#include <gtest/gtest.h>

namespace oz::cli {
namespace {

TEST(Suggest, EditDistanceCountsEachKindOfEditOnce) {
  struct Case {
    std::string a, b;
    size_t distance;
  };
  const Case cases[] = {
      {"install", "install", 0}, {"instal", "install", 1},   {"isntall", "install", 1},
      {"instll", "install", 1},  {"insttall", "install", 1}, {"", "pin", 3},
      {"ca", "abc", 3},  // a swapped pair is not edited again
      {"lsit", "list", 1},       {"lst", "list", 1},         {"uninstal", "install", 3},
  };
  // Both directions are measured because an insertion one way is a deletion the other, so the
  // count must come out the same.
  for (const Case& c : cases) {
    EXPECT_EQ(editDistance(c.a, c.b), c.distance) << c.a << " -> " << c.b;
    EXPECT_EQ(editDistance(c.b, c.a), c.distance) << c.b << " -> " << c.a;
  }
}

TEST(Suggest, ClosestWithinTwoEditsFirstInOrderOnATie) {
  const std::vector<std::string> names = {"install", "update", "list", "lock", "pin", "help"};
  struct Case {
    std::string typed;
    std::optional<std::string> suggested;
  };
  const Case cases[] = {
      {"instal", "install"},   {"updat", "update"},
      {"lisk", "list"},        {"lick", "lock"},
      {"lot", "list"},  // two edits from list and from lock: list comes first
      {"pinn", "pin"},         {"list", std::nullopt},
      {"zzzzz", std::nullopt}, {"updating", std::nullopt},  // three edits
  };
  // An exact name gets no suggestion, and a distance of three is too far: "updating" needs i
  // changed to e, then n and g dropped, to become "update".
  for (const Case& c : cases) EXPECT_EQ(closestName(c.typed, names), c.suggested) << c.typed;
}

}  // namespace
}  // namespace oz::cli
