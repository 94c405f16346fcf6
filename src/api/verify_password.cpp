// Password and secret checks that take as long whether the account exists or not.
#include "api/server.h"
#include "service/auth.h"

namespace tollgard::api {

asio::awaitable<bool> Server::verifyPassword(std::optional<std::string_view> hash,
                                             std::string_view password) {
  std::string_view against = service::HashToCheck(hash);
  bool confirmed = co_await workers.Compute([&] { return checkPassword(against, password); });
  // Nobody gets in through the stand-in, whose password is known.
  const bool standIn = against == service::kStandInPasswordHash;
  co_return confirmed && !standIn;
}

}  // namespace tollgard::api
