/*
 * Checks how proxy rules are created, changed, listed, counted and looked up through the store.
 * The tests add a client first, since a rule must belong to an existing one, then add rules and
 * read them back. Raw SQL through Exec sets up states that would be hard to get otherwise, such as
 * an old updated_at or an enabled value of 2. The lookups take an id to exclude, which lets a rule
 * be checked against all the others but not against itself.
 */
#include "store/fixture.h"

namespace tollgard::store {
namespace {

using ProxiesTest = StoreTest;

TEST_F(ProxiesTest, CreateAndReadBack) {
  std::int64_t c = AddClient("cli_a");
  Proxy p = NewProxy(c, "web", "cli_a.web");
  p.Type = "http";
  p.LocalIP = "192.168.1.5";
  p.LocalPort = 8080;
  p.RemotePort = 0;
  p.CustomDomains = "a.com,b.com";
  p.Subdomain = "sub";
  p.Locations = "/,/api";
  p.UseEncryption = true;
  p.UseCompression = false;
  p.Enabled = false;
  // Creation decides the run status itself, so this value must be lost both in the record and in
  // the row.
  p.RunStatus = "running";
  p.LastError = "kept";
  ASSERT_TRUE(st().CreateProxy(p));
  // CreateProxy takes the record by reference and fills in the new id, the status and both
  // timestamps.
  EXPECT_GT(p.ID, 0);
  EXPECT_EQ(p.RunStatus, "unknown");
  EXPECT_EQ(p.LastError, "kept");  // the record's LastError is not touched
  EXPECT_EQ(p.CreatedAt, p.UpdatedAt);

  auto got = st().GetProxyByID(p.ID);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->ClientID, c);
  EXPECT_EQ(got->Name, "web");
  EXPECT_EQ(got->FrpName, "cli_a.web");
  EXPECT_EQ(got->Type, "http");
  EXPECT_EQ(got->LocalIP, "192.168.1.5");
  EXPECT_EQ(got->LocalPort, 8080);
  EXPECT_EQ(got->RemotePort, 0);
  EXPECT_EQ(got->CustomDomains, "a.com,b.com");
  EXPECT_EQ(got->Subdomain, "sub");
  EXPECT_EQ(got->Locations, "/,/api");
  // No extra config is set in this test, and the row holds an empty JSON object instead of empty
  // text.
  EXPECT_EQ(got->ExtraConfig, "{}");
  EXPECT_TRUE(got->UseEncryption);
  EXPECT_FALSE(got->UseCompression);
  EXPECT_FALSE(got->Enabled);
  EXPECT_EQ(got->RunStatus, "unknown");
  // The error text went no further than the caller's record: after a create, the record and the
  // row can differ in this field.
  EXPECT_EQ(got->LastError, "");
  EXPECT_EQ(got->CreatedAt, p.CreatedAt);
  EXPECT_EQ(got->UpdatedAt, p.CreatedAt);
}

TEST_F(ProxiesTest, ConstraintsOnInsert) {
  std::int64_t a = AddClient("cli_a");
  std::int64_t b = AddClient("cli_b");
  AddProxy(a, "web", "cli_a.web");

  // frp_name is unique over the whole table, while name is unique only within one client, so "web"
  // may exist under both clients as long as the frp_name differs.
  struct Case {
    const char* what;
    std::int64_t client;
    const char* name;
    const char* frp_name;
    bool ok;
  } cases[] = {
      {"frp_name of another client's rule", b, "other", "cli_a.web", false},
      {"same name under the same client", a, "web", "cli_a.web2", false},
      {"same name under another client", b, "web", "cli_b.web", true},
      {"client that does not exist", 999, "x", "cli_z.x", false},
  };
  for (const auto& c : cases) {
    Proxy p = NewProxy(c.client, c.name, c.frp_name);
    auto r = st().CreateProxy(p);
    EXPECT_EQ(r.has_value(), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_TRUE(r.error().Is(util::ErrorCode::kConstraint)) << c.what << ": " << r.error().message();
      // A refused insert leaves the record as it was, so an id of 0 still tells the caller that
      // nothing was stored.
      EXPECT_EQ(p.ID, 0) << c.what;
      EXPECT_EQ(p.RunStatus, "") << c.what;
    }
  }
  // One rule from the setup plus the single accepted case.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM proxies"), "2");
}

TEST_F(ProxiesTest, ListAllOrOneClientNewestFirst) {
  std::int64_t a = AddClient("cli_a");
  std::int64_t b = AddClient("cli_b");
  std::int64_t p1 = AddProxy(a, "one", "cli_a.one");
  std::int64_t p2 = AddProxy(b, "two", "cli_b.two");
  std::int64_t p3 = AddProxy(a, "three", "cli_a.three");

  auto ids = [](const std::vector<Proxy>& list) {
    std::vector<std::int64_t> out;
    for (const auto& p : list) out.push_back(p.ID);
    return out;
  };
  // A client of 0 or less lists the rules of all clients. An id that no client has gives an empty
  // list, not an error.
  struct Case {
    std::int64_t client;
    std::vector<std::int64_t> want;
  } cases[] = {
      {0, {p3, p2, p1}}, {-1, {p3, p2, p1}}, {a, {p3, p1}}, {b, {p2}}, {b + 100, {}},
  };
  for (const auto& c : cases) {
    auto list = st().ListProxies(c.client);
    ASSERT_TRUE(list) << c.client;
    EXPECT_EQ(ids(*list), c.want) << "client " << c.client;
  }
}

TEST_F(ProxiesTest, UpdateKeepsOwnerStatusErrorAndCreation) {
  std::int64_t a = AddClient("cli_a");
  std::int64_t b = AddClient("cli_b");
  std::int64_t id = AddProxy(a, "web", "cli_a.web");
  // Timestamps count whole seconds, so an update in the same second as the insert could not be
  // told apart. A date long past makes the change of updated_at visible, and gives created_at a
  // value that must survive.
  Exec(
      "UPDATE proxies SET run_status='running', last_error='e', created_at='2000-01-01T00:00:00Z', "
      "updated_at='2000-01-01T00:00:00Z'");
  Proxy p = *st().GetProxyByID(id);
  // The new owner here, and the run status and error text set further down, must be ignored by
  // UpdateProxy; the other fields set here are saved.
  p.ClientID = b;
  p.Name = "web2";
  p.FrpName = "cli_a.web2";
  p.Type = "udp";
  p.LocalIP = "10.0.0.1";
  p.LocalPort = 53;
  p.RemotePort = 5353;
  p.CustomDomains = "x.com";
  p.Subdomain = "s";
  p.Locations = "/l";
  p.ExtraConfig = R"({"k":1})";
  p.UseEncryption = true;
  p.UseCompression = true;
  p.Enabled = false;
  p.RunStatus = "stopped";
  p.LastError = "changed";
  ASSERT_TRUE(st().UpdateProxy(p));

  Proxy got = *st().GetProxyByID(id);
  EXPECT_EQ(got.ClientID, a);
  EXPECT_EQ(got.Name, "web2");
  EXPECT_EQ(got.FrpName, "cli_a.web2");
  EXPECT_EQ(got.Type, "udp");
  EXPECT_EQ(got.LocalIP, "10.0.0.1");
  EXPECT_EQ(got.LocalPort, 53);
  EXPECT_EQ(got.RemotePort, 5353);
  EXPECT_EQ(got.CustomDomains, "x.com");
  EXPECT_EQ(got.Subdomain, "s");
  EXPECT_EQ(got.Locations, "/l");
  EXPECT_EQ(got.ExtraConfig, R"({"k":1})");
  EXPECT_TRUE(got.UseEncryption);
  EXPECT_TRUE(got.UseCompression);
  EXPECT_FALSE(got.Enabled);
  // Status and error still have the values written by Exec, not those in the record.
  EXPECT_EQ(got.RunStatus, "running");
  EXPECT_EQ(got.LastError, "e");
  EXPECT_EQ(got.CreatedAt, "2000-01-01T00:00:00Z");
  EXPECT_NE(got.UpdatedAt, "2000-01-01T00:00:00Z");

  // A missing id: success, nothing changed.
  p.ID = id + 50;
  EXPECT_TRUE(st().UpdateProxy(p));
  // An update that matches no row does not insert one either.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM proxies"), "1");
}

TEST_F(ProxiesTest, UpdateHitsTheSameConstraints) {
  std::int64_t a = AddClient("cli_a");
  AddProxy(a, "web", "cli_a.web");
  std::int64_t id = AddProxy(a, "ssh", "cli_a.ssh");
  Proxy p = *st().GetProxyByID(id);
  // Each attempt breaks one constraint only: first the name is taken and the frp_name free, then
  // the other way round.
  p.Name = "web";
  p.FrpName = "cli_a.other";
  EXPECT_FALSE(st().UpdateProxy(p));
  p.Name = "other";
  p.FrpName = "cli_a.web";
  EXPECT_FALSE(st().UpdateProxy(p));
  // Neither failed update left a partial change behind.
  EXPECT_EQ(st().GetProxyByID(id)->Name, "ssh");
}

TEST_F(ProxiesTest, GetMissingIsNotFoundAndDeleteMissingSucceeds) {
  std::int64_t a = AddClient("cli_a");
  std::int64_t id = AddProxy(a, "web", "cli_a.web");
  ASSERT_TRUE(st().DeleteProxy(id));
  auto got = st().GetProxyByID(id);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "记录不存在");
  // Deleting twice succeeds, so the result does not tell a caller whether the row was there.
  EXPECT_TRUE(st().DeleteProxy(id));
}

