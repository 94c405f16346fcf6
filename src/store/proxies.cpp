// Store operations on `proxies`.
#include <vector>

#include "store/statement.h"
#include "store/store.h"

namespace tollgard::store {

namespace {

// The 19 columns of `proxies` in table order.
constexpr const char* kProxyColumns =
    "SELECT "
    "id,client_id,name,frp_name,type,local_ip,local_port,remote_port,custom_domains,subdomain,locations,"
    "extra_config,use_encryption,use_compression,enabled,run_status,last_error,created_at,updated_at "
    "FROM proxies ";

// Fills a Proxy from the current row of a proxy read.
Proxy scanProxy(const Statement& st) {
  Proxy p;
  p.ID = st.Int(0);
  p.ClientID = st.Int(1);
  p.Name = st.Text(2);
  p.FrpName = st.Text(3);
  p.Type = st.Text(4);
  p.LocalIP = st.Text(5);
  p.LocalPort = st.Int(6);
  p.RemotePort = st.Int(7);
  p.CustomDomains = st.Text(8);
  p.Subdomain = st.Text(9);
  p.Locations = st.Text(10);
  p.ExtraConfig = st.Text(11);
  p.UseEncryption = st.Bool(12);
  p.UseCompression = st.Bool(13);
  p.Enabled = st.Bool(14);
  p.RunStatus = st.Text(15);
  p.LastError = st.Text(16);
  p.CreatedAt = st.Text(17);
  p.UpdatedAt = st.Text(18);
  return p;
}

Result<std::vector<Proxy>> readProxies(Statement& st) {
  std::vector<Proxy> out;
  while (TRY(st.Step())) out.push_back(scanProxy(st));
  return out;
}

}  // namespace

Result<void> Store::CreateProxy(Proxy& p) {
  return WithDB([&](sqlite3* db) -> Result<void> {
    std::string ts = now();
    TRY(Execute(
        db,
        "INSERT INTO proxies(client_id,name,frp_name,type,local_ip,local_port,remote_port,custom_domains,"
        "subdomain,locations,extra_config,use_encryption,use_compression,enabled,run_status,last_error,"
        "created_at,updated_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
        p.ClientID, p.Name, p.FrpName, p.Type, p.LocalIP, p.LocalPort, p.RemotePort, p.CustomDomains,
        p.Subdomain, p.Locations, p.ExtraConfig, p.UseEncryption, p.UseCompression, p.Enabled, "unknown", "",
        ts, ts));
    p.ID = sqlite3_last_insert_rowid(db);
    p.CreatedAt = ts;
    p.UpdatedAt = ts;
    p.RunStatus = "unknown";
    return {};
  });
}

Result<void> Store::UpdateProxy(const Proxy& p) {
  return WithDB([&](sqlite3* db) {
    return Execute(
        db,
        "UPDATE proxies SET name=?,frp_name=?,type=?,local_ip=?,local_port=?,remote_port=?,"
        "custom_domains=?,subdomain=?,locations=?,extra_config=?,use_encryption=?,use_compression=?,"
        "enabled=?,updated_at=? WHERE id=?",
        p.Name, p.FrpName, p.Type, p.LocalIP, p.LocalPort, p.RemotePort, p.CustomDomains, p.Subdomain,
        p.Locations, p.ExtraConfig, p.UseEncryption, p.UseCompression, p.Enabled, now(), p.ID);
  });
}

Result<Proxy> Store::GetProxyByID(std::int64_t id) {
  return WithDB([&](sqlite3* db) -> Result<Proxy> {
    Statement st = TRY(Statement::Prepare(db, std::string(kProxyColumns) + "WHERE id=?"));
    TRY(st.Bind(id));
    if (!TRY(st.Step())) return util::fail(ErrNotFound());
    return scanProxy(st);
  });
}

Result<std::vector<Proxy>> Store::ListProxies(std::int64_t client_id) {
  return WithDB([&](sqlite3* db) -> Result<std::vector<Proxy>> {
    if (client_id <= 0) {
      Statement st = TRY(Statement::Prepare(db, std::string(kProxyColumns) + "ORDER BY id DESC"));
      return readProxies(st);
    }
    Statement st =
        TRY(Statement::Prepare(db, std::string(kProxyColumns) + "WHERE client_id=? ORDER BY id DESC"));
    TRY(st.Bind(client_id));
    return readProxies(st);
  });
}

Result<void> Store::DeleteProxy(std::int64_t id) {
  return WithDB([&](sqlite3* db) { return Execute(db, "DELETE FROM proxies WHERE id=?", id); });
}

Result<void> Store::SetProxyStatus(const std::string& frp_name, const std::string& status,
                                   const std::string& last_error) {
  return WithDB([&](sqlite3* db) {
    return Execute(db, "UPDATE proxies SET run_status=?,last_error=?,updated_at=? WHERE frp_name=?", status,
                   last_error, now(), frp_name);
  });
}

Result<std::int64_t> Store::CountEnabledProxies(std::int64_t client_id) {
  return WithDB([&](sqlite3* db) -> Result<std::int64_t> {
    Statement st =
        TRY(Statement::Prepare(db, "SELECT COUNT(*) FROM proxies WHERE client_id=? AND enabled=1"));
    TRY(st.Bind(client_id));
    if (!TRY(st.Step())) return util::fail(NoRowError());
    return st.Int(0);
  });
}

Result<bool> Store::ProxyNameExists(const std::string& frp_name, std::int64_t exclude_id) {
  return WithDB([&](sqlite3* db) -> Result<bool> {
    Statement st = TRY(Statement::Prepare(db, "SELECT COUNT(*) FROM proxies WHERE frp_name=? AND id<>?"));
    TRY(st.Bind(frp_name, exclude_id));
    if (!TRY(st.Step())) return util::fail(NoRowError());
    return st.Int(0) > 0;
  });
}

Result<Store::ProxyCounts> Store::CountProxies() {
  return WithDB([](sqlite3* db) -> Result<ProxyCounts> {
    Statement st = TRY(Statement::Prepare(db, "SELECT COUNT(*), COALESCE(SUM(enabled),0) FROM proxies"));
    if (!TRY(st.Step())) return util::fail(NoRowError());
    return ProxyCounts{st.Int(0), st.Int(1)};
  });
}

}  // namespace tollgard::store
