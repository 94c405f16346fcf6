/*
 * Checks how clients are named, created, changed and deleted, along with the first admin account,
 * password hashing and the JSON form of a client. Many tests act through svc() and then read the
 * row back through st(), so they judge what is stored as well as what is returned. Refusals are
 * compared by exact text. ConfigVersion starts at 1; a secret reset or an accepted update adds
 * one, and a refused update leaves it alone.
 */
#include <regex>

#include "service/auth.h"
#include "service/domain_fixture.h"
#include "service/dto.h"
#include "service/rules.h"

namespace tollgard::service {
namespace {

using ClientsTest = DomainTest;

// Copies are counted, not bytes: Repeat("中", 40) is 40 characters but 120 bytes of UTF-8, so a
// limit measured in bytes would fail the cases built from it.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Both sides of the 40 character limit are tried in Han and in ASCII. Han is judged by script, not
// language, so 日本語 passes. The byte \xff cannot occur in UTF-8, and a name holding it is refused.
TEST(ClientName, Rule) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {Repeat("中", 40), true},
      {Repeat("中", 41), false},
      {Repeat("a", 40), true},
      {Repeat("a", 41), false},
      {"办公室 A_1.b-2", true},
      {"x", true},
      {"", false},
      {"a,b", false},
      {"a/b", false},
      {"a\tb", false},
      {"a\nb", false},
      {" a\n", true},  // surrounding white space is trimmed first
      {"é", false},    // not Han, not ASCII
      {"ｱ", false},    // katakana is not Han
      {"日本語", true},
      {"bad\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(checkClientName(c.name).has_value(), c.ok) << c.name;
}

// The length is checked before the characters: the last case breaks both rules, 42 characters with
// a slash at the end, and must be told about the length.
TEST_F(ClientsTest, CreateRefusesBadNamesSayingWhy) {
  const std::string chars = "客户端名称只能包含中文、英文字母、数字、空格、下划线、点、横线";
  const std::string length = "客户端名称不能超过 40 个字符";
  const std::pair<std::string, std::string> cases[] = {
      {"   ", "客户端名称不能为空"},
      {"", "客户端名称不能为空"},
      {" \u3000 ", "客户端名称不能为空"},
      {"a,b", chars},
      {"a/b", chars},
      {Repeat("中", 41), length},
      {std::string(200, 'a'), length},
      {Repeat("中", 41) + "/", length},
  };
  for (const auto& [name, message] : cases) {
    auto r = svc().CreateClient(name, "");
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), message) << name;
    EXPECT_EQ(r.error().field(), "name") << name;
  }
  EXPECT_EQ(st().CountClients()->total, 0);
}

TEST_F(ClientsTest, CreateStoresDefaultsAndHandsOutTheSecretOnce) {
  // Forty Han characters surrounded by Unicode blanks: trimmed, then accepted.
  auto r = svc().CreateClient("\u3000 " + Repeat("中", 40) + " \u00a0", "  备注 ");
  ASSERT_TRUE(r) << r.error().message();
  // regex_match must cover the whole text, so the patterns also fix the lengths: 4 + 12 = 16
  // characters for the id and 3 + 48 = 51 for the secret.
  EXPECT_TRUE(std::regex_match(r->ClientID, std::regex("cli_[0-9a-f]{12}"))) << r->ClientID;
  EXPECT_TRUE(std::regex_match(r->Secret, std::regex("sk_[0-9a-f]{48}"))) << r->Secret;

  auto c = st().GetClientByClientID(r->ClientID);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Name, Repeat("中", 40));
  EXPECT_EQ(c->Remark, "备注");
  EXPECT_EQ(c->SecretHint, r->Secret.substr(r->Secret.size() - 4));
  // A bcrypt string has 60 characters: 7 of prefix, 22 of salt and 31 of digest. The rfind from
  // position 0 can match only at the very start.
  EXPECT_EQ(c->SecretHash.size(), 60u);
  EXPECT_EQ(c->SecretHash.rfind("$2a$10$", 0), 0u);
  EXPECT_EQ(c->SecretHash.find(r->Secret), std::string::npos);
  // AddClient in the fixture sets the same defaults by hand, so a default changed in the service
  // must be changed there too.
  EXPECT_TRUE(c->Enabled);
  EXPECT_TRUE(c->AllowTCP && c->AllowUDP && c->AllowHTTP && c->AllowHTTPS);
  EXPECT_FALSE(c->AllowSTCP || c->AllowSUDP);
  EXPECT_TRUE(c->AllowRemotePort && c->AllowCustomDomain);
  EXPECT_FALSE(c->AllowSubdomain);
  EXPECT_EQ(c->AllowedPorts, "");
  EXPECT_EQ(c->MaxProxies, 10);
  EXPECT_FALSE(c->Online);
  EXPECT_EQ(c->RunState, "offline");
  EXPECT_EQ(c->ConfigVersion, 1);

  // Then a secret reset: the old secret stops working, the new one works.
  auto fresh = svc().ResetClientSecret(c->ID);
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_TRUE(std::regex_match(*fresh, std::regex("sk_[0-9a-f]{48}")));
  auto after = *st().GetClientByID(c->ID);
  // The hash is replaced, so the old secret fails. c still holds the row from before the reset;
  // only its ID is used.
  EXPECT_FALSE(CheckPassword(after.SecretHash, r->Secret));
  EXPECT_TRUE(CheckPassword(after.SecretHash, *fresh));
  EXPECT_EQ(after.SecretHint, fresh->substr(fresh->size() - 4));
  EXPECT_EQ(after.ConfigVersion, 2);
}

