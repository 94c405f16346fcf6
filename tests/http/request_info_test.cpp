// clientIP, parseID and parseQueryInt on requests built without a socket.
#include "http/request_info.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/run_handler.h"

namespace tollgard::http {
namespace {

using tollgard::testing::MakeRequest;

TEST(ClientIPTest, HonoursForwardedForOnlyFromLoopback) {
  struct Case {
    const char* remote;
    const char* forwarded;  // null: no header
    const char* ip;
  } cases[] = {
      {"127.0.0.1:5000", "10.0.0.9, 10.0.0.1", "10.0.0.9"},
      {"[::1]:5000", " 10.0.0.9 ", "10.0.0.9"},
      {"[::ffff:127.0.0.1]:5000", "10.0.0.9", "10.0.0.9"},
      {"127.0.0.1:5000", ", 10.0.0.1", ""},
      {"127.0.0.1:5000", "", "127.0.0.1"},
      {"203.0.113.7:5000", "10.0.0.9", "203.0.113.7"},  // a remote caller's claim is not taken
      {"[2001:db8::1]:443", nullptr, "2001:db8::1"},
      {"192.0.2.1:80", nullptr, "192.0.2.1"},
      {"no-port", nullptr, "no-port"},
  };
  for (const auto& c : cases) {
    Request req = MakeRequest("GET", "/");
    req.remote_addr = c.remote;
    // Null leaves the header out, while "" sets it to an empty value.
    if (c.forwarded != nullptr) req.headers.Set("X-Forwarded-For", c.forwarded);
    EXPECT_EQ(clientIP(req), c.ip) << c.remote << " / " << (c.forwarded ? c.forwarded : "none");
  }
}

// Here the last entry counts, where clientIP takes the first: a proxy appends the peer it saw, so
// whatever stands before that came with the request.
TEST(ThrottleKeyTest, TakesTheAddressTheLocalProxyAdded) {
  struct Case {
    const char* remote;
    const char* forwarded;  // null: no header
    const char* key;
  } cases[] = {
      {"127.0.0.1:5000", "6.6.6.6, 10.0.0.9", "10.0.0.9"},  // the caller sent 6.6.6.6 itself
      {"127.0.0.1:5000", " 10.0.0.9 ", "10.0.0.9"},
      {"203.0.113.7:5000", "10.0.0.9", "203.0.113.7"},
      {"192.0.2.1:80", nullptr, "192.0.2.1"},
  };
  for (const auto& c : cases) {
    Request req = MakeRequest("GET", "/");
    req.remote_addr = c.remote;
    if (c.forwarded != nullptr) req.headers.Set("X-Forwarded-For", c.forwarded);
    EXPECT_EQ(throttleKey(req), c.key) << c.remote << " / " << (c.forwarded ? c.forwarded : "none");
  }
}

// One sign at most, then digits to the end of the string; spaces are not trimmed. The largest
// int64 still parses, and one more is reported as out of range, not as a syntax error.
TEST(ParseIDTest, ReadsASigned64BitDecimal) {
  struct Case {
    const char* id;
    std::int64_t value;
  } good[] = {{"42", 42}, {"+7", 7}, {"-3", -3}, {"0", 0}, {"9223372036854775807", 9223372036854775807}};
  for (const auto& c : good) {
    Request req = MakeRequest("PUT", "/x");
    req.params = {{"id", c.id}};
    auto id = parseID(req);
    // Stops the test before *id is read from a result that holds an error.
    ASSERT_TRUE(id) << c.id;
    EXPECT_EQ(*id, c.value);
  }
  struct Bad {
    const char* id;
    const char* error;
  } bad[] = {
      {"", R"(strconv.ParseInt: parsing "": invalid syntax)"},
      {"abc", R"(strconv.ParseInt: parsing "abc": invalid syntax)"},
      {"5a", R"(strconv.ParseInt: parsing "5a": invalid syntax)"},
      {"+-5", R"(strconv.ParseInt: parsing "+-5": invalid syntax)"},
      {"-", R"(strconv.ParseInt: parsing "-": invalid syntax)"},
      {" 5", R"(strconv.ParseInt: parsing " 5": invalid syntax)"},
      {"9223372036854775808", R"(strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
  };
  for (const auto& c : bad) {
    Request req = MakeRequest("PUT", "/x");
    req.params = {{"id", c.id}};
    auto id = parseID(req);
    ASSERT_FALSE(id) << c.id;
    EXPECT_EQ(id.error().message(), c.error);
  }
}

// The value is decoded, trimmed of spaces, and then must be digits only, so %2B15 becomes "+15"
// and gives 0. A caller cannot tell such a 0 from a missing parameter or a real zero. Of repeated
// parameters the first counts, and a number too large for int64 is clamped to the maximum instead
// of giving 0.
TEST(ParseQueryIntTest, GivesZeroForAnythingButDigits) {
  struct Case {
    const char* query;
    std::int64_t value;
  } cases[] = {
      {"version=15", 15},
      {"version=%2B15", 0},
      {"version=+15+", 15},  // '+' in a query is an encoded space
      {"version=%2015%20", 15},
      {"version=-5", 0},
      {"version=5a", 0},
      {"version=", 0},
      {"other=3", 0},
      {"version=3&version=4", 3},
      {"version=99999999999999999999", std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) {
    Request req = MakeRequest("GET", "/", c.query);
    EXPECT_EQ(parseQueryInt(req, "version"), c.value) << c.query;
  }
}

}  // namespace
}  // namespace tollgard::http
