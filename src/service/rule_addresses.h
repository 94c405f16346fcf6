#pragma once

// What a rule takes at frps, which no other rule may take too.

#include "store/records.h"
#include "store/store.h"
#include "util/error.h"

namespace tollgard::service {

// Refuses rule `p` when another stored rule (any id but p.ID, enabled or not,
// of any client) already takes what it would take at frps:
// - tcp, udp: its remote port among the rules of its type —
//   "远端端口 %d 已被代理 %s 使用";
// - https: each custom domain among the https rules; http: each custom domain
//   with a location in common among the http rules, where no locations means
//   the location "" — "自定义域名 %s 已被代理 %s 使用", or
//   "自定义域名 %s 路径 %s 已被代理 %s 使用" for a shared location that is not "".
// Domains compare ignoring ASCII case, locations exactly. The name is the other
// rule's. Only reads; call it in the transaction that writes `p`.
util::Result<void> refuseTakenAddresses(store::Store& st, const store::Proxy& p);

}  // namespace tollgard::service
