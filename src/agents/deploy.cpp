#include "agents/deploy.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include "core/copy.h"
#include "core/digest.h"
#include "core/files.h"
#include "core/output.h"
#include "state/paths.h"

namespace oz::agents {

using core::Status;

namespace {

// Where each agent documents its user-level skills folder; they move now and then, which is why
// the settings can override any of them.
constexpr std::array kKnownAgents{
    KnownAgent{"agents", "~/.agents/skills", "~/.agents", kLink},
    KnownAgent{"claude", "~/.claude/skills", "~/.claude", kLink},
    KnownAgent{"cursor", "~/.cursor/skills", "~/.cursor", kCopy},
    KnownAgent{"kiro", "~/.kiro/skills", "~/.kiro", kCopy},
    KnownAgent{"roo", "~/.roo/skills", "~/.roo", kLink},
    KnownAgent{"cline", "~/.cline/skills", "~/.cline", kCopy},
    KnownAgent{"codex", "~/.codex/skills", "~/.codex", kLink},
    KnownAgent{"gemini", "~/.gemini/skills", "~/.gemini", kLink},
    KnownAgent{"copilot", "~/.copilot/skills", "~/.copilot", kCopy},
    KnownAgent{"opencode", "~/.config/opencode/skills", "~/.config/opencode", kCopy},
};

bool linksTo(const std::string& path, const std::string& installedDir) {
  auto target = core::readLink(path);
  return target && core::cleanPath(*target) == core::cleanPath(installedDir);
}

// The digest of a plain directory at `path`; empty for anything else, or when it cannot be read.
std::string digestOfCopy(const std::string& path) {
  if (!core::isDirectoryNoFollow(path)) return "";
  auto digest = core::directoryDigest(path);
  return digest ? *digest : "";
}

// A copy oz made: it still has the digest recorded when it was made, or, made by a run killed
// before it could record it, exactly the content of the installed skill.
bool copyIsIntact(const state::Deployment& deployment, const state::Skill& skill) {
  const std::string held = digestOfCopy(deployment.path);
  return !held.empty() && (held == deployment.digest || held == skill.digest);
}

// Whether what stands at the deployment's path is still what oz made there for `skill`.
bool isOzs(const state::Deployment& deployment, const state::Skill& skill) {
  if (deployment.mode == kLink) return linksTo(deployment.path, skill.path);
  return copyIsIntact(deployment, skill);
}

void warn(std::string_view agent, const core::Error& error) {
  core::print("  ⚠ {}: {}\n", agent, error.message);
}

// Makes the deployment at `path` afresh, replacing whatever stands there: built beside it first,
// so the agent never reads half a skill.
core::Result<state::Deployment> make(const Agent& agent, const std::string& name,
                                     const std::string& path, const state::Skill& skill) {
  // A link to nothing, or a copy of nothing, would only look deployed.
  if (skill.path.empty() || !core::isDirectory(skill.path)) {
    return core::failf("installed directory {} is missing", skill.path);
  }
  auto staging = core::TempDir::createIn(agent.dir, "." + name + ".oz-", 0755);
  if (!staging) return core::fail(staging.error());
  state::Deployment made{.agent = agent.name, .path = path, .mode = agent.mode};
  std::string staged = staging->path();
  if (agent.mode == kLink) {
    staged = core::joinPath(staging->path(), name);
    if (::symlink(skill.path.c_str(), staged.c_str()) != 0) {
      return core::fail(core::osError("symlink", staged, errno));
    }
  } else {
    if (Status s = core::copyDirRecursive(skill.path, staged); !s) {
      return core::fail(core::wrap("failed to copy skill files", s.error()));
    }
    auto digest = core::directoryDigest(staged);
    if (!digest) return core::fail(digest.error());
    made.digest = std::move(*digest);
  }
  if (Status s = core::replaceEntry(staged, path); !s) return core::fail(s.error());
  return made;
}

// Removes one deployment if it is still oz's; false when it has to stay listed (its removal
// failed).
bool remove(const state::Deployment& deployment, const state::Skill& skill) {
  if (!core::entryExists(deployment.path)) return true;
  if (!isOzs(deployment, skill)) {
    core::print("  ⚠ {}: {} is no longer what oz made; left as it is\n", deployment.agent,
                deployment.path);
    return true;
  }
  if (Status s = core::removeAll(deployment.path); !s) {
    warn(deployment.agent, s.error());
    return false;
  }
  core::print("Removed from {}: {}\n", deployment.agent, deployment.path);
  return true;
}

const state::Deployment* deploymentTo(const state::Skill& skill, std::string_view agent) {
  auto it = std::ranges::find(skill.deployments, agent, &state::Deployment::agent);
  return it == skill.deployments.end() ? nullptr : &*it;
}

// The deployment of `skill` to `agent` after this run, if there is one.
std::optional<state::Deployment> deployOne(const Agent& agent, const std::string& name,
                                           const state::Skill& skill, const state::Skill& before) {
  const std::string path = core::joinPath(agent.dir, name);
  const state::Deployment* old = deploymentTo(before, agent.name);
  // The agent's folder moved since: what oz made in the old one goes.
  if (old != nullptr && old->path != path) {
    if (!remove(*old, before)) return *old;
    old = nullptr;
  }
  if (Status s = core::makeDirs(agent.dir, 0755); !s) {
    warn(agent.name, s.error());
    return std::nullopt;
  }
  const bool ours = old != nullptr && core::entryExists(path) && isOzs(*old, before);
  if (agent.mode == kLink && linksTo(path, skill.path)) {
    return state::Deployment{.agent = agent.name, .path = path, .mode = agent.mode};
  }
  if (ours && agent.mode == kCopy && old->mode == kCopy && old->digest == skill.digest) {
    return *old;
  }
  if (core::entryExists(path) && !ours) {
    // A run killed while deploying leaves copies it never recorded. One that holds exactly an
    // installed skill (this one, or the one it replaces) can only be oz's: it is taken back and
    // kept in step from here.
    const std::string held = digestOfCopy(path);
    const bool isSkill = !held.empty() && held == skill.digest;
    if (isSkill && agent.mode == kCopy) {
      return state::Deployment{
          .agent = agent.name, .path = path, .mode = agent.mode, .digest = held};
    }
    if (!isSkill && (held.empty() || held != before.digest)) {
      core::print("  ⚠ {}: {} exists and is not managed by oz; left as it is\n", agent.name, path);
      return std::nullopt;
    }
  }
  auto made = make(agent, name, path, skill);
  if (!made) {
    warn(agent.name, made.error());
    // What oz made before may still stand there, and is still its own to remove later.
    if (ours && core::entryExists(path)) return *old;
    return std::nullopt;
  }
  core::print("  → Deployed to {}: {}\n", agent.name, path);
  return *made;
}

}  // namespace

std::span<const KnownAgent> knownAgents() {
  return kKnownAgents;
}

const KnownAgent* findKnownAgent(std::string_view name) {
  auto it = std::ranges::find(kKnownAgents, name, &KnownAgent::name);
  return it == kKnownAgents.end() ? nullptr : &*it;
}

bool readsSharedFolder(std::string_view name) {
  return name == "codex" || name == "gemini" || name == "copilot";
}

std::vector<std::string> agentNames(const state::Config& config) {
  std::vector<std::string> names;
  for (const KnownAgent& agent : kKnownAgents) names.emplace_back(agent.name);
  for (const state::AgentConfig& agent : config.agents) {
    if (std::ranges::find(names, agent.name) == names.end()) names.push_back(agent.name);
  }
  return names;
}

Agent resolveAgent(const state::AgentConfig& configured) {
  return Agent{.name = configured.name,
               .dir = state::expandPath(configured.dir),
               .mode = std::string(configured.mode == kLink ? kLink : kCopy)};
}

std::vector<Agent> enabledAgents(const state::Config& config) {
  std::vector<Agent> agents;
  for (const state::AgentConfig& configured : config.agents) {
    agents.push_back(resolveAgent(configured));
  }
  return agents;
}

void deploySkill(const std::string& name, state::Skill& skill, const state::Skill& before,
                 std::span<const Agent> agents) {
  std::vector<state::Deployment> deployments;
  for (const state::Deployment& d : before.deployments) {
    if (std::ranges::find(agents, d.agent, &Agent::name) == agents.end()) deployments.push_back(d);
  }
  for (const Agent& agent : agents) {
    if (auto d = deployOne(agent, name, skill, before)) deployments.push_back(std::move(*d));
  }
  skill.deployments = std::move(deployments);
}

void deployToEnabledAgents(const std::string& name, state::Skill& skill,
                           const state::Skill& before) {
  std::vector<Agent> agents;
  if (auto config = state::loadConfig()) {
    agents = enabledAgents(*config);
  } else if (!before.deployments.empty()) {
    // Settings oz cannot read are reported by the commands that need them; here they matter only
    // to a skill that agents already have.
    core::print("  ⚠ {} not deployed to agents: {}\n", name, config.error().message);
  }
  deploySkill(name, skill, before, agents);
}

void recordSkill(state::Registry& registry, const std::string& name, state::Skill skill) {
  state::Skill& entry = registry.skills[name];
  deployToEnabledAgents(name, skill, entry);
  entry = std::move(skill);
}

void adoptDeployments(const std::string& name, state::Skill& skill, std::span<const Agent> agents) {
  for (const Agent& agent : agents) {
    if (deploymentTo(skill, agent.name) != nullptr) continue;
    const std::string path = core::joinPath(agent.dir, name);
    if (!core::entryExists(path)) continue;
    if (linksTo(path, skill.path)) {
      skill.deployments.push_back({.agent = agent.name, .path = path, .mode = std::string(kLink)});
    } else if (const std::string held = digestOfCopy(path); !held.empty() && held == skill.digest) {
      skill.deployments.push_back(
          {.agent = agent.name, .path = path, .mode = std::string(kCopy), .digest = held});
    }
  }
}

void undeploySkill(state::Skill& skill, std::string_view agent) {
  std::erase_if(skill.deployments, [&](const state::Deployment& d) {
    return (agent.empty() || d.agent == agent) && remove(d, skill);
  });
}

DeploymentState inspectDeployment(const state::Deployment& deployment, const state::Skill& skill) {
  if (!core::entryExists(deployment.path)) return DeploymentState::Missing;
  if (deployment.mode == kLink) {
    if (!linksTo(deployment.path, skill.path)) return DeploymentState::Replaced;
    return core::isDirectory(deployment.path) ? DeploymentState::Intact : DeploymentState::Broken;
  }
  if (copyIsIntact(deployment, skill)) return DeploymentState::Intact;
  if (core::isDirectoryNoFollow(deployment.path) &&
      !core::fileExists(core::joinPath(deployment.path, "SKILL.md"))) {
    return DeploymentState::Broken;
  }
  return DeploymentState::Replaced;
}

}  // namespace oz::agents
