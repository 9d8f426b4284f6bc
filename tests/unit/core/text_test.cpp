#include "core/text.h"

#include <gtest/gtest.h>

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
