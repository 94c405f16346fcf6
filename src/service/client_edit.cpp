/*
 * Brings an admin's edit of a client into its stored form and makes client secrets. Each check
 * that can refuse runs before the first write to the record.
 */
#include "service/client_edit.h"

#include "service/rules.h"
#include "util/crypto.h"
#include "util/field_copy.h"
#include "util/text.h"

namespace tollgard::service {

util::Result<void> applyClientEdit(store::Client& c, const ClientInput& in) {
  std::string name = TRY(checkClientName(in.Name));
  if (in.MaxProxies < 0) {
    return util::invalidField("max_proxies", "代理数上限不能小于 0（0 表示不限制）");
  }
  std::string allowedPorts = TRY(normalizeAllowedPorts(in.AllowedPorts));
  std::string bandwidthLimit = TRY(normalizeBandwidthLimit(in.BandwidthLimit));
  // Every edited column as given, then the ones that are tidied.
  util::AssignFields(c, in);
  // These must follow AssignFields, which would otherwise put the raw input back over them.
  c.Name = name;
  c.AllowedPorts = allowedPorts;
  c.BandwidthLimit = bandwidthLimit;
  c.MaxProxies = in.MaxProxies;
  c.Remark = std::string(util::TrimSpace(in.Remark));
  return {};
}

std::string NewClientSecret() {
  return "sk_" + util::RandomHex(24);
}

std::string SecretHint(std::string_view secret) {
  // Needs at least four characters, as the subtraction would otherwise wrap and substr throw; a
  // secret from NewClientSecret has 51.
  return std::string(secret.substr(secret.size() - 4));
}

}  // namespace tollgard::service
