/*
 * Joins the command line to the operations behind it. The parser fills an Invocation, dispatch
 * calls the action of the chosen command with it, and the action turns words and flags into a call
 * to another module whose Status goes back unchanged. The tree is assembled at the bottom:
 * command() pairs an action with the texts and flags found under its path, getCommands() fixes the
 * order, and getRootCommand() adds the program's name, version and description. Flag names are
 * plain strings on both sides, so a name read in an action has to match the one in the flag table.
 */
#include "cli/commands.h"

#include <algorithm>
#include <charconv>

#include "agents/agent_commands.h"
#include "agents/deploy.h"
#include "authoring/publish.h"
#include "authoring/scaffold.h"
#include "authoring/validate.h"
#include "cli/completion.h"
#include "cli/texts.h"
#include "core/build_info.h"
#include "install/dispatch.h"
#include "lifecycle/auto_update.h"
#include "lifecycle/doctor.h"
#include "lifecycle/manage.h"
#include "lifecycle/skill_lock.h"
#include "lifecycle/update.h"
#include "marketplace/market_commands.h"
#include "marketplace/search.h"
#include "state/config_command.h"
#include "state/paths.h"

namespace oz::cli {

using core::Status;

// Reading past the end gives an empty string, so an action can ask for an optional argument
// without checking the count. A missing argument and an explicit "" look the same here.
std::string Invocation::arg(size_t index) const {
  return index < args.size() ? args[index] : std::string();
}

// The parser creates an entry for every string flag of the command, so a flag that was not typed
// is normally found with an empty value. Where `--name ""` must differ from no flag, look in
// `given` instead.
std::string Invocation::flag(std::string_view name) const {
  auto it = strings.find(name);
  return it == strings.end() ? std::string() : it->second;
}

// A name the command does not declare reads as false, so a misspelled name in an action goes
// unnoticed.
bool Invocation::isSet(std::string_view name) const {
  auto it = booleans.find(name);
  return it != booleans.end() && it->second;
}

namespace {

// --- Actions: one per command, the argument checks and then the one call. ---

constexpr std::string_view kSkillNameRequired = "技能名称不能为空";
constexpr std::string_view kMarketplaceNameRequired = "市场名称不能为空";

Status initAction(const Invocation& in) {
  if (in.arg(0).empty()) return core::failf("{}", kSkillNameRequired);
  return authoring::initSkill(in.arg(0), in.flag("dir"));
}

// All five values are strings, so a swapped pair is easily missed by the compiler; keep them in
// the order publishSkills takes them.
Status publishAction(const Invocation& in) {
  if (in.arg(0).empty()) return core::failf("仓库地址不能为空");
  return authoring::publishSkills(in.arg(0), in.flag("dir"), in.flag("source"), in.flag("ref"),
                                  in.flag("marketplace-dir"));
}

Status installAction(const Invocation& in) {
  // Tested through `given`, not the value: `--lock ""` must reach the error about an empty path
  // below instead of turning into an ordinary install.
  if (in.given.contains("lock")) {
    if (!in.arg(0).empty() || !in.flag("skill").empty() || !in.flag("version").empty()) {
      return core::failf(
          "--lock installs what the lock names; give no skill, repository or version");
    }
    if (in.flag("lock").empty()) return core::failf("锁文件路径不能为空");
    return lifecycle::restoreFromLock(in.flag("lock"), in.flag("target"), in.isSet("force"));
  }
  if (in.isSet("force")) return core::failf("--force is used with --lock only");
  // No check of its own: an empty argument without --skill is the installer's to report.
  // A path names a directory even where it would read as skill@marketplace.
  install::InstallArg parsed = install::isLocalPath(in.arg(0))
                                   ? install::InstallArg{.repoURL = in.arg(0)}
                                   : install::parseInstallArg(in.arg(0));
  // --skill wins over a name carried by the argument, while the marketplace passed below still
  // comes from the argument.
  std::string skill = in.flag("skill").empty() ? parsed.skillName : in.flag("skill");
  return install::installSkills(parsed.repoURL, skill, in.flag("target"), in.flag("version"),
                                parsed.marketplace, /*versionIsRef=*/true);
}

// --jobs N: a whole number of 1 or more; the default when not given.
core::Result<int> checkJobs(const Invocation& in) {
  // Both a missing flag and `--jobs ""` give the default.
  const std::string text = in.flag("jobs");
  if (text.empty()) return lifecycle::kDefaultCheckJobs;
  int jobs = 0;
  const bool digits = std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), jobs);
  // Each condition stops a different input: "4x" parses as 4 but leaves `end` at the "x",
  // "99999999999" sets `ec` because it does not fit an int, and "0" parses cleanly but is below 1.
  if (!digits || ec != std::errc() || end != text.data() + text.size() || jobs < 1) {
    return core::failf("invalid value for --jobs: {} (a whole number of 1 or more is expected)",
                       text);
  }
  return jobs;
}

