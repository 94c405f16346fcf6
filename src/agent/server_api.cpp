/*
 * Builds the agent's three requests to the server and passes them through one private send, which
 * pairs the HTTP answer with the error text found in its body. Authenticate identifies the client
 * by ID and key in the body, while Config and Report carry a bearer token supplied by the caller.
 * The status is handed back without being judged here.
 */
#include "agent/server_api.h"

#include <sys/utsname.h>
#include <unistd.h>

#include "util/json_reader.h"
#include "version/version.h"

namespace tollgard::agent {
namespace {

std::string hostName() {
  // One zeroed byte is held back, so even a name cut to fit stays terminated.
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string systemName() {
  utsname u{};
  if (::uname(&u) != 0) return "";
  return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

std::string errorMessage(const std::string& body) {
  std::string message;
  util::JsonRecord r;
  r.Text("error", message);
  if (!util::ReadJsonRecord(body, r, util::JsonMembers::kLenient)) return "";
  return message;
}

}  // namespace

util::Result<ServerAnswer> ServerApi::send(HttpRequest req, const std::function<bool()>& cancelled) {
  // A transport error leaves through TRY, so the error text is looked for only in a real answer.
  HttpAnswer answer = TRY(http_.Send(req, cancelled));
  return ServerAnswer{answer.status, answer.body, errorMessage(answer.body)};
}

util::Result<ServerAnswer> ServerApi::Authenticate() {
  shared::ClientAuthRequest in{cfg_.ClientID, cfg_.ClientKey, version::kVersion, hostName(), systemName()};
  HttpRequest req;
  req.method = "POST";
  req.url = cfg_.ServerURL + "/api/client/v1/auth";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = shared::ToJson(in);
  req.limit = cfg_.Timings.requestLimit;
  return send(std::move(req));
}

util::Result<ServerAnswer> ServerApi::Config(const std::string& token, std::int64_t version,
                                             const std::function<bool()>& cancelled) {
  HttpRequest req;
  req.url = cfg_.ServerURL + "/api/client/v1/config?version=" + std::to_string(version);
  req.headers = {{"Authorization", "Bearer " + token}};
  // The server may hold this request for about 16 s, which HttpRequest's default limit of 15 s
  // would cut off.
  req.limit = cfg_.Timings.longPollLimit;
  return send(std::move(req), cancelled);
}

util::Result<ServerAnswer> ServerApi::Report(const std::string& token,
                                             const shared::ClientReportRequest& report,
                                             const std::function<bool()>& cancelled) {
  HttpRequest req;
  req.method = "POST";
  req.url = cfg_.ServerURL + "/api/client/v1/report";
  req.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
  req.body = shared::ToJson(report);
  req.limit = cfg_.Timings.requestLimit;
  return send(std::move(req), cancelled);
}

}  // namespace tollgard::agent
