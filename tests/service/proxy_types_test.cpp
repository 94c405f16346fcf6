// The console's rule check and frps's NewProxy decision read one table of
// proxy types: a permission switched off refuses the type in both places,
// and switched on lets it through both.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "domain_fixture.h"
#include "service/frpc_access.h"
#include "service/proxy_types.h"

namespace tollgard::service {
namespace {

// Lets one client and type be put to both deciders: NewProxy() asks FrpcAccess, and
// svc().CreateProxy() applies the console's check.
class ProxyTypesTest : public DomainTest {
 protected:
  // The proxy name carries the client's identifier and a dot, the same form as a stored FrpName.
  FrpcDecision NewProxy(const store::Client& c, std::string_view type) {
    FrpcNewProxy p;
    p.User.User = c.ClientID;
    p.ProxyName = c.ClientID + ".probe";
    p.ProxyType = std::string(type);
    p.RemotePort = 6000;
    return FrpcAccess(st(), secrets_, svc().Rules, svc().Running, svc().Refusals, svc().LoginRefusals,
                      throttle_)
        .AuthorizeNewProxy(p);
  }

  // A new client whose only type permission (or only missing one) is `type`'s.
  store::Client ClientAllowing(const ProxyType& type, bool allowed) {
    // The name differs for each type and setting, such as "tgtcpon" and "tgtcpoff", so no client
    // is added twice.
    store::Client c = AddClient(fmt::format("tg{}{}", type.Name, allowed ? "on" : "off"));
    // Every flag first gets the opposite value, then the member pointer sets the one under test. A
    // table entry pointing at the wrong flag would therefore give the wrong answer.
    c.AllowTCP = c.AllowUDP = c.AllowHTTP = c.AllowHTTPS = c.AllowSTCP = c.AllowSUDP = !allowed;
    c.*(type.Allowed) = allowed;
    EXPECT_TRUE(st().UpdateClient(c));
    return c;
  }

  // secrets_ is built from the two members above it, so they must stay declared first.
  PasswordCheck passwords_;
  SecretMemory memory_;
  ClientSecretCheck secrets_{passwords_, memory_};
  LoginThrottle throttle_;
};

TEST_F(ProxyTypesTest, EachPermissionGovernsItsTypeInBothPlaces) {
  for (const ProxyType& type : kProxyTypes) {
    for (bool allowed : {false, true}) {
      SCOPED_TRACE(fmt::format("{} {}", type.Name, allowed ? "allowed" : "refused"));
      store::Client c = ClientAllowing(type, allowed);

      FrpcDecision d = NewProxy(c, type.Name);
      EXPECT_EQ(d.Allowed, allowed) << d.Reason;
      if (!allowed) {
        EXPECT_EQ(d.Reason, "代理类型未授权");
      }

      if (!type.Managed) continue;
      // Web types need a domain, the others a port. Both values can repeat because they are taken
      // per type, and each type is created just once.
      ProxyInput in =
          type.Name == "http" || type.Name == "https" ? Http("probe", "a.example.com") : Tcp("probe", 6000);
      in.Type = std::string(type.Name);
      auto created = svc().CreateProxy(c.ID, in);
      EXPECT_EQ(created.has_value(), allowed);
      if (!allowed) {
        EXPECT_EQ(created.error().message(), fmt::format("该客户端未开启 {} 代理权限", type.Label));
      }
    }
  }
}

TEST_F(ProxyTypesTest, TypesOutsideTheTableAreRefusedEverywhere) {
  store::Client c = AddClient("tgxtcpmux");
  EXPECT_EQ(NewProxy(c, "tcpmux").Reason, "代理类型未授权");
  ProxyInput in = Tcp("probe", 6000);
  in.Type = "stcp";
  // With the permission on, the refusal can only concern the type itself.
  c.AllowSTCP = true;
  ASSERT_TRUE(st().UpdateClient(c));
  auto created = svc().CreateProxy(c.ID, in);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "暂不支持代理类型 stcp");
}

}  // namespace
}  // namespace tollgard::service
