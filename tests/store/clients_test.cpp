/*
 * Checks how the Store keeps client records: what creation stores, how lookups and lists read
 * them, and which columns each kind of write may change. Tests add rows through the Store, use raw
 * SQL on a second connection to set up states to be told apart later, then make one call and read
 * the row back. Most of the care goes into columns that must stay as they were, so a row is first
 * given values that differ from what a stray write would leave. Each test has its own database
 * file, which is why raw updates can omit a WHERE clause.
 */
#include "store/fixture.h"

namespace tollgard::store {
namespace {

using ClientsTest = StoreTest;

// A time long past, planted in a row before a call. Whether the column still holds it afterwards
// tells if the call wrote the time, with no need to sleep until the clock gives a different value.
constexpr const char* kOld = "2000-01-01T00:00:00Z";

TEST_F(ClientsTest, CreateFillsOnlyIdAndTimesAndStoresFixedColumns) {
  Client c = NewClient("cli_000000000001", "办公室 A");
  c.AllowedPorts = "6000-6100";
  c.MaxProxies = 3;
  c.Remark = "note";
  // NewClient does not set this flag, so the true read back below comes from the caller's record.
  c.AllowSubdomain = true;
  // What the caller puts here is not what is stored, and the record keeps it.
  c.Online = true;
  c.RunState = "online";
  c.ConfigVersion = 9;
  c.LastIP = "1.2.3.4";
  ASSERT_TRUE(st().CreateClient(c));
  EXPECT_GT(c.ID, 0);
  EXPECT_FALSE(c.CreatedAt.empty());
  // One time fills both fields, so a record that was never edited has equal times.
  EXPECT_EQ(c.CreatedAt, c.UpdatedAt);
  EXPECT_TRUE(c.Online);
  EXPECT_EQ(c.RunState, "online");
  EXPECT_EQ(c.ConfigVersion, 9);

  auto got = st().GetClientByID(c.ID);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->ClientID, "cli_000000000001");
  EXPECT_EQ(got->Name, "办公室 A");
  EXPECT_EQ(got->SecretHash, "hash-cli_000000000001");
  EXPECT_EQ(got->SecretHint, "hint");
  EXPECT_TRUE(got->Enabled);
  EXPECT_TRUE(got->AllowTCP && got->AllowUDP && got->AllowHTTP && got->AllowHTTPS);
  EXPECT_FALSE(got->AllowSTCP || got->AllowSUDP);
  EXPECT_TRUE(got->AllowRemotePort && got->AllowCustomDomain && got->AllowSubdomain);
  EXPECT_EQ(got->AllowedPorts, "6000-6100");
  EXPECT_EQ(got->MaxProxies, 3);
  EXPECT_EQ(got->Remark, "note");
  EXPECT_FALSE(got->Online);
  EXPECT_EQ(got->RunState, "offline");
  // The version starts at 1 although the caller passed 9. Other tests count from this: one raise
  // of a new client gives 2.
  EXPECT_EQ(got->ConfigVersion, 1);
  EXPECT_EQ(got->LastSeenAt, "");
  EXPECT_EQ(got->LastIP, "");
  EXPECT_EQ(got->ClientVersion, "");
  EXPECT_EQ(got->CreatedAt, c.CreatedAt);
  EXPECT_EQ(got->UpdatedAt, c.CreatedAt);
}

TEST_F(ClientsTest, DuplicateClientIdFailsAndLeavesTheRecord) {
  AddClient("cli_a");
  Client dup = NewClient("cli_a");
  auto r = st().CreateClient(dup);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(util::ErrorCode::kConstraint));
  // The id and times are filled in only when the insert succeeds, so a refused record still looks
  // like one that was never stored.
  EXPECT_EQ(dup.ID, 0);
  EXPECT_EQ(dup.CreatedAt, "");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM clients"), "1");
}

TEST_F(ClientsTest, LookupByClientIdIsExactAndMissingRowsAreNotFound) {
  std::int64_t id = AddClient("cli_Abc");
  EXPECT_EQ(st().GetClientByClientID("cli_Abc")->ID, id);
  struct Case {
    const char* what;
    Result<Client> got;
  } cases[] = {
      {"other case", st().GetClientByClientID("cli_abc")},
      {"unknown", st().GetClientByClientID("cli_x")},
      {"unknown id", st().GetClientByID(id + 1)},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_TRUE(c.got.error().Is(util::ErrorCode::kNotFound)) << c.what;
  }
}

