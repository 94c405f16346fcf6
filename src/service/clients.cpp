// Clients and their secrets.
#include "service/auth.h"
#include "service/client_edit.h"
#include "service/rules.h"
#include "service/service.h"
#include "util/crypto.h"
#include "util/text.h"

namespace tollgard::service {

Result<CreatedClient> Service::CreateClient(std::string_view name, std::string_view remark) {
  std::string trimmed = TRY(checkClientName(name));
  std::string client_id = "cli_" + util::RandomHex(6);
  std::string secret = NewClientSecret();
  std::string hash = TRY(HashPassword(secret));

  store::Client c;
  c.ClientID = client_id;
  c.Name = trimmed;
  c.SecretHash = hash;
  c.SecretHint = SecretHint(secret);
  c.Remark = std::string(util::TrimSpace(remark));
  c.Enabled = true;
  c.AllowTCP = c.AllowUDP = c.AllowHTTP = c.AllowHTTPS = true;
  c.AllowSTCP = c.AllowSUDP = false;
  c.AllowRemotePort = true;
  c.AllowCustomDomain = true;
  c.AllowSubdomain = false;
  c.AllowedPorts = "";  // every remote port
  c.MaxProxies = 10;
  TRY(Store.CreateClient(c));
  return CreatedClient{client_id, secret};
}

Result<void> Service::UpdateClient(std::int64_t id, const ClientInput& in) {
  // The row read, its rewrite and the version raise are one transaction: a
  // failed raise leaves the row as it was.
  return Store.Transaction([&]() -> Result<void> {
    store::Client c = TRY(Store.GetClientByID(id));
    TRY(applyClientEdit(c, in));
    TRY(Store.UpdateClient(c));
    // The agent fetches a new document; existing rules stay as they are until
    // they are next written or frps asks about them.
    TRY(Store.BumpConfigVersion(c.ID));
    if (!c.Enabled) {
      Secrets.Forget(c.ID);
      Reports.Forget(c.ID);  // its agent stops frpc and may no longer report
    }
    return {};
  });
}

Result<std::string> Service::ResetClientSecret(std::int64_t id) {
  store::Client c = TRY(Store.GetClientByID(id));
  std::string secret = NewClientSecret();
  std::string hash = TRY(HashPassword(secret));
  TRY(Store.UpdateClientSecret(c.ID, hash, SecretHint(secret)));
  Secrets.Forget(c.ID);
  Reports.Forget(c.ID);
  return secret;
}

Result<void> Service::DeleteClient(std::int64_t id) {
  TRY(Store.DeleteClient(id));
  Secrets.Forget(id);
  Reports.Forget(id);
  return {};
}

}  // namespace tollgard::service
