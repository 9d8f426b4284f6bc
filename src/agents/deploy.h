// Deploying installed skills to the coding agents a user runs. The download directory stays the
// one place where oz installs and records; every enabled agent gets a deployment of each installed
// skill in its own skills folder: a symbolic link to the installed directory, or a copy of it.
//
// The registry record lists what oz made (`deployments`), and oz touches only that, and only while
// it is still what oz made: a link pointing at the installed directory, or a copy whose content
// still has the digest it had when oz made it. Anything else standing at a deployment's path (a
// user's own skill, a link elsewhere, a copy edited by hand) is left as it is, with a line saying
// so. Deploying never fails what it follows: the skill is installed either way.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state/registry.h"
#include "state/settings.h"

namespace oz::agents {

inline constexpr std::string_view kLink = "link";
inline constexpr std::string_view kCopy = "copy";

// An agent oz knows without being told: where it reads user-level skills from, the folder whose
// presence says the agent is installed, and how its folder best takes a skill (some agents skip
// linked folders).
struct KnownAgent {
  std::string_view name;
  std::string_view dir;   // as the settings write it, "~/" standing for the home directory
  std::string_view home;  // likewise
  std::string_view mode;
};

std::span<const KnownAgent> knownAgents();
const KnownAgent* findKnownAgent(std::string_view name);

// The folder several agents read besides their own; enabling it together with one of those makes
// that agent list each skill twice.
inline constexpr std::string_view kSharedAgent = "agents";
bool readsSharedFolder(std::string_view name);

// Every known agent's name in table order, then the configured ones the table does not know.
std::vector<std::string> agentNames(const state::Config& config);

// An enabled agent as deployments use it: its skills directory expanded, its mode "link" or
// "copy" (anything but "link" in the settings is taken as "copy").
struct Agent {
  std::string name;
  std::string dir;
  std::string mode;
};
Agent resolveAgent(const state::AgentConfig& configured);
std::vector<Agent> enabledAgents(const state::Config& config);

// Brings the deployments of `skill`, just recorded under `name`, to `agents`: what is missing is
// made, what oz made for `before` (the record `skill` replaces, or the same record: it may be the
// same object; empty for a new skill) is replaced when it no longer matches, anything else is left
// and reported. Deployments to other agents are carried over from `before`. Missing agent folders
// are created (0755).
void deploySkill(const std::string& name, state::Skill& skill, const state::Skill& before,
                 std::span<const Agent> agents);
// The same for every agent the settings enable now.
void deployToEnabledAgents(const std::string& name, state::Skill& skill,
                           const state::Skill& before);
// Records `skill` under `name` in place of the record there, deployed to every enabled agent.
void recordSkill(state::Registry& registry, const std::string& name, state::Skill skill);

// Records under `skill` what oz deployed of it to `agents` without recording it (a run killed
// while deploying): a link to its installed directory, or a copy holding exactly its content.
void adoptDeployments(const std::string& name, state::Skill& skill, std::span<const Agent> agents);

// Removes what oz deployed of `skill` (to `agent` only, when given) and drops those entries; what
// is no longer oz's is left and reported. An entry whose removal fails stays listed.
void undeploySkill(state::Skill& skill, std::string_view agent = {});

enum class DeploymentState { Intact, Missing, Broken, Replaced };
// What stands at a deployment's path now: missing, a link whose installed directory is gone or a
// copy that lost its SKILL.md (broken), or something oz did not make.
DeploymentState inspectDeployment(const state::Deployment& deployment, const state::Skill& skill);

}  // namespace oz::agents
