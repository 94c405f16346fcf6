#pragma once

// The agent's side of the protocol: the server's answers read from JSON.
// Members the records do not name are skipped, so that a newer server can
// add some; a member of the wrong type fails the read.

#include <cstdint>

#include "shared/agent.h"
#include "util/error.h"

namespace tollgard::shared {

// What GET /api/client/v1/config answers with status 200: the document, or
// {"unchanged": true, "version": N} when nothing changed while it waited.
struct ConfigAnswer {
  bool Unchanged = false;
  std::int64_t Version = 0;  // the client's version: the document's, or the unchanged one's
  ClientConfigResponse Document;
};

util::Result<ClientAuthResponse> ReadClientAuthResponse(std::string_view json);
util::Result<ConfigAnswer> ReadConfigAnswer(std::string_view json);

}  // namespace tollgard::shared