TEST_F(ProxiesTest, SetProxyStatusByFrpName) {
  std::int64_t a = AddClient("cli_a");
  std::int64_t id = AddProxy(a, "web", "cli_a.web");
  // With an old date in place, any write to updated_at shows, even one within the second of the
  // insert.
  Exec("UPDATE proxies SET updated_at='2000-01-01T00:00:00Z'");
  ASSERT_TRUE(st().SetProxyStatus("cli_a.web", "running", ""));
  Proxy got = *st().GetProxyByID(id);
  EXPECT_EQ(got.RunStatus, "running");
  EXPECT_EQ(got.LastError, "");
  EXPECT_NE(got.UpdatedAt, "2000-01-01T00:00:00Z");

  // Unchanged values still set updated_at.
  Exec("UPDATE proxies SET updated_at='2000-01-01T00:00:00Z'");
  ASSERT_TRUE(st().SetProxyStatus("cli_a.web", "running", ""));
  EXPECT_NE(st().GetProxyByID(id)->UpdatedAt, "2000-01-01T00:00:00Z");

  ASSERT_TRUE(st().SetProxyStatus("cli_a.web", "stopped", "port in use"));
  EXPECT_EQ(st().GetProxyByID(id)->LastError, "port in use");
  // A status for a name without a rule is accepted and matches nothing.
  EXPECT_TRUE(st().SetProxyStatus("cli_a.nothing", "running", ""));
}

