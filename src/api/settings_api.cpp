// The admin API for frps's settings: view, preview, save and download of
// frps's configuration file.
#include <string>
#include <utility>

#include "api/respond.h"
#include "api/runtime_json.h"
#include "api/settings_api.h"
#include "http/decode.h"
#include "service/frps_settings.h"

namespace tollgard::api {
namespace {

constexpr std::string_view kTokenKey = "frps.token";
constexpr std::string_view kDashboardPasswordKey = "frps.dashboard_password";

// The last four bytes of a token longer than four bytes; "" otherwise.
std::string tokenHint(const std::string& token) {
  return token.size() > 4 ? token.substr(token.size() - 4) : "";
}

}  // namespace

asio::awaitable<Response> SettingsApi::Get(Request&, const AdminCaller&) {
  auto settings = svc_.GetFrpsSettings();
  if (!settings) co_return writeError(settings.error(), 500);
  // The two secrets never leave the server in the settings object.
  std::string token = std::exchange((*settings)[std::string(kTokenKey)], "");
  std::string dashboardPassword = std::exchange((*settings)[std::string(kDashboardPasswordKey)], "");

  util::JsonWriter w;
  w.BeginObject();
  w.Member("config_path", cfg_.FrpsConfigPath);
  w.Member("dashboard_password_set", !dashboardPassword.empty());
  w.Member("public_addr", cfg_.PublicAddr);
  w.Key("runtime");
  writeRuntime(w, svc_.FrpsRuntime(), svc_.FrpsConfigStale());
  w.Key("settings");
  w.BeginObject();
  for (const auto& [key, value] : *settings) w.Member(key, value);
  w.EndObject();
  w.Member("token_hint", tokenHint(token));
  w.Member("token_set", !token.empty());
  w.EndObject();
  co_return writeJSON(200, w);
}

asio::awaitable<Response> SettingsApi::Preview(Request& req, const AdminCaller&) {
  service::FrpsSettings input;
  if (!decodeJSON(req, input)) co_return writeErr(400, "请求格式错误");
  auto settings = svc_.MergedFrpsSettings(input);
  if (!settings) co_return writeError(settings.error());
  auto text = svc_.RenderFrpsTOML(*settings);
  if (!text) co_return writeError(text.error(), 400);
  if (auto free = svc_.FrpsPortsFree(*settings); !free) co_return writeError(free.error(), 400);
  util::JsonWriter w;
  w.BeginObject();
  w.Member("content", *text);
  w.EndObject();
  co_return writeJSON(200, w);
}

asio::awaitable<Response> SettingsApi::Save(Request& req, const AdminCaller&) {
  service::FrpsSettings input;
  if (!decodeJSON(req, input)) co_return writeErr(400, "请求格式错误");
  // frps's verification and restart block for a while: never on an I/O thread.
  service::FrpsSaveOutcome saved = co_await saveLane_.Compute([&] { return svc_.SaveFrpsSettings(input); });

  util::JsonWriter w;
  w.BeginObject();
  if (saved.result) {
    w.Member("content", saved.content);
    w.Member("ok", true);
  } else {
    w.Member("content", saved.content);
    w.Member("error", saved.result.error().message());
    if (!saved.result.error().field().empty()) w.Member("field", saved.result.error().field());
    w.Member("saved", false);
  }
  w.EndObject();
  co_return writeJSON(saved.result ? 200 : 500, w);
}

asio::awaitable<Response> SettingsApi::Download(Request&, const AdminCaller&) {
  auto settings = svc_.GetFrpsSettings();
  if (!settings) co_return writeError(settings.error(), 500);
  auto text = svc_.RenderFrpsTOML(*settings);
  if (!text) co_return writeError(text.error(), 500);
  Response res;
  res.headers.Set("Content-Type", "application/octet-stream");
  res.headers.Set("Content-Disposition", "attachment; filename=\"frps.toml\"");
  // It holds frps's token and dashboard password: no cache keeps a copy.
  res.headers.Set("Cache-Control", "no-store");
  res.body = std::move(*text);
  co_return res;
}

}  // namespace tollgard::api
