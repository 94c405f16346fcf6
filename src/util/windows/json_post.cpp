// A JSON POST through WinHTTP: http and https (the system's certificate store
// checks the server), no redirect followed, no cookies kept, as with libcurl
// elsewhere.
#include <windows.h>
// windows.h first: winhttp.h needs its types.
#include <winhttp.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "util/json_post.h"
#include "util/windows/wide.h"

namespace tollgard::util {
namespace {

// HINTERNET is a void pointer, hence the unique_ptr to void below. The deleter is not called for a
// null handle, so a failed open needs no cleanup.
struct CloseInternet {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, CloseInternet>;

// Gives the common failures a readable phrase; other codes keep their number so they can still be
// looked up.
std::string describe(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT:
      return "operation timed out";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "connection refused or unreachable";
    case ERROR_WINHTTP_CONNECTION_ERROR:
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
    default:
      return fmt::format("WinHTTP error {}", error);
  }
}

}  // namespace

// Opens session, connection and request in turn; the handles close in reverse order on every
// return. Failures up to reading the status are errors, but any HTTP status that arrives, a 500
// included, is an answer for the caller to judge.
Result<PostAnswer> PostJson(const std::string& url, const std::string& body,
                            std::chrono::milliseconds timeout) {
  // Callers pass GetLastError() as the argument, so the code is read before the handles'
  // destructors run and can change it.
  auto failed = [](DWORD error) { return fail(describe(error)); };
  Handle session(WinHttpOpen(L"tollgard-web", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return failed(GetLastError());
  // Each phase may take the whole time; the post as a whole is held to a
  // few of them, which is short enough for a sender that retries later.
  const int ms = static_cast<int>(std::max<std::int64_t>(1, timeout.count()));
  // The four limits are for resolving, connecting, sending and receiving. WinHTTP takes 0 as no
  // limit, which is why ms is at least 1.
  WinHttpSetTimeouts(session.get(), ms, ms, ms, ms);

  const std::wstring wide = Widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks WinHttpCrackUrl to point into the given text instead
  // of copying. The parts therefore live only as long as wide and have no terminator of their own,
  // so the strings below are built from pointer and length.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts))
    return failed(GetLastError());
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
    return failed(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The query arrives apart from the path: "/p" and "?x=1" are joined to "/p?x=1".
  object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (object.empty()) object = L"/";

  // This only records the host and port; network traffic starts with WinHttpSendRequest.
  Handle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return failed(GetLastError());
  Handle request(WinHttpOpenRequest(connection.get(), L"POST", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return failed(GetLastError());
  // A 3xx response thus comes back as the answer, with its own status.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  DWORD noCookies = WINHTTP_DISABLE_COOKIES;
  WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof noCookies);
  // The wait for the response headers has a limit of its own, separate from the receive limit set
  // above.
  DWORD head = static_cast<DWORD>(ms);
  WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head, sizeof head);

  const wchar_t* contentType = L"Content-Type: application/json; charset=utf-8";
  // The -1 lets WinHTTP measure the zero-terminated header itself. The body is not copied, so it
  // must stay in place until the response is received; the cast only fits the signature, as
  // WinHTTP does not write to it. Equal lengths mean the whole body goes out in this call.
  if (!WinHttpSendRequest(request.get(), contentType, static_cast<DWORD>(-1L), const_cast<char*>(body.data()),
                          static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    return failed(GetLastError());
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  // The number flag makes WinHTTP store the status as a DWORD instead of text, so size is given in
  // bytes.
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return failed(GetLastError());
  }
  PostAnswer answer{static_cast<long>(status), {}};
  char buf[8192];
  // The last read shrinks to what the cap leaves: with a cap of 10000, a full 8192 bytes would be
  // followed by a request for at most 1808. The rest of a longer body is dropped without an error.
  while (answer.body.size() < kMostPostAnswerBytes) {
    DWORD want =
        static_cast<DWORD>(std::min<std::size_t>(sizeof buf, kMostPostAnswerBytes - answer.body.size()));
    DWORD got = 0;
    // Zero bytes mark the end of the body. A failed read ends the loop too, and the status is
    // returned with the bytes so far.
    if (!WinHttpReadData(request.get(), buf, want, &got) || got == 0) break;
    answer.body.append(buf, got);
  }
  return answer;
}

}  // namespace tollgard::util
