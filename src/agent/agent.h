#pragma once

#include <stop_token>

#include "agent/agent_config.h"

namespace tollgard::agent {

// Runs the agent until `stop` is requested (status 0) or tollgard-web says
// the client was deleted (status 1): authenticates, long-polls the client's
// configuration document, keeps frpc running with it and reports on it. On
// the way out frpc is stopped first. Fails at once (status 1, logged) when
// the state folder cannot be prepared.
int RunAgent(const AgentConfig& cfg, std::stop_token stop);

}  // namespace tollgard::agent
