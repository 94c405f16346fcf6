/*
 * Connects the store's version raises to Versions for the service's lifetime.
 */
#include "service/service.h"

namespace tollgard::service {

Service::Service(store::Store& st, config::Config& cfg) : Store(st), Cfg(cfg) {
  Store.SetVersionListener([this](std::int64_t id) { Versions.Raised(id); });
}

Service::~Service() {
  StopBackground();
  // The listener captures this, so it must not outlive the service.
  Store.SetVersionListener(nullptr);
}

}  // namespace tollgard::service
