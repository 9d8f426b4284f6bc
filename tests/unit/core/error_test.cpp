#include "core/error.h"

#include <gtest/gtest.h>

#include <string>

namespace oz::core {
namespace {

// An error's line goes to the terminal as one "Error: ..." line: text from a manifest, a path or a
// server can never add a line of its own or move the cursor there, while the format's own line
// breaks stay.
TEST(ErrorMessage, TextFromOutsideIsCleanedAndTheFormatsLineBreaksStay) {
  const std::string forged = "x\nInstallation complete!\n\u2713 \u202Eevil";
  EXPECT_EQ(fmtError("no skills found for plugin {}", forged).message,
            "no skills found for plugin x?Installation complete!?\u2713 ?evil");
  EXPECT_EQ(fmtError("{} in {}\nhint: {}", std::string_view("a\x1b[2J"), "b\u2028c", 7).message,
            "a? in b?c\nhint: 7");
  // Padding counts the cleaned text, as it is shown.
  EXPECT_EQ(fmtError("[{:<4}]", "\r").message, "[?   ]");
  // A report meant to be read line by line keeps its lines, each one cleaned.
  EXPECT_EQ(fmtError("failed:\nOutput: {}", Lines{"remote: a\u202E\nremote: b\x07\n"}).message,
            "failed:\nOutput: remote: a?\nremote: b?\n");
}

// The context is composed like any message; the cause's message was cleaned when it was made, and
// its line breaks are oz's own.
TEST(ErrorMessage, WrapCleansTheContextAndKeepsTheCause) {
  const Error cause{"unknown command: x\nRun 'oz --help' for usage."};
  const Error wrapped = wrap("invalid lock file /tmp/a\n\u2066b", cause);
  EXPECT_EQ(wrapped.message,
            "invalid lock file /tmp/a??b: unknown command: x\nRun 'oz --help' for usage.");
  ASSERT_TRUE(wrapped.cause);
  EXPECT_EQ(wrapped.cause->message, cause.message);
}

}  // namespace
}  // namespace oz::core
