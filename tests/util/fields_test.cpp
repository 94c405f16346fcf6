/*
 * Checks how the fields of a described struct map to snake_case keys, and how a field missing from
 * the description is noticed.
 */
#include "util/fields.h"

#include <gtest/gtest.h>

#include <boost/describe/class.hpp>

#include <string>

namespace tollgard::util {
namespace {

TEST(SnakeCase, WordsAndRunsOfCapitals) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"ID", "id"},
      {"Name", "name"},
      {"ClientID", "client_id"},
      {"LastIP", "last_ip"},
      {"LastLoginIP", "last_login_ip"},
      {"AllowHTTPS", "allow_https"},
      {"TLSEnable", "tls_enable"},
      {"OS", "os"},
      {"FrpcRunning", "frpc_running"},
      {"Port2Name", "port2_name"},
  };
  // A run of capitals is one word, except that its last capital starts the next word when a small
  // letter follows: TLSEnable splits into TLS and Enable.
  for (const Case& c : cases) EXPECT_EQ(SnakeCase(c.name), c.want) << c.name;
}

struct Sample {
  std::string ClientID;
  bool AllowHTTPS = false;
};
BOOST_DESCRIBE_STRUCT(Sample, (), (ClientID, AllowHTTPS))

struct Partial {
  std::string Kept;
  std::string Forgotten;
};
// Forgotten is missing here, which is what makes DescribesEveryField<Partial> false.
BOOST_DESCRIBE_STRUCT(Partial, (), (Kept))

TEST(Fields, KeysInDeclarationOrder) {
  Sample s{"c", true};
  std::string seen;
  // The descriptor type D is enough to get the key, so the lambda ignores both argument values.
  ForEachField(s, [&]<typename D>(D, const auto&) { seen += std::string(FieldKey<D>) + ";"; });
  EXPECT_EQ(seen, "client_id;allow_https;");
}

TEST(Fields, ADescriptionThatLeavesOutAFieldIsCaught) {
  EXPECT_TRUE(DescribesEveryField<Sample>);
  EXPECT_FALSE(DescribesEveryField<Partial>);
}

}  // namespace
}  // namespace tollgard::util
