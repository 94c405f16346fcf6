// Store operations on `admins`.
#include "store/rows.h"
#include "store/statement.h"
#include "store/store.h"

namespace tollgard::store {

namespace {

// Callers append their WHERE clause straight to this text, so it has to end in a space.
const std::string kSelectAdmins = SelectSql<Admin>("admins");
const std::string kInsertAdmin = InsertSql<Admin>("admins");

}  // namespace

Result<std::int64_t> Store::CountAdmins() {
  return WithReader([](sqlite3* db) -> Result<std::int64_t> {
    Statement st = TRY(Statement::Prepare(db, "SELECT COUNT(*) FROM admins"));
    // COUNT(*) without GROUP BY answers with one row even for an empty table, holding 0, so a
    // missing row is a failure and not a count of none.
    if (!TRY(st.Step())) return util::fail(NoRowError());
    return st.Int(0);
  });
}

Result<Admin> Store::CreateAdmin(const std::string& username, const std::string& password_hash,
                                 const std::string& role) {
  return WithDB([&](sqlite3* db) -> Result<Admin> {
    // Taken once, so that created_at and updated_at of a new row are equal.
    std::string ts = now();
    Admin row{.Username = username,
              .PasswordHash = password_hash,
              .Role = role,
              .Enabled = true,
              .LastLoginAt = "",
              .LastLoginIP = "",
              .CreatedAt = ts,
              .UpdatedAt = ts};
    TRY(ExecuteRow(db, kInsertAdmin, row));
    // The last insert rowid belongs to the connection that inserted, so the row is read back
    // through this same `db` and not through a reader. The caller gets the row as stored, with its
    // id.
    return ReadRow<Admin>(db, kSelectAdmins + "WHERE id=?",
                          static_cast<std::int64_t>(sqlite3_last_insert_rowid(db)));
  });
}

Result<Admin> Store::GetAdminByID(std::int64_t id) {
  return WithReader([&](sqlite3* db) { return ReadRow<Admin>(db, kSelectAdmins + "WHERE id=?", id); });
}

Result<Admin> Store::GetAdminByUsername(const std::string& username) {
  return WithReader(
      [&](sqlite3* db) { return ReadRow<Admin>(db, kSelectAdmins + "WHERE username=?", username); });
}

Result<void> Store::UpdateAdminPassword(std::int64_t id, const std::string& password_hash) {
  return WithDB([&](sqlite3* db) -> Result<void> {
    Statement st = TRY(Statement::Prepare(db, "UPDATE admins SET password_hash=?, updated_at=? WHERE id=?"));
    // Values bind by position: hash, time and id must follow the order of the question marks.
    // SQLite itself does not treat an id that matches no row as an error.
    TRY(st.Bind(password_hash, now(), id));
    return st.Exec();
  });
}

Result<void> Store::TouchAdminLogin(std::int64_t id, const std::string& ip) {
  return WithDB([&](sqlite3* db) -> Result<void> {
    // One stamp serves both last_login_at and updated_at; two calls of now() could differ.
    std::string ts = now();
    Statement st = TRY(Statement::Prepare(
        db, "UPDATE admins SET last_login_at=?, last_login_ip=?, updated_at=? WHERE id=?"));
    TRY(st.Bind(ts, ip, ts, id));
    return st.Exec();
  });
}

}  // namespace tollgard::store