TEST_F(ProxiesTest, CountEnabledCountsOnlyExactlyOne) {
  std::int64_t a = AddClient("cli_a");
  std::int64_t b = AddClient("cli_b");
  AddProxy(a, "p1", "cli_a.p1");
  AddProxy(a, "p2", "cli_a.p2");
  AddProxy(a, "p3", "cli_a.p3", false);
  std::int64_t p4 = AddProxy(a, "p4", "cli_a.p4");
  AddProxy(b, "p1", "cli_b.p1");
  // Client a has four rules, of which p3 was added disabled.
  EXPECT_EQ(*st().CountEnabledProxies(a), 3);
  // An enabled value other than 0 and 1 counts as disabled, in the count (3 becomes 2) as well as
  // in the record read back, so the two cannot disagree about a rule.
  Exec("UPDATE proxies SET enabled=2 WHERE id=" + std::to_string(p4));
  EXPECT_EQ(*st().CountEnabledProxies(a), 2);
  EXPECT_FALSE(st().GetProxyByID(p4)->Enabled);
  EXPECT_EQ(*st().CountEnabledProxies(b), 1);
  EXPECT_EQ(*st().CountEnabledProxies(999), 0);
}

TEST_F(ProxiesTest, ProxyNameExists) {
  std::int64_t a = AddClient("cli_a");
  std::int64_t id = AddProxy(a, "web", "cli_a.web");
  // Excluding id answers whether another rule holds the name, which is what a rule being edited
  // needs; 0 excludes nothing. The comparison respects case, so "cli_a.WEB" is free.
  struct Case {
    const char* frp_name;
    std::int64_t exclude;
    bool want;
  } cases[] = {
      {"cli_a.web", 0, true},  {"cli_a.web", id, false}, {"cli_a.web", id + 1, true},
      {"cli_a.WEB", 0, false}, {"cli_b.web", 0, false},
  };
  for (const auto& c : cases) {
    auto got = st().ProxyNameExists(c.frp_name, c.exclude);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want) << c.frp_name << " " << c.exclude;
  }
}

