// The statements on the hot paths: the long-poll's client re-read (every 2 s per
// waiting agent), the plugin's checks, and a filtered page of the event log.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "store/store.h"

namespace {

using tollgard::store::Store;

constexpr int kClients = 1000;
constexpr int kLogRows = 100000;

// One database for all benchmarks, filled once.
struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<Store> st;

  // The store opens first because the raw inserts below need its tables to exist. Clients go
  // through the store, while logs and proxies go in through a second connection to the same file.
  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("tollgard-bench-" + std::to_string(getpid()));
    // A directory left by an earlier process with the same pid would otherwise bring its old rows
    // along.
    std::filesystem::remove_all(dir);
    st = Store::Open((dir / "tollgard.db").string()).value();
    for (int i = 0; i < kClients; ++i) {
      tollgard::store::Client c;
      c.ClientID = "cli_" + std::to_string(i);
      c.Name = "host " + std::to_string(i);
      c.SecretHash = "x";
      c.Enabled = c.AllowTCP = true;
      c.MaxProxies = 10;
      (void)st->CreateClient(c);
    }
    sqlite3* db = nullptr;
    sqlite3_open((dir / "tollgard.db").c_str(), &db);
    // One transaction spans all 101000 inserts; without it SQLite would commit each of them
    // separately.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kLogRows; ++i) {
      // Client ids cycle through 1 to 1000, which relies on the new table numbering its rows from
      // 1. Every seventh row is an auth_fail, so i = 2016 gives client 17 an auth_fail at level
      // warn.
      std::string sql = "INSERT INTO connection_logs(client_id,event,level,created_at) VALUES(" +
                        std::to_string(i % kClients + 1) + ",'" +
                        (i % 7 == 0 ? "auth_fail" : "client_login") + "','" + (i % 7 == 0 ? "warn" : "info") +
                        "','2025-03-01T02:20:30Z')";
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    for (int i = 0; i < kClients; ++i) {
      // Each client gets one proxy with its own port: i = 0 yields client 1, cli_0.tcp1 and port
      // 20000. The queued-record benchmark builds the same frp_name values.
      std::string sql =
          "INSERT INTO proxies(client_id,name,frp_name,type,remote_port,created_at,updated_at) VALUES(" +
          std::to_string(i + 1) + ",'tcp1','cli_" + std::to_string(i) + ".tcp1','tcp'," +
          std::to_string(20000 + i) + ",'2025-03-01T02:20:30Z','2025-03-01T02:20:30Z')";
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

// The first caller pays for filling the database. Benchmarks call this before their timed loop,
// which keeps that cost out of the results.
Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_Store_GetClientByClientID(benchmark::State& state) {
  Store& st = *Shared().st;
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(st.GetClientByClientID("cli_" + std::to_string(i++ % kClients)));
  }
}
BENCHMARK(BM_Store_GetClientByClientID);

// The same lookup on a raw prepared statement reused across calls: the floor.
void BM_RawSqlite_ClientLookup(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open((Shared().dir / "tollgard.db").c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM clients WHERE client_id=?", -1, &stmt, nullptr);
  int i = 0;
  for (auto _ : state) {
    std::string id = "cli_" + std::to_string(i++ % kClients);
    // SQLITE_TRANSIENT makes SQLite copy the text, since the binding outlives id, which dies at
    // the end of the iteration.
    sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(stmt) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
    // A statement must be reset before it can be bound again for the next id.
    sqlite3_reset(stmt);
  }
  // The statement goes first, because sqlite3_close refuses a connection that still has one.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}
BENCHMARK(BM_RawSqlite_ClientLookup);

void BM_Store_CountEnabledProxies(benchmark::State& state) {
  Store& st = *Shared().st;
  int i = 0;
  // The + 1 turns 0..999 into the row ids 1..1000.
  for (auto _ : state) benchmark::DoNotOptimize(st.CountEnabledProxies(i++ % kClients + 1));
}
BENCHMARK(BM_Store_CountEnabledProxies);

void BM_Store_ListLogsPage(benchmark::State& state) {
  Store& st = *Shared().st;
  bool filtered = state.range(0) != 0;
  for (auto _ : state) {
    // The filtered case matches only 14 fixture rows (i = 2016, 9016, up to 93016), fewer than the
    // 200 asked for, so it measures finding rows more than returning them.
    benchmark::DoNotOptimize(st.ListLogs(filtered ? 17 : 0, filtered ? "auth_fail" : "", "", 200, 0));
  }
}
BENCHMARK(BM_Store_ListLogsPage)->Arg(0)->Arg(1);

// What an accepted plugin NewProxy queues (its event-log row and its rule's
// status), in batches of the given size: the writer's cost per record, its
// share of the batch's commit included.
void BM_Store_QueuedNewProxyRecords(benchmark::State& state) {
  Store& st = *Shared().st;
  const int batch = static_cast<int>(state.range(0));
  std::vector<std::shared_ptr<tollgard::store::Written>> written(batch);
  int i = 0;
  for (auto _ : state) {
    // The whole batch is queued before the first Wait. Waiting inside this loop would leave one
    // record in flight at a time, with nothing to share a commit with.
    for (auto& w : written) {
      std::string name = "cli_" + std::to_string(i++ % kClients) + ".tcp1";
      // The name is captured by value because the callback may run after this iteration's string
      // is gone; st refers to the static fixture.
      w = st.Queue([&st, name] {
        (void)st.AddLog(1, name, "proxy_start", "info", "代理注册: " + name + " (tcp)", "");
        return st.SetProxyStatus(name, "running", "");
      });
    }
    for (auto& w : written) benchmark::DoNotOptimize(w->Wait());
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
// The calling thread blocks in Wait, which its CPU time would leave out, so wall time is measured.
BENCHMARK(BM_Store_QueuedNewProxyRecords)->Arg(1)->Arg(13)->UseRealTime();

}  // namespace
