/*
 * Joins two stores: the settings, which say which agents are enabled and where their folders are,
 * and the registry, which records what was deployed to them. Enabling saves the settings entry
 * first and then deploys each installed skill; disabling works the other way round, so an
 * interrupted run can be finished by repeating the command. Changes are made inside callbacks
 * given to updateConfig and updateRegistry, and a failed Status from one ends the command. Trouble
 * with a single skill's deployment is printed by the deploy functions and does not fail the
 * command. Listing and the doctor lines only read both stores.
 */
#include "agents/agent_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "agents/deploy.h"
#include "core/files.h"
#include "core/interrupt.h"
#include "core/json.h"
#include "core/names.h"
#include "core/output.h"
#include "state/paths.h"

namespace oz::agents {

using core::Status;
using state::AgentConfig;
using state::Config;

namespace {

// Yields the end iterator when the name is absent, so callers compare with the end of the same
// vector. The vector is taken by mutable reference because enabling writes through the result.
auto findConfigured(std::vector<AgentConfig>& agents, std::string_view name) {
  return std::ranges::find(agents, name, &AgentConfig::name);
}

// Counts records, not what is on disk, and does not ask whether the agent is in the settings.
// Leftovers of an agent no longer configured are therefore still found.
size_t deployedTo(const state::Registry& registry, std::string_view agent) {
  size_t count = 0;
  for (const auto& [name, skill] : registry.skills) {
    count += static_cast<size_t>(
        std::ranges::count(skill.deployments, agent, &state::Deployment::agent));
  }
  return count;
}

std::string knownNames() {
  std::string names;
  for (const KnownAgent& agent : knownAgents()) {
    if (!names.empty()) names += ", ";
    names += agent.name;
  }
  return names;
}

// The agents that would list each skill twice once `enabled` is on, given the agents `config`
// enables: those that read the shared folder besides their own, while it is enabled too.
std::vector<std::string> listedTwice(const Config& config, std::string_view enabled) {
  // The dereference holds because the table has an entry named by kSharedAgent; renaming one means
  // renaming the other.
  const KnownAgent& shared = *findKnownAgent(kSharedAgent);
  auto sharedEntry = std::ranges::find(config.agents, kSharedAgent, &AgentConfig::name);
  // Moved elsewhere, the shared folder is no longer the one those agents read.
  if (sharedEntry == config.agents.end() ||
      state::expandPath(sharedEntry->dir) != state::expandPath(shared.dir)) {
    return {};
  }
  // With codex and gemini configured, enabling the shared agent names both, enabling codex names
  // codex alone, and enabling claude names none.
  std::vector<std::string> twice;
  for (const AgentConfig& agent : config.agents) {
    if (readsSharedFolder(agent.name) && (enabled == kSharedAgent || enabled == agent.name)) {
      twice.push_back(agent.name);
    }
  }
  return twice;
}

}  // namespace

Status listAgents(bool json) {
  auto config = state::loadConfig();
  if (!config) return core::fail(config.error());
  auto registry = state::loadRegistry();
  if (!registry) return core::fail(registry.error());

  struct Row {
    std::string name, dir, state;
  };
  std::vector<Row> rows;
  core::JsonValue list = core::JsonValue::makeArray();
  for (const std::string& name : agentNames(*config)) {
    const KnownAgent* known = findKnownAgent(name);
    auto configured = findConfigured(config->agents, name);
    const bool enabled = configured != config->agents.end();
    // A name that is not configured can only have come from the table, so `known` is not null when
    // its folder is used here.
    Row row{.name = name, .dir = enabled ? configured->dir : std::string(known->dir), .state = ""};
    // An agent the table does not know is taken to live in the folder above its skills.
    const std::string home = known != nullptr ? state::expandPath(known->home)
                                              : core::dirName(state::expandPath(row.dir));
    const bool detected = core::isDirectory(home);
    // The resolved mode is shown rather than the raw setting: anything but "link" appears as
    // "copy", which is how it is deployed.
    const std::string mode = enabled ? resolveAgent(*configured).mode : "";
    const size_t deployed = deployedTo(*registry, name);
    if (json) {
      core::JsonValue item = core::JsonValue::makeObject();
      item.add("name", core::JsonValue::makeString(row.name));
      item.add("dir", core::JsonValue::makeString(row.dir));
      item.add("detected", core::JsonValue::makeBool(detected));
      item.add("enabled", core::JsonValue::makeBool(enabled));
      item.add("mode", core::JsonValue::makeString(mode));
      item.add("deployed", core::JsonValue::makeInt(static_cast<int64_t>(deployed)));
      list.push(std::move(item));
      continue;
    }
    if (detected) row.state += "  detected";
    if (enabled) row.state += fmt::format("  enabled ({})", mode);
    // A disabled agent with records left still shows its count, the sign that disabling it again
    // has something to clean up.
    if (enabled || deployed > 0) row.state += fmt::format("  {} skills deployed", deployed);
    rows.push_back(std::move(row));
  }
  if (json) {
    core::printJsonDocument(list);
    return {};
  }
  size_t nameWidth = 0;
  size_t dirWidth = 0;
  for (const Row& row : rows) {
    nameWidth = std::max(nameWidth, row.name.size());
    dirWidth = std::max(dirWidth, row.dir.size());
  }
  core::print("Agents:\n{}\n", std::string(60, '-'));
  for (const Row& row : rows) {
    std::string line =
        fmt::format("  {:<{}}  {:<{}}{}", row.name, nameWidth, row.dir, dirWidth, row.state);
    // The folder column is padded, so a row without any state would end in spaces.
    line.erase(line.find_last_not_of(' ') + 1);
    core::print("{}\n", line);
  }
  return {};
}

Status enableAgent(const std::string& name, const std::string& dir, const std::string& mode) {
  // The name becomes a settings entry that every later run reads, and a completion candidate.
  if (Status s = core::checkAgentName(name); !s) return s;
  core::print("Enabling agent: {}\n", name);
  std::string givenDir = dir;
  if (!dir.empty()) {
    // A relative folder in the settings would mean another one from every other directory.
    if (const std::string expanded = state::expandPath(dir); !expanded.starts_with('/')) {
      // Only a path that is still relative after expansion is rewritten: "skills" given in /work
      // is stored as /work/skills, while one that expands to an absolute path is stored as typed.
      auto cwd = core::currentDir();
      if (!cwd) return core::fail(cwd.error());
      givenDir = core::joinPath(*cwd, expanded);
    }
    const std::string expanded = state::expandPath(givenDir);
    // A folder that does not exist yet is accepted, since it is created further down. Checking
    // here, before updateConfig, leaves the settings untouched on failure.
    if (core::entryExists(expanded) && !core::isDirectory(expanded)) {
      return core::failf("{} is not a directory", dir);
    }
  }

  AgentConfig entry;
  std::vector<std::string> twice;
  auto saved = state::updateConfig([&](Config& config) -> Status {
    const KnownAgent* known = findKnownAgent(name);
    auto existing = findConfigured(config.agents, name);
    const bool configured = existing != config.agents.end();
    if (known == nullptr && !configured && dir.empty()) {
      return core::failf("unknown agent '{}'; known agents: {}", name, knownNames());
    }
    // Starting from the recorded entry keeps whatever the call leaves out: enabling a configured
    // kiro again with only a mode changes the mode and keeps its folder.
    if (configured) entry = *existing;
    entry.name = name;
    if (!givenDir.empty()) {
      entry.dir = givenDir;
    } else if (!configured) {
      // `known` cannot be null here: an unknown, unconfigured name without a folder was turned
      // away above.
      entry.dir = known->dir;
    }
    if (!mode.empty()) {
      entry.mode = mode;
    } else if (!configured) {
      entry.mode = known != nullptr ? known->mode : kCopy;
    }
    if (Status s = core::makeDirs(state::expandPath(entry.dir), 0755); !s) return s;
    if (configured) {
      *existing = entry;
    } else {
      config.agents.push_back(entry);
    }
    // This has to follow the change to the list, because the check reads the shared folder's entry
    // and location from it.
    twice = listedTwice(config, name);
    return {};
  });
  if (!saved) return saved;
  for (const std::string& agent : twice) {
    core::print("  ⚠ {} also reads {}; its skills would be listed twice\n", agent,
                findKnownAgent(kSharedAgent)->dir);
  }

  const Agent agent = resolveAgent(entry);
  size_t deployed = 0;
  auto done = state::updateRegistry([&](state::Registry& registry) -> Status {
    for (auto& [skillName, skill] : registry.skills) {
      // Ctrl-C stops between skills and saves nothing: the copies made so far hold exactly their
      // skills, and the next enable takes them back. One skill's deployment runs to its end.
      if (Status s = core::checkInterrupted(); !s) return s;
      core::HoldInterrupts deploying;
      // The same record serves as new and old state. That works because deploySkill collects the
      // new deployments separately and assigns them last; those of other agents are carried over.
      deploySkill(skillName, skill, skill, std::span(&agent, 1));
    }
    // Counting the records afterwards leaves out skills that were skipped, such as one whose place
    // is taken by a user's own folder.
    deployed = deployedTo(registry, name);
    return {};
  });
  if (!done) return done;
  core::print("✓ Enabled agent {} ({}): {} skills deployed to {}\n", name, agent.mode, deployed,
              entry.dir);
  return {};
}

Status disableAgent(const std::string& name) {
  core::print("Disabling agent: {}\n", name);
  auto config = state::loadConfig();
  if (!config) return core::fail(config.error());
  auto registry = state::loadRegistry();
  if (!registry) return core::fail(registry.error());
  // Deployments left behind by an entry removed from the settings by hand can still be cleaned
  // up this way.
  if (findConfigured(config->agents, name) == config->agents.end() &&
      deployedTo(*registry, name) == 0) {
    return core::failf("agent '{}' is not enabled", name);
  }
  // Deployments go first: should that stop half way, the agent is still enabled and a second
  // disable finishes the job.
  std::vector<Agent> agent;
  if (auto configured = findConfigured(config->agents, name); configured != config->agents.end()) {
    agent.push_back(resolveAgent(*configured));
  }
  auto undeployed = state::updateRegistry([&](state::Registry& current) -> Status {
    for (auto& [skillName, skill] : current.skills) {
      // Adopting comes first because undeploySkill walks only the records; copies left by a killed
      // run would otherwise stay behind. An entry whose removal fails stays recorded, and that
      // record alone lets a later disable through the check above.
      adoptDeployments(skillName, skill, agent);
      undeploySkill(skill, name);
    }
    return {};
  });
  if (!undeployed) return undeployed;
  auto removed = state::updateConfig([&](Config& current) -> Status {
    std::erase_if(current.agents, [&](const AgentConfig& a) { return a.name == name; });
    return {};
  });
  if (!removed) return removed;
  core::print("✓ Disabled agent {}\n", name);
  return {};
}

// An agent gets either its one ✓ line or only its problems: of five deployments with one missing,
// the four intact ones go unmentioned. An enabled agent with no deployments reports ✓ with 0.
std::vector<std::string> agentDoctorLines(const Config& config, const state::Registry& registry) {
  std::vector<std::string> lines;
  for (const AgentConfig& agent : config.agents) {
    size_t intact = 0;
    std::vector<std::string> problems;
    for (const auto& [skillName, skill] : registry.skills) {
      for (const state::Deployment& d : skill.deployments) {
        if (d.agent != agent.name) continue;
        switch (inspectDeployment(d, skill)) {
          case DeploymentState::Intact:
            ++intact;
            break;
          case DeploymentState::Missing:
            problems.push_back(fmt::format("✗ Agent {}: {} missing", agent.name, d.path));
            break;
          case DeploymentState::Broken:
            problems.push_back(fmt::format("✗ Agent {}: {} broken", agent.name, d.path));
            break;
          case DeploymentState::Replaced:
            problems.push_back(fmt::format("✗ Agent {}: {} replaced by something oz did not make",
                                           agent.name, d.path));
            break;
        }
      }
    }
    if (problems.empty()) {
      lines.push_back(fmt::format("✓ Agent {}: {} skills deployed", agent.name, intact));
    } else {
      lines.insert(lines.end(), problems.begin(), problems.end());
    }
  }
  return lines;
}

}  // namespace oz::agents
