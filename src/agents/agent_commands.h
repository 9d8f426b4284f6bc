// oz agent list/enable/disable, and what doctor says of the enabled agents.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "state/registry.h"
#include "state/settings.h"

namespace oz::agents {

// Every known or configured agent, one line each: name, skills directory, whether the agent is
// installed here ("detected"), whether it is enabled and how, and how many skills oz deployed
// there.
core::Status listAgents(bool json = false);

// Records the agent in the settings and deploys every installed skill to it now. `dir` adds an
// agent the table does not know, or moves a known one; `mode` is "link", "copy" or empty (the
// agent's recorded mode, else the table's, else "copy").
// Errors: "invalid agent name '%s'" (core::isValidName); "unknown agent '%s'; known agents: ..."
// for a name neither known nor configured without `dir`; "%s is not a directory" for a `dir` that
// is something else; nothing is written then.
core::Status enableAgent(const std::string& name, const std::string& dir, const std::string& mode);

// Removes what oz deployed to the agent, its entries from every record and its settings entry.
// Error: "agent '%s' is not enabled".
core::Status disableAgent(const std::string& name);

// Doctor's lines for each enabled agent: "✓ Agent %s: %d skills deployed", or one
// "✗ Agent %s: %s %s" (name, path, what is wrong) per deployment that is not intact.
std::vector<std::string> agentDoctorLines(const state::Config& config,
                                          const state::Registry& registry);

}  // namespace oz::agents
