// Store operations on `proxies`.
#include <optional>
#include <vector>

#include "store/filter.h"
#include "store/rows.h"
#include "store/statement.h"
#include "store/store.h"

namespace tollgard::store {

namespace {

const std::string kSelectProxies = SelectSql<Proxy>("proxies");
const std::string kInsertProxy = InsertSql<Proxy>("proxies");
// frp_name and extra_config follow from what the admin gives.
const std::string kUpdateProxy =
    "UPDATE proxies SET " + SetSql<ProxyEdit>() + ",frp_name=?,extra_config=?,updated_at=? WHERE id=?";

}  // namespace

// The insert works on a copy, so a failed one leaves `p` untouched; id, timestamps and status are
// set on it only afterwards.
Result<void> Store::CreateProxy(Proxy& p) {
  return WithDB([&](sqlite3* db) -> Result<void> {
    std::string ts = now();
    // A new rule's state is unknown until frps reports on it.
    Proxy row = p;
    row.RunStatus = "unknown";
    row.LastError = "";
    row.CreatedAt = row.UpdatedAt = ts;
    TRY(ExecuteRow(db, kInsertProxy, row));
    accessChanged();
    // Read before this connection inserts anything else, since SQLite keeps only the latest rowid.
    p.ID = sqlite3_last_insert_rowid(db);
    p.CreatedAt = ts;
    p.UpdatedAt = ts;
    p.RunStatus = "unknown";
    return {};
  });
}

Result<void> Store::UpdateProxy(const Proxy& p) {
  return WithDB([&](sqlite3* db) -> Result<void> {
    // After the ProxyEdit columns, the values must follow the question marks in kUpdateProxy:
    // frp_name, extra_config, updated_at, id.
    TRY(ExecuteRow<ProxyEdit>(db, kUpdateProxy, p, p.FrpName, p.ExtraConfig, now(), p.ID));
    accessChanged();
    return {};
  });
}

Result<Proxy> Store::GetProxyByID(std::int64_t id) {
  return WithReader([&](sqlite3* db) { return ReadRow<Proxy>(db, kSelectProxies + "WHERE id=?", id); });
}

Result<std::vector<Proxy>> Store::ListProxies(std::int64_t client_id) {
  return WithReader([&](sqlite3* db) {
    // Zero or a negative id selects the proxies of all clients.
    if (client_id <= 0) return ReadRows<Proxy>(db, kSelectProxies + "ORDER BY id DESC");
    return ReadRows<Proxy>(db, kSelectProxies + "WHERE client_id=? ORDER BY id DESC", client_id);
  });
}

// Without ORDER BY the order of the rows is unspecified.
Result<std::vector<Proxy>> Store::ListEnabledProxies() {
  return WithReader([&](sqlite3* db) { return ReadRows<Proxy>(db, kSelectProxies + "WHERE enabled=1"); });
}

Result<std::vector<Store::ProxyState>> Store::ListProxyStates() {
  return WithReader([&](sqlite3* db) -> Result<std::vector<ProxyState>> {
    Statement st = TRY(Statement::Prepare(db, "SELECT frp_name,run_status,last_error FROM proxies"));
    // ProxyState is filled by position, so its fields and the SELECT list must keep the same
    // order.
    std::vector<ProxyState> states;
    while (TRY(st.Step())) states.push_back({st.Text(0), st.Text(1), st.Text(2)});
    return states;
  });
}

Result<Page<Proxy>> Store::ListProxiesPage(std::int64_t client_id, const PageRequest& page) {
  Filter filter;
  if (client_id > 0) filter.Where("client_id=?", client_id);
  // The OR group is in parentheses, so the client condition holds for all four columns. Client 7
  // with text "web" binds 7 and then "%web%" four times; limit and offset become parameters 6 and
  // 7.
  filter.Contains(page.text, {"name", "frp_name", "custom_domains", "subdomain"});
  return WithReader([&](sqlite3* db) {
    return ReadPage<Proxy>(db, kSelectProxies, "proxies", filter, "id DESC", page.limit, page.offset);
  });
}

Result<std::map<std::string, std::string>> Store::ProxyNames(const std::vector<std::string>& frp_names) {
  return WithReader([&](sqlite3* db) -> Result<std::map<std::string, std::string>> {
    std::map<std::string, std::string> names;
    for (const std::string& frp_name : frp_names) {
      // A repeated name that was found is not queried again. A name without a proxy gets no entry,
      // so callers must expect gaps.
      if (names.contains(frp_name)) continue;
      Statement st = TRY(Statement::Prepare(db, "SELECT name FROM proxies WHERE frp_name=?"));
      TRY(st.Bind(frp_name));
      if (TRY(st.Step())) names.emplace(frp_name, st.Text(0));
    }
    return names;
  });
}

Result<void> Store::DeleteProxy(std::int64_t id) {
  return WithDB([&](sqlite3* db) -> Result<void> {
    TRY(Execute(db, "DELETE FROM proxies WHERE id=?", id));
    accessChanged();
    return {};
  });
}

// Unlike the create, update and delete above, this does not call accessChanged(): neither column
// it reports on affects the number of enabled proxies. updated_at moves with each status written.
Result<void> Store::SetProxyStatus(const std::string& frp_name, const std::string& status,
                                   const std::string& last_error) {
  return WithDB([&](sqlite3* db) {
    return Execute(db, "UPDATE proxies SET run_status=?,last_error=?,updated_at=? WHERE frp_name=?", status,
                   last_error, now(), frp_name);
  });
}

Result<std::int64_t> Store::CountEnabledProxies(std::int64_t client_id) {
  return WithReader([&](sqlite3* db) -> Result<std::int64_t> {
    Statement st =
        TRY(Statement::Prepare(db, "SELECT COUNT(*) FROM proxies WHERE client_id=? AND enabled=1"));
    TRY(st.Bind(client_id));
    // COUNT(*) yields one row even when nothing matches, so a client without enabled proxies gets
    // 0; a missing row is an error.
    if (!TRY(st.Step())) return util::fail(NoRowError());
    return st.Int(0);
  });
}

// The count comes from access_ or from CountEnabledProxies, and is kept under the generation
// passed to the last callback. It depends on client_id and enabled, so any new write that changes
// either must call accessChanged() as well.
Result<std::int64_t> Store::EnabledProxiesForDecision(std::int64_t client_id) {
  return remembered([&] { return access_.FindEnabledCount(client_id); },
                    [&] { return CountEnabledProxies(client_id); },
                    [&](AccessCache::Generation read, std::int64_t count) {
                      access_.KeepEnabledCount(read, client_id, count);
                    });
}

// `exclude_id` lets a proxy being edited keep its own name; an id that no row has excludes
// nothing.
Result<bool> Store::ProxyNameExists(const std::string& frp_name, std::int64_t exclude_id) {
  return WithReader([&](sqlite3* db) -> Result<bool> {
    Statement st = TRY(Statement::Prepare(db, "SELECT COUNT(*) FROM proxies WHERE frp_name=? AND id<>?"));
    TRY(st.Bind(frp_name, exclude_id));
    if (!TRY(st.Step())) return util::fail(NoRowError());
    return st.Int(0) > 0;
  });
}

// Disabled proxies count here too, unlike in EnabledProxyOnRemotePort. With several matches the
// lowest id is returned; no match is an empty optional, not an error.
Result<std::optional<Proxy>> Store::ProxyOnRemotePort(const std::string& type, std::int64_t port,
                                                      std::int64_t exclude_id) {
  return WithReader([&](sqlite3* db) -> Result<std::optional<Proxy>> {
    std::vector<Proxy> rows = TRY(
        ReadRows<Proxy>(db, kSelectProxies + "WHERE type=? AND remote_port=? AND id<>? ORDER BY id LIMIT 1",
                        type, port, exclude_id));
    if (rows.empty()) return std::nullopt;
    return rows.front();
  });
}

Result<std::optional<Proxy>> Store::EnabledProxyOnRemotePort(const std::string& type, std::int64_t port) {
  return WithReader([&](sqlite3* db) -> Result<std::optional<Proxy>> {
    std::vector<Proxy> rows = TRY(ReadRows<Proxy>(
        db, kSelectProxies + "WHERE type=? AND remote_port=? AND enabled=1 ORDER BY id LIMIT 1", type, port));
    if (rows.empty()) return std::nullopt;
    return rows.front();
  });
}

// `domain` is one item, compared without regard to ASCII case. "A.test" finds the list
// "b.test,a.test", framed as ",b.test,a.test,", but not "x.a.test", where a dot and not a comma
// precedes the "a".
Result<std::vector<Proxy>> Store::ProxiesWithCustomDomain(const std::string& type, const std::string& domain,
                                                          std::int64_t exclude_id) {
  return WithReader([&](sqlite3* db) {
    // The list is stored comma-joined without blanks: framed by commas, an
    // item is found as ",item,".
    return ReadRows<Proxy>(db,
                           kSelectProxies +
                               "WHERE type=? AND id<>? AND "
                               "instr(','||lower(custom_domains)||',', ','||lower(?)||',')>0 ORDER BY id",
                           type, exclude_id, domain);
  });
}

Result<Store::ProxyCounts> Store::CountProxies() {
  return WithReader([](sqlite3* db) -> Result<ProxyCounts> {
    // SUM over an empty table is NULL, which COALESCE turns into 0. As enabled is 1 for an enabled
    // proxy and 0 otherwise, three proxies with two enabled give 3 and 2.
    Statement st = TRY(Statement::Prepare(db, "SELECT COUNT(*), COALESCE(SUM(enabled),0) FROM proxies"));
    if (!TRY(st.Step())) return util::fail(NoRowError());
    return ProxyCounts{st.Int(0), st.Int(1)};
  });
}

}  // namespace tollgard::store
