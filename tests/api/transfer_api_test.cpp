// Export and import of clients and proxy rules over real HTTP against the App.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/app_fixture.h"
#include "api/plugin_answers.h"

namespace tollgard::api::testing {
namespace {

using tollgard::testing::Answer;
using tollgard::testing::Quote;

// Moves clients and rules out through the export route and back in through the import routes, then
// checks both the answers and what the server holds afterwards. The helpers drive the admin API
// for the data and the plug-in listener for frpc's Login, so a secret is proved by logging in with
// it. An import answers with a report of rows, which the tests flatten to text and compare whole.
// Order matters in the tests: state is read before and after an import to show whether anything
// was written.
class TransferApiTest : public AppTest {
 protected:
  // ASSERT_EQ leaves only this helper, so after a failure the calling test still runs on. The
  // remote port must be free: a port already held by another rule is refused.
  void AddRule(std::int64_t client, const std::string& name, int remotePort) {
    json::object body{{"client_id", client},       {"name", name},   {"type", "tcp"}, {"local_port", 22},
                      {"remote_port", remotePort}, {"enabled", true}};
    HttpReply reply = AsAdmin("POST", "/api/admin/proxies", json::serialize(body));
    ASSERT_EQ(reply.status, 200) << reply.body;
  }

  // The target chooses between a preview, which writes nothing, and the real import. The file
  // travels as one JSON string, so CSV line ends and quotes survive the serializer's escaping.
  HttpReply Import(const std::string& target, const std::string& content, const std::string& secrets) {
    return AsAdmin("POST", target, json::serialize(json::object{{"content", content}, {"secrets", secrets}}));
  }

  // frpc's Login through the plug-in listener: the plug-in's answer.
  std::string FrpcLogin(const std::string& clientID, const std::string& secret) {
    // The client ID is sent twice, as frp's user and in metas beside the key. The closing braces
    // end metas, content and the envelope.
    const std::string body = R"({"op":"Login","content":{"version":"0.70.1","user":)" + Quote(clientID) +
                             R"(,"client_address":"198.51.100.7:50000","metas":{"client_id":)" +
                             Quote(clientID) + R"(,"client_key":)" + Quote(secret) + "}}}";
    return Fetch(pluginPort, "POST", "/plugin", body).body;
  }

