#include "service/dto.h"

#include "util/json_fields.h"

namespace tollgard::service {

ClientDTO ToClientDTO(const store::Client& c) {
  return ClientDTO{c};
}

ProxyDTO ToProxyDTO(const store::Proxy& p, const store::Client* client) {
  if (client == nullptr) return ProxyDTO{p, "", ""};
  return ProxyDTO{p, client->Name, client->ClientID};
}

void WriteJson(util::JsonWriter& w, const ClientDTO& v) {
  util::WriteJsonRecord(w, static_cast<const store::Client&>(v),
                        util::JsonSkip<&store::Client::SecretHash>());
}

void WriteJson(util::JsonWriter& w, const ProxyDTO& v) {
  w.BeginObject();
  util::ForEachField(static_cast<const store::Proxy&>(v), [&]<typename D>(D, const auto& member) {
    if constexpr (!util::IsField<D, &store::Proxy::ExtraConfig>) util::WriteJsonMember<D>(w, member);
    // The owner's name and client_id follow its database id.
    if constexpr (util::IsField<D, &store::Proxy::ClientID>) {
      w.Member("client_name", v.ClientName);
      w.Member("client_code", v.ClientCode);
    }
  });
  w.EndObject();
}

}  // namespace tollgard::service
