#pragma once

// frpc's own admin API (its webServer section): reload and proxy states.

#include <string_view>
#include <vector>

#include "agent/http_client.h"
#include "shared/agent.h"
#include "shared/frpc_toml.h"
#include "util/error.h"

namespace tollgard::agent {

// GET /api/reload with Basic auth: frpc re-reads its file and adds or removes
// proxies. Fails for any status but 200 ("frpc 重载失败: <status> <body>"),
// and with kind unavailable when frpc's admin API cannot be reached.
util::Result<void> ReloadFrpc(HttpClient& http, const shared::FrpcWebServer& web);

// GET /api/status with Basic auth, read by ReadFrpcStatus.
util::Result<std::vector<shared::ProxyStatus>> FrpcStatus(HttpClient& http, const shared::FrpcWebServer& web);

// frpc's status answer, an object of proxy types each holding a list of
// proxies ({"tcp":[{"name":"web","status":"running","err":"",...}]}), as the
// report's entries in the answer's order: name, status, and err as error.
util::Result<std::vector<shared::ProxyStatus>> ReadFrpcStatus(std::string_view json);

// A port on 127.0.0.1 that the system just handed out and released, for
// frpc's admin API.
util::Result<int> FreeLoopbackPort();

}  // namespace tollgard::agent
