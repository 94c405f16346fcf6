#pragma once

// The admin listener's API routes, as the tests walk them.

#include <vector>

namespace tollgard::api::testing {

struct Route {
  const char* method;
  const char* path;
};

// Every admin route but login; each needs a session.
inline const std::vector<Route> kAdminRoutes = {
    {"POST", "/api/admin/logout"},
    {"GET", "/api/admin/me"},
    {"POST", "/api/admin/password"},
    {"GET", "/api/admin/overview"},
    {"GET", "/api/admin/runtime"},
    {"GET", "/api/admin/clients"},
    {"POST", "/api/admin/clients"},
    {"PUT", "/api/admin/clients/1"},
    {"DELETE", "/api/admin/clients/1"},
    {"POST", "/api/admin/clients/1/reset-secret"},
    {"POST", "/api/admin/clients/1/reconnect"},
    {"GET", "/api/admin/clients/1/frpc-config"},
    {"GET", "/api/admin/proxies"},
    {"POST", "/api/admin/proxies"},
    {"PUT", "/api/admin/proxies/1"},
    {"DELETE", "/api/admin/proxies/1"},
    {"POST", "/api/admin/proxies/1/toggle"},
    {"GET", "/api/admin/export"},
    {"POST", "/api/admin/import/preview"},
    {"POST", "/api/admin/import"},
    {"GET", "/api/admin/traffic"},
    {"GET", "/api/admin/logs"},
    {"GET", "/api/admin/settings/frps"},
    {"POST", "/api/admin/settings/frps"},
    {"POST", "/api/admin/settings/frps/preview"},
    {"GET", "/api/admin/settings/frps/download"},
    {"GET", "/api/admin/webhooks"},
    {"POST", "/api/admin/webhooks"},
    {"PUT", "/api/admin/webhooks/1"},
    {"DELETE", "/api/admin/webhooks/1"},
    {"POST", "/api/admin/webhooks/1/test"},
};

// The routes that need no admin session.
inline const std::vector<Route> kPublicRoutes = {
    {"POST", "/api/admin/login"},
    {"GET", "/api/admin/setup"},   // whether the first admin's setup is open
    {"POST", "/api/admin/setup"},  // the one-time token, or a browser on this host
    {"POST", "/api/client/v1/auth"},
    {"GET", "/api/client/v1/config"},
    {"POST", "/api/client/v1/report"},
    {"GET", "/metrics"},  // open to this host; elsewhere metrics_token
};

}  // namespace tollgard::api::testing
