// Runs a command tree over the process arguments with CLI11 underneath, adding what oz promises on
// top of it: a help/h subcommand on every command with subcommands (`oz help install`), help for a
// leaf whose first argument is "help" or "h", `--` ending the flags anywhere, extra positional
// arguments ignored, and at most one command per level, so `oz uninstall list` removes a skill
// named "list".
#pragma once

#include <string>
#include <vector>

#include "cli/commands.h"
#include "core/error.h"

namespace oz::cli {

// Parses `argv` (the program path first) and runs the chosen command. Help pages and the version
// line are printed here; usage errors (with a hint how to get help) and the action's error are
// returned for the entry to print.
core::Status runCommandLine(const Command& root, const std::vector<std::string>& argv);

}  // namespace oz::cli