TEST_F(ClientsTest, ListIsNewestFirst) {
  EXPECT_TRUE(st().ListClients()->empty());
  std::int64_t a = AddClient("cli_a");
  std::int64_t b = AddClient("cli_b");
  std::int64_t c = AddClient("cli_c");
  auto list = *st().ListClients();
  ASSERT_EQ(list.size(), 3u);
  // The last one added comes first, even when all three were created within the same second, so a
  // time alone could not settle this order.
  EXPECT_EQ(list[0].ID, c);
  EXPECT_EQ(list[1].ID, b);
  EXPECT_EQ(list[2].ID, a);
  EXPECT_EQ(list[0].ClientID, "cli_c");
}

TEST_F(ClientsTest, UpdateWritesOnlyTheEditableColumns) {
  std::int64_t id = AddClient("cli_a");
  // Gives the columns an edit must not touch values that differ from those of a new client. The
  // record is read only after this, so it starts out equal to the row.
  Exec(std::string("UPDATE clients SET online=1,run_state='online',last_seen_at='t',last_ip='ip',"
                   "client_version='v',config_version=4,updated_at='") +
       kOld + "'");
  Client c = *st().GetClientByID(id);
  // From here to CreatedAt the record is given values the update must ignore. If it wrote
  // ConfigVersion, for instance, the row would read 99 and not 4.
  c.ClientID = "cli_changed";
  c.SecretHash = "other";
  c.SecretHint = "zzzz";
  c.Online = false;
  c.RunState = "offline";
  c.ConfigVersion = 99;
  c.CreatedAt = kOld;
  c.Name = "renamed";
  c.Enabled = false;
  c.AllowTCP = false;
  c.AllowSTCP = true;
  c.AllowSubdomain = true;
  c.AllowedPorts = "7000";
  c.MaxProxies = 0;
  c.Remark = "r";
  ASSERT_TRUE(st().UpdateClient(c));

  Client got = *st().GetClientByID(id);
  EXPECT_EQ(got.Name, "renamed");
  EXPECT_FALSE(got.Enabled);
  EXPECT_FALSE(got.AllowTCP);
  EXPECT_TRUE(got.AllowSTCP);
  EXPECT_TRUE(got.AllowSubdomain);
  EXPECT_EQ(got.AllowedPorts, "7000");
  EXPECT_EQ(got.MaxProxies, 0);
  EXPECT_EQ(got.Remark, "r");
  // The record carried kOld in from the row, so a different value here means the update set a time
  // of its own.
  EXPECT_NE(got.UpdatedAt, kOld);
  // Untouched.
  EXPECT_EQ(got.ClientID, "cli_a");
  EXPECT_EQ(got.SecretHash, "hash-cli_a");
  EXPECT_EQ(got.SecretHint, "hint");
  EXPECT_TRUE(got.Online);
  EXPECT_EQ(got.RunState, "online");
  EXPECT_EQ(got.LastSeenAt, "t");
  EXPECT_EQ(got.LastIP, "ip");
  EXPECT_EQ(got.ClientVersion, "v");
  // An edit by itself raises no version. Code that needs the version to move must also call
  // BumpConfigVersion.
  EXPECT_EQ(got.ConfigVersion, 4);
  EXPECT_NE(got.CreatedAt, kOld);
}

TEST_F(ClientsTest, SecretUpdateRaisesVersionByOne) {
  std::int64_t id = AddClient("cli_a");
  ASSERT_TRUE(st().UpdateClientSecret(id, "newhash", "abcd"));
  Client got = *st().GetClientByID(id);
  EXPECT_EQ(got.SecretHash, "newhash");
  EXPECT_EQ(got.SecretHint, "abcd");
  // The new secret and the raise come from the one call: the client was created at 1 and now reads
  // 2.
  EXPECT_EQ(got.ConfigVersion, 2);
}

