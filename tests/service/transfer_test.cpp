// Export and import of clients and proxy rules through the Service.
#include "service/transfer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/auth.h"
#include "service/domain_fixture.h"
#include "support/raw_sql.h"

namespace tollgard::service {
namespace {

// Works on a real store through the Service: Arrange fills it, ExportAll turns it into text, Wipe
// empties it, and Preview or Apply reads the text back. Tests compare whole exports as strings and
// client versions as numbers, so that an unwanted write shows in one or the other.
class TransferTest : public DomainTest {
 protected:
  // A client as an admin would have set it up, with a real bcrypt hash.
  store::Client Host(const std::string& code, const std::string& name, auto adjust) {
    store::Client c = AddClient(code, name);
    adjust(c);
    // A fixed hash spares the cost of bcrypt for each client and gives the tests a known text to
    // look for in an export.
    c.SecretHash = std::string(kStandInPasswordHash);
    c.SecretHint = "beef";
    EXPECT_TRUE(st().UpdateClient(c));
    EXPECT_TRUE(st().UpdateClientSecret(c.ID, c.SecretHash, c.SecretHint));
    // Read back from the store so that the copy has the ConfigVersion left by the two updates; a
    // later test counts on from it.
    return *st().GetClientByID(c.ID);
  }

  // Goes through the Service and not straight to the store, so the client's permissions and limits
  // apply and the client has to be set up first.
  void Rule(const store::Client& c, ProxyInput in) {
    auto made = svc().CreateProxy(c.ID, in);
    ASSERT_TRUE(made) << made.error().message();
  }

  // Two clients and three rules with the awkward values a file must carry.
  void Arrange() {
    // The remark holds what is hard for a CSV file: a leading equals sign, quotes and a line
    // break. The port list has both a range and a single port, and the rules below use 6001 from
    // that range.
    auto office = Host("cli_00000000000a", "办公室 PC", [](store::Client& c) {
      c.Remark = "=cmd|' /c calc'!A1, \"quoted\"\nsecond line";
      c.AllowedPorts = "6000-6010,7300";
      c.BandwidthLimit = "1MB";
      c.RegisteredOnly = true;
      c.AllowSubdomain = true;
    });
    // The opposite of the first client in several flags, with a name that starts like a formula.
    // MaxProxies 0 does not stop the rule added to it below.
    auto lab = Host("cli_00000000000b", "-lab", [](store::Client& c) {
      c.Enabled = false;
      c.AllowUDP = false;
      c.MaxProxies = 0;
    });
    ProxyInput ssh = Tcp("ssh", 6001);
    ssh.AllowedSources = "10.0.0.0/8,192.0.2.7";
    ssh.BandwidthLimit = "512KB";
    Rule(office, ssh);
    ProxyInput web = Http("-web", "a.example.com,b.example.com", false);
    web.Locations = "/,/api";
    web.Subdomain = "www";
    // Values away from the usual ones, so that a field left out by export or import would show up
    // as a difference.
    web.UseEncryption = web.UseCompression = true;
    web.LocalIP = "192.168.1.20";
    Rule(office, web);
    // The same rule name as under the other client, so rules have to be told apart by client and
    // name together.
    Rule(lab, Tcp("ssh", 7300));
  }

  std::string ExportAll(bool withSecrets) {
    auto clients = ExportedClients(svc(), withSecrets);
    auto rules = ExportedRules(svc());
    EXPECT_TRUE(clients && rules);
    // The time of export is fixed, which lets two exports of the same data be compared as equal
    // strings.
    return ExportJson(&*clients, &*rules, withSecrets, "2026-01-01T00:00:00Z");
  }

  void Wipe() {
    // The list is copied before the loop, since the result it comes from is a temporary and the
    // clients are deleted while going through it.
    const std::vector<store::Client> clients = *st().ListClients();
    for (const auto& c : clients) ASSERT_TRUE(svc().DeleteClient(c.ID));
  }

