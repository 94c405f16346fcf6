// The JSON writer against Boost.JSON's serializer on the same client list.
#include <benchmark/benchmark.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "util/json_writer.h"

namespace {

constexpr int kClients = 200;

// Construction, filling and Finish all sit inside the timed loop, so the cost of growing the
// writer's output counts too.
void BM_JsonWriter_ClientList(benchmark::State& state) {
  for (auto _ : state) {
    tollgard::util::JsonWriter w;
    w.BeginArray();
    for (int i = 0; i < kClients; ++i) {
      w.BeginObject();
      // The braces make the argument exactly std::int64_t, so the Member overload does not hang on
      // a conversion from int.
      w.Member("id", std::int64_t{i});
      w.Member("client_id", "cli_0123456789abcdef");
      // Multi-byte UTF-8 plus <, > and & takes the string path beyond plain ASCII.
      w.Member("name", "办公室 <主机> & 备份");
      w.Member("enabled", true);
      w.Member("allowed_ports", "8000-9000,10022");
      w.Member("last_seen_at", "2025-03-01T02:20:30Z");
      w.EndObject();
    }
    w.EndArray();
    benchmark::DoNotOptimize(w.Finish());
  }
}
BENCHMARK(BM_JsonWriter_ClientList);

// Building the tree is timed along with serializing it. Keep the six members equal to the
// writer's, or the two results stop being comparable.
void BM_BoostJson_ClientList(benchmark::State& state) {
  for (auto _ : state) {
    boost::json::array list;
    for (int i = 0; i < kClients; ++i) {
      boost::json::object o;
      o["id"] = i;
      o["client_id"] = "cli_0123456789abcdef";
      o["name"] = "办公室 <主机> & 备份";
      o["enabled"] = true;
      o["allowed_ports"] = "8000-9000,10022";
      o["last_seen_at"] = "2025-03-01T02:20:30Z";
      list.push_back(std::move(o));
    }
    benchmark::DoNotOptimize(boost::json::serialize(list));
  }
}
BENCHMARK(BM_BoostJson_ClientList);

}  // namespace
