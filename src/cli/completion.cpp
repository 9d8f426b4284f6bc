#include "cli/completion.h"

#include <fmt/format.h>

#include <algorithm>

#include "agents/deploy.h"
#include "core/text.h"
#include "state/paths.h"
#include "state/registry.h"
#include "state/settings.h"

namespace oz::cli {

namespace {

// A name may hold anything the shell reads as syntax (";", "$(", a space) and bash puts a candidate
// on the line as it is, so each goes in quoted by bash itself (%q). The word typed so far goes to
// oz without the backslashes of such quoting, so that a second Tab goes on where the first
// stopped. zsh's compadd and fish quote what they insert, and are handed the word unquoted too.
constexpr std::string_view kBash = R"(# oz completion for bash
_oz() {
  local IFS=$'\n' candidate
  COMPREPLY=()
  while read -r candidate; do
    printf -v candidate '%q' "$candidate"
    COMPREPLY+=("$candidate")
  done < <(oz __complete -- "${COMP_WORDS[@]:1:COMP_CWORD-1}" "${COMP_WORDS[COMP_CWORD]//\\/}" 2>/dev/null)
}
complete -o default -F _oz oz
)";

constexpr std::string_view kZsh = R"(#compdef oz
# oz completion for zsh
_oz() {
  local -a candidates
  candidates=("${(@f)$(oz __complete -- "${(@)words[2,CURRENT-1]}" "${(Q)words[CURRENT]}" 2>/dev/null)}")
  compadd -a candidates
}
compdef _oz oz
)";

constexpr std::string_view kFish = R"(# oz completion for fish
complete -c oz -f -a '(oz __complete -- (commandline -opc)[2..-1] (commandline -ct | string unescape) 2>/dev/null)'
)";

std::vector<std::string> skillNames() {
  std::vector<std::string> names;
  if (auto registry = state::loadRegistry()) {
    for (const auto& [name, skill] : registry->skills) names.push_back(name);
  }
  return names;
}

enum class Which { All, Enabled, Disabled };

std::vector<std::string> marketplaceNames(Which which) {
  std::vector<std::string> names;
  auto config = state::loadConfig();
  if (!config) return names;
  for (const state::Marketplace& m :
       config->marketplaces.value_or(std::vector<state::Marketplace>{})) {
    if (which == Which::All || m.enabled == (which == Which::Enabled)) names.push_back(m.name);
  }
  return names;
}

// Every agent oz knows or the settings add for enable; only those enabled for disable.
std::vector<std::string> agentNames(bool enabledOnly) {
  auto config = state::loadConfig();
  if (!config) return {};
  if (!enabledOnly) return agents::agentNames(*config);
  std::vector<std::string> names;
  for (const state::AgentConfig& agent : config->agents) names.push_back(agent.name);
  return names;
}

const Flag* findFlag(const Command& command, std::string_view word) {
  if (!word.starts_with("--")) return nullptr;
  word.remove_prefix(2);
  auto it = std::ranges::find(command.flags, word, &Flag::name);
  return it == command.flags.end() ? nullptr : &*it;
}

// The names an argument of the command at `path` ("market enable") takes.
std::vector<std::string> argumentNames(const std::string& path, const std::string& current) {
  if (path == "uninstall" || path == "pin" || path == "update" || path == "outdated" ||
      path == "verify") {
    return skillNames();
  }
  if (path == "market enable") return marketplaceNames(Which::Disabled);
  if (path == "market disable") return marketplaceNames(Which::Enabled);
  if (path == "market remove" || path == "market update") return marketplaceNames(Which::All);
  if (path == "agent enable") return agentNames(false);
  if (path == "agent disable") return agentNames(true);
  if (path == "install" && current.find('@') != std::string::npos) {
    const std::string skill = current.substr(0, current.rfind('@') + 1);
    std::vector<std::string> names;
    for (const std::string& m : marketplaceNames(Which::Enabled)) names.push_back(skill + m);
    return names;
  }
  if (path == "completion") return {"bash", "zsh", "fish"};
  return {};
}

}  // namespace

core::Result<std::string> completionScript(const std::string& shell) {
  if (shell == "bash") return std::string(kBash);
  if (shell == "zsh") return std::string(kZsh);
  if (shell == "fish") return std::string(kFish);
  return core::failf("unsupported shell: {} (bash, zsh or fish)", shell);
}

std::vector<std::string> completeWords(const Command& root, const std::vector<std::string>& words) {
  const std::string current = words.empty() ? "" : words.back();
  const Command* at = &root;
  std::string path;
  bool takesValue = false;
  const Flag* valueOf = nullptr;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& word = words[i];
    valueOf = nullptr;
    if (takesValue) {
      takesValue = false;
      continue;
    }
    if (word.starts_with("-")) {
      const Flag* flag = findFlag(*at, word);
      takesValue = flag != nullptr && !flag->boolean && word.find('=') == std::string::npos;
      if (takesValue) valueOf = flag;
      continue;
    }
    auto sub = std::ranges::find(at->subcommands, word, &Command::name);
    if (sub == at->subcommands.end()) continue;
    at = &*sub;
    path = path.empty() ? sub->name : path + " " + sub->name;
  }

  std::vector<std::string> candidates;
  if (valueOf != nullptr) {
    if (valueOf->name == "marketplace") candidates = marketplaceNames(Which::Enabled);
  } else if (current.starts_with("-")) {
    for (const Flag& flag : at->flags) candidates.push_back("--" + flag.name);
    candidates.push_back("--help");
  } else if (!at->subcommands.empty()) {
    for (const Command& sub : at->subcommands) {
      if (!sub.hidden) candidates.push_back(sub.name);
    }
    candidates.push_back("help");
  } else {
    candidates = argumentNames(path, current);
  }
  // One candidate a line: a name with a line break (or any other control character, which a
  // listing of candidates would send to the terminal) cannot be offered as it is.
  std::erase_if(candidates, [&](const std::string& c) {
    return c.empty() || !c.starts_with(current) || core::firstUnprintable(c) != std::string::npos;
  });
  return candidates;
}

}  // namespace oz::cli
