// The strict request-body reader on arbitrary bodies. The first input byte
// says whether the body stands for one cut at the size limit (odd) or a whole
// one; the rest is the body. A cut body fails exactly where a whole one does,
// or with the "too large" text; and what a read gave, written as JSON, reads
// back the same: a proxy rule form and the frps settings object of strings.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "api/admin_bodies.h"
#include "check.h"
#include "http/decode.h"
#include "service/dto.h"
#include "util/json_writer.h"

namespace {

using tollgard::api::describe;
using tollgard::http::Request;
using tollgard::service::ProxyInput;
using tollgard::util::JsonRecord;
using tollgard::util::JsonWriter;
using tollgard::util::Result;
using Settings = std::map<std::string, std::string>;

std::string Write(const ProxyInput& in) {
  JsonWriter w;
  w.BeginObject();
  w.Member("name", in.Name);
  w.Member("type", in.Type);
  w.Member("local_ip", in.LocalIP);
  w.Member("local_port", in.LocalPort);
  w.Member("remote_port", in.RemotePort);
  w.Member("custom_domains", in.CustomDomains);
  w.Member("subdomain", in.Subdomain);
  w.Member("locations", in.Locations);
  w.Member("use_encryption", in.UseEncryption);
  w.Member("use_compression", in.UseCompression);
  w.Member("enabled", in.Enabled);
  w.EndObject();
  return w.Finish();
}

std::string Write(const Settings& settings) {
  JsonWriter w;
  w.BeginObject();
  for (const auto& [key, value] : settings) w.Member(key, value);
  w.EndObject();
  return w.Finish();
}

Request Body(std::string_view body, bool truncated) {
  Request req;
  req.method = "POST";
  req.body = std::string(body);
  req.body_truncated = truncated;
  return req;
}

// A cut body reads as the whole one would, or fails with the limit's text.
template <typename T>
void CheckCut(const Result<void>& whole, const T& whole_value, const Result<void>& cut, const T& cut_value) {
  FUZZ_CHECK(whole || !whole.error().message().empty());
  FUZZ_CHECK(cut || !cut.error().message().empty());
  if (cut) FUZZ_CHECK(whole && Write(cut_value) == Write(whole_value));
  if (whole && !cut) FUZZ_CHECK(cut.error().message() == tollgard::http::kBodyTooLarge);
}

template <typename T, typename ReadFn>
void Check(std::string_view body, bool truncated, ReadFn read) {
  T whole_value;
  Result<void> whole = read(Body(body, false), whole_value);
  if (truncated) {
    T cut_value;
    Result<void> cut = read(Body(body, true), cut_value);
    CheckCut(whole, whole_value, cut, cut_value);
  }
  if (!whole) return;
  std::string written = Write(whole_value);
  T back;
  FUZZ_CHECK(read(Body(written, false), back) && Write(back) == written);
}

Result<void> ReadProxy(const Request& req, ProxyInput& in) {
  JsonRecord r;
  describe(r, in);
  return tollgard::http::decodeJSON(req, r);
}

Result<void> ReadSettings(const Request& req, Settings& settings) {
  return tollgard::http::decodeJSON(req, settings);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  bool truncated = (data[0] & 1) != 0;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  Check<ProxyInput>(body, truncated, ReadProxy);
  Check<Settings>(body, truncated, ReadSettings);
  return 0;
}
