#include "store/schema.h"

namespace tollgard::store {
namespace {

// Version 1: the schema as the first releases applied it at every open, with
// no version recorded. Every statement is IF NOT EXISTS, so a database those
// releases made (user_version 0, its tables there) passes through this step
// with no table or row changed.
const char* const kVersion1 = R"sql(
CREATE TABLE IF NOT EXISTS admins (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  role TEXT NOT NULL DEFAULT 'admin',
  enabled INTEGER NOT NULL DEFAULT 1,
  last_login_at TEXT NOT NULL DEFAULT '',
  last_login_ip TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS clients (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  client_id TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  secret_hash TEXT NOT NULL,
  secret_hint TEXT NOT NULL DEFAULT '',
  enabled INTEGER NOT NULL DEFAULT 1,
  allow_tcp INTEGER NOT NULL DEFAULT 1,
  allow_udp INTEGER NOT NULL DEFAULT 1,
  allow_http INTEGER NOT NULL DEFAULT 1,
  allow_https INTEGER NOT NULL DEFAULT 1,
  allow_stcp INTEGER NOT NULL DEFAULT 0,
  allow_sudp INTEGER NOT NULL DEFAULT 0,
  allow_remote_port INTEGER NOT NULL DEFAULT 1,
  allow_custom_domain INTEGER NOT NULL DEFAULT 1,
  allow_subdomain INTEGER NOT NULL DEFAULT 0,
  allowed_ports TEXT NOT NULL DEFAULT '',
  max_proxies INTEGER NOT NULL DEFAULT 10,
  online INTEGER NOT NULL DEFAULT 0,
  run_state TEXT NOT NULL DEFAULT 'offline',
  last_seen_at TEXT NOT NULL DEFAULT '',
  last_ip TEXT NOT NULL DEFAULT '',
  client_version TEXT NOT NULL DEFAULT '',
  config_version INTEGER NOT NULL DEFAULT 1,
  remark TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS proxies (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  client_id INTEGER NOT NULL REFERENCES clients(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  frp_name TEXT NOT NULL UNIQUE,
  type TEXT NOT NULL,
  local_ip TEXT NOT NULL DEFAULT '127.0.0.1',
  local_port INTEGER NOT NULL,
  remote_port INTEGER NOT NULL DEFAULT 0,
  custom_domains TEXT NOT NULL DEFAULT '',
  subdomain TEXT NOT NULL DEFAULT '',
  locations TEXT NOT NULL DEFAULT '',
  extra_config TEXT NOT NULL DEFAULT '{}',
  use_encryption INTEGER NOT NULL DEFAULT 0,
  use_compression INTEGER NOT NULL DEFAULT 0,
  enabled INTEGER NOT NULL DEFAULT 1,
  run_status TEXT NOT NULL DEFAULT 'unknown',
  last_error TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE(client_id, name)
);

CREATE INDEX IF NOT EXISTS idx_proxies_client ON proxies(client_id);

CREATE TABLE IF NOT EXISTS traffic_logs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  client_id INTEGER NOT NULL,
  frp_name TEXT NOT NULL,
  stat_date TEXT NOT NULL,
  bytes_in INTEGER NOT NULL DEFAULT 0,
  bytes_out INTEGER NOT NULL DEFAULT 0,
  conns INTEGER NOT NULL DEFAULT 0,
  last_in INTEGER NOT NULL DEFAULT 0,
  last_out INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL,
  UNIQUE(frp_name, stat_date)
);

CREATE INDEX IF NOT EXISTS idx_traffic_client_date ON traffic_logs(client_id, stat_date);

CREATE TABLE IF NOT EXISTS connection_logs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  client_id INTEGER NOT NULL DEFAULT 0,
  frp_name TEXT NOT NULL DEFAULT '',
  event TEXT NOT NULL,
  level TEXT NOT NULL DEFAULT 'info',
  message TEXT NOT NULL DEFAULT '',
  ip TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_connlog_time ON connection_logs(created_at);
CREATE INDEX IF NOT EXISTS idx_connlog_client ON connection_logs(client_id, created_at);

CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
)sql";

// Version 2: indexes for the pages and passes that read by day or filter the
// event log by event or level.
constexpr const char* kVersion2 = R"sql(
CREATE INDEX IF NOT EXISTS idx_traffic_date ON traffic_logs(stat_date, frp_name);
CREATE INDEX IF NOT EXISTS idx_connlog_event ON connection_logs(event, created_at);
CREATE INDEX IF NOT EXISTS idx_connlog_level ON connection_logs(level, created_at);
)sql";

// Version 3: the lookup of the rule that holds a remote port, made before
// every rule is written.
constexpr const char* kVersion3 = R"sql(
CREATE INDEX IF NOT EXISTS idx_proxies_remote_port ON proxies(type, remote_port);
)sql";

// Version 4: the event log's event and level indexes keyed by the column
// alone. Their entries then follow the row id within each value, so a
// filtered page, newest first, reads its rows in order instead of sorting
// every match, and a new row's entries are shorter to write.
constexpr const char* kVersion4 = R"sql(
DROP INDEX IF EXISTS idx_connlog_event;
DROP INDEX IF EXISTS idx_connlog_level;
CREATE INDEX IF NOT EXISTS idx_connlog_event_id ON connection_logs(event);
CREATE INDEX IF NOT EXISTS idx_connlog_level_id ON connection_logs(level);
)sql";

