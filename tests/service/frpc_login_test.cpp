// frpc's Login as frps asks about it: refusals that need no secret check
// cost none, a known client's attempts are throttled per client and address
// without keeping the right key out from a clean address, and refusals
// without a check are summed per source address in the event log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "domain_fixture.h"
#include "service/auth.h"
#include "service/client_secret_check.h"
#include "service/frpc_access.h"
#include "service/login_throttle.h"
#include "support/manual_clock.h"

namespace tollgard::service {
namespace {

using namespace std::chrono_literals;

constexpr char kThrottled[] = "登录失败次数过多，请稍后再试";
constexpr char kUnknown[] = "客户端不存在或已禁用";
constexpr char kWrongKey[] = "客户端密钥错误";

class FrpcLoginTest : public DomainTest {
 protected:
  void SetUp() override {
    DomainTest::SetUp();
    client_ = AddClient("cli_known");
    client_.SecretHash = *HashPassword(kKey);
    ASSERT_TRUE(st().UpdateClientSecret(client_.ID, client_.SecretHash, "hint"));
  }

  // The answer to a Login of client_id `id` with `key` from `address`
  // ("198.51.100.7:50000" form), and the bcrypt checks it cost.
  struct Outcome {
    std::string reason;  // "" when allowed
    int checks = 0;
  };
  Outcome Login(const std::string& id, const std::string& key, const std::string& address,
                const std::string& user = "") {
    FrpcLogin login;
    login.User.User = user;
    login.User.Metas = {{"client_id", id}, {"client_key", key}};
    login.ClientAddress = address;
    checks_ = 0;
    FrpcDecision d =
        FrpcAccess(st(), secrets_, svc().Rules, svc().Running, svc().Refusals, svc().LoginRefusals, throttle_)
            .AuthorizeLogin(login);
    return {d.Allowed ? "" : d.Reason, checks_.load()};
  }

  // The auth_fail rows, oldest first, once every queued write is in.
  std::vector<store::ConnectionLog> Refusals() {
    st().Flush();
    auto page = st().ListLogs(0, "auth_fail", "", 500, 0);
    EXPECT_TRUE(page);
    return {page->logs.rbegin(), page->logs.rend()};
  }

