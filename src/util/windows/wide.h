#pragma once

// UTF-8 text to and from the UTF-16 of the Windows API. Windows only.

#include <string>
#include <string_view>

namespace tollgard::util {

// `text` as UTF-16; a byte that is not UTF-8 becomes U+FFFD.
std::wstring Widen(std::string_view text);

// `text` as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view text);

// The errno value closest to a Win32 error code (GetLastError()), so that a
// failure reads as it does on POSIX ("no such file or directory"); EIO when
// none is close.
int ErrnoFromWin32(unsigned long error);

}  // namespace tollgard::util
