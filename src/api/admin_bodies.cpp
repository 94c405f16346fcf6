/*
 * Both describe overloads hand over to one generic helper, which works from the input's type.
 */
#include "api/admin_bodies.h"

#include "util/json_record_fields.h"

namespace tollgard::api {

void describe(util::JsonRecord& r, service::ClientInput& in) {
  util::DescribeJsonFields(r, in);
}

void describe(util::JsonRecord& r, service::ProxyInput& in) {
  util::DescribeJsonFields(r, in);
}

}  // namespace tollgard::api
