#include "frpsapi/client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <mutex>

#include "frpsapi/decode.h"
#include "util/crypto.h"

namespace tollgard::frpsapi {
namespace {

constexpr long kTimeoutMs = 6000;
constexpr std::size_t kMaxBody = 8 << 20;

bool isSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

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

std::string withDefaultScheme(const std::string& base) {
  std::string_view rest = base;
  for (char c : rest) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return base;  // does not parse
  }
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == ':') return base;  // a scheme, or an empty one that does not parse
    if (!isSchemeChar(rest[i], i == 0)) break;
  }
  rest = rest.substr(0, rest.find_first_of("#?"));
  for (std::size_t i = rest.find('%'); i != std::string_view::npos; i = rest.find('%', i + 1)) {
    if (i + 2 >= rest.size() || !isHex(rest[i + 1]) || !isHex(rest[i + 2])) return base;  // bad escape
  }
  // Without a scheme a colon in the first path segment cannot be told from one.
  if (!rest.starts_with('/') && rest.substr(0, rest.find('/')).find(':') != std::string_view::npos)
    return base;
  return "http://" + base;
}

std::string escapePathSegment(std::string_view segment) {
  static constexpr std::string_view kKeep = "-_.~$&+,;=:@";
  std::string out;
  for (char c : segment) {
    auto u = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        kKeep.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      out += fmt::format("%{:02X}", u);
    }
  }
  return out;
}

Client::Client(std::string baseURL, std::string user, std::string password)
    : baseURL(std::move(baseURL)), user(std::move(user)), password(std::move(password)) {
  static std::once_flag curlReady;
  std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  httpClient = std::make_unique<Connection>();
}

Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

Client New(std::string baseURL, std::string user, std::string password) {
  return Client(std::move(baseURL), std::move(user), std::move(password));
}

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

util::Result<void> Client::accept(const std::string& path, const Answer& answer,
                                  const std::function<util::Result<void>(std::string_view)>& decode) {
  if (answer.status != 200) {
    // frps writes its text errors with a line feed at the end ("Unauthorized\n").
    std::string_view text = answer.body;
    if (text.ends_with('\n')) text.remove_suffix(1);
    return util::fail(fmt::format("frps API {} 返回 {}: {}", path, answer.status, text));
  }
  if (auto decoded = decode(answer.body); !decoded) {
    return util::fail(util::wrap("解析 frps API 响应失败", decoded.error()));
  }
  return {};
}

util::Result<void> Client::get(const std::string& path,
                               const std::function<util::Result<void>(std::string_view)>& decode) {
  Answer answer = TRY(fetch(path));
  return accept(path, answer, decode);
}

util::Result<ServerInfo> Client::GetServerInfo() {
  ServerInfo info;
  TRY(get("/api/serverinfo", [&](std::string_view body) -> util::Result<void> {
    info = TRY(decodeServerInfo(body));
    return {};
  }));
  return info;
}

util::Result<std::optional<std::vector<ClientInfo>>> Client::GetClients() {
  const std::string path = "/api/clients";
  Answer answer = TRY(fetch(path));
  if (answer.status == 404) return std::nullopt;
  std::vector<ClientInfo> clients;
  TRY(accept(path, answer, [&](std::string_view body) -> util::Result<void> {
    clients = TRY(decodeClients(body));
    return {};
  }));
  return clients;
}

util::Result<std::vector<ProxyInfo>> Client::GetProxies(std::string_view type) {
  std::vector<ProxyInfo> proxies;
  TRY(get("/api/proxy/" + escapePathSegment(type), [&](std::string_view body) -> util::Result<void> {
    proxies = TRY(decodeProxies(body));
    return {};
  }));
  return proxies;
}

}  // namespace tollgard::frpsapi
