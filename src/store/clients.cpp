// Store operations on `clients`.
#include <vector>

#include "store/statement.h"
#include "store/store.h"

namespace tollgard::store {

namespace {

// The 26 columns of `clients` in table order.
constexpr const char* kClientColumns =
    "SELECT id,client_id,name,secret_hash,secret_hint,enabled,allow_tcp,allow_udp,allow_http,allow_https,"
    "allow_stcp,allow_sudp,allow_remote_port,allow_custom_domain,allow_subdomain,allowed_ports,max_proxies,"
    "online,run_state,last_seen_at,last_ip,client_version,config_version,remark,created_at,updated_at "
    "FROM clients ";

// Fills a Client from the current row of a client read.
Client scanClient(const Statement& st) {
  Client c;
  c.ID = st.Int(0);
  c.ClientID = st.Text(1);
  c.Name = st.Text(2);
  c.SecretHash = st.Text(3);
  c.SecretHint = st.Text(4);
  c.Enabled = st.Bool(5);
  c.AllowTCP = st.Bool(6);
  c.AllowUDP = st.Bool(7);
  c.AllowHTTP = st.Bool(8);
  c.AllowHTTPS = st.Bool(9);
  c.AllowSTCP = st.Bool(10);
  c.AllowSUDP = st.Bool(11);
  c.AllowRemotePort = st.Bool(12);
  c.AllowCustomDomain = st.Bool(13);
  c.AllowSubdomain = st.Bool(14);
  c.AllowedPorts = st.Text(15);
  c.MaxProxies = st.Int(16);
  c.Online = st.Bool(17);
  c.RunState = st.Text(18);
  c.LastSeenAt = st.Text(19);
  c.LastIP = st.Text(20);
  c.ClientVersion = st.Text(21);
  c.ConfigVersion = st.Int(22);
  c.Remark = st.Text(23);
  c.CreatedAt = st.Text(24);
  c.UpdatedAt = st.Text(25);
  return c;
}

template <typename Arg>
Result<Client> readClient(sqlite3* db, const char* where, const Arg& arg) {
  Statement st = TRY(Statement::Prepare(db, std::string(kClientColumns) + where));
  TRY(st.Bind(arg));
  if (!TRY(st.Step())) return util::fail(ErrNotFound());
  return scanClient(st);
}

}  // namespace

Result<void> Store::CreateClient(Client& c) {
  return WithDB([&](sqlite3* db) -> Result<void> {
    std::string ts = now();
    Statement st = TRY(Statement::Prepare(
        db,
        "INSERT INTO clients(client_id,name,secret_hash,secret_hint,enabled,allow_tcp,allow_udp,allow_http,"
        "allow_https,allow_stcp,allow_sudp,allow_remote_port,allow_custom_domain,allow_subdomain,allowed_"
        "ports,"
        "max_proxies,online,run_state,last_seen_at,last_ip,client_version,config_version,remark,created_at,"
        "updated_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
    TRY(st.Bind(c.ClientID, c.Name, c.SecretHash, c.SecretHint, c.Enabled, c.AllowTCP, c.AllowUDP,
                c.AllowHTTP, c.AllowHTTPS, c.AllowSTCP, c.AllowSUDP, c.AllowRemotePort, c.AllowCustomDomain,
                c.AllowSubdomain, c.AllowedPorts, c.MaxProxies, false, "offline", "", "", "", std::int64_t{1},
                c.Remark, ts, ts));
    TRY(st.Exec());
    c.ID = sqlite3_last_insert_rowid(db);
    c.CreatedAt = ts;
    c.UpdatedAt = ts;
    return {};
  });
}

Result<Client> Store::GetClientByID(std::int64_t id) {
  return WithDB([&](sqlite3* db) { return readClient(db, "WHERE id=?", id); });
}

Result<Client> Store::GetClientByClientID(const std::string& client_id) {
  return WithDB([&](sqlite3* db) { return readClient(db, "WHERE client_id=?", client_id); });
}

Result<std::vector<Client>> Store::ListClients() {
  return WithDB([](sqlite3* db) -> Result<std::vector<Client>> {
    Statement st = TRY(Statement::Prepare(db, std::string(kClientColumns) + "ORDER BY id DESC"));
    std::vector<Client> out;
    while (TRY(st.Step())) out.push_back(scanClient(st));
    return out;
  });
}

Result<void> Store::UpdateClient(const Client& c) {
  return WithDB([&](sqlite3* db) {
    return Execute(db,
                   "UPDATE clients SET name=?,enabled=?,allow_tcp=?,allow_udp=?,allow_http=?,allow_https=?,"
                   "allow_stcp=?,allow_sudp=?,allow_remote_port=?,allow_custom_domain=?,allow_subdomain=?,"
                   "allowed_ports=?,max_proxies=?,remark=?,updated_at=? WHERE id=?",
                   c.Name, c.Enabled, c.AllowTCP, c.AllowUDP, c.AllowHTTP, c.AllowHTTPS, c.AllowSTCP,
                   c.AllowSUDP, c.AllowRemotePort, c.AllowCustomDomain, c.AllowSubdomain, c.AllowedPorts,
                   c.MaxProxies, c.Remark, now(), c.ID);
  });
}

Result<void> Store::UpdateClientSecret(std::int64_t id, const std::string& secret_hash,
                                       const std::string& secret_hint) {
  return WithDB([&](sqlite3* db) {
    return Execute(
        db,
        "UPDATE clients SET secret_hash=?,secret_hint=?,config_version=config_version+1,updated_at=? "
        "WHERE id=?",
        secret_hash, secret_hint, now(), id);
  });
}

// Its waiting agents are told as for a raise of its version: they find it gone.
Result<void> Store::DeleteClient(std::int64_t id) {
  return WithDB([&](sqlite3* db) -> Result<void> {
    TRY(Execute(db, "DELETE FROM clients WHERE id=?", id));
    versionRaised(id);
    return {};
  });
}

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
    return Execute(db, "UPDATE clients SET last_seen_at=?,last_ip=? WHERE client_id=?", now(), ip, client_id);
  });
}

