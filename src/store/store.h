#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "store/access_cache.h"
#include "store/dropped_writes.h"
#include "store/page.h"
#include "store/records.h"
#include "store/webhook_record.h"
#include "store/written.h"
#include "util/error.h"

struct sqlite3;

namespace tollgard::store {

using util::Result;

// The error every single-row lookup returns for a missing row: "记录不存在".
util::Error ErrNotFound();

// Current UTC time as stored: RFC 3339, whole seconds, letter Z.
std::string now();
// A UTC instant in the stored form.
std::string FormatTimestamp(std::chrono::system_clock::time_point t);
// Today's local calendar date, "2025-03-01".
std::string LocalDate(std::chrono::system_clock::time_point t);
// Truth value as stored: 1 or 0.
inline int b2i(bool b) {
  return b ? 1 : 0;
}

class Statement;

// The only way to the database. One connection behind one mutex: statements
// run one after another, whichever thread calls, and a Transaction keeps the
// connection for its thread until it ends. Safe from any thread.
// Engine errors come back unchanged; single-row reads turn "no row" into
// ErrNotFound; updates of missing rows succeed without effect.
class Store {
 public:
  // Creates the file's directory, opens the database, sets busy_timeout 5000,
  // WAL and foreign keys, and brings the schema to this program's version
  // (migrations.h); a database of a newer version is refused unchanged. The
  // directory (0700), the database and its journal files (0600) are kept from
  // group and others.
  // Errors: "创建数据目录失败: ...", "打开数据库失败: ...", "初始化数据库失败: ...".
  static Result<std::unique_ptr<Store>> Open(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Closes the handle; afterwards every operation fails.
  Result<void> Close();

  // Runs `fn()` (returning a Result) in BEGIN IMMEDIATE ... COMMIT, rolled back
  // when fn fails or throws (the exception goes on); a nested call is a savepoint.
  // The thread keeps the connection throughout: fn's Store calls join in, other
  // threads' calls wait, so fn must not wait for them. Begin/commit errors return.
  template <typename Fn>
  auto Transaction(Fn&& fn) -> std::invoke_result_t<Fn&>;

  // Queues `write` (a function of Store calls) for the next batch: the writes
  // queued while a batch commits run together on the writer thread in one
  // transaction, each in a savepoint of its own (a failing one is undone
  // alone), so that many writes share one commit. That commit is not synced
  // to the disk on its own (it survives the process, not a power cut, until
  // the next synced commit of a Transaction or a checkpoint). The outcome
  // settles after that commit; after Close a write fails at once. Never
  // waits for the writer: with kMostQueuedWrites waiting already, the write
  // is dropped at once. A write that fails, by itself or with its batch, or
  // is dropped, is counted in Dropped().
  std::shared_ptr<Written> Queue(std::function<Result<void>()> write);
  // Returns once every write queued before the call has settled.
  void Flush();
  // The bound of the queue: what a writer held up for minutes (a stalled
  // disk) may leave waiting, about 500 bytes each, before writes are dropped.
  static constexpr std::size_t kMostQueuedWrites = 50000;
  // Writes queued and not yet taken by the writer.
  std::size_t QueuedWrites() const;
  // The queued writes lost so far, and the last episode of them.
  DroppedWrites::Summary Dropped() const { return dropped_.Read(); }

  // Called with a client's row id (0: every client) once a raise of its
  // config_version (or its deletion) is committed: at once outside a
  // transaction, at the outermost commit inside one, never after a rollback.
  // It runs with the connection held, so it must not call the Store.
  void SetVersionListener(std::function<void(std::int64_t)> listener);

  // settings
  Result<std::map<std::string, std::string>> GetSettings();
  // Upserts every pair in one transaction with one timestamp; all or nothing.
  Result<void> SetSettings(const std::map<std::string, std::string>& values);

  // admins
  Result<std::int64_t> CountAdmins();
  Result<Admin> CreateAdmin(const std::string& username, const std::string& password_hash,
                            const std::string& role);
  Result<Admin> GetAdminByID(std::int64_t id);
  Result<Admin> GetAdminByUsername(const std::string& username);
  Result<void> UpdateAdminPassword(std::int64_t id, const std::string& password_hash);
  Result<void> TouchAdminLogin(std::int64_t id, const std::string& ip);

  // clients
  // Inserts the record; on success sets its ID, CreatedAt and UpdatedAt only.
  Result<void> CreateClient(Client& c);
  Result<Client> GetClientByID(std::int64_t id);
  Result<Client> GetClientByClientID(const std::string& client_id);
  // The client for frps's decisions: kept in memory from one committed change
  // of a client or a rule to the next, so its access (enabled, secret,
  // permissions) is current while its presence fields (online, run_state,
  // last_seen_at, last_ip, client_version, updated_at) may be old.
  Result<std::shared_ptr<const Client>> ClientForDecision(const std::string& client_id);
  // Client `id`'s standing for its agent's requests, kept in memory as
  // ClientForDecision is; ErrNotFound when there is no such client.
  Result<ClientStanding> StandingForAgent(std::int64_t id);
  Result<std::vector<Client>> ListClients();  // newest first
  // Every client's row id and identifier: what a synchronisation pass needs
  // of them, without reading the rows whole.
  struct ClientKey {
    std::int64_t ID = 0;
    std::string ClientID;
  };
  Result<std::vector<ClientKey>> ListClientKeys();
  // A page of clients, newest first; the text is looked for in name, client_id and remark.
  Result<Page<Client>> ListClientsPage(const PageRequest& page);
  Result<void> UpdateClient(const Client& c);
  Result<void> UpdateClientSecret(std::int64_t id, const std::string& secret_hash,
                                  const std::string& secret_hint);
  Result<void> DeleteClient(std::int64_t id);
  Result<void> SetClientOnline(const std::string& client_id, bool online, const std::string& ip,
                               const std::string& version, const std::string& run_state);
  Result<void> TouchClient(const std::string& client_id, const std::string& ip);
  Result<void> SetClientAgentInfo(const std::string& client_id, const std::string& version,
                                  const std::string& ip);
  Result<void> SetAllClientsOffline();
  // Marks one client offline without claiming it was just seen: online 0 and
  // run_state "offline"; last_seen_at is left alone; last_ip and
  // client_version take `ip` and `version` only when those are not empty.
  // updated_at changes only when something else does. (client_presence.cpp)
  Result<void> SetClientOffline(const std::string& client_id, const std::string& ip,
                                const std::string& version);
  // A heartbeat of a client: online 1, run_state "online", last_seen_at and
  // updated_at now; last_ip and client_version keep what is known.
  // (client_presence.cpp)
  Result<void> MarkClientAlive(const std::string& client_id);
  // Raises the client's config_version and returns the value then read. An
  // unknown id gives 0 and the engine's "no row" error (code kNoRow).
  Result<std::int64_t> BumpConfigVersion(std::int64_t id);
  Result<void> BumpAllConfigVersions();
  struct ClientCounts {
    std::int64_t total = 0;
    std::int64_t online = 0;
  };
  Result<ClientCounts> CountClients();

  // webhooks (webhooks.cpp). Create fills in the row as stored; Update
  // writes the edited columns; Update and Delete of a missing row are
  // ErrNotFound. RecordWebhookAttempt notes one delivery: an empty `error`
  // is a success.
  Result<void> CreateWebhook(Webhook& w);
  Result<Webhook> GetWebhook(std::int64_t id);
  Result<std::vector<Webhook>> ListWebhooks();  // oldest first
  Result<void> UpdateWebhook(std::int64_t id, const WebhookEdit& edit);
  Result<void> DeleteWebhook(std::int64_t id);
  Result<void> RecordWebhookAttempt(std::int64_t id, const std::string& error);

  // proxies
  // Inserts the record; on success sets its ID, CreatedAt, UpdatedAt and RunStatus ("unknown").
  Result<void> CreateProxy(Proxy& p);
  Result<void> UpdateProxy(const Proxy& p);
  Result<Proxy> GetProxyByID(std::int64_t id);
  // client_id <= 0 lists every rule; newest first.
  Result<std::vector<Proxy>> ListProxies(std::int64_t client_id);
  // Every enabled rule, in no particular order: what frps's decisions hold in memory.
  Result<std::vector<Proxy>> ListEnabledProxies();
  // Changes with every committed change of a client or a rule (not with a
  // raise of a configuration version alone): what is held in memory from an
  // earlier read of them is out of date once it differs.
  std::uint64_t RulesGeneration() const { return rulesGeneration_.load(); }
  // Every rule's frp name and run state: what a synchronisation pass
  // compares with frps, without reading the rules whole.
  struct ProxyState {
    std::string FrpName;
    std::string RunStatus;
    std::string LastError;
  };
  Result<std::vector<ProxyState>> ListProxyStates();
  // A page of the same list; the text is looked for in name, frp_name,
  // custom_domains and subdomain.
  Result<Page<Proxy>> ListProxiesPage(std::int64_t client_id, const PageRequest& page);
  // The rule names of the given frp names that exist.
  Result<std::map<std::string, std::string>> ProxyNames(const std::vector<std::string>& frp_names);
  Result<void> DeleteProxy(std::int64_t id);
  Result<void> SetProxyStatus(const std::string& frp_name, const std::string& status,
                              const std::string& last_error);
  Result<std::int64_t> CountEnabledProxies(std::int64_t client_id);
  // CountEnabledProxies, kept in memory as ClientForDecision is.
  Result<std::int64_t> EnabledProxiesForDecision(std::int64_t client_id);
  Result<bool> ProxyNameExists(const std::string& frp_name, std::int64_t exclude_id);
  // The oldest rule of `type`, other than rule `exclude_id`, on remote port
  // `port`; none when no other rule uses it.
  Result<std::optional<Proxy>> ProxyOnRemotePort(const std::string& type, std::int64_t port,
                                                 std::int64_t exclude_id);
  // The oldest enabled rule of `type` on remote port `port`; none when no
  // enabled rule uses it.
  Result<std::optional<Proxy>> EnabledProxyOnRemotePort(const std::string& type, std::int64_t port);
  // The rules of `type`, other than rule `exclude_id`, whose stored
  // custom_domains list holds `domain` (ASCII case ignored), oldest first.
  Result<std::vector<Proxy>> ProxiesWithCustomDomain(const std::string& type, const std::string& domain,
                                                     std::int64_t exclude_id);
  struct ProxyCounts {
    std::int64_t total = 0;
    std::int64_t enabled = 0;
  };
  Result<ProxyCounts> CountProxies();

  // traffic
  // Counter-reset-aware upsert of one sample keyed by (frp_name, day).
  Result<void> AddTrafficSample(std::int64_t client_id, const std::string& frp_name, const std::string& day,
                                std::int64_t bytes_in, std::int64_t bytes_out, std::int64_t conns);
  // The last counter readings stored for `day`, by frp_name.
  struct TrafficReading {
    std::int64_t In = 0;
    std::int64_t Out = 0;
  };
  Result<std::unordered_map<std::string, TrafficReading>> TrafficReadingsOn(const std::string& day);
  // Rows from today minus `days` (<= 0 means 30) on; client_id <= 0 means all.
  Result<std::vector<TrafficLog>> ListTraffic(std::int64_t client_id, std::int64_t days);
  // A page of the same rows (newest day first, then by frp_name); the text is
  // looked for in frp_name. Their count is the sum of TrafficByDay's.
  Result<std::vector<TrafficLog>> ListTrafficPage(std::int64_t client_id, std::int64_t days,
                                                  const PageRequest& page);
  // The bytes and rows of each day of the same window that has rows, oldest
  // first, of the rows whose frp_name contains `text`.
  struct DayTraffic {
    std::string date;
    std::int64_t bytes_in = 0;
    std::int64_t bytes_out = 0;
    std::int64_t rows = 0;
  };
  Result<std::vector<DayTraffic>> TrafficByDay(std::int64_t client_id, std::int64_t days,
                                               const std::string& text);
  struct TrafficTotals {
    std::int64_t bytes_in = 0;
    std::int64_t bytes_out = 0;
  };
  Result<TrafficTotals> SumTrafficToday();

  // connection logs
  // A row of its own, counted once: for rows that sum events themselves.
  Result<void> AddLog(std::int64_t client_id, const std::string& frp_name, const std::string& event,
                      const std::string& level, const std::string& message, const std::string& ip);
  // How long after an event's row an identical one (same client, rule,
  // event, level, message and address) adds to its count instead of a row
  // of its own: frpc retries a failing proxy every ~30 s, so a row holds at
  // most about 20 of them, the log still shows every 10 minutes that it
  // goes on, and rows still age out by their first time.
  static constexpr std::chrono::minutes kRepeatWindow{10};
  // One event: counted on the latest identical row of the last
  // kRepeatWindow, else a new row.
  Result<void> CountLog(std::int64_t client_id, const std::string& frp_name, const std::string& event,
                        const std::string& level, const std::string& message, const std::string& ip);
  struct LogPage {
    std::vector<ConnectionLog> logs;
    std::int64_t total = 0;
  };
  Result<LogPage> ListLogs(std::int64_t client_id, const std::string& event, const std::string& level,
                           std::int64_t page_size, std::int64_t offset);
  Result<void> PruneLogs(std::chrono::system_clock::time_point cutoff);

 private:
  explicit Store(sqlite3* db) : db_(db) {}

  // Runs `fn(db)` holding the connection; fails when the handle is closed.
  template <typename Fn>
  auto WithDB(Fn&& fn) -> decltype(fn(static_cast<sqlite3*>(nullptr)));
  // Runs the read `fn(db)` on a read-only connection of its own (WAL lets it
  // run beside the writer and see the last commit), or on the connection
  // when the calling thread is inside a transaction of this Store.
  template <typename Fn>
  auto WithReader(Fn&& fn) -> decltype(fn(static_cast<sqlite3*>(nullptr)));

  struct Reader {
    sqlite3* db = nullptr;
    std::mutex mu;
  };
  // A reader and its lock, held: a free one if one is, else the next in
  // turn, once it is free.
  struct HeldReader {
    Reader& reader;
    std::unique_lock<std::mutex> lock;
  };
  HeldReader holdReader();
  // Opens `count` read-only connections on `path`; none when they fail.
  void openReaders(const std::string& path, int count);
  void closeReaders();

  // Opens a transaction, or a savepoint inside one; the caller holds mu_.
  Result<void> beginTransaction();
  // Commits or rolls back what beginTransaction opened last; the caller holds mu_.
  Result<void> endTransaction(bool commit);
  // Sets how commits reach the disk: `full` syncs the log at each commit (the
  // admin's writes); else a commit is in the log, synced by the next full one
  // or a checkpoint (the queued writes). The caller holds mu_, outside a
  // transaction.
  Result<void> syncCommits(bool full);

  // Runs the queued writes, a batch at a time, until Close.
  void writeBatches();
  // Ends the writer thread after the writes already queued.
  void stopWriter();

  // Moves the WAL's checkpoints to a thread and connection of their own
  // (checkpoints.cpp); without that connection the writer keeps doing them.
  void startCheckpoints(const std::string& uri);
  void stopCheckpoints();
  // The writing connection's commit hook, called after each commit that
  // wrote to the log: counts it, and asks for a checkpoint once the log holds
  // a checkpoint's worth of frames not yet copied back. The caller holds mu_.
  static int walCommitted(void* self, sqlite3* db, const char* name, int pages);
  // One PASSIVE checkpoint through `db` (copies what no reader still needs,
  // never waits for the writer), after any other that runs; notes how far
  // it got in checkpointed_.
  void checkpoint(sqlite3* db, const char* name);

  // An input of the access decisions from memory when it is kept there, else
  // read and kept. A transaction of this thread reads its own uncommitted
  // rows, never memory, and keeps nothing.
  template <class Find, class Read, class Keep>
  auto remembered(Find find, Read read, Keep keep) -> decltype(read()) {
    const bool inTransaction = transactionThread_.load() == std::this_thread::get_id();
    if (!inTransaction) {
      if (auto kept = find()) return std::move(*kept);
    }
    const AccessCache::Generation generation = access_.Current();
    auto value = read();
    if (value && !inTransaction) keep(generation, *value);
    return value;
  }

  // A raise of config_version written; the caller holds mu_.
  void versionRaised(std::int64_t id);
  // A client or a rule written (or, with false, only a version raised):
  // what decisions keep in memory goes once it is committed. The caller
  // holds mu_.
  void accessChanged(bool clientOrRule = true);

  sqlite3* db_;
  std::function<void(std::int64_t)> versionListener_;
  std::vector<std::int64_t> raisedInTransaction_;  // told at the outermost commit
  AccessCache access_;
  bool accessChangedInTransaction_ = false;  // cleared at the outermost end
  bool rulesChangedInTransaction_ = false;   // likewise
  std::atomic<std::uint64_t> rulesGeneration_{0};
  // Recursive: a thread in a Transaction calls the Store again.
  std::recursive_mutex mu_;
  // Transactions open on the connection: 1 the outermost, more for savepoints.
  int depth_ = 0;
  bool fullSync_ = true;       // the connection's commits sync the log
  bool batchRunning_ = false;  // the writer's transaction is a batch of queued writes
  // The thread whose transaction is open, if any.
  std::atomic<std::thread::id> transactionThread_{};
  // Commits that wrote pages to the log (walCommitted); guarded by mu_. A
  // commit whose rows were already as written writes nothing, and so proves
  // nothing of a disk that failed.
  std::uint64_t commitsLogged_ = 0;
  std::vector<std::unique_ptr<Reader>> readers_;
  std::atomic<unsigned> nextReader_{0};

  struct QueuedWrite {
    std::function<Result<void>()> write;
    std::shared_ptr<Written> written;
  };
  // Queues a write; `bounded`: dropped when kMostQueuedWrites wait already.
  std::shared_ptr<Written> enqueue(std::function<Result<void>()> write, bool bounded);

  // Held only to put writes in and take a batch out, never through I/O.
  mutable std::mutex queueMu_;
  // Plain, not _any: notifying one with nobody waiting is then a load, not a
  // lock of its inner mutex.
  std::condition_variable queued_;
  // A deque: a batch taken from the front of a long queue moves only itself.
  std::deque<QueuedWrite> queue_;
  bool closing_ = false;  // no more writes are taken; the writer ends once the queue is empty
  DroppedWrites dropped_;
  std::jthread writer_;  // started by Open

  sqlite3* checkpointDb_ = nullptr;
  std::mutex checkpointMu_;
  std::condition_variable_any checkpointDue_;
  bool checkpointWanted_ = false;
  std::mutex checkpointing_;  // held through each checkpoint, by either thread
  // Frames of the log the last checkpoint copied back; 0 once it copied all.
  std::atomic<int> checkpointed_{0};
  std::jthread checkpointer_;
};

template <typename Fn>
auto Store::Transaction(Fn&& fn) -> std::invoke_result_t<Fn&> {
  std::lock_guard lock(mu_);
  TRY(beginTransaction());
  auto result = [&] {
    try {
      return fn();
    } catch (...) {
      (void)endTransaction(false);
      throw;
    }
  }();
  if (!result) {
    (void)endTransaction(false);
    return result;
  }
  TRY(endTransaction(true));
  return result;
}

}  // namespace tollgard::store
