// The dashboard's GET on Windows, through WinHTTP: http and https (the
// system's certificate store checks the server), no redirects followed, no
// cookies kept, as with libcurl elsewhere.
#include <windows.h>
// windows.h first: winhttp.h needs its types.
#include <winhttp.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "frpsapi/transport.h"
#include "util/windows/wide.h"

namespace tollgard::frpsapi {
namespace {

using Clock = std::chrono::steady_clock;

// A WinHTTP handle, closed when it goes.
struct CloseInternet {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, CloseInternet>;

// WinHTTP's error codes in words; the number stays for anything else.
std::string describe(DWORD error) {
  switch (error) {
    // Wine's WinHTTP passes some socket errors through as they are.
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return "operation timed out";
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED:
      return "connection refused or unreachable";
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET:
      return "connection reset";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "could not resolve host";
    case ERROR_WINHTTP_INVALID_URL:
      return "malformed URL";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "unsupported protocol scheme";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "TLS handshake or certificate check failed";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "malformed HTTP response";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "out of memory";
    default:
      return fmt::format("WinHTTP error {}", error);
  }
}

// Milliseconds left until `deadline`, at least 1 (0 means "no limit" to WinHTTP).
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 1 ? 1 : static_cast<int>(left);
}

// Every phase still to come may take what is left of the whole GET's time:
// resolving, connecting, sending, each receive, and the wait for the whole
// head of the answer (an option of its own, 90 s unless set).
bool limitTo(HINTERNET request, Clock::time_point deadline) {
  int ms = remainingMs(deadline);
  DWORD head = static_cast<DWORD>(ms);
  return WinHttpSetTimeouts(request, ms, ms, ms, ms) != FALSE &&
         WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head, sizeof head) != FALSE;
}

class WinHttpTransport final : public Transport {
 public:
  util::Result<Answer> Get(const std::string& url, const std::string& authorization) override;

 private:
  // One session for the client's life: WinHTTP keeps its connections alive
  // between the calls of a pass.
  Handle session_{WinHttpOpen(L"tollgard-web", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0)};
};

util::Result<Answer> WinHttpTransport::Get(const std::string& url, const std::string& authorization) {
  const Clock::time_point deadline = Clock::now() + kTimeout;
  auto failed = [&](DWORD error) { return noAnswer(url, describe(error)); };
  if (!session_) return failed(GetLastError());

  // The URL as given, without guessing a scheme for it.
  const std::wstring wide = util::Widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts))
    return failed(GetLastError());
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return failed(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
  object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (object.empty()) object = L"/";

  Handle connection(WinHttpConnect(session_.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return failed(GetLastError());
  Handle request(WinHttpOpenRequest(connection.get(), L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return failed(GetLastError());
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  DWORD noCookies = WINHTTP_DISABLE_COOKIES;
  WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof noCookies);

  const std::wstring header = util::Widen(authorization);
  if (!limitTo(request.get(), deadline) ||
      !WinHttpSendRequest(request.get(), header.c_str(), static_cast<DWORD>(header.size()),
                          WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !limitTo(request.get(), deadline) || !WinHttpReceiveResponse(request.get(), nullptr)) {
    return failed(GetLastError());
  }
  if (Clock::now() >= deadline) return failed(ERROR_WINHTTP_TIMEOUT);

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return failed(GetLastError());
  }

  // A failure while the body is read (the size cap, the time limit, a broken
  // connection) leaves the answer as read so far.
  std::string body;
  char buf[65536];
  while (body.size() < kMaxBody && Clock::now() < deadline) {
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(sizeof buf, kMaxBody - body.size()));
    DWORD got = 0;
    if (!limitTo(request.get(), deadline) || !WinHttpReadData(request.get(), buf, want, &got) || got == 0)
      break;
    body.append(buf, got);
  }
  return Answer{static_cast<long>(status), std::move(body)};
}

}  // namespace

std::unique_ptr<Transport> NewTransport() {
  return std::make_unique<WinHttpTransport>();
}

}  // namespace tollgard::frpsapi
