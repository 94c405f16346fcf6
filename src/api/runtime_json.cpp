/*
 * Writes one snapshot as a complete object into the caller's writer, so it can stand alone or as a
 * member's value. The stale flag comes separately, since the snapshot is not its source.
 */
#include "api/runtime_json.h"

namespace tollgard::api {

void writeRuntime(util::JsonWriter& w, const service::FrpsRuntime& r, bool configStale) {
  w.BeginObject();
  w.Member("reachable", r.Reachable);
  w.Member("version", r.Version);
  w.Member("client_counts", r.ClientCounts);
  w.Member("proxy_counts", r.ProxyCounts);
  w.Member("cur_conns", r.CurConns);
  w.Member("total_traffic_in", r.TotalTrafficIn);
  w.Member("total_traffic_out", r.TotalTrafficOut);
  w.Member("last_sync", r.LastSync);
  w.Member("last_error", r.LastError);
  w.Member("frps_config_stale", configStale);
  w.EndObject();
}

}  // namespace tollgard::api
