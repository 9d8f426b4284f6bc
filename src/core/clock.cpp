/*
 * Converts between time_t and RFC 3339 text and applies overrides from the environment.
 * currentTime sends OZ_NOW through parseRfc3339 and reports unreadable text as an error, whereas
 * waitSetting quietly falls back to its caller's value. Parsing checks the fixed positions first,
 * then an optional fraction, then the zone, and returns UTC.
 */
#include "core/clock.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace oz::core {

namespace {

// Reads exactly `width` digits at `pos`.
bool digits(std::string_view text, size_t pos, size_t width, int& out) {
  if (pos + width > text.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::string formatRfc3339(std::time_t when) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buffer;
}

std::optional<std::time_t> parseRfc3339(std::string_view text) {
  int year, month, day, hour, minute, second;
  // Date and time take 19 characters and the zone at least one, so a length of 20 guarantees that
  // text[19] exists below.
  if (text.size() < 20 || !digits(text, 0, 4, year) || text[4] != '-' ||
      !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, hour) || text[13] != ':' ||
      !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  size_t pos = 19;
  if (text[pos] == '.') {
    // A fraction needs at least one digit and is then dropped: "05.9Z" gives second 5.
    const size_t start = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == start) return std::nullopt;
  }
  long offset = 0;
  const std::string_view zone = text.substr(pos);
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else {
    int zoneHour, zoneMinute;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2, zoneHour) ||
        zone[3] != ':' || !digits(zone, 4, 2, zoneMinute) || zoneHour > 23 || zoneMinute > 59) {
      return std::nullopt;
    }
    offset = (zoneHour * 60L + zoneMinute) * 60L * (zone[0] == '-' ? -1 : 1);
  }
  std::tm utc{};
  utc.tm_year = year - 1900;
  utc.tm_mon = month - 1;
  utc.tm_mday = day;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = second;
  const std::time_t local = timegm(&utc);
  // timegm carries 31 February into March; such a date is not a date.
  if (utc.tm_mday != day) return std::nullopt;
  // The written time is ahead of UTC by the offset, so 03:04:05+02:00 loses 7200 seconds and
  // becomes 01:04:05Z.
  return local - offset;
}

Result<std::time_t> currentTime() {
  const char* fixed = std::getenv("OZ_NOW");
  if (fixed == nullptr || *fixed == '\0') return std::time(nullptr);
  if (auto when = parseRfc3339(fixed)) return *when;
  return failf("invalid OZ_NOW: {}", fixed);
}

std::chrono::milliseconds waitSetting(const char* name, std::chrono::milliseconds usual) {
  const char* given = std::getenv(name);
  if (given == nullptr || *given == '\0') return usual;
  std::int64_t ms = 0;
  const char* end = given + std::strlen(given);
  auto [at, ec] = std::from_chars(given, end, ms);
  // The whole value must be a non-negative number that fits: "250" gives 250 ms, while "250ms",
  // "-5" or an overflow gives `usual`.
  if (ec != std::errc() || at != end || ms < 0) return usual;
  return std::chrono::milliseconds(ms);
}

}  // namespace oz::core