  static constexpr char kKey[] = "sk_the-right-key";
  store::Client client_;
  std::atomic<int> checks_{0};
  PasswordCheck passwords_{[this](std::string_view hash, std::string_view password) {
    ++checks_;
    return CheckPassword(hash, password);
  }};
  SecretMemory memory_;
  ClientSecretCheck secrets_{passwords_, memory_};
  tollgard::testing::ManualClock clock_;
  LoginThrottle throttle_{[this] { return clock_.Steady(); }};
};

// The answer already tells an unknown client from a wrong key: a stand-in
// check would hide nothing and cost a bcrypt per login of a flood.
TEST_F(FrpcLoginTest, RefusalsThatNeedNoSecretCheckCostNone) {
  store::Client off = AddClient("cli_off");
  off.Enabled = false;
  off.SecretHash = *HashPassword(kKey);
  ASSERT_TRUE(st().UpdateClient(off));
  struct Case {
    const char* what;
    std::string user;
    std::string id;
    std::string key;
    std::string reason;
    int checks;
  };
  const std::vector<Case> cases = {
      {"no client_key", "", "cli_known", "", "缺少客户端标识", 0},
      {"another frp user", "cli_other", "cli_known", kKey, "客户端标识不一致", 0},
      {"unknown client", "", "cli_nobody", kKey, kUnknown, 0},
      {"unknown client with the stand-in's password", "", "cli_nobody", "tollgard-stand-in", kUnknown, 0},
      {"disabled client with its key", "", "cli_off", kKey, kUnknown, 0},
      {"wrong key", "", "cli_known", "sk_wrong", kWrongKey, 1},
      {"right key", "", "cli_known", kKey, "", 1},
      {"right key, remembered", "", "cli_known", kKey, "", 0},
  };
  for (const Case& c : cases) {
    Outcome got = Login(c.id, c.key, "198.51.100.7:50000", c.user);
    EXPECT_EQ(got.reason, c.reason) << c.what;
    EXPECT_EQ(got.checks, c.checks) << c.what;
  }
}

TEST_F(FrpcLoginTest, FailuresAreThrottledPerClientAndAddressNotForCleanAddresses) {
  store::Client other = AddClient("cli_other");
  other.SecretHash = client_.SecretHash;
  ASSERT_TRUE(st().UpdateClientSecret(other.ID, other.SecretHash, "hint"));
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(Login("cli_known", "sk_wrong", "203.0.113.5:4000" + std::to_string(i)).reason, kWrongKey);

  struct Case {
    const char* what;
    std::string id;
    std::string address;
    std::string reason;
    int checks;
  };
  const std::vector<Case> afterFive = {
      {"the right key from the failing address", "cli_known", "203.0.113.5:40100", kThrottled, 0},
      {"the right key from a clean address", "cli_known", "203.0.113.6:40000", "", 1},
      {"another client behind the failing address", "cli_other", "203.0.113.5:40101", "", 1},
  };
  for (const Case& c : afterFive) {
    Outcome got = Login(c.id, kKey, c.address);
    EXPECT_EQ(got.reason, c.reason) << c.what;
    EXPECT_EQ(got.checks, c.checks) << c.what;
  }

  // Fifteen more failures, one from each of fifteen addresses, pass the
  // client's limit of twenty: from then on an address that failed for it
  // is refused even with the right key, and a clean one still passes.
  for (int i = 0; i < 15; ++i) {
    ASSERT_EQ(Login("cli_known", "sk_wrong", "192.0.2." + std::to_string(i) + ":5000").reason, kWrongKey)
        << i;
  }
  const std::vector<Case> pastTheClientsLimit = {
      {"an address with one failure", "cli_known", "192.0.2.3:5001", kThrottled, 0},
      {"a clean address", "cli_known", "192.0.2.200:5000", "", 0},
      {"that address at another client", "cli_other", "192.0.2.3:5002", "", 0},
  };
  for (const Case& c : pastTheClientsLimit) {
    Outcome got = Login(c.id, kKey, c.address);
    EXPECT_EQ(got.reason, c.reason) << c.what;
    EXPECT_EQ(got.checks, c.checks) << c.what;
  }

  clock_.Advance(5min + 1ms);
  EXPECT_EQ(Login("cli_known", kKey, "203.0.113.5:40200").reason, "") << "its window has passed";
}

// A flood of refusals without a check from one address writes a row at once
// and then a row a minute with the count; a wrong key writes its row each time.
TEST_F(FrpcLoginTest, RefusalsWithoutACheckAreSummedPerSourceAddress) {
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(
        Login("cli_nobody" + std::to_string(i), kKey, "198.51.100.7:" + std::to_string(20000 + i)).reason,
        kUnknown);
  }
  ASSERT_EQ(Login("cli_nobody", kKey, "198.51.100.8:30000").reason, kUnknown);
  ASSERT_EQ(Login("", kKey, "198.51.100.7:30001").reason, "缺少客户端标识");
  for (int i = 0; i < 6; ++i) Login("cli_known", "sk_wrong", "198.51.100.9:4000" + std::to_string(i));
  svc().WriteRefusalSummaries(true);

  struct Row {
    std::int64_t client;
    std::string message;
    std::string ip;
  };
  const std::vector<Row> want = {
      {0, "客户端不存在或已禁用: cli_nobody0", "198.51.100.7:20000"},
      {0, "客户端不存在或已禁用: cli_nobody", "198.51.100.8:30000"},
      {0, "客户端未上报 client_id/client_key", "198.51.100.7:30001"},
      {client_.ID, "客户端密钥错误: cli_known", "198.51.100.9:40000"},
      {client_.ID, "客户端密钥错误: cli_known", "198.51.100.9:40001"},
      {client_.ID, "客户端密钥错误: cli_known", "198.51.100.9:40002"},
      {client_.ID, "客户端密钥错误: cli_known", "198.51.100.9:40003"},
      {client_.ID, "客户端密钥错误: cli_known", "198.51.100.9:40004"},
      {client_.ID, "登录失败次数过多: cli_known", "198.51.100.9:40005"},
      // The summaries, in the order of their reason, client and source.
      {0, "客户端不存在或已禁用: cli_nobody99（99 次）", "198.51.100.7:20099"},
  };
  std::vector<store::ConnectionLog> rows = Refusals();
  ASSERT_EQ(rows.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(rows[i].ClientID, want[i].client) << i;
    EXPECT_EQ(rows[i].Message, want[i].message) << i;
    EXPECT_EQ(rows[i].IP, want[i].ip) << i;
  }
}

}  // namespace
}  // namespace tollgard::service