// Version 5: what frps enforces beyond the door: a client may run only the
// proxies its rules describe, and carries a default bandwidth limit; a rule
// carries its own limit and the source addresses that may connect to it.
constexpr const char* kVersion5 = R"sql(
ALTER TABLE clients ADD COLUMN registered_only INTEGER NOT NULL DEFAULT 0;
ALTER TABLE clients ADD COLUMN bandwidth_limit TEXT NOT NULL DEFAULT '';
ALTER TABLE proxies ADD COLUMN bandwidth_limit TEXT NOT NULL DEFAULT '';
ALTER TABLE proxies ADD COLUMN allowed_sources TEXT NOT NULL DEFAULT '';
)sql";

// Version 6: the webhooks that alerts are sent to, each with the state of
// its last delivery.
constexpr const char* kVersion6 = R"sql(
CREATE TABLE webhooks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  format TEXT NOT NULL,
  url TEXT NOT NULL,
  secret TEXT NOT NULL DEFAULT '',
  events TEXT NOT NULL DEFAULT '',
  enabled INTEGER NOT NULL DEFAULT 1,
  last_attempt_at TEXT NOT NULL DEFAULT '',
  last_success_at TEXT NOT NULL DEFAULT '',
  last_error TEXT NOT NULL DEFAULT '',
  failures INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
)sql";

// Version 7: an event repeated soon after with the same client, rule, event,
// level, message and address adds to its row's count instead of a new row;
// last_at is when it happened last ('' for rows written before). The index
// finds that row without reading every event of the client in the window
// (client 0 holds all of frps's events for unknown names); it leads with the
// rule's name so that the client's pages keep the client's own index.
constexpr const char* kVersion7 = R"sql(
ALTER TABLE connection_logs ADD COLUMN count INTEGER NOT NULL DEFAULT 1;
ALTER TABLE connection_logs ADD COLUMN last_at TEXT NOT NULL DEFAULT '';
CREATE INDEX IF NOT EXISTS idx_connlog_repeat ON connection_logs(frp_name, event, client_id, created_at);
)sql";

const char* const kMigrations[] = {kVersion1, kVersion2, kVersion3, kVersion4,
                                   kVersion5, kVersion6, kVersion7};

}  // namespace

std::span<const char* const> SchemaMigrations() {
  return kMigrations;
}

}  // namespace tollgard::store
