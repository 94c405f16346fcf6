/*
 * Seeds, reads and merges the frps settings, held as a map from key to text. EnsureSettings fills
 * missing keys in the store, and GetFrpsSettings lays the stored values over the defaults,
 * returning keys from the defaults table only. MergedFrpsSettings puts an input on top of that and
 * checks the log path, but stores nothing itself. FrpsDashboardURL reads the same settings to find
 * the port.
 */
#include "service/frps_settings.h"
#include "service/service.h"
#include "util/crypto.h"
#include "util/path.h"
#include "util/text.h"

namespace tollgard::service {
namespace {

bool absentOrEmpty(const FrpsSettings& settings, const std::string& key) {
  auto it = settings.find(key);
  return it == settings.end() || it->second.empty();
}

}  // namespace

// Input keys outside frpsSettingKeys are ignored, and keys missing from the input keep their
// value. A blank value that is present does overwrite, except for the two secrets.
void mergeFrpsSettings(FrpsSettings& stored, const FrpsSettings& input) {
  for (std::string_view key : frpsSettingKeys) {
    auto it = input.find(std::string(key));
    if (it == input.end()) continue;
    std::string_view value = util::TrimSpace(it->second);
    // An empty secret means "keep the stored one": the console never sees it.
    if ((key == "frps.token" || key == "frps.dashboard_password") && value.empty()) continue;
    stored[std::string(key)] = std::string(value);
  }
}

std::string orZero(std::string_view text) {
  std::string_view trimmed = util::TrimSpace(text);
  return trimmed.empty() ? std::string("0") : std::string(trimmed);
}

Result<FrpsSecretsGenerated> Service::EnsureSettings() {
  // Read and fill in one transaction: two processes starting on one database
  // cannot both generate a secret.
  return Store.Transaction([&]() -> Result<FrpsSecretsGenerated> {
    FrpsSettings stored = TRY(Store.GetSettings());
    FrpsSettings additions;
    for (const auto& [key, value] : frpsSettingDefaults) {
      if (stored.contains(std::string(key))) continue;
      additions[std::string(key)] =
          key == "frps.log_file" ? util::JoinPath(Cfg.DataDir, "frps.log") : std::string(value);
    }

    FrpsSecretsGenerated generated;
    // The loop above skips a key that is stored but empty, so both maps are tested here: an empty
    // stored token is replaced as a missing one is.
    if (absentOrEmpty(additions, "frps.token") && absentOrEmpty(stored, "frps.token")) {
      additions["frps.token"] = "tollgard_" + util::RandomHex(24);
      generated.token = true;
    }
    if (absentOrEmpty(additions, "frps.dashboard_password") &&
        absentOrEmpty(stored, "frps.dashboard_password")) {
      additions["frps.dashboard_password"] = util::RandomHex(16);
      generated.dashboardPassword = true;
    }

    if (!additions.empty()) TRY(Store.SetSettings(additions));
    return generated;
  });
}

Result<FrpsSettings> Service::GetFrpsSettings() {
  FrpsSettings stored = TRY(Store.GetSettings());
  FrpsSettings settings;
  for (const auto& [key, value] : frpsSettingDefaults) {
    auto it = stored.find(std::string(key));
    settings.emplace(key, it != stored.end() ? it->second : std::string(value));
  }
  return settings;
}

Result<FrpsSettings> Service::MergedFrpsSettings(const FrpsSettings& input) {
  FrpsSettings settings = TRY(GetFrpsSettings());
  // Copied before the merge overwrites it, because the check below needs the old path as well as
  // the new one.
  const std::string stored = settings["frps.log_file"];
  mergeFrpsSettings(settings, input);
  std::string allowedDir = Cfg.FrpsLogDir;
  if (allowedDir.empty()) {
    // With no configured directory, a stored "/var/log/frps.log" allows "/var/log", while a
    // relative stored path falls back to the data directory.
    allowedDir = util::IsAbsolutePath(stored) ? util::DirName(util::CleanPath(stored)) : Cfg.DataDir;
  }
  TRY(checkFrpsLogFile(settings["frps.log_file"], stored, allowedDir));
  return settings;
}

std::string Service::FrpsDashboardURL() {
  if (!Cfg.FrpsDashboard.empty()) return Cfg.FrpsDashboard;
  auto settings = GetFrpsSettings();
  if (!settings) return "http://127.0.0.1:7002";
  // The dashboard is always rendered to listen on loopback.
  return "http://127.0.0.1:" + orZero((*settings)["frps.dashboard_port"]);
}

}  // namespace tollgard::service
