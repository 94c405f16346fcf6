#include "agent/http_client.h"

#include <curl/curl.h>

#include <mutex>

namespace tollgard::agent {
namespace {

struct Transfer {
  std::string body;
  const std::function<bool()>* cancelled = nullptr;
  bool wasCancelled = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (t->body.size() + n > HttpClient::kMaxBodyBytes) return 0;  // ends the transfer
  t->body.append(data, n);
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (*t->cancelled && (*t->cancelled)()) {
    t->wasCancelled = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

}  // namespace

struct HttpClient::Handle {
  CURL* curl = curl_easy_init();
  ~Handle() { curl_easy_cleanup(curl); }
};

HttpClient::HttpClient() {
  static std::once_flag curlReady;
  std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  handle_ = std::make_unique<Handle>();
}

HttpClient::~HttpClient() = default;

util::Result<HttpAnswer> HttpClient::Send(const HttpRequest& req, const std::function<bool()>& cancelled) {
  const std::string what = req.method + " " + req.url;
  CURL* h = handle_->curl;
  if (h == nullptr) return util::fail(what + ": out of memory");
  curl_easy_reset(h);
  Transfer transfer;
  const std::function<bool()> never;
  transfer.cancelled = cancelled ? &cancelled : &never;
  char errorText[CURL_ERROR_SIZE] = {};
  struct curl_slist* headers = nullptr;
  for (const auto& [name, value] : req.headers)
    headers = curl_slist_append(headers, (name + ": " + value).c_str());

  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  if (req.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.limit.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  std::string failure = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
  // The handle must not keep pointers to this call's locals.
  curl_easy_reset(h);
  curl_slist_free_all(headers);

  if (transfer.wasCancelled) return util::fail("请求已取消");
  if (rc != CURLE_OK) return util::fail(what + ": " + failure);
  return HttpAnswer{status, std::move(transfer.body)};
}

}  // namespace tollgard::agent
