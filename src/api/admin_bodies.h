#pragma once

#include "service/dto.h"
#include "util/json_reader.h"

namespace tollgard::api {

// The members of the admin API's client and proxy bodies, for the strict reader.
void describe(util::JsonRecord& r, service::ClientInput& in);
void describe(util::JsonRecord& r, service::ProxyInput& in);

}  // namespace tollgard::api
