#include "util/host_address.h"

#include <gtest/gtest.h>

#include <string>

namespace tollgard::util {
namespace {

TEST(HostAddress, IPAddressesNamesAndLabels) {
  struct Case {
    std::string text;
    bool ip, labels, name;
  };
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  // 4 labels of 63 and 3 dots: 255 bytes; the fourth cut to 61 gives 253.
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'a');
  const Case cases[] = {
      {"127.0.0.1", true, true, false},
      {"0.0.0.0", true, true, false},
      {"255.255.255.255", true, true, false},
      {"256.0.0.1", false, true, false},
      {"1.2.3", false, true, false},
      {"01.2.3.4", false, true, false},
      {"::", true, false, false},
      {"::1", true, false, false},
      {"2001:db8::8a2e:370:7334", true, false, false},
      {"::ffff:192.0.2.1", true, false, false},
      {"[::1]", false, false, false},
      {"fe80::1%eth0", false, false, false},
      {"1.2.3.4 ", false, false, false},
      {std::string("1.2.3.4\0", 8), false, false, false},
      {"localhost", false, true, true},
      {"example.com", false, true, true},
      {"A-1.Example.COM", false, true, true},
      {"xn--fiqs8s.cn", false, true, true},
      {"123", false, true, false},
      {"1.2.3.4a", false, true, true},
      {"4a.1", false, true, false},
      {label63 + ".com", false, true, true},
      {label64 + ".com", false, false, false},
      {name253, false, true, true},
      {name253 + "a", false, false, false},
      {"", false, false, false},
      {".", false, false, false},
      {"a..com", false, false, false},
      {".a.com", false, false, false},
      {"a.com.", false, false, false},
      {"-a.com", false, false, false},
      {"a-.com", false, false, false},
      {"a_b.com", false, false, false},
      {"*.a.com", false, false, false},
      {"a b", false, false, false},
      {"例子.com", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsIPAddress(c.text), c.ip) << "'" << c.text << "'";
    EXPECT_EQ(IsDnsLabels(c.text), c.labels) << "'" << c.text << "'";
    EXPECT_EQ(IsHostName(c.text), c.name) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace tollgard::util
