/*
 * Renders help pages from hand-filled structures and compares the whole text, so spacing and
 * section order are fixed too.
 */
#include "cli/help.h"

#include <gtest/gtest.h>

namespace oz::cli {
namespace {

// Descriptions start two spaces after the longest label: help, h has 7 characters, so init is
// padded to 9. Description lines are indented by three on top of their own indent, and blank ones
// stay empty.
TEST(Help, RootPageLaysOutEverySection) {
  HelpPage page;
  page.fullName = "oz";
  page.usage = "oz - tool";
  page.usageLine = "oz [global options] command";
  page.version = "1.2";
  page.description = "first\n  - bullet\n\nlast";
  page.commands = {{"init", "make one"}, {"help, h", "show help"}};
  page.options = {{"--help, -h", "show help"}, {"--version, -v", "print the version"}};
  page.root = true;
  EXPECT_EQ(renderHelp(page),
            "NAME:\n   oz - oz - tool\n\n"
            "USAGE:\n   oz [global options] command\n\n"
            "VERSION:\n   1.2\n\n"
            "DESCRIPTION:\n   first\n     - bullet\n\n   last\n\n"
            "COMMANDS:\n   init     make one\n   help, h  show help\n\n"
            "GLOBAL OPTIONS:\n   --help, -h     show help\n   --version, -v  print the version\n");
}

// An empty version, description or command list drops its heading too, and without root the
// options are not called global.
TEST(Help, CommandPageLeavesOutWhatItLacks) {
  HelpPage page;
  page.fullName = "oz market remove";
  page.usage = "remove";
  page.usageLine = "oz market remove [command options] [arguments...]";
  page.options = {{"--help, -h", "show help"}};
  EXPECT_EQ(renderHelp(page),
            "NAME:\n   oz market remove - remove\n\n"
            "USAGE:\n   oz market remove [command options] [arguments...]\n\n"
            "OPTIONS:\n   --help, -h  show help\n");
}

}  // namespace
}  // namespace oz::cli
