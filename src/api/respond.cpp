/*
 * Builds the JSON answers of the API's handlers. Success and error bodies alike end in
 * writeJSONText, which sets status, content type and body in one place. Errors pass from
 * writeError through writeErr, so each has the same {"error": ...} shape.
 */
#include "api/respond.h"

namespace tollgard::api {

Response writeJSON(unsigned status, util::JsonWriter& value) {
  return writeJSONText(status, value.Finish());
}

Response writeJSONText(unsigned status, std::string body) {
  Response res;
  res.status = status;
  res.headers.Set("Content-Type", "application/json; charset=utf-8");
  res.body = std::move(body);
  return res;
}

Response writeErr(unsigned status, std::string_view message, std::string_view field) {
  util::JsonWriter w;
  w.BeginObject();
  w.Member("error", message);
  if (!field.empty()) w.Member("field", field);
  w.EndObject();
  return writeJSON(status, w);
}

unsigned StatusFor(const util::Error& error) {
  switch (error.kind()) {
    case util::ErrorKind::kInvalid:
      return 400;
    case util::ErrorKind::kUnauthorized:
      return 401;
    case util::ErrorKind::kForbidden:
      return 403;
    case util::ErrorKind::kNotFound:
      return 404;
    case util::ErrorKind::kConflict:
      return 409;
    case util::ErrorKind::kUnavailable:
      return 503;
    case util::ErrorKind::kThrottled:
      return 429;
    // With no default label, a compiler can warn about a kind added without a case; at run time
    // such a kind would also reach the 500 below.
    case util::ErrorKind::kInternal:
      break;
  }
  return 500;
}

Response writeError(const util::Error& error) {
  return writeErr(StatusFor(error), error.message(), error.field());
}

// With `refused` 400, a conflict answers 400 instead of 409, while a throttled error still answers
// 429 through the other overload.
Response writeError(const util::Error& error, unsigned refused) {
  switch (error.kind()) {
    case util::ErrorKind::kInvalid:
    case util::ErrorKind::kNotFound:
    case util::ErrorKind::kConflict:
      return writeErr(refused, error.message(), error.field());
    default:
      return writeError(error);
  }
}

}  // namespace tollgard::api
