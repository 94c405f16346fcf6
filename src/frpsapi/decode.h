#pragma once

#include <string_view>
#include <vector>

#include "frpsapi/records.h"
#include "util/error.h"

namespace tollgard::frpsapi {

// Decoders of the dashboard's answers. Each reads one JSON value (white space
// around it allowed, nothing else). Missing members keep their zero values,
// unknown members are ignored and null leaves a member zero; a member of the
// wrong JSON type, or a number that is not a 64-bit integer where one is
// expected, is an error naming the member.
util::Result<ServerInfo> decodeServerInfo(std::string_view body);
// The answer is an array of client objects (null: no clients).
util::Result<std::vector<ClientInfo>> decodeClients(std::string_view body);
// The answer is an object whose `proxies` member is an array of proxy objects.
// Of a proxy's conf only transport.bandwidthLimit and bandwidthLimitMode are
// read; a conf or transport that is not an object (null aside) is an error.
util::Result<std::vector<ProxyInfo>> decodeProxies(std::string_view body);

}  // namespace tollgard::frpsapi
