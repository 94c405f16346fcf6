/*
 * Turns a Win32 error code into readable text and puts an operation name and an optional path in
 * front of it to form a util::Error.
 */
#include "platform/windows/windows_text.h"

#include <windows.h>

#include "util/windows/wide.h"

namespace tollgard::platform {

std::string WindowsErrorText(unsigned long code) {
  // System messages can hold placeholders such as %1; no arguments are passed here, so inserts
  // must be ignored or formatting those messages would fail.
  constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  wchar_t buf[512];
  // English first, as log readers search for it; the system's own language otherwise.
  DWORD n = ::FormatMessageW(kFlags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buf,
                             static_cast<DWORD>(std::size(buf)), nullptr);
  if (n == 0)
    n = ::FormatMessageW(kFlags, nullptr, code, 0, buf, static_cast<DWORD>(std::size(buf)), nullptr);
  // Neither call produced text, so the number itself is reported: code 12345 gives "winapi error
  // #12345".
  if (n == 0) return "winapi error #" + std::to_string(code);
  while (n > 0 && (buf[n - 1] == L'\n' || buf[n - 1] == L'\r')) --n;
  return util::Narrow(std::wstring_view(buf, n));
}

util::Error WindowsError(std::string_view op, const std::string& path, unsigned long code) {
  std::string text(op);
  if (!path.empty()) text += " " + path;
  return util::Error(text + ": " + WindowsErrorText(code));
}

}  // namespace tollgard::platform
