// frps's own ports against the rules' remote ports over real HTTP: each
// refusal names its field, so the console shows it under that field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/app_fixture.h"
#include "util/fs.h"

namespace tollgard::api::testing {
namespace {

class FrpsPortsApiTest : public AppTest {
 protected:
  HttpReply AddTcpRule(std::int64_t client, const std::string& name, int port) {
    json::object body{{"client_id", client}, {"name", name},        {"type", "tcp"},
                      {"local_port", 22},    {"remote_port", port}, {"enabled", true}};
    return AsAdmin("POST", "/api/admin/proxies", json::serialize(body));
  }
};

TEST_F(FrpsPortsApiTest, EachSideRefusesTheOtherUnderItsField) {
  NewClient box = CreateClient("机房");
  // The default frps settings: bind port 7000, dashboard 7002.
  HttpReply onBind = AddTcpRule(box.id, "ssh", 7000);
  EXPECT_EQ(onBind.status, 400);
  EXPECT_EQ(onBind.body,
            "{\"error\":\"代理 ssh 不能使用远端端口 7000：服务端设置中 frps 的“控制端口”正在使用它\","
            "\"field\":\"remote_port\"}\n");
  ASSERT_EQ(AddTcpRule(box.id, "ssh", 6000).status, 200);

  const std::string onRule = R"({"frps.dashboard_port":"6000"})";
  const std::string refusal = "Dashboard API 端口 6000 已被启用的代理 ssh（客户端 机房）用作远端端口";
  HttpReply preview = AsAdmin("POST", "/api/admin/settings/frps/preview", onRule);
  EXPECT_EQ(preview.status, 400);
  EXPECT_EQ(ErrorOf(preview), refusal);
  EXPECT_EQ(ParseJson(preview).at("field").as_string(), "frps.dashboard_port");

  HttpReply save = AsAdmin("POST", "/api/admin/settings/frps", onRule);
  EXPECT_EQ(save.status, 500);
  json::value saved = ParseJson(save);
  EXPECT_EQ(KeysOf(saved), (std::vector<std::string>{"content", "error", "field", "saved"}));
  EXPECT_EQ(saved.at("error").as_string(), refusal);
  EXPECT_EQ(saved.at("field").as_string(), "frps.dashboard_port");
  EXPECT_FALSE(util::ReadFile(cfg.FrpsConfigPath)) << "nothing installed";

  // Labels, not keys, with the key as the field.
  HttpReply clash = AsAdmin("POST", "/api/admin/settings/frps/preview", R"({"frps.vhost_http_port":"7000"})");
  EXPECT_EQ(clash.body,
            "{\"error\":\"HTTP 虚拟主机端口与控制端口不能使用同一端口 "
            "7000\",\"field\":\"frps.vhost_http_port\"}\n");
}

}  // namespace
}  // namespace tollgard::api::testing
