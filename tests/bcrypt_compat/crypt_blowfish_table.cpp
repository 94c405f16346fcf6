// crypt_blowfish (Openwall, as carried in PHP's ext/standard/) must accept
// exactly the bcrypt hashes libxcrypt makes and accepts: the Windows build
// verifies with the one what the Linux build stored with the other.
//
// Built on Linux (TOLLGARD_WITH_LIBXCRYPT), every case is also put to
// libxcrypt, and fresh salts are hashed by both. Built for Windows, the table
// of libxcrypt's hashes is checked with crypt_blowfish alone, under wine.
#ifdef TOLLGARD_WITH_LIBXCRYPT
#include <crypt.h>
#endif

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include "crypt_blowfish.h"
}

namespace {

struct Row {
  std::string_view password;
  std::string_view hash;
};

// Made on Debian 12 with libxcrypt: crypt_gensalt_rn(prefix, cost, NULL, 0, ...)
// then crypt_rn(password, setting, ...).
constexpr Row kLibxcryptHashes[] = {
    {"correct horse battery staple", "$2a$04$hN0.MPLKDee1lkt7.H6p..o417QgDUZWCkHU5Y/qJXMFuevbVMURK"},
    {"correct horse battery staple", "$2b$05$g.nWyVnvP/JETTyJ2j1TX.ar7iBjDDBNg2SLU/.HjOqhhj1IV.ti6"},
    {"correct horse battery staple", "$2y$06$4v.MxaRzHNhoq.hzguDtaeCz4uFfYGN/i6t.dT6bfBUVNVTVgZPLu"},
    {"", "$2a$05$YlsTyCsn.HOHKhQI.8LLJONC3Lvp60U0GvbRU.Wak/s29loEFN/Cq"},
    {"", "$2b$06$GwiVdOv7sBUnoIl.xYI59ezY8j52N7LnMA4C8vw5kaHOhiln8sOQm"},
    {"", "$2y$04$ZNXMQ4yXPdzV7VjHydvGAO1xvfLMQYp3OGiURWzalAp56wyY9h5Qi"},
    {"x", "$2a$06$pBum7rfrc8vZCSafdcjUoeJ05AbyF/MI5YfFJ7uRhx1EfLz4t/OkG"},
    {"x", "$2b$04$pgIV3NNu1slEq/JTp7x0R.d17KsD.G4U5fbYXNBATlGf/SBKNCyRW"},
    {"x", "$2y$05$IjxABPI6ySQSoR/fPiz5a.3SE1rAU5J5.59s5qUaGhHu2SkSFSEDa"},
    // UTF-8: "pässwörd 密码".
    {"p\xc3\xa4ssw\xc3\xb6rd \xe5\xaf\x86\xe7\xa0\x81", "$2a$04$YYnSaRpz3a2g2jgdkShGo.agYywpS8yNmEhj4maehWd/4YzLQkkA6"},
    {"p\xc3\xa4ssw\xc3\xb6rd \xe5\xaf\x86\xe7\xa0\x81", "$2b$05$.ernHwGdmW/udzhpXTLRnOjBnZb.23EpJTcYJ3Eq3n.Cl19CgA22m"},
    {"p\xc3\xa4ssw\xc3\xb6rd \xe5\xaf\x86\xe7\xa0\x81", "$2y$06$3KiV/1gn3ouDKRF9ar3de.7Z925Su439YfAshECKzLEL1HP1Uo1Zq"},
    // Bytes with the high bit set: where the old sign-extension bug of $2a$ showed.
    {"\xff\xff\xa3", "$2a$05$BN4PBV6Fx.2If/kdI/c8/OQo6zXQjCnXaM1r/jinlRjxNkhoCZ/rC"},
    {"\xff\xff\xa3", "$2b$06$8.nyaKd04gOXzQ660yFEeuhmPdhfOO3uAXqKGLc3ZgefjuMpUEPYC"},
    {"\xff\xff\xa3", "$2y$04$efsqKLkF1Zc7GLxlWwF/NesmOeYKejtuavXfKR0XxWpTlz3OFazcW"},
    {"\xa3", "$2a$06$oFcdz3MSdpU3IM8mbrA9bOXUyY48BIqksNE9mzI5bdxY1Wg6szmOm"},
    {"\xa3", "$2b$04$dCIUt34Tt8BGAhdXJKrKvek/e3e4rYHY6SMg.iUC041Cwr1NYRIWG"},
    {"\xa3", "$2y$05$BLo2eEr0iWrDtwgnlEWLduzquKUj6Q7lplt4rs27c6njoND.wur2y"},
    {"U*U*U*U*", "$2a$04$i2SU09EdQrBqVmXI3fkMKuU6KaOMyGmMjCGkzbFmahm8svvOA6fGK"},
    {"U*U*U*U*", "$2b$05$cqF9TeyYiypziB7FNiBfx./azyVMy5oGsdsUiNxn8fvFJZoRLK5fy"},
    {"U*U*U*U*", "$2y$06$W2G/9nxfGkWT9KCYMOMEneR6dfoPeSTNueJtLetBbOsv/DVrtOl8i"},
    // 72 bytes, the most bcrypt uses.
    {"0123456789012345678901234567890123456789012345678901234567890123456789AB",
     "$2a$05$idBUlypWCAWqTowEzZuKj.BglBTabcx0X8.6Znur1Zpskoqvq9.9O"},
    {"0123456789012345678901234567890123456789012345678901234567890123456789AB",
     "$2b$06$GkGyKUk0O71wgcxjMy6HsO2IUTG.1I4HVx6Q9vob3MYmc2.9riS3y"},
    {"0123456789012345678901234567890123456789012345678901234567890123456789AB",
     "$2y$04$5vNHuJ3OHW.1D50Ik4hmduA8Yw0PWiTvPCkkCVoMJ5NS/r/szcxXO"},
    // 73 bytes: the last one is ignored by both.
    {"0123456789012345678901234567890123456789012345678901234567890123456789ABC",
     "$2a$06$CtjJKbclCJb11KRgbTTx8uhHAUK8eYaU9gGX6EgXR89zz.hO84MGm"},
    {"0123456789012345678901234567890123456789012345678901234567890123456789ABC",
     "$2b$04$Y4JAmAbuJasitiF4jg55EePCueHafLxKL.2Bjc3H0JTpgrXENwhuG"},
    {"0123456789012345678901234567890123456789012345678901234567890123456789ABC",
     "$2y$05$yZhfQK.9HdluBORZ658xCulLEaLpQp7xNU1vKL2HYzknGA10AUorO"},
    // The cost the server uses.
    {"admin-password-1", "$2a$10$g39vmFBzJt6WH2wFzPmOD.r5TW0j6nZOBMMJd0YAlDeDAnFlY0XmW"},
    {"admin-password-1", "$2b$10$bDD3VrZU3IVMEMTOAOS1M.lbvdizrOg/Yc1/60XH2oFFUmDpArcsC"},
    {"admin-password-1", "$2y$10$j9RpEe3pBwTR5rxF/KTzeutUaM3ZjQ1gh8bRtXBcRKYux9KW6rroi"},
};

// crypt_blowfish's answer for password under setting (a hash or a salt), or
// nothing when it rejects the setting.
std::optional<std::string> Blowfish(std::string_view password, std::string_view setting) {
  std::array<char, 64> out{};
  const std::string pw(password);
  const std::string s(setting);
  const char* r = php_crypt_blowfish_rn(pw.c_str(), s.c_str(), out.data(), static_cast<int>(out.size()));
  if (r == nullptr) return std::nullopt;
  return std::string(r);
}

bool BlowfishVerifies(std::string_view password, std::string_view hash) {
  const auto out = Blowfish(password, hash);
  return out.has_value() && *out == hash;
}

#ifdef TOLLGARD_WITH_LIBXCRYPT
// libxcrypt's answer, the same way.
std::optional<std::string> Xcrypt(std::string_view password, std::string_view setting) {
  crypt_data data{};
  const std::string pw(password);
  const std::string s(setting);
  const char* r = crypt_rn(pw.c_str(), s.c_str(), &data, sizeof data);
  if (r == nullptr || r[0] == '*') return std::nullopt;
  return std::string(r);
}

bool XcryptVerifies(std::string_view password, std::string_view hash) {
  const auto out = Xcrypt(password, hash);
  return out.has_value() && *out == hash;
}
#define EXPECT_XCRYPT(condition) EXPECT_TRUE(condition)
#else
#define EXPECT_XCRYPT(condition)
#endif

TEST(CryptBlowfish, VerifiesEveryLibxcryptHash) {
  for (const Row& row : kLibxcryptHashes) {
    SCOPED_TRACE(row.hash);
    EXPECT_XCRYPT(XcryptVerifies(row.password, row.hash));
    EXPECT_EQ(Blowfish(row.password, row.hash), std::optional<std::string>(row.hash));
  }
}

TEST(CryptBlowfish, RejectsAWrongPasswordAsLibxcryptDoes) {
  for (const Row& row : kLibxcryptHashes) {
    SCOPED_TRACE(row.hash);
    std::string wrong = "!";
    wrong += row.password;
    EXPECT_XCRYPT(!XcryptVerifies(wrong, row.hash));
    EXPECT_FALSE(BlowfishVerifies(wrong, row.hash));
    // One bit of the last byte changed.
    if (!row.password.empty() && row.password.size() <= 72) {
      std::string flipped(row.password);
      flipped.back() = static_cast<char>(flipped.back() ^ 0x01);
      EXPECT_XCRYPT(!XcryptVerifies(flipped, row.hash));
      EXPECT_FALSE(BlowfishVerifies(flipped, row.hash));
    }
  }
}

TEST(CryptBlowfish, IgnoresBytesBeyond72AsLibxcryptDoes) {
  const std::string_view seventy_two = "0123456789012345678901234567890123456789012345678901234567890123456789AB";
  for (const Row& row : kLibxcryptHashes) {
    if (row.password.size() < 72) continue;
    SCOPED_TRACE(row.hash);
    for (const std::string& longer : {std::string(seventy_two), std::string(seventy_two) + "C",
                                      std::string(seventy_two) + "something else entirely"}) {
      EXPECT_XCRYPT(XcryptVerifies(longer, row.hash));
      EXPECT_TRUE(BlowfishVerifies(longer, row.hash));
    }
  }
}

#ifdef TOLLGARD_WITH_LIBXCRYPT
// Every password of the table once.
std::vector<std::string_view> Passwords() {
  std::vector<std::string_view> out;
  for (const Row& row : kLibxcryptHashes) {
    if (out.empty() || out.back() != row.password) out.push_back(row.password);
  }
  return out;
}

TEST(CryptBlowfish, MakesTheSameHashAsLibxcryptForFreshSalts) {
  for (const char* prefix : {"$2a$", "$2b$", "$2y$"}) {
    for (const std::string_view password : Passwords()) {
      std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
      ASSERT_NE(crypt_gensalt_rn(prefix, 4, nullptr, 0, setting.data(), static_cast<int>(setting.size())), nullptr);
      SCOPED_TRACE(setting.data());
      const auto expected = Xcrypt(password, setting.data());
      ASSERT_TRUE(expected.has_value());
      EXPECT_EQ(expected->size(), 60u);
      EXPECT_EQ(Blowfish(password, setting.data()), expected);
      EXPECT_TRUE(BlowfishVerifies(password, *expected));
    }
  }
}
#endif

// Settings neither accepts: each library must refuse to hash with them, and
// verifying against them fails.
constexpr std::string_view kMalformed[] = {
    "",
    "$2a$",
    "$2a$10$",
    "$2a$10$g39vmFBzJt6WH2wFzPmOD",                                 // salt one character short
    "$2c$10$g39vmFBzJt6WH2wFzPmOD.r5TW0j6nZOBMMJd0YAlDeDAnFlY0XmW",  // unknown variant
    "$2a$03$g39vmFBzJt6WH2wFzPmOD.r5TW0j6nZOBMMJd0YAlDeDAnFlY0XmW",  // cost below 4
    "$2a$32$g39vmFBzJt6WH2wFzPmOD.r5TW0j6nZOBMMJd0YAlDeDAnFlY0XmW",  // cost above 31
    "$2a$1a$g39vmFBzJt6WH2wFzPmOD.r5TW0j6nZOBMMJd0YAlDeDAnFlY0XmW",  // cost not a number
    "$2a$10$g39vmFBzJt6WH2w!zPmOD.r5TW0j6nZOBMMJd0YAlDeDAnFlY0XmW",  // character outside bcrypt's base-64
    "$2a10$g39vmFBzJt6WH2wFzPmOD.r5TW0j6nZOBMMJd0YAlDeDAnFlY0XmW",   // a separator missing
    "$1$g39vmFBz$r5TW0j6nZOBMMJd0YAlDe",                            // not bcrypt
};

TEST(CryptBlowfish, RefusesMalformedHashesAsLibxcryptDoes) {
  for (const std::string_view setting : kMalformed) {
    SCOPED_TRACE(setting);
    EXPECT_EQ(Blowfish("admin-password-1", setting), std::nullopt);
    if (setting.starts_with("$2")) {
      EXPECT_XCRYPT(Xcrypt("admin-password-1", setting) == std::nullopt);
    }
    EXPECT_FALSE(BlowfishVerifies("admin-password-1", setting));
  }
}

// A real hash cut short or with a changed checksum still has a valid salt: both
// libraries hash, and the result is not the stored text, so verifying fails.
TEST(CryptBlowfish, RejectsDamagedHashesAsLibxcryptDoes) {
  for (const Row& row : kLibxcryptHashes) {
    SCOPED_TRACE(row.hash);
    const std::string cut(row.hash.substr(0, 50));
    EXPECT_XCRYPT(!XcryptVerifies(row.password, cut));
    EXPECT_FALSE(BlowfishVerifies(row.password, cut));
    std::string changed(row.hash);
    changed[40] = changed[40] == 'A' ? 'B' : 'A';
    EXPECT_XCRYPT(!XcryptVerifies(row.password, changed));
    EXPECT_FALSE(BlowfishVerifies(row.password, changed));
    EXPECT_XCRYPT(Blowfish(row.password, cut) == Xcrypt(row.password, cut));
  }
}

}  // namespace
