/*
 * Writes the agent protocol's records as JSON by handing each one to WriteJsonRecord. The
 * overloads differ only in the option that says how empty members are treated.
 */
#include "shared/agent.h"

#include "util/json_fields.h"

namespace tollgard::shared {

void WriteJson(util::JsonWriter& w, const FrpServerInfo& v) {
  util::WriteJsonRecord(w, v);
}

void WriteJson(util::JsonWriter& w, const ClientInfo& v) {
  util::WriteJsonRecord(w, v);
}

void WriteJson(util::JsonWriter& w, const ProxyConfig& v) {
  // The option names the first member that may be omitted, so field order matters: a LocalPort of
  // 0 is still written, a RemotePort of 0 is not.
  util::WriteJsonRecord(w, v, util::JsonOmitEmptyFrom<&ProxyConfig::RemotePort>());
}

void WriteJson(util::JsonWriter& w, const ClientConfigResponse& v) {
  util::WriteJsonRecord(w, v, util::JsonNullWhenEmpty<&ClientConfigResponse::Proxies>());
}

void WriteJson(util::JsonWriter& w, const ClientAuthRequest& v) {
  util::WriteJsonRecord(w, v, util::JsonOmitEmptyFrom<&ClientAuthRequest::AgentVersion>());
}

void WriteJson(util::JsonWriter& w, const ClientAuthResponse& v) {
  util::WriteJsonRecord(w, v);
}

void WriteJson(util::JsonWriter& w, const ProxyStatus& v) {
  util::WriteJsonRecord(w, v, util::JsonOmitEmptyFrom<&ProxyStatus::Error>());
}

void WriteJson(util::JsonWriter& w, const ClientReportRequest& v) {
  util::WriteJsonRecord(w, v, util::JsonOmitEmptyFrom<&ClientReportRequest::Proxies>());
}

}  // namespace tollgard::shared
