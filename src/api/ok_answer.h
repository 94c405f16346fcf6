#pragma once

#include "api/respond.h"

namespace tollgard::api {

// 200 {"ok":true}: the answer of the routes that only confirm.
inline Response writeOK() {
  util::JsonWriter w;
  w.BeginObject();
  w.Member("ok", true);
  w.EndObject();
  return writeJSON(200, w);
}

}  // namespace tollgard::api