// The job count is checked before any mode is chosen, so a bad --jobs fails in all of them.
Status updateAction(const Invocation& in) {
  auto jobs = checkJobs(in);
  if (!jobs) return core::fail(jobs.error());
  // A dry run is the same call that `outdated` makes, except that --force is passed on here.
  if (in.isSet("dry-run")) {
    if (in.isSet("auto")) return core::failf("--dry-run and --auto do not go together");
    return lifecycle::outdatedSkills(in.arg(0), in.isSet("force"), in.isSet("exit-code"),
                                     in.isSet("json"), *jobs);
  }
  // Silently ignored, they would let a script believe it had asked a question.
  if (in.isSet("exit-code")) return core::failf("--exit-code goes with --dry-run");
  if (in.isSet("json")) return core::failf("--json goes with --dry-run");
  if (in.isSet("auto")) return lifecycle::autoUpdateSkills(in.arg(0), in.isSet("force"), *jobs);
  return lifecycle::updateSkills(in.arg(0), in.isSet("force"), *jobs);
}

// Passes false for the force parameter, which `update --dry-run` fills from its flag.
Status outdatedAction(const Invocation& in) {
  auto jobs = checkJobs(in);
  if (!jobs) return core::fail(jobs.error());
  return lifecycle::outdatedSkills(in.arg(0), false, in.isSet("exit-code"), in.isSet("json"),
                                   *jobs);
}

Status lockAction(const Invocation& in) {
  return lifecycle::lockSkills(in.flag("output"));
}

Status verifyAction(const Invocation& in) {
  return lifecycle::verifySkills(in.arg(0), in.isSet("json"));
}

Status searchAction(const Invocation& in) {
  return marketplace::searchSkills(in.arg(0), in.flag("tag"), in.flag("marketplace"),
                                   in.isSet("json"));
}

Status listAction(const Invocation& in) {
  return in.isSet("json") ? lifecycle::listSkillsJson() : lifecycle::listSkills();
}

Status uninstallAction(const Invocation& in) {
  if (in.arg(0).empty()) return core::failf("{}", kSkillNameRequired);
  return lifecycle::uninstallSkill(in.arg(0));
}

Status pinAction(const Invocation& in) {
  if (in.arg(0).empty()) return core::failf("{}", kSkillNameRequired);
  return lifecycle::pinSkill(in.arg(0), in.arg(1), in.isSet("unpin"));
}

Status doctorAction(const Invocation&) {
  return lifecycle::doctorCheck();
}

Status marketAddAction(const Invocation& in) {
  if (in.arg(0).empty()) return core::failf("市场源地址不能为空");
  // Keeps two cases apart: without --name the optional stays empty, while `--name ""` hands over
  // an empty string that was given on purpose.
  std::optional<std::string> name;
  if (in.given.contains("name")) name = in.flag("name");
  return marketplace::addMarketplace(in.arg(0), name);
}

Status marketUpdateAction(const Invocation& in) {
  return marketplace::updateMarketplaces(in.arg(0));
}

Status marketListAction(const Invocation& in) {
  return in.isSet("json") ? marketplace::listMarketplacesJson() : marketplace::listMarketplaces();
}

Status marketEnableAction(const Invocation& in) {
  if (in.arg(0).empty()) return core::failf("{}", kMarketplaceNameRequired);
  return marketplace::setMarketplaceEnabled(in.arg(0), true);
}

Status marketDisableAction(const Invocation& in) {
  if (in.arg(0).empty()) return core::failf("{}", kMarketplaceNameRequired);
  return marketplace::setMarketplaceEnabled(in.arg(0), false);
}

Status marketRemoveAction(const Invocation& in) {
  if (in.arg(0).empty()) return core::failf("{}", kMarketplaceNameRequired);
  return marketplace::removeMarketplace(in.arg(0));
}

constexpr std::string_view kAgentNameRequired = "Agent 名称不能为空";

Status agentListAction(const Invocation& in) {
  return agents::listAgents(in.isSet("json"));
}

Status agentEnableAction(const Invocation& in) {
  if (in.arg(0).empty()) return core::failf("{}", kAgentNameRequired);
  if (in.isSet("copy") && in.isSet("link")) return core::failf("--copy 与 --link 不能同时使用");
  // Stays empty when neither flag is given, which leaves the choice to enableAgent. The check
  // above ensures that at most one of the assignments below runs.
  std::string mode;
  if (in.isSet("copy")) mode = agents::kCopy;
  if (in.isSet("link")) mode = agents::kLink;
  return agents::enableAgent(in.arg(0), in.flag("dir"), mode);
}