TEST_F(ClientsTest, BumpConfigVersion) {
  std::int64_t id = AddClient("cli_a");
  // Starting from 5 shows that the result is the stored value plus one, and that the number
  // returned is the one written.
  Exec("UPDATE clients SET config_version=5");
  auto v = st().BumpConfigVersion(id);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 6);
  EXPECT_EQ(st().GetClientByID(id)->ConfigVersion, 6);

  // A missing id: the engine's "no row" error, not ErrNotFound.
  auto missing = st().BumpConfigVersion(id + 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "sql: no rows in result set");
  // The two codes are distinct, so a caller that tests only for kNotFound does not catch a raise
  // of a missing client.
  EXPECT_TRUE(missing.error().Is(util::ErrorCode::kNoRow));
  EXPECT_FALSE(missing.error().Is(util::ErrorCode::kNotFound));
  EXPECT_EQ(missing.value_or(0), 0);
}

TEST_F(ClientsTest, BumpAllConfigVersionsRaisesEveryRow) {
  std::int64_t a = AddClient("cli_a");
  std::int64_t b = AddClient("cli_b");
  // Unequal starting points show that each row is raised from its own value: 1 becomes 2 and 3
  // becomes 4, where setting a common number would make them equal.
  Exec("UPDATE clients SET config_version=3 WHERE client_id='cli_b'");
  ASSERT_TRUE(st().BumpAllConfigVersions());
  EXPECT_EQ(st().GetClientByID(a)->ConfigVersion, 2);
  EXPECT_EQ(st().GetClientByID(b)->ConfigVersion, 4);
  EXPECT_EQ(Scalar("SELECT COUNT(DISTINCT updated_at) FROM clients"), "1");
}

TEST_F(ClientsTest, SetClientOnlineOverwritesEveryColumn) {
  std::int64_t id = AddClient("cli_a");
  ASSERT_TRUE(st().SetClientOnline("cli_a", true, "1.2.3.4", "0.61.0", "online"));
  Client on = *st().GetClientByID(id);
  EXPECT_TRUE(on.Online);
  EXPECT_EQ(on.RunState, "online");
  EXPECT_EQ(on.LastIP, "1.2.3.4");
  EXPECT_EQ(on.ClientVersion, "0.61.0");
  EXPECT_FALSE(on.LastSeenAt.empty());
  EXPECT_EQ(on.LastSeenAt, on.UpdatedAt);

  // Both calls can fall within the same second, so the time is set back first to make the second
  // write visible.
  Exec(std::string("UPDATE clients SET last_seen_at='") + kOld + "'");
  // Empty arguments are stored as given and erase the address and version of the earlier call.
  // Going offline also refreshes last_seen_at.
  ASSERT_TRUE(st().SetClientOnline("cli_a", false, "", "", "offline"));
  Client off = *st().GetClientByID(id);
  EXPECT_FALSE(off.Online);
  EXPECT_EQ(off.RunState, "offline");
  EXPECT_EQ(off.LastIP, "");
  EXPECT_EQ(off.ClientVersion, "");
  EXPECT_NE(off.LastSeenAt, kOld);

  // An update that matches no row is a success, so the result does not tell whether the client
  // exists.
  EXPECT_TRUE(st().SetClientOnline("cli_unknown", true, "x", "y", "online"));
}

TEST_F(ClientsTest, TouchAndAgentInfoKeepUpdatedAt) {
  std::int64_t id = AddClient("cli_a");
  Exec(std::string("UPDATE clients SET updated_at='") + kOld + "'");
  ASSERT_TRUE(st().TouchClient("cli_a", "10.0.0.1"));
  Client t = *st().GetClientByID(id);
  EXPECT_EQ(t.LastIP, "10.0.0.1");
  EXPECT_FALSE(t.LastSeenAt.empty());
  // Being seen is not an edit: last_seen_at moves and updated_at stays. SetClientOnline differs,
  // as it writes the same time to both.
  EXPECT_EQ(t.UpdatedAt, kOld);

  ASSERT_TRUE(st().SetClientAgentInfo("cli_a", "agent-1.2", "10.0.0.2"));
  Client a = *st().GetClientByID(id);
  EXPECT_EQ(a.LastIP, "10.0.0.2");
  EXPECT_EQ(a.ClientVersion, "agent-1.2");
  EXPECT_EQ(a.UpdatedAt, kOld);

  EXPECT_TRUE(st().TouchClient("cli_none", "x"));
  EXPECT_TRUE(st().SetClientAgentInfo("cli_none", "x", "y"));
}

