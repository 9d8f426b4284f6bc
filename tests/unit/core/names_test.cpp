#include "core/names.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace oz::core {
namespace {

TEST(Names, LettersAndDigitsOfAnyScriptDotUnderscoreAndHyphen) {
  for (std::string_view name :
       {"pdf", "PDF-tools_2", "v1.2", "a.", "a-", "_private", "9lives", "café", "e\u0301t\u00e9",
        "\u00aa\u00b5\u00ba", "\u00df\u00ff", "\u0434\u043e\u043a", "\u6587\u6863", "\u3005",
        "\u0939\u093f\u0928\u094d\u0926\u0940", "\u0627\u0644\u0639\u0631\u0628\u064a\u0629",
        "\u0663\u0664", "\U00010400", "\U00020000"}) {
    EXPECT_TRUE(isValidName(name)) << name;
  }
}

TEST(Names, EverythingAShellOrATerminalReadsIsRefused) {
  for (std::string_view name : {
           "",
           ".",
           "..",
           ".git",
           ".hidden",
           "-rf",
           "--help",
           "a/b",
           "a\\b",
           "p;touch${IFS}PWNC",
           "q$(touch PWNQ)",
           "`id`",
           "two words",
           "tab\there",
           "new\nline",
           "a'b",
           "a\"b",
           "a*",
           "a?",
           "a[1]",
           "a{b}",
           "~user",
           "a=b",
           "a@b",
           "a:b",
           "a,b",
           "a!",
           "a#",
           "a%",
           "a&b",
           "a|b",
           "a<b",
           "a>b",
           "a+b",
           "a^b",
           "a\x7f",
           "a\x1b[31m",
           "\xc2\x85",
           "a\u00a0b",  // DEL, an escape, NEL, no-break space
           "a\u00adb",
           "a\u200bb",
           "a\u200db",
           "a\u202eb",
           "a\u2066b",
           "a\u2028b",
           "a\ufeffb",
           "a\u3000b",
           "a\u037e",
           "a\uff1b",
           "a\u061b",
           "a\u2212b",
           "a\u00d7b",  // ; in disguise
           "a\u2026",
           "\u00bf",
           "\U0001F600",
           "\U000E0041",
           "\ue000",
           "\uffff",
           "\U0001FFFE",
           "a\xff",
           "a\xc3",
           "\xed\xa0\x80",
           "\xc0\xae",  // not UTF-8: stray, cut, surrogate, overlong
       }) {
    EXPECT_FALSE(isValidName(name)) << printable(name);
  }
}

TEST(Names, TheRefusalShowsTheNameCleaned) {
  EXPECT_TRUE(checkSkillName("pdf"));
  EXPECT_TRUE(checkAgentName("claude"));
  EXPECT_EQ(checkSkillName("p;touch${IFS}PWNC").error().message,
            "invalid skill name 'p;touch${IFS}PWNC'");
  EXPECT_EQ(checkSkillName("a\x1b]0;title\x07z\n").error().message, "invalid skill name 'a?z?'");
  EXPECT_EQ(checkAgentName("x\ry").error().message, "invalid agent name 'x?y'");
}

}  // namespace
}  // namespace oz::core
