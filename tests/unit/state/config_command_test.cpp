/*
 * Checks that unwrapQuotes strips one pair of equal quotes and returns other text unchanged; a
 * lone quote must not count as both ends of a pair.
 */
#include "state/config_command.h"

#include <gtest/gtest.h>

namespace oz::state {
namespace {

TEST(ConfigCommand, UnwrapQuotesRemovesOneMatchingPair) {
  const std::pair<std::string, std::string> cases[] = {
      {"\"/a b\"", "/a b"},   {"'/a'", "/a"},     {"\"\"", ""}, {"\"'x'\"", "'x'"},
      {"\"x'", "\"x'"},       {"\"", "\""},       {"'", "'"},   {"x\"", "x\""},
      {"\"\"x\"\"", "\"x\""}, {"plain", "plain"}, {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(unwrapQuotes(in), out) << in;
}

}  // namespace
}  // namespace oz::state