TEST_F(ClientsTest, SetAllClientsOfflineTouchesOnlyOnlineRows) {
  AddClient("cli_a");
  AddClient("cli_b");
  Exec(std::string("UPDATE clients SET updated_at='") + kOld + "'");
  ASSERT_TRUE(st().SetAllClientsOffline());
  // New clients are offline already, so the call matches neither row and both keep the old time.
  EXPECT_EQ(Scalar(std::string("SELECT COUNT(*) FROM clients WHERE updated_at='") + kOld + "'"), "2");

  // This leaves updated_at at kOld, so a newer time on cli_b afterwards can only come from the
  // call under test.
  Exec("UPDATE clients SET online=1, run_state='online' WHERE client_id='cli_b'");
  ASSERT_TRUE(st().SetAllClientsOffline());
  EXPECT_EQ(Scalar("SELECT online || run_state FROM clients WHERE client_id='cli_b'"), "0offline");
  EXPECT_NE(Scalar("SELECT updated_at FROM clients WHERE client_id='cli_b'"), kOld);
  EXPECT_EQ(Scalar("SELECT updated_at FROM clients WHERE client_id='cli_a'"), kOld);
}

TEST_F(ClientsTest, CountClients) {
  auto empty = *st().CountClients();
  EXPECT_EQ(empty.total, 0);
  EXPECT_EQ(empty.online, 0);
  AddClient("cli_a");
  AddClient("cli_b");
  AddClient("cli_c");
  Exec("UPDATE clients SET online=1 WHERE client_id IN ('cli_a','cli_c')");
  auto n = *st().CountClients();
  EXPECT_EQ(n.total, 3);
  EXPECT_EQ(n.online, 2);
}

TEST_F(ClientsTest, DeleteCascadesToProxiesButNotToTrafficOrLogs) {
  std::int64_t a = AddClient("cli_a");
  std::int64_t b = AddClient("cli_b");
  std::int64_t pa = AddProxy(a, "web", "cli_a.web");
  // The same rule name under another client: its survival shows that the cascade follows the owner
  // and not the name.
  std::int64_t pb = AddProxy(b, "web", "cli_b.web");
  ASSERT_TRUE(st().AddTrafficSample(a, "cli_a.web", "2025-03-01", 10, 20, 1));
  ASSERT_TRUE(st().AddLog(a, "cli_a.web", "client_login", "info", "m", "1.1.1.1"));

  ASSERT_TRUE(st().DeleteClient(a));
  EXPECT_TRUE(st().GetClientByID(a).error().Is(util::ErrorCode::kNotFound));
  EXPECT_TRUE(st().GetProxyByID(pa).error().Is(util::ErrorCode::kNotFound));
  EXPECT_TRUE(st().GetProxyByID(pb));
  // Traffic and log rows keep the id of a client that is gone, so readers of these tables must
  // cope with an id that matches no client.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM traffic_logs WHERE client_id=" + std::to_string(a)), "1");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM connection_logs WHERE client_id=" + std::to_string(a)), "1");

  // A missing id: success.
  EXPECT_TRUE(st().DeleteClient(a));
  EXPECT_TRUE(st().DeleteClient(12345));
}

TEST_F(ClientsTest, TruthValuesAreTrueOnlyForExactlyOne) {
  std::int64_t id = AddClient("cli_a");
  // Raw SQL stores integers other than 0 and 1 here. Reading a flag as "not zero" would turn the 2
  // and the -1 into true and so grant what was never plainly switched on.
  Exec("UPDATE clients SET enabled=2, allow_tcp=2, allow_stcp=1, online=-1");
  Client c = *st().GetClientByID(id);
  EXPECT_FALSE(c.Enabled);
  EXPECT_FALSE(c.AllowTCP);
  EXPECT_TRUE(c.AllowSTCP);
  EXPECT_FALSE(c.Online);
  // The list applies the same reading of flags as the single lookup.
  EXPECT_FALSE(st().ListClients()->at(0).Enabled);
}

}  // namespace
}  // namespace tollgard::store
