#pragma once

// The ports frps listens on itself are no rule's to take: a rule's remote
// port and frps's own ports are checked against each other from both sides.

#include "service/frps_settings.h"
#include "store/records.h"
#include "store/store.h"
#include "util/error.h"

namespace tollgard::service {

// Refuses rule `p` when its remote port is one frps listens on under
// `settings` with the same protocol (a tcp rule on a TCP port, a udp rule on
// a UDP one; http and https rules take no port of their own):
// "代理 %s 不能使用远端端口 %d：服务端设置中 frps 的“<label>”正在使用它",
// with the field remote_port. Disabled rules too, so that enabling one later
// cannot take the port.
util::Result<void> refuseFrpsPort(const FrpsSettings& settings, const store::Proxy& p);

// Refuses `settings` when one of frps's ports under them is the remote port
// of an enabled rule of that protocol:
// "<label> %d 已被启用的代理 %s（客户端 %s）用作远端端口", with the setting's
// key as the field. Only reads; `settings` must be valid.
util::Result<void> refuseRulesOnFrpsPorts(store::Store& st, const FrpsSettings& settings);

}  // namespace tollgard::service
