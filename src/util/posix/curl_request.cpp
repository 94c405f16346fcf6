/*
 * Runs one HTTP request at a time on a reusable libcurl easy handle. Perform sets all options
 * afresh and blocks in curl_easy_perform, during which libcurl calls onHeader, onBody and
 * onProgress with a pointer to the Transfer on Perform's stack. Those callbacks fill in the answer
 * and may stop the transfer early, which reaches the caller as a failure next to whatever was
 * already received.
 */
#include "util/posix/curl_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>

namespace tollgard::util {
namespace {

// What one request collects from the transfer.
struct Transfer {
  CURL* handle = nullptr;
  std::size_t maxBody = 0;
  // Points at Perform's argument, and is followed only by onProgress, which is installed just when
  // that function is non-empty.
  const std::function<bool()>* cancelled = nullptr;
  CurlAnswer answer;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string& body = t->answer.body;
  std::size_t n = size * count;
  // Cannot wrap, because body never grows past maxBody. With maxBody 10 and 8 bytes held, a chunk
  // of 5 adds 2 and ends the transfer.
  std::size_t room = t->maxBody - body.size();
  if (n > room) {
    body.append(data, room);
    return 0;  // stops the transfer: the rest of the body is not read
  }
  body.append(data, n);
  return n;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  // libcurl passes one header line per call; the blank one closes a header block.
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    // Interim answers such as 100 Continue have a header block of their own and do not count.
    if (status >= 200) {
      t->answer.headComplete = true;
      // A body of a known length is received into one buffer, not a chain of
      // ever larger copies (frps's proxy lists run to megabytes).
      curl_off_t length = -1;
      if (curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
          length > 0) {
        // Capped at maxBody, so a huge announced length does not reserve more than may be kept.
        t->answer.body.reserve(std::min(static_cast<std::size_t>(length), t->maxBody));
      }
    }
  }
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if ((*t->cancelled)()) {
    t->answer.cancelled = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

// For requests that fail before anything is sent: status stays 0 and the body empty.
CurlAnswer failed(std::string reason) {
  CurlAnswer answer;
  answer.failure = std::move(reason);
  return answer;
}

}  // namespace

CurlHandle::CurlHandle() {
  // Shared by all handles: libcurl's global setup runs once, even when threads create their first
  // handles together.
  static std::once_flag curlReady;
  std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  easy_ = curl_easy_init();
}

CurlHandle::~CurlHandle() {
  curl_easy_cleanup(static_cast<CURL*>(easy_));
}

CurlAnswer CurlHandle::Perform(const CurlRequest& request, const std::function<bool()>& cancelled) {
  CURL* h = static_cast<CURL*>(easy_);
  if (h == nullptr) return failed("out of memory");

  // Declared at this level because libcurl uses the parsed URL during the transfer and does not
  // take ownership of it.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(nullptr, curl_url_cleanup);
  if (request.urlAsGiven) {
    parsed.reset(curl_url());
    if (!parsed) return failed("out of memory");
    if (CURLUcode bad = curl_url_set(parsed.get(), CURLUPART_URL, request.url.c_str(), 0); bad != CURLUE_OK)
      return failed(curl_url_strerror(bad));
  }

  // Clears the options of the previous request but keeps live connections, which is what allows
  // their reuse.
  curl_easy_reset(h);
  Transfer transfer;
  transfer.handle = h;
  transfer.maxBody = request.maxBody;
  transfer.cancelled = &cancelled;
  char errorText[CURL_ERROR_SIZE] = {};
  struct curl_slist* headers = nullptr;
  for (const std::string& line : request.headers) headers = curl_slist_append(headers, line.c_str());

  if (parsed) {
    curl_easy_setopt(h, CURLOPT_CURLU, parsed.get());
  } else {
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  }
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  if (request.postBody) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.postBody->c_str());
    // The explicit size lets the body hold NUL bytes. libcurl does not copy it, so request must
    // stay unchanged until the transfer ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.postBody->size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  // Keeps libcurl's timeouts from using signals, which would disturb a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  if (cancelled) {
    // libcurl leaves the progress callback uncalled unless this is switched off.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  }

  CURLcode rc = curl_easy_perform(h);
  // Read after failures too: a body cut at maxBody still has its status, and 0 means that no
  // answer arrived.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.answer.status);
  if (rc != CURLE_OK) transfer.answer.failure = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
  // The handle must not keep pointers to this call's locals.
  curl_easy_reset(h);
  // libcurl does not copy the header list, so it can be freed only after the transfer.
  curl_slist_free_all(headers);
  return std::move(transfer.answer);
}

}  // namespace tollgard::util
