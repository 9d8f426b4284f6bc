// Shell completion: the scripts `oz completion bash|zsh|fish` prints, and the hidden command they
// call on every Tab, which answers from the command tree and the state files without touching the
// network or parsing anything oz prints for people.
#pragma once

#include <string>
#include <vector>

#include "cli/commands.h"
#include "core/error.h"

namespace oz::cli {

inline constexpr std::string_view kCompleteCommand = "__complete";

// The completion script for `shell`; error "unsupported shell: %s (bash, zsh or fish)".
core::Result<std::string> completionScript(const std::string& shell);

// The candidates for the last of `words` (the command line after "oz", the word being completed
// last, possibly empty) that begin with it, in the order help lists them; names that printable()
// would change are left out.
std::vector<std::string> completeWords(const Command& root, const std::vector<std::string>& words);

}  // namespace oz::cli
