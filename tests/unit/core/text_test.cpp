#include "core/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/json.h"

namespace oz::core {
namespace {

// Every reader of text (the JSON reader and writer, lower-casing for search) takes a sequence as
// valid by this one rule, so a name that one of them keeps the others keep too.
TEST(Utf8, OneRuleForValidSequences) {
  struct Case {
    std::string_view bytes;
    size_t length;  // of the sequence at the start; 0 when invalid
    char32_t codePoint;
  };
  const Case cases[] = {
      {"A", 1, U'A'},
      {"\xC2\x80", 2, 0x80},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xE4\xB8\xAD", 3, U'中'},
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xEE\x80\x80", 3, 0xE000},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xC0\x80", 0, 0},          // overlong NUL
      {"\xC1\xBF", 0, 0},          // overlong two-byte
      {"\xE0\x9F\xBF", 0, 0},      // overlong three-byte
      {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong four-byte
      {"\xED\xA0\x80", 0, 0},      // high surrogate
      {"\xED\xBF\xBF", 0, 0},      // low surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},  // lead byte that never starts a sequence
      {"\x80", 0, 0},              // continuation byte alone
      {"\xE4\xB8", 0, 0},          // truncated at the end
      {"\xE4(\xAD", 0, 0},         // interrupted
      {"\xF0\x90\x80", 0, 0},      // truncated four-byte
  };
  for (const Case& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(decodeUtf8(c.bytes, 0, cp), c.length) << testing::PrintToString(c.bytes);
    if (c.length > 0) {
      EXPECT_EQ(cp, c.codePoint) << testing::PrintToString(c.bytes);
    }
  }
}

TEST(Utf8, ReadersAgreeOnInvalidBytes) {
  // Lower-casing keeps invalid bytes as they are (an overlong "A" never becomes "a") and the JSON
  // reader replaces each of them.
  const std::string replaced = "\xEF\xBF\xBD\xEF\xBF\xBD";
  for (std::string_view bad : {"\xC1\x81", "\xF4\x90"}) {
    EXPECT_EQ(toLowerUnicode(bad), bad);
    EXPECT_EQ(sanitizeUtf8(bad), replaced);
  }
  EXPECT_EQ(toLowerUnicode("\xC3\x84\xED\xA0\x80"), "\xC3\xA4\xED\xA0\x80");
}

// What reaches a terminal from outside text: nothing that moves the cursor, clears, retitles or
// breaks the line; everything else (tab, Chinese, other non-ASCII) as it was.
TEST(Printable, ControlCharactersAndEscapeSequencesBecomeOneMarkEach) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"plain\tname 中文 é", "plain\tname 中文 é"},
      {"a\nInstalled: fake", "a?Installed: fake"},
      {"x\r\x7f\x01y", "x???y"},
      {"\x1b[2Jclear", "?clear"},
      {"\x1b[38;5;196mred\x1b[0m", "?red?"},
      {"\x1b]0;title\a"
       "after",
       "?after"},
      {"\x1b]8;;http://x\x1b\\link", "?link"},
      {"\x1b(Bcharset", "?charset"},
      {"end\x1b", "end?"},
      {"\xc2\x9b"
       "31m c1",
       "?31m c1"},  // CSI as one C1 character
      {"\x9b"
       "stray",
       "?stray"},
      {"\xff\xfe", "\xff\xfe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printable(c.in), c.want) << c.in;
    // The shortcut that skips the copy must agree with the copy.
    EXPECT_EQ(firstUnprintable(c.in) == std::string_view::npos, c.in == c.want) << c.in;
  }
}

