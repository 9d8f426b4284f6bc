// Small text helpers shared by every layer.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace oz::core {

// Removes leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string_view trimSpace(std::string_view text);
// Splits at every occurrence of `sep`; empty parts are kept ("a..b" gives a, "", b; "" gives one
// empty part).
std::vector<std::string> split(std::string_view text, std::string_view sep);
bool contains(std::string_view text, std::string_view part);

// Length of the valid UTF-8 sequence that starts at text[i], with its code point in
// `codePoint`; 0 when the byte there starts none. The one rule for every reader: overlong forms,
// surrogates, code points above U+10FFFF and truncated sequences are invalid (RFC 3629).
size_t decodeUtf8(std::string_view text, size_t i, char32_t& codePoint);

// Skips, from `i` on, bytes that need no attention: printable ASCII other than `a` and `b`. Returns
// where the first other byte (a control character, a byte of a multi-byte character, `a`, `b`) is,
// or where the last seven bytes or fewer begin, which callers look at one by one. State files and
// listings are mostly such bytes, and a byte-by-byte look at them was where their readers spent
// their time; this looks at eight at a time.
inline size_t skipPlainAscii(std::string_view text, size_t i, char a, char b) {
  static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  const std::uint64_t aa = kOnes * static_cast<unsigned char>(a);
  const std::uint64_t bb = kOnes * static_cast<unsigned char>(b);
  while (i + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    const std::uint64_t isA = word ^ aa, isB = word ^ bb;
    // A zero byte in isA or isB, a byte below 0x20 or one of 0x80 and above sets its high bit here.
    // A borrow may also set the bits of later bytes, never of earlier ones: the lowest bit set
    // marks the first byte that needs attention.
    const std::uint64_t marks =
        (((isA - kOnes) & ~isA) | ((isB - kOnes) & ~isB) | (word - kOnes * 0x20) | word) & kHighs;
    if (marks != 0) return i + static_cast<size_t>(std::countr_zero(marks)) / 8;
    i += 8;
  }
  return i;
}

// Appends the UTF-8 encoding of `cp` (a scalar value) to `out`.
void appendUtf8(std::string& out, char32_t cp);

// `text` made safe to show on a terminal: every control character (C0 but tab, DEL, C1), every
// format character (Unicode's category Cf: the bidirectional controls, the zero-width characters,
// the tags, the byte order mark) and the line and paragraph separators U+2028 and U+2029 become
// "?", and an escape sequence (CSI, OSC and the other string sequences, two-byte escapes) becomes
// one "?" as a whole. The zero-width joiner and non-joiner stay where they stand between two
// characters beyond ASCII that are shown (emoji sequences, Persian, the Indic scripts); an invalid
// byte stays unless it is one a terminal could take for C1 (0x80 to 0x9F). Names and messages
// from other people's files and servers go through this before they are printed, so that none can
// clear the screen, set the window title, reorder a line or begin one that looks like oz's own.
std::string printable(std::string_view text);
// Where the first byte that printable() would change is; npos when `text` is shown as it is, which
// is nearly always, so callers can skip the copy.
size_t firstUnprintable(std::string_view text);

// Full Unicode lower-casing, code point by code point (invalid UTF-8 bytes are kept as they are).
std::string toLowerUnicode(std::string_view text);

// Standard base64 (RFC 4648 alphabet with + and /, "=" padding, no line breaks).
std::string base64Encode(std::string_view bytes);
Result<std::string> base64Decode(std::string_view text);

// Reads an optionally signed decimal integer at the start of `text` after optional leading
// spaces, stopping at the first non-digit; nothing when no digit is there or it does not fit.
bool parseLeadingInt64(std::string_view text, long long& out, bool skipLeadingSpaces = true);
// The same at the very start of `text`, for callers that read on after the number: how many
// characters the integer took, 0 when none was read (and `out` is then left as it was).
size_t scanLeadingInt64(std::string_view text, long long& out);

}  // namespace oz::core
