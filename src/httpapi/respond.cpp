/*
 * Packs JSON text into a Response; error answers are built as an object and go through writeJSON
 * too, so both kinds share one content type.
 */
#include "httpapi/respond.h"

namespace tollgard::httpapi {

Response writeJSON(unsigned status, util::JsonWriter& value) {
  Response res;
  res.status = status;
  res.headers.Set("Content-Type", "application/json; charset=utf-8");
  res.body = value.Finish();
  return res;
}

Response writeErr(unsigned status, std::string_view message) {
  util::JsonWriter w;
  w.BeginObject();
  w.Member("error", message);
  w.EndObject();
  return writeJSON(status, w);
}

}  // namespace tollgard::httpapi