Status agentDisableAction(const Invocation& in) {
  if (in.arg(0).empty()) return core::failf("{}", kAgentNameRequired);
  return agents::disableAgent(in.arg(0));
}

// Without a path the current directory is validated, and validateSkill then ignores --skill, since
// a skill name counts only together with a repository address.
Status validateAction(const Invocation& in) {
  return authoring::validateSkill(in.arg(0).empty() ? "." : in.arg(0), in.flag("skill"));
}

Status configGetAction(const Invocation& in) {
  return state::getConfig(in.arg(0));
}

Status configSetAction(const Invocation& in) {
  return state::setConfig(in.arg(0), in.arg(1));
}

Status configListAction(const Invocation&) {
  return state::listConfig();
}

Status completionAction(const Invocation& in) {
  auto script = completionScript(in.arg(0));
  if (!script) return core::fail(script.error());
  // Printed without an added line break, as the scripts already end in one.
  fmt::print("{}", *script);
  return {};
}

Status completeAction(const Invocation& in) {
  // The words arrive as the arguments after "--", which the parser never interprets, the last
  // being the one to complete. The temporary root may be gone once the loop runs, because the
  // returned words are strings of their own.
  for (const std::string& word : completeWords(getRootCommand(), in.args)) {
    fmt::print("{}\n", word);
  }
  // Finding no candidates is still a success; the shell just gets no lines.
  return {};
}

Status configResetAction(const Invocation&) {
  return state::resetConfig();
}

// A command with its texts and flags from the table.
Command command(std::string_view path, Action action, std::vector<Command> subcommands = {}) {
  const CommandText& text = commandText(path);
  Command c;
  // The name is the last word of the path: "market add" has its space at 6, so the name starts at
  // 7. For "init" rfind gives npos, and npos + 1 wraps to 0, which keeps the whole path.
  c.name = std::string(path.substr(path.rfind(' ') + 1));
  c.usage = text.usage;
  c.description = text.description;
  for (const FlagText& flag : flagTexts()) {
    // Compares the whole path, so flags of "market list" do not end up on "list".
    if (flag.command == path)
      c.flags.push_back({std::string(flag.name), std::string(flag.usage), flag.boolean});
  }
  c.subcommands = std::move(subcommands);
  // A nullptr becomes an empty function, which marks the command as a group: the parser then shows
  // its help instead of running it.
  c.action = std::move(action);
  return c;
}

}  // namespace

// Help and completion list the commands in the order they are added here.
std::vector<Command> getCommands() {
  std::vector<Command> commands;
  commands.push_back(command("init", initAction));
  commands.push_back(command("publish", publishAction));
  commands.push_back(command("install", installAction));
  commands.push_back(command("update", updateAction));
  commands.push_back(command("outdated", outdatedAction));
  commands.push_back(command("search", searchAction));
  commands.push_back(command("list", listAction));
  commands.push_back(command("uninstall", uninstallAction));
  commands.push_back(command("pin", pinAction));
  commands.push_back(command("doctor", doctorAction));
  // Subcommands are given with their full path because that is the key to their texts and flags;
  // command() cuts the name down to the last word.
  commands.push_back(command(
      "market", nullptr,
      {command("market add", marketAddAction), command("market list", marketListAction),
       command("market enable", marketEnableAction), command("market disable", marketDisableAction),
       command("market remove", marketRemoveAction),
       command("market update", marketUpdateAction)}));
  commands.push_back(
      command("agent", nullptr,
              {command("agent list", agentListAction), command("agent enable", agentEnableAction),
               command("agent disable", agentDisableAction)}));
  commands.push_back(command("lock", lockAction));
  commands.push_back(command("verify", verifyAction));
  commands.push_back(command("validate", validateAction));
  commands.push_back(command(
      "config", nullptr,
      {command("config get", configGetAction), command("config set", configSetAction),
       command("config list", configListAction), command("config reset", configResetAction)}));
  commands.push_back(command("completion", completionAction));
  // Built by hand, so it has no texts or flags. Being hidden also matters to dispatch, which would
  // otherwise take a first word "help" as a request for this command's own help.
  Command complete;
  complete.name = kCompleteCommand;
  complete.action = completeAction;
  complete.hidden = true;
  commands.push_back(std::move(complete));
  return commands;
}

// The root gets no action, so plain `oz` prints the help. The parser keeps pointers into this
// tree, so the caller must keep the returned value alive for the whole run.
Command getRootCommand() {
  Command root;
  root.name = kRootName;
  root.usage = kRootUsage;
  root.description = getConfigDescription(state::GetDefaultDownloadSkillDir());
  root.version = core::kVersion;
  root.subcommands = getCommands();
  return root;
}

}  // namespace oz::cli
