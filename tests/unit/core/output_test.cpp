#include "core/output.h"

#include <gtest/gtest.h>

#include <string>

namespace oz::core {
namespace {

// Clean texts go out as the caller's own bytes and dirty ones as their cleaned copy, each honouring
// the format's width (in columns: a Chinese character takes two); numbers are left alone.
TEST(PrintTo, ShowsEachTextArgumentCleanedAndPadded) {
  fmt::memory_buffer out;
  const std::string dirty = "a\nb";
  printTo(out, "{:<5}|{:>4}|{}|{}\n", "名字", dirty, std::string_view("\x1b[2Jx"), 42);
  EXPECT_EQ(fmt::to_string(out), "名字 | a?b|?x|42\n");
}

}  // namespace
}  // namespace oz::core
