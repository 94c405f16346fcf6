// The dashboard's GET through libcurl (every platform but Windows).
#include <curl/curl.h>
#include <fmt/format.h>

#include <mutex>

#include "frpsapi/client.h"
#include "frpsapi/transport.h"
#include "util/crypto.h"

namespace tollgard::frpsapi {
namespace {

// What one request collects from the transfer.
struct Transfer {
  CURL* handle = nullptr;
  std::string body;
  bool headersDone = false;  // the final answer's status line and headers have arrived
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::size_t room = kMaxBody - t->body.size();
  if (n > room) {
    t->body.append(data, room);
    return 0;  // stops the transfer: the rest of the body is not read
  }
  t->body.append(data, n);
  return n;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) t->headersDone = true;
  }
  return n;
}

}  // namespace

struct Client::Connection {
  CURL* handle;
  Connection() : handle(curl_easy_init()) {}
  ~Connection() { curl_easy_cleanup(handle); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
};

Client::Client(std::string baseURL, std::string user, std::string password)
    : baseURL(std::move(baseURL)), user(std::move(user)), password(std::move(password)) {
  static std::once_flag curlReady;
  std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  httpClient = std::make_unique<Connection>();
}

Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

util::Result<Client::Answer> Client::fetch(const std::string& path) {
  if (baseURL.empty()) return util::fail("frps Dashboard API 未配置");
  const std::string url = withDefaultScheme(baseURL) + path;
  if (httpClient->handle == nullptr) return util::fail(fmt::format("Get \"{}\": out of memory", url));

  // The URL as given, without guessing a scheme for it.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return util::fail(fmt::format("Get \"{}\": out of memory", url));
  if (CURLUcode bad = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); bad != CURLUE_OK) {
    return util::fail(fmt::format("Get \"{}\": {}", url, curl_url_strerror(bad)));
  }

  CURL* h = httpClient->handle;
  curl_easy_reset(h);
  Transfer transfer;
  transfer.handle = h;
  char errorText[CURL_ERROR_SIZE] = {};
  struct curl_slist* headers =
      curl_slist_append(nullptr, ("Authorization: " + util::BasicAuthorization(user, password)).c_str());

  curl_easy_setopt(h, CURLOPT_CURLU, parsed.get());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kTimeoutMs);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  std::string failure = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
  // The handle must not keep pointers to this call's locals.
  curl_easy_reset(h);
  curl_slist_free_all(headers);

  // A failure while the body is read (the size cap, a time-out, a broken
  // connection) leaves the answer as read so far.
  if (rc != CURLE_OK && !transfer.headersDone) return util::fail(fmt::format("Get \"{}\": {}", url, failure));
  return Answer{status, std::move(transfer.body)};
}

}  // namespace tollgard::frpsapi
