#pragma once

#include "service/runtime.h"
#include "util/json_writer.h"

namespace tollgard::api {

// The frps runtime snapshot as one JSON object, members in field order:
// reachable, version, client_counts, proxy_counts, cur_conns,
// total_traffic_in, total_traffic_out, last_sync, last_error; then
// frps_config_stale, whether frps's file in place points its plug-in
// elsewhere (Service::FrpsConfigStale).
void writeRuntime(util::JsonWriter& w, const service::FrpsRuntime& r, bool configStale);

}  // namespace tollgard::api