  // Reads the text and reports what an import would do, without the steps that write.
  ImportReport Preview(std::string_view text, ImportSecrets secrets = ImportSecrets::kNewSecrets) {
    auto file = ReadTransferFile(text);
    // The error is looked at only when the check fails, so streaming it does no harm when the file
    // was read.
    EXPECT_TRUE(file) << file.error().message();
    auto report = PreviewImport(svc(), *file, secrets);
    EXPECT_TRUE(report) << report.error().message();
    return report ? *report : ImportReport{};
  }

  // Follows the order an import needs: read the file, preview it, prepare the secrets that the
  // plan calls for, then apply with those secrets. The preparation is a step of its own before the
  // write, and its result is handed to ApplyImport.
  ImportReport Apply(std::string_view text, ImportSecrets secrets = ImportSecrets::kNewSecrets) {
    auto file = ReadTransferFile(text);
    EXPECT_TRUE(file) << file.error().message();
    auto plan = PreviewImport(svc(), *file, secrets);
    EXPECT_TRUE(plan);
    auto prepared = PrepareSecrets(*plan, secrets);
    EXPECT_TRUE(prepared);
    auto report = ApplyImport(svc(), *file, secrets, *prepared);
    EXPECT_TRUE(report) << report.error().message();
    return report ? *report : ImportReport{};
  }

  // Each row as "kind key action: changes or reason".
  static std::vector<std::string> Outcomes(const ImportReport& report) {
    // Indexed by the number of the ImportAction, so the names have to stay in the order of that
    // enum.
    static const char* names[] = {"create", "change", "unchanged", "refused"};
    std::vector<std::string> out;
    for (const ImportRow& row : report.Rows) {
      std::string line = row.Kind + " " + row.Key + " " + names[static_cast<int>(row.Action)];
      // Changed fields follow the action after a space and the reason after a colon, as in "client
      // cli_00000000000b change max_proxies".
      for (const std::string& key : row.Changes) line += " " + key;
      if (!row.Reason.empty()) line += ": " + row.Reason;
      out.push_back(line);
    }
    return out;
  }