Result<void> Store::SetClientAgentInfo(const std::string& client_id, const std::string& version,
                                       const std::string& ip) {
  return WithDB([&](sqlite3* db) {
    return Execute(db, "UPDATE clients SET last_seen_at=?,last_ip=?,client_version=? WHERE client_id=?",
                   now(), ip, version, client_id);
  });
}

Result<void> Store::SetAllClientsOffline() {
  return WithDB([](sqlite3* db) {
    return Execute(db, "UPDATE clients SET online=0,run_state='offline',updated_at=? WHERE online=1", now());
  });
}

Result<std::int64_t> Store::BumpConfigVersion(std::int64_t id) {
  return WithDB([&](sqlite3* db) -> Result<std::int64_t> {
    TRY(Execute(db, "UPDATE clients SET config_version=config_version+1,updated_at=? WHERE id=?", now(), id));
    Statement st = TRY(Statement::Prepare(db, "SELECT config_version FROM clients WHERE id=?"));
    TRY(st.Bind(id));
    // A missing row is the engine's "no row", not ErrNotFound: the caller asked
    // to change a row, not to look one up.
    if (!TRY(st.Step())) return util::fail(NoRowError());
    versionRaised(id);
    return st.Int(0);
  });
}

Result<void> Store::BumpAllConfigVersions() {
  return WithDB([this](sqlite3* db) -> Result<void> {
    TRY(Execute(db, "UPDATE clients SET config_version=config_version+1,updated_at=?", now()));
    versionRaised(0);
    return {};
  });
}

Result<Store::ClientCounts> Store::CountClients() {
  return WithDB([](sqlite3* db) -> Result<ClientCounts> {
    Statement st = TRY(Statement::Prepare(db, "SELECT COUNT(*), COALESCE(SUM(online),0) FROM clients"));
    if (!TRY(st.Step())) return util::fail(NoRowError());
    return ClientCounts{st.Int(0), st.Int(1)};
  });
}

}  // namespace tollgard::store
