// Store operations on `clients`.
#include <vector>

#include "store/filter.h"
#include "store/rows.h"
#include "store/statement.h"
#include "store/store.h"

namespace tollgard::store {

namespace {

const std::string kSelectClients = SelectSql<Client>("clients");
const std::string kInsertClient = InsertSql<Client>("clients");
// The two trailing placeholders come after those of ClientEdit, so the time and then the id must
// be bound last, in that order.
const std::string kUpdateClient = "UPDATE clients SET " + SetSql<ClientEdit>() + ",updated_at=? WHERE id=?";

}  // namespace

// Inserts an adjusted copy and touches `c` only once the insert has succeeded. Then `c` gets just
// its id and the two times: the presence fields and configuration version it came with stay as
// they were, and may differ from the stored row.
Result<void> Store::CreateClient(Client& c) {
  return WithDB([&](sqlite3* db) -> Result<void> {
    std::string ts = now();
    // A new client is stored offline, never seen, at configuration version 1,
    // whatever `c` says there.
    Client row = c;
    row.Online = false;
    row.RunState = "offline";
    row.LastSeenAt = row.LastIP = row.ClientVersion = "";
    row.ConfigVersion = 1;
    row.CreatedAt = row.UpdatedAt = ts;
    TRY(ExecuteRow(db, kInsertClient, row));
    accessChanged();
    // Has to be read before another insert runs on this connection, which would replace it.
    c.ID = sqlite3_last_insert_rowid(db);
    c.CreatedAt = ts;
    c.UpdatedAt = ts;
    return {};
  });
}

Result<Client> Store::GetClientByID(std::int64_t id) {
  return WithReader([&](sqlite3* db) { return ReadRow<Client>(db, kSelectClients + "WHERE id=?", id); });
}

Result<Client> Store::GetClientByClientID(const std::string& client_id) {
  return WithReader(
      [&](sqlite3* db) { return ReadRow<Client>(db, kSelectClients + "WHERE client_id=?", client_id); });
}

// Answers from the cache or reads the row and keeps it. The three callables are the lookup, the
// database read and the keeping, which gets the generation the read began in. A failed read yields
// no client to keep, so an unknown client_id is not remembered as missing.
Result<std::shared_ptr<const Client>> Store::ClientForDecision(const std::string& client_id) {
  return remembered([&] { return access_.FindClient(client_id); },
                    [&]() -> Result<std::shared_ptr<const Client>> {
                      // The row is copied out of the database once and then shared by pointer; it
                      // is const because several holders may be reading the same object.
                      return std::make_shared<const Client>(TRY(GetClientByClientID(client_id)));
                    },
                    [&](AccessCache::Generation read, const std::shared_ptr<const Client>& client) {
                      access_.KeepClient(read, client);
                    });
}

// Works like ClientForDecision, but is keyed by the numeric id and selects three columns instead
// of the whole row, as an agent's poll asks for it on every pass.
Result<ClientStanding> Store::StandingForAgent(std::int64_t id) {
  return remembered([&] { return access_.FindStanding(id); },
                    [&] {
                      return WithReader([&](sqlite3* db) -> Result<ClientStanding> {
                        Statement st = TRY(Statement::Prepare(
                            db, "SELECT client_id,enabled,config_version FROM clients WHERE id=?"));
                        TRY(st.Bind(id));
                        // Here a missing row is the answer to a lookup, so it is ErrNotFound; a
                        // deleted client's agent gets this once the cache no longer holds its
                        // standing.
                        if (!TRY(st.Step())) return util::fail(ErrNotFound());
                        return ClientStanding{
                            .ClientID = st.Text(0), .Enabled = st.Int(1) != 0, .ConfigVersion = st.Int(2)};
                      });
                    },
                    [&](AccessCache::Generation read, const ClientStanding& standing) {
                      access_.KeepStanding(read, id, standing);
                    });
}

Result<std::vector<Client>> Store::ListClients() {
  return WithReader([](sqlite3* db) { return ReadRows<Client>(db, kSelectClients + "ORDER BY id DESC"); });
}

Result<std::vector<Store::ClientKey>> Store::ListClientKeys() {
  return WithReader([](sqlite3* db) -> Result<std::vector<ClientKey>> {
    // There is no ORDER BY, so callers must not rely on the order of the keys.
    Statement st = TRY(Statement::Prepare(db, "SELECT id,client_id FROM clients"));
    std::vector<ClientKey> keys;
    while (TRY(st.Step())) keys.push_back({st.Int(0), st.Text(1)});
    return keys;
  });
}

Result<Page<Client>> Store::ListClientsPage(const PageRequest& page) {
  Filter filter;
  filter.Contains(page.text, {"name", "client_id", "remark"});
  return WithReader([&](sqlite3* db) {
    // Ids are unique, so ordering by id leaves no ties that could move a row between pages. With
    // limit 20 and offset 40, the page holds matches 41 to 60, highest id first.
    return ReadPage<Client>(db, kSelectClients, "clients", filter, "id DESC", page.limit, page.offset);
  });
}

Result<void> Store::UpdateClient(const Client& c) {
  return WithDB([&](sqlite3* db) -> Result<void> {
    // Only the columns of ClientEdit are written from `c`; now() and c.ID fill the last two
    // placeholders. Whatever else `c` holds is ignored, so a caller with an old copy does not put
    // back old values in the other columns.
    TRY(ExecuteRow<ClientEdit>(db, kUpdateClient, c, now(), c.ID));
    accessChanged();
    return {};
  });
}

Result<void> Store::UpdateClientSecret(std::int64_t id, const std::string& secret_hash,
                                       const std::string& secret_hint) {
  // Secret and version change in one statement, so no reader can see the new hash beside the old
  // version. The increment is done in SQL and needs no earlier read of the version.
  return WithDB([&](sqlite3* db) -> Result<void> {
    TRY(Execute(db,
                "UPDATE clients SET secret_hash=?,secret_hint=?,config_version=config_version+1,updated_at=? "
                "WHERE id=?",
                secret_hash, secret_hint, now(), id));
    // Kept standings carry the configuration version, which the statement above has just raised.
    accessChanged();
    return {};
  });
}

// Its waiting agents are told as for a raise of its version: they find it gone.
Result<void> Store::DeleteClient(std::int64_t id) {
  return WithDB([&](sqlite3* db) -> Result<void> {
    TRY(Execute(db, "DELETE FROM clients WHERE id=?", id));
    accessChanged();
    versionRaised(id);
    return {};
  });
}

// Overwrites all presence columns as given: unlike SetClientOffline, an empty ip or version erases
// the known one, and last_seen_at moves even when `online` is false. The row is found by its
// client_id text, not by the numeric id.
Result<void> Store::SetClientOnline(const std::string& client_id, bool online, const std::string& ip,
                                    const std::string& version, const std::string& run_state) {
  return WithDB([&](sqlite3* db) {
    std::string ts = now();
    return Execute(
        db,
        "UPDATE clients SET online=?,run_state=?,last_seen_at=?,last_ip=?,client_version=?,updated_at=? "
        "WHERE client_id=?",
        online, run_state, ts, ip, version, ts, client_id);
  });
}

Result<void> Store::TouchClient(const std::string& client_id, const std::string& ip) {
  return WithDB([&](sqlite3* db) {
    // Leaves updated_at and the online state alone: only the time last seen and the address move.
    return Execute(db, "UPDATE clients SET last_seen_at=?,last_ip=? WHERE client_id=?", now(), ip, client_id);
  });
}

Result<void> Store::SetClientAgentInfo(const std::string& client_id, const std::string& version,
                                       const std::string& ip) {
  return WithDB([&](sqlite3* db) {
    // The statement takes the address before the version, the reverse of this method's parameters;
    // both are strings, so swapping them would compile.
    return Execute(db, "UPDATE clients SET last_seen_at=?,last_ip=?,client_version=? WHERE client_id=?",
                   now(), ip, version, client_id);
  });
}

Result<void> Store::SetAllClientsOffline() {
  return WithDB([](sqlite3* db) {
    // The condition spares clients that are already offline, which keep their updated_at.
    return Execute(db, "UPDATE clients SET online=0,run_state='offline',updated_at=? WHERE online=1", now());
  });
}

// Raises the version and reads it back on the same connection within one callback, so a client at
// version 7 yields 8.
Result<std::int64_t> Store::BumpConfigVersion(std::int64_t id) {
  return WithDB([&](sqlite3* db) -> Result<std::int64_t> {
    TRY(Execute(db, "UPDATE clients SET config_version=config_version+1,updated_at=? WHERE id=?", now(), id));
    Statement st = TRY(Statement::Prepare(db, "SELECT config_version FROM clients WHERE id=?"));
    TRY(st.Bind(id));
    // A missing row is the engine's "no row", not ErrNotFound: the caller asked
    // to change a row, not to look one up.
    if (!TRY(st.Step())) return util::fail(NoRowError());
    // Comes after the row was found, so an id without a client announces nothing.
    versionRaised(id);
    return st.Int(0);
  });
}

Result<void> Store::BumpAllConfigVersions() {
  return WithDB([this](sqlite3* db) -> Result<void> {
    TRY(Execute(db, "UPDATE clients SET config_version=config_version+1,updated_at=?", now()));
    // No single client is meant here, as every row was raised. Ids that SQLite assigns by default
    // start at 1, so 0 does not collide with one.
    versionRaised(0);
    return {};
  });
}

Result<Store::ClientCounts> Store::CountClients() {
  return WithReader([](sqlite3* db) -> Result<ClientCounts> {
    // SUM over no rows is NULL, which COALESCE turns into 0. As online is stored as 0 or 1, its
    // sum counts the clients online: rows with 1, 0 and 1 give 3 and 2.
    Statement st = TRY(Statement::Prepare(db, "SELECT COUNT(*), COALESCE(SUM(online),0) FROM clients"));
    if (!TRY(st.Step())) return util::fail(NoRowError());
    return ClientCounts{st.Int(0), st.Int(1)};
  });
}

}  // namespace tollgard::store