  // One version for each client, in the order of ListClients, which is not the order of the rows
  // in an export.
  std::vector<std::int64_t> Versions() {
    std::vector<std::int64_t> out;
    const std::vector<store::Client> clients = *st().ListClients();
    for (const auto& c : clients) out.push_back(c.ConfigVersion);
    return out;
  }
};

TEST_F(TransferTest, JsonRoundTripKeepsEveryClientRuleAndSecretHash) {
  Arrange();
  const std::string exported = ExportAll(true);
  Wipe();
  // Keeping hashes is what makes an exact round trip possible; with new secrets the exports would
  // differ in their hashes.
  ImportReport report = Apply(exported, ImportSecrets::kKeepHashes);
  ASSERT_TRUE(report.Applied) << ::testing::PrintToString(Outcomes(report));
  // Two clients and three rules, all created because deleting the clients took their rules along.
  EXPECT_EQ(report.Count(ImportAction::kCreate), 5u);
  // The clients have been deleted and made again, so equal text shows that rules find their client
  // by its client ID.
  EXPECT_EQ(ExportAll(true), exported);
  // Imported once more, nothing changes.
  ImportReport again = Apply(exported, ImportSecrets::kKeepHashes);
  EXPECT_EQ(again.Count(ImportAction::kUnchanged), 5u);
  EXPECT_EQ(ExportAll(true), exported);
}

TEST_F(TransferTest, CsvRoundTripWithNewSecrets) {
  Arrange();
  const std::string clientsCsv = ClientsCsv(*ExportedClients(svc(), false));
  // The rules go into a file of their own, because a CSV file has one header and so one kind of
  // row.
  const std::string rulesCsv = RulesCsv(*ExportedRules(svc()));
  // The remark and names that start like formulas are marked for spreadsheets.
  EXPECT_NE(clientsCsv.find(",'-lab,"), std::string::npos) << clientsCsv;
  // The apostrophe goes inside the quoted field, before the equals sign; the inner quotes are
  // doubled and the line break is kept.
  EXPECT_NE(clientsCsv.find("\"'=cmd|' /c calc'!A1, \"\"quoted\"\"\nsecond line\""), std::string::npos);
  EXPECT_NE(rulesCsv.find(",'-web,"), std::string::npos) << rulesCsv;
  Wipe();

  // The file has no hashes, so the clients are imported with new secrets, which the report hands
  // back once per row.
  ImportReport clients = Apply(clientsCsv);
  ASSERT_TRUE(clients.Applied) << ::testing::PrintToString(Outcomes(clients));
  ASSERT_EQ(clients.Rows.size(), 2u);
  for (const ImportRow& row : clients.Rows) {
    ASSERT_EQ(row.Secret.size(), 51u);
    auto c = st().GetClientByClientID(row.Key);
    ASSERT_TRUE(c);
    // The hint is the last 4 of the 51 characters, from position 47 on.
    EXPECT_EQ(c->SecretHint, row.Secret.substr(47));
  }
  // The secret in the report has to be the one whose hash was stored, or the client could not log
  // in with it.
  EXPECT_TRUE(
      CheckPassword(st().GetClientByClientID(clients.Rows[0].Key)->SecretHash, clients.Rows[0].Secret));
  // The clients have to be in place first: a rule whose client is not known is refused.
  ASSERT_TRUE(Apply(rulesCsv).Applied);
  // Equal text again means that the import took off the apostrophes it found and did not store
  // them as part of the names and remark.
  EXPECT_EQ(ClientsCsv(*ExportedClients(svc(), false)), clientsCsv);
  EXPECT_EQ(RulesCsv(*ExportedRules(svc())), rulesCsv);
}

TEST_F(TransferTest, ExportsCarryNoSecretUnlessAskedForTheHash) {
  Arrange();
  const std::string plain = ExportAll(false);
  // Not even the names of the secret fields may appear, with or without a value.
  EXPECT_EQ(plain.find("secret"), std::string::npos);
  EXPECT_EQ(plain.find("$2a$"), std::string::npos);
  // The CSV leaves out the hash even when the clients were exported with it; only JSON can carry
  // one.
  EXPECT_EQ(ClientsCsv(*ExportedClients(svc(), true)).find("$2a$"), std::string::npos);
  const std::string withHash = ExportAll(true);
  EXPECT_NE(withHash.find(R"("secret_hash":"$2a$10$)"), std::string::npos);
  EXPECT_NE(withHash.find(R"("secret_hint":"beef")"), std::string::npos);
}

// Edits an export so that one file holds new, changed and unchanged rows, then checks the row
// outcomes and that the store is as before.
TEST_F(TransferTest, PreviewTellsEachRowsOutcomeAndWritesNothing) {
  Arrange();
  const std::string exported = ExportAll(false);
  const std::vector<std::int64_t> versions = Versions();
  std::string text = exported;
  // Replaces the first match only, and fails if there is none, so that a change in the export
  // format cannot turn an edit into nothing.
  auto replace = [&](const std::string& from, const std::string& to) {
    auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  // Only lab has the limit 0, so the first match is the right client.
  replace(R"("max_proxies":0,)", R"("max_proxies":3,)");        // lab
  replace(R"("remote_port":6001,)", R"("remote_port":6002,)");  // office.ssh
  replace(R"("type":"http",)", R"("type":" HTTP ",)");          // tidies to what is stored
  // The new client goes in front of the others, which is why it is the first row of the report.
  replace(R"("clients":[)", R"("clients":[{"client_id":"cli_00000000000c","name":"new","enabled":true,)"
                            R"("allow_tcp":true,"allow_udp":true,"allow_http":true,"allow_https":true,)"
                            R"("allow_stcp":false,"allow_sudp":false,"allow_remote_port":true,)"
                            R"("allow_custom_domain":true,"allow_subdomain":false,"allowed_ports":"",)"
                            R"("max_proxies":10,"registered_only":false,"bandwidth_limit":"","remark":""},)");
  // This rule belongs to a client that exists only in the same file, so the preview has to count
  // clients that the import itself would create.
  replace(R"("rules":[)", R"("rules":[{"client_id":"cli_00000000000c","name":"db","type":"tcp",)"
                          R"("local_ip":"","local_port":5432,"remote_port":6005,"custom_domains":"",)"
                          R"("subdomain":"","locations":"","use_encryption":false,"use_compression":false,)"
                          R"("bandwidth_limit":"","allowed_sources":"","enabled":true},)");

  ImportReport report = Preview(text);
  EXPECT_FALSE(report.Applied);
  // Clients come before rules, each in the order of the file. The type " HTTP " counts as
  // unchanged because it is tidied before it is compared.
  EXPECT_EQ(Outcomes(report), (std::vector<std::string>{
                                  "client cli_00000000000c create",
                                  "client cli_00000000000a unchanged",
                                  "client cli_00000000000b change max_proxies",
                                  "rule cli_00000000000c.db create",
                                  "rule cli_00000000000a.ssh change remote_port",
                                  "rule cli_00000000000a.-web unchanged",
                                  "rule cli_00000000000b.ssh unchanged",
                              }));
  EXPECT_EQ(report.Count(ImportAction::kCreate), 2u);
  EXPECT_EQ(report.Count(ImportAction::kChange), 2u);
  EXPECT_EQ(report.Count(ImportAction::kUnchanged), 3u);
  EXPECT_EQ(ExportAll(false), exported);
  // The versions would also show a write that put the same values back, which the exported text
  // cannot.
  EXPECT_EQ(Versions(), versions);
}

// Each refused row has one thing wrong with it, and the expected text names exactly that. The good
// rows in between show that a refused row does not stop the ones after it from being checked.
TEST_F(TransferTest, RefusedRowsGetTheDialogsMessages) {
  // Has UDP off and port 6001 taken, for the rows that ask for either.
  auto office = Host("cli_00000000000a", "office", [](store::Client& c) { c.AllowUDP = false; });
  Rule(office, Tcp("db", 6001));
  // Already has the one rule it may have, so any further enabled rule goes over the limit.
  auto small = Host("cli_00000000000d", "small", [](store::Client& c) { c.MaxProxies = 1; });
  Rule(small, Tcp("one", 6500));

  // Fields that are the same for each complete client; only the ID, name and ports vary from row
  // to row.
  const std::string flags =
      R"("enabled":true,"allow_tcp":true,"allow_udp":true,"allow_http":true,"allow_https":true,)"
      R"("allow_stcp":false,"allow_sudp":false,"allow_remote_port":true,"allow_custom_domain":true,)"
      R"("allow_subdomain":false,"max_proxies":10,"registered_only":false,"bandwidth_limit":"","remark":"")";
  auto client = [&](const std::string& code, const std::string& name, const std::string& ports = "") {
    return R"({"client_id":")" + code + R"(","name":")" + name + R"(","allowed_ports":")" + ports + R"(",)" +
           flags + "}";
  };
  // Builds a complete rule, so that a refusal comes from its client, name, type or port and not
  // from a missing field.
  auto rule = [](const std::string& code, const std::string& name, const std::string& type, int port) {
    return R"({"client_id":")" + code + R"(","name":")" + name + R"(","type":")" + type +
           R"(","local_ip":"","local_port":22,"remote_port":)" + std::to_string(port) +
           R"(,"custom_domains":"","subdomain":"","locations":"","use_encryption":false,)"
           R"("use_compression":false,"bandwidth_limit":"","allowed_sources":"","enabled":true})";
  };
  // The order matters for the rows that clash with one another. The client "again" repeats the
  // fourth client, "second" wants port 6002 just taken by "first", and the later "first" repeats
  // the second rule.
  const std::string text =
      R"({"clients":[)" + client("cli_00000000000b", "bad/name") + "," +
      client("cli_00000000000c", "ports", "6000,70000") + "," + client("bob", "x") + "," +
      client("cli_00000000000e", "fine") + "," + client("cli_00000000000e", "again") + "," +
      R"({"client_id":"cli_00000000000f","name":"x","enabled":"yes"},)" +
      R"({"client_id":"cli_000000000010"}],)" + R"("rules":[)" +
      rule("cli_00000000000a", "db2", "tcp", 6001) + "," + rule("cli_00000000000e", "first", "tcp", 6002) +
      "," + rule("cli_00000000000e", "second", "tcp", 6002) + "," +
      rule("cli_00000000000e", "first", "tcp", 6003) + "," + rule("cli_00000000000a", "dns", "udp", 53) +
      "," + rule("cli_00000000000a", "a.b", "tcp", 6004) + "," +
      rule("cli_00000000000d", "two", "tcp", 6501) + "," + rule("cli_00000000000b", "x", "tcp", 6600) + "," +
      rule("cli_000000000099", "x", "tcp", 6601) + "]}";

  const ImportReport report = Preview(text);
  // Positions in the messages count from 1 and separately for clients and rules. A rule under a
  // refused client gets a different reason from one whose client is neither in the file nor in the
  // store.
  EXPECT_EQ(
      Outcomes(report),
      (std::vector<std::string>{
          "client cli_00000000000b refused: 客户端名称只能包含中文、英文字母、数字、空格、下划线、点、横线",
          "client cli_00000000000c refused: 允许端口格式错误: 70000",
          "client bob refused: 客户端 ID 格式错误: bob",
          "client cli_00000000000e create",
          "client cli_00000000000e refused: 与第 4 条的客户端 ID 重复",
          "client cli_00000000000f refused: 字段 enabled 应为 true 或 false",
          "client cli_000000000010 refused: 缺少字段 name",
          "rule cli_00000000000a.db2 refused: 远端端口 6001 已被代理 db 使用",
          "rule cli_00000000000e.first create",
          "rule cli_00000000000e.second refused: 远端端口 6002 已被代理 first 使用",
          "rule cli_00000000000e.first refused: 与第 2 条的代理规则重复",
          "rule cli_00000000000a.dns refused: 该客户端未开启 UDP 代理权限",
          "rule cli_00000000000a.a.b refused: 代理名称只能包含中文、英文字母、数字、下划线、横线",
          "rule cli_00000000000d.two refused: 已启用代理数达到上限 1",
          "rule cli_00000000000b.x refused: 所属客户端 cli_00000000000b 未能导入",
          "rule cli_000000000099.x refused: 客户端 cli_000000000099 不存在",
      }));
}

// One refused row holds back the whole import, including the rows that are fine; once that row is
// corrected, the same file goes through.
TEST_F(TransferTest, AnImportWithARefusedRowWritesNothing) {
  Arrange();
  const std::string before = ExportAll(true);
  const std::vector<std::int64_t> versions = Versions();
  std::string text = before;
  // A valid change first, then a rule that takes a port the first rule holds.
  text.replace(text.find(R"("max_proxies":0,)"), 16, R"("max_proxies":4,)");
  // Lab's rule now asks for 6001, which office's ssh rule holds. The 19 is the length of the text
  // being replaced.
  text.replace(text.find(R"("remote_port":7300,)"), 19, R"("remote_port":6001,)");

  ImportReport refused = Apply(text, ImportSecrets::kKeepHashes);
  EXPECT_FALSE(refused.Applied);
  // Only the rule is refused; the client row with the new limit is valid and still must not be
  // written.
  EXPECT_EQ(refused.Count(ImportAction::kRefused), 1u);
  EXPECT_EQ(ExportAll(true), before);
  EXPECT_EQ(Versions(), versions);

  // Two rules now have port 6001, so the search text runs on to the end of the rule. Office's ssh
  // rule has a bandwidth limit and allowed sources, so just lab's rule matches, and only its first
  // 19 characters are replaced.
  text.replace(
      text.find(
          R"("remote_port":6001,"custom_domains":"","subdomain":"","locations":"","use_encryption":false,"use_compression":false,"bandwidth_limit":"","allowed_sources":"","enabled":true})"),
      19, R"("remote_port":7001,)");
  ImportReport applied = Apply(text, ImportSecrets::kKeepHashes);
  ASSERT_TRUE(applied.Applied) << ::testing::PrintToString(Outcomes(applied));
  // The report follows the file, where lab is the second client.
  EXPECT_EQ(Outcomes(applied)[1], "client cli_00000000000b change max_proxies");
  // Each changed client's agent is told: lab (its client row and its rule).
  std::vector<std::int64_t> after = Versions();
  // Here lab comes first, as ListClients gives it, and office second. Office has no changed row,
  // so its version stays.
  EXPECT_EQ(after[1], versions[1]);
  // One step for the client row and one for its rule.
  EXPECT_EQ(after[0], versions[0] + 2);
}

// The rows pass the checks and the failure comes from the database, so what was already written
// has to be undone.
TEST_F(TransferTest, AStorageFailureInTheMiddleEndsTheImportWithNothingWritten) {
  Arrange();
  const std::string exported = ExportAll(true);
  const std::vector<std::int64_t> versions = Versions();
  // The database fails the write of the second rule of the file.
  tollgard::testing::ExecRawSql(dir_ / "tollgard.db",
                                "CREATE TRIGGER failing BEFORE UPDATE ON proxies WHEN NEW.local_port = 2222 "
                                "BEGIN INSERT INTO no_such_table VALUES (1); END;");
  std::string text = exported;
  // A valid client change, so the import has something besides the failing rule that must not
  // remain.
  text.replace(text.find(R"("max_proxies":0,)"), 16, R"("max_proxies":4,)");
  // Port 80 belongs to office's -web, the second rule; 2222 is the value the trigger waits for.
  text.replace(text.find(R"("local_port":80,)"), 16, R"("local_port":2222,)");

  // The Apply helper expects a report, so the steps are made here by hand.
  auto file = ReadTransferFile(text);
  ASSERT_TRUE(file);
  // No prepared secrets are needed, as the hashes come from the file.
  auto applied = ApplyImport(svc(), *file, ImportSecrets::kKeepHashes, {});
  ASSERT_FALSE(applied);
  // The table name in the message shows that the trigger caused the failure and not a refused row.
  EXPECT_NE(applied.error().message().find("no_such_table"), std::string::npos) << applied.error().message();
  EXPECT_EQ(ExportAll(true), exported);
  EXPECT_EQ(Versions(), versions);
}

TEST_F(TransferTest, SecretsFromTheFileOrNew) {
  auto kept = Host("cli_00000000000a", "kept", [](store::Client&) {});
  const std::string exported = ExportAll(true);
  // A hash of cost 10 for another secret.
  const std::string other = *HashPassword("sk_other");
  // Takes out as many characters as the new hash has, which fits because bcrypt hashes are equally
  // long.
  std::string moved = exported;
  moved.replace(moved.find(std::string(kStandInPasswordHash)), other.size(), other);

  // New secrets leave the existing client's secret alone.
  EXPECT_EQ(Outcomes(Preview(moved)), std::vector<std::string>{"client cli_00000000000a unchanged"});
  // Keeping hashes takes the file's, and says so.
  ImportReport report = Apply(moved, ImportSecrets::kKeepHashes);
  ASSERT_TRUE(report.Applied);
  EXPECT_EQ(Outcomes(report), std::vector<std::string>{"client cli_00000000000a change secret_hash"});
  // Names clients by their row ID, so a caller can tell whose secret is no longer the old one.
  EXPECT_EQ(report.SecretsChanged, std::vector<std::int64_t>{kept.ID});
  EXPECT_EQ(st().GetClientByID(kept.ID)->SecretHash, other);
  // A new hash alone raises the version, by one step.
  EXPECT_EQ(st().GetClientByID(kept.ID)->ConfigVersion, kept.ConfigVersion + 1);

  // The first 7 characters hold the bcrypt variant and cost, so the first two hashes differ from a
  // good one only in their cost, 4 and 31, outside the range 10 to 12. The third has the form of a
  // plain secret, and the last is empty, which gets a message of its own.
  struct Case {
    std::string hash;
    std::string reason;
  } cases[] = {
      {"$2a$04$" + other.substr(7), "密钥哈希格式错误：应为 bcrypt 哈希（$2a$、$2b$ 或 $2y$，成本 10-12）"},
      {"$2a$31$" + other.substr(7), "密钥哈希格式错误：应为 bcrypt 哈希（$2a$、$2b$ 或 $2y$，成本 10-12）"},
      {"sk_" + std::string(48, 'a'), "密钥哈希格式错误：应为 bcrypt 哈希（$2a$、$2b$ 或 $2y$，成本 10-12）"},
      {"", "文件中没有该客户端的密钥哈希；要导入它，请选择为新客户端生成密钥"},
  };
  // With the client gone, the file's row would create it, so there is no stored secret to fall
  // back on.
  Wipe();
  for (const Case& c : cases) {
    std::string text = exported;
    text.replace(text.find(std::string(kStandInPasswordHash)), kStandInPasswordHash.size(), c.hash);
    EXPECT_EQ(Outcomes(Preview(text, ImportSecrets::kKeepHashes)),
              std::vector<std::string>{"client cli_00000000000a refused: " + c.reason})
        << c.hash;
  }
}

// Faults of the file as a whole make reading fail; a fault in a single row is kept with that row.
TEST_F(TransferTest, FilesThatCannotBeRead) {
  // All 17 columns with the line end, so that a case can add rows right after it.
  const std::string clientHeader =
      "client_id,name,enabled,allow_tcp,allow_udp,allow_http,allow_https,allow_stcp,allow_sudp,"
      "allow_remote_port,allow_custom_domain,allow_subdomain,allowed_ports,max_proxies,registered_only,"
      "bandwidth_limit,remark\r\n";
  std::string many = R"({"rules":[)";
  // The records are empty objects, yet the error is about the number 1001, so the limit is
  // reported ahead of missing fields.
  for (int i = 0; i < 1001; ++i) many += std::string(i ? "," : "") + "{}";
  many += "]}";
  // A file with just a byte order mark and white space counts as empty. The case with an unknown
  // column cuts the last 2 characters, the line end, off the header before adding the extra name.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "文件是空的"},
      {"\xEF\xBB\xBF  \n", "文件是空的"},
      {"{\"clients\":[", "JSON 格式错误: "},
      {R"({"clients":[],"settings":{}})", "未知字段 settings"},
      {R"({"format":"other","clients":[]})", "不是 tollgard 的导出文件"},
      {R"({"version":2,"clients":[]})", "不支持的导出文件版本"},
      {R"({"format":"tollgard-export"})", "文件中没有 clients 或 rules"},
      {R"({"clients":{}})", "clients 应为数组"},
      {"a,b\r\n1,2\r\n", "无法识别的 CSV 文件：表头应为客户端或代理规则导出的列名"},
      {clientHeader.substr(0, clientHeader.size() - 2) + ",secret_hash\r\n",
       "CSV 表头有未知的列: secret_hash"},
      {"client_id,allow_tcp\r\n",
       "CSV 表头缺少列: name, enabled, allow_udp, allow_http, allow_https, "
       "allow_stcp, allow_sudp, allow_remote_port, allow_custom_domain, "
       "allow_subdomain, allowed_ports, max_proxies, registered_only, "
       "bandwidth_limit, remark"},
      {"name,name,type\r\n", "CSV 表头有重复的列: name"},
      {clientHeader + "\"open", "CSV 第 2 行格式错误: 引号未闭合"},
      {many, "一次最多导入 1000 条记录，文件中有 1001 条"},
  };
  for (const Case& c : cases) {
    auto file = ReadTransferFile(c.text);
    ASSERT_FALSE(file) << c.text;
    // Only the start is compared, because the JSON error goes on with details after the colon.
    EXPECT_TRUE(file.error().message().starts_with(c.error)) << file.error().message();
    EXPECT_EQ(file.error().kind(), util::ErrorKind::kInvalid);
  }

  // Values that do not fit refuse their row only.
  auto file = ReadTransferFile(clientHeader +
                               "cli_00000000000a,a,TRUE,1,0,false,true,0,0,1,1,0,,x,false,,\r\n"
                               "cli_00000000000b,b,true,true\r\n");
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_EQ(file->Clients.size(), 2u);
  // TRUE, 1, 0 and false are all taken as flags in this row; the fault is the x in the column for
  // max_proxies.
  EXPECT_EQ(file->Clients[0].Fault, "字段 max_proxies 应为整数");
  EXPECT_EQ(file->Clients[1].Fault, "有 4 列，表头有 17 列");
  EXPECT_EQ(file->Clients[1].Line, 3u);
}

}  // namespace
}  // namespace tollgard::service
