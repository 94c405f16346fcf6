// The stand-in hash that unknown accounts are checked against.
#include "service/auth.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

namespace tollgard::service {
namespace {

TEST(StandInHash, IsAFullBcryptHashOfCostTen) {
  EXPECT_TRUE(
      std::regex_match(std::string(kStandInPasswordHash), std::regex(R"(\$2a\$10\$[./A-Za-z0-9]{53})")));
  // Its password passes: the check runs the whole computation, as for a real account.
  EXPECT_TRUE(CheckPassword(kStandInPasswordHash, "tollgard-stand-in"));
  EXPECT_FALSE(CheckPassword(kStandInPasswordHash, "admin-pass-1"));
}

TEST(HashToCheck, TakesTheStoredHashOnlyWhenBcryptCanUseIt) {
  const std::string real = HashPassword("pw").value();
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    std::string want;
  };
  const Case cases[] = {
      {"an account's hash", real, real},
      {"no account", std::nullopt, std::string(kStandInPasswordHash)},
      {"an empty hash", "", std::string(kStandInPasswordHash)},
      {"not a bcrypt hash", "x", std::string(kStandInPasswordHash)},
      {"a cut hash", real.substr(0, 59), std::string(kStandInPasswordHash)},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> stored;
    if (c.stored) stored = *c.stored;
    EXPECT_EQ(HashToCheck(stored), c.want) << c.what;
  }
}

}  // namespace
}  // namespace tollgard::service
