#include "core/names.h"

#include <algorithm>
#include <array>

#include "core/text.h"

namespace oz::core {

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Code points above ASCII that are no letter or digit, in order: not a full character database,
// but every space, control and format character, and the blocks that hold only punctuation and
// symbols (or nearly only: the few letters in letterlike symbols and number forms go with them).
constexpr std::array kNotLetters{
    Range{0x0080, 0x00A9},     // C1 controls, no-break space, Latin-1 punctuation and symbols
    Range{0x00AB, 0x00B4},     // ... but ª, µ and º, which are letters
    Range{0x00B6, 0x00B9},     //
    Range{0x00BB, 0x00BF},     //
    Range{0x00D7, 0x00D7},     // ×
    Range{0x00F7, 0x00F7},     // ÷
    Range{0x037E, 0x037E},     // Greek question mark, drawn as ";"
    Range{0x0387, 0x0387},     // Greek ano teleia
    Range{0x055A, 0x055F},     // Armenian punctuation
    Range{0x0589, 0x058A},     //
    Range{0x0600, 0x060F},     // Arabic number signs (format), signs and punctuation
    Range{0x061B, 0x061F},     // Arabic semicolon, letter mark, question mark
    Range{0x066A, 0x066D},     // Arabic percent sign, separators, star
    Range{0x06D4, 0x06D4},     // Arabic full stop
    Range{0x06DD, 0x06DE},     // Arabic end of ayah (format), start of rub el hizb
    Range{0x070F, 0x070F},     // Syriac abbreviation mark (format)
    Range{0x08E2, 0x08E2},     // Arabic disputed end of ayah (format)
    Range{0x0964, 0x0965},     // Devanagari danda
    Range{0x1680, 0x1680},     // Ogham space mark
    Range{0x180E, 0x180E},     // Mongolian vowel separator (format)
    Range{0x2000, 0x2BFF},     // spaces, zero-width and bidirectional controls, general
                               // punctuation, currency, letterlike, arrows, mathematical,
                               // technical, box drawing, shapes, dingbats
    Range{0x2E00, 0x2E7F},     // supplemental punctuation
    Range{0x2FF0, 0x2FFF},     // ideographic description characters
    Range{0x3000, 0x3004},     // ideographic space, CJK punctuation
    Range{0x3008, 0x3020},     // CJK brackets and marks
    Range{0x3030, 0x3030},     // wavy dash
    Range{0x303D, 0x303F},     //
    Range{0x30A0, 0x30A0},     // katakana double hyphen
    Range{0x30FB, 0x30FB},     // katakana middle dot
    Range{0xD800, 0xDFFF},     // surrogates (never valid UTF-8 either)
    Range{0xE000, 0xF8FF},     // private use
    Range{0xFD3E, 0xFD3F},     // ornate parentheses
    Range{0xFDD0, 0xFDEF},     // noncharacters
    Range{0xFE00, 0xFE6F},     // variation selectors, vertical and small forms of punctuation
    Range{0xFEFF, 0xFEFF},     // zero width no-break space (format)
    Range{0xFF01, 0xFF0F},     // fullwidth punctuation and symbols
    Range{0xFF1A, 0xFF20},     //
    Range{0xFF3B, 0xFF40},     //
    Range{0xFF5B, 0xFF65},     // ... and halfwidth CJK punctuation
    Range{0xFFE0, 0xFFFF},     // fullwidth symbols, specials (annotation format characters)
    Range{0x110BD, 0x110BD},   // Kaithi number sign (format)
    Range{0x110CD, 0x110CD},   //
    Range{0x13430, 0x1343F},   // Egyptian hieroglyph format controls
    Range{0x1BCA0, 0x1BCA3},   // shorthand format controls
    Range{0x1D000, 0x1D24F},   // musical symbols (with their format characters)
    Range{0x1F000, 0x1FBFF},   // game symbols, enclosed supplements, emoji, pictographs
    Range{0xE0000, 0xE0FFF},   // tags and variation selectors (format)
    Range{0xF0000, 0x10FFFF},  // private use planes
};

bool isLetterOrDigit(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  }
  if ((cp & 0xFFFE) == 0xFFFE) return false;  // the two noncharacters at the end of every plane
  auto range = std::ranges::lower_bound(kNotLetters, cp, {}, &Range::last);
  return range == kNotLetters.end() || cp < range->first;
}

}  // namespace

bool isValidName(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.front() == '-') return false;
  for (size_t i = 0; i < name.size();) {
    const char c = name[i];
    if (c == '.' || c == '_' || c == '-') {
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t len = decodeUtf8(name, i, cp);
    if (len == 0 || !isLetterOrDigit(cp)) return false;
    i += len;
  }
  return true;
}

Status checkSkillName(std::string_view name) {
  if (isValidName(name)) return {};
  return failf("invalid skill name '{}'", printable(name));
}

Status checkAgentName(std::string_view name) {
  if (isValidName(name)) return {};
  return failf("invalid agent name '{}'", printable(name));
}

}  // namespace oz::core