TEST_F(ClientsTest, ResetOfMissingClientIsNotFound) {
  auto r = svc().ResetClientSecret(42);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(util::ErrorCode::kNotFound));
}

// The four protocol flags alternate off and on, so two neighbouring columns swapped on the way to
// the store would show. Remote ports and custom domains go from on to off.
TEST_F(ClientsTest, UpdateWritesTheInputAndRaisesTheVersion) {
  store::Client c = AddClient("cli_aaaaaaaaaaaa");
  ClientInput in;
  in.Name = "  新名字 ";
  in.Enabled = false;
  in.AllowTCP = false;
  in.AllowUDP = true;
  in.AllowHTTP = false;
  in.AllowHTTPS = true;
  in.AllowSTCP = true;
  in.AllowSUDP = true;
  in.AllowRemotePort = false;
  in.AllowCustomDomain = false;
  in.AllowSubdomain = true;
  in.AllowedPorts = " 6000-6100, 7000\n";
  in.MaxProxies = 0;
  in.Remark = " r ";
  ASSERT_TRUE(svc().UpdateClient(c.ID, in));
  store::Client got = *st().GetClientByID(c.ID);
  EXPECT_EQ(got.Name, "新名字");
  EXPECT_FALSE(got.Enabled);
  EXPECT_FALSE(got.AllowTCP);
  EXPECT_TRUE(got.AllowUDP);
  EXPECT_FALSE(got.AllowHTTP);
  EXPECT_TRUE(got.AllowHTTPS);
  EXPECT_TRUE(got.AllowSTCP);
  EXPECT_TRUE(got.AllowSUDP);
  EXPECT_FALSE(got.AllowRemotePort);
  EXPECT_FALSE(got.AllowCustomDomain);
  EXPECT_TRUE(got.AllowSubdomain);
  EXPECT_EQ(got.AllowedPorts, "6000-6100,7000");
  EXPECT_EQ(got.MaxProxies, 0);
  EXPECT_EQ(got.Remark, "r");
  EXPECT_EQ(got.ClientID, c.ClientID);
  EXPECT_EQ(got.SecretHash, c.SecretHash);
  EXPECT_EQ(got.ConfigVersion, c.ConfigVersion + 1);
}

