// A client secret confirmed once is recalled without bcrypt, but only for the
// same secret against the same stored hash; admin passwords never are.
#include <gtest/gtest.h>

#include <atomic>

#include "domain_fixture.h"
#include "service/auth.h"
#include "service/client_secret_check.h"
#include "service/frpc_access.h"

namespace tollgard::service {
namespace {

// Checks made by secrets_ run through passwords_, which counts them, so a login that leaves the
// count at 0 was answered from memory. Members are built in declaration order, so secrets_ has to
// stay below passwords_ and memory_.
class RememberedSecretsTest : public DomainTest {
 protected:
  // The client's stored hash becomes that of `secret`.
  void SetSecret(store::Client& c, const std::string& secret) {
    // The caller's copy takes the new hash too, so it stays in step with the stored row.
    c.SecretHash = *HashPassword(secret);
    ASSERT_TRUE(st().UpdateClientSecret(c.ID, c.SecretHash, "hint"));
  }

  // A new FrpcAccess is made for each login, so whatever is recalled from one login to the next
  // lives in the fixture's secrets_ and memory_.
  bool Login(const store::Client& c, const std::string& secret) {
    FrpcLogin login;
    login.User.User = c.ClientID;
    login.User.Metas = {{"client_id", c.ClientID}, {"client_key", secret}};
    return FrpcAccess(st(), secrets_, svc().Rules, svc().Running, svc().Refusals, svc().LoginRefusals,
                      throttle_)
        .AuthorizeLogin(login)
        .Allowed;
  }

  // bcrypt checks since the last call.
  int TakeChecks() { return checks_.exchange(0); }

  std::atomic<int> checks_{0};
  PasswordCheck passwords_{[this](std::string_view hash, std::string_view password) {
    ++checks_;
    return CheckPassword(hash, password);
  }};
  SecretMemory memory_;
  ClientSecretCheck secrets_{passwords_, memory_};
  LoginThrottle throttle_;
};

TEST_F(RememberedSecretsTest, OnlyTheConfirmedSecretAgainstTheSameHashSkipsBcrypt) {
  store::Client c = AddClient("tgremember");
  SetSecret(c, "first-secret");
  struct Step {
    const char* what;
    std::string secret;
    bool allowed;
    int bcryptChecks;
  };
  // The order of the steps matters, because each runs against what the earlier ones left in
  // memory. The wrong secret costs 1 check both times, and the last step shows that it did not
  // push out the confirmed one.
  const Step before[] = {
      {"first confirmation", "first-secret", true, 1},
      {"recalled", "first-secret", true, 0},
      {"a wrong secret is checked and refused", "wrong-secret", false, 1},
      {"the wrong secret is not remembered", "wrong-secret", false, 1},
      {"still recalled", "first-secret", true, 0},
  };
  for (const auto& step : before) {
    EXPECT_EQ(Login(c, step.secret), step.allowed) << step.what;
    EXPECT_EQ(TakeChecks(), step.bcryptChecks) << step.what;
  }

  SetSecret(c, "second-secret");
  EXPECT_FALSE(Login(c, "first-secret")) << "a new secret ends the old one at once";
  // One check means the old secret was compared with the new hash and not recalled.
  EXPECT_EQ(TakeChecks(), 1);
  EXPECT_TRUE(Login(c, "second-secret"));
  EXPECT_EQ(TakeChecks(), 1);

  memory_.Forget(c.ID);
  EXPECT_TRUE(Login(c, "second-secret"));
  EXPECT_EQ(TakeChecks(), 1) << "a forgotten secret is checked again";
}

TEST_F(RememberedSecretsTest, ADisabledClientIsRefusedWhateverWasRemembered) {
  store::Client c = AddClient("tgdisabled");
  SetSecret(c, "the-secret");
  // The secret is confirmed first, so the refusal below comes although it could have been
  // recalled.
  ASSERT_TRUE(Login(c, "the-secret"));
  c.Enabled = false;
  ASSERT_TRUE(st().UpdateClient(c));
  EXPECT_FALSE(Login(c, "the-secret"));
}

}  // namespace
}  // namespace tollgard::service
