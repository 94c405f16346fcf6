/*
 * Checks password hashing, random hex strings, SHA-256 and the constant-time comparison through
 * their public functions. The bcrypt tests make a fresh hash with HashPassword and then check
 * passwords against it or against altered copies, so they rest on no stored hash.
 */
#include "util/crypto.h"

#include <gtest/gtest.h>

#include <regex>

namespace tollgard::util {
namespace {

TEST(Bcrypt, HashAndCheck) {
  auto hash = HashPassword("correct horse");
  ASSERT_TRUE(hash) << hash.error().message();
  // Version, cost and separators take 7 characters, the salt 22 and the digest 31: 7 + 22 + 31 =
  // 60.
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_EQ(hash->substr(0, 7), "$2a$10$");
  EXPECT_TRUE(CheckPassword(*hash, "correct horse"));
  EXPECT_FALSE(CheckPassword(*hash, "correct horsE"));
  EXPECT_FALSE(CheckPassword(*hash, ""));
}

TEST(Bcrypt, LengthLimitIs72Bytes) {
  std::string at_limit(72, 'x');
  auto hash = HashPassword(at_limit);
  ASSERT_TRUE(hash);
  EXPECT_TRUE(CheckPassword(*hash, at_limit));
  // The library would silently cut a longer password to 72 bytes; refuse instead.
  EXPECT_FALSE(CheckPassword(*hash, at_limit + "y"));
  auto too_long = HashPassword(std::string(73, 'x'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(), "bcrypt: password length exceeds 72 bytes");
}

TEST(Bcrypt, OtherPrefixesAndMalformedHashes) {
  auto hash = HashPassword("pw").value();
  for (std::string prefix : {"$2b$", "$2y$"}) {
    // substr(4) drops "$2a$" and keeps cost, salt and digest, so nothing but the version label
    // changes.
    std::string other = prefix + hash.substr(4);
    EXPECT_TRUE(CheckPassword(other, "pw")) << prefix;
  }
  // The "$1$" form still has 60 characters and fails on its prefix. The last one has a good prefix
  // and 7 + 53 = 60 characters, but '!' is outside bcrypt's base64 alphabet.
  for (std::string bad : {std::string(""), std::string("plain"), hash.substr(0, 59), "$1$" + hash.substr(3),
                          std::string("$2a$10$") + std::string(53, '!')}) {
    EXPECT_FALSE(CheckPassword(bad, "pw")) << bad;
  }
}

TEST(Bcrypt, IsBcryptHashTellsTheFormsACheckIsMadeAgainst) {
  const std::string hash = HashPassword("pw").value();
  struct Case {
    std::string hash;
    bool is;
  } cases[] = {
      {hash, true},
      {"$2b$" + hash.substr(4), true},
      {"$2y$" + hash.substr(4), true},
      {"", false},
      {"plain", false},
      {hash.substr(0, 59), false},
      {hash + "x", false},
      {"$1$" + hash.substr(3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsBcryptHash(c.hash), c.is) << c.hash;
}

TEST(RandomHex, LowerCaseHexOfTwiceTheLength) {
  std::string a = RandomHex(16), b = RandomHex(16);
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{32}")));
  EXPECT_NE(a, b);
  EXPECT_EQ(RandomHex(0), "");
}

TEST(Sha256, KnownDigest) {
  std::string d = Sha256("abc");
  ASSERT_EQ(d.size(), 32u);
  // The cast matters where char is signed: the byte 0xba would otherwise compare as -70.
  EXPECT_EQ(static_cast<unsigned char>(d[0]), 0xba);
  EXPECT_EQ(static_cast<unsigned char>(d[31]), 0xad);
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "ab"));
}

}  // namespace
}  // namespace tollgard::util
