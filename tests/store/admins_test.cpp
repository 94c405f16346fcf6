/*
 * Checks how the store creates, finds and updates administrators, working on the store that the
 * fixture hands out through st(). Tests write through the store's methods and read the row back,
 * and use raw SQL where they need a value those methods wouldn't produce. Failures are told apart
 * by error code or message: a duplicate name, a missing record and a closed database.
 */
#include <regex>

#include "store/fixture.h"

namespace tollgard::store {
namespace {

using AdminsTest = StoreTest;

// Checks the shape only, over the whole string: "2000-01-01T00:00:00Z" fits, and so would a month
// of 99.
bool IsTimestamp(const std::string& s) {
  return std::regex_match(s, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"));
}

TEST_F(AdminsTest, CreateReadsTheNewRowBack) {
  EXPECT_EQ(*st().CountAdmins(), 0);
  auto a = st().CreateAdmin("admin", "$2a$10$hash", "admin");
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_GT(a->ID, 0);
  EXPECT_EQ(a->Username, "admin");
  EXPECT_EQ(a->PasswordHash, "$2a$10$hash");
  EXPECT_EQ(a->Role, "admin");
  EXPECT_TRUE(a->Enabled);
  EXPECT_EQ(a->LastLoginAt, "");
  EXPECT_EQ(a->LastLoginIP, "");
  EXPECT_TRUE(IsTimestamp(a->CreatedAt)) << a->CreatedAt;
  // A new row carries one and the same time in both columns.
  EXPECT_EQ(a->CreatedAt, a->UpdatedAt);
  EXPECT_EQ(*st().CountAdmins(), 1);
}

TEST_F(AdminsTest, DuplicateUsernameFailsAndAddsNoRow) {
  ASSERT_TRUE(st().CreateAdmin("admin", "h1", "admin"));
  auto again = st().CreateAdmin("admin", "h2", "admin");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(util::ErrorCode::kConstraint)) << again.error().message();
  EXPECT_EQ(*st().CountAdmins(), 1);
  // The failed second call must not have replaced the first password hash.
  EXPECT_EQ(st().GetAdminByUsername("admin")->PasswordHash, "h1");
}

TEST_F(AdminsTest, LookupsAndNotFound) {
  auto a = *st().CreateAdmin("Admin", "h", "admin");
  EXPECT_EQ(st().GetAdminByID(a.ID)->Username, "Admin");
  EXPECT_EQ(st().GetAdminByUsername("Admin")->ID, a.ID);

  struct Case {
    const char* what;
    Result<Admin> got;
  };
  // Names are compared with regard to case, so "admin" doesn't find "Admin". The id after that of
  // the only row can't exist.
  Case cases[] = {
      {"other letter case", st().GetAdminByUsername("admin")},
      {"unknown name", st().GetAdminByUsername("nobody")},
      {"unknown id", st().GetAdminByID(a.ID + 1)},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_TRUE(c.got.error().Is(util::ErrorCode::kNotFound)) << c.what;
    EXPECT_EQ(c.got.error().message(), "记录不存在") << c.what;
  }
}

TEST_F(AdminsTest, PasswordAndLoginUpdates) {
  auto a = *st().CreateAdmin("admin", "old", "admin");
  // The times have whole seconds, so an update right after the creation could give the same text.
  // An old date makes the change visible.
  Exec("UPDATE admins SET updated_at='2000-01-01T00:00:00Z'");
  ASSERT_TRUE(st().UpdateAdminPassword(a.ID, "new"));
  auto b = *st().GetAdminByID(a.ID);
  EXPECT_EQ(b.PasswordHash, "new");
  EXPECT_NE(b.UpdatedAt, "2000-01-01T00:00:00Z");

  ASSERT_TRUE(st().TouchAdminLogin(a.ID, "10.0.0.9"));
  auto c = *st().GetAdminByID(a.ID);
  EXPECT_EQ(c.LastLoginIP, "10.0.0.9");
  EXPECT_TRUE(IsTimestamp(c.LastLoginAt));
  EXPECT_EQ(c.LastLoginAt, c.UpdatedAt);

  // Missing rows: success, nothing changed.
  EXPECT_TRUE(st().UpdateAdminPassword(a.ID + 7, "x"));
  EXPECT_TRUE(st().TouchAdminLogin(a.ID + 7, "x"));
  EXPECT_EQ(*st().CountAdmins(), 1);
}

// The column can hold any integer, but only 1 reads as enabled; 2 and -1 are not taken as true.
TEST_F(AdminsTest, EnabledIsTrueOnlyForExactlyOne) {
  auto a = *st().CreateAdmin("admin", "h", "admin");
  struct Case {
    const char* stored;
    bool want;
  } cases[] = {{"1", true}, {"0", false}, {"2", false}, {"-1", false}};
  for (auto c : cases) {
    Exec(std::string("UPDATE admins SET enabled=") + c.stored);
    EXPECT_EQ(st().GetAdminByID(a.ID)->Enabled, c.want) << c.stored;
  }
}

// After Close a call must return an error instead of a count.
TEST_F(AdminsTest, ClosedStoreFails) {
  ASSERT_TRUE(st().Close());
  auto n = st().CountAdmins();
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "sql: database is closed");
}

}  // namespace
}  // namespace tollgard::store
