// Both listeners of the real App under hostile requests, and the protective
// fields on every answer of the admin listener.
#include <gtest/gtest.h>

#include <string>

#include "api/app_fixture.h"

namespace tollgard::api::testing {
namespace {

// Sends oversized headers over raw connections to the admin and plugin ports, and ordinary
// requests through the fixture's Call. The first test shows that a refusal leaves the server
// answering; the second collects one reply of each kind, the refusal among them, and checks their
// header fields.
class ListenerHardeningTest : public AppTest {};

TEST_F(ListenerHardeningTest, AHeaderOf64KiBIsRefusedOnBothListenersAndTheServerGoesOn) {
  const std::string huge(65534, 'v');
  for (std::uint16_t port : {adminPort, pluginPort}) {
    SCOPED_TRACE(port == adminPort ? "admin" : "plugin");
    for (const char* field : {"X-Big", "Cookie"}) {
      // A fresh connection for each field, so no case depends on what an earlier refusal did to
      // its connection.
      TestConnection conn(port);
      conn.Send(std::string("GET /healthz HTTP/1.1\r\nHost: t\r\n") + field + ": " + huge + "\r\n\r\n");
      auto reply = conn.ReadReply();
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 431);
    }
  }
  // Asked after all four refusals, to show that the admin listener still serves.
  auto health = Call("GET", "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "{\"status\":\"ok\"}\n");
}

TEST_F(ListenerHardeningTest, EveryAdminAnswerCarriesTheProtectiveFields) {
  struct Case {
    const char* name;
    HttpReply reply;
  };
  TestConnection refused(adminPort);
  // 64 KiB is 65536 bytes; the name, colon and space bring this field to 65537.
  refused.Send("GET / HTTP/1.1\r\nHost: t\r\nX: " + std::string(65534, 'v') + "\r\n\r\n");
  Case cases[] = {
      {"health", Call("GET", "/healthz")}, {"api error", Call("GET", "/api/admin/clients")},
      {"console", Call("GET", "/")},       {"console route", Call("GET", "/clients")},
      {"refusal", *refused.ReadReply()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.reply.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(c.reply.Header("X-Frame-Options"), "DENY");
    EXPECT_EQ(c.reply.Header("Referrer-Policy"), "same-origin");
  }
  // Entries 2 and 3 are the two console pages, so the order of the table matters here.
  for (const auto& page : {cases[2].reply, cases[3].reply}) {
    std::string policy = page.Header("Content-Security-Policy");
    EXPECT_NE(policy.find("default-src 'self'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
  }
  EXPECT_EQ(cases[0].reply.Header("Content-Security-Policy"), "");
}

}  // namespace
}  // namespace tollgard::api::testing