TEST_F(ClientsTest, UpdateRefusals) {
  store::Client c = AddClient("cli_aaaaaaaaaaaa", "orig");
  const std::pair<std::string, std::string> names[] = {
      {"", "客户端名称不能为空"},
      {"  ", "客户端名称不能为空"},
      {"a/b", "客户端名称只能包含中文、英文字母、数字、空格、下划线、点、横线"},
      {Repeat("中", 41), "客户端名称不能超过 40 个字符"},
  };
  for (const auto& [name, message] : names) {
    ClientInput in;
    in.Name = name;
    in.Enabled = true;
    auto r = svc().UpdateClient(c.ID, in);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), message) << name;
  }
  // A negative limit has no meaning: 0 is "no limit".
  for (std::int64_t limit : {-1, -5}) {
    ClientInput in;
    in.Name = "fine";
    in.MaxProxies = limit;
    auto r = svc().UpdateClient(c.ID, in);
    ASSERT_FALSE(r) << limit;
    EXPECT_EQ(r.error().message(), "代理数上限不能小于 0（0 表示不限制）");
    EXPECT_EQ(r.error().field(), "max_proxies");
  }
  store::Client got = *st().GetClientByID(c.ID);
  EXPECT_EQ(got.Name, "orig");
  EXPECT_EQ(got.ConfigVersion, 1);

  ClientInput ok;
  ok.Name = "fine";
  // c is the only client in this database, so the next ID has no row; the input itself is valid.
  auto missing = svc().UpdateClient(c.ID + 1, ok);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(util::ErrorCode::kNotFound));
  EXPECT_EQ(missing.error().message(), "记录不存在");
}

TEST_F(ClientsTest, UpdateRefusesABadAllowedPortsEntryAndStoresNothing) {
  store::Client c = AddClient("cli_aaaaaaaaaaaa", "orig");
  ClientInput in;
  in.Name = "renamed";
  in.AllowedPorts = "7000, abc";
  // The message names the bad entry, not the whole list. The new name was fine, so finding orig
  // afterwards shows that an update is written whole or not at all.
  auto r = svc().UpdateClient(c.ID, in);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "允许端口格式错误: abc");
  EXPECT_EQ(r.error().kind(), util::ErrorKind::kInvalid);
  store::Client got = *st().GetClientByID(c.ID);
  EXPECT_EQ(got.Name, "orig");
  EXPECT_EQ(got.ConfigVersion, 1);

  // The name is checked first.
  in.Name = "";
  // The bad port list is still in the input, so two rules are broken and the message shows which
  // is checked first.
  EXPECT_EQ(svc().UpdateClient(c.ID, in).error().message(), "客户端名称不能为空");
}

TEST_F(ClientsTest, AllowedPortsStoredBeforeTheCheckAreStillRead) {
  store::Client c = AddClient("cli_aaaaaaaaaaaa");
  // What the check now refuses, written as earlier versions did.
  c.AllowedPorts = "6000 - 6100, abc, 7001";
  // Goes to the store directly, because the service's update would refuse this text.
  ASSERT_TRUE(st().UpdateClient(c));
  EXPECT_TRUE(svc().CreateProxy(c.ID, Tcp("a", 7001)));
  EXPECT_TRUE(svc().CreateProxy(c.ID, Tcp("b", 6000)));
  // 6000 passes and 6050 does not: with blanks around the dash, the entry is not read as a range.
  // The refusal quotes the stored text as it stands.
  auto refused = svc().CreateProxy(c.ID, Tcp("c", 6050));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "远端端口 6050 不在允许范围内（6000 - 6100, abc, 7001）");
  EXPECT_EQ(st().GetClientByID(c.ID)->AllowedPorts, "6000 - 6100, abc, 7001");
}

TEST_F(ClientsTest, UpdateLeavesExistingRulesAlone) {
  store::Client c = AddClient("cli_aaaaaaaaaaaa");
  ASSERT_TRUE(svc().CreateProxy(c.ID, Tcp("a", 6000)));
  ASSERT_TRUE(svc().CreateProxy(c.ID, Tcp("b", 6001)));
  ClientInput in;
  in.Name = "host";
  in.MaxProxies = 1;  // below the two enabled rules; TCP withdrawn
  ASSERT_TRUE(svc().UpdateClient(c.ID, in));
  // Limits are not applied to rules that exist already: two enabled rules stay enabled under a
  // limit of 1.
  EXPECT_EQ(*st().CountEnabledProxies(c.ID), 2);
}