TEST_F(ProxiesTest, ProxyOnRemotePortFindsTheOldestOtherRuleOfTheType) {
  std::int64_t a = AddClient("cli_a");
  std::int64_t b = AddClient("cli_b");
  std::int64_t ssh = AddProxy(a, "ssh", "cli_a.ssh", false);  // disabled rules hold their port too
  std::int64_t later = AddProxy(b, "later", "cli_b.later");
  // tcp and udp ports are separate, so this rule holds 6053 for udp only and the same number stays
  // free for tcp.
  Proxy dns = NewProxy(a, "dns", "cli_a.dns");
  dns.Type = "udp";
  dns.RemotePort = 6053;
  ASSERT_TRUE(st().CreateProxy(dns));

  // Both tcp rules sit on port 6000, which the table does not forbid. The lookup returns the one
  // with the lowest id, "ssh", unless that one is excluded, and then "later".
  struct Case {
    const char* what;
    const char* type;
    std::int64_t port;
    std::int64_t exclude;
    const char* want;  // the owner's name; "" for none
  } cases[] = {
      {"oldest of two", "tcp", 6000, 0, "ssh"},          {"itself excluded", "tcp", 6000, ssh, "later"},
      {"other excluded", "tcp", 6000, later, "ssh"},     {"free port", "tcp", 6001, 0, ""},
      {"the type's own ports", "tcp", 6053, 0, ""},      {"udp", "udp", 6053, 0, "dns"},
      {"udp excluding itself", "udp", 6053, dns.ID, ""},
  };
  for (const auto& c : cases) {
    auto got = st().ProxyOnRemotePort(c.type, c.port, c.exclude);
    ASSERT_TRUE(got) << c.what << ": " << got.error().message();
    // There are two layers here: the outer result tells whether the query worked, the inner
    // optional whether a rule was found. A free port is a success with an empty optional.
    EXPECT_EQ(got->has_value() ? (*got)->Name : "", c.want) << c.what;
  }
}

TEST_F(ProxiesTest, ProxiesWithCustomDomainMatchWholeItemsIgnoringCase) {
  std::int64_t a = AddClient("cli_a");
  // EXPECT is used because ASSERT returns without a value, which a lambda returning an id does not
  // allow.
  auto add = [&](const std::string& name, const std::string& type, const std::string& domains) {
    Proxy p = NewProxy(a, name, "cli_a." + name);
    p.Type = type;
    p.RemotePort = 0;
    p.CustomDomains = domains;
    EXPECT_TRUE(st().CreateProxy(p));
    return p.ID;
  };
  std::int64_t web = add("web", "http", "a.com,WWW.B.com");
  add("api", "http", "api.a.com");
  // This repeats a domain that "web" holds in other letter case. CreateProxy accepts that, so
  // finding such clashes is left to the lookup.
  add("web2", "http", "x.com,www.b.com,y.com");
  add("secure", "https", "a.com");

  struct Case {
    const char* what;
    const char* type;
    const char* domain;
    std::int64_t exclude;
    std::vector<std::string> want;
  } cases[] = {
      {"first item", "http", "a.com", 0, {"web"}},
      {"no match inside another item", "http", "com", 0, {}},
      {"no suffix match", "http", "b.com", 0, {}},
      {"case ignored, oldest first", "http", "www.b.com", 0, {"web", "web2"}},
      {"itself excluded", "http", "www.b.com", web, {"web2"}},
      {"last item", "http", "Y.COM", 0, {"web2"}},
      {"the type's own rules", "https", "a.com", 0, {"secure"}},
      {"unknown", "http", "z.com", 0, {}},
  };
  for (const auto& c : cases) {
    auto got = st().ProxiesWithCustomDomain(c.type, c.domain, c.exclude);
    ASSERT_TRUE(got) << c.what << ": " << got.error().message();
    std::vector<std::string> names;
    for (const Proxy& p : *got) names.push_back(p.Name);
    EXPECT_EQ(names, c.want) << c.what;
  }
}

TEST_F(ProxiesTest, CountProxies) {
  // The empty table is worth its own check, because an SQL SUM over no rows gives NULL, and both
  // counts must read 0.
  auto empty = *st().CountProxies();
  EXPECT_EQ(empty.total, 0);
  EXPECT_EQ(empty.enabled, 0);
  std::int64_t a = AddClient("cli_a");
  AddProxy(a, "p1", "cli_a.p1");
  AddProxy(a, "p2", "cli_a.p2", false);
  AddProxy(a, "p3", "cli_a.p3");
  auto n = *st().CountProxies();
  // The total includes the disabled rule p2; only p1 and p3 count as enabled.
  EXPECT_EQ(n.total, 3);
  EXPECT_EQ(n.enabled, 2);
}

}  // namespace
}  // namespace tollgard::store
