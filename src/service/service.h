#pragma once

#include <shared_mutex>

#include "config/config.h"
#include "service/runtime.h"
#include "store/store.h"
#include "util/error.h"

namespace tollgard::service {

using util::Result;

// The management domain: rules for clients, secrets, proxy rules and the agent
// configuration document, and the management of frps (settings, rendering,
// applying, synchronisation). One per process. Holds references to the one
// Store and Config; `mu` guards only `runtime`.
class Service {
 public:
  Service(store::Store& st, config::Config& cfg) : Store(st), Cfg(cfg) {}

  // ---- clients, secrets, admins, proxy rules, agent document ----
  // (clients.cpp, proxies.cpp, dto.cpp, auth.cpp, client_config.cpp)

  // ---- frps settings, rendering, applying, synchronisation ----
  // (settings.cpp, render.cpp, apply.cpp, sync.cpp)

  store::Store& Store;
  config::Config& Cfg;

 private:
  mutable std::shared_mutex mu;
  FrpsRuntime runtime;
};

}  // namespace tollgard::service