TEST_F(ClientsTest, DeleteRemovesRulesAndMissingSucceeds) {
  store::Client c = AddClient("cli_aaaaaaaaaaaa");
  auto p = svc().CreateProxy(c.ID, Tcp("a", 6000));
  ASSERT_TRUE(p);
  // Deleting the client takes its proxy rule along. A second delete of the same ID succeeds too,
  // unlike a secret reset, which reports a missing client.
  ASSERT_TRUE(svc().DeleteClient(c.ID));
  EXPECT_TRUE(st().GetProxyByID(p->ID).error().Is(util::ErrorCode::kNotFound));
  EXPECT_TRUE(svc().DeleteClient(c.ID));
}

TEST_F(ClientsTest, EnsureAdminCreatesOnlyTheFirst) {
  auto first = svc().EnsureAdmin("root");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(first->Created);
  EXPECT_TRUE(std::regex_match(first->Password, std::regex("tollgard_[0-9a-f]{12}"))) << first->Password;
  auto admin = st().GetAdminByUsername("root");
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin->Role, "admin");
  EXPECT_TRUE(admin->Enabled);
  EXPECT_TRUE(CheckPassword(admin->PasswordHash, first->Password));

  // One admin of any name is enough, so a different username creates nothing, and the password
  // comes back empty.
  auto second = svc().EnsureAdmin("other");
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->Created);
  EXPECT_EQ(second->Password, "");
  EXPECT_EQ(*st().CountAdmins(), 1);
}

// bcrypt takes 72 bytes at most. A longer password is refused and not cut, since after a cut all
// passwords sharing their first 72 bytes would match one hash.
TEST(Passwords, LengthLimitAndMalformedHashes) {
  auto too_long = HashPassword(std::string(73, 'x'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(), "bcrypt: password length exceeds 72 bytes");

  auto ok = HashPassword(std::string(72, 'x'));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->size(), 60u);
  EXPECT_EQ(ok->rfind("$2a$10$", 0), 0u);

  // A stored hash that cannot be parsed counts as a mismatch: empty, without the prefix, or with
  // too little after it.
  EXPECT_FALSE(CheckPassword("", "x"));
  EXPECT_FALSE(CheckPassword("not a hash", "x"));
  EXPECT_FALSE(CheckPassword("$2a$10$short", "x"));
}

TEST(ClientDTO, CopiesEveryMemberAndWritesThemInOrder) {
  store::Client c;
  c.ID = 3;
  c.ClientID = "cli_0123456789ab";
  c.Name = "n<&>";
  // Set so that the comparison below would show the hash if it ever reached the JSON.
  c.SecretHash = "$2a$10$secret";
  c.SecretHint = "wxyz";
  c.Enabled = true;
  c.AllowTCP = true;
  c.AllowSubdomain = true;
  c.AllowedPorts = "7000";
  c.MaxProxies = 10;
  c.Online = true;
  c.RunState = "online";
  c.LastSeenAt = "2025-03-01T02:20:30Z";
  c.LastIP = "1.2.3.4";
  c.ClientVersion = "0.61";
  c.ConfigVersion = 7;
  c.Remark = "r";
  c.CreatedAt = "2025-01-01T00:00:00Z";
  c.UpdatedAt = "2025-01-02T00:00:00Z";
  util::JsonWriter w;
  WriteJson(w, ToClientDTO(c));
  EXPECT_EQ(w.Finish(),
            R"({"id":3,"client_id":"cli_0123456789ab","name":"n\u003c\u0026\u003e","secret_hint":"wxyz",)"
            R"("enabled":true,"allow_tcp":true,"allow_udp":false,"allow_http":false,"allow_https":false,)"
            R"("allow_stcp":false,"allow_sudp":false,"allow_remote_port":false,"allow_custom_domain":false,)"
            R"("allow_subdomain":true,"allowed_ports":"7000","max_proxies":10,"registered_only":false,)"
            R"("bandwidth_limit":"","online":true,)"
            R"("run_state":"online","last_seen_at":"2025-03-01T02:20:30Z","last_ip":"1.2.3.4",)"
            R"("client_version":"0.61","config_version":7,"remark":"r","created_at":"2025-01-01T00:00:00Z",)"
            R"("updated_at":"2025-01-02T00:00:00Z"})"
            "\n");
}

}  // namespace
}  // namespace tollgard::service
