#include "core/text.h"

#include <locale.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cwctype>
#include <iterator>
#include <utility>

namespace oz::core {

namespace {

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The C.UTF-8 locale gives towlower its full Unicode table whatever the user's locale is.
locale_t unicodeLocale() {
  static locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0))
      l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    return l;
  }();
  return locale;
}

}  // namespace

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

size_t decodeUtf8(std::string_view text, size_t i, char32_t& codePoint) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    codePoint = b0;
    return 1;
  }
  size_t len;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  codePoint = cp;
  return len;
}

namespace {

// Where the escape sequence that starts at text[i] (an ESC) ends: one past its last byte.
size_t escapeEnd(std::string_view text, size_t i) {
  size_t k = i + 1;
  if (k == text.size()) return k;
  const char kind = text[k++];
  if (kind == '[') {  // CSI: parameter and intermediate bytes, then one final byte
    while (k < text.size() && text[k] >= 0x20 && text[k] <= 0x3F) ++k;
    return k < text.size() && text[k] >= 0x40 && text[k] <= 0x7E ? k + 1 : k;
  }
  if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
    // A string sequence runs to BEL or to ESC backslash.
    for (; k < text.size(); ++k) {
      if (text[k] == '\a') return k + 1;
      if (text[k] == '\x1b' && k + 1 < text.size() && text[k + 1] == '\\') return k + 2;
    }
    return k;
  }
  // Intermediate bytes, then the final one.
  k = i + 1;
  while (k < text.size() && text[k] >= 0x20 && text[k] <= 0x2F) ++k;
  return k < text.size() && text[k] >= 0x30 && text[k] <= 0x7E ? k + 1 : k;
}

// Format characters (Unicode's general category Cf): they draw nothing of their own, yet reorder
// the line (the bidirectional controls), hide text (the zero-width ones, the tags, the annotation
// marks) or join what they stand between. As of Unicode 15.1; sorted, inclusive.
constexpr std::pair<char32_t, char32_t> kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// Whether a valid character of U+00A0 and above must not reach a terminal as it is: a format
// character, or the line and paragraph separators, which break the line like a newline.
bool isHidden(char32_t cp) {
  // Most text beyond ASCII (Latin, CJK, emoji) lies between the tables' entries.
  if (cp < 0x00AD || (cp > 0x206F && cp < 0xFEFF)) return false;
  if (cp == 0x2028 || cp == 0x2029) return true;
  const auto* next = std::ranges::upper_bound(kFormatCharacters, cp, {},
                                              [](const auto& range) { return range.first; });
  return next != std::begin(kFormatCharacters) && cp <= std::prev(next)->second;
}

bool isJoiner(char32_t cp) {
  return cp == 0x200C || cp == 0x200D;
}

// Goes through `text` as printable() shows it, into `out`; with no `out` it stops at the first byte
// that would change and returns where it is (npos when none would).
size_t showTo(std::string_view text, std::string* out) {
  // Whether the character before is one beyond ASCII shown as it is: the zero-width joiner and
  // non-joiner stay between two of those, which is where emoji sequences and the scripts that
  // need them (Persian, the Indic ones) put them; between ASCII letters they only disguise a name.
  bool afterShownNonAscii = false;
  for (size_t i = 0; i < text.size();) {
    const size_t plain = skipPlainAscii(text, i, '\x7F', '\x7F');
    if (plain != i) {
      if (out != nullptr) out->append(text.substr(i, plain - i));
      i = plain;
      afterShownNonAscii = false;
      if (i == text.size()) break;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    bool hidden = false;
    bool shownNonAscii = false;
    if (byte < 0x80) {
      hidden = (byte < 0x20 && byte != '\t') || byte == 0x7F;
    } else {
      char32_t cp = 0;
      length = decodeUtf8(text, i, cp);
      if (length == 0) {
        // A stray byte: kept unless a terminal reading it as Latin-1 would take it as C1.
        length = 1;
        hidden = byte <= 0x9F;
      } else if (cp <= 0x9F) {
        hidden = true;
      } else if (isHidden(cp)) {
        char32_t next = 0;
        hidden = !(isJoiner(cp) && afterShownNonAscii && i + length < text.size() &&
                   decodeUtf8(text, i + length, next) != 0 && next > 0x9F && !isHidden(next));
      } else {
        shownNonAscii = true;
      }
    }
    if (hidden) {
      if (out == nullptr) return i;
      out->push_back('?');
      // An escape sequence goes as a whole.
      if (byte == 0x1B) length = escapeEnd(text, i) - i;
    } else if (out != nullptr) {
      out->append(text.substr(i, length));
    }
    afterShownNonAscii = shownNonAscii;
    i += length;
  }
  return std::string_view::npos;
}

}  // namespace

