#pragma once

// Rows put straight into the store for the tests of the admin pages.

#include <ctime>
#include <string>

#include "api/app_fixture.h"
#include "util/local_time.h"

namespace tollgard::api::testing {

// The local calendar date `days` before today, as the traffic table stores days.
inline std::string DaysAgo(int days) {
  std::time_t now = std::time(nullptr);
  std::tm tm = util::LocalTime(now);
  tm.tm_mday -= days;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return store::LocalDate(std::chrono::system_clock::from_time_t(std::mktime(&tm)));
}

// An AppTest that writes clients, rules and traffic rows through the store.
class PageRowsTest : public AppTest {
 protected:
  // A client row without a usable secret: these pages never authenticate agents.
  std::int64_t AddClient(const std::string& clientID, const std::string& name,
                         const std::string& remark = "") {
    store::Client c;
    c.ClientID = clientID;
    c.Name = name;
    c.Remark = remark;
    c.SecretHash = "-";
    c.Enabled = true;
    EXPECT_TRUE(st().CreateClient(c));
    return c.ID;
  }
  std::int64_t AddRule(std::int64_t client, const std::string& frpName, const std::string& name,
                       bool enabled = true) {
    store::Proxy p;
    p.ClientID = client;
    p.Name = name;
    p.FrpName = frpName;
    p.Type = "tcp";
    p.LocalIP = "127.0.0.1";
    p.LocalPort = 22;
    p.ExtraConfig = "{}";
    p.Enabled = enabled;
    EXPECT_TRUE(st().CreateProxy(p));
    return p.ID;
  }
  void Sample(std::int64_t client, const std::string& frpName, int daysAgo, std::int64_t in,
              std::int64_t out) {
    EXPECT_TRUE(st().AddTrafficSample(client, frpName, DaysAgo(daysAgo), in, out, 0));
  }
};

}  // namespace tollgard::api::testing
