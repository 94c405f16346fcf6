/*
 * Reads the server's answers by binding JSON member names to the fields of a result, then letting
 * ReadJsonRecord fill them in one pass.
 */
#include "shared/agent_read.h"

#include "util/json_reader.h"
#include "util/json_record_fields.h"

namespace tollgard::shared {

util::Result<ClientAuthResponse> ReadClientAuthResponse(std::string_view json) {
  ClientAuthResponse out;
  util::JsonRecord r;
  util::DescribeJsonFields(r, out);
  TRY(util::ReadJsonRecord(json, r, util::JsonMembers::kLenient));
  return out;
}

util::Result<ConfigAnswer> ReadConfigAnswer(std::string_view json) {
  ConfigAnswer out;
  ClientConfigResponse& doc = out.Document;
  // The nested records are bound to fields of `out` and must stay alive until the read below is
  // done.
  util::JsonRecord frp;
  util::DescribeJsonFields(frp, doc.Frp);
  util::JsonRecord client;
  util::DescribeJsonFields(client, doc.Client);
  util::JsonRecord r;
  r.Bool("unchanged", out.Unchanged)
      .Int("version", doc.Version)
      .Record("frp", frp)
      .Record("client", client)
      .List("proxies", doc.Proxies,
            [](util::JsonRecord& e, ProxyConfig& p) { util::DescribeJsonFields(e, p); });
  TRY(util::ReadJsonRecord(json, r, util::JsonMembers::kLenient));
  // Copied only now, because the read fills doc.Version for both kinds of answer.
  out.Version = doc.Version;
  return out;
}

}  // namespace tollgard::shared
