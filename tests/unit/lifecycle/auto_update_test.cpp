/*
 * Checks two conversions by table: update intervals into seconds, and RFC 3339 times parsed and
 * written back in UTC. An empty optional in a row means that the text must be refused.
 */
#include "lifecycle/auto_update.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"

namespace oz::lifecycle {
namespace {

TEST(AutoUpdate, IntervalsAreNamedOrCountedInHoursOrDays) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> seconds;
  };
  // Names match in exact case, and a count is whole digits followed by h or d. Zero is accepted,
  // while a count too large to hold is refused rather than wrapped.
  const std::vector<Case> cases = {
      {"hourly", 3600},
      {"daily", 86400},
      {"weekly", 7 * 86400},
      {"monthly", 30 * 86400},
      {"12h", 12 * 3600},
      {"3d", 3 * 86400},
      {"0h", 0},
      {"Daily", {}},
      {"", {}},
      {"h", {}},
      {"12", {}},
      {"1.5d", {}},
      {"-1d", {}},
      {"12m", {}},
      {"99999999999999999999d", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseUpdateInterval(c.text), c.seconds) << c.text;
}

TEST(AutoUpdate, TimesAreReadInAnyOffsetAndWrittenInUtc) {
  struct Case {
    std::string text;
    std::optional<std::string> utc;
  };
  // The offset is subtracted: 10:00 at +02:00 is 08:00 UTC, and 23:30 at -01:00 crosses midnight
  // into 1 March. Fractions of a second are not written back.
  const std::vector<Case> cases = {
      {"2026-03-01T10:00:00Z", "2026-03-01T10:00:00Z"},
      {"2026-03-01T10:00:00.75+02:00", "2026-03-01T08:00:00Z"},
      {"2026-02-28T23:30:00-01:00", "2026-03-01T00:30:00Z"},
      {"2026-02-30T10:00:00Z", {}},
      {"2026-03-01 10:00:00Z", {}},
      {"2026-03-01T10:00:00", {}},
      {"yesterday", {}},
  };
  for (const Case& c : cases) {
    auto when = core::parseRfc3339(c.text);
    EXPECT_EQ(when.has_value(), c.utc.has_value()) << c.text;
    if (when && c.utc) {
      EXPECT_EQ(core::formatRfc3339(*when), *c.utc);
    }
  }
}

}  // namespace
}  // namespace oz::lifecycle
