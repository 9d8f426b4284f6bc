// The command tree of oz: the commands with their flags and texts, and the action of every
// leaf, which checks the arguments the user must give and then calls the command's operation.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace oz::cli {

// What an action sees of its command line: the positional arguments and the flags by name.
struct Invocation {
  std::vector<std::string> args;
  std::map<std::string, std::string, std::less<>> strings;
  std::map<std::string, bool, std::less<>> booleans;
  std::set<std::string, std::less<>> given;  // the flags that appeared on the command line

  std::string arg(size_t index) const;            // empty when not given
  std::string flag(std::string_view name) const;  // empty when not given
  bool isSet(std::string_view name) const;        // a boolean flag
};

using Action = std::function<core::Status(const Invocation&)>;

struct Flag {
  std::string name;  // without the leading dashes
  std::string usage;
  bool boolean = false;
};

struct Command {
  std::string name;
  std::string usage;        // one line, shown in command lists
  std::string description;  // the long help
  std::string version;      // the root's only
  std::vector<Flag> flags;
  std::vector<Command> subcommands;
  Action action;        // none: the command shows its help when run
  bool hidden = false;  // for scripts, not people: left out of help, suggestions and completion
};

// The top-level commands in definition order.
std::vector<Command> getCommands();
// The root command `oz` holding getCommands(); its description names this machine's default
// download directory.
Command getRootCommand();

}  // namespace oz::cli
