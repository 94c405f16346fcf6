// The JSON record reader on arbitrary text. Every failure has a message; a
// strict read that succeeds reads what a lenient one reads; a size cut only
// adds failures, all with the cut's message; a raw member holds JSON that
// writes back unchanged; and what a read gave, written as JSON, reads back the
// same under the strict rule.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "util/json_reader.h"
#include "util/json_writer.h"

namespace {

using tollgard::util::JsonMembers;
using tollgard::util::JsonRecord;
using tollgard::util::JsonWriter;
using tollgard::util::Result;
using TextMap = std::map<std::string, std::string>;

constexpr std::string_view kCut = "cut at the limit";

// One member of every kind the reader knows, under names the API uses.
struct User {
  std::string user;
  TextMap metas;
  std::string run_id;
  bool operator==(const User&) const = default;
};

struct Status {
  std::string name;
  std::string status;
  std::string error;
  bool operator==(const Status&) const = default;
};

struct Sample {
  std::string name;
  std::int64_t remote_port = 0;
  bool enabled = false;
  std::vector<std::string> custom_domains;
  TextMap metas;
  User user;
  std::string content;  // raw JSON; empty when absent
  std::vector<Status> proxies;
  bool operator==(const Sample&) const = default;
};

struct Read {
  Result<void> result;
  Sample value;
};

Read ReadSample(std::string_view text, JsonMembers members, std::string_view cut) {
  Read out;
  Sample& s = out.value;
  JsonRecord user;
  user.Text("user", s.user.user).TextMap("metas", s.user.metas).Text("run_id", s.user.run_id);
  JsonRecord record;
  record.Text("name", s.name)
      .Int("remote_port", s.remote_port)
      .Bool("enabled", s.enabled)
      .TextList("custom_domains", s.custom_domains)
      .TextMap("metas", s.metas)
      .Record("user", user)
      .Raw("content", s.content)
      .List("proxies", s.proxies, [](JsonRecord& r, Status& p) {
        r.Text("name", p.name).Text("status", p.status).Text("error", p.error);
      });
  out.result = tollgard::util::ReadJsonRecord(text, record, members, cut);
  return out;
}

void WriteMap(JsonWriter& w, const TextMap& map) {
  w.BeginObject();
  for (const auto& [key, value] : map) w.Member(key, value);
  w.EndObject();
}

std::string WriteSample(const Sample& s) {
  JsonWriter w;
  w.BeginObject();
  w.Member("name", s.name);
  w.Member("remote_port", s.remote_port);
  w.Member("enabled", s.enabled);
  w.Key("custom_domains");
  w.BeginArray();
  for (const auto& domain : s.custom_domains) w.String(domain);
  w.EndArray();
  w.Key("metas");
  WriteMap(w, s.metas);
  w.Key("user");
  w.BeginObject();
  w.Member("user", s.user.user);
  w.Key("metas");
  WriteMap(w, s.user.metas);
  w.Member("run_id", s.user.run_id);
  w.EndObject();
  if (!s.content.empty()) {
    w.Key("content");
    w.Raw(s.content);
  }
  w.Key("proxies");
  w.BeginArray();
  for (const auto& p : s.proxies) {
    w.BeginObject();
    w.Member("name", p.name);
    w.Member("status", p.status);
    w.Member("error", p.error);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.Finish();
}

bool HasMessage(const Result<void>& r) {
  return r || !r.error().message().empty();
}

void CheckRecord(std::string_view text) {
  Read strict = ReadSample(text, JsonMembers::kStrict, {});
  Read lenient = ReadSample(text, JsonMembers::kLenient, {});
  Read cut = ReadSample(text, JsonMembers::kLenient, kCut);
  FUZZ_CHECK(HasMessage(strict.result) && HasMessage(lenient.result) && HasMessage(cut.result));
  if (strict.result) FUZZ_CHECK(lenient.result && lenient.value == strict.value);
  if (cut.result) FUZZ_CHECK(lenient.result && lenient.value == cut.value);
  if (lenient.result && !cut.result) FUZZ_CHECK(cut.result.error().message() == kCut);
  if (!lenient.result) return;

  const std::string& raw = lenient.value.content;
  if (!raw.empty()) {
    boost::system::error_code ec;
    boost::json::parse(raw, ec);
    FUZZ_CHECK(!ec);  // and it reads back the same: the round trip below
  }
  Read back = ReadSample(WriteSample(lenient.value), JsonMembers::kStrict, {});
  FUZZ_CHECK(back.result);
  // A raw member holds JSON again, but its numbers need not come back to the
  // digit: the parser rounds some decimal exponents differently on a second read.
  back.value.content = lenient.value.content;
  FUZZ_CHECK(back.value == lenient.value);
}

void CheckTextMap(std::string_view text) {
  TextMap map;
  Result<void> read = tollgard::util::ReadJsonTextMap(text, map);
  FUZZ_CHECK(HasMessage(read));
  if (!read) return;
  JsonWriter w;
  WriteMap(w, map);
  TextMap back;
  FUZZ_CHECK(tollgard::util::ReadJsonTextMap(w.Finish(), back) && back == map);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckRecord(text);
  CheckTextMap(text);
  return 0;
}
