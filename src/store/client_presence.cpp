#include "store/statement.h"
#include "store/store.h"

namespace tollgard::store {

Result<void> Store::SetClientOffline(const std::string& client_id, const std::string& ip,
                                     const std::string& version) {
  return WithDB([&](sqlite3* db) {
    // An offline client keeps the time it was last seen and what is known of
    // its address and version; only a row that changes gets a new updated_at.
    return Execute(db,
                   "UPDATE clients SET online=0,run_state='offline',"
                   "last_ip=CASE WHEN ?2='' THEN last_ip ELSE ?2 END,"
                   "client_version=CASE WHEN ?3='' THEN client_version ELSE ?3 END,"
                   "updated_at=?4 "
                   "WHERE client_id=?1 AND (online<>0 OR run_state<>'offline' OR "
                   "(?2<>'' AND last_ip<>?2) OR (?3<>'' AND client_version<>?3))",
                   client_id, ip, version, now());
  });
}

Result<void> Store::MarkClientAlive(const std::string& client_id) {
  return WithDB([&](sqlite3* db) {
    std::string stamp = now();
    return Execute(db,
                   "UPDATE clients SET online=1,run_state='online',last_seen_at=?2,updated_at=?2 "
                   "WHERE client_id=?1",
                   client_id, stamp);
  });
}

}  // namespace tollgard::store
