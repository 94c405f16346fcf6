// Store operations on `webhooks`.
#include "store/rows.h"
#include "store/statement.h"
#include "store/store.h"

namespace tollgard::store {
namespace {

const std::string kSelectWebhooks = SelectSql<Webhook>("webhooks");
const std::string kInsertWebhook = InsertSql<Webhook>("webhooks");
// The last two placeholders come after those of WebhookEdit's fields, so UpdateWebhook has to bind
// the edit first, then the time, then the id.
const std::string kUpdateWebhook =
    "UPDATE webhooks SET " + SetSql<WebhookEdit>() + ",updated_at=? WHERE id=?";

}  // namespace

Result<void> Store::CreateWebhook(Webhook& w) {
  return WithDB([&](sqlite3* db) -> Result<void> {
    // Works on a copy, so a failed insert leaves the caller's `w` as it was; on success `w`
    // becomes the stored row.
    Webhook row = w;
    row.LastAttemptAt = row.LastSuccessAt = row.LastError = "";
    row.Failures = 0;
    row.CreatedAt = row.UpdatedAt = now();
    TRY(ExecuteRow(db, kInsertWebhook, row));
    // SQLite keeps this id per connection and the next insert replaces it, so it is read here,
    // before WithDB's callback ends.
    row.ID = sqlite3_last_insert_rowid(db);
    w = std::move(row);
    return {};
  });
}

Result<Webhook> Store::GetWebhook(std::int64_t id) {
  return WithReader([&](sqlite3* db) { return ReadRow<Webhook>(db, kSelectWebhooks + "WHERE id=?", id); });
}

Result<std::vector<Webhook>> Store::ListWebhooks() {
  return WithReader([&](sqlite3* db) { return ReadRows<Webhook>(db, kSelectWebhooks + "ORDER BY id"); });
}

Result<void> Store::UpdateWebhook(std::int64_t id, const WebhookEdit& edit) {
  return WithDB([&](sqlite3* db) -> Result<void> {
    TRY(ExecuteRow(db, kUpdateWebhook, edit, now(), id));
    // An UPDATE that matches no row is no error in SQLite; only the change count reveals an
    // unknown id. A matched row counts even when its values stay the same.
    if (sqlite3_changes(db) == 0) return util::fail(ErrNotFound());
    return {};
  });
}

Result<void> Store::DeleteWebhook(std::int64_t id) {
  return WithDB([&](sqlite3* db) -> Result<void> {
    TRY(Execute(db, "DELETE FROM webhooks WHERE id=?", id));
    if (sqlite3_changes(db) == 0) return util::fail(ErrNotFound());
    return {};
  });
}

// An empty `error` means success. On a failure the old last_success_at stays. No change count is
// checked, so an id that matches no row is not reported as ErrNotFound.
Result<void> Store::RecordWebhookAttempt(std::int64_t id, const std::string& error) {
  return WithDB([&](sqlite3* db) {
    // A success clears the failure count; a failure adds one to it.
    return Execute(db,
                   "UPDATE webhooks SET last_attempt_at=?1,"
                   "last_success_at=CASE WHEN ?2='' THEN ?1 ELSE last_success_at END,"
                   "last_error=?2,failures=CASE WHEN ?2='' THEN 0 ELSE failures+1 END WHERE id=?3",
                   now(), error, id);
  });
}

}  // namespace tollgard::store
