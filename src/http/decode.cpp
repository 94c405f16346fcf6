/*
 * Hands the request body to the JSON readers, strictly for records, along with the message that
 * tells them the body was cut off.
 */
#include "http/decode.h"

namespace tollgard::http {
namespace {

std::string_view CutOffMessage(const Request& req) {
  return req.body_truncated ? kBodyTooLarge : "";
}

}  // namespace

util::Result<void> decodeJSON(const Request& req, util::JsonRecord& target) {
  return util::ReadJsonRecord(req.body, target, util::JsonMembers::kStrict, CutOffMessage(req));
}

util::Result<void> decodeJSON(const Request& req, std::map<std::string, std::string>& target) {
  return util::ReadJsonTextMap(req.body, target, CutOffMessage(req));
}

}  // namespace tollgard::http
