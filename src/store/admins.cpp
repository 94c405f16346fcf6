// Store operations on `admins`.
#include "store/statement.h"
#include "store/store.h"

namespace tollgard::store {

namespace {

constexpr const char* kAdminColumns =
    "SELECT id,username,password_hash,role,enabled,last_login_at,last_login_ip,created_at,updated_at "
    "FROM admins ";

// Fills an Admin from the current row of an admin read (nine columns in order).
Admin scanAdmin(const Statement& st) {
  Admin a;
  a.ID = st.Int(0);
  a.Username = st.Text(1);
  a.PasswordHash = st.Text(2);
  a.Role = st.Text(3);
  a.Enabled = st.Bool(4);
  a.LastLoginAt = st.Text(5);
  a.LastLoginIP = st.Text(6);
  a.CreatedAt = st.Text(7);
  a.UpdatedAt = st.Text(8);
  return a;
}

// The admin read with `where` and its one argument; no row is ErrNotFound.
template <typename Arg>
Result<Admin> readAdmin(sqlite3* db, const char* where, const Arg& arg) {
  Statement st = TRY(Statement::Prepare(db, std::string(kAdminColumns) + where));
  TRY(st.Bind(arg));
  if (!TRY(st.Step())) return util::fail(ErrNotFound());
  return scanAdmin(st);
}

}  // namespace

Result<std::int64_t> Store::CountAdmins() {
  return WithDB([](sqlite3* db) -> Result<std::int64_t> {
    Statement st = TRY(Statement::Prepare(db, "SELECT COUNT(*) FROM admins"));
    if (!TRY(st.Step())) return util::fail(NoRowError());
    return st.Int(0);
  });
}

Result<Admin> Store::CreateAdmin(const std::string& username, const std::string& password_hash,
                                 const std::string& role) {
  return WithDB([&](sqlite3* db) -> Result<Admin> {
    std::string ts = now();
    Statement st = TRY(Statement::Prepare(
        db,
        "INSERT INTO admins(username,password_hash,role,enabled,created_at,updated_at) VALUES(?,?,?,1,?,?)"));
    TRY(st.Bind(username, password_hash, role, ts, ts));
    TRY(st.Exec());
    return readAdmin(db, "WHERE id=?", static_cast<std::int64_t>(sqlite3_last_insert_rowid(db)));
  });
}

Result<Admin> Store::GetAdminByID(std::int64_t id) {
  return WithDB([&](sqlite3* db) { return readAdmin(db, "WHERE id=?", id); });
}

Result<Admin> Store::GetAdminByUsername(const std::string& username) {
  return WithDB([&](sqlite3* db) { return readAdmin(db, "WHERE username=?", username); });
}

Result<void> Store::UpdateAdminPassword(std::int64_t id, const std::string& password_hash) {
  return WithDB([&](sqlite3* db) -> Result<void> {
    Statement st = TRY(Statement::Prepare(db, "UPDATE admins SET password_hash=?, updated_at=? WHERE id=?"));
    TRY(st.Bind(password_hash, now(), id));
    return st.Exec();
  });
}

Result<void> Store::TouchAdminLogin(std::int64_t id, const std::string& ip) {
  return WithDB([&](sqlite3* db) -> Result<void> {
    std::string ts = now();
    Statement st = TRY(Statement::Prepare(
        db, "UPDATE admins SET last_login_at=?, last_login_ip=?, updated_at=? WHERE id=?"));
    TRY(st.Bind(ts, ip, ts, id));
    return st.Exec();
  });
}

}  // namespace tollgard::store