  // Each row as "kind key action", with the refusal.
  static std::vector<std::string> Rows(const json::value& report) {
    // Rows keep the report's order, so a comparison also checks that order. A new rule ssh of
    // client X reads "rule X.ssh create".
    std::vector<std::string> out;
    for (const json::value& row : report.at("rows").as_array()) {
      std::string line = std::string(row.at("kind").as_string()) + " " +
                         std::string(row.at("key").as_string()) + " " +
                         std::string(row.at("action").as_string());
      // Only a row with a reason gets the colon, so accepted rows compare as plain three-word
      // lines.
      if (!row.at("reason").as_string().empty()) line += ": " + std::string(row.at("reason").as_string());
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(TransferApiTest, ExportDownloads) {
  // The leading minus is what the last CSV check needs: a spreadsheet would take such a cell for a
  // formula.
  NewClient c = CreateClient("-box");
  AddRule(c.id, "ssh", 6000);
  struct Case {
    std::string query;
    std::string type;
    std::string file;
    // For CSV the body starts with the UTF-8 byte order mark. Its literal is kept apart from the
    // header because the c of client_id is a hex digit and would otherwise join the \xBF escape.
    std::string start;
  } cases[] = {
      {"", "application/json; charset=utf-8", "tollgard-export-",
       R"({"format":"tollgard-export","version":1,)"},
      {"?format=json&what=rules", "application/json; charset=utf-8", "tollgard-rules-", "{"},
      {"?format=csv&what=clients", "text/csv; charset=utf-8", "tollgard-clients-",
       "\xEF\xBB\xBF"
       "client_id,name,enabled,"},
      {"?format=csv&what=rules", "text/csv; charset=utf-8", "tollgard-rules-",
       "\xEF\xBB\xBF"
       "client_id,name,type,"},
  };
  for (const Case& k : cases) {
    HttpReply reply = AsAdmin("GET", "/api/admin/export" + k.query);
    ASSERT_EQ(reply.status, 200) << k.query << reply.body;
    EXPECT_EQ(reply.Header("Content-Type"), k.type) << k.query;
    EXPECT_TRUE(reply.Header("Content-Disposition").starts_with("attachment; filename=\"" + k.file))
        << reply.Header("Content-Disposition");
    EXPECT_EQ(reply.Header("Cache-Control"), "no-store");
    EXPECT_TRUE(reply.body.starts_with(k.start)) << reply.body;
    // $2a$ opens a bcrypt hash. Without secrets=hash, neither the hash nor the plain secret may
    // appear in any format.
    EXPECT_EQ(reply.body.find("$2a$"), std::string::npos) << k.query;
    EXPECT_EQ(reply.body.find(c.secret), std::string::npos) << k.query;
  }
  // The line break before the ID ties the match to the start of a row, where -box must come out as
  // '-box.
  EXPECT_NE(
      AsAdmin("GET", "/api/admin/export?format=csv&what=clients").body.find("\r\n" + c.clientID + ",'-box,"),
      std::string::npos);

  // CSV holds one kind per file, so leaving out what is refused just like what=all. Hashes need
  // both JSON and clients in the export.
  struct Refusal {
    std::string query;
    std::string error;
  } refusals[] = {
      {"?format=xml", "导出格式只能是 json 或 csv"},
      {"?format=csv", "CSV 每个文件只导出一种：请选择客户端（clients）或代理规则（rules）"},
      {"?format=csv&what=all", "CSV 每个文件只导出一种：请选择客户端（clients）或代理规则（rules）"},
      {"?what=logs", "导出内容只能是 all、clients 或 rules"},
      {"?format=csv&what=clients&secrets=hash", "密钥哈希只能随客户端以 JSON 导出"},
      {"?what=rules&secrets=hash", "密钥哈希只能随客户端以 JSON 导出"},
      {"?secrets=plain", "secrets 只能是 hash"},
  };
  for (const Refusal& k : refusals) {
    HttpReply reply = AsAdmin("GET", "/api/admin/export" + k.query);
    EXPECT_EQ(reply.status, 400) << k.query;
    EXPECT_EQ(ErrorOf(reply), k.error) << k.query;
  }
  // Only with a session.
  EXPECT_EQ(Call("GET", "/api/admin/export").status, 401);
}

TEST_F(TransferApiTest, AMoveWithHashesKeepsFrpcLoggingIn) {
  NewClient c = CreateClient("box");
  AddRule(c.id, "ssh", 6000);
  HttpReply exported = AsAdmin("GET", "/api/admin/export?secrets=hash");
  ASSERT_EQ(exported.status, 200);
  EXPECT_NE(exported.body.find(R"("secret_hash":"$2a$10$)"), std::string::npos);
  // Deleting the client makes the next Login fail, so the later success can only come from the
  // import. Its rule goes too, as the plan lists both as create.
  ASSERT_EQ(AsAdmin("DELETE", "/api/admin/clients/" + std::to_string(c.id)).status, 200);
  EXPECT_EQ(FrpcLogin(c.clientID, c.secret), Answer("客户端不存在或已禁用"));

  HttpReply preview = Import("/api/admin/import/preview", exported.body, "keep");
  ASSERT_EQ(preview.status, 200) << preview.body;
  json::value planned = ParseJson(preview);
  EXPECT_EQ(KeysOf(planned), (std::vector<std::string>{"applied", "changed", "created", "format", "refused",
                                                       "rows", "unchanged"}));
  // The client comes before its rule, which belongs to it.
  EXPECT_EQ(Rows(planned), (std::vector<std::string>{"client " + c.clientID + " create",
                                                     "rule " + c.clientID + ".ssh create"}));
  EXPECT_FALSE(planned.at("applied").as_bool());
  // The empty list shows that the preview planned two rows and stored none.
  EXPECT_EQ(AsAdmin("GET", "/api/admin/clients").body, "[]\n");

  HttpReply imported = Import("/api/admin/import", exported.body, "keep");
  ASSERT_EQ(imported.status, 200) << imported.body;
  EXPECT_TRUE(ParseJson(imported).at("applied").as_bool());
  // Clients and rules share one counter: one client plus one rule gives 2.
  EXPECT_EQ(ParseJson(imported).at("created").as_int64(), 2);
  EXPECT_EQ(FrpcLogin(c.clientID, c.secret), Answer(""));
  // The rest must match byte for byte, hash included, so the import may not alter or renew any
  // exported value.
  EXPECT_EQ(AsAdmin("GET", "/api/admin/export?secrets=hash").body.substr(100),
            exported.body.substr(100));  // past exported_at
}

TEST_F(TransferApiTest, NewClientsGetNewSecretsShownOnce) {
  // Empty cells are valid here: allowed_ports, bandwidth_limit and remark have no value in this
  // row.
  const std::string csv =
      "client_id,name,enabled,allow_tcp,allow_udp,allow_http,allow_https,allow_stcp,allow_sudp,"
      "allow_remote_port,allow_custom_domain,allow_subdomain,allowed_ports,max_proxies,registered_only,"
      "bandwidth_limit,remark\r\n"
      "cli_0000000000aa,新主机,true,true,true,true,true,false,false,true,true,false,,10,false,,\r\n";
  HttpReply imported = Import("/api/admin/import", csv, "new");
  ASSERT_EQ(imported.status, 200) << imported.body;
  // The answer holds a plain secret, so it must not be cached.
  EXPECT_EQ(imported.Header("Cache-Control"), "no-store");
  json::value report = ParseJson(imported);
  EXPECT_EQ(report.at("format").as_string(), "csv");
  const json::value& row = report.at("rows").as_array().at(0);
  // Lines are counted as in the file: the header is 1, the first client 2.
  EXPECT_EQ(row.at("line").as_int64(), 2);
  std::string secret(row.at("secret").as_string());
  ASSERT_EQ(secret.size(), 51u);
  // Logging in proves that the secret shown belongs to the client just stored.
  EXPECT_EQ(FrpcLogin("cli_0000000000aa", secret), Answer(""));
  // Imported again: unchanged, and no secret in the answer.
  HttpReply again = Import("/api/admin/import", csv, "new");
  EXPECT_EQ(Rows(ParseJson(again)), std::vector<std::string>{"client cli_0000000000aa unchanged"});
  EXPECT_EQ(again.body.find("\"secret\""), std::string::npos);
  // CSV carries no hash to keep.
  HttpReply keep = Import("/api/admin/import/preview", csv, "keep");
  EXPECT_EQ(keep.status, 400);
  EXPECT_EQ(ErrorOf(keep), "CSV 文件不含密钥哈希，只能为新客户端生成密钥");
}

TEST_F(TransferApiTest, ARefusedRowImportsNothing) {
  NewClient c = CreateClient("box");
  AddRule(c.id, "ssh", 6000);
  std::string exported = AsAdmin("GET", "/api/admin/export?what=rules").body;
  const std::string before = AsAdmin("GET", "/api/admin/proxies").body;
  // The rule again under another name, on the same port, after a valid one.
  std::string rule = exported.substr(exported.find("{\"client_id\""));
  // Cutting at the first closing brace works only while an exported rule has no nested object.
  rule = rule.substr(0, rule.find('}') + 1);
  std::string moved = rule;
  // The 5 is the length of "ssh" with its quotes; the quotes keep the match to a whole JSON
  // string.
  moved.replace(moved.find("\"ssh\""), 5, "\"ssh2\"");
  std::string fine = rule;
  fine.replace(fine.find("\"ssh\""), 5, "\"web\"");
  // Name and port both change, so this row is valid alone and only its neighbour can stop it.
  fine.replace(fine.find("6000"), 4, "6001");
  const std::string file = R"({"rules":[)" + fine + "," + moved + "]}";

  HttpReply reply = Import("/api/admin/import", file, "new");
  ASSERT_EQ(reply.status, 400) << reply.body;
  json::value report = ParseJson(reply);
  // Entries are counted from 1, so the second one is named, with the port and the rule that holds
  // it.
  EXPECT_EQ(report.at("error").as_string(),
            "第 2 条（" + c.clientID +
                ".ssh2）被拒绝：远端端口 6000 已被代理 ssh 使用；共 1 条被拒绝，未导入任何数据");
  EXPECT_FALSE(report.at("applied").as_bool());
  // An unchanged list shows that the valid first row, web on 6001, was not kept either.
  EXPECT_EQ(AsAdmin("GET", "/api/admin/proxies").body, before);

  struct Refusal {
    std::string body;
    std::string error;
  } refusals[] = {
      {R"({"content":"","secrets":"new"})", "文件是空的"},
      {R"({"content":"{}","secrets":"maybe"})", "secrets 只能是 keep 或 new"},
      {R"({"content":"{}","x":1})", "请求格式错误: json: unknown field \"x\""},
      {R"({"content":"a,b\r\n"})", "无法识别的 CSV 文件：表头应为客户端或代理规则导出的列名"},
  };
  for (const Refusal& k : refusals) {
    // Preview and import must refuse malformed requests with the same words.
    for (const char* target : {"/api/admin/import/preview", "/api/admin/import"}) {
      HttpReply refused = AsAdmin("POST", target, k.body);
      EXPECT_EQ(refused.status, 400) << target << k.body;
      EXPECT_EQ(ErrorOf(refused), k.error) << target << k.body;
    }
  }
}

}  // namespace
}  // namespace tollgard::api::testing