size_t firstUnprintable(std::string_view text) {
  return showTo(text, nullptr);
}

std::string printable(std::string_view text) {
  if (firstUnprintable(text) == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  showTo(text, &out);
  return out;
}

std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && isAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string> split(std::string_view text, std::string_view sep) {
  std::vector<std::string> parts;
  if (sep.empty()) {
    parts.emplace_back(text);
    return parts;
  }
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, pos - start));
    start = pos + sep.size();
  }
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string toLowerUnicode(std::string_view text) {
  locale_t locale = unicodeLocale();
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    size_t len = decodeUtf8(text, i, cp);
    if (len == 0) {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    char32_t lower = cp;
    if (cp < 0x80) {
      if (cp >= 'A' && cp <= 'Z') lower = cp - 'A' + 'a';
    } else if (locale != static_cast<locale_t>(0)) {
      lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), locale));
    }
    appendUtf8(out, lower);
    i += len;
  }
  return out;
}

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out.push_back(kBase64[(v >> 18) & 63]);
    out.push_back(kBase64[(v >> 12) & 63]);
    out.push_back(kBase64[(v >> 6) & 63]);
    out.push_back(kBase64[v & 63]);
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    unsigned v = at(i) << 16;
    out.push_back(kBase64[(v >> 18) & 63]);
    out.push_back(kBase64[(v >> 12) & 63]);
    out += "==";
  } else if (rest == 2) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out.push_back(kBase64[(v >> 18) & 63]);
    out.push_back(kBase64[(v >> 12) & 63]);
    out.push_back(kBase64[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

Result<std::string> base64Decode(std::string_view text) {
  // A marketplace cache holds whole manifests in base64: a table, not a search, per character.
  static constexpr auto kValues = [] {
    std::array<signed char, 256> values{};
    values.fill(-1);
    for (size_t i = 0; i < kBase64.size(); ++i) {
      values[static_cast<unsigned char>(kBase64[i])] = static_cast<signed char>(i);
    }
    return values;
  }();
  auto value = [](char c) -> int { return kValues[static_cast<unsigned char>(c)]; };
  if (text.size() % 4 != 0) return failf("illegal base64 data at input byte {}", text.size());
  // Written in place: a cache holds megabytes of it, and growing the string byte by byte showed.
  std::string out;
  size_t badAt = std::string_view::npos;
  out.resize_and_overwrite(text.size() / 4 * 3, [&](char* data, size_t) {
    size_t length = 0;
    for (size_t i = 0; i < text.size(); i += 4) {
      int v[4];
      int pad = 0;
      for (int k = 0; k < 4; ++k) {
        char c = text[i + static_cast<size_t>(k)];
        bool last = i + 4 == text.size();
        if (c == '=' && last && k >= 2 && (k == 3 || text[i + 3] == '=')) {
          v[k] = 0;
          ++pad;
          continue;
        }
        v[k] = value(c);
        if (v[k] < 0 || pad > 0) {
          badAt = i + static_cast<size_t>(k);
          return length;
        }
      }
      unsigned n = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                   (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
      data[length++] = static_cast<char>((n >> 16) & 0xFF);
      if (pad < 2) data[length++] = static_cast<char>((n >> 8) & 0xFF);
      if (pad < 1) data[length++] = static_cast<char>(n & 0xFF);
    }
    return length;
  });
  if (badAt != std::string_view::npos) return failf("illegal base64 data at input byte {}", badAt);
  return out;
}

size_t scanLeadingInt64(std::string_view text, long long& out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return 0;
  unsigned long long magnitude = 0;
  const unsigned long long limit = negative ? static_cast<unsigned long long>(LLONG_MAX) + 1
                                            : static_cast<unsigned long long>(LLONG_MAX);
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    unsigned digit = static_cast<unsigned>(text[i] - '0');
    if (magnitude > (limit - digit) / 10) return 0;
    magnitude = magnitude * 10 + digit;
  }
  out = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
  return i;
}

bool parseLeadingInt64(std::string_view text, long long& out, bool skipLeadingSpaces) {
  if (skipLeadingSpaces) {
    while (!text.empty() && isAsciiSpace(text.front())) text.remove_prefix(1);
  }
  return scanLeadingInt64(text, out) > 0;
}

}  // namespace oz::core
