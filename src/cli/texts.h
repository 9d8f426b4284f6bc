// Every text the command line shows of its own: the name, one-line usage and long description of
// each command, and the usage text of each flag, in the order the commands are defined. Help pages
// and the command tree are both built from this table, so a text is written down exactly once.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace oz::cli {

struct CommandText {
  std::string_view path;  // "install", "market add"
  std::string_view usage;
  std::string_view description;  // empty: the command has none
};

struct FlagText {
  std::string_view command;  // path of the command that owns the flag
  std::string_view name;     // without the leading dashes
  std::string_view usage;
  bool boolean = false;
};

inline constexpr std::string_view kRootName = "oz";
inline constexpr std::string_view kRootUsage = "oz - AI Agent 技能管理工具";

// The commands in definition order (a group is followed by its subcommands).
std::span<const CommandText> commandTexts();
// Names the path on standard error and aborts for a path the table does not know: the tree is
// built from fixed paths, so that can only be a programming error.
const CommandText& commandText(std::string_view path);
// The flags of one command, in definition order.
std::span<const FlagText> flagTexts();

// The root's description around the default download directory of this machine.
std::string getConfigDescription(std::string_view defaultDownloadSkillDir);

// The long description of `config`: the reference of every setting.
std::string_view configReferenceText();

}  // namespace oz::cli
