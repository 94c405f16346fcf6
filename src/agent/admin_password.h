#pragma once

#include <string>

#include "util/error.h"

namespace tollgard::agent {

// The password of frpc's admin API, kept in `stateDir`/frpc-admin-password
// (0600, the folder 0700): drawn at random the first time, then read back, so
// that it holds across restarts of the agent. Fails when the folder or the
// file cannot be made or read.
util::Result<std::string> LoadOrCreateAdminPassword(const std::string& stateDir);

}  // namespace tollgard::agent
