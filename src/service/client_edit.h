#pragma once

// What the client dialogs check and make: the edit of a client as the save
// checks and tidies it, and new secrets; shared by the dialogs' operations and
// the import of clients.

#include <string>
#include <string_view>

#include "service/dto.h"
#include "store/records.h"
#include "util/error.h"

namespace tollgard::service {

// Writes `in` into `c` (in memory only): the trimmed name, which must pass
// checkClientName, the flags, the allowed ports (normalizeAllowedPorts) and
// bandwidth limit (normalizeBandwidthLimit) in their stored forms, the limit
// (never negative) and the trimmed remark. On a refusal `c` is unchanged.
util::Result<void> applyClientEdit(store::Client& c, const ClientInput& in);

// A new client secret: "sk_" and 48 random hex digits.
std::string NewClientSecret();
// The four characters shown to admins in place of the secret.
std::string SecretHint(std::string_view secret);

}  // namespace tollgard::service