// Characters that show nothing of their own yet change what the reader sees: bidirectional controls
// reorder the rest of the line (a name that reads "alpha" but is "ahpla"), line and paragraph
// separators break it, and the other format characters hide text or join names that look alike.
// Each becomes one "?", as C0 and C1 do; letters of any script and emoji stay.
TEST(Printable, DirectionalLineAndFormatCharactersBecomeMarks) {
  struct Case {
    const char* kind;
    std::string_view in, want;
  };
  const Case cases[] = {
      {"bidi embeddings and overrides", "a\u202Ab\u202Bc\u202Cd\u202De\u202Ef", "a?b?c?d?e?f"},
      {"bidi isolates", "\u2066x\u2067y\u2068z\u2069", "?x?y?z?"},
      {"marks", "\u200Eltr\u200Frtl\u061Calm", "?ltr?rtl?alm"},
      {"line separators", "one\u2028two\u2029three", "one?two?three"},
      {"zero width", "a\u200Bb\u2060c\uFEFFd\u2064e\u180Ef\u00ADg", "a?b?c?d?e?f?g"},
      {"deprecated format", "\u206A\u206F", "??"},
      {"annotations", "\uFFF9hidden\uFFFB", "?hidden?"},
      {"tags", "skill\U000E0001\U000E0069\U000E0067\U000E007F", "skill????"},
      {"other planes", "\U0001D173\U0001BCA0\U00013430", "???"},
      {"joiner between ASCII", "al\u200Dpha be\u200Cta", "al?pha be?ta"},
      {"joiner at an end", "\u200D中\u200D", "?中?"},
      {"joiner beside a format character", "中\u200D\u200D中", "中??中"},
      {"C0", "a\nb\rc\x01\x1f", "a?b?c??"},
      {"DEL", "a\x7f", "a?"},
      {"C1", "\u0085next\u009F", "?next?"},
      // A stray byte of 0xA0 or above stays (text in Latin-1 is shown as before); a stray
      // continuation byte that a terminal would read as C1 does not, which also breaks every
      // overlong or cut form of the characters above.
      {"invalid UTF-8", "\xE2\x80 \x80\xAE \xF0\x82\x80\xAE", "\xE2? ?\xAE \xF0??\xAE"},
      {"letters of any script", "中文 é Ñ ß Ω Ж 한국어 עברית العربية हिन्दी", ""},
      {"joiners inside scripts",
       "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645 \u0915\u094D\u200D\u0937", ""},
      {"emoji",
       "\U0001F680 \u2764\uFE0F \U0001F44D\U0001F3FD \U0001F468\u200D\U0001F469\u200D\U0001F467 "
       "\u2764\uFE0F\u200D\U0001F525 \U0001F1EF\U0001F1F5",
       ""},
      {"variation selectors and combining marks", "\u2764\uFE0E e\u0301 \uFE0F", ""},
      {"no-break and other spaces", "a\u00A0b\u2003c\u3000d", ""},
  };
  for (const Case& c : cases) {
    const std::string want(c.want.empty() ? c.in : c.want);
    EXPECT_EQ(printable(c.in), want) << c.kind;
    // The shortcut stops at the first byte the copy changes: where a "?" stands in for it.
    const size_t changed =
        static_cast<size_t>(std::ranges::mismatch(c.in, std::string_view(want)).in1 - c.in.begin());
    EXPECT_EQ(firstUnprintable(c.in), c.in == want ? std::string_view::npos : changed) << c.kind;
  }
}

// The word-at-a-time skip must stop exactly where a byte-by-byte look would, whatever the
// neighbours (a borrow from one byte must not hide or invent another) and wherever the word starts.
TEST(SkipPlainAscii, StopsAtTheFirstByteThatNeedsAttention) {
  const std::string special = std::string("\"\\\x00\x01\x1f\x7f\x80\xc3\xff", 9);
  const std::string plain = " !#0AZ[]az~\x20\x21\x5b\x5d";
  auto reference = [](std::string_view text, size_t i) {
    while (i < text.size()) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return i;
      ++i;
    }
    return i;
  };
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 40, ' ');
    for (char& c : text) {
      c = random() % 6 == 0 ? special[random() % special.size()] : plain[random() % plain.size()];
    }
    const size_t from = text.empty() ? 0 : random() % text.size();
    const size_t stop = core::skipPlainAscii(text, from, '"', '\\');
    const size_t expected = reference(text, from);
    // Within the last seven bytes the caller goes on by itself.
    if (stop < expected) {
      ASSERT_GT(stop + 8, text.size()) << testing::PrintToString(text) << " from " << from;
    } else {
      ASSERT_EQ(stop, expected) << testing::PrintToString(text) << " from " << from;
    }
  }
}

}  // namespace
}  // namespace oz::core
